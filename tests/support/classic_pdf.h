// A small PDF with a classic cross-reference table, laid out byte by byte, for the tests that need
// a document of their own (a page whose content stream holds a given payload, say).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kvtest {

// A small PDF with a classic table: objects numbered from 1 in the order given, a trailer with
// /Size and `trailer` appended. `tail` replaces the usual end of file after the offset.
inline std::string classicPdf(const std::vector<std::string>& objects, const std::string& trailer,
                              const std::string& tail = "\n%%EOF\n") {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t off : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer +
           " >>\nstartxref\n" + std::to_string(xref) + tail;
    return pdf;
}

}  // namespace kvtest
