#include "transform/interval_sums.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "platform/large_blocks.h"
#include "platform/worker_threads.h"

namespace {

// A dense table of sums indexed by interval is used up to this many
// intervals, and while it is not much larger than the field itself.
constexpr std::uint64_t kDenseIntervalLimit = 1u << 22;
constexpr std::uint64_t kDenseIntervalsAnyField = 65536;

struct Sums {
  Extended sum_x = 0.0L;
  Extended sum_y = 0.0L;
  std::uint64_t members = 0;
};

struct LocatedPoint {
  std::uint64_t index;
  double x;
  double y;
};

// A growing list that one worker fills while others fill theirs.  Its
// header sits on a cache line of its own: neighbouring headers would
// otherwise bounce between the workers on every append.
template <typename T>
struct alignas(64) WorkerList {
  std::vector<T, LargeBlockAllocator<T>> items;
};

// Which worker sums interval k.  Blocks of 16 intervals (12 cache lines of
// the dense table) keep workers off each other's lines; the multiplicative
// hash spreads sorted and clustered fields alike.
unsigned owner_of(std::uint64_t k, unsigned workers) {
  std::uint64_t mixed = (k >> 4) * 0x9E3779B97F4A7C15ULL;
  return static_cast<unsigned>(
      (static_cast<unsigned __int128>(mixed) * workers) >> 64);
}

// Sums in one flat array, slot k for interval k.
struct DenseTable {
  explicit DenseTable(std::uint64_t intervals)
      : sums(static_cast<std::size_t>(intervals)) {}

  Sums& at(std::uint64_t k) { return sums[k]; }

  void prefetch(std::uint64_t k) const { __builtin_prefetch(&sums[k], 1); }

  void collect(OccupiedPart* occupied) {
    std::size_t used = 0;
    for (const Sums& interval : sums)
      used += interval.members != 0;
    occupied->reserve(used);
    for (std::size_t k = 0; k < sums.size(); ++k) {
      if (sums[k].members != 0)
        occupied->push_back({k, sums[k].sum_x, sums[k].sum_y, sums[k].members});
    }
  }

  std::vector<Sums, LargeBlockAllocator<Sums>> sums;
};

// Rounds of two phases.  First each worker locates a slice of the round's
// points, in file order, into one bucket per owning worker.  Then each
// owner adds its buckets in slice order.  An interval has one owner and
// the slices follow the file, so every interval's sums see its points in
// file order.  Rounds alternate between two sets of buckets, so one
// barrier a round suffices: a worker that has passed the barrier after
// round r+1's locating knows every owner has added round r, whose buckets
// round r+2 fills again.
//
// The workers wait for one another, so they run as a team whose size is
// known before the buckets are made.  A worker that cannot grow a bucket
// still keeps to the barriers; after the next one every worker sees the
// failure, stops, and the pass throws std::bad_alloc.
void sum_in_rounds(const PointField& field, const SteppingPlan& plan,
                   unsigned wanted, std::size_t points_per_worker_round,
                   DenseTable* table) {
  const auto count = static_cast<std::size_t>(field.count);
  unsigned workers = 1;
  std::size_t round_size = 0;
  // buckets[slice * workers + owner]; each worker sizes its own slice's,
  // so that the memory is first touched where it is used.
  std::vector<WorkerList<LocatedPoint>> bucket_sets[2];
  std::optional<SpinBarrier> sync;
  // One flag per set of buckets: the flag a worker reads after a round's
  // barrier can only have been raised before it.
  std::atomic<bool> out_of_memory[2] = {false, false};
  auto prepare = [&](unsigned team) {
    workers = team;
    // Short fields get short rounds, so that all workers share them.
    points_per_worker_round = std::clamp<std::size_t>(
        (count + workers - 1) / workers, 1, points_per_worker_round);
    round_size = points_per_worker_round * workers;
    for (auto& buckets : bucket_sets)
      buckets.resize(std::size_t{workers} * workers);
    sync.emplace(workers);
  };

  run_as_team(wanted, prepare, [&](unsigned worker) {
    try {
      for (auto& buckets : bucket_sets) {
        for (unsigned owner = 0; owner < workers; ++owner)
          buckets[std::size_t{worker} * workers + owner].items.reserve(
              points_per_worker_round / workers + 64);
      }
    } catch (const std::bad_alloc&) {
      out_of_memory[0] = true;
    }
    for (std::size_t round = 0, set = 0; round < count;
         round += round_size, set ^= 1) {
      std::vector<WorkerList<LocatedPoint>>& buckets = bucket_sets[set];
      std::size_t begin = round + worker * points_per_worker_round;
      std::size_t end = std::min(count, begin + points_per_worker_round);
      auto* mine = &buckets[std::size_t{worker} * workers];
      try {
        for (std::size_t i = begin; i < end && !out_of_memory[set]; ++i) {
          double x = field.xs[i];
          std::uint64_t k = locate_interval(plan, x);
          if (k != kNoInterval)
            mine[owner_of(k, workers)].items.push_back({k, x, field.ys[i]});
        }
      } catch (const std::bad_alloc&) {
        out_of_memory[set] = true;
      }
      sync->arrive_and_wait();
      if (out_of_memory[set])
        return;
      for (unsigned slice = 0; slice < workers; ++slice) {
        auto& bucket = buckets[std::size_t{slice} * workers + worker].items;
        // The sums are scattered over more memory than the caches hold
        // close by; asking for them a few points ahead hides the wait.
        constexpr std::size_t kAhead = 8;
        const std::size_t size = bucket.size();
        // Points of one interval often follow each other (sorted and
        // clustered fields); their sums stay in registers meanwhile.
        std::uint64_t current = kNoInterval;
        Sums running;
        for (std::size_t j = 0; j < size; ++j) {
          if (j + kAhead < size)
            table->prefetch(bucket[j + kAhead].index);
          const LocatedPoint& point = bucket[j];
          if (point.index != current) {
            if (current != kNoInterval)
              table->at(current) = running;
            current = point.index;
            running = table->at(current);
          }
          accumulate(&running.sum_x, point.x);
          accumulate(&running.sum_y, point.y);
          ++running.members;
        }
        if (current != kNoInterval)
          table->at(current) = running;
        bucket.clear();
      }
    }
  });
  if (out_of_memory[0] || out_of_memory[1])
    throw std::bad_alloc();
}

// When the intervals far outnumber the points, most occupied intervals hold
// a single point and a table per interval would be mostly empty.  Each
// worker then locates a contiguous slice of the file and sorts its points
// by interval, keeping file order among equals; the workers next split the
// intervals into ranges and each gathers its range from all slices, merges it
// into interval and file order, and adds up the sums as it goes.  Every
// interval again sees its points in file order.
void sum_sparse(const PointField& field, const SteppingPlan& plan,
                unsigned workers, OccupiedIntervals* occupied) {
  // The coordinates travel with their interval, so that adding them up
  // reads memory in order.  File order among equal intervals is kept by
  // stable sorting and merging, since every slice starts in file order.
  struct Located {
    std::uint64_t index;
    double x;
    double y;

    bool operator<(const Located& other) const { return index < other.index; }
  };

  const auto count = static_cast<std::size_t>(field.count);
  std::vector<WorkerList<Located>> slices(workers);
  run_on_workers(workers, [&](unsigned worker) {
    std::size_t begin = slice_start(count, workers, worker);
    std::size_t end = slice_start(count, workers, worker + 1);
    auto& slice = slices[worker].items;
    slice.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      std::uint64_t k = locate_interval(plan, field.xs[i]);
      if (k != kNoInterval)
        slice.push_back({k, field.xs[i], field.ys[i]});
    }
    std::stable_sort(slice.begin(), slice.end());
  });

