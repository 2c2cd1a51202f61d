#include "point_field/record_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "point_field/field_view.h"
#include "support/test_support.h"

namespace {

std::vector<unsigned char> numbered_bytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

// Every block size against every file size near a few records: the blocks
// must deliver exactly the complete records, in order, and nothing of the
// remainder.
TEST(RecordBlocks, DeliverTheCompleteRecordsInOrderForEveryBlockSize) {
  ScratchDirectory scratch;
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 47u, 48u, 160u, 161u}) {
    std::vector<unsigned char> bytes = numbered_bytes(size);
    write_bytes(scratch.path / "f.num", bytes);
    for (std::size_t block : {1u, 2u, 3u, 10u, 1000u}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, blocks of " << block);
      RecordReader reader;
      ASSERT_TRUE(reader.open((scratch.path / "f.num").c_str()));
      EXPECT_EQ(static_cast<long long>(size), reader.size());
      EXPECT_EQ(size / 16, reader.record_count());
      RecordBlocks blocks(reader, block);
      std::vector<unsigned char> seen;
      const unsigned char* records = nullptr;
      std::size_t count = 0;
      while (blocks.next(&records, &count)) {
        EXPECT_EQ(seen.size() / 16, blocks.first());
        EXPECT_LE(count, block);
        seen.insert(seen.end(), records, records + count * 16);
      }
      EXPECT_FALSE(blocks.failed());
      EXPECT_EQ(
          std::vector<unsigned char>(
              bytes.begin(), bytes.begin() + static_cast<long>(size / 16 * 16)),
          seen);
      EXPECT_TRUE(reader.unchanged());
    }
  }
}

TEST(RecordReader, RefusesWhatIsNotARegularFile) {
  ScratchDirectory scratch;
  std::filesystem::create_directory(scratch.path / "dir");
  ASSERT_EQ(0, ::mkfifo((scratch.path / "fifo").c_str(), 0600));
  for (const char* name : {"missing", "dir", "fifo"}) {
    SCOPED_TRACE(name);
    RecordReader reader;
    EXPECT_FALSE(reader.open((scratch.path / name).c_str()));
  }
}

// Another process may change the file while it is read: a shorter file is
// a failed read, and any change of size or modification time is seen.
TEST(RecordReader, SeesAFileChangedSinceItWasOpened) {
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";

  struct Change {
    const char* name;
    void (*apply)(const std::filesystem::path&);
    bool still_readable;
  };

  const Change kChanges[] = {
      {"shortened",
       [](const std::filesystem::path& f) {
         std::filesystem::resize_file(f, 40);
       },
       false},
      {"grown",
       [](const std::filesystem::path& f) {
         std::filesystem::resize_file(f, 200);
       },
       true},
      {"rewritten in place with the same size",
       [](const std::filesystem::path& f) {
         std::filesystem::last_write_time(
             f, std::filesystem::last_write_time(f) + std::chrono::seconds(5));
       },
       true},
      // Only the change time tells: size and modification time are back.
      {"rewritten in place, its modification time set back",
       [](const std::filesystem::path& f) {
         rewrite_in_place_keeping_modification_time(f, numbered_bytes(160));
       },
       true},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    write_bytes(file, numbered_bytes(160));
    RecordReader reader;
    ASSERT_TRUE(reader.open(file.c_str()));
    ASSERT_TRUE(reader.unchanged());
    change.apply(file);
    EXPECT_FALSE(reader.unchanged());
    std::vector<unsigned char> records(160);
    EXPECT_EQ(change.still_readable,
              reader.read_records(0, 10, records.data()));
  }
}

