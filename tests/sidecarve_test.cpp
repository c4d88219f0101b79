// End-to-end runs of the splitter in a scratch folder: the console, the
// manifest and every data file, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"
#include "tests/worked_examples.h"

namespace {

using namespace std::string_literals;
using namespace testing_support;

RunResult split(const std::string& typed = "game.fds\n") { return run_in_process(sidecarve::run, typed); }

RunResult split_image(const std::string& image) {
  write_file("game.fds", image);
  return split();
}

// Every file the run left in the folder, but the image, with its size.
std::map<std::string, std::size_t> data_files() {
  std::map<std::string, std::size_t> files;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.is_regular_file()) {
      const std::string name = entry.path().filename().string();
      if (name != "game.fds" && name != "filelist.txt") files[name] = entry.file_size();
    }
  return files;
}

TEST(SplitWorkedExample, OneHeaderlessSide) {
  ScratchDir dir;
  const DiskSide side = example_side_a();
  const RunResult run = split_image(build_image({side}, false));

  const std::string expected = example_manifest_one_side();
  ASSERT_EQ(expected.size(), 356u);
  EXPECT_EQ(read_file("filelist.txt"), expected);
  EXPECT_EQ(read_file("00.dka"), side.files[0].contents);
  EXPECT_EQ(read_file("01.dka"), side.files[1].contents);
  EXPECT_EQ(data_files().size(), 2u);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console.substr(0, kSplitBanner.size() + 9), kSplitBanner + "MAKER:1\nA");
  EXPECT_TRUE(run.console.ends_with("End of disk side.\n" + kWait + "Sides 1\n" + kWait));
}

