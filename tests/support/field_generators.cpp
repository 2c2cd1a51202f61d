/*
 * Draws random point fields with an interval width to match, favouring layouts and widths where
 * rounding decides on which side of a bound a point falls. generate_case picks a shape for X,
 * measures the range and derives the width from it; generate_sorted_case filters and sorts such a
 * field. generate_sparse_case instead draws sites first and controls how many points share one.
 * They advance the caller's engine, so a field depends on the calls made before it.
 */
#include "support/field_generators.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double unit(std::mt19937_64& random) {
  // The top 53 bits fill a double exactly, giving 0 up to 1 - 2^-53, so 1 itself does not occur.
  return static_cast<double>(random() >> 11) * 0x1p-53;
}

// The gap to the next double away from zero: 2^-52 for 1, the least subnormal for 0. An infinite
// argument would give NaN, so generate_case replaces it beforehand.
double ulp_of(double x) {
  double magnitude = std::fabs(x);
  return std::nextafter(magnitude, kInf) - magnitude;
}

// Y values that exercise the sums: ordinary, spread over magnitudes, and
// now and then a special value.
double y_value(std::mt19937_64& random, bool specials) {
  if (specials) {
    switch (random() % 40) {
      case 0:
        return kNaN;
      case 1:
        return kInf;
      case 2:
        return -kInf;
      case 3:
        return -0.0;
      case 4:
        return std::numeric_limits<double>::denorm_min();
      default:
        break;
    }
  }
  // The scale runs from 2^-10 to 2^29, so addends of very different size meet in one sum and low
  // bits get lost.
  return (unit(random) - 0.5) *
         std::ldexp(1.0, static_cast<int>(random() % 40) - 10);
}

// As y_value, and with specials now and then a NaN of another kind:
// signaling, which the sum it reaches quiets, or negative, each with a
// payload.
double y_value_or_other_nan(std::mt19937_64& random, bool specials) {
  if (specials) {
    switch (random() % 40) {
      case 0:
        // The shift leaves 50 random bits, so the quiet bit 51 stays clear, and the final 1 keeps
        // the pattern from being infinity.
        return std::bit_cast<double>(0x7FF0000000000001 | (random() >> 14));
      case 1:
        return std::bit_cast<double>(0xFFF8000000000000 | (random() >> 13));
      default:
        break;
    }
  }
  return y_value(random, specials);
}

}  // namespace