  // Interval ranges of about equal shares, from evenly spaced samples.
  std::vector<std::uint64_t> samples;
  for (const auto& list : slices) {
    const auto& slice = list.items;
    for (std::size_t j = 0; j < 64 && !slice.empty(); ++j)
      samples.push_back(slice[slice.size() * j / 64].index);
  }
  std::sort(samples.begin(), samples.end());
  std::vector<std::uint64_t> splits(workers + 1, 0);
  splits[workers] = kNoInterval;  // above every located interval
  for (unsigned w = 1; w < workers && !samples.empty(); ++w)
    splits[w] = samples[samples.size() * w / workers];

  OccupiedIntervals& parts = *occupied;
  parts.resize(workers);
  run_on_workers(workers, [&](unsigned worker) {
    std::uint64_t low = splits[worker];
    std::uint64_t high = splits[worker + 1];
    if (low >= high)
      return;
    // The range's points from every slice, ordered by interval and then
    // by file position.
    std::vector<Located, LargeBlockAllocator<Located>> range;
    std::vector<std::size_t> runs = {0};  // where each slice's share starts
    auto below = [](const Located& a, std::uint64_t k) { return a.index < k; };
    for (const auto& list : slices) {
      const auto& slice = list.items;
      auto first = std::lower_bound(slice.begin(), slice.end(), low, below);
      auto last = std::lower_bound(first, slice.end(), high, below);
      range.insert(range.end(), first, last);
      runs.push_back(range.size());
    }
    // The shares are sorted already: merge them pairwise.
    while (runs.size() > 2) {
      std::vector<std::size_t> merged = {0};
      for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
        std::size_t end = r + 2 < runs.size() ? runs[r + 2] : runs[r + 1];
        if (r + 2 < runs.size())
          std::inplace_merge(range.begin() + static_cast<long>(runs[r]),
                             range.begin() + static_cast<long>(runs[r + 1]),
                             range.begin() + static_cast<long>(end));
        merged.push_back(end);
      }
      runs.swap(merged);
    }
    OccupiedPart& part = parts[worker];
    part.reserve(range.size());
    // Each interval's points are adjacent now: its sums stay in registers
    // until the next interval begins.
    OccupiedInterval sums{kNoInterval, 0.0L, 0.0L, 0};
    for (const Located& point : range) {
      if (point.index != sums.index) {
        if (sums.members != 0)
          part.push_back(sums);
        sums = {point.index, 0.0L, 0.0L, 0};
      }
      accumulate(&sums.sum_x, point.x);
      accumulate(&sums.sum_y, point.y);
      ++sums.members;
    }
    if (sums.members != 0)
      part.push_back(sums);
  });
}

}  // namespace

bool sums_in_dense_table(std::uint64_t interval_count, long point_count) {
  return interval_count <=
         std::min<std::uint64_t>(
             kDenseIntervalLimit,
             std::max<std::uint64_t>(kDenseIntervalsAnyField,
                                     static_cast<std::uint64_t>(point_count)));
}

void sum_points_by_interval(const PointField& field, const SteppingPlan& plan,
                            unsigned workers, OccupiedIntervals* occupied,
                            std::size_t points_per_worker_round) {
  occupied->clear();
  workers = std::max(1u, workers);
  points_per_worker_round = std::max<std::size_t>(1, points_per_worker_round);
  if (plan.interval_count == 0 || field.count == 0)
    return;
  if (sums_in_dense_table(plan.interval_count, field.count)) {
    DenseTable table(plan.interval_count);
    sum_in_rounds(field, plan, workers, points_per_worker_round, &table);
    occupied->resize(1);
    table.collect(&occupied->front());
  } else {
    sum_sparse(field, plan, workers, occupied);
  }
}
