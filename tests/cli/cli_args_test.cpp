// The arguments of the script subcommands: DRIVE specs, and how a command line splits into the
// subcommand's options, host options, DOS-style disk options and positional arguments.
#include "cli/cli_args.h"

#include <gtest/gtest.h>

#include "cli/drive_spec.h"

namespace kv {
namespace {

TEST(DriveSpecParse, Cases) {
  using K = DriveSpec::Kind;
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    DriveSpec expected;
  };
  const Case cases[] = {
      {"letter with colon", "C:", true, {K::letter, 'C', 0, 0}},
      {"lower-case letter", "d", true, {K::letter, 'D', 0, 0}},
      {"floppy", "a:", true, {K::letter, 'A', 0, 0}},
      {"first find", "found:1", true, {K::found, 'C', 1, 0}},
      {"find in any case", "FOUND:12", true, {K::found, 'C', 12, 0}},
      {"sector", "@2048", true, {K::sector, 'C', 0, 2048}},
      {"hex sector", "@0x800", true, {K::sector, 'C', 0, 2048}},
      {"sector 0", "@0", true, {K::sector, 'C', 0, 0}},
      {"64-bit sector", "@8589934592", true, {K::sector, 'C', 0, 8589934592ull}},
      {"found 0", "found:0", false, {}},
      {"found without number", "found:", false, {}},
      {"found beyond the list", "found:256", false, {}},
      {"sector without number", "@", false, {}},
      {"sector with junk", "@12k", false, {}},
      {"sector overflowing 64 bits", "@99999999999999999999", false, {}},
      {"two letters", "CD", false, {}},
      {"digit", "3:", false, {}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::optional<DriveSpec> spec = parseDriveSpec(c.text, error);
    ASSERT_EQ(spec.has_value(), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(*spec, c.expected);
      EXPECT_TRUE(error.empty());
    } else {
      EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
    }
  }
}

TEST(DriveSpecParse, PrintsBackWhatItReads) {
  for (const char* text : {"C:", "found:3", "@2048"}) {
    std::string error;
    EXPECT_EQ(driveSpecText(*parseDriveSpec(text, error)), text);
  }
}

CliArgs parse(std::vector<const char*> words) {
  words.insert(words.begin(), "korvedan");
  return parseCliArgs(static_cast<int>(words.size()), words.data());
}

TEST(CliArgsParse, SplitsTheCommandLine) {
  CliArgs a = parse({"ls", "--hdd", "disk.img", "C:", "/Users", "-r", "--deleted", "--json",
                     "-restoreMBR=80h", "--geometry=80h=255x63", "--badmap", "disk.map"});
  ASSERT_TRUE(a.ok()) << a.error;
  EXPECT_EQ(a.command, "ls");
  EXPECT_EQ(a.hostArgs, (std::vector<std::string>{"--hdd", "disk.img", "--geometry=80h=255x63",
                                                  "--badmap", "disk.map"}));
  EXPECT_EQ(a.dosArgs, (std::vector<std::string>{"-restoreMBR=80h"}));
  EXPECT_EQ(a.positional, (std::vector<std::string>{"C:", "/Users"}));
  EXPECT_TRUE(a.recursive && a.deleted && a.json);

  CliArgs r = parse({"recover", "--hdd=d.img", "found:2", "a", "b", "--to", "out",
                     "--deleted-only", "--names=dos", "--overwrite", "--", "-odd name"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.to, "out");
  EXPECT_TRUE(r.deletedOnly && r.overwrite);
  EXPECT_EQ(r.names, NameMode::dosNames);
  EXPECT_EQ(r.positional, (std::vector<std::string>{"found:2", "a", "b", "-odd name"}));

  CliArgs s = parse({"scan", "--hdd", "d.img", "--area", "0x800", "4096"});
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(*s.areaStart, 2048u);
  EXPECT_EQ(*s.areaLength, 4096u);

  CliArgs c = parse({"cat", "--hdd", "d.img", "C:", "--ref", "64"});
  ASSERT_TRUE(c.ok()) << c.error;
  EXPECT_EQ(*c.ref, 64u);
}

TEST(CliArgsParse, Errors) {
  struct Case {
    const char* name;
    std::vector<const char*> words;
    const char* expected;
  };
  const Case cases[] = {
      {"option of another subcommand", {"list", "-r"}, "unknown option -r"},
      {"unknown option", {"ls", "--colour"}, "unknown option --colour"},
      {"screen-only DOS option", {"ls", "-test"}, "unknown option -test"},
      {"--to without folder", {"recover", "--to"}, "--to needs a value"},
      {"a value for an on/off option", {"recover", "--overwrite=no"}, "--overwrite takes no value"},
      {"--json with a value", {"ls", "--json=false"}, "--json takes no value"},
      {"--names of no mode", {"recover", "--names=utf8"}, "--names takes long or dos"},
      {"--ref not a number", {"cat", "--ref", "x1"}, "--ref needs an item reference"},
      {"--area with one number", {"scan", "--area", "10"}, "--area needs START and LENGTH"},
      {"--area of length 0", {"scan", "--area", "10", "0"}, "LENGTH above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliArgs a = parse(c.words);
    EXPECT_NE(a.error.find(c.expected), std::string::npos) << a.error;
    EXPECT_NE(a.error.find("--help"), std::string::npos) << a.error;
  }
}

TEST(CliArgsParse, KnowsItsSubcommands) {
  for (const char* c : {"list", "scan", "ls", "cat", "recover"}) EXPECT_TRUE(isCliCommand(c));
  for (const char* c : {"", "LS", "-test", "/?", "--hdd", "copy"}) EXPECT_FALSE(isCliCommand(c));
}

}  // namespace
}  // namespace kv
