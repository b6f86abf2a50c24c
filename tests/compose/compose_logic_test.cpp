// The compose window's rules without a display: attachment rows, recipient completion, the layout
// on resizing, the Tab cycle, the title, the editor page and the pre-fill record.
#include "client/compose/compose_logic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/contacts_db.h"
#include "client/compose/compose_form.h"
#include "foundation/text_helpers.h"
#include "platform/utf16.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// The compose rules work on small interfaces, and these tests implement them in memory: FakeRows
// keeps the attachment list, Notices collects messages, and FakeField behaves like a text field
// with a selection. A test calls the rule and then looks at what it left in these objects.
// Counters in them show work that the result alone would hide, such as repeated reads of the list
// or a needless write to the field. Layout, focus, title, editor page and pre-fill rules are plain
// functions, checked by value.
struct Row {
    std::string name, size, path;
};

class FakeRows final : public AttachmentRows {
  public:
    int count() const override { return int(rows.size()); }
    std::string name(int row) const override {
        // The count is mutable because reading a name is const for the caller. It lets a test
        // limit how often the list is read; the row must lie between 0 and count() - 1.
        ++reads;
        return rows[size_t(row)].name;
    }
    void append(const std::string& name, const std::string& size,
                const std::string& path) override {
        rows.push_back({name, size, path});
    }
    std::vector<Row> rows;
    mutable size_t reads = 0;
};

struct Notices {
    std::vector<std::string> texts;
    // The function holds a pointer to this object, which must therefore outlive it. The first
    // argument is dropped and only the text is kept.
    ComposeNotice notice() {
        return [this](const std::string&, const std::string& text) { texts.push_back(text); };
    }
};

// The stream does not create folders, so the folder must exist before the file is written.
void writeFile(const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(ComposeAttachments, SizeTexts) {
    // Below 1024 the size is given in bytes. Kilobytes are cut off, so 2047 is still "1 KB" and
    // 1048575 is "1023 KB". Megabytes have two rounded decimals: 5000000 / 1048576 is 4.768, shown
    // as 4.77. There is no larger unit, so 5 GB read as 5120.00 MB; the cast is needed because 5
    // shifted by 30 does not fit an int.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},     {1024, "1 KB"},
        {2047, "1 KB"},       {1048575, "1023 KB"}, {1048576, "1.00 MB"},
        {1572864, "1.50 MB"}, {5000000, "4.77 MB"}, {int64_t(5) << 30, "5120.00 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(attachmentSizeText(bytes), text) << bytes;
}

TEST(ComposeAttachments, DuplicatesMissingAndEmptyPathsAreRefused) {
    LoadMainLanguage("en");
    kvtest::TempDir dir;
    std::filesystem::create_directory(dir.file("other"));
    writeFile(dir.file("Report.pdf"), 2048);
    writeFile(dir.file("other/report.PDF"), 10);
    FakeRows rows;
    Notices notices;
    EXPECT_TRUE(addAttachmentRow(rows, dir.file("Report.pdf"), notices.notice()));
    // This file exists and lies in another folder, so it is refused for its name alone, compared
    // without regard to letter case.
    EXPECT_FALSE(addAttachmentRow(rows, dir.file("other/report.PDF"), notices.notice()));
    EXPECT_FALSE(addAttachmentRow(rows, dir.file("missing.txt"), notices.notice()));
    // A folder is not a file to attach and gets the same message as a missing one.
    EXPECT_FALSE(addAttachmentRow(rows, dir.file("other"), notices.notice()));
    EXPECT_FALSE(addAttachmentRow(rows, "", notices.notice()));
    // A missing file whose name is listed already gets the duplicate message.
    EXPECT_FALSE(addAttachmentRow(rows, dir.file("gone/REPORT.pdf"), notices.notice()));
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0].name, "Report.pdf");
    EXPECT_EQ(rows.rows[0].size, "2 KB");
    EXPECT_EQ(rows.rows[0].path, dir.file("Report.pdf"));
    // Five calls were refused but only four gave a message: the empty path is dropped silently.
    ASSERT_EQ(notices.texts.size(), 4u);
    EXPECT_NE(notices.texts[0].find("'report.PDF' is already in the list"), std::string::npos);
    EXPECT_NE(notices.texts[1].find("Cannot open the file"), std::string::npos);
    EXPECT_NE(notices.texts[2].find("Cannot open the file"), std::string::npos);
    EXPECT_NE(notices.texts[3].find("'REPORT.pdf' is already"), std::string::npos);
}

