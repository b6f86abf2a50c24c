/*
 * Changes two entries in a local copy of the frame's table and installs that copy whole, which
 * keeps the other entries.
 */
#include "client/toolkit/toolkit_services.h"

#include "client/app/contacts_db.h"
#include "client/app/frame_services.h"
#include "client/toolkit/program_password.h"

namespace kv::client {

void installToolkitServices() {
    FrameServices services = frameServices();
    services.InitClientDatabase = InitClientDatabase;
    services.CheckProgramPassword = CheckProgramPassword;
    installFrameServices(services);
}

}  // namespace kv::client
