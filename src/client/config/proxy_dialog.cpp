/*
 * Shows a modal dialog that edits a proxy record in place. getProxyDialog opens the window, and
 * ProxyDialogWindow fills the controls from the record in build() and then answers events in run()
 * until the loop ends. The rules that need no window, namely which field is missing, what is
 * stored and which option is shown first, are free functions working on plain ProxyDialogFields
 * and ProxySettings. The record's texts change only in storeProxyFields, after the check for
 * missing fields has passed.
 */
#include "client/config/proxy_dialog.h"

#include <cmath>

#include "client/app/client_texts.h"
#include "client/config/config_dialog_window.h"
#include "client/config/proxy_auto_config.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/gui/artwork.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/windows.h"

namespace kv::client {
namespace {

constexpr const char* kProc = "getProxyDialog";
constexpr const char* kSource = "getProxy";

// The dialog's controls by their names in the definition.
struct ProxyGadgets {
    int64_t image, none, server, pac, serverField, pacField, userLabel, usernameLabel,
        passwordLabel, username, password, ok, cancel;

    // Looks every control up once by name, so the dialog must already exist. The names must match
    // those in the dialog definition.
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
        // Each field is disabled for the options that do not use it. Option 2, for example, turns
        // off only the server field, and -1 matches no comparison, so all four stay usable.
        rt::rtGadgetDisable(pacField, option == 0 || option == 1);
        rt::rtGadgetDisable(serverField, option == 0 || option == 2);
        rt::rtGadgetDisable(username, option == 0);
        rt::rtGadgetDisable(password, option == 0);
    }

    // The options are asked in a fixed order and the first one set wins. The result uses the same
    // numbers as ProxySettings::selection, which is why storeProxyFields can copy it over
    // directly.
    int64_t checked() const {
        if (rt::rtGadgetGetState(none)) return 0;
        if (rt::rtGadgetGetState(server)) return 1;
        if (rt::rtGadgetGetState(pac)) return 2;
        return -1;
    }

    ProxyDialogFields fields() const {
        // The values are matched by position, so their order must follow the members of
        // ProxyDialogFields; swapping two of the texts would still compile.
        return {checked(), rt::rtGadgetGetText(serverField), rt::rtGadgetGetText(pacField),
                rt::rtGadgetGetText(username), rt::rtGadgetGetText(password)};
    }
};

// Picks the larger artwork variant above scale 1.0 and then resizes it to 48 units times the
// scale, rounded: scale 1.25 gives 60 pixels, scale 2 gives 96. When there is no artwork the
// gadget stays as it is and the dialog works without it.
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

// Trims only for the test, so a server of three blanks counts as missing while the text itself is
// not changed. Options 0 and -1 need nothing and pass.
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

int64_t initialProxyOption(ProxySettings& settings, bool pacAvailable) {
    // This comes before the range check, so that a PAC choice without an evaluator is returned as
    // 0. A selection outside 0 to 2, such as 7, is left in the record and gives -1, which checks
    // no option.
    if (settings.selection == 2 && !pacAvailable) settings.selection = 0;
    if (settings.selection >= 0 && settings.selection <= 2) return settings.selection;
    return -1;
}

namespace {

// The dialog: the three options enable the fields they use; Save stores the fields when the
// chosen option has what it needs (else its field turns red), Cancel, Escape and the close box
// keep the settings as they were.
class ProxyDialogWindow {
  public:
    // Keeps a reference to the caller's record, which must therefore outlive the window. The
    // gadget ids are read from the opened dialog here, so the window must have been opened
    // successfully.
    ProxyDialogWindow(const ConfigDialogWindow& opened, ProxySettings& settings)
        : opened_(opened), g_(opened.dialog), settings_(settings) {}

