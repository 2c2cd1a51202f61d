// bin's rows as csv or tsv lines, formatted on several threads: the
// shortest text that reads back as each number costs several times what
// binning a lone point does, so rows are gathered into chunks, each chunk
// is cut into slices that workers format into texts of their own, and the
// texts are handed on in order.  The bytes are those of formatting the
// rows one by one on one thread, whatever the number of workers.

#ifndef VELMARIT_TOOLS_POINTFIELD_ROW_TEXT_H_
#define VELMARIT_TOOLS_POINTFIELD_ROW_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "field_binning.h"

// Rows gathered before their text is made: enough that starting the
// workers costs little beside formatting them, few enough that the chunk
// and its text stay a few MiB.
inline constexpr std::size_t kRowTextChunkRows = std::size_t{1} << 16;

class RowText {
 public:
  // |count_column| says for each value of a row whether it is the count,
  // written as a whole number; the others are coordinates.
  RowText(char separator, std::vector<bool> count_column);

  // Gathers |rows|; whenever a chunk is full, its text goes to write(), in
  // order.  False once write() returned false.
  bool add(const IntervalRow* rows, std::size_t count,
           const std::function<bool(const std::string&)>& write);

  // The text of what is gathered goes to write(); false when it returned
  // false.
  bool flush(const std::function<bool(const std::string&)>& write);

 private:
  void append_row(std::size_t row, std::string* text) const;

  const char separator_;
  const std::vector<bool> count_column_;
  std::vector<std::uint64_t> counts_;  // of the gathered rows
  std::vector<double> values_;         // theirs, a row after another
  std::vector<std::string> texts_;     // of the slices of a chunk
};

// One row's line, as RowText writes it.
void append_row_line(char separator, const std::vector<bool>& count_column,
                     std::uint64_t count, const double* values,
                     std::string* text);

#endif  // VELMARIT_TOOLS_POINTFIELD_ROW_TEXT_H_
