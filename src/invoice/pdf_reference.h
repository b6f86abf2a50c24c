// Indirect references: the object a reference names is found through the cross-reference map and
// its dictionary parsed in place, at its offset in the file or inside a decoded object stream.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/memory_stream.h"
#include "invoice/pdf_document.h"

namespace kv {

using TPPMemoryStream = MemoryStream;

// Parses the dictionary of object `number` `generation`. With `required` 0 an object the map
// does not hold is no failure. The input position is the same afterwards.
int tpp_parseReference(TPPDocument* document, const std::string& name, int64_t number,
                       int64_t generation, int required);
int tpp_parseUncompressedReference(TPPDocument* document, const std::string& name, int64_t number,
                                   int64_t generation, int required);

// The value of an integer object stored at its offset in the file ("n g obj 123 endobj"), as
// an indirect /Length names it. 0, or 99 when it is missing, compressed or not an integer.
int tppReadIntegerObject(TPPDocument* document, int64_t number, int64_t generation, int64_t* value);

TPPMemoryStream* tpp_openMemoryStream(unsigned char* address, int64_t size);
int tpp_closeMemoryStream(TPPMemoryStream* handle);

}  // namespace kv