TEST(ComposeAttachments, DropsAddFolderFilesOneLevelAndSkipMissingPaths) {
    LoadMainLanguage("en");
    kvtest::TempDir dir;
    std::filesystem::create_directories(dir.file("folder/deeper"));
    writeFile(dir.file("folder/a.txt"), 1);
    writeFile(dir.file("folder/b.txt"), 2);
    writeFile(dir.file("folder/deeper/c.txt"), 3);
    writeFile(dir.file("one.txt"), 4);
    writeFile(dir.file("a.txt"), 5);
    FakeRows rows;
    Notices notices;
    // The paths are handled in the order given, so a.txt from the folder is in the list before the
    // separate a.txt arrives and is refused. The file in folder/deeper lies a level too far down
    // and is not added.
    addDroppedPaths(
        rows, {dir.file("one.txt"), dir.file("missing"), dir.file("folder"), dir.file("a.txt"), ""},
        notices.notice());
    std::vector<std::string> names;
    for (const Row& row : rows.rows) names.push_back(row.name);
    // A folder's files come in no fixed order. Only the first name is certain, so the sorting
    // starts after it.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "a.txt", "b.txt"}));
    // Only the second a.txt is refused; the missing path and the empty field say nothing.
    EXPECT_EQ(notices.texts.size(), 1u);
}

// A folder of many files dropped on a long list: the list is read once, not once per file, and
// names that differ only in letter case are still refused, among the new files too.
TEST(ComposeAttachments, ManyDroppedFilesReadTheListOnce) {
    LoadMainLanguage("en");
    kvtest::TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    const std::string names[] = {"€ Rechnung", "Счёт", "中文", "\xd7\xa2\xd7\x91\xe2\x80\xae", "😀"};
    for (int i = 0; i < 300; ++i)
        writeFile(dir.file("folder/" + names[i % 5] + " " + std::to_string(i) + ".txt"), 1);
    writeFile(dir.file("folder/case.txt"), 1);
    writeFile(dir.file("folder/CASE.TXT"), 1);
    writeFile(dir.file("folder/listed.TXT"), 1);
    FakeRows rows;
    // The rows are put in directly, which leaves the read counter at 0 for the call under test.
    for (int i = 0; i < 200; ++i) rows.rows.push_back({"row " + std::to_string(i), "1 B", "/x"});
    rows.rows.push_back({"Listed.txt", "1 B", "/y"});
    Notices notices;
    addDroppedPaths(rows, {dir.file("folder")}, notices.notice());
    // The folder holds 303 files. All 300 numbered ones are added, one of the two spellings of
    // case.txt, and not listed.TXT, which clashes with the existing Listed.txt.
    EXPECT_EQ(rows.rows.size(), 201u + 300u + 1u);
    EXPECT_EQ(notices.texts.size(), 2u) << "one of case.txt and CASE.TXT, and listed.TXT";
    // One read for each of the 201 rows present at the start is allowed. Names added during the
    // drop must be remembered by the function, not read back from the list.
    EXPECT_LE(rows.reads, 201u) << "the list was read again for every file";
}

// A text field with a selection, as GTK's entry keeps them (UTF-16 units).
class FakeField final : public CompletionField {
  public:
    std::string text() const override { return value; }
    // The selection is left alone here, so the completion has to set it after the text. The
    // counter tells a field that was never written from one that was given the same text again.
    void setText(const std::string& text) override {
        value = text;
        ++sets;
    }
    // The range is cut to the text, counted in UTF-16 units: a start beyond the end becomes the
    // end, and a length that is too great stops there.
    void select(int start, int length) override {
        const int size = int(rt::utf16Length(value));
        selectionStart = std::min(start, size);
        selectionLength = std::max(0, std::min(length, size - selectionStart));
    }
    // Typing replaces the selection.
    void type(const std::string& typed) {
        const std::u16string units = rt::utf8ToUtf16(value);
        value = rt::utf16ToUtf8(units.substr(0, size_t(selectionStart))) + typed +
                rt::utf16ToUtf8(units.substr(size_t(selectionStart + selectionLength)));
        selectionStart = int(rt::utf16Length(value));
        selectionLength = 0;
    }
    std::string selected() const {
        const std::u16string units = rt::utf8ToUtf16(value);
        return rt::utf16ToUtf8(units.substr(size_t(selectionStart), size_t(selectionLength)));
    }
    std::string value;
    int selectionStart = 0, selectionLength = 0, sets = 0;
};

