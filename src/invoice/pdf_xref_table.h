// Reading a PDF from its end: the startxref offset in the file tail, the chain of cross-reference
// sections it leads to (classic tables with their trailers, cross-reference streams, the streams
// that hybrid files name with /XRefStm), and the line and integer readers they use.
#pragma once

#include <cstdint>
#include <string>

#include "invoice/pdf_document.h"

namespace kv {

// Finds the startxref offset, reads every cross-reference section from the newest through the
// /Prev chain, then reads the catalog, its AcroForm and the Tarvel object of the newest version.
int tpp_Parsetail(TPPDocument* document);

// Reads the subsections of a classic table; the input stands just after "xref". With `older`
// set, an entry is only added when its key is missing.
int tpp_ParseXrefTable(TPPDocument* document, int older);

// Reads "trailer" and its dictionary.
int tpp_Parsetrailer(TPPDocument* document);

// One line up to and including its CR or LF.
std::string tpp_readLine(TPPDocument* document);

// One unsigned decimal integer; `status` 99 (result 0) for anything else or a value that does
// not fit 64 bits.
int64_t tpp_readNextInt(TPPDocument* document);

}  // namespace kv
