// Overwriting secret texts (passwords, keys) before their memory is given back.
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace kv {

// Overwrites the text's bytes with zeros and empties it.
inline void wipeText(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace kv
