#include "client/config/config_wizard.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/config/config_wizard_request.h"
#include "client/config/password_reset_request.h"
#include "client/config/provider_list.h"
#include "client/config/proxy_choice.h"
#include "client/config/reset_password_dialog.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/canvas_drawing.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/toolkit_windows.h"
#include "foundation/error_box.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/gui/artwork.h"
#include "platform/gui/events.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/paint.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr const char* kSource = "getConfig2";
constexpr const char* kAppName = "kessvo client";
constexpr const char* kAppVersion = " 4.4.4-4252";

enum class Page { Mail, Provider };

// Layout of both pages, in layout units.
constexpr int kWidth = 310;
constexpr int kLeft = 30;
constexpr int kFieldWidth = 250;
constexpr int kFieldHeight = 25;
constexpr int kLabelToField = 19;
constexpr int kGap = 8;
constexpr int kFirstLabel = 90;
constexpr int kWideButtonLeft = 60;
constexpr int kWideButtonWidth = 190;
constexpr int kLoginHeight = 45;
constexpr int kSmallButtonWidth = 110;
constexpr int kPictureHeight = 600;  // the window shows the top of the page's picture

constexpr uint32_t kLabelColour = rt::rtColorRgb(34, 34, 34);
constexpr uint32_t kButtonColour = rt::rtColorRgb(24, 116, 205);
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// The page being shown.
struct Handles {
    int64_t window = 0;
    int64_t background = 0;
    int64_t account = 0;
    int64_t password = 0;
    int64_t url = 0;
    int64_t combo = 0;
    int64_t proxy = 0;
    int64_t login = 0;
    int64_t forgot = 0;
    int64_t signUp = 0;
};
Handles wizard;
GadgetLayout wizardLayout;

int64_t labelFont() {
    return wizardFonts[1];
}

int px(int units) {
    return int(float(units) * wizardLayout.scale + 0.5f);
}

// The page's picture at the window's scale, loaded anew for every page (the labels are drawn
// into it): white, a blue band along the left edge and the product's logo at the top. 0 when it
// cannot be made.
int64_t pagePicture() {
    const int64_t picture =
        rt::rtArtworkImage(-1, "wizard_background", wizardLayout.scale > 1.5f ? 2 : 1);
    if (picture && !rt::rtImageResize(picture, px(kWidth), px(kPictureHeight))) {
        rt::rtImageFree(picture);
        return 0;
    }
    return picture;
}

// A canvas button of the page: a rounded panel in the wizard's blue over the page's colour,
// white caption (and icon), brighter under the mouse.
int64_t createButton(int x, int y, int width, int height, const std::string& caption,
                     int64_t fontSize, int64_t fontStyle, const std::string& icon, uint32_t back,
                     const char* name) {
    const uint32_t blue = 0xFF000000u | kButtonColour;
    DrawRoundedPanel(width, height, back, blue, blue, blue, blue, 4.0f, 0, 1);
    SetCanvasButtonStyle("Lucida Grande", fontSize, fontStyle, kWhite, -150, 1);
    int64_t iconImage = 0;
    if (!icon.empty()) {
        iconImage = rt::rtArtworkImage(-1, icon, wizardLayout.scale > 1.5f ? 2 : 1);
        if (iconImage) rt::rtImageResize(iconImage, px(32), px(32));
    }
    const int64_t gadget = CreateCanvasButtonFixed(-1, wizard.window, caption, x, y, iconImage);
    rt::rtGadgetSetName(gadget, name);
    return gadget;
}

int64_t createField(int y, int flags, const char* name) {
    const int64_t field =
        ScaledStringGadget(wizardLayout, kLeft, y, kFieldWidth, kFieldHeight, "", flags);
    rt::rtGadgetSetName(field, name);
    if (labelFont()) rt::rtGadgetSetFont(field, labelFont());
    return field;
}

