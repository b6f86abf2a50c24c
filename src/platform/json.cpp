/*
 * Holds JSON as a tree of heap-allocated nodes, reads it from text and writes it back. jsonParse
 * runs a Parser over the text; it fills a fresh document slot by slot and keeps the open
 * containers on its own stack, and the outcome is stored per thread as well as handed to the
 * caller. An object stores its members in the order they were added, and members() works out the
 * bucket order each time it is called, which is the order jsonWrite follows. Each node is owned by
 * its parent through a unique_ptr, so raw pointers to nodes stay good until that node is removed
 * or an ancestor's content is replaced. The parser and the writer apply the same depth limit.
 */
#include "platform/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "platform/never_destroyed.h"
#include "platform/utf16.h"

namespace rt {

// ---------------------------------------------------------------------------------------------
// Member order

uint32_t jsonKeyHash(std::string_view key) {
    uint32_t h = 0;
    // For pure ASCII the UTF-8 bytes equal the UTF-16 units, so the conversion can be skipped
    // without changing the hash. Both paths must give the same result for the same key, or the
    // member order would change.
    const bool ascii = std::all_of(key.begin(), key.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char c : key) h = h * 65599u + static_cast<unsigned char>(c);
        return h;
    }
    for (char16_t unit : utf8ToUtf16(key)) h = h * 65599u + unit;
    return h;
}

// 65599 mod 64 is 63, which acts as -1, so "ab" lands in (98 - 97) mod 64 = bucket 1.
// One-character keys land in their code mod 64: "a" (97) and "!" (33) share bucket 33.
unsigned jsonKeyBucket(std::string_view key) {
    return jsonKeyHash(key) % kJsonMemberBuckets;
}

// ---------------------------------------------------------------------------------------------
// Storage

struct JsonValue::ArrayData {
    std::vector<std::unique_ptr<JsonValue>> items;
};

// Members in the order they were added; the writer's order is derived from it on demand.
// Large objects get a key index so that parsing many members stays linear.
struct JsonValue::ObjectData {
    // The index appears when the 16th member is added and goes away when a removal leaves 15.
    // Below that, find() compares the keys one by one.
    static constexpr size_t kIndexFrom = 16;

    std::vector<std::unique_ptr<JsonMember>> items;
    // Must stay in step with items, entry for entry, because order() pairs them by position. The
    // bucket is computed once, when the member is added, so a key must not be changed afterwards.
    std::vector<uint8_t> buckets;  // bucket of items[i]
    // The views point into the key strings of the members. That works because each JsonMember sits
    // on the heap: growing items moves the pointers but not the strings, not even short ones
    // stored inside the string object.
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> index;

    long find(std::string_view key) const {
        if (index) {
            auto it = index->find(key);
            return it == index->end() ? -1 : static_cast<long>(it->second);
        }
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i]->key == key) return static_cast<long>(i);
        return -1;
    }

    // Builds the index from scratch, or leaves none for a small object. Positions are stored as
    // values, so any change that shifts items must end here.
    void rebuildIndex() {
        index.reset();
        if (items.size() < kIndexFrom) return;
        index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
        index->reserve(items.size() * 2);
        for (size_t i = 0; i < items.size(); ++i) index->emplace(items[i]->key, i);
    }

    // The key must not be present yet; setMember() makes sure of this with find(). A duplicate
    // would get a second entry in items, while emplace would keep the index on the first.
    JsonValue* add(std::string_view key) {
        auto m = std::make_unique<JsonMember>();
        m->key.assign(key);
        m->value = std::make_unique<JsonValue>();
        // Taken before m is moved into items, since m is empty after that.
        JsonValue* value = m->value.get();
        buckets.push_back(static_cast<uint8_t>(jsonKeyBucket(key)));
        items.push_back(std::move(m));
        // The view has to come from the stored key, not from the parameter, whose text may be gone
        // once the call returns.
        if (index)
            index->emplace(items.back()->key, items.size() - 1);
        else if (items.size() >= kIndexFrom)
            rebuildIndex();
        return value;
    }

    // Every member after i moves down one position, so the stored positions are stale and the
    // index is rebuilt. Removing from a large object therefore costs time in proportion to its
    // size.
    void remove(size_t i) {
        items.erase(items.begin() + static_cast<long>(i));
        buckets.erase(buckets.begin() + static_cast<long>(i));
        rebuildIndex();
    }

    // Positions in writer order: buckets ascending, the latest addition first inside a bucket.
    std::vector<size_t> order() const {
        // A counting sort. Counts go in one place higher, so that after the running sum start[b]
        // is the first output position of bucket b; the extra entry takes the count of the last
        // bucket.
        std::array<size_t, kJsonMemberBuckets + 1> start{};
        for (uint8_t b : buckets) ++start[b + 1u];
        for (unsigned b = 0; b < kJsonMemberBuckets; ++b) start[b + 1] += start[b];
        std::vector<size_t> out(items.size());
        // Going backwards puts later additions first within a bucket. With "b", "a", "!" added in
        // that order the buckets are 34, 33, 33: "!" goes to position 0, "a" to 1 and "b" to 2.
        for (size_t i = items.size(); i-- > 0;) out[start[buckets[i]]++] = i;
        return out;
    }
};

