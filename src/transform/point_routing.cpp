#include "transform/point_routing.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>
#include <type_traits>

#include "platform/large_blocks.h"
#include "platform/mapping_faults.h"
#include "platform/progress_signal.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"
#include "transform/interval_owners.h"

namespace {

constexpr std::size_t kNoWindow = ~std::size_t{0};

// A shard's place in the window order.  next_window is written only by
// whoever holds the shard (invariant 3); others read it to see whether the
// shard has work before trying to take it.  finished belongs to the holder.
struct alignas(64) ShardTurn {
  std::atomic<bool> held{false};
  std::atomic<std::size_t> next_window{0};
  bool finished = false;
};

// One window's points, grouped by shard: shard s has
// points[starts[s] .. starts[s + 1]).  A buffer belongs to the worker
// routing into it until it is published in a slot, and to the slot until
// a publisher of the slot's next window takes it back in exchange for its
// own (invariant 1).
template <typename Point>
struct RoutedWindow {
  alignas(64) std::atomic<unsigned> unconsumed{0};  // shards yet to take it
  AlignedBlock<std::uint32_t> starts;
  AlignedBlock<Point> points;
};

// What a slot holds, in one word so that one compare-and-swap publishes a
// window and decides between two workers routing it: the window's number
// plus the ring's size (so that the word a slot starts with names the
// window a ring before its first) above the buffer's number.
constexpr unsigned kBufferBits = 16;
constexpr std::uint64_t kBufferMask = (std::uint64_t{1} << kBufferBits) - 1;

struct alignas(64) RingSlot {
  std::atomic<std::uint64_t> content{0};
  std::atomic<std::size_t> free_for{0};  // the window that may fill it
  // The last window a rescuer claimed here, plus one; 0 for none.
  std::atomic<std::size_t> rescued{0};
};

// How long nothing must happen before an idle worker takes the pass for
// stalled and routes the window the shards wait for itself: many times a
// window's routing, well below the time slice of a descheduled worker.
constexpr long kStallNanoseconds = 100'000;
// An idle worker that found nothing to rescue looks again after twice as
// long, up to this, until something happens.
constexpr long kMostIdleNanoseconds = 3'200'000;

// What one worker needs to route a window.
struct RouterBuffers {
  AlignedBlock<std::uint64_t> indices;
  AlignedBlock<std::uint16_t> shards;
  AlignedBlock<std::uint32_t> counts;
};

// Enough slots that a worker is rarely a whole ring ahead of the slowest
// window; a power of two, for slot_of().
std::size_t ring_slots(unsigned workers) {
  return std::bit_ceil(8 * std::size_t{std::max(1u, workers)});
}

template <typename Point>
class RoutingPass {
 public:
  RoutingPass(const RoutingJob& job, PointSink<Point>* sink,
              std::size_t window_records)
      : job_(job),
        sink_(sink),
        shards_(shards_of(job)),
        windows_(job.field->point_count(), window_records),
        // Never more slots than windows: a small pass allocates no slot
        // it cannot fill.
        ring_size_(std::min(ring_slots(job.workers),
                            std::bit_ceil(windows_.windows()))),
        ring_(ring_size_),
        // One buffer in every slot and one in every worker's hands.
        buffers_(ring_size_ + std::max(1u, job.workers)),
        turns_(shards_) {}

  bool allocate_ring() {
    for (std::size_t i = 0; i < ring_size_; ++i) {
      // Relaxed: no worker has started yet; starting them publishes it.
      ring_[i].free_for.store(i, std::memory_order_relaxed);
      // Slot i starts as though window i - ring size were published there,
      // in buffer i.
      ring_[i].content.store(std::uint64_t{i} << kBufferBits | i,
                             std::memory_order_relaxed);
    }
    for (RoutedWindow<Point>& buffer : buffers_) {
      buffer.starts = allocate_aligned<std::uint32_t>(shards_ + 1, kPageBytes);
      buffer.points =
          allocate_aligned<Point>(windows_.window_records(), kPageBytes);
      if (!buffer.starts || !buffer.points)
        return false;
    }
    return true;
  }

  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

