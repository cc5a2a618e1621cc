// The search engine on its own, reporting to a recording reporter: no windows and no keyboard.
// The volume is the FAT12 floppy made by mkfs.fat and mtools (tests/fixtures/make_floppy.sh).
#include "search/search_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fat_file_system.h"
#include "support/image_source.h"

namespace kv {
namespace {

// Keeps each match as "path|name|deleted-flag" and the folder path of every progress report;
// answers the matches from a script (next once it runs out) and stops at a chosen poll.
class RecordingReporter final : public SearchReporter {
 public:
  bool stopRequested() override { return polls++ == stopAtPoll; }
  void progress(uint16_t percent, const DynString& folderPath) override {
    percents.push_back(percent);
    folders.push_back(folderPath.str());
  }
  MatchAnswer match(const SearchMatch& m) override {
    matches.push_back(m.path.str() + "|" + m.name.str() + (m.deleted ? "|deleted" : "") +
                      (m.isFolder ? "|folder" : ""));
    if (answers.empty()) return MatchAnswer::next;
    MatchAnswer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }

  int stopAtPoll = -1;
  int polls = 0;
  std::vector<MatchAnswer> answers;
  std::vector<std::string> matches, folders;
  std::vector<uint16_t> percents;
};

class SearchEngine : public ::testing::Test {
 protected:
  test::ImageSectorSource source_{
      test::ImageSectorSource::load(test::fixturePath("floppy144.img"))};
  Fat12FileSystem fs_{&source_};
};

// The reader walks a folder's subfolders before the rest of it; the deleted GONE.TXT has lost
// its first character.
const std::vector<std::string> kTxtFiles = {"|README.TXT", "DOCS\\|NOTES.TXT",
                                            "DOCS\\|Long file name.txt", "|_ONE.TXT|deleted"};

TEST_F(SearchEngine, ReportsEveryMatchInWalkOrderUntilTheAnswerEndsIt) {
  using A = MatchAnswer;
  struct Case {
    const char* name;
    const char* mask;
    std::vector<A> answers;
    std::vector<std::string> matches;
    bool chosen;
    std::string path;  // of the match chosen
  };
  const Case cases[] = {
      {"next to every match", "*.TXT", {}, kTxtFiles, false, ""},
      {"choose the third",
       "*.txt",
       {A::next, A::next, A::choose},
       {kTxtFiles.begin(), kTxtFiles.begin() + 3},
       true,
       "DOCS\\"},
      {"choose the deleted one", "?ONE.TXT", {A::choose}, {"|_ONE.TXT|deleted"}, true, ""},
      {"choose in the root", "readme", {A::choose}, {"|README.TXT"}, true, ""},
      {"stop at the second",
       "*.TXT",
       {A::next, A::stop},
       {kTxtFiles.begin(), kTxtFiles.begin() + 2},
       false,
       ""},
      {"a folder matches too", "DOCS", {}, {"|DOCS|folder"}, false, ""},
  };
  ASSERT_TRUE(fs_.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReporter reporter;
    reporter.answers = c.answers;
    SearchOutcome outcome = searchVolumeByMask(fs_, DynString(c.mask), reporter);
    EXPECT_EQ(reporter.matches, c.matches);
    EXPECT_TRUE(outcome.matched);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.chosen, c.chosen);
    EXPECT_EQ(outcome.path.str(), c.path);
    // The reader reports every item it visits, whether it matches or not.
    EXPECT_GE(reporter.folders.size(), reporter.matches.size());
    EXPECT_EQ(static_cast<int>(reporter.folders.size()), reporter.polls);
  }
}

TEST_F(SearchEngine, NoMatchAndAStopFromTheReporter) {
  ASSERT_TRUE(fs_.isValid());
  RecordingReporter all;
  SearchOutcome none = searchVolumeByMask(fs_, DynString("*.NONE"), all);
  EXPECT_FALSE(none.matched);
  EXPECT_FALSE(none.stopped);
  EXPECT_FALSE(none.chosen);
  ASSERT_GT(all.folders.size(), 2u);

  // Stopped before the first item: nothing is reported past the poll.
  RecordingReporter stopped;
  stopped.stopAtPoll = 0;
  SearchOutcome early = searchVolumeByMask(fs_, DynString("*"), stopped);
  EXPECT_TRUE(early.stopped);
  EXPECT_FALSE(early.matched);
  EXPECT_TRUE(stopped.folders.empty());

  // Stopped after two items: two reports and the matches among them, then nothing.
  RecordingReporter later;
  later.stopAtPoll = 2;
  SearchOutcome afterTwo = searchVolumeByMask(fs_, DynString("*"), later);
  EXPECT_TRUE(afterTwo.stopped);
  EXPECT_EQ(later.folders.size(), 2u);
  EXPECT_EQ(later.matches.size(), 2u);
}

}  // namespace
}  // namespace kv
