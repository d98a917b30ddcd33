#include "density/featomic/lode_expansion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/cell_matrix.hpp"
#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/maths/constants.hpp"
#include "core/structure_loop.hpp"
#include "density/featomic/featomic_basis_cache.hpp"
#include "density/featomic/featomic_harmonics.hpp"
#include "density/featomic/lode_k_value_cache.hpp"
#include "density/featomic/lode_potential.hpp"
#include "density/featomic/lode_reciprocal.hpp"

namespace velnor {

namespace {

constexpr std::int32_t kMaxExponent = 9;
// i^l folded onto the half space: cosine sums for even l, sine sums for odd l.
constexpr double kSignByLMod4[4] = {1.0, -1.0, -1.0, 1.0};

// Per-structure tables, reused from structure to structure. Every table is
// sized by the reciprocal vectors alone: the phases of one atom at a time are
// formed again after the structure factors (twice per atom, the same code
// both times), so memory stays O(atoms + k-vectors) rather than atoms x k.
struct LodeWorkspace {
    std::vector<double> cos_phase;  // nk: cos k . r of the current atom
    std::vector<double> sin_phase;
    std::vector<double> c_sum;  // species-major: ns x nk
    std::vector<double> s_sum;
    std::vector<double> potential;  // nk
    std::vector<double> harmonics;  // nk x la^2
    std::vector<double> legendre;
    std::vector<double> y_scratch;
    std::vector<const std::vector<double>*> radial;  // nk cache entries
    std::vector<double> table;                       // la^2 x nr x nk: Y_k(l, m) I_k(l, n)
    std::vector<double> even;                        // nk: A(k)
    std::vector<double> odd;                         // nk: B(k)
    std::vector<std::int32_t> present;
};

void reserve_tables(LodeWorkspace& w, const FeatomicOptions& o, std::int64_t nk) {
    constexpr const char* kWhat = "LODE tables";
    const std::int64_t ns = static_cast<std::int64_t>(o.species.size());
    const std::int64_t nr = checked_add(o.max_radial, 1, kWhat);
    const std::int64_t la = checked_add(o.max_angular, 1, kWhat);
    const std::int64_t la2 = checked_mul(la, la, kWhat);
    const std::int64_t sums = checked_mul(ns, nk, kWhat);
    const std::int64_t table = checked_mul(checked_mul(la2, nr, kWhat), nk, kWhat);
    const std::int64_t total = checked_add(
        checked_add(checked_mul(nk, 2, kWhat), checked_mul(sums, 2, kWhat), kWhat),
        checked_add(table, checked_mul(nk, checked_add(la2, 3, kWhat), kWhat), kWhat), kWhat);
    check_memory_budget(total, sizeof(double), kWhat);
    w.cos_phase.assign(static_cast<std::size_t>(nk), 0.0);
    w.sin_phase.assign(static_cast<std::size_t>(nk), 0.0);
    w.c_sum.assign(static_cast<std::size_t>(sums), 0.0);
    w.s_sum.assign(static_cast<std::size_t>(sums), 0.0);
    w.potential.assign(static_cast<std::size_t>(nk), 0.0);
    w.harmonics.assign(static_cast<std::size_t>(nk * la2), 0.0);
    w.radial.assign(static_cast<std::size_t>(nk), nullptr);
    w.table.assign(static_cast<std::size_t>(table), 0.0);
    w.even.assign(static_cast<std::size_t>(nk), 0.0);
    w.odd.assign(static_cast<std::size_t>(nk), 0.0);
}

// Doubles per reciprocal vector in the tables of one structure: the vector
// itself and its cache pointer (8), the table, the structure factors of every
// species, the harmonics, the potential and A, B, and the one atom's phases.
std::int64_t doubles_per_vector(const FeatomicOptions& o) {
    constexpr const char* kWhat = "LODE tables";
    const std::int64_t ns = static_cast<std::int64_t>(o.species.size());
    const std::int64_t la = checked_add(o.max_angular, 1, kWhat);
    const std::int64_t la2 = checked_mul(la, la, kWhat);
    const std::int64_t table = checked_mul(la2, checked_add(o.max_radial, 1, kWhat), kWhat);
    const std::int64_t per_vector = checked_add(checked_mul(ns, 2, kWhat), la2, kWhat);
    return checked_add(checked_add(table, per_vector, kWhat), 3 + 2 + 8, kWhat);
}

// Refuses, before any vector is listed, tables that could not fit in memory.
void check_table_budget(const FeatomicOptions& o, double candidates) {
    const double doubles = candidates * static_cast<double>(doubles_per_vector(o));
    if (!(doubles * sizeof(double) <= static_cast<double>(physical_memory_bytes()))) {
        throw_invalid("LODE tables needs more memory than this machine has");
    }
}

// cos and sin of the phases k . r of one atom (raw position, not wrapped).
// Both passes over the atoms call this, so each atom gets the same values twice.
void atom_phases(LodeWorkspace& w, const double* r, const std::vector<LodeKVector>& ks) {
    const std::size_t nk = ks.size();
    for (std::size_t q = 0; q < nk; ++q) {
        const double* k = ks[q].k;
        const double phi = std::fma(k[2], r[2], std::fma(k[0], r[0], k[1] * r[1]));
        w.cos_phase[q] = std::cos(phi);
        w.sin_phase[q] = std::sin(phi);
    }
}

// The per-species structure factors C_t, S_t, summed in atom order.
void structure_factors(LodeWorkspace& w, const StructureBatch& batch, std::int64_t first,
                       std::int64_t atoms, const std::vector<LodeKVector>& ks,
                       const std::vector<std::int32_t>& species_index) {
    const std::size_t nk = ks.size();
    for (std::int64_t a = 0; a < atoms; ++a) {
        atom_phases(w, batch.positions + 3 * (first + a), ks);
        const std::size_t t = static_cast<std::size_t>(species_index[first + a]);
        double* c_sum = &w.c_sum[t * nk];
        double* s_sum = &w.s_sum[t * nk];
        for (std::size_t q = 0; q < nk; ++q) {
            c_sum[q] += w.cos_phase[q];
            s_sum[q] += w.sin_phase[q];
        }
    }
}

void present_species(LodeWorkspace& w, std::int64_t first, std::int64_t atoms,
                     const std::vector<std::int32_t>& species_index) {
    w.present.clear();
    for (std::int64_t a = 0; a < atoms; ++a) {
        const std::int32_t t = species_index[first + a];
        if (std::find(w.present.begin(), w.present.end(), t) == w.present.end()) {
            w.present.push_back(t);
        }
    }
}

// Y_k(l, m) I_k(l, n) at ((l^2 + l + m) nr + n) nk + k.
void harmonic_radial_tables(LodeWorkspace& w, const FeatomicOptions& o,
                            const std::vector<LodeKVector>& ks,
                            const std::vector<FeatomicRadialBasis>& bases) {
    const std::size_t nk = ks.size();
    const std::int64_t nr = std::int64_t{o.max_radial} + 1;
    const std::int64_t la = std::int64_t{o.max_angular} + 1;
    LodeKValueCache& cache = lode_k_value_cache();
    cache.set_key(o.max_radial, o.max_angular, o.radial_radius);
    cache.make_room(nk);
    for (std::size_t q = 0; q < nk; ++q) {
        w.potential[q] = lode_potential_factor(ks[q].norm, o.density_width, o.exponent);
        featomic_real_spherical_harmonics(ks[q].unit, o.max_angular, w.y_scratch, w.legendre);
        std::copy(w.y_scratch.begin(), w.y_scratch.end(),
                  w.harmonics.begin() + static_cast<std::ptrdiff_t>(q * la * la));
        w.radial[q] = &cache.values(ks[q].norm, bases);
    }
    for (std::int64_t l = 0; l < la; ++l) {
        for (std::int64_t m = -l; m <= l; ++m) {
            const std::int64_t lm = l * l + l + m;
            for (std::int64_t n = 0; n < nr; ++n) {
                double* row = &w.table[static_cast<std::size_t>((lm * nr + n) * nk)];
                for (std::size_t q = 0; q < nk; ++q) {
                    row[q] = w.harmonics[q * la * la + lm] * (*w.radial[q])[l * nr + n];
                }
            }
        }
    }
}

void write_atom(const LodeWorkspace& w, const FeatomicOptions& o, std::size_t nk, std::int64_t c,
                std::int64_t t, double* row) {
    const std::int64_t ns = static_cast<std::int64_t>(o.species.size());
    const std::int64_t nr = std::int64_t{o.max_radial} + 1;
    const std::int64_t la = std::int64_t{o.max_angular} + 1;
    double* out = row + c * ns * la * la * nr + t * la * la * nr;
    for (std::int64_t l = 0; l < la; ++l) {
        const double* p = l % 2 == 0 ? w.even.data() : w.odd.data();
        const double sign = kSignByLMod4[l % 4];
        for (std::int64_t m = -l; m <= l; ++m) {
            const std::int64_t lm = l * l + l + m;
            for (std::int64_t n = 0; n < nr; ++n) {
                const double* table = &w.table[static_cast<std::size_t>((lm * nr + n) * nk)];
                double sum = 0.0;
                for (std::size_t q = 0; q < nk; ++q) {
                    sum += p[q] * table[q];
                }
                out[lm * nr + n] = sign * sum;
            }
        }
    }
}

void expand_structure(LodeWorkspace& w, const StructureBatch& batch, std::int64_t s,
                      const FeatomicOptions& o, const std::vector<std::int32_t>& species_index,
                      const std::vector<FeatomicRadialBasis>& bases, std::int64_t width,
                      double* out) {
    const std::int64_t first = batch.offsets[s];
    const std::int64_t atoms = batch.offsets[s + 1] - first;
    const double* cell = batch.cells + 9 * s;
    const std::vector<LodeKVector> ks = lode_reciprocal_vectors(cell, o.k_cutoff);
    const std::size_t nk = ks.size();
    reserve_tables(w, o, static_cast<std::int64_t>(nk));
    structure_factors(w, batch, first, atoms, ks, species_index);
    present_species(w, first, atoms, species_index);
    harmonic_radial_tables(w, o, ks, bases);
    CellMatrix matrix{};
    std::copy(cell, cell + 9, matrix.begin());
    const double volume = std::fabs(cell_determinant(matrix));
    for (std::int64_t a = 0; a < atoms; ++a) {
        const std::int64_t c = species_index[first + a];
        atom_phases(w, batch.positions + 3 * (first + a), ks);
        for (const std::int32_t t : w.present) {
            for (std::size_t q = 0; q < nk; ++q) {
                const double f = 2.0 * ((kFourPi / volume) * w.potential[q]);
                const double cos_i = w.cos_phase[q];
                const double sin_i = w.sin_phase[q];
                const double ct = w.c_sum[t * nk + q];
                const double st = w.s_sum[t * nk + q];
                w.even[q] = f * (cos_i * ct + sin_i * st);
                w.odd[q] = f * (sin_i * ct - cos_i * st);
            }
            write_atom(w, o, nk, c, t, out + (first + a) * width);
        }
    }
}

}  // namespace

void compute_lode_expansion(const StructureBatch& batch, const FeatomicOptions& o,
                            const std::vector<std::int32_t>& species_index, double* out,
                            const ControlHandle& control) {
    if (o.exponent > kMaxExponent) {
        throw_invalid("LODE exponent must be between 1 and 9");
    }
    // No neighbour search guards the offsets here, so check them before any read.
    check_offsets_cover_atoms(batch);
    for (std::int64_t s = 0; s < batch.n_structures; ++s) {
        // Bound the tables by the lattice points visited before building any list.
        const double candidates = lode_candidate_count(batch.cells + 9 * s, o.k_cutoff);
        check_table_budget(o, candidates);
        if (lode_reciprocal_vectors(batch.cells + 9 * s, o.k_cutoff).empty()) {
            throw_invalid("no LODE reciprocal vectors for the current cell and k_cutoff");
        }
    }
    const std::int64_t width = featomic_spherical_width(o, kFeatomicLode);
    const std::vector<FeatomicRadialBasis>& bases =
        featomic_lode_basis_cache().get(o.max_radial, o.max_angular, o.radial_radius);
    LodeWorkspace workspace;
    run_structure_loop<kDeferredProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        expand_structure(workspace, batch, s, o, species_index, bases, width, out);
    });
}

}  // namespace velnor
