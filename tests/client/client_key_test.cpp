// The client key: the machine code, and the device key file of the key-file protection.
#include "client/app/client_key.h"

#include <gtest/gtest.h>

#include <fstream>

#include "client/app/client_globals.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client_test_support.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Checks where the client key comes from: the library's machine code while no key folder is set,
// and the device key file once settings.useSecDrive names one. The fixture binds the library and
// resets the process-wide settings before each test, because the account in them decides which key
// file is looked for. The tests save a key file, point useSecDrive at its folder and then
// overwrite its bytes to see which contents still give a key. "MISSING" means that no file was
// found, an empty key that the file was refused.
class ClientKey : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::bindLibrary());
        program().settings = ClientSettings{};
        program().settings.kessvoUsername = "alice";
        program().settings.kessvoServer = "https://provider.example";
        // The slash at the end lets the tests take drive_.size() as the position where the file
        // name begins.
        drive_ = dir_.path() + "/";
    }
    kvtest::TempDir dir_;
    std::string drive_;
};

// Put in place of the library's function to return no string at all; GetClientCryptoCode then
// falls back to kBuiltInMachineCode.
const char16_t* noMachineCode() {
    return nullptr;
}
const char16_t* emptyMachineCode() {
    return u"";
}

TEST_F(ClientKey, WithoutKeyFileTheMachineCode) {
    const std::string machineCode = fromKessvoText(program().library.cryptoGetMachineCode());
    EXPECT_EQ(machineCode.size(), 64u);
    EXPECT_EQ(GetClientCryptoCode(), machineCode);
    // The function pointer is shared by the whole process. The checks up to its restoring are
    // EXPECT, so a failed one still reaches that line.
    const auto saved = program().library.cryptoGetMachineCode;
    program().library.cryptoGetMachineCode = noMachineCode;
    EXPECT_EQ(GetClientCryptoCode(), kBuiltInMachineCode);
    program().library.cryptoGetMachineCode = emptyMachineCode;
    EXPECT_EQ(getMachineCode(), "");
    program().library.cryptoGetMachineCode = saved;
}

TEST_F(ClientKey, KeyFileRoundTripAndItsName) {
    ASSERT_EQ(SaveClientCryptoCode(drive_), 1);
    const std::string file = deviceKeyFilePath(drive_);
    EXPECT_EQ(file.size(), drive_.size() + 7 + 64 + 4);
    EXPECT_EQ(file.substr(drive_.size(), 7), "kessvo_");
    // The search starts behind the folder, whose own path may hold capitals.
    EXPECT_EQ(file.find_first_of("ABCDEF", drive_.size()), std::string::npos);  // lower case
    const std::string content = kvtest::readFile(file);
    // The literal is split because a hex escape takes in every hex digit that follows, here the
    // "cbc". With position 0, rfind matches at the very start or not at all.
    EXPECT_EQ(content.rfind("\xEF\xBB\xBF"
                            "cbc-aes-256|",
                            0),
              0u);
    program().settings.useSecDrive = drive_;
    const std::string key = GetClientCryptoCode();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_NE(key, getMachineCode());
    EXPECT_EQ(GetClientCryptoCode(), key);
    ASSERT_EQ(SaveClientCryptoCode(drive_), 1);  // a new device key changes the client key
    EXPECT_NE(GetClientCryptoCode(), key);
    EXPECT_EQ(SaveClientCryptoCode(""), 0);
}

TEST_F(ClientKey, MissingForeignAndAlteredFiles) {
    program().settings.useSecDrive = drive_;
    EXPECT_EQ(GetClientCryptoCode(), "MISSING");
    ASSERT_EQ(SaveClientCryptoCode(drive_), 1);
    const std::string file = deviceKeyFilePath(drive_);
    const std::string original = kvtest::readFile(file);

    program().settings.kessvoUsername = "bob";  // another account: another file name
    EXPECT_EQ(GetClientCryptoCode(), "MISSING");
    program().settings.kessvoUsername = "alice";

    // substr(3) drops the byte order mark, so the file is accepted without it too. The temporary
    // stream closes at the end of the statement, before the key is read.
    std::ofstream(file, std::ios::binary) << "  " << original.substr(3) << "   ";
    EXPECT_EQ(GetClientCryptoCode().size(), 64u);  // blanks around the content do not matter
    std::ofstream(file, std::ios::binary) << original << "\n";
    EXPECT_EQ(GetClientCryptoCode(), "");  // a line end is part of the cipher text

    // A file encrypted under another machine code, given this computer's name.
    const std::string iv = cryptoRandomStr(128);
    const std::string foreign = cryptoEncryptStr(
        "cbc-aes-256", "0011223344556677|" + std::string(64, 'A'), std::string(64, 'B'), iv);
    std::ofstream(file, std::ios::binary) << "cbc-aes-256|" << iv << "|" << foreign;
    EXPECT_EQ(GetClientCryptoCode(), "");

    // A second field that does not match the recomputed digest.
    const std::string forged = cryptoEncryptStr(
        "cbc-aes-256", "0011223344556677|" + std::string(64, 'C'), getMachineCode(), iv);
    std::ofstream(file, std::ios::binary) << "cbc-aes-256|" << iv << "|" << forged;
    EXPECT_EQ(GetClientCryptoCode(), "");
    // Encrypted under the right machine code, but with one field and no "|", so decrypting alone
    // is not enough.
    const std::string single =
        cryptoEncryptStr("cbc-aes-256", "0011223344556677", getMachineCode(), iv);
    std::ofstream(file, std::ios::binary) << "cbc-aes-256|" << iv << "|" << single;
    EXPECT_EQ(GetClientCryptoCode(), "");
}

}  // namespace
}  // namespace kv::client
