// The client's lenient JSON reader, its writer and escapers.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "client/toolkit/client_json.h"
#include "platform/json.h"
#include "platform/utf16.h"

namespace kv::client {
namespace {

// Pins down the client's own JSON code: a reader that forgives some errors, the string decoder,
// and a writer that puts everything on one line. Text becomes a tree of JsonNode values, whose
// kind tells which of count, number, string, items and members matters, and jsonWrite turns such a
// tree back into text. Members are kept in the platform parser's order, which tests compare with
// rt::jsonParse or with names added one by one through memberForWriting. The writer's buffer
// belongs to the thread and is given up after a call, while its capacity stays readable.
TEST(ClientJsonReader, AcceptsAndRefuses) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {" \t\r\n {\"a\":1}", true},
        {"{\"a\":1} and then words", true},
        {"[1 2]", true},
        {"{\"a\":1 \"b\":2}", true},
        {"{\"a\":NULL,\"b\":True,\"c\":FALSE}", true},
        {"{}", true},
        {"[]", true},
        {"", false},
        {"   \t\n ", false},
        {"\"lone\"", false},
        {"42", false},
        {"true", false},
        {"{\"a\":1,}", false},
        {"[1,2,]", false},
        {"[nul]", false},
        {"[nullx]", false},
        {"[+1]", false},
        {"[1-2]", false},
        {"[0x10]", false},
        {"{\"a\":1", false},
        {"[1,2", false},
        {"{\"a\":\"open", false},
        {"{\"a\":12", false},
        {"{\"a\" 1}", false},
        {"[}]", false},
        {"[1 }]", false},
        {"[\"\\u41", false},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonParse(c.text) != nullptr, c.accepted) << c.text;
}

TEST(ClientJsonReader, ScalarValues) {
    // "gone" has a colon but no value, which reads as the integer 0, whereas a comma before a
    // closing bracket is refused. The unknown escape \q keeps just its letter.
    auto root = jsonParse(
        "{\"f\":1.5,\"h\":2.5,\"e\":2E3,\"n\":-7,\"t\":TRUE,\"x\":null,\"gone\":,"
        "\"s\":\"A\\u00e9\\/\\q\",\"big\":99999999999999999999}");
    ASSERT_TRUE(root);
    const JsonNode& f = root->member("f");
    EXPECT_EQ(f.kind, kNodeFloat);
    EXPECT_EQ(f.number, 1.5);
    // A float also fills count with the rounded value and string with its text, so 1.5 gives 2 and
    // "1.5".
    EXPECT_EQ(f.count, 2);
    EXPECT_EQ(f.string, "1.5");
    EXPECT_EQ(root->member("h").count, 2);  // halves to the even neighbour
    const JsonNode& e = root->member("e");
    // The exponent alone makes this a float, although the value is whole. The kept text has the
    // exponent letter in lower case.
    EXPECT_EQ(e.kind, kNodeFloat);
    EXPECT_EQ(e.number, 2000.0);
    EXPECT_EQ(e.count, 2000);
    EXPECT_EQ(e.string, "2e3");
    const JsonNode& n = root->member("n");
    EXPECT_EQ(n.kind, kNodeInteger);
    EXPECT_EQ(n.count, -7);
    EXPECT_EQ(n.number, -7.0);
    // An integer keeps no text; count holds the exact value.
    EXPECT_EQ(n.string, "");
    EXPECT_EQ(root->member("t").kind, kNodeTrue);
    EXPECT_EQ(root->member("t").count, 1);
    EXPECT_EQ(root->member("x").kind, kNodeNull);
    EXPECT_EQ(root->member("gone").kind, kNodeInteger);
    EXPECT_EQ(root->member("gone").count, 0);
    EXPECT_EQ(root->member("s").string, "A\xc3\xa9/q");
    // Twenty digits exceed 64 bits, and the value stops at the largest integer instead of wrapping
    // round.
    EXPECT_EQ(root->member("big").count, INT64_MAX);

    // An unknown name gives an unset node with empty values instead of a null pointer, so lookups
    // can be chained without a check at each step.
    const JsonNode& missing = root->member("nothing");
    EXPECT_EQ(missing.kind, kNodeUnset);
    EXPECT_EQ(missing.string, "");
    EXPECT_EQ(missing.count, 0);
    EXPECT_EQ(missing.number, 0.0);
}

