// The error box, the About box and the plain error box as windows of the toolkit.
#include "client/toolkit/message_box.h"

#include <cstdio>

#include "client/app/client_globals.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/error_box.h"
#include "foundation/message_texts.h"
#include "platform/gui/artwork.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/events.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/requesters.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

// Loaded on the first box and kept for the rest of the run.
struct BoxFonts {
    int64_t message = 0, caption = 0, help = 0;
};

const BoxFonts& boxFonts() {
    static BoxFonts fonts;
    if (!fonts.message) {
        fonts.message = rt::rtFontLoad(-1, "Lucida Grande", 11);
        fonts.caption = rt::rtFontLoad(-1, "Lucida Grande", 11, rt::kFontBold);
        fonts.help = rt::rtFontLoad(-1, "Lucida Grande", 10);
    }
    return fonts;
}

int64_t named(int64_t gadget, const char* name) {
    if (gadget) rt::rtGadgetSetName(gadget, name);
    return gadget;
}

// The key window loses its input while a box is open, and gets it back (and the focus) after.
class KeyWindowBlock {
  public:
    KeyWindowBlock() : window_(rt::rtWindowActive()) {
        if (window_ != -1) DisableWindowInput(window_, 1);
    }
    ~KeyWindowBlock() {
        if (window_ == -1 || !rt::rtWindowIsValid(window_)) return;
        DisableWindowInput(window_, 0);
        rt::rtWindowActivate(window_);
    }
    KeyWindowBlock(const KeyWindowBlock&) = delete;
    KeyWindowBlock& operator=(const KeyWindowBlock&) = delete;

  private:
    int64_t window_;
};

}  // namespace

MessageBoxTexts BuildMessageBoxTexts(int64_t code, const std::string& text, const std::string& val1,
                                     const std::string& val2) {
    if (code < 0)
        return {text + "\n\n" + getErrorMessage(CatalogueText::StatusCode, "NO", "0"),
                getErrorMessage(CatalogueText::NoAdditionalInformation)};
    return {BuildMessageBoxText(code, text, val1, val2), GetErrorHelpText(code, text, val1, val2)};
}

int ShowMessageBoxWindow(int64_t code, const std::string& text, const std::string& val1,
                         const std::string& val2) {
    const MessageBoxTexts texts = BuildMessageBoxTexts(code, text, val1, val2);
    if (rt::rtGuiHeadless()) {
        rt::rtMsgBox(getErrorMessage(CatalogueText::StatusBoxTitle),
                     texts.message + "\n\n" +
                         getErrorMessage(CatalogueText::AdditionalInformation) + "\n" + texts.help,
                     rt::kMsgBoxOk | rt::kMsgBoxIconError);
        return 0;
    }
    const BoxFonts& fonts = boxFonts();
    KeyWindowBlock block;
    const int64_t box = OpenScaledWindow(messageBoxLayout, 484, 197, 410, 260,
                                         getErrorMessage(CatalogueText::StatusBoxTitle),
                                         rt::kWindowInvisible | rt::kWindowTitleBar |
                                             rt::kWindowSystemMenu | rt::kWindowScreenCentered,
                                         0);
    if (!box) return 0;
    messageBoxLayout.window = box;
    const int scale = GetDisplayScale() >= 1.5f ? 2 : 1;
    const int64_t icon = rt::rtArtworkImage(-1, "warning", scale);
    named(ScaledImageGadget(messageBoxLayout, 5, 5, 68, 68, icon, 0), kMessageBoxIcon);
    if (icon) rt::rtImageFree(icon);
    const int64_t message = named(
        ScaledTextGadget(messageBoxLayout, 80, 5, 320, 105, texts.message, 0), kMessageBoxText);
    const int64_t help = named(
        ScaledEditorGadget(messageBoxLayout, 10, 135, 390, 85, texts.help, rt::kEditorWordWrap),
        kMessageBoxHelp);
    const int64_t caption =
        named(ScaledTextGadget(messageBoxLayout, 10, 115, 390, 15,
                               getErrorMessage(CatalogueText::AdditionalInformation), 0),
              kMessageBoxCaption);
    const int64_t ok = named(ScaledButtonGadget(messageBoxLayout, 10, 225, 120, 25,
                                                getErrorMessage(CatalogueText::StatusBoxOk), 0),
                             kMessageBoxOk);
    const int64_t copy =
        named(ScaledButtonGadget(messageBoxLayout, 175, 225, 225, 25,
                                 getErrorMessage(CatalogueText::CopyToClipboard), 0),
              kMessageBoxCopy);
    SetupTextViewWrap(help, 1);
    rt::rtGadgetSetFont(message, fonts.message);
    rt::rtGadgetSetFont(caption, fonts.caption);
    rt::rtGadgetSetFont(help, fonts.help);
    rt::rtShortcutAdd(box, 27, kMessageBoxEscape);
    rt::rtWindowHide(box, 0);
    rt::rtWindowStayOnTop(box, 1);

    bool open = true;
    while (open) {
        const int type = rt::rtEventWait();
        if (type == rt::kEventGadget && rt::rtEventObject() == ok) {
            open = false;
        } else if (type == rt::kEventGadget && rt::rtEventObject() == copy) {
            // The texts as built, not what the user may have typed into the help field.
            rt::rtClipboardClear();
            rt::rtClipboardSetText(texts.message + "\n\n" + texts.help);
            rt::rtMsgBoxOk(getErrorMessage(CatalogueText::CopyToClipboard),
                           getErrorMessage(CatalogueText::CopiedToClipboard));
        } else if (type == rt::kEventMenu && rt::rtEventMenuId() == kMessageBoxEscape) {
            open = false;
        } else if (type == rt::kEventCloseWindow && rt::rtEventWindow() == box) {
            open = false;
        } else if (type == rt::kEventNone && !rt::rtWindowIsValid(box)) {
            open = false;
        }
        rt::rtSleepMs(1);
    }
    rt::rtWindowClose(box);
    return 0;
}

