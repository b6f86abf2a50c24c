// The incremental update that makes a PDF a signed invoice: AcroForm and catalog rewritten with
// the SigFlags bit of value 2, a new /Type /Tarvel object whose /Contents holds the digest, and a
// new cross-reference section in the form of the input's newest one. Every byte of the output
// except the digest is hashed.
#pragma once

#include <cstdint>
#include <string>

#include "invoice/pdf_document.h"

namespace kv {

// Copies the input to the output and writes the update up to "/Contents (", holding the rest;
// sets `documentHash` and `hashed`. 0; 78 the input already names a Tarvel object; 80 the input
// is encrypted; 99 not parsed, no digest length, a value that does not fit the update, or the
// hash failed; 70 a write failed; the copy's code; or GenerateRandomHEX's code.
int TPPHash(TPPDocument* document);

// Writes the digest and the held rest of the update. 0; 77 when the digest's length differs from
// the preset one or it holds a character outside Base64; 99 before TPPHash; 70 a write failed.
int TPPWriteTVD(TPPDocument* document, const std::string& digest);

// Copies `count` bytes from the current input position into the hash and, unless `hashOnly`,
// to the output. 0; 99 after a short read; 70 a write failed; the hash callback's code.
int tpp_writeInToOut(TPPDocument* document, int64_t count, int hashOnly);

void tpp_writeIntBE(int64_t value, unsigned char* destination, int64_t n);

// Adds the text's bytes to the running hash: 0 or the hash callback's code.
int tpp_hashText(TPPDocument* document, const std::string& text);

// Writes the text's bytes to the output when `length` is not 0: 0 or 70.
int tpp_writeText(TPPDocument* document, const std::string& text, int64_t length);

}  // namespace kv
