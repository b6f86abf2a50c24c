/*
 * Opens the library, fills a table with its function pointers and offers wrappers that convert
 * texts in both directions. Loading closes an earlier library, picks a path, binds into a local
 * table and publishes table and handle in program() only when every lookup succeeded. The wrappers
 * read that shared table without checking it, so they need a successful load before them and must
 * not run during or after CloseLibKessvo. Results pass through copyResult, which leaves the caller
 * with a string of its own.
 */
#include "client/app/library_binding.h"

#include <dlfcn.h>

#include <cerrno>

#include "client/app/client_globals.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/dynlib.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

constexpr const char* kLibraryFile = "libkessvo2.so";

// Builds the looked-up name and the address of the member from the same token, so the two cannot
// drift apart. The cast lets pointers of different function types be filled through one void**
// type.
#define KV_CLIENT_EXPORT_SLOT(name) {#name, reinterpret_cast<void**>(&table.name)},

// Pairs an export's name with the address of its pointer inside one particular table. A Slot is
// valid only as long as that table exists and stays where it is.
struct Slot {
    const char* name;
    void** pointer;
};

// Where each name's pointer lives in a table.
std::vector<Slot> slotsOf(KessvoFunctions& table) {
    return {KESSVO_EXPORTS(KV_CLIENT_EXPORT_SLOT)};
}

// Compares text, not addresses, and gives null for a name KESSVO_EXPORTS does not list. bindAll
// writes through the result unchecked, so each name in kessvoBindingOrder must also appear in
// KESSVO_EXPORTS. A name present only in KESSVO_EXPORTS would keep its null pointer without any
// message.
void** slotFor(KessvoFunctions& table, const char* name) {
    for (const Slot& slot : slotsOf(table))
        if (std::string_view(slot.name) == name) return slot.pointer;
    return nullptr;
}

// Looks every name up into `table`; false (naming the first missing export) when one is absent.
bool bindAll(void* library, KessvoFunctions& table) {
    // Stops at the first name that is absent, which leaves the table partly filled; the caller has
    // to discard it then.
    for (const char* name : kessvoBindingOrder()) {
        void* symbol = rt::findSymbol(library, name);
        if (symbol == nullptr) {
            LogMessage(
                kLogCrit,
                std::string("LoadLibKessvo(main:0): the library lacks the export ") + name + ".");
            return false;
        }
        *slotFor(table, name) = symbol;
    }
    return true;
}

// Takes its copy before the wrapper returns, while the library's text still holds. Passing a
// second library call's result around without this step would let one text replace the other.
std::string copyResult(const char16_t* text) {
    return fromKessvoText(text);
}

}  // namespace

const std::vector<const char*>& kessvoBindingOrder() {
    // Built on the first call and shared afterwards, so the returned reference stays valid while
    // the program runs. The order also decides which missing export the log names when several are
    // absent.
    static const std::vector<const char*> order = {"kessvoSetLogLevel",
                                                   "kessvoSetLogFilePath",
                                                   "kessvoSetProgressCallbacks",
                                                   "kessvoLogout",
                                                   "kessvoCleanup",
                                                   "kessvoFreeSession",
                                                   "kessvoNewSession",
                                                   "kessvoSetProvider",
                                                   "kessvoSetUser",
                                                   "kessvoSetAppData",
                                                   "kessvoSetProxy",
                                                   "kessvoSetReplyAddress",
                                                   "kessvoLogin",
                                                   "kessvoGetCredits",
                                                   "kessvoGetConfiguration",
                                                   "kessvoResetPassword",
                                                   "kessvoGetRealUsername",
                                                   "kessvoGetUsername",
                                                   "kessvoGetUserMailaddress",
                                                   "kessvoGetUserdata",
                                                   "kessvoGetMetrics",
                                                   "kessvoGetConfigCheckSum",
                                                   "kessvoAutoLogin",
                                                   "kessvoGetSession",
                                                   "kessvoSetSession",
                                                   "kessvoGetTransactionIds",
                                                   "kessvoComposeVelmo",
                                                   "kessvoComposeTarvel",
                                                   "kessvoComposeDunrix",
                                                   "kessvoComposeQuillo",
                                                   "kessvoDecryptContainer",
                                                   "kessvoRequestIdentityFile",
                                                   "kessvoGetIdentity",
                                                   "kessvoRemoveIdentityFile",
                                                   "kessvoSignedAuthRequest",
                                                   "kessvoParseBody",
                                                   "kessvoParseFileList",
                                                   "kessvoParseExtractFile",
                                                   "kessvoParseHeader",
                                                   "kessvoParseSenderAuthenticated",
                                                   "kessvoCreateTarvelPDF",
                                                   "kessvoValidateTarvelPDF",
                                                   "cryptoHashOfString",
                                                   "cryptoHashOfFile",
                                                   "cryptoEncrypt",
                                                   "cryptoDecrypt",
                                                   "cryptoRandom",
                                                   "cryptoGetMachineCode",
                                                   "kessvoDisplayAds",
                                                   "kessvoGetAds",
                                                   "kessvoLastError",
                                                   "kessvoVersion",
                                                   "kessvoGetURL",
                                                   "kessvoGetURLFile",
                                                   "kessvoSetCACertFile",
                                                   "kessvoSetSingleByteEncoded",
                                                   "kessvoSendEmail"};
    return order;
}