// Builds one page: the window, the background picture with the labels drawn into it, the fields
// and the four buttons, by the row rule (label, its field 19 lower, the next label 8 below the
// field). False when no window could be opened.
bool buildPage(Page page, int64_t session, const std::string& providerUrl) {
    wizard = Handles{};
    struct Row {
        ConfigText label;  // its text
        int height;        // of the field
        int fieldTop;      // filled below
    };
    std::vector<Row> rows;
    if (page == Page::Mail)
        rows = {{ConfigText::RegisteredEmailAddress, kFieldHeight, 0},
                {ConfigText::Password, kFieldHeight, 0}};
    else
        rows = {{ConfigText::ChooseProvider, kFieldHeight + 10, 0},
                {ConfigText::ProviderUrl, kFieldHeight, 0},
                {ConfigText::Username, kFieldHeight, 0},
                {ConfigText::Password, kFieldHeight, 0}};
    int y = kFirstLabel;
    for (Row& row : rows) {
        row.fieldTop = y + kLabelToField;
        y = row.fieldTop + row.height + kGap;
    }
    const int proxyTop = y;
    const int loginTop = proxyTop + kFieldHeight + 3 * kGap;
    const int smallTop = loginTop + kLoginHeight + 3 * kGap;
    const int height = smallTop + kFieldHeight + 10;

    // Opened at its finished height: the page's content never asks for more room than that.
    wizard.window =
        OpenScaledWindow(wizardLayout, 0, 0, kWidth, height, getConfig_Text(ConfigText::Title),
                         rt::kWindowTitleBar | rt::kWindowSystemMenu | rt::kWindowMinimizeGadget |
                             rt::kWindowScreenCentered | rt::kWindowInvisible,
                         0);
    if (wizard.window == 0) return false;
    wizardLayout.window = wizard.window;
    wizardLayout.font = labelFont();
    SetWindowBackground(wizard.window, -1);

    const int64_t picture = pagePicture();
    uint32_t buttonBack = kWhite;
    if (picture && rt::rtPaintStart(rt::rtImageDrawTarget(picture))) {
        rt::rtPaintSetFont(labelFont());
        rt::rtPaintSetMode(rt::kPaintTransparent);
        int labelTop = kFirstLabel;
        for (const Row& row : rows) {
            WrapTextToWidth(px(kLeft), px(labelTop), getConfig_Text(row.label), px(kFieldWidth),
                            kLabelColour, kLabelColour);
            labelTop = row.fieldTop + row.height + kGap;
        }
        buttonBack = rt::rtPaintPoint(px(kLeft), px(proxyTop + 55)) | 0xFF000000u;
        rt::rtPaintStop();
    }
    wizard.background = ScaledImageGadget(wizardLayout, 0, 0, kWidth, kPictureHeight, 0, 0);
    rt::rtGadgetSetName(wizard.background, kWizardBackground);

    if (page == Page::Mail) {
        wizard.account = createField(rows[0].fieldTop, 0, kWizardAccount);
        wizard.password = createField(rows[1].fieldTop, rt::kStringPassword, kWizardPassword);
    } else {
        wizard.combo =
            ScaledComboBoxGadget(wizardLayout, kLeft, rows[0].fieldTop, kFieldWidth, 35, 0);
        rt::rtGadgetSetName(wizard.combo, kWizardProvider);
        getConfig_loadProviders(session, "");
        // Every provider page offers the list kept from the run's one download.
        const std::vector<std::string> names = providerComboNames();
        for (const std::string& name : names) rt::rtGadgetAddItem(wizard.combo, -1, name);
        wizard.url = createField(rows[1].fieldTop, 0, kWizardUrl);
        wizard.account = createField(rows[2].fieldTop, 0, kWizardAccount);
        wizard.password = createField(rows[3].fieldTop, rt::kStringPassword, kWizardPassword);
        // The field always shows the address of the provider that is selected.
        int index = providerChoice.lastIndex;
        if (index < 0 || index >= int(names.size())) index = providerChoice.lastIndex = 0;
        rt::rtGadgetSetState(wizard.combo, index);
        if (index > 0) {
            rt::rtGadgetSetText(wizard.url, providerUrls[names[size_t(index)]]);
            rt::rtGadgetDisable(wizard.url, 1);
        } else {
            rt::rtGadgetSetText(wizard.url, providerUrl);
        }
        if (labelFont()) rt::rtGadgetSetFont(wizard.combo, labelFont());
    }
    if (picture) {
        rt::rtGadgetSetState(wizard.background, picture);
        rt::rtImageFree(picture);
    }

    wizard.proxy = createButton(kWideButtonLeft, proxyTop, kWideButtonWidth, kFieldHeight,
                                getConfig_Text(ConfigText::ProxySettingsButton), 9, 0, "",
                                buttonBack, kWizardProxy);
    wizard.login = createButton(kWideButtonLeft, loginTop, kWideButtonWidth, kLoginHeight,
                                getConfig_Text(ConfigText::Login), 11, rt::kFontBold, "login_door",
                                buttonBack, kWizardLogin);
    wizard.forgot = createButton(kLeft, smallTop, kSmallButtonWidth, kFieldHeight,
                                 getConfig_Text(ConfigText::ForgotPassword), 9, 0, "", buttonBack,
                                 kWizardForgot);
    wizard.signUp =
        createButton(kLeft + 30 + kSmallButtonWidth, smallTop, kSmallButtonWidth, kFieldHeight,
                     getConfig_Text(ConfigText::SignUp), 9, 0, "", buttonBack, kWizardSignUp);

    rt::rtWindowHide(wizard.window, 0);
    rt::rtShortcutAdd(wizard.window, 13, kWizardLoginKey);
    rt::rtShortcutAdd(wizard.window, 27, kWizardCloseKey);
    if (page == Page::Mail) {
        rt::rtShortcutAdd(wizard.window, 'm' | rt::kShortcutControl, kWizardProviderPageKey);
        rt::rtShortcutAdd(wizard.window, 'o' | rt::kShortcutControl, kWizardProviderPageKey);
        rt::rtGadgetFocus(wizard.account);
    } else {
        rt::rtGadgetFocus(providerUrl.empty() ? wizard.combo : wizard.account);
    }
    rt::rtWindowActivate(wizard.window);
    return true;
}

