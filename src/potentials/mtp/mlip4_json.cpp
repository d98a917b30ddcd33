/*
 * Turns one JSON text into a tree of JsonValue nodes and gives the lookups and number conversions
 * that read the tree. A single JsonCursor passes by reference through the parsing functions:
 * parse_json_value looks at the next byte and hands over to the parser for that kind, and arrays
 * and objects call back into it for their elements. The cursor also carries the nesting depth and
 * the value count, so both limits hold across the whole document. A syntax error throws from
 * wherever the cursor stands, and the half-built tree is dropped.
 */
#include "potentials/mtp/mlip4_json.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "potentials/mtp/mtp_file_reader.hpp"

namespace velnor {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool at_end(const JsonCursor& cursor) { return cursor.pos >= cursor.text.size(); }
char peek(const JsonCursor& cursor) { return cursor.text[cursor.pos]; }

// Runs before the value is parsed, so the limit stops the tree from growing further. Object keys
// count too, because they go through parse_json_string: {"a":1} counts as 3.
void count_value(JsonCursor& cursor) {
    if (++cursor.values > kJsonMaxValues) {
        throw_json_error(cursor, "too many values");
    }
}

JsonValue parse_json_literal(JsonCursor& cursor, std::string_view word, JsonValue value) {
    // substr shortens itself at the end of the text, so a cut-off "tru" simply compares unequal.
    // The byte after the word is not looked at here; in "truex" the x is left for the caller,
    // which then fails on it.
    if (cursor.text.substr(cursor.pos, word.size()) != word) {
        throw_json_error(cursor, "invalid literal");
    }
    cursor.pos += word.size();
    return value;
}

// The cursor as a byte source for the shared number grammar.
struct JsonNumberSource {
    JsonCursor& cursor;
    int peek() const {
        // The cast keeps bytes above 127 from turning into negative ints where char is signed.
        return at_end(cursor) ? kMtpFileEnd : static_cast<unsigned char>(cursor.text[cursor.pos]);
    }
    void advance() { ++cursor.pos; }
};

// Any byte that starts no other kind of value ends up here, for example the ']' that follows the
// comma in "[1,]".
JsonValue parse_json_number(JsonCursor& cursor) {
    skip_json_whitespace(cursor);
    std::string text;
    JsonNumberSource source{cursor};
    scan_decimal_real(source, text);
    if (text.empty()) {
        throw_json_error(cursor, "expected a number");
    }
    double value = 0.0;
    if (!decimal_to_real(text, value)) {
        throw_json_error(cursor, "invalid number");
    }
    JsonValue result;
    result.kind = JsonValue::kNumber;
    result.number = value;
    return result;
}

// Called with the cursor on the opening bracket. The test comes before the increment, so 256 open
// levels pass and the 257th fails. Each normal exit of the array and object parsers must lower
// depth again, or siblings would add up as if they were nested.
void enter_container(JsonCursor& cursor) {
    if (cursor.depth >= kJsonMaxDepth) {
        throw_json_error(cursor, "nesting too deep");
    }
    ++cursor.depth;
    ++cursor.pos;
    skip_json_whitespace(cursor);
}

JsonValue parse_json_array(JsonCursor& cursor) {
    enter_container(cursor);
    JsonValue result;
    result.kind = JsonValue::kArray;
    if (!at_end(cursor) && peek(cursor) == ']') {
        ++cursor.pos;
        --cursor.depth;
        return result;
    }
    for (;;) {
        result.items.push_back(parse_json_value(cursor));
        skip_json_whitespace(cursor);
        if (!at_end(cursor) && peek(cursor) == ']') {
            ++cursor.pos;
            break;
        }
        expect_json_char(cursor, ',');
    }
    --cursor.depth;
    return result;
}

JsonValue parse_json_object(JsonCursor& cursor) {
    enter_container(cursor);
    JsonValue result;
    result.kind = JsonValue::kObject;
    if (!at_end(cursor) && peek(cursor) == '}') {
        ++cursor.pos;
        --cursor.depth;
        return result;
    }
    for (;;) {
        // parse_json_string itself skips the space before the key, and anything but a quote fails
        // there, which also refuses a comma directly before '}'.
        JsonValue key = parse_json_string(cursor);
        expect_json_char(cursor, ':');
        JsonValue value = parse_json_value(cursor);
        // A repeated key keeps its first value; the later one was still read in full.
        result.members.try_emplace(std::move(key.text), std::move(value));
        skip_json_whitespace(cursor);
        if (!at_end(cursor) && peek(cursor) == '}') {
            ++cursor.pos;
            break;
        }
        expect_json_char(cursor, ',');
    }
    --cursor.depth;
    return result;
}

char escaped_byte(JsonCursor& cursor, char letter) {
    switch (letter) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            throw_json_error(cursor, "invalid string escape");
    }
}

}  // namespace

