#include "crypto/cryptoc_loader.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/logger.h"
#include "foundation/message_texts.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/dynlib.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"

namespace kv {
namespace {

constexpr const char* kLibraryName = "libcryptoc.so";

rt::NeverDestroyed<CryptocTable> table;
rt::NeverDestroyed<std::vector<std::string>> candidateOverride;
rt::NeverDestroyed<rt::ForkSafeMutex> loadMutex;

// The folder this library's file was loaded from, resolved while it is being loaded (a dynamic
// initialiser runs inside the host's dlopen, or before its main): a host that opened the library
// by a relative name may change its working folder before the first call that needs the crypto
// library, and every link on the way is followed now, so a "current" link switched to another
// release later changes nothing. The folder is the one that holds the very file mapped (its
// device and inode), not whatever its path names by the time this runs, which may be later than
// the loader opened the file. Only the path and the folder's identity are kept, no descriptor:
// a host may close all descriptors, reuse their numbers or have few to spare, and nothing of ours
// is closed at its exit. A folder renamed away, or replaced at its path by another, supplies no
// crypto library at all: another folder's would be a stranger.
const rt::NeverDestroyed<rt::NotedFolder> loadedFromFolder(rt::NotedFolder::ofObjectAt(&table));

// OpenSSL, started by its first user, registers its own clean-up as an exit handler then, unless
// that user asked otherwise. That handler would run before the host's exit handlers registered
// earlier (before the host loaded this library), and any of them that calls the library would
// find OpenSSL's locks freed. So the library starts OpenSSL itself as it is loaded, before any
// other code of the library (or libcurl, or the crypto library) can, without that handler:
// OpenSSL's memory goes with the process. Where the process had started OpenSSL before, this
// changes nothing.
__attribute__((constructor(101))) void startOpensslWithoutExitHandler() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

// Whether `candidate` names the crypto library in the folder this library was loaded from.
bool inOwnFolder(const std::string& candidate) {
    const std::string& folder = loadedFromFolder->path();
    return !folder.empty() && candidate.size() == folder.size() + std::strlen(kLibraryName) &&
           candidate.compare(0, folder.size(), folder) == 0;
}

// What the folder this library was loaded from gave.
enum class FromOwnFolder { Loaded, NoFile, Refused };

// The crypto library of the folder this library was loaded from, taken through that folder held
// open for the moment: the folder whose identity is checked is the one the loader reads from,
// whatever is renamed meanwhile (another folder exchanged with it, say); never by the folder's
// path again, which may lead elsewhere by the time the loader opens it. The descriptor is closed
// before this returns. A refusal is logged here; `*handle` is the loader's answer when Loaded
// (null when it failed).
FromOwnFolder loadFromOwnFolder(void** handle) {
    const std::string named = loadedFromFolder->path() + kLibraryName;
    rt::NotedFolder::Found found = rt::NotedFolder::Found::Other;
    rt::UniqueFd folder = loadedFromFolder->open(&found);
    if (found == rt::NotedFolder::Found::Other) {
        KV_LOG(kLogCrit, kCryptoSource, __LINE__,
               "Cant use " + named +
                   ": its folder was moved or replaced after libkessvo2.so was loaded from it. "
                   "Please restart the program.");
        return FromOwnFolder::Refused;
    }
    if (!folder.valid()) {
        const int error = errno;
        KV_LOG(kLogCrit, kCryptoSource, __LINE__,
               "Cant use " + named + ": its folder cannot be opened (" + strerrordesc_np(error) +
                   ").");
        return FromOwnFolder::Refused;
    }
    struct stat st {};
    if (::fstatat(folder.get(), kLibraryName, &st, 0) != 0 || S_ISDIR(st.st_mode))
        return FromOwnFolder::NoFile;
    bool reached = false;
    std::string why;
    *handle = rt::openLibraryInFolder(std::move(folder), kLibraryName, named, &reached, &why);
    if (!reached) {
        KV_LOG(kLogCrit, kCryptoSource, __LINE__,
               "Cant use " + named + ": its folder cannot be reached (" + why + ").");
        return FromOwnFolder::Refused;
    }
    return FromOwnFolder::Loaded;
}

bool isLoadableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

template <typename Fn>
void bind(void* handle, Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(rt::findSymbol(handle, name));
}

void bindAll(void* h) {
    bind(h, table->ccGetError, "ccGetError");
    bind(h, table->ccEncryptFile, "ccEncryptFile");
    bind(h, table->ccDecryptFile, "ccDecryptFile");
    bind(h, table->ccEncryptBytes, "ccEncryptBytes");
    bind(h, table->ccDecryptBytes, "ccDecryptBytes");
    bind(h, table->ccEncryptString, "ccEncryptString");
    bind(h, table->ccDecryptString, "ccDecryptString");
    bind(h, table->ccGenerateRandom, "ccGenerateRandom");
    bind(h, table->ccGetRemainderFromGEM, "ccGetRemainderFromGEM");
    bind(h, table->ccHashInit, "ccHashInit");
    bind(h, table->ccHashUpdate, "ccHashUpdate");
    bind(h, table->ccHashFinish, "ccHashFinish");
    bind(h, table->ccStringHash, "ccStringHash");
    bind(h, table->ccMemoryHash, "ccMemoryHash");
    bind(h, table->ccFileHash, "ccFileHash");
    bind(h, table->ccEncodeBytes, "ccEncodeBytes");
    bind(h, table->ccDecodeBytes, "ccDecodeBytes");
    bind(h, table->cc25519NewKey, "cc25519NewKey");
    bind(h, table->cc25519Encrypt, "cc25519Encrypt");
    bind(h, table->cc25519Decrypt, "cc25519Decrypt");
    bind(h, table->cc25519Get, "cc25519Get");
    bind(h, table->ccGenerateRSAKey, "ccGenerateRSAKey");
    bind(h, table->ccRSAEncrypt, "ccRSAEncrypt");
    bind(h, table->ccRSADecrypt, "ccRSADecrypt");
    bind(h, table->ccRSASign, "ccRSASign");
    bind(h, table->ccRSAVerify, "ccRSAVerify");
}

}  // namespace

const CryptocTable& cryptoc() {
    return *table;
}

std::vector<std::string> cryptoLibraryCandidates() {
    if (!candidateOverride->empty()) return *candidateOverride;
    std::vector<std::string> candidates;
    // This library's own folder: where it ships together with the crypto library, whatever
    // program loaded it from wherever.
    if (!loadedFromFolder->path().empty())
        candidates.push_back(loadedFromFolder->path() + kLibraryName);
    // Only where the system tells the program's path: without /proc, executableFolder() falls
    // back to "./", and "./../lib" would lead wherever the host's working folder is.
    if (!rt::executablePath().empty())
        candidates.push_back(rt::executableFolder() + "../lib/" + kLibraryName);
    candidates.push_back(kLibraryName);
    return candidates;
}

int InitCryptoDLL() {
    const auto candidates = cryptoLibraryCandidates();
    // Every candidate but the last must exist as a file; the last one is handed to the loader,
    // which searches for a bare name itself. The folder this library came from, when it can no
    // longer be reached, ends the search: another folder's crypto library would be a stranger.
    table->libraryPath = candidates.back();
    void* handle = nullptr;
    bool taken = false;
    for (size_t i = 0; i + 1 < candidates.size() && !taken; ++i) {
        if (inOwnFolder(candidates[i])) {
            const FromOwnFolder from = loadFromOwnFolder(&handle);
            if (from == FromOwnFolder::NoFile) continue;
            table->libraryPath = candidates[i];
            if (from == FromOwnFolder::Refused) return 0;
            taken = true;
        } else if (isLoadableFile(candidates[i])) {
            table->libraryPath = candidates[i];
            handle = rt::openLibrary(candidates[i]);
            taken = true;
        }
    }
    if (!taken) handle = rt::openLibrary(table->libraryPath);
    if (!handle) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(208),
               "Cant use " + table->libraryPath +
                   ". Please download the latest program version and re-install.");
        return 0;
    }
    bindAll(handle);
    table->libraryHandle = handle;
    if (!table->cc25519NewKey) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(201),
               "Cant find Generate25519Key. Please update your cryptoc package to version 6.1.0 "
               "or higher.");
        return 0;
    }
    return 1;
}

