#include "client/toolkit/contacts_dialog.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "client/app/client_texts.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/gui/artwork.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr const char* kSource = "dlgContacts";
constexpr int kUnspecified = -65535;
constexpr int64_t kEscapeId = 777;
constexpr int64_t kReturnId = 778;

// Halves go to the even neighbour.
int percentOf(int width, double share) {
    return int(std::nearbyint(double(width) * share));
}

}  // namespace

std::vector<ContactEntry> ContactsMatching(const std::string& searchText) {
    std::vector<ContactEntry> entries;
    AddressBookSearch(searchText, entries);
    std::set<std::string> known;
    for (const ContactEntry& entry : entries) known.insert(entry.address);
    std::vector<ContactEntry> stored;
    if (contactsDatabase.handle != nullptr) LoadMailaddressesFromDatabase(stored);
    const std::string search = lowerText(searchText);
    for (ContactEntry& entry : stored) {
        std::string address = lowerText(entry.address);
        if (!search.empty() && address.find(search) == std::string::npos) continue;
        if (!known.insert(address).second) continue;
        entries.push_back(ContactEntry{std::move(address), "", ""});
    }
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const ContactEntry& a, const ContactEntry& b) { return a.address < b.address; });
    return entries;
}

void FillContactsFromAddressBook(int64_t list, const std::string& searchText) {
    contactList = ContactsMatching(searchText);
    rt::rtGadgetClearItems(list);
    for (const ContactEntry& entry : contactList)
        rt::rtGadgetAddItem(list, -1,
                            entry.address + "\n" + entry.firstName + "\n" + entry.lastName);
    if (!contactList.empty()) rt::rtGadgetSetItemState(list, 0, 1);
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
            for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            text = quoted + "'";
        }
        result += separator + text;
    }
    if (!result.empty()) result.erase(0, separator.size());
    return result;
}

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

std::string ShowContacts(int x, int y) {
    KV_LOG(kLogVerb, kSource, logTag(30), "Open contacts dialog");
    if (x == kUnspecified) x = 100;
    if (y == kUnspecified) y = 100;
    const int64_t previous = rt::rtWindowActive();
    if (previous != -1) DisableWindowInput(previous, 1);
    const int64_t window = OpenScaledWindow(
        sharedLayout, x, y, 380, 400, GetMainText(MainText::Contacts),
        rt::kWindowTool | rt::kWindowSystemMenu | rt::kWindowTitleBar | rt::kWindowInvisible,
        previous != -1 ? GetNativeWindow(previous) : 0);
    if (window == 0) {
        if (previous != -1) DisableWindowInput(previous, 0);
        return "";
    }
    SetWindowBackground(window, 0xFFFFFFFF);
    sharedLayout.window = window;
    const int64_t picture = rt::rtArtworkImage(-1, "contacts", GetDisplayScale() > 1.5f ? 2 : 1);
    ScaledImageGadget(sharedLayout, 5, 5, 48, 53, picture, 0);
    rt::rtImageFree(picture);
    ScaledTextGadget(sharedLayout, 65, 18, 68, 23, GetMainText(MainText::Search), rt::kTextRight);
    const int64_t search = ScaledStringGadget(sharedLayout, 135, 18, 140, 23, "", 0);
    const int64_t list =
        ScaledListIconGadget(sharedLayout, 5, 60, 370, 300, GetMainText(MainText::EmailAddress),
                             240, rt::kListMultiSelect);
    const int64_t close =
        ScaledButtonGadget(sharedLayout, 95, 367, 90, 25, GetMainText(MainText::ContactsClose), 0);
    const int64_t ok =
        ScaledButtonGadget(sharedLayout, 285, 367, 90, 25, GetMainText(MainText::Ok), 0);
    rt::rtGadgetSetName(search, kContactsSearch);
    rt::rtGadgetSetName(list, kContactsList);
    rt::rtGadgetSetName(close, kContactsClose);
    rt::rtGadgetSetName(ok, kContactsOk);
    rt::rtWindowHide(window, 0);
    rt::rtShortcutAdd(window, 27, kEscapeId);
    rt::rtShortcutAdd(window, 13, kReturnId);

    KV_LOG(kLogVerb, kSource, logTag(83), "Prepare Mac specific columns");
    const int listWidth = rt::rtGadgetBoxWidth(list);
    rt::rtGadgetSetCellAttribute(list, -1, rt::kListColumnWidth, percentOf(listWidth, 0.42), 0);
    rt::rtGadgetAddColumn(list, 1, GetMainText(MainText::FirstName), percentOf(listWidth, 0.25));
    rt::rtGadgetAddColumn(list, 2, GetMainText(MainText::LastName), percentOf(listWidth, 0.25));
    rt::rtGadgetFocus(search);
    KV_LOG(kLogVerb, kSource, logTag(90), "Init database and fill contacts list");
    InitClientDatabase();
    FillContactsFromAddressBook(list, "");

    std::string result;
    for (bool open = true; open;) {
        const int type = rt::rtEventWait();
        const int64_t object = rt::rtEventObject();
        const int sub = rt::rtEventSubType();
        const int64_t menu = rt::rtEventMenuId();
        if (type == rt::kEventGadget && object == close) {
            open = false;
        } else if (type == rt::kEventGadget && object == search && sub == rt::kEventChange) {
            FillContactsFromAddressBook(list, rt::rtGadgetGetText(search));
        } else if ((type == rt::kEventGadget && object == list &&
                    sub == rt::kEventLeftDoubleClick) ||
                   (type == rt::kEventGadget && object == ok) ||
                   (type == rt::kEventMenu && menu == kReturnId)) {
            result = SelectedAddressesSQL(list, "; ", 0, 0);
            open = false;
        } else if ((type == rt::kEventMenu && menu == kEscapeId) ||
                   (type == rt::kEventCloseWindow && rt::rtEventWindow() == window) ||
                   !rt::rtWindowIsValid(window)) {
            open = false;
        }
        rt::rtSleepMs(1);
    }
    rt::rtWindowClose(window);
    KV_LOG(kLogVerb, kSource, logTag(120), "close contacts dialogue");
    if (previous != -1) {
        DisableWindowInput(previous, 0);
        rt::rtWindowActivate(previous);
    }
    return result;
}

}  // namespace kv::client
