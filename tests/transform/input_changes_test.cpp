// The input changed by someone else while the run reads it.  The run reads
// the file twice, through a mapping; whatever happens to the file between
// or during those passes, the run ends with its read-failure message and
// creates no output, never with a signal and never with centroids of a
// file that is no longer the one it measured.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "point_field/record_reader.h"
#include "support/test_support.h"
#include "transform/record_windows.h"
#include "transform/transform_run.h"

namespace {

// What the hook does, and when: at |window| of pass |pass| (0 the bounds,
// 1 the centroids).
struct PlannedChange {
  int pass = -1;
  std::size_t window = 0;
  void (*change)(const std::filesystem::path&) = nullptr;
};

PlannedChange planned;
std::filesystem::path changed_file;
int passes_seen = -1;

void change_when_planned(std::size_t window) {
  if (window == 0)
    ++passes_seen;
  if (passes_seen == planned.pass && window == planned.window)
    planned.change(changed_file);
}

// Several windows in every pass, the bounds pass's 2 MiB ones too.
constexpr std::size_t kPoints = 600000;

// Variants 0 and 1 are shuffled; kSorted takes the sorted pass.
constexpr int kSorted = 2;

std::vector<unsigned char> field_bytes(int variant) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < kPoints; ++i) {
    std::size_t x =
        variant == kSorted
            ? i
            : (i * 7919 + static_cast<std::size_t>(variant)) % kPoints;
    points.push_back({static_cast<double>(x), static_cast<double>(i % 13)});
  }
  return encode_points(points);
}

std::string run_changing(const ScratchDirectory& scratch,
                         const PlannedChange& change, int variant = 0) {
  changed_file = scratch.path / "in.num";
  write_bytes(changed_file, field_bytes(variant));
  std::string output = (scratch.path / "out.num").string();
  planned = change;
  passes_seen = -1;
  window_claim_hook = change_when_planned;
  FixedWorkerCount fixed(1);  // one order of windows
  std::string said = capture_stdout(
      [&] { transform_point_field(changed_file.c_str(), output.c_str(), 10); });
  window_claim_hook = nullptr;
  return said;
}

const std::string kFailedRead =
    "Velikost souboru: " + std::to_string(kPoints * kRecordBytes) +
    " bytu\nPocet bodu: " + std::to_string(kPoints) +
    "\n\nChyba: nelze nacist data\n";

// Without a change the run goes through, the same mapped whole or view by
// view; that makes the failures below the changes' doing.
TEST(InputChanges, AnUnchangedInputIsThinned) {
  ScratchDirectory scratch;
  std::string whole = run_changing(scratch, {});
  std::vector<unsigned char> whole_output =
      read_bytes(scratch.path / "out.num");
  RecordReader::set_whole_mapping_limit(1);
  std::string by_views = run_changing(scratch, {});
  RecordReader::set_whole_mapping_limit(0);
  EXPECT_NE(std::string::npos, whole.find("Zapsano 59999 bodu\n")) << whole;
  EXPECT_EQ(whole, by_views);
  EXPECT_EQ(whole_output, read_bytes(scratch.path / "out.num"));
}

TEST(InputChanges, ATruncationDuringEitherPassIsAFailedRead) {
  const struct {
    const char* name;
    std::size_t whole_mapping_limit;
    PlannedChange change;
    int variant;
  } kRows[] = {
      {"bounds pass, mapped whole", 0, {0, 3, nullptr}, 0},
      {"centroid pass, mapped whole", 0, {1, 3, nullptr}, 0},
      {"bounds pass, mapped view by view", 1, {0, 3, nullptr}, 0},
      {"centroid pass, mapped view by view", 1, {1, 3, nullptr}, 0},
      {"centroid pass, at its first window", 0, {1, 0, nullptr}, 0},
      {"sorted pass, at its fourth slice", 0, {1, 3, nullptr}, kSorted},
  };

  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory scratch;
    PlannedChange change = row.change;
    // Down to one record: every window from the second on lies past the
    // file's end.
    change.change = [](const std::filesystem::path& file) {
      std::filesystem::resize_file(file, kRecordBytes);
    };
    RecordReader::set_whole_mapping_limit(row.whole_mapping_limit);
    std::string said = run_changing(scratch, change, row.variant);
    RecordReader::set_whole_mapping_limit(0);
    EXPECT_EQ(kFailedRead, said);
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "out.num"));
  }
}

// Rewritten at the same size during the first pass, its modification time
// set back: only the change time shows it, and the run must still see it.
TEST(InputChanges, ARewriteInPlaceWithItsTimeSetBackIsAFailedRead) {
  ScratchDirectory scratch;
  PlannedChange change{0, 2, [](const std::filesystem::path& file) {
                         rewrite_in_place_keeping_modification_time(
                             file, field_bytes(1));
                       }};
  EXPECT_EQ(kFailedRead, run_changing(scratch, change));
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "out.num"));
}

}  // namespace