    void build(const std::string& language) {
        showProxyImage(g_.image);
        // The language has to be loaded before the first getProxy_Text below, or the labels would
        // come from the texts loaded earlier.
        if (!language.empty()) getProxy_LoadLanguage(language);
        rt::rtWindowSetTitle(opened_.window, getProxy_Text(ProxyText::Title));
        rt::rtGadgetSetText(g_.none, getProxy_Text(ProxyText::NoProxy));
        rt::rtGadgetSetText(g_.server, getProxy_Text(ProxyText::UseProxyServer));
        rt::rtGadgetSetText(g_.pac, getProxy_Text(ProxyText::AutoConfiguration));
        rt::rtGadgetSetText(g_.userLabel, getProxy_Text(ProxyText::Authentication));
        rt::rtGadgetSetText(g_.usernameLabel, getProxy_Text(ProxyText::Username));
        rt::rtGadgetSetText(g_.passwordLabel, getProxy_Text(ProxyText::Password));
        rt::rtGadgetSetText(g_.ok, getProxy_Text(ProxyText::Save));
        rt::rtGadgetSetText(g_.cancel, getProxy_Text(ProxyText::Cancel));
        rt::rtGadgetSetText(g_.serverField, settings_.server);
        rt::rtGadgetSetText(g_.pacField, settings_.pacFile);
        rt::rtGadgetSetText(g_.username, settings_.username);
        rt::rtGadgetSetText(g_.password, settings_.password);

        const bool pacAvailable = isPacAvailable();
        if (!pacAvailable) rt::rtGadgetDisable(g_.pac, 1);
        // May change the record's selection as well as return the option, so it runs before the
        // option gadgets are set.
        const int64_t option = initialProxyOption(settings_, pacAvailable);
        if (option == 0) rt::rtGadgetSetState(g_.none, 1);
        if (option == 1) rt::rtGadgetSetState(g_.server, 1);
        if (option == 2) rt::rtGadgetSetState(g_.pac, 1);
        // No event handler is registered until run(), so the fields are matched to the initial
        // option by hand here.
        g_.enableFor(option);
        rt::rtDialogRefresh(opened_.dialog);
    }

    void run() {
        // The handlers capture this local loop by reference. That holds because they are called
        // only while loop.run() is running, before the loop goes out of scope.
        WindowLoop loop(opened_.window);
        loop.onEvent(g_.none, [this](int) { g_.enableFor(0); })
            .onEvent(g_.server, [this](int) { onOption(1, g_.serverField); })
            .onEvent(g_.pac, [this](int) { onOption(2, g_.pacField); })
            .onClick(g_.cancel, [&loop] { loop.end(); })
            .onClick(g_.ok,
                     [this, &loop] {
                         if (onSave()) loop.end();
                     })
            .onKey(kKeyEscape, kProxyDialogEscape, [&loop] { loop.end(); });
        loop.run();
    }

  private:
    void onOption(int64_t option, int64_t field) const {
        // The field is enabled before it gets the focus, because the option chosen before may have
        // left it disabled.
        g_.enableFor(option);
        rt::rtGadgetFocus(field);
    }

    // True when the fields were stored.
    bool onSave() {
        // One snapshot is both checked and stored, so what is written is exactly what passed the
        // check.
        const ProxyDialogFields fields = g_.fields();
        switch (missingProxyField(fields)) {
            case ProxyFieldMissing::Server:
                // Returning false keeps the loop running, so the dialog stays open with everything
                // typed and the user can fill in the coloured field.
                rt::rtGadgetSetColor(g_.serverField, rt::kColorBack, kProxyFieldMissingColour);
                return false;
            case ProxyFieldMissing::PacFile:
                rt::rtGadgetSetColor(g_.pacField, rt::kColorBack, kProxyFieldMissingColour);
                return false;
            case ProxyFieldMissing::None:
                break;
        }
        storeProxyFields(fields, settings_);
        return true;
    }

    const ConfigDialogWindow opened_;
    const ProxyGadgets g_;
    ProxySettings& settings_;
};

}  // namespace

int getProxyDialog(ProxySettings& settings, int64_t parentWindow, const std::string& language) {
    const ConfigDialogWindow opened =
        openConfigDialog(rt::rtDialogDefinition("getProxy"), "getProxy", parentWindow, kProc,
                         kSource, logTag(157), logTag(175));
    // Without a window there is nothing to build or close, and the record has not been touched.
    if (!opened.window) return 0;
    ProxyDialogWindow dialog(opened, settings);
    // build() has to come before run(), since it fills the controls that the handlers read. The
    // window is closed only after the loop has returned.
    dialog.build(language);
    dialog.run();
    closeConfigDialog(opened);
    return 1;
}

}  // namespace kv::client
