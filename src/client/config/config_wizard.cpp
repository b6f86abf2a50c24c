#include "client/config/config_wizard.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "client/app/client_globals.h"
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
#include "client/toolkit/scaled_dialog.h"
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

WizardProxyDialog proxyDialog = nullptr;  // installed by the windows module

enum class Page { Mail, Provider };

// The pages' definition (resources/dialogs/wizard.xml) and its windows.
constexpr const char* kDefinition = "wizard";
constexpr const char* kMailPage = "mail";
constexpr const char* kProviderPage = "provider";

// Layout units below the Proxy button's top, at the labels' left edge, where the page's colour
// around the buttons is read from the picture.
constexpr int kButtonBackBelowProxy = 55;
constexpr int kIconSize = 32;

constexpr uint32_t kLabelColour = rt::rtColorRgb(34, 34, 34);
constexpr uint32_t kButtonColour = rt::rtColorRgb(24, 116, 205);
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// A page's definition in two parts: its labels, which are drawn into the page's picture, and the
// window with the controls the fill makes.
struct PageParts {
    rt::DialogNode controls;
    std::vector<rt::DialogNode> labels;
};

PageParts splitPage(const rt::DialogNode& window) {
    PageParts parts{window, {}};
    const auto isLabel = [](const rt::DialogNode& node) { return node.element == "text"; };
    for (rt::DialogNode& box : parts.controls.children) {
        std::copy_if(box.children.begin(), box.children.end(), std::back_inserter(parts.labels),
                     isLabel);
        std::erase_if(box.children, isLabel);
    }
    return parts;
}

// The control of the page named `name`; nullptr when it has none.
const rt::DialogNode* controlNamed(const rt::DialogNode& node, std::string_view name) {
    if (node.text("name") == name) return &node;
    for (const rt::DialogNode& child : node.children)
        if (const rt::DialogNode* found = controlNamed(child, name)) return found;
    return nullptr;
}

int64_t gadgetNamed(const std::map<std::string, int64_t>& gadgets, const char* name) {
    const auto it = gadgets.find(name);
    return it == gadgets.end() ? 0 : it->second;
}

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

// One run of the wizard: each page is a window of its own, built anew from its window of the
// wizard's definition when the page changes; the run ends when the user closes a page or after a
// successful login.
class Wizard {
  public:
    Wizard(ConfigWizardResult& result, ProxySettings& settingsProxy, const std::string& signUpUrl)
        : result_(result), proxy_(settingsProxy), signUpUrl_(signUpUrl) {}

