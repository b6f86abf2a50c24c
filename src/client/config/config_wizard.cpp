#include "client/config/config_wizard.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/tell_user.h"
#include "client/config/config_wizard_request.h"
#include "client/config/password_reset_request.h"
#include "client/config/provider_list.h"
#include "client/config/proxy_choice.h"
#include "client/config/reset_password_dialog.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/canvas_drawing.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/toolkit_windows.h"
#include "client/toolkit/window_loop.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/gui/artwork.h"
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

// The gadgets of the page being shown.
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

// How often the loop looks at a running login and steps the busy overlay.
constexpr int kTickMs = 10;

int64_t labelFont() {
    return wizardFonts[1];
}

// One run of the wizard: each page is a window of its own, built anew when the page changes; the
// run ends when the user closes a page or after a successful login.
class Wizard {
  public:
    Wizard(ConfigWizardResult& result, ProxySettings& settingsProxy, const std::string& signUpUrl)
        : result_(result), proxy_(settingsProxy), signUpUrl_(signUpUrl) {}

    ~Wizard() {
        close();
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
        while (true) {
            // A handler that changes the page closes the window its loop runs on; the next page
            // gets a loop of its own.
            while (!ending_ && pageOpen()) runPage();
            if (ending_ || !busy()) break;
            // The page was closed from outside during a login: the worker still writes into the
            // request, and its answer is taken as on the page (it may open the provider page).
            waitWhileBusy([this] { return request_->done.load(std::memory_order_acquire); },
                          kTickMs, [] { frameServices().ProgressWindowUpdate(0); });
            finishLogin();
        }
        frameServices().ProgressWindowClose();
        close();
    }

  private:
    bool pageOpen() const { return handles_.window && rt::rtWindowIsValid(handles_.window); }

    void openSession() {
        ResolvedProxy resolved;
        frameServices().getProxyForUrl(kLookupServiceUrl, resolved, proxy_);
        session_ = callNewSession("", "", "", "", "");
        if (session_ == 0) return;
        callSetProxy(session_, resolved.proxy, resolved.username, resolved.password);
        callSetAppData(session_, kAppName, kAppVersion);
    }

    bool showPage(const std::string& providerUrl) {
        close();
        if (!build(providerUrl)) {
            KV_LOG(kLogCrit, kSource, 0, "The configuration wizard's window could not be opened");
            return false;
        }
        if (signUpUrl_.empty()) setLinkGadgetHidden(handles_.signUp, 1);
        return true;
    }

    // --- building a page ---

    int px(int units) const { return int(float(units) * layout_.scale + 0.5f); }

    int artworkScale() const { return layout_.scale > 1.5f ? 2 : 1; }

    // The page's picture at the window's scale, loaded anew for every page (the labels are drawn
    // into it): white, a blue band along the left edge and the product's logo at the top. 0 when
    // it cannot be made.
    int64_t pagePicture() const {
        const int64_t picture = rt::rtArtworkImage(-1, "wizard_background", artworkScale());
        if (picture && !rt::rtImageResize(picture, px(kWidth), px(kPictureHeight))) {
            rt::rtImageFree(picture);
            return 0;
        }
        return picture;
    }

    // A canvas button of the page: a rounded panel in the wizard's blue over the page's colour,
    // white caption (and icon), brighter under the mouse.
    int64_t createButton(int x, int y, int width, int height, const std::string& caption,
                         int64_t fontSize, int64_t fontStyle, const std::string& icon,
                         uint32_t back, const char* name) {
        const uint32_t blue = 0xFF000000u | kButtonColour;
        DrawRoundedPanel(width, height, back, blue, blue, blue, blue, 4.0f, 0, 1);
        SetCanvasButtonStyle("Lucida Grande", fontSize, fontStyle, kWhite, -150, 1);
        int64_t iconImage = 0;
        if (!icon.empty()) {
            iconImage = rt::rtArtworkImage(-1, icon, artworkScale());
            if (iconImage) rt::rtImageResize(iconImage, px(32), px(32));
        }
        const int64_t gadget =
            CreateCanvasButtonFixed(-1, handles_.window, caption, x, y, iconImage);
        rt::rtGadgetSetName(gadget, name);
        return gadget;
    }

    int64_t createField(int y, int flags, const char* name) {
        const int64_t field =
            ScaledStringGadget(layout_, kLeft, y, kFieldWidth, kFieldHeight, "", flags);
        rt::rtGadgetSetName(field, name);
        if (labelFont()) rt::rtGadgetSetFont(field, labelFont());
        return field;
    }

    // The provider page's list, from the run's one download.
    void fillProviders(int fieldTop) {
        handles_.combo = ScaledComboBoxGadget(layout_, kLeft, fieldTop, kFieldWidth, 35, 0);
        rt::rtGadgetSetName(handles_.combo, kWizardProvider);
        getConfig_loadProviders(session_, "");
        const std::vector<std::string> names = providerComboNames();
        for (const std::string& name : names) rt::rtGadgetAddItem(handles_.combo, -1, name);
    }

