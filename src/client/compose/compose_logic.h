// The compose window's rules that need no display: the attachment list's checks and size texts,
// recipient completion, the form's layout when the window changes size, the Tab focus cycle, the
// window title, the editor page and the document read back from it, and the pre-fill record.
//
// The window drives these over small ports (the list's rows, a text field); tests drive them over
// fakes. Everything runs on the window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/app/contacts_db.h"

namespace kv::client {

// --- attachment list ---

// "n B" below 1 KB, whole KB below 1 MB, then MB with two decimals (point as separator).
std::string attachmentSizeText(int64_t bytes);

// The rows of an attachment list: file name, size text, full path.
class AttachmentRows {
  public:
    virtual ~AttachmentRows() = default;
    virtual int count() const = 0;
    virtual std::string name(int row) const = 0;
    virtual void append(const std::string& name, const std::string& sizeText,
                        const std::string& path) = 0;
};

// Boxes the attachment list shows (title, text); the window passes the frame's OK box.
using ComposeNotice = std::function<void(const std::string& title, const std::string& text)>;

// Adds files to one list. Refused with a notice when a listed file has the same name in any
// letter case, or when the path names no file (missing or a folder); an empty path is ignored
// silently. The listed names are read once, when the adder is made, so adding many files (a
// dropped folder, a multiple choice) walks the list once; the list changes only through it
// meanwhile.
class AttachmentListAdder {
  public:
    AttachmentListAdder(AttachmentRows& rows, ComposeNotice notice);
    // True when a row was added.
    bool add(const std::string& path);

  private:
    AttachmentRows& rows_;
    ComposeNotice notice_;
    std::unordered_set<std::string> listed_;  // the names in lower case
};

// Adds one file, as AttachmentListAdder does.
bool addAttachmentRow(AttachmentRows& rows, const std::string& path, const ComposeNotice& notice);

// Adds dropped paths in order: a folder gives each file directly inside it, a path that names
// nothing is skipped silently, a file goes through addAttachmentRow.
void addDroppedPaths(AttachmentRows& rows, const std::vector<std::string>& paths,
                     const ComposeNotice& notice);

// --- recipient completion ---

// A text field as completion sees it; positions count UTF-16 units from 0, as the field does.
class CompletionField {
  public:
    virtual ~CompletionField() = default;
    virtual std::string text() const = 0;
    // Sets the text without raising a change event.
    virtual void setText(const std::string& text) = 0;
    virtual void select(int start, int length) = 0;
};

// What completion remembers of one field between changes.
struct CompletionState {
    size_t lastLength = 0;  // UTF-16 units of the text as the user typed it
    std::string pending;    // the address written in by the last completion, "" when none
    std::string shown;      // the field's text as the last run left it
};

// The longest selection a completion makes.
inline constexpr int kCompletionSelectionMax = 500;

// Looks an address up in the system address book by its beginning (any letter case); "" when
// none.
using AddressBookLookup = std::function<std::string(const std::string& prefix)>;

// Runs after each change the user made to the field: completes the last address from the address
// book, else from the addresses of `contacts` (in their order), selecting the part not typed; with
// `accept` true a separator typed behind a shown completion keeps the address and puts ";" behind
// it. A change whose text is the one the last run left is no change of the user's: one key typed
// over a selection is reported twice (the selection deleted, then the key inserted), and both
// reports are handled after the key, when the field shows the completion already.
void completeRecipient(CompletionField& field, CompletionState& state,
                       const std::vector<ContactEntry>& contacts,
                       const AddressBookLookup& addressBook, bool accept);

// 1-based position of the last "," ";" or " " in the text, 0 when none.
size_t lastRecipientDelimiter(std::u16string_view text);

// --- layout ---

// The gadgets that move or grow when the window changes size.
enum class ComposeGadget {
    ToField,
    CcField,
    ToContacts,
    CcContacts,
    SubjectField,
    ReminderLabel,
    ReminderBox,
    AttachmentList,
    Editor,
    ProviderLink,
    Separator,
    Logo,
};

struct GadgetBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const GadgetBox&) const = default;
};

// Where a gadget goes when the inner size changed by (dw, dh) since the last layout. Half moves
// round half away from zero on the sum.
GadgetBox relayoutGadget(ComposeGadget gadget, GadgetBox box, int dw, int dh);

// Widths of the attachment list's visible columns for a list of `listWidth`.
int fileNameColumnWidth(int listWidth);
int sizeColumnWidth(int listWidth);

// --- focus cycle ---

// The stops of the Tab cycle: the form's own round (To, Reminder, CC, Subject, the editor), then
// every other gadget a mouse can act on (the contacts buttons, the attachment list, the toolbar's
// buttons), and from the last button back to the To field. A user who knows the form's round
// finds it unchanged; one who goes on reaches Send without a mouse.
enum class FocusStop {
    ToField,
    ReminderBox,
    CcField,
    SubjectField,
    Editor,
    ToContacts,
    CcContacts,
    AttachmentList,
    Send,
    CreateKvc,
    Add,
    Invite,
    Online,
    Settings,
    ProviderLink,
    Other
};

// The next stop of the Tab cycle (`backwards`: of Shift+Tab); Other stays Other (the focus does
// not move). The window passes over the stops it cannot focus (a disabled Send).
FocusStop nextFocusStop(FocusStop current, bool backwards = false);

// --- title ---

// The customised header with "<VERSION>", "<YEAR>" and "<PROVIDER>" filled in, in that order.
std::string composeWindowTitle(std::string_view header, std::string_view version, int year,
                               std::string_view provider);

// --- editor ---

// The editor language for the settings language ("cn" is "zh-cn").
std::string editorLanguage(std::string_view language);

// The editor's first content: body and signature, each made HTML when it is plain text, joined by
// "<br>". A signature that is the conversion of a typed text (as the settings store it) is
// converted anew from that text, never twice.
std::string editorContent(std::string_view body, std::string_view signature);

// The page: "<DEFAULTCONTENT>" replaced by the content made safe for the page's text area, then
// "<LANGUAGE>" by the language.
std::string fillEditorPage(std::string_view page, std::string_view content,
                           std::string_view language);

// The editor's content as a whole HTML document (the form every container body takes).
std::string editorDocument(std::string_view content);

// --- pre-fill ---

// The attachment paths of the pre-fill record: its JSON file list (member names in the order of
// the text); a text that is no JSON object is taken as paths separated by "|". Empty names are
// dropped.
std::vector<std::string> prefillFiles(std::string_view files);

// The Reminder box index whose item's leading number equals `days`; -1 when none.
int reminderIndexForDays(const std::vector<std::string>& items, int64_t days);

}  // namespace kv::client
