#include "transform/parallel_bounds.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/worker_threads.h"

namespace {

constexpr std::size_t kPointsPerWorker = 1 << 16;

// MINPD and MAXPD keep their second operand unless the first is strictly
// smaller (larger): exactly the scan's strict tests, NaNs passed over.
struct Extremes {
  double low;
  double high;
};

Extremes scan_extremes(const double* xs, std::size_t begin, std::size_t end,
                       double seed) {
  __m128d low[4];
  __m128d high[4];
  for (int lane = 0; lane < 4; ++lane) {
    low[lane] = _mm_set1_pd(seed);
    high[lane] = _mm_set1_pd(seed);
  }
  std::size_t i = begin;
  for (; i + 8 <= end; i += 8) {
    for (int lane = 0; lane < 4; ++lane) {
      __m128d x = _mm_loadu_pd(xs + i + 2 * lane);
      low[lane] = _mm_min_pd(x, low[lane]);
      high[lane] = _mm_max_pd(x, high[lane]);
    }
  }
  double lows[8];
  double highs[8];
  for (int lane = 0; lane < 4; ++lane) {
    _mm_storeu_pd(lows + 2 * lane, low[lane]);
    _mm_storeu_pd(highs + 2 * lane, high[lane]);
  }
  Extremes result{seed, seed};
  for (int j = 0; j < 8; ++j) {
    result.low = lows[j] < result.low ? lows[j] : result.low;
    result.high = highs[j] > result.high ? highs[j] : result.high;
  }
  for (; i < end; ++i) {
    result.low = xs[i] < result.low ? xs[i] : result.low;
    result.high = xs[i] > result.high ? xs[i] : result.high;
  }
  return result;
}

// The first zero of either sign, in file order.  There is one: the bound.
double first_zero(const double* xs, std::size_t count, unsigned workers) {
  std::vector<std::size_t> found(workers, count);
  run_on_workers(workers, [&](unsigned worker) {
    std::size_t end = slice_start(count, workers, worker + 1);
    for (std::size_t i = slice_start(count, workers, worker); i < end; ++i) {
      if (xs[i] == 0.0) {
        found[worker] = i;
        return;
      }
    }
  });
  return xs[*std::min_element(found.begin(), found.end())];
}

}  // namespace

void find_x_bounds_in_parallel(double* min_x, double* max_x, const double* xs,
                               long count, unsigned workers) {
  const auto size = static_cast<std::size_t>(count);
  workers = std::clamp(
      workers, 1u,
      static_cast<unsigned>(std::max<std::size_t>(1, size / kPointsPerWorker)));
  const double first = xs[0];
  if (std::isnan(first)) {
    // Every comparison with the first value fails: it stays as both.
    *min_x = first;
    *max_x = first;
    return;
  }
  std::vector<Extremes> parts(workers);
  run_on_workers(workers, [&](unsigned worker) {
    parts[worker] =
        scan_extremes(xs, slice_start(size, workers, worker),
                      slice_start(size, workers, worker + 1), first);
  });
  double low = first;
  double high = first;
  for (const Extremes& part : parts) {
    low = part.low < low ? part.low : low;
    high = part.high > high ? part.high : high;
  }
  // Equal non-zero doubles have equal bits; only the zeros need the first.
  *min_x = low == 0.0 ? first_zero(xs, size, workers) : low;
  *max_x = high == 0.0 ? first_zero(xs, size, workers) : high;
}
