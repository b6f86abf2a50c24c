// The payment-request window of payment_request.h: the road from the container to its document,
// and the small fixed window that shows, prints and saves it.

#include <ctime>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/cmd_extract.h"
#include "client/app/container_opening.h"
#include "client/app/customisation.h"
#include "client/app/ending_signals.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/update_check.h"
#include "client/app/windows_module.h"
#include "client/reader/open_container.h"
#include "client/reader/payment_request.h"
#include "client/reader/printing.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/canvas_drawing.h"
#include "client/toolkit/scaled_dialog.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/base64_hex.h"
#include "foundation/file_io.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/dynlib.h"
#include "platform/file.h"
#include "platform/gui/artwork.h"
#include "platform/gui/events.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/paint.h"
#include "platform/gui/requesters.h"
#include "platform/gui/windows.h"
#include "platform/process.h"

namespace kv::client {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlue = 0xCD7418;  // red 24, green 116, blue 205
constexpr int64_t kEscapeItem = 100;

int scaledInt(int value) {
    return int(value * getScreenScale() + 0.5f);
}

// The program font's family; the system's own when none is set.
std::string fontFamily() {
    return program().settings.fontName.empty() ? std::string("Sans") : program().settings.fontName;
}

// The title of the program's windows from the provider's customisation.
std::string windowTitle() {
    std::string title = program().customisation.ClientHeader;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    title = replaceAll(title, "<VERSION>", program().version);
    title = replaceAll(title, "<YEAR>", std::to_string(1900 + local.tm_year));
    title = replaceAll(title, "<PROVIDER>", program().settings.kessvoProviderName);
    return title;
}

// The picture behind the window, `width` by `height` pixels: white, the product's name at the top
// left, the provider's logo at the top right, and the request text in the blue band at the
// bottom.
int64_t drawBackground(const std::string& requestText, int width, int height) {
    const int64_t picture = rt::rtImageCreate(-1, width, height);
    if (!picture) return 0;
    LogMessage(kLogVerb, "Create dunrix background and set text to " + requestText);
    const int64_t font = rt::rtFontLoad(
        -1, fontFamily(), program().settings.fontSize > 0 ? program().settings.fontSize : 11);
    const int64_t titleFont = rt::rtFontLoad(-1, fontFamily(), 26, 1);
    if (rt::rtPaintStart(rt::rtImageDrawTarget(picture))) {
        rt::rtPaintSetMode(rt::kPaintAlphaBlend);
        rt::rtPaintRect(0, 0, width, height, 0xFF000000u | kWhite);
        rt::rtPaintRect(0, scaledInt(332), width, height - scaledInt(332), 0xFF000000u | kBlue);
        rt::rtPaintSetMode(rt::kPaintAlphaBlend | rt::kPaintTransparent);
        if (titleFont) rt::rtPaintSetFont(titleFont);
        rt::rtPaintText(scaledInt(14), scaledInt(16), "dunrix", 0x000000);

        const std::string logoPath = getUserDataFolder(0) + "Logo.png";
        if (rt::fileSize(logoPath) > 0) {
            const int64_t logo = rt::rtImageLoad(-1, logoPath);
            if (logo) {
                ScaleImageToFit(logo, scaledInt(220), scaledInt(44), 0);
                rt::rtPaintSetMode(rt::kPaintAlphaBlend);
                rt::rtPaintImage(logo, width - rt::rtImagePixelWidth(logo) - 13,
                                 (70 - rt::rtImagePixelHeight(logo)) / 2);
                rt::rtImageFree(logo);
            } else {
                LogMessage(kLogCrit, "Can not load logo " + logoPath +
                                         ". Maybe an unsupported format (only Logo.png allowed) "
                                         "or corrupted file?");
            }
        } else {
            LogMessage(kLogVerb, "Can not find logo-file " + logoPath + "! Don't use logo...");
        }

        rt::rtPaintSetMode(rt::kPaintAlphaBlend | rt::kPaintTransparent);
        if (font) rt::rtPaintSetFont(font);
        WrapTextToWidth(scaledInt(10), scaledInt(333), requestText, scaledInt(480), kWhite, kBlue);
        rt::rtPaintStop();
    }
    if (font) rt::rtFontFree(font);
    if (titleFont) rt::rtFontFree(titleFont);
    return picture;
}

// A canvas button of the current style with its icon above its caption, on a background of its
// definition's size (drawn again only when the size changes from the button before).
class ButtonMaker {
  public:
    explicit ButtonMaker(int64_t window) : window_(window) {}

    int64_t operator()(const rt::DialogNode& control, const rt::DialogRect& at,
                       const std::string& text) {
        return CreateBlueCanvasButton(panel_, window_, text, control.text("icon"), at.x, at.y, at.w,
                                      at.h);
    }

