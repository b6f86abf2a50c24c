// The dictionary parser: reads one "<< ... >>" from the document's current input and records
// what the parse state asks for (section dictionaries, catalog, AcroForm, Tarvel object, the
// stream parameters of cross-reference and object streams).
#pragma once

#include <string>

#include "invoice/pdf_document.h"

namespace kv {

int tpp_parseDictionary(TPPDocument* document, const std::string& name);
int tpp_parseDictValue(TPPDocument* document, const std::string& key);

// Once every cross-reference section is known: reads the catalog that the newest section's /Root
// names (with its AcroForm) and the object that /Tarvel names. 0 or the failing status.
int tppResolveDocumentObjects(TPPDocument* document);

// A value text as the dictionaries keep it: blanks, then LF, then CR taken off both ends.
std::string tppTrimValue(const std::string& text);

}  // namespace kv
