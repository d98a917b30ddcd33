/*
 * Serves one file byte by byte or as a whole from a single growing buffer, and converts number
 * text strictly. The cursor moves to peek_next_chunk() when it reaches the buffer's end, while
 * read_whole() appends whatever is left, so bytes already buffered are not read again. A read
 * error is kept in failed_, which turns into an exception on the byte path and a result value on
 * the whole-file path. The number converters leave their output untouched when they refuse a text.
 */
#include "potentials/mtp/mtp_file_reader.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace velnor {

namespace {

constexpr std::size_t kChunkBytes = 65536;

// The "C" numeric locale, created once and never changed.
locale_t c_numeric_locale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

// With at_end_ set from the start, read_chunk() never reaches for a file and the bytes given are
// all there is.
MtpFileReader::MtpFileReader(std::string_view bytes) : data_(bytes), at_end_(true) {}

MtpFileReader::~MtpFileReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool MtpFileReader::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    file_ = std::fopen(path.c_str(), "rb");
    return file_ != nullptr;
}

bool MtpFileReader::read_chunk() {
    if (file_ == nullptr || at_end_) {
        return false;
    }
    char chunk[kChunkBytes];
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file_);
    data_.append(chunk, got);
    // A short count means end or error. A file of exactly 65536 bytes needs a second read, which
    // returns 0, to set at_end_.
    if (got < sizeof chunk) {
        at_end_ = true;
        failed_ = std::ferror(file_) != 0;
    }
    return got > 0;
}

int MtpFileReader::peek_next_chunk() {
    while (pos_ == data_.size()) {
        if (data_.size() > keep_) {
            dropped_ += data_.size();
            data_.clear();
            pos_ = 0;
        }
        // Bytes delivered by a failing read are handed out first; the throw comes once they are
        // used up.
        if (!read_chunk()) {
            if (failed_) {
                throw MtpFileReadError{};
            }
            return kMtpFileEnd;
        }
    }
    return static_cast<unsigned char>(data_[pos_]);
}

MtpFileReader::WholeFile MtpFileReader::read_whole(std::string_view& text) {
    // Under the default keep_, bytes are dropped only after more than the limit was buffered, so
    // dropped_ > 0 already proves the file too large.
    if (dropped_ > 0 || data_.size() > kMtpMaxWholeFileBytes) {
        return WholeFile::too_large;
    }
    while (read_chunk()) {
        if (data_.size() > kMtpMaxWholeFileBytes) {
            return WholeFile::too_large;
        }
    }
    if (failed_) {
        return WholeFile::failed;
    }
    text = data_;
    return WholeFile::read;
}

bool decimal_to_real(const std::string& text, double& value) {
    // Only the characters of the grammar: strtod alone would also take
    // leading blanks, hexadecimal, "inf" and "nan".
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
            return false;
        }
    }
    char* stop = nullptr;
    const double result = strtod_l(text.c_str(), &stop, c_numeric_locale());
    // "1e" fails because strtod_l stops after the 1, "1e999" because it overflows to infinity.
    if (text.empty() || stop != text.c_str() + text.size() || !std::isfinite(result)) {
        return false;
    }
    value = result;
    return true;
}

bool decimal_to_int32(std::string_view text, std::int32_t& value) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own here, so "+-5" fails.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 31 : std::uint64_t{std::numeric_limits<std::int32_t>::max()};
    if (magnitude > limit) {
        return false;
    }
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
}

}  // namespace velnor