TEST(SplitWorkedExample, TwoHeaderedSides) {
  ScratchDir dir;
  const RunResult run = split_image(build_image({example_side_a(), example_side_b()}, true));

  const std::string expected = example_manifest_two_sides();
  ASSERT_EQ(expected.size(), 655u);
  const std::string manifest = read_file("filelist.txt");
  EXPECT_EQ(manifest, expected);
  EXPECT_EQ(manifest.substr(401, 1), "1");  // [SIDE] digit of the second side record
  EXPECT_EQ(manifest.substr(621, 21), "[DISK SPACE USED] 12b");
  EXPECT_EQ(data_files(), (std::map<std::string, std::size_t>{
                              {"00.dka", 224}, {"01.dka", 60}, {"00.dkb", 224}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.console.find(kSplitBanner + "HEADER\nMAKER:1\n"), std::string::npos);
  EXPECT_NE(run.console.find(".FDS FILE 10027 -- "), std::string::npos);
  EXPECT_TRUE(run.console.ends_with("Sides 2\n" + kWait));
}

TEST(SplitWorkedExample, DiskInfoReport) {
  ScratchDir dir;
  DiskSide side = example_side_a();
  side.maker = 0x18;
  side.game_name = "TST ";
  side.boot_file = 0x0F;
  side.unknown1 = {0, 0, 0, 0, 0};
  side.release = {0x58, 0x12, 0x01};
  side.created = {0x49, 0x61, 0x32};
  const RunResult run = split_image(build_image({side}, false));

  const std::string console =
      "MAKER:18\n"
      "TST \n"
      "VERSION 0\n"
      "SIDE 0\n"
      "DISK 0\n"
      "ERROR 9 0\n"
      "ERROR 10 0\n"
      "Boot file f\n"
      "Unknown \n"
      "(0)(0)(0)(0)(0)\n"
      "Release \n"
      "X(12)(1)\n"
      "Created \n"
      "I a 2 \n"
      "Unknown \n"
      "(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)\n"
      "FILE COUNT:2\n"
      "Starting files." + kWait;
  EXPECT_EQ(run.console.substr(kSplitBanner.size(), console.size()), console);

  const std::string records =
      "[MAKER]18\r\n"
      "TST \r\n"
      "[VERSION]00\0\r\n"
      "[SIDE]0\r\n"
      "[DISK]0\r\n"
      "[ERROR 9]00\0\r\n"
      "[ERROR 10]00\0\r\n"
      "[BOOT]0f\r\n"
      "[????]00 00 00 00 00 \r\n"
      "[RELEASE]581201\r\n"
      "[CREATED]496132\r\n"
      "[????]00000000000000000000000000000000000000\r\n"
      "[FILES]02\r\n"s;
  EXPECT_EQ(read_file("filelist.txt").substr(10, records.size()), records);
}

TEST(SplitWorkedExample, FileExtractionWithAHiddenFile) {
  ScratchDir dir;
  const RunResult run = split_image(build_image({example_side_with_hidden_file()}, true));
  const std::string files = hidden_file_transcript(kWait);
  EXPECT_TRUE(run.console.ends_with(files)) << run.console;
  EXPECT_EQ(read_file("00.dka"), std::string(32, 'b'));
  EXPECT_EQ(read_file("01.dka"), std::string(16, 'c'));
  EXPECT_EQ(read_file("02.dka"), "xyz!");
  const std::string manifest = read_file("filelist.txt");
  EXPECT_EQ(manifest.substr(18 + 202, 55),
            "[FILE]00 [ID]00 BOOTPROG [RAM]6000 [SIZE]0020 [TYPE]0\r\n");
  EXPECT_EQ(manifest.substr(18 + 202 + 3 * 55, 30), "[DISK SPACE USED] a1 (00161)\0\0"s);
  EXPECT_EQ(run.status, 0);
}

// Images the walk must take in its stride: what the console shows, how long
// the manifest is, and which data files come out.
struct EdgeCase {
  const char* name;
  std::string image;
  std::string console_piece;
  std::size_t manifest_size;
  std::map<std::string, std::size_t> files;
};

std::vector<EdgeCase> edge_cases() {
  using Files = std::map<std::string, std::size_t>;
  const DiskSide a = example_side_a();
  std::vector<EdgeCase> cases;

  cases.push_back({"empty image", "", "HEADER\nSides 0\n" + kWait, 18, {}});
  cases.push_back({"header only", image_header(1), "HEADER\nSides 0\n" + kWait, 18, {}});
  cases.push_back({"first byte above 0x40 without a header", std::string(16, 'A') + build_side(a),
                   "HEADER\nMAKER:1\n", 10 + 8 + 346, Files{{"00.dka", 224}, {"01.dka", 60}}});

  // The first file is cut after 100 of its 224 bytes; the second lies wholly
  // past the end and reads as 0xFF throughout.
  cases.push_back({"truncated last side", build_side(a).substr(0, 58 + 17 + 100),
                   ".FDS FILE   12c -- FILE ff ID #ff \xff\xff\xff\xff\xff\xff\xff\xff RAM ffff "
                   " SIZE ffff VRAM (NAME TABLE) 01.dka\n1013b:ff\n",
                   10 + 346, Files{{"00.dka", 224}, {"01.dka", 0xFFFF}}});

  // One byte past the last whole side makes one more side, all 0xFF: 255
  // files of 0xFFFF bytes each. Its disk space used, ff102a (16715818), is 35
  // characters long: the line ends cover four of them and the ")" stays
  // behind them, one byte past the side record.
  Files trailing{{"00.dka", 224}, {"01.dka", 60}};
  for (int n = 0; n < 255; ++n) {
    char name[7];
    std::snprintf(name, sizeof name, "%02X.dkb", n);
    trailing[name] = 0xFFFF;
  }
  cases.push_back({"trailing byte after the last side", build_image({a}, false) + "\x01",
                   "FILE COUNT:ff\n", 10 + 346 + 202 + 255 * 55 + 34 + 1, trailing});

  DiskSide none_counted = a;
  none_counted.file_amount = 0;
  cases.push_back({"file amount 0 with files present", build_image({none_counted}, false),
                   "FILE COUNT:0\nStarting files." + kWait + "Total Disk space used:3a(58)\n",
                   10 + 236, {}});

  DiskSide too_many = a;
  too_many.file_amount = 4;
  cases.push_back({"file amount larger than the files present", build_image({too_many}, false),
                   "FILE 0 ID # 0 \0\0\0\0\0\0\0\0 RAM    0  SIZE    0 RAM 03.dka\n"s
                   "19a:0\n" + kWait + "Total Disk space used:19a(410)\n",
                   10 + 202 + 4 * 55 + 34,
                   Files{{"00.dka", 224}, {"01.dka", 60}, {"02.dka", 0}, {"03.dka", 0}}});

  DiskSide chain = a;
  chain.file_amount = 1;
  chain.files.push_back({.number = 7, .id = 1, .name = "HIDDEN02", .contents = "zz"});
  cases.push_back({"chain of hidden files", build_image({chain}, false),
                   "Hidden File.\n" + kWait + ".FDS FILE   12c -- FILE 1 ID #10 MAINPROG",
                   10 + 202 + 3 * 55 + 34,
                   Files{{"00.dka", 224}, {"01.dka", 60}, {"02.dka", 2}}});

  DiskSide empty_files = a;
  empty_files.files[0].contents.clear();
  empty_files.files[1].contents.clear();
  cases.push_back({"size-0 files", build_image({empty_files}, false),
                   " SIZE    0 RAM 01.dka\n5c:0\n" + kWait + "Total Disk space used:5c(92)\n",
                   10 + 346, Files{{"00.dka", 0}, {"01.dka", 0}}});
  return cases;
}

TEST(SplitEdgeCases, WalkAndOutputs) {
  for (const EdgeCase& c : edge_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const RunResult run = split_image(c.image);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.console.find(c.console_piece), std::string::npos) << run.console.substr(0, 2000);
    EXPECT_EQ(read_file("filelist.txt").size(), c.manifest_size);
    EXPECT_EQ(data_files(), c.files);
  }
}

// A split into the folder of the split before gives exactly what a split
// into an empty folder gives: data files edited longer or shorter since, or
// with a second name, hold the new bytes alone, and a second name keeps
// what it held; one nobody edited stays the file it was.
TEST(SplitEdgeCases, SplitAgainOverTheSplitBefore) {
  const std::string image = build_image({example_side_with_hidden_file(), example_side_b()}, true);
  std::map<std::string, std::string> fresh;
  {
    ScratchDir dir;
    ASSERT_EQ(split_image(image).status, 0);
    fresh = folder_snapshot();
  }
  ScratchDir dir;
  ASSERT_EQ(split_image(image).status, 0);
  write_file("00.dka", std::string(5000, 'L'));  // longer than the new one
  write_file("01.dka", "s");                     // shorter
  write_file("02.dka", "kept by its second name");
  std::filesystem::create_hard_link("02.dka", "second name");
  write_file("filelist.txt", std::string(3000, 'M'));
  // A data file nobody edited, read-only even, holds what the split writes:
  // it is left as it is, the very file it was.
  std::filesystem::permissions("00.dkb", std::filesystem::perms::owner_read);
  struct stat unedited {};
  ASSERT_EQ(::stat("00.dkb", &unedited), 0);
  const RunResult run = split_image(image);
  EXPECT_EQ(run.status, 0);
  std::map<std::string, std::string> after = folder_snapshot();
  EXPECT_EQ(after["./second name"], "kept by its second name");
  after.erase("./second name");
  EXPECT_EQ(after, fresh);
  struct stat now {};
  ASSERT_EQ(::stat("00.dkb", &now), 0);
  EXPECT_EQ(now.st_ino, unedited.st_ino);
}

// A data file of the split before is left where it stands only when it is
// that very file, of one name, holding the new bytes: one edited to the same
// length, a second name or a link that holds the new bytes, each gives way
// to a file of the split's own.
TEST(SplitEdgeCases, ADataFileOfTheSplitBeforeIsKeptOnlyWhenItIsThatVeryFile) {
  const std::string image = build_image({example_side_a()}, false);
  struct Row {
    const char* name;
    std::function<void(const std::string& fresh)> edit;  // of 01.dka, given the bytes the split writes there
  };
  const Row rows[] = {
      {"edited to the same length", [](const std::string& fresh) { write_file("01.dka", std::string(fresh.size(), 'e')); }},
      {"a second name holding the new bytes",
       [](const std::string& fresh) {
         std::filesystem::remove("01.dka");
         write_file("other", fresh);
         std::filesystem::create_hard_link("other", "01.dka");
       }},
      {"a link to a file holding the new bytes",
       [](const std::string& fresh) {
         std::filesystem::remove("01.dka");
         write_file("other", fresh);
         std::filesystem::create_symlink("other", "01.dka");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    ASSERT_EQ(split_image(image).status, 0);
    const std::string fresh = read_file("01.dka");
    row.edit(fresh);
    ASSERT_EQ(split().status, 0);
    EXPECT_EQ(read_file("01.dka"), fresh);
    struct stat now {};
    ASSERT_EQ(::lstat("01.dka", &now), 0);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_nlink, 1u);
  }
}

// A file put at a data file's name after the split read the folder, at
// any moment of the split, is not renamed over: it is kept aside like any
// file that stood there, and the split puts its own in place.
TEST(SplitEdgeCases, AFileThatAppearsAtANewDataFilesNameIsMovedAsideNotRenamedOver) {
  const std::string image = build_image({example_side_a()}, false);
  testing_support::MemoryFileSystem clean;
  clean.write("game.fds", image);
  const std::uint64_t start = clean.operations();
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", clean).status, 0);
  for (std::uint64_t at = 1; at <= clean.operations() - start; ++at) {
    SCOPED_TRACE("put there before operation " + std::to_string(at));
    testing_support::MemoryFileSystem files;
    files.write("game.fds", image);
    files.before_operation(files.operations() + at, [&files] {
      if (files.found_at("01.dka") == "<missing>") files.write("01.dka", "another program's file");
    });
    const RunResult run = run_in_process(sidecarve::run, "game.fds\n", files);
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_TRUE(files.contents() == clean.contents());
  }
}

TEST(SplitEdgeCases, EmptyImageManifest) {
  ScratchDir dir;
  const RunResult run = split_image("");
  EXPECT_EQ(read_file("filelist.txt"), "[SIDES]\0\r\nHEADER\r\n"s);
  EXPECT_EQ(run.console, kSplitBanner + "HEADER\nSides 0\n" + kWait);
}

TEST(SplitEdgeCases, BytesPastTheEndReadAsFF) {
  ScratchDir dir;
  split_image(build_side(example_side_a()).substr(0, 58 + 17 + 100));
  const std::string first = read_file("00.dka");
  EXPECT_EQ(first.substr(0, 100), example_side_a().files[0].contents.substr(0, 100));
  EXPECT_EQ(first.substr(100), std::string(124, '\xff'));
  EXPECT_EQ(read_file("01.dka"), std::string(0xFFFF, '\xff'));
}

// Records whose text is not simply a value: one-digit slots, raw bytes of any
// value, and the disk space slot with its holes.
struct RecordCase {
  const char* name;
  DiskSide side;
  std::size_t position;  // in the manifest of this one headerless side
  std::string expected;
};

std::vector<RecordCase> record_cases() {
  std::vector<RecordCase> cases;
  const DiskSide a = example_side_a();
  constexpr std::size_t P = 10, F = P + 202;

  DiskSide s = a;
  s.side_number = 0x12;
  cases.push_back({"side number of 0x12 keeps its first digit", s, P + 31, "[SIDE]1\r\n"});
  s = a;
  s.disk_number = 0x1F;
  cases.push_back({"disk number of 0x1F keeps its first digit", s, P + 40, "[DISK]1\r\n"});
  s = a;
  s.files[0].type = 0x15;
  cases.push_back({"type of 0x15 keeps its first digit", s, F + 46, "[TYPE]1\r\n"});
  s = a;
  s.files[0].type = 5;
  cases.push_back({"type of 5", s, F + 46, "[TYPE]5\r\n"});
  s = a;
  s.version = 0x0D;
  cases.push_back({"version 0x0D puts two CRs in a row", s, P + 17, "[VERSION]0d\r\r\n"});
  s = a;
  s.game_name = "\r\n\x05\xff";
  cases.push_back({"raw CR, LF and control bytes in the game name", s, P + 11, "\r\n\x05\xff\r\n"});
  s = a;
  s.error9 = 0x0A;
  s.error10 = 0xFE;
  cases.push_back({"raw copies of the error bytes", s, P + 49,
                   "[ERROR 9]0a\n\r\n[ERROR 10]fe\xfe\r\n"});
  s = a;
  s.files[1].name = "A\r\nB\0\0\x1f\xff"s;
  cases.push_back({"raw bytes in a file name", s, F + 55,
                   "[FILE]01 [ID]10 A\r\nB\0\0\x1f\xff [RAM]6000 [SIZE]003c [TYPE]0\r\n"s});
  s = a;
  s.file_amount = 0;
  cases.push_back({"disk space of two digits leaves two holes", s, P + 202,
                   "[DISK SPACE USED] 3a (00058)\0\0\r\n\r\n"s});
  cases.push_back({"disk space of three digits leaves one hole", a, F + 110,
                   "[DISK SPACE USED] 178 (00376)\0\r\n\r\n"s});
  s = a;
  s.files = {{.contents = std::string(0x13D2 - 58 - 17, 'q')}};
  cases.push_back({"disk space of four digits fills the slot", s, F + 55,
                   "[DISK SPACE USED] 13d2 (05074)\r\n\r\n"s});
  return cases;
}

TEST(SplitManifestRecords, SlotsAndRawBytes) {
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(split_image(build_image({c.side}, false)).status, 0);
    const std::string manifest = read_file("filelist.txt");
    EXPECT_EQ(manifest.size(), 10 + 202 + 55 * (c.side.file_amount < 0 ? c.side.files.size()
                                                                        : c.side.file_amount) + 34);
    EXPECT_EQ(manifest.substr(c.position, c.expected.size()), c.expected);
  }
}

TEST(SplitConsole, ControlBytesAndRawCharacters) {
  ScratchDir dir;
  DiskSide side = example_side_a();
  side.game_name = "AB\x05" "D";
  side.created = {0x49, 0x1F, 0x00};
  side.side_number = 0x10;
  const RunResult run = split_image(build_image({side}, false));
  EXPECT_NE(run.console.find("\nAB(5)D\n"), std::string::npos);
  EXPECT_NE(run.console.find("Created \nI \x1f \0 \n"s), std::string::npos);
  EXPECT_NE(run.console.find("SIDE 10\n"), std::string::npos);
  EXPECT_EQ(read_file("filelist.txt").substr(10 + 11, 4), "AB\x05" "D");
  EXPECT_EQ(read_file("filelist.txt").substr(10 + 128, 15), "[CREATED]491f00");
}

TEST(SplitSides, TwelveSidesCountInDecimal) {
  ScratchDir dir;
  std::vector<DiskSide> sides(12);
  const RunResult run = split_image(build_image(sides, false));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.console.ends_with("Sides 12\n" + kWait));
  EXPECT_EQ(read_file("filelist.txt")[7], '\x0c');
}