  private:
    const int64_t window_;
    PanelSize panel_;  // the panel drawn last
};

// The window over the extracted document: Display, Print, Save and Exit act on the document; the
// small buttons open the settings and the portal.
class PaymentRequestWindow {
  public:
    PaymentRequestWindow(const std::string& documentName, const std::string& documentFile)
        : documentName_(documentName), documentFile_(documentFile) {}

    bool build(const std::string& requestText);
    void run();
    void close();

  private:
    void display();
    void print();
    void save();
    void editSettings();

    // A copy of the program's layout: the font set at start-up, this window as its own.
    GadgetLayout layout_ = sharedLayout;
    const std::string documentName_;
    const std::string documentFile_;
    int64_t window_ = 0;
    int64_t display_ = 0, print_ = 0, save_ = 0, exit_ = 0, settings_ = 0, portal_ = 0;
};

bool PaymentRequestWindow::build(const std::string& requestText) {
    const rt::DialogNode* definition = ScaledDialogDefinition("paymentRequest");
    if (definition) window_ = OpenScaledDialog(layout_, *definition, 0, 0);
    if (!window_) {
        LogMessage(kLogCrit, "Can not open dunrix window!");
        return false;
    }
    layout_.window = window_;
    SetWindowBackground(window_, kWhite);
    // The buttons and their backgrounds take layout units and scale themselves.
    SetCanvasButtonStyle(
        fontFamily(),
        program().settings.fontSize > 0 ? int64_t(program().settings.fontSize * 1.2 + 0.5) : 13, 0,
        0xFF000000u | kWhite, -150, 1);
    const auto gadgets = FillScaledDialog(layout_, *definition, {}, ButtonMaker(window_));
    if (gadgets.empty()) {
        LogMessage(kLogCrit, "Can not fill dunrix window!");
        close();
        return false;
    }
    const auto take = [&](const char* name) {
        const auto it = gadgets.find(name);
        return it == gadgets.end() ? int64_t(0) : it->second;
    };
    // The picture is painted at its gadget's size, which is the window's.
    const int64_t background = take("imgPaymentBackground");
    const int64_t picture = drawBackground(requestText, rt::rtGadgetBoxWidth(background),
                                           rt::rtGadgetBoxHeight(background));
    if (picture) {
        rt::rtGadgetSetState(background, picture);
        rt::rtImageFree(picture);
    }
    // What the picture says, for those who cannot see it.
    rt::rtGadgetSetAccessibleName(background, requestText);
    display_ = take("btnDisplay");
    print_ = take("btnPrint");
    save_ = take("btnSave");
    exit_ = take("btnExit");
    settings_ = take("btnSettings");
    portal_ = take("btnPortal");
    rt::rtWindowSetTitle(window_, windowTitle());
    rt::rtWindowHide(window_, 0);
    // The keyboard starts on the first action: Tab walks the document's four, then the small
    // buttons at the side (by their places alone Settings would come between Print and Save).
    rt::rtGadgetSetTabOrder({display_, print_, save_, exit_, settings_, portal_});
    rt::rtGadgetFocus(display_);
    // The menu bar binds About and Preferences (and Quit) to the application menu of the window;
    // the window grows by the bar, so the picture keeps its size. Without a bar the window goes
    // on: the settings button offers what Preferences would.
    if (const int64_t bar = rt::rtMenuCreateBar(-1, window_)) {
        rt::rtMenuAddTitle(bar, "");
        addApplicationMenuItems(bar);
    }
    return true;
}

void PaymentRequestWindow::run() {
    WindowLoop loop(window_);
    loop.onClick(display_, [this] { display(); })
        .onClick(print_, [this] { print(); })
        .onClick(save_, [this] { save(); })
        .onClick(exit_, [&loop] { loop.end(); })
        .onClick(settings_, [this] { editSettings(); })
        .onClick(portal_, [] { OpenPortal("phpMenu.php"); })
        .onKey(kKeyEscape, kEscapeItem, [&loop] { loop.end(); })
        .withAppMenu([this] { editSettings(); })
        .withCanvasButtons();
    loop.run();
}

void PaymentRequestWindow::close() {
    rt::rtWindowClose(window_);
    RemoveCanvasButton(window_);
    window_ = 0;
}

void PaymentRequestWindow::display() {
    LogMessage(kLogInfo, "Calling: " + documentFile_);
    frameServices().openWithSystem(documentFile_);
}

// A print the user chose that did not happen is told, not only logged.
void PaymentRequestWindow::print() {
    const std::string printer = PrinterSelectionWindow(window_);
    if (printer.empty()) return;
    int outcome = 0;
    PrintFileLp(documentFile_, printer, &outcome);
    if (outcome != 0) tell::failure(kSdkPdfNotProcessed, documentName_);
}

// A copy replaces the target only when it is whole; a failed copy leaves what was there, and the
// user is told why.
void PaymentRequestWindow::save() {
    const size_t slash = documentName_.find_last_of("/\\");
    const std::string defaultPath =
        program().settings.lastSafePosition +
        (slash == std::string::npos ? documentName_ : documentName_.substr(slash + 1));
    const std::string answer = rt::rtAskSaveFile(GetMainText(MainText::ClientTitle), defaultPath,
                                                 GetMainText(MainText::AllFiles) + " (*.*)|*.*", 0);
    if (answer.empty()) return;
    program().settings.lastSafePosition = answer.substr(0, answer.rfind('/') + 1);
    const std::string target = paymentSaveTarget(answer, documentFile_);
    bool write = true;
    if (rt::fileSize(target) > 0)
        write = tell::ask(GetMainText(MainText::ClientTitle),
                          GetMainTextEx(MainText::FileExistsOverwrite, "FILE",
                                        target.substr(target.rfind('/') + 1)));
    std::string bytes;
    if (write && (rt::readWholeFile(documentFile_, &bytes) != 0 ||
                  rt::saveFileAtomic(target, bytes, rt::kKeepMode) != 0)) {
        LogAt(kLogCrit, "DisplayDunrix", "dlgOpenDunrix", 0, "could not save [" + target + "]");
        const int64_t problem = targetWriteProblem(target, int64_t(bytes.size()));
        tell::failure(problem != 0 ? problem : kSdkCopyFailed, target);
    }
    SaveSettings();
}

void PaymentRequestWindow::editSettings() {
    DisableWindowInput(window_, 1);
    openSettingsDialog(window_);
    if (rt::rtWindowIsValid(window_)) DisableWindowInput(window_, 0);
}

// The window over the extracted document until the user closes it; 1 when it was shown.
int runWindow(const std::string& documentName, const std::string& documentFile,
              const std::string& requestText) {
    PaymentRequestWindow window(documentName, documentFile);
    if (!window.build(requestText)) return 0;
    window.run();
    window.close();
    CheckForUpdate(0);
    return 1;
}

// The library's objects behind the window, released on every way out: the opened container
// first (it belongs to the session), then the session.
struct OpenedRequest {
    int64_t session = 0;
    int64_t container = 0;
    OpenedRequest() = default;
    OpenedRequest(const OpenedRequest&) = delete;
    OpenedRequest& operator=(const OpenedRequest&) = delete;
    ~OpenedRequest() {
        if (container != 0) program().library.kessvoCleanup(container);
        if (session != 0) program().library.kessvoFreeSession(session);
    }
};

}  // namespace

