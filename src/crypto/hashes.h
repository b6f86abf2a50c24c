// Digests and random numbers through the crypto library.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

inline constexpr int kFormatHex = 20;

std::string HashOfString(const std::string& text, const std::string& algorithm, int64_t* error,
                         int format);
// The same for a zero-terminated text wherever it lies (a host's argument, read without a copy).
std::string HashOfString(const char* text, const std::string& algorithm, int64_t* error,
                         int format);
// The same of a zero-terminated UTF-16 text's UTF-8 form (null counts as "", unpaired surrogates
// as U+FFFD), with the same digest, codes and log lines; converted and hashed piece by piece, so
// that a large text is never copied whole.
std::string HashOfUtf16String(const char16_t* text, const std::string& algorithm, int64_t* error,
                              int format);
std::string HashOfFile(const std::string& path, const std::string& algorithm, int64_t* error,
                       int format);
std::string HashOfMemory(const void* data, int64_t length, const std::string& algorithm,
                         int64_t* error, int format);
// Hex digest of the text's UTF-8 bytes; the empty text on failure.
std::string HashOfUtf8String(const std::string& algorithm, const std::string& text);

// Incremental hash: HashInit gives a handle (0 on failure), HashFinish ends it.
int64_t HashInit(const std::string& algorithm, int64_t* error);
int HashUpdate(int64_t handle, const void* data, int64_t length);
std::string HashFinish(int64_t handle, int64_t* error, int format);

// `count` random bytes (0 to 2048) in `format`, as a block the caller owns. Caller's variables
// are written only on success.
int ccGenerateRandom(int64_t count, int format, std::string* block);

// Hex text of bits / 8 random bytes; 0 bits give "" with error 0.
std::string GenerateRandomHEX(int64_t bits, int64_t* error);

}  // namespace kv
