#include <cstdio>

#include "client/app/client_info.h"

int main() {
    std::printf("%s\n", kv::client::versionLine().c_str());
    return 0;
}