    ~Wizard() {
        close();
        if (session_ != 0) program().library.kessvoFreeSession(session_);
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

    int px(int units) const { return ScaledLength(layout_, units); }

    int artworkScale() const { return layout_.scale > 1.5f ? 2 : 1; }

    // The page's picture at the window's scale and the size of its gadget, loaded anew for every
    // page: white, a blue band along the left edge and the product's logo at the top. 0 when it
    // cannot be made.
    int64_t pagePicture(const rt::DialogNode& background) const {
        const int64_t picture = rt::rtArtworkImage(-1, "wizard_background", artworkScale());
        if (picture && !rt::rtImageResize(picture, px(ScaledDialogNumber(background, "width")),
                                          px(ScaledDialogNumber(background, "height")))) {
            rt::rtImageFree(picture);
            return 0;
        }
        return picture;
    }

    // Draws the page's labels into its picture; the page's colour beside the buttons, which their
    // rounded corners take (white when it cannot be read).
    uint32_t drawLabels(int64_t picture, const PageParts& page) const {
        if (!picture || !rt::rtPaintStart(rt::rtImageDrawTarget(picture))) return kWhite;
        rt::rtPaintSetFont(labelFont());
        rt::rtPaintSetMode(rt::kPaintTransparent);
        for (const rt::DialogNode& label : page.labels)
            WrapTextToWidth(px(ScaledDialogNumber(label, "x")), px(ScaledDialogNumber(label, "y")),
                            ScaledDialogText(label, "text"), px(ScaledDialogNumber(label, "width")),
                            kLabelColour, kLabelColour);
        uint32_t back = kWhite;
        const rt::DialogNode* proxy = controlNamed(page.controls, kWizardProxy);
        if (proxy && !page.labels.empty())
            back = rt::rtPaintPoint(px(ScaledDialogNumber(page.labels.front(), "x")),
                                    px(ScaledDialogNumber(*proxy, "y") + kButtonBackBelowProxy)) |
                   0xFF000000u;
        rt::rtPaintStop();
        return back;
    }

    // A canvas button of the page: a rounded panel in the wizard's blue over the page's colour,
    // white caption (and icon), brighter under the mouse. Login, the page's main button, has the
    // larger bold caption.
    int64_t createButton(const rt::DialogNode& control, const rt::DialogRect& at,
                         const std::string& caption, uint32_t back) {
        const bool main = control.text("name") == kWizardLogin;
        const uint32_t blue = 0xFF000000u | kButtonColour;
        DrawRoundedPanel(at.w, at.h, back, blue, blue, blue, blue, 4.0f, 0, 1);
        SetCanvasButtonStyle("Lucida Grande", main ? 11 : 9, main ? rt::kFontBold : 0, kWhite, -150,
                             1);
        int64_t iconImage = 0;
        const std::string icon = control.text("icon");
        if (!icon.empty()) {
            iconImage = rt::rtArtworkImage(-1, icon, artworkScale());
            if (iconImage) rt::rtImageResize(iconImage, px(kIconSize), px(kIconSize));
        }
        return CreateCanvasButtonFixed(-1, handles_.window, caption, at.x, at.y, iconImage);
    }

    // The provider page's list, from the run's one download.
    void fillProviders() {
        getConfig_loadProviders(session_, "");
        const std::vector<std::string> names = providerComboNames();
        for (const std::string& name : names) rt::rtGadgetAddItem(handles_.combo, -1, name);
    }

    // The address field always shows the address of the provider that is selected.
    void selectProvider(const std::string& providerUrl) {
        const std::vector<std::string> names = providerComboNames();
        int index = providerChoice_.lastIndex;
        if (index < 0 || index >= int(names.size())) index = providerChoice_.lastIndex = 0;
        rt::rtGadgetSetState(handles_.combo, index);
        if (index > 0) {
            rt::rtGadgetSetText(handles_.url, providerUrls[names[size_t(index)]]);
            rt::rtGadgetDisable(handles_.url, 1);
        } else {
            rt::rtGadgetSetText(handles_.url, providerUrl);
        }
    }

    // Builds the page from its definition: the window, the background picture with the labels
    // drawn into it, the fields and the four buttons. False when no window could be opened.
    bool build(const std::string& providerUrl) {
        handles_ = Handles{};
        const rt::DialogNode* definition =
            ScaledDialogDefinition(kDefinition, page_ == Page::Mail ? kMailPage : kProviderPage);
        const rt::DialogNode* background =
            definition ? controlNamed(*definition, kWizardBackground) : nullptr;
        if (!background) return false;
        const PageParts page = splitPage(*definition);

        // Opened at its finished height: the page's content never asks for more room than that.
        handles_.window = OpenScaledDialog(layout_, *definition, 0, 0);
        if (handles_.window == 0) return false;
        layout_.window = handles_.window;
        layout_.font = labelFont();
        SetWindowBackground(handles_.window, -1);

        const int64_t picture = pagePicture(*background);
        const uint32_t buttonBack = drawLabels(picture, page);
        const std::map<std::string, int64_t> gadgets = FillScaledDialog(
            layout_, page.controls, {},
            [&](const rt::DialogNode& control, const rt::DialogRect& at, const std::string& text) {
                return createButton(control, at, text, buttonBack);
            });
        if (gadgets.empty()) {
            if (picture) rt::rtImageFree(picture);
            close();
            return false;
        }
        handles_.background = gadgetNamed(gadgets, kWizardBackground);
        handles_.combo = gadgetNamed(gadgets, kWizardProvider);
        handles_.url = gadgetNamed(gadgets, kWizardUrl);
        handles_.account = gadgetNamed(gadgets, kWizardAccount);
        handles_.password = gadgetNamed(gadgets, kWizardPassword);
        handles_.proxy = gadgetNamed(gadgets, kWizardProxy);
        handles_.login = gadgetNamed(gadgets, kWizardLogin);
        handles_.forgot = gadgetNamed(gadgets, kWizardForgot);
        handles_.signUp = gadgetNamed(gadgets, kWizardSignUp);
        // Drawn into the picture, the labels still name their fields for a screen reader.
        for (const auto& [field, label] : rt::rtDialogFieldLabels(*definition))
            rt::rtGadgetSetAccessibleName(gadgetNamed(gadgets, field->text("name").c_str()),
                                          ScaledDialogText(*label, "text"));
        if (picture) {
            if (handles_.background) rt::rtGadgetSetState(handles_.background, picture);
            rt::rtImageFree(picture);
        }
        if (handles_.combo) {
            fillProviders();
            selectProvider(providerUrl);
        }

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
        if (!chooseProvider(providerChoice_, selected, name, rt::rtGadgetGetText(handles_.url),
                            text, editable))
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
        if (!proxyDialog) {
            KV_LOG(kLogWarn, kSource, 0, "The proxy dialog is not installed");
            return;
        }
        proxyDialog(proxy_, handles_.window);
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
    ProviderChoice providerChoice_;  // outlives the pages of the run
    std::shared_ptr<ConfigurationRequest> request_;
};

}  // namespace

void installWizardProxyDialog(WizardProxyDialog dialog) {
    proxyDialog = dialog;
}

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
