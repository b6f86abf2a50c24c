// A small host program of libkessvo2.so with signal handling of its own, as services and tools
// have: it loads the library as any host does (dlopen and the exported names, nothing of the
// library's insides), opens a container, which gives the library a work folder, and then does
// what its standard input says while signals come. What its own handler is handed goes to
// standard output, one line per signal.
//
//   signal_host LIBRARY HANDLING SIGNAL CA_FILE URL PROVIDER_DATA_FILE USER PASSWORD IDENTITY
//               CONTAINER
//
// HANDLING is the host's own way with SIGNAL (a number):
//   default   the default action, set before the library is used
//   ignored   ignored, set before the library is used
//   plain     a plain handler that counts, set before the library is used
//   siginfo   an SA_SIGINFO handler, set before the library is used
//   exits     a handler that ends the process with _exit(3), set before the library is used
//   chains    an SA_SIGINFO handler set after the library's first use, which hands each signal
//             on to the action it replaced, as language runtimes do
//   unloads   as chains, and the library is closed (dlclose) before the signals come; first it
//             is opened and closed once unused, and must still be mapped afterwards (exit 26)
// Commands, one a line: "extract INDEX TARGET" extracts a part, "compose SOURCE TARGET" composes
// a container to alice@example.com holding the file SOURCE, "close" ends the opened container,
// "quit" ends the program with 0. Answers: "ready" once the container is open, "extracted N",
// "composed N" (N the operation's handle, 0 on failure), "closed N".
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kessvo.h"

namespace {

struct sigaction replaced;

// Writes "NAME code=C value=V sender=P\n" with async-signal-safe calls only.
void report(const char* name, const siginfo_t* info) {
    char line[160];
    size_t at = 0;
    const auto text = [&](const char* s) {
        while (*s && at < sizeof line - 1) line[at++] = *s++;
    };
    const auto number = [&](long n) {
        char digits[24];
        size_t count = 0;
        const bool negative = n < 0;
        unsigned long u = negative ? 0UL - (unsigned long)n : (unsigned long)n;
        do digits[count++] = char('0' + u % 10);
        while ((u /= 10) != 0);
        if (negative) text("-");
        while (count > 0 && at < sizeof line - 1) line[at++] = digits[--count];
    };
    text(name);
    if (info != nullptr) {
        text(" code=");
        number(info->si_code);
        text(" value=");
        number(info->si_value.sival_int);
        text(" sender=");
        number(info->si_pid);
    }
    text("\n");
    const ssize_t ignored = ::write(STDOUT_FILENO, line, at);
    (void)ignored;
}

void plainHandler(int) {
    report("plain", nullptr);
}

void infoHandler(int, siginfo_t* info, void*) {
    report("siginfo", info);
}

void exitingHandler(int) {
    report("exits", nullptr);
    ::_exit(3);
}

void chainingHandler(int signal, siginfo_t* info, void* context) {
    report("chains", info);
    if (replaced.sa_flags & SA_SIGINFO)
        replaced.sa_sigaction(signal, info, context);
    else if (replaced.sa_handler != SIG_DFL && replaced.sa_handler != SIG_IGN)
        replaced.sa_handler(signal);
}

void install(int signal, void (*plain)(int), void (*withInfo)(int, siginfo_t*, void*),
             struct sigaction* before = nullptr) {
    struct sigaction action {};
    if (withInfo != nullptr) {
        action.sa_sigaction = withInfo;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
        action.sa_handler = plain;
        action.sa_flags = SA_RESTART;
    }
    if (::sigaction(signal, &action, before) != 0) ::_exit(20);
}

template <typename Function>
Function bound(void* library, const char* name) {
    void* found = ::dlsym(library, name);
    if (found == nullptr) {
        std::cerr << "missing " << name << "\n";
        ::_exit(21);
    }
    return reinterpret_cast<Function>(found);
}

// Whether a file of that name is mapped into this process.
bool mapped(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() > name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    return false;
}

const kessvo_char* text(const std::string& utf8) {
    return reinterpret_cast<const kessvo_char*>(utf8.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11) {
        std::cerr << "usage: signal_host LIBRARY HANDLING SIGNAL CA_FILE URL PROVIDER_DATA_FILE "
                     "USER PASSWORD IDENTITY CONTAINER\n";
        return 2;
    }
    const std::string handling = argv[2];
    const int signal = ::atoi(argv[3]);
    if (handling == "default")
        install(signal, SIG_DFL, nullptr);
    else if (handling == "ignored")
        install(signal, SIG_IGN, nullptr);
    else if (handling == "plain")
        install(signal, plainHandler, nullptr);
    else if (handling == "siginfo")
        install(signal, nullptr, infoHandler);
    else if (handling == "exits")
        install(signal, exitingHandler, nullptr);
    else if (handling != "chains" && handling != "unloads")
        return 2;

    if (handling == "unloads") {
        void* unused = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (unused == nullptr || ::dlclose(unused) != 0 || !mapped(argv[1])) return 26;
    }
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::cerr << ::dlerror() << "\n";
        return 22;
    }
    bound<kessvoSetSingleByteEncoded_fn>(library, "kessvoSetSingleByteEncoded")(1);
    bound<kessvoSetCACertFile_fn>(library, "kessvoSetCACertFile")(text(argv[4]));
    std::stringstream providerData;
    providerData << std::ifstream(argv[6]).rdbuf();
    const int64_t session = bound<kessvoNewSession_fn>(library, "kessvoNewSession")(
        text(argv[5]), text(providerData.str()), text(argv[7]), text(argv[8]), text(argv[9]));
    if (session == 0 || bound<kessvoLogin_fn>(library, "kessvoLogin")(session) != 1) return 23;
    const int64_t opened = bound<kessvoDecryptContainer_fn>(library, "kessvoDecryptContainer")(
        session, text(argv[10]));
    if (opened == 0) return 24;
    const auto extract = bound<kessvoParseExtractFile_fn>(library, "kessvoParseExtractFile");
    const auto cleanup = bound<kessvoCleanup_fn>(library, "kessvoCleanup");
    const auto compose = bound<kessvoComposeVelmo_fn>(library, "kessvoComposeVelmo");

    if (handling == "chains" || handling == "unloads")
        install(signal, nullptr, chainingHandler, &replaced);
    // The library stays mapped (it is linked never to be unloaded), so the functions bound above
    // stay callable too.
    if (handling == "unloads" && ::dlclose(library) != 0) return 25;

    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.rfind("extract ", 0) == 0) {
            const size_t blank = line.find(' ', 8);
            const int64_t index = ::atoll(line.substr(8, blank - 8).c_str());
            std::cout << "extracted " << extract(opened, index, text(line.substr(blank + 1)))
                      << std::endl;
        } else if (line.rfind("compose ", 0) == 0) {
            const size_t blank = line.find(' ', 8);
            const std::string list = "{\"" + line.substr(8, blank - 8) + "\":{}}";
            std::cout << "composed "
                      << (compose(session, text(line.substr(blank + 1)), text(list),
                                  text("Grüße 😀"), text("alice@example.com"), text("Signale"),
                                  text("Bob"), text(""), 7) != 0)
                      << std::endl;
        } else if (line == "close")
            std::cout << "closed " << cleanup(opened) << std::endl;
        else if (line == "quit")
            return 0;
    }
    return 0;
}
