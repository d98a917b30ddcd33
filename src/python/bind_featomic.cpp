// The Featomic-convention module functions: convert the arguments, create the
// outputs with the interpreter lock held, run the kernel without it, and hand
// pair tables to NumPy once the lock is back.
#include <utility>
#include <vector>

#include "density/featomic/featomic_composition.hpp"
#include "density/featomic/featomic_neighbor_list.hpp"
#include "density/featomic/featomic_options.hpp"
#include "density/featomic/featomic_sorted_distances.hpp"
#include "density/featomic/featomic_spherical.hpp"
#include "density/featomic/featomic_spherical_by_pair.hpp"
#include "python/bindings.hpp"
#include "python/function_binding.hpp"

namespace velnor::python {

namespace {

// The column count is species.size(), so a species listed twice still gets two columns, and the
// order of the list is what the kernel receives. The row count depends on per_system: with 2
// structures holding 5 atoms in total and species {1, 8}, the result has shape (2, 2) when it is
// true and (5, 2) when it is false.
py::array_t<double> atomic_composition(const Int32Array& numbers, const Float64Array& positions,
                                       const Float64Array& cells, const Int32Array& pbc,
                                       const Int64Array& offsets, std::vector<std::int32_t> species,
                                       bool per_system, ControlHandle control) {
    // Kept as a named local because batch is taken from it and the lambda below captures batch by
    // reference; it has to live until compute_into_zeros returns.
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    const std::int64_t rows = per_system ? batch.n_structures : batch.n_atoms;
    // species is read here for its size and again inside the lambda, which captures it by
    // reference, so it must not be moved from in between.
    return compute_into_zeros({rows, static_cast<std::int64_t>(species.size())}, std::move(control),
                              [&](double* data, const ControlHandle& run_control) {
                                  // The kernel gets a bare pointer without a shape. It must be
                                  // given the same species and per_system that sized the array, or
                                  // its writes would not match the allocation.
                                  compute_featomic_atomic_composition(batch, species, per_system,
                                                                      run_control, data);
                              });
}

// One row per atom, with a width that follows from the number of species, max_neighbors and
// separate_neighbor_types. Of the option record, only species, cutoff and num_threads are filled
// in; the other fields keep the defaults of FeatomicOptions.
py::array_t<double> sorted_distances(const Int32Array& numbers, const Float64Array& positions,
                                     const Float64Array& cells, const Int32Array& pbc,
                                     const Int64Array& offsets, std::vector<std::int32_t> species,
                                     double cutoff, std::int32_t max_neighbors,
                                     bool separate_neighbor_types, std::int32_t num_threads,
                                     ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    // A negative width (negative max_neighbors) is left for NumPy to refuse.
    const std::int64_t width = featomic_sorted_distances_width(
        static_cast<std::int64_t>(species.size()), max_neighbors, separate_neighbor_types);
    FeatomicOptions options;
    // This move has to stay below the width computation, which reads species.size(): a moved-from
    // vector gives no guarantee about its length.
    options.species = std::move(species);
    options.cutoff = cutoff;
    options.num_threads = num_threads;
    return compute_into_zeros({batch.n_atoms, width}, std::move(control),
                              [&](double* data, const ControlHandle& run_control) {
                                  // max_neighbors and separate_neighbor_types are not part of the
                                  // option record, so they travel as separate arguments. They have
                                  // to be the values used for the width, since data points to
                                  // n_atoms * width doubles.
                                  compute_featomic_sorted_distances(batch, options, max_neighbors,
                                                                    separate_neighbor_types,
                                                                    run_control, data);
                              });
}

// The number of pairs is unknown until the search has run, so no output can be created up front.
// The kernel fills a C++ table instead, and its vectors become arrays afterwards. The tuple holds
// the pair rows first and the structure offsets second.
py::tuple neighbor_list(const Int32Array& numbers, const Float64Array& positions,
                        const Float64Array& cells, const Int32Array& pbc, const Int64Array& offsets,
                        double cutoff, bool full_neighbor_list, bool self_pairs,
                        ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    PairTable table;
    // The lambda may touch C++ data only, because it runs without the interpreter lock; every
    // Python object of the result is built after this call.
    run_released(std::move(control), [&](const ControlHandle& run_control) {
        compute_featomic_neighbor_list(batch, cutoff, full_neighbor_list, self_pairs, run_control,
                                       table);
    });
    // rows is one flat vector with kFeatomicPairValues numbers per pair, so 10 pairs take 10 *
    // kFeatomicPairValues entries. A search that finds nothing gives 0 pairs and an array of shape
    // (0, kFeatomicPairValues).
    const auto pairs = static_cast<py::ssize_t>(table.rows.size()) / kFeatomicPairValues;
    // This is the length of the offsets vector as the kernel left it, not a count taken from
    // batch.n_structures.
    const auto structures = static_cast<py::ssize_t>(table.structure_offsets.size());
    // Both lengths were read into locals beforehand because the vectors are moved from here, and
    // C++ does not fix the order in which function arguments are evaluated.
    return py::make_tuple(adopt_as_array(std::move(table.rows), {pairs, kFeatomicPairValues}),
                          adopt_as_array(std::move(table.structure_offsets), {structures}));
}

// The option record is completed and checked first, and only then used to size the output. kind is
// no field of the record, so the width function and the kernel each take it separately and must
// see the same value.
py::array_t<double> spherical(const Int32Array& numbers, const Float64Array& positions,
                              const Float64Array& cells, const Int32Array& pbc,
                              const Int64Array& offsets, std::vector<std::int32_t> species,
                              double cutoff, double density_width, std::int32_t max_radial,
                              std::int32_t max_angular, std::int32_t kind, double k_cutoff,
                              std::int32_t exponent, double radial_radius, std::int32_t num_threads,
                              ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    FeatomicOptions options;
    options.species = std::move(species);
    options.cutoff = cutoff;
    options.density_width = density_width;
    options.max_radial = max_radial;
    options.max_angular = max_angular;
    options.k_cutoff = k_cutoff;
    options.exponent = exponent;
    options.radial_radius = radial_radius;
    options.num_threads = num_threads;
    // The function takes the whole record, including the radial_radius just stored, so it runs
    // after the other fields are set. Its result replaces the caller's value, which makes the
    // check, the width and the kernel work with one and the same radius.
    options.radial_radius = effective_radial_radius(options);
    // Placed ahead of the width and the allocation so that a call it refuses by throwing never
    // gets as far as creating an array.
    check_featomic_spherical_call(options);
    return compute_into_zeros(
        {batch.n_atoms, featomic_spherical_width(options, kind)}, std::move(control),
        [&](double* data, const ControlHandle& run_control) {
            // Note the argument order: this kernel takes data before run_control, while the
            // composition and sorted distance kernels take them the other way round.
            compute_featomic_spherical_batch(batch, options, kind, data, run_control);
        });
}

// As in neighbor_list, the row count is a result of the computation, so the features and the pairs
// are collected in a C++ table and turned into arrays afterwards. k_cutoff, exponent and
// radial_radius are not parameters here and stay at the defaults of FeatomicOptions.
py::tuple spherical_by_pair(const Int32Array& numbers, const Float64Array& positions,
                            const Float64Array& cells, const Int32Array& pbc,
                            const Int64Array& offsets, std::vector<std::int32_t> species,
                            double cutoff, double density_width, std::int32_t max_radial,
                            std::int32_t max_angular, std::int32_t num_threads,
                            ControlHandle control) {
    const OwnedBatch owned(numbers, positions, cells, pbc, offsets);
    const StructureBatch& batch = owned.view();
    FeatomicOptions options;
    options.species = std::move(species);
    options.cutoff = cutoff;
    options.density_width = density_width;
    options.max_radial = max_radial;
    options.max_angular = max_angular;
    options.num_threads = num_threads;
    PairFeatureTable table;
    // Declared outside the lambda, which assigns it by reference, because the array shape below
    // needs it after the lambda has ended.
    std::int64_t features = 0;
    run_released(std::move(control), [&](const ControlHandle& run_control) {
        compute_featomic_spherical_by_pair(batch, options, run_control, table);
        features = featomic_pair_feature_count(options);
    });
    // Rows are counted from the pair table and not by dividing the feature vector by its width, so
    // a feature count of zero causes no division by zero. With 12 pairs and 60 features,
    // table.features must hold 720 values to fit its shape.
    const auto rows = static_cast<py::ssize_t>(table.pairs.rows.size()) / kFeatomicPairValues;
    const auto structures = static_cast<py::ssize_t>(table.pairs.structure_offsets.size());
    // The order is features, offsets, pairs, whereas neighbor_list returns pairs before offsets.
    // Python callers unpack by position, so changing the order breaks them without any error at
    // this point.
    return py::make_tuple(
        adopt_as_array(std::move(table.features), {rows, static_cast<py::ssize_t>(features)}),
        adopt_as_array(std::move(table.pairs.structure_offsets), {structures}),
        adopt_as_array(std::move(table.pairs.rows), {rows, kFeatomicPairValues}));
}

}  // namespace

// The py::arg entries match the C++ parameters by position, starting with species, the first one
// after the five batch arrays. A parameter added to or moved in atomic_composition needs the same
// change here.
void bind_featomic_atomic_composition(py::module_& m) {
    def_batch_function(m, "compute_featomic_atomic_composition", &atomic_composition,
                       py::arg("species"), py::arg("per_system") = true,
                       py::arg("control") = py::none());
}

// cutoff and max_neighbors have no default, so a caller must supply both along with species.
void bind_featomic_sorted_distances(py::module_& m) {
    def_batch_function(m, "compute_featomic_sorted_distances", &sorted_distances,
                       py::arg("species"), py::arg("cutoff"), py::arg("max_neighbors"),
                       py::arg("separate_neighbor_types") = true, py::arg("num_threads") = 0,
                       py::arg("control") = py::none());
}

// By default the call asks for a full list without self pairs; both flags go to the kernel
// unchanged.
void bind_featomic_neighbor_list(py::module_& m) {
    def_batch_function(m, "compute_featomic_neighbor_list", &neighbor_list, py::arg("cutoff"),
                       py::arg("full_neighbor_list") = true, py::arg("self_pairs") = false,
                       py::arg("control") = py::none());
}

// Only species is required beyond the batch arrays. The defaults written here win over those of
// FeatomicOptions, because spherical assigns each of these values to the record on every call,
// except kind and control, which it passes on separately.
void bind_featomic_spherical(py::module_& m) {
    def_batch_function(m, "compute_featomic_spherical", &spherical, py::arg("species"),
                       py::arg("cutoff") = 6.0, py::arg("density_width") = 0.3,
                       py::arg("max_radial") = 6, py::arg("max_angular") = 4, py::arg("kind") = 0,
                       py::arg("k_cutoff") = 2.5, py::arg("exponent") = 1,
                       py::arg("radial_radius") = 0.0, py::arg("num_threads") = 0,
                       py::arg("control") = py::none());
}

// The defaults shared with compute_featomic_spherical are repeated here by hand, so a change to
// one list does not reach the other.
void bind_featomic_spherical_by_pair(py::module_& m) {
    def_batch_function(m, "compute_featomic_spherical_by_pair", &spherical_by_pair,
                       py::arg("species"), py::arg("cutoff") = 6.0, py::arg("density_width") = 0.3,
                       py::arg("max_radial") = 6, py::arg("max_angular") = 4,
                       py::arg("num_threads") = 0, py::arg("control") = py::none());
}

}  // namespace velnor::python
