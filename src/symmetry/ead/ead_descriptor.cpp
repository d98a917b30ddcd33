#include "symmetry/ead/ead_descriptor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "core/neighbor_blocks.hpp"
#include "core/neighbor_graph.hpp"
#include "core/neighbor_row.hpp"
#include "core/structure_loop.hpp"
#include "symmetry/ead/ead_terms.hpp"

namespace velnor {

namespace {

std::int64_t list_size(const std::vector<double>& values) {
    return static_cast<std::int64_t>(values.size());
}

void check_parameters(const EadOptions& o) {
    if (o.max_degree < 0 || o.cutoff <= 0.0 || o.eta.empty() || o.rs.empty()) {
        throw_invalid("invalid EAD parameters");
    }
    if (o.max_degree > kMaxEadDegree) {
        throw_invalid("EAD max_degree must be at most 170");
    }
}

// Per-call tables and per-atom scratch of one thread, rebuilt for each call's
// options in storage kept between calls, so that a stream of calls faults no
// new pages; released after a call once it holds more than kKeptBytes (a
// max_degree far above the usual has passed), so that one such call does not
// pin its memory.
struct EadWorkspace {
    static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

    std::vector<EadTerm> terms;
    std::vector<double> norm;                // sqrt(lx! ly! lz!) per term
    std::vector<std::int64_t> degree_start;  // first term of each degree, plus the end
    std::vector<double> factorial;           // L!
    std::vector<double> cutoff_power;        // cutoff^(2L)
    std::vector<double> px, py, pz;          // powers of one neighbour vector
    std::vector<double> radial;              // exp(-eta_k (r - rs_l)^2), k-major
    std::vector<double> c;                   // terms x E x R density coefficients

    std::size_t capacity_bytes() const {
        return terms.capacity() * sizeof(EadTerm) + degree_start.capacity() * sizeof(std::int64_t) +
               (norm.capacity() + factorial.capacity() + cutoff_power.capacity() + px.capacity() +
                py.capacity() + pz.capacity() + radial.capacity() + c.capacity()) *
                   sizeof(double);
    }
};

// The calling thread's workspace for one call; at the end of the call the
// storage is released if it has grown past kKeptBytes.
class EadWorkspaceLease {
public:
    EadWorkspaceLease() : workspace_(thread_workspace()) {}
    ~EadWorkspaceLease() {
        if (workspace_.capacity_bytes() > EadWorkspace::kKeptBytes) {
            workspace_ = EadWorkspace{};
        }
    }
    EadWorkspaceLease(const EadWorkspaceLease&) = delete;
    EadWorkspaceLease& operator=(const EadWorkspaceLease&) = delete;