  bool windows_numbered() const { return windows_.numbered(); }

  void work(unsigned worker) {
    try {
      RouterBuffers buffers;
      const std::size_t records = windows_.window_records();
      buffers.indices = allocate_aligned<std::uint64_t>(records, kPageBytes);
      buffers.shards = allocate_aligned<std::uint16_t>(records, kPageBytes);
      buffers.counts = allocate_aligned<std::uint32_t>(shards_ + 1, kPageBytes);
      if (!buffers.indices || !buffers.shards || !buffers.counts) {
        fail(PassStatus::kNoMemory);
        return;
      }
      // The worker's own shards; it feeds them after every window it
      // routes, and the others only when it has nothing else to do, so
      // that each shard's table mostly stays in one core's caches.
      const unsigned workers = std::max(1u, job_.workers);
      const unsigned first_shard = worker * shards_ / workers;
      const unsigned own_end = (worker + 1) * shards_ / workers;
      // The buffer this worker routes into; every worker starts with one
      // of its own, past the slots' ones.
      std::size_t spare = ring_size_ + worker;
      std::size_t window = 0;
      RecordIndex begin = 0;
      std::size_t count = 0;
      while (!stopped() && windows_.claim(&window, &begin, &count)) {
        Slot& slot = slot_of(window);
        // Waits for invariant 1; ends when the slowest shard has taken the
        // slot's last window, or the pass stops.  A rescuer may have routed
        // this window meanwhile, and the shards taken it: the slot is then
        // free for a later one.
        idle_until(
            [&] {
              // Acquire: the shards' reads of the old window come before
              // the router's stores into the buffer it will take back
              // (invariant 1).
              return slot.free_for.load(std::memory_order_acquire) >= window;
            },
            first_shard, buffers, &spare);
        if (stopped())
          return;
        if (job_.field->cancelled()) {
          fail(PassStatus::kCancelled);
          return;
        }
        // Relaxed: read just above with acquire, and changed since only by
        // the shards of this window, which a rescuer published.
        const bool rescued =
            slot.free_for.load(std::memory_order_relaxed) != window ||
            published(slot, window);
        if (!rescued &&
            !route_and_publish(window, begin, count, buffers, &spare))
          return;
        if (first_shard == own_end) {
          help(first_shard);  // a worker without shards of its own
        } else {
          for (unsigned shard = first_shard; shard < own_end; ++shard)
            drain(shard);
        }
      }
      // Ends when every shard has finished, or the pass stops.
      idle_until(
          [&] {
            // Acquire: the finished shards' sink calls come before the
            // pass's end, which the caller reads from.
            return finished_shards_.load(std::memory_order_acquire) == shards_;
          },
          first_shard, buffers, &spare);
    } catch (const std::bad_alloc&) {
      fail(PassStatus::kNoMemory);
    }
  }

  PassStatus status() const {
    // Acquire, though the workers have been joined, which already orders
    // their stores before this load.
    return static_cast<PassStatus>(status_.load(std::memory_order_acquire));
  }

 private:
  using Slot = RingSlot;

  std::uint64_t word_of(std::size_t window, std::size_t buffer) const {
    return (std::uint64_t{window} + ring_size_) << kBufferBits | buffer;
  }

  // Whether |slot| holds |window| now.  Sequentially consistent: acquires
  // the buffer's contents (invariant 2), and is a look of invariant 5.
  bool published(const Slot& slot, std::size_t window) const {
    return slot.content.load(std::memory_order_seq_cst) >> kBufferBits ==
           std::uint64_t{window} + ring_size_;
  }

