#include "transform/interval_owners.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr int kBucketShift = 64 - kOwnerGuessBits;

// The lowest double whose ordered key falls in |bucket|: the inverse of
// ordered_key on the bucket's first key.
double lowest_of_bucket(std::uint64_t bucket) {
  const std::uint64_t key = bucket << kBucketShift;
  const std::uint64_t sign = std::uint64_t{1} << 63;
  return std::bit_cast<double>((key & sign) != 0 ? key & ~sign : ~key);
}

}  // namespace

std::vector<std::uint64_t> owner_starts(IntervalRange range,
                                        const LocatedSample& sample,
                                        unsigned wanted) {
  const std::uint64_t size = range.end - range.first;
  std::vector<std::uint64_t> starts = {0};
  const auto low = std::lower_bound(sample.intervals.begin(),
                                    sample.intervals.end(), range.first);
  const auto high = std::lower_bound(low, sample.intervals.end(), range.end);
  const auto in_range = static_cast<std::size_t>(high - low);
  const unsigned owners = std::clamp(wanted, 1u, kMostOwners);
  for (unsigned o = 1; o < owners && in_range > 0; ++o) {
    const std::uint64_t start =
        low[static_cast<long>(in_range * o / owners)] - range.first;
    if (start > starts.back())
      starts.push_back(start);
  }
  starts.push_back(size);
  return starts;
}

void place_owners(const SteppingPlan& plan, IntervalRange range,
                  IntervalOwners* owners) {
  const unsigned count = owners->count();
  owners->lows.resize(count + 1);
  for (unsigned o = 0; o < count; ++o)
    owners->lows[o] = lower_bound_of(plan, range.first + owners->starts[o]);
  owners->lows[count] = std::numeric_limits<double>::infinity();
  // The entry holding interval k: the last one whose first is at or below k.
  const auto entry_of = [&plan](std::uint64_t k) {
    const auto after =
        std::upper_bound(plan.entries.begin(), plan.entries.end(), k,
                         [](std::uint64_t wanted, const SteppingEntry& entry) {
                           return wanted < entry.first;
                         });
    return static_cast<std::uint32_t>(after - plan.entries.begin() - 1);
  };
  owners->first_entry.resize(count);
  owners->last_entry.resize(count);
  for (unsigned o = 0; o < count; ++o) {
    owners->first_entry[o] = entry_of(range.first + owners->starts[o]);
    owners->last_entry[o] = entry_of(range.first + owners->starts[o + 1] - 1);
  }
  owners->low = owners->lows[0];
  owners->high = lower_bound_of(plan, range.end);
  // -0 passes x >= +0 but orders below it.
  const double lowest_asked = owners->low == 0.0 ? -0.0 : owners->low;
  owners->first_bucket = ordered_key(lowest_asked) >> kBucketShift;
  const std::uint64_t last_bucket = ordered_key(owners->high) >> kBucketShift;
  owners->guess.assign(
      static_cast<std::size_t>(last_bucket - owners->first_bucket + 1), 0);
  // A bucket's guess is the last owner whose lower bound is at or below the
  // bucket's lowest value, hence at or below every X of the bucket.
  unsigned owner = 0;
  for (std::size_t b = 0; b < owners->guess.size(); ++b) {
    const double lowest = lowest_of_bucket(owners->first_bucket + b);
    while (owner + 1 < count && owners->lows[owner + 1] <= lowest)
      ++owner;
    owners->guess[b] = static_cast<std::uint8_t>(owner);
  }
}
