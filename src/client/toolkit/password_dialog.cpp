/*
 * Asks for the program password in a window and hands the typed text back without judging it.
 * askProgramPasswordInDialog builds the window, runs its event loop until a handler ends it, takes
 * the text out of the field and only then closes the window, because the text lives in that field.
 * The window that was active before has its input switched off for this time and gets it back on
 * the way out. Confirming the reset button ends the program instead of returning a text.
 */
#include "client/toolkit/password_dialog.h"

#include "client/app/client_reset.h"
#include "client/app/client_texts.h"
#include "client/app/tell_user.h"
#include "client/toolkit/program_password.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/logger.h"
#include "platform/gui/artwork.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr const char* kSource = "dlgAskPassword";
constexpr int64_t kEscapeId = 777;
constexpr int64_t kReturnId = 778;

// The dialog over the key window, whose input is off while it is open.
class PasswordDialog {
  public:
    // Read before build() opens the dialog, since the dialog itself may be the active window
    // afterwards; -1 stands for no window to block or reactivate.
    PasswordDialog() : previous_(rt::rtWindowActive()) {}

    bool build();
    void run();
    // The typed text, taken out of the field so that it does not linger there.
    std::string takeTyped();
    void close();

  private:
    void offerReset();
    void onEscape();

    int64_t previous_;
    GadgetLayout layout_ = sharedLayout;  // starts with the program's font
    // Points at the loop local to run() and is null outside it, so onEscape() may only be called
    // from a handler of that loop.
    WindowLoop* loop_ = nullptr;
    int64_t window_ = 0;
    int64_t field_ = 0, ok_ = 0, reset_ = 0;
};

bool PasswordDialog::build() {
    if (previous_ != -1) DisableWindowInput(previous_, 1);
    window_ =
        OpenScaledWindow(layout_, 100, 100, 362, 165, GetMainText(MainText::ClientPasswordTitle),
                         rt::kWindowTitleBar | rt::kWindowScreenCentered, 0);
    // The caller does not call close() after a failed build, so the input block has to be lifted
    // here or the previous window would stay dead.
    if (window_ == 0) {
        if (previous_ != -1) DisableWindowInput(previous_, 0);
        return false;
    }
    SetWindowBackground(window_, 0xFFFFFFFF);
    layout_.window = window_;
    // A scale of exactly 1.5 still asks for 1; only a larger one asks for 2.
    const int64_t picture = rt::rtArtworkImage(-1, "padlock", GetDisplayScale() > 1.5f ? 2 : 1);
    ScaledImageGadget(layout_, 5, 5, 48, 53, picture, 0);
    rt::rtImageFree(picture);
    const int64_t prompt =
        ScaledTextGadget(layout_, 65, 5, 290, 23, GetMainText(MainText::EnterProgramPassword), 0);
    field_ = ScaledStringGadget(layout_, 65, 30, 285, 23, "", rt::kStringPassword);
    rt::rtGadgetSetLabel(field_, prompt);
    const int64_t note = ScaledTextGadget(
        layout_, 65, 55, 290, 72, GetMainText(MainText::LocalPasswordIsNotAccountPassword), 0);
    rt::rtGadgetSetColor(note, rt::kColorFront, rt::rtColorRgb(90, 90, 100));
    ok_ =
        ScaledButtonGadget(layout_, 65, 132, 85, 25, GetMainText(MainText::Ok), rt::kButtonDefault);
    reset_ = ScaledButtonGadget(layout_, 155, 132, 195, 25,
                                GetMainText(MainText::ResetConfigurationTitle), 0);
    rt::rtGadgetSetName(field_, kPasswordField);
    rt::rtGadgetSetName(ok_, kPasswordOk);
    rt::rtGadgetSetName(reset_, kPasswordReset);
    return true;
}

// OK, Return and the close box keep what was typed; Escape empties the field first.
void PasswordDialog::run() {
    WindowLoop loop(window_);
    loop_ = &loop;
    loop.onKey(kKeyEscape, kEscapeId, [this] { onEscape(); })
        .onKey(kKeyReturn, kReturnId, [&loop] { loop.end(); })
        .onClick(ok_, [&loop] { loop.end(); })
        .onClick(reset_, [this] { offerReset(); });
    rt::rtGadgetFocus(field_);
    loop.run();
    loop_ = nullptr;
}

void PasswordDialog::onEscape() {
    // With the field emptied, takeTyped() returns "", which ProgramPasswordMatches refuses like
    // any empty input.
    rt::rtGadgetSetText(field_, "");
    loop_->end();
}

// The reset road; returns when the user declines (the dialog goes on).
void PasswordDialog::offerReset() {
    if (!tell::ask(GetMainText(MainText::ResetConfigurationTitle),
                   GetMainText(MainText::ConfirmResetConfiguration)))
        return;
    // The dialog is still open while the reset runs, so the typed text is dropped first.
    rt::rtGadgetSetText(field_, "");
    KV_LOG(kLogVerb, kSource, logTag(67),
           "User asked for configuration reset and answered with YES!");
    ResetClientIdentity(1);
    // The reset could not remove the identity file and has said so; the program ends anyway.
    endAfterReset();
}

std::string PasswordDialog::takeTyped() {
    // A field that is already gone gives the same "" as an empty one.
    if (!rt::rtGadgetIsValid(field_)) return "";
    std::string typed = rt::rtGadgetGetText(field_);
    rt::rtGadgetSetText(field_, "");
    return typed;
}

void PasswordDialog::close() {
    if (rt::rtWindowIsValid(window_)) rt::rtWindowClose(window_);
    if (previous_ != -1) {
        // Input comes back before the window is activated, so that it can be used as soon as it is
        // in front.
        DisableWindowInput(previous_, 0);
        rt::rtWindowActivate(previous_);
    }
}

}  // namespace

std::string askProgramPasswordInDialog() {
    if (!rt::rtGuiAvailable()) return askProgramPasswordOnConsole();
    PasswordDialog dialog;
    // A dialog that cannot be opened counts as a cancelled one.
    if (!dialog.build()) return "";
    dialog.run();
    std::string typed = dialog.takeTyped();
    dialog.close();
    return typed;
}

}  // namespace kv::client
