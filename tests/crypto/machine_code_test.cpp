/*
 * Checks how the machine code is built from two id files and a secret file, all kept in a
 * temporary folder. A test names the files through setMachineSourcesForTesting, calls
 * computeMachineCode and compares the result with a SHA-256 taken here. The sources must be set
 * before the first computation, because later changes to the files do not alter the code.
 */
#include "crypto/machine_code.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/hashes.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::TempDir;
using kvtest::writeFile;

class MachineCodeTest : public ::testing::Test {
  protected:
    void TearDown() override { setMachineSourcesForTesting("", "", ""); }
    std::string sha256(const std::string& text) {
        int64_t error = 0;
        return HashOfString(text, "SHA-256", &error, 20);
    }
    TempDir dir;
};

TEST_F(MachineCodeTest, DigestOfBothIdsTrimmedAndCached) {
    writeFile(dir.file("id"), "  abc123  \n");
    writeFile(dir.file("uuid"), "UUID-1\n");
    setMachineSourcesForTesting(dir.file("id"), dir.file("uuid"), dir.file("secret"));
    const std::string code = computeMachineCode();
    // The trimmed ids are joined without a separator, platform id first.
    EXPECT_EQ(code, sha256("abc123UUID-1"));
    EXPECT_EQ(code.size(), 64u);
    writeFile(dir.file("id"), "changed\n");
    EXPECT_EQ(computeMachineCode(), code) << "the code is computed once per process";
}

TEST_F(MachineCodeTest, MissingHardwareIdUsesThePlatformIdAlone) {
    writeFile(dir.file("id"), "abc123\n");
    setMachineSourcesForTesting(dir.file("id"), dir.file("none"), dir.file("secret"));
    EXPECT_EQ(computeMachineCode(), sha256("abc123"));
}

TEST_F(MachineCodeTest, NoIdsAtAllGiveAPersistentPrivateSecretNotAConstant) {
    setMachineSourcesForTesting(dir.file("none"), dir.file("none"), dir.file("sub/secret"));
    const std::string first = computeMachineCode();
    EXPECT_EQ(first.size(), 64u);
    // A hash of empty text would be equal on every machine without ids.
    EXPECT_NE(first, sha256(""));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("sub/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The secret file now exists; drawing a new secret would change the code.
    setMachineSourcesForTesting(dir.file("none"), dir.file("none"), dir.file("sub/secret"));
    EXPECT_EQ(computeMachineCode(), first) << "the same secret is used again";
}

}  // namespace
}  // namespace kv
