/*
 * Answers each question with one or two system calls or a read of /proc, and turns failure into an
 * empty text, false or -1 instead of an error code. getEnv underlies both folder lookups, and
 * processUmask parses what umaskText extracts.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/file.h"

namespace rt {

std::string getEnv(const char* name, bool* isSet) {
    const char* value = name ? std::getenv(name) : nullptr;
    if (isSet) *isSet = value != nullptr;
    return value ? value : "";
}

std::string homeFolder() {
    std::string home = getEnv("HOME");
    if (!home.empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 where the system names no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return "";
}

std::string systemTempFolder() {
    const std::string tmp = getEnv("TMPDIR");
    // A relative value would change meaning with the working folder, so it counts as unset.
    if (!tmp.empty() && tmp[0] == '/') return tmp;
    return "/tmp";
}

bool hostName(std::string* out) {
    char buffer[256] = {};
    // The last byte stays zero, since gethostname may leave a cut name unterminated.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
        if (out) out->clear();
        return false;
    }
    if (out) *out = buffer;
    return true;
}

bool loginName(std::string* out) {
    char buffer[LOGIN_NAME_MAX + 1] = {};
    if (::getlogin_r(buffer, sizeof buffer) != 0 || buffer[0] == '\0') {
        if (out) out->clear();
        return false;
    }
    if (out) *out = buffer;
    return true;
}

std::string umaskText() {
    // Read through a close-on-exec descriptor, as everything the library opens.
    std::string text;
    if (readWholeFile("/proc/self/status", &text) != 0) return "";
    std::istringstream status(text);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) != 0) continue;
        // 6 is the length of "Umask:"; from "Umask:\t0022" start is 7 and the digits are "0022".
        const size_t start = line.find_first_not_of(" \t", 6);
        if (start == std::string::npos) return "";
        const std::string digits = line.substr(start);
        if (digits.empty() || digits.find_first_not_of("01234567") != std::string::npos) return "";
        return digits;
    }
    return "";
}

int processUmask() {
    const std::string text = umaskText();
    // Six octal digits are at most 262143, so the cast to int loses nothing; "0022" gives 18.
    if (text.empty() || text.size() > 6) return -1;
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 8)) & 0777;
}

}  // namespace rt