GeneratedCase generate_case(std::mt19937_64& random, std::size_t size,
                            double target_intervals) {
  GeneratedCase c;
  c.points.resize(size);
  // Fields start between -1000 and 1000 and span 2^-8 to 2^15.
  double low = (unit(random) - 0.5) * 2000;
  double span = std::ldexp(1.0, static_cast<int>(random() % 24) - 8);
  bool specials = random() % 4 == 0;
  auto uniform = [&] { return low + unit(random) * span; };
  switch (random() % 11) {
    case 0:
      c.shape = "uniform";
      for (Point& p : c.points)
        p = {uniform(), y_value(random, specials)};
      break;
    case 1: {
      c.shape = "clustered";
      std::vector<double> centres(1 + random() % 6);
      for (double& centre : centres)
        centre = uniform();
      for (Point& p : c.points)
        p = {centres[random() % centres.size()] +
                 (unit(random) - 0.5) * span * 1e-3,
             y_value(random, specials)};
      break;
    }
    case 2:
    case 3: {
      c.shape = random() % 2 ? "sorted" : "reversed";
      for (Point& p : c.points)
        p = {uniform(), y_value(random, specials)};
      std::sort(c.points.begin(), c.points.end(),
                [](const Point& a, const Point& b) {
                  return std::tie(a.x, a.y) < std::tie(b.x, b.y);
                });
      if (c.shape == "reversed")
        std::reverse(c.points.begin(), c.points.end());
      break;
    }
    case 4: {
      c.shape = "duplicates";
      std::vector<double> values(1 + random() % 20);
      for (double& value : values)
        value = uniform();
      for (Point& p : c.points)
        p = {values[random() % values.size()], y_value(random, specials)};
      break;
    }
    case 5:
      c.shape = "crossing zero";
      for (Point& p : c.points)
        p = {(unit(random) - 0.5) * span, y_value(random, specials)};
      break;
    case 6:
      c.shape = "subnormal";
      for (Point& p : c.points) {
        // The mask keeps the fraction and the lowest exponent bit, so X is subnormal or in the
        // first normal binade, where the spacing is the same.
        auto bits = random() % (std::uint64_t{1} << 54);
        double x = std::bit_cast<double>(bits & 0x001FFFFFFFFFFFFF);
        p = {random() % 2 ? -x : x, y_value(random, specials)};
      }
      break;
    case 7:
      c.shape = "huge magnitudes";
      // The scale stops at 2^1022 and the factor at one half, so the difference of two such X does
      // not overflow and the range stays finite.
      for (Point& p : c.points)
        p = {(unit(random) - 0.5) *
                 std::ldexp(1.0, 1000 + static_cast<int>(random() % 23)),
             y_value(random, specials)};
      break;
    case 8:
      c.shape = "special X";
      for (Point& p : c.points) {
        switch (random() % 12) {
          case 0:
            p.x = kNaN;
            break;
          case 1:
            p.x = -0.0;
            break;
          case 2:
            p.x = 0.0;
            break;
          default:
            p.x = (unit(random) - 0.5) * span;
            break;
        }
        p.y = y_value(random, true);
      }
      break;
    case 9:
      c.shape = "on a grid";
      // At most 64 distinct X, a 64th of the span apart, so many points share one.
      for (Point& p : c.points)
        p = {low + std::floor(unit(random) * 64) * span / 64,
             y_value(random, specials)};
      break;
    default:
      c.shape = "powers of two";
      for (Point& p : c.points)
        p = {std::ldexp(random() % 2 ? 1.0 : 1.5,
                        static_cast<int>(random() % 20) - 10) *
                 (random() % 3 == 0 ? -1 : 1),
             y_value(random, specials)};
      break;
  }
  // The check for an empty field also keeps the modulo from dividing by zero.
  if (!c.points.empty() && random() % 16 == 0)
    c.points[random() % c.points.size()].x = kInf;  // infinite bounds

  // Comparisons with NaN are false, so such X do not touch the bounds. With no usable X they stay
  // at +infinity and -infinity, their difference is not finite, and the range becomes 1.
  double min_x = kInf;
  double max_x = -kInf;
  for (const Point& p : c.points) {
    if (p.x < min_x)
      min_x = p.x;
    if (p.x > max_x)
      max_x = p.x;
  }
  double range = std::isfinite(max_x - min_x) ? max_x - min_x : 1.0;
  double width = range / target_intervals;
  double reference = std::max(std::fabs(min_x), std::fabs(max_x));
  if (!std::isfinite(reference))
    reference = 1.0;
  switch (random() % 6) {
    // At least one ulp, so a width far below the spacing of the doubles does not round to 0.
    case 0: {  // whole ulps of the field's largest magnitude
      double whole = std::max(1.0, std::round(width / ulp_of(reference)));
      width = whole * ulp_of(reference);
      break;
    }
    // Added to the reference, such a width ends halfway between two doubles, as long as the sum
    // stays in the same binade.
    case 1: {  // whole ulps plus half an ulp: the midpoint of the rounding
      double step = ulp_of(reference);
      width = (std::max(0.0, std::round(width / step)) + 0.5) * step;
      break;
    }
    case 2:
      // A change of up to 0.05 percent, which moves the width off an exact fraction of the range.
      width *= 1 + (unit(random) - 0.5) * 1e-3;
      break;
    case 3:
      width = std::nextafter(width, random() % 2 ? kInf : 0.0);
      break;
    default:
      break;
  }
  // Catches what the steps above can leave, such as 0 when the points share one X; the result is
  // positive and finite.
  c.width = width > 0 && std::isfinite(width) ? width : 1.0;
  return c;
}