class Completion : public ::testing::Test {
  protected:
    // One key and one report of it, the simplest pace. The later tests for bursts and double
    // reports do not use this helper.
    void type(FakeField& field, CompletionState& state, const std::string& typed) {
        field.type(typed);
        completeRecipient(field, state, addresses, book, true);
    }
    std::vector<ContactEntry> addresses = {{"bert@example.org", "", ""},
                                           {"anna@example.org", "", ""},
                                           {"anton@example.net", "", ""},
                                           {"zoë@beispiel.de", "", ""}};
    // An empty answer means that the address book knows nothing for this beginning. It ignores
    // letter case, as the list does.
    AddressBookLookup book = [](const std::string& prefix) -> std::string {
        return lowerText(prefix).starts_with("car") ? "carla@home.example" : "";
    };
};

TEST_F(Completion, CompletesFromTheListInOrderAndAcceptsOnASeparator) {
    FakeField field;
    CompletionState state;
    // Both anna and anton begin with "a"; the first in the list is taken. The part not typed is
    // selected, so the next key replaces it.
    type(field, state, "a");
    EXPECT_EQ(field.value, "anna@example.org");
    EXPECT_EQ(field.selected(), "nna@example.org");
    type(field, state, "N");  // replaces the selection, any letter case
    EXPECT_EQ(field.value, "anna@example.org");
    EXPECT_EQ(field.selected(), "na@example.org");
    type(field, state, "t");
    EXPECT_EQ(field.value, "anton@example.net");
    EXPECT_EQ(field.selected(), "on@example.net");
    // The separator has replaced the selection, so the field holds just "ant;" when the function
    // is called. The full address comes back from state.pending, which is emptied afterwards.
    type(field, state, ";");
    EXPECT_EQ(field.value, "anton@example.net;");
    EXPECT_EQ(field.selectionStart, int(rt::utf16Length(field.value)));
    EXPECT_TRUE(state.pending.empty());
    // Only the last address is completed; what stands before it is never changed.
    type(field, state, " ZO");
    EXPECT_EQ(field.value, "anton@example.net; zoë@beispiel.de");
    EXPECT_EQ(field.selected(), "ë@beispiel.de");
}

TEST_F(Completion, AddressBookComesFirstAndNothingMatchingLeavesTheText) {
    FakeField field;
    CompletionState state;
    // This address also begins with "car" and is first in the list, so the result shows that the
    // address book is asked before the list.
    addresses.insert(addresses.begin(), ContactEntry{"carl@list.example", "", ""});
    type(field, state, "CAR");
    EXPECT_EQ(field.value, "carla@home.example");
    EXPECT_EQ(field.selected(), "la@home.example");
    FakeField other;
    CompletionState otherState;
    type(other, otherState, "xy");
    EXPECT_EQ(other.value, "xy");
    // Without a match the field is not written at all, which also leaves the user's cursor where
    // it was.
    EXPECT_EQ(other.sets, 0);
    EXPECT_TRUE(otherState.pending.empty());
}

TEST_F(Completion, DeletingNeverCompletesAndASeparatorAfterBackspaceStillAccepts) {
    FakeField field;
    CompletionState state;
    type(field, state, "be");
    ASSERT_EQ(field.value, "bert@example.org");
    // Backspace removes the selected part: the text is shorter than typed before, no completion.
    field.value = "be";
    field.select(2, 0);
    completeRecipient(field, state, addresses, book, true);
    EXPECT_EQ(field.value, "be");
    // The address offered last is kept although the text got shorter, because a separator typed
    // next is still to accept it.
    EXPECT_EQ(state.pending, "bert@example.org");
    // The field holds "be," at this point. The comma accepts the address and is turned into the
    // semicolon that separates recipients.
    type(field, state, ",");
    EXPECT_EQ(field.value, "bert@example.org;");
    // Without a pending completion a separator changes nothing.
    const int sets = field.sets;
    type(field, state, " ");
    EXPECT_EQ(field.value, "bert@example.org; ");
    EXPECT_EQ(field.sets, sets);
}

// With the last argument false the separator stays an ordinary key: it replaces the selected part,
// and what was typed remains as "an;".
TEST_F(Completion, AcceptingIsOffWhenNotAskedForAndSelectionsAreBounded) {
    FakeField field;
    CompletionState state;
    field.type("an");
    completeRecipient(field, state, addresses, book, false);
    field.type(";");
    completeRecipient(field, state, addresses, book, false);
    EXPECT_EQ(field.value, "an;");
    // The address has 713 characters, so 712 would be selected after the typed "q". The selection
    // is held at its limit while its start stays right behind the typed part.
    const std::string longAddress = "q" + std::string(700, 'x') + "@example.org";
    FakeField other;
    CompletionState otherState;
    other.type("q");
    completeRecipient(other, otherState, {ContactEntry{longAddress, "", ""}}, book, true);
    EXPECT_EQ(other.selectionStart, 1);
    EXPECT_EQ(other.selectionLength, kCompletionSelectionMax);
}

