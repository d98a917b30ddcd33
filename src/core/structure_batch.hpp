// Borrowed view of a batch of periodic structures given as five flat arrays,
// its checks, the species map and the one-structure view. Atom indices are
// batch-global; structure s owns atoms offsets[s] <= i < offsets[s+1].
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velnor {

struct StructureBatch {
    const std::int32_t* numbers = nullptr;  ///< N
    const double* positions = nullptr;      ///< N x 3
    const double* cells = nullptr;          ///< B x 3 x 3, rows are lattice vectors
    const std::int32_t* pbc = nullptr;      ///< B x 3
    const std::int64_t* offsets = nullptr;  ///< B + 1
    std::int64_t n_structures = 0;
    std::int64_t n_atoms = 0;
};

/// Data pointer and shape of one converted (row-major contiguous) array.
struct ArrayDesc {
    const void* data = nullptr;
    std::vector<std::int64_t> shape;
};

/// Points a view into the five arrays after checking their shapes
/// ("invalid StructureBatch array shapes") and lengths ("StructureBatch arrays
/// have inconsistent lengths"). No value is examined.
StructureBatch make_structure_batch(const ArrayDesc& numbers, const ArrayDesc& positions,
                                    const ArrayDesc& cells, const ArrayDesc& pbc,
                                    const ArrayDesc& offsets);

/// The general batch check: offsets, full periodicity and cell inverses
/// structure by structure, then the offset cover, then finite positions.
void validate_structure_batch(const StructureBatch& batch);

/// The batch check that also requires positive atomic numbers; it tests the
/// offset cover before the structure loop and the atoms one by one.
void validate_structure_batch_and_numbers(const StructureBatch& batch);

/// Checks that every atomic number of the batch is positive and in `species`.
void validate_batch_species(const StructureBatch& batch, const std::vector<std::int32_t>& species);

/// Atomic number -> position in a species list.
class SpeciesMap {
public:
    std::optional<std::int32_t> index_of(std::int32_t atomic_number) const {
        const auto it = index_.find(atomic_number);
        if (it == index_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    std::size_t size() const { return index_.size(); }

private:
    friend SpeciesMap build_species_map(const std::vector<std::int32_t>& species);

    std::unordered_map<std::int32_t, std::int32_t> index_;
};

/// Builds the map in list order; a repeated number fails with
/// "species must not contain duplicates".
SpeciesMap build_species_map(const std::vector<std::int32_t>& species);

/// The species index of atoms first .. last - 1 into out[0 .. last - first):
/// one lookup per atom instead of one per neighbour entry. A number outside the
/// map gives -1; the species check runs first, so kernels never meet one.
void atom_species_indices(const std::int32_t* numbers, std::int64_t first, std::int64_t last,
                          const SpeciesMap& map, std::vector<std::int32_t>& out);

/// The same for every atom of the batch, in a new table.
std::vector<std::int32_t> atom_species_indices(const StructureBatch& batch, const SpeciesMap& map);

/// Structure s alone, atom indices local to it; `local_offsets` is the
/// caller's two-entry array that the view's offsets point to.
StructureBatch single_structure_view(const StructureBatch& batch, std::int64_t s,
                                     std::int64_t (&local_offsets)[2]);

/// Throws the batch checks' message when offsets[0] = 0 <= ... <= offsets[B] = N
/// does not hold. Entry points that run no batch check use this (through the
/// neighbour builder) so that no read leaves the arrays. A batch without
/// structures passes whatever N is.
void check_offsets_cover_atoms(const StructureBatch& batch);

}  // namespace velnor
