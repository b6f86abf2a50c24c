// Hostile PDFs written by make_hostile_pdfs.py: deep nesting, /Prev loops, out-of-range widths,
// indexes, lengths and predictor parameters, an inflation bomb, broken object streams and a
// Tarvel object hidden in an object stream. Each one gets a clear status; nothing reads outside
// its data, recurses without bound or runs away with memory. Whatever the writer accepts to sign,
// its signed copy reads back as a signed invoice.
#include <gtest/gtest.h>

#include "invoice/pdf_tarvel_reader.h"
#include "invoice/pdf_update_writer.h"
#include "pdf_test_support.h"
#include "platform/json.h"

namespace kv {
namespace {

// Writes the hostile files into `dir`; their manifest (name to expected facts), or null.
rt::JsonDocumentPtr makeHostilePdfs(const kvtest::TempDir& dir) {
    std::string out;
    int status = -1;
    const int rc = rt::runProcessCapture(
        {"/usr/bin/python3", "-B",
         std::string(KV_SOURCE_DIR) + "/tests/invoice/make_hostile_pdfs.py", dir.path()},
        "", &out, &status);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(status, 0) << out;
    if (rc != 0 || status != 0) return nullptr;
    return rt::jsonParse(kvtest::readFile(dir.file("manifest.json")));
}

TEST(PdfHostile, EveryFileGetsAClearStatus) {
    kvtest::TempDir dir;
    rt::JsonDocumentPtr manifest = makeHostilePdfs(dir);
    ASSERT_TRUE(manifest);
    ASSERT_GE(manifest->root().size(), 30u);
    for (const rt::JsonMember* m : manifest->root().members()) {
        SCOPED_TRACE(m->key);
        const rt::JsonValue& facts = *m->value;
        kvtest::FileDoc f(dir.file(m->key));
        ASSERT_NE(f.input, nullptr);
        if (facts.member("parse")->isString()) {
            EXPECT_NE(f.status, 0);
            EXPECT_EQ(f.doc.parsed, 0);
            // A document that failed to parse is neither signed nor read as a signed invoice.
            EXPECT_EQ(TPPHash(&f.doc), 99);
            EXPECT_EQ(TPPParseTVD(&f.doc), kTarvelNone);
            continue;
        }
        ASSERT_EQ(f.status, 0);
        const rt::JsonValue* sign = facts.member("sign");
        if (sign != nullptr && !sign->isNull()) {
            int64_t error = 0;
            kvtest::FilePtr output(tppCreateOutputFile(dir.file("out-" + m->key), &error));
            f.doc.output = output.get();
            f.doc.digestLength = 8;
            EXPECT_EQ(TPPHash(&f.doc), sign->integerValue());
            continue;
        }
        EXPECT_EQ(TPPParseTVD(&f.doc), facts.member("tvd")->integerValue());
    }
}

// Signs `input` into `output` the way the invoice signer does.
// A refusal is fine; an accepted file must read back with the hash that was signed.
void expectSignedCopyReadsBack(const std::string& input, const std::string& output) {
    kvtest::FileDoc f(input);
    if (f.status != 0) return;
    int64_t error = 0;
    kvtest::FilePtr out(tppCreateOutputFile(output, &error));
    ASSERT_NE(out, nullptr);
    const std::string digest = "QUJDREVGR0g=";
    f.doc.output = out.get();
    f.doc.digestLength = static_cast<int64_t>(digest.size());
    if (TPPHash(&f.doc) != 0 || TPPWriteTVD(&f.doc, digest) != 0) return;
    ASSERT_EQ(tppCommitOutputFile(out.get()), 0);
    kvtest::FileDoc back(output);
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(TPPParseTVD(&back.doc), kTarvelValid);
    EXPECT_EQ(back.doc.digest, digest);
    EXPECT_EQ(back.doc.documentHash, f.doc.documentHash);
}

TEST(PdfHostile, WhatTheWriterSignsReadsBack) {
    kvtest::TempDir dir;
    rt::JsonDocumentPtr manifest = makeHostilePdfs(dir);
    ASSERT_TRUE(manifest);
    std::vector<std::string> inputs;
    for (const rt::JsonMember* m : manifest->root().members()) inputs.push_back(dir.file(m->key));
    // Inputs the fuzzer found and the writer once signed into updates its reader refused.
    const std::string found = std::string(KV_SOURCE_DIR) + "/fuzz/corpus/pdf_parser/";
    for (const char* name : {"writer-copied-broken-trailer-entry.pdf"})
        inputs.push_back(found + name);
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        expectSignedCopyReadsBack(inputs[i], dir.file("signed-" + std::to_string(i) + ".pdf"));
    }
}

}  // namespace
}  // namespace kv
