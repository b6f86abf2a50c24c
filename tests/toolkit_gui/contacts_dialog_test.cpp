// The contacts dialog driven by gadget names: it lists the address book's persons and the
// addresses of the contacts database, searches as the user types, and returns the chosen
// addresses; the completion look-up and the selection text.
#include "client/toolkit/contacts_dialog.h"

#include <gtest/gtest.h>

#include <functional>

#include "client/app/client_texts.h"
#include "client/app/contacts_db.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/logger.h"
#include "platform/folder.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/scoped_env.h"
#include "support/steps.h"
#include "support/temp_dir.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

// The persons cover the cases the list has to handle: mixed-case addresses, two addresses for one
// person, an address that the database also holds, and a person without an address, who gets no
// row.
class FakeAddressBook final : public AddressBookSource {
  public:
    std::vector<AddressBookPerson> persons() const override {
        return {{"Carla", "Ortiz", {"Carla.Ortiz@Example.org", "carla@home.example"}},
                {"Bert", "Baum", {"bert@example.org"}},
                {"No", "Mail", {}}};
    }
};

// The contacts dialog is on screen with its list filled.
bool contactsShown() {
    // The row count is checked as well as visibility because the steps waiting on this read or
    // select rows at once.
    const int64_t list = rt::rtTestGadget(kContactsList);
    return rt::rtWindowIsVisible(rt::rtGadgetWindow(list)) && rt::rtGadgetItemCount(list) > 0;
}

// Each test starts with a fresh HOME, a reset shared layout and the same three database addresses
// beside the fake book.
class ContactsDialog : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        kvtest::GuiTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it must be checked here
        // before the rest is set up.
        if (IsSkipped()) return;
        home_ = std::make_unique<kvtest::TempDir>();
        env_ = std::make_unique<kvtest::ScopedEnv>("HOME", home_->path());
        LoadMainLanguage("en");
        sharedLayout = GadgetLayout{};
        setAddressBook(&book_);
        // Closes whatever an earlier test may have left open, so that the database is opened anew
        // with HOME already redirected.
        CloseClientDatabase();
        ASSERT_EQ(InitClientDatabase(), 1);
        std::vector<ContactEntry> list;
        PushMailaddressToDatabase("anna@example.org", list);
        PushMailaddressToDatabase("bert@example.org", list);  // also in the address book
        PushMailaddressToDatabase("o'neil@elsewhere.net", list);
    }
    void TearDown() override {
        // The registered pointer refers to a member of this fixture, so it is withdrawn before the
        // fixture is destroyed.
        setAddressBook(nullptr);
        CloseClientDatabase();
        kvtest::GuiTest::TearDown();
    }

    FakeAddressBook book_;
    std::unique_ptr<kvtest::TempDir> home_;
    // Declared after home_ and so destroyed before it: the override of HOME ends before its folder
    // object goes.
    std::unique_ptr<kvtest::ScopedEnv> env_;
};

