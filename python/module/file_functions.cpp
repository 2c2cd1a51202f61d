/*
 * Moves point fields between files and numpy columns, and thins one file into another. Reading
 * maps a regular file and gives out both columns as views into that one mapping. Writing encodes
 * points chunk by chunk into an output target, and thinning feeds a record reader to the engine,
 * whose centroids reach such a target through a sink. On both writing paths the output counts as
 * written only once the target's finish has succeeded.
 */
#include "file_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "call_watch.h"
#include "field_arrays.h"
#include "output_target.h"
#include "point_field/point_field.h"
#include "point_field/record_index.h"
#include "point_field/record_reader.h"
#include "raised_errors.h"
#include "thinning_calls.h"

namespace py = pybind11;

namespace {

// Bounds both the buffer of write_point_field, whatever the length of the field, and the number of
// points written between two looks at the cancel flag.
constexpr std::size_t kChunkRecords = 1 << 12;

// Opens |path| into *reader, raising the OSError of what failed.  Only a
// regular file can be mapped and read twice: anything else is refused (a
// directory as IsADirectoryError).
void open_records(const std::string& path, RecordReader* reader) {
  // Non-blocking, so that a FIFO without a writer cannot hold the open.
  int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    raise_os_error(errno, "", path);

  struct stat status {};

  if (::fstat(descriptor, &status) != 0) {
    // Kept before close, which may set errno itself.
    int error = errno;
    ::close(descriptor);
    raise_os_error(error, "", path);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    if (S_ISDIR(status.st_mode))
      raise_os_error(EISDIR, "", path);
    raise_os_error(EINVAL, "not a regular file: a point field is read twice",
                   path);
  }
  if (!reader->adopt(descriptor))
    raise_os_error(errno, "", path);
  if (reader->size() < 0)
    raise_os_error(EIO, "its size cannot be had", path);
}

// Opens |path| for writing as pointfield does, raising on failure.
void open_output(const std::string& path, OutputTarget* target) {
  if (!target->open(path.c_str(), /*hold_until_done=*/false))
    raise_os_error(target->failure().error, target->failure().what, path);
}

[[noreturn]] void raise_output_failure(const OutputTarget& target,
                                       const std::string& path) {
  raise_os_error(target.failure().error, target.failure().what, path);
}

// Reader and view share one heap object, so that a single capsule can keep both alive. Members are
// destroyed in reverse order: the view goes before the reader it came from.
struct MappedField {
  RecordReader reader;
  RecordView view;
};

// Steps a whole record per element, so x and y interleave over the same bytes: at 16 bytes a
// record, element 3 lies 48 bytes after |first|.
py::array read_only_column(const unsigned char* first, py::ssize_t count,
                           const py::object& owner) {
  // Given an owner, pybind11 wraps the memory instead of copying it and holds a reference to that
  // owner.
  py::array column(py::dtype("<f8"), {count},
                   {static_cast<py::ssize_t>(kRecordBytes)}, first, owner);
  // pybind11 makes an array over a capsule writeable, and a store into the read-only mapping would
  // crash the process.
  column.attr("setflags")(py::arg("write") = false);
  return column;
}

// The centroids of a run, written to the output as point records.
class RecordSink final : public CentroidSink {
 public:
  explicit RecordSink(OutputTarget* target) : target_(target) {}

  bool start(const RunReport&) override { return true; }

  // False tells the engine that the write failed; the reason stays in the target, where thin_file
  // picks it up after the run.
  bool take(double mean_x, double mean_y) override {
    unsigned char record[kRecordBytes];
    encode_record({mean_x, mean_y}, record);
    return target_->write(record, sizeof record);
  }

  // The caller abandons the target: nothing of the run reaches it.
  void abandon() override {}

 private:
  // Not owned: thin_file declares the target before the sink, so the target outlives it.
  OutputTarget* target_;
};

}  // namespace

