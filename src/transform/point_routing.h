// The binning pass's traffic: every record of the file is read once, its
// interval located, and the point handed to the shard that owns that
// interval, each shard receiving its points in file order.  What a shard
// does with them is its sink's business (interval_bins.h).
//
// The protocol, in short.  Workers claim windows of consecutive records
// from one counter, read them, locate each point's interval and route the
// window's points into a slot of a ring, grouped by shard.  Every shard
// consumes the ring's windows strictly in window order, which keeps each
// interval's points in file order: a shard is taken by whichever worker
// wins its try-lock after publishing a window, and consumes every window
// that is ready for it in one go.  Nobody waits for a shard: a worker that
// loses the try-lock goes on, and the holder looks once more for ready
// windows after letting go, so no published window is left behind.  A
// slot is refilled only when every shard has consumed it; only a worker
// that gets a whole ring ahead of the slowest window waits, helping the
// shards meanwhile.  The one wait of every worker is at the end of the
// pass, for the last shards to finish.

#ifndef VELMARIT_TRANSFORM_POINT_ROUTING_H_
#define VELMARIT_TRANSFORM_POINT_ROUTING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "point_field/field_view.h"
#include "transform/record_windows.h"
#include "transform/stepping_plan.h"

// A point on its way to its shard: its interval, counted from the first
// interval of the pass's range, and its coordinates.
struct RoutedPoint {
  std::uint64_t index;
  double x;
  double y;
};

// The stepped intervals [first, end) that one pass bins; points of other
// intervals, or of none, are passed over.
struct IntervalRange {
  std::uint64_t first;
  std::uint64_t end;
};

// Which shard owns an interval of the range.  Dense ranges interleave the
// intervals one by one (shard = index mod shards), so that neighbouring
// intervals, which sorted fields fill one after another, are summed by
// different workers.  Sparse ranges are cut into groups of consecutive
// intervals at the given starts, dealt round the shards the same way,
// so that each shard's intervals come out in order group by group.
struct ShardLayout {
  unsigned shard_bits = 0;                  // 2^shard_bits shards
  std::vector<std::uint64_t> group_starts;  // empty: one interval a group

  unsigned shards() const { return 1u << shard_bits; }

  // The group of |index|: the index itself, or the last group starting at
  // or below it.
  std::uint64_t group_of(std::uint64_t index) const;
};

// Receives each shard's points.  Calls for one shard never overlap, and
// reach it in file order; calls for different shards run at the same time.
class ShardSink {
 public:
  virtual ~ShardSink() = default;

  // Points of |shard| from one window, in file order.  A status other than
  // kDone stops the pass with that status.
  virtual PassStatus take(unsigned shard, const RoutedPoint* points,
                          std::size_t count) = 0;

  // Called once per shard after its last window.
  virtual PassStatus finish(unsigned shard) = 0;
};

// A window's records, their routed copies and the shard's batch they
// join stay within the caches of the cores that pass them on; a smaller
// window costs less memory per worker and per ring slot.
inline constexpr std::size_t kMaxWindowRecords = 1 << 12;  // 64 KiB
inline constexpr std::size_t kMinWindowRecords = 1 << 10;

// Shards a range is cut into at most.
inline constexpr unsigned kMostShards = 256;

struct RoutingJob {
  const FieldView* field;
  const SteppingPlan* plan;
  IntervalRange range;
  const ShardLayout* layout;
  unsigned workers;
  // Records of a window at most, from kMinWindowRecords to
  // kMaxWindowRecords.
  std::size_t most_window_records = kMaxWindowRecords;
};

// The bytes the pass holds beside the sink's tables, at most, with
// |workers| workers and windows of |window_records|: every worker's
// routing buffers and view of its window, and the ring's slots.
std::size_t routing_pass_bytes(unsigned workers, std::size_t window_records);

// Runs the pass.  Returns kDone once every shard has taken its points and
// finished; otherwise the first failure met (a failed read, a sink's
// status, kNoMemory for a buffer that could not be had, or kCancelled for
// the field's cancel flag seen before a window), after which no more
// points are read.
PassStatus route_points(const RoutingJob& job, ShardSink* sink);

#endif  // VELMARIT_TRANSFORM_POINT_ROUTING_H_