TEST(ClientJsonReader, ArraysAndRepeatedMembers) {
    // A sign or a point without digits still reads as a number; the point makes it a float.
    auto dashes = jsonParse("[-, .]");
    ASSERT_TRUE(dashes);
    ASSERT_EQ(dashes->count, 2);
    EXPECT_EQ(dashes->items[0]->kind, kNodeInteger);
    EXPECT_EQ(dashes->items[1]->kind, kNodeFloat);
    EXPECT_EQ(dashes->items[1]->number, 0.0);

    std::string many = "[";
    for (int i = 0; i < 25; ++i) many += std::to_string(i) + (i < 24 ? "," : "]");
    auto array = jsonParse(many);
    ASSERT_TRUE(array);
    // count and the size of items are separate values and must agree after reading.
    EXPECT_EQ(array->count, 25);
    EXPECT_EQ(array->items.size(), 25u);
    EXPECT_EQ(array->items[24]->count, 24);

    // Names differ by letter case, so "A" and "a" are two members. For a repeated name, two
    // objects are merged, while an array replaces the earlier array: "r" ends with the single
    // element 9.
    auto repeated = jsonParse(
        "{\"A\":1,\"a\":2,\"o\":{\"x\":1},\"o\":{\"y\":2},\"r\":[1,2,3],\"r\":[9],"
        "\"k\":5,\"k\":[],\"s\":\"str\",\"s\":{\"z\":1}}");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->member("A").count, 1);
    EXPECT_EQ(repeated->member("a").count, 2);
    EXPECT_EQ(repeated->member("o").member("x").count, 1);
    EXPECT_EQ(repeated->member("o").member("y").count, 2);
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(repeated->member("r").count, 1);
    EXPECT_EQ(repeated->member("r").items[0]->count, 9);
    // A member that changes kind is replaced whole: its count matches its elements.
    EXPECT_EQ(repeated->member("k").kind, kNodeArray);
    EXPECT_EQ(repeated->member("k").count, 0);
    EXPECT_TRUE(repeated->member("k").items.empty());
    EXPECT_EQ(repeated->member("s").string, "");

    // Looking up a member of a scalar element is harmless.
    auto scalars = jsonParse("[\"1.2.3\", 4]");
    ASSERT_TRUE(scalars);
    EXPECT_EQ(scalars->items[0]->member("version").kind, kNodeUnset);
}

// Follows the stored order, so comparing two results checks the sequence as well as the set of
// names.
std::vector<std::string> keysOf(const JsonNode& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.members) keys.push_back(key);
    return keys;
}

