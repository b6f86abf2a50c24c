// The contacts database in a private home folder, and the address-book search.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "client/app/client_globals.h"
#include "client/app/contacts_db.h"
#include "foundation/logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

class ContactsTest : public ::testing::Test {
  protected:
    // The log goes to a file in the private home at verbose level, because several tests check
    // what was logged as well as what was returned.
    void SetUp() override {
        ASSERT_FALSE(home_.path().empty());
        kv::SetLogFilePath(home_.file("log.txt"));
        kv::SetLogLevel(kv::kLogVerb);
    }
    // The database state is program-wide. Its path is cleared too, since the next test has another
    // home folder and an old path would point into this one.
    void TearDown() override {
        CloseClientDatabase();
        program().contactsDatabase.path.clear();
        kv::SetLogLevel(kv::kLogNone);
    }
    std::string dbPath() const { return home_.path() + "/.kessvo/kessvo_db.dat"; }
    std::string log() const { return kvtest::readFile(home_.file("log.txt")); }
    // Reads through a second, read-only connection, so it shows what has reached the file and not
    // what the client's own handle believes. A missing file is an error here and is not created.
    // If the prepare fails, stmt stays null and the result is empty.
    std::vector<std::string> storedRows() const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT address FROM tblmailaddresses ORDER BY address", -1, &stmt,
                           nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    }

    // Must stay declared before env_, whose initialiser calls home_.path(); members are built in
    // declaration order.
    kvtest::TempDir home_;
    kvtest::ScopedEnv env_{"HOME", home_.path()};
};

TEST_F(ContactsTest, FirstStartCreatesFileAndTableOnceOnly) {
    ASSERT_EQ(InitClientDatabase(), 1);
    // Mode 0600: the owner may read and write, nobody else has access.
    EXPECT_EQ(kvtest::modeOf(dbPath()), 0600);
    EXPECT_NE(log().find("InitClientDatabase(incDatabase:19): Created kessvo database file at " +
                         dbPath()),
              std::string::npos);
    const std::string before = log();
    EXPECT_EQ(InitClientDatabase(), 1);  // already open: nothing done, nothing logged
    EXPECT_EQ(log(), before);
    EXPECT_TRUE(storedRows().empty());
}

TEST_F(ContactsTest, OpeningCases) {
    ::mkdir((home_.path() + "/.kessvo").c_str(), 0700);
    // An empty file is an empty database: the table is created.
    kvtest::writeFile(dbPath(), "");
    EXPECT_EQ(InitClientDatabase(), 1);
    EXPECT_EQ(log().find("Created kessvo"), std::string::npos);
    // Needed before each new case: with a handle still open, InitClientDatabase returns 1 at once
    // and never looks at the file.
    CloseClientDatabase();

    // A file that is no database: given up, with the table line.
    kvtest::writeFile(dbPath(), std::string(4096, 'x'));
    // SQLite does not check the file header until the first statement, so this failure shows up at
    // table creation and not at the open. The handle is null afterwards, which is why ExecuteSQL
    // gives 0.
    EXPECT_EQ(InitClientDatabase(), 0);
    EXPECT_EQ(program().contactsDatabase.handle, nullptr);
    EXPECT_NE(log().find("InitClientDatabase(incDatabase:40): Failed to create tblmailaddresses ("),
              std::string::npos);
    EXPECT_EQ(ExecuteSQL("DELETE FROM tblmailaddresses"), 0);

    // A folder in the file's place.
    std::remove(dbPath().c_str());
    ::mkdir(dbPath().c_str(), 0700);
    EXPECT_EQ(InitClientDatabase(), 0);
    EXPECT_NE(log().find("InitClientDatabase(incDatabase:23): Failed to create kessvo database "
                         "file at " +
                         dbPath()),
              std::string::npos);
}

