#include "transform/sorted_pass.h"

#include "transform/centroid_sums.h"

namespace {

// velmarit's rows: each occupied interval's centroid.
struct CentroidSummary {
  using State = CentroidSums;
  using Row = Point;

  std::size_t scratch_values(std::size_t) const { return 0; }

  Point row(std::uint64_t, const CentroidSums& sums, const FieldWindow&,
            std::size_t, std::size_t, double*) const {
    return {sums.mean_x(), sums.mean_y()};
  }
};

}  // namespace

std::size_t sorted_rows_in_flight(unsigned workers, std::size_t slice_records,
                                  std::size_t row_bytes) {
  // A slice spans at most one interval more than it has nominal records
  // (it ends where the interval of its last nominal record ends), so
  // velmarit's centroids never meet this bound.
  return slices_in_flight(std::max(1u, workers)) * (slice_records + 1) *
         sizeof(Point) / std::max(sizeof(Point), row_bytes);
}

std::size_t sorted_pass_bytes(unsigned workers, RecordIndex records,
                              std::size_t row_bytes) {
  workers = std::max(1u, workers);
  const std::size_t slice = slice_records_for(records, workers);
  const std::size_t rows =
      std::max(sorted_rows_in_flight(workers, slice, row_bytes), slice + 1);
  // More than a size_t counts only for a field no 32-bit process sees in
  // one window, which leaves it to the routing pass.
  return size_at_most((records / slice + 2) * 2 * sizeof(std::size_t) +
                      RecordIndex{rows} * row_bytes +
                      slices_in_flight(workers) * 64);
}

PassStatus find_sorted_centroids(const FieldView& field,
                                 const SteppingPlan& plan, unsigned workers,
                                 std::size_t held_bytes,
                                 std::vector<Point>* centroids) {
  return run_sorted_pass(field, plan, CentroidSummary{}, workers, held_bytes,
                         centroids);
}
