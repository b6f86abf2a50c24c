/*
 * Works out what the compose window shows and accepts: attachment rows, recipient completion,
 * layout, focus order, title, editor text and pre-filled values. Rows and fields are reached
 * through AttachmentRows and CompletionField, and what completion must remember between calls
 * lives in the caller's CompletionState. Text for the editor goes through editorContent and then
 * fillEditorPage; what is read back is wrapped by editorDocument.
 */
#include "client/compose/compose_logic.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "client/app/client_texts.h"
#include "client/app/contacts_db.h"
#include "client/app/ini_file.h"
#include "client/toolkit/text_utils.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"
#include "platform/utf16.h"

namespace kv::client {

// --- attachment list ---

std::string attachmentSizeText(int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // Whole kilobytes, rounded down: 1536 bytes show as "1 KB" and 1048575 as "1023 KB".
    if (bytes < 1048576) return std::to_string(bytes / 1024) + " KB";
    // Single precision, as the list has always shown it; "%.2f" with the C locale's point.
    char text[48];
    // The buffer suffices for the largest int64_t, whose 13 digits before the point make 19
    // characters in all. 1572864 bytes give "1.50 MB".
    std::snprintf(text, sizeof text, "%.2f MB", double(float(double(bytes) / 1048576.0)));
    return text;
}

AttachmentListAdder::AttachmentListAdder(AttachmentRows& rows, ComposeNotice notice)
    : rows_(rows), notice_(std::move(notice)) {
    // The names are read once, so a batch does not search all rows for every file. Rows changed
    // other than through this adder are not noticed, so an adder should last for one batch only.
    for (int row = 0, n = rows_.count(); row < n; ++row) listed_.insert(lowerText(rows_.name(row)));
}

bool AttachmentListAdder::add(const std::string& path) {
    if (path.empty()) return false;
    const std::string name = rt::baseNameOf(path);
    std::string lowered = lowerText(name);
    // File names are compared, not paths: "/b/report.TXT" is refused when "/a/Report.txt" is
    // listed.
    if (listed_.count(lowered) != 0) {
        notice_(GetMainText(MainText::ClientTitle),
                GetMainTextEx(MainText::DuplicateFileName, "FILE", name));
        return false;
    }
    const int64_t size = rt::fileSize(path);
    // Folders have a negative size too (-2), so they are refused here; addDroppedPaths opens them
    // up first.
    if (size < 0) {
        notice_(GetMainText(MainText::ClientTitle), GetMainText(MainText::CannotOpenFile));
        return false;
    }
    rows_.append(name, attachmentSizeText(size), path);
    listed_.insert(std::move(lowered));
    return true;
}

bool addAttachmentRow(AttachmentRows& rows, const std::string& path, const ComposeNotice& notice) {
    return AttachmentListAdder(rows, notice).add(path);
}

void addDroppedPaths(AttachmentRows& rows, const std::vector<std::string>& paths,
                     const ComposeNotice& notice) {
    // One adder serves the whole drop, so equal names from different folders are caught within it
    // as well.
    AttachmentListAdder adder(rows, notice);
    for (const std::string& path : paths) {
        const int64_t size = rt::fileSize(path);
        // -2 marks a folder, whose files go through the same adder. Other negative sizes match
        // neither branch, and such a path is skipped without a notice.
        if (size == -2) {
            AddAttachmentFolder(0, path,
                                [&](int64_t, const std::string& file) { adder.add(file); });
        } else if (size >= 0) {
            adder.add(path);
        }
    }
}

// --- recipient completion ---

namespace {

bool isRecipientDelimiter(char16_t unit) {
    return unit == u',' || unit == u';' || unit == u' ';
}

// Completion compares without regard to letter case.
std::u16string foldedUnits(std::u16string_view text) {
    std::u16string folded(text);
    for (char16_t& unit : folded) unit = lowerUnit(unit);
    return folded;
}

std::u16string trimBlanks(std::u16string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && text[first] == u' ') ++first;
    while (last > first && text[last - 1] == u' ') --last;
    return std::u16string(text.substr(first, last - first));
}

// `start` is one more than the number of units kept in front of the token, so it must be at least
// 1.
void showCompletion(CompletionField& field, CompletionState& state, std::u16string_view typed,
                    size_t start, size_t tokenLength, const std::string& address) {
    field.setText(rt::utf16ToUtf8(typed.substr(0, start - 1)) + address);
    field.select(int(start - 1 + tokenLength), kCompletionSelectionMax);
    state.pending = address;
}

}  // namespace

// Gives the position just behind the last delimiter, which is also where the last token begins: 2
// for "a;b", and 0 when there is none.
size_t lastRecipientDelimiter(std::u16string_view text) {
    for (size_t i = text.size(); i > 0; --i)
        if (isRecipientDelimiter(text[i - 1])) return i;
    return 0;
}

