// The program entry: the one place above every client subsystem. It puts each subsystem's entry
// points into the application frame (the frame never includes a subsystem), then runs the frame.
#include "client/app/main_frame.h"
#include "client/config/provider_configuration.h"
#include "client/config/proxy_choice.h"
#include "client/toolkit/toolkit_services.h"

int main(int argc, char** argv) {
    // Client configuration: per-URL proxy resolution with proxy auto-configuration.
    kv::client::installProxyResolution();
    // Client configuration: applying a provider configuration and the start-up check.
    kv::client::installConfigurationServices();
    // Toolkit: the contacts database and the program password gate.
    kv::client::installToolkitServices();
    return kv::client::ProgramEntry(argc, argv);
}