void ShowAboutWindow() {
    const std::string text = aboutText + "\n\nVisit us on " + std::string(kProductSiteHost);
    if (rt::rtGuiHeadless()) {
        rt::rtMsgBoxOk("About kessvo client", text);
        return;
    }
    KeyWindowBlock block;
    const int64_t dialog = rt::rtDialogCreate();
    const int64_t parent = rt::rtWindowActive();
    const int64_t window = rt::rtDialogOpenXml(dialog, rt::rtDialogDefinition("about"), "about",
                                               parent == -1 ? 0 : parent);
    if (!window) {
        // Never silent: the plain box still tells the user.
        rt::rtDialogFree(dialog);
        rt::rtMsgBoxOk("About kessvo client", text);
        return;
    }
    const int64_t logo = rt::rtArtworkImage(-1, "logo_placeholder");
    rt::rtGadgetSetState(rt::rtDialogGadget(dialog, "imgLogo"), logo);
    if (logo) rt::rtImageFree(logo);
    rt::rtGadgetSetText(rt::rtDialogGadget(dialog, "txtAbout"), text);
    rt::rtDialogRefresh(dialog);
    const int64_t ok = rt::rtDialogGadget(dialog, "btnOk");
    rt::rtShortcutAdd(window, 27, kMessageBoxEscape);
    rt::rtShortcutAdd(window, 13, kMessageBoxEscape);
    rt::rtGadgetFocus(ok);
    while (true) {
        const int type = rt::rtEventWait();
        if (type == rt::kEventGadget && rt::rtEventObject() == ok) break;
        if (type == rt::kEventMenu && rt::rtEventMenuId() == kMessageBoxEscape) break;
        if (type == rt::kEventCloseWindow && rt::rtEventWindow() == window) break;
        if (type == rt::kEventNone && !rt::rtWindowIsValid(window)) break;
    }
    rt::rtDialogFree(dialog);
}

void ShowErrorBoxWindow(const std::string& title, const std::string& text) {
    // Other threads may report too; only the windows' thread may show a window.
    if (rt::rtGuiHeadless() || !rt::rtGuiIsMainThread()) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    KeyWindowBlock block;
    rt::rtMsgBox(title, text, rt::kMsgBoxOk | rt::kMsgBoxIconError);
}

void installMessageBoxes() {
    FrameServices services = frameServices();
    services.ShowMessageBox = ShowMessageBoxWindow;
    installFrameServices(services);
    InstallAboutWindow(ShowAboutWindow);
    SetErrorBoxHandler(&ShowErrorBoxWindow);
}

}  // namespace kv::client