// Double quotes around a typed name go, as a file manager's "copy as path"
// adds them; where a name can hold them and a file of the quoted name itself
// exists, that file is split.
TEST(SplitTypedName, QuotesGoUnlessTheQuotedNameIsAFile) {
  const std::string image = build_image({example_side_a()}, false);
  {
    ScratchDir dir;
    write_file("game.fds", image);
    EXPECT_EQ(split("\"game.fds\"\n").status, 0);
  }
  ScratchDir dir;
  write_file("\"game.fds\"", image);
  const RunResult run = split("\"game.fds\"\n");
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_TRUE(file_exists("00.dka"));
}

// Failures: the exact message, the wait, exit status 1, and what stays.
struct Failure {
  const char* name;
  std::function<void()> prepare;
  std::string typed;
  std::string message;
  const char* absent;  // a file the run must not have made
};

TEST(SplitFailures, BeforeAnythingIsWritten) {
  const Failure failures[] = {
      {"the image cannot be opened", [] {}, "missing.fds\n",
       "Error opening file.missing.fds\n Correct spelling?\n Cannot find \"missing.fds\" in {folder}.\n", "filelist.txt"},
      {"the image is a folder", [] { std::filesystem::create_directory("folder.fds"); }, "folder.fds\n",
       "Error opening file.folder.fds\n Correct spelling?\n folder.fds is a folder (Is a directory).\n", "filelist.txt"},
      {"no name typed", [] {}, "", "Error opening file.\n Correct spelling?\n No name was typed.\n", "filelist.txt"},
      {"the manifest cannot be created",
       [] {
         write_file("game.fds", build_image({example_side_a()}, false));
         std::filesystem::create_directory("filelist.txt");
       },
       "game.fds\n",
       "Error opening FILELIST.TXT.\n Is filelist.txt read-only?\n filelist.txt is a folder; remove it or give it "
       "another name, then split again.\n",
       "00.dka"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    ScratchDir dir;
    f.prepare();
    const auto before = folder_snapshot();
    const RunResult run = split(f.typed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, kSplitBanner + with_current_folder(f.message) + kWait);
    EXPECT_FALSE(std::filesystem::is_regular_file(f.absent));
    EXPECT_EQ(folder_snapshot(), before);
  }
}

// The files a split writes are put in place together at its end: a split
// that stops on the way leaves the manifest and every data file of the
// split before as they were, and says so. Each row stops at a different
// step: a name where no data file can be put (a folder, or a read-only data
// file, protected even from root, who could write it), a data file or the
// manifest that cannot be written whole, a side that cannot be named, more
// files than names.
TEST(SplitFailures, AFailedSplitLeavesTheSplitBeforeAsItWas) {
  const std::string as_they_were = " filelist.txt and the data files are as they were.\n";
  DiskSide long_file = example_side_a();
  long_file.files[1].contents = std::string(5000, 'm');
  DiskSide too_many;
  too_many.file_amount = 255;
  too_many.files.resize(257);  // two hidden files after the 255 counted ones
  struct Row {
    const char* name;
    std::string image;
    std::function<void()> prepare;
    std::uint64_t file_size_limit;  // 0: none
    std::string ending;
  };
  const Row rows[] = {
      {"a folder named 01.dka", build_image({example_side_a()}, false),
       [] { std::filesystem::create_directory("01.dka"); }, 0,
       "MAINPROG RAM 6000  SIZE   3c RAM 01.dka\nCannot save to file 01.dka\n Read-only set? Not enough disk space?\n"
       " 01.dka is a folder; remove it or give it another name, then split again.\n" + as_they_were},
      {"a read-only 01.dka", build_image({example_side_a()}, false),
       [] {
         write_file("01.dka", "protected");
         using std::filesystem::perms;
         std::filesystem::permissions("01.dka", perms::owner_read | perms::group_read);
       },
       0,
       "MAINPROG RAM 6000  SIZE   3c RAM 01.dka\nCannot save to file 01.dka\n Read-only set? Not enough disk space?\n"
       " 01.dka is read-only; make it writable, then split again.\n" + as_they_were},
      {"a data file that cannot be written whole", build_image({long_file}, false), [] {}, 4096,
       "01.dka\nError closing 01.dka file.\n The system says: File too large.\n" + as_they_were},
      {"a manifest that cannot be written whole", build_image(std::vector<DiskSide>(20), false), [] {}, 4096,
       "End of disk side.\n" + kWait + "Error writing filelist.txt.\n Not enough disk space?\n The system says: File "
       "too large.\n" + as_they_were},
      {"a side that cannot be named", std::string(160ull * 65500, '\0'), [] {}, 0,
       "End of disk side.\n" + kWait + "ERROR! Disk side 160 cannot be named; at most 159 sides can be split.\n" +
           as_they_were},
      {"a side with more than 256 files", build_image({too_many}, false), [] {}, 0,
       "Hidden File.\n" + kWait + "ERROR! Disk side a has more than 256 files; their data file names would repeat.\n" +
           as_they_were},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    // The split before, its manifest and a data file edited since.
    write_file("filelist.txt", "the manifest of the split before, edited");
    write_file("00.dka", "a translated data file");
    row.prepare();
    write_file("game.fds", row.image);
    const auto before = folder_snapshot();
    RunResult run{};
    {
      std::optional<FileSizeLimit> limit;
      if (row.file_size_limit != 0) limit.emplace(row.file_size_limit);
      run = split();
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(row.ending + kWait)) << run.console;
    EXPECT_EQ(run.console.find(as_they_were), run.console.rfind(as_they_were)) << "said twice: " << run.console;
    EXPECT_TRUE(folder_snapshot() == before);
  }
}

// What an interrupted run left beside the names a split writes: a split's
// own new files hold nothing of the user's and go; a kept copy or a mark may
// hold the only copy of a data file or the manifest, and the split is
// refused, naming each, with every file as it was.
TEST(SplitFailures, WhatAnInterruptedRunLeftIsRemovedOrNamed) {
  const std::string image = build_image({example_side_a()}, false);
  {
    SCOPED_TRACE("a split's own new files");
    ScratchDir dir;
    write_file("game.fds", image);
    write_file("00.dka.sidecarve-new", "half a data file");
    write_file("07.dka.sidecarve-new", "a data file of a bigger split, staged");  // a name this split never writes
    write_file("filelist.txt.sidecarve-new", "half a manifest");
    EXPECT_EQ(split().status, 0);
    EXPECT_FALSE(file_exists("00.dka.sidecarve-new"));
    EXPECT_FALSE(file_exists("07.dka.sidecarve-new"));
    EXPECT_FALSE(file_exists("filelist.txt.sidecarve-new"));
  }
  ScratchDir dir;
  write_file("game.fds", image);
  write_file("00.dka", "the new one");
  write_file("00.dka.sidebind-old", "the only copy of an edit");
  write_file("01.dka.sidebind-nil", "");
  write_file("01.dka.sidecarve-new", "half a data file");  // a refused split removes nothing either
  const auto before = folder_snapshot();
  const RunResult run = split();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console,
            kSplitBanner +
                "ERROR! In this folder, files that an interrupted run left are in the way. No file was changed.\n"
                " 00.dka.sidebind-old holds 00.dka as it was before an interrupted run: rename it back to 00.dka, or "
                "remove it; then split again.\n"
                " 01.dka.sidebind-nil marks that 01.dka did not exist before an interrupted run: remove it, then split "
                "again.\n" + kWait);
  EXPECT_TRUE(folder_snapshot() == before);
}