// Views see the bytes the reads copy, for a file mapped whole and for one
// viewed window by window (at offsets that are no multiple of a page), and
// refuse what lies past the records.  One view goes through every window,
// so that its buffer is grown, reused for smaller windows and set aside
// for views too large to copy, which map their own stretch.
TEST(RecordReader, ViewsShowWhatTheReadsCopy) {
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  const std::size_t kCopiedRecords =
      RecordReader::kLargestCopiedView / kRecordBytes;
  const std::size_t kRecords = kCopiedRecords + 1000;
  write_bytes(file, numbered_bytes(kRecords * kRecordBytes + 9));
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(limit == 0 ? "mapped whole" : "viewed window by window");
    RecordReader::set_whole_mapping_limit(limit);
    RecordReader reader;
    ASSERT_TRUE(reader.open(file.c_str()));
    RecordReader::set_whole_mapping_limit(0);
    RecordView view;
    for (std::size_t first :
         {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256},
          std::size_t{257}, kRecords - 1000, kRecords - 1}) {
      for (std::size_t count :
           {std::size_t{0}, std::size_t{300}, std::size_t{1},
            kCopiedRecords + 1, kCopiedRecords, std::size_t{2}}) {
        SCOPED_TRACE(testing::Message() << first << " " << count);
        count = std::min(count, kRecords - first);
        ASSERT_TRUE(reader.view_records(first, count, &view));
        std::vector<unsigned char> copied(count * kRecordBytes);
        ASSERT_TRUE(reader.read_records(first, count, copied.data()));
        ASSERT_EQ(copied.size(), view.bytes());
        EXPECT_TRUE(count == 0 ||
                    std::equal(copied.begin(), copied.end(), view.records()));
        EXPECT_EQ(limit == 1 && count > 0 && count <= kCopiedRecords,
                  view.copied());
      }
    }
    EXPECT_FALSE(reader.view_records(kRecords - 1, 2, &view));
    EXPECT_FALSE(reader.view_records(kRecords + 1, 0, &view));
  }
}

// A file shortened after it was opened: a copied window that reaches past
// its new end is refused at once as a failed read, never as a shortage of
// memory (whatever errno said before), and a window still inside it is
// seen as ever.
TEST(RecordReader, ACopiedWindowPastAShortenedEndIsAFailedRead) {
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  write_bytes(file, numbered_bytes(100 * kRecordBytes));
  RecordReader::set_whole_mapping_limit(1);
  RecordReader reader;
  ASSERT_TRUE(reader.open(file.c_str()));
  RecordReader::set_whole_mapping_limit(0);
  std::filesystem::resize_file(file, 10 * kRecordBytes + 3);

  const struct {
    std::size_t first;
    std::size_t count;
  } kPastTheEnd[] = {{0, 11}, {9, 2}, {10, 1}, {50, 50}};

  RecordView view;
  FieldView field(reader);
  FieldWindow window;
  for (const auto& row : kPastTheEnd) {
    SCOPED_TRACE(testing::Message() << row.first << " " << row.count);
    errno = ENOMEM;
    EXPECT_FALSE(reader.view_records(row.first, row.count, &view));
    EXPECT_NE(ENOMEM, errno);
    EXPECT_EQ(nullptr, view.records());
    errno = ENOMEM;
    EXPECT_FALSE(field.see(row.first, row.count, &window));
    EXPECT_NE(ENOMEM, errno);
  }
  ASSERT_TRUE(reader.view_records(2, 8, &view));
  const std::vector<unsigned char> bytes = numbered_bytes(10 * kRecordBytes);
  EXPECT_TRUE(std::equal(bytes.begin() + 2 * kRecordBytes, bytes.end(),
                         view.records()));
}

TEST(RecordReader, ReadsRecordsAnywhereButNotPastItsCount) {
  ScratchDirectory scratch;
  std::vector<unsigned char> bytes = numbered_bytes(100);  // 6 records
  write_bytes(scratch.path / "f.num", bytes);
  RecordReader reader;
  ASSERT_TRUE(reader.open((scratch.path / "f.num").c_str()));
  std::vector<unsigned char> records(64);
  ASSERT_TRUE(reader.read_records(2, 4, records.data()));
  EXPECT_TRUE(std::equal(records.begin(), records.end(), bytes.begin() + 32));
  EXPECT_TRUE(reader.read_records(6, 0, records.data()));
  EXPECT_FALSE(reader.read_records(3, 4, records.data()));
  EXPECT_FALSE(reader.read_records(7, 0, records.data()));
}