TEST_F(ContactsDialog, ListsBookAndDatabaseAndReturnAtOnceGivesTheFirst) {
    SetLogFilePath(home_->file("log.txt"));
    SetLogLevel(kLogVerb);
    std::vector<std::string> rows;
    int firstColumnWidth = 0;
    kvtest::Steps steps;
    // Registered before ShowContacts, which returns only once the dialog is closed; the step runs
    // during that call and leaves its findings in the captured locals.
    steps.when(contactsShown, [&] {
        const int64_t list = rt::rtTestGadget(kContactsList);
        ASSERT_NE(list, 0);
        for (int row = 0; row < rt::rtGadgetItemCount(list); ++row)
            rows.push_back(rt::rtGadgetGetCellText(list, row, 0) + "|" +
                           rt::rtGadgetGetCellText(list, row, 1));
        firstColumnWidth = rt::rtGadgetGetCellAttribute(list, -1, rt::kListColumnWidth, 0);
        kvtest::screenshot(rt::rtGadgetWindow(list), "contacts_dialog");
        EXPECT_TRUE(rt::rtTestKey(rt::rtGadgetWindow(list), 13));
    });
    steps.start();
    EXPECT_EQ(ShowContacts(-65535, -65535), "anna@example.org");
    EXPECT_EQ(rows,
              (std::vector<std::string>{"anna@example.org|", "bert@example.org|Bert",
                                        "carla.ortiz@example.org|Carla", "carla@home.example|Carla",
                                        "o'neil@elsewhere.net|"}));
    EXPECT_EQ(firstColumnWidth, 155);
    // Its steps in the log, in order, each with the dialog's procedure prefix.
    SetLogLevel(kLogNone);
    const std::string log = kvtest::readFile(home_->file("log.txt"));
    // Each search begins where the previous step was found, so a step logged out of order fails
    // the test.
    size_t at = 0;
    for (const char* step : {"Open contacts dialog", "Prepare Mac specific columns",
                             "Init database and fill contacts list", "close contacts dialogue"}) {
        const size_t found = log.find(std::string("): ") + step + "\n", at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log;
        // On the first line of the log rfind gives npos, and adding 1 wraps it to 0, the start of
        // the text.
        const size_t lineStart = log.rfind('\n', found) + 1;
        EXPECT_NE(log.substr(lineStart, found - lineStart).find("ShowContacts("), std::string::npos)
            << step;
        at = found;
    }
}

TEST_F(ContactsDialog, SearchSelectAndOk) {
    int all = 0;
    const auto count = [] { return rt::rtGadgetItemCount(rt::rtTestGadget(kContactsList)); };
    kvtest::Steps steps;
    steps.when(contactsShown, [&] {
        all = count();
        EXPECT_TRUE(rt::rtTestType(kContactsSearch, "CARLA"));
    });
    // The search has filtered the list.
    steps.when([&] { return count() != all && rt::rtEventPending() == 0; },
               [&] {
                   EXPECT_EQ(count(), 2);
                   EXPECT_TRUE(rt::rtTestClickRow(kContactsList, 0));
                   // The true adds this row to the selection, so both addresses are returned,
                   // joined by "; ".
                   EXPECT_TRUE(rt::rtTestClickRow(kContactsList, 1, true));
                   EXPECT_TRUE(rt::rtTestClick(kContactsOk));
               });
    steps.start();
    EXPECT_EQ(ShowContacts(200, 150), "carla.ortiz@example.org; carla@home.example");
}

TEST_F(ContactsDialog, EscapeCloseAndCloseBoxGiveNothing) {
    const std::vector<std::function<void(int64_t)>> ends = {
        [](int64_t window) { EXPECT_TRUE(rt::rtTestKey(window, 27)); },
        [](int64_t) { EXPECT_TRUE(rt::rtTestClick(kContactsClose)); },
        [](int64_t window) { EXPECT_TRUE(rt::rtTestCloseBox(window)); },
    };
    for (const auto& end : ends) {
        kvtest::Steps steps;
        steps.when(contactsShown, [&end] {
            const int64_t list = rt::rtTestGadget(kContactsList);
            // With a row selected, the empty result must come from the way the dialog was closed,
            // not from an empty selection.
            EXPECT_EQ(rt::rtGadgetGetItemState(list, 0), 1);  // a row is selected
            end(rt::rtGadgetWindow(list));
        });
        steps.start();
        EXPECT_EQ(ShowContacts(100, 100), "");
    }
}

TEST_F(ContactsDialog, SelectionTextAndCompletion) {
    const int64_t window = rt::rtWindowOpen(-1, 10, 10, 300, 200, "List", 8);
    const int64_t list =
        rt::rtGadgetCreateListIcon(-1, 0, 0, 300, 200, "Address", 200, rt::kListMultiSelect);
    FillContactsFromAddressBook(list, "NE");
    ASSERT_EQ(rt::rtGadgetItemCount(list), 1);
    // A last argument of 1 wraps the address in single quotes and doubles the apostrophe inside
    // it; 0 gives it unchanged.
    EXPECT_EQ(SelectedAddressesSQL(list, ", ", 0, 1), "'o''neil@elsewhere.net'");
    EXPECT_EQ(SelectedAddressesSQL(list, ", ", 0, 0), "o'neil@elsewhere.net");
    rt::rtGadgetSetItemState(list, 0, 0);
    EXPECT_EQ(SelectedAddressesSQL(list, "; ", 0, 0), "");
    rt::rtWindowClose(window);

    EXPECT_EQ(AddressBookFindEmail("CARLA@"), "carla@home.example");
    EXPECT_EQ(AddressBookFindEmail("Bert"), "bert@example.org");
    EXPECT_EQ(AddressBookFindEmail("anna"), "");  // the database is not the address book
}

}  // namespace
}  // namespace kv::client
