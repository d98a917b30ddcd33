#include "symmetry/mbtr/mbtr_descriptor.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "core/cell_matrix.hpp"
#include "core/errors.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "symmetry/mbtr/local_mbtr.hpp"
#include "symmetry/mbtr/mbtr_normalization.hpp"
#include "symmetry/mbtr/mbtr_terms.hpp"
#include "symmetry/mbtr/mbtr_weighting.hpp"

namespace velnor {

namespace {

void check_grid(const MbtrOptions& o) {
    if (o.grid_n < 2 || o.grid_max <= o.grid_min || o.grid_sigma <= 0.0) {
        throw_invalid("invalid MBTR grid");
    }
}

// The species list itself: duplicates are already refused by the batch's
// species check, a non-positive entry or an empty list (an empty batch passes
// that check) are refused here.
void check_species_list(const MbtrOptions& o) {
    if (o.species.empty()) {
        throw_invalid("species must not be empty");
    }
    std::unordered_set<std::int32_t> seen;
    seen.reserve(o.species.size());
    for (const std::int32_t z : o.species) {
        if (z < 1 || !seen.insert(z).second) {
            throw_invalid("species must contain unique positive atomic numbers");
        }
    }
}

double cell_volume(const StructureBatch& batch, std::int64_t s) {
    CellMatrix cell;
    for (int k = 0; k < 9; ++k) {
        cell[k] = batch.cells[9 * s + k];
    }
    return std::abs(cell_determinant(cell));
}

// Rows of structure s: one global row, or one row per atom, each normalised.
void compute_structure(std::int64_t s, const MbtrShape& shape, double* output,
                       const MbtrTermContext& ctx, std::vector<std::int32_t>& counts) {
    const MbtrOptions& o = ctx.options;
    const std::int64_t first = ctx.batch.offsets[s];
    const std::int64_t last = ctx.batch.offsets[s + 1];
    const std::int64_t n_atoms = last - first;
    if (o.local) {
        for (std::int64_t i = first; i < last; ++i) {
            double* row = output + i * shape.width;
            if (is_mbtr_k2(o.geometry)) {
                add_local_mbtr_k2(row, i, ctx);
            } else {
                add_local_mbtr_k3(row, i, ctx);
            }
            normalize_mbtr_row(row, shape.width, o, n_atoms, nullptr, 0.0);
        }
        return;
    }
    double* row = output + s * shape.width;
    double volume = 0.0;
    const bool by_volume = o.normalization == kMbtrVolume && o.geometry != kMbtrAtomicNumber;
    if (by_volume) {
        std::fill(counts.begin(), counts.end(), 0);
        for (std::int64_t i = first; i < last; ++i) {
            ++counts[ctx.atom_species[i]];
        }
        volume = cell_volume(ctx.batch, s);
    }
    if (o.geometry == kMbtrAtomicNumber) {
        add_mbtr_k1(row, first, last, ctx);
    } else if (is_mbtr_k2(o.geometry)) {
        add_mbtr_k2(row, first, last, ctx);
    } else {
        add_mbtr_k3(row, first, last, ctx);
    }
    normalize_mbtr_row(row, shape.width, o, n_atoms, counts.data(), volume);
}

}  // namespace

void compute_mbtr(const StructureBatch& batch, const MbtrOptions& options, const MbtrShape& shape,
                  const ControlHandle& control, double* output) {
    validate_structure_batch_and_numbers(batch);
    validate_batch_species(batch, options.species);
    check_grid(options);
    check_species_list(options);
    const std::vector<std::int32_t> atom_species =
        atom_species_indices(batch, build_species_map(options.species));

    start_call<kGuardedProtocol>(*control, batch.n_structures);

    NeighborGraph graph;
    if (options.geometry != kMbtrAtomicNumber) {
        build_batch_neighbor_graph(graph, batch, control, {.prune_images = true},
                                   mbtr_cutoff(options));
    }
    MbtrNeighborRow scratch;
    const MbtrTermContext ctx{batch, &graph, atom_species.data(), options, scratch};
    std::vector<std::int32_t> counts(options.species.size(), 0);
    run_structure_loop<kGuardedProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        compute_structure(s, shape, output, ctx, counts);
    });
}

}  // namespace velnor