int ensureCryptoLoaded() {
    {
        std::lock_guard lock(*loadMutex);
        if (!table->libraryHandle) InitCryptoDLL();
    }
    return table->ccRSADecrypt && table->cc25519NewKey ? kSdkOk : kSdkMissingDependency;
}

std::string cryptoLastErrorText() {
    if (!table->ccGetError) return "";
    const char* text = table->ccGetError();
    if (!text) return "";
    return trimSpaces(std::string(text, strnlen(text, 512)));
}

std::string cryptoCodeText(int64_t code) {
    return getErrorMessage(static_cast<int>(code));
}

std::string cryptoFailureText(const std::string& label, int64_t code) {
    return label + cryptoCodeText(code) + " [" + cryptoLastErrorText() + "]";
}

int negotiateText(const char* proc, const std::string& label, int nullLine, int callLine,
                  const std::function<int(char* out, int64_t* len)>& call, std::string& text,
                  int64_t expectedSize) {
    if (expectedSize > 0) {
        // One call when the caller knows the size: asking first would run the whole cipher twice.
        std::string buffer(static_cast<size_t>(expectedSize), '\0');
        int64_t len = expectedSize;
        const int rc = call(buffer.data(), &len);
        if (rc == 0) {
            buffer.resize(strnlen(buffer.data(), buffer.size()));
            text = std::move(buffer);
            return 0;
        }
        if (rc != CC_ERR_SIZE) {
            if (IsLogLevelEnabled(kLogCrit))
                LogAt(kLogCrit, proc, kCryptoSource, callLine,
                      cryptoFailureText(label + " error code: ", rc));
            return rc;
        }
    }
    int64_t len = 0;
    int rc = call(nullptr, &len);
    if (rc != CC_ERR_SIZE) {
        if (IsLogLevelEnabled(kLogCrit))
            LogAt(kLogCrit, proc, kCryptoSource, nullLine,
                  cryptoFailureText(label + " NULL error code: ", rc));
        return rc;
    }
    std::string buffer(static_cast<size_t>(std::max<int64_t>(len, 1)), '\0');
    rc = call(buffer.data(), &len);
    if (rc != 0) {
        if (IsLogLevelEnabled(kLogCrit))
            LogAt(kLogCrit, proc, kCryptoSource, callLine,
                  cryptoFailureText(label + " error code: ", rc));
        return rc;
    }
    text.assign(buffer.c_str(), strnlen(buffer.data(), buffer.size()));
    return 0;
}

#ifdef KV_TEST_HOOKS
void setCryptoLibraryCandidatesForTesting(std::vector<std::string> candidates) {
    *candidateOverride = std::move(candidates);
}

void resetCryptoTableForTesting() {
    std::lock_guard lock(*loadMutex);
    *table = CryptocTable{};
}
#endif

}  // namespace kv
