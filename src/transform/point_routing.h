// The binning pass's traffic: every record of the file is read once and
// its point handed to the shard that owns its interval, each shard
// receiving its points in file order.  What a shard does with them is its
// sink's business (interval_bins.h).  A dense pass's shards are owners of
// contiguous intervals (interval_owners.h): the router tells the owner
// from X alone and moves X and Y, and the owner locates the interval.  A
// sparse pass's router locates every point and moves its interval along.
//
// The protocol.  Workers claim windows of consecutive records from one
// counter, read them, and route each window's points into a slot of a
// ring, grouped by shard.  Every shard takes the ring's windows strictly in
// window order, which keeps each interval's points in file order.  A shard
// is taken by whichever worker wins its try-lock, and it takes every window
// that is ready for it in one go.  Routers route into buffers of their
// own and publish a window by swapping their buffer into its slot, which
// lets a worker that finds the pass stalled route the window every shard
// waits for itself: a router descheduled in the middle of a window then
// holds up nobody for long.  Nobody waits for a shard: a worker that
// loses the try-lock goes on, and the holder looks once more for ready
// windows after letting go, so no published window is left behind.  Each
// worker feeds its own shards first and the others only when it has
// nothing else to do.  Only a worker a whole ring ahead of the slowest
// shard waits, helping the shards meanwhile, and every worker waits at the
// end of the pass for the last shards to finish.
//
// Its invariants, which the memory orders in point_routing.cpp name:
//  1. Window w lives in slot w mod ring size, whose one word names the
//     window published there and the buffer that holds it.  A worker
//     routes window w, and takes the slot's buffer back, only once the
//     slot's free_for reads w: every shard has taken window w - ring size,
//     and nobody reads that buffer any more.  There are as many buffers as
//     slots and workers; each is in one slot or in one worker's hands.
//  2. A buffer's points, starts and count are written only by the worker
//     holding it, all before it publishes them: a compare-and-swap of the
//     slot's word from window w - ring size to w and its buffer.  Of two
//     workers routing one window (a router and a rescuer, 7) the first to
//     swap publishes and the other keeps its buffer; both routed the same
//     records the same way.  A shard reads a buffer only after it has seen
//     the slot's word name it with its window.
//  3. A shard is held by at most one worker at a time (its held flag,
//     taken by exchange).  Only the holder calls the sink for it and moves
//     its next_window, one window at a time, in increasing order.
//  4. A published buffer's unconsumed counts the shards yet to take its
//     window; the shard that takes it to zero frees the slot for
//     w + ring size.
//  5. A published window is never left untaken for good: its publisher
//     announces it (6), and every worker that then finds the shard held
//     looks after that publishing; the holder, after letting go, looks once
//     more at the window it would take next.  The stores (publishing,
//     letting go) and the looks are in one total order (sequentially
//     consistent), so the holder's look sees a window that a look at the
//     held shard missed.  Until a worker is idle it feeds only its own
//     shards, which their own workers reach after their next window.
//  6. A worker sleeps only when it found nothing to take after the last
//     announcement it saw, and everything its wait may be waiting for (a
//     window published, a slot freed, a shard finished, the pass stopped)
//     announces itself on the one progress count before the sleeper could
//     miss it.  A sleep is bounded (ProgressSignal), so that a stall is
//     seen.
//  7. A worker whose sleep ended with no announcement at all may route the
//     first window that a shard waits for and nobody has published, once
//     its slot is free for it (1), and only one such rescuer a window (its
//     slot's rescued claim).  The shards still take every window once, in
//     order, from whichever buffer won (2): the bits are the same.

#ifndef VELMARIT_TRANSFORM_POINT_ROUTING_H_
#define VELMARIT_TRANSFORM_POINT_ROUTING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "point_field/field_view.h"
#include "transform/record_windows.h"
#include "transform/stepping_plan.h"

// A point on its way to a sparse pass's shard: its interval, counted from
// the first interval of the pass's range, and its coordinates.
struct RoutedPoint {
  std::uint64_t index;
  double x;
  double y;
};

