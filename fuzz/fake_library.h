// Pieces of a library for the client-side fuzz targets, which install their own answers into the
// client's binding (program().library) instead of loading libkessvo2: a text result kept until the
// next one, as the library keeps its results per thread, and a reversible stand-in for the
// secret cipher of the settings file.
#pragma once

#include <string>

#include "client/app/library_binding.h"
#include "foundation/base64_hex.h"

namespace kvfuzz {

// The text as the library would return it, valid until the next call on this thread.
inline const char16_t* libraryText(const std::string& text) {
    thread_local std::u16string kept;
    kept = kv::client::toKessvoText(text);
    return kept.c_str();
}

// "E" and the hexadecimal text: what comes back decrypts to what went in, and a stored value
// never shows the secret itself.
inline const char16_t* fakeEncrypt(const char16_t*, const char16_t* text, const char16_t*,
                                   const char16_t*) {
    return libraryText("E" + kv::hexEncode(kv::client::fromKessvoText(text)));
}

inline const char16_t* fakeDecrypt(const char16_t*, const char16_t* text, const char16_t*,
                                   const char16_t*) {
    const std::string stored = kv::client::fromKessvoText(text);
    std::string plain;
    if (stored.empty() || stored[0] != 'E' || !kv::hexDecode(stored.substr(1), plain))
        plain.clear();
    return libraryText(plain);
}

}  // namespace kvfuzz
