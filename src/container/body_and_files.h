// The content of an opened container: the message body with the session's placeholders filled
// in, and the list of attached files.
#pragma once

#include <string>

#include "session/session.h"

namespace kv {

// The body text (its byte-order mark removed) with "[TID]", "[USERNAME]", "[REALNAME]",
// "[KESSVOURL]", "[PROVIDERNAME]" and "[PROVIDERID]" replaced in that order, in any letter case;
// in an HTML body the inserted values are HTML-escaped. The body is decrypted into the
// container's private work folder and removed again at once. "" with last error 0 when no entry
// is the body; "" on failure: 64/77 handle, 61 not an opened container, 99 no header, 70 the
// body cannot be extracted. Success leaves the last error unchanged.
std::string kessvoParseBody(OpObj* op);

// The attachments as "index TAB name TAB flags TAB size" joined by "|", in entry order, every
// entry whose name equals BodyFilename left out; "" when there are none. Names are reduced to
// safe base names (safeAttachmentName). Last error 0 on success; 64/77, 61, 99 as above.
std::string kessvoParseFileList(OpObj* op);

// A file name from a container as it may be shown and used as the last part of a path: the text
// after its last "/" or "\", control characters (TAB included) and "|" replaced by "_",
// invalid UTF-8 replaced, at most 255 bytes; "part_<index-1>" when that leaves "", "." or "..".
std::string safeAttachmentName(const std::string& name, size_t index);

// `text` with every occurrence of `placeholder` (ASCII letters compared without case) replaced.
std::string replaceAllNoCase(const std::string& text, const std::string& placeholder,
                             const std::string& value);

}  // namespace kv
