// Cross-reference streams: the object whose dictionary carries /W, /Index and /Size and whose
// decoded stream holds fixed-width entries.
#pragma once

#include <cstdint>
#include <string>

#include "invoice/pdf_document.h"

namespace kv {

// Reads the cross-reference stream object at the current position and records its entries.
int tpp_ParseXrefDict(TPPDocument* document);

// Walks the decoded entries along the pairs of the index text with the widths w0, w1, w2 and
// records them. 64 for a null document or data. The walk ends where the next entry would reach
// past `length`.
int tpp_ParseXrefStream(TPPDocument* document, const unsigned char* data, int64_t length,
                        const std::string& indexText, int64_t w0, int64_t w1, int64_t w2);

// The unsigned big-endian value of `width` bytes (0 for a width of 0 or below; at most 8).
int64_t tpp_readIntBE(const unsigned char* address, int64_t width);

}  // namespace kv
