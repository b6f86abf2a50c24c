/*
 * Reads, copies and splits JSON through helpers that sit on top of the document classes. The
 * getters give the caller's default unless a member has exactly the wanted kind, so most checks
 * use a default that can't be mistaken for real data. Copies are compared in written form, which
 * shows both the change of integers into doubles and the order of members. The splitting tests
 * append several documents from one text to a list and check what remains there after a failure.
 */
#include "foundation/json_access.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using rt::JsonDocumentPtr;
using rt::JsonValue;

JsonDocumentPtr parse(const std::string& text) {
    JsonDocumentPtr doc = rt::jsonParse(text);
    EXPECT_TRUE(doc) << text;
    return doc;
}

class JsonGetters : public ::testing::Test {
  protected:
    // Holds values that nearly match another kind, such as the text "7" and the number 1, to show
    // that the getters don't convert between kinds.
    JsonDocumentPtr doc =
        parse(R"({"s":"x","e":"","n":5,"d":3.9,"m":-3.9,"b":true,"f":false,"one":1,"nul":null,)"
              R"("arr":[1],"obj":{"s":"inner"},"seven":"7"})");
    // Must be declared after the document, since members are initialised in that order and this
    // pointer refers into it.
    const JsonValue* root = &doc->root();
};

TEST_F(JsonGetters, StringsOnlyFromStringMembers) {
    EXPECT_EQ(jsonGetString(root, "s", "def"), "x");
    EXPECT_EQ(jsonGetString(root, "e", "def"), "");  // an empty string is not missing
    // The capital "S" shows that names are compared with regard to case.
    for (const char* key : {"n", "b", "nul", "arr", "obj", "missing", "S"})
        EXPECT_EQ(jsonGetString(root, key, "def"), "def") << key;
    EXPECT_EQ(jsonGetString(nullptr, "s", "def"), "def");
    EXPECT_EQ(jsonGetString(root->member("arr"), "s", "def"), "def");  // not an object
}

TEST_F(JsonGetters, IntegersCutTowardZeroAndNeverConvertText) {
    EXPECT_EQ(jsonGetInteger(root, "n", -1), 5);
    EXPECT_EQ(jsonGetInteger(root, "d", -1), 3);
    // The fraction is cut off: -3.9 gives -3, where rounding down would give -4.
    EXPECT_EQ(jsonGetInteger(root, "m", -1), -3);
    for (const char* key : {"seven", "b", "nul", "obj", "missing"})
        EXPECT_EQ(jsonGetInteger(root, key, -1), -1) << key;
    EXPECT_EQ(jsonGetInteger(nullptr, "n", 42), 42);
}

TEST_F(JsonGetters, BooleansOnlyFromBooleanMembers) {
    // The default of 7 is neither 0 nor 1, so a returned 7 can only mean that no boolean was
    // found.
    EXPECT_EQ(jsonGetBool(root, "b", 7), 1);
    EXPECT_EQ(jsonGetBool(root, "f", 7), 0);
    for (const char* key : {"one", "s", "nul", "missing"})
        EXPECT_EQ(jsonGetBool(root, key, 7), 7) << key;
}

