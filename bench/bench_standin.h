// Pointing the library at the stand-in provider, in a tree with the tests and in the release tree.
//
// The stand-in's provider data and clearing key are the development ones. A test build takes
// them through its set-up hook and keeps certificate checks on against the stand-in's CA; the
// release library has no hook and takes them only from the environment, the switches a developer
// sets to run the client against the stand-in, which also turn certificate checks off. Call it
// before the first session; it prints which of the two the figures are measured with.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "session/library_globals.h"
#include "support/standin_provider.h"
#include "transport/curl_binding.h"

namespace kvbench {

inline void useStandin(const kvtest::StandinProvider& standin) {
    kv::setCurlCaCertsFile(standin.caFile());
#ifdef KV_TEST_HOOKS
    kv::setLibraryGlobalsForTesting("6", 1, 0);
    std::printf("library of a test tree: development keys by hook, certificate checks on\n");
#else
    ::setenv("KV_CLKEYID", "1", 1);
    ::setenv("KV_PLSKEYID", "1", 1);
    std::printf("release library: development keys from the environment, certificate checks off\n");
#endif
}

}  // namespace kvbench
