// SPDX-License-Identifier: LGPL-2.1-or-later
// Reciprocal-space calculations, timed with Google Benchmark: every candidate
// of one (h k l) with its verdict and the chosen one, in each mode (the
// target is at most 50 microseconds a reflection); (h k l) for a set of
// angles; one point of a line checked whole. The figures are the time per
// iteration, one reflection or point each.
//   reciprocal_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>

#include "gonioctl.h"

namespace {

// Silicon at the two reflections it was found at, cubic a = 5.4309,
// Cu K-alpha-1; the limits at load.
gcx_orientation silicon() {
    gcx_orientation o;
    int32_t ier = 0;
    gcx_orientation_init(&o, &ier);
    const double cell[6] = {5.4309, 5.4309, 5.4309, 90.0, 90.0, 90.0};
    gcx_orientation_set_lattice(&o, cell, &ier);
    gcx_orientation_set_wavelength(&o, 1.5406, &ier);
    const gcx_reflection first{{0, 0, 4}, 1.5406, {69.1307f, 34.5654f, 85.7997f, 64.0993f}};
    const gcx_reflection second{{2, 2, 0}, 1.5406, {47.3032f, 23.6516f, 52.7358f, -22.1441f}};
    gcx_orientation_from_two(&o, &first, &second, &ier);
    if (ier != 0) std::fprintf(stderr, "orientation: status %d\n", ier);
    return o;
}

// Reflections of every direction within reach, taken in turn.
std::vector<std::array<double, 3>> reflections() {
    std::vector<std::array<double, 3>> list;
    for (int h = -3; h <= 3; ++h)
        for (int k = -3; k <= 3; ++k)
            for (int l = -3; l <= 3; ++l)
                if (h != 0 || k != 0 || l != 0) list.push_back({double(h), double(k), double(l)});
    return list;
}

const char *const kModeNames[] = {"bisecting", "omega 20", "phi 30", "chi 60",
                                  "psi 10 about (0 0 1)"};

void all_candidates(benchmark::State &state) {
    const gcx_orientation o = silicon();
    const auto list = reflections();
    const int32_t which = static_cast<int32_t>(state.range(0));
    const double values[] = {0.0, 20.0, 30.0, 60.0, 10.0};
    const gcx_mode mode{which, 0, values[which], {0.0, 0.0, 1.0}};
    const float from[4] = {10.0f, 5.0f, 40.0f, -20.0f};
    gcx_candidate candidates[GCX_MAX_CANDIDATES];
    int32_t count = 0, chosen = 0, ier = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::array<double, 3> &hkl = list[i++ % list.size()];
        gcx_angles_for_hkl(&o, hkl.data(), &mode, from, candidates, GCX_MAX_CANDIDATES, &count,
                           &chosen, &ier);
        benchmark::DoNotOptimize(candidates);
        benchmark::DoNotOptimize(chosen);
    }
    state.SetLabel(kModeNames[which]);
}
BENCHMARK(all_candidates)
    ->DenseRange(GCX_MODE_BISECTING, GCX_MODE_PSI)
    ->Unit(benchmark::kMicrosecond);

void hkl_for_angles(benchmark::State &state) {
    const gcx_orientation o = silicon();
    const double ref[3] = {0.0, 0.0, 1.0};
    float angles[4] = {40.0f, 25.0f, 10.0f, 30.0f};
    double hkl[3], psi = 0.0;
    int32_t ier = 0;
    for (auto _ : state) {
        angles[2] += 0.25f;
        gcx_hkl_for_angles(&o, angles, ref, hkl, &psi, &ier);
        benchmark::DoNotOptimize(hkl);
    }
}
BENCHMARK(hkl_for_angles)->Unit(benchmark::kMicrosecond);

// A scan of 100 intervals from (1 1 1) to (3 1 1), per point.
void line_point(benchmark::State &state) {
    const gcx_orientation o = silicon();
    const double start[3] = {1.0, 1.0, 1.0}, end[3] = {3.0, 1.0, 1.0};
    const float from[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    constexpr int32_t kIntervals = 100;
    std::vector<float> path(4 * (kIntervals + 1));
    int32_t first_bad = 0, ier = 0;
    for (auto _ : state) {
        gcx_check_hkl_line(&o, start, end, kIntervals, nullptr, from, path.data(), kIntervals + 1,
                           &first_bad, &ier);
        benchmark::DoNotOptimize(path.data());
    }
    state.SetItemsProcessed(state.iterations() * (kIntervals + 1));
    if (ier != 0) state.SkipWithError("the line is refused");
}
BENCHMARK(line_point)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
