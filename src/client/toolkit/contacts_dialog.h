// The contacts dialog of the compose window: search the contacts, pick some, get their addresses.
// It lists the persons of the address book and the addresses the contacts database holds (the
// recipients of earlier containers), one row per address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/contacts_db.h"

namespace kv::client {

// Opens the dialog at (x, y) on the screen (-65535 stands for 100) over the active window and runs
// it. The chosen addresses joined by "; ", or "" when the user cancels or chooses nothing.
std::string ShowContacts(int x, int y);

// Refills program().contacts with the contacts that contain the search text (any letter case),
// sorted by address, and shows them in the list, the first row selected.
void FillContactsFromAddressBook(int64_t list, const std::string& searchText);

// The entries for a search: the address book's, then the stored addresses it does not hold,
// sorted by address.
std::vector<ContactEntry> ContactsMatching(const std::string& searchText);

// The texts of `column` of the selected rows, top to bottom, joined by `separator`; with quote 1
// each as an SQL string literal.
std::string SelectedAddressesSQL(int64_t list, const std::string& separator, int column, int quote);

// An address of the address book's first person matching the prefix (any letter case) that
// begins with it, lower-cased; "" when none.
std::string AddressBookFindEmail(const std::string& prefix);

// Gadget names, for tests driving the dialog as a user would.
inline constexpr const char* kContactsSearch = "contacts.search";
inline constexpr const char* kContactsList = "contacts.list";
inline constexpr const char* kContactsOk = "contacts.ok";
inline constexpr const char* kContactsClose = "contacts.close";

}  // namespace kv::client
