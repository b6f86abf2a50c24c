#include "client/toolkit/toolkit_windows.h"

#include "client/app/frame_services.h"
#include "client/toolkit/ad_window.h"
#include "client/toolkit/password_dialog.h"
#include "client/toolkit/program_password.h"
#include "client/toolkit/progress_windows.h"

namespace kv::client {

void installToolkitWindows() {
    FrameServices services = frameServices();
    services.InitProgressCallbacks = InitProgressCallbacks;
    services.ProgressWindowOpen = ProgressWindowOpen;
    services.ProgressWindowUpdate = ProgressWindowUpdate;
    services.ProgressWindowClose = ProgressWindowClose;
    services.ShowAdWindow = ShowAdWindow;
    installFrameServices(services);
    setProgramPasswordPrompt(askProgramPasswordInDialog);
}

}  // namespace kv::client
