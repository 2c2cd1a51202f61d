// The stepped intervals in closed form.  The run's lower bounds start at
// min_x and advance by L' = double(L + width), the sum formed in extended
// precision, while that unrounded sum is <= max_x.  Inside one closed binade
// of one sign those bounds form an exact arithmetic progression in units of
// the binade's ulp (after at most one transient step), so the whole walk is
// a short list of entries: runs of equally spaced bounds and single steps.
// Building it costs a few steps per binade crossed, never one per interval,
// and the interval of any X is found without visiting the intervals.

#ifndef VELMARIT_TRANSFORM_STEPPING_PLAN_H_
#define VELMARIT_TRANSFORM_STEPPING_PLAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/wide_integers.h"
#include "transform/interval_step.h"
#include "transform/multiplied_rule.h"

// A stretch of consecutive intervals.  A single step has count 1 and
// increment 0.  A run's lower bounds are
// (first_position + j * increment) * 2^unit_exponent for j < count.
struct SteppingEntry {
  double start;                 // lower bound of its first interval
  std::uint64_t first;          // index of its first interval
  std::uint64_t count;          // number of intervals
  std::int64_t first_position;  // runs: start / 2^unit_exponent
  std::uint64_t increment;      // runs: units between bounds
  int unit_exponent;            // runs: the binade's ulp is 2^unit_exponent
  // 2^-unit_exponent as two factors, each a double even where the whole
  // is not (below 2^-1023).
  double unit_scale_high;
  double unit_scale_low;
  // Division by |increment| of offsets below 2^54, as a multiply and shift.
  std::uint64_t reciprocal;
  int reciprocal_shift;
};

// The lookup's first guess is read off the top bits of x: the doubles are
// cut into 2^kGuessBits buckets of consecutive values (by sign, exponent
// and the leading significand bits), and each bucket knows the last entry
// that starts at or below its lowest value.
inline constexpr int kGuessBits = 16;

struct SteppingPlan {
  double min_x = 0.0;
  std::vector<SteppingEntry> entries;
  std::vector<double> starts;  // entries[i].start, then +infinity
  // Per bucket from first_bucket on, up to the bucket of the final lower
  // bound: the entry to start the search at.  Sixteen bits hold every
  // entry number a walk can have, and keep the table small enough to stay
  // in the caches when points fall in buckets all over it.
  std::vector<std::uint16_t> first_guess;
  std::uint64_t first_bucket = 0;
  std::uint64_t interval_count = 0;  // K: intervals stepped before the stop
  double final_lower = 0.0;          // the lower bound where the stepping stops
  SteppingStop stop = SteppingStop::kPassedMax;  // never kWriteFailed
  // Set when the intervals are the multiplied rule's, not stepped: points
  // are located and lower bounds found by the rule, and the entries, the
  // starts and the guesses stay empty.
  std::optional<MultipliedRule> multiplied;
};

inline constexpr std::uint64_t kNoInterval = ~std::uint64_t{0};

// Builds the plan for finite bounds and a width that is not negative (0,
// -0, +inf and NaN included).  Returns 0, or -1 for a negative width or if
// the walk needed more entries than any real walk can, which would mean a
// logic error: the caller then steps plainly.
int build_stepping_plan(double min_x, double max_x, double width,
                        SteppingPlan* plan);

// Doubles in the order of their values, as unsigned integers: -0 and +0
// become neighbours, which the lookup's exact comparisons then settle.
inline std::uint64_t ordered_key(double x) {
  auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Index k of the interval [L_k, L_k+1) holding x, for x at or above the
// entry's start and below the next entry's.
inline std::uint64_t interval_in_entry(const SteppingEntry& entry, double x) {
  if (entry.increment == 0)
    return entry.first;
  // x and the start share the run's binade and are multiples of its ulp,
  // so their difference and its scaling to units are exact.
  auto offset = static_cast<std::uint64_t>(
      (x - entry.start) * entry.unit_scale_high * entry.unit_scale_low);
  return entry.first +
         static_cast<std::uint64_t>((Uint128{offset} * entry.reciprocal) >>
                                    entry.reciprocal_shift);
}

// Index k of the interval [L_k, L_k+1) holding x, or kNoInterval when x is
// below min_x, at or above the final lower bound, or NaN.  Its cost does not
// depend on the number of intervals.
inline std::uint64_t locate_interval(const SteppingPlan& plan, double x) {
  if (!(x >= plan.min_x) || !(x < plan.final_lower))
    return kNoInterval;
  if (plan.multiplied) [[unlikely]]
    return multiplied_interval(*plan.multiplied, x);
  // The bucket's guess is never past the last start at or below x, and
  // rarely more than an entry short of it.
  std::size_t at = plan.first_guess[static_cast<std::size_t>(
      (ordered_key(x) >> (64 - kGuessBits)) - plan.first_bucket)];
  // One step ahead is taken without a branch: it is as likely as not.
  at += plan.starts[at + 1] <= x;
  while (plan.starts[at + 1] <= x)
    ++at;
  return interval_in_entry(plan.entries[at], x);
}

// Makes the stretch the stepping leaves out, from the final lower bound L_K
// up to and including |max_x|, interval K of its own: afterwards
// locate_interval finds K for L_K <= x <= max_x, lower_bound_of(plan, K) is
// L_K, and the plan's interval_count is K + 1 and its final lower bound the
// double above max_x.  Does nothing when L_K is above max_x (or NaN): no
// point lies in the stretch then.
void keep_last_stretch(SteppingPlan* plan, double max_x);

// L_k for 0 <= k <= interval_count (L_K is the final lower bound); under
// the multiplied rule, the first member of interval k.
double lower_bound_of(const SteppingPlan& plan, std::uint64_t k);

// 2^exponent, for the exponents of a binade's ulp (-1074 to 971).
inline double power_of_two(int exponent) {
  if (exponent >= -1022)
    return std::bit_cast<double>(static_cast<std::uint64_t>(exponent + 1023)
                                 << 52);
  return std::bit_cast<double>(std::uint64_t{1} << (exponent + 1074));
}

// L_k of an interval k that |entry| holds.  A run's bound is its position
// (at most 2^53 in magnitude, so a double exactly) times its binade's ulp,
// a power of two: the product is the bound itself, with no rounding.
inline double entry_lower_bound(const SteppingEntry& entry, std::uint64_t k) {
  if (entry.increment == 0)
    return entry.start;
  const std::int64_t position =
      entry.first_position +
      static_cast<std::int64_t>((k - entry.first) * entry.increment);
  return static_cast<double>(position) * power_of_two(entry.unit_exponent);
}

// L_k for k that never decrease from one call to the next, as a walk over
// the occupied intervals in order meets them: each call moves on from the
// entry of the one before, so no call searches the plan.
class LowerBoundWalk {
 public:
  explicit LowerBoundWalk(const SteppingPlan& plan) : plan_(&plan) {}

  double at(std::uint64_t k) {
    if (k >= plan_->interval_count)
      return plan_->final_lower;
    while (entry_ + 1 < plan_->entries.size() &&
           plan_->entries[entry_ + 1].first <= k)
      ++entry_;
    return entry_lower_bound(plan_->entries[entry_], k);
  }

 private:
  const SteppingPlan* plan_;
  std::size_t entry_ = 0;
};

#endif  // VELMARIT_TRANSFORM_STEPPING_PLAN_H_