// Called after the field may have changed. Growth of the text can accept the pending address or
// look up a new one; a deletion only updates the state, so a removed completion does not come
// straight back. All positions are UTF-16 units, not bytes.
void completeRecipient(CompletionField& field, CompletionState& state,
                       const std::vector<ContactEntry>& contacts,
                       const AddressBookLookup& addressBook, bool accept) {
    const std::string current = field.text();
    // The text this function left behind last time is no user input; without this test a
    // completion would be taken as newly typed text.
    if (current == state.shown) return;
    const std::u16string text = rt::utf8ToUtf16(current);
    const size_t d = lastRecipientDelimiter(text);
    const size_t start = d + 1;
    const std::u16string token = foldedUnits(trimBlanks(std::u16string_view(text).substr(d)));
    if (text.size() > state.lastLength) {
        // A delimiter typed over the selection accepts the offer. The text has grown, so it is not
        // empty and back() is valid.
        if (!state.pending.empty() && accept && isRecipientDelimiter(text.back())) {
            const size_t d2 = lastRecipientDelimiter(std::u16string_view(text).substr(0, d - 1));
            const std::string accepted =
                rt::utf16ToUtf8(std::u16string_view(text).substr(0, d2)) + state.pending + ";";
            field.setText(accepted);
            const int end = int(rt::utf16Length(accepted));
            field.select(end, 0);
            state.pending.clear();
        }
        // After a delimiter the token is empty, so nothing new is offered until the next
        // character.
        if (!token.empty()) {
            // Dropped before the lookup, so that a token without a match leaves no old address to
            // be accepted.
            state.pending.clear();
            const std::string tokenText = rt::utf16ToUtf8(token);
            // The address book is asked first, with the token in lower case; the contacts are
            // searched only if it gives nothing, and the first match in their order wins.
            const std::string found = addressBook ? addressBook(tokenText) : std::string();
            if (!found.empty()) {
                showCompletion(field, state, text, start, token.size(), found);
            } else {
                for (const ContactEntry& contact : contacts) {
                    if (foldedUnits(rt::utf8ToUtf16(contact.address)).starts_with(token)) {
                        showCompletion(field, state, text, start, token.size(), contact.address);
                        break;
                    }
                }
            }
        }
    }
    // The length as typed, without the completion added above. Typing over the selection therefore
    // counts as growth: "bo" stores 2, and "bob" with 3 units is looked up again.
    state.lastLength = text.size();
    state.shown = field.text();
}

// --- layout ---

namespace {

int halfMove(int position, int change) {
    // Halves round away from zero: position 100 with a change of 5 gives 103.
    return int(std::lround(double(position) + 0.5 * double(change)));
}

}  // namespace

// dw and dh are the changes in the window's size, negative when it shrinks. Fields stretch, the
// gadgets beside them shift, and those that move by half the change keep their place relative to
// the middle. No minimum size is enforced here.
GadgetBox relayoutGadget(ComposeGadget gadget, GadgetBox box, int dw, int dh) {
    switch (gadget) {
        case ComposeGadget::ToField:
        case ComposeGadget::CcField:
        case ComposeGadget::SubjectField:
        case ComposeGadget::AttachmentList:
            box.width += dw;
            break;
        case ComposeGadget::ToContacts:
        case ComposeGadget::CcContacts:
        case ComposeGadget::ReminderLabel:
        case ComposeGadget::ReminderBox:
        case ComposeGadget::Logo:
            box.x += dw;
            break;
        case ComposeGadget::Editor:
            box.width += dw;
            box.height += dh;
            break;
        case ComposeGadget::ProviderLink:
            box.x = halfMove(box.x, dw);
            box.y += dh;
            break;
        case ComposeGadget::Separator:
            box.x = halfMove(box.x, dw);
            break;
    }
    return box;
}

int fileNameColumnWidth(int listWidth) {
    // Together the two columns take 92 percent of the list: 280 and 88 of 400, which leaves 32.
    return int(std::lround(0.7 * listWidth));
}

int sizeColumnWidth(int listWidth) {
    return int(std::lround(0.22 * listWidth));
}

// --- focus cycle ---

FocusStop nextFocusStop(FocusStop current, bool backwards) {
    // Other has to stay the last enumerator, as its value is the number of stops in the cycle.
    constexpr int stops = int(FocusStop::Other);
    const int at = int(current);
    if (at < 0 || at >= stops) return FocusStop::Other;
    // Going back adds stops - 1 instead of subtracting 1, so the first stop wraps to the last
    // without a negative remainder.
    return FocusStop((at + (backwards ? stops - 1 : 1)) % stops);
}

// --- title ---

