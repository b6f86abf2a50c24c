// The client's JSON reader and writer.
#include "client/toolkit/client_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/json.h"
#include "platform/utf16.h"

namespace kv::client {
namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Skips white space; the terminating zero is no white space, so this stops at the end.
const char16_t* skipBlanks(const char16_t* p, const char16_t* end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
}

// Past the end this yields a zero, which matches no character the readers look for, so they can
// look ahead without a bounds check of their own.
char16_t at(const char16_t* p, const char16_t* end) {
    return p < end ? *p : u'\0';
}

// Ignores ASCII case in the text, so NULL and True match; the word itself must be given in lower
// case. Only as many units as the word has are compared, and what follows them is left to the
// caller.
bool matchesWord(const char16_t* p, const char16_t* end, std::u16string_view word) {
    if (static_cast<size_t>(end - p) < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char16_t c = p[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != word[i]) return false;
    }
    return true;
}

// The longest leading decimal floating-point number of the text, 0.0 when there is none.
double leadingDouble(std::string_view text) {
    double value = 0.0;
    const char* first = text.data();
    // Independent of the locale. When nothing can be converted, from_chars leaves the value
    // untouched, which is why it starts at 0.0. Trailing characters are ignored: 1.5x gives 1.5.
    std::from_chars(first, first + text.size(), value, std::chars_format::general);
    return value;
}

// An optional "-" or "+" and decimal digits, saturated; no digits give 0.
int64_t leadingInteger(std::string_view text, int64_t limit) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    // The test runs before the multiplication so that value * 10 + 9 can never pass the limit.
    // With limit 100000 the bound is 9999: 9999 still takes a digit, 10000 jumps to 100000 and
    // stays there for all further digits.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value > (limit - 9) / 10 ? limit : value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// The nearest integer for a floating-point value; in the default rounding mode a half goes to the
// even neighbour, so 2.5 gives 2 and 3.5 gives 4. NaN gives 0.
int64_t roundedCount(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::nearbyint(value);
    // The constant is 2^63 as a double. The largest int64_t has no exact double, and casting a
    // value outside the range is undefined, so both ends are clamped before the cast.
    if (rounded >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (rounded <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

// Chooses the kind by the spelling: a point or an exponent makes a float, anything else an
// integer. A float keeps its text so that jsonWrite gives back the digits as received; an integer
// is written from its count and keeps no text. Expects the exponent letter in lower case, as
// jsonParseScalar delivers it.
void fillNumber(JsonNode& node, std::string text) {
    const size_t e = text.find('e');
    // The point is tested first because leadingDouble reads an exponent along with it: 1.5e3
    // becomes 1500 here and never reaches the next branch.
    if (text.find('.') != std::string::npos) {
        node.kind = kNodeFloat;
        node.number = leadingDouble(text);
    } else if (e != std::string::npos) {
        node.kind = kNodeFloat;
        const size_t nextE = text.find('e', e + 1);
        const std::string_view exponentText = std::string_view(text).substr(
            e + 1, nextE == std::string::npos ? nextE : nextE - e - 1);
        // For 12e3 the mantissa 12 is multiplied by 10 to the power 3, giving 12000. The exponent
        // is saturated at 100000, far beyond the range of a double, so a long run of digits cannot
        // overflow the integer.
        const int64_t exponent = leadingInteger(exponentText, 100000);
        node.number = leadingDouble(text.substr(0, e)) * std::pow(10.0, double(exponent));
    } else {
        node.kind = kNodeInteger;
        node.count = leadingInteger(text, std::numeric_limits<int64_t>::max());
        node.number = static_cast<double>(node.count);
        return;
    }
    node.count = roundedCount(node.number);
    node.string = std::move(text);
}

// What one reading call keeps while it reads. Members are appended in reading order while an
// object is read, and found again by name (a repeated name merges into or replaces the first
// value) through an index once an object has more than a few; every object read is put into
// the writer's order once, when the call ends. Reading thus costs each member once, where adding
// each in its ordered place cost all the members before it. A value replaced by a later
// one of the same name is kept until the end, so that no object the call still knows of is freed
// under it.
class Reading {
  public:
    // Not copyable, because its maps hold raw pointers to nodes and it owns the replaced values
    // those pointers may lead into. One object serves a whole reading call and must be finished
    // before it goes.
    Reading() = default;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // Marks the start of reading members into `object`; members it holds already count as added
    // before every member read now.
    void open(JsonNode& object) {
        const auto [state, fresh] = objects_.try_emplace(&object);
        // An object merged with a later one of the same name is opened twice. Its members are in
        // reading order by then, so reversing them again would spoil the order.
        if (!fresh) return;
        // Kept newest first inside a bucket; reversed, they read as the oldest additions.
        std::reverse(object.members.begin(), object.members.end());
        if (object.members.size() > kLinearSearchUpTo) state->second.index = indexOf(object);
    }

    // The member of that name, appended when missing.
    JsonNode& member(JsonNode& object, std::string&& name) {
        Index& index = objects_[&object].index;
        if (!index.empty()) {
            // The name is copied as the key here and moved into the member list only afterwards.
            // The null pointer is a placeholder that the append fills in at once.
            const auto [found, added] = index.try_emplace(name, nullptr);
            if (!added) return *found->second;
            found->second = append(object, std::move(name));
            return *found->second;
        }
        for (auto& [key, value] : object.members)
            if (key == name) return *value;
        JsonNode* added = append(object, std::move(name));
        // The member that takes the object from 16 to 17 builds the index; from then on a
        // non-empty index means that lookups go through it. The index stays valid as the list
        // grows, because each node is allocated on its own.
        if (object.members.size() > kLinearSearchUpTo) index = indexOf(object);
        return *added;
    }

    // Empties a member for a value that replaces it whole.
    void replace(JsonNode& member) {
        // The node keeps its address but loses its contents, so its record must go: if the new
        // value is an object too, open has to treat it as a fresh one.
        objects_.erase(&member);
        // Moving the node leaves its descendants at their addresses, so the pointers to them in
        // objects_ stay good until finish has used them.
        replaced_.push_back(std::make_unique<JsonNode>(std::move(member)));
        member = JsonNode();
    }

    // Puts every object read into the writer's order, whether the reading succeeded or not.
    void finish() {
        // Ordering comes before the freeing below, since some of the recorded objects may lie
        // inside replaced values.
        for (auto& [object, state] : objects_) putInWriterOrder(*object);
        objects_.clear();
        for (auto& value : replaced_) jsonNodeFree(*value, false);
        replaced_.clear();
    }

  private:
    static constexpr size_t kLinearSearchUpTo = 16;
    using Index = std::unordered_map<std::string, JsonNode*>;
    struct ObjectState {
        Index index;  // empty while a search through the members is as quick
    };

    static JsonNode* append(JsonNode& object, std::string&& name) {
        object.members.emplace_back(std::move(name), std::make_unique<JsonNode>());
        return object.members.back().second.get();
    }

    static Index indexOf(const JsonNode& object) {
        Index index;
        index.reserve(object.members.size() * 2);
        // On equal names emplace keeps the first entry, the same one the search through the
        // members would find.
        for (const auto& [key, value] : object.members) index.emplace(key, value.get());
        return index;
    }

    // Bucket by bucket, the latest addition first inside one bucket (rt::jsonKeyBucket), as
    // memberForWriting places one member.
    static void putInWriterOrder(JsonNode& object) {
        // A counting sort in time proportional to the members. Example: a, b, c read in that order
        // with buckets 5, 2, 5 come out as b, c, a.
        auto& members = object.members;
        std::vector<unsigned> buckets(members.size());
        std::array<size_t, rt::kJsonMemberBuckets + 1> start{};
        for (size_t i = 0; i < members.size(); ++i) {
            buckets[i] = rt::jsonKeyBucket(members[i].first);
            // Counts are stored one place up, so that the running sum below turns start[b] into
            // the first position of bucket b.
            ++start[buckets[i] + 1];
        }
        for (unsigned b = 0; b < rt::kJsonMemberBuckets; ++b) start[b + 1] += start[b];
        std::vector<std::pair<std::string, std::unique_ptr<JsonNode>>> ordered(members.size());
        // Going from the last member to the first puts the latest addition at the front of its
        // bucket.
        for (size_t i = members.size(); i-- > 0;)
            ordered[start[buckets[i]]++] = std::move(members[i]);
        members = std::move(ordered);
    }

    std::unordered_map<JsonNode*, ObjectState> objects_;
    std::vector<std::unique_ptr<JsonNode>> replaced_;
};

// Expects p just after the opening brace and returns the position after the closing one, or null
// on a syntax error or too deep nesting. Members read before an error stay in the node.
const char16_t* readObject(const char16_t* p, JsonNode& node, const char16_t* end, int depth,
                           Reading& reading);
const char16_t* readArray(const char16_t* p, JsonNode& node, const char16_t* end, int depth,
                          Reading& reading);

// Reads a value of any kind into `node`, by its first character.
const char16_t* readValue(const char16_t* p, JsonNode& node, const char16_t* end, int depth,
                          Reading& reading) {
    switch (at(p, end)) {
        case u'{':
            return readObject(p + 1, node, end, depth + 1, reading);
        case u'[':
            return readArray(p + 1, node, end, depth + 1, reading);
        case u'"': {
            const char16_t* next = nullptr;
            // An unterminated string leaves next null, and that null is passed on as the failure.
            node.string = jsonParseString(p + 1, end, &next);
            node.kind = kNodeString;
            return next;
        }
        default:
            return jsonParseScalar(p, node, end);
    }
}

const char16_t* readObject(const char16_t* p, JsonNode& node, const char16_t* end, int depth,
                           Reading& reading) {
    // readValue and the two container readers call each other, so this limit also bounds the use
    // of the stack.
    if (depth > kClientJsonMaxDepth) return nullptr;
    node.kind = kNodeObject;
    p = skipBlanks(p, end);
    // Returns before the members are touched: a repeated name with an empty object merges nothing
    // and keeps what the first one held.
    if (at(p, end) == u'}') return p + 1;
    reading.open(node);
    for (;;) {
        if (at(p, end) != u'"') return nullptr;
        const char16_t* next = nullptr;
        std::string name = jsonParseString(p + 1, end, &next);
        if (!next) return nullptr;
        // Only blanks may stand between the name and its colon; the test for the end comes first
        // so that *p is not read beyond the text.
        for (p = next; at(p, end) != u':'; ++p)
            if (p >= end || !isBlank(*p)) return nullptr;
        p = skipBlanks(p + 1, end);
        // The reference stays valid while nested values are read, because the member list holds
        // pointers and growing it does not move the nodes.
        JsonNode& member = reading.member(node, std::move(name));
        // A repeated name merges two objects; any other value replaces the first one whole.
        if (member.kind != kNodeUnset && !(member.kind == kNodeObject && at(p, end) == u'{'))
            reading.replace(member);
        p = readValue(p, member, end, depth, reading);
        if (!p) return nullptr;
        p = skipBlanks(p, end);
        if (at(p, end) == u',') {
            p = skipBlanks(p + 1, end);
            // A comma must be followed by another member, so {"a":1,} is refused.
            if (at(p, end) == u'}') return nullptr;
        } else if (at(p, end) == u'}') {
            return p + 1;
        }
    }
}

// Expects p just after the opening bracket, with the same results as readObject. On success, a
// non-empty array's count is its number of elements.
const char16_t* readArray(const char16_t* p, JsonNode& node, const char16_t* end, int depth,
                          Reading& reading) {
    if (depth > kClientJsonMaxDepth) return nullptr;
    node.kind = kNodeArray;
    p = skipBlanks(p, end);
    if (at(p, end) == u']') return p + 1;
    node.items.clear();
    node.items.reserve(11);
    for (;;) {
        if (node.items.size() == node.items.capacity()) node.items.reserve(node.items.size() + 11);
        node.items.push_back(std::make_unique<JsonNode>());
        // Remembered because a scalar can end without consuming anything: in [} the brace ends the
        // number at once and p has not moved.
        const char16_t* start = p;
        p = readValue(p, *node.items.back(), end, depth, reading);
        if (!p) return nullptr;
        p = skipBlanks(p, end);
        const char16_t c = at(p, end);
        if (c == u']') {
            node.items.shrink_to_fit();
            node.count = static_cast<int64_t>(node.items.size());
            return p + 1;
        }
        if (c == u',') {
            p = skipBlanks(p + 1, end);
            if (at(p, end) == u']') return nullptr;
        } else if (p == start) {
            return nullptr;  // an element that took nothing and no separator: would never end
        }
    }
}

// Shared answer of JsonNode::member for a missing name. It lives as long as the program, so a
// reference to it may be kept.
const JsonNode emptyNode;

// One state per thread, so threads can write at the same time. A non-null position means that a
// write is under way on this thread.
thread_local JsonWriterState writerState;

// Capacity, used and size are in bytes, while position counts in UTF-16 units. Needs a buffer with
// a capacity above zero, which jsonWrite provides, because growth works by doubling.
void appendUnits(std::u16string_view units) {
    JsonWriterState& w = writerState;
    const int64_t size = static_cast<int64_t>(units.size() * sizeof(char16_t));
    const int64_t used = (w.position - w.buffer) * static_cast<int64_t>(sizeof(char16_t));
    // Equality also counts as full: all three numbers are even, so a strict remainder leaves at
    // least two bytes for the terminating zero.
    if (w.capacity - used <= size) {
        int64_t capacity = w.capacity;
        while (capacity - used <= size) capacity *= 2;
        auto* grown = static_cast<char16_t*>(std::calloc(1, static_cast<size_t>(capacity)));
        if (!grown) return;
        std::memcpy(grown, w.buffer, static_cast<size_t>(used));
        std::free(w.buffer);
        w.buffer = grown;
        // The position pointed into the buffer just freed and is set again from its offset, bytes
        // halved into units.
        w.position = grown + used / 2;
        w.capacity = capacity;
    }
    std::memcpy(w.position, units.data(), units.size() * sizeof(char16_t));
    w.position += units.size();
    *w.position = u'\0';
}

// Null means the character is written as it stands. The special characters are all ASCII, so
// testing UTF-8 byte by byte never hits the inside of a longer character.
const char* escapeOf(char c) {
    switch (c) {
        case '\\':
            return "\\\\";
        case '/':
            return "\\/";
        case '"':
            return "\\\"";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        default:
            return nullptr;
    }
}

// Text for a float that has none of its own, with up to ten decimals: 1.5 gives 1.5, 2.0 gives 2.
// The largest double needs 309 digits before the point, so 400 characters are enough.
std::string defaultNumberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Infinity" : "-Infinity";
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 10);
    std::string out(text, result.ptr);
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    // A tiny negative value such as -0.00000000001 rounds to -0.0000000000 and is trimmed to -0,
    // hence this last step.
    return out == "-0" ? "0" : out;
}

// The indent is written as spaces without line breaks. An object holding a = [1], written at
// indent 0, becomes {  "a" : [    1  ]}. Children are passed kind 0, so each is written by its own
// kind, and their text lands in the shared buffer.
void writeContainer(const JsonNode& node, int64_t indent, bool object) {
    const std::string inner(static_cast<size_t>(indent + 2), ' ');
    jsonWriterAppend(object ? "{" : "[");
    const size_t n = object ? node.members.size() : node.items.size();
    for (size_t i = 0; i < n; ++i) {
        jsonWriterAppend(inner);
        if (object) {
            jsonWriterAppend("\"");
            jsonWriteEscape(node.members[i].first);
            jsonWriterAppend("\" : ");
            jsonWrite(*node.members[i].second, indent + 2, 0);
        } else {
            jsonWrite(*node.items[i], indent + 2, 0);
        }
        if (i + 1 < n) jsonWriterAppend(",");
    }
    jsonWriterAppend(std::string(static_cast<size_t>(indent), ' '));
    jsonWriterAppend(object ? "}" : "]");
}

}  // namespace

// A missing name gives an empty node instead of a failure, so lookups can be chained without
// checks: a.member("b").member("c") is valid even when b is missing.
const JsonNode& JsonNode::member(std::string_view name) const {
    for (const auto& [key, value] : members)
        if (key == name) return *value;
    return emptyNode;
}

// Finds the member or inserts an empty one before the first member of the same or a higher bucket,
// thus newest first within its bucket. This matches the order Reading::finish produces, so parsed
// and hand-built objects are written alike.
JsonNode& JsonNode::memberForWriting(std::string_view name) {
    for (auto& [key, value] : members)
        if (key == name) return *value;
    const unsigned bucket = rt::jsonKeyBucket(name);
    auto place = members.begin();
    while (place != members.end() && rt::jsonKeyBucket(place->first) < bucket) ++place;
    return *members.emplace(place, std::string(name), std::make_unique<JsonNode>())->second;
}

// Accepts only an object or an array at the top; empty text, a bare scalar or a syntax error gives
// null. Nodes take copies of their strings, so the UTF-16 copy may go at the end.
std::unique_ptr<JsonNode> jsonParse(std::string_view text) {
    std::u16string copy = rt::utf8ToUtf16(text);
    const size_t first = copy.find_first_not_of(u' ');
    if (first == std::u16string::npos) return nullptr;
    copy = copy.substr(first, copy.find_last_not_of(u' ') - first + 1);
    const char16_t* end = copy.data() + copy.size();
    const char16_t* p = skipBlanks(copy.data(), end);
    auto root = std::make_unique<JsonNode>();
    const char16_t c = at(p, end);
    if (c == u'{')
        p = jsonParseObject(p + 1, *root, end, 1);
    else if (c == u'[')
        p = jsonParseArray(p + 1, *root, end, 1);
    else
        p = nullptr;
    if (!p) return nullptr;
    return root;
}

// Entry for a caller already past the opening brace. Each call has its own Reading, which is why
// nested values go through readObject and share the outer one. The finish step runs after a
// failure too, leaving the partly read node in the writer's order.
const char16_t* jsonParseObject(const char16_t* p, JsonNode& node, const char16_t* end, int depth) {
    Reading reading;
    p = readObject(p, node, end, depth, reading);
    reading.finish();
    return p;
}

const char16_t* jsonParseArray(const char16_t* p, JsonNode& node, const char16_t* end, int depth) {
    Reading reading;
    p = readArray(p, node, end, depth, reading);
    reading.finish();
    return p;
}

// Returns the position of the character that ended the scalar, not the one after it. A number must
// be followed by a blank, a comma or a closing bracket or brace; reaching the end of the text is a
// failure, since scalars occur only inside containers.
const char16_t* jsonParseScalar(const char16_t* p, JsonNode& node, const char16_t* end) {
    if (matchesWord(p, end, u"null")) {
        node.kind = kNodeNull;
        return p + 4;
    }
    if (matchesWord(p, end, u"false")) {
        node.kind = kNodeFalse;
        return p + 5;
    }
    if (matchesWord(p, end, u"true")) {
        node.kind = kNodeTrue;
        // Number and count are set as well, so that true can be read as 1.
        node.number = 1.0;
        node.count = 1;
        return p + 4;
    }
    std::string text;
    if (at(p, end) == u'-') {
        text += '-';
        if (++p >= end) return nullptr;
    }
    for (;;) {
        const char16_t c = at(p, end);
        if ((c >= u'0' && c <= u'9') || c == u'.') {
            text += static_cast<char>(c);
        } else if (c == u'e' || c == u'E') {
            text += 'e';
            // A sign is taken only directly after the exponent letter; anywhere else after the
            // start it ends in failure, as in 1-2.
            const char16_t sign = at(p + 1, end);
            if (sign == u'+' || sign == u'-') {
                text += static_cast<char>(sign);
                ++p;
            }
        } else if (isBlank(c) || c == u',' || c == u']' || c == u'}') {
            break;
        } else {
            return nullptr;
        }
        if (++p >= end) return nullptr;
    }
    fillNumber(node, std::move(text));
    return p;
}

// Expects p just after the opening quote. Next is set only when the closing quote is found;
// otherwise it stays null and the result is the text read so far.
std::string jsonParseString(const char16_t* p, const char16_t* end, const char16_t** next) {
    std::u16string out;
    *next = nullptr;
    for (; p < end; ++p) {
        char16_t c = *p;
        if (c == u'"') {
            *next = p + 1;
            return rt::utf16ToUtf8(out);
        }
        if (c == u'\\' && p + 1 < end) {
            c = *++p;
            switch (c) {
                case u'n':
                    c = u'\n';
                    break;
                case u'r':
                    c = u'\r';
                    break;
                case u't':
                    c = u'\t';
                    break;
                case u'b':
                    c = u'\b';
                    break;
                case u'f':
                    c = u'\f';
                    break;
                case u'u': {
                    // Four digits and at least one more unit, for the closing quote, must follow
                    // the letter u.
                    if (end - (p + 1) < 5) return rt::utf16ToUtf8(out);
                    unsigned value = 0;
                    for (int i = 1; i <= 4; ++i) {
                        const char16_t d = p[i];
                        const int digit = d >= u'0' && d <= u'9'   ? d - u'0'
                                          : d >= u'a' && d <= u'f' ? d - u'a' + 10
                                          : d >= u'A' && d <= u'F' ? d - u'A' + 10
                                                                   : -1;
                        if (digit < 0) break;
                        value = value * 16 + static_cast<unsigned>(digit);
                    }
                    p += 4;
                    if (value != 0) out += static_cast<char16_t>(value);
                    continue;
                }
                default:
                    break;  // the character itself: \" \\ \/ and any other
            }
        }
        out += c;
    }
    return rt::utf16ToUtf8(out);
}

void jsonNodeFree(JsonNode& node, bool /*reinitialise*/) {
    // Members and elements are released by their owners; a deep tree is taken apart level by
    // level so that releasing it never recurses.
    std::vector<std::unique_ptr<JsonNode>> pending;
    for (auto& member : node.members) pending.push_back(std::move(member.second));
    for (auto& item : node.items) pending.push_back(std::move(item));
    while (!pending.empty()) {
        // The children are moved out before the node is destroyed at the end of the pass, so its
        // destructor finds nothing left to descend into.
        std::unique_ptr<JsonNode> child = std::move(pending.back());
        pending.pop_back();
        for (auto& member : child->members) pending.push_back(std::move(member.second));
        for (auto& item : child->items) pending.push_back(std::move(item));
    }
    node = JsonNode();
}

// A node whose kind was never set is judged by what it holds: members first, then text, then a
// non-zero number. Never returns kNodeUnset, which ends the second call in jsonWrite.
int64_t jsonNodeType(const JsonNode& node) {
    if (node.kind != kNodeUnset) return node.kind;
    if (!node.members.empty()) return kNodeObject;
    if (!node.string.empty()) return kNodeString;
    if (node.number != 0.0) return kNodeFloat;
    return kNodeInteger;
}

// The outermost call on a thread returns the whole text; nested calls append to the shared buffer
// and return an empty string. A kind other than 0 overrides the node's own.
std::string jsonWrite(const JsonNode& node, int64_t indent, int64_t kind) {
    JsonWriterState& w = writerState;
    const bool topLevel = w.position == nullptr;
    if (topLevel) {
        if (!w.buffer) {
            w.capacity = 256;
            w.buffer = static_cast<char16_t*>(std::calloc(1, 256));
            if (!w.buffer) return {};
        }
        w.position = w.buffer;
        *w.position = u'\0';
    }
    if (kind == 0) kind = node.kind;
    switch (kind) {
        case kNodeFalse:
            jsonWriterAppend("false");
            break;
        case kNodeTrue:
            jsonWriterAppend("true");
            break;
        case kNodeNull:
            jsonWriterAppend("null");
            break;
        case kNodeFloat:
            jsonWriterAppend(node.string.empty() ? defaultNumberText(node.number) : node.string);
            break;
        case kNodeInteger:
            jsonWriterAppend(std::to_string(node.count));
            break;
        case kNodeString:
            jsonWriterAppend("\"");
            jsonWriteEscape(node.string);
            jsonWriterAppend("\"");
            break;
        case kNodeArray:
            writeContainer(node, indent, false);
            break;
        case kNodeObject:
            writeContainer(node, indent, true);
            break;
        case kNodeUnset:
            jsonWrite(node, indent, jsonNodeType(node));
            break;
        default:
            break;
    }
    if (!topLevel) return {};
    // The text is copied out before the buffer is freed. Freeing also clears the position, which
    // makes the next call an outermost one again.
    std::string text = rt::utf16ToUtf8(std::u16string_view(w.buffer, w.position - w.buffer));
    jsonWriterFree();
    return text;
}

void jsonWriterAppend(std::string_view text) {
    // Outside a write there is no buffer to append to, so the call does nothing; jsonWriteEscape
    // depends on this too.
    if (!writerState.position) return;
    appendUnits(rt::utf8ToUtf16(text));
}

// Passes unescaped stretches on whole: a/b is appended as a, \/ and b. The cuts fall only at ASCII
// characters, so each piece is valid UTF-8 to convert by itself.
void jsonWriteEscape(std::string_view text) {
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* escape = escapeOf(text[i]);
        if (!escape) continue;
        if (i > runStart) jsonWriterAppend(text.substr(runStart, i - runStart));
        jsonWriterAppend(escape);
        runStart = i + 1;
    }
    if (runStart < text.size()) jsonWriterAppend(text.substr(runStart));
}

std::string jsonEscape(std::string_view text) {
    std::string out(text);
    for (const char special : {'\\', '\b', '\f', '\n', '\r', '\t', '"', '/'}) {
        const std::string escape = escapeOf(special);
        for (size_t at = out.find(special); at != std::string::npos;
             at = out.find(special, at + escape.size()))
            out.replace(at, 1, escape);
    }
    return out;
}

const JsonWriterState& jsonWriterState() {
    return writerState;
}

// Invalidates the pointers seen through jsonWriterState. Calling it twice does no harm. The
// capacity is left as it was, because jsonWrite sets it with each new buffer.
void jsonWriterFree() {
    std::free(writerState.buffer);
    writerState.buffer = nullptr;
    writerState.position = nullptr;
}

}  // namespace kv::client
