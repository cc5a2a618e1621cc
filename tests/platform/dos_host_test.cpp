#include "platform/dos_host.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_host_paths.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The name is read as a C string, so it ends at the first zero byte and whatever follows in the
// area is ignored.
std::string nameIn(std::span<const uint8_t> area) {
  return std::string(reinterpret_cast<const char*>(area.data() + kDtaName));
}

// Every entry of a find first/next run, as (name, attribute).
std::vector<std::pair<std::string, uint8_t>> listAll(const std::string& spec, uint8_t mask) {
  // findNext takes no arguments: it continues the search belonging to the current transfer area
  // and writes the next entry there. The area must therefore live through the whole loop, and each
  // entry is copied out before the next call replaces it.
  std::array<uint8_t, kDtaBytes> area{};
  int21::setTransferArea(area);
  std::vector<std::pair<std::string, uint8_t>> out;
  DosResult r = int21::findFirst(spec, mask);
  // The guard ends a search that would go on forever. In that case r is still a success, so the
  // check after the loop fails.
  for (int guard = 0; r.ok() && guard < 1000; ++guard) {
    out.emplace_back(nameIn(area), area[kDtaAttribute]);
    r = int21::findNext();
  }
  // A listing must end with this very error, so a missing folder cannot pass for an empty one.
  EXPECT_EQ(r.error, kDosErrNoMoreFiles);
  return out;
}

// Names of everything under a folder, recursively, links not followed.
std::set<std::string> treeOf(const fs::path& dir) {
  // The iterator gives entries in no fixed order; a set makes the result comparable.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(e.path(), dir).string());
  return names;
}

// C: is <tmp>/drive; <tmp>/outside holds a file that nothing may touch.
class DosHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearDosDrives();
    root = tmp / "drive";
    outside = tmp / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    TempFolder::writeFile(outside / "secret.txt", "secret");
    // With nothing mapped, C: stands for the current directory. The fatal assertion keeps the test
    // body from running and writing there.
    ASSERT_TRUE(setDosDrive('C', root.string()));
  }
  void TearDown() override { clearDosDrives(); }

  void expectOutsideUntouched() {
    EXPECT_EQ(treeOf(outside), std::set<std::string>{"secret.txt"});
    EXPECT_EQ(TempFolder::readFile(outside / "secret.txt"), "secret");
    // A path that climbs one level too far lands beside the drive folder and not in the outside
    // folder, so the top level is compared too. A test that calls this helper must add nothing of
    // its own there.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(tmp.path())) top.insert(e.path().filename());
    EXPECT_EQ(top, (std::set<std::string>{"drive", "outside"}));
  }

  TempFolder tmp;
  fs::path root, outside;
};