TEST_F(JsonGetters, MemberOfTheAskedKind) {
    struct Case {
        const char* key;
        int kind;
    };
    const Case cases[] = {{"nul", rt::kJsonNull},  {"s", rt::kJsonString}, {"n", rt::kJsonNumber},
                          {"d", rt::kJsonNumber},  {"b", rt::kJsonBool},   {"arr", rt::kJsonArray},
                          {"obj", rt::kJsonObject}};
    for (const Case& c : cases) {
        EXPECT_EQ(jsonGetMember(root, c.key, c.kind), root->member(c.key)) << c.key;
        // Asks for the member under each other kind from 0 to 5, and each wrong kind must give
        // null even though the member exists.
        for (int other = 0; other <= 5; ++other) {
            if (other == c.kind) continue;
            EXPECT_EQ(jsonGetMember(root, c.key, other), nullptr) << c.key;
        }
    }
    // A missing member gives null even when the null kind is asked for, so it stays distinct from
    // a member that holds null.
    EXPECT_EQ(jsonGetMember(root, "missing", rt::kJsonNull), nullptr);
    // The cast selects the const form; a bare nullptr would fit the mutable form equally well.
    EXPECT_EQ(jsonGetMember(static_cast<const JsonValue*>(nullptr), "s", rt::kJsonString), nullptr);
    EXPECT_EQ(jsonGetString(jsonGetMember(root, "obj", rt::kJsonObject), "s", ""), "inner");
    // The mutable form hands out the document's own node.
    JsonValue* obj = jsonGetMember(&doc->root(), "obj", rt::kJsonObject);
    ASSERT_NE(obj, nullptr);
    obj->putString("s", "changed");
    EXPECT_EQ(jsonGetString(root->member("obj"), "s", ""), "changed");
}

TEST(JsonFree, FreesWhenPresentAndEmptiesTheHandle) {
    JsonDocumentPtr none;
    // Freeing an empty handle counts as success too.
    EXPECT_EQ(jsonFree(none), 0);
    JsonDocumentPtr doc = rt::jsonNewDocument();
    EXPECT_EQ(jsonFree(doc), 0);
    EXPECT_EQ(doc, nullptr);
}

TEST(JsonCopy, DeepCopyTurnsNumbersIntoDoubles) {
    JsonDocumentPtr source = parse(R"({"a":[1,"s",true,null],"o":{},"n":-7})");
    JsonDocumentPtr target = parse(R"(["old", {"x": [1, 2, 3]}])");
    ASSERT_EQ(jsonCopy(&source->root(), &target->root()), 0);
    // The integers 1 and -7 come out as 1.0 and -7.0, and nothing of the target's old array is
    // left. Written members follow the object's own iteration order, so "n" precedes "o" although
    // the text had them the other way round.
    EXPECT_EQ(rt::jsonWrite(target->root()), R"({"a":[1.0,"s",true,null],"n":-7.0,"o":{}})");
    EXPECT_FALSE(target->root().member("n")->isInteger());
    EXPECT_EQ(target->root().member("n")->doubleValue(), -7.0);
    // Deep: changing the copy leaves the source alone.
    target->root().member("a")->element(1)->setString("changed");
    target->root().member("o")->putBool("new", true);
    EXPECT_EQ(rt::jsonWrite(source->root()), R"({"a":[1,"s",true,null],"n":-7,"o":{}})");
}

TEST(JsonCopy, ScalarsReplaceWhateverTheTargetHeld) {
    // The number has a fraction because an integer such as 1 would be written back as 1.0 and not
    // match its text.
    const char* scalars[] = {"null", "\"text\"", "2.5", "false", "[]", "{}"};
    for (const char* text : scalars) {
        JsonDocumentPtr source = parse(text);
        JsonDocumentPtr target = parse(R"({"big":[1,[2,[3]]]})");
        ASSERT_EQ(jsonCopy(&source->root(), &target->root()), 0);
        EXPECT_EQ(rt::jsonWrite(target->root()), text);
    }
}

TEST(JsonCopy, MembersAreAddedInIterationOrder) {
    // Filename and ValidationDate share a bucket: the source yields the later addition first,
    // so the copy, which adds them in that order, yields them the other way round.
    JsonDocumentPtr source = rt::jsonNewDocument();
    source->root().putString("Filename", "f");
    source->root().putString("ValidationDate", "v");
    JsonValue target;
    ASSERT_EQ(jsonCopy(&source->root(), &target), 0);
    EXPECT_EQ(rt::jsonWrite(source->root()), R"({"ValidationDate":"v","Filename":"f"})");
    EXPECT_EQ(rt::jsonWrite(target), R"({"Filename":"f","ValidationDate":"v"})");
}

