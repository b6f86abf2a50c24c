/*
 * Runs a modal contact picker and the searches behind it. ShowContacts builds the window, sets up
 * the columns, opens the database, fills the list and then blocks in the window loop until the
 * user chooses or cancels. Every fill, the first one and each one after a change in the search
 * field, goes through ContactsMatching into program().contacts and from there into the list rows.
 * The chosen addresses are read from the rows while the window still exists and kept as text, so
 * they outlive it.
 */
#include "client/toolkit/contacts_dialog.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/gui/artwork.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr const char* kSource = "dlgContacts";
constexpr int kUnspecified = -65535;
constexpr int64_t kEscapeId = 777;
constexpr int64_t kReturnId = 778;

// Halves go to the even neighbour.
int percentOf(int width, double share) {
    // A width of 370 with share 0.25 is 92.5 and gives 92.
    return int(std::nearbyint(double(width) * share));
}

}  // namespace

std::vector<ContactEntry> ContactsMatching(const std::string& searchText) {
    std::vector<ContactEntry> entries;
    AddressBookSearch(searchText, entries);
    std::set<std::string> known;
    for (const ContactEntry& entry : entries) known.insert(entry.address);
    std::vector<ContactEntry> stored;
    // Without an open database the result is the address book's matches alone.
    if (program().contactsDatabase.handle != nullptr) LoadMailaddressesFromDatabase(stored);
    const std::string search = lowerText(searchText);
    for (ContactEntry& entry : stored) {
        std::string address = lowerText(entry.address);
        // The search text may stand anywhere in the address, and an empty one lets every stored
        // address through.
        if (!search.empty() && address.find(search) == std::string::npos) continue;
        if (!known.insert(address).second) continue;
        entries.push_back(ContactEntry{std::move(address), "", ""});
    }
    // Stable, so address book entries with the same address keep the order the search returned
    // them in. The comparison is by bytes, which puts capitals before small letters.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const ContactEntry& a, const ContactEntry& b) { return a.address < b.address; });
    return entries;
}

void FillContactsFromAddressBook(int64_t list, const std::string& searchText) {
    program().contacts = ContactsMatching(searchText);
    rt::rtGadgetClearItems(list);
    // Rows are added in the order of program().contacts, one per entry; the line feeds separate
    // the cells for address, first name and last name.
    for (const ContactEntry& entry : program().contacts)
        rt::rtGadgetAddItem(list, -1,
                            entry.address + "\n" + entry.firstName + "\n" + entry.lastName);
    // An empty result has no row 0 to select. With the first row selected, OK without any further
    // click returns that address.
    if (!program().contacts.empty()) rt::rtGadgetSetItemState(list, 0, 1);
}

std::string SelectedAddressesSQL(int64_t list, const std::string& separator, int column,
                                 int quote) {
    std::string result;
    const int rows = rt::rtGadgetItemCount(list);
    for (int row = 0; row < rows; ++row) {
        if (rt::rtGadgetGetItemState(list, row) != 1) continue;
        std::string text = rt::rtGadgetGetCellText(list, row, column);
        if (quote == 1) {
            std::string quoted = "'";
            // Doubling the quote keeps it inside the literal: O'Brien becomes 'O''Brien'.
            for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            text = quoted + "'";
        }
        result += separator + text;
    }
    // Each text was added with the separator in front, so "; a; b" loses its first two characters
    // and becomes "a; b".
    if (!result.empty()) result.erase(0, separator.size());
    return result;
}

// Walks the persons in address book order and compares lower-cased text at position 0 only. An
// empty prefix therefore matches the first person who has an email at all, and persons without one
// are passed over.
std::string AddressBookFindEmail(const std::string& prefix) {
    const std::string start = lowerText(prefix);
    for (const AddressBookPerson& person : GetAddressBook().persons()) {
        bool matches = false;
        for (const std::string& email : person.emails)
            matches = matches || lowerText(email).rfind(start, 0) == 0;
        if (!matches) continue;
        // Only the first matching person is looked at.
        for (const std::string& email : person.emails) {
            const std::string address = lowerText(email);
            if (address.rfind(start, 0) == 0) return address;
        }
        return "";
    }
    return "";
}

namespace {

// The modal dialog over the window that was key; its loop ends with the chosen addresses in
// result() (empty when cancelled).
class ContactsDialog {
  public:
    ContactsDialog(int x, int y) : x_(x), y_(y), previous_(rt::rtWindowActive()) {}

    bool build();
    void prepareColumns();
    void fill() { FillContactsFromAddressBook(list_, ""); }
    void run();
    void close();
    const std::string& result() const { return result_; }

  private:
    void onSearch(int subType);
    void onList(int subType);
    void choose();

