// Files made by writer threads: whole, with their holes and times, side by side in several
// folders; a name that exists is never touched and comes back with its bytes; a file the
// destination cannot take is removed; what was not written comes back in the order handed over.
#include "platform/new_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_host.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

class NewFileWriterTest : public ::testing::Test {
 protected:
  NewFileWriterTest() {
    clearDosDrives();
    setDosDrive('D', dest.path().string());
  }
  ~NewFileWriterTest() override { clearDosDrives(); }

  NewFile file(const std::string& dosPath, std::string bytes) {
    NewFile f;
    EXPECT_TRUE(int21::prepareNew(dosPath, f.target).ok()) << dosPath;
    f.data.assign(bytes.begin(), bytes.end());
    f.path = dosPath;
    return f;
  }

  TempFolder dest;
  NewFileWriter writer{3};
};

TEST_F(NewFileWriterTest, MakesEveryFileWholeWithItsHolesAndTime) {
  fs::create_directory(dest / "A");
  fs::create_directory(dest / "B");
  for (int i = 0; i < 200; ++i) {
    std::string folder = i % 2 ? "A" : "B";
    writer.submit(file("D:\\" + folder + "\\F" + std::to_string(i) + ".TXT",
                       std::string(static_cast<size_t>(i) * 7, static_cast<char>('a' + i % 26))));
  }
  // A hole inside and one at the end: 1 MiB of which 64 KiB is stored.
  std::string sparse(1 << 20, '\0');
  sparse.replace(0, 32768, 32768, 'x');
  sparse.replace(512 * 1024, 32768, 32768, 'y');
  NewFile holes = file("D:\\SPARSE.BIN", sparse);
  holes.holes = {{32768, 512 * 1024 - 32768}, {512 * 1024 + 32768, 512 * 1024 - 32768}};
  holes.hasTime = true;
  holes.modified = {1234567890, 123456789};
  writer.submit(std::move(holes));

  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  writer.collect(written, others, true);
  EXPECT_EQ(written, 201u);
  EXPECT_TRUE(others.empty());
  EXPECT_EQ(writer.pending(), 0u);
  for (int i = 0; i < 200; ++i) {
    std::string folder = i % 2 ? "A" : "B";
    ASSERT_EQ(TempFolder::readFile(dest / (folder + "/F" + std::to_string(i) + ".TXT")),
              std::string(static_cast<size_t>(i) * 7, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(TempFolder::readFile(dest / "SPARSE.BIN"), sparse);
  struct stat st{};
  ASSERT_EQ(::stat((dest / "SPARSE.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_LT(st.st_blocks * 512, 512 * 1024) << "the holes take room";
}

TEST_F(NewFileWriterTest, AnExistingNameIsNeverTouchedAndComesBackInOrder) {
  TempFolder outside;
  TempFolder::writeFile(outside / "target", "outside");
  NewFile first = file("D:\\OLD.TXT", "new");
  NewFile second = file("D:\\LINK.TXT", "through the link");
  NewFile third = file("D:\\FINE.TXT", "fine");
  first.flags = 7;
  // Both names appear after they were resolved: a file, and a link leading out of the folder.
  TempFolder::writeFile(dest / "OLD.TXT", "old");
  fs::create_symlink(outside / "target", dest / "LINK.TXT");
  writer.submit(std::move(first));
  writer.submit(std::move(second));
  writer.submit(std::move(third));

  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  writer.collect(written, others, true);
  EXPECT_EQ(written, 1u);
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].result, NewFileResult::exists);
  EXPECT_EQ(others[0].file.path, "D:\\OLD.TXT");
  EXPECT_EQ(others[0].file.flags, 7u);
  EXPECT_EQ(std::string(others[0].file.data.begin(), others[0].file.data.end()), "new");
  EXPECT_EQ(others[1].result, NewFileResult::exists);
  EXPECT_EQ(others[1].file.path, "D:\\LINK.TXT");
  EXPECT_EQ(TempFolder::readFile(dest / "OLD.TXT"), "old");
  EXPECT_EQ(TempFolder::readFile(outside / "target"), "outside");
  EXPECT_EQ(TempFolder::readFile(dest / "FINE.TXT"), "fine");
}

TEST_F(NewFileWriterTest, AFileTheDestinationCannotTakeIsRemovedAndTheRestGoOn) {
  test::FullDestination full(dest.path() / "SMALL");
  if (!full.active()) GTEST_SKIP() << "no way to limit the destination here";
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  writer.submit(file("D:\\SMALL\\BIG.BIN", std::string(200000, 'b')));
  writer.collect(written, others, true);  // files made beside it meanwhile might not fit
  writer.submit(file("D:\\SMALL\\SMALL.TXT", "small"));
  // Not counted, but made: a file left incomplete on purpose.
  NewFile partial = file("D:\\SMALL\\PART.TXT", "part");
  partial.counts = false;
  writer.submit(std::move(partial));
  uint32_t more = 0;
  writer.collect(more, others, true);
  EXPECT_EQ(written + more, 1u);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].result, NewFileResult::full);
  EXPECT_FALSE(fs::exists(dest / "SMALL/BIG.BIN"));
  EXPECT_EQ(TempFolder::readFile(dest / "SMALL/SMALL.TXT"), "small");
  EXPECT_EQ(TempFolder::readFile(dest / "SMALL/PART.TXT"), "part");
}

TEST_F(NewFileWriterTest, AFolderThatWentFailsItsFilesAndNothingLandsElsewhere) {
  fs::create_directory(dest / "GONE");
  NewFile f = file("D:\\GONE\\F.TXT", "data");
  fs::remove(dest / "GONE");
  fs::create_directory(dest / "GONE");  // a new folder of the same name is not the one resolved
  writer.submit(std::move(f));
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  writer.collect(written, others, true);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].result, NewFileResult::failed);
  EXPECT_TRUE(fs::is_empty(dest / "GONE"));
}

