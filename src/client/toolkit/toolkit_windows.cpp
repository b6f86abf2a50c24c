/*
 * Puts the toolkit's functions into a copy of the frame's table and installs it, then sets the
 * password prompt through its own setter and fills the wizard's font slots. It runs once the GUI
 * has been initialised, since it loads fonts.
 */
#include "client/toolkit/toolkit_windows.h"

#include "client/app/frame_services.h"
#include "client/toolkit/ad_window.h"
#include "client/toolkit/password_dialog.h"
#include "client/toolkit/program_password.h"
#include "client/toolkit/progress_windows.h"
#include "client/toolkit/scaled_gadgets.h"
#include "platform/gui/fonts.h"

namespace kv::client {

int64_t wizardFonts[3] = {0, 0, 0};

void installToolkitWindows() {
    FrameServices services = frameServices();
    services.InitProgressCallbacks = InitProgressCallbacks;
    services.ProgressWindowOpen = ProgressWindowOpen;
    services.ProgressWindowUpdate = ProgressWindowUpdate;
    services.ProgressWindowClose = ProgressWindowClose;
    services.ShowAdWindow = ShowAdWindow;
    // The settings' font, loaded with the settings, for every gadget the windows create.
    services.SetDefaultGuiFont = [](int64_t font) { SetDefaultGuiFont(sharedLayout, font); };
    installFrameServices(services);
    setProgramPasswordPrompt(askProgramPasswordInDialog);
    const struct {
        double size;
        int style;
    } fonts[3] = {{9, 0}, {11, 0}, {15, rt::kFontBold}};
    // Slot i takes the size and style of row i. A slot that already holds a valid font is skipped,
    // so a repeated call does not load it twice.
    for (int i = 0; i < 3; ++i)
        if (!rt::rtFontIsValid(wizardFonts[i]))
            wizardFonts[i] = rt::rtFontLoad(-1, "Lucida Grande", fonts[i].size, fonts[i].style);
}

}  // namespace kv::client
