// The PDF reader: parser context, file tail, classic tables, trailers and dictionaries, and the
// generated corpus (line ends, incremental chains, object streams, cross-reference streams,
// hybrid files) read through real files.
#include <gtest/gtest.h>

#include <fstream>

using namespace std::string_literals;

#include "invoice/pdf_dict_parser.h"
#include "invoice/pdf_lexer.h"
#include "invoice/pdf_xref_table.h"
#include "pdf_test_support.h"
#include "platform/json.h"

namespace kv {
namespace {

using kvtest::classicPdf;
using kvtest::ParsedDoc;

// Parses small PDFs built as text, or generated ones from disk, and checks the fields that the
// parser leaves in the document. TPPInit must complete a context before TPPInitDoc can use it. The
// parse then goes from startxref at the file's end to the cross-reference sections, from their
// trailer to the /Root catalog, and on to the form and the Tarvel object. ParsedDoc and FileDoc
// run that whole path for bytes and for files, while DictParse calls the dictionary parser alone
// with a chosen state.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

// Differs from the default finish function, so the test can tell whether TPPInit kept the caller's
// callback or replaced it.
std::string otherFinish(int64_t) {
    return "mine";
}
// Stands for a hash that cannot start: a handle of 0 makes TPPInitDoc refuse the document.
int64_t zeroStart(int64_t) {
    return 0;
}

TEST(PdfContext, RequiredCallbacksAndDefaults) {
    TPPIOMethods memory;
    setPdfMemoryMethods(&memory);
    TPPIOMethods noSize = memory;
    noSize.size = nullptr;
    TPPContext failed;
    failed.fileMethods = &noSize;
    failed.hashFinish = otherFinish;
    // Without a size callback the context is refused, and even the fields the caller had set are
    // cleared. They must be filled in again before another attempt.
    EXPECT_EQ(TPPInit(&failed), 77);
    EXPECT_EQ(failed.fileMethods, nullptr);
    EXPECT_EQ(failed.hashFinish, nullptr);
    EXPECT_EQ(failed.initialised, 0);

    // Write and tell may be missing at this stage; a missing tell is refused only when a document
    // is opened, as InitRefusals shows.
    TPPIOMethods readOnly = memory;
    readOnly.write = nullptr;
    readOnly.tell = nullptr;
    TPPContext c;
    c.fileMethods = &readOnly;
    c.hashFinish = otherFinish;
    ASSERT_EQ(TPPInit(&c), 0);
    EXPECT_EQ(c.initialised, 1);
    EXPECT_NE(c.xrefRegex, nullptr);
    EXPECT_NE(c.floatRegex, nullptr);
    // Defaults are filled in one callback at a time: start and update were null and get theirs,
    // while the caller's finish stays.
    EXPECT_EQ(c.hashStart, tpp_defaultHashStart);
    EXPECT_EQ(c.hashUpdate, tpp_defaultHashUpdate);
    EXPECT_EQ(c.hashFinish, otherFinish);
    EXPECT_EQ(TPPFree(&c), 0);
    EXPECT_EQ(c.xrefRegex, nullptr);
    EXPECT_EQ(c.fileMethods, nullptr);

    // A table that already has a seek callback is left alone, so the missing read is not filled
    // in. To get the memory methods, start from an empty table and change it afterwards.
    TPPIOMethods partial;
    partial.seek = memory.seek;
    setPdfMemoryMethods(&partial);
    EXPECT_EQ(partial.read, nullptr);

    const int64_t h = tpp_defaultHashStart(-1);
    tpp_defaultHashUpdate(h, "abc", 3);
    // This is the well-known SHA-1 of "abc" in lower-case hex, which fixes both the default
    // algorithm and its output form.
    EXPECT_EQ(tpp_defaultHashFinish(h), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(PdfDocument, InitRefusals) {
    // This context never went through TPPInit, so it is refused before the null input matters, and
    // the document keeps no pointer to it.
    TPPContext never;
    TPPDocument doc;
    EXPECT_EQ(TPPInitDoc(&doc, &never, nullptr), 99);
    EXPECT_EQ(doc.buffer, nullptr);
    EXPECT_EQ(doc.context, nullptr);

    kvtest::MemoryContext mc;
    // The PDF itself is well formed, so the refusal below can only come from the hash that does
    // not start.
    mc.context.hashStart = zeroStart;
    const std::string pdf = classicPdf({kCatalog}, "/Root 1 0 R");
    // The stream points into the string instead of owning a copy, so pdf must outlive it. The cast
    // is there only because the base pointer is not const.
    MemoryStream ms{reinterpret_cast<unsigned char*>(const_cast<char*>(pdf.data())),
                    static_cast<int64_t>(pdf.size()), nullptr};
    // The cursor is a pointer into the data and has to be set to its start before the stream is
    // handed over.
    ms.cursor = ms.base;
    EXPECT_EQ(TPPInitDoc(&doc, &mc.context, &ms), 99);
    EXPECT_EQ(doc.buffer, nullptr);
    EXPECT_EQ(doc.opened, 0);

    TPPIOMethods noTell;
    setPdfMemoryMethods(&noTell);
    noTell.tell = nullptr;
    TPPContext c;
    c.fileMethods = &noTell;
    ASSERT_EQ(TPPInit(&c), 0);
    // The same document object is used for the third time: a refused TPPInitDoc leaves it fit for
    // another call.
    EXPECT_EQ(TPPInitDoc(&doc, &c, &ms), 77);
}

TEST(PdfDocument, ParsedWithoutAcroForm) {
    ParsedDoc p(classicPdf({kCatalog, "<< /Type /Pages /Kids [] /Count 0 >>"}, "/Root 1 0 R"));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.doc.parsed, 1);
    // -1 means that no form was found, which keeps it apart from a form whose flags are 0.
    EXPECT_EQ(p.doc.sigFlags, -1);
    EXPECT_EQ(p.doc.hasAcroForm, 0);
    // The document points at a member of its own, so the pointer holds only while the document
    // stays where it is; a plain copy would still refer to the original's stream.
    EXPECT_EQ(p.doc.stream, &p.doc.fileStream);
    EXPECT_EQ(p.doc.fileStream.size, static_cast<int64_t>(p.bytes.size()));
    EXPECT_EQ(p.doc.catalogDict.get("Type"), "/Catalog");
    // /Size counts object 0 as well: two objects give 3, while the highest number is 2.
    EXPECT_EQ(p.doc.trailerSize, 3);
    EXPECT_EQ(p.doc.highestObjectNumber, 2);
    EXPECT_EQ(p.doc.xrefMap.at("0_65535").offset, 0);
    EXPECT_EQ(TPPFreeDoc(&p.doc), 0);
    EXPECT_TRUE(p.doc.xrefMap.empty());
    EXPECT_EQ(p.doc.parsed, 0);
}

TEST(PdfTail, WindowsAtTheEnd) {
    // The padding pushes the table far enough back for its offset to have three digits, which the
    // assertion on n confirms and the 999 below relies on.
    const std::string padding(400, ' ');
    const std::string catalog = "<< /Type /Catalog /Pad (" + padding + ") >>";
    const std::string ok = classicPdf({catalog}, "/Root 1 0 R");
    const std::string digits = ok.substr(ok.rfind("startxref\n") + 10);
    const size_t n = digits.find('\n');
    ASSERT_EQ(n, 3u);
    // Twenty blanks after the marker are accepted and twenty-one are not. A comment after the
    // marker is refused, but the same kind of text behind a zero byte is not seen, provided the
    // tail stays short enough. The s suffix on those literals matters: without it the string would
    // end at the zero byte and the case would test nothing.
    struct Case {
        std::string tail;
        int status;
    } cases[] = {
        {"\n%%EOF\n", 0},
        {"\r\n%%EOF\r\n", 0},
        {"\n%%EOF" + std::string(20, ' '), 0},
        {"\n%%EOF" + std::string(21, ' '), 99},
        {"\n%%EOF\n% comment\n", 99},
        {"\n%%EOF\n\0% hidden"s, 0},
        {"\n%%EOF\n\0garbage that is too long for the windows"s, 99},
        {"\n%%EOF", 0},
        {"\n%EOF\n", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        ParsedDoc p(classicPdf({catalog}, "/Root 1 0 R", c.tail));
        EXPECT_EQ(p.status, c.status);
    }
    // Two blocks: the last one counts.
    std::string twice = ok + "startxref\n" + digits.substr(0, n) + "\n%%EOF\n";
    const size_t first = twice.find("startxref\n") + 10;
    // The replacement is as long as the original number, so no later byte moves and the second
    // block's offset still points at the table.
    twice.replace(first, n, "999");
    EXPECT_EQ(ParsedDoc(twice).status, 0);
    EXPECT_EQ(ParsedDoc("%PDF-1.4\n%%EOF\n").status, 99);
    EXPECT_EQ(ParsedDoc("").status, 99);
}

TEST(PdfXrefTable, SubsectionsAndEntries) {
    // "%PDF-1.7" and its line end take 9 bytes, so object 1 starts at offset 9, the value in off.
    // The catalog names a /Pages object 2 that these files lack, and they still parse: the reader
    // does not follow /Pages.
    const std::string head = "%PDF-1.7\n1 0 obj\n" + kCatalog + "\nendobj\n";
    const std::string off = "0000000009";
    auto build = [&](const std::string& table, const std::string& trailer = "/Root 1 0 R") {
        // The table follows the head directly, so the head's length is the startxref value.
        // Changing the head means changing off as well if object 1 moves.
        const size_t xref = head.size();
        return head + "xref\n" + table + "trailer\n<< /Size 2 " + trailer + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
    };
    // Both accepted line forms are 20 bytes long, ending in blank and LF or in CR LF. An empty
    // subsection (5 0) is allowed. Refused are a tab after the subsection header, a count above
    // the lines present, a four-digit generation, a stray "/" before an entry, and object number
    // 9999999 although its line is well formed.
    struct Case {
        std::string table;
        int status;
    } cases[] = {
        {"0 2\n0000000000 65535 f \n" + off + " 00000 n \n", 0},
        {"0 2\r\n0000000000 65535 f\r\n" + off + " 00000 n\r\n", 0},
        {"0 1\n0000000000 65535 f \n5 0\n1 1\n" + off + " 00000 n \n", 0},
        {"0 2\t\n0000000000 65535 f \n" + off + " 00000 n \n", 99},
        {"0 3\n0000000000 65535 f \n" + off + " 00000 n \n", 99},
        {"0 2\n0000000000 65535 f \n" + off + " 0000 n \n", 99},
        {"0 2\n0000000000 65535 f \n/ " + off + " 00000 n \n", 99},
        {"x 2\n", 99},
        {"0 2\n0000000000 65535 f \n" + off + " 00000 n \n9999999 1\n" + off + " 00000 n \n", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(ParsedDoc(build(c.table)).status, c.status);
    }
    // The later of two lines for one key wins; object 0's free entry is kept as 0_65535.
    ParsedDoc twice(
        build("0 2\n0000000000 65535 f \n0000000001 00000 n \n1 1\n" + off + " 00000 n \n"));
    ASSERT_EQ(twice.status, 0);
    // Keys are object number and generation joined by "_". The first line put object 1 at offset
    // 1, the second subsection at 9, where it really starts.
    EXPECT_EQ(twice.doc.xrefMap.at("1_0").offset, 9);
    EXPECT_EQ(twice.doc.xrefMap.at("0_65535").offset, 0);
    EXPECT_EQ(twice.doc.xrefMap.at("0_65535").generation, 65535);
}

TEST(PdfXrefTable, ReadersOfLinesAndIntegers) {
    kvtest::LexerDoc d("  12 34\t 56x 7<");
    EXPECT_EQ(tpp_readNextInt(&d.doc), 12);
    EXPECT_EQ(d.doc.status, 0);
    EXPECT_EQ(tpp_readNextInt(&d.doc), 0);  // "34\t" runs on to the blank: a tab is no end
    EXPECT_EQ(d.doc.status, 99);
    // A failed call has still consumed its text, so this one meets "56x" and the next one finds 7.
    // As 0 is also an ordinary value, only the status shows the failure.
    EXPECT_EQ(tpp_readNextInt(&d.doc), 0);
    EXPECT_EQ(d.doc.status, 99);
    EXPECT_EQ(tpp_readNextInt(&d.doc), 7);
    EXPECT_EQ(d.rest(), "<");
    // Twenty nines exceed 64 bits and are refused here, whereas tpp_digitsToInt would return
    // INT64_MAX.
    kvtest::LexerDoc big("99999999999999999999 ");
    EXPECT_EQ(tpp_readNextInt(&big.doc), 0);
    EXPECT_EQ(big.doc.status, 99);
    kvtest::LexerDoc lines("a\r\nb\rc");
    // Either CR or LF ends a line and is returned with it, so a CR LF pair gives an extra line
    // holding only the LF. Text without a line end, like the final "c", is refused instead of
    // returned.
    EXPECT_EQ(tpp_readLine(&lines.doc), "a\r");
    EXPECT_EQ(tpp_readLine(&lines.doc), "\n");
    EXPECT_EQ(tpp_readLine(&lines.doc), "b\r");
    EXPECT_EQ(tpp_readLine(&lines.doc), "");
    EXPECT_EQ(lines.doc.status, 99);
}

TEST(PdfDictionary, IterationOrder) {
    // The numbers fit hash = hash * 65599 + byte, taken modulo 512. For "ID" that is (73 * 65599 +
    // 68) mod 512 = 59. Another factor or bucket count would change the order in which keys are
    // listed.
    EXPECT_EQ(TPPDictionary::bucketOf("ID"), 59u);
    EXPECT_EQ(TPPDictionary::bucketOf("Size"), 65u);
    EXPECT_EQ(TPPDictionary::bucketOf("Prev"), 115u);
    EXPECT_EQ(TPPDictionary::bucketOf("Info"), 366u);
    EXPECT_EQ(TPPDictionary::bucketOf("Root"), 482u);
    TPPDictionary d;
    for (const char* key : {"Size", "Root", "Info", "ID", "Prev"}) d.set(key, "v");
    std::string order;
    for (const auto* e : d.ordered()) order += e->key + " ";
    // The order follows the bucket numbers 59, 65, 115, 366 and 482, not the order in which the
    // keys were set.
    EXPECT_EQ(order, "ID Size Prev Info Root ");
    // Within one bucket the key added last comes first; a replaced key keeps its place, and a
    // key added as earliest comes last in its bucket.
    TPPDictionary same;
    const std::string a(1, '\x01'), b(1, char(1 + 512 % 65599)), c = "Root";
    same.set("A", "1");
    same.set("A", "2");
    EXPECT_EQ(same.get("A"), "2");
    EXPECT_EQ(same.size(), 1u);
    TPPDictionary bucket;
    bucket.set("k", "1");
    bucket.setEarliest("Root", "r");
    // Setting a key that setEarliest added replaces its value and adds no second entry, so one key
    // is left once "k" is removed.
    bucket.set("Root", "r2");
    EXPECT_EQ(bucket.get("Root"), "r2");
    bucket.remove("k");
    EXPECT_FALSE(bucket.has("k"));
    EXPECT_EQ(bucket.size(), 1u);
}

// Parses the text in its constructor and keeps the return value in status. The state decides which
// document fields the entries fill, such as trailerSize or sigFlags.
struct DictParse {
    kvtest::LexerDoc d;
    int status;
    DictParse(const std::string& text, int64_t state) : d(text) {
        d.doc.parseState = state;
        // Trailer entries go to whatever sectionDict points at, so it must be set before the
        // parse. Pointing it at the document's own trailerDict is what lets the tests read them
        // there.
        d.doc.sectionDict = &d.doc.trailerDict;
        status = tpp_parseDictionary(&d.doc, "test");
    }
};

TEST(PdfDictionary, ValuesAsSourceText) {
    DictParse t(
        "<< /Size 7 /Size 5 /A 5 \r\n/B (x y)\r\n/C [1 2\n 3] /D <</E 1>> /F 3 0 R"
        " /G /Name def /A#20B 1 %c\n>>tail",
        kStateTrailer);
    ASSERT_EQ(t.status, 0);
    const TPPDictionary& m = t.d.doc.trailerDict;
    // A repeated /Size ends up in two places: the first value, 7, stays in trailerSize, while the
    // dictionary keeps the last one as text.
    EXPECT_EQ(t.d.doc.trailerSize, 7);
    EXPECT_EQ(m.get("Size"), "5");
    // The value runs up to the line end: the blank before it stays and the CR LF goes. Line breaks
    // inside an array are kept, as in /C.
    EXPECT_EQ(m.get("A"), "5 ");
    EXPECT_EQ(m.get("B"), "(x y)");
    EXPECT_EQ(m.get("C"), "[1 2\n 3]");
    EXPECT_EQ(m.get("D"), "<</E 1>>");
    EXPECT_EQ(m.get("F"), "3 0 R");
    EXPECT_EQ(m.get("G"), "/Name");
    // A comment after the value is not stripped but stays in its text up to the line end. The key
    // is looked up in decoded form, and rawKey keeps the spelling from the file.
    EXPECT_EQ(m.get("A B"), "1 %c");
    std::string raw;
    for (const auto* e : m.ordered())
        if (e->key == "A B") raw = e->rawKey;
    EXPECT_EQ(raw, "A#20B");
    EXPECT_EQ(t.d.rest(), "tail");

    for (const char* text : {"<<>>", "<< >>", "<<\n>>"}) EXPECT_EQ(DictParse(text, 9).status, 0);
    // The brackets must stand together: a blank between the two opening ones, or a single closing
    // one, makes the dictionary fail.
    EXPECT_EQ(DictParse("< <>>", 9).status, 99);
    EXPECT_EQ(DictParse("<</A 1>", 9).status, 99);
    // Stray bytes are skipped up to the next key; endobj or the end of input while skipping fail.
    DictParse junk("<< /A 1 junk e(x) /B 2 >>", kStateTrailer);
    EXPECT_EQ(junk.status, 0);
    EXPECT_EQ(junk.d.doc.trailerDict.get("B"), "2");
    EXPECT_EQ(DictParse("<< /A 1 junk endobj /B 2 >>", 9).status, 99);
    EXPECT_EQ(DictParse("<< /A 1 junk", 9).status, 99);
    EXPECT_EQ(DictParse("<< /A ] >>", 9).status, 99);
    // Two integers after a key start a reference, and then only R may follow.
    EXPECT_EQ(DictParse("<< /A 1 0 X >>", 9).status, 99);
}

TEST(PdfDictionary, SigFlagsAndAcroForm) {
    // In these cases keepSigFlags follows the bit of value 2: 3 and 2 contain it, 1 does not. A
    // value that is no number counts as 0, yet hasSigFlags is still set.
    struct Case {
        std::string value;
        int64_t sigFlags;
        int64_t keep;
    } cases[] = {{"3", 3, 1}, {"1", 1, 0}, {"/X", 0, 0}, {"2", 2, 1}};
    for (const Case& c : cases) {
        DictParse p("<< /SigFlags " + c.value + " /Fields [] >>", kStateAcroForm);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.d.doc.sigFlags, c.sigFlags) << c.value;
        EXPECT_EQ(p.d.doc.keepSigFlags, c.keep) << c.value;
        EXPECT_EQ(p.d.doc.hasSigFlags, 1);
    }
    DictParse direct("<< /Type /Catalog /AcroForm << /Fields [] /SigFlags 1 >>\n>>", kStateCatalog);
    ASSERT_EQ(direct.status, 0);
    // A form written directly in the catalog is kept twice: as source text in the catalog's entry
    // and parsed into acroFormDict. The form number 0 below says that it has no object of its own.
    EXPECT_EQ(direct.d.doc.catalogDict.get("AcroForm"), "<< /Fields [] /SigFlags 1 >>");
    EXPECT_EQ(direct.d.doc.acroFormDict.get("Fields"), "[]");
    EXPECT_EQ(direct.d.doc.sigFlags, 1);
    EXPECT_EQ(direct.d.doc.hasAcroForm, 1);
    EXPECT_EQ(direct.d.doc.acroFormNumber, 0);
}

TEST(PdfDictionary, TrailerReferences) {
    // /Info is kept as text and never followed; the newest /Root within one trailer follows the
    // rule: another object, or a higher generation.
    ParsedDoc p(classicPdf({kCatalog, "<< /Type /Catalog /Marker 1 >>", "<< /Title (t) >>"},
                           "/Root 1 0 R /Root 2 0 R /Info 3 0 R"));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.doc.catalogNumber, 2);
    // Objects 1 and 2 are both usable catalogs; only the second has /Marker, which proves that the
    // dictionary read is the one catalogNumber names.
    EXPECT_EQ(p.doc.catalogDict.get("Marker"), "1");
    EXPECT_EQ(p.doc.trailerDict.get("Info"), "3 0 R");
    EXPECT_EQ(p.doc.trailerDict.get("Root"), "2 0 R");
    // No /Root at all, or a /Root naming a missing object: the catalog cannot be read.
    EXPECT_EQ(ParsedDoc(classicPdf({kCatalog}, "")).status, 99);
    EXPECT_EQ(ParsedDoc(classicPdf({kCatalog}, "/Root 7 0 R")).status, 99);
    // Object 1 exists here but is a number, not a dictionary.
    EXPECT_EQ(ParsedDoc(classicPdf({"5"}, "/Root 1 0 R")).status, 99);
    // A direct /Root names no object that could be rewritten.
    EXPECT_EQ(ParsedDoc(classicPdf({kCatalog}, "/Root << /Type /Catalog >>")).status, 99);
    // An AcroForm reference that leads nowhere fails the catalog.
    EXPECT_EQ(ParsedDoc(classicPdf({"<< /AcroForm 9 0 R >>"}, "/Root 1 0 R")).status, 99);
}

TEST(PdfDictionary, TarvelObject) {
    ParsedDoc p(classicPdf({kCatalog, "<</Type /Tarvel\n/Contents (QUJD)\n>>"},
                           "/Root 1 0 R /Tarvel 2 0 R"));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.doc.hasTarvel, 1);
    EXPECT_EQ(p.doc.tarvelNumber, 2);
    EXPECT_EQ(p.doc.tarvelDict.get("Contents"), "(QUJD)");
    // The offset points at the opening parenthesis and the length includes both parentheses: four
    // characters and two make 6. With contentsInFile 1 the offset applies to the file's own bytes.
    EXPECT_EQ(p.bytes.substr(static_cast<size_t>(p.doc.contentsOffset), 6), "(QUJD)");
    EXPECT_EQ(p.doc.contentsLength, 6);
    EXPECT_EQ(p.doc.contentsInFile, 1);
    // A /Tarvel that names nothing fails the parse.
    EXPECT_EQ(ParsedDoc(classicPdf({kCatalog}, "/Root 1 0 R /Tarvel 9 0 R")).status, 99);
}

// Generates the corpus once for the whole suite, so its tests share one folder and one manifest
// and must leave both unchanged.
class PdfCorpus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new kvtest::TempDir;
        ASSERT_TRUE(kvtest::makePdfs(dir_->path()));
        // The manifest is one of the generated files, so it can be read only after makePdfs.
        // release() hands ownership to the static pointer, which TearDownTestSuite deletes; a
        // failed parse gives null and is caught by the next line.
        manifest_ = rt::jsonParse(kvtest::readFile(dir_->file("manifest.json"))).release();
        ASSERT_NE(manifest_, nullptr);
    }
    static void TearDownTestSuite() {
        delete manifest_;
        delete dir_;
    }
    static kvtest::TempDir* dir_;
    static rt::JsonDocument* manifest_;
};
kvtest::TempDir* PdfCorpus::dir_ = nullptr;
rt::JsonDocument* PdfCorpus::manifest_ = nullptr;