void closePage() {
    if (wizard.window && rt::rtWindowIsValid(wizard.window)) rt::rtWindowClose(wizard.window);
    if (wizard.window) RemoveCanvasButton(wizard.window);
    wizard = Handles{};
}

void onProviderChange() {
    const int selected = int(rt::rtGadgetGetState(wizard.combo));
    const std::string name =
        selected > 0 ? rt::rtGadgetGetItemText(wizard.combo, selected) : std::string();
    std::string text;
    bool editable = true;
    if (!chooseProvider(providerChoice, selected, name, rt::rtGadgetGetText(wizard.url), text,
                        editable))
        return;
    rt::rtGadgetSetText(wizard.url, text);
    rt::rtGadgetDisable(wizard.url, editable ? 0 : 1);
}

// One run of the wizard.
class Wizard {
  public:
    Wizard(ConfigWizardResult& result, ProxySettings& settingsProxy, const std::string& signUpUrl)
        : result_(result), proxy_(settingsProxy), signUpUrl_(signUpUrl) {}

    ~Wizard() {
        if (session_ != 0) kessvoFunctions.kessvoFreeSession(session_);
    }

    void run(int mode, const std::string& providerUrl) {
        result_.configurationJson.clear();
        result_.password.clear();
        result_.proxy = proxy_;
        if (takeEnvironmentProxy(proxy_)) result_.proxy = proxy_;
        openSession();
        page_ = mode == 0 ? Page::Mail : Page::Provider;
        if (!showPage(providerUrl)) return;
        loop();
    }

  private:
    void openSession() {
        ResolvedProxy resolved;
        frameServices().getProxyForUrl(kLookupServiceUrl, resolved, proxy_);
        session_ = callNewSession("", "", "", "", "");
        if (session_ == 0) return;
        callSetProxy(session_, resolved.proxy, resolved.username, resolved.password);
        callSetAppData(session_, kAppName, kAppVersion);
    }

    bool showPage(const std::string& providerUrl) {
        closePage();
        if (!buildPage(page_, session_, providerUrl)) {
            KV_LOG(kLogCrit, kSource, 0, "The configuration wizard's window could not be opened");
            return false;
        }
        if (signUpUrl_.empty()) setLinkGadgetHidden(wizard.signUp, 1);
        return true;
    }

    // The provider page with what the last Login read carried over.
    bool toProviderPage() {
        page_ = Page::Provider;
        if (!showPage("")) return false;
        rt::rtGadgetSetText(wizard.account, last_.account);
        rt::rtGadgetSetText(wizard.password, last_.password);
        return true;
    }

    void login() {
        const std::string account = rt::rtGadgetGetText(wizard.account);
        const std::string password = rt::rtGadgetGetText(wizard.password);
        LoginFields fields;
        bool valid;
        if (page_ == Page::Mail) {
            valid = readMailLogin(account, password, fields);
        } else {
            valid = readProviderLogin(rt::rtGadgetGetText(wizard.url), account, password, fields);
        }
        // What this press read goes to a provider page built later, valid or not.
        last_ = fields;
        if (!valid) {
            ErrorBox(getConfig_Text(page_ == Page::Mail ? ConfigText::EnterEmailAndPassword
                                                        : ConfigText::EnterProviderUrlAndLogin));
            return;
        }
        FrameServices& frame = frameServices();
        frame.ProgressWindowOpen(0, 200, 30, -1, "");
        request_ = newConfigurationRequest(fields.account, fields.password, fields.server, proxy_);
        if (!startConfigurationRequest(request_)) {
            request_.reset();
            frame.ProgressWindowClose();
            ErrorBox(getConfig_Text(ConfigText::ResetFailed));
            return;
        }
        DisableWindowInput(wizard.window, 1);
    }

