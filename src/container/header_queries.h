// Queries on the header of an opened container: the value of one key, and the sender's
// authentication level as its certificate states it. Only objects that hold an opened container
// and its message key answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/identity_query.h"
#include "session/session.h"

namespace kv {

// The value of header key `key` (letter case ignored; only whole keys at line starts match, so
// a value that holds "key=" never stands in for a later line), blanks trimmed; "" when the key
// is missing (last error unchanged) or on failure: 64/77 handle, 61 not an opened container
// (no message key or no data), 99 no header.
std::string kessvoParseHeader(OpObj* op, const std::string& key);

// The AuthLevel (0 to 10) of the header's Certificate. 0 with last error 0 for the default
// identity (UserID below 2, or no certificate); 0 with last error 23 for an owner type other than
// person or organisation (any letter case) or a level outside 0..10; 64/77, 61, 99 as above.
int64_t kessvoParseSenderAuthenticated(OpObj* op);

// The sender of the container opened into `op` as identity JSON: 64/77 handle, 61 no container
// loaded, 99 no or an empty "Certificate" header; last error 0 on success.
std::string identityJsonOfOpObj(OpObj* op);

// Reads the zero-terminated path text at `address` in the interface's text encoding; nothing when
// the address cannot be read.
using PathTextReader = std::optional<std::string> (*)(int64_t address);

// The work behind the exported kessvoGetIdentity: chooses the kind of `handle` (see
// identityHandleKind) and answers with the matching identityJsonOf... (a released handle gives 77
// like any handle check); `readPathText` is called only for a value that the handle registry
// never handed out, and a value it cannot read gives 77 like an unknown handle. The export frame
// owns the thread's result text.
std::string kessvoGetIdentity(int64_t handle, PathTextReader readPathText);

}  // namespace kv
