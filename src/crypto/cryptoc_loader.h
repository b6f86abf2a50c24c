// Run-time binding of libcryptoc.so and the call convention every crypto wrapper shares.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cryptoc.h"

namespace kv {

// Source name used in every log text of the crypto binding.
inline constexpr const char* kCryptoSource = "cryptoc";

struct CryptocTable {
    std::string libraryPath;
    void* libraryHandle = nullptr;
    decltype(&::ccGetError) ccGetError = nullptr;
    decltype(&::ccEncryptFile) ccEncryptFile = nullptr;
    decltype(&::ccDecryptFile) ccDecryptFile = nullptr;
    decltype(&::ccEncryptBytes) ccEncryptBytes = nullptr;
    decltype(&::ccDecryptBytes) ccDecryptBytes = nullptr;
    decltype(&::ccEncryptString) ccEncryptString = nullptr;
    decltype(&::ccDecryptString) ccDecryptString = nullptr;
    decltype(&::ccGenerateRandom) ccGenerateRandom = nullptr;
    decltype(&::ccGetRemainderFromGEM) ccGetRemainderFromGEM = nullptr;
    decltype(&::ccHashInit) ccHashInit = nullptr;
    decltype(&::ccHashUpdate) ccHashUpdate = nullptr;
    decltype(&::ccHashFinish) ccHashFinish = nullptr;
    decltype(&::ccStringHash) ccStringHash = nullptr;
    decltype(&::ccMemoryHash) ccMemoryHash = nullptr;
    decltype(&::ccFileHash) ccFileHash = nullptr;
    decltype(&::ccEncodeBytes) ccEncodeBytes = nullptr;
    decltype(&::ccDecodeBytes) ccDecodeBytes = nullptr;
    decltype(&::cc25519NewKey) cc25519NewKey = nullptr;
    decltype(&::cc25519Encrypt) cc25519Encrypt = nullptr;
    decltype(&::cc25519Decrypt) cc25519Decrypt = nullptr;
    decltype(&::cc25519Get) cc25519Get = nullptr;
    decltype(&::ccGenerateRSAKey) ccGenerateRSAKey = nullptr;
    decltype(&::ccRSAEncrypt) ccRSAEncrypt = nullptr;
    decltype(&::ccRSADecrypt) ccRSADecrypt = nullptr;
    decltype(&::ccRSASign) ccRSASign = nullptr;
    decltype(&::ccRSAVerify) ccRSAVerify = nullptr;
};

// The process-wide table; filled by the first loading, only read afterwards.
const CryptocTable& cryptoc();

// Opens the crypto library and binds its functions; 1 when cc25519NewKey was found.
int InitCryptoDLL();

// 0 when the crypto library can be used, 75 when not. Loads it on first use; once loaded it stays
// (the handle is kept for the process's life), so nothing renamed later changes it.
int ensureCryptoLoaded();

// The crypto library's description of its last error (at most 512 bytes, trimmed).
std::string cryptoLastErrorText();

// The places the library is looked for, in order: the folder of the file that holds this code
// (libkessvo2.so's own real folder, where it ships, resolved by its absolute path when the file
// was loaded: InitCryptoDLL opens the folder at that path, checks that it is that folder and loads
// through the descriptor it opened (rt::openLibraryInFolder), never by the path again; from no
// other place when the path no longer leads to that folder), the lib folder beside the running
// program's folder (when the system tells that folder), then the bare name through the dynamic
// loader's search. (No fixed developer path: a path that another user could create must never
// supply our crypto library.)
std::vector<std::string> cryptoLibraryCandidates();

// The catalogue text of a status code, as the failure lines show it.
std::string cryptoCodeText(int64_t code);

// "label" + code text + " [" + crypto error text + "]", as the wrappers log failures.
std::string cryptoFailureText(const std::string& label, int64_t code);

// Runs a function with an out/len pair through the two-call size negotiation and returns its
// status; on success `text` holds the zero-terminated output. Failures are logged by `proc`
// at the given lines with "<label> NULL error code: " and "<label> error code: ".
// With `expectedSize` above 0 (the output's size with its terminating zero, or more) the call is
// made once with a buffer of that size, and the size is asked only when it was too small.
int negotiateText(const char* proc, const std::string& label, int nullLine, int callLine,
                  const std::function<int(char* out, int64_t* len)>& call, std::string& text,
                  int64_t expectedSize = 0);

#ifdef KV_TEST_HOOKS
// Test seams: replace the candidate list (empty restores the default) and forget the table.
void setCryptoLibraryCandidatesForTesting(std::vector<std::string> candidates);
void resetCryptoTableForTesting();
#endif

}  // namespace kv
