// The scan engine on its own, reporting to a recording reporter: no windows, no keyboard and no
// Drives list. The disks are the deleted-partition fixtures of tests/fixtures/make_scan_disks.sh.
#include "disk/partition_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/geometry.h"
#include "disk/physical_drive.h"
#include "platform/bios_disk.h"
#include "platform/host_bios_disk.h"
#include "support/image_source.h"

namespace kv {
namespace {

using test::fixturePath;

constexpr uint8_t kDisk = 2;  // drive index of hard disk 80h

// Writes down every call but progress in order ("ask 2048", "listed 83968", "duplicate ...",
// "found ...", "too many"), keeps the volumes it took as its list, and answers from scripts.
class RecordingReporter final : public ScanReporter {
 public:
  bool stopRequested() override { return stopAtPoll >= 0 && polls++ >= stopAtPoll; }
  void progress(uint64_t position, uint64_t total) override {
    positions.push_back(position);
    totals.push_back(total);
  }
  FindAnswer askAddFound(const FoundVolume& v) override {
    log.push_back("ask " + std::to_string(v.start));
    if (answers.empty()) return FindAnswer::skip;
    FindAnswer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  bool alreadyListed(const FoundVolume& v) override {
    log.push_back("listed " + std::to_string(v.start));
    if (listed && listed(v)) return true;
    for (const FoundVolume& t : taken)
      if (t == v) return true;
    return false;
  }
  void duplicateFound(const FoundVolume& v) override {
    log.push_back("duplicate " + std::to_string(v.start));
  }
  bool found(const FoundVolume& v) override {
    if (taken.size() >= room) return false;
    log.push_back("found " + std::to_string(v.start));
    taken.push_back(v);
    return true;
  }
  void tooManyDrives() override { log.push_back("too many"); }

  int stopAtPoll = -1;  // the poll (from 0) that answers stop; -1 never
  int polls = 0;
  std::vector<FindAnswer> answers;  // skip once they run out
  std::function<bool(const FoundVolume&)> listed;  // volumes listed before the scan
  size_t room = 255;
  std::vector<std::string> log;
  std::vector<FoundVolume> taken;
  std::vector<uint64_t> positions, totals;
};

class ScanEngine : public ::testing::Test {
 protected:
  void TearDown() override {
    setBiosDisk(nullptr);
    resetPhysicalDrives();
  }

  // Serves the fixture as hard disk 80h; returns its length in sectors.
  uint64_t load(const char* name) {
    HostDiskOpenResult opened = HostDisk::open(fixturePath(name));
    EXPECT_TRUE(opened.disk) << opened.error;
    return serve(std::move(opened.disk));
  }

  uint64_t serve(std::unique_ptr<HostDisk> disk) {
    if (!disk) return 0;
    bios_.setHardDisk(0, std::move(disk));
    applyAlignmentGeometry(bios_);
    setBiosDisk(&bios_);
    resetPhysicalDrives();
    detectPhysicalDrives();
    return physicalDrives[kDisk].totalSectors;
  }

  HostBiosDisk bios_;
};

// The fixture read as a device that reports no holes, so that every track is read.
class NoHoleDisk final : public HostDisk {
 public:
  static std::unique_ptr<HostDisk> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    return std::unique_ptr<HostDisk>(new NoHoleDisk(fd, static_cast<uint64_t>(size), path));
  }

 protected:
  bool inHole(uint64_t, uint64_t) override { return false; }

