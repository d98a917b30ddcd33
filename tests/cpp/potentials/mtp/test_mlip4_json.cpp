/*
 * Exercises the JSON layer on inline strings: where syntax errors are reported, which loose
 * spellings are accepted, how the tree is searched and converted, and how deep or large a document
 * may be. Syntax errors pass through parse_error, so the full message with its byte offset can be
 * compared. The lookup and conversion tests parse a valid document first and then call
 * json_object_at or json_to_int, whose messages carry no offset. The limit tests generate their
 * input from the parser's own constants, so they follow a change of limit.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "potentials/mtp/mlip4_json.hpp"

namespace velnor {
namespace {

// Catches std::invalid_argument alone, so an error of another type fails the test even if its text
// matches.
std::string parse_error(const std::string& text) {
    try {
        parse_json_document(text);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no error";
}

// The message begins with the zero-based byte offset, which the test appends to the common prefix.
struct SyntaxCase {
    std::string text;
    std::string message;
};

class JsonSyntaxError : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntaxError, ReportsMessageAndByte) {
    EXPECT_EQ(parse_error(GetParam().text), "invalid MLIP-4 JSON at byte " + GetParam().message);
}

// Offsets point to where parsing stopped, after blanks: in "[1 2]" the second number is at byte 3.
// A bad number is reported at its end, so "[1e999]" gives 6. The last case shows that the value of
// a repeated key is still parsed, as its bad literal at byte 11 is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSyntaxError,
    ::testing::Values(
        SyntaxCase{"", "0: unexpected end of input"},
        SyntaxCase{" \t\r\n", "4: unexpected end of input"},
        SyntaxCase{"[1] x", "4: trailing characters"}, SyntaxCase{"[1 2]", "3: expected ','"},
        SyntaxCase{"[1,]", "3: expected a number"}, SyntaxCase{"[1", "2: expected ','"},
        SyntaxCase{"{\"k\" 1}", "5: expected ':'"}, SyntaxCase{"{\"k\":1,}", "7: expected '\"'"},
        SyntaxCase{"{k:1}", "1: expected '\"'"}, SyntaxCase{"tru", "0: invalid literal"},
        SyntaxCase{"[nul]", "1: invalid literal"}, SyntaxCase{"nullx", "4: trailing characters"},
        SyntaxCase{"[-]", "2: invalid number"}, SyntaxCase{"[1e999]", "6: invalid number"},
        SyntaxCase{"1e", "2: invalid number"}, SyntaxCase{"1e+", "3: invalid number"},
        SyntaxCase{".", "1: invalid number"}, SyntaxCase{"]", "0: expected a number"},
        SyntaxCase{"\"ab", "3: unterminated string"},
        SyntaxCase{"\"a\\", "3: unterminated string escape"},
        SyntaxCase{"\"\\u00\"", "3: short unicode escape"},
        SyntaxCase{"\"a\\x\"", "4: invalid string escape"},
        SyntaxCase{"{\"k\":1,\"k\":tru}", "11: invalid literal"}));

TEST(Mlip4Json, LenientNumbers) {
    // Exact comparison works because the text and the literal round to the same double. Underflow
    // is accepted, so 1e-400 becomes 0, while the overflowing 1e999 is a syntax error above.
    for (const auto& [text, value] :
         std::initializer_list<std::pair<const char*, double>>{{"+5", 5.0},
                                                               {"007", 7.0},
                                                               {".5", 0.5},
                                                               {"5.", 5.0},
                                                               {"-2.5e-3", -2.5e-3},
                                                               {"1E2", 100.0},
                                                               {"1e-400", 0.0}}) {
        const JsonValue v = parse_json_document(text);
        EXPECT_EQ(v.kind, JsonValue::kNumber) << text;
        EXPECT_EQ(v.number, value) << text;
    }
}

TEST(Mlip4Json, StringsAndEscapes) {
    // A unicode escape outside ASCII is replaced by a single question mark, not encoded as UTF-8.
    EXPECT_EQ(parse_json_document("\"a\\u00e9b\"").text, "a?b");
    EXPECT_EQ(parse_json_document("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"").text, "\"\\/\b\f\n\r\t");
    // Control bytes and high bytes are copied unchanged.
    EXPECT_EQ(parse_json_document(std::string("\"\x01\xff\"")).text, std::string("\x01\xff"));
}

TEST(Mlip4Json, TreeShapeAndLookups) {
    const JsonValue v =
        parse_json_document(" {\"b\": [true, false, null], \"a\": {\"k\": 1, \"k\": 2}} \n");
    ASSERT_EQ(v.kind, JsonValue::kObject);
    const JsonValue& b = json_object_at(v, "b");
    ASSERT_EQ(b.items.size(), 3U);
    EXPECT_TRUE(b.items[0].boolean);
    EXPECT_EQ(b.items[1].kind, JsonValue::kBool);
    EXPECT_FALSE(b.items[1].boolean);
    EXPECT_EQ(b.items[2].kind, JsonValue::kNull);
    // The first of two equal keys wins, so this is 1 and not 2.
    EXPECT_EQ(json_to_int(json_object_at(json_object_at(v, "a"), "k")), 1);
    EXPECT_EQ(v.members.begin()->first, "a");  // byte order, not document order
    // Here b is an array. A lookup in it reports a missing key, not a wrong kind, because a value
    // that is not an object simply has no members.
    try {
        json_object_at(b, "x");
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "MLIP-4 JSON is missing key 'x'");
    }
    EXPECT_TRUE(json_object_at(v, "b").members.empty());
}

TEST(Mlip4Json, ToInt) {
    EXPECT_EQ(json_to_int(parse_json_document("3.0")), 3);
    // Written as a subtraction because 2147483648 does not fit in an int, so its negation would be
    // computed in a wider type.
    EXPECT_EQ(json_to_int(parse_json_document("-2147483648")), -2147483647 - 1);
    // Covers a fraction, the first integer past each end of the 32-bit range, and a huge value.
    // The range has to be checked before the conversion, since converting an out-of-range double
    // to an integer is undefined behaviour.
    for (const char* text : {"2.5", "2147483648", "-2147483649", "1e300"}) {
        try {
            json_to_int(parse_json_document(text));
            FAIL() << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "MLIP-4 JSON value is not an integer") << text;
        }
    }
    try {
        json_to_int(parse_json_document("\"3\""));
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "MLIP-4 JSON value is not a finite number");
    }
}

TEST(Mlip4Json, NestingIsBounded) {
    const std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    EXPECT_NO_THROW(parse_json_document(ok));
    // With zero-based offsets, the bracket at byte kJsonMaxDepth is the first one too many.
    const std::string deep(1000000, '[');
    EXPECT_EQ(parse_error(deep), "invalid MLIP-4 JSON at byte " + std::to_string(kJsonMaxDepth) +
                                     ": nesting too deep");
    // Objects count towards the same limit. The text is never closed, so the depth error must come
    // before the end of input is reached.
    const std::string objects = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) {
            s += "{\"a\":";
        }
        return s;
    }();
    EXPECT_NE(parse_error(objects).find("nesting too deep"), std::string::npos);
}

TEST(Mlip4Json, ValueCountIsBounded) {
    std::string many = "[";
    // With the final zero, the array holds kJsonMaxValues + 11 numbers and is otherwise valid, so
    // only the count can cause the error.
    for (std::uint64_t i = 0; i < kJsonMaxValues + 10; ++i) {
        many += "0,";
    }
    many += "0]";
    EXPECT_NE(parse_error(many).find(": too many values"), std::string::npos);
}

}  // namespace
}  // namespace velnor
