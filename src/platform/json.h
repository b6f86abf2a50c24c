// JSON documents: parsing, building, typed access and compact serialisation.
//
// Object members are kept in the writer's order: each key falls into one of 64 buckets by a hash
// over its UTF-16 code units (h = h * 65599 + unit in unsigned 32-bit arithmetic, starting at 0;
// bucket = h mod 64). Members come out bucket by bucket in ascending order and, inside one bucket,
// the member added last first. Setting a member that is present replaces its value and keeps its
// place. Keys are compared exactly (letter case significant).
//
// Numbers are held as a signed 64-bit integer when the text is an integer that fits, else as a
// double. The parser never recurses: nesting deeper than kJsonMaxDepth, a number beyond the range
// of a double, ill-formed UTF-8 and lone surrogate escapes are refused with a parse error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rt {

// The platform layer's numbering of value kinds.
enum JsonKind : int {
    kJsonNull = 0,
    kJsonString = 1,
    kJsonNumber = 2,
    kJsonBool = 3,
    kJsonArray = 4,
    kJsonObject = 5,
};

// Arrays and objects nest at most this deep (the document's root is level 1).
inline constexpr size_t kJsonMaxDepth = 512;
inline constexpr unsigned kJsonMemberBuckets = 64;

// The member-order hash of a UTF-8 key, computed over its UTF-16 units, and its bucket.
uint32_t jsonKeyHash(std::string_view key);
unsigned jsonKeyBucket(std::string_view key);

class JsonValue;

struct JsonMember {
    std::string key;
    std::unique_ptr<JsonValue> value;
};

// One node of a document. Pointers to nodes stay valid while the node exists: appending elements
// or adding members never moves existing nodes.
class JsonValue {
  public:
    JsonValue();
    ~JsonValue();
    JsonValue(const JsonValue&) = delete;
    JsonValue& operator=(const JsonValue&) = delete;

    JsonKind kind() const;
    bool isNull() const { return kind() == kJsonNull; }
    bool isString() const { return kind() == kJsonString; }
    bool isNumber() const { return kind() == kJsonNumber; }
    bool isBool() const { return kind() == kJsonBool; }
    bool isArray() const { return kind() == kJsonArray; }
    bool isObject() const { return kind() == kJsonObject; }
    // A number held as a 64-bit integer (false for a number held as a double).
    bool isInteger() const;

    // Readers; a value of another kind gives "", 0 or false.
    const std::string& stringValue() const;
    // A double is cut toward zero and clamped to the int64 range (NaN gives 0).
    int64_t integerValue() const;
    double doubleValue() const;
    bool boolValue() const;

    // Writers: the former content is dropped.
    void setNull();
    void setString(std::string text);
    void setInteger(int64_t number);
    void setDouble(double number);
    void setBool(bool flag);
    void setArray();   // an empty array
    void setObject();  // an empty object
    void swap(JsonValue& other) noexcept;

    // Elements of an array or members of an object; 0 for other kinds.
    size_t size() const;

    // Arrays. element() gives nullptr past the end or for other kinds; append() adds a null
    // element and gives it, or nullptr when this is not an array.
    JsonValue* element(size_t index);
    const JsonValue* element(size_t index) const;
    JsonValue* append();

    // Objects. member() gives nullptr when the key is absent or this is not an object.
    // setMember() gives the member's value, a new null value, or the present value reset to null
    // (keeping its place); nullptr when this is not an object.
    JsonValue* member(std::string_view key);
    const JsonValue* member(std::string_view key) const;
    JsonValue* setMember(std::string_view key);
    bool removeMember(std::string_view key);
    // Short forms of setMember(key)->set...(); false when this is not an object.
    bool putString(std::string_view key, std::string text);
    bool putInteger(std::string_view key, int64_t number);
    bool putBool(std::string_view key, bool flag);

    // Members in the writer's order (see the top of this file).
    std::vector<JsonMember*> members();
    std::vector<const JsonMember*> members() const;

  private:
    struct ArrayData;
    struct ObjectData;
    using Storage = std::variant<std::monostate, std::string, int64_t, double, bool,
                                 std::unique_ptr<ArrayData>, std::unique_ptr<ObjectData>>;

    void moveChildrenTo(std::vector<std::unique_ptr<JsonValue>>& out);

    Storage data_;
};

// A document owns its root value and everything below it.
class JsonDocument {
  public:
    JsonValue& root() { return root_; }
    const JsonValue& root() const { return root_; }

  private:
    JsonValue root_;
};

using JsonDocumentPtr = std::unique_ptr<JsonDocument>;

// A new document whose root is an empty object, an empty array or null.
JsonDocumentPtr jsonNewDocument(JsonKind rootKind = kJsonObject);

// Where and why a parse stopped. `offset` is the 0-based byte offset of the character at which
// the parser stopped (for text after a complete document: its first non-blank character);
// `column` is the same position as a 1-based count of UTF-16 units. After a successful parse
// offset and column are 0 and the message is empty.
struct JsonParseError {
    size_t offset = 0;
    size_t column = 0;
    std::string message;
};

// Parses one document that must fill the whole text (blanks around it allowed, a leading UTF-8
// byte-order mark skipped). nullptr on failure. The outcome is also kept for the calling thread.
JsonDocumentPtr jsonParse(std::string_view text, JsonParseError* error = nullptr);

// The outcome of the calling thread's last jsonParse.
const JsonParseError& jsonLastParseError();

// Compact text (no blanks) with members in the writer's order. Integers are written in decimal,
// doubles in their shortest round-trip form with a fraction or exponent ("5.0", "0.1", "1e+300"),
// NaN and infinities as null. Strings are written as UTF-8 with '"', '\\' and control characters
// escaped; ill-formed UTF-8 in a string becomes U+FFFD. The empty text when the value nests deeper
// than kJsonMaxDepth.
std::string jsonWrite(const JsonValue& value);

}  // namespace rt
