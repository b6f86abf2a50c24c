// The contacts database: the recipient addresses of created containers, kept in the SQLite file
// "kessvo_db.dat" in the user folder (table "tblmailaddresses", one column "address"), and the
// search of the system address book behind the contacts dialog.
//
// Every value reaches SQLite as a bound parameter; no statement is ever assembled from data.
// All of it runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kv::client {

// One contact: entries read from the database carry only the address.
struct ContactEntry {
    std::string address;
    std::string firstName;
    std::string lastName;
};

// The open database (nullptr when none) and its file's path.
struct ContactsDatabase {
    sqlite3* handle = nullptr;
    std::string path;
};

// Opens (creating the file and its table when missing) the database in the user folder. 1 when
// it is open and the table usable, 0 on failure (logged). Returns 1 at once when already open.
int InitClientDatabase();

// Runs a statement that returns no rows, with `parameters` bound to its "?" places in order.
// 1 when it ran; 0 when no database is open or it failed (logged at level 1).
int ExecuteSQL(std::string_view statement, const std::vector<std::string>& parameters = {});

// Adds the address, trimmed of blanks and lower-cased, to `list` and stores it in the table
// (an address stored already stays once). Does nothing when no database is open.
void PushMailaddressToDatabase(std::string_view address, std::vector<ContactEntry>& list);

// Replaces `list` by every stored address, in the table's own order; returns their number.
// 0 and the list untouched when no database is open; 0 and an empty list when the query fails.
int LoadMailaddressesFromDatabase(std::vector<ContactEntry>& list);

// Deletes the given addresses (exactly as stored) from the table. 1 when the statement ran, 0
// when no database is open or it failed. An empty selection runs nothing and gives 1.
int DeleteMailaddressesFromDatabase(const std::vector<std::string>& addresses);

// Closes the database when one is open.
void CloseClientDatabase();

// One person of the address book with its e-mail addresses.
struct AddressBookPerson {
    std::string firstName;
    std::string lastName;
    std::vector<std::string> emails;
};

// The system address book. The default source holds nobody; tests and a later adapter (a vCard
// folder, for instance) install their own with setAddressBook.
class AddressBookSource {
  public:
    virtual ~AddressBookSource() = default;
    virtual std::vector<AddressBookPerson> persons() const = 0;
};

// The address book in use (never null).
const AddressBookSource& GetAddressBook();
// Installs `source` (not owned; nullptr restores the empty default).
void setAddressBook(const AddressBookSource* source);

// Empties `list`, then puts one entry for every address that contains the search text (compared
// in lower case; an empty text lists every address), with the person's names, sorted by address.
// Returns the number of entries.
int AddressBookSearch(std::string_view searchText, std::vector<ContactEntry>& list);

}  // namespace kv::client