    // The address field always shows the address of the provider that is selected.
    void selectProvider(const std::string& providerUrl) {
        const std::vector<std::string> names = providerComboNames();
        int index = providerChoice.lastIndex;
        if (index < 0 || index >= int(names.size())) index = providerChoice.lastIndex = 0;
        rt::rtGadgetSetState(handles_.combo, index);
        if (index > 0) {
            rt::rtGadgetSetText(handles_.url, providerUrls[names[size_t(index)]]);
            rt::rtGadgetDisable(handles_.url, 1);
        } else {
            rt::rtGadgetSetText(handles_.url, providerUrl);
        }
        if (labelFont()) rt::rtGadgetSetFont(handles_.combo, labelFont());
    }

    // Builds the page: the window, the background picture with the labels drawn into it, the
    // fields and the four buttons, by the row rule (label, its field 19 lower, the next label 8
    // below the field). False when no window could be opened.
    bool build(const std::string& providerUrl) {
        handles_ = Handles{};
        struct Row {
            ConfigText label;  // its text
            int height;        // of the field
            int fieldTop;      // filled below
        };
        std::vector<Row> rows;
        if (page_ == Page::Mail)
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
        handles_.window = OpenScaledWindow(
            layout_, 0, 0, kWidth, height, getConfig_Text(ConfigText::Title),
            rt::kWindowTitleBar | rt::kWindowSystemMenu | rt::kWindowMinimizeGadget |
                rt::kWindowScreenCentered | rt::kWindowInvisible,
            0);
        if (handles_.window == 0) return false;
        layout_.window = handles_.window;
        layout_.font = labelFont();
        SetWindowBackground(handles_.window, -1);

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
        handles_.background = ScaledImageGadget(layout_, 0, 0, kWidth, kPictureHeight, 0, 0);
        rt::rtGadgetSetName(handles_.background, kWizardBackground);

        if (page_ == Page::Mail) {
            handles_.account = createField(rows[0].fieldTop, 0, kWizardAccount);
            handles_.password = createField(rows[1].fieldTop, rt::kStringPassword, kWizardPassword);
        } else {
            fillProviders(rows[0].fieldTop);
            handles_.url = createField(rows[1].fieldTop, 0, kWizardUrl);
            handles_.account = createField(rows[2].fieldTop, 0, kWizardAccount);
            handles_.password = createField(rows[3].fieldTop, rt::kStringPassword, kWizardPassword);
            selectProvider(providerUrl);
        }
        if (picture) {
            rt::rtGadgetSetState(handles_.background, picture);
            rt::rtImageFree(picture);
        }

        handles_.proxy = createButton(kWideButtonLeft, proxyTop, kWideButtonWidth, kFieldHeight,
                                      getConfig_Text(ConfigText::ProxySettingsButton), 9, 0, "",
                                      buttonBack, kWizardProxy);
        handles_.login = createButton(kWideButtonLeft, loginTop, kWideButtonWidth, kLoginHeight,
                                      getConfig_Text(ConfigText::Login), 11, rt::kFontBold,
                                      "login_door", buttonBack, kWizardLogin);
        handles_.forgot = createButton(kLeft, smallTop, kSmallButtonWidth, kFieldHeight,
                                       getConfig_Text(ConfigText::ForgotPassword), 9, 0, "",
                                       buttonBack, kWizardForgot);
        handles_.signUp =
            createButton(kLeft + 30 + kSmallButtonWidth, smallTop, kSmallButtonWidth, kFieldHeight,
                         getConfig_Text(ConfigText::SignUp), 9, 0, "", buttonBack, kWizardSignUp);

        rt::rtWindowHide(handles_.window, 0);
        if (page_ == Page::Mail)
            rt::rtGadgetFocus(handles_.account);
        else
            rt::rtGadgetFocus(providerUrl.empty() ? handles_.combo : handles_.account);
        rt::rtWindowActivate(handles_.window);
        return true;
    }

    // Closes the page being shown.
    void close() {
        if (handles_.window && rt::rtWindowIsValid(handles_.window))
            rt::rtWindowClose(handles_.window);
        if (handles_.window) RemoveCanvasButton(handles_.window);
        handles_ = Handles{};
    }

    // --- the loop of one page ---

    void runPage() {
        WindowLoop loop(handles_.window);
        loop.withCanvasButtons()
            .onTick(kTickMs, [this] { onTick(); })
            .onClick(handles_.login, [this] { onLogin(); })
            .onClick(handles_.proxy, [this] { onProxy(); })
            .onClick(handles_.forgot, [this] { onForgot(); })
            .onClick(handles_.signUp, [this] { onSignUp(); })
            .onKey(kKeyReturn, kWizardLoginKey, [this] { onLogin(); })
            .onKey(kKeyEscape, kWizardCloseKey, [this] { onClose(); })
            .onClose([this] { onClose(); });
        if (page_ == Page::Mail) {
            loop.onKey('m' | rt::kShortcutControl, kWizardProviderPageKey,
                       [this] { onProviderPageKey(); });
            loop.onKey('o' | rt::kShortcutControl, kWizardProviderPageKey,
                       [this] { onProviderPageKey(); });
        } else {
            loop.onEvent(handles_.combo, [this](int) { onProviderChange(); });
        }
        loop_ = &loop;
        loop.run();
        loop_ = nullptr;
    }

