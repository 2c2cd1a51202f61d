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

#include <cstdint>
#include <vector>

// A stretch of consecutive intervals.  A single step has count 1 and
// increment 0.  A run's lower bounds are
// (first_position + j * increment) * 2^unit_exponent for j < count.
struct SteppingEntry {
  double start;                // lower bound of its first interval
  std::uint64_t first;         // index of its first interval
  std::uint64_t count;         // number of intervals
  std::int64_t first_position; // runs: start / 2^unit_exponent
  std::uint64_t increment;     // runs: units between bounds
  int unit_exponent;           // runs: the binade's ulp is 2^unit_exponent
  // Division by |increment| of offsets below 2^54, as a multiply and shift.
  std::uint64_t reciprocal;
  int reciprocal_shift;
};

enum class SteppingStop {
  kPassedMax,  // the next step sum lay above max_x, or was NaN
  kStalled,    // a passing step would leave the lower bound where it is
};

struct SteppingPlan {
  double min_x = 0.0;
  std::vector<SteppingEntry> entries;
  std::vector<double> starts;  // entries[i].start, for the search
  std::uint64_t interval_count = 0;  // K: intervals stepped before the stop
  double final_lower = 0.0;  // the lower bound where the stepping stops
  SteppingStop stop = SteppingStop::kPassedMax;
};

inline constexpr std::uint64_t kNoInterval = ~std::uint64_t{0};

// Builds the plan for finite bounds and a width that is not negative (0,
// -0, +inf and NaN included).  Returns 0, or -1 for a negative width or if
// the walk needed more entries than any real walk can, which would mean a
// logic error: the caller then steps plainly.
int build_stepping_plan(double min_x, double max_x, double width,
                        SteppingPlan* plan);

// Index k of the interval [L_k, L_k+1) holding x, or kNoInterval when x is
// below min_x, at or above the final lower bound, or NaN.
std::uint64_t locate_interval(const SteppingPlan& plan, double x);

// L_k for 0 <= k <= interval_count (L_K is the final lower bound).
double lower_bound_of(const SteppingPlan& plan, std::uint64_t k);

#endif  // VELMARIT_TRANSFORM_STEPPING_PLAN_H_