TEST_F(DosHostTest, PathsMapInsideTheDriveFolderOrAreRefused) {
  fs::create_symlink(outside, root / "link");                   // folder link out of the drive
  fs::create_symlink(root / "sub", root / "inlink");            // folder link inside the drive
  fs::create_symlink(outside / "secret.txt", root / "sec.lnk"); // file link out of the drive
  fs::create_symlink(outside / "made.txt", root / "dangle");    // dangling link out of it
  // A: shares the folder of C:, so the row that uses A: can be checked under the same root.
  ASSERT_TRUE(setDosDrive('A', root.string()));
  const std::string absOutside = (outside / "EVIL.TXT").string();
  // Dropping the leading slash and turning the others into backslashes makes the host path a chain
  // of DOS components. Below C: no such folders exist, so the rows that use it expect a refusal.
  std::string backslashed = outside.relative_path().string();
  for (char& ch : backslashed)
    if (ch == '/') ch = '\\';

  struct Case {
    const char* name;
    std::string path;
    std::string created;  // where the file lands, relative to the drive; "" when refused
  };
  const Case cases[] = {
      {"plain name", "C:\\NEW.TXT", "NEW.TXT"},
      {"existing folder in other case", "C:\\SUB\\X.TXT", "sub/X.TXT"},
      {"drive-relative", "C:REL.TXT", "REL.TXT"},
      {"dot components", "C:\\.\\sub\\.\\Y.TXT", "sub/Y.TXT"},
      {"dotdot back to root", "C:\\SUB\\..\\Z.TXT", "Z.TXT"},
      {"empty components", "C:\\\\SUB\\\\\\W.TXT", "sub/W.TXT"},
      {"dotdot above a relative start", "C:..\\..\\X1", "X1"},
      {"dotdot above the root", "C:\\..\\X2", "X2"},
      {"climbing out from a folder", "A:\\sub\\..\\..\\etc", "etc"},
      {"deep climb", "C:\\SUB\\..\\..\\..\\..\\..\\..\\X3", "X3"},
      {"host path without drive", absOutside, ""},
      {"host path after drive", "C:" + absOutside, ""},
      {"host path in backslashes", "C:\\" + backslashed + "\\E.TXT", ""},
      {"climb then host path", "C:\\..\\..\\" + backslashed + "\\E.TXT", ""},
      {"slash in a component", "C:\\SUB/X.TXT", ""},
      {"dotdot with slash", "C:\\../outside/E.TXT", ""},
      {"NUL in a component", std::string("C:\\SUB\\A\0B", 10), ""},
      {"NUL in a folder", std::string("C:\\S\0UB\\AB", 10), ""},
      {"folder link pointing outside", "C:\\LINK\\EVIL.TXT", ""},
      {"folder link inside the drive", "C:\\INLINK\\V.TXT", ""},
      {"file link pointing outside", "C:\\SEC.LNK", ""},
      {"dangling link pointing outside", "C:\\DANGLE", ""},
      {"missing folder", "C:\\NOPE\\F.TXT", ""},
      {"unmapped drive", "D:\\F.TXT", ""},
      {"not a letter", "1:\\F.TXT", ""},
      {"the root itself", "C:\\", ""},
      {"dotdot as the name", "C:\\SUB\\..", ""},
      {"dot as the name", "C:\\SUB\\.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosResult r = int21::create(c.path);
    if (r.ok()) int21::close(static_cast<uint16_t>(r.value));
    EXPECT_EQ(r.ok(), !c.created.empty());
    if (!c.created.empty()) {
      // symlink_status looks at the entry itself, so a link that leads to a regular file does not
      // pass.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / c.created)));
    }
    // Checked after each row, so that an escape is reported under the name of the path that caused
    // it.
    expectOutsideUntouched();
  }
  // Nor can a link be opened, in any mode, or have its target deleted or retimed.
  for (uint8_t mode : {kDosOpenRead, kDosOpenWrite, kDosOpenReadWrite}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(int21::open("C:\\SEC.LNK", mode).ok());
    // Ignoring case, SECRET.TXT matches the file outside, so following the link would make this
    // open succeed.
    EXPECT_FALSE(int21::open("C:\\LINK\\SECRET.TXT", mode).ok());
  }
  EXPECT_FALSE(int21::remove("C:\\SEC.LNK").ok());
  EXPECT_FALSE(int21::remove("C:\\LINK\\SECRET.TXT").ok());
  EXPECT_FALSE(int21::makeFolder("C:\\LINK\\NEWDIR").ok());
  // The packed date is 2000-01-01, a valid one, so the refusal has to come from the link and not
  // from the value.
  EXPECT_FALSE(setDosFileTime("C:\\SEC.LNK", (20 << 9) | (1 << 5) | 1, 0));
  EXPECT_FALSE(int21::findFirst("C:\\LINK\\*.*", 0xFF).ok());
  expectOutsideUntouched();
}

TEST_F(DosHostTest, NamesMatchCaseInsensitivelyAndErrorsTellFileFromPath) {
  fs::create_directories(root / "Data");
  TempFolder::writeFile(root / "Data" / "ReadMe.txt", "hello");

  DosResult r = int21::open("c:\\DATA\\README.TXT", kDosOpenRead);
  ASSERT_TRUE(r.ok());
  std::array<uint8_t, 16> buf{};
  DosResult got = int21::read(static_cast<uint16_t>(r.value), buf);
  // The buffer has room for 16 bytes; the count returned is what the file really held.
  EXPECT_EQ(got.value, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 5), "hello");
  int21::close(static_cast<uint16_t>(r.value));

  // Creating under another case truncates the existing file instead of adding a second one.
  r = int21::create("C:\\data\\readme.TXT");
  ASSERT_TRUE(r.ok());
  int21::close(static_cast<uint16_t>(r.value));
  EXPECT_EQ(treeOf(root / "Data"), std::set<std::string>{"ReadMe.txt"});
  EXPECT_EQ(fs::file_size(root / "Data" / "ReadMe.txt"), 0u);

  // An exact match wins over a case-insensitive one.
  TempFolder::writeFile(root / "ab", "lower");
  TempFolder::writeFile(root / "AB", "upper");
  r = int21::open("C:\\AB", kDosOpenRead);
  ASSERT_TRUE(r.ok());
  int21::read(static_cast<uint16_t>(r.value), buf);
  // The first byte tells which of the two files was opened, 'u' for AB and 'l' for ab.
  EXPECT_EQ(buf[0], 'u');
  int21::close(static_cast<uint16_t>(r.value));

  // A missing last component is a missing file. A missing folder on the way, or a file used as a
  // folder, is a missing path. Opening a folder that exists is denied, and mode 3 is refused even
  // though the file is there.
  EXPECT_EQ(int21::open("C:\\DATA\\MISSING", kDosOpenRead).error, kDosErrFileNotFound);
  EXPECT_EQ(int21::open("C:\\NODIR\\MISSING", kDosOpenRead).error, kDosErrPathNotFound);
  EXPECT_EQ(int21::open("C:\\DATA\\README.TXT\\X", kDosOpenRead).error, kDosErrPathNotFound);
  EXPECT_EQ(int21::open("C:\\DATA", kDosOpenRead).error, kDosErrAccessDenied);
  EXPECT_EQ(int21::open("C:\\DATA\\README.TXT", 3).error, kDosErrBadAccessMode);
}

