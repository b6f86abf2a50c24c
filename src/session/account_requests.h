// Requests of a logged-in session about its account: the user data ("getuserdata"), the
// account's metrics ("getMetrics"), handing a finished MIME message to the provider for delivery
// ("sendEmail") and a signed authentication with a signature file and, optionally, the signed
// data ("signedauthentication"). Each one is one exchange through the encrypted envelope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/session.h"

namespace kv {

// The decrypted user data as compact JSON text; "" with the last error set: 64/77 handle,
// 66 not connected (nothing is sent), or the envelope's code.
std::string requestUserdata(SdkSession* session);

// The work behind the exported kessvoGetMetrics: the decrypted metrics as compact JSON text;
// "" on failure as requestUserdata. The export frame owns the thread's result text.
std::string kessvoGetMetrics(SdkSession* session);

// Hands the MIME text to the provider for delivery from `from` (may be empty) to the addresses
// of `to` (separated by "," or ";", blanks ignored). 1 sent; 0 with the last error, in the order
// checked: 72 an address that fails the syntax check (nothing is sent, whatever the handle),
// 64/77 handle, 66 not connected, or the envelope's code.
int kvSendEmail(int64_t sessionHandle, const std::string& from, const std::string& to,
                const std::string& mime);

// The addresses of a recipient list as kvSendEmail sends them: "," and ";" separate, blanks
// are removed, empty fields are skipped.
std::vector<std::string> recipientAddressList(const std::string& to);

// The work behind the exported kessvoSignedAuthRequest: sends the signature file (and the
// signed data file when its path is not empty) Base64-encoded with the signature file's
// extension. 1 accepted; 0 with the last error: 64/77 handle, 66 not connected, 60 a file that
// is missing or a folder, or the envelope's code.
int kessvoSignedAuthRequest(SdkSession* session, const std::string& signatureFile,
                            const std::string& signedDataFile);

// The extension `signatureExt` carries: the text after the last "." of the path's last
// component; "" when there is none, when that "." starts the name or when a blank follows it.
std::string signatureExtension(const std::string& path);

}  // namespace kv
