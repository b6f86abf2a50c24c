/*
 * Checks the JSON document type from three sides: the order in which object members come out, what
 * the parser accepts or rejects and where it places an error, and how values are written back.
 * Member order follows a hash bucket computed from the key, with later additions first inside a
 * bucket, so many expectations depend on the order in which keys were added. Parsed values are
 * cross-checked with nlohmann::json as an independent reader. Nesting and size tests push past the
 * limits to show that parsing, writing and release stay bounded.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using rt::JsonDocumentPtr;
using rt::JsonValue;

// Returns the keys in the order members() hands them out, which is the order the writer uses and
// not the order of addition.
std::vector<std::string> memberKeys(const JsonValue& object) {
    std::vector<std::string> keys;
    for (const rt::JsonMember* m : object.members()) keys.push_back(m->key);
    return keys;
}

// Adds the keys in the given order, which decides the places within shared buckets. Each value
// repeats its key, so written text shows which value went where.
JsonDocumentPtr objectWithKeys(const std::vector<std::string>& keys) {
    JsonDocumentPtr doc = rt::jsonNewDocument();
    for (const std::string& k : keys) doc->root().putString(k, k);
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Member order

TEST(JsonKeyHash, BucketsOverUtf16Units) {
    struct Case {
        std::string key;
        uint32_t hash;
        unsigned bucket;
    };
    // The listed hashes fit h = h * 65599 + unit in 32 bits, and the bucket is the hash modulo 64.
    // For "op" that is 111 * 65599 + 112 = 7281601, which leaves 1 after division by 64. Hashing
    // UTF-8 bytes instead of UTF-16 units would give other values for the non-ASCII keys and so
    // another member order.
    const Case cases[] = {
        {"", 0, 0},
        {"a", 97, 33},
        {"op", 7281601, 1},
        {"Version", 0, 24},
        {"Recipient", 0, 25},
        {"ProviderURL", 0, 30},
        {"PDFHash", 0, 32},
        {"Cipher", 0, 43},
        {"CreationDate", 0, 45},
        {"SenderIdentity", 0, 51},
        {"Format", 0, 55},
        {"é", 233, 41},                        // one UTF-16 unit, two UTF-8 bytes
        {"\xF0\x9F\x98\x80", 3631420675u, 3},  // U+1F600: a surrogate pair
        {"Ünïcødé-Schlüssel", 1273115385u, 57},
        {"日本", 1711176327u, 7},
    };
    for (const Case& c : cases) {
        // A zero means that no hash is stated for the row; such keys, the empty one included, are
        // checked by bucket alone.
        if (c.hash != 0) {
            EXPECT_EQ(rt::jsonKeyHash(c.key), c.hash) << c.key;
        }
        EXPECT_EQ(rt::jsonKeyBucket(c.key), c.bucket) << c.key;
    }
}

TEST(JsonMemberOrder, WriterOrderOfKnownDocuments) {
    struct Case {
        std::vector<std::string> added;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        // Members added in one order come out in bucket order; no two share a bucket here.
        {{"Format", "Version", "Cipher", "PDFHash", "CreationDate", "Recipient", "SenderIdentity",
          "ProviderURL"},
         {"Version", "Recipient", "ProviderURL", "PDFHash", "Cipher", "CreationDate",
          "SenderIdentity", "Format"}},
        {{"op", "emailHash", "passHashSalt", "passHashHash"},
         {"op", "passHashHash", "passHashSalt", "emailHash"}},
        // Shared buckets: ValidationDate/Filename (7) and SenderAuthLevel/SenderAuthVATID (39)
        // come out with the later addition first.
        {{"Filename", "Result", "Recipient", "ValidationDate", "ValidationProvidername",
          "ValidationProviderURL", "SenderAuthType", "SenderAuthName", "SenderAuthOrganisation",
          "SenderAuthVATID", "SenderAuthLevel", "SenderAuthIssuer", "SenderAuthDate",
          "DocumentCreationDate", "DocumentHashcode", "DigestHashcode"},
         {"ValidationDate", "Filename", "SenderAuthName", "SenderAuthDate",
          "ValidationProvidername", "DocumentHashcode", "SenderAuthType", "Recipient", "Result",
          "ValidationProviderURL", "SenderAuthLevel", "SenderAuthVATID", "DocumentCreationDate",
          "SenderAuthIssuer", "SenderAuthOrganisation", "DigestHashcode"}},
    };
    for (const Case& c : cases) {
        JsonDocumentPtr doc = objectWithKeys(c.added);
        EXPECT_EQ(memberKeys(doc->root()), c.written);
    }
    EXPECT_EQ(rt::jsonWrite(objectWithKeys({"op", "emailHash"})->root()),
              R"({"op":"op","emailHash":"emailHash"})");
    // Text order is addition order for the parser, so members sharing a bucket swap places on
    // every write and read.
    JsonDocumentPtr reparsed =
        rt::jsonParse(rt::jsonWrite(objectWithKeys({"Filename", "ValidationDate"})->root()));
    // The written text had ValidationDate first, as the later addition. The parser therefore adds
    // Filename last, which moves it to the front of bucket 7.
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(memberKeys(reparsed->root()),
              (std::vector<std::string>{"Filename", "ValidationDate"}));
}

TEST(JsonMemberOrder, ReplacingKeepsPlaceRemovingForgetsIt) {
    JsonDocumentPtr doc = objectWithKeys({"Filename", "ValidationDate", "Cipher"});
    JsonValue& root = doc->root();
    EXPECT_EQ(memberKeys(root), (std::vector<std::string>{"ValidationDate", "Filename", "Cipher"}));

    root.putInteger("Filename", 7);  // present: new value, same place
    EXPECT_EQ(memberKeys(root), (std::vector<std::string>{"ValidationDate", "Filename", "Cipher"}));
    EXPECT_EQ(root.member("Filename")->integerValue(), 7);

    // The result tells whether a member was there to remove, so the second call must say false.
    EXPECT_TRUE(root.removeMember("Filename"));
    EXPECT_FALSE(root.removeMember("Filename"));
    root.putBool("Filename", true);  // added again: now the latest in bucket 7
    EXPECT_EQ(memberKeys(root), (std::vector<std::string>{"Filename", "ValidationDate", "Cipher"}));
    EXPECT_EQ(rt::jsonWrite(root),
              R"({"Filename":true,"ValidationDate":"ValidationDate","Cipher":"Cipher"})");
}

TEST(JsonMemberOrder, DuplicateKeysInTextKeepFirstPlaceAndLastValue) {
    JsonDocumentPtr doc = rt::jsonParse(R"({"Filename":1,"ValidationDate":2,"Filename":3})");
    ASSERT_TRUE(doc);
    // The repeated key replaces the value 1 with 3 but keeps its place as the first addition, so
    // ValidationDate, added after it, is still written before it.
    EXPECT_EQ(rt::jsonWrite(doc->root()), R"({"ValidationDate":2,"Filename":3})");
}

TEST(JsonMemberOrder, LargeObjectsLookUpAndKeepNodesInPlace) {
    JsonDocumentPtr doc = rt::jsonNewDocument();
    JsonValue& root = doc->root();
    // This pointer is held while 1999 more members are added. Callers may keep such pointers, so
    // growth of the object must not move existing members.
    JsonValue* first = root.setMember("k0");
    first->setInteger(-1);
    for (int i = 1; i < 2000; ++i) root.putInteger("k" + std::to_string(i), i);
    EXPECT_EQ(root.size(), 2000u);
    EXPECT_EQ(first, root.member("k0"));  // node not moved by growth
    EXPECT_EQ(root.member("k1999")->integerValue(), 1999);
    EXPECT_EQ(root.member("K1999"), nullptr);  // case matters
    EXPECT_TRUE(root.removeMember("k500"));
    EXPECT_EQ(root.member("k500"), nullptr);
    // The neighbours of a removed member must still be found, so removal may not disturb the
    // lookup of other keys.
    EXPECT_EQ(root.member("k501")->integerValue(), 501);
    EXPECT_EQ(root.size(), 1999u);

    // Each bucket's members come out newest first; buckets ascend.
    unsigned lastBucket = 0;
    for (const rt::JsonMember* m : root.members()) {
        const unsigned b = rt::jsonKeyBucket(m->key);
        EXPECT_GE(b, lastBucket);
        lastBucket = b;
    }
    JsonDocumentPtr reparsed = rt::jsonParse(rt::jsonWrite(root));
    ASSERT_TRUE(reparsed);
    ASSERT_EQ(reparsed->root().size(), root.size());
    // Members are compared by key and not by position, because members sharing a bucket change
    // their order on each write and read.
    for (const rt::JsonMember* m : root.members())
        EXPECT_EQ(reparsed->root().member(m->key)->integerValue(), m->value->integerValue());
}

// ---------------------------------------------------------------------------------------------
// Parsing and writing

TEST(JsonParse, TextsComeBackCompact) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Doubles are written with a decimal point even when whole, as in 1e2 giving 100.0, so that
    // they read back as doubles. An integer one past the int64 maximum becomes a double and gets
    // the same ending.
    const Case cases[] = {
        {" { \"a\" : [ 1 , -2 , 3.5 , true , false , null , \"x\\ny\" ] } \n",
         R"({"a":[1,-2,3.5,true,false,null,"x\ny"]})"},
        {"\xEF\xBB\xBF[]", "[]"},  // byte-order mark skipped
        {"{}", "{}"},
        {"\"\"", "\"\""},
        {"0", "0"},
        {"-0", "0"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "9223372036854775808.0"},  // beyond int64: a double
        {"1e2", "100.0"},
        {"0.1", "0.1"},
        {"-2.5E-3", "-0.0025"},
        {"1e-400", "0.0"},  // underflow is zero, not an error
        {"\"\\u00e9\\ud83d\\ude00\\/\\\"\\\\\\b\\f\\r\\t\"",
         "\"é\xF0\x9F\x98\x80/\\\"\\\\\\b\\f\\r\\t\""},
        {"\"\\u0001\\u001f\\u0000\"", R"("\u0001\u001f\u0000")"},
        {"\"é\xF0\x9F\x98\x80\"", "\"é\xF0\x9F\x98\x80\""},
    };
    for (const Case& c : cases) {
        rt::JsonParseError error;
        JsonDocumentPtr doc = rt::jsonParse(c.in, &error);
        ASSERT_TRUE(doc) << c.in << ": " << error.message;
        // After success both fields are 0. Columns of real errors count from 1, so column 0 cannot
        // be mistaken for a position.
        EXPECT_EQ(error.offset, 0u);
        EXPECT_EQ(error.column, 0u);
        const std::string written = rt::jsonWrite(doc->root());
        EXPECT_EQ(written, c.out) << c.in;
        // An independent reader agrees on the value.
        EXPECT_EQ(nlohmann::json::parse(written), nlohmann::json::parse(c.in)) << c.in;
    }
}

TEST(JsonParse, NumbersKeepTheirForm) {
    JsonDocumentPtr doc = rt::jsonParse("[7, 7.0, 3.9, -3.9, 1e300, -1e300]");
    ASSERT_TRUE(doc);
    const JsonValue& a = doc->root();
    EXPECT_TRUE(a.element(0)->isInteger());
    EXPECT_FALSE(a.element(1)->isInteger());
    // Reading a double as an integer drops the fraction towards zero, so 3.9 gives 3 and -3.9
    // gives -3. Values beyond the range stop at the int64 limits instead of overflowing.
    EXPECT_EQ(a.element(1)->integerValue(), 7);
    EXPECT_EQ(a.element(2)->integerValue(), 3);
    EXPECT_EQ(a.element(3)->integerValue(), -3);
    EXPECT_EQ(a.element(4)->integerValue(), INT64_MAX);
    EXPECT_EQ(a.element(5)->integerValue(), INT64_MIN);
    // An index past the end gives null, so callers must check before using the result.
    EXPECT_EQ(a.element(6), nullptr);
}

TEST(JsonParse, FailuresSayWhereAndWhy) {
    struct Case {
        std::string in;
        size_t offset;
        size_t column;
        std::string why;
    };
    // Offsets count bytes from 0, columns count UTF-16 units from 1. In the row with é and the
    // emoji, the bytes before x are 1 + 2 + 4 + 1 + 1 = 9, but the units are 1 + 1 + 2 + 1 + 1 =
    // 6, hence column 7. An unterminated string or an out-of-range number is reported at its
    // start, a malformed number at the place where a digit is missing. In "01" the 0 is already a
    // complete document, so the 1 counts as trailing text.
    const Case cases[] = {
        {"", 0, 1, "end of text"},
        {"   ", 3, 4, "end of text"},
        {"{} x", 3, 4, "after the document"},
        {"{}{}", 2, 3, "after the document"},
        {"{\"a\":1,}", 7, 8, "member name"},
        {"[1,]", 3, 4, "unexpected character"},
        {"[1 2]", 3, 4, "expected ','"},
        {"{\"a\" 1}", 5, 6, "':'"},
        {"{\"a\"}", 4, 5, "':'"},
        {"[", 1, 2, "end of text"},
        {"01", 1, 2, "after the document"},
        {"1.", 2, 3, "invalid number"},
        {"-", 1, 2, "invalid number"},
        {"1e+", 3, 4, "invalid number"},
        {"+1", 0, 1, "unexpected character"},
        {"1e999", 0, 1, "out of range"},
        {"-1e999", 0, 1, "out of range"},
        {"tru", 0, 1, "invalid literal"},
        {"nul", 0, 1, "invalid literal"},
        {"\"abc", 0, 1, "unterminated"},
        {"\"a\nb\"", 2, 3, "control character"},
        {"\"\\x\"", 1, 2, "invalid escape"},
        {"\"\\u12G4\"", 3, 4, "\\u escape"},
        {"\"\\ud800\"", 1, 2, "surrogate"},
        {"\"\\ud800\\u0041\"", 1, 2, "surrogate"},
        {"\"\\udc00\\ud800\"", 1, 2, "surrogate"},
        {"\"\xFF\"", 1, 2, "UTF-8"},
        {"\"\xC0\xAF\"", 1, 2, "UTF-8"},                          // overlong "/"
        {"\"\xED\xA0\x80\"", 1, 2, "UTF-8"},                      // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", 1, 2, "UTF-8"},                  // past U+10FFFF
        {"\"\xE2\x82\"", 1, 2, "UTF-8"},                          // cut short
        {"\"é\xF0\x9F\x98\x80\" x", 9, 7, "after the document"},  // column counts UTF-16 units
        {std::string("[1]\0", 4), 3, 4, "after the document"},
    };
    for (const Case& c : cases) {
        rt::JsonParseError error;
        EXPECT_EQ(rt::jsonParse(c.in, &error), nullptr) << c.in;
        EXPECT_EQ(error.offset, c.offset) << c.in;
        EXPECT_EQ(error.column, c.column) << c.in;
        EXPECT_NE(error.message.find(c.why), std::string::npos) << c.in << ": " << error.message;
        // The same error is also kept for callers that passed no error object.
        EXPECT_EQ(rt::jsonLastParseError().offset, c.offset);
        // The independent reader agrees (it stops at a zero byte, so such texts are left out).
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_FALSE(nlohmann::json::accept(c.in)) << c.in;
        }
    }
}

TEST(JsonParse, NestingIsBoundedWithoutRecursion) {
    // Builds depth opening pieces, the value 1 and as many closing pieces, so the text nests
    // exactly that deep.
    const auto nested = [](size_t depth, const std::string& open, const std::string& close) {
        std::string s;
        for (size_t i = 0; i < depth; ++i) s += open;
        s += "1";
        for (size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    EXPECT_TRUE(rt::jsonParse(nested(rt::kJsonMaxDepth, "[", "]")));
    EXPECT_TRUE(rt::jsonParse(nested(rt::kJsonMaxDepth, "{\"a\":", "}")));

    rt::JsonParseError error;
    EXPECT_FALSE(rt::jsonParse(nested(rt::kJsonMaxDepth + 1, "[", "]"), &error));
    // Each bracket is one byte, so the first one beyond the limit sits at an offset equal to the
    // limit itself.
    EXPECT_EQ(error.offset, rt::kJsonMaxDepth);
    EXPECT_NE(error.message.find("nesting"), std::string::npos);
    // A hostile million open brackets fails the same way, quickly and without a deep stack.
    EXPECT_FALSE(rt::jsonParse(std::string(1000000, '['), &error));
    EXPECT_NE(error.message.find("nesting"), std::string::npos);
}

TEST(JsonParse, HugeNumbersAndLongInputs) {
    rt::JsonParseError error;
    // The number fits neither an integer nor a finite double, so it is refused rather than turned
    // into infinity.
    EXPECT_FALSE(rt::jsonParse(std::string(100000, '9'), &error));
    EXPECT_NE(error.message.find("out of range"), std::string::npos);

    JsonDocumentPtr tiny = rt::jsonParse("0." + std::string(100000, '0') + "1");
    ASSERT_TRUE(tiny);
    // The opposite extreme is no error: a value too small for a double becomes 0.
    EXPECT_EQ(tiny->root().doubleValue(), 0.0);

    std::string many = "[";
    for (int i = 0; i < 200000; ++i) many += "{\"k\":\"v\"},";
    // Overwrites the last comma with the closing bracket; the parser would reject a trailing
    // comma.
    many.back() = ']';
    JsonDocumentPtr doc = rt::jsonParse(many);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().size(), 200000u);
}

TEST(JsonParse, LastErrorIsPerThread) {
    rt::jsonParse("[1,");
    // Starts at a value the parser cannot report here, so the 0 checked below must have been
    // stored by the thread.
    size_t other = 99;
    std::thread t([&] {
        rt::jsonParse("{}");
        other = rt::jsonLastParseError().offset;
    });
    // The join makes the thread's write to other visible before it is read.
    t.join();
    EXPECT_EQ(other, 0u);
    // The successful parse in the other thread must not reset this thread's error, which points
    // just past "[1,", at offset 3.
    EXPECT_EQ(rt::jsonLastParseError().offset, 3u);
}

TEST(JsonWrite, ValuesBuiltInCode) {
    JsonDocumentPtr doc = rt::jsonNewDocument(rt::kJsonArray);
    JsonValue& a = doc->root();
    a.append()->setDouble(5.0);
    a.append()->setDouble(-0.5);
    a.append()->setDouble(1e300);
    // JSON has no form for NaN or infinity, so both are written as null.
    a.append()->setDouble(std::numeric_limits<double>::quiet_NaN());
    a.append()->setDouble(std::numeric_limits<double>::infinity());
    a.append()->setInteger(INT64_MIN);
    // The stray byte 0xFF is not valid UTF-8 and comes out as the replacement character U+FFFD.
    // The control character 0x01 is legal in the value but must be escaped in the text.
    a.append()->setString("bad \xFF utf8 \x01");
    a.append()->setObject();
    a.append()->setArray();
    EXPECT_EQ(rt::jsonWrite(a),
              "[5.0,-0.5,1e+300,null,null,-9223372036854775808,\"bad \xEF\xBF\xBD utf8 \\u0001\","
              "{},[]]");
    // Calls on the wrong kind of value return null and do not convert it, so a result may not be
    // chained without knowing the kind.
    EXPECT_EQ(a.element(7)->append(), nullptr);        // not an array
    EXPECT_EQ(a.element(8)->setMember("x"), nullptr);  // not an object
    EXPECT_EQ(rt::jsonWrite(rt::jsonNewDocument(rt::kJsonNull)->root()), "null");
}

TEST(JsonWrite, TooDeepValuesGiveEmptyTextAndFreeSafely) {
    auto doc = rt::jsonNewDocument(rt::kJsonArray);
    JsonValue* v = &doc->root();
    // Starts at 1 because the root array is already the first level; after the loop the nesting is
    // exactly at the limit and can still be written.
    for (size_t i = 1; i < rt::kJsonMaxDepth; ++i) {
        v = v->append();
        v->setArray();
    }
    EXPECT_FALSE(rt::jsonWrite(doc->root()).empty());
    v->append()->setArray();  // one level too many
    // Empty text is an unambiguous sign of failure, since even the smallest JSON value takes at
    // least one character.
    EXPECT_EQ(rt::jsonWrite(doc->root()), "");

    // Nesting far beyond the stack's reach, built in code, is released without recursion.
    auto deep = rt::jsonNewDocument(rt::kJsonObject);
    JsonValue* o = &deep->root();
    // Building checks no depth limit, unlike parsing and writing, so release has to cope with
    // chains of any length. A destructor calling itself once per level could exhaust the stack at
    // 300000 levels.
    for (int i = 0; i < 300000; ++i) {
        o = o->setMember("a");
        o->setObject();
    }
    deep.reset();
    auto replaced = rt::jsonNewDocument(rt::kJsonArray);
    JsonValue* r = &replaced->root();
    for (int i = 0; i < 300000; ++i) {
        r = r->append();
        r->setArray();
    }
    // Assigning a new value to the root releases the whole old chain through a different route
    // than destroying the document, so it needs its own check.
    replaced->root().setString("flat");  // dropping the old content is also iterative
    EXPECT_EQ(rt::jsonWrite(replaced->root()), "\"flat\"");
}

}  // namespace
