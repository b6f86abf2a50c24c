// Helpers over the platform's JSON documents: typed member reading with defaults, freeing a
// document that may be absent, deep copy, and parsing several documents written back to back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace kv {

// The member `key` of `object` when `object` is an object holding that key with a value of
// `kind` (rt::JsonKind, 0 to 5); else nullptr.
rt::JsonValue* jsonGetMember(rt::JsonValue* object, std::string_view key, int kind);
const rt::JsonValue* jsonGetMember(const rt::JsonValue* object, std::string_view key, int kind);

// Typed getters: a missing member, a member of another kind or no object gives the default;
// nothing is converted (a number is not a string, 1 is not a boolean).
std::string jsonGetString(const rt::JsonValue* object, std::string_view key,
                          std::string_view defaultValue);
// A number held as a double is cut toward zero (clamped to the int64 range).
int64_t jsonGetInteger(const rt::JsonValue* object, std::string_view key, int64_t defaultValue);
// 1 or 0 for a boolean member.
int64_t jsonGetBool(const rt::JsonValue* object, std::string_view key, int64_t defaultValue);

// Frees the document when there is one and leaves the handle empty. Returns 0.
int jsonFree(rt::JsonDocumentPtr& document);

// Makes `target` a deep copy of `source`, dropping its former content. Numbers become doubles.
// Members are added in the order the source yields them. Source and target may overlap (the
// copy is built aside first). Returns 0; 77 when either is missing or the source nests deeper
// than rt::kJsonMaxDepth (the target is then unchanged).
int jsonCopy(const rt::JsonValue* source, rt::JsonValue* target);

// Parses a text holding one or more documents one after the other and appends each to `list`.
// With `flatten` not 0, line feeds and carriage returns become blanks first. Returns 1 when the
// whole text was parsed, 0 when a part of it could not be (documents appended before stay).
int jsonParseMulti(std::string_view text, std::vector<rt::JsonDocumentPtr>& list, int flatten);

}  // namespace kv
