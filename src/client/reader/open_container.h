// The road from a received container's path to its decrypted message: existence, the program
// password, the plain header (payment requests go their own way), the library session with its
// login retry through the settings, the decryption and the reading of the message's fields. A
// failure has shown its box and written no file.
#pragma once

#include <functional>
#include <string>

#include "client/app/session_prologue.h"
#include "client/reader/opened_message.h"

namespace kv::client {

enum class OpenOutcome {
    Failed,          // the box is shown; nothing to display
    PaymentRequest,  // the payment-request window takes the container (message.containerFile)
    Ready,           // message filled, session still logged in (program().session)
};

// The path as given on the command line: a path behind a scheme prefix ("x://path") loses it.
std::string containerPathFromArgument(const std::string& argument);

// True for the plain header of a payment request with its document (Type "dunrix", more than
// one file).
bool isPaymentRequestHeader(const std::string& plainHeader);

// Runs the session prologue with `steps` into program().session; while the password is refused and
// the user wants to mend it, `openSettings` (the settings dialog when empty) runs and the prologue
// starts again. True when logged in.
bool logInWithRetry(const PrologueSteps& steps, const std::function<void()>& openSettings = {});

// Runs the road for the container of option "i". `openSettings` is what a "Yes" to the wrong
// password question runs before the next try (the settings dialog when empty).
OpenOutcome openReceivedContainer(OpenedMessage& message,
                                  const std::function<void()>& openSettings = {});

}  // namespace kv::client
