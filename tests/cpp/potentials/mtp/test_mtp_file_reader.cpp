// The potential-file layer: the number grammar both readers share, the
// conversions, the chunked forward reader and the format dispatch of
// load_mtp_model.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>

#include "potentials/mtp/mtp_file_reader.hpp"
#include "potentials/mtp/mtp_model_file.hpp"

namespace velnor {
namespace {

// Bytes of a string, in the shape the scanners read.
struct TextSource {
    // The view owns nothing, so the string it points to must outlive the source. pos doubles as
    // the count of bytes taken, which the tests compare with the length of the scanned text.
    std::string_view text;
    std::size_t pos = 0;
    // The cast through unsigned char hands out bytes as 0 to 255, so a byte of 0x80 or more never
    // turns into a negative number.
    int peek() const {
        return pos < text.size() ? static_cast<unsigned char>(text[pos]) : kMtpFileEnd;
    }
    void advance() { ++pos; }
};

// One input under both grammars. The expected texts are prefixes of the input and need not be
// valid numbers.
struct ScanCase {
    const char* input;
    const char* real;     ///< what scan_decimal_real takes
    const char* integer;  ///< what scan_decimal_integer takes
};

// The scanners decide only where a number stops, not whether it is one. For "1..2" the second
// point ends the run after "1.", and "1e+-3" yields "1e+", which the conversion then has to
// refuse.
TEST(MtpNumberGrammar, TakesTheLongestRunAndLeavesTheRest) {
    const ScanCase cases[] = {
        {"", "", ""},
        {"12,", "12", "12"},
        {"-1.5e+3x", "-1.5e+3", "-1"},
        {"+.5}", "+.5", "+"},
        {"1.", "1.", "1"},
        {"1..2", "1.", "1"},
        {"1e5.5", "1e5", "1"},
        {"1e+-3", "1e+", "1"},
        {"2E5 ", "2E5", "2"},
        {"0x10", "0", "0"},
        {"e5", "e5", ""},  // an exponent without digits before it still scans (and fails)
        {".e5", ".e5", ""},
        {"3-2", "3", "3"},
        {"+-5", "+", "+"},
        {"--1", "-", "-"},
        {"nan", "", ""},
        {" 1", "", ""},  // callers skip blanks first
        {"007.50", "007.50", "007"},
    };
    for (const ScanCase& c : cases) {
        TextSource real{c.input};
        std::string taken;
        scan_decimal_real(real, taken);
        EXPECT_EQ(taken, c.real) << c.input;
        // The byte that stops the scan must stay in the source for the caller: after "12," pos is
        // 2 and the comma is still the next byte.
        EXPECT_EQ(real.pos, taken.size()) << c.input;
        TextSource integer{c.input};
        taken.clear();
        scan_decimal_integer(integer, taken);
        EXPECT_EQ(taken, c.integer) << c.input;
        EXPECT_EQ(integer.pos, taken.size()) << c.input;
    }
}

// Overflow and underflow are treated differently: 1e999 is refused, while 1e-400 becomes zero.
// Both outcomes are checked against a preset 123.0, so a conversion that wrote nothing, or wrote
// despite failing, would show.
TEST(MtpNumberGrammar, RealConversion) {
    const struct {
        const char* text;
        double value;
    } accepted[] = {
        {"0.1", 0.1},
        {"-0", -0.0},
        {"+.5", 0.5},
        {"1.", 1.0},
        {"007.50", 7.5},
        {"2E5", 2e5},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"1e-400", 0.0},  // below the smallest subnormal: rounds to zero, accepted
        {"0.1000000000000000055511151231257827", 0.1},
    };
    for (const auto& c : accepted) {
        double value = 123.0;
        ASSERT_TRUE(decimal_to_real(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        // -0.0 compares equal to 0.0, so the equality above cannot see a lost sign.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
    }
    // The conversion must use up the whole text, unlike the scanners: "1 " and "1,5" fail although
    // they begin with a number. 1.7976931348623159e308 is just far enough above the largest double
    // to round to infinity.
    for (const char* text : {"", "+", "-", ".", "e5", ".e5", "1e", "1e+", "1e999", "-1e999",
                             "1.7976931348623159e308", "1,5", "0x10", "inf", "nan", " 1", "1 "}) {
        double value = 123.0;
        EXPECT_FALSE(decimal_to_real(text, value)) << text;
        EXPECT_EQ(value, 123.0) << text;
    }
}

// The range is tested on both sides of its two ends, and 99999999999999999999999 does not fit 64
// bits either, so reading into a wider integer and narrowing afterwards would not be enough.
TEST(MtpNumberGrammar, IntegerConversion) {
    const struct {
        const char* text;
        std::int32_t value;
    } accepted[] = {{"0", 0},
                    {"-0", 0},
                    {"+7", 7},
                    {"000012", 12},
                    {"2147483647", 2147483647},
                    {"-2147483648", std::numeric_limits<std::int32_t>::min()}};
    for (const auto& c : accepted) {
        std::int32_t value = 99;
        ASSERT_TRUE(decimal_to_int32(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    for (const char* text : {"", "+", "-", "+-5", "--1", "2147483648", "-2147483649",
                             "99999999999999999999999", "1.0", "1e3", " 1"}) {
        std::int32_t value = 99;
        EXPECT_FALSE(decimal_to_int32(text, value)) << text;
        EXPECT_EQ(value, 99) << text;
    }
}

// The process id keeps test processes that run at the same time from sharing a file. Within one
// process the same name gives the same path again.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "velnor_mtp_file_" + std::to_string(::getpid()) + "_" + name;
}

std::string write_temp(const std::string& name, const std::string& content) {
    const std::string path = temp_path(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned to a reader. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A text longer than several read chunks, no two neighbouring bytes alike.
std::string long_text(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Neighbours differ by 7 or 8 modulo 256. The i / 251 term breaks the period of 256:
        // losing a block of 65536 bytes would leave i * 7 unchanged modulo 256 but shift this term
        // by 261 or 262, so the comparison would notice.
        text[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return text;
}

TEST(MtpFileReader, HandsOutEveryByteInOrder) {
    const std::string text = long_text(200003);
    const std::string path = write_temp("bytes", text);
    MtpFileReader file;
    ASSERT_TRUE(file.open(path));
    std::string seen;
    // The result stays an int until it has been compared with the end mark; narrowing it to char
    // first could confuse a data byte with the end.
    for (int c = file.get(); c != kMtpFileEnd; c = file.get()) {
        seen.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(seen, text);
    EXPECT_EQ(file.peek(), kMtpFileEnd);
    std::remove(path.c_str());

    MtpFileReader memory(std::string_view("a\xff", 2));
    EXPECT_EQ(memory.peek(), 'a');
    EXPECT_EQ(memory.peek(), 'a');  // peek takes nothing
    memory.advance();
    EXPECT_EQ(memory.get(), 0xff);  // bytes come unsigned
    EXPECT_EQ(memory.get(), kMtpFileEnd);
    memory.advance();  // nothing to take at the end
    EXPECT_EQ(memory.peek(), kMtpFileEnd);
}

// read_whole does not continue from the read position: after 70000 bytes have been taken it still
// returns the 150001 bytes from byte 0.
TEST(MtpFileReader, WholeFileStartsAtTheFirstByte) {
    const std::string text = long_text(150001);
    const std::string path = write_temp("whole", text);
    MtpFileReader file;
    ASSERT_TRUE(file.open(path));
    for (int i = 0; i < 70000; ++i) {  // past the first chunk
        file.advance();
        file.peek();
    }
    std::string_view whole;
    ASSERT_EQ(file.read_whole(whole), MtpFileReader::WholeFile::read);
    EXPECT_EQ(whole, text);
    std::remove(path.c_str());
}

// The bound is inclusive: a file of exactly kMtpMaxWholeFileBytes is read, and one byte more gives
// too_large.
TEST(MtpFileReader, WholeFileSizeBound) {
    const std::string path = temp_path("bound");
    for (const std::uint64_t size : {kMtpMaxWholeFileBytes, kMtpMaxWholeFileBytes + 1}) {
        {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            // ftruncate sets the length without writing the content. The "wb" mode has emptied the
            // file from the previous round, and the block closes it before the reader opens it.
            ASSERT_EQ(::ftruncate(::fileno(out), static_cast<off_t>(size)), 0);
            std::fclose(out);
        }
        MtpFileReader file;
        ASSERT_TRUE(file.open(path));
        std::string_view whole;
        const auto result = file.read_whole(whole);
        if (size == kMtpMaxWholeFileBytes) {
            EXPECT_EQ(result, MtpFileReader::WholeFile::read);
            EXPECT_EQ(whole.size(), size);
        } else {
            EXPECT_EQ(result, MtpFileReader::WholeFile::too_large);
        }
    }
    std::remove(path.c_str());
}

TEST(MtpFileReader, OpenAndReadFailures) {
    MtpFileReader missing;
    EXPECT_FALSE(missing.open(temp_path("missing")));
    const std::string path = write_temp("nul", "MTP\n");
    MtpFileReader nul;
    // Cut at the NUL, this path names the file just written, so passing it on as a C string would
    // open that file. The name as a whole must be refused instead.
    EXPECT_FALSE(nul.open(path + std::string(1, '\0') + "x"));
    std::remove(path.c_str());
    // A directory opens, then cannot be read.
    MtpFileReader directory;
    ASSERT_TRUE(directory.open(::testing::TempDir()));
    // On POSIX systems a directory can be opened for reading and only the read fails. peek has no
    // return value for that and throws, whereas read_whole reports the same condition as failed.
    EXPECT_THROW(directory.peek(), MtpFileReadError);
    MtpFileReader whole;
    ASSERT_TRUE(whole.open(::testing::TempDir()));
    std::string_view text;
    EXPECT_EQ(whole.read_whole(text), MtpFileReader::WholeFile::failed);
}

// Returns the loader's message with the path replaced by "P", so that expected texts do not depend
// on the temporary directory, or "no error" if the load succeeds. Exceptions other than
// std::invalid_argument pass through and fail the test.
std::string load_error(const std::string& content) {
    const std::string path = write_temp("model", content);
    std::string message = "no error";
    try {
        load_mtp_model(path);
    } catch (const std::invalid_argument& error) {
        message = error.what();
        const std::size_t at = message.find(path);
        if (at != std::string::npos) {
            message.replace(at, path.size(), "P");
        }
    }
    std::remove(path.c_str());
    return message;
}

TEST(MtpModelFile, FormatFollowsTheFirstNonBlankByte) {
    const std::string blanks(70000, ' ');  // more than one read chunk
    // Byte offsets count from zero and include the skipped blanks: the brace is byte 70000 and the
    // x six bytes later is 70006.
    EXPECT_EQ(load_error(blanks + "{\"a\": x}"),
              "invalid MLIP-4 JSON at byte 70006: expected a number");
    EXPECT_EQ(load_error(" \t\r\n[1, 2] 3"), "invalid MLIP-4 JSON at byte 11: trailing characters");
    // Vertical tab and form feed are blanks before the format is known, not JSON white space.
    EXPECT_EQ(load_error(" \t\v\f[1]"), "invalid MLIP-4 JSON at byte 2: expected a number");
    // Blanks are skipped only to choose the format. The MLIP-2 text itself must begin with MTP at
    // byte 0, so the same blanks make it invalid.
    EXPECT_EQ(load_error(blanks + "MTP\n"),
              "invalid MLIP-2 MTP potential 'P': file is not in MTP format");
    EXPECT_EQ(load_error("MTP\nversion = 1.1.0\n"),
              "invalid MLIP-2 MTP potential 'P': missing potential header");
    // With no non-blank byte at all the choice falls to MLIP-2, whose reader then reports the
    // error.
    EXPECT_EQ(load_error(""), "invalid MLIP-2 MTP potential 'P': file is not in MTP format");
    try {
        // Opening the directory succeeds and reading it fails, yet the caller of load_mtp_model
        // sees the same std::invalid_argument as for a file that cannot be opened.
        load_mtp_model(::testing::TempDir());
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "invalid MLIP-2 MTP potential '" + ::testing::TempDir() + "': cannot open file");
    }

    // A small complete model. Several settings share a line, and radial_coeffs has no equals sign,
    // so neither line ends nor "=" can be relied on to separate entries.
    const std::string mlip2 = write_temp(
        "two.mtp",
        "MTP\nversion = 1.1.0\nspecies_count = 1\nradial_basis_type = RBChebyshev\n"
        "min_dist = 0.5 max_dist = 3 radial_basis_size = 1 radial_funcs_count = 1\n"
        "radial_coeffs 0-0 {2}\nalpha_moments_count = 1 alpha_index_basic_count = 1\n"
        "alpha_index_basic = {{0, 0, 0, 0}}\nalpha_index_times_count = 0\n"
        "alpha_index_times = { }\nalpha_scalar_moments = 1\nalpha_moment_mapping = {0}\n");
    const MtpModel model = load_mtp_model(mlip2);
    // Removed before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the file behind.
    std::remove(mlip2.c_str());
    ASSERT_TRUE(std::holds_alternative<Mlip2Model>(model));
    EXPECT_EQ(potential_basis(model)->max_dist, 3.0);
    EXPECT_EQ(std::get<Mlip2Model>(model).radial_coeffs, std::vector<double>{2.0});
    // A default-constructed model has no basis, so callers of potential_basis must be ready for a
    // null pointer.
    EXPECT_EQ(potential_basis(MtpModel{}), nullptr);
}

}  // namespace
}  // namespace velnor