JsonValue::JsonValue() = default;

// Children are released from an explicit work list, so that destroying a deeply nested value
// never recurses more than one level.
JsonValue::~JsonValue() {
    std::vector<std::unique_ptr<JsonValue>> pending;
    moveChildrenTo(pending);
    while (!pending.empty()) {
        std::unique_ptr<JsonValue> node = std::move(pending.back());
        pending.pop_back();
        // The node hands its children over before it goes out of scope at the end of this pass, so
        // its own destructor finds nothing left to release.
        node->moveChildrenTo(pending);
    }
}

// Empties a container into the work list; other kinds add nothing. An object's bucket list is not
// emptied, so this is for values about to be destroyed, as both calls in the destructor are.
void JsonValue::moveChildrenTo(std::vector<std::unique_ptr<JsonValue>>& out) {
    if (auto* a = std::get_if<std::unique_ptr<ArrayData>>(&data_)) {
        for (auto& item : (*a)->items) out.push_back(std::move(item));
        (*a)->items.clear();
    } else if (auto* o = std::get_if<std::unique_ptr<ObjectData>>(&data_)) {
        for (auto& m : (*o)->items) out.push_back(std::move(m->value));
        (*o)->index.reset();
        (*o)->items.clear();
    }
}

JsonKind JsonValue::kind() const {
    // The numbers are the positions of the alternatives in Storage, not JsonKind values: bool is
    // alternative 4 but kind 3. Reordering Storage means changing this switch too.
    switch (data_.index()) {
        case 1:
            return kJsonString;
        case 2:
        case 3:
            return kJsonNumber;
        case 4:
            return kJsonBool;
        case 5:
            return kJsonArray;
        case 6:
            return kJsonObject;
        default:
            return kJsonNull;
    }
}

bool JsonValue::isInteger() const {
    return std::holds_alternative<int64_t>(data_);
}

// The reference is to the string inside the node and lasts until the node is changed or destroyed.
// For other kinds it is one shared empty string.
const std::string& JsonValue::stringValue() const {
    static const NeverDestroyed<std::string> kEmpty;
    const auto* s = std::get_if<std::string>(&data_);
    return s ? *s : *kEmpty;
}

int64_t JsonValue::integerValue() const {
    if (const auto* i = std::get_if<int64_t>(&data_)) return *i;
    const auto* d = std::get_if<double>(&data_);
    // NaN has to be caught here: it fails both range comparisons below and would reach the cast,
    // which is undefined for it.
    if (!d || std::isnan(*d)) return 0;
    // 2^63 is exact as a double but one more than the largest int64, hence >= at the top. -2^63
    // itself fits, hence < at the bottom. So 1e19 gives the maximum, and -2.9 passes both tests
    // and gives -2.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (*d >= kLimit) return std::numeric_limits<int64_t>::max();
    if (*d < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);  // truncates toward zero
}

double JsonValue::doubleValue() const {
    if (const auto* d = std::get_if<double>(&data_)) return *d;
    if (const auto* i = std::get_if<int64_t>(&data_)) return static_cast<double>(*i);
    return 0.0;
}

bool JsonValue::boolValue() const {
    const auto* b = std::get_if<bool>(&data_);
    return b && *b;
}

