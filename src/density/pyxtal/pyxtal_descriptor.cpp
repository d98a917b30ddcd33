/*
 * Runs a PyXtal descriptor over a batch of structures. Options and per-atom lists are checked
 * first, then the control is started and the neighbor search of the whole batch is vetted. After
 * that the workspace for the chosen kind is prepared once, and a structure loop hands each
 * structure to the row computation with the shared call data, basis and scratch. Failures in the
 * early checks therefore leave the output untouched.
 */
#include "density/pyxtal/pyxtal_descriptor.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/finite.hpp"
#include "core/neighbor_graph.hpp"
#include "core/structure_loop.hpp"
#include "density/pyxtal/pyxtal_so3_basis.hpp"
#include "density/pyxtal/pyxtal_so3_expansion.hpp"
#include "density/pyxtal/pyxtal_so4_expansion.hpp"
#include "density/pyxtal/pyxtal_spherical_harmonics.hpp"
#include "density/pyxtal/pyxtal_structure.hpp"

namespace velnor {

namespace {

void check_parameters(const PyxtalOptions& o) {
    const bool finite = is_finite(o.cutoff) && is_finite(o.alpha) && is_finite(o.rfac0) &&
                        is_finite(o.rmin0) && is_finite(o.rcutfac) && is_finite(o.weight_scale);
    // Finiteness is tested separately because a NaN would make each of these comparisons false and
    // pass. twojmax is checked only for the kind that selects it directly.
    if (!finite || o.cutoff <= 0.0 || o.l_max < 0 || o.n_max < 1 || o.alpha <= 0.0 ||
        o.rfac0 <= 0.0 || o.rmin0 < 0.0 || o.rcutfac <= 0.0 ||
        (o.kind == kPyxtalSo4Selected && o.twojmax < 0)) {
        throw_invalid("invalid PyXtal descriptor parameters");
    }
    if (o.kind == kPyxtalSo3 && o.l_max > kPyxtalMaxDegree) {
        throw_invalid("PyXtal power spectrum l_max must be at most 150");
    }
    // The limit applies to the value pyxtal_so4_twoj derives from the options, after the sign
    // checks above have passed.
    if (o.kind != kPyxtalSo3 && pyxtal_so4_twoj(o) > kPyxtalMaxTwoJ) {
        throw_invalid("PyXtal bispectrum angular limit must be at most 75");
    }
}

void check_lists(const StructureBatch& batch, const PyxtalOptions& o) {
    const auto atoms = static_cast<std::size_t>(batch.n_atoms);
    if (!o.neighbor_weights.empty() && o.neighbor_weights.size() != atoms) {
        throw_invalid("neighbor_weights must contain one value per atom");
    }
    // An empty list means the option is not in use. Without radii the single cutoff must exceed
    // rmin0; with radii the cutoff depends on the pair, so the smallest possible one is tested
    // instead.
    if (o.neighbor_radii.empty()) {
        if (o.cutoff <= o.rmin0) {
            throw_invalid("cutoff must be larger than rmin0");
        }
    } else {
        if (o.neighbor_radii.size() != atoms) {
            throw_invalid("neighbor_radii must contain one value per atom");
        }
        for (const double radius : o.neighbor_radii) {
            if (!is_positive_finite(radius)) {
                throw_invalid("neighbor_radii must be finite and positive");
            }
        }
        // Two atoms of the smallest radius give the tightest pair cutoff. Radii 0.5 and 0.8 with
        // rcutfac 1.5 give 1.5 here, so rmin0 must be below 1.5. The list must be non-empty and
        // free of NaN before the minimum is taken, which the checks above ensure.
        const double r_min = *std::min_element(o.neighbor_radii.begin(), o.neighbor_radii.end());
        if (o.rmin0 >= o.rcutfac * (r_min + r_min)) {
            throw_invalid("neighbor radii and rcutfac must define a cutoff larger than rmin0");
        }
    }
    for (const double weight : o.neighbor_weights) {
        if (!is_finite(weight)) {
            throw_invalid("neighbor_weights must be finite");
        }
    }
}

// The search must reach the widest pair cutoff, that of two atoms with the largest radius: 2.4 for
// radii 0.5 and 0.8 with rcutfac 1.5. For the other kinds radii do not change the search, and the
// plain cutoff holds.
double graph_cutoff(const PyxtalOptions& o) {
    if (o.kind == kPyxtalSo4Selected && !o.neighbor_radii.empty()) {
        const double r_max = *std::max_element(o.neighbor_radii.begin(), o.neighbor_radii.end());
        return (r_max * 2.0) * o.rcutfac;
    }
    return o.cutoff;
}

}  // namespace

std::int64_t pyxtal_feature_count(const PyxtalOptions& o) {
    return o.kind == kPyxtalSo3 ? pyxtal_so3_feature_count(o.n_max, o.l_max)
                                : pyxtal_so4_feature_count(o);
}

void compute_pyxtal_batch(const StructureBatch& batch, const PyxtalOptions& o, double* out,
                          const ControlHandle& control_handle, std::size_t max_entries) {
    const ControlHandle control = control_or_private(control_handle);
    // The batch is validated before check_lists, which converts n_atoms to an unsigned size and
    // compares the list lengths with it.
    validate_structure_batch_and_numbers(batch);
    check_parameters(o);
    check_lists(batch, o);
    // The SO3 overlap depends on n_max alone; a singular one is refused here,
    // with the other option errors, before the control is touched.
    const std::vector<double> orthonormalizer =
        o.kind == kPyxtalSo3 ? pyxtal_orthonormalizer(o.n_max) : std::vector<double>{};
    // The width is computed only after check_parameters has bounded the angular limits it depends
    // on.
    const std::int64_t width = pyxtal_feature_count(o);
    start_call<kGuardedProtocol>(*control, batch.n_structures);
    // The refusals and structure-level test points of the whole batch's
    // search come before any row; each structure is then searched in blocks
    // as its rows are made.
    const double cutoff = graph_cutoff(o);
    // The same cutoff goes into this check and into the call data below, so the search that was
    // vetted is the one the rows use.
    check_batch_neighbor_search(batch, control.get(), cutoff);
    const PyxtalScratchLease scratch;
    // The basis depends on the options only, so one build serves every
    // structure of the call; a batch without atoms needs none.
    std::optional<PyxtalSo3Basis> basis;
    if (o.kind != kPyxtalSo3) {
        prepare_pyxtal_so4_workspace((*scratch).so4, o);
    } else if (batch.n_atoms > 0) {
        basis = build_pyxtal_so3_basis(orthonormalizer, o.n_max, o.l_max, o.cutoff, o.alpha);
        prepare_pyxtal_so3_workspace((*scratch).so3, o, *basis);
    }
    const PyxtalCall call{batch, o, control.get(), cutoff, width, max_entries};
    run_structure_loop<kGuardedProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        // The basis pointer is null for the SO4 kinds and for an SO3 batch without atoms, so the
        // row computation must not read it in those cases. The scratch prepared above is reused by
        // all structures of the call.
        compute_pyxtal_structure(call, s, basis ? &*basis : nullptr, *scratch, out);
    });
}

}  // namespace velnor
