// The contacts database over SQLite 3, and the address-book search.
#include "client/app/contacts_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "client/app/client_globals.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

constexpr const char* kSource = "incDatabase";
// 20000 ms is 20 seconds: a statement that meets a lock held by another connection is retried that
// long before it fails as busy, and the calling thread waits meanwhile.
constexpr int kBusyTimeoutMs = 20000;

// SQLite keeps this text on the connection for the latest failed call, so callers must build their
// log line before the handle is closed or used for another statement.
std::string errorText() {
    return program().contactsDatabase.handle ? sqlite3_errmsg(program().contactsDatabase.handle)
                                             : "no database";
}

// Creates the missing database file empty, readable by the user only.
bool createEmptyFile(const std::string& path) {
    // O_EXCL makes the call fail when any entry, even a link, already stands at the path, so an
    // existing file is never emptied or reused here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

// Opens an existing file for reading and writing (never creating it), with the busy time-out.
sqlite3* openDatabase(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, so SQLite never makes one with its
    // own default permissions. A file of 0 bytes opens as a valid empty database.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK && sqlite3_busy_timeout(db, kBusyTimeoutMs) == SQLITE_OK) return db;
    *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // SQLite usually hands back a connection even when opening fails, so it has to be released
    // here, after its error text was copied. Closing nullptr does nothing.
    sqlite3_close(db);
    return nullptr;
}

// Compiles a statement and binds the parameters; nullptr on failure.
sqlite3_stmt* prepare(std::string_view statement, const std::vector<std::string>& parameters) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed along, so the view need not end in a zero byte. A text holding no
    // statement compiles without error to a null statement, which callers take as a failure.
    if (sqlite3_prepare_v2(program().contactsDatabase.handle, statement.data(),
                           static_cast<int>(statement.size()), &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    for (size_t i = 0; i < parameters.size(); ++i) {
        // SQLite numbers its places from 1, so parameters[0] goes to place 1. More values than
        // places makes the bind fail; places left without a value read as NULL. SQLITE_TRANSIENT
        // has SQLite copy the text at once.
        if (sqlite3_bind_text(stmt, static_cast<int>(i + 1), parameters[i].data(),
                              static_cast<int>(parameters[i].size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return nullptr;
        }
    }
    return stmt;
}

// Runs a statement without result rows; true on success.
bool runUpdate(std::string_view statement, const std::vector<std::string>& parameters) {
    sqlite3_stmt* stmt = prepare(statement, parameters);
    if (!stmt) return false;
    // One step runs a statement without rows to its end. Should it yield a row, that counts as
    // success too, but no further row is fetched.
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// Compiling alone resolves the table name, so a missing table shows without any row being counted;
// the statement is never stepped.
bool probeTable() {
    sqlite3_stmt* stmt = prepare("SELECT COUNT(*) FROM tblmailaddresses", {});
    if (!stmt) return false;
    sqlite3_finalize(stmt);
    return true;
}

// Gives up a database that cannot be used.
void dropHandle() {
    sqlite3_close(program().contactsDatabase.handle);
    program().contactsDatabase.handle = nullptr;
}

}  // namespace

int InitClientDatabase() {
    // The path is set before the file is opened and stays after a failure or a close, so the
    // handle must be tested too. A call after a failure therefore tries again.
    if (program().contactsDatabase.handle && !program().contactsDatabase.path.empty()) return 1;
    const std::string path = kv::getUserDataFolder(0) + "kessvo_db.dat";
    program().contactsDatabase.path = path;
    // Only a negative size counts as missing. An empty file, as left by a run that ended before
    // the table was made, goes straight on to opening.
    if (rt::fileSize(path) < 0) {
        if (!createEmptyFile(path)) {
            KV_LOG(kLogCrit, kSource, logTag(23),
                   "Failed to create kessvo database file at " + path);
            return 0;
        }
        KV_LOG(kLogInfo, kSource, logTag(19), "Created kessvo database file at " + path);
    }
    std::string error;
    program().contactsDatabase.handle = openDatabase(path, &error);
    if (!program().contactsDatabase.handle) {
        KV_LOG(kLogCrit, kSource, logTag(30),
               "Failed to open kessvo database file at " + path + " (" + error + ")");
        return 0;
    }
    if (probeTable()) return 1;
    // The primary key is what lets INSERT OR IGNORE drop an address stored before. SQLite does not
    // enforce the 255.
    if (runUpdate("CREATE TABLE tblmailaddresses (address CHAR(255) PRIMARY KEY)", {})) return 1;
    KV_LOG(kLogCrit, kSource, logTag(40),
           "Failed to create tblmailaddresses (" + errorText() + ")");
    dropHandle();
    return 0;
}

// Success means the statement ran, not that it changed something: a DELETE matching no row gives 1
// as well.
int ExecuteSQL(std::string_view statement, const std::vector<std::string>& parameters) {
    if (!program().contactsDatabase.handle) return 0;
    if (runUpdate(statement, parameters)) return 1;
    KV_LOG(kLogCrit, kSource, logTag(69), "Failed to query kessvo database (" + errorText() + ")");
    return 0;
}

void PushMailaddressToDatabase(std::string_view address, std::vector<ContactEntry>& list) {
    if (!program().contactsDatabase.handle) return;
    const std::string normalised = trimSpacesAndTabs(lowerText(address));
    list.push_back(ContactEntry{normalised, {}, {}});
    if (runUpdate("INSERT OR IGNORE INTO tblmailaddresses (address) VALUES (?)", {normalised}))
        return;
    KV_LOG(kLogCrit, kSource, logTag(109),
           "Failed to insert tblmailaddresses entry (" + errorText() + ")");
}

int LoadMailaddressesFromDatabase(std::vector<ContactEntry>& list) {
    if (!program().contactsDatabase.handle) return 0;
    list.clear();
    sqlite3_stmt* stmt = prepare("SELECT * FROM tblmailaddresses", {});
    int count = 0;
    // A statement that did not compile is given SQLITE_ERROR, which skips the loop and ends in the
    // failure branch below.
    int rc = stmt ? sqlite3_step(stmt) : SQLITE_ERROR;
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt), ++count) {
        // The text is fetched before its size, so that the size is that of the UTF-8 form. The
        // pointer holds only until the next step, hence the copy; a NULL column becomes an empty
        // address.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const int size = sqlite3_column_bytes(stmt, 0);
        list.push_back(ContactEntry{text ? std::string(text, size) : std::string(), {}, {}});
    }
    sqlite3_finalize(stmt);
    // The code that ended the loop tells a complete read from one broken off midway, whose partial
    // list is dropped.
    if (rc == SQLITE_DONE) return count;
    KV_LOG(kLogCrit, kSource, logTag(91), "Failed to query kessvo database (" + errorText() + ")");
    list.clear();
    return 0;
}

int DeleteMailaddressesFromDatabase(const std::vector<std::string>& addresses) {
    if (!program().contactsDatabase.handle) return 0;
    if (addresses.empty()) return 1;
    std::string places;
    // Only the number of places depends on the input: three addresses give "?,?,?", and the values
    // are bound in the same order.
    for (size_t i = 0; i < addresses.size(); ++i) places += i ? ",?" : "?";
    return ExecuteSQL("DELETE FROM tblmailaddresses WHERE address IN (" + places + ")", addresses);
}

void CloseClientDatabase() {
    if (!program().contactsDatabase.handle) return;
    sqlite3_close(program().contactsDatabase.handle);
    program().contactsDatabase.handle = nullptr;
}

namespace {

class EmptyAddressBook final : public AddressBookSource {
  public:
    std::vector<AddressBookPerson> persons() const override { return {}; }
};

const EmptyAddressBook emptyAddressBook;
// Points at the empty book from the start and is never set to null, so GetAddressBook can
// dereference it unchecked.
const AddressBookSource* addressBook = &emptyAddressBook;

}  // namespace

const AddressBookSource& GetAddressBook() {
    return *addressBook;
}

// Only the pointer is kept, so the source must outlive its use here; install another or nullptr
// before destroying it.
void setAddressBook(const AddressBookSource* source) {
    addressBook = source ? source : &emptyAddressBook;
}

int AddressBookSearch(std::string_view searchText, std::vector<ContactEntry>& list) {
    list.clear();
    const std::string search = lowerText(searchText);
    int count = 0;
    for (const AddressBookPerson& person : GetAddressBook().persons()) {
        for (const std::string& email : person.emails) {
            std::string address = lowerText(email);
            if (!search.empty() && address.find(search) == std::string::npos) continue;
            list.push_back(ContactEntry{std::move(address), person.firstName, person.lastName});
            ++count;
        }
    }
    // Equal addresses keep the order in which the address book gave them.
    std::stable_sort(list.begin(), list.end(), [](const ContactEntry& a, const ContactEntry& b) {
        return a.address < b.address;
    });
    return count;
}

}  // namespace kv::client