// For "/opt/app/bin/" the first entry is "/opt/app/bin/../lib/libkessvo2.so". The folder and the
// rest are joined without a separator, which is why the ending "/" is required.
std::vector<std::string> kessvoLibraryCandidates(const std::string& programFolder) {
    std::vector<std::string> candidates = {programFolder + "../lib/" + kLibraryFile};
#ifdef KV_DEV_LIBRARY_FOLDER
    candidates.push_back(std::string(KV_DEV_LIBRARY_FOLDER) + "/" + kLibraryFile);
#endif
    // Must stay the last entry, since LoadLibKessvoFrom takes the back of the list as its
    // fallback. Having no slash, it makes the dynamic loader search its own paths.
    candidates.push_back(kLibraryFile);
    return candidates;
}

int64_t LoadLibKessvo() {
    return LoadLibKessvoFrom(rt::executableFolder());
}

int64_t LoadLibKessvoFrom(const std::string& programFolder) {
    // The earlier library goes first, so a failed load leaves nothing bound instead of the old
    // one.
    CloseLibKessvo();
    const std::vector<std::string> candidates = kessvoLibraryCandidates(programFolder);
    // Kept when none of the listed files exists.
    std::string path = candidates.back();
    // The bound leaves out the last entry: a bare name tested as a file would be looked for in the
    // current folder, not in the loader's search paths.
    for (size_t i = 0; i + 1 < candidates.size(); ++i) {
        // The first file found ends the search. When it then cannot be opened, the later
        // candidates are not tried and the load fails.
        if (rt::fileSize(candidates[i]) >= 0) {
            path = candidates[i];
            break;
        }
    }
    std::string why;
    void* library = rt::openLibrary(path, &why);
    if (library == nullptr) {
        LogAt(
            kLogCrit, "LoadLibKessvo", "main", 0,
            "Cannot use " + path + ". Please download the latest program version and re-install.");
        // The loader's own reason follows as a second entry, because the first tells the user only
        // what to do.
        LogAt(kLogCrit, "LoadLibKessvo", "main", 0, why);
        return kSdkMissingDependency;
    }
    // Filled apart from program().library, so a library lacking an export never becomes visible to
    // the wrappers.
    KessvoFunctions table;
    if (!bindAll(library, table)) {
        // The handle is not yet in program(), so CloseLibKessvo could not release it later.
        dlclose(library);
        return kSdkMissingDependency;
    }
    // Table and handle are set together because kessvoBound judges by the handle alone while calls
    // go through the table.
    program().library = table;
    program().libraryHandle = library;
    return 0;
}

