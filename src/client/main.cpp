// The program entry: the one place above every client subsystem. It puts each subsystem's entry
// points into the application frame (the frame never includes a subsystem), then runs the frame.
#include "client/app/main_frame.h"
#include "client/config/proxy_choice.h"

int main(int argc, char** argv) {
    // Client configuration: per-URL proxy resolution with proxy auto-configuration.
    kv::client::installProxyResolution();
    return kv::client::ProgramEntry(argc, argv);
}
