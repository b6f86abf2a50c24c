// The identity and unlock-code dialogs on a display: what they show, how they end, what the
// unlock code comes back as, and the window that was active getting its input back; screenshots
// of both.
#include <gtest/gtest.h>

#include <functional>

#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/reader/identity_dialog.h"
#include "client/reader/identity_info.h"
#include "client/reader/unlock_code_dialog.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/steps.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

using namespace rt;

// The gadget is looked up by name at the time of the call, so a step can read a dialog whose
// gadgets did not exist when the script was written down.
std::string textOf(const char* name) {
    return rtGadgetGetText(rtTestGadget(name));
}
// The blocking calls under test return a result, not a window, so the dialog's window is found
// through a gadget known to be in it.
int64_t windowOf(const char* gadget) {
    return rtGadgetWindow(rtTestGadget(gadget));
}
// The dialog holding `gadget` is on screen.
std::function<bool()> shownWith(const char* gadget) {
    // The lambda keeps the pointer and not a copy of the characters, so the name must outlive the
    // script; the string literals passed below do.
    return [gadget] { return rtWindowIsVisible(windowOf(gadget)); };
}

// Gives each test an active owner window and an opener that records addresses, so that nothing is
// started on the machine running the tests. The services in place before are put back afterwards.
class IdentityDialogs : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        // A skip in the base class returns from the base SetUp only, so it has to be asked for
        // here before a window is opened.
        if (IsSkipped()) return;
        LoadMainLanguage("en");
        sdkGui_LoadLanguage("en");
        // Two copies are taken: one is changed and installed, the other stays as it was for
        // TearDown.
        FrameServices services = frameServices();
        saved_ = services;
        // The lambda captures nothing; it reaches the list because opened is static.
        services.openWithSystem = [](const std::string& target) { opened.push_back(target); };
        installFrameServices(services);
        opened.clear();
        // The reading window stands for the window the dialogs belong to.
        owner_ = rtWindowOpen(-1, 100, 100, 300, 200, "owner", 0x4 | 0x8);
        settleUntil([&] { return rtWindowIsVisible(owner_); }, 60000);
        // The dialogs are called with -1 as their window and are expected to disable this one, so
        // it must be active before a test begins. Showing and activating take effect later, hence
        // a wait for both.
        rtWindowActivate(owner_);
        settleUntil([&] { return rtWindowActive() == owner_; });
    }
    void TearDown() override {
        installFrameServices(saved_);
        GuiTest::TearDown();
    }
    // Input must be enabled as soon as the dialog's call has returned, whereas activation may
    // arrive a little later and is waited for. The comparison after the wait is what reports a
    // window that never became active.
    void expectOwnerBack() {
        EXPECT_FALSE(rtWindowInputDisabled(owner_));
        settleUntil([&] { return rtWindowActive() == owner_; });
        EXPECT_EQ(rtWindowActive(), owner_);
    }

    // Shared by the tests of this class, so SetUp empties it and the counts start from zero.
    static inline std::vector<std::string> opened;
    FrameServices saved_{};
    int64_t owner_ = 0;
};

// The owner name carries markup signs, quotes, a double space and tildes to show that the dialog
// displays them literally. The public key has 68 hex digits, enough for two full lines and a
// partial third.
const char* kPersonJson =
    R"({"UserID":"1234","PrivateKey":"SECRET","PublicKey":"0A1B2C3D4E5F60718293A4B5C6D7E8F9)"
    R"(0A1B2C3D4E5F60718293A4B5C6D7E8F9ABCD","KeyLength":2048,"KeyType":"RSA",)"
    R"("KeyDate":"2026-03-01","ProviderID":"7","ProviderName":"Stand-in Provider",)"
    R"("OwnerType":"person","OwnerName":"Ann <&> \"Lee\"  ~2~","OwnerOrganisation":"Lee & Co",)"
    R"("AuthLevel":"3","VATNumber":"DE123456789"})";

