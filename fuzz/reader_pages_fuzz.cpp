// The reading window's two pages built from a hostile message: header fields, a plain or HTML
// body, the file list with its inline images, the creation date and the sender's certificate as
// a container would hand them over. The library is replaced by a table that answers from the
// input, so buildReaderPages runs as the window runs it.
//
// What must hold: no text of the message adds markup to the header page, nor to the page of a
// plain-text body (the pages built from the same message with every "<" and ">" of its texts
// replaced have as many tags); an HTML body keeps no iframe; inline images are extracted only to
// fresh names directly inside the private temporary folder; the session is logged out; and once
// the window's files are deleted, no file of the message is left in that folder.
//
// Input: one byte of flags (bits 0-1 the sender's authentication level, bit 2 extraction fails,
// bit 3 the container calls the body "ASCII", bit 4 "HTML", neither: it says nothing),
// then subject, sender, sender address, recipients, creation date, file list ("index TAB name TAB
// flags TAB size" joined by "|"), certificate ("|"-separated), sender information and body,
// separated by zero bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/html_charset.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/reader/reader_pages.h"
#include "fake_library.h"
#include "foundation/folders.h"
#include "foundation/text_helpers.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/folder.h"

using kvfuzz::check;

namespace {

using namespace kv::client;

constexpr int64_t kContainer = 41;
constexpr int64_t kSession = 42;

struct Received {
    int64_t authLevel = 0;
    bool extractionFails = false;
    std::string certificate;
    std::string senderInfo;
};
Received received;

int64_t fakeSenderAuthenticated(int64_t container) {
    check(container == kContainer);
    return received.authLevel;
}

const char16_t* fakeParseHeader(int64_t container, const char16_t* key) {
    check(container == kContainer);
    const std::string name = fromKessvoText(key);
    return kvfuzz::libraryText(name == "Certificate"  ? received.certificate
                               : name == "SenderInfo" ? received.senderInfo
                                                      : std::string());
}

// An image goes only under a name that nothing holds yet, directly inside the window's own work
// folder in the private folder.
int64_t fakeExtractFile(int64_t container, int64_t index, const char16_t* target) {
    check(container == kContainer && index >= 1);
    const std::string path = fromKessvoText(target);
    const std::string work = kv::getTempFolder() + std::string(kv::kWorkFolderPrefixes[1]);
    check(path.size() > work.size() && path.compare(0, work.size(), work) == 0);
    const size_t slash = path.find('/', work.size());
    check(slash != std::string::npos && path.find('/', slash + 1) == std::string::npos);
    check(rt::entryKind(path, false) == rt::EntryKind::None);
    if (received.extractionFails) return 0;
    check(rt::saveFileAtomic(path, "image " + std::to_string(index), 0600) == 0);
    return 1;
}

int64_t fakeLogout(int64_t session) {
    check(session == kSession);
    return 1;
}

std::string withoutAngles(std::string text) {
    std::replace(text.begin(), text.end(), '<', '_');
    std::replace(text.begin(), text.end(), '>', '_');
    return text;
}

size_t tagCount(const std::string& html) {
    return size_t(std::count(html.begin(), html.end(), '<'));
}

OpenedMessage build(const OpenedMessage& message) {
    OpenedMessage m = message;
    program().session = kSession;
    check(buildReaderPages(m));
    check(program().session == 0);
    check(kv::findStringNoCase(m.bodyPage, "<iframe", 1) == 0);
    // Every file of the window goes, and nothing else was there.
    const std::string folder = kv::getTempFolder();
    deleteReaderTempFiles(m.tempFiles);
    std::vector<std::string> left;
    check(rt::listFolder(folder, &left) == 0);
    check(left.empty());
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The window's files land in a folder of the run, never in the user's.
    const std::string folder = kvfuzz::runFolder("reader");
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("TMPDIR", folder.c_str(), 1);
    LoadMainLanguage("en");
    program().settings.language = "en";
    program().library.kessvoParseSenderAuthenticated = fakeSenderAuthenticated;
    program().library.kessvoParseHeader = fakeParseHeader;
    program().library.kessvoParseExtractFile = fakeExtractFile;
    program().library.kessvoLogout = fakeLogout;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const std::vector<std::string> f = kvfuzz::fields(data + 1, size - 1, 9);
    received.authLevel = data[0] & 3;
    received.extractionFails = data[0] & 4;
    OpenedMessage m;
    m.bodyFormat = data[0] & 8 ? "ASCII" : data[0] & 16 ? "HTML" : "";
    m.container = kContainer;
    m.subject = f[0];
    m.sender = f[1];
    m.senderAddress = f[2];
    m.recipientsDisplay = f[3];
    m.creationDate = f[4];
    m.fileList = f[5];
    received.certificate = f[6];
    received.senderInfo = f[7];
    m.body = f[8].substr(0, f[8].find('\0'));  // texts of the library end at a zero
    const OpenedMessage pages = build(m);

    // The same message with no angle bracket in its texts: as many tags on both pages.
    OpenedMessage plain = m;
    for (std::string* text : {&plain.subject, &plain.sender, &plain.senderAddress,
                              &plain.recipientsDisplay, &plain.creationDate, &plain.fileList})
        *text = withoutAngles(*text);
    received.certificate = withoutAngles(received.certificate);
    const bool plainBody = !bodyIsHtml(m.bodyFormat, m.body);
    if (plainBody) plain.body = withoutAngles(m.body);
    const OpenedMessage reference = build(plain);
    check(tagCount(pages.headerPage) == tagCount(reference.headerPage));
    if (plainBody) check(tagCount(pages.bodyPage) == tagCount(reference.bodyPage));
    return 0;
}
