// Saving a message as a MIME file.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/toolkit/mime_file.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Checks mimeToFile against real files in a temporary folder: on 0 the target holds the whole
// message and its attachment, on 85 the folder is as it was before. Both tests start from the same
// small message and count folder entries to catch leftovers.
kv::MailMessage sample() {
    kv::MailMessage message;
    message.fromAddress = "from@example.com";
    message.to = "to@example.com";
    message.subject = "Saved subject";
    message.body = "Body line";
    return message;
}

size_t entriesIn(const std::string& folder) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.exists();
    return n;
}

TEST(MimeToFile, WritesCompleteFile) {
    kvtest::TempDir dir;
    const kv::MailMessage message = sample();
    kvtest::writeFile(dir.file("a.txt"), std::string(3 * 1024 * 1024, 'A'));  // several chunks
    kv::MailMessage withFile = message;
    withFile.files = dir.file("a.txt");
    ASSERT_EQ(mimeToFile(withFile, dir.file("m.eml")), 0);
    const std::string eml = kvtest::readFile(dir.file("m.eml"));
    EXPECT_NE(eml.find("Saved subject"), std::string::npos);
    EXPECT_NE(eml.find("a.txt"), std::string::npos);
    // 3,145,728 bytes become exactly 4,194,304 Base64 characters, so headers and line ends push a
    // complete file past the bound, while a lost chunk would fall below it.
    EXPECT_GT(eml.size(), 4u * 1024 * 1024);  // Base64 of 3 MiB
    EXPECT_EQ(withFile.files, dir.file("a.txt"));
    EXPECT_EQ(entriesIn(dir.path()), 2u);  // no temporary file left
}

TEST(MimeToFile, FailuresLeaveNothingAndKeepPreviousFile) {
    kvtest::TempDir dir;
    EXPECT_EQ(mimeToFile(sample(), dir.file("missing/m.eml")), 85);
    EXPECT_EQ(entriesIn(dir.path()), 0u);

    kvtest::writeFile(dir.file("m.eml"), "previous");
    // The target exists already, so a write straight into it would destroy "previous" before the
    // attachment fails.
    kv::MailMessage unreadable = sample();
    unreadable.files = dir.file("no-such-attachment");
    EXPECT_EQ(mimeToFile(unreadable, dir.file("m.eml")), 85);
    EXPECT_EQ(kvtest::readFile(dir.file("m.eml")), "previous");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

}  // namespace
}  // namespace kv::client