TEST_F(IdentityDialogs, IdentityShowsItsRowsAndKey) {
    // Filled in by the steps and checked once the dialog has gone. Both are declared before the
    // script, which holds references to them.
    bool disabledWhileOpen = false;
    int64_t dialogWindow = 0;
    kvtest::Steps script;
    script.when(shownWith("btnClose"), [&] {
        dialogWindow = windowOf("btnClose");
        // Noted now because the owner takes input again by the time the call returns.
        disabledWhileOpen = rtWindowInputDisabled(owner_);
        EXPECT_EQ(rtWindowGetTitle(dialogWindow), "kessvo Identity Information");
        EXPECT_EQ(textOf("strOwnerName"), "Ann <&> \"Lee\"  ~2~");  // as stored
        EXPECT_EQ(textOf("strOwnerOrg"), "Lee & Co");
        EXPECT_EQ(textOf("strOwnerType"), "person");
        EXPECT_EQ(textOf("strLevel"), "3");
        EXPECT_EQ(textOf("strVAT"), "DE123456789");
        EXPECT_EQ(textOf("strIssuerName"), "Stand-in Provider");
        // One row joined from two fields, KeyType and KeyLength.
        EXPECT_EQ(textOf("strKeyType"), "RSA / 2048 Bits");
        EXPECT_EQ(textOf("strKeyDate"), "2026-03-01");
        EXPECT_EQ(textOf("txtOwnerName"), "Owner Name:");
        EXPECT_EQ(textOf("txtHeader1"), " User Information");
        // The 34 bytes come out twelve to a line, so 12 + 12 + 10. A line break stands in place of
        // the space after the twelfth byte, while the last byte keeps its trailing space.
        EXPECT_EQ(textOf("strKey"),
                  "0A 1B 2C 3D 4E 5F 60 71 82 93 A4 B5\nC6 D7 E8 F9 0A 1B 2C 3D 4E 5F 60 71\n"
                  "82 93 A4 B5 C6 D7 E8 F9 AB CD ");
        EXPECT_EQ(rtGadgetGetColor(rtTestGadget("txtHeader2"), kColorBack), 0xCD7418);
        EXPECT_EQ(rtGadgetGetColor(rtTestGadget("strVAT"), kColorFront), 0x222222);
        kvtest::screenshot(dialogWindow, "reader_identity_dialog");
    });
    // More information opens the page and leaves the dialog open.
    script.then([&] { EXPECT_TRUE(rtTestClick("btnInfo")); });
    script.when([] { return !opened.empty(); },
                [&] {
                    // The page has been opened by now, so a valid window proves that btnInfo did
                    // not end the dialog.
                    EXPECT_TRUE(rtWindowIsValid(dialogWindow));
                    EXPECT_TRUE(rtTestClick("btnClose"));
                });
    // Must come before the next call, which returns only after a step has ended the dialog.
    script.start();
    EXPECT_EQ(DisplayIdentityJson(kPersonJson, -1), 0);
    // A dialog that ended early would leave steps unrun and the count below three.
    EXPECT_EQ(script.ran(), 3u);
    EXPECT_TRUE(disabledWhileOpen);
    EXPECT_FALSE(rtWindowIsValid(dialogWindow));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], authenticationInfoUrl());
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(opened[0].rfind("http://", 0), 0u) << opened[0];
    const std::string page = "/index.php?PageID=Authentication&lg=EN";
    // Compares the tail of the address. The minimum keeps the start position from wrapping below
    // zero when the address is shorter than the expected ending.
    EXPECT_EQ(opened[0].substr(opened[0].size() - std::min(opened[0].size(), page.size())), page);
    expectOwnerBack();
}

TEST_F(IdentityDialogs, EscapeAndTheCloseBoxEndTheIdentityDialog) {
    // Pass 0 presses Escape and pass 1 uses the close box; both must end the dialog with the same
    // result.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        int64_t dialogWindow = 0;
        kvtest::Steps script;
        script.when(shownWith("btnClose"), [&] {
            dialogWindow = windowOf("btnClose");
            way == 0 ? rtTestKey(dialogWindow, 27) : rtTestCloseBox(dialogWindow);
        });
        script.start();
        // Two fields are enough: the missing ones are no error and the dialog still opens.
        EXPECT_EQ(DisplayIdentityJson(R"({"UserID":"1","OwnerType":"person"})", -1), 0);
        EXPECT_EQ(script.ran(), 1u);
        EXPECT_FALSE(rtWindowIsValid(dialogWindow));
        expectOwnerBack();
    }
    EXPECT_TRUE(opened.empty());
    // Not JSON: nothing shown.
    EXPECT_EQ(DisplayIdentityJson("not json", -1), 64);
    // No script is running at this point, so a dialog shown by mistake would have no step to close
    // it.
    EXPECT_EQ(showIdentityDialog(nullptr, -1), 64);
}

