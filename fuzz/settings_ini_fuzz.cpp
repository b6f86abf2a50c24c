// The client's settings files (kessvo_client.ini, customize.ini) from hostile bytes: reading must
// never crash or leak, and what the writer writes must read back as written (line breaks of a
// value as blanks, blanks and tabs at its ends cut), so a value can never add keys or groups.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/app/customisation.h"
#include "client/app/ini_file.h"
#include "client/app/settings.h"
#include "fuzz_input.h"
#include "platform/file.h"

using kvfuzz::check;

namespace {

std::string folder;  // HOME and program folder of the run, made once

bool plainName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

std::string expectedValue(std::string value) {
    for (char& c : value)
        if (c == '\r' || c == '\n') c = ' ';
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr);
    check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = kvfuzz::runFolder("settings");
    folder.pop_back();
    ::setenv("HOME", folder.c_str(), 1);
    kv::client::setProgramFolderForTesting(folder + "/");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    // Group, key, value for the round trip; then the bytes of a whole file.
    const std::vector<std::string> f = kvfuzz::fields(data, size, 4);
    const std::string& file = f[3];

    kv::client::IniReader reader = kv::client::IniReader::fromBytes(file);
    for (const char* group : {"USER", "PROXY", "GUI", "SMTP", "OTHER", "MAIN"}) {
        if (!reader.selectGroup(group)) continue;
        reader.readText("UserName", "");
        reader.readInt("Port", 25);
    }
    if (reader.selectGroup(f[0])) {
        reader.readText(f[1], "d");
        reader.readInt(f[1], -1);
    }
    kv::client::leadingInteger(f[2]);

    kv::client::IniWriter writer;
    writer.selectGroup(f[0]);
    writer.writeText(f[1], f[2]);
    writer.writeText("after", "end");
    kv::client::IniReader again = kv::client::IniReader::fromBytes(writer.text());
    if (plainName(f[0]) && plainName(f[1])) {
        check(again.selectGroup(f[0]));
        check(again.readText(f[1], "\x01") == expectedValue(f[2]));
        check(again.readText("after", "") == "end" || f[1] == "after");
    }

    // The same bytes as the files the client reads at start.
    writeBytes(folder + "/customize.ini", file);
    kv::client::ReadCustomisationPreferences();
    ::mkdir((folder + "/.kessvo").c_str(), 0700);
    writeBytes(kv::client::settingsFilePath(), file);
    kv::client::LoadSettings();
    return 0;
}
