// What the roads that open a received container share around the library's opening (-E and
// "/EXTRACT", the reading window, the payment-request window): the container's plain header, read
// from the file as it lies, and the box for a container the library did not open, so that a user
// is told the same on every road.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// The plain header of a container file (its first 32768 bytes up to the first byte 0xFF),
// decoded, followed by "\u00ff". The empty text when the file is missing, a folder or unreadable.
std::string getHeadersFromKVC(const std::string& path);

// The box for `container`, which the library did not open with `error`: the catalogue's text of
// the code, except where that text would mislead about this file (a header that does not describe
// its data is told as damaged, a temporary folder that takes nothing as such). A missing file is
// named by its path; every other text is given the people the message is for and the provider
// that holds its key, which the help of a refused key names: the plain header's recipients, each
// ";" shown as ", " (nothing is deciphered), and `provider`. Returns the code the box named.
int64_t explainOpenFailure(int64_t error, const std::string& container,
                           const std::string& provider);

}  // namespace kv::client
