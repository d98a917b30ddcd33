#include "potentials/mtp/mtp_model_file.hpp"

#include "potentials/mtp/mlip2_reader.hpp"
#include "potentials/mtp/mlip4_loader.hpp"
#include "potentials/mtp/mtp_file_reader.hpp"

namespace velnor {

namespace {

enum class FileKind { kMlip2, kMlip4, kLeadingBlanks };

bool is_blank(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Looks at the first non-blank character, taking the blanks before it. A
// file that starts with blanks and is not JSON cannot carry the MLIP-2 header
// line "MTP"; an MLIP-4 file is read whole from its first byte after this.
FileKind classify(MtpFileReader& file) {
    bool blanks = false;
    int ch = file.peek();
    while (ch != kMtpFileEnd && is_blank(ch)) {
        blanks = true;
        file.advance();
        ch = file.peek();
    }
    if (ch == '{' || ch == '[') {
        return FileKind::kMlip4;
    }
    return blanks ? FileKind::kLeadingBlanks : FileKind::kMlip2;
}

}  // namespace

MtpModel load_mtp_model(const std::string& path) {
    MtpFileReader file;
    if (!file.open(path)) {
        throw_mlip2_error(path, "cannot open file");
    }
    FileKind kind = FileKind::kMlip2;
    try {
        kind = classify(file);
        if (kind == FileKind::kMlip2) {
            file.drop_taken_bytes();
            Mlip2Model model;
            read_mlip2_model(model, file, path);
            return model;
        }
    } catch (const MtpFileReadError&) {
        throw_mlip2_error(path, "cannot open file");
    }
    if (kind == FileKind::kLeadingBlanks) {
        throw_mlip2_error(path, "file is not in MTP format");
    }
    return read_mlip4_model(file, path);
}

}  // namespace velnor
