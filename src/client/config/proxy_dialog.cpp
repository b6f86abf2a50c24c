#include "client/config/proxy_dialog.h"

#include <cmath>

#include "client/app/client_texts.h"
#include "client/config/config_dialog_window.h"
#include "client/config/proxy_auto_config.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/gui/artwork.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

namespace kv::client {
namespace {

constexpr const char* kProc = "getProxyDialog";
constexpr const char* kSource = "getProxy";

// The dialog's controls by their names in the definition.
struct ProxyGadgets {
    int64_t image, none, server, pac, serverField, pacField, userLabel, usernameLabel,
        passwordLabel, username, password, ok, cancel;

    explicit ProxyGadgets(int64_t dialog)
        : image(rt::rtDialogGadget(dialog, "imgProxy")),
          none(rt::rtDialogGadget(dialog, "cboProxy1")),
          server(rt::rtDialogGadget(dialog, "cboProxy2")),
          pac(rt::rtDialogGadget(dialog, "cboProxy3")),
          serverField(rt::rtDialogGadget(dialog, "strProxyURL")),
          pacField(rt::rtDialogGadget(dialog, "strProxyPACURL")),
          userLabel(rt::rtDialogGadget(dialog, "txtUser")),
          usernameLabel(rt::rtDialogGadget(dialog, "txtProxyUsername")),
          passwordLabel(rt::rtDialogGadget(dialog, "txtProxyPassword")),
          username(rt::rtDialogGadget(dialog, "strProxyUsername")),
          password(rt::rtDialogGadget(dialog, "strProxyPassword")),
          ok(rt::rtDialogGadget(dialog, "btnOK")),
          cancel(rt::rtDialogGadget(dialog, "btnCancel")) {}

    // Enables the fields that the option uses (-1: no option, every field usable).
    void enableFor(int64_t option) const {
        rt::rtGadgetDisable(pacField, option == 0 || option == 1);
        rt::rtGadgetDisable(serverField, option == 0 || option == 2);
        rt::rtGadgetDisable(username, option == 0);
        rt::rtGadgetDisable(password, option == 0);
    }

    int64_t checked() const {
        if (rt::rtGadgetGetState(none)) return 0;
        if (rt::rtGadgetGetState(server)) return 1;
        if (rt::rtGadgetGetState(pac)) return 2;
        return -1;
    }

