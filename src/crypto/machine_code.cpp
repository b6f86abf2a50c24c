#include "crypto/machine_code.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "crypto/cryptoc_loader.h"
#include "crypto/hashes.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/random.h"
#include "platform/standard_numbers.h"

namespace kv {
namespace {

rt::NeverDestroyed<rt::ForkSafeMutex> cacheMutex;
rt::NeverDestroyed<std::string> cache;
rt::NeverDestroyed<std::string> machineIdOverride, productUuidOverride, secretOverride;

// At most the first 127 bytes of the first line, trimmed. Read through a close-on-exec
// descriptor: a program the host starts meanwhile inherits nothing.
std::string trimmedFirstLine(const std::string& path) {
    char bytes[127];
    int64_t got = 0;
    if (rt::readFilePrefix(path, bytes, sizeof bytes, &got) != 0 || got <= 0) return "";
    std::string line(bytes, static_cast<size_t>(got));
    line.resize(std::min(line.find('\n'), line.size()));
    return trimSpaces(line);
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/tmp";
}

std::string secretPath() {
    return secretOverride->empty() ? homeFolder() + "/.kessvo/machine.secret" : *secretOverride;
}

// Some machines expose no readable id at all (containers, locked-down firmware). Rather than
// the digest of nothing, which would be the same key everywhere, such a machine gets a random
// secret made once and kept private in the user folder.
std::string machineSecret() {
    const std::string path = secretPath();
    std::string existing = trimmedFirstLine(path);
    if (existing.size() == 64) return existing;
    const std::string folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.c_str(), 0700);
    unsigned char bytes[32];
    rt::randomBytes(bytes, sizeof bytes);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = rt::aboveStandardNumbers(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd < 0) return "";
    const std::string line = hex + "\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when another process made the secret first; then that one is used.
    if (ok) ::link(temp.c_str(), path.c_str());
    ::unlink(temp.c_str());
    return trimmedFirstLine(path);
}

}  // namespace

std::string getIORegistryProperty(const std::string& name) {
    if (name == "IOPlatformUUID") {
        if (!machineIdOverride->empty()) return trimmedFirstLine(*machineIdOverride);
        std::string id = trimmedFirstLine("/etc/machine-id");
        return id.empty() ? trimmedFirstLine("/var/lib/dbus/machine-id") : id;
    }
    if (name == "IOPlatformSerialNumber")
        return trimmedFirstLine(productUuidOverride->empty() ? "/sys/class/dmi/id/product_uuid"
                                                             : *productUuidOverride);
    return "";
}

std::string computeMachineCode() {
    if (ensureCryptoLoaded() != 0) return "";
    std::lock_guard lock(*cacheMutex);
    if (!cache->empty()) return *cache;
    std::string ids =
        getIORegistryProperty("IOPlatformUUID") + getIORegistryProperty("IOPlatformSerialNumber");
    if (ids.empty()) ids = machineSecret();
    if (ids.empty()) return "";  // never the digest of nothing
    int64_t status = 0;
    *cache = HashOfString(ids, "SHA-256", &status, kFormatHex);
    return *cache;
}

#ifdef KV_TEST_HOOKS
void setMachineSourcesForTesting(const std::string& machineIdPath,
                                 const std::string& productUuidPath,
                                 const std::string& secretPathOverride) {
    std::lock_guard lock(*cacheMutex);
    *machineIdOverride = machineIdPath;
    *productUuidOverride = productUuidPath;
    *secretOverride = secretPathOverride;
    cache->clear();
}
#endif

}  // namespace kv
