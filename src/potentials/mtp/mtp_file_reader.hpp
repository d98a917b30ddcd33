// One forward reader for MTP potential files: the file is opened once and
// read in chunks; the MLIP-2 reader takes its bytes one at a time, the MLIP-4
// loader all of them at once. Numbers of both formats are scanned by one
// grammar and converted in the "C" locale, whatever the process locale is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace velnor {

/// What MtpFileReader::peek gives at the end of the file.
inline constexpr int kMtpFileEnd = -1;

/// Most bytes an MLIP-4 file may hold, far above any real potential. The
/// reader also keeps at most about this many bytes it has handed out.
inline constexpr std::uint64_t kMtpMaxWholeFileBytes = std::uint64_t{64} << 20;

/// Thrown by MtpFileReader::peek when a read fails after the file was opened
/// (a directory opens, then cannot be read).
struct MtpFileReadError {};

class MtpFileReader {
public:
    MtpFileReader() = default;
    /// A reader over bytes held in memory, as if they were a whole file.
    explicit MtpFileReader(std::string_view bytes);
    ~MtpFileReader();
    MtpFileReader(const MtpFileReader&) = delete;
    MtpFileReader& operator=(const MtpFileReader&) = delete;

    /// Opens the file at `path` (bytes, passed to the file system as they
    /// are); false when it cannot be opened. A name with an embedded NUL never
    /// opens: the file system would stop at the NUL and open another file.
    bool open(const std::string& path);

    /// The next byte (0 .. 255) without taking it, or kMtpFileEnd.
    int peek() {
        return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_]) : peek_next_chunk();
    }
    /// Takes the byte that peek() has just returned (nothing at the end).
    void advance() {
        if (pos_ < data_.size()) {
            ++pos_;
        }
    }
    /// peek() and advance() in one.
    int get() {
        const int c = peek();
        advance();
        return c;
    }

    /// From now on the bytes handed out are not kept (text read once, forward).
    void drop_taken_bytes() { keep_ = 0; }

    enum class WholeFile { read, too_large, failed };
    /// Reads to the end; on `read`, `text` holds every byte from the file's
    /// first one, whatever was taken before (valid while the reader lives).
    /// More than kMtpMaxWholeFileBytes is `too_large`, decided before a failed
    /// read. Not for use after drop_taken_bytes().
    WholeFile read_whole(std::string_view& text);

private:
    int peek_next_chunk();
    /// Appends one chunk; false when nothing more came.
    bool read_chunk();

    std::FILE* file_ = nullptr;
    std::string data_;  ///< bytes read and still kept; the cursor is data_[pos_]
    std::size_t pos_ = 0;
    std::uint64_t dropped_ = 0;  ///< bytes before data_[0] that are no longer kept
    std::uint64_t keep_ = kMtpMaxWholeFileBytes;
    bool at_end_ = false;
    bool failed_ = false;
};

/// Appends to `text` the longest run, from `source`, of an optional sign,
/// digits, then '.' and digits, then 'e' or 'E', an optional sign and digits;
/// every part may be empty and each is taken only where the grammar allows
/// it. `source` gives `int peek()` (kMtpFileEnd at the end) and `void advance()`.
template <class Source>
void scan_decimal_real(Source& source, std::string& text) {
    const auto take_if = [&source, &text](auto accept) {
        const int c = source.peek();
        if (c != kMtpFileEnd && accept(static_cast<char>(c))) {
            text.push_back(static_cast<char>(c));
            source.advance();
            return true;
        }
        return false;
    };
    const auto sign = [](char c) { return c == '-' || c == '+'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    take_if(sign);
    while (take_if(digit)) {
    }
    if (take_if([](char c) { return c == '.'; })) {
        while (take_if(digit)) {
        }
    }
    if (take_if([](char c) { return c == 'e' || c == 'E'; })) {
        take_if(sign);
        while (take_if(digit)) {
        }
    }
}

/// Appends to `text` the longest run of an optional sign and digits.
template <class Source>
void scan_decimal_integer(Source& source, std::string& text) {
    int c = source.peek();
    if (c == '-' || c == '+') {
        text.push_back(static_cast<char>(c));
        source.advance();
        c = source.peek();
    }
    while (c >= '0' && c <= '9') {
        text.push_back(static_cast<char>(c));
        source.advance();
        c = source.peek();
    }
}

/// The double nearest to `text` when the whole text is one decimal number
/// of the grammar above ('.' the decimal point) and its value is finite; a
/// value below the smallest double rounds (to a subnormal or zero) and is
/// accepted.
bool decimal_to_real(const std::string& text, double& value);

/// An optional sign and at least one digit, within the int32 range.
bool decimal_to_int32(std::string_view text, std::int32_t& value);

}  // namespace velnor