  // Reads window |window| (|count| records from |begin|), routes it into
  // the buffer |*spare| and publishes it, unless someone else published it
  // first (invariant 2); a winner leaves its buffer in the slot and takes
  // the slot's old one as its spare.  False when the pass failed.
  bool route_and_publish(std::size_t window, RecordIndex begin,
                         std::size_t count, RouterBuffers& buffers,
                         std::size_t* spare) {
    FieldWindow points;
    if (!job_.field->see(begin, count, &points)) {
      fail(refused_view_status());
      return false;
    }
    RoutedWindow<Point>& buffer = buffers_[*spare];
    if (!points.read([&] { route(points, buffers, &buffer); })) {
      fail(PassStatus::kReadFailed);
      return false;
    }
    if (window_routed_hook != nullptr)
      window_routed_hook(window);
    // Relaxed: the buffer is still this worker's; the exchange below
    // publishes it.
    buffer.unconsumed.store(shards_, std::memory_order_relaxed);
    Slot& slot = slot_of(window);
    // Relaxed: only a guess at the word to replace; the exchange checks it.
    std::uint64_t old = slot.content.load(std::memory_order_relaxed);
    // The slot names the window a ring before until one of its routers
    // publishes (invariant 1: it was freed for this window).
    while (old >> kBufferBits == window) {
      // Sequentially consistent: releases the buffer's contents (invariant
      // 2), acquires the old buffer's last readers' work through free_for
      // already seen, and comes before the looks at the shards that follow
      // it in the one total order of invariant 5.
      if (slot.content.compare_exchange_weak(old, word_of(window, *spare),
                                             std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
        *spare = static_cast<std::size_t>(old & kBufferMask);
        announce();
        return true;
      }
    }
    return true;  // the other router won; this one's buffer stays its own
  }

  // The window the pass waits for when nothing happens: the first one not
  // published that some shard has yet to take, if its slot is free for
  // it; kNoWindow when there is none.
  std::size_t stalled_window() const {
    std::size_t oldest = kNoWindow;
    for (const ShardTurn& turn : turns_) {
      // Acquire: as in drain().
      std::size_t next = turn.next_window.load(std::memory_order_acquire);
      if (next < oldest && next < windows_.windows() &&
          !published(ring_[next & (ring_size_ - 1)], next))
        oldest = next;
    }
    if (oldest == kNoWindow)
      return kNoWindow;
    // Acquire: the old buffer's readers are done before the rescuer takes
    // it (invariant 1).
    if (ring_[oldest & (ring_size_ - 1)].free_for.load(
            std::memory_order_acquire) != oldest)
      return kNoWindow;
    return oldest;
  }

  // Routes the stalled window, if there is one and no other rescuer has
  // claimed it; true when it did.
  bool rescue(RouterBuffers& buffers, std::size_t* spare) {
    const std::size_t window = stalled_window();
    if (window == kNoWindow)
      return false;
    Slot& slot = slot_of(window);
    // Relaxed: the claim only keeps two rescuers from doing the same work;
    // publishing orders what matters.
    std::size_t rescued = slot.rescued.load(std::memory_order_relaxed);
    if (rescued > window || !slot.rescued.compare_exchange_strong(
                                rescued, window + 1, std::memory_order_relaxed))
      return false;
    const RecordIndex begin = RecordIndex{window} * windows_.window_records();
    const std::size_t count = records_up_to(begin, job_.field->point_count(),
                                            windows_.window_records());
    route_and_publish(window, begin, count, buffers, spare);
    return true;
  }

  // Window w's slot is w mod the ring's size (invariant 1), a power of two,
  // so the low bits of w pick it.
  Slot& slot_of(std::size_t window) { return ring_[window & (ring_size_ - 1)]; }

  static unsigned shards_of(const RoutingJob& job) {
    if constexpr (std::is_same_v<Point, OwnedPoint>)
      return job.owners->count();
    else
      return job.layout->shards();
  }

  // Relaxed: the stop carries no data (the status has its own order), and
  // a worker need only see it soon; a sleeper is woken by fail()'s announce.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Stops the pass, waking every sleeping worker so that it sees the stop.
  void fail(PassStatus status) {
    int expected = static_cast<int>(PassStatus::kDone);
    // Sequentially consistent by default, and rare: the first failure
    // wins, whatever order the others come in.
    status_.compare_exchange_strong(expected, static_cast<int>(status));
    // Release: whoever sees the stop sees the status set before it.
    stop_.store(true, std::memory_order_release);
    announce();
  }

  // Wakes the workers that sleep in idle_until: something they wait for may
  // have happened (invariant 6).
  void announce() { progress_.announce(); }

  // Feeds the shards until |done| holds or the pass stops.  A worker that
  // finds nothing to do spins a few microseconds at most, then sleeps until
  // the next window is published, a slot is freed or a shard finishes, so
  // that a worker whose shard is held by a descheduled one leaves it the
  // CPU.  Work ready for a shard is never left for good (invariant 5): a
  // publisher announces the window, which wakes the idle, and a holder that
  // lets go looks once more.  A sleep in which nothing at all happens
  // means that the pass is stalled, most likely on a router descheduled in
  // the middle of the window every shard waits for: the sleeper routes
  // that window itself (invariant 7).
  template <typename Done>
  void idle_until(Done done, unsigned first_shard, RouterBuffers& buffers,
                  std::size_t* spare) {
    long sleep = kStallNanoseconds;
    for (;;) {
      // Acquire (in seen()): what announced the count is seen by done()
      // and help().
      std::uint32_t seen = progress_.seen();
      if (done() || stopped())
        return;
      if (help(first_shard))
        continue;
      // Looking at every shard reads lines other workers write; while
      // idle only the one progress count is watched.
      if (progress_.wait_for_change(seen, sleep)) {
        sleep = kStallNanoseconds;
      } else if (!stopped() && !rescue(buffers, spare)) {
        // Stalled on something no rescue helps, a descheduled shard's
        // holder: look again less often.
        sleep = std::min(2 * sleep, kMostIdleNanoseconds);
      }
    }
  }

  // Finds the shard of every point of the window (shards_ for none), and
  // counts each shard's points.
  void find_shards(const FieldWindow& points, RouterBuffers& buffers) const {
    const std::size_t count = points.count();
    std::uint16_t* shard_of = buffers.shards.get();
    std::uint32_t* counts = buffers.counts.get();
    const unsigned shards = shards_;
    const FieldWindow::Coordinates in = points.coordinates();
    std::fill(counts, counts + shards + 1, 0u);
    if constexpr (std::is_same_v<Point, OwnedPoint>) {
      const OwnerLookup owners = job_.owners->lookup();
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned owner = owners.owner_of(in.x(i));
        const auto shard = static_cast<std::uint16_t>(
            owner == IntervalOwners::kNoOwner ? shards : owner);
        shard_of[i] = shard;
        ++counts[shard];
      }
    } else {
      std::uint64_t* indices = buffers.indices.get();
      const std::uint64_t first = job_.range.first;
      const std::uint64_t size = job_.range.end - job_.range.first;
      // 2^shard_bits shards: the group's low bits deal it round them.
      const std::uint64_t mask = shards_ - 1;
      const ShardLayout& layout = *job_.layout;
      for (std::size_t i = 0; i < count; ++i) {
        // Points of no interval (kNoInterval) and of intervals outside the
        // range all land at or beyond |size|.
        std::uint64_t index = locate_interval(*job_.plan, in.x(i)) - first;
        indices[i] = index;
        auto shard = static_cast<std::uint16_t>(
            index >= size ? shards : layout.group_of(index) & mask);
        shard_of[i] = shard;
        ++counts[shard];
      }
    }
  }