// Large objects, names of every script, repeated names, merged objects and a failed reading all
// end in the order that adding each member in its place gives, and the platform parser's order.
TEST(ClientJsonReader, ManyMembersInTheWritersOrder) {
    const char* const stems[] = {"k",
                                 "\xe2\x82\xac",
                                 "\xd0\x9f\xd1\x80\xd0\xb8",
                                 "\xe4\xb8\xad",
                                 "\xd7\xa9\xe2\x80\xae",
                                 "\xf0\x9f\x98\x80",
                                 "\xef\xbf\xbd"};
    std::vector<std::string> names;
    // The stems take turns and the running number makes all 3000 names different, so no member is
    // merged by accident.
    for (int i = 0; i < 3000; ++i) names.push_back(stems[i % 7] + std::to_string(i));
    std::string text = "{";
    JsonNode expected;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i ? ",\"" : "\"") + names[i] + "\":" + std::to_string(i);
        // Only the names matter here, so the values of these nodes stay unset.
        expected.memberForWriting(names[i]);
    }
    text += "}";
    auto root = jsonParse(text);
    ASSERT_TRUE(root);
    EXPECT_EQ(keysOf(*root), keysOf(expected));
    // A second, independent reference: the platform's parser reads the same text.
    auto platform = rt::jsonParse(text);
    ASSERT_TRUE(platform);
    std::vector<std::string> platformOrder;
    for (const rt::JsonMember* m : platform->root().members()) platformOrder.push_back(m->key);
    EXPECT_EQ(keysOf(*root), platformOrder);
    // Shows that each value stayed with its name while the members were put in order.
    EXPECT_EQ(root->member(names[2999]).count, 2999);

    // Repeats: a value replaced keeps its place, an object merges, the rest is added.
    std::string again = "{";
    // Takes the indexes 0, 3, 6 and so on. Hence names[0] changes to "x" below, while names[1]
    // keeps its 1.
    for (size_t i = 0; i < names.size(); i += 3) again += "\"" + names[i] + "\":\"x\",";
    again += "\"o\":{\"a\":1},\"o\":{\"b\":2},\"o\":{\"a\":{\"deep\":[1]}},\"new\":true}";
    const std::u16string units = rt::utf8ToUtf16(again);
    // jsonParseObject starts behind the opening brace, hence the + 1, and reads into a node that
    // already has members. The last argument is the end of the text.
    ASSERT_TRUE(jsonParseObject(units.data() + 1, *root, units.data() + units.size()));
    // "o" appears three times in the text but is one member, so it is added once.
    for (const char* name : {"o", "new"}) expected.memberForWriting(name);
    EXPECT_EQ(keysOf(*root), keysOf(expected));
    EXPECT_EQ(root->member(names[0]).string, "x");
    EXPECT_EQ(root->member(names[1]).count, 1);
    // The second "o" adds "b" and the third turns "a" from a number into an object, so both names
    // remain and "b" is still 2.
    EXPECT_EQ(keysOf(root->member("o")), keysOf([] {
                  JsonNode o;
                  o.memberForWriting("a");
                  o.memberForWriting("b");
                  return o;
              }()));
    EXPECT_EQ(root->member("o").member("a").member("deep").count, 1);
    EXPECT_EQ(root->member("o").member("b").count, 2);

    // A reading that fails half-way leaves what it read in the same order.
    JsonNode partial;
    std::string broken = "{";
    for (size_t i = 0; i < 100; ++i) broken += "\"" + names[i] + "\":[" + std::to_string(i) + "],";
    // The text ends right after a colon, with neither value nor closing brace, so the reading
    // fails there.
    const std::u16string brokenUnits = rt::utf8ToUtf16(broken + "\"open\":");
    EXPECT_FALSE(
        jsonParseObject(brokenUnits.data() + 1, partial, brokenUnits.data() + brokenUnits.size()));
    JsonNode partialExpected;
    for (size_t i = 0; i < 100; ++i) partialExpected.memberForWriting(names[i]);
    // The member is created before its value is read, so "open" is present although nothing
    // followed it.
    partialExpected.memberForWriting("open");
    EXPECT_EQ(keysOf(partial), keysOf(partialExpected));
}

// Exactly kClientJsonMaxDepth nested arrays are accepted and one more is refused.
TEST(ClientJsonReader, DepthIsBounded) {
    const std::string deep =
        std::string(kClientJsonMaxDepth, '[') + std::string(kClientJsonMaxDepth, ']');
    EXPECT_TRUE(jsonParse(deep));
    const std::string deeper = "[" + deep + "]";
    EXPECT_FALSE(jsonParse(deeper));
    // The limit has to stop the reader long before this depth, or nesting like this could use up
    // the stack.
    EXPECT_FALSE(jsonParse(std::string(100000, '[')));
}

