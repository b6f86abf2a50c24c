// The leak check at exit in a process that loaded a library with thread-local variables. The
// sanitizer once took a dynamic TLS block that starts 16 bytes past a page boundary for one that
// carries an old glibc header and scanned a range made up from the bytes before it: the check
// crashed ("Tracer caught signal 11") after every test had passed, in about one run in a few
// hundred. Here a thread holding such a block is alive at exit, every time; the test programs'
// sanitizer settings must let the check end cleanly, so this program fails without them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <thread>

namespace {

using BlockOf = void* (*)();

// Blocks of a size class follow each other at a fixed distance, so one in some hundred threads
// gets a block at the offset; the bound only ends a search that something else went wrong in.
constexpr int kMostThreads = 20000;

TEST(LeakCheckAtExit, EndsCleanlyWithAThreadLocalBlockSixteenBytesPastAPage) {
    void* module = dlopen(KV_BINARY_DIR "/lib/libkv_test_thread_local.so", RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto blockOf = reinterpret_cast<BlockOf>(dlsym(module, "kvTestThreadLocalBlock"));
    ASSERT_NE(blockOf, nullptr);
    bool parked = false;
    for (int i = 0; i < kMostThreads && !parked; ++i) {
        std::promise<bool> atOffset;
        std::future<bool> answer = atOffset.get_future();
        std::thread thread([&atOffset, blockOf] {
            const bool hit = reinterpret_cast<uintptr_t>(blockOf()) % 4096 == 16;
            atOffset.set_value(hit);
            while (hit) pause();  // alive, with its block, when the process exits
        });
        parked = answer.get();
        if (parked)
            thread.detach();
        else
            thread.join();
    }
    ASSERT_TRUE(parked) << "no thread got a block at the offset";
}

}  // namespace