  // Sorts the window's points into the slot by shard, keeping file order
  // within each shard.
  void route(const FieldWindow& points, RouterBuffers& buffers,
             RoutedWindow<Point>* slot) {
    const std::size_t count = points.count();
    std::uint16_t* shard_of = buffers.shards.get();
    std::uint32_t* counts = buffers.counts.get();
    find_shards(points, buffers);
    std::uint32_t* starts = slot->starts.get();
    std::uint32_t at = 0;
    for (unsigned s = 0; s < shards_; ++s) {
      starts[s] = at;
      at += counts[s];
      counts[s] = starts[s];
    }
    starts[shards_] = at;
    Point* routed = slot->points.get();
    const unsigned shards = shards_;
    const FieldWindow::Coordinates in = points.coordinates();
    const std::uint64_t* indices = buffers.indices.get();
    for (std::size_t i = 0; i < count; ++i) {
      unsigned shard = shard_of[i];
      if (shard == shards)
        continue;
      if constexpr (std::is_same_v<Point, OwnedPoint>) {
        routed[counts[shard]++] = {in.x(i), in.y(i)};
      } else
        routed[counts[shard]++] = {indices[i], in.x(i), in.y(i)};
    }
  }

  // Gives every shard a chance; true when any of them took a window.
  bool help(unsigned first_shard) {
    bool progressed = false;
    for (unsigned i = 0; i < shards_ && !stopped(); ++i)
      progressed |= drain((first_shard + i) % shards_);
    return progressed;
  }

