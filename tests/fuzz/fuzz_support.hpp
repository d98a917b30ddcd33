// Shared pieces of the model-reader fuzz targets: an in-memory file that the
// path-taking readers can open, and one small fixed periodic structure to
// evaluate a loaded model on. Nothing is written to disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch_arrays.hpp"
#include "core/structure_batch.hpp"

namespace velnor::fuzz {

/// Largest model cutoff (Å) for which the structure is evaluated. Real models
/// stay below about 10 Å; a larger cutoff only grows the neighbour search in
/// the small cell, which is not reader code.
inline constexpr double kMaxEvaluatedCutoff = 12.0;

/// Most species the structure is built for; its four atoms use at most four.
inline constexpr std::size_t kMaxEvaluatedSpecies = 64;

/// An anonymous memory file, reopened by the readers through /proc/self/fd.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("velnor-fuzz-model", 0)) {
        if (fd_ < 0) {
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    /// Replaces the content with the `size` bytes at `data`.
    void assign(const std::uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
            std::abort();
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = write(fd_, data + done, size - done);
            if (got <= 0) {
                std::abort();
            }
            done += static_cast<std::size_t>(got);
        }
    }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

/// True when the first non-blank byte opens a JSON document: the MTP loader
/// reads such a file as MLIP-4, anything else as MLIP-2.
inline bool looks_like_json(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            continue;
        }
        return c == '{' || c == '[';
    }
    return false;
}

/// Four atoms in a 4.2 Å periodic cube (one structure), atomic numbers taken
/// in turn from `numbers` (which must not be empty).
struct SmallStructure : test_support::BatchArrays {
    explicit SmallStructure(const std::vector<std::int32_t>& species) {
        for (std::size_t i = 0; i < 4; ++i) {
            numbers.push_back(species[i % species.size()]);
        }
        positions = {0.1, 0.2, 0.3, 1.9, 2.2, 0.4, 0.6, 2.3, 2.0, 2.5, 0.7, 2.4};
        cells = {4.2, 0.0, 0.0, 0.0, 4.2, 0.0, 0.0, 0.0, 4.2};
        pbc = {1, 1, 1};
        offsets = {0, 4};
    }
};

}  // namespace velnor::fuzz