// All three spellings become the same address once outer blanks and tabs are cut and letters
// lowered. The table then holds one row, while the list grows by one entry per push.
TEST_F(ContactsTest, PushNormalisesAndKeepsOneRow) {
    ASSERT_EQ(InitClientDatabase(), 1);
    std::vector<ContactEntry> list;
    PushMailaddressToDatabase("  Alice@Example.COM ", list);
    PushMailaddressToDatabase("alice@example.com", list);
    PushMailaddressToDatabase("\tALICE@example.com", list);
    ASSERT_EQ(list.size(), 3u);  // the list takes every push
    for (const ContactEntry& entry : list) EXPECT_EQ(entry.address, "alice@example.com");
    EXPECT_EQ(storedRows(), std::vector<std::string>{"alice@example.com"});
}

TEST_F(ContactsTest, HostileAddressesAreStoredAndFoundLiterally) {
    ASSERT_EQ(InitClientDatabase(), 1);
    // Every address is already in lower case without outer blanks, so the stored rows can be
    // compared with the input directly. Quotes pasted into the SQL text would end the literal
    // early.
    const std::vector<std::string> hostile = {
        "o'brien@example.com",  "x'); drop table tblmailaddresses; --@example.com",
        "a' or '1'='1",         "b\"; delete from tblmailaddresses; --",
        "c@ex\xc3\xa4mple.com",
    };
    std::vector<ContactEntry> list;
    for (const std::string& address : hostile) PushMailaddressToDatabase(address, list);
    std::vector<std::string> expected(hostile.begin(), hostile.end());
    // Sorted to match the ORDER BY in storedRows.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storedRows(), expected);

    std::vector<ContactEntry> loaded{{"stale", "", ""}};
    EXPECT_EQ(LoadMailaddressesFromDatabase(loaded), 5);
    ASSERT_EQ(loaded.size(), 5u);

    // Deleting the quoted ones removes exactly those rows.
    EXPECT_EQ(DeleteMailaddressesFromDatabase({"a' or '1'='1", "o'brien@example.com"}), 1);
    EXPECT_EQ(storedRows().size(), 3u);
    // A result of 1 means the deletion ran, not that a row was found: nothing matches here and
    // three rows remain. An empty list also gives 1.
    EXPECT_EQ(DeleteMailaddressesFromDatabase({"' OR 1=1 --"}), 1);
    EXPECT_EQ(storedRows().size(), 3u);
    EXPECT_EQ(DeleteMailaddressesFromDatabase({}), 1);
}

TEST_F(ContactsTest, LoadReplacesListOrLeavesItWithoutDatabase) {
    std::vector<ContactEntry> list{{"kept@example.com", "", ""}};
    // The return value alone cannot tell the cases apart: without a database it is 0 and the list
    // stays, with an empty table it is 0 and the list is emptied.
    EXPECT_EQ(LoadMailaddressesFromDatabase(list), 0);  // no database: untouched
    EXPECT_EQ(list.size(), 1u);
    PushMailaddressToDatabase("new@example.com", list);
    EXPECT_EQ(list.size(), 1u);

    ASSERT_EQ(InitClientDatabase(), 1);
    EXPECT_EQ(LoadMailaddressesFromDatabase(list), 0);  // empty table
    EXPECT_TRUE(list.empty());
    std::vector<ContactEntry> scratch;
    for (const char* a : {"a@x.org", "b@x.org", "c@x.org"}) PushMailaddressToDatabase(a, scratch);
    list = {{"old1", "", ""}, {"old2", "", ""}};
    EXPECT_EQ(LoadMailaddressesFromDatabase(list), 3);
    ASSERT_EQ(list.size(), 3u);
    std::vector<std::string> got;
    for (const ContactEntry& e : list) {
        got.push_back(e.address);
        EXPECT_TRUE(e.firstName.empty() && e.lastName.empty());
    }
    // The order of the loaded rows is not part of what is tested, so it is evened out before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"}));

    CloseClientDatabase();
    EXPECT_EQ(ExecuteSQL("DELETE FROM tblmailaddresses"), 0);
}

