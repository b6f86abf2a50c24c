// Stream data of cross-reference and object streams: the raw bytes after "stream", the Flate
// filter and the PNG and TIFF row predictors, and the decoded bytes handed to the object's
// cross-reference entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "invoice/pdf_document.h"

namespace kv {

// Reads `length` bytes after the line end that follows "stream" into the document's
// `streamData`: 0; 68 for a length below 1 or no memory; 99 when the input holds fewer bytes.
int tpp_parseStream(TPPDocument* document, int64_t length);

// Undoes a row predictor. Returns a block allocated with std::malloc (null when empty or on
// failure) holding *outputLength bytes; *status 0, 68 or 99 (parameters out of range, TIFF
// predictor with other than 8 bits per component).
unsigned char* tpp_decodePredictor(int64_t predictor, int64_t colors, int64_t bitsPerComponent,
                                   int64_t columns, const unsigned char* input, int64_t inputLength,
                                   int64_t* outputLength, int64_t* status);

// Two upper-case hex digits and the separator per byte.
std::string memoryToHex(const void* address, int64_t count, const std::string& separator);

// The filter names of a /Filter value text ("/FlateDecode", "[/A /B]", "[/A/B]").
std::vector<std::string> tppFilterNames(const std::string& filterValue);

// The stream step after a state-16 or state-17 dictionary: reads "stream" and the data, applies
// the filters and the predictor, and attaches the decoded bytes to the entry of `objectKey`.
int tpp_readDictStream(TPPDocument* document, int64_t length, int64_t first,
                       const std::string& filterValue, const std::string& decodeParms);

}  // namespace kv