py::tuple read_point_field(const std::string& path) {
  auto mapped = std::make_unique<MappedField>();
  open_records(path, &mapped->reader);
  const RecordIndex count = mapped->reader.record_count();
  // A view of every record: refused (ENOMEM) where the address space
  // cannot hold the file.
  if (count > 0 && !mapped->reader.view_records(0, count, &mapped->view))
    raise_os_error(errno, "cannot be mapped", path);
  const unsigned char* first = mapped->view.records();
  // Stands in as the data of an empty field, for which no view is made. Static because the arrays
  // outlive this call, and a full record long so that the offset to y stays inside it.
  static const unsigned char kNothing[kRecordBytes] = {};
  if (count == 0)
    first = kNothing;
  // Both columns refer to this capsule, so the mapping lasts until the last of them is gone. Until
  // release, the unique_ptr frees it if anything raises.
  py::capsule owner(mapped.release(),
                    [](void* held) { delete static_cast<MappedField*>(held); });
  const auto points = static_cast<py::ssize_t>(count);
  return py::make_tuple(
      read_only_column(first, points, owner),
      read_only_column(first + kCoordinateBytes, points, owner));
}

void write_point_field(const std::string& path, const py::array& x,
                       const py::array& y) {
  // Before the output is opened, so that unfit columns raise without touching the file.
  const FieldView field = field_of_columns(x, y);
  OutputTarget target(/*print_failures=*/false);
  open_output(path, &target);
  std::atomic<bool> cancel{false};
  bool written = true;
  // The lambda runs without the GIL and so must not raise Python errors: it leaves its result in
  // |written|, which is judged after the call.
  const bool ran = run_watching_signals(&cancel, [&] {
    std::vector<unsigned char> records(kChunkRecords * kRecordBytes);
    FieldWindow window;
    for (RecordIndex first = 0; first < field.point_count() && written;
         first += kChunkRecords) {
      // Relaxed: the flag carries no data (call_watch.h).
      if (cancel.load(std::memory_order_relaxed))
        return;
      // The last chunk may be short: 10000 points go out as 4096, 4096 and 1808.
      const std::size_t count =
          records_up_to(first, field.point_count(), kChunkRecords);
      field.see(first, count, &window);
      for (std::size_t i = 0; i < count; ++i)
        encode_record({window.x(i), window.y(i)},
                      records.data() + i * kRecordBytes);
      written = target.write(records.data(), count * kRecordBytes);
    }
    // After a failed write finish is skipped, and the target's failure is raised below.
    written = written && target.finish();
  });
  // Checked before |written|, which is still true when the loop left early on the cancel flag.
  if (!ran)
    throw py::error_already_set();  // the target's destructor abandons it
  if (!written)
    raise_output_failure(target, path);
}

py::dict thin_file(const std::string& input, const std::string& output,
                   double width, int threads) {
  RecordReader records;
  // Opened before the output, so that a missing or unfit input raises while the output path is
  // still untouched.
  open_records(input, &records);
  OutputTarget target(/*print_failures=*/false);
  open_output(output, &target);
  RecordSink sink(&target);
  const RunReport report =
      thin_watching_signals(records, width, threads, &sink, input.c_str());
  // thin_watching_signals does not raise for a failed write: it comes back in an ordinary report
  // and has to be looked for here.
  if (report.stepping.stop == SteppingStop::kWriteFailed)
    raise_output_failure(target, output);
  // False for a field without points: the sink never started, and the target is left unfinished.
  const bool output_written = report.sink_started;
  if (output_written) {
    bool finished = false;
    {
      // Ends with the inner block, because raising the failure below needs the GIL again.
      py::gil_scoped_release released;
      finished = target.finish();
    }
    if (!finished)
      raise_output_failure(target, output);
  }
  py::dict told;
  told["points_read"] = report.points_read;
  told["min_x"] = report.min_x;
  told["max_x"] = report.max_x;
  told["bounds_finite"] = report.bounds_finite;
  told["final_lower"] = report.stepping.final_lower;
  // A stall raises nothing; the centroids written up to it are finished as an output, and the
  // caller learns of it here.
  told["stalled"] = report.stepping.stop == SteppingStop::kStalled;
  told["points_written"] = report.stepping.written;
  told["output_written"] = output_written;
  return told;
}
