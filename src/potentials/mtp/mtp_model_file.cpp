#include "potentials/mtp/mtp_model_file.hpp"

#include <fstream>
#include <streambuf>

#include "potentials/mtp/mlip2_reader.hpp"
#include "potentials/mtp/mlip4_loader.hpp"

namespace velnor {

namespace {

enum class FileKind { kMlip2, kMlip4, kLeadingBlanks };

bool is_blank(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Looks at the first non-blank character without consuming anything when the
// file starts with one. A file that starts with blanks and is not JSON cannot
// carry the MLIP-2 header line "MTP", so it needs no rewind.
FileKind classify(std::istream& in) {
    std::streambuf& buf = *in.rdbuf();
    int ch = buf.sgetc();
    bool blanks = false;
    while (ch != std::char_traits<char>::eof() && is_blank(ch)) {
        blanks = true;
        ch = buf.snextc();
    }
    if (ch == '{' || ch == '[') {
        return FileKind::kMlip4;
    }
    return blanks ? FileKind::kLeadingBlanks : FileKind::kMlip2;
}

}  // namespace

MtpModel load_mtp_model(const std::string& path) {
    // The file system would stop at an embedded NUL and open a different
    // file; no file has such a name.
    if (path.find('\0') != std::string::npos) {
        throw_mlip2_error(path, "cannot open file");
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw_mlip2_error(path, "cannot open file");
    }
    FileKind kind = FileKind::kMlip2;
    try {
        kind = classify(in);
        if (kind == FileKind::kMlip2) {
            Mlip2Model model;
            read_mlip2_potential(model, in, path);
            return model;
        }
    } catch (const std::ios_base::failure&) {
        // The stream library reports a failed read (a directory, an I/O
        // error) by this exception: the file cannot be read.
        throw_mlip2_error(path, "cannot open file");
    }
    if (kind == FileKind::kLeadingBlanks) {
        throw_mlip2_error(path, "file is not in MTP format");
    }
    in.close();  // the MLIP-4 loader opens the file itself
    return load_mlip4_model(path);
}

}  // namespace velnor
