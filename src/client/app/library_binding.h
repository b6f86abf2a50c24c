// The client's binding of libkessvo2: the library is opened at start and its 57 exports are
// looked up by name into program().library; every call of the client into the library goes through
// those pointers. Text results are copied at once by the wrappers below (the library keeps them
// per thread only until that thread's next call).
//
// Texts are UTF-8 inside the client and cross the interface as UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kessvo.h"

namespace kv::client {

// One pointer per export, each named as the export it holds.
struct KessvoFunctions {
#define KV_CLIENT_EXPORT_POINTER(name) name##_fn name = nullptr;
    KESSVO_EXPORTS(KV_CLIENT_EXPORT_POINTER)
#undef KV_CLIENT_EXPORT_POINTER
};

// The 57 names in the order the binding looks them up.
const std::vector<const char*>& kessvoBindingOrder();

// The places LoadLibKessvo tries, in order, for a program in `programFolder` (ending with "/"):
// the library folder beside the program's folder, in a test tree its own lib folder, then the bare
// name for the system's library search. A release program names no folder of the build.
std::vector<std::string> kessvoLibraryCandidates(const std::string& programFolder);

// Opens the first candidate that exists (the bare name when none does) and binds every export.
// 0 when bound; 75 when no library could be opened (a cut-off or foreign file is refused before
// it is mapped) or it lacks one of the exports (then nothing stays bound).
int64_t LoadLibKessvo();
int64_t LoadLibKessvoFrom(const std::string& programFolder);

// Whether the bound library can load its crypto library (libcryptoc.so, see include/kessvo.h):
// it hashes a short text and its code is not 75. A library that cannot is of no use; its
// failures would otherwise show later as a wrong key or a broken account.
bool cryptoLibraryLoads();

// Closes the library when one is open.
void CloseLibKessvo();

// True while a library is bound.
bool kessvoBound();

// UTF-8 to the interface's UTF-16 and back.
std::u16string toKessvoText(const std::string& text);
std::string fromKessvoText(const char16_t* text);

// Result wrappers: the export's text copied at once, "" when the library returned none.
std::string kessvoAutoLoginStr(int64_t session, const std::string& page,
                               const std::string& language);
std::string kessvoGetURLStr(int64_t session, const std::string& url);
std::string cryptoEncryptStr(const std::string& algorithm, const std::string& text,
                             const std::string& key, const std::string& iv);
std::string kessvoParseFileListStr(int64_t operation);
std::string kessvoGetTransactionIdsStr(int64_t operation);
std::string cryptoRandomStr(int64_t bits);
std::string kessvoGetIdentityStr(int64_t handle);
std::string cryptoHashOfStringStr(const std::string& algorithm, const std::string& text);
std::string kessvoGetUsernameStr(int64_t session);
std::string kessvoGetConfigCheckSumStr(int64_t session);
std::string kessvoGetConfigurationStr(const std::string& email, const std::string& password,
                                      const std::string& server, const std::string& proxy,
                                      const std::string& proxyUsername,
                                      const std::string& proxyPassword);
std::string cryptoDecryptStr(const std::string& algorithm, const std::string& cipherText,
                             const std::string& key, const std::string& iv);
std::string kessvoGetAdsStr(int64_t session);
std::string kessvoParseBodyStr(int64_t operation);
std::string kessvoGetRealUsernameStr(int64_t session);
std::string kessvoVersionStr();
std::string kessvoParseHeaderStr(int64_t operation, const std::string& key);

// Text-argument calls with UTF-8 arguments, through program().library.
int64_t callNewSession(const std::string& providerUrl, const std::string& providerData,
                       const std::string& userName, const std::string& password,
                       const std::string& identityFile);
int64_t callSetAppData(int64_t session, const std::string& name, const std::string& version);
int64_t callSetProxy(int64_t session, const std::string& proxy, const std::string& user,
                     const std::string& password);
int64_t callSetLogFilePath(const std::string& path);
int64_t callRemoveIdentityFile(const std::string& path);
int64_t callDecryptContainer(int64_t session, const std::string& containerFile);
// With `refusal`, what the target's file system answered when the extraction failed (the errno
// the library leaves, see kessvo.h), 0 otherwise.
int64_t callParseExtractFile(int64_t operation, int64_t index, const std::string& target,
                             int* refusal = nullptr);
int64_t callComposeVelmo(int64_t session, const std::string& outputFile,
                         const std::string& fileList, const std::string& body,
                         const std::string& recipients, const std::string& subject,
                         const std::string& senderName, const std::string& senderAddress,
                         int64_t days);

}  // namespace kv::client
