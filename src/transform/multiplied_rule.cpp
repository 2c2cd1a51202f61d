#include "transform/multiplied_rule.h"

#include <bit>
#include <limits>

#include "transform/stepping_plan.h"

namespace {

// Doubles in order of their values and back (ordered_key's inverse).
double from_ordered_key(std::uint64_t key) {
  return std::bit_cast<double>(
      (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// Whether x is in interval k or above it.  -0 >= 0, so a quotient that
// rounds to -0 is in interval 0.
bool at_or_above(const MultipliedRule& rule, double x, std::uint64_t k) {
  return multiplied_quotient(rule, x) >= static_cast<double>(k);
}

}  // namespace

double multiplied_bound(const MultipliedRule& rule, std::uint64_t k) {
  return std::fma(static_cast<double>(k), rule.width, rule.origin);
}

double first_member(const MultipliedRule& rule, std::uint64_t k) {
  // The quotient never decreases with x: the doubles at or above interval
  // k are those from some key up.  -inf is below every interval and +inf
  // above, so the search keeps below_key false and above_key true.  It
  // starts at the reported bound, which the first member lies near unless
  // the difference x - origin rounds coarsely there.
  std::uint64_t below_key =
      ordered_key(-std::numeric_limits<double>::infinity());
  std::uint64_t above_key =
      ordered_key(std::numeric_limits<double>::infinity());
  const double guess = multiplied_bound(rule, k);
  if (std::isfinite(guess)) {
    const std::uint64_t guess_key = ordered_key(guess);
    const bool above = at_or_above(rule, guess, k);
    (above ? above_key : below_key) = guess_key;
    // Gallop away from the guess until the answer is bracketed.
    for (std::uint64_t reach = 1; reach < (std::uint64_t{1} << 62);
         reach *= 2) {
      if (above) {
        if (guess_key - below_key <= reach)
          break;
        const std::uint64_t key = guess_key - reach;
        if (!at_or_above(rule, from_ordered_key(key), k)) {
          below_key = key;
          break;
        }
        above_key = key;
      } else {
        if (above_key - guess_key <= reach)
          break;
        const std::uint64_t key = guess_key + reach;
        if (at_or_above(rule, from_ordered_key(key), k)) {
          above_key = key;
          break;
        }
        below_key = key;
      }
    }
  }
  while (above_key - below_key > 1) {
    const std::uint64_t middle = below_key + (above_key - below_key) / 2;
    if (at_or_above(rule, from_ordered_key(middle), k))
      above_key = middle;
    else
      below_key = middle;
  }
  return from_ordered_key(above_key);
}

int build_multiplied_plan(double origin, double max_x, double width,
                          SteppingPlan* plan) {
  *plan = SteppingPlan{};
  if (!(width > 0) || !std::isfinite(width) || !std::isfinite(origin) ||
      !std::isfinite(max_x))
    return -1;
  const MultipliedRule rule{origin, width};
  plan->multiplied = rule;
  plan->stop = SteppingStop::kPassedMax;
  const double last = multiplied_quotient(rule, max_x);
  if (!(last >= 0)) {
    plan->min_x = origin;
    plan->final_lower = origin;
    return 0;
  }
  if (!(last < static_cast<double>(kMostMultipliedIntervals)))
    return -1;
  plan->interval_count = static_cast<std::uint64_t>(last);
  plan->min_x = first_member(rule, 0);
  plan->final_lower = first_member(rule, plan->interval_count);
  return 0;
}

void keep_last_multiplied_stretch(SteppingPlan* plan, double max_x) {
  if (!(plan->final_lower <= max_x))
    return;
  ++plan->interval_count;
  plan->final_lower = std::nextafter(max_x, HUGE_VAL);
}
