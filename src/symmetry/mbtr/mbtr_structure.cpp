/*
 * Turns one structure of a batch into finished MBTR rows. compute_mbtr_structure fills the species
 * table, takes a single-structure view and hands both to local_rows or global_row, which pass each
 * neighbour block on to the term functions. The terms are added to what the output already holds,
 * so it must start at zero and a structure may be computed once per array. The scratch carries the
 * species table and the current neighbour row between these steps.
 */
#include "symmetry/mbtr/mbtr_structure.hpp"

#include <algorithm>
#include <cmath>

#include "core/cell_matrix.hpp"
#include "core/neighbor_blocks.hpp"
#include "symmetry/mbtr/local_mbtr.hpp"
#include "symmetry/mbtr/mbtr_normalization.hpp"
#include "symmetry/mbtr/mbtr_terms.hpp"

namespace velnor {

namespace {

// A left-handed cell has a negative determinant; the absolute value keeps its volume positive.
double cell_volume(const StructureBatch& batch, std::int64_t s) {
    CellMatrix cell;
    for (int k = 0; k < 9; ++k) {
        cell[k] = batch.cells[9 * s + k];
    }
    return std::abs(cell_determinant(cell));
}

// Local rows of the structure `view` (atom indices local to it), the first at `rows`.
void local_rows(const StructureBatch& view, const MbtrCall& call, MbtrScratch& scratch,
                double* rows) {
    const MbtrOptions& o = call.options;
    const std::int64_t width = call.shape.width;
    const std::int64_t n_atoms = view.n_atoms;
    for_each_neighbor_block(
        view, 0, call.control, {.prune_images = true}, call.cutoff, nullptr,
        [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
            const MbtrTermContext ctx{view, &graph, scratch.atom_species.data(), o, scratch.row};
            for (std::int64_t i = begin; i < end; ++i) {
                double* row = rows + i * width;
                if (is_mbtr_k2(o.geometry)) {
                    add_local_mbtr_k2(row, i, ctx);
                } else {
                    add_local_mbtr_k3(row, i, ctx);
                }
                // Row i takes terms from its own centre only, so it is complete here and can be
                // normalised at once. Counts and volume are left out because the volume
                // normalisation applies to global rows only.
                normalize_mbtr_row(row, width, o, n_atoms, nullptr, 0.0);
            }
        },
        call.max_entries);
}

// The global row of the structure `view`: its atoms' terms in atom order, block after block.
void global_row(const StructureBatch& view, const MbtrCall& call, MbtrScratch& scratch,
                double* row) {
    const MbtrOptions& o = call.options;
    const std::int64_t n_atoms = view.n_atoms;
    double volume = 0.0;
    if (o.normalization == kMbtrVolume && o.geometry != kMbtrAtomicNumber) {
        // assign also wipes the tally of the previous structure. With species {1, 8}, a water
        // molecule gives counts {2, 1}.
        scratch.counts.assign(o.species.size(), 0);
        for (std::int64_t i = 0; i < n_atoms; ++i) {
            ++scratch.counts[scratch.atom_species[i]];
        }
        volume = cell_volume(view, 0);
    }
    if (o.geometry == kMbtrAtomicNumber) {
        const MbtrTermContext ctx{view, nullptr, scratch.atom_species.data(), o, scratch.row};
        add_mbtr_k1(row, 0, n_atoms, ctx);
    } else {
        for_each_neighbor_block(
            view, 0, call.control, {.prune_images = true}, call.cutoff, nullptr,
            [&](const NeighborGraph& graph, std::int64_t begin, std::int64_t end) {
                const MbtrTermContext ctx{view, &graph, scratch.atom_species.data(), o,
                                          scratch.row};
                if (is_mbtr_k2(o.geometry)) {
                    add_mbtr_k2(row, begin, end, ctx);
                } else {
                    add_mbtr_k3(row, begin, end, ctx);
                }
            },
            call.max_entries);
    }
    // Has to wait for the last block, since the L2 norm depends on the whole row. Unless the
    // volume branch ran, counts may be empty or still hold another structure's tally, so no other
    // normalisation may read it.
    normalize_mbtr_row(row, call.shape.width, o, n_atoms, scratch.counts.data(), volume);
}

}  // namespace

// Adds up capacities rather than sizes, because a cleared vector keeps its memory. The imaged
// flags count as one byte each.
std::size_t MbtrScratch::capacity_bytes() const {
    const auto doubles = [](const std::vector<double>& v) { return v.capacity() * sizeof(double); };
    return (atom_species.capacity() + counts.capacity() + row.atom.capacity() +
            row.species.capacity()) *
               sizeof(std::int32_t) +
           row.imaged.capacity() + doubles(row.vx) + doubles(row.vy) + doubles(row.vz) +
           doubles(row.d2) + doubles(row.d) + doubles(row.leg);
}

void MbtrScratch::release_if_large() {
    // Assigning a fresh object gives the storage back, which clear() would not do.
    if (capacity_bytes() > kKeptBytes) {
        *this = MbtrScratch{};
    }
}

void compute_mbtr_structure(const StructureBatch& batch, std::int64_t s, const MbtrCall& call,
                            MbtrScratch& scratch, double* output) {
    const std::int64_t first = batch.offsets[s];
    atom_species_indices(batch.numbers, first, batch.offsets[s + 1], call.species,
                         scratch.atom_species);
    std::int64_t local_offsets[2];
    const StructureBatch view = single_structure_view(batch, s, local_offsets);
    // Local rows are placed by atom, global rows by structure: with offsets {0, 3, 5}, structure 1
    // starts at row 3 when local and at row 1 when global.
    if (call.options.local) {
        local_rows(view, call, scratch, output + first * call.shape.width);
    } else {
        global_row(view, call, scratch, output + s * call.shape.width);
    }
}

}  // namespace velnor
