/*
 * Builds a compiled Mlip4Model from a JSON potential. The text is parsed into a tree, the
 * descriptor, radial basis and network lists are copied into the model one after another, and
 * planning and compiling then extend the same model in place. Later steps lean on earlier ones:
 * the bounds check needs the coefficients to have been read, and the final coefficient count needs
 * the sizes that planning and compiling give. Any failure throws, so a caller gets either a
 * complete model or none.
 */
#include "potentials/mtp/mlip4_loader.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/checked_size.hpp"
#include "core/errors.hpp"
#include "potentials/mtp/mlip4_compile.hpp"
#include "potentials/mtp/mlip4_json.hpp"
#include "potentials/mtp/mlip4_model.hpp"
#include "potentials/mtp/mlip4_planner.hpp"
#include "potentials/mtp/mlip4_radial_basis.hpp"

namespace velnor {
namespace {

constexpr std::int32_t kMaxRadialBasisSize = 21;  // rows of the Vdw and Cinf tables
// Planning walks every order of the tensors of both parts of every split, so
// its cost grows like 2^W W!; the estimate below is refused above this many
// entry comparisons (a few seconds) instead of hanging on a hostile file.
constexpr double kMaxPlanningWork = 2147483648.0;
constexpr double kDampingDefaults[4] = {-0.33528, 2.86229, 1.001, 1.452};

const std::vector<JsonValue>& array_items(const JsonValue& value) { return value.items; }

// Accepts the bare object or a [class, object] pair; the class string itself is not compared with
// anything. The result refers into `root`, which must outlive it.
const JsonValue& potential_object(const JsonValue& root) {
    if (root.kind == JsonValue::kArray) {
        if (root.items.size() == 2 && root.items[0].kind == JsonValue::kString &&
            root.items[1].kind == JsonValue::kObject) {
            return root.items[1];
        }
    } else if (root.kind == JsonValue::kObject) {
        return root;
    }
    throw_invalid("MLIP-4 potential JSON must be an object or [class, object]");
}

void read_pair_descriptor(Mlip4Model& model, const JsonValue& pair) {
    for (const JsonValue& item : array_items(json_object_at(pair, "species_order"))) {
        model.species_order.push_back(json_to_int(item));
    }
    model.species_count = static_cast<std::int32_t>(model.species_order.size());
    for (const JsonValue& item : array_items(json_object_at(pair, "params"))) {
        model.params.push_back(json_to_number(item));
    }
    // Just the first entry of hypers is used; when the key is absent or its list is empty, scaling
    // keeps the value the model was made with.
    if (const JsonValue* hypers = json_find(pair, "hypers");
        hypers != nullptr && !hypers->items.empty()) {
        model.scaling = json_to_number(hypers->items[0]);
    }
}

void read_radial_basis(Mlip4Model& model, const JsonValue& pair) {
    const JsonValue& basis = json_object_at(pair, "radial_basis");
    if (basis.kind != JsonValue::kArray || basis.items.size() != 2) {
        throw_invalid("invalid MLIP-4 radial_basis JSON");
    }
    if (basis.items[0].kind != JsonValue::kString) {
        throw_invalid("MLIP-4 JSON value is not a string");
    }
    model.radial_basis_type = basis.items[0].text;
    const JsonValue& p = basis.items[1];
    model.radial_basis_size = json_to_int(json_object_at(p, "basis_size"));
    // This class has its own fields, with a cutoff in place of mindist and maxdist, and returns
    // early, so max_dist_sq and recurrence_rows are not set here for it.
    if (model.radial_basis_type == "RadialBasisVdwDamped") {
        model.radial_kind = Mlip4RadialKind::kVdwDamped;
        model.max_dist = json_to_number(json_object_at(p, "cutoff"));
        model.min_dist = 0.0;
        if (const JsonValue* params = json_find(p, "params"); params != nullptr) {
            for (const JsonValue& item : params->items) {
                model.damping_params.push_back(json_to_number(item));
            }
        } else {
            model.damping_params.assign(std::begin(kDampingDefaults), std::end(kDampingDefaults));
        }
        if (model.radial_basis_size < 1 || model.radial_basis_size > 2 || !(model.max_dist > 0.0) ||
            model.damping_params.size() < 2) {
            throw_invalid("invalid MLIP-4 RadialBasisVdwDamped parameters");
        }
        return;
    }
    model.min_dist = json_to_number(json_object_at(p, "mindist"));
    model.max_dist = json_to_number(json_object_at(p, "maxdist"));
    if (model.radial_basis_size < 1 || model.radial_basis_size > kMaxRadialBasisSize ||
        !(model.min_dist >= 0.0) || !(model.min_dist < model.max_dist)) {
        throw_invalid("invalid MLIP-4 radial basis parameters");
    }
    model.max_dist_sq = model.max_dist * model.max_dist;
    model.recurrence_rows.assign(static_cast<std::size_t>(model.radial_basis_size),
                                 {0.0, 0.0, 0.0});
    if (model.radial_basis_type == "RadialBasisChebyshev") {
        model.radial_kind = Mlip4RadialKind::kChebyshev;
        return;
    }
    if (model.radial_basis_type == "RadialBasisVdw") {
        if (!(model.min_dist > 0.0)) {
            throw_invalid("RadialBasisVdw requires mindist > 0");
        }
        model.radial_kind = Mlip4RadialKind::kVdw;
        setup_mlip4_vdw_basis(model);
        return;
    }
    if (model.radial_basis_type == "RadialBasisCinf") {
        model.radial_kind = Mlip4RadialKind::kCinf;
        setup_mlip4_cinf_basis(model);
        return;
    }
    // Reached only after the shared fields were checked, so a file with an unknown class and no
    // mindist reports the missing key instead.
    throw_invalid("unsupported native MLIP-4 radial basis JSON class");
}

// Contraction matrices must be symmetric and contract no more indices of a
// tensor than its rank; anything else would make the planned legs of the two
// sides of a cut disagree.
void check_network_shape(const Mlip4BasisFunction& function) {
    for (std::int32_t i = 0; i < function.width; ++i) {
        for (std::int32_t j = 0; j < function.width; ++j) {
            if (function.matrix(i, j) != function.matrix(j, i)) {
                throw_invalid("MLIP-4 basis function has an asymmetric contraction matrix");
            }
        }
        // Starts from the tensor's rank and takes off its contractions; what remains is its free
        // legs. With ranks 2 and 1 and two contractions between them, the first tensor is left
        // with 0 and the second with 1 - 2 = -1, which is refused. The 64-bit sum keeps a wide row
        // of large entries from overflowing.
        std::int64_t legs = function.matrix(i, i);
        for (std::int32_t j = 0; j < function.width; ++j) {
            if (j != i) {
                legs -= function.matrix(i, j);
            }
        }
        if (legs < 0) {
            throw_invalid("MLIP-4 basis function contracts more indices than a tensor's rank");
        }
    }
}

Mlip4BasisFunction read_basis_function(const JsonValue& item) {
    if (item.kind != JsonValue::kArray) {
        throw_invalid("MLIP-4 mtp_basis entry must be an integer array");
    }
    Mlip4BasisFunction function;
    for (const JsonValue& element : item.items) {
        function.entries.push_back(json_to_int(element));
    }
    const auto n = static_cast<std::int64_t>(function.entries.size());
    // Solves n = w + w^2 for w, then the next test checks the rounded result exactly in integers.
    // With n = 6, (sqrt(25) - 1) / 2 = 2 and 2 + 4 = 6 passes; with n = 7 the root 2.19 rounds to
    // 2, and 6 differs from 7. An empty array gives w = 0 and fails too.
    const auto w = static_cast<std::int64_t>(
        std::nearbyint((std::sqrt(4.0 * static_cast<double>(n) + 1.0) - 1.0) / 2.0));
    if (w < 1 || n != w + w * w) {
        throw_invalid("MLIP-4 basis function has a nonsquare tensor matrix");
    }
    function.width = static_cast<std::int32_t>(w);
    // Has to run before check_network_shape, where a negative contraction would raise the leg
    // count instead of lowering it, and before any radial index is compared with the number of
    // coefficients.
    for (const std::int32_t value : function.entries) {
        if (value < 0) {
            throw_invalid("MLIP-4 basis function contains a negative index");
        }
    }
    check_network_shape(function);
    return function;
}

void read_mtp_basis(Mlip4Model& model, const JsonValue& mtp) {
    const JsonValue& orth = json_object_at(mtp, "is_orth");
    if (orth.kind != JsonValue::kBool) {
        throw_invalid("MLIP-4 JSON value is not a boolean");
    }
    model.is_orth = orth.boolean;
    for (const JsonValue& item : array_items(json_object_at(mtp, "basis_functions"))) {
        model.basis_functions.push_back(read_basis_function(item));
    }
    // std::unique drops only neighbouring equals, hence the sort first. Equality compares the
    // entries as written, so the same network with its tensors listed in another order can stay as
    // a separate function. The sorted order is also the one in which the functions are planned.
    std::sort(model.basis_functions.begin(), model.basis_functions.end());
    model.basis_functions.erase(
        std::unique(model.basis_functions.begin(), model.basis_functions.end()),
        model.basis_functions.end());
}

// s^2 r b + s + outputs, or -1 when a product does not fit in 64 bits or is
// negative, or a sum does not fit.
std::int64_t required_params(std::int64_t s, std::int64_t r, std::int64_t b, std::int64_t outputs) {
    // Starting at s, the three factors give s * s * r * b. With s = 2, r = 3, b = 8 and 5 outputs,
    // need goes 4, 12, 96, and the total is 96 + 2 + 5 = 103.
    std::int64_t need = s;
    for (const std::int64_t factor : {s, r, b}) {
        const std::optional<std::int64_t> product = mul_if_fits(need, factor);
        if (!product || *product < 0) {
            return -1;
        }
        need = *product;
    }
    const std::optional<std::int64_t> with_species = add_if_fits(need, s);
    const std::optional<std::int64_t> total =
        with_species ? add_if_fits(*with_species, outputs) : std::nullopt;
    return total ? *total : -1;
}

[[noreturn]] void throw_params_short() {
    throw_invalid("MLIP-4 MTP params is shorter than the parsed descriptor basis");
}

// Entry comparisons of canonicalising both parts of every split of a network
// of w tensors: a part of k tensors walks k! orders of k + k^2 entries. Sub-
// networks are planned in turn, so the network of w - 1 tensors is added as
// the largest part that can follow (in double, so that large w saturates).
double planning_cost(std::int32_t w) {
    double total = 0.0;
    // Once the total passes the limit the loop stops, so a large result is a lower bound; the
    // caller only compares it with the limit. One tensor has no split and costs 0.
    for (std::int32_t width = 2; width <= w && total <= kMaxPlanningWork; ++width) {
        double binomial = 1.0;
        for (std::int32_t k = 1; k < width; ++k) {
            binomial = binomial * (width - k + 1) / k;
            double fk = 1.0;
            double fr = 1.0;
            for (std::int32_t m = 2; m <= k; ++m)
                fk *= m;
            for (std::int32_t m = 2; m <= width - k; ++m)
                fr *= m;
            const double r = width - k;
            // The half is there because each split appears twice, once as k and once as width - k.
            // For width 2 and k = 1 the binomial is 2 and both factorials are 1, so the term is
            // 0.5 * 2 * (2 + 2) = 4. Width 3 adds 21 + 21, which makes 46 for three tensors.
            total += 0.5 * binomial * (fk * (k + static_cast<double>(k) * k) + fr * (r + r * r));
        }
    }
    return total;
}

// Radial indices address the coefficient array, so none can reach its length
// (the final coefficient check would refuse such a file anyway); refusing them
// before planning keeps the radial-function count and every table sized by it
// bounded by the file.
void check_planning_bounds(const Mlip4Model& model) {
    double work = 0.0;
    for (const Mlip4BasisFunction& function : model.basis_functions) {
        for (std::int32_t t = 0; t < function.width; ++t) {
            // The cast keeps the index unchanged only because read_basis_function has refused
            // negative ones. With 10 coefficients, index 9 passes and 10 fails.
            if (static_cast<std::uint64_t>(function.radial(t)) >= model.params.size()) {
                throw_params_short();
            }
        }
        // Summed over all functions, so many moderate networks can be refused just as one huge
        // network is.
        work += planning_cost(function.width);
        if (work > kMaxPlanningWork) {
            throw_invalid("MLIP-4 basis is too large to plan");
        }
    }
}

}  // namespace

Mlip4Model load_mlip4_model(const std::string& path) {
    MtpFileReader file;
    if (!file.open(path)) {
        throw_invalid("cannot open MLIP-4 JSON potential '" + path + "'");
    }
    return read_mlip4_model(file, path);
}

Mlip4Model read_mlip4_model(MtpFileReader& file, const std::string& path) {
    std::string_view text;
    switch (file.read_whole(text)) {
        case MtpFileReader::WholeFile::too_large:
            throw_invalid("MLIP-4 JSON potential '" + path + "' is too large");
        case MtpFileReader::WholeFile::failed:
            throw_invalid("cannot open MLIP-4 JSON potential '" + path + "'");
        case MtpFileReader::WholeFile::read:
            break;
    }
    Mlip4Model model;
    const JsonValue root = parse_json_document(text);
    const JsonValue& object = potential_object(root);
    const JsonValue* pair = json_find(object, "PairDescriptorPot");
    if (pair == nullptr) {
        // The CamelCase key wins when both are present; with neither, the error names the
        // lower-case one.
        pair = &json_object_at(object, "pair_descriptor_pot");
    }
    const JsonValue& mtp = json_object_at(object, "mtp_basis");
    read_pair_descriptor(model, *pair);
    read_radial_basis(model, *pair);
    read_mtp_basis(model, mtp);
    check_planning_bounds(model);
    for (const Mlip4BasisFunction& function : model.basis_functions) {
        plan_basis_function(model, function);
    }
    compile_mlip4_model(model);
    const std::int64_t need =
        required_params(model.species_count, model.radial_funcs_count, model.radial_basis_size,
                        static_cast<std::int64_t>(model.outputs.size()));
    // Only too few coefficients fail; surplus ones are accepted. A negative need means that the
    // count itself could not be represented.
    if (need < 0 || static_cast<std::uint64_t>(need) > model.params.size()) {
        throw_params_short();
    }
    return model;
}

}  // namespace velnor