TEST_F(IdentityDialogs, OpensWithoutAnActiveWindow) {
    // With the fixture's window gone, the -1 passed below finds no active window to belong to.
    rtWindowClose(owner_);
    settleUntil([] { return rtWindowActive() == -1; }, 60000);
    // Stops the test here, since with another window active it would prove nothing.
    ASSERT_EQ(rtWindowActive(), -1);
    int64_t dialogWindow = 0;
    kvtest::Steps script;
    script.when(shownWith("btnClose"), [&] {
        dialogWindow = windowOf("btnClose");
        EXPECT_TRUE(rtWindowIsVisible(dialogWindow));
        EXPECT_EQ(textOf("strOwnerType"), "organisation");
        EXPECT_TRUE(rtTestClick("btnClose"));
    });
    script.start();
    // The UserID is a number here and a string in the other tests; both are accepted.
    EXPECT_EQ(DisplayIdentityJson(R"({"UserID":5,"OwnerType":"organisation"})", -1), 0);
    EXPECT_EQ(script.ran(), 1u);
    EXPECT_FALSE(rtWindowIsValid(dialogWindow));
}

TEST_F(IdentityDialogs, PictureOnWhite) {
    for (const char* name :
         {"identity_person", "identity_organisation", "identity_default", "padlock"}) {
        // The caller owns the returned image and frees it; 0 means that there is none.
        const int64_t image = imageOnBackground(name, 0xFFFFFF);
        ASSERT_NE(image, 0) << name;
        // The corner of every picture is transparent: it comes out white and opaque.
        EXPECT_EQ(rtImagePixel(image, 0, 0), 0xFFFFFFFFu) << name;
        rtImageFree(image);
    }
    // A second colour shows that the background follows the argument. 0x0000FF comes back as
    // 0xFF0000FF, with the opaque alpha in the top byte.
    const int64_t onRed = imageOnBackground("padlock", 0x0000FF);
    ASSERT_NE(onRed, 0);
    EXPECT_EQ(rtImagePixel(onRed, 0, 0), 0xFF0000FFu);
    rtImageFree(onRed);
    EXPECT_EQ(imageOnBackground("no such picture", 0xFFFFFF), 0);
}

TEST_F(IdentityDialogs, UnlockCodeIsCleanedAndEscapeGivesNothing) {
    // The hyphen, spaces, colon, full stop and the trailing control characters are dropped. Letter
    // case, the semicolon, the comma and the slash are kept.
    const std::string typed = "ab12-CD34 : ef.56;7,8/9\r\n\t";
    const std::string cleaned = "ab12CD34ef56;7,8/9";
    enum Way { Return, OkButton, CloseBox, Escape };
    for (const Way way : {Return, OkButton, CloseBox, Escape}) {
        SCOPED_TRACE(way);
        int64_t dialogWindow = 0;
        bool disabledWhileOpen = false;
        kvtest::Steps script;
        script.when(shownWith("strEnter"), [&] {
            dialogWindow = windowOf("strEnter");
            disabledWhileOpen = rtWindowInputDisabled(owner_);
            EXPECT_EQ(rtWindowGetTitle(dialogWindow), "Unlock Code");
            EXPECT_EQ(textOf("txtEnter"), "Please enter <the> \"code\" & go:");
            EXPECT_EQ(rtGadgetFocused(dialogWindow), rtTestGadget("strEnter"));
            EXPECT_TRUE(rtTestType("strEnter", typed));
            // One picture is enough, as the dialog looks the same in the other three passes.
            if (way == Return) kvtest::screenshot(dialogWindow, "reader_unlock_code_dialog");
        });
        // Ending the dialog is a separate step that follows the typing.
        script.then([&] {
            switch (way) {
                case Return:
                    rtTestKey(dialogWindow, 13);
                    break;
                case OkButton:
                    rtTestClick("btnOk");
                    break;
                case CloseBox:
                    rtTestCloseBox(dialogWindow);
                    break;
                case Escape:
                    rtTestKey(dialogWindow, 27);
                    break;
            }
        });
        script.start();
        const std::string code =
            askUnlockCode("Unlock Code", "Please enter <the> \"code\" & go:", -1);
        EXPECT_EQ(script.ran(), 2u);
        // The close box gives the typed code just as Return and the button do; Escape alone
        // discards it.
        EXPECT_EQ(code, way == Escape ? "" : cleaned);
        EXPECT_TRUE(disabledWhileOpen);
        EXPECT_FALSE(rtWindowIsValid(dialogWindow));
        expectOwnerBack();
    }
}

}  // namespace
}  // namespace kv::client
