// Starting a password reset: the provider lookup service is asked to reset the password of the
// account of an e-mail address; the library only reports the service's verdict.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// The work behind the exported kessvoResetPassword. The address is trimmed of blanks and
// lower-cased, and its SHA-256 goes to one lookup host through a temporary session that carries
// the proxy. Returns the last error it leaves: 0 reset started, 5 NOSUPPORT or INVALID,
// 54 NOACCESS (too many resets), 55 ERROR, 59 any other or no status or an answer that is not
// JSON, 58 / 52 / 59 request not delivered, 64 empty address, the proxy's code, 75 when no
// session could be made.
int64_t kessvoResetPassword(const std::string& email, const std::string& proxy,
                            const std::string& proxyUser, const std::string& proxyPassword);

}  // namespace kv