TEST(ClientJsonReader, FreeLeavesFreshNode) {
    auto root = jsonParse("{\"a\":{\"b\":[1,{\"c\":2}]}}");
    ASSERT_TRUE(root);
    // The node itself stays with root and can be filled again; only its content goes.
    jsonNodeFree(*root, true);
    EXPECT_EQ(root->kind, kNodeUnset);
    EXPECT_TRUE(root->members.empty());
    // Begins behind the opening brace, where jsonParseObject expects to start, so no + 1 is needed
    // here.
    const std::u16string text = u"\"z\":3}";
    ASSERT_TRUE(jsonParseObject(text.data(), *root, text.data() + text.size()));
    EXPECT_EQ(root->member("z").count, 3);
}

TEST(ClientJsonString, Cases) {
    struct Case {
        std::u16string text;
        std::string decoded;
        long consumed;  // -1: failure
    };
    const Case cases[] = {
        {u"A\\u00e9\"rest", "A\xc3\xa9", 8},
        {u"\\u41", "", -1},
        {u"\\u12G4\"", "\x12", 7},
        {u"no end", "no end", -1},
        {u"\\x\\\"\\\\\"", "x\"\\", 7},
        {u"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80", 13},
        {u"\\u0000a\"", "a", 8},
    };
    for (const Case& c : cases) {
        const char16_t* next = nullptr;
        const char16_t* begin = c.text.data();
        // Text without a closing quote still returns what was decoded, so callers can recognise
        // the failure only by next, which stays null.
        EXPECT_EQ(jsonParseString(begin, begin + c.text.size(), &next), c.decoded);
        EXPECT_EQ(next ? next - begin : -1, c.consumed);
    }
}

JsonNode stringNode(std::string text) {
    JsonNode node;
    node.kind = kNodeString;
    node.string = std::move(text);
    return node;
}

TEST(ClientJsonWriter, ScalarsAndEscapes) {
    EXPECT_EQ(jsonWrite(stringNode("a/\"\nb")), "\"a\\/\\\"\\nb\"");
    // Control characters without a short escape and bytes beyond ASCII go out as they are.
    EXPECT_EQ(jsonWrite(stringNode("\x01\xc3\xa9")), "\"\x01\xc3\xa9\"");
    // The input is a backslash and the letter n, not a line break, so only the backslash is
    // doubled.
    EXPECT_EQ(jsonEscape("\\n"), "\\\\n");
    const std::string all = "\\/\"\n\r\t\b\f plain \x7f";
    // The writer and jsonEscape must agree on each special character, apart from the quotes the
    // writer puts around the text.
    EXPECT_EQ(jsonWrite(stringNode(all)), "\"" + jsonEscape(all) + "\"");

    auto parsed = jsonParse("[1.50]");
    ASSERT_TRUE(parsed);
    // A number that was read is written from its kept text, so the trailing zero survives. The
    // nodes below have no text and are formatted from number.
    EXPECT_EQ(jsonWrite(*parsed->items[0]), "1.50");
    JsonNode real;
    real.kind = kNodeFloat;
    real.number = 1.5;
    EXPECT_EQ(jsonWrite(real), "1.5");
    real.number = 2.0;
    EXPECT_EQ(jsonWrite(real), "2");
    // Too small for the digits written, it becomes zero and must lose its sign: "0", not "-0".
    real.number = -0.00000000001;
    EXPECT_EQ(jsonWrite(real), "0");
    // An unset node is written as its count, 0 at first and 12 after the assignment.
    JsonNode fresh;
    EXPECT_EQ(jsonWrite(fresh), "0");
    fresh.count = 12;
    EXPECT_EQ(jsonWrite(fresh), "12");
}

