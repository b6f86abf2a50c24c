// Names of received attachments on the client's side: the safe base name a file is saved under,
// the free numbered path beside what already stands in the folder, the rows of the reading
// window's file list and the document a payment request shows.
//
// What must hold: a safe name is never empty, ".", "..", nor holds a slash, backslash or control
// character, and it and every name made of it (numbered, hidden, in FAT's forms) keeps within a
// file system's limit and is cut at a character; a free path lies directly in its folder and names
// nothing (no file, folder or link), and once taken the next one differs; the payment document is
// the first listed PDF with a number, and the window's text stays valid UTF-8 when what it is made
// of is.
//
// Input: one byte saying what stands in the folder under the name (bits 0-1: nothing, a file, a
// folder, a dangling link; bits 2-4: how many numbered names are taken), then the name, a file
// list ("index TAB name ..." joined by "|"), a certificate ("|"-separated), an answer of the save
// box and a document file, separated by zero bytes.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/app/client_texts.h"
#include "client/app/cmd_extract.h"
#include "client/reader/payment_request.h"
#include "client/reader/reader_pages.h"
#include "foundation/text_helpers.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/file_naming.h"
#include "platform/folder.h"
#include "platform/utf16.h"

using kvfuzz::check;

namespace {

using namespace kv::client;

std::string folder;  // the folder of the run, with a trailing slash; emptied for every input

void checkSafeName(const std::string& name, bool utf8) {
    check(!name.empty() && name != "." && name != "..");
    check(name.size() <= rt::kNameMax);
    if (utf8) check(rt::isValidUtf8(name));
    for (const char c : name)
        check(c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

// The names the program makes from it keep within the limit, cut at a character, and the forms
// for FAT hold nothing FAT refuses nor end in a dot or blank.
void checkMadeNames(const std::string& name, bool utf8) {
    for (int n : {1, 7, kNumberedNames}) {
        const std::string numbered = rt::baseNameOf(numberedAttachmentPath("/f/", name, n));
        check(numbered.size() <= rt::kNameMax && numbered.back() != '.');
        if (utf8) check(rt::isValidUtf8(numbered));
    }
    const std::string hidden = rt::baseNameOf(rt::hiddenWorkPattern("/f/" + name));
    check(hidden.size() <= rt::kNameMax && rt::isValidUtf8(hidden));
    for (const rt::NameForm form : {rt::NameForm::Windows, rt::NameForm::Ascii}) {
        const std::string plain = rt::nameInForm(name, form);
        check(rt::isValidUtf8(plain) && !plain.empty());
        check(plain.find_first_of(":?*\"<>|\\") == std::string::npos);
        check(plain.back() != '.' && plain.back() != ' ');
        if (form == rt::NameForm::Ascii)
            for (const char c : plain) check(static_cast<unsigned char>(c) < 0x80);
    }
}

// Puts a file, a folder or a dangling link under `path`.
void occupy(const std::string& path, int kind) {
    if (kind == 1) rt::saveFileAtomic(path, "taken", 0600);
    if (kind == 2) rt::createFolder(path, 0700);
    if (kind == 3) (void)::symlink((folder + "nowhere").c_str(), path.c_str());
}

void checkFreePath(const std::string& name, int standing, int numbered) {
    std::vector<std::string> left;
    check(rt::listFolder(folder, &left) == 0);
    for (const std::string& entry : left) rt::deleteTree(folder + entry);
    occupy(folder + name, standing);
    for (int n = 1; n <= numbered; ++n) occupy(numberedAttachmentPath(folder, name, n), 1);

    const bool plainFree = rt::entryKind(folder + name, false) == rt::EntryKind::None;
    const std::string path = freeAttachmentPath(folder, name);
    if (plainFree) check(path == folder + name);
    if (path.empty()) return;
    check(path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0);
    check(path.find('/', folder.size()) == std::string::npos);
    check(rt::entryKind(path, false) == rt::EntryKind::None);
    if (rt::saveFileAtomic(path, "saved", 0600) != 0) return;  // a name too long to exist
    const std::string next = freeAttachmentPath(folder, name);
    check(next != path);
}

int64_t leadingIndex(const std::string& text) {
    int64_t index = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || index > 1000000) break;
        index = index * 10 + (c - '0');
    }
    return index;
}

void checkPaymentDocument(const std::string& fileList) {
    const PaymentDocument document = choosePaymentDocument(fileList);
    for (const AttachmentRow& row : attachmentRows(fileList)) {
        if (kv::lowerAscii(rt::extensionOf(row.name)) != "pdf" || leadingIndex(row.index) < 1)
            continue;
        check(document.index == leadingIndex(row.index) && document.name == row.name);
        return;
    }
    check(document.index == 0 && document.name.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = kvfuzz::runFolder("names");
    LoadMainLanguage("en");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const std::vector<std::string> f = kvfuzz::fields(data + 1, size - 1, 5);
    const std::string name = safeAttachmentName(f[0]);
    checkSafeName(name, rt::isValidUtf8(f[0]));
    checkMadeNames(name, rt::isValidUtf8(f[0]));
    checkFreePath(name, data[0] & 3, (data[0] >> 2) & 7);

    // One row for every entry before the first empty one, each field inside its entry.
    const std::vector<AttachmentRow> rows = attachmentRows(f[1]);
    const size_t empty = f[1].find("||");
    const std::string listed = f[1].substr(0, empty == std::string::npos ? f[1].size() : empty);
    const size_t entries = listed.empty() || listed[0] == '|'
                               ? 0
                               : size_t(std::count(listed.begin(), listed.end(), '|')) +
                                     (listed.back() == '|' ? 0 : 1);
    check(rows.size() == entries);
    for (const AttachmentRow& row : rows) {
        for (const std::string* field : {&row.index, &row.name, &row.flags})
            check(field->find_first_of("|\t") == std::string::npos);
        check(!attachmentSizeText(double(row.size)).empty());
    }
    checkPaymentDocument(f[1]);

    const std::string sender = paymentSenderText(f[2]);
    const std::string text = paymentRequestText(f[0], sender);
    if (rt::isValidUtf8(f[0]) && rt::isValidUtf8(sender)) check(rt::isValidUtf8(text));
    const std::string target = paymentSaveTarget(f[3], f[4]);
    check(target.compare(0, f[3].size(), f[3]) == 0);
    check(!rt::extensionOf(target).empty() || rt::extensionOf(f[4]).empty());
    return 0;
}