// Preparations in a row apply the folder events only now and then: a folder moved out of the
// drive folder is still given for a few more files (made later through its descriptor, as files
// already handed over are), but within 32 preparations its path no longer resolves to it.
TEST_F(NewFileWriterTest, AFolderMovedAwayIsLeftWithinABatchOfPreparations) {
  TempFolder outside;
  fs::create_directory(dest / "A");
  NewFileTarget first;
  ASSERT_TRUE(int21::prepareNew("D:\\A\\F0.TXT", first).ok());
  ASSERT_TRUE(int21::prepareNew("D:\\A\\F1.TXT", first).ok());  // the folder is kept now
  fs::rename(dest / "A", outside / "A");
  int refusedAt = -1;
  for (int i = 0; i < 40; ++i) {
    NewFileTarget t;
    const bool ok = int21::prepareNew("D:\\A\\G" + std::to_string(i) + ".TXT", t).ok();
    if (refusedAt < 0 && !ok) refusedAt = i;
    if (refusedAt >= 0) {
      EXPECT_FALSE(ok) << "preparation " << i << " after the move was noticed";
    }
  }
  EXPECT_GE(refusedAt, 0) << "the moved folder was never left";
  EXPECT_LT(refusedAt, 32);
}

// More than the queue holds: submit waits for room, and every file is made.
TEST_F(NewFileWriterTest, ManyFilesWaitForRoomAndAreAllMade) {
  NewFileWriter one(1);
  const size_t count = NewFileWriter::kMaxWaitingFiles + 100;
  for (size_t i = 0; i < count; ++i) one.submit(file("D:\\N" + std::to_string(i), "x"));
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  one.collect(written, others, true);
  EXPECT_EQ(written, count);
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dest.path()),
                                              fs::directory_iterator())),
            count);
}

// Fewer files than a batch wait until they are collected, whatever the threads are doing; a
// file too large to join them releases them first instead of waiting for ever.
TEST_F(NewFileWriterTest, FilesWaitForABatchAndALargeOneReleasesThem) {
  writer.submit(file("D:\\A", "a"));
  writer.submit(file("D:\\B", "b"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(dest.path() / "A"));
  EXPECT_EQ(writer.pending(), 2u);
  writer.submit(file("D:\\LARGE", std::string(NewFileWriter::kMaxWaitingBytes + 1, 'x')));
  uint32_t written = 0;
  std::vector<NewFileOutcome> others;
  writer.collect(written, others, true);
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(others.empty());
  EXPECT_EQ(TempFolder::readFile(dest.path() / "B"), "b");
  EXPECT_EQ(fs::file_size(dest.path() / "LARGE"), NewFileWriter::kMaxWaitingBytes + 1);
}

}  // namespace
}  // namespace kv