TEST_F(ContactsTest, FailingStatementIsLogged) {
    ASSERT_EQ(InitClientDatabase(), 1);
    EXPECT_EQ(ExecuteSQL("DELETE FROM nosuchtable"), 0);
    EXPECT_NE(log().find("ExecuteSQL(incDatabase:69): Failed to query kessvo database (no such "
                         "table: nosuchtable)"),
              std::string::npos);
    // Dropping the table makes the following statements fail while the connection stays open.
    // Loading then empties the list, unlike the case without a database.
    ASSERT_EQ(ExecuteSQL("DROP TABLE tblmailaddresses"), 1);
    std::vector<ContactEntry> list{{"x", "", ""}};
    EXPECT_EQ(LoadMailaddressesFromDatabase(list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_NE(log().find("LoadMailaddressesFromDatabase(incDatabase:91): Failed to query"),
              std::string::npos);
    PushMailaddressToDatabase("a@b.c", list);
    EXPECT_EQ(list.size(), 1u);  // the entry stays although the insert failed
    EXPECT_NE(log().find("PushMailaddressToDatabase(incDatabase:109): Failed to insert "
                         "tblmailaddresses entry ("),
              std::string::npos);
}

// A second connection holds the exclusive lock for about 400 ms while the push runs. The push has
// to wait for the lock and then store its row, instead of failing at once.
TEST_F(ContactsTest, LockedDatabaseMakesStatementWait) {
    ASSERT_EQ(InitClientDatabase(), 1);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<ContactEntry> list;
    PushMailaddressToDatabase("waited@example.com", list);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The thread still uses the second connection for its COMMIT, so it must have finished before
    // that connection is closed.
    release.join();
    sqlite3_close(other);
    // The limit is below 400 because the clock starts after the thread does, and part of its sleep
    // may be over by then.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_EQ(storedRows(), std::vector<std::string>{"waited@example.com"});
}

class FakeAddressBook final : public AddressBookSource {
  public:
    std::vector<AddressBookPerson> people;
    std::vector<AddressBookPerson> persons() const override { return people; }
};

// Relies on no address book being set. The list is emptied even though nothing is found.
TEST(AddressBookSearchTest, DefaultBookIsEmptyAndListIsEmptied) {
    std::vector<ContactEntry> list{{"x@y.z", "", ""}};
    EXPECT_EQ(AddressBookSearch("", list), 0);
    EXPECT_TRUE(list.empty());
}

TEST(AddressBookSearchTest, Cases) {
    FakeAddressBook book;
    // Each mail address gives an entry of its own, so Zoe yields two, Bob none, and the nameless
    // person one.
    book.people = {{"Zoe", "Zed", {"zoe@work.org", "Zoe@Home.org"}},
                   {"", "", {"anon@home.org"}},
                   {"Bob", "", {}}};
    // The pointer refers to a local object, so it has to be reset to null before the test ends;
    // the test of the default book also depends on that.
    setAddressBook(&book);
    struct Case {
        const char* search;
        std::vector<std::string> addresses;
    };
    // The search text is matched against each address without regard to case: "work" finds one of
    // Zoe's two. Results come in lower case, sorted by address.
    const Case cases[] = {
        {"", {"anon@home.org", "zoe@home.org", "zoe@work.org"}},
        {"HOME", {"anon@home.org", "zoe@home.org"}},
        {"work", {"zoe@work.org"}},
        {"nobody", {}},
    };
    for (const Case& c : cases) {
        std::vector<ContactEntry> list{{"stale", "", ""}};
        EXPECT_EQ(AddressBookSearch(c.search, list), static_cast<int>(c.addresses.size()))
            << c.search;
        std::vector<std::string> got;
        for (const ContactEntry& e : list) got.push_back(e.address);
        EXPECT_EQ(got, c.addresses) << c.search;
    }
    std::vector<ContactEntry> list;
    AddressBookSearch("", list);
    EXPECT_EQ(list[0].firstName, "");
    EXPECT_EQ(list[1].firstName, "Zoe");
    EXPECT_EQ(list[1].lastName, "Zed");
    setAddressBook(nullptr);
}

}  // namespace
}  // namespace kv::client