std::string composeWindowTitle(std::string_view header, std::string_view version, int year,
                               std::string_view provider) {
    std::string title = replaceAll(header, "<VERSION>", version);
    title = replaceAll(title, "<YEAR>", std::to_string(year));
    // Replaced last, so a placeholder that happens to stand in the provider's name is left as it
    // is.
    return replaceAll(title, "<PROVIDER>", provider);
}

// --- editor ---

std::string editorLanguage(std::string_view language) {
    // The editor knows simplified Chinese as "zh-cn"; other codes pass unchanged.
    return language == "cn" ? std::string("zh-cn") : std::string(language);
}

std::string editorContent(std::string_view body, std::string_view signature) {
    const std::string bodyHtml = isHtml(body) ? std::string(body) : textToHtml(body);
    // The settings keep a typed signature as its conversion, which holds no tag when the text
    // was one line: converted again, its "&amp;" would show as typed. It is made anew from the
    // text it holds, which also brings an earlier version's conversion ("&" as typed) up to date.
    std::string signatureHtml;
    if (const std::optional<std::string> typed = textFromTextHtml(signature))
        signatureHtml = textToHtml(*typed);
    else
        signatureHtml = isHtml(signature) ? std::string(signature) : textToHtml(signature);
    // The line break is there even when body or signature is empty, so the content never is.
    return bodyHtml + "<br>" + signatureHtml;
}

std::string fillEditorPage(std::string_view page, std::string_view content,
                           std::string_view language) {
    // The content stands in a text area, whose text the browser decodes but never parses as
    // markup; the page's script then cleans it before showing it. Escaping "&" and "<" keeps every
    // character as written and keeps the content from closing the text area.
    const std::string filled = replaceAll(page, "<DEFAULTCONTENT>", htmlEscape(content));
    // The content goes in first and escaped: a "<LANGUAGE>" typed in a message has become
    // "&lt;LANGUAGE>" by now and is not replaced.
    return replaceAll(filled, "<LANGUAGE>", htmlEscape(language));
}

std::string editorDocument(std::string_view content) {
    // The content is inserted as markup, without escaping; empty content gives a document with an
    // empty body.
    return "<!DOCTYPE HTML PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n<html>\n"
           "<head><meta http-equiv='content-type' content='text/html; charset=utf-8'></head>\n"
           "<body>" +
           std::string(content) + "</body>\n</html>";
}

// --- pre-fill ---

namespace {

// The member names of a JSON object text, in the order of the text (the parsed object gives them
// in the writer's order, which loses the order the user gave). The text has been parsed already.
std::vector<std::string> memberNamesInTextOrder(std::string_view text) {
    std::vector<std::string> names;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            // Finds the closing quote. A backslash skips two characters, so an escaped quote does
            // not end the string.
            size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            size_t next = end + 1;
            while (next < text.size() &&
                   std::string_view(" \t\r\n").find(text[next]) != std::string_view::npos)
                ++next;
            // At depth 1 a string followed by a colon is a member name of the outer object; values
            // and names in nested objects are passed over.
            if (depth == 1 && next < text.size() && text[next] == ':') {
                const rt::JsonDocumentPtr name =
                    rt::jsonParse("[" + std::string(text.substr(i, end + 1 - i)) + "]");
                if (name && name->root().element(0))
                    names.push_back(name->root().element(0)->stringValue());
            }
            // Continues behind the string, so brackets inside a path do not change the depth.
            i = end;
        }
    }
    return names;
}

}  // namespace

std::vector<std::string> prefillFiles(std::string_view files) {
    std::vector<std::string> paths;
    // An object lists the paths as its member names. Anything else, broken JSON included, is read
    // as a list separated by "|".
    if (rt::JsonDocumentPtr list = rt::jsonParse(files); list && list->root().isObject()) {
        std::unordered_set<std::string> seen;
        // The first of equal names keeps its place: {"/b":1,"/a":2,"/b":3} gives "/b" and "/a".
        // The set takes its copy before the name is moved away.
        for (std::string& name : memberNamesInTextOrder(files))
            if (!name.empty() && seen.insert(name).second) paths.push_back(std::move(name));
        return paths;
    }
    size_t begin = 0;
    while (begin <= files.size()) {
        size_t bar = files.find('|', begin);
        // The last piece ends with the text; begin then passes the size and the loop stops. Empty
        // pieces are dropped, so "/a||/b" gives two paths, but repeated ones stay.
        if (bar == std::string_view::npos) bar = files.size();
        if (bar > begin) paths.emplace_back(files.substr(begin, bar - begin));
        begin = bar + 1;
    }
    return paths;
}

// Matches the number at the start of an item, so 3 finds "3 days"; the first match counts, and -1
// means that no item fits.
int reminderIndexForDays(const std::vector<std::string>& items, int64_t days) {
    for (size_t i = 0; i < items.size(); ++i)
        if (leadingInteger(items[i]) == days) return int(i);
    return -1;
}

}  // namespace kv::client