bool cryptoLibraryLoads() {
    // Called for the error code it leaves behind; the hash itself is dropped. A library must be
    // bound already, since this goes straight through the table.
    cryptoHashOfStringStr("sha-256", "abc");
    // Must directly follow the hash call, as another library call could replace the code. Codes
    // other than 75 count as success here, because the question is only whether the dependency
    // loaded.
    if (program().library.kessvoLastError() != kSdkMissingDependency) return true;
    LogAt(kLogCrit, "LoadLibKessvo", "main", 0,
          "The library cannot load its crypto library libcryptoc.so. Please download the latest "
          "program version and re-install.");
    return false;
}

void CloseLibKessvo() {
    // Makes a repeated call harmless and lets LoadLibKessvoFrom call this before anything was
    // opened.
    if (program().libraryHandle == nullptr) return;
    dlclose(program().libraryHandle);
    program().libraryHandle = nullptr;
    // The old pointers lead into code that may no longer be mapped, so they are reset to null
    // along with the handle.
    program().library = KessvoFunctions{};
}

bool kessvoBound() {
    return program().libraryHandle != nullptr;
}

std::u16string toKessvoText(const std::string& text) {
    return rt::utf8ToUtf16(text);
}

std::string fromKessvoText(const char16_t* text) {
    // Tested first because a string view built from a null pointer would read through it.
    if (text == nullptr) return {};
    // The view has no length given, so the text ends at its first zero unit.
    return rt::utf16ToUtf8(std::u16string_view(text));
}

std::string kessvoAutoLoginStr(int64_t session, const std::string& page,
                               const std::string& language) {
    // The converted arguments are temporaries that live until the end of the whole expression, so
    // their c_str() pointers stay valid through the library call and the copy. Storing such a
    // pointer in a variable first would leave it dangling. The other wrappers depend on the same
    // rule.
    return copyResult(program().library.kessvoAutoLogin(session, toKessvoText(page).c_str(),
                                                        toKessvoText(language).c_str()));
}

std::string kessvoGetURLStr(int64_t session, const std::string& url) {
    return copyResult(program().library.kessvoGetURL(session, toKessvoText(url).c_str()));
}

std::string cryptoEncryptStr(const std::string& algorithm, const std::string& text,
                             const std::string& key, const std::string& iv) {
    // An empty key or iv reaches the library as a pointer to an empty text, not as null; the same
    // holds for empty arguments of the other wrappers.
    return copyResult(
        program().library.cryptoEncrypt(toKessvoText(algorithm).c_str(), toKessvoText(text).c_str(),
                                        toKessvoText(key).c_str(), toKessvoText(iv).c_str()));
}

std::string kessvoParseFileListStr(int64_t operation) {
    return copyResult(program().library.kessvoParseFileList(operation));
}

std::string kessvoGetTransactionIdsStr(int64_t operation) {
    return copyResult(program().library.kessvoGetTransactionIds(operation));
}

std::string cryptoRandomStr(int64_t bits) {
    return copyResult(program().library.cryptoRandom(bits));
}

std::string kessvoGetIdentityStr(int64_t handle) {
    return copyResult(program().library.kessvoGetIdentity(handle));
}

std::string cryptoHashOfStringStr(const std::string& algorithm, const std::string& text) {
    // cryptoLibraryLoads uses this wrapper as its probe, so it must keep making a real library
    // call.
    return copyResult(program().library.cryptoHashOfString(toKessvoText(algorithm).c_str(),
                                                           toKessvoText(text).c_str()));
}

std::string kessvoGetUsernameStr(int64_t session) {
    return copyResult(program().library.kessvoGetUsername(session));
}

std::string kessvoGetConfigCheckSumStr(int64_t session) {
    return copyResult(program().library.kessvoGetConfigCheckSum(session));
}

std::string kessvoGetConfigurationStr(const std::string& email, const std::string& password,
                                      const std::string& server, const std::string& proxy,
                                      const std::string& proxyUsername,
                                      const std::string& proxyPassword) {
    // Six texts of the same type follow each other, so a swapped pair would compile unnoticed; the
    // order here has to match the export's.
    return copyResult(program().library.kessvoGetConfiguration(
        toKessvoText(email).c_str(), toKessvoText(password).c_str(), toKessvoText(server).c_str(),
        toKessvoText(proxy).c_str(), toKessvoText(proxyUsername).c_str(),
        toKessvoText(proxyPassword).c_str()));
}