    int x_, y_;
    // Taken in the constructor, before the dialog's own window opens and can become the active
    // one; -1 means there was none.
    int64_t previous_;
    GadgetLayout layout_ = sharedLayout;  // starts with the program's font
    // Points to the local loop of run() and is null outside it, so choose() may be called only
    // from that loop's handlers.
    WindowLoop* loop_ = nullptr;
    int64_t window_ = 0;
    int64_t search_ = 0, list_ = 0, close_ = 0, ok_ = 0;
    std::string result_;
};

bool ContactsDialog::build() {
    if (previous_ != -1) DisableWindowInput(previous_, 1);
    window_ = OpenScaledWindow(
        layout_, x_, y_, 380, 400, GetMainText(MainText::Contacts),
        rt::kWindowTool | rt::kWindowSystemMenu | rt::kWindowTitleBar | rt::kWindowInvisible,
        previous_ != -1 ? GetNativeWindow(previous_) : 0);
    if (window_ == 0) {
        // ShowContacts does not call close() after a failed build, so the input of the previous
        // window has to be given back here.
        if (previous_ != -1) DisableWindowInput(previous_, 0);
        return false;
    }
    SetWindowBackground(window_, 0xFFFFFFFF);
    layout_.window = window_;
    const int64_t picture = rt::rtArtworkImage(-1, "contacts", GetDisplayScale() > 1.5f ? 2 : 1);
    ScaledImageGadget(layout_, 5, 5, 48, 53, picture, 0);
    rt::rtImageFree(picture);
    const int64_t searchLabel =
        ScaledTextGadget(layout_, 65, 18, 68, 23, GetMainText(MainText::Search), rt::kTextRight);
    search_ = ScaledStringGadget(layout_, 135, 18, 140, 23, "", 0);
    rt::rtGadgetSetLabel(search_, searchLabel);
    list_ = ScaledListIconGadget(layout_, 5, 60, 370, 300, GetMainText(MainText::EmailAddress), 240,
                                 rt::kListMultiSelect);
    close_ = ScaledButtonGadget(layout_, 95, 367, 90, 25, GetMainText(MainText::ContactsClose), 0);
    ok_ = ScaledButtonGadget(layout_, 285, 367, 90, 25, GetMainText(MainText::Ok), 0);
    rt::rtGadgetSetName(search_, kContactsSearch);
    rt::rtGadgetSetName(list_, kContactsList);
    // The list has no label of its own: it is what the window is.
    rt::rtGadgetSetAccessibleName(list_, GetMainText(MainText::Contacts));
    rt::rtGadgetSetName(close_, kContactsClose);
    rt::rtGadgetSetName(ok_, kContactsOk);
    // The window was opened invisible and is shown only now that its gadgets are in place.
    rt::rtWindowHide(window_, 0);
    return true;
}

// Replaces the address column's initial width and adds the two name columns, in the order of the
// cells in each row. A list 370 wide gets 155, 92 and 92, which leaves 31 unassigned.
void ContactsDialog::prepareColumns() {
    const int listWidth = rt::rtGadgetBoxWidth(list_);
    rt::rtGadgetSetCellAttribute(list_, -1, rt::kListColumnWidth, percentOf(listWidth, 0.42), 0);
    rt::rtGadgetAddColumn(list_, 1, GetMainText(MainText::FirstName), percentOf(listWidth, 0.25));
    rt::rtGadgetAddColumn(list_, 2, GetMainText(MainText::LastName), percentOf(listWidth, 0.25));
    rt::rtGadgetFocus(search_);
}

void ContactsDialog::run() {
    WindowLoop loop(window_);
    loop_ = &loop;
    // Escape and the close button end the loop without touching result_, which stays empty and so
    // means cancelled. Return and OK go through choose().
    loop.onKey(kKeyEscape, kEscapeId, [&loop] { loop.end(); })
        .onKey(kKeyReturn, kReturnId, [this] { choose(); })
        .onClick(close_, [&loop] { loop.end(); })
        .onClick(ok_, [this] { choose(); })
        .onEvent(search_, [this](int subType) { onSearch(subType); })
        .onEvent(list_, [this](int subType) { onList(subType); });
    loop.run();
    loop_ = nullptr;
}

// Each change repeats the whole search and rebuilds the rows, so a selection made before it is
// lost and the first row is selected again.
void ContactsDialog::onSearch(int subType) {
    if (subType == rt::kEventChange)
        FillContactsFromAddressBook(list_, rt::rtGadgetGetText(search_));
}

void ContactsDialog::onList(int subType) {
    // Takes all selected rows, just as OK does, not only the one that was clicked.
    if (subType == rt::kEventLeftDoubleClick) choose();
}

void ContactsDialog::choose() {
    // Column 0 holds the address, and quote 0 leaves the text as it is. This has to happen before
    // close(), which destroys the list.
    result_ = SelectedAddressesSQL(list_, "; ", 0, 0);
    loop_->end();
}

void ContactsDialog::close() {
    if (rt::rtWindowIsValid(window_)) rt::rtWindowClose(window_);
    if (previous_ != -1) {
        // Input is enabled again before the window is activated, undoing the block that build()
        // set.
        DisableWindowInput(previous_, 0);
        rt::rtWindowActivate(previous_);
    }
}

}  // namespace

std::string ShowContacts(int x, int y) {
    KV_LOG(kLogVerb, kSource, logTag(30), "Open contacts dialog");
    // Each coordinate is replaced on its own: x -65535 with y 40 opens at (100, 40).
    ContactsDialog dialog(x == kUnspecified ? 100 : x, y == kUnspecified ? 100 : y);
    if (!dialog.build()) return "";
    KV_LOG(kLogVerb, kSource, logTag(83), "Prepare Mac specific columns");
    dialog.prepareColumns();
    KV_LOG(kLogVerb, kSource, logTag(90), "Init database and fill contacts list");
    // Must come before fill(), because ContactsMatching leaves out the stored addresses while the
    // database handle is null.
    InitClientDatabase();
    dialog.fill();
    dialog.run();
    dialog.close();
    KV_LOG(kLogVerb, kSource, logTag(120), "close contacts dialogue");
    return dialog.result();
}

}  // namespace kv::client