    // While a login runs the page takes no input: the worker still writes into the request.
    bool busy() const { return request_ != nullptr; }

    void end() {
        ending_ = true;
        if (loop_) loop_->end();
    }

    void onClose() {
        if (!busy()) end();
    }

    void onProviderPageKey() {
        if (!busy() && !toProviderPage()) end();
    }

    void onProviderChange() {
        if (busy()) return;
        const int selected = int(rt::rtGadgetGetState(handles_.combo));
        const std::string name =
            selected > 0 ? rt::rtGadgetGetItemText(handles_.combo, selected) : std::string();
        std::string text;
        bool editable = true;
        if (!chooseProvider(providerChoice, selected, name, rt::rtGadgetGetText(handles_.url), text,
                            editable))
            return;
        rt::rtGadgetSetText(handles_.url, text);
        rt::rtGadgetDisable(handles_.url, editable ? 0 : 1);
    }

    void onForgot() {
        if (busy()) return;
        ResetPasswordDialog(proxy_, handles_.window,
                            trimSpaces(rt::rtGadgetGetText(handles_.account)));
    }

    void onSignUp() {
        if (!busy() && !signUpUrl_.empty()) frameServices().openWithSystem(signUpUrl_);
    }

    void onProxy() {
        if (busy()) return;
        if (!wizardProxyDialog) {
            KV_LOG(kLogWarn, kSource, 0, "The proxy dialog is not installed");
            return;
        }
        wizardProxyDialog(proxy_, handles_.window);
        result_.proxy = proxy_;
        if (handles_.account) rt::rtGadgetFocus(handles_.account);
    }

    // The provider page with what the last Login read carried over. False when it could not be
    // opened.
    bool toProviderPage() {
        page_ = Page::Provider;
        if (!showPage("")) return false;
        rt::rtGadgetSetText(handles_.account, last_.account);
        rt::rtGadgetSetText(handles_.password, last_.password);
        return true;
    }

    void onLogin() {
        if (busy()) return;
        const std::string account = rt::rtGadgetGetText(handles_.account);
        const std::string password = rt::rtGadgetGetText(handles_.password);
        LoginFields fields;
        bool valid;
        if (page_ == Page::Mail) {
            valid = readMailLogin(account, password, fields);
        } else {
            valid = readProviderLogin(rt::rtGadgetGetText(handles_.url), account, password, fields);
        }
        // What this press read goes to a provider page built later, valid or not.
        last_ = fields;
        if (!valid) {
            tell::error(getConfig_Text(page_ == Page::Mail ? ConfigText::EnterEmailAndPassword
                                                           : ConfigText::EnterProviderUrlAndLogin));
            return;
        }
        FrameServices& frame = frameServices();
        frame.ProgressWindowOpen(0, 200, 30, -1, "");
        request_ = newConfigurationRequest(fields.account, fields.password, fields.server, proxy_);
        if (!startConfigurationRequest(request_)) {
            request_.reset();
            frame.ProgressWindowClose();
            tell::error(getConfig_Text(ConfigText::ResetFailed));
            return;
        }
        DisableWindowInput(handles_.window, 1);
    }

    // The busy overlay's step, and the login's answer once the worker is done.
    void onTick() {
        frameServices().ProgressWindowUpdate(0);
        if (busy() && request_->done.load(std::memory_order_acquire)) finishLogin();
    }

    void finishLogin() {
        const std::shared_ptr<ConfigurationRequest> request = std::move(request_);
        frameServices().ProgressWindowClose();
        DisableWindowInput(handles_.window, 0);
        const int64_t code = request->resultCode.load(std::memory_order_relaxed);
        if (code == kSdkNoLookupSupport || code == kSdkNoProviderAssignment) {
            tell::failure(code);
            last_.password = request->password;
            if (!toProviderPage()) end();
            return;
        }
        if (request->resultText.empty()) {
            // A library that failed without saying why still failed: the user may try again.
            tell::failure(code != kSdkOk ? code : kSdkProtocolError);
            if (handles_.window) rt::rtWindowActivate(handles_.window);
            return;
        }
        result_.configurationJson = request->resultText;
        result_.password = request->password;
        close();
        end();
    }

    ConfigWizardResult& result_;
    ProxySettings& proxy_;
    const std::string signUpUrl_;
    Page page_ = Page::Mail;
    Handles handles_;
    GadgetLayout layout_;
    WindowLoop* loop_ = nullptr;
    bool ending_ = false;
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
    // Found by the page's picture, which every page has: the wizard keeps no global of its own.
    const int64_t background = rt::rtGadgetByName(kWizardBackground);
    return background ? rt::rtWindowNative(rt::rtGadgetWindow(background)) : 0;
}

}  // namespace kv::client