int DisplayDunrix(const std::string& containerFile) {
    PrologueSteps steps;
    steps.logCreationFailure = false;
    steps.refreshHolderName = false;
    steps.showAdvertisement = false;
    steps.proc = "DisplayDunrix";
    steps.file = "dlgOpenDunrix";
    steps.proxyLine = logTag(49);
    steps.configurationLine = logTag(73);
    if (!logInWithRetry(steps)) return 0;
    OpenedRequest request;
    request.session = program().session;
    program().session = 0;
    request.container = callDecryptContainer(request.session, containerFile);
    const int64_t container = request.container;
    if (container == 0) {
        const int64_t code = failureCode(kSdkInternalError);
        program().library.kessvoLogout(request.session);
        // The provider as the administrator names it; without a name, by its address (an empty
        // pair of brackets would tell the user nothing).
        const std::string& name = program().customisation.ProviderName;
        explainOpenFailure(code, containerFile,
                           name.empty() ? program().settings.kessvoServer : name);
        return 0;
    }
    // The document is read from the decrypted container; the provider is not needed any more.
    program().library.kessvoLogout(request.session);

    const PaymentDocument document = choosePaymentDocument(kessvoParseFileListStr(container));
    if (document.index == 0) {
        tell::notice(GetMainText(MainText::ClientTitle), GetMainText(MainText::InvoiceWithoutPdf));
        return 0;
    }
    // A folder of this window's own: its document never meets another file of the same name,
    // and it goes on every path out of here.
    WorkFolder folder(kWorkFolderPrefixes[1]);
    if (!folder.ready()) {
        tell::failure(kSdkHomeNotAccessible, getTempFolder());
        return 0;
    }
    const std::string documentFile = folder.path() + safeAttachmentName(document.name);
    // The decrypted document goes with the window, also when a signal ends the program, from
    // before it is written.
    removeOnEndingSignal(documentFile);
    ExtractFailure failure;
    if (rcExtractFile(container, document.index, documentFile, &failure) != 1) {
        forgetOnEndingSignal(documentFile);
        showExtractFailure(container, document.index, failure);
        return 0;
    }
    const std::string certificate = kessvoParseHeaderStr(container, "Certificate");
    const int shown = runWindow(document.name, documentFile,
                                paymentRequestText(document.name, paymentSenderText(certificate)));
    rt::removeFile(documentFile);
    forgetOnEndingSignal(documentFile);
    return shown;
}

}  // namespace kv::client
