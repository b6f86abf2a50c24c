/*
 * Reads, copies and parses JSON documents on top of the platform's value type. The typed getters
 * share one lookup that checks the kind, so a missing object, a missing member and a wrong kind
 * all end in the caller's default. The copy is built in a local value and swapped in at the end.
 * The multi-document parser cuts its text where the platform parser stopped and goes on with the
 * remainder.
 */
#include "foundation/json_access.h"

#include <algorithm>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"

namespace kv {
namespace {

// Returns false as soon as one nested value fails and leaves target half filled, so a caller must
// pass a value it can throw away.
bool copyInto(const rt::JsonValue& source, rt::JsonValue& target, size_t depth) {
    switch (source.kind()) {
        case rt::kJsonNull:
            target.setNull();
            return true;
        case rt::kJsonString:
            target.setString(source.stringValue());
            return true;
        case rt::kJsonNumber:
            target.setDouble(source.doubleValue());
            return true;
        case rt::kJsonBool:
            target.setBool(source.boolValue());
            return true;
        default:
            break;
    }
    // Only arrays and objects reach this check; plain values were copied above at whatever depth.
    // With a limit of 2, containers at depth 0 and 1 are copied and a third level is refused.
    if (depth >= rt::kJsonMaxDepth) return false;
    if (source.isArray()) {
        target.setArray();
        for (size_t i = 0; i < source.size(); ++i)
            if (!copyInto(*source.element(i), *target.append(), depth + 1)) return false;
        return true;
    }
    target.setObject();
    for (const rt::JsonMember* m : source.members())
        if (!copyInto(*m->value, *target.setMember(m->key), depth + 1)) return false;
    return true;
}

}  // namespace

const rt::JsonValue* jsonGetMember(const rt::JsonValue* object, std::string_view key, int kind) {
    if (!object) return nullptr;
    const rt::JsonValue* value = object->member(key);
    return value && value->kind() == kind ? value : nullptr;
}

rt::JsonValue* jsonGetMember(rt::JsonValue* object, std::string_view key, int kind) {
    // The static_cast selects the const overload; without it this function would call itself
    // without end. The const_cast only gives back the write access the caller already had.
    return const_cast<rt::JsonValue*>(
        jsonGetMember(static_cast<const rt::JsonValue*>(object), key, kind));
}

std::string jsonGetString(const rt::JsonValue* object, std::string_view key,
                          std::string_view defaultValue) {
    const rt::JsonValue* value = jsonGetMember(object, key, rt::kJsonString);
    return value ? value->stringValue() : std::string(defaultValue);
}

int64_t jsonGetInteger(const rt::JsonValue* object, std::string_view key, int64_t defaultValue) {
    const rt::JsonValue* value = jsonGetMember(object, key, rt::kJsonNumber);
    return value ? value->integerValue() : defaultValue;
}

int64_t jsonGetBool(const rt::JsonValue* object, std::string_view key, int64_t defaultValue) {
    const rt::JsonValue* value = jsonGetMember(object, key, rt::kJsonBool);
    return value ? (value->boolValue() ? 1 : 0) : defaultValue;
}

int jsonFree(rt::JsonDocumentPtr& document) {
    document.reset();
    return 0;
}

int jsonCopy(const rt::JsonValue* source, rt::JsonValue* target) {
    if (!source || !target) return kSdkInvalidParameter;
    rt::JsonValue copy;
    if (!copyInto(*source, copy, 0)) return kSdkInvalidParameter;
    // Swapping after the full copy keeps target unchanged on failure, and lets source be a part of
    // target, whose old content lives until copy goes out of scope.
    target->swap(copy);
    return 0;
}

int jsonParseMulti(std::string_view text, std::vector<rt::JsonDocumentPtr>& list, int flatten) {
    std::string work(text);
    if (flatten != 0)
        std::replace_if(
            work.begin(), work.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    // A view into work, so work must stay unmodified from here on.
    std::string_view rest = work;
    for (;;) {
        rt::JsonParseError error;
        if (rt::JsonDocumentPtr whole = rt::jsonParse(rest, &error)) {
            KV_LOG(kLogVerb, "Json", logTag(59), "parsed all of '" + std::string(rest) + "'");
            list.push_back(std::move(whole));
            return 1;
        }
        // The parser stopped at error.offset: the first document ends before it.
        const std::string_view fragment = rest.substr(0, error.offset);
        // An empty fragment means no progress is possible and ends the loop as a failure. A
        // fragment that parses has at least one character, so rest shrinks on each turn. For
        // {"a":1}{"b":2} with a stop at offset 7, the first seven characters become one document
        // and the next turn parses the remainder whole.
        rt::JsonDocumentPtr part = fragment.empty() ? nullptr : rt::jsonParse(fragment);
        if (!part) {
            KV_LOG(kLogWarn, "Json", logTag(68),
                   "Unable to parse response JSON >" + std::string(rest) + "<");
            return 0;
        }
        KV_LOG(kLogVerb, "Json", logTag(71), "parsed fragment '" + std::string(fragment) + "'");
        list.push_back(std::move(part));
        rest.remove_prefix(fragment.size());
    }
}

}  // namespace kv
