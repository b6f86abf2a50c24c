#include "client/reader/reader_window.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/customisation.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/update_check.h"
#include "client/app/windows_module.h"
#include "client/reader/identity_dialog.h"
#include "client/reader/open_container.h"
#include "client/reader/reader_actions.h"
#include "client/reader/reader_hooks.h"
#include "client/reader/reader_pages.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/scaled_dialog.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "mime/html_text.h"
#include "platform/dynlib.h"
#include "platform/file.h"
#include "platform/gui/artwork.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/menus.h"
#include "platform/gui/requesters.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform/process.h"

namespace kv::client {

namespace {

constexpr uint32_t kEnforcedBlue = 0x00C80000;  // red 0, green 0, blue 200
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
// The client's name in the second Reply button's tool tip, the same in every language.
constexpr const char* kClientName = "kessvo Client";
constexpr int64_t kMenuReplyCreator = 0, kMenuReplyAll = 1, kMenuSaveEml = 2, kMenuCopy = 3;

int roundHalfAway(double value) {
    return int(std::lround(value));
}

AttachmentSelection selectionOf(int64_t list) {
    AttachmentSelection selection;
    selection.current = int(rt::rtGadgetGetState(list));
    for (int row = 0, n = rt::rtGadgetItemCount(list); row < n; ++row)
        selection.rows.push_back({rt::rtGadgetGetCellText(list, row, 0),
                                  rt::rtGadgetGetCellText(list, row, 2),
                                  rt::rtGadgetGetItemState(list, row) == 1});
    return selection;
}

ReaderPorts windowPorts() {
    ReaderPorts ports;
    ports.askSaveFile = [](const std::string& title, const std::string& defaultPath,
                           const std::string& patterns) {
        return rt::rtAskSaveFile(title, defaultPath, patterns, 0);
    };
    ports.askFolder = [](const std::string& title, const std::string& start) {
        return rt::rtAskFolder(title, start);
    };
    return ports;
}

// A text of the definition: "@Key" is the main table's text of that key.
std::string definitionText(const std::string& text) {
    return text.size() > 1 && text[0] == '@' && text[1] != '@' ? MainTextByKey(text.substr(1))
                                                               : text;
}

// The captions of the definition's canvas buttons, "|" between them (see MaxTextWidth).
std::string captionsOf(const rt::DialogNode& node) {
    std::string joined;
    if (node.element == "canvasbutton") joined = definitionText(node.text("text"));
    for (const rt::DialogNode& child : node.children) {
        const std::string part = captionsOf(child);
        if (!part.empty()) joined += (joined.empty() ? "" : "|") + part;
    }
    return joined;
}

// A length of the definition's window (layout units), 0 when it has none.
int definitionLength(const rt::DialogNode& window, const char* name) {
    int64_t value = 0;
    return rt::rtDialogNumber(window.text(name), &value) ? int(value) : 0;
}

class ReaderWindow {
  public:
    explicit ReaderWindow(OpenedMessage& message) : m_(message) {}

    bool build();
    void run();
    void close();

  private:
    bool openWindow(const rt::DialogNode& definition);
    bool takeGadgets(const std::map<std::string, int64_t>& gadgets);
    int64_t makeButton(const rt::DialogNode& control, const rt::DialogRect& at,
                       const std::string& caption);
    void fillGadgets();
    void showLogo();
    std::string windowTitle() const;
    void fillAttachmentList();
    void layoutPass();

    // Handlers, one per gadget or menu item.
    void onListEvent(int subType);
    void openSelected();
    void saveSelected();
    void saveAsEmail();
    void copySelection();
    void offerReply(const char* mode, int64_t button);
    void reply(bool toAll);
    void printBody();
    void showIdentity();
    void openProviderSite();
    void editSettings();

