// The session prologue: the one sequence with which the client's operations open a library
// session with the account of the settings, log in and refresh the stored account values. The
// session's handle is kept in program().session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/app/frame_services.h"
#include "foundation/logger.h"

namespace kv::client {

// Where a log line of a shared step says it was written: the procedure and source names of the
// operation it serves and the line's stable tag (logTag), so that the line reads the same
// whichever helper writes it.
struct LogPlace {
    std::string_view proc;
    std::string_view file;
    int line = 0;
};

struct PrologueSteps {
    bool logCreationFailure = true;  // log "ERROR: Session creation failed [code]"
    bool logLoginFailure = false;    // log "ERROR: Login failed (code)"
    bool refreshHolderName = true;   // account holder's name refresh
    bool refreshConfiguration = true;
    bool showAdvertisement = true;
    // The operation whose lines these are, and the tags of its lines.
    std::string_view proc = "main";
    std::string_view file = "main";
    int creationLine = logTag(1071);
    int proxyLine = logTag(1087);
    int loginLine = logTag(1097);
    int configurationLine = logTag(1108);
};

// The step at which the prologue failed.
enum class PrologueStep { None, Creation, Login };

// Runs the steps up to the operation's own work. 0 when logged in (the session in
// program().session); otherwise the library's code of the failure (never 0), after the error box,
// with `*failedStep` (when given) naming the step. A session whose login failed is freed:
// program().session is 0 after any failure, and a retry starts from a new session.
int64_t RunSessionPrologue(const PrologueSteps& steps, PrologueStep* failedStep = nullptr);

// The identity file handed to new sessions: program().identityFile when that file has content, else
// "".
std::string identityFileForSession();

// Sets the proxy for `url` under the settings' proxy choice on a session and returns the proxy
// set. When the library refuses it the warning is logged and the session goes on with a direct
// connection (the empty proxy is returned).
// The warning is logged at `place`.
ResolvedProxy applySessionProxy(int64_t session, const std::string& url,
                                const LogPlace& place = {"applySessionProxy", "main",
                                                         logTag(1087)});

// A failure code to report: the library's code, or `fallback` when the library gave none.
int64_t failureCode(int64_t fallback);

}  // namespace kv::client