// Each level adds two blanks where a line break could stand: members of the root get two, elements
// of "b" four, and its closing bracket two again. An empty object keeps the blanks before its
// brace, an empty array is just "[]".
TEST(ClientJsonWriter, LayoutOnOneLine) {
    JsonNode root;
    root.kind = kNodeObject;
    JsonNode& a = root.memberForWriting("a");
    a.kind = kNodeInteger;
    a.count = 1;
    JsonNode& b = root.memberForWriting("b");
    b.kind = kNodeArray;
    b.items.push_back(std::make_unique<JsonNode>());
    b.items[0]->kind = kNodeTrue;
    b.items.push_back(std::make_unique<JsonNode>(stringNode("x")));
    // Adding to items does not change count, so a tree built by hand has to set it.
    b.count = 2;
    JsonNode& c = root.memberForWriting("c");
    c.kind = kNodeObject;
    // "a", "b" and "c" fall into ascending buckets of the platform order.
    EXPECT_EQ(jsonWrite(root), "{  \"a\" : 1,  \"b\" : [    true,    \"x\"  ],  \"c\" : {  }}");
    JsonNode empty;
    empty.kind = kNodeArray;
    EXPECT_EQ(jsonWrite(empty), "[]");
}

TEST(ClientJsonWriter, RoundTripKeepsPlatformMemberOrder) {
    const std::string text =
        "{\"zeta\":1,\"alpha\":\"x\",\"mid\":[1,2.50,\"s\"],\"Beta\":{\"q\":true,\"p\":null},"
        "\"k10\":-3,\"k1\":2e3}";
    auto root = jsonParse(text);
    ASSERT_TRUE(root);
    auto platform = rt::jsonParse(text);
    ASSERT_TRUE(platform);
    std::vector<std::string> platformOrder;
    for (const rt::JsonMember* m : platform->root().members()) platformOrder.push_back(m->key);
    std::vector<std::string> ourOrder;
    for (const auto& [key, value] : root->members) ourOrder.push_back(key);
    EXPECT_EQ(ourOrder, platformOrder);

    const std::string written = jsonWrite(*root);
    auto again = jsonParse(written);
    ASSERT_TRUE(again);
    // Writing what was read back must give the same text again, so repeated saving does not alter
    // a document.
    EXPECT_EQ(jsonWrite(*again), written);
    EXPECT_EQ(again->member("mid").items[1]->string, "2.50");
    EXPECT_EQ(again->member("k1").number, 2000.0);
    EXPECT_EQ(again->member("Beta").member("q").kind, kNodeTrue);
}

TEST(ClientJsonWriter, BufferDoublesAndIsPerThread) {
    // Holds after earlier writes on this thread too, since each one gives its buffer up.
    EXPECT_EQ(jsonWriterState().buffer, nullptr);
    jsonWriterFree();  // nothing held: nothing freed
    EXPECT_EQ(jsonWriterState().buffer, nullptr);
    EXPECT_EQ(jsonWriterState().position, nullptr);

    JsonNode array;
    array.kind = kNodeArray;
    std::string expected = "[";
    for (int i = 0; i < 300; ++i) {
        array.items.push_back(std::make_unique<JsonNode>(stringNode("item" + std::to_string(i))));
        expected += "  \"item" + std::to_string(i) + "\"" + (i < 299 ? "," : "");
    }
    expected += "]";
    array.count = 300;
    EXPECT_EQ(jsonWrite(array), expected);
    // The text has 3491 bytes: 300 items with 8 fixed characters each, 790 digits, 299 commas and
    // 2 brackets. A buffer of 2048 is too small, so doubling has to reach 4096, which is 256 * 16.
    EXPECT_GE(jsonWriterState().capacity, 256 * 16);  // several doublings
    EXPECT_EQ(jsonWriterState().buffer, nullptr);

    std::string other;
    // The new thread starts with a writer state of its own. The join must come before other is
    // read, because the thread writes to it by reference.
    std::thread thread([&] { other = jsonWrite(stringNode("thread")); });
    thread.join();
    EXPECT_EQ(other, "\"thread\"");
}

}  // namespace
}  // namespace kv::client