TEST(JsonCopy, OverlappingSourceAndTarget) {
    JsonDocumentPtr doc = parse(R"({"k":1,"o":{"z":true}})");
    JsonValue& root = doc->root();
    // The target lies inside the source, so the copy must reflect the source as it was before the
    // call: the inner "o" holds only "z". The outer "k" stays the integer 1 because only copied
    // values change.
    ASSERT_EQ(jsonCopy(&root, root.member("o")), 0);  // into its own member
    EXPECT_EQ(rt::jsonWrite(root), R"({"k":1,"o":{"k":1.0,"o":{"z":true}}})");
    // Copying onto itself still turns the integer at the top into 1.0.
    ASSERT_EQ(jsonCopy(&root, &root), 0);  // onto itself
    EXPECT_EQ(rt::jsonWrite(root), R"({"k":1.0,"o":{"k":1.0,"o":{"z":true}}})");
    JsonDocumentPtr inner = parse(R"({"a":{"b":[5]}})");
    // Replacing the target destroys the source that lives inside it, so the values must have been
    // taken out beforehand.
    ASSERT_EQ(jsonCopy(inner->root().member("a"), &inner->root()), 0);  // from its own member
    EXPECT_EQ(rt::jsonWrite(inner->root()), R"({"b":[5.0]})");
}

TEST(JsonCopy, RefusesMissingValuesAndTooDeepSources) {
    JsonValue value;
    EXPECT_EQ(jsonCopy(nullptr, &value), 77);
    EXPECT_EQ(jsonCopy(&value, nullptr), 77);

    JsonValue deep;
    deep.setArray();
    JsonValue* v = &deep;
    // Together with the outer array this nests one level more than kJsonMaxDepth.
    for (size_t i = 0; i < rt::kJsonMaxDepth; ++i) {
        v = v->append();
        v->setArray();
    }
    JsonValue target;
    target.setString("kept");
    EXPECT_EQ(jsonCopy(&deep, &target), 77);
    // The refused copy leaves the target's earlier value in place.
    EXPECT_EQ(target.stringValue(), "kept");
}

// ---------------------------------------------------------------------------------------------

struct MultiCase {
    std::string text;
    // When not zero, line feeds become blanks before parsing, so a string holding "x", a line feed
    // and "y" is read as "x y".
    int flatten;
    int result;
    // Documents read before a bad part stay in the list: {"a":1}garbage returns 0 and still adds
    // one.
    std::vector<std::string> documents;  // as written back
};

class JsonParseMultiTest : public ::testing::TestWithParam<MultiCase> {};

