#include "client/toolkit/password_dialog.h"

#include "client/app/client_reset.h"
#include "client/app/client_texts.h"
#include "client/toolkit/program_password.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/logger.h"
#include "platform/gui/artwork.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/requesters.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr const char* kSource = "dlgAskPassword";
constexpr int64_t kEscapeId = 777;
constexpr int64_t kReturnId = 778;

// The reset road; returns when the user declines (the dialog goes on).
void offerReset(int64_t field) {
    if (rt::rtMsgBox(GetMainText(MainText::ResetConfigurationTitle),
                     GetMainText(MainText::ConfirmResetConfiguration),
                     rt::kMsgBoxYesNo) != rt::kMsgBoxAnswerYes)
        return;
    rt::rtGadgetSetText(field, "");
    KV_LOG(kLogVerb, kSource, logTag(67),
           "User asked for configuration reset and answered with YES!");
    ResetClientIdentity(1);
    // The reset could not remove the identity file and has said so; the program ends anyway.
    endAfterReset();
}

}  // namespace

std::string askProgramPasswordInDialog() {
    if (!rt::rtGuiAvailable()) return askProgramPasswordOnConsole();
    const int64_t previous = rt::rtWindowActive();
    if (previous != -1) DisableWindowInput(previous, 1);
    const int64_t window = OpenScaledWindow(sharedLayout, 100, 100, 362, 165,
                                            GetMainText(MainText::ClientPasswordTitle),
                                            rt::kWindowTitleBar | rt::kWindowScreenCentered, 0);
    if (window == 0) {
        if (previous != -1) DisableWindowInput(previous, 0);
        return "";
    }
    SetWindowBackground(window, 0xFFFFFFFF);
    sharedLayout.window = window;
    const int64_t picture = rt::rtArtworkImage(-1, "padlock", GetDisplayScale() > 1.5f ? 2 : 1);
    ScaledImageGadget(sharedLayout, 5, 5, 48, 53, picture, 0);
    rt::rtImageFree(picture);
    ScaledTextGadget(sharedLayout, 65, 5, 290, 23, GetMainText(MainText::EnterProgramPassword), 0);
    const int64_t field =
        ScaledStringGadget(sharedLayout, 65, 30, 285, 23, "", rt::kStringPassword);
    const int64_t note = ScaledTextGadget(
        sharedLayout, 65, 55, 290, 72, GetMainText(MainText::LocalPasswordIsNotAccountPassword), 0);
    rt::rtGadgetSetColor(note, rt::kColorFront, rt::rtColorRgb(90, 90, 100));
    const int64_t ok = ScaledButtonGadget(sharedLayout, 65, 132, 85, 25, GetMainText(MainText::Ok),
                                          rt::kButtonDefault);
    const int64_t reset = ScaledButtonGadget(sharedLayout, 155, 132, 195, 25,
                                             GetMainText(MainText::ResetConfigurationTitle), 0);
    rt::rtGadgetSetName(field, kPasswordField);
    rt::rtGadgetSetName(ok, kPasswordOk);
    rt::rtGadgetSetName(reset, kPasswordReset);
    rt::rtShortcutAdd(window, 27, kEscapeId);
    rt::rtShortcutAdd(window, 13, kReturnId);
    rt::rtGadgetFocus(field);

    for (bool waiting = true; waiting;) {
        const int type = rt::rtEventWait();
        const int64_t object = rt::rtEventObject();
        const int64_t menu = rt::rtEventMenuId();
        if (type == rt::kEventGadget && object == ok) {
            waiting = false;
        } else if (type == rt::kEventGadget && object == reset) {
            offerReset(field);
        } else if (type == rt::kEventMenu && menu == kEscapeId) {
            rt::rtGadgetSetText(field, "");
            waiting = false;
        } else if ((type == rt::kEventMenu && menu == kReturnId) ||
                   rt::rtEventClosesWindow(type, window) || !rt::rtWindowIsValid(window)) {
            waiting = false;
        }
        rt::rtSleepMs(1);
    }
    std::string typed = rt::rtGadgetIsValid(field) ? rt::rtGadgetGetText(field) : std::string();
    if (rt::rtGadgetIsValid(field)) rt::rtGadgetSetText(field, "");
    rt::rtWindowClose(window);
    if (previous != -1) {
        DisableWindowInput(previous, 0);
        rt::rtWindowActivate(previous);
    }
    return typed;
}

}  // namespace kv::client