void throw_json_error(const JsonCursor& cursor, const std::string& message) {
    throw_invalid("invalid MLIP-4 JSON at byte " + std::to_string(cursor.pos) + ": " + message);
}

void skip_json_whitespace(JsonCursor& cursor) {
    while (!at_end(cursor) && is_json_space(peek(cursor))) {
        ++cursor.pos;
    }
}

void expect_json_char(JsonCursor& cursor, char c) {
    skip_json_whitespace(cursor);
    if (at_end(cursor) || peek(cursor) != c) {
        throw_json_error(cursor, std::string("expected '") + c + "'");
    }
    ++cursor.pos;
}

JsonValue parse_json_string(JsonCursor& cursor) {
    expect_json_char(cursor, '"');
    count_value(cursor);
    JsonValue result;
    result.kind = JsonValue::kString;
    while (!at_end(cursor)) {
        const char c = peek(cursor);
        ++cursor.pos;
        if (c == '"') {
            return result;
        }
        if (c != '\\') {
            result.text.push_back(c);
            continue;
        }
        if (at_end(cursor)) {
            throw_json_error(cursor, "unterminated string escape");
        }
        const char letter = peek(cursor);
        ++cursor.pos;
        if (letter == 'u') {
            // The four bytes are skipped without being read as digits, and a surrogate pair, being
            // two escapes, gives two '?'. The subtraction cannot wrap, as pos never passes the end
            // of the text.
            if (cursor.text.size() - cursor.pos < 4) {
                throw_json_error(cursor, "short unicode escape");
            }
            cursor.pos += 4;
            result.text.push_back('?');
            continue;
        }
        result.text.push_back(escaped_byte(cursor, letter));
    }
    throw_json_error(cursor, "unterminated string");
}

JsonValue parse_json_value(JsonCursor& cursor) {
    skip_json_whitespace(cursor);
    if (at_end(cursor)) {
        throw_json_error(cursor, "unexpected end of input");
    }
    switch (peek(cursor)) {
        case '"':
            return parse_json_string(cursor);
        case '[':
            count_value(cursor);
            return parse_json_array(cursor);
        case '{':
            count_value(cursor);
            return parse_json_object(cursor);
        case 't': {
            JsonValue value;
            value.kind = JsonValue::kBool;
            value.boolean = true;
            count_value(cursor);
            return parse_json_literal(cursor, "true", std::move(value));
        }
        case 'f': {
            JsonValue value;
            value.kind = JsonValue::kBool;
            count_value(cursor);
            return parse_json_literal(cursor, "false", std::move(value));
        }
        case 'n':
            count_value(cursor);
            return parse_json_literal(cursor, "null", JsonValue{});
        default:
            count_value(cursor);
            return parse_json_number(cursor);
    }
}

JsonValue parse_json_document(std::string_view text) {
    JsonCursor cursor;
    cursor.text = text;
    JsonValue root = parse_json_value(cursor);
    skip_json_whitespace(cursor);
    // What is left after the root must be whitespace: "{} x" fails at byte 3.
    if (!at_end(cursor)) {
        throw_json_error(cursor, "trailing characters");
    }
    return root;
}

// The pointer leads into `value`, so it lasts no longer than the tree.
const JsonValue* json_find(const JsonValue& value, const char* key) {
    const auto it = value.members.find(key);
    return it == value.members.end() ? nullptr : &it->second;
}

const JsonValue& json_object_at(const JsonValue& value, const char* key) {
    const JsonValue* member = json_find(value, key);
    if (member == nullptr) {
        throw_invalid(std::string("MLIP-4 JSON is missing key '") + key + "'");
    }
    return *member;
}

double json_to_number(const JsonValue& value) {
    if (value.kind != JsonValue::kNumber) {
        throw_invalid("MLIP-4 JSON value is not a finite number");
    }
    return value.number;
}

std::int32_t json_to_int(const JsonValue& value) {
    const double number = json_to_number(value);
    const double rounded = std::nearbyint(number);
    // The range test has to come before the cast, which is undefined for a double outside int32.
    // Both limits are exact in a double. 3.0 and 1e3 pass; 2.5 differs from its rounded value and
    // is refused.
    if (rounded != number || rounded < -2147483648.0 || rounded > 2147483647.0) {
        throw_invalid("MLIP-4 JSON value is not an integer");
    }
    return static_cast<std::int32_t>(rounded);
}

}  // namespace velnor