TEST_F(PdfCorpus, EveryFileReadsItsCatalogAndForm) {
    const rt::JsonValue& root = manifest_->root();
    // Without this floor an empty manifest would pass, because the loop would check nothing.
    ASSERT_GE(root.size(), 10u);
    for (const rt::JsonMember* m : root.members()) {
        const std::string& name = m->key;
        SCOPED_TRACE(name);
        const rt::JsonValue& facts = *m->value;
        kvtest::FileDoc f(dir_->file(name));
        ASSERT_EQ(f.status, 0);
        EXPECT_EQ(f.doc.catalogNumber, facts.member("catalog")->integerValue());
        EXPECT_EQ(f.doc.catalogDict.get("Type"), "/Catalog");
        EXPECT_EQ(f.doc.acroFormNumber, facts.member("acroform")->integerValue());
        EXPECT_EQ(f.doc.sigFlags, facts.member("sigflags")->integerValue());
        // The mere presence of this fact marks a file whose newest section is a cross-reference
        // stream; its value is not looked at.
        const rt::JsonValue* stream = facts.member("stream");
        EXPECT_EQ(f.doc.xrefIsStream, stream != nullptr ? 1 : 0);
        if (const rt::JsonValue* offsets = facts.member("offsets")) {
            for (const rt::JsonMember* o : offsets->members()) {
                // The manifest lists bare object numbers, so "3" becomes the key "3_0", meaning
                // generation 0.
                const auto it = f.doc.xrefMap.find(o->key + "_0");
                ASSERT_NE(it, f.doc.xrefMap.end()) << o->key;
                EXPECT_EQ(it->second.offset, o->value->integerValue()) << o->key;
            }
        }
        if (facts.member("lang") != nullptr) {
            EXPECT_EQ(f.doc.catalogDict.get("Lang"), "(de-CH)");
        }
    }
}

