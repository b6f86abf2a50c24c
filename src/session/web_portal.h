// The provider's web portal: the address of a portal page that opens already logged in, for a
// logged-in session. Providers of version 4.1.2 and later issue a web session id
// ("getWebSession"); older ones take a challenge login through "phpAutoLogin.php".
#pragma once

#include <string>

#include "session/session.h"

namespace kv {

// The work behind the exported kessvoAutoLogin: the portal address of `page` (a path below the
// provider address, perhaps with its own query) in `language` ("" for none). "" on failure:
// 64/77 handle, 66 not connected, the envelope's code for a failed "getWebSession" (last error 0
// after a successful one); the old route leaves the last error as it was.
std::string kessvoAutoLogin(SdkSession* session, const std::string& page,
                            const std::string& language);

// The old providers' route: two GETs of "phpAutoLogin.php" (challenge, then proof). The portal
// address, or "".
std::string OldAutoLogin(SdkSession* session, const std::string& page, const std::string& language);

// Reads the first answer of "phpAutoLogin.php": "OK|challenge|session parameter" with a
// challenge of 11 to 29 characters and a parameter that passes isSessionParameter. 1 with both
// set; 0 when field 1 is not "OK"; -1 when the challenge or parameter is unusable.
int readAutoLoginChallenge(const std::string& answer, std::string* challenge,
                           std::string* parameter);

}  // namespace kv
