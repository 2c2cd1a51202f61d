#include "transform/interval_sums.h"

#include <algorithm>
#include <memory>

#include "platform/worker_threads.h"

namespace {

// A dense table of sums indexed by interval is used up to this many
// intervals, and while it is not much larger than the field itself.
constexpr std::uint64_t kDenseIntervalLimit = 1u << 22;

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
  Sums& at(unsigned, std::uint64_t k) { return sums[k]; }
  void prefetch(unsigned, std::uint64_t k) const {
    __builtin_prefetch(&sums[k], 1);
  }
  void prepare(unsigned) {}
  void collect(std::vector<OccupiedInterval>* occupied, unsigned) {
    for (std::size_t k = 0; k < sums.size(); ++k) {
      if (sums[k].members != 0)
        occupied->push_back(
            {k, sums[k].sum_x, sums[k].sum_y, sums[k].members});
    }
  }
  std::vector<Sums> sums;
};

// Open addressing from interval index to sums, one map per worker.
struct SparseMap {
  std::vector<std::uint64_t> keys;  // kNoInterval marks a free slot
  std::vector<Sums> sums;
  std::size_t used = 0;

  // Room for |expected| intervals without growing.  The owner calls it, so
  // that its own thread first touches the memory.
  void prepare(std::size_t expected) {
    std::size_t capacity = 1024;
    while (capacity < 2 * expected)
      capacity *= 2;
    if (capacity > keys.size())
      resize(capacity);
  }

  void resize(std::size_t capacity) {
    std::vector<std::uint64_t> old_keys(capacity, kNoInterval);
    std::vector<Sums> old_sums(capacity);
    old_keys.swap(keys);
    old_sums.swap(sums);
    for (std::size_t i = 0; i < old_keys.size(); ++i) {
      if (old_keys[i] != kNoInterval)
        *slot_for(old_keys[i]) = old_sums[i];
    }
  }

  std::size_t home(std::uint64_t k) const {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDULL;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k) & (keys.size() - 1);
  }

  Sums* slot_for(std::uint64_t k) {
    std::size_t i = home(k);
    while (keys[i] != k && keys[i] != kNoInterval)
      i = (i + 1) & (keys.size() - 1);
    if (keys[i] == kNoInterval) {
      keys[i] = k;
      ++used;
    }
    return &sums[i];
  }

  Sums& find_or_add(std::uint64_t k) {
    if (2 * (used + 1) > keys.size() || keys.empty())
      resize(2 * keys.size());
    return *slot_for(k);
  }
};

struct SparseTable {
  SparseTable(unsigned workers, std::size_t expected_per_worker)
      : maps(workers), expected(expected_per_worker) {}
  Sums& at(unsigned owner, std::uint64_t k) {
    return maps[owner].find_or_add(k);
  }
  void prefetch(unsigned owner, std::uint64_t k) const {
    const SparseMap& map = maps[owner];
    std::size_t home = map.home(k);
    __builtin_prefetch(&map.keys[home]);
    __builtin_prefetch(&map.sums[home], 1);
  }
  void prepare(unsigned owner) { maps[owner].prepare(expected); }

  // Each owner sorts its own intervals; a merge then puts them in order.
  void collect(std::vector<OccupiedInterval>* occupied, unsigned workers) {
    std::vector<std::vector<OccupiedInterval>> parts(maps.size());
    auto by_index = [](const OccupiedInterval& a, const OccupiedInterval& b) {
      return a.index < b.index;
    };
    run_on_workers(workers, [&](unsigned worker) {
      SparseMap& map = maps[worker];
      std::vector<OccupiedInterval>& part = parts[worker];
      part.reserve(map.used);
      for (std::size_t i = 0; i < map.keys.size(); ++i) {
        if (map.keys[i] != kNoInterval)
          part.push_back({map.keys[i], map.sums[i].sum_x, map.sums[i].sum_y,
                          map.sums[i].members});
      }
      map = SparseMap();
      std::sort(part.begin(), part.end(), by_index);
    });
    std::size_t total = 0;
    for (const auto& part : parts)
      total += part.size();
    occupied->reserve(total);
    std::vector<std::size_t> next(parts.size(), 0);
    for (;;) {
      std::size_t best = parts.size();
      for (std::size_t p = 0; p < parts.size(); ++p) {
        if (next[p] < parts[p].size() &&
            (best == parts.size() ||
             parts[p][next[p]].index < parts[best][next[best]].index))
          best = p;
      }
      if (best == parts.size())
        break;
      occupied->push_back(parts[best][next[best]++]);
    }
  }
  std::vector<SparseMap> maps;
  std::size_t expected;
};