// A name either program gives a file of its own is no image to split: its
// maker may remove it or rename it over another file, and a split of it
// would remove it as its own staging file. Typed, or behind a link, it is
// refused, and every file is as it was.
TEST(SplitFailures, AWorkingNameOfEitherProgramIsNoImage) {
  const std::string image = build_image({example_side_a()}, false);
  const std::string other_form =
      " has the form of a name sidecarve or sidebind gives a file of its own while it works; no image is split "
      "under it. To split what it holds, copy it to another name first.\n";
  const struct {
    const char* name;
    const char* typed;
    std::string message;
  } rows[] = {
      {"a data file's staging name", "00.dka.sidecarve-new", "ERROR! 00.dka.sidecarve-new" + other_form},
      {"the manifest's staging name", "filelist.txt.sidecarve-new", "ERROR! filelist.txt.sidecarve-new" + other_form},
      {"a kept copy", "game.fds.sidebind-old", "ERROR! game.fds.sidebind-old" + other_form},
      {"a mark", "00.dka.sidebind-nil", "ERROR! 00.dka.sidebind-nil" + other_form},
      {"an unfinished image", "out.fds.sidebind-tmp",
       "ERROR! out.fds.sidebind-tmp is an image that a merge did not finish; merge again or remove it.\n"},
      {"a link to a staging name", "link.fds",
       "ERROR! link.fds leads to 00.dka.sidecarve-new, which" + other_form},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const std::string held = std::string(row.typed) == "link.fds" ? "00.dka.sidecarve-new" : row.typed;
    write_file(held, image);
    if (held != row.typed) std::filesystem::create_symlink(held, row.typed);
    const auto before = folder_snapshot();
    const RunResult run = split(std::string(row.typed) + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, kSplitBanner + row.message + kWait);
    EXPECT_TRUE(folder_snapshot() == before);
  }
}

TEST(SplitStops, ExactlyTwoHundredFiftySixFilesAreFine) {
  ScratchDir dir;
  DiskSide side;
  side.file_amount = 255;
  side.files.resize(256);
  side.files.back().contents = "last";
  const RunResult run = split_image(build_image({side}, false));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file("FF.dka"), "last");
}

}  // namespace
