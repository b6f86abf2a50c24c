// Reading the Tarvel object of a signed invoice: its /Type and /Contents are checked, the digest
// taken out of /Contents, and the file re-hashed around the digest.
#pragma once

#include <string>

#include "invoice/pdf_document.h"

namespace kv {

// Tarvel status codes.
inline constexpr int kTarvelNone = 20;
inline constexpr int kTarvelCorrupt = 21;
inline constexpr int kTarvelInvalid = 22;
inline constexpr int kTarvelValid = 23;

// 20 no Tarvel object (or the document is not parsed: `status` 99; or the re-hash failed:
// `status` the read code), 21 damaged Tarvel object, 23 read and re-hashed (`digest` and
// `documentHash` set, `verified` 1).
int TPPParseTVD(TPPDocument* document);

// "no", "corrupt", "invalid", "valid", or "invalid Tarvel document code".
std::string tpp_statusWord(int status);

}  // namespace kv