std::string cryptoDecryptStr(const std::string& algorithm, const std::string& cipherText,
                             const std::string& key, const std::string& iv) {
    // Takes its arguments in the same order as cryptoEncryptStr, with the cipher text in the place
    // of the plain text.
    return copyResult(program().library.cryptoDecrypt(
        toKessvoText(algorithm).c_str(), toKessvoText(cipherText).c_str(),
        toKessvoText(key).c_str(), toKessvoText(iv).c_str()));
}

std::string kessvoGetAdsStr(int64_t session) {
    return copyResult(program().library.kessvoGetAds(session));
}

std::string kessvoParseBodyStr(int64_t operation) {
    return copyResult(program().library.kessvoParseBody(operation));
}

std::string kessvoGetRealUsernameStr(int64_t session) {
    return copyResult(program().library.kessvoGetRealUsername(session));
}

std::string kessvoVersionStr() {
    // Needs no session, only a bound library.
    return copyResult(program().library.kessvoVersion());
}

std::string kessvoParseHeaderStr(int64_t operation, const std::string& key) {
    return copyResult(program().library.kessvoParseHeader(operation, toKessvoText(key).c_str()));
}

int64_t callNewSession(const std::string& providerUrl, const std::string& providerData,
                       const std::string& userName, const std::string& password,
                       const std::string& identityFile) {
    // The library's number is handed back unchanged, as in the other call functions; its meaning
    // is left to the caller.
    return program().library.kessvoNewSession(
        toKessvoText(providerUrl).c_str(), toKessvoText(providerData).c_str(),
        toKessvoText(userName).c_str(), toKessvoText(password).c_str(),
        toKessvoText(identityFile).c_str());
}

int64_t callSetAppData(int64_t session, const std::string& name, const std::string& version) {
    return program().library.kessvoSetAppData(session, toKessvoText(name).c_str(),
                                              toKessvoText(version).c_str());
}

int64_t callSetProxy(int64_t session, const std::string& proxy, const std::string& user,
                     const std::string& password) {
    return program().library.kessvoSetProxy(session, toKessvoText(proxy).c_str(),
                                            toKessvoText(user).c_str(),
                                            toKessvoText(password).c_str());
}

int64_t callSetLogFilePath(const std::string& path) {
    return program().library.kessvoSetLogFilePath(toKessvoText(path).c_str());
}

int64_t callRemoveIdentityFile(const std::string& path) {
    return program().library.kessvoRemoveIdentityFile(toKessvoText(path).c_str());
}

int64_t callDecryptContainer(int64_t session, const std::string& containerFile) {
    return program().library.kessvoDecryptContainer(session, toKessvoText(containerFile).c_str());
}

int64_t callParseExtractFile(int64_t operation, int64_t index, const std::string& target,
                             int* refusal) {
    // Held in a named variable so that it is freed only on return. A temporary would be destroyed
    // at the end of the call's statement, before errno is read, and freeing memory may change
    // errno.
    const auto text = toKessvoText(target);
    const int64_t result = program().library.kessvoParseExtractFile(operation, index, text.c_str());
    // Read before anything else may change it.
    const int error = errno;
    // A result of 0 is the failure case: with errno at ENOSPC the caller gets ENOSPC, while a
    // result of 1 gives 0 whatever errno holds.
    if (refusal) *refusal = result == 0 ? error : 0;
    return result;
}

int64_t callComposeVelmo(int64_t session, const std::string& outputFile,
                         const std::string& fileList, const std::string& body,
                         const std::string& recipients, const std::string& subject,
                         const std::string& senderName, const std::string& senderAddress,
                         int64_t days) {
    // The number of days is the only argument besides the session that passes without conversion.
    return program().library.kessvoComposeVelmo(
        session, toKessvoText(outputFile).c_str(), toKessvoText(fileList).c_str(),
        toKessvoText(body).c_str(), toKessvoText(recipients).c_str(), toKessvoText(subject).c_str(),
        toKessvoText(senderName).c_str(), toKessvoText(senderAddress).c_str(), days);
}

}  // namespace kv::client