  // Takes |shard| if nobody holds it and feeds it every window that is
  // ready for it, in order.
  bool drain(unsigned shard) {
    ShardTurn& turn = turns_[shard];
    bool progressed = false;
    for (;;) {
      // Looking before taking keeps the shard's line from bouncing
      // between workers that have nothing to give it.  Sequentially
      // consistent: a publisher's look at the shard after its swap into
      // the slot (invariant 5).
      if (turn.held.load(std::memory_order_seq_cst))
        return progressed;
      // Acquire: pairs with the last holder's release of next_window, so
      // that the window it names is not one the holder already took.
      std::size_t next = turn.next_window.load(std::memory_order_acquire);
      if (next < windows_.windows() && !published(slot_of(next), next))
        return progressed;  // nothing ready for it yet
      // Sequentially consistent: the try-lock of invariant 3, and the
      // publisher's look of invariant 5; acquire of the last holder's work.
      if (turn.held.exchange(true, std::memory_order_seq_cst))
        return progressed;
      // Relaxed: the exchange above acquired the last holder's store.
      std::size_t window = turn.next_window.load(std::memory_order_relaxed);
      while (window < windows_.windows() && !stopped()) {
        Slot& slot = slot_of(window);
        // Sequentially consistent: acquires the buffer's contents
        // (invariant 2), and is the holder's look of invariant 5 on later
        // rounds.
        const std::uint64_t content =
            slot.content.load(std::memory_order_seq_cst);
        if (content >> kBufferBits != std::uint64_t{window} + ring_size_)
          break;
        RoutedWindow<Point>& buffer = buffers_[content & kBufferMask];
        const std::uint32_t* starts = buffer.starts.get();
        PassStatus status =
            sink_->take(shard, buffer.points.get() + starts[shard],
                        starts[shard + 1] - starts[shard]);
        if (status != PassStatus::kDone) {
          fail(status);
          break;
        }
        // Acquire and release: the last shard to take the window has seen
        // every other shard's reads of it done before it frees the slot
        // (invariants 1 and 4).
        if (buffer.unconsumed.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          // Release: the router that refills the slot reads it with acquire.
          slot.free_for.store(window + ring_size_, std::memory_order_release);
          announce();
        }
        ++window;
        progressed = true;
      }
      // Release: the next holder's acquire of next_window sees the
      // windows taken (invariant 3).
      turn.next_window.store(window, std::memory_order_release);
      if (window == windows_.windows() && !turn.finished && !stopped()) {
        PassStatus status = sink_->finish(shard);
        if (status != PassStatus::kDone)
          fail(status);
        turn.finished = true;
        // Release: the shard's sink calls come before the count that ends
        // the pass, which the waiters read with acquire.
        finished_shards_.fetch_add(1, std::memory_order_release);
        announce();
      }
      // Sequentially consistent: releases the shard's state to the next
      // holder (invariant 3) and comes before the look just below in the
      // total order of invariant 5.
      turn.held.store(false, std::memory_order_seq_cst);
      // A window published while the shard was held found it taken; look
      // once more, so that it is not left waiting for the next publisher.
      if (stopped() || window >= windows_.windows() ||
          // The holder's look of invariant 5.
          !published(slot_of(window), window))
        return progressed;
    }
  }

  const RoutingJob& job_;
  PointSink<Point>* const sink_;
  const unsigned shards_;
  RecordWindows windows_;
  const std::size_t ring_size_;
  std::vector<Slot> ring_;
  std::vector<RoutedWindow<Point>> buffers_;
  std::vector<ShardTurn> turns_;
  std::atomic<unsigned> finished_shards_{0};
  std::atomic<bool> stop_{false};
  ProgressSignal progress_;
  std::atomic<int> status_{static_cast<int>(PassStatus::kDone)};
};

}  // namespace

