/*
 * Hands the process arguments to ProgramEntry and returns its exit status.
 */
#include "client/app/main_frame.h"

int main(int argc, char** argv) {
    return kv::client::ProgramEntry(argc, argv);
}