// A sparse file of more than 2^32 records, past 2^36 bytes: counted in
// full, its records past 2^32 read and viewed where they lie, and a view
// of all of them refused where the address space cannot hold it.  Nothing
// reads the holes: 64 GiB of them would fill the page cache.
TEST(RecordReader, CountsAndFindsRecordsPastThirtyTwoBits) {
  ScratchDirectory scratch;
  const RecordIndex records = (RecordIndex{1} << 32) + 3;
  const std::uint64_t size = records * 16 + 5;
  const Point past{1.5, -2.0};
  const Point last{3.0, 4.0};
  write_sparse_field(scratch.path / "huge.num", size,
                     {{RecordIndex{1} << 32, past}, {records - 1, last}});
  RecordReader reader;
  ASSERT_TRUE(reader.open((scratch.path / "huge.num").c_str()));
  EXPECT_EQ(static_cast<long long>(size), reader.size());
  EXPECT_EQ(records, reader.record_count());
  const std::vector<unsigned char> expected =
      encode_points({past, {0.0, 0.0}, last});
  std::vector<unsigned char> read(48);
  ASSERT_TRUE(reader.read_records(records - 3, 3, read.data()));
  EXPECT_EQ(expected, read);
  EXPECT_FALSE(reader.read_records(records - 2, 3, read.data()));
#if VELMARIT_PROGRAMS_EMULATED
  GTEST_SKIP() << "qemu-user refuses a 64-bit program a 64 GiB mapping "
                  "(ENOMEM) and maps a 32-bit program's windows past 4 GiB "
                  "from the wrong offset";
#endif
  RecordView view;
  ASSERT_TRUE(reader.view_records(records - 3, 3, &view));
  ASSERT_EQ(48u, view.bytes());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), view.records()));
  EXPECT_FALSE(reader.view_records(records - 2, 3, &view));

  FieldView field(reader);
  EXPECT_EQ(records, field.point_count());
  FieldWindow window;
  ASSERT_TRUE(field.see(RecordIndex{1} << 32, 3, &window));
  ASSERT_EQ(3u, window.count());
  EXPECT_EQ(1.5, window.x(0));
  EXPECT_EQ(4.0, window.y(2));
  // Mapping every record costs nothing until it is read, on a 64-bit
  // build; a 32-bit one cannot count their bytes in its address space.
  RecordView whole;
  errno = 0;
  EXPECT_EQ(sizeof(void*) >= 8, reader.view_records(0, records, &whole));
  if (sizeof(void*) < 8) {
    EXPECT_EQ(ENOMEM, errno);
    EXPECT_FALSE(field.see(0, records, &window));
    EXPECT_EQ(ENOMEM, errno);
  }
}

// A file with no name left, written through its descriptor (its position
// at the end), reads through that descriptor, and the reader closes it.
TEST(RecordReader, MapsWholeOnlyWhatTheAddressSpaceAndTheMemoryHold) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::uint64_t kNone = UINT64_MAX;

  struct Case {
    const char* what;
    std::uint64_t address_limit;
    std::uint64_t memory_bytes;
    std::size_t allowed;
  };

  const Case cases[] = {
      {"neither limits it", kNone, 0, 256 * kMiB},
      {"an eighth of the address space", 1024 * kMiB, 0, 128 * kMiB},
      // Larger than the memory, a file is read again for each pass.
      {"the memory", kNone, 100 * kMiB, 100 * kMiB},
      {"more memory than the limit", kNone, std::uint64_t{23} << 30,
       256 * kMiB},
      {"the least of the three", 512 * kMiB, 100 * kMiB, 64 * kMiB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        whole_mapping_bytes_for(256 * kMiB, c.address_limit, c.memory_bytes),
        c.allowed)
        << c.what;
}

TEST(RecordReader, AdoptsAnOpenFileThatHasNoName) {
  ScratchDirectory scratch;
  std::string name = (scratch.path / "f.num").string();
  int descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(0, ::unlink(name.c_str()));
  std::vector<unsigned char> bytes = numbered_bytes(100);  // 6 records
  ASSERT_EQ(100, ::write(descriptor, bytes.data(), bytes.size()));
  {
    RecordReader reader;
    ASSERT_TRUE(reader.adopt(descriptor));
    EXPECT_EQ(100, reader.size());
    EXPECT_EQ(6u, reader.record_count());
    std::vector<unsigned char> records(96);
    ASSERT_TRUE(reader.read_records(0, 6, records.data()));
    EXPECT_TRUE(std::equal(records.begin(), records.end(), bytes.begin()));
    EXPECT_TRUE(reader.unchanged());
  }
  EXPECT_EQ(-1, ::fcntl(descriptor, F_GETFD));

  RecordReader nothing;
  EXPECT_FALSE(nothing.adopt(-1));
}

}  // namespace