// "(open)" when the DOS path opens, "(none)" when DOS says it is not there.
std::string openOutcome(const std::string& dosPath) {
  DosResult r = int21::open(dosPath, kDosOpenRead);
  if (!r.ok()) return r.error == kDosErrFileNotFound ? "(none)" : "(error)";
  int21::close(static_cast<uint16_t>(r.value));
  return "(open)";
}

// The folder `host` (DOS `dos`, e.g. "C:\\OUT") changed from outside the DOS services, step by
// step: each create must see the change before it. `others` are the folder's other entries.
void expectCreatesSeeChangesBehindTheirBack(const fs::path& host, const std::string& dos,
                                            const std::set<std::string>& others = {}) {
  // The first miss lists the folder.
  EXPECT_EQ(openOutcome(dos + "\\NOTES.TXT"), "(none)");
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* name;
    std::set<std::string> afterCreate;  // the folder after int21::create of the name
  };
  const Step steps[] = {
      {"created in another case", [&] { TempFolder::writeFile(host / "Notes.txt", "a"); },
       "NOTES.TXT", {"Notes.txt"}},
      {"renamed to another case", [&] { fs::rename(host / "Notes.txt", host / "nOTES.txt"); },
       "NOTES.TXT", {"nOTES.txt"}},
      {"removed", [&] { fs::remove(host / "nOTES.txt"); }, "NOTES.TXT", {"NOTES.TXT"}},
      {"a sibling in another case", [&] { TempFolder::writeFile(host / "Second.Bin", "b"); },
       "SECOND.BIN", {"NOTES.TXT", "Second.Bin"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    DosResult r = int21::create(dos + "\\" + step.name);
    ASSERT_TRUE(r.ok());
    int21::close(static_cast<uint16_t>(r.value));
    std::set<std::string> now;
    for (const auto& e : fs::directory_iterator(host))
      if (others.count(e.path().filename()) == 0) now.insert(e.path().filename());
    EXPECT_EQ(now, step.afterCreate);
  }
}

TEST_F(DosHostTest, CaseInsensitiveLookupsSeeEveryChangeMadeBehindTheirBack) {
  fs::create_directories(root / "Out");
  expectCreatesSeeChangesBehindTheirBack(root / "Out", "C:\\OUT");
  // The folder itself replaced by another of the same name in another case.
  fs::remove_all(root / "Out");
  fs::create_directories(root / "OUT");
  TempFolder::writeFile(root / "OUT" / "notes.txt", "c");
  EXPECT_EQ(openOutcome("C:\\out\\NOTES.TXT"), "(open)");
  EXPECT_EQ(openOutcome("C:\\out\\SECOND.BIN"), "(none)");
}

// Folders too large to keep every name of (a mail store, a camera dump): the same lookups hold,
// in a folder listed when already that large and in one that grew so large after it was listed.
TEST_F(DosHostTest, LookupsInFoldersOfTensOfThousandsOfEntries) {
  struct Case {
    const char* name;
    size_t before;  // entries when first listed
    size_t added;   // entries made from outside after that, before the steps
  };
  const Case cases[] = {
      {"large when listed", dos_paths::kMaxFolderEntries + 1, 0},
      {"grown large since", dos_paths::kMaxFolderEntries - 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path big = root / "Big";
    fs::create_directories(big);
    std::set<std::string> fill;
    auto nameOf = [](size_t i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%06zu.dat", i);
      return std::string(name);
    };
    auto make = [&](size_t i) {
      fill.insert(nameOf(i));
      const int fd = ::open((big / nameOf(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    };
    for (size_t i = 0; i < c.before; ++i) make(i);
    EXPECT_EQ(openOutcome("C:\\BIG\\F000000.DAT"), "(open)");  // lists the folder
    for (size_t i = 0; i < c.added; ++i) make(c.before + i);
    std::string last = nameOf(c.before + c.added - 1);
    for (char& ch : last) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(openOutcome("C:\\BIG\\" + last), "(open)") << "the last name made, in another case";
    expectCreatesSeeChangesBehindTheirBack(big, "C:\\BIG", fill);
    fs::remove_all(big);
  }
}

TEST_F(DosHostTest, Cp437NamesRoundTripThroughUtf8HostNames) {
  const std::string dosName = "\x82T\x90.TXT";  // code page 437 e-acute, T, E-acute
  DosResult r = int21::create("C:\\" + dosName);
  ASSERT_TRUE(r.ok());
  int21::close(static_cast<uint16_t>(r.value));
  // The host name is UTF-8, so the single byte 82h becomes the two bytes C3h A9h, and 90h becomes
  // C3h 89h.
  EXPECT_TRUE(fs::exists(root / "\xC3\xA9T\xC3\x89.TXT"));

  TempFolder::writeFile(root / "na\xC3\xAFve", "x");      // host name with i-diaeresis
  TempFolder::writeFile(root / "\xE6\x97\xA5", "x");     // no code page 437 form
  auto list = listAll("C:\\*.*", 0xFF);
  std::vector<std::string> names;
  for (auto& [n, a] : list) names.push_back(n);
  // The character without a code page 437 form takes three bytes on the host but shows as one
  // question mark. Names sort by unsigned byte value: 3Fh comes before the letters, and the name
  // starting with 82h comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"?", "na\x8Bve", "sub", dosName}));
  EXPECT_TRUE(int21::open("C:\\NA\x8BVE", kDosOpenRead).ok());
}

TEST_F(DosHostTest, FindListsSortedWithDotEntriesOutsideTheRoot) {
  TempFolder::writeFile(root / "b.txt", "12345");
  TempFolder::writeFile(root / "A.TXT", "");
  TempFolder::writeFile(root / "c", "");
  fs::create_symlink(root / "c", root / "zlink");  // links are not listed
  TempFolder::writeFile(root / "sub" / "F.DAT", "");
  fs::create_directories(root / "sub" / "inner");
  fs::create_directories(root / "empty");

  using L = std::vector<std::pair<std::string, uint8_t>>;
  // Files and folders are sorted together, and *.* also matches names without a dot, such as c.
  EXPECT_EQ(listAll("C:\\*.*", 0xFF), (L{{"A.TXT", kDosAttrArchive},
                                          {"b.txt", kDosAttrArchive},
                                          {"c", kDosAttrArchive},
                                          {"empty", kDosAttrFolder},
                                          {"sub", kDosAttrFolder}}));
  EXPECT_EQ(listAll("C:\\SUB\\*.*", 0xFF),
            (L{{".", kDosAttrFolder}, {"..", kDosAttrFolder},
               {"F.DAT", kDosAttrArchive}, {"inner", kDosAttrFolder}}));
  // Folders need the folder bit in the mask.
  EXPECT_EQ(listAll("C:\\SUB\\*.*", 0x00), (L{{"F.DAT", kDosAttrArchive}}));
  EXPECT_EQ(listAll("C:\\*.TXT", 0xFF), (L{{"A.TXT", kDosAttrArchive}, {"b.txt", kDosAttrArchive}}));
  // One question mark stands for a single character, so of the names in the root only c fits.
  EXPECT_EQ(listAll("C:\\?", 0xFF), (L{{"c", kDosAttrArchive}}));
  EXPECT_EQ(listAll("C:\\EMPTY\\*.*", 0xFF), (L{{".", kDosAttrFolder}, {"..", kDosAttrFolder}}));

  std::array<uint8_t, kDtaBytes> area{};
  int21::setTransferArea(area);
  ASSERT_TRUE(int21::findFirst("C:\\B.TXT", 0xFF).ok());
  EXPECT_EQ(nameIn(area), "b.txt");
  EXPECT_EQ(area[kDtaSize], 5);
  // Days and months count from 1, so a real date never packs to zero; either byte being set is
  // enough.
  EXPECT_NE(area[kDtaDate + 1] | area[kDtaDate], 0);

  // A pattern that matches nothing in an existing folder gives a different error from a folder
  // that does not exist.
  EXPECT_EQ(int21::findFirst("C:\\*.XYZ", 0xFF).error, kDosErrNoMoreFiles);
  EXPECT_EQ(int21::findFirst("C:\\NOPE\\*.*", 0xFF).error, kDosErrPathNotFound);

  // Two interleaved searches in two areas keep their own places.
  std::array<uint8_t, kDtaBytes> other{};
  int21::setTransferArea(area);
  ASSERT_TRUE(int21::findFirst("C:\\*.*", 0xFF).ok());
  int21::setTransferArea(other);
  ASSERT_TRUE(int21::findFirst("C:\\SUB\\*.*", 0xFF).ok());
  int21::setTransferArea(area);
  // The first search stood at A.TXT. Going back to its area must continue with b.txt, although
  // another search was started in between.
  ASSERT_TRUE(int21::findNext().ok());
  EXPECT_EQ(nameIn(area), "b.txt");
  int21::setTransferArea(other);
  ASSERT_TRUE(int21::findNext().ok());
  EXPECT_EQ(nameIn(other), "..");
}

TEST_F(DosHostTest, HandlesReadWriteSeekWithoutAppend) {
  DosResult c = int21::create("C:\\F.BIN");
  ASSERT_TRUE(c.ok());
  uint16_t h = static_cast<uint16_t>(c.value);
  // DOS keeps handles 0 to 4 for the standard devices, so files start at 5.
  EXPECT_GE(h, 5);
  const uint8_t data[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(int21::write(h, data).value, 6u);
  EXPECT_EQ(int21::seek(h, kDosSeekStart, 1).value, 1u);
  const uint8_t xy[] = {'X', 'Y'};
  EXPECT_EQ(int21::write(h, xy).value, 2u);  // overwrites in place: no O_APPEND
  // The offset travels as an unsigned 32-bit value but counts as signed here: the write ended at
  // 3, and minus 2 leads back to 1.
  EXPECT_EQ(int21::seek(h, kDosSeekCurrent, static_cast<uint32_t>(-2)).value, 1u);
  EXPECT_EQ(int21::seek(h, kDosSeekEnd, 0).value, 6u);
  // From position 6 this would lead to minus 1, before the start of the file.
  EXPECT_EQ(int21::seek(h, kDosSeekCurrent, static_cast<uint32_t>(-7)).error, kDosErrSeek);
  EXPECT_EQ(int21::seek(h, kDosSeekCurrent, 0).value, 6u);  // a refused seek keeps the place
  EXPECT_EQ(int21::seek(h, kDosSeekStart, 4).value, 4u);
  EXPECT_TRUE(int21::write(h, {}).ok());  // a zero-byte write sets the size to the position
  EXPECT_TRUE(int21::close(h).ok());
  // Writing XY at 1 turned abcdef into aXYdef, and the empty write at position 4 cut off the rest.
  EXPECT_EQ(TempFolder::readFile(root / "F.BIN"), "aXYd");
  // Only the owner's bits are compared, because the umask may remove those of group and others.
  EXPECT_EQ(fs::status(root / "F.BIN").permissions() & fs::perms::owner_all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A read-only handle cannot write; a closed handle is no handle.
  DosResult r = int21::open("C:\\F.BIN", kDosOpenRead);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(int21::write(static_cast<uint16_t>(r.value), data).ok());
  std::array<uint8_t, 10> buf{};
  EXPECT_EQ(int21::read(static_cast<uint16_t>(r.value), buf).value, 4u);
  EXPECT_EQ(int21::read(static_cast<uint16_t>(r.value), buf).value, 0u);
  // The second open may have been given the number that h had. It must be closed before h is tried
  // below as a handle that no longer exists.
  int21::close(static_cast<uint16_t>(r.value));
  for (uint16_t bad : {uint16_t{0}, uint16_t{4}, h, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(int21::read(bad, buf).error, kDosErrBadHandle);
    EXPECT_EQ(int21::write(bad, data).error, kDosErrBadHandle);
    EXPECT_EQ(int21::close(bad).error, kDosErrBadHandle);
  }
}

TEST_F(DosHostTest, HandlesRunOutAndComeBack) {
  std::vector<uint16_t> open;
  DosResult r;
  // The limit only ends the loop if handles never run out; the error check after it then fails.
  for (int i = 0; i < 1000; ++i) {
    r = int21::create("C:\\H" + std::to_string(i));
    if (!r.ok()) break;
    open.push_back(static_cast<uint16_t>(r.value));
  }
  EXPECT_EQ(r.error, kDosErrTooManyOpenFiles);
  ASSERT_FALSE(open.empty());
  EXPECT_LT(open.size(), 1000u);
  // The table is full at this point, so the number freed here is the only one the next open can
  // return.
  EXPECT_TRUE(int21::close(open[3]).ok());
  r = int21::open("C:\\H0", kDosOpenReadWrite);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, open[3]);  // the freed handle is handed out again
}

TEST_F(DosHostTest, FoldersAndDeletes) {
  EXPECT_TRUE(int21::makeFolder("C:\\NEWDIR").ok());
  EXPECT_TRUE(fs::is_directory(root / "NEWDIR"));
  // The folder needs the owner's execute bit as well, since without it nothing inside could be
  // reached.
  EXPECT_EQ(fs::status(root / "NEWDIR").permissions() & fs::perms::owner_all, fs::perms::owner_all);
  EXPECT_FALSE(int21::makeFolder("C:\\newdir").ok());  // exists under another case
  EXPECT_FALSE(int21::makeFolder("C:\\SUB").ok());
  EXPECT_FALSE(int21::makeFolder("C:\\NOPE\\X").ok());

  TempFolder::writeFile(root / "sub" / "gone.txt", "x");
  EXPECT_TRUE(int21::remove("C:\\SUB\\GONE.TXT").ok());
  EXPECT_FALSE(fs::exists(root / "sub" / "gone.txt"));
  // The second delete must report a missing file, which shows that the first one really removed
  // it.
  EXPECT_EQ(int21::remove("C:\\SUB\\GONE.TXT").error, kDosErrFileNotFound);
  EXPECT_EQ(int21::remove("C:\\NEWDIR").error, kDosErrAccessDenied);  // never a folder
  EXPECT_TRUE(fs::exists(root / "NEWDIR"));
}

TEST_F(DosHostTest, DriveLettersAndTheCurrentFolderProbe) {
  // Starts with some text, so the empty result of the first probe must come from the call.
  std::string folder = "junk";
  clearDosDrives();  // nothing mapped: A: and C: are the current directory
  // This call counts drives from 0, so 2 is C:. The probes below count from 1, where C: is 3 and 0
  // asks for the default drive.
  EXPECT_EQ(int21::defaultDrive(), 2);
  struct Probe {
    uint8_t drive;
    bool ok;
  };
  // The drives answer or refuse according to the mapping alone: 26 is Z:, which is not mapped, and
  // 27 lies past the last letter.
  for (Probe p : {Probe{1, true}, Probe{2, false}, Probe{3, true}, Probe{4, false},
                  Probe{26, false}, Probe{27, false}, Probe{0, true}}) {
    SCOPED_TRACE(int(p.drive));
    EXPECT_EQ(int21::currentFolder(p.drive, folder).ok(), p.ok);
    // DOS gives the current folder without drive letter or leading backslash, so the root is an
    // empty text.
    EXPECT_EQ(folder, "");
  }

  ASSERT_TRUE(setDosDrive('e', root.string()));  // C: goes, E: comes; A: stays
  // Mapping a folder that does not exist is accepted; it is the probe of drive 7 below that fails.
  ASSERT_TRUE(setDosDrive('G', (tmp / "missing").string()));
  EXPECT_EQ(int21::defaultDrive(), 4);
  for (Probe p : {Probe{1, true}, Probe{3, false}, Probe{5, true}, Probe{7, false}}) {
    SCOPED_TRACE(int(p.drive));
    EXPECT_EQ(int21::currentFolder(p.drive, folder).ok(), p.ok);
  }
  EXPECT_FALSE(setDosDrive('1', root.string()));
  EXPECT_FALSE(setDosDrive('F', ""));

  // The default drive serves paths without a letter.
  DosResult r = int21::create("\\ON_E.TXT");
  ASSERT_TRUE(r.ok());
  int21::close(static_cast<uint16_t>(r.value));
  EXPECT_TRUE(fs::exists(root / "ON_E.TXT"));
}

TEST_F(DosHostTest, FileTimesByHandleAndByPath) {
  // A DOS date packs the years since 1980 above four bits of month and five of day: 41, 6 and 15
  // give 21199.
  const uint16_t date = ((2021 - 1980) << 9) | (6 << 5) | 15;  // 2021-06-15
  // Seconds are stored in steps of two, so 30 is kept as 15. An even second comes back unchanged,
  // while an odd one could not.
  const uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);     // 13:45:30
  struct tm tm{};
  // The C library counts years from 1900 and months from 0, so 121 and 5 mean June 2021.
  tm.tm_year = 121;
  tm.tm_mon = 5;
  tm.tm_mday = 15;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 30;
  // A DOS time names no time zone and is taken as local time. Minus 1 lets mktime work out whether
  // daylight saving applied on that day.
  tm.tm_isdst = -1;
  const time_t expected = mktime(&tm);

  DosResult c = int21::create("C:\\T1");
  ASSERT_TRUE(c.ok());
  // The time is set while the file is open and read back after the close, so closing must not
  // change it.
  EXPECT_TRUE(setDosFileTime(static_cast<uint16_t>(c.value), date, time));
  int21::close(static_cast<uint16_t>(c.value));
  TempFolder::writeFile(root / "t2", "");
  EXPECT_TRUE(setDosFileTime("C:\\T2", date, time));
  for (const char* n : {"T1", "t2"}) {
    SCOPED_TRACE(n);
    struct stat st{};
    ASSERT_EQ(stat((root / n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, expected);
  }
  // Four bits can hold a month up to 15 and five bits an hour up to 31, so values outside the
  // calendar fit the packed form and have to be refused by range.
  EXPECT_FALSE(setDosFileTime("C:\\T2", (41 << 9) | (13 << 5) | 1, 0));  // month 13
  EXPECT_FALSE(setDosFileTime("C:\\T2", date, 24 << 11));                 // hour 24
  EXPECT_FALSE(setDosFileTime("C:\\MISSING", date, time));
  // The explicit type selects the overload that takes a handle and not a path.
  EXPECT_FALSE(setDosFileTime(uint16_t{99}, date, time));
}

TEST_F(DosHostTest, WritesOntoAFullDestinationFail) {
  test::FullDestination full(root / "full");
  // Without the small destination all the blocks would fit, and the test would show nothing about
  // a full one.
  ASSERT_TRUE(full.active());
  DosResult c = int21::create("C:\\FULL\\BIG.BIN");
  ASSERT_TRUE(c.ok());
  uint16_t h = static_cast<uint16_t>(c.value);
  std::vector<uint8_t> block(512, 0xA5);
  uint64_t accepted = 0;
  DosResult w;
  for (int i = 0; i < 1000; ++i) {  // 512 KB, far beyond the 64 KB available
    w = int21::write(h, block);
    // A full destination can show itself as an error or as a success with a short count, so either
    // ends the loop.
    if (!w.ok() || w.value != block.size()) break;
    accepted += w.value;
  }
  EXPECT_TRUE(!w.ok() || w.value < block.size());
  if (!w.ok()) {
    EXPECT_EQ(w.error, kDosErrDiskFull);
  } else {
    // A short write still stored part of its block, and the loop left before adding that part.
    accepted += w.value;
  }
  int21::close(h);
  // The file must hold exactly the bytes reported as written. If all 64 KB went to data, that
  // would be 128 blocks of 512, or 65536 bytes.
  EXPECT_EQ(fs::file_size(root / "full" / "BIG.BIN"), accepted);
}

}  // namespace
}  // namespace kv