// Each setter swaps the old content out first, so that it is released through the destructor's
// work list however deep it is.
void JsonValue::setNull() {
    JsonValue old;
    swap(old);
}
// The text arrives by value, so a node can be set from its own stringValue(): the copy exists
// before setNull() drops the original.
void JsonValue::setString(std::string text) {
    setNull();
    data_ = std::move(text);
}
void JsonValue::setInteger(int64_t number) {
    setNull();
    data_ = number;
}
void JsonValue::setDouble(double number) {
    setNull();
    data_ = number;
}
void JsonValue::setBool(bool flag) {
    setNull();
    data_ = flag;
}
void JsonValue::setArray() {
    setNull();
    data_ = std::make_unique<ArrayData>();
}
void JsonValue::setObject() {
    setNull();
    data_ = std::make_unique<ObjectData>();
}

// Exchanges the content without moving the nodes below. Pointers to those nodes remain good but
// now lead into the other value's tree.
void JsonValue::swap(JsonValue& other) noexcept {
    data_.swap(other.data_);
}

size_t JsonValue::size() const {
    if (const auto* a = std::get_if<std::unique_ptr<ArrayData>>(&data_)) return (*a)->items.size();
    if (const auto* o = std::get_if<std::unique_ptr<ObjectData>>(&data_)) return (*o)->items.size();
    return 0;
}

JsonValue* JsonValue::element(size_t index) {
    auto* a = std::get_if<std::unique_ptr<ArrayData>>(&data_);
    return a && index < (*a)->items.size() ? (*a)->items[index].get() : nullptr;
}

const JsonValue* JsonValue::element(size_t index) const {
    return const_cast<JsonValue*>(this)->element(index);
}

JsonValue* JsonValue::append() {
    auto* a = std::get_if<std::unique_ptr<ArrayData>>(&data_);
    if (!a) return nullptr;
    (*a)->items.push_back(std::make_unique<JsonValue>());
    return (*a)->items.back().get();
}

JsonValue* JsonValue::member(std::string_view key) {
    auto* o = std::get_if<std::unique_ptr<ObjectData>>(&data_);
    if (!o) return nullptr;
    const long i = (*o)->find(key);
    return i < 0 ? nullptr : (*o)->items[static_cast<size_t>(i)]->value.get();
}

const JsonValue* JsonValue::member(std::string_view key) const {
    return const_cast<JsonValue*>(this)->member(key);
}

// A present member keeps its node, so pointers to the value itself stay good, while pointers to
// anything that was below it do not. The reset also means that the old content can't be read
// through the returned pointer.
JsonValue* JsonValue::setMember(std::string_view key) {
    auto* o = std::get_if<std::unique_ptr<ObjectData>>(&data_);
    if (!o) return nullptr;
    const long i = (*o)->find(key);
    if (i < 0) return (*o)->add(key);
    JsonValue* value = (*o)->items[static_cast<size_t>(i)]->value.get();
    value->setNull();
    return value;
}

bool JsonValue::removeMember(std::string_view key) {
    auto* o = std::get_if<std::unique_ptr<ObjectData>>(&data_);
    if (!o) return false;
    const long i = (*o)->find(key);
    if (i < 0) return false;
    (*o)->remove(static_cast<size_t>(i));
    return true;
}

bool JsonValue::putString(std::string_view key, std::string text) {
    JsonValue* v = setMember(key);
    if (v) v->setString(std::move(text));
    return v != nullptr;
}

bool JsonValue::putInteger(std::string_view key, int64_t number) {
    JsonValue* v = setMember(key);
    if (v) v->setInteger(number);
    return v != nullptr;
}

bool JsonValue::putBool(std::string_view key, bool flag) {
    JsonValue* v = setMember(key);
    if (v) v->setBool(flag);
    return v != nullptr;
}

// A snapshot with the order computed anew on each call. Later additions don't show up in it, and
// removing a member leaves its pointer dangling.
std::vector<JsonMember*> JsonValue::members() {
    std::vector<JsonMember*> out;
    auto* o = std::get_if<std::unique_ptr<ObjectData>>(&data_);
    if (!o) return out;
    const std::vector<size_t> order = (*o)->order();
    out.reserve(order.size());
    for (size_t i : order) out.push_back((*o)->items[i].get());
    return out;
}

std::vector<const JsonMember*> JsonValue::members() const {
    std::vector<JsonMember*> all = const_cast<JsonValue*>(this)->members();
    return {all.begin(), all.end()};
}