TEST_P(JsonParseMultiTest, AppendsEachDocument) {
    const MultiCase& c = GetParam();
    std::vector<JsonDocumentPtr> list;
    // Takes index 0, so the appended documents are compared from index 1 on.
    list.push_back(rt::jsonNewDocument(rt::kJsonArray));  // entries already there stay
    EXPECT_EQ(jsonParseMulti(c.text, list, c.flatten), c.result);
    // Stops the test on a wrong count, since the loop below indexes the list by the expected
    // number.
    ASSERT_EQ(list.size(), c.documents.size() + 1);
    EXPECT_EQ(rt::jsonWrite(list[0]->root()), "[]");
    for (size_t i = 0; i < c.documents.size(); ++i)
        EXPECT_EQ(rt::jsonWrite(list[i + 1]->root()), c.documents[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonParseMultiTest,
    ::testing::Values(
        MultiCase{R"({"a":1})", 0, 1, {R"({"a":1})"}},
        MultiCase{R"({"a":1}{"b":2})", 0, 1, {R"({"a":1})", R"({"b":2})"}},
        MultiCase{R"({"a":1} {"b":2})", 1, 1, {R"({"a":1})", R"({"b":2})"}},
        MultiCase{"{\"a\":1}\n{\"b\":2}\r\n", 1, 1, {R"({"a":1})", R"({"b":2})"}},
        MultiCase{"{\"a\":1}\n{\"b\":2}", 0, 1, {R"({"a":1})", R"({"b":2})"}},
        // A raw line feed inside a string is only acceptable once flattened.
        MultiCase{"{\"a\":\"x\ny\"}", 1, 1, {R"({"a":"x y"})"}},
        MultiCase{"{\"a\":\"x\ny\"}", 0, 0, {}},
        MultiCase{"[1][2] [3]", 0, 1, {"[1]", "[2]", "[3]"}},
        MultiCase{R"(12{"a":true}"s")", 0, 1, {"12", R"({"a":true})", "\"s\""}},
        MultiCase{"", 0, 0, {}}, MultiCase{"   ", 1, 0, {}}, MultiCase{"garbage", 0, 0, {}},
        MultiCase{R"({"a":1}garbage)", 0, 0, {R"({"a":1})"}},
        MultiCase{R"({"a":1}{"b":)", 0, 0, {R"({"a":1})"}},
        MultiCase{"\"é\xF0\x9F\x98\x80\"[\"ü\"]", 0, 1, {"\"é\xF0\x9F\x98\x80\"", "[\"ü\"]"}}));

TEST(JsonParseMulti, ManyDocumentsInOneText) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "{\"i\":" + std::to_string(i) + "}";
    std::vector<JsonDocumentPtr> list;
    EXPECT_EQ(jsonParseMulti(text, list, 0), 1);
    ASSERT_EQ(list.size(), 20000u);
    // The last number is 19999 only if the order of the text was kept to the end.
    EXPECT_EQ(jsonGetInteger(&list.back()->root(), "i", -1), 19999);
}

TEST(JsonParseMulti, ThreadsParseIndependently) {
    const auto work = [](const std::string& text, size_t expected, bool& ok) {
        ok = true;
        for (int round = 0; round < 200; ++round) {
            std::vector<JsonDocumentPtr> list;
            // Once a round fails the flag stays false, and the remaining rounds skip parsing.
            ok = ok && jsonParseMulti(text, list, 0) == 1 && list.size() == expected;
        }
    };
    bool ok1 = false, ok2 = false;
    // std::thread copies its arguments, so std::ref is needed for the result to reach the local
    // flag. Each thread has its own flag and list.
    std::thread t1(work, std::string("[1]{\"a\":[2,3]}"), 2u, std::ref(ok1));
    // The four documents are the string and the numbers 5, 6 and 7; the blanks inside the string
    // must not split it.
    std::thread t2(work, std::string("\"long text with blanks\" 5 6 7"), 4u, std::ref(ok2));
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(JsonParseMulti, LogsFragmentsAndFailures) {
    kvtest::TempDir dir;
    const std::string path = dir.file("json.log");
    SetLogFilePath(path);
    SetLogLevel(5);
    std::vector<JsonDocumentPtr> list;
    EXPECT_EQ(jsonParseMulti("[1] [2]", list, 0), 1);
    EXPECT_EQ(jsonParseMulti("[3]oops", list, 0), 0);
    // Detaches the shared logger before the file is read back and its folder goes away.
    SetLogLevel(0);
    SetLogFilePath("");
    const std::string log = kvtest::readFile(path);
    // The logged fragment includes the blank after "[1]", so it reaches up to the start of the
    // next document.
    EXPECT_NE(log.find("VERB: jsonParseMulti(Json:71): parsed fragment '[1] '"), std::string::npos)
        << log;
    EXPECT_NE(log.find("VERB: jsonParseMulti(Json:59): parsed all of '[2]'"), std::string::npos);
    // Only the unread rest is reported, not the "[3]" that was already parsed.
    EXPECT_NE(log.find("WARN: jsonParseMulti(Json:68): Unable to parse response JSON >oops<"),
              std::string::npos);
}

}  // namespace
}  // namespace kv