// Typed as GTK's entry reports it: a key over a selection is two changes (the selection deleted,
// then the key inserted), and the window handles both after the key, when the field already
// holds the key; keys may also come faster than the window handles them. Whatever the pace, the
// field ends with the completion of what was typed, and nothing the user did not type sticks.
TEST(CompletionAtAnyPace, EveryKeyReplacesTheSelectionAndCompletesAgain) {
    const std::vector<ContactEntry> contacts = {
        {"bob@example.com", "", ""}, {"zoë@beispiel.de", "", ""},    {"иван@пример.рф", "", ""},
        {"张伟@例子.中国", "", ""},  {"😀smile@example.org", "", ""}, {"שלום@דוגמה.ישראל", "", ""}};
    const struct {
        std::vector<std::string> keys;
        const char *text, *selected;
    } cases[] = {
        {{"b", "o", "b", "@"}, "bob@example.com", "example.com"},
        {{"b", "o", "b", "@", "e", "x", "a", "m", "p", "l", "e", ".", "c", "o", "m"},
         "bob@example.com",
         ""},
        // The typed beginning is shown as the address has it; a key that matches nothing stays.
        {{"B", "O", "B", "@", "x"}, "bob@x", ""},
        {{"z", "o", "ë"}, "zoë@beispiel.de", "@beispiel.de"},
        {{"и", "в"}, "иван@пример.рф", "ан@пример.рф"},
        {{"张", "伟"}, "张伟@例子.中国", "@例子.中国"},
        {{"😀", "s"}, "😀smile@example.org", "mile@example.org"},
        {{"ש", "ל"}, "שלום@דוגמה.ישראל", "ום@דוגמה.ישראל"},
    };
    // How many keys arrive before the window handles what they reported.
    for (const size_t burst : {size_t(1), size_t(2), size_t(3)}) {
        for (const auto& c : cases) {
            FakeField field;
            CompletionState state;
            size_t reports = 0, keys = 0;
            for (const std::string& key : c.keys) {
                // The count is taken before the key is typed, since typing removes the selection.
                // A selection means two reports, one for the deletion and one for the insertion.
                reports += field.selectionLength > 0 ? 2 : 1;
                field.type(key);
                // Nothing is handled until a burst is full or the last key is typed. For b, o, b,
                // @ in bursts of two, the second round has three reports: two for the "b" typed
                // over the selection and one for the "@".
                if (++keys % burst != 0 && keys != c.keys.size()) continue;
                // Every report finds the same finished text in the field, so repeated calls must
                // give the same result as one. The loop leaves the counter at 0 for the next
                // burst. No address book is passed, so the list alone is used.
                for (; reports > 0; --reports)
                    completeRecipient(field, state, contacts, nullptr, true);
            }
            EXPECT_EQ(field.value, c.text) << c.keys.size() << " keys, burst " << burst;
            EXPECT_EQ(field.selected(), c.selected) << c.text << ", burst " << burst;
        }
    }
    // A separator typed over the selection accepts the completion; its second report changes
    // nothing.
    FakeField field;
    CompletionState state;
    for (const std::string& key : {"b", "o", ";"}) {
        const int reports = field.selectionLength > 0 ? 2 : 1;
        field.type(key);
        // For the semicolon there are two reports. The first accepts the address; the second finds
        // a finished recipient and must not add another separator.
        for (int i = 0; i < reports; ++i) completeRecipient(field, state, contacts, nullptr, true);
    }
    EXPECT_EQ(field.value, "bob@example.com;");
    EXPECT_EQ(field.selectionStart, int(rt::utf16Length(field.value)));
}

