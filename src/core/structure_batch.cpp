/*
 * Wraps five borrowed flat arrays as a batch view, then checks the values the view points to.
 * make_structure_batch looks only at shapes, so a validator has to run before code that relies on
 * the offsets, flags or cells. The first failing test throws and so decides the message, and the
 * two full validators order their tests differently. The species functions turn atomic numbers
 * into positions in a species list, for a range of atoms or the whole batch. Views point into the
 * caller's arrays, which must outlive them.
 */
#include "core/structure_batch.hpp"

#include "core/cell_matrix.hpp"
#include "core/errors.hpp"
#include "core/finite.hpp"

namespace velnor {

namespace {

CellMatrix cell_of(const StructureBatch& batch, std::int64_t s) {
    CellMatrix cell;
    for (int k = 0; k < 9; ++k) {
        // Nine values per structure, row by row: for s = 2, k = 4 reads cells[22], the middle
        // element of the third cell.
        cell[k] = batch.cells[9 * s + k];
    }
    return cell;
}

void check_structure_header(const StructureBatch& batch) {
    // The offsets pointer is required even for a batch without structures, because this runs
    // before the callers' early return.
    if (batch.n_structures < 0 || batch.n_atoms < 0 || batch.offsets == nullptr) {
        throw_invalid("invalid structure batch");
    }
}

bool has_null_arrays(const StructureBatch& batch) {
    // Structures without atoms do not relax this: numbers and positions must be non-null as soon
    // as there is one structure.
    return batch.numbers == nullptr || batch.positions == nullptr || batch.cells == nullptr ||
           batch.pbc == nullptr;
}

bool offsets_cover_arrays(const StructureBatch& batch) {
    // Looks at the two ends only. Offsets {0, 5, 3} with three atoms pass here and are caught by
    // the monotonic test, so both tests are needed to bound every offset.
    return batch.offsets[0] == 0 && batch.offsets[batch.n_structures] == batch.n_atoms;
}

// Monotonic offsets, full periodicity and an invertible cell, for structure s.
void check_structure(const StructureBatch& batch, std::int64_t s) {
    // Equal neighbours pass, which is how a structure without atoms is stored.
    if (batch.offsets[s] > batch.offsets[s + 1]) {
        throw_invalid("offsets must be monotonic");
    }
    for (int d = 0; d < 3; ++d) {
        // Exactly 1 counts as periodic; any other non-zero flag is refused like 0.
        if (batch.pbc[3 * s + d] != 1) {
            throw_invalid("only fully periodic structures are supported");
        }
    }
    (void)invert_cell_matrix(cell_of(batch, s));
}

void check_position_finite(const double* coordinates, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k) {
        if (!is_finite(coordinates[k])) {
            throw_invalid("positions must be finite");
        }
    }
}

}  // namespace

StructureBatch make_structure_batch(const ArrayDesc& numbers, const ArrayDesc& positions,
                                    const ArrayDesc& cells, const ArrayDesc& pbc,
                                    const ArrayDesc& offsets) {
    const auto& ns = numbers.shape;
    const auto& ps = positions.shape;
    const auto& cs = cells.shape;
    const auto& bs = pbc.shape;
    const auto& os = offsets.shape;
    // Each rank is tested before the extents of the same array, so the short-circuit keeps ps[1]
    // or cs[2] from reading past a shorter shape.
    if (ns.size() != 1 || ps.size() != 2 || ps[1] != 3 || cs.size() != 3 || cs[1] != 3 ||
        cs[2] != 3 || bs.size() != 2 || bs[1] != 3 || os.size() != 1 || os[0] < 1) {
        throw_invalid("invalid StructureBatch array shapes");
    }
    // Offsets hold one entry more than there are structures: four entries mean three structures,
    // and a single entry is an empty batch.
    const std::int64_t n_structures = os[0] - 1;
    if (ps[0] != ns[0] || cs[0] != n_structures || bs[0] != n_structures) {
        throw_invalid("StructureBatch arrays have inconsistent lengths");
    }
    StructureBatch batch;
    // ArrayDesc carries no element type, so these casts rely on the caller having converted each
    // array to the type named here.
    batch.numbers = static_cast<const std::int32_t*>(numbers.data);
    batch.positions = static_cast<const double*>(positions.data);
    batch.cells = static_cast<const double*>(cells.data);
    batch.pbc = static_cast<const std::int32_t*>(pbc.data);
    batch.offsets = static_cast<const std::int64_t*>(offsets.data);
    batch.n_structures = n_structures;
    batch.n_atoms = ns[0];
    return batch;
}

