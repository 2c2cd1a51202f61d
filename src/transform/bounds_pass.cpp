#include "transform/bounds_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "platform/large_blocks.h"
#include "platform/mapping_faults.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kWindowRecords = 1 << 14;  // 256 KiB of records
// The first pass over a file mapped whole faults its pages in.  The
// system maps a fault's neighbours too, under the lock of the page table
// that holds them, one for each 2 MiB; windows of 256 KiB put eight
// workers at once on that lock.  Windows of a page table's span keep the
// workers on tables of their own, but for the edges.  They cost no memory
// (a view of a whole mapping only points into it), but they are few: a
// field of fewer than two for each worker keeps the small ones, so that
// every worker has some and none waits long for the last.
constexpr std::size_t kMappedWindowRecords = kPageTableSpanBytes / kRecordBytes;
constexpr std::size_t kMappedWindowsPerWorker = 2;
constexpr std::size_t kSampleSize = 1 << 14;
constexpr RecordIndex kNoRecord = ~RecordIndex{0};
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Extremes {
  double low;
  double high;
};

struct WindowScan {
  Extremes extremes;
  // Each X at or above the one before it (the first above -inf): false
  // at any NaN, which no comparison lets through.
  bool ascending;
  bool holds_nan;
};

// The strict tests of the scan over one window's X coordinates, starting
// from |seed|: x < low and x > high, so that a NaN is passed over.  Strict
// tests from any seed find the same values, so windows may be scanned
// apart and their extremes joined the same way.  MINPD
// and MAXPD keep their second operand unless the first is strictly
// smaller (larger), which is exactly that.  The order of neighbours is
// found on the same loads.
WindowScan scan_window(const FieldWindow& window, Extremes seed) {
  const std::size_t count = window.count();
  std::size_t i = 0;
  bool ascending = true;
  bool holds_nan = false;
  double previous = -kInf;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  __m128d low[2] = {_mm_set1_pd(seed.low), _mm_set1_pd(seed.low)};
  __m128d high[2] = {_mm_set1_pd(seed.high), _mm_set1_pd(seed.high)};
  __m128d before = _mm_set1_pd(-kInf);  // lane 1: the X before these four
  __m128d in_order = _mm_cmpeq_pd(before, before);  // all ones
  __m128d unordered = _mm_setzero_pd();             // a lane of a or b was NaN
  const unsigned char* const base = window.x_base();
  const std::size_t stride = window.x_stride();
  for (; i + 4 <= count; i += 4) {
    const unsigned char* at = base + i * stride;
    __m128d a = _mm_set_pd(decode_double(at + stride), decode_double(at));
    __m128d b = _mm_set_pd(decode_double(at + 3 * stride),
                           decode_double(at + 2 * stride));
    low[0] = _mm_min_pd(a, low[0]);
    high[0] = _mm_max_pd(a, high[0]);
    low[1] = _mm_min_pd(b, low[1]);
    high[1] = _mm_max_pd(b, high[1]);
    // Each lane's predecessor: (before[1], a[0]) for a, (a[1], b[0]) for b.
    in_order =
        _mm_and_pd(in_order, _mm_cmple_pd(_mm_shuffle_pd(before, a, 1), a));
    in_order = _mm_and_pd(in_order, _mm_cmple_pd(_mm_shuffle_pd(a, b, 1), b));
    unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(a, b));
    before = b;
  }
  double lows[4];
  double highs[4];
  _mm_storeu_pd(lows, low[0]);
  _mm_storeu_pd(lows + 2, low[1]);
  _mm_storeu_pd(highs, high[0]);
  _mm_storeu_pd(highs + 2, high[1]);
  for (int lane = 0; lane < 4; ++lane) {
    seed.low = lows[lane] < seed.low ? lows[lane] : seed.low;
    seed.high = highs[lane] > seed.high ? highs[lane] : seed.high;
  }
  ascending = _mm_movemask_pd(in_order) == 3;
  holds_nan = _mm_movemask_pd(unordered) != 0;
  previous = _mm_cvtsd_f64(_mm_unpackhi_pd(before, before));
#endif
  for (; i < count; ++i) {
    double x = window.x(i);
    seed.low = x < seed.low ? x : seed.low;
    seed.high = x > seed.high ? x : seed.high;
    ascending &= previous <= x;
    holds_nan |= x != x;
    previous = x;
  }
  return {seed, ascending, holds_nan};
}

// What the sortedness of the whole file needs from one window: its own
// order and its ends, which meet the neighbouring windows'.
struct WindowOrder {
  bool ascending = false;
  double first = 0.0;
  double last = 0.0;
};

// Index of the first X of either sign of zero in the window, or kNoZero.
constexpr std::size_t kNoZero = ~std::size_t{0};

std::size_t first_zero(const FieldWindow& window) {
  for (std::size_t i = 0; i < window.count(); ++i) {
    if (window.x(i) == 0.0)
      return i;
  }
  return kNoZero;
}

struct alignas(64) WorkerBounds {
  Extremes extremes;
  RecordIndex first_zero = kNoRecord;  // in file order; windows rise
  double zero = 0.0;                   // its X, with its sign
  bool holds_nan = false;
  bool failed = false;
  bool no_memory = false;
  bool cancelled = false;
};