TEST(ComposeLayout, WideningBy101MovesAndStretchesAndBackRestores) {
    struct Case {
        ComposeGadget gadget;
        GadgetBox before, after;
    };
    // For a window 101 wider and 20 higher, fields stretch by the full width, and the gadgets on
    // their right move by it. The provider's link and the separator move by half, 50.5 rounded to
    // 51, as in 337 to 388. Only the editor grows in height, and the link below it moves down.
    const Case cases[] = {
        {ComposeGadget::ToField, {137, 80, 330, 25}, {137, 80, 431, 25}},
        {ComposeGadget::CcField, {137, 110, 330, 25}, {137, 110, 431, 25}},
        {ComposeGadget::SubjectField, {137, 140, 600, 25}, {137, 140, 701, 25}},
        {ComposeGadget::AttachmentList, {137, 190, 600, 95}, {137, 190, 701, 95}},
        {ComposeGadget::Editor, {137, 295, 600, 170}, {137, 295, 701, 190}},
        {ComposeGadget::ToContacts, {467, 77, 30, 30}, {568, 77, 30, 30}},
        {ComposeGadget::CcContacts, {467, 107, 30, 30}, {568, 107, 30, 30}},
        {ComposeGadget::ReminderLabel, {497, 80, 110, 25}, {598, 80, 110, 25}},
        {ComposeGadget::ReminderBox, {617, 80, 120, 27}, {718, 80, 120, 27}},
        {ComposeGadget::Logo, {620, 6, 150, 50}, {721, 6, 150, 50}},
        {ComposeGadget::ProviderLink, {337, 475, 480, 28}, {388, 495, 480, 28}},
        {ComposeGadget::Separator, {120, 170, 500, 20}, {171, 170, 500, 20}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relayoutGadget(c.gadget, c.before, 101, 20), c.after) << int(c.gadget);
        EXPECT_EQ(relayoutGadget(c.gadget, c.before, 0, 0), c.before) << int(c.gadget);
        const GadgetBox back = relayoutGadget(c.gadget, c.after, -101, -20);
        // Half of an odd change is rounded, so going there and back may leave a position one pixel
        // off. Widths and vertical positions must return exactly.
        EXPECT_LE(std::abs(back.x - c.before.x), 1) << int(c.gadget);
        EXPECT_EQ(back.width, c.before.width);
        EXPECT_EQ(back.y, c.before.y);
    }
    // The name column takes 70 percent and the size column 22 percent, rounded: for 701 these are
    // 490.7 and 154.22, which give 491 and 154.
    EXPECT_EQ(fileNameColumnWidth(600), 420);
    EXPECT_EQ(sizeColumnWidth(600), 132);
    EXPECT_EQ(fileNameColumnWidth(701), 491);
    EXPECT_EQ(sizeColumnWidth(701), 154);
}

TEST(ComposeFocus, TabCycleWalksTheWindowInOrderBothWays) {
    const FocusStop order[] = {FocusStop::ToField,     FocusStop::ReminderBox,
                               FocusStop::CcField,     FocusStop::SubjectField,
                               FocusStop::Editor,      FocusStop::ToContacts,
                               FocusStop::CcContacts,  FocusStop::AttachmentList,
                               FocusStop::Send,        FocusStop::CreateKvc,
                               FocusStop::Add,         FocusStop::Invite,
                               FocusStop::Online,      FocusStop::Settings,
                               FocusStop::ProviderLink};
    const size_t n = std::size(order);
    // The remainder closes the circle, so the step from the last stop to the first is tested too.
    // Going back from each successor must lead to where the step began.
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(nextFocusStop(order[i]), order[(i + 1) % n]) << i;
        EXPECT_EQ(nextFocusStop(order[(i + 1) % n], true), order[i]) << i;
    }
    // The form's own round comes first, To to the editor; the other gadgets follow the editor,
    // and the provider's link after the last button goes back to the To field.
    EXPECT_EQ(nextFocusStop(FocusStop::SubjectField), FocusStop::Editor);
    EXPECT_EQ(nextFocusStop(FocusStop::Editor), FocusStop::ToContacts);
    EXPECT_EQ(nextFocusStop(FocusStop::Settings), FocusStop::ProviderLink);
    EXPECT_EQ(nextFocusStop(FocusStop::ProviderLink), FocusStop::ToField);
    // Other stands outside the circle and is returned unchanged in both directions, so an unknown
    // gadget does not send the focus anywhere.
    EXPECT_EQ(nextFocusStop(FocusStop::Other), FocusStop::Other);
    EXPECT_EQ(nextFocusStop(FocusStop::Other, true), FocusStop::Other);
}

TEST(ComposeTitle, PlaceholdersFilledEverywhereOtherTextKept) {
    EXPECT_EQ(composeWindowTitle("<PROVIDER> client <VERSION> (c) <YEAR> <PROVIDER>", "4.4.4-4252",
                                 2026, "Acme Mail"),
              "Acme Mail client 4.4.4-4252 (c) 2026 Acme Mail");
    // Placeholders are matched with their letter case, so the lower-case form is ordinary text.
    EXPECT_EQ(composeWindowTitle("<provider> plain", "1", 2026, "X"), "<provider> plain");
}

