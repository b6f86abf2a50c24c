// The provider's enforced documents: files every container composed through it must carry.
// They are kept in the user's cache folder ("kessvo_attachments/" in the user data folder),
// checked against the SHA-256 hash the provider names, downloaded (from an http or https
// address) when missing or different, and appended to the compose list marked as enforced.
#pragma once

#include <string>

#include "container/compose_entry.h"
#include "session/session.h"

namespace kv {

// The cache folder with a trailing "/".
std::string enforcedDocumentsFolder();

// A provider's file name reduced to a plain name inside a folder: the text after the last "/"
// or "\"; "" when that is empty, "." or "..", or holds a control character.
std::string safeDocumentName(const std::string& name);

// Appends every enforced document to `list`. 0 (also when the provider names none); 59 no
// answer from the provider; 99 invalid session, a `files` member that is not an array of
// objects, an unsafe name, a URL that is not http or https, a failed download or a hash mismatch.
// Does not set the thread's last error itself.
int EnsureEnforcedDocuments(SdkSession* session, ComposeList& list);

}  // namespace kv