// Joins one window's points, the first of them point |begin|, into the
// worker's bounds and the sample.
void scan_into(const FieldWindow& window, RecordIndex begin, RecordIndex stride,
               WorkerBounds* part, double* sample, WindowOrder* order) {
  const std::size_t count = window.count();
  // The window's own extremes tell whether a zero can be in it at all.
  WindowScan scan = scan_window(window, {kInf, -kInf});
  const Extremes own = scan.extremes;
  *order = {scan.ascending, window.x(0), window.x(count - 1)};
  part->holds_nan |= scan.holds_nan;
  Extremes& seen = part->extremes;
  seen.low = own.low < seen.low ? own.low : seen.low;
  seen.high = own.high > seen.high ? own.high : seen.high;
  if (part->first_zero == kNoRecord && own.low <= 0.0 && own.high >= 0.0) {
    std::size_t zero = first_zero(window);
    if (zero != kNoZero) {
      part->first_zero = begin + zero;
      part->zero = window.x(zero);
    }
  }
  // The sample has a few ten thousand values: an index into it, or into
  // the window, is a size_t.
  for (RecordIndex i = (begin + stride - 1) / stride * stride;
       i < begin + count; i += stride)
    sample[static_cast<std::size_t>(i / stride)] =
        window.x(static_cast<std::size_t>(i - begin));
}

}  // namespace

std::size_t bounds_window_records(RecordIndex records, unsigned workers,
                                  bool mapped_whole) {
  const RecordIndex mapped_windows =
      (records + kMappedWindowRecords - 1) / kMappedWindowRecords;
  return mapped_whole && mapped_windows / kMappedWindowsPerWorker >=
                             std::max(1u, workers)
             ? kMappedWindowRecords
             : kWindowRecords;
}

std::size_t bounds_pass_bytes(unsigned workers, RecordIndex records) {
  const RecordIndex stride = std::max<RecordIndex>(1, records / kSampleSize);
  const RecordIndex windows = records / kWindowRecords + 1;
  return size_at_most(
      (records / stride + 1) * sizeof(double) + windows * sizeof(WindowOrder) +
      RecordIndex{std::max(1u, workers)} *
          (kWindowRecords * kRecordBytes + kPageBytes + sizeof(WorkerBounds)));
}

PassStatus find_x_bounds_in_file(const FieldView& field, unsigned workers,
                                 FileBounds* bounds) {
  const RecordIndex records = field.point_count();
  MappingFaultScope faults;
  FieldWindow first_record;
  double first = 0.0;
  if (!field.see(0, 1, &first_record))
    return refused_view_status();
  if (!first_record.read([&] { first = first_record.x(0); }))
    return PassStatus::kReadFailed;
  const RecordIndex stride = std::max<RecordIndex>(1, records / kSampleSize);
  // At most twice kSampleSize values.
  bounds->sample.assign(
      static_cast<std::size_t>((records + stride - 1) / stride), 0.0);
  bounds->sample_stride = stride;

  RecordWindows windows(
      records, bounds_window_records(records, workers, field.seen_whole()));
  // Each window's order is held: windows that a size_t does not number, or
  // a vector cannot hold, are more than the address space has room for.
  if (!windows.numbered() ||
      windows.windows() > std::vector<WindowOrder>().max_size())
    return PassStatus::kNoMemory;
  std::vector<WindowOrder> orders(windows.windows());
  workers = static_cast<unsigned>(
      std::clamp<std::size_t>(windows.windows(), 1, std::max(1u, workers)));
  std::vector<WorkerBounds> parts(workers);
  run_on_workers(workers, [&](unsigned worker) {
    WorkerBounds& part = parts[worker];
    part.extremes = {first, first};
    FieldWindow seen;
    std::size_t window = 0;
    RecordIndex begin = 0;
    std::size_t count = 0;
    while (windows.claim(&window, &begin, &count)) {
      if (field.cancelled()) {
        part.cancelled = true;
        return;
      }
      if (!field.see(begin, count, &seen)) {
        part.no_memory = refused_view_status() == PassStatus::kNoMemory;
        part.failed = !part.no_memory;
        return;
      }
      if (!seen.read([&] {
            scan_into(seen, begin, stride, &part, bounds->sample.data(),
                      &orders[window]);
          })) {
        part.failed = true;
        return;
      }
    }
  });

  Extremes all{first, first};
  const WorkerBounds* zero = nullptr;
  bounds->holds_nan = false;
  for (const WorkerBounds& part : parts) {
    if (part.failed)
      return PassStatus::kReadFailed;
    if (part.cancelled)
      return PassStatus::kCancelled;
    if (part.no_memory)
      return PassStatus::kNoMemory;
    all.low = part.extremes.low < all.low ? part.extremes.low : all.low;
    all.high = part.extremes.high > all.high ? part.extremes.high : all.high;
    bounds->holds_nan |= part.holds_nan;
    if (part.first_zero != kNoRecord &&
        (zero == nullptr || part.first_zero < zero->first_zero))
      zero = &part;
  }
  if (std::isnan(first)) {
    // Every comparison with the first value fails: it stays as both.
    all = {first, first};
  } else if (zero != nullptr) {
    // Equal non-zero doubles have equal bits; only the zeros need the
    // first in file order.
    all.low = all.low == 0.0 ? zero->zero : all.low;
    all.high = all.high == 0.0 ? zero->zero : all.high;
  }
  bounds->min_x = all.low;
  bounds->max_x = all.high;
  bounds->ascending = true;
  for (std::size_t w = 0; w < orders.size(); ++w)
    bounds->ascending &= orders[w].ascending &&
                         (w == 0 || orders[w - 1].last <= orders[w].first);
  return PassStatus::kDone;
}