TEST(ComposeEditorPage, LanguageContentAndDocument) {
    // The code "cn" is turned into the editor's name for Chinese; "de" and an empty language pass
    // through unchanged.
    EXPECT_EQ(editorLanguage("cn"), "zh-cn");
    EXPECT_EQ(editorLanguage("de"), "de");
    EXPECT_EQ(editorLanguage(""), "");
    // Plain text is converted, HTML kept; each on its own.
    EXPECT_EQ(editorContent("", "Best wishes\nAnna"), "<br>Best wishes<br>\nAnna");
    EXPECT_EQ(editorContent("<b>Hi</b>", "<i>sig</i>"), "<b>Hi</b><br><i>sig</i>");
    EXPECT_EQ(editorContent("a < b", ""), "a &lt; b<br>");
    // The content cannot leave its text area, and a placeholder inside it stays as written.
    const std::string page = fillEditorPage(
        "<html lang=\"<LANGUAGE>\"><textarea><DEFAULTCONTENT></textarea>"
        "<textarea><DEFAULTCONTENT></textarea><defaultcontent>",
        "</textarea><script>x()</script>&amp;<LANGUAGE>", "de");
    // Escaping turns the brackets of the content into entities, so its </textarea> is mere text
    // and its <LANGUAGE> no longer looks like a placeholder. An existing "&amp;" is escaped once
    // more, which makes the editor show it as written. Both places for the content are filled.
    EXPECT_EQ(page,
              "<html lang=\"de\"><textarea>&lt;/textarea&gt;&lt;script&gt;x()&lt;/script&gt;"
              "&amp;amp;&lt;LANGUAGE&gt;</textarea><textarea>&lt;/textarea&gt;&lt;script&gt;"
              "x()&lt;/script&gt;&amp;amp;&lt;LANGUAGE&gt;</textarea><defaultcontent>");
    // The page declares UTF-8 itself, so the text is read correctly wherever the document is
    // opened.
    EXPECT_EQ(editorDocument("<b>x</b>"),
              "<!DOCTYPE HTML PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n<html>\n"
              "<head><meta http-equiv='content-type' content='text/html; charset=utf-8'></head>\n"
              "<body><b>x</b></body>\n</html>");
}

TEST(ComposePrefill, FileListsAndReminderDays) {
    // In the order of the list, whatever order the JSON writer would give its members.
    const std::vector<std::string> given = {"/tmp/z.txt",       "/tmp/a b.txt",  "/tmp/q\"uote",
                                            "/tmp/Отчёт €.pdf", "/tmp/报告.doc", "/tmp/😀.png"};
    EXPECT_EQ(prefillFiles(attachmentListJson(given)), given);
    // The list and its reverse must both survive the round trip. A result sorted by name could
    // satisfy one of them at most.
    std::vector<std::string> reversed(given.rbegin(), given.rend());
    EXPECT_EQ(prefillFiles(attachmentListJson(reversed)), reversed);
    // Besides the JSON form, a plain list separated by "|" is accepted; the empty fields between
    // two bars and after the last one are dropped.
    EXPECT_EQ(prefillFiles("/tmp/a||/tmp/b|"), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
    EXPECT_TRUE(prefillFiles("").empty());
    EXPECT_TRUE(prefillFiles("{}").empty());
    const std::vector<std::string> items = {"1 day",  "2 days", "3 days",
                                            "5 days", "7 days", "10 days"};
    EXPECT_EQ(reminderIndexForDays(items, 7), 4);
    // The whole number counts: 10 must find "10 days" and not stop at "1 day", which begins with
    // the same digit. A number of days that is not offered gives -1.
    EXPECT_EQ(reminderIndexForDays(items, 10), 5);
    EXPECT_EQ(reminderIndexForDays(items, 4), -1);
    // The indexes 0 to 5 stand for the days in the list above. An index outside it, such as -1 for
    // no choice, falls back to 3 days.
    const std::pair<int, int> days[] = {{0, 1}, {1, 2},  {2, 3},  {3, 5},
                                        {4, 7}, {5, 10}, {-1, 3}, {6, 3}};
    for (const auto& [index, expected] : days) EXPECT_EQ(reminderDaysForIndex(index), expected);
}

}  // namespace
}  // namespace kv::client
