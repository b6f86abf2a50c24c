// The error box, the About box and the plain error box as windows of the toolkit.
#include "client/toolkit/message_box.h"

#include <cstdio>
#include <utility>

#include "client/app/client_globals.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/error_box.h"
#include "foundation/message_texts.h"
#include "platform/gui/artwork.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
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
        return {BuildOwnTextMessage(text, val1),
                getErrorMessage(CatalogueText::NoAdditionalInformation)};
    return {BuildMessageBoxText(code, text, val1, val2), GetErrorHelpText(code, text, val1, val2)};
}

namespace {

// The error box: the message, the help text, OK and the copy button.
class MessageBoxWindow {
  public:
    explicit MessageBoxWindow(MessageBoxTexts texts) : texts_(std::move(texts)) {}

    bool build();
    void run();
    void close();

  private:
    void copy();

    MessageBoxTexts texts_;
    GadgetLayout layout_;
    int64_t box_ = 0;
    int64_t ok_ = 0, copy_ = 0;
};

bool MessageBoxWindow::build() {
    const BoxFonts& fonts = boxFonts();
    box_ = OpenScaledWindow(layout_, 484, 197, 410, 260,
                            getErrorMessage(CatalogueText::StatusBoxTitle),
                            rt::kWindowInvisible | rt::kWindowTitleBar | rt::kWindowSystemMenu |
                                rt::kWindowScreenCentered,
                            0);
    if (!box_) return false;
    layout_.window = box_;
    const int scale = GetDisplayScale() >= 1.5f ? 2 : 1;
    const int64_t icon = rt::rtArtworkImage(-1, "warning", scale);
    named(ScaledImageGadget(layout_, 5, 5, 68, 68, icon, 0), kMessageBoxIcon);
    if (icon) rt::rtImageFree(icon);
    const int64_t message =
        named(ScaledTextGadget(layout_, 80, 5, 320, 105, texts_.message, 0), kMessageBoxText);
    const int64_t help =
        named(ScaledEditorGadget(layout_, 10, 135, 390, 85, texts_.help, rt::kEditorWordWrap),
              kMessageBoxHelp);
    const int64_t caption =
        named(ScaledTextGadget(layout_, 10, 115, 390, 15,
                               getErrorMessage(CatalogueText::AdditionalInformation), 0),
              kMessageBoxCaption);
    ok_ = named(ScaledButtonGadget(layout_, 10, 225, 120, 25,
                                   getErrorMessage(CatalogueText::StatusBoxOk), rt::kButtonDefault),
                kMessageBoxOk);
    copy_ = named(ScaledButtonGadget(layout_, 175, 225, 225, 25,
                                     getErrorMessage(CatalogueText::CopyToClipboard), 0),
                  kMessageBoxCopy);
    rt::rtWindowSetAlert(box_, message);
    SetupTextViewWrap(help, 1);
    // The help is there to be read and copied: Tab walks on to OK, as in every other box.
    rt::rtEditorSetAcceptsTab(help, 0);
    rt::rtGadgetSetLabel(help, caption);
    rt::rtGadgetSetFont(message, fonts.message);
    rt::rtGadgetSetFont(caption, fonts.caption);
    rt::rtGadgetSetFont(help, fonts.help);
    return true;
}

// OK, Escape and the close box close it. OK is the default button and has the focus, so Return
// presses it; the help text is there to be read and copied, not where keys go first.
void MessageBoxWindow::run() {
    WindowLoop loop(box_);
    loop.onKey(kKeyEscape, kMessageBoxEscape, [&loop] { loop.end(); })
        .onClick(ok_, [&loop] { loop.end(); })
        .onClick(copy_, [this] { copy(); });
    rt::rtWindowHide(box_, 0);
    rt::rtWindowStayOnTop(box_, 1);
    rt::rtGadgetFocus(ok_);
    loop.run();
}

// The texts as built, not what the user may have typed into the help field.
void MessageBoxWindow::copy() {
    rt::rtClipboardClear();
    rt::rtClipboardSetText(texts_.message + "\n\n" + texts_.help);
    rt::rtMsgBoxOk(getErrorMessage(CatalogueText::CopyToClipboard),
                   getErrorMessage(CatalogueText::CopiedToClipboard));
}

void MessageBoxWindow::close() {
    if (rt::rtWindowIsValid(box_)) rt::rtWindowClose(box_);
}

// The About box from its dialog definition; OK, Escape, Return and the close box close it.
class AboutWindow {
  public:
    AboutWindow(std::string title, std::string text)
        : title_(std::move(title)), text_(std::move(text)) {}
    ~AboutWindow() { rt::rtDialogFree(dialog_); }
    AboutWindow(const AboutWindow&) = delete;
    AboutWindow& operator=(const AboutWindow&) = delete;

    bool build();
    void run();

  private:
    std::string title_;
    std::string text_;
    int64_t dialog_ = rt::rtDialogCreate();
    int64_t window_ = 0;
    int64_t ok_ = 0;
};

bool AboutWindow::build() {
    const int64_t parent = rt::rtWindowActive();
    window_ = rt::rtDialogOpenXml(dialog_, rt::rtDialogDefinition("about"), "about",
                                  parent == -1 ? 0 : parent);
    if (!window_) return false;
    rt::rtWindowSetTitle(window_, title_);
    const int64_t logo = rt::rtArtworkImage(-1, "logo_placeholder");
    rt::rtGadgetSetState(rt::rtDialogGadget(dialog_, "imgLogo"), logo);
    if (logo) rt::rtImageFree(logo);
    rt::rtGadgetSetText(rt::rtDialogGadget(dialog_, "txtAbout"), text_);
    rt::rtDialogRefresh(dialog_);
    ok_ = rt::rtDialogGadget(dialog_, "btnOk");
    return true;
}

void AboutWindow::run() {
    WindowLoop loop(window_);
    loop.onKey(kKeyEscape, kMessageBoxEscape, [&loop] { loop.end(); })
        .onKey(kKeyReturn, kMessageBoxEscape, [&loop] { loop.end(); })
        .onClick(ok_, [&loop] { loop.end(); });
    rt::rtGadgetFocus(ok_);
    loop.run();
}

}  // namespace

int ShowMessageBoxWindow(int64_t code, const std::string& text, const std::string& val1,
                         const std::string& val2) {
    MessageBoxTexts texts = BuildMessageBoxTexts(code, text, val1, val2);
    if (rt::rtGuiHeadless()) {
        rt::rtMsgBox(getErrorMessage(CatalogueText::StatusBoxTitle),
                     texts.message + "\n\n" +
                         getErrorMessage(CatalogueText::AdditionalInformation) + "\n" + texts.help,
                     rt::kMsgBoxOk | rt::kMsgBoxIconError);
        return 0;
    }
    KeyWindowBlock block;
    MessageBoxWindow box(std::move(texts));
    if (!box.build()) return 0;
    box.run();
    box.close();
    return 0;
}

void ShowAboutWindow() {
    const std::string title = aboutBoxTitle();
    const std::string text = aboutBoxText();
    if (rt::rtGuiHeadless()) {
        rt::rtMsgBoxOk(title, text);
        return;
    }
    KeyWindowBlock block;
    AboutWindow about(title, text);
    // Never silent: without its definition the plain box still tells the user.
    if (!about.build()) {
        rt::rtMsgBoxOk(title, text);
        return;
    }
    about.run();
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