    // True when the wizard ends.
    bool finishRequest() {
        const std::shared_ptr<ConfigurationRequest> request = std::move(request_);
        FrameServices& frame = frameServices();
        frame.ProgressWindowClose();
        DisableWindowInput(wizard.window, 0);
        const int64_t code = request->resultCode.load(std::memory_order_relaxed);
        if (code == kSdkNoLookupSupport || code == kSdkNoProviderAssignment) {
            frame.ShowMessageBox(code, "", "", "");
            last_.password = request->password;
            return !toProviderPage();
        }
        if (request->resultText.empty()) {
            // A library that failed without saying why still failed: the user may try again.
            frame.ShowMessageBox(code != kSdkOk ? code : kSdkProtocolError, "", "", "");
            if (wizard.window) rt::rtWindowActivate(wizard.window);
            return false;
        }
        result_.configurationJson = request->resultText;
        result_.password = request->password;
        closePage();
        return true;
    }

    void loop() {
        while (true) {
            const int type = rt::rtEventWaitTimeout(10);
            const int sub = rt::rtEventSubType();
            const int64_t object = rt::rtEventObject();
            const int64_t menu = rt::rtEventMenuId();
            const int64_t eventWindow = rt::rtEventWindow();
            frameServices().ProgressWindowUpdate(0);
            if (wizard.window) HandleCanvasButtons(wizard.window);
            const bool busy = request_ != nullptr;
            if (!busy) {
                if (handleEvent(type, sub, object, menu, eventWindow)) break;
            }
            if (busy && request_->done.load(std::memory_order_acquire)) {
                if (finishRequest()) break;
            }
            if (wizard.window == 0 || !rt::rtWindowIsValid(wizard.window)) {
                if (request_ == nullptr) break;
            }
            rt::rtSleepMs(1);
        }
        frameServices().ProgressWindowClose();
        closePage();
    }

    // True when the wizard ends.
    bool handleEvent(int type, int sub, int64_t object, int64_t menu, int64_t eventWindow) {
        const bool gadget = type == rt::kEventGadget;
        const bool click = gadget && sub == rt::kEventLeftClick;
        const bool shortcut = type == rt::kEventMenu;
        if ((click && object == wizard.login) || (shortcut && menu == kWizardLoginKey)) {
            login();
        } else if (gadget && wizard.combo && object == wizard.combo) {
            onProviderChange();
        } else if (click && object == wizard.proxy) {
            openProxyDialog();
        } else if (click && object == wizard.forgot) {
            ResetPasswordDialog(proxy_, wizard.window,
                                trimSpaces(rt::rtGadgetGetText(wizard.account)));
        } else if (click && object == wizard.signUp && !signUpUrl_.empty()) {
            frameServices().openWithSystem(signUpUrl_);
        } else if (shortcut && menu == kWizardProviderPageKey && page_ == Page::Mail) {
            return !toProviderPage();
        }
        const bool close = (type == rt::kEventCloseWindow && eventWindow == wizard.window) ||
                           (shortcut && menu == kWizardCloseKey);
        return close;
    }

    void openProxyDialog() {
        if (!wizardProxyDialog) {
            KV_LOG(kLogWarn, kSource, 0, "The proxy dialog is not installed");
            return;
        }
        wizardProxyDialog(proxy_, wizard.window);
        result_.proxy = proxy_;
        if (wizard.account) rt::rtGadgetFocus(wizard.account);
    }

    ConfigWizardResult& result_;
    ProxySettings& proxy_;
    const std::string signUpUrl_;
    Page page_ = Page::Mail;
    int64_t session_ = 0;
    LoginFields last_;
    std::shared_ptr<ConfigurationRequest> request_;
};

}  // namespace

void getConfig_main(ConfigWizardResult& result, ProxySettings& settingsProxy, int mode,
                    const std::string& providerUrl, const std::string& signUpUrl) {
    if (!rt::rtGuiAvailable()) return;
    Wizard(result, settingsProxy, signUpUrl).run(mode, providerUrl);
}

int64_t configWizardWindow() {
    return wizard.window;
}

}  // namespace kv::client