    ProxyDialogFields fields() const {
        return {checked(), rt::rtGadgetGetText(serverField), rt::rtGadgetGetText(pacField),
                rt::rtGadgetGetText(username), rt::rtGadgetGetText(password)};
    }
};

void showProxyImage(int64_t gadget) {
    const float scale = GetDisplayScale();
    const int64_t image = rt::rtArtworkImage(-1, "proxy", scale > 1.0f ? 2 : 1);
    if (!image) return;
    const int side = static_cast<int>(std::lround(48.0 * scale));
    rt::rtImageResize(image, side, side);
    rt::rtGadgetSetState(gadget, image);
    rt::rtImageFree(image);
}

}  // namespace

ProxyFieldMissing missingProxyField(const ProxyDialogFields& fields) {
    if (fields.checked == 1 && trimSpaces(fields.server).empty()) return ProxyFieldMissing::Server;
    if (fields.checked == 2 && trimSpaces(fields.pacFile).empty())
        return ProxyFieldMissing::PacFile;
    return ProxyFieldMissing::None;
}

void storeProxyFields(const ProxyDialogFields& fields, ProxySettings& settings) {
    if (fields.checked >= 0) settings.selection = fields.checked;
    settings.server = fields.server;
    settings.pacFile = fields.pacFile;
    settings.username = fields.username;
    settings.password = fields.password;
}

int64_t initialProxyOption(const ProxySettings& settings, bool pacAvailable) {
    if (settings.selection == 2 && !pacAvailable) return 0;
    if (settings.selection >= 0 && settings.selection <= 2) return settings.selection;
    return -1;
}

int getProxyDialog(ProxySettings& settings, int64_t parentWindow, const std::string& language) {
    const ConfigDialogWindow opened =
        openConfigDialog(rt::rtDialogDefinition("getProxy"), "getProxy", parentWindow, kProc,
                         kSource, logTag(157), logTag(175));
    if (!opened.window) return 0;
    const int64_t dialog = opened.dialog;
    const int64_t window = opened.window;

    const ProxyGadgets g(dialog);
    showProxyImage(g.image);
    if (!language.empty()) getProxy_LoadLanguage(language);
    rt::rtWindowSetTitle(window, getProxy_Text(ProxyText::Title));
    rt::rtGadgetSetText(g.none, getProxy_Text(ProxyText::NoProxy));
    rt::rtGadgetSetText(g.server, getProxy_Text(ProxyText::UseProxyServer));
    rt::rtGadgetSetText(g.pac, getProxy_Text(ProxyText::AutoConfiguration));
    rt::rtGadgetSetText(g.userLabel, getProxy_Text(ProxyText::Authentication));
    rt::rtGadgetSetText(g.usernameLabel, getProxy_Text(ProxyText::Username));
    rt::rtGadgetSetText(g.passwordLabel, getProxy_Text(ProxyText::Password));
    rt::rtGadgetSetText(g.ok, getProxy_Text(ProxyText::Save));
    rt::rtGadgetSetText(g.cancel, getProxy_Text(ProxyText::Cancel));
    rt::rtGadgetSetText(g.serverField, settings.server);
    rt::rtGadgetSetText(g.pacField, settings.pacFile);
    rt::rtGadgetSetText(g.username, settings.username);
    rt::rtGadgetSetText(g.password, settings.password);

    const bool pacAvailable = isPacAvailable();
    if (!pacAvailable) rt::rtGadgetDisable(g.pac, 1);
    const int64_t option = initialProxyOption(settings, pacAvailable);
    if (option == 0) rt::rtGadgetSetState(g.none, 1);
    if (option == 1) rt::rtGadgetSetState(g.server, 1);
    if (option == 2) rt::rtGadgetSetState(g.pac, 1);
    g.enableFor(option);
    rt::rtDialogRefresh(dialog);
    rt::rtShortcutAdd(window, 27, kProxyDialogEscape);

    for (bool open = true; open;) {
        const int type = rt::rtEventWait();
        if (type == rt::kEventNone && !rt::rtWindowIsValid(window)) break;
        if (rt::rtEventClosesWindow(type, window)) break;
        if (type == rt::kEventMenu && rt::rtEventMenuId() == kProxyDialogEscape) break;
        if (type != rt::kEventGadget) continue;
        const int64_t gadget = rt::rtEventObject();
        if (gadget == g.none) {
            g.enableFor(0);
        } else if (gadget == g.server) {
            g.enableFor(1);
            rt::rtGadgetFocus(g.serverField);
        } else if (gadget == g.pac) {
            g.enableFor(2);
            rt::rtGadgetFocus(g.pacField);
        } else if (gadget == g.cancel && rt::rtEventSubType() == rt::kEventLeftClick) {
            open = false;
        } else if (gadget == g.ok && rt::rtEventSubType() == rt::kEventLeftClick) {
            const ProxyDialogFields fields = g.fields();
            switch (missingProxyField(fields)) {
                case ProxyFieldMissing::Server:
                    rt::rtGadgetSetColor(g.serverField, rt::kColorBack, kProxyFieldMissingColour);
                    break;
                case ProxyFieldMissing::PacFile:
                    rt::rtGadgetSetColor(g.pacField, rt::kColorBack, kProxyFieldMissingColour);
                    break;
                case ProxyFieldMissing::None:
                    storeProxyFields(fields, settings);
                    open = false;
                    break;
            }
        }
    }

    closeConfigDialog(opened);
    return 1;
}

}  // namespace kv::client