std::uint64_t ShardLayout::group_of(std::uint64_t index) const {
  // Halving without a branch on the data: points of a sparse range come at
  // random, and a search that branched would mispredict half its steps.
  // The first start is 0, so the last start at or below |index| exists.
  const std::uint64_t* group = group_starts.data();
  for (std::size_t count = group_starts.size(); count > 1;) {
    const std::size_t half = count / 2;
    group = group[half] <= index ? group + half : group;
    count -= half;
  }
  return static_cast<std::uint64_t>(group - group_starts.data());
}

std::size_t routing_window_records(RecordIndex records, unsigned workers,
                                   std::size_t most_window_records) {
  workers = std::max(1u, workers);
  const std::size_t most =
      std::clamp(most_window_records, kMinWindowRecords, kMaxWindowRecords);
  std::size_t window = std::clamp<std::size_t>(
      size_at_most((records + 4 * workers - 1) / (4 * workers)),
      kMinWindowRecords, std::min(most, kUsualWindowRecords));
  if (window == kUsualWindowRecords) {
    const RecordIndex ring = ring_slots(workers);
    while (2 * window <= most &&
           records / (2 * window) >= kRingsForLargerWindows * ring)
      window *= 2;
  }
  return records_up_to(0, std::max<RecordIndex>(1, records), window);
}

std::size_t routing_pass_bytes(unsigned workers, std::size_t window_records) {
  // The buffers of RouterBuffers, and the page or two each block rounds to.
  const std::size_t router =
      window_records * (sizeof(std::uint64_t) + sizeof(std::uint16_t)) +
      (kMostShards + 1) * sizeof(std::uint32_t) + 3 * kPageBytes;
  // A view maps its own stretch of a file not mapped whole.
  const std::size_t view = window_records * kRecordBytes + kPageBytes;
  const std::size_t buffer = window_records * sizeof(RoutedPoint) +
                             (kMostShards + 1) * sizeof(std::uint32_t) +
                             2 * kPageBytes + sizeof(RoutedWindow<RoutedPoint>);
  const std::size_t turns = kMostShards * sizeof(ShardTurn);
  // Every worker holds one buffer beside those in the ring's slots.
  const std::size_t worker_count = std::max(1u, workers);
  return worker_count * (router + view + buffer) +
         ring_slots(workers) * (buffer + sizeof(RingSlot)) + turns;
}

namespace {

template <typename Point>
PassStatus route(const RoutingJob& job, unsigned shards,
                 PointSink<Point>* sink) {
  const RecordIndex records = job.field->point_count();
  if (records == 0) {
    for (unsigned shard = 0; shard < shards; ++shard) {
      if (PassStatus status = sink->finish(shard); status != PassStatus::kDone)
        return status;
    }
    return PassStatus::kDone;
  }
  const unsigned wanted = std::max(1u, job.workers);
  const std::size_t window_records =
      routing_window_records(records, wanted, job.most_window_records);
  const RecordIndex windows = (records + window_records - 1) / window_records;
  RoutingJob fitted = job;
  fitted.workers =
      static_cast<unsigned>(std::clamp<RecordIndex>(windows, 1, wanted));
  MappingFaultScope faults;
  RoutingPass<Point> pass(fitted, sink, window_records);
  // The ring numbers windows in a size_t.
  if (!pass.windows_numbered())
    return PassStatus::kNoMemory;
  if (!pass.allocate_ring())
    return PassStatus::kNoMemory;
  run_on_workers(fitted.workers, [&](unsigned worker) { pass.work(worker); });
  return pass.status();
}

}  // namespace

PassStatus route_points(const RoutingJob& job, ShardSink* sink) {
  return route(job, job.layout->shards(), sink);
}

PassStatus route_points(const RoutingJob& job, OwnerSink* sink) {
  return route(job, job.owners->count(), sink);
}
