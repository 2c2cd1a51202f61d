// The multiplied rule, a second way of cutting the X axis into intervals
// of one width beside the stepping (stepping_plan.h): the rule of the
// numpy and pandas idiom.  A point is in interval
// k = floor((x - origin) / width), the difference and the quotient each
// rounded to double, and interval k's bounds are reported as
// origin + k * width, rounded once.  Both rules agree where nothing
// rounds; elsewhere they differ, and neither is the other computed better.
//
// The quotient never decreases as x grows, so interval k's members are
// the doubles from its first member up to the next interval's first
// member, excluded: a plan of this rule locates points and gives lower
// bounds as a stepped plan does, and every pass runs on it unchanged.
// Those first members are where the rule puts its cuts; the reported
// bounds may lie an ulp or more beside them, as the idiom's own do.
//
// The intervals are 0 up to K - 1, K the interval of the largest X;
// interval K, which holds the largest X, is the stretch left out or kept
// (keep_last_multiplied_stretch), as the stepping's last stretch is.

#ifndef VELMARIT_TRANSFORM_MULTIPLIED_RULE_H_
#define VELMARIT_TRANSFORM_MULTIPLIED_RULE_H_

#include <cmath>
#include <cstdint>

struct SteppingPlan;

struct MultipliedRule {
  double origin;
  double width;  // above 0
};

// Intervals a plan of this rule may count: up to 2^53, every quotient's
// floor is a distinct integer and every index a double exactly.
inline constexpr std::uint64_t kMostMultipliedIntervals = std::uint64_t{1}
                                                          << 53;

// floor((x - origin) / width) in double; -0 for the quotients that
// round to -0, which are in interval 0.
inline double multiplied_quotient(const MultipliedRule& rule, double x) {
  return std::floor((x - rule.origin) / rule.width);
}

// The interval of an x that a plan of this rule holds (between its
// min_x and its final lower bound).
inline std::uint64_t multiplied_interval(const MultipliedRule& rule, double x) {
  return static_cast<std::uint64_t>(multiplied_quotient(rule, x));
}

// origin + k * width, rounded once: interval k's reported lower bound.
double multiplied_bound(const MultipliedRule& rule, std::uint64_t k);

// The least double in interval k or above it, for k <= 2^53.
double first_member(const MultipliedRule& rule, std::uint64_t k);

// Builds the plan of the rule from |origin| for the largest X |max_x|,
// both finite, and a finite |width| above 0: K intervals, where K is the
// interval of max_x, min_x the first member of interval 0 and the final
// lower bound that of interval K.  With max_x in no interval (its
// quotient below 0) the plan has none, its min_x and final lower bound
// |origin|.  Returns 0, or -1 for another width or when K would be
// 2^53 or more (or the quotient infinite): the rule cannot count that far.
int build_multiplied_plan(double origin, double max_x, double width,
                          SteppingPlan* plan);

// Makes interval K, from its first member up to and including |max_x|, an
// interval of the plan: interval_count K + 1, the final lower bound the
// double above max_x.  Does nothing to a plan without intervals.
void keep_last_multiplied_stretch(SteppingPlan* plan, double max_x);

#endif  // VELMARIT_TRANSFORM_MULTIPLIED_RULE_H_