// A point on its way to a dense pass's owner, which locates it itself.
struct OwnedPoint {
  double x;
  double y;
};

struct IntervalOwners;

// The stepped intervals [first, end) that one pass bins; points of other
// intervals, or of none, are passed over.
struct IntervalRange {
  std::uint64_t first;
  std::uint64_t end;
};

// Which shard of a sparse pass owns an interval of the range: the range is
// cut into groups of consecutive intervals at the given starts, dealt round
// the shards (group mod shards), so that each shard's intervals come out in
// order group by group.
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
template <typename Point>
class PointSink {
 public:
  virtual ~PointSink() = default;

  // Points of |shard| from one window, in file order, at most a window's
  // records of them.  A status other than kDone stops the pass with that
  // status.
  virtual PassStatus take(unsigned shard, const Point* points,
                          std::size_t count) = 0;

  // Called once per shard after its last window.
  virtual PassStatus finish(unsigned shard) = 0;
};

using ShardSink = PointSink<RoutedPoint>;
using OwnerSink = PointSink<OwnedPoint>;

// A window's records, their routed copies and the shard's batch they
// join stay within the caches of the cores that pass them on; a smaller
// window costs less memory per worker and per ring slot.  The usual
// window is the largest of a field of a few ten million points; only a
// field that holds many rings of larger windows gets them
// (routing_window_records()).
inline constexpr std::size_t kMaxWindowRecords = 1 << 13;    // 128 KiB
inline constexpr std::size_t kUsualWindowRecords = 1 << 12;  // 64 KiB
inline constexpr std::size_t kMinWindowRecords = 1 << 10;

// A window grows past the usual one only while the field holds this many
// rings of the larger windows: the ring fills at the start of a pass and
// drains at its end, and that is the time larger windows lose.
inline constexpr std::size_t kRingsForLargerWindows = 32;

// Called, when set, with the number of every window a worker has routed,
// before it publishes it: tests hold a router up there, as though it were
// descheduled in the middle of a window.  Set only while no pass runs.
using WindowRoutedHook = void (*)(std::size_t window);
inline WindowRoutedHook window_routed_hook = nullptr;

// Shards a range is cut into at most: the router numbers them in 16 bits.
inline constexpr unsigned kMostShards = 256;

struct RoutingJob {
  const FieldView* field;
  const SteppingPlan* plan;
  IntervalRange range;
  const ShardLayout* layout;     // a sparse pass's shards, or
  const IntervalOwners* owners;  // a dense pass's owners
  unsigned workers;
  // Records of a window at most, from kMinWindowRecords to
  // kMaxWindowRecords.
  std::size_t most_window_records = kMaxWindowRecords;
};

// The records of a window of a pass over |records| records with |workers|
// workers, at most |most_window_records| (taken from kMinWindowRecords to
// kMaxWindowRecords) and never more than the records: a quarter of each
// worker's share of them, from kMinWindowRecords to kUsualWindowRecords,
// and twice as many, again and again, while the field holds
// kRingsForLargerWindows rings of the doubled windows.  A larger window
// gives each owner more points a take to spread the take's fixed costs
// over, but fills and drains the ring more slowly.
std::size_t routing_window_records(RecordIndex records, unsigned workers,
                                   std::size_t most_window_records);

// The bytes the pass holds beside the sink's tables, at most, with
// |workers| workers and windows of |window_records|: every worker's
// routing buffers and view of its window, and the ring's slots.
std::size_t routing_pass_bytes(unsigned workers, std::size_t window_records);

// Runs the pass: a sparse one by |job|'s layout into a ShardSink, a dense
// one by its owners into an OwnerSink.  Returns kDone once every shard has
// taken its points and finished; otherwise the first failure met (a failed
// read, a sink's status, kNoMemory for a buffer that could not be had, or
// kCancelled for the field's cancel flag seen before a window), after which
// no more points are read.
PassStatus route_points(const RoutingJob& job, ShardSink* sink);
PassStatus route_points(const RoutingJob& job, OwnerSink* sink);

#endif  // VELMARIT_TRANSFORM_POINT_ROUTING_H_
