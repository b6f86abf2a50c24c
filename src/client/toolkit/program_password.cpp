/*
 * Decides whether an operation may go on by hashing the client key and passwords with SHA-256 and
 * comparing the result with the check value in the settings. CheckProgramPassword chooses the way:
 * with the password switched on, AskPassword gets the text from the installed prompt and
 * ProgramPasswordMatches tests it; otherwise the digest is rebuilt without a typed part. The
 * prompt is a replaceable function pointer shared by the whole program.
 */
#include "client/toolkit/program_password.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "foundation/logger.h"
#include "foundation/secret_text.h"

namespace kv::client {

namespace {

constexpr const char* kSource = "dlgAskPassword";
// Longer input is not a password anyone types; the rest of the line is dropped.
constexpr size_t kMaxPasswordBytes = 4096;

// Never null, because the setter puts the console prompt in place of a null pointer; AskPassword
// therefore calls it unchecked.
ProgramPasswordPrompt installedPrompt = askProgramPasswordOnConsole;

std::string upper(std::string text) {
    // The cast is needed because toupper is undefined for negative values, which a plain char
    // above 127 may have.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        // Reading single bytes without a buffer leaves everything after the newline in a pipe for
        // the next reader. End of input or an error returns what has arrived so far.
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0 || c == '\n') break;
        if (line.size() < kMaxPasswordBytes) line.push_back(c);
    }
    // A line ending in CR LF would otherwise carry the CR into the digest.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    c = 0;
    return line;
}

}  // namespace

bool ProgramPasswordMatches(const std::string& typed, const std::string& expectedKey,
                            const std::string& accountPassword) {
    if (typed.empty()) return false;
    // The order of the parts is part of the check value: changing it here would make stored values
    // fail.
    const SecretText joined = accountPassword.empty()
                                  ? std::string(typed)
                                  : program().clientKey + typed + accountPassword;
    const std::string digest = cryptoHashOfStringStr("sha-256", joined);
    // The test for an empty digest keeps a failed hash from matching an empty expected key.
    return !digest.empty() && upper(digest) == upper(expectedKey);
}

void setProgramPasswordPrompt(ProgramPasswordPrompt prompt) {
    installedPrompt = prompt ? prompt : askProgramPasswordOnConsole;
}

std::string askProgramPasswordOnConsole() {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    bool echoOff = false;
    if (terminal) {
        std::fprintf(stderr, "%s ", GetMainText(MainText::EnterProgramPassword).c_str());
        std::fflush(stderr);
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // TCSAFLUSH also throws away input typed before the prompt. The saved state is put
            // back below only if this call succeeded.
            echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    std::string typed = readLine(STDIN_FILENO);
    if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's own Return was not echoed, so the line is ended here.
    if (terminal) std::fputc('\n', stderr);
    return typed;
}

int AskPassword(const std::string& expectedKey, const std::string& accountPassword) {
    KV_LOG(kLogVerb, kSource, logTag(22), "ask user about his password");
    const SecretText typed = installedPrompt();
    KV_LOG(kLogVerb, kSource, logTag(91), "close password dialogue");
    const bool accepted = ProgramPasswordMatches(typed, expectedKey, accountPassword);
    return accepted ? 1 : 0;
}

int CheckProgramPassword() {
    const ClientSettings& s = program().settings;
    if (s.usePass == 1) {
        if (AskPassword(s.secKey, s.kessvoPassword) == 1) return 1;
        tell::refusal(GetMainText(MainText::ClientTitle), GetMainText(MainText::PasswordInvalid));
        return 0;
    }
    const SecretText joined = program().clientKey + s.kessvoPassword;
    const std::string digest = cryptoHashOfStringStr("sha-256", joined);
    // Compared as it stands: letter case counts here, unlike in ProgramPasswordMatches.
    if (!digest.empty() && digest == s.secKey) return 1;
    tell::refusal(GetMainText(MainText::ClientTitle),
                  GetMainText(MainText::PasswordInvalid) + " [security alert]");
    return 0;
}

}  // namespace kv::client