    EadWorkspace& operator*() const { return workspace_; }

private:
    static EadWorkspace& thread_workspace() {
        thread_local EadWorkspace workspace;
        return workspace;
    }
    EadWorkspace& workspace_;
};

// Doubles of the per-atom coefficient table, checked before anything is built.
std::int64_t scratch_size(const EadOptions& o) {
    const std::int64_t er = checked_mul(list_size(o.eta), list_size(o.rs), "EAD scratch table");
    const std::int64_t scratch = checked_mul(ead_term_count(o.max_degree), er, "EAD scratch table");
    check_memory_budget(scratch, sizeof(double), "EAD scratch table");
    return scratch;
}

// The tables of `o` into `w`, its storage reused.
void prepare_workspace(const EadOptions& o, EadWorkspace& w) {
    const std::int64_t scratch = scratch_size(o);
    const std::int64_t er = list_size(o.eta) * list_size(o.rs);
    build_ead_terms(o.max_degree, w.terms);
    w.norm.clear();
    for (const EadTerm& t : w.terms) {
        w.norm.push_back(
            std::sqrt(std::tgamma(t.lx + 1.0) * std::tgamma(t.ly + 1.0) * std::tgamma(t.lz + 1.0)));
    }
    w.degree_start.clear();
    for (std::int32_t l = 0; l <= o.max_degree + 1; ++l) {
        w.degree_start.push_back(l == 0 ? 0 : ead_term_count(l - 1));
    }
    w.factorial.clear();
    w.cutoff_power.clear();
    for (std::int32_t l = 0; l <= o.max_degree; ++l) {
        w.factorial.push_back(std::tgamma(l + 1.0));
        w.cutoff_power.push_back(std::pow(o.cutoff, 2.0 * l));
    }
    const auto powers = static_cast<std::size_t>(o.max_degree) + 1;
    w.px.resize(powers);
    w.py.resize(powers);
    w.pz.resize(powers);
    w.radial.resize(static_cast<std::size_t>(er));
    w.c.resize(static_cast<std::size_t>(scratch));
}

// c[t][k][l] += (m_t e_kl Z) f_c for one neighbour at vector d, distance r.
void add_neighbor(const EadOptions& o, EadWorkspace& w, const double* d, double r, double z) {
    const double fc = (std::cos((r * std::numbers::pi) / o.cutoff) + 1.0) * 0.5;
    const std::size_t n_eta = o.eta.size();
    const std::size_t n_rs = o.rs.size();
    for (std::size_t k = 0; k < n_eta; ++k) {
        for (std::size_t l = 0; l < n_rs; ++l) {
            const double delta = r - o.rs[l];
            w.radial[k * n_rs + l] = std::exp(delta * (-(o.eta[k] * delta)));
        }
    }
    // pow(x, 0) = 1 and pow(x, 1) = x exactly (a pow within 0.52 ulp, as
    // glibc's, cannot return anything else), so those two skip the call.
    w.px[0] = w.py[0] = w.pz[0] = 1.0;
    if (o.max_degree >= 1) {
        w.px[1] = d[0];
        w.py[1] = d[1];
        w.pz[1] = d[2];
    }
    for (std::int32_t p = 2; p <= o.max_degree; ++p) {
        w.px[p] = std::pow(d[0], static_cast<double>(p));
        w.py[p] = std::pow(d[1], static_cast<double>(p));
        w.pz[p] = std::pow(d[2], static_cast<double>(p));
    }
    const std::size_t er = w.radial.size();
    const double* radial = w.radial.data();
    for (std::size_t t = 0; t < w.terms.size(); ++t) {
        const EadTerm& term = w.terms[t];
        const double m = (w.px[term.lx] * w.py[term.ly] * w.pz[term.lz]) / w.norm[t];
        double* ct = w.c.data() + t * er;
        for (std::size_t kl = 0; kl < er; ++kl) {
            ct[kl] = std::fma((m * radial[kl]) * z, fc, ct[kl]);
        }
    }
}

void write_row(const EadOptions& o, const EadWorkspace& w, double* row) {
    const std::size_t er = w.radial.size();
    for (std::int32_t degree = 0; degree <= o.max_degree; ++degree) {
        const std::int64_t begin = w.degree_start[degree];
        const std::int64_t end = w.degree_start[degree + 1];
        double* out = row + degree * er;
        for (std::size_t kl = 0; kl < er; ++kl) {
            double q = 0.0;
            for (std::int64_t t = begin; t < end; ++t) {
                const double v = w.c[t * er + kl];
                q = std::fma(v, v, q);
            }
            out[kl] = (q * w.factorial[degree]) / w.cutoff_power[degree];
        }
    }
}

void atom_row(const StructureBatch& batch, const NeighborGraph& graph, const EadOptions& o,
              EadWorkspace& w, std::int64_t i, double* row) {
    std::fill(w.c.begin(), w.c.end(), 0.0);
    for (const NeighborEntry entry : NeighborRow(graph, i, kSkipSelfAndZeroDistance)) {
        const double r = entry.distance();
        if (!(r < o.cutoff)) {
            continue;
        }
        add_neighbor(o, w, entry.vector, r, static_cast<double>(batch.numbers[entry.atom]));
    }
    write_row(o, w, row);
}

}  // namespace

std::int64_t ead_row_width(const EadOptions& options) {
    const std::int64_t e = list_size(options.eta);
    const std::int64_t r = list_size(options.rs);
    if (e == 0 || r == 0) {
        return 0;
    }
    if (options.max_degree < -1) {
        return std::int64_t{options.max_degree} + 1;
    }
    if (options.max_degree > kMaxEadDegree) {
        return 0;
    }
    return checked_mul(checked_mul(std::int64_t{options.max_degree} + 1, e, "EAD row width"), r,
                       "EAD row width");
}

void compute_ead(const StructureBatch& batch, const EadOptions& options,
                 const ControlHandle& control_handle, double* out, std::size_t max_entries) {
    const ControlHandle control = control_or_private(control_handle);
    validate_structure_batch_and_numbers(batch);
    check_parameters(options);
    (void)scratch_size(options);
    const std::int64_t width = ead_row_width(options);
    start_call<kGuardedProtocol>(*control, batch.n_structures);
    // The refusals and structure-level test points of a whole-batch search
    // come here; each structure is then searched in blocks inside the loop.
    check_batch_neighbor_search(batch, control.get(), options.cutoff);
    const EadWorkspaceLease lease;
    EadWorkspace& workspace = *lease;
    prepare_workspace(options, workspace);
    run_structure_loop<kGuardedProtocol>(batch.n_structures, *control, [&](std::int64_t s) {
        for_each_neighbor_block(
            batch, s, control.get(), {}, options.cutoff, nullptr,
            [&](const NeighborGraph& rows, std::int64_t begin, std::int64_t end) {
                for (std::int64_t i = begin; i < end; ++i) {
                    atom_row(batch, rows, options, workspace, i, out + i * width);
                }
            },
            max_entries);
    });
}

}  // namespace velnor
