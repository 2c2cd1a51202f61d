#include "transform/stepping_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "transform/interval_step.h"

namespace {

// No real walk comes near this: each binade of each sign holds at most a
// transient step, a run and an exit step.  The guess table's entry numbers
// rely on it.
constexpr std::size_t kEntryGuard = 65536;
static_assert(kEntryGuard - 1 <=
              std::numeric_limits<
                  decltype(SteppingPlan::first_guess)::value_type>::max());

// Positions of run offsets stay below 2^54, which the reciprocal relies on.
constexpr int kOffsetBits = 54;

// The closed binade [2^e, 2^(e+1)] or [-2^(e+1), -2^e] that a lower bound
// walks in, with positions in units of its ulp 2^unit_exponent.
struct Binade {
  int exponent;
  int unit_exponent;
  bool negative;
  std::int64_t high;  // position of the end towards +infinity
};

// Gives -2^(e+1) to the finer binade below it, since its sum moves that way.
// 0 and -2^-1074 have no binade and are stepped singly.
bool find_binade(double lower, Binade* binade) {
  if (lower == 0.0)
    return false;
  double magnitude = std::fabs(lower);
  int exponent = std::ilogb(magnitude);
  if (lower < 0.0 && magnitude == std::ldexp(1.0, exponent))
    --exponent;
  if (exponent < -1074)
    return false;
  binade->exponent = exponent;
  binade->unit_exponent = std::max(exponent - 52, -1074);
  binade->negative = lower < 0.0;
  int span = exponent - binade->unit_exponent;
  binade->high = binade->negative ? -(std::int64_t{1} << span)
                                  : std::int64_t{1} << (span + 1);
  return true;
}

// An exact multiple of 2^unit_exponent of magnitude at most 2^53, in units.
std::int64_t units_of(double value, int unit_exponent) {
  return static_cast<std::int64_t>(std::ldexp(value, -unit_exponent));
}

// ceil(width / 2^unit_exponent), or false when it is far too large for the
// width to fit any binade.
bool units_rounded_up(double width, int unit_exponent, std::uint64_t* units) {
  double scaled = std::ldexp(width, -unit_exponent);
  if (!(scaled < 0x1p62))
    return false;
  // A width that underflowed in the scaling is still more than nothing.
  *units = scaled == 0.0 && width > 0.0
               ? 1
               : static_cast<std::uint64_t>(std::ceil(scaled));
  return true;
}

void set_unit_scale(SteppingEntry* entry) {
  int half = -entry->unit_exponent / 2;
  entry->unit_scale_high = std::ldexp(1.0, half);
  entry->unit_scale_low = std::ldexp(1.0, -entry->unit_exponent - half);
}

void set_reciprocal(SteppingEntry* entry) {
  std::uint64_t d = entry->increment;
  int l = d == 1 ? 0 : 64 - std::countl_zero(d - 1);
  entry->reciprocal_shift = kOffsetBits + l;
  // m = ceil(2^(54+l) / d) makes floor(n * m / 2^(54+l)) == floor(n / d)
  // for every n below 2^54.
  entry->reciprocal = static_cast<std::uint64_t>(
      ((Uint128{1} << entry->reciprocal_shift) + d - 1) / d);
}

double lowest_of_bucket(std::uint64_t bucket) {
  std::uint64_t key = bucket << (64 - kGuessBits);
  std::uint64_t bits =
      (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key;
  return std::bit_cast<double>(bits);
}

void prepare_lookup(SteppingPlan* plan) {
  plan->starts.clear();
  for (const SteppingEntry& entry : plan->entries)
    plan->starts.push_back(entry.start);
  // A sentinel ends every forward scan.
  plan->starts.push_back(std::numeric_limits<double>::infinity());
  if (plan->entries.empty())
    return;
  // Only the buckets from min_x to the final lower bound are ever asked.
  constexpr int kShift = 64 - kGuessBits;
  // -0 passes x >= +0 but orders below it.
  double lowest_asked = plan->min_x == 0.0 ? -0.0 : plan->min_x;
  plan->first_bucket = ordered_key(lowest_asked) >> kShift;
  std::uint64_t last_bucket = ordered_key(plan->final_lower) >> kShift;
  const auto buckets =
      static_cast<std::size_t>(last_bucket - plan->first_bucket + 1);
  // A bucket's guess is the last entry starting at or below the bucket's
  // lowest value.  The starts rise, so each entry after the first takes
  // over from the first bucket whose lowest value reaches its start (its
  // own bucket, or the next when its own holds values below the start),
  // and the table is a few stretches of one guess each, filled as such
  // rather than bucket by bucket.
  plan->first_guess.clear();
  plan->first_guess.reserve(buckets);
  const auto entries = static_cast<std::uint32_t>(plan->entries.size());
  for (std::uint32_t entry = 1; entry < entries; ++entry) {
    const double start = plan->starts[entry];
    std::uint64_t bucket = ordered_key(start) >> kShift;
    if (lowest_of_bucket(bucket) < start)
      ++bucket;
    const std::uint64_t offset =
        bucket > plan->first_bucket ? bucket - plan->first_bucket : 0;
    const auto from =
        static_cast<std::size_t>(std::min<std::uint64_t>(offset, buckets));
    plan->first_guess.resize(std::max(from, plan->first_guess.size()),
                             static_cast<std::uint16_t>(entry - 1));
  }
  plan->first_guess.resize(buckets, static_cast<std::uint16_t>(entries - 1));
}

// A run of the walk, as plan_run finds it.
struct PlannedRun {
  std::int64_t position = 0;    // its start in units of 2^unit_exponent
  std::uint64_t increment = 0;  // units between its lower bounds
  int unit_exponent = 0;
  std::uint64_t count = 0;  // its intervals; 0 when the walk ends at once
  double end = 0.0;         // the lower bound after it
  std::optional<SteppingStop> stop;  // how the walk stops at end, if it does
};

// Plans the run of equally spaced lower bounds that starts at |lower|.
//
// Why the bounds are equally spaced: while the exact sum lower + width
// stays inside lower's closed binade, with ulp u = 2^unit_exponent, the
// extended sum adds width rounded to q extended spacings 2^(e-63), of which
// r = 2^log2_r make one ulp; lower itself is an even multiple of a spacing,
// so q does not depend on it.  Rounding that sum to double moves lower by
// q / r ulps rounded down, or up when the rest of q beyond whole ulps is
// more than half an ulp.  A rest of exactly half an ulp is the midpoint of
// the double rounding, and ties go to the even position: from an even
// position every step moves by the same even increment, but from an odd
// one the first step differs, and that single transient is left to one
// plain step.  With the increment steady, the run lasts while the exact sum
// stays in the binade and the step sum stays at or below max_x; both
// counts are read off positions in closed form, with 128-bit products.
//
// Returns false when no run starts at |lower| (0 and -2^-1074 have no
// binade, the sum leaves the binade at once, or the transient is due): the
// walk then takes one plain step.  Otherwise fills *run, whose stop is set
// when the walk ends after it (count 0: it ends at |lower| itself).
bool plan_run(double lower, double width, double max_x, PlannedRun* run) {
  Binade binade{};
  std::uint64_t width_units = 0;
  if (!find_binade(lower, &binade) ||
      !units_rounded_up(width, binade.unit_exponent, &width_units))
    return false;
  std::int64_t position = units_of(lower, binade.unit_exponent);
  if (position + static_cast<std::int64_t>(width_units) > binade.high)
    return false;
  auto q = static_cast<std::uint64_t>(
      std::nearbyint(std::ldexp(width, 63 - binade.exponent)));
  int log2_r = binade.unit_exponent - binade.exponent + 63;
  std::uint64_t whole = q >> log2_r;
  std::uint64_t rest = q & ((std::uint64_t{1} << log2_r) - 1);
  std::uint64_t half = std::uint64_t{1} << (log2_r - 1);
  bool midpoint = rest == half;
  if (midpoint && (position & 1) != 0)
    return false;
  std::uint64_t increment = rest < half   ? whole
                            : rest > half ? whole + 1
                                          : whole + (whole & 1);

  *run = PlannedRun{};
  run->position = position;
  run->increment = increment;
  run->unit_exponent = binade.unit_exponent;
  run->end = lower;
  auto ends_at_once = [run](SteppingStop stop) {
    run->stop = stop;
    return true;
  };
  // max_x inside the binade limits the run before the binade's end does.
  bool limited = binade.negative
                     ? max_x < -std::ldexp(1.0, binade.exponent)
                     : binade.exponent == 1023 ||
                           max_x < std::ldexp(1.0, binade.exponent + 1);
  Int128 limit_count = 0;
  if (limited) {
    std::int64_t max_position = units_of(max_x, binade.unit_exponent);
    Int128 slack = (static_cast<Int128>(max_position - position) << log2_r) -
                   static_cast<Int128>(q);
    if (slack < 0)
      return ends_at_once(SteppingStop::kPassedMax);
    if (increment == 0)
      return ends_at_once(SteppingStop::kStalled);
    limit_count = slack / (static_cast<Int128>(increment) << log2_r) + 1;
  } else if (increment == 0) {
    return ends_at_once(SteppingStop::kStalled);
  }
  auto binade_count =
      static_cast<std::uint64_t>(
          (binade.high - position - static_cast<std::int64_t>(width_units)) /
          static_cast<std::int64_t>(increment)) +
      1;
  run->count = binade_count;
  if (limited && limit_count < static_cast<Int128>(binade_count)) {
    run->count = static_cast<std::uint64_t>(limit_count);
    run->stop = SteppingStop::kPassedMax;  // the next step passes max_x
  }
  run->end = std::ldexp(
      static_cast<double>(position +
                          static_cast<std::int64_t>(run->count * increment)),
      binade.unit_exponent);
  return true;
}

SteppingEntry run_entry(double start, std::uint64_t first,
                        const PlannedRun& run) {
  SteppingEntry entry{};
  entry.start = start;
  entry.first = first;
  entry.count = run.count;
  entry.first_position = run.position;
  entry.increment = run.increment;
  entry.unit_exponent = run.unit_exponent;
  set_unit_scale(&entry);
  set_reciprocal(&entry);
  return entry;
}

SteppingEntry single_step_entry(double start, std::uint64_t first) {
  SteppingEntry entry{};
  entry.start = start;
  entry.first = first;
  entry.count = 1;
  entry.unit_scale_high = 1.0;
  entry.unit_scale_low = 1.0;
  return entry;
}

}  // namespace

int build_stepping_plan(double min_x, double max_x, double width,
                        SteppingPlan* plan) {
  *plan = SteppingPlan{};
  plan->min_x = min_x;
  if (width < 0.0)
    return -1;
  double lower = min_x;
  std::uint64_t index = 0;
  auto finish = [&](SteppingStop stop) {
    plan->interval_count = index;
    plan->final_lower = lower;
    plan->stop = stop;
    prepare_lookup(plan);
    return 0;
  };
  // NaN bounds, or min_x above max_x: the first step test already fails.
  if (!(min_x <= max_x))
    return finish(SteppingStop::kPassedMax);

  // Try a run in this binade, else take one step.
  for (;;) {
    if (plan->entries.size() >= kEntryGuard)
      return -1;
    PlannedRun run;
    if (plan_run(lower, width, max_x, &run)) {
      if (run.count > 0) {
        plan->entries.push_back(run_entry(lower, index, run));
        index += run.count;
        lower = run.end;
      }
      if (run.stop)
        return finish(*run.stop);
      continue;
    }
    double next = 0.0;
    if (std::optional<SteppingStop> stop =
            take_step(lower, width, max_x, &next))
      return finish(*stop);
    plan->entries.push_back(single_step_entry(lower, index));
    ++index;
    lower = next;
  }
}

void keep_last_stretch(SteppingPlan* plan, double max_x) {
  if (!(plan->final_lower <= max_x))
    return;
  plan->entries.push_back(
      single_step_entry(plan->final_lower, plan->interval_count));
  ++plan->interval_count;
  plan->final_lower = std::nextafter(max_x, HUGE_VAL);
  prepare_lookup(plan);
}

double lower_bound_of(const SteppingPlan& plan, std::uint64_t k) {
  if (k >= plan.interval_count)
    return plan.final_lower;
  if (plan.multiplied)
    return first_member(*plan.multiplied, k);
  auto after =
      std::upper_bound(plan.entries.begin(), plan.entries.end(), k,
                       [](std::uint64_t wanted, const SteppingEntry& entry) {
                         return wanted < entry.first;
                       });
  return entry_lower_bound(*(after - 1), k);
}