void validate_structure_batch(const StructureBatch& batch) {
    check_structure_header(batch);
    // Returning before the null test lets an empty batch leave its other four arrays null.
    if (batch.n_structures == 0) {
        return;
    }
    if (has_null_arrays(batch)) {
        throw_invalid("structure batch contains null arrays");
    }
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        check_structure(batch, s);
    }
    // Tested after the structure loop, so a fault inside a structure is reported first. With
    // offsets {0, 5, 3} and four atoms this function says the offsets must be monotonic, while
    // validate_structure_batch_and_numbers says they do not describe the arrays.
    if (!offsets_cover_arrays(batch)) {
        throw_invalid("offsets do not describe the flattened arrays");
    }
    check_position_finite(batch.positions, 3 * batch.n_atoms);
}

void validate_structure_batch_and_numbers(const StructureBatch& batch) {
    check_structure_header(batch);
    if (batch.n_structures == 0) {
        return;
    }
    if (has_null_arrays(batch)) {
        throw_invalid("structure batch contains null arrays");
    }
    if (!offsets_cover_arrays(batch)) {
        throw_invalid("offsets do not describe the flattened arrays");
    }
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        check_structure(batch, s);
    }
    // Number and position are tested together per atom, so the lowest-indexed bad atom decides the
    // message, and its number is looked at before its coordinates.
    for (std::int64_t i = 0; i < batch.n_atoms; ++i) {
        if (batch.numbers[i] < 1) {
            throw_invalid("atomic numbers must be positive");
        }
        check_position_finite(batch.positions + 3 * i, 3);
    }
}

void validate_batch_species(const StructureBatch& batch, const std::vector<std::int32_t>& species) {
    // Built before any atom is read, so a duplicate in the species list fails even for a batch
    // without atoms.
    const SpeciesMap map = build_species_map(species);
    for (std::int64_t i = 0; i < batch.n_atoms; ++i) {
        const std::int32_t z = batch.numbers[i];
        // Comes before the lookup so that a non-positive number gets this message even if the
        // species list contains it.
        if (z <= 0) {
            throw_invalid("atomic numbers must be positive");
        }
        if (!map.index_of(z)) {
            throw_invalid("batch contains an atomic number outside calculator species");
        }
    }
}

void atom_species_indices(const std::int32_t* numbers, std::int64_t first, std::int64_t last,
                          const SpeciesMap& map, std::vector<std::int32_t>& out) {
    // Requires last >= first, since a negative difference would become a huge size. Entries are
    // relative to first: atoms 10 to 12 land in out[0] to out[2].
    out.resize(static_cast<std::size_t>(last - first));
    for (std::int64_t i = first; i < last; ++i) {
        out[static_cast<std::size_t>(i - first)] = map.index_of(numbers[i]).value_or(-1);
    }
}

std::vector<std::int32_t> atom_species_indices(const StructureBatch& batch, const SpeciesMap& map) {
    std::vector<std::int32_t> out;
    atom_species_indices(batch.numbers, 0, batch.n_atoms, map, out);
    return out;
}

SpeciesMap build_species_map(const std::vector<std::int32_t>& species) {
    SpeciesMap map;
    map.index_.reserve(species.size());
    for (std::size_t k = 0; k < species.size(); ++k) {
        // emplace keeps an existing entry and reports false, which reveals the duplicate. The list
        // {8, 1, 6} maps 8 to 0, 1 to 1 and 6 to 2.
        if (!map.index_.emplace(species[k], static_cast<std::int32_t>(k)).second) {
            throw_invalid("species must not contain duplicates");
        }
    }
    return map;
}

StructureBatch single_structure_view(const StructureBatch& batch, std::int64_t s,
                                     std::int64_t (&local_offsets)[2]) {
    // With offsets {0, 4, 9} and s = 1, first is 4 and the local offsets are {0, 5}; positions
    // then start at element 12 and the cell at element 9.
    const std::int64_t first = batch.offsets[s];
    local_offsets[0] = 0;
    local_offsets[1] = batch.offsets[s + 1] - first;
    StructureBatch view;
    view.numbers = batch.numbers + first;
    view.positions = batch.positions + 3 * first;
    view.cells = batch.cells + 9 * s;
    view.pbc = batch.pbc + 3 * s;
    // The view keeps a pointer to the caller's array, so that array must live as long as the view
    // and not be reused for another structure meanwhile.
    view.offsets = local_offsets;
    view.n_structures = 1;
    view.n_atoms = local_offsets[1];
    return view;
}

void check_offsets_cover_atoms(const StructureBatch& batch) {
    check_structure_header(batch);
    if (batch.n_structures == 0) {
        return;
    }
    // Reads nothing but offsets. Rising entries together with the fixed ends tested below keep
    // each one between 0 and n_atoms.
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        if (batch.offsets[s] > batch.offsets[s + 1]) {
            throw_invalid("offsets must be monotonic");
        }
    }
    if (!offsets_cover_arrays(batch)) {
        throw_invalid("offsets do not describe the flattened arrays");
    }
}

}  // namespace velnor