GeneratedCase generate_sparse_case(std::mt19937_64& random, std::size_t size,
                                   double target_intervals) {
  GeneratedCase c;
  const double low = (unit(random) - 0.5) * 2000;
  const double span = std::ldexp(1.0, static_cast<int>(random() % 24) - 8);
  const bool specials = random() % 3 == 0;
  const bool crossing_zero = random() % 4 == 0;
  // Crossing zero centres the sites on 0, otherwise they lie within |span| above |low|.
  auto anywhere = [&] {
    return crossing_zero ? (unit(random) - 0.5) * span
                         : low + unit(random) * span;
  };
  std::vector<double> sites;
  switch (random() % 5) {
    case 0:
      c.shape = "one crowded interval";
      sites.resize(1 + random() % 30);
      break;
    case 1:
      c.shape = "few sites";
      sites.resize(1 + random() % 8);
      break;
    case 2:
      c.shape = "many sites";
      sites.resize(1 + size / (1 + random() % 4));
      break;
    case 3:
      // Nearly every interval of one point, as where the width is far
      // below the spacing of the points.
      c.shape = "single points";
      // One site for each point, so that sites[i] below is valid for each index.
      sites.resize(size);
      break;
    default:
      // Most intervals of one point, a few of many.
      c.shape = "mixed single and crowded";
      sites.resize(size);
      break;
  }
  for (double& site : sites)
    site = anywhere();
  // The ends of the range, so that it spans about |span|.
  sites.push_back(crossing_zero ? -span / 2 : low);
  sites.push_back(crossing_zero ? span / 2 : low + span);
  // The two ends were just added, so the list is not empty even when |size| is 0.
  const std::size_t crowded = random() % sites.size();
  const bool singles = c.shape == "single points";
  c.points.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    Point& p = c.points[i];
    // Below 56 of 64 the shape decides; 56 to 58 bring in a NaN, a zero or a neighbour where
    // allowed, and the remaining draws reuse a random site, so even the single-point shapes get a
    // few shared intervals.
    std::uint64_t draw = random() % 64;
    if (c.shape == "one crowded interval" && draw < 56)
      p.x = sites[crowded];
    else if (c.shape == "mixed single and crowded" && draw < 8)
      p.x = sites[random() % std::min<std::size_t>(4, sites.size())];
    else if ((singles || c.shape == "mixed single and crowded") && draw < 56)
      p.x = sites[i];  // its own site, which no other point has
    else if (draw == 56 && specials)
      p.x = kNaN;
    else if (draw == 57 && (specials || crossing_zero))
      p.x = random() % 2 ? -0.0 : 0.0;
    else if (draw == 58)  // a neighbour, most likely in the same interval
      p.x = std::nextafter(sites[random() % sites.size()], kInf);
    else
      p.x = sites[random() % sites.size()];
    p.y = y_value_or_other_nan(random, specials);
  }
  // Nothing here replaces an unusable width as generate_case does, so |target_intervals| must be
  // positive and finite.
  double width = span / target_intervals;
  if (random() % 3 == 0)  // whole ulps of the range's largest magnitude
    width = std::max(1.0, std::round(width / ulp_of(low + span))) *
            ulp_of(low + span);
  c.width = width;
  return c;
}

// Large fields hold 40000 to 69999 points in about 1 to 40 intervals, small ones 1 to 3000 points
// before the filter.
GeneratedCase generate_sorted_case(std::mt19937_64& random, bool large) {
  GeneratedCase c = generate_case(
      random, large ? 40000 + random() % 30000 : 1 + random() % 3000,
      1 + static_cast<double>(random() % (large ? 40 : 3000)));
  // x != x holds for NaN alone. They must go before the sort, whose comparison would not be a
  // consistent order with them; the width still fits, since NaNs did not count in the range.
  std::erase_if(c.points, [](const Point& p) { return p.x != p.x; });
  // Stable, so points of equal X, -0 and +0 included, keep the order in which their Y values were
  // drawn.
  std::stable_sort(c.points.begin(), c.points.end(),
                   [](const Point& a, const Point& b) { return a.x < b.x; });
  return c;
}
