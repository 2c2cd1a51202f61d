#include "transform/run_report.h"

#include <cstdio>

#include "platform/console_format.h"

bool open_input_with_report(const char* input_name, RecordReader* input) {
  if (!input->open(input_name)) {
    std::puts("Chyba: soubor nelze otevrit");
    return false;
  }
  report_input_size(input->size(), input->record_count());
  return true;
}

void report_input_size(long long bytes, std::uint64_t records) {
  std::printf("Velikost souboru: %lld bytu\n", bytes);
  std::printf("Pocet bodu: %llu\n\n", static_cast<unsigned long long>(records));
}

UniqueDescriptor create_output_with_report(const char* input_name,
                                           const char* output_name) {
  std::printf("Data ze souboru %s nactena\n", input_name);
  int descriptor = create_output_file(output_name);
  if (descriptor < 0) {
    std::printf("Chyba: nelze vytvorit soubor %s\n", output_name);
    return UniqueDescriptor();
  }
  std::printf("Vytvoren soubor %s\n", output_name);
  return UniqueDescriptor(descriptor);
}

void report_x_bounds(double min_x, double max_x) {
  std::printf("X-meze bodoveho pole: %s,%s\n", format_fixed(min_x).c_str(),
              format_fixed(max_x).c_str());
}

void report_infinite_bounds() {
  std::printf("Chyba: X-meze bodoveho pole nejsou konecne\n");
}

void report_memory_shortage() {
  std::fputs("Chyba: nelze alokovat pamet", stdout);
}

void report_write_failure(const char* output_name) {
  std::printf("Chyba: nelze zapsat do souboru %s\n", output_name);
}

void report_stepping_end(const char* output_name, double width, double max_x,
                         const SteppingOutcome& outcome, CentroidWriter* writer,
                         UniqueDescriptor* output) {
  // Every centroid reaches the file before the next console line, so a
  // failed write is reported where writing record by record would meet it.
  // A delayed write error may first show at the close, so the file is
  // closed before the closing lines too: no count follows a lost record.
  if (outcome.stop == SteppingStop::kWriteFailed || !flush_centroids(writer) ||
      !output->close()) {
    report_write_failure(output_name);
    return;
  }
  if (outcome.stop == SteppingStop::kStalled) {
    std::printf("Chyba: interval %g nezvetsi dolni mez %s\n", width,
                format_fixed(outcome.final_lower).c_str());
  }
  std::printf("Interval %s,%s nebyl zohlednen\n",
              format_fixed(outcome.final_lower).c_str(),
              format_fixed(max_x).c_str());
  report_written(outcome.written);
}

void report_written(long long centroids) {
  std::printf("Zapsano %lld bodu\n", centroids);
}
