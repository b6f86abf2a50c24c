// Making a provider configuration the client's own, and the start-up check that the client has an
// account and a provider to work with.
//
// A configuration is applied whole or not at all: the templates and the logo are first written
// into a private staging folder inside the user folder (0700, files 0600), then renamed over their
// targets; the settings record changes only after every file is in place and the settings file
// was written. A text that does not parse, a file member that is not Base64, a file that cannot be
// written or a settings file that cannot be saved leave the previous settings and files as they
// were. Main thread only: the settings record is not locked.
#pragma once

#include <string>

#include "client/app/settings.h"

namespace kv::client {

enum class ApplyOutcome {
    Applied,
    NotAnObject,  // the text is not a JSON object: nothing read from it
    BadFile,      // a template or logo member is not Base64
    NotWritten,   // a file or the settings file could not be written; everything rolled back
};

// Applies `configuration` (the provider configuration JSON) as described above and reports how
// it went; the reason of a refusal is logged at CRIT level.
ApplyOutcome applyProviderConfiguration(const std::string& configuration);

// The frame's entry: applyProviderConfiguration, returning 0 in every case.
int ProcessNewConfiguration(const std::string& configuration);

// The start-up check: nothing when the account is complete; a single configuration download for
// the stored provider when only its data record is missing; otherwise the configuration wizard,
// whose result is stored, and the check again.
void CheckConfiguration();

// Stores what the configuration wizard handed back: the configuration (applied as above), the
// account password and the proxy choice, the account members of the configuration, the sender
// addresses where none are set, and the check value of the password gate; then saves and reloads
// the settings. False when `configuration` (trimmed) is not a JSON object or was not applied:
// nothing of it is stored then.
bool storeWizardResult(const std::string& configuration, const std::string& password,
                       const ProxySettings& proxy);

// Makes ProcessNewConfiguration and CheckConfiguration the frame's entries.
void installConfigurationServices();

}  // namespace kv::client
