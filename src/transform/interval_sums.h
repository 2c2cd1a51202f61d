// Sums every point of a field into the extended sums of its stepped
// interval.  Each interval's sums are formed in file order, exactly as the
// interval's own scan would form them, however many workers share the
// pass; memory grows with the occupied intervals, not the stepped ones.

#ifndef VELMARIT_TRANSFORM_INTERVAL_SUMS_H_
#define VELMARIT_TRANSFORM_INTERVAL_SUMS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/large_blocks.h"
#include "point_field/point_field.h"
#include "transform/extended_precision.h"
#include "transform/stepping_plan.h"

struct OccupiedInterval {
  std::uint64_t index;  // k of [L_k, L_k+1)
  Extended sum_x;
  Extended sum_y;
  std::uint64_t members;
};

// Points each worker locates per round of the pass; the default keeps a
// round's points, buckets and touched sums within the caches.
inline constexpr std::size_t kPointsPerWorkerRound = 8192;

// The occupied intervals in increasing index order, in consecutive parts:
// every interval of a part lies below those of the next.  (Parts are handed
// on as the workers made them; joining them would only copy.)
using OccupiedPart =
    std::vector<OccupiedInterval, LargeBlockAllocator<OccupiedInterval>>;
using OccupiedIntervals = std::vector<OccupiedPart>;

// True when the pass sums |interval_count| intervals of a field of
// |point_count| points in a dense table indexed by interval; otherwise it
// sums sorted slices, whose memory follows the points alone.
bool sums_in_dense_table(std::uint64_t interval_count, long point_count);

// Fills *occupied with every interval of |plan| that holds a point, using
// |workers| threads.
void sum_points_by_interval(
    const PointField& field, const SteppingPlan& plan, unsigned workers,
    OccupiedIntervals* occupied,
    std::size_t points_per_worker_round = kPointsPerWorkerRound);

#endif  // VELMARIT_TRANSFORM_INTERVAL_SUMS_H_
