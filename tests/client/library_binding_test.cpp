// Binding the library: all 57 exports in one fixed order, refusal of an incomplete library, and
// the text wrappers.
#include "client/app/library_binding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "client/app/client_globals.h"
#include "client_test_support.h"
#include "platform/folder.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

TEST(LibraryBinding, OrderNamesEveryExportOnce) {
    const std::vector<const char*>& order = kessvoBindingOrder();
    ASSERT_EQ(order.size(), 57u);
    std::set<std::string> names(order.begin(), order.end());
    EXPECT_EQ(names.size(), 57u);
#define KV_TEST_EXPORT_LISTED(name) EXPECT_EQ(names.count(#name), 1u) << #name;
    KESSVO_EXPORTS(KV_TEST_EXPORT_LISTED)
#undef KV_TEST_EXPORT_LISTED
    EXPECT_STREQ(order.front(), "kessvoSetLogLevel");
    EXPECT_STREQ(order.back(), "kessvoSendEmail");
}

TEST(LibraryBinding, CandidatesBesideTheProgramFirstBareNameLast) {
    const std::vector<std::string> candidates = kessvoLibraryCandidates("/opt/kessvo/bin/");
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates.front(), "/opt/kessvo/bin/../lib/libkessvo2.so");
    EXPECT_EQ(candidates.back(), "libkessvo2.so");
}

TEST(LibraryBinding, BindsTheBuiltLibraryAndCopiesResults) {
    ASSERT_TRUE(kvtest::bindLibrary());
    EXPECT_TRUE(kessvoBound());
    EXPECT_EQ(kessvoVersionStr(), "3.12.1-3471.x86_64");
    // A failed text export gives "" (its pointer leads to an empty text).
    EXPECT_EQ(kessvoGetUsernameStr(0), "");
    EXPECT_EQ(program().library.kessvoLastError(), 64);
    EXPECT_EQ(fromKessvoText(nullptr), "");
    EXPECT_EQ(cryptoHashOfStringStr("sha-256", "abc"),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(cryptoRandomStr(64).size(), 16u);
}

TEST(LibraryBinding, IncompleteLibraryIsRefusedWhole) {
    kvtest::TempDir dir;
    ASSERT_EQ(rt::createFolder(dir.file("bin"), 0700), 0);
    ASSERT_EQ(rt::createFolder(dir.file("lib"), 0700), 0);
    // The crypto library is a shared object that lacks every one of the exports.
    const std::string bytes = kvtest::readFile(std::string(KV_BINARY_DIR) + "/lib/libcryptoc.so");
    ASSERT_FALSE(bytes.empty());
    std::ofstream(dir.file("lib/libkessvo2.so"), std::ios::binary) << bytes;
    EXPECT_EQ(LoadLibKessvoFrom(dir.file("bin") + "/"), 75);
    EXPECT_FALSE(kessvoBound());
    EXPECT_EQ(program().library.kessvoLogin, nullptr);
}

TEST(LibraryBinding, CutOffLibraryIsRefusedBeforeItIsMapped) {
    kvtest::TempDir dir;
    ASSERT_EQ(rt::createFolder(dir.file("bin"), 0700), 0);
    ASSERT_EQ(rt::createFolder(dir.file("lib"), 0700), 0);
    // What an interrupted copy leaves; mapping it would end this process with SIGBUS.
    const std::string bytes = kvtest::readFile(std::string(KV_BINARY_DIR) + "/lib/libkessvo2.so");
    ASSERT_GT(bytes.size(), 4096u);
    std::ofstream(dir.file("lib/libkessvo2.so"), std::ios::binary) << bytes.substr(0, 4096);
    EXPECT_EQ(LoadLibKessvoFrom(dir.file("bin") + "/"), 75);
    EXPECT_FALSE(kessvoBound());
}

}  // namespace
}  // namespace kv::client