// Rounds of two phases.  First each worker locates a slice of the round's
// points, in file order, into one bucket per owning worker.  Then each
// owner adds its buckets in slice order.  An interval has one owner and
// the slices follow the file, so every interval's sums see its points in
// file order.
template <typename Table>
void sum_in_rounds(const PointField& field, const SteppingPlan& plan,
                   unsigned workers, std::size_t points_per_worker_round,
                   Table* table) {
  const auto count = static_cast<std::size_t>(field.count);
  // Short fields get short rounds, so that all workers share them.
  points_per_worker_round = std::clamp<std::size_t>(
      (count + workers - 1) / workers, 1, points_per_worker_round);
  const std::size_t round_size = points_per_worker_round * workers;
  // buckets[slice * workers + owner]; each worker sizes its own slice's,
  // so that the memory is first touched where it is used.
  std::vector<std::vector<LocatedPoint>> buckets(std::size_t{workers} *
                                                 workers);
  SpinBarrier sync(workers);

  run_on_workers(workers, [&](unsigned worker) {
    table->prepare(worker);
    for (unsigned owner = 0; owner < workers; ++owner)
      buckets[std::size_t{worker} * workers + owner].reserve(
          points_per_worker_round / workers + 64);
    for (std::size_t round = 0; round < count; round += round_size) {
      std::size_t begin = round + worker * points_per_worker_round;
      std::size_t end = std::min(count, begin + points_per_worker_round);
      std::vector<LocatedPoint>* mine = &buckets[std::size_t{worker} * workers];
      for (std::size_t i = begin; i < end; ++i) {
        double x = field.xs[i];
        std::uint64_t k = locate_interval(plan, x);
        if (k != kNoInterval)
          mine[owner_of(k, workers)].push_back({k, x, field.ys[i]});
      }
      sync.arrive_and_wait();
      for (unsigned slice = 0; slice < workers; ++slice) {
        std::vector<LocatedPoint>& bucket =
            buckets[std::size_t{slice} * workers + worker];
        // The sums are scattered over more memory than the caches hold
        // close by; asking for them a few points ahead hides the wait.
        constexpr std::size_t kAhead = 8;
        const std::size_t size = bucket.size();
        for (std::size_t j = 0; j < size; ++j) {
          if (j + kAhead < size)
            table->prefetch(worker, bucket[j + kAhead].index);
          const LocatedPoint& point = bucket[j];
          Sums& sums = table->at(worker, point.index);
          accumulate(&sums.sum_x, point.x);
          accumulate(&sums.sum_y, point.y);
          ++sums.members;
        }
        bucket.clear();
      }
      sync.arrive_and_wait();
    }
  });
}

}  // namespace

void sum_points_by_interval(const PointField& field, const SteppingPlan& plan,
                            unsigned workers,
                            std::vector<OccupiedInterval>* occupied,
                            std::size_t points_per_worker_round) {
  points_per_worker_round = std::max<std::size_t>(1, points_per_worker_round);
  occupied->clear();
  workers = std::max(1u, workers);
  if (plan.interval_count == 0 || field.count == 0)
    return;
  std::uint64_t dense_limit = std::min<std::uint64_t>(
      kDenseIntervalLimit,
      std::max<std::uint64_t>(65536, static_cast<std::uint64_t>(field.count)));
  if (plan.interval_count <= dense_limit) {
    DenseTable table(plan.interval_count);
    sum_in_rounds(field, plan, workers, points_per_worker_round, &table);
    table.collect(occupied, workers);
  } else {
    // Every point may open an interval; the owners share them about evenly.
    auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(
        plan.interval_count, static_cast<std::uint64_t>(field.count)));
    SparseTable table(workers, expected / workers + expected / (4 * workers) + 64);
    sum_in_rounds(field, plan, workers, points_per_worker_round, &table);
    table.collect(occupied, workers);
  }
}
