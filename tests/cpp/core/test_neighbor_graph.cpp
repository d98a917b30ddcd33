#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "batch_arrays.hpp"
#include "core/neighbor_graph.hpp"

namespace velnor {
namespace {

struct Structures : test_support::BatchArrays {
    void add(const std::vector<double>& cell, const std::vector<double>& frac) {
        const std::size_t atoms = frac.size() / 3;
        for (std::size_t k = 0; k < atoms; ++k) {
            for (int c = 0; c < 3; ++c) {
                positions.push_back(frac[3 * k] * cell[c] + frac[3 * k + 1] * cell[3 + c] +
                                    frac[3 * k + 2] * cell[6 + c]);
            }
            numbers.push_back(1);
        }
        cells.insert(cells.end(), cell.begin(), cell.end());
        pbc.insert(pbc.end(), {1, 1, 1});
        offsets.push_back(offsets.back() + std::int64_t(atoms));
    }
};

std::vector<double> random_fractions(std::mt19937_64& rng, int atoms, double lo = 0.0,
                                     double hi = 1.0) {
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> f(3 * atoms);
    for (double& x : f) {
        x = u(rng);
    }
    return f;
}

Structures random_batch(unsigned seed) {
    std::mt19937_64 rng(seed);
    Structures s;
    s.add({5.1, 0.0, 0.0, 1.3, 4.7, 0.0, -0.8, 0.9, 5.5}, random_fractions(rng, 12));
    s.add({3.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.0}, {});
    s.add({7.0, 0.2, 0.1, 0.3, 6.0, -0.4, 0.5, 0.1, 4.0}, random_fractions(rng, 20));
    return s;
}

NeighborGraph build(const Structures& s, std::int32_t fill_mode, std::int32_t prune,
                    std::int32_t shifts, double cutoff, ControlHandle control = nullptr) {
    NeighborGraph g;
    // Integer modes as the calculators' num_threads selects them.
    const NeighborSearch search{.fill = neighbor_fill_for_threads(fill_mode),
                                .prune_images = prune != 0,
                                .store_shifts = shifts != 0};
    build_batch_neighbor_graph(g, s.view(), control, search, cutoff);
    return g;
}

void expect_same(const NeighborGraph& a, const NeighborGraph& b) {
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.neighbors, b.neighbors);
    EXPECT_EQ(a.shifts, b.shifts);
    EXPECT_EQ(a.vectors, b.vectors);
    EXPECT_EQ(a.distances_squared, b.distances_squared);
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(NeighborGraph, FillModesAreBitIdentical) {
    const Structures s = random_batch(7);
    for (const std::int32_t prune : {0, 1}) {
        const NeighborGraph reference = build(s, 0, prune, 1, 3.7);
        expect_same(build(s, 1, prune, 1, 3.7), reference);
        expect_same(build(s, 4, prune, 1, 3.7), reference);
    }
}

TEST(NeighborGraph, ShiftsOnlyWhenRequested) {
    const Structures s = random_batch(3);
    const NeighborGraph with = build(s, 0, 0, 1, 3.0);
    const NeighborGraph without = build(s, 1, 0, 0, 3.0);
    EXPECT_TRUE(without.shifts.empty());
    EXPECT_EQ(with.shifts.size(), 3 * with.neighbors.size());
    EXPECT_EQ(with.vectors, without.vectors);
    EXPECT_EQ(with.neighbors, without.neighbors);
}

// Pairs (centre, neighbour, shift) of a graph, keyed by batch-global indices.
using Entry = std::tuple<std::int64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>;
std::set<Entry> entries(const NeighborGraph& g) {
    std::set<Entry> out;
    for (std::size_t i = 0; i + 1 < g.offsets.size(); ++i) {
        for (std::int64_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
            out.emplace(i, g.neighbors[e], g.shifts[3 * e], g.shifts[3 * e + 1],
                        g.shifts[3 * e + 2]);
        }
    }
    return out;
}

TEST(NeighborGraph, PruningKeepsEveryPairAwayFromTheCutoff) {
    const Structures s = random_batch(11);
    EXPECT_EQ(entries(build(s, 0, 1, 1, 3.3)), entries(build(s, 0, 0, 1, 3.3)));
}

TEST(NeighborGraph, UnwrappedPositionsLoseNoPair) {
    // Atoms spread over three cell lengths: a search over the usual image
    // range misses pairs; every (i, j, shift) of the wrapped structure must
    // appear with the shift corrected by the wrapping.
    std::mt19937_64 rng(5);
    const std::vector<double> cell = {4.0, 0.0, 0.0, 0.5, 3.5, 0.0, 0.2, -0.3, 4.2};
    std::vector<double> frac = random_fractions(rng, 10);
    std::vector<double> moved = frac;
    std::vector<int> wraps(moved.size());
    std::uniform_int_distribution<int> w(-2, 2);
    for (std::size_t k = 0; k < moved.size(); ++k) {
        wraps[k] = w(rng);
        moved[k] += wraps[k];
    }
    Structures wrapped, unwrapped;
    wrapped.add(cell, frac);
    unwrapped.add(cell, moved);
    const NeighborGraph a = build(wrapped, 0, 0, 1, 3.1);
    const NeighborGraph b = build(unwrapped, 0, 0, 1, 3.1);
    std::set<Entry> expected;
    for (const auto& [i, j, s0, s1, s2] : entries(a)) {
        // image j + s of wrapped = image j + s - wraps_j + wraps_i of unwrapped
        expected.emplace(i, j, s0 - wraps[3 * j] + wraps[3 * i],
                         s1 - wraps[3 * j + 1] + wraps[3 * i + 1],
                         s2 - wraps[3 * j + 2] + wraps[3 * i + 2]);
    }
    EXPECT_EQ(entries(b), expected);
}

TEST(NeighborGraph, RefusesOffsetsThatDoNotCoverTheArrays) {
    Structures s = random_batch(1);
    s.offsets = {0, 15, 12, 32};
    EXPECT_EQ(message_of([&] { build(s, 0, 0, 1, 2.0); }), "offsets must be monotonic");
    s.offsets = {0, 12, 12, 40};
    EXPECT_EQ(message_of([&] { build(s, 0, 0, 1, 2.0); }),
              "offsets do not describe the flattened arrays");
    s.offsets = {3, 12, 12, 32};
    EXPECT_EQ(message_of([&] { build(s, 0, 0, 1, 2.0); }),
              "offsets do not describe the flattened arrays");
    // A batch of no structures stays accepted whatever the number of atoms.
    s.offsets = {5};
    StructureBatch none = s.view();
    none.n_atoms = 32;
    NeighborGraph g;
    build_batch_neighbor_graph(g, none, nullptr, {}, 2.0);
    EXPECT_EQ(g.offsets, std::vector<std::int64_t>(33, 0));
}

TEST(NeighborGraph, RefusesNonFinitePositions) {
    Structures s = random_batch(2);
    s.positions[40] = std::nan("");
    EXPECT_EQ(message_of([&] { build(s, 0, 0, 1, 2.0); }), "positions must be finite");
    s.positions[40] = INFINITY;
    EXPECT_EQ(message_of([&] { build(s, 1, 0, 1, 2.0); }), "positions must be finite");
}

TEST(NeighborGraph, CutoffMessages) {
    const Structures s = random_batch(2);
    for (const double bad : {0.0, -0.0, -1.0, double(INFINITY), std::nan("")}) {
        EXPECT_EQ(message_of([&] { build(s, 0, 0, 1, bad); }),
                  "neighbor cutoff must be finite and positive");
    }
}

TEST(NeighborGraph, TinyCutoffUsesSparseBinsAndFindsOnlySelf) {
    const Structures s = random_batch(4);
    const NeighborGraph g = build(s, 0, 0, 1, 5e-324);
    for (std::size_t i = 0; i + 1 < g.offsets.size(); ++i) {
        ASSERT_EQ(g.offsets[i + 1] - g.offsets[i], 1);
        EXPECT_EQ(g.neighbors[g.offsets[i]], std::int32_t(i));
        EXPECT_EQ(g.distances_squared[g.offsets[i]], 0.0);
    }
}

TEST(NeighborGraph, FarApartAtomsInHugeCellMatchDenseResult) {
    // 1e9 A cell, cutoff 1: the dense grid would hold ~1e27 bins.
    Structures s;
    s.add({1e9, 0, 0, 0, 1e9, 0, 0, 0, 1e9}, {0.1, 0.1, 0.1, 0.1 + 5e-10, 0.1, 0.1, 0.7, 0.2, 0.9,
                                              0.99999999995, 0.5, 0.5, 4e-11, 0.5, 0.5});
    const NeighborGraph g = build(s, 0, 0, 1, 1.0);
    const NeighborGraph g1 = build(s, 1, 0, 1, 1.0);
    expect_same(g, g1);
    // atoms 0 and 1 are 0.5 apart; atoms 3 and 4 are 0.09 apart across the boundary.
    EXPECT_EQ(g.offsets, (std::vector<std::int64_t>{0, 2, 4, 5, 7, 9}));
}

TEST(NeighborGraph, EmptyStructureNeedsNoImages) {
    // det exactly 1e-14 passes the check; with no atoms nothing is generated.
    Structures s;
    s.add({1e-14, 0, 0, 0, 1, 0, 0, 0, 1}, {});
    const NeighborGraph g = build(s, 0, 0, 1, 5.0);
    EXPECT_EQ(g.offsets, std::vector<std::int64_t>{0});
    EXPECT_TRUE(g.neighbors.empty());
}

TEST(NeighborGraph, RefusesImageCountsBeyondMemory) {
    Structures s;
    s.add({1e-14, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5, 0.5, 0.5});
    const std::string message = message_of([&] { build(s, 0, 0, 1, 5.0); });
    EXPECT_NE(message.find("periodic image"), std::string::npos) << message;
}

TEST(NeighborGraph, CancelledBeforeStartThrows) {
    const Structures s = random_batch(9);
    const auto control = std::make_shared<ComputeControl>();
    control->cancel();
    for (const std::int32_t mode : {0, 1}) {
        EXPECT_THROW(build(s, mode, 0, 1, 3.0, control), CancelledError);
    }
    EXPECT_EQ(control->completed(), 0);  // the builder never counts
}

Structures large_crystal(int repeats) {
    // Simple cubic crystal of repeats^3 atoms, spacing 2.
    Structures s;
    std::vector<double> frac;
    for (int x = 0; x < repeats; ++x) {
        for (int y = 0; y < repeats; ++y) {
            for (int z = 0; z < repeats; ++z) {
                frac.insert(frac.end(),
                            {(x + 0.5) / repeats, (y + 0.5) / repeats, (z + 0.5) / repeats});
            }
        }
    }
    const double edge = 2.0 * repeats;
    s.add({edge, 0, 0, 0, edge, 0, 0, 0, edge}, frac);
    return s;
}

TEST(NeighborGraph, CancelFromAnotherThreadStopsALargeBuild) {
    const Structures s = large_crystal(40);  // 64,000 atoms
    const auto control = std::make_shared<ComputeControl>();
    std::latch started{1};
    std::thread canceller([&] {
        started.wait();
        // The build gives no sign of being under way; a short delay puts the
        // cancel in the middle of that long build, which is the point.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        control->cancel();
    });
    started.count_down();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(build(s, 0, 0, 1, 6.0, control), CancelledError);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(NeighborGraph, ConcurrentResetNeverTurnsACancelIntoSuccess) {
    // Another thread keeps cancelling and resetting: every build either throws
    // or returns the complete graph, never one with skipped centres.
    Structures s = random_batch(13);
    const NeighborGraph reference = build(s, 0, 0, 1, 4.0);
    const auto control = std::make_shared<ComputeControl>();
    std::atomic<bool> done{false};
    std::latch flipping{1};
    std::thread flipper([&] {
        control->cancel();
        control->reset(0);
        flipping.count_down();
        while (!done.load()) {
            control->cancel();
            control->reset(0);
        }
    });
    // Build only once the flipper runs, so that the builds race against it.
    flipping.wait();
    constexpr int kRounds = 400;
    int completed = 0;
    int cancelled = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const std::int32_t mode : {0, 1}) {
            try {
                NeighborGraph g = build(s, mode, 0, 1, 4.0, control);
                expect_same(g, reference);
                ++completed;
            } catch (const CancelledError&) {
                ++cancelled;
            }
        }
    }
    done.store(true);
    flipper.join();
    // Any other exception fails the test by escaping, so every raced build
    // either threw CancelledError or returned the whole graph. Raced builds
    // are often all cancelled (the flag is up half the time and a build has
    // many test points), so the run to the end is checked after the race: the
    // control, reset once more, builds the complete graph in both modes.
    EXPECT_EQ(completed + cancelled, 2 * kRounds);
    control->reset(0);
    for (const std::int32_t mode : {0, 1}) {
        try {
            expect_same(build(s, mode, 0, 1, 4.0, control), reference);
            ++completed;
        } catch (const CancelledError&) {
            ADD_FAILURE() << "mode " << mode << ": a reset control still cancels";
        }
    }
    EXPECT_GE(completed, 2) << cancelled << " of " << 2 * kRounds << " raced builds cancelled";
}

}  // namespace
}  // namespace velnor