 private:
  NoHoleDisk(int fd, uint64_t size, const std::string& path) : HostDisk(fd, size, path, false) {}
};

const FoundVolume kFat32{kDisk, 0x0C, 2048, 81900}, kNtfs{kDisk, 0x07, 83968, 81920};
const FoundVolume kLog1{kDisk, 0x04, 167936, 61425}, kLog2{kDisk, 0x04, 231424, 61425};

TEST_F(ScanEngine, WholeDiskReportsEveryVolumeInDiskOrderWithoutAsking) {
  struct Case {
    const char* image;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      // The live NTFS volume's backup at its end is the volume just taken: only checked.
      {"scan_1mib.img",
       {"found 2048", "found 83968", "listed 83968", "found 167936", "found 231424"}},
      // Only the FAT32 backup at sector 6 and the NTFS backup at the last sector are left.
      {"scan_1mib_wiped.img",
       {"found 2048", "listed 83968", "found 83968", "found 167936", "found 231424"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const uint64_t length = load(c.image);
    ASSERT_GT(length, 0u);
    RecordingReporter reporter;
    EXPECT_EQ(scanWholeDisk(kDisk, length, reporter), 4);
    EXPECT_EQ(reporter.log, c.log);
    EXPECT_EQ(reporter.taken, (std::vector<FoundVolume>{kFat32, kNtfs, kLog1, kLog2}));
    // One progress report per track, from 0, all of the whole disk.
    const uint32_t spt = physicalDrives[kDisk].sectorsPerTrack;
    ASSERT_EQ(reporter.positions.size(), (length + spt - 1) / spt);
    for (size_t i = 0; i < reporter.positions.size(); ++i)
      ASSERT_EQ(reporter.positions[i], i * spt);
    EXPECT_EQ(reporter.totals.back(), length);
  }
}

TEST_F(ScanEngine, WholeDiskListedAlreadyNoRoomAndStop) {
  const uint64_t length = load("scan_1mib_wiped.img");
  {
    SCOPED_TRACE("a volume the reporter lists already is found only through its first sector");
    RecordingReporter reporter;
    reporter.listed = [](const FoundVolume& v) { return v == kNtfs; };
    EXPECT_EQ(scanWholeDisk(kDisk, length, reporter), 3);
    EXPECT_EQ(reporter.taken, (std::vector<FoundVolume>{kFat32, kLog1, kLog2}));
  }
  {
    SCOPED_TRACE("no room for the second find stops the scan there");
    RecordingReporter reporter;
    reporter.room = 1;
    EXPECT_EQ(scanWholeDisk(kDisk, length, reporter), 1);
    EXPECT_EQ(reporter.log, (std::vector<std::string>{"found 2048", "listed 83968", "too many"}));
    EXPECT_EQ(reporter.positions.back(), 163840u) << "the track of the NTFS backup";
  }
  {
    SCOPED_TRACE("a stop from the reporter ends the walk before the next track");
    RecordingReporter reporter;
    reporter.stopAtPoll = 2;  // after tracks 0 and 1, the first holding the FAT32 volume
    EXPECT_EQ(scanWholeDisk(kDisk, length, reporter), 1);
    EXPECT_EQ(reporter.positions, (std::vector<uint64_t>{0, 2048}));
    EXPECT_EQ(reporter.polls, 3);
  }
  RecordingReporter reporter;
  EXPECT_EQ(scanWholeDisk(kPhysicalDriveCount, length, reporter), 0);
  EXPECT_TRUE(reporter.positions.empty());
}

TEST_F(ScanEngine, AreaScanAsksInOrderAndFollowsTheAnswers) {
  using A = FindAnswer;
  struct Case {
    const char* name;
    std::vector<A> answers;
    std::function<bool(const FoundVolume&)> listed;
    std::vector<std::string> log;
    bool taken;
  };
  const Case cases[] = {
      // After each volume taken the walk goes on right after it: the NTFS backup at 165887 lies
      // inside the NTFS volume and is never looked at.
      {"add all",
       {A::add, A::add, A::add, A::add},
       nullptr,
       {"ask 2048", "listed 2048", "found 2048", "ask 83968", "listed 83968", "found 83968",
        "ask 167936", "listed 167936", "found 167936", "ask 231424", "listed 231424",
        "found 231424"},
       true},
      // Skipped at its first sector, the NTFS volume is offered again through its backup; a
      // volume listed before the scan is reported as a duplicate and the walk goes on.
      {"skip, then add the backup; one listed already",
       {A::skip, A::skip, A::add, A::add},
       [](const FoundVolume& v) { return v == kLog1; },
       {"ask 2048", "ask 83968", "ask 83968", "listed 83968", "found 83968", "ask 167936",
        "listed 167936", "duplicate 167936", "ask 231424"},
       true},
      {"stop at the first question", {A::stop}, nullptr, {"ask 2048"}, false},
  };
  const uint64_t length = load("scan_1mib.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReporter reporter;
    reporter.answers = c.answers;
    reporter.listed = c.listed;
    EXPECT_EQ(scanArea(kDisk, 2048, length - 2048, reporter), c.taken);
    EXPECT_EQ(reporter.log, c.log);
    EXPECT_EQ(reporter.positions.front(), 0u) << "positions count from the area's start";
    EXPECT_EQ(reporter.totals.front(), length - 2048);
  }
}

// The scans pass over the holes of a sparse image unread; what they report, in what order, and
// where Esc stops them is what they report when every track is read.
TEST_F(ScanEngine, HolesPassedUnreadReportWhatReadingEveryTrackReports) {
  struct Run {
    std::vector<std::string> log;
    std::vector<FoundVolume> taken;
    std::vector<uint64_t> positions, totals;
    int polls = 0;
    uint64_t result = 0;
    bool operator==(const Run&) const = default;
  };
  auto scan = [&](std::unique_ptr<HostDisk> disk, bool area, int stopAtPoll) {
    const uint64_t length = serve(std::move(disk));
    RecordingReporter reporter;
    reporter.stopAtPoll = stopAtPoll;
    reporter.answers.assign(8, FindAnswer::add);
    Run run;
    const uint64_t start = physicalDrives[kDisk].sectorsPerTrack;
    run.result = area ? scanArea(kDisk, start, length - start, reporter)
                      : scanWholeDisk(kDisk, length, reporter);
    run.log = reporter.log;
    run.taken = reporter.taken;
    run.positions = reporter.positions;
    run.totals = reporter.totals;
    run.polls = reporter.polls;
    return run;
  };
  for (const char* image : {"scan_1mib.img", "scan_1mib_wiped.img", "scan_legacy.img",
                            "scan_legacy_wiped.img", "scan_deleted.img"}) {
    for (bool area : {false, true}) {
      // Never stopped, stopped before the first track, and stopped inside the holes.
      for (int stopAt : {-1, 0, 2, 30, 100}) {
        SCOPED_TRACE(std::string(image) + (area ? " area" : " whole disk") + ", stop at poll " +
                     std::to_string(stopAt));
        HostDiskOpenResult sparse = HostDisk::open(fixturePath(image));
        ASSERT_TRUE(sparse.disk) << sparse.error;
        const Run passed = scan(std::move(sparse.disk), area, stopAt);
        const Run read = scan(NoHoleDisk::open(fixturePath(image)), area, stopAt);
        ASSERT_EQ(read.positions.empty(), stopAt == 0);
        EXPECT_TRUE(passed == read);
      }
    }
  }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A GPT disk whose two headers are damaged: the Extended Disk Scan still finds its FAT and NTFS
// volumes (the Microsoft reserved and Linux partitions hold none).
TEST_F(ScanEngine, WholeScanFindsTheVolumesOfAGptDiskWithoutItsHeaders) {
  const uint64_t length = load("gpt_both_bad.img");
  ASSERT_EQ(length, 81920u);
  RecordingReporter reporter;
  EXPECT_EQ(scanWholeDisk(kDisk, length, reporter), 3);
  std::vector<uint64_t> starts;
  for (const FoundVolume& v : reporter.taken) starts.push_back(v.start);
  EXPECT_EQ(starts, (std::vector<uint64_t>{2048, 20480, 38912}));
  EXPECT_EQ(reporter.taken[1].type, 0x07);
  EXPECT_EQ(reporter.taken[2].type, 0x07);
}

}  // namespace
}  // namespace kv
