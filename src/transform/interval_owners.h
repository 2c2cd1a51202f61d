// Who sums which intervals of a dense range: owners hold contiguous runs of
// intervals, each about an equal share of the bounds pass's sample, so
// that every owner gets about as many points.  Since the lower bounds
// rise, an owner's intervals are also a stretch of X, from the lower bound
// of its first interval up to that of the next owner's: the router tells
// a point's owner from its X with a few exact comparisons and leaves the
// exact interval to the owner (locate_interval), which keeps the router's
// work and the bytes it moves small.

#ifndef VELMARIT_TRANSFORM_INTERVAL_OWNERS_H_
#define VELMARIT_TRANSFORM_INTERVAL_OWNERS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transform/located_sample.h"
#include "transform/point_routing.h"
#include "transform/stepping_plan.h"

// The router's first guess at an owner is read off the top bits of the
// ordered key of X, as the plan's guess of its entry is (stepping_plan.h).
inline constexpr int kOwnerGuessBits = kGuessBits;

// What the router reads to tell a point's owner, as a plain value: a loop
// that stores as it reads keeps it in registers, where the owners' own
// members would be read again after every store that the compiler cannot
// tell apart from them.
struct OwnerLookup {
  static constexpr unsigned kNoOwner = ~0u;

  double low;
  double high;
  const std::uint8_t* guess;
  const double* lows;
  std::uint64_t first_bucket;

  // The owner of the interval that holds x, or kNoOwner when x lies in no
  // interval of the range (NaN included): exactly the owner whose intervals
  // hold locate_interval(plan, x).
  unsigned owner_of(double x) const {
    if (!(x >= low) || !(x < high))
      return kNoOwner;
    unsigned owner = guess[static_cast<std::size_t>(
        (ordered_key(x) >> (64 - kOwnerGuessBits)) - first_bucket)];
    // One step ahead is taken without a branch: a bucket that holds an
    // owner's lower bound sends about half its X past it.  x < high <=
    // +infinity, so the sentinel ends the scan.
    owner += lows[owner + 1] <= x;
    while (lows[owner + 1] <= x)
      ++owner;
    return owner;
  }
};

struct IntervalOwners {
  static constexpr unsigned kNoOwner = OwnerLookup::kNoOwner;

  // Owner o holds the range's intervals [starts[o], starts[o + 1]),
  // counted from the range's first; starts[0] is 0 and the last entry is
  // the range's size.  Strictly increasing: no owner is empty.
  std::vector<std::uint64_t> starts;
  // Set by place_owners(): lows[o] is the lower bound of owner o's first
  // interval, then +infinity; and [low, high) is the range's stretch of X.
  std::vector<double> lows;
  double low = 0.0;
  double high = 0.0;
  // Per bucket of ordered keys from first_bucket on: an owner at or below
  // that of any X in the bucket, and rarely below it.
  std::vector<std::uint8_t> guess;
  std::uint64_t first_bucket = 0;
  // The plan entries that owner o's intervals begin in and end in: most
  // owners lie in one or two, where the owner finds its points' entry by
  // a step or two from the first instead of the plan's whole lookup.
  std::vector<std::uint32_t> first_entry;
  std::vector<std::uint32_t> last_entry;

  unsigned count() const { return static_cast<unsigned>(starts.size() - 1); }

  std::uint64_t intervals_of(unsigned owner) const {
    return starts[owner + 1] - starts[owner];
  }

  OwnerLookup lookup() const {
    return {low, high, guess.data(), lows.data(), first_bucket};
  }

  // OwnerLookup::owner_of over these owners.
  unsigned owner_of(double x) const { return lookup().owner_of(x); }
};

// Index k of the interval [L_k, L_k+1) holding x, for x that owner_of gives
// to |owner|: locate_interval(plan, x), found from the owner's own entries.
inline std::uint64_t locate_in_owner(const SteppingPlan& plan,
                                     const IntervalOwners& owners,
                                     unsigned owner, double x) {
  std::size_t at = owners.first_entry[owner];
  if (owners.last_entry[owner] - at > 1 || plan.multiplied)
    return locate_interval(plan, x);
  // The first entry starts at or below the owner's lower bound, so at or
  // below x; the starts end with +infinity.
  at += plan.starts[at + 1] <= x;
  return interval_in_entry(plan.entries[at], x);
}

// Slots (intervals counted from |first|, the owner's first interval) of
// the |count| points that owner_of gave to |owner|: locate_in_owner of
// each.  An owner whose intervals all lie in one entry, as most do, holds
// that entry in registers over the points; the stores into |slots| could
// otherwise alias the owner's and the plan's tables and reload them for
// every point.
inline void locate_all_in_owner(const SteppingPlan& plan,
                                const IntervalOwners& owners, unsigned owner,
                                std::uint64_t first, const OwnedPoint* points,
                                std::size_t count, std::uint32_t* slots) {
  // A window may bring an owner no points, and a plan no entries (the
  // multiplied rule, or a walk with none): only a point's owner has an
  // entry to read.
  if (count == 0)
    return;
  const std::size_t at = owners.first_entry[owner];
  if (owners.last_entry[owner] != at || plan.multiplied) {
    for (std::size_t i = 0; i < count; ++i)
      slots[i] = static_cast<std::uint32_t>(
          locate_in_owner(plan, owners, owner, points[i].x) - first);
    return;
  }
  // Every X of the owner lies at or above the entry's start and below the
  // owner's end, at or below the next entry's start.
  const SteppingEntry entry = plan.entries[at];
  for (std::size_t i = 0; i < count; ++i)
    slots[i] = static_cast<std::uint32_t>(
        interval_in_entry(entry, points[i].x) - first);
}

// Owners a range is cut into at most: the router numbers them in 8 bits.
inline constexpr unsigned kMostOwners = 256;

// Cuts the |intervals| intervals of |range| into at most |wanted| owners
// (at most kMostOwners) of about equal shares of the sample's points;
// fewer when the sample has fewer distinct intervals in the range.
std::vector<std::uint64_t> owner_starts(IntervalRange range,
                                        const LocatedSample& sample,
                                        unsigned wanted);

// Places the owners of |range| of |plan|, whose starts are set, on the X
// axis: their lower bounds and the guess table.
void place_owners(const SteppingPlan& plan, IntervalRange range,
                  IntervalOwners* owners);

#endif  // VELMARIT_TRANSFORM_INTERVAL_OWNERS_H_
