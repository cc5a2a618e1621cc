// Files given as runs of a volume's sectors with a length (as a file found in free space by its
// content would be) copy through the same engine as a reader's open file: the bytes in run
// order, unreadable sectors as zeros, a length past the runs as a read error, the item's time,
// and in a folder command the writer threads, with the same results either way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "recovery/copy_engine.h"
#include "recovery/recovery_support.h"

namespace kv {
namespace {

using test::HostDriveD;
using test::MemorySource;
using test::TempFolder;

// Notes what a copy says, in order, and its result.
class Recorder final : public test::StubCopyReporter {
 public:
  void tellError(const DynString& m) override { said += "error " + m.str() + "\n"; }
  void tell(const DynString& m) override { said += "note " + m.str() + "\n"; }
  bool askContinueAfterError(const DynString& m) override {
    said += "continue? " + m.str() + "\n";
    return true;
  }
  void unreadSectors(const CopyCommand&, const DynString& path, uint64_t sectors) override {
    said += "unread " + std::to_string(sectors) + " " + path.str() + "\n";
  }
  std::string said;
};

std::string block(char c, size_t n) { return std::string(n, c); }

TEST(SectorRunsSource, SingleFilesCopyTheirRunsInOrder) {
  MemorySource volume;
  const uint32_t a = volume.add(block('a', 1024));  // sectors a, a+1
  const uint32_t b = volume.add(block('b', 512));
  const uint32_t c = volume.add(block('c', 1024));
  struct Case {
    const char* name;
    std::vector<SectorRun> runs;
    uint64_t size;
    std::set<uint64_t> bad;
    std::string expected;  // the file's bytes afterwards
    uint32_t restored, zeroFilled, incomplete;
    const char* said;
  };
  const Case cases[] = {
      {"runs out of volume order, the length inside the last sector",
       {{c, 2}, {a, 1}, {b, 1}}, 1024 + 512 + 100, {},
       block('c', 1024) + block('a', 512) + block('b', 100), 1, 0, 0, ""},
      {"a last run longer than the file", {{a, 2}, {c, 2}}, 1024 + 1, {},
       block('a', 1024) + "c", 1, 0, 0, ""},
      {"an unreadable sector is zeros and the file keeps its length",
       {{a, 2}, {b, 1}}, 1536, {a + 1},
       block('a', 512) + block('\0', 512) + block('b', 512), 0, 1, 0,
       "unread 1 D:\\CARVED.BIN\n"},
      {"a length past the runs keeps what was read and is incomplete", {{b, 1}}, 1000, {},
       block('b', 512), 0, 0, 1, "error Error reading file. CARVED.BIN is incomplete.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HostDriveD drive;
    volume.bad = k.bad;
    CopyCommand command;
    command.itemHasTime = true;
    command.itemDate = (2020 - 1980) * 512 + 6 * 32 + 15;  // 15 June 2020, 12:30:00
    command.itemTime = 12 * 2048 + 30 * 32;
    SectorRunsSource source(volume, k.runs, k.size);
    Recorder reporter;
    EXPECT_EQ(copyFile(command, source, "D:\\CARVED.BIN", reporter), 1);
    EXPECT_EQ(TempFolder::readFile(drive / "CARVED.BIN"), k.expected);
    EXPECT_EQ(command.restored, k.restored);
    EXPECT_EQ(command.zeroFilled, k.zeroFilled);
    EXPECT_EQ(command.incomplete, k.incomplete);
    EXPECT_EQ(reporter.said, k.said);
    if (k.restored == 1) {
      struct stat st{};
      ASSERT_EQ(::stat((drive / "CARVED.BIN").c_str(), &st), 0);
      struct tm when{};
      localtime_r(&st.st_mtime, &when);
      EXPECT_EQ(when.tm_year + 1900, 2020);
      EXPECT_EQ(when.tm_mday, 15);
      EXPECT_EQ(when.tm_min, 30);
    }
  }
}

// Many such files into a folder the command made: written by the walk's thread or handed to the
// writer threads, they land the same and the command counts them the same.
TEST(SectorRunsSource, FolderCommandsLandTheSameWithAndWithoutWriterThreads) {
  MemorySource volume;
  std::vector<std::pair<std::vector<SectorRun>, uint64_t>> found;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string data = block(static_cast<char>('A' + i), 700 + 300 * i);
    // Two runs, the second before the first on the volume: the file's order is the runs' order.
    const uint32_t rest = volume.add(data.substr(512));
    const uint32_t head = volume.add(data.substr(0, 512));
    found.push_back({{{head, 1}, {rest, (data.size() - 512 + 511) / 512}}, data.size()});
    expected["OUT/f" + std::to_string(1000 + i).substr(1) + ".bin"] = data;
  }
  volume.bad = {found[5].first[0].start};
  expected["OUT/f005.bin"].replace(0, 512, block('\0', 512));
  std::string said[2];
  for (bool handOver : {false, true}) {
    SCOPED_TRACE(handOver ? "writer threads" : "the walk's thread");
    HostDriveD drive;
    std::filesystem::create_directory(drive / "OUT");
    CopyCommand command;
    command.handOver = handOver;
    command.folderMode = true;
    command.chosenFresh = true;  // the command made the folder: no name there can exist
    command.destination = "D:\\OUT";
    Recorder reporter;
    {
      HandedFilesScope handed(command);
      for (size_t i = 0; i < found.size(); ++i) {
        SectorRunsSource source(volume, found[i].first, found[i].second);
        const std::string name = "f" + std::to_string(1000 + i).substr(1) + ".bin";
        command.seen += 1;
        EXPECT_EQ(copyFile(command, source, DynString("D:\\OUT\\" + name), reporter), 1);
      }
      EXPECT_EQ(finishHandedFiles(command, reporter), 1);
    }
    EXPECT_EQ(drive.files(), expected);
    EXPECT_EQ(command.restored, 11u);
    EXPECT_EQ(command.zeroFilled, 1u);
    EXPECT_EQ(command.lastZeroFilled,
              DynString("f005.bin: 1 sector could not be read and is zeros."));
    said[handOver] = reporter.said;
  }
  EXPECT_EQ(said[0], said[1]);
}

}  // namespace
}  // namespace kv
