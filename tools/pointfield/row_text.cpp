/*
 * Turns rows into separated text lines, a chunk at a time. add() copies rows into counts_ and
 * values_ and calls flush() at each full chunk; the caller must call flush() once more at the end,
 * or the last partial chunk is never written.
 */
#include "row_text.h"

#include <charconv>
#include <utility>

#include "coordinate_text.h"
#include "platform/worker_threads.h"

namespace {

// Rows worth a worker of their own.
constexpr std::size_t kRowsPerWorker = 4096;

}  // namespace

void append_row_line(char separator, const std::vector<bool>& count_column,
                     std::uint64_t count, const double* values,
                     std::string* text) {
  for (std::size_t i = 0; i < count_column.size(); ++i) {
    if (i > 0)
      *text += separator;
    if (count_column[i]) {
      // The largest 64-bit count has 20 digits, so the conversion cannot run out of room.
      char digits[24];
      auto result = std::to_chars(digits, digits + sizeof digits, count);
      text->append(digits, result.ptr);
    } else {
      append_coordinate(values[i], text);
    }
  }
  *text += '\n';
}

RowText::RowText(char separator, std::vector<bool> count_column)
    : separator_(separator), count_column_(std::move(count_column)) {}

void RowText::append_row(std::size_t row, std::string* text) const {
  append_row_line(separator_, count_column_, counts_[row],
                  values_.data() + row * count_column_.size(), text);
}

bool RowText::add(const IntervalRow* rows, std::size_t count,
                  const std::function<bool(const std::string&)>& write) {
  for (std::size_t i = 0; i < count; ++i) {
    counts_.push_back(rows[i].count);
    // Values lie flat: with 3 columns, row 2 starts at index 6, which is how append_row finds it.
    values_.insert(values_.end(), rows[i].values,
                   rows[i].values + count_column_.size());
    if (counts_.size() == kRowTextChunkRows && !flush(write))
      return false;
  }
  return true;
}

bool RowText::flush(const std::function<bool(const std::string&)>& write) {
  const std::size_t rows = counts_.size();
  if (rows == 0)
    return true;
  const unsigned workers = workers_for(rows, kRowsPerWorker);
  texts_.resize(workers);
  // Workers only read the gathered rows and each writes its own text, so no lock is needed.
  run_on_workers(workers, [&](unsigned worker) {
    std::string& text = texts_[worker];
    text.clear();
    const std::size_t end = slice_start(rows, workers, worker + 1);
    for (std::size_t row = slice_start(rows, workers, worker); row < end; ++row)
      append_row(row, &text);
  });
  // Emptied before writing, so the rows are gone even if write() fails.
  counts_.clear();
  values_.clear();
  for (unsigned worker = 0; worker < workers; ++worker)
    if (!write(texts_[worker]))
      return false;
  return true;
}
