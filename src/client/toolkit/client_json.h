// The client's own JSON reader and writer: a lenient reader into a tree of JsonNode records (the
// update information, identity data and provider configuration are read with it), the writer of
// such a tree with its per-thread output buffer, and two string escapers.
//
// Reader rules beyond strict JSON: the words null, true and false in any letter case; a member or
// element that follows another without a comma; a missing value reads as the integer 0; text after
// the root's closing bracket is ignored. A comma before a closing bracket or brace, a root that is
// no object or array, a text that ends inside a value and nesting deeper than kClientJsonMaxDepth
// all fail.
//
// Object members are kept, and written, in the platform layer's member order (rt::jsonKeyBucket:
// bucket by bucket, the member added last first inside one bucket).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::client {

enum JsonNodeKind : int64_t {
    kNodeUnset = 0,
    kNodeString = 1,
    kNodeObject = 2,
    kNodeNull = 3,
    kNodeTrue = 4,
    kNodeFalse = 5,
    kNodeArray = 6,
    kNodeInteger = 7,
    kNodeFloat = 8,
};

// Objects and arrays nest at most this deep (the root is level 1).
inline constexpr int kClientJsonMaxDepth = 512;

struct JsonNode {
    int64_t kind = kNodeUnset;
    // Members in the writer's order; names compared exactly.
    std::vector<std::pair<std::string, std::unique_ptr<JsonNode>>> members;
    std::vector<std::unique_ptr<JsonNode>> items;
    // Array: its length; integer: its value; float: its value rounded half to even; true 1.
    int64_t count = 0;
    double number = 0.0;
    // String: the decoded text; float: the number as written (with "e" for an exponent).
    std::string string;

    // The member of that name, or an empty node (kind 0) when there is none. Works on any kind.
    const JsonNode& member(std::string_view name) const;
    // The member of that name, added (fresh, in its ordered place) when missing. Each call costs
    // the members there are already: for building a few; the reader places the members of what
    // it reads in one pass instead.
    JsonNode& memberForWriting(std::string_view name);
};

// Parses an object or array document; nullptr when the text is not one the reader accepts.
std::unique_ptr<JsonNode> jsonParse(std::string_view text);

// The readers of one object, array or scalar over UTF-16 text; `end` is the address of the
// text's terminating zero. Linear in the text's length, however many members an object has or
// how often a name repeats. Each returns the position after what it read (for a scalar: of the
// character that ends it), or nullptr on failure. `depth` is the level of `node`.
const char16_t* jsonParseObject(const char16_t* position, JsonNode& node, const char16_t* end,
                                int depth = 1);
const char16_t* jsonParseArray(const char16_t* position, JsonNode& node, const char16_t* end,
                               int depth = 1);
const char16_t* jsonParseScalar(const char16_t* position, JsonNode& node, const char16_t* end);

// Reads one string token from the first character after its opening quote. `*next` receives the
// position after the closing quote, or nullptr when the string is unterminated or malformed.
// Returns the text read (so far), as UTF-8.
std::string jsonParseString(const char16_t* position, const char16_t* end, const char16_t** next);

// Releases what the node holds and zeroes it; it can then be filled anew (the flag is kept for
// callers written against the tree's life cycle: both values leave a fresh node).
void jsonNodeFree(JsonNode& node, bool reinitialise);

// The stored kind; for kind 0: object with members, string with text, float with a number other
// than 0, else integer.
int64_t jsonNodeType(const JsonNode& node);

// Writes a tree. A top-level call (no write under way on this thread) returns the whole text and
// releases the thread's buffer; a nested call appends to the buffer and returns "". Indentation
// is blanks only, never line breaks; members are separated from their value by " : ".
std::string jsonWrite(const JsonNode& node, int64_t indent = 0, int64_t kind = 0);

// Appends to the calling thread's writer buffer (growing it by doubling).
void jsonWriterAppend(std::string_view text);
// Appends the text with \ / " LF CR tab backspace and form feed escaped.
void jsonWriteEscape(std::string_view text);
// The same escapes into a new text, without surrounding quotes.
std::string jsonEscape(std::string_view text);

// The calling thread's writer buffer (null when none), the write position (null when no write is
// under way) and the buffer's size in bytes.
struct JsonWriterState {
    char16_t* buffer = nullptr;
    char16_t* position = nullptr;
    int64_t capacity = 0;
};
const JsonWriterState& jsonWriterState();
// Releases the calling thread's writer buffer; the capacity keeps its value.
void jsonWriterFree();

}  // namespace kv::client