TEST_F(PdfCorpus, IncrementalChainsTakeTheNewestVersion) {
    kvtest::FileDoc chain(dir_->file("chain3.pdf"));
    ASSERT_EQ(chain.status, 0);
    EXPECT_EQ(chain.doc.catalogDict.get("Lang"), "(en)");
    EXPECT_EQ(chain.doc.acroFormDict.get("NeedAppearances"), "true");
    EXPECT_EQ(chain.doc.trailerDict.get("Size"), "7");
    EXPECT_EQ(chain.doc.trailerDict.get("Info"), "5 0 R");
    EXPECT_EQ(chain.doc.trailerSize, 7);
    // One offset is recorded per section, so 3 shows that the /Prev chain was followed to its
    // start, while the values above come from the newest section.
    EXPECT_EQ(chain.doc.sectionOffsets.size(), 3u);
    // The newest stream section names the newest catalog, whether its /Prev comes before or
    // after its /Root; the older catalog's entries are not merged in.
    for (const char* name : {"objstm_prev_first.pdf", "objstm_root_first.pdf"}) {
        kvtest::FileDoc f(dir_->file(name));
        ASSERT_EQ(f.status, 0) << name;
        // Stream number 0 means that the object lies directly in the file; in objstm.pdf below the
        // same object sits in stream 6.
        EXPECT_EQ(f.doc.xrefMap.at("1_0").streamNumber, 0) << name;
        EXPECT_EQ(f.doc.xrefWidth2, 4) << name;
        EXPECT_EQ(f.doc.xrefWidth3, 2) << name;
        EXPECT_EQ(f.doc.trailerSize, 9) << name;
        EXPECT_EQ(f.doc.xrefStreamDict.get("Size"), "9") << name;
    }
    kvtest::FileDoc objstm(dir_->file("objstm.pdf"));
    ASSERT_EQ(objstm.status, 0);
    EXPECT_EQ(objstm.doc.xrefMap.at("1_0").streamNumber, 6);
    // Positions within an object stream count from 0, so index 2 is the third object in it.
    EXPECT_EQ(objstm.doc.xrefMap.at("3_0").streamIndex, 2);
    EXPECT_NE(objstm.doc.xrefMap.at("6_0").data, nullptr);
    EXPECT_EQ(objstm.doc.catalogDict.get("Pages"), "2 0 R");
    kvtest::FileDoc hybrid(dir_->file("hybrid.pdf"));
    ASSERT_EQ(hybrid.status, 0);
    EXPECT_EQ(hybrid.doc.acroFormDict.get("Fields"), "[]");
    // A classic table can't list objects held in an object stream. Stream number 4 therefore shows
    // that the hybrid file's cross-reference stream was read along with its table.
    EXPECT_EQ(hybrid.doc.xrefMap.at("3_0").streamNumber, 4);
}

TEST_F(PdfCorpus, MissingAndBrokenFiles) {
    kvtest::FileDoc missing(dir_->file("nothing.pdf"));
    EXPECT_EQ(missing.input, nullptr);
    int64_t error = 0;
    // On Linux a plain fopen for reading succeeds on a folder, so a folder needs a refusal of its
    // own, reported as 69 with no file returned.
    EXPECT_EQ(tppOpenInputFile(dir_->path(), &error), nullptr);
    EXPECT_EQ(error, 69);
}

}  // namespace
}  // namespace kv
