// A small recursive-descent JSON reader for MLIP-4 potential files. The whole
// document is one byte string; syntax errors read "invalid MLIP-4 JSON at byte
// <pos>: <message>". Numbers are float64 only and always finite; strings are
// bytes (no UTF-8 check; every \u escape becomes one '?'); a repeated object
// key keeps its first value. Nesting depth and the number of values are
// bounded so that a hostile file fails cleanly instead of exhausting the stack
// or memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

/// Deepest array/object nesting accepted; deeper input fails with "nesting too deep".
inline constexpr std::int32_t kJsonMaxDepth = 256;
/// Most values one document may hold (about 150 bytes each); more fails with "too many values".
inline constexpr std::uint64_t kJsonMaxValues = std::uint64_t{1} << 21;

struct JsonValue {
    enum Kind : std::int32_t {
        kNull = 0,
        kBool = 1,
        kNumber = 2,
        kString = 3,
        kArray = 4,
        kObject = 5
    };
    std::int32_t kind = kNull;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;
};

/// Reading position over a text the cursor does not own.
struct JsonCursor {
    std::string_view text;
    std::uint64_t pos = 0;
    std::int32_t depth = 0;    ///< current array/object nesting
    std::uint64_t values = 0;  ///< values started so far
};

/// Throws "invalid MLIP-4 JSON at byte <pos>: <message>".
[[noreturn]] void throw_json_error(const JsonCursor& cursor, const std::string& message);

void skip_json_whitespace(JsonCursor& cursor);
/// Skips whitespace, then requires byte `c` and steps over it ("expected '<c>'").
void expect_json_char(JsonCursor& cursor, char c);
JsonValue parse_json_value(JsonCursor& cursor);
JsonValue parse_json_string(JsonCursor& cursor);
/// One value surrounded by optional whitespace and nothing else.
JsonValue parse_json_document(std::string_view text);

/// Member `key` of an object; "MLIP-4 JSON is missing key '<key>'" otherwise.
const JsonValue& json_object_at(const JsonValue& value, const char* key);
/// Member `key` or nullptr (also when `value` is not an object).
const JsonValue* json_find(const JsonValue& value, const char* key);
/// An integral number in the int32 range.
std::int32_t json_to_int(const JsonValue& value);
/// A number ("MLIP-4 JSON value is not a finite number" otherwise).
double json_to_number(const JsonValue& value);

}  // namespace velnor