// Kinds other than object and array leave the root null, so kJsonString gives a null root, not an
// empty string.
JsonDocumentPtr jsonNewDocument(JsonKind rootKind) {
    auto doc = std::make_unique<JsonDocument>();
    if (rootKind == kJsonObject) doc->root().setObject();
    if (rootKind == kJsonArray) doc->root().setArray();
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Parser: one pass, an explicit stack of open containers instead of recursion.

namespace {

// The calling thread's last parse error.
JsonParseError& lastParseError() {
    return PerThread<JsonParseError>::get();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Length of the well-formed UTF-8 sequence at s[pos] (no overlongs, surrogates or values past
// U+10FFFF), 0 when it is ill-formed.
size_t utf8SequenceLength(std::string_view s, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(pos);
    size_t len;
    // Bounds for the second byte, narrowed for four lead bytes: E0 and F0 to shut out overlong
    // forms, ED to shut out surrogates, F4 to stop at U+10FFFF. For ED A0 80, which would be
    // U+D800, the second byte A0 is above 9F and the result is 0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (pos + len > s.size()) return 0;
    if (byte(pos + 1) < lo || byte(pos + 1) > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
    return len;
}

// Serves for one run over one text. pos_ is the next unread byte, and a method that returns false
// has already set error through fail(), so callers just pass the false on.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    bool run(JsonValue& root);
    JsonParseError error;

  private:
    bool fail(size_t at, std::string message);
    void skipBlanks() {
        while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    // The NUL given at the end of the text matches none of the characters the parser looks for, so
    // callers need no separate end test.
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }

    bool parseValue(JsonValue& slot, bool& opened);
    bool parseLiteral(std::string_view word);
    bool parseNumber(JsonValue& slot);
    bool parseString(std::string& out);
    bool parseEscape(std::string& out);
    bool parseHex4(size_t at, uint32_t& unit);
    bool nextSlot(JsonValue& container, JsonValue*& slot);
    bool closeContainers(JsonValue*& slot, bool& done);

    std::string_view s_;
    size_t pos_ = 0;
    // Containers opened but not yet closed, outermost first. The pointers hold while the tree
    // grows because nodes don't move, and a repeated key resets a value that has already been
    // closed.
    std::vector<JsonValue*> open_;
};

bool Parser::fail(size_t at, std::string message) {
    error.offset = std::min(at, s_.size());
    // The column counts UTF-16 units, so it can differ from the byte offset. In ["é" x] the x is
    // at byte offset 6, but five units come before it, which makes column 6.
    error.column = utf16Length(s_.substr(0, error.offset)) + 1;
    error.message = std::move(message);
    return false;
}

bool Parser::run(JsonValue& root) {
    // Skipping the mark by moving pos_, not by cutting the text, keeps error offsets relative to
    // the text as passed in.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    // Each pass fills one slot. For [1,{}] the root opens and gives a slot for 1, the comma gives
    // a slot for {}, which closes at once, and then ] empties the stack and ends the loop.
    JsonValue* slot = &root;
    for (;;) {
        skipBlanks();
        bool opened = false;
        if (!parseValue(*slot, opened)) return false;
        if (opened) {
            // Tested before the push, so 512 open containers are accepted and the 513th is
            // refused. The position is that of its bracket, which parseValue() has already passed.
            if (open_.size() >= kJsonMaxDepth)
                return fail(pos_ - 1, "nesting deeper than " + std::to_string(kJsonMaxDepth));
            open_.push_back(slot);
            skipBlanks();
            const char close = slot->isObject() ? '}' : ']';
            // A closing bracket is accepted without a value only here, right after the opening
            // one. That is why [1,] fails: after the comma a value is required, and ] is not one.
            if (peek() != close) {
                if (!nextSlot(*slot, slot)) return false;
                continue;
            }
            ++pos_;
            open_.pop_back();
        }
        bool done = false;
        if (!closeContainers(slot, done)) return false;
        if (done) break;
    }
    skipBlanks();
    if (!atEnd()) return fail(pos_, "unexpected text after the document");
    return true;
}

// After a complete value: closes finished containers; either finds the slot of the next value
// (done false) or reaches the end of the document (done true).
bool Parser::closeContainers(JsonValue*& slot, bool& done) {
    // With a single value as the whole document the stack is empty and this finishes at once.
    // Otherwise one value may close several containers in a row, as in [[1]].
    while (!open_.empty()) {
        skipBlanks();
        JsonValue* top = open_.back();
        const char close = top->isObject() ? '}' : ']';
        if (peek() == ',') {
            ++pos_;
            skipBlanks();
            return nextSlot(*top, slot);
        }
        if (peek() != close) return fail(pos_, std::string("expected ',' or '") + close + "'");
        ++pos_;
        open_.pop_back();
    }
    done = true;
    return true;
}

// The slot of the next element of an array, or the next member of an object after reading its
// key and colon. A repeated key replaces the earlier value.
bool Parser::nextSlot(JsonValue& container, JsonValue*& slot) {
    if (container.isArray()) {
        slot = container.append();
        return true;
    }
    if (peek() != '"') return fail(pos_, "expected a member name");
    std::string key;
    if (!parseString(key)) return false;
    skipBlanks();
    if (peek() != ':') return fail(pos_, "expected ':'");
    ++pos_;
    // The key is read before the slot is requested, so a malformed member adds nothing to the
    // container.
    slot = container.setMember(key);
    return true;
}

bool Parser::parseValue(JsonValue& slot, bool& opened) {
    if (atEnd()) return fail(pos_, "unexpected end of text");
    switch (s_[pos_]) {
        case '{':
            ++pos_;
            slot.setObject();
            opened = true;
            return true;
        case '[':
            ++pos_;
            slot.setArray();
            opened = true;
            return true;
        case '"': {
            std::string text;
            if (!parseString(text)) return false;
            slot.setString(std::move(text));
            return true;
        }
        case 't':
            // Set before the word is checked; if the check fails, jsonParse() discards the whole
            // document, so the early value is never seen.
            slot.setBool(true);
            return parseLiteral("true");
        case 'f':
            slot.setBool(false);
            return parseLiteral("false");
        case 'n':
            slot.setNull();
            return parseLiteral("null");
        default:
            return parseNumber(slot);
    }
}

// Looks at the word alone. In "truex" the literal is accepted, and the x is then refused by
// whatever reads on after the value.
bool Parser::parseLiteral(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return fail(pos_, "invalid literal");
    pos_ += word.size();
    return true;
}

bool Parser::parseNumber(JsonValue& slot) {
    const size_t start = pos_;
    const auto digits = [&] {
        const size_t from = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ - from;
    };
    if (peek() == '-') ++pos_;
    // A leading zero stands alone. For 01 the number ends after the 0, and the 1 is reported as
    // unexpected text by the caller.
    if (peek() == '0') {
        ++pos_;
    } else if (digits() == 0) {
        return fail(pos_, pos_ == start ? "unexpected character" : "invalid number");
    }
    bool integral = true;
    if (peek() == '.') {
        ++pos_;
        integral = false;
        if (digits() == 0) return fail(pos_, "invalid number");
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        integral = false;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (digits() == 0) return fail(pos_, "invalid number");
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integral) {
        int64_t value = 0;
        // The token is known to be an optional minus and digits, so the conversion can fail only
        // on range. 9223372036854775807 stays an integer, while 9223372036854775808 goes on to
        // become a double.
        if (std::from_chars(first, last, value).ec == std::errc()) {
            slot.setInteger(value);
            return true;
        }
    }
    // Not an integer, or one beyond int64: a double. strtod tells overflow from underflow.
    const std::string token(first, last);
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    // 1e400 becomes infinite and is refused; 1e-400 comes out as zero or close to it and is
    // accepted.
    if (std::isinf(value)) return fail(start, "number out of range");
    slot.setDouble(value);
    return true;
}

bool Parser::parseHex4(size_t at, uint32_t& unit) {
    if (at + 4 > s_.size()) return fail(at, "invalid \\u escape");
    const char* first = s_.data() + at;
    const auto r = std::from_chars(first, first + 4, unit, 16);
    // from_chars stops at the first character that is not a hex digit and still reports success,
    // so the end pointer must be compared as well: 12G4 would otherwise pass as 0x12.
    if (r.ec != std::errc() || r.ptr != first + 4) return fail(at, "invalid \\u escape");
    return true;
}

bool Parser::parseEscape(std::string& out) {
    const size_t at = pos_;  // the backslash
    if (at + 1 >= s_.size()) return fail(at, "unterminated string");
    const char c = s_[at + 1];
    pos_ = at + 2;
    switch (c) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return fail(at, "invalid escape");
    }
    uint32_t unit = 0;
    if (!parseHex4(pos_, unit)) return false;
    pos_ += 4;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(at, "lone surrogate escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        uint32_t low = 0;
        // The tests run left to right, so low is looked at only after it was read. An error set by
        // parseHex4() is replaced by the one for the first escape of the pair.
        if (s_.substr(pos_, 2) != "\\u" || !parseHex4(pos_ + 2, low) || low < 0xDC00 ||
            low > 0xDFFF)
            return fail(at, "lone surrogate escape");
        pos_ += 6;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, unit);
    return true;
}

// Expects pos_ on the opening quote and leaves it after the closing one. The text is appended to
// out, so callers pass an empty string.
bool Parser::parseString(std::string& out) {
    const size_t open = pos_++;
    for (;;) {
        const size_t runStart = pos_;
        // Plain ASCII is collected as a run and appended in one go; the loop stops at bytes that
        // end the string, need decoding or must be checked.
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        out.append(s_.substr(runStart, pos_ - runStart));
        if (atEnd()) return fail(open, "unterminated string");
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!parseEscape(out)) return false;
        } else if (c < 0x20) {
            return fail(pos_, "control character in string");
        } else {
            const size_t len = utf8SequenceLength(s_, pos_);
            // A length of 0 must end the parse here, as adding it to pos_ would keep the loop on
            // the same byte.
            if (len == 0) return fail(pos_, "invalid UTF-8");
            out.append(s_.substr(pos_, len));
            pos_ += len;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writer

void writeString(const std::string& text, std::string& out) {
    // An empty repaired string means that the text is used as it is, which saves a copy in the
    // usual case.
    const std::string repaired = isValidUtf8(text) ? std::string() : utf16ToUtf8(utf8ToUtf16(text));
    const std::string& s = repaired.empty() ? text : repaired;
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void writeDouble(double d, std::string& out) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    out += text;
    // Without this 5.0 would be written as 5 and come back from the parser as an integer, so
    // isInteger() would change over a round trip.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Recursive, with depth counting the containers around v. On false, out holds a partial text that
// the caller has to drop.
bool writeValue(const JsonValue& v, std::string& out, size_t depth) {
    switch (v.kind()) {
        case kJsonNull:
            out += "null";
            return true;
        case kJsonBool:
            out += v.boolValue() ? "true" : "false";
            return true;
        case kJsonString:
            writeString(v.stringValue(), out);
            return true;
        case kJsonNumber:
            if (v.isInteger())
                out += std::to_string(v.integerValue());
            else
                writeDouble(v.doubleValue(), out);
            return true;
        default:
            break;
    }
    // The root container has depth 0, so 512 levels are written and the 513th is refused, just as
    // in the parser. Plain values have returned above and may sit inside the deepest container.
    if (depth >= kJsonMaxDepth) return false;
    if (v.isArray()) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            if (!writeValue(*v.element(i), out, depth + 1)) return false;
        }
        out += ']';
        return true;
    }
    out += '{';
    bool first = true;
    for (const JsonMember* m : v.members()) {
        if (!first) out += ',';
        first = false;
        writeString(m->key, out);
        out += ':';
        if (!writeValue(*m->value, out, depth + 1)) return false;
    }
    out += '}';
    return true;
}

}  // namespace

JsonDocumentPtr jsonParse(std::string_view text, JsonParseError* error) {
    auto doc = std::make_unique<JsonDocument>();
    Parser parser(text);
    const bool ok = parser.run(doc->root());
    // A success stores a blank error, so an earlier failure on this thread doesn't linger.
    lastParseError() = ok ? JsonParseError{} : parser.error;
    if (error) *error = lastParseError();
    if (!ok) return nullptr;
    return doc;
}

// The reference is to the thread's own record, which the next jsonParse() on that thread
// overwrites; copy it to keep it.
const JsonParseError& jsonLastParseError() {
    return lastParseError();
}

std::string jsonWrite(const JsonValue& value) {
    std::string out;
    // Any value that can be written gives at least one character, even "" with its two quotes, so
    // an empty result always means that the nesting was too deep.
    if (!writeValue(value, out, 0)) return {};
    return out;
}

}  // namespace rt