    OpenedMessage& m_;
    // A copy of the program's layout: the font set at start-up, this window as its own.
    GadgetLayout layout_ = sharedLayout;
    int64_t window_ = 0;
    int64_t list_ = 0, headerView_ = 0, bodyView_ = 0, link_ = 0, auth_ = 0, logo_ = 0;
    int64_t open_ = 0, save_ = 0, replySystem_ = 0, replyClient_ = 0, print_ = 0, online_ = 0,
            settings_ = 0;
    int64_t popup_ = 0;
    // The tool bar's captions ("|" between them), its buttons' common width and where the next
    // one goes; the size of the last background pair drawn.
    std::string toolBarCaptions_;
    int toolBarWidth_ = 0, toolBarNext_ = 0;
    PanelSize panel_;  // the canvas buttons' panel drawn last
    std::string replyMode_;
    int previousWidth_ = 0, previousHeight_ = 0;
};

bool ReaderWindow::build() {
    const rt::DialogNode* definition = ScaledDialogDefinition("reader");
    if (definition == nullptr || !openWindow(*definition)) {
        LogAt(kLogCrit, "kessvoOpen", "dlgOpenKVC", logTag(727), "unable to open reader window!");
        return false;
    }
    fillGadgets();

    // The stored geometry is set before the window is shown: a window manager may place a shown
    // window by its own rules and drop a resize that follows at once. The window is never smaller
    // than its definition.
    rt::rtWindowSizeLimits(window_, ScaledLength(layout_, definitionLength(*definition, "width")),
                           ScaledLength(layout_, definitionLength(*definition, "height")),
                           rt::kGuiKeep, rt::kGuiKeep);
    previousWidth_ = rt::rtWindowInnerWidth(window_);
    previousHeight_ = rt::rtWindowInnerHeight(window_);
    rt::rtWindowResize(window_, int(program().settings.readerLeft),
                       int(program().settings.readerTop), int(program().settings.readerWidth),
                       int(program().settings.readerHeight));
    rt::rtWindowSetTitle(window_, windowTitle());
    // The message has the keys as the window appears: no other control takes them first, to be
    // told of to a screen reader after the message (which then read it as that control's).
    rt::rtGadgetFocus(bodyView_);
    rt::rtWindowHide(window_, 0);
    layoutPass();

    // Raised above the window it was opened from, then back to the normal level once drawn.
    rt::rtWindowStayOnTop(window_, 1);
    handlePendingEvents();
    rt::rtWindowStayOnTop(window_, 0);
    rt::rtGadgetFocus(bodyView_);
    return true;
}

// Opens the window and makes the definition's gadgets; false (and no window) when either fails.
bool ReaderWindow::openWindow(const rt::DialogNode& definition) {
    window_ = OpenScaledDialog(layout_, definition, 0, 0);
    if (window_ == 0) return false;
    SetWindowBackground(window_, 0xFFFFFFFF);
    layout_.window = window_;
    // Actions beside the list and the tool bar: white captions on blue panels.
    const std::string font =
        program().settings.fontName.empty() ? std::string("Sans") : program().settings.fontName;
    const int64_t fontSize =
        program().settings.fontSize > 0 ? std::lround(program().settings.fontSize) : 13;
    SetCanvasButtonStyle(font, fontSize, 0, kOpaqueWhite, -150, kKeepScaleFlag);
    toolBarCaptions_ = captionsOf(definition);
    const auto makeOwn = [this](const rt::DialogNode& control, const rt::DialogRect& at,
                                const std::string& caption) {
        return makeButton(control, at, caption);
    };
    if (takeGadgets(FillScaledDialog(layout_, definition, {}, makeOwn))) return true;
    RemoveCanvasButton(window_);
    rt::rtWindowClose(window_);
    window_ = 0;
    return false;
}

bool ReaderWindow::takeGadgets(const std::map<std::string, int64_t>& gadgets) {
    const auto take = [&](const char* name) {
        const auto it = gadgets.find(std::string("reader.") + name);
        return it == gadgets.end() ? int64_t(0) : it->second;
    };
    list_ = take("attachments");
    headerView_ = take("header");
    bodyView_ = take("body");
    link_ = take("providerLink");
    auth_ = take("auth");
    open_ = take("open");
    save_ = take("save");
    replySystem_ = take("replySystem");
    replyClient_ = take("replyClient");
    print_ = take("print");
    online_ = take("online");
    settings_ = take("settings");
    return list_ != 0;
}

// A canvas button of the definition. The captioned ones form the tool bar: one width for all,
// the widest caption's when the definition's is too narrow, side by side from the first one's
// place. A button takes the size of the background pair drawn before it, so a pair is drawn
// whenever the size changes.
int64_t ReaderWindow::makeButton(const rt::DialogNode& control, const rt::DialogRect& at,
                                 const std::string& caption) {
    int x = at.x, width = at.w;
    if (!caption.empty()) {
        if (toolBarWidth_ == 0) {
            toolBarWidth_ = std::max(at.w, MaxTextWidth(toolBarCaptions_) + 4);
            toolBarNext_ = at.x;
        }
        x = toolBarNext_;
        width = toolBarWidth_;
        toolBarNext_ += width;
    }
    return CreateBlueCanvasButton(panel_, window_, caption, control.text("icon"), x, at.y, width,
                                  at.h);
}

// What the definition leaves to the program: the texts made from other texts, the pictures and
// the list's columns.
void ReaderWindow::fillGadgets() {
    rt::rtGadgetSetText(link_, GetMainTextEx(MainText::GoToProvider, "PROVIDER",
                                             program().settings.kessvoProviderName));
    // Without a provider the link would read "Go to " and lead nowhere useful.
    if (program().settings.kessvoProviderName.empty()) rt::rtGadgetHide(link_, 1);
    // The two Reply buttons share their caption; a screen reader tells them apart by their tips.
    const std::pair<int64_t, std::string> replies[] = {
        {replySystem_,
         GetMainTextEx(MainText::ReplyUsingClient, "CLIENT", GetMainText(MainText::SystemMailer))},
        {replyClient_, GetMainTextEx(MainText::ReplyUsingClient, "CLIENT", kClientName)}};
    for (const auto& [button, tip] : replies) {
        rt::rtGadgetSetToolTip(button, tip);
        rt::rtGadgetSetAccessibleName(button, tip);
    }

    const int64_t authPicture = imageOnBackground(m_.authImage, 0xFFFFFF);
    if (authPicture != 0) {
        rt::rtGadgetSetState(auth_, authPicture);
        rt::rtImageFree(authPicture);
    }
    // The picture says who vouches for the sender, or that nobody does; its tip says it in words
    // (and names it for a screen reader).
    rt::rtGadgetSetToolTip(auth_, m_.authText.empty()
                                      ? GetMainText(MainText::SenderNotAuthenticated)
                                      : HtmlToText(m_.authText, 0));
    showLogo();

    // The list: file name, size, and the hidden index in the container.
    const int listWidth = rt::rtGadgetBoxWidth(list_);
    rt::rtGadgetSetCellAttribute(list_, 0, rt::kListColumnWidth, roundHalfAway(0.7 * listWidth), 0);
    rt::rtGadgetAddColumn(list_, 1, GetMainText(MainText::Size), roundHalfAway(0.22 * listWidth));
    rt::rtGadgetAddColumn(list_, 2, "ID", 0);
    rt::rtListColumnHide(list_, 2, 1);
    fillAttachmentList();

    // The views: no scripts, every navigation through the link rule, then the pages.
    for (int64_t view : {bodyView_, headerView_}) rt::rtWebSetJavaScript(view, 0);
    for (int64_t view : {bodyView_, headerView_})
        rt::rtWebSetPolicyCallback(view, ReaderLinkCallback);
    rt::rtWebLoad(bodyView_, "file://" + fileUrlPath(m_.bodyPageFile));
    rt::rtWebLoad(headerView_, "file://" + fileUrlPath(m_.headerPageFile));

    popup_ = rt::rtMenuCreatePopup(-1);
    if (popup_ != 0) {
        addApplicationMenuItems(popup_);
        rt::rtMenuAddItem(popup_, kMenuReplyCreator, GetMainText(MainText::ReplyCreator));
        rt::rtMenuAddItem(popup_, kMenuReplyAll, GetMainText(MainText::ReplyAll));
    }
}

// The provider's logo at the right end of the tool bar, in pixels; a logo that cannot be read is
// left out and the message is still shown.
void ReaderWindow::showLogo() {
    const std::string logoPath = getUserDataFolder(0) + "Logo.png";
    if (rt::fileSize(logoPath) <= 0) {
        LogMessage(kLogVerb, "can not find logo-file " + logoPath + "! Don't use logo...");
        return;
    }
    const int64_t loaded = rt::rtImageLoad(-1, logoPath);
    if (loaded == 0) {
        LogMessage(kLogCrit, "can not load logo-file " + logoPath + "! Shown without logo.");
        return;
    }
    const int64_t picture = LogoOnWhite(loaded, int(48 * layout_.scale));
    if (picture == 0) return;
    logo_ =
        rt::rtGadgetCreateImagePlain(-1, 690 - rt::rtImagePixelWidth(picture), 5, 150, 50, picture);
    if (logo_ != 0) rt::rtGadgetSetName(logo_, "reader.logo");
    rt::rtImageFree(picture);
}

std::string ReaderWindow::windowTitle() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Without a provider name the default header starts with a blank.
    const std::string title =
        trimSpaces(readerWindowTitle(program().customisation.ClientHeader, program().version,
                                     local.tm_year + 1900, program().settings.kessvoProviderName));
    return readingWindowTitle(m_.subject, title.empty() ? program().aboutText : title);
}

void ReaderWindow::fillAttachmentList() {
    // Cells are set one by one: a line feed in a listed name cannot split a row.
    for (const AttachmentRow& row : attachmentRows(m_.fileList)) {
        const int at = rt::rtGadgetItemCount(list_);
        rt::rtGadgetAddItem(list_, -1, "");
        rt::rtGadgetSetCellText(list_, at, 0, row.name);
        rt::rtGadgetSetCellText(list_, at, 1, attachmentSizeText(double(row.size)));
        rt::rtGadgetSetCellText(list_, at, 2, row.index);
        if (row.enforced()) rt::rtGadgetSetItemColor(list_, at, rt::kColorFront, kEnforcedBlue);
    }
}

void ReaderWindow::layoutPass() {
    const int width = rt::rtWindowInnerWidth(window_), height = rt::rtWindowInnerHeight(window_);
    const int dx = width - previousWidth_, dy = height - previousHeight_;
    const auto grow = [](int64_t g, int dw, int dh) {
        rt::rtGadgetResize(g, rt::kGuiKeep, rt::kGuiKeep, rt::rtGadgetBoxWidth(g) + dw,
                           rt::rtGadgetBoxHeight(g) + dh);
    };
    const auto shift = [](int64_t g, int mx, int my) {
        rt::rtGadgetResize(g, rt::rtGadgetPosX(g) + mx, rt::rtGadgetPosY(g) + my, rt::kGuiKeep,
                           rt::kGuiKeep);
    };
    grow(list_, dx, 0);
    grow(bodyView_, dx, dy);
    grow(headerView_, dx, 0);
    shift(auth_, dx, 0);
    shift(link_, roundHalfAway(dx * 0.5), dy);
    shift(open_, dx, 0);
    shift(save_, dx, 0);
    const int listWidth = rt::rtGadgetBoxWidth(list_);
    rt::rtGadgetSetCellAttribute(list_, 0, rt::kListColumnWidth, roundHalfAway(0.7 * listWidth), 0);
    rt::rtGadgetSetCellAttribute(list_, 0, rt::kListColumnWidth, roundHalfAway(0.22 * listWidth),
                                 1);
    if (logo_ != 0 && rt::rtGadgetIsValid(logo_)) shift(logo_, dx, 0);
    previousWidth_ = width;
    previousHeight_ = height;
}

void ReaderWindow::run() {
    WindowLoop loop(window_);
    loop.onEvent(list_, [this](int subType) { onListEvent(subType); })
        .onClick(open_, [this] { openSelected(); })
        .onClick(save_, [this] { saveSelected(); })
        .onClick(replySystem_, [this] { offerReply("system", replySystem_); })
        .onClick(replyClient_, [this] { offerReply("client", replyClient_); })
        .onClick(print_, [this] { printBody(); })
        .onClick(online_, [] { OpenPortal("phpMenu.php"); })
        .onClick(settings_, [this] { editSettings(); })
        .onClick(auth_, [this] { showIdentity(); })
        .onClick(link_, [this] { openProviderSite(); })
        .onMenu(kMenuReplyCreator, [this] { reply(false); })
        .onMenu(kMenuReplyAll, [this] { reply(true); })
        .onKey(rt::kShortcutCommand | 's', kMenuSaveEml, [this] { saveAsEmail(); })
        .onKey(rt::kShortcutCommand | 'c', kMenuCopy, [this] { copySelection(); })
        .onResize([this] { layoutPass(); })
        .withAppMenu([this] { editSettings(); })
        .withCanvasButtons();
    loop.run();
}

void ReaderWindow::onListEvent(int subType) {
    if (subType == rt::kEventLeftDoubleClick) openSelected();
}

void ReaderWindow::openSelected() {
    DisplaySelectedFile(m_.container, selectionOf(list_), windowPorts(), m_.tempFiles);
}

void ReaderWindow::saveSelected() {
    SaveAttachments(m_.container, selectionOf(list_), windowPorts());
}

void ReaderWindow::saveAsEmail() {
    SaveMessageAsEmail(m_, selectionOf(list_), windowPorts());
}

void ReaderWindow::copySelection() {
    rt::rtClipboardClear();
    rt::rtClipboardSetText(rt::rtWebSelectedText(bodyView_));
}

// Both Reply buttons open the same menu (creator or all); the button decides the program. Opened
// by the keyboard the menu shows at the button pressed, not at a pointer that may be anywhere.
void ReaderWindow::offerReply(const char* mode, int64_t button) {
    replyMode_ = mode;
    if (popup_ != 0) rt::rtMenuShowPopup(popup_, window_, button);
}

void ReaderWindow::reply(bool toAll) {
    readerReply(m_, replyMode_, toAll, window_);
}

void ReaderWindow::printBody() {
    for (int waited = 0; rt::rtWebIsLoading(bodyView_) && waited < 8000; waited += 10)
        rt::rtWebWaitLoaded(bodyView_, 10);
    rt::rtWebPrint(bodyView_);
}

void ReaderWindow::showIdentity() {
    readerShowIdentity(m_, window_);
}

void ReaderWindow::openProviderSite() {
    frameServices().openWithSystem(program().settings.kessvoProviderHP.empty()
                                       ? program().settings.kessvoServer
                                       : program().settings.kessvoProviderHP);
}

void ReaderWindow::editSettings() {
    DisableWindowInput(window_, 1);
    openSettingsDialog(window_);
    DisableWindowInput(window_, 0);
}

void ReaderWindow::close() {
    if (rt::rtWindowGetState(window_) == rt::kWindowNormal) {
        program().settings.readerLeft = rt::rtWindowPosX(window_);
        program().settings.readerTop = rt::rtWindowPosY(window_);
        program().settings.readerWidth = rt::rtWindowInnerWidth(window_);
        program().settings.readerHeight = rt::rtWindowInnerHeight(window_);
        SaveSettings();
    }
    if (popup_ != 0) rt::rtMenuFree(popup_);
    RemoveCanvasButton(window_);
    rt::rtWindowClose(window_);
    window_ = 0;
}

}  // namespace

int kessvoOpen() {
    if (!rt::rtGuiAvailable()) {
        tell::failure(kTextNoDisplay);
        return 1;
    }
    OpenedMessage message;
    switch (openReceivedContainer(message)) {
        case OpenOutcome::Failed:
            return 1;
        case OpenOutcome::PaymentRequest:
            return readerOpenPaymentRequest(message.containerFile);
        case OpenOutcome::Ready:
            break;
    }
    buildReaderPages(message);
    int result = 1;
    {
        ReaderWindow window(message);
        if (window.build()) {
            window.run();
            window.close();
            result = 0;
        }
    }
    deleteReaderTempFiles(message.tempFiles);
    // The decrypted message is wiped from the library's memory with the window.
    program().library.kessvoCleanup(message.container);
    if (result == 0) CheckForUpdate(0);
    return result;
}

}  // namespace kv::client
