// End-to-end runs of the merger in a scratch folder: the image it writes,
// byte for byte, and its console; and the round trip through the splitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "merge/failure_reasons.h"
#include "merge/hex_field.h"
#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"
#include "tests/worked_examples.h"

namespace {

using namespace std::string_literals;
using namespace testing_support;

// The last line of a merge that reported `count` invalid hex characters.
std::string with_errors(int count) {
  return "No image was written: " + std::to_string(count) + (count == 1 ? " error" : " errors") +
         " reported above; correct those fields and merge again.\n" + kWait;
}

RunResult merge(const std::string& typed = "out.fds\n") { return run_in_process(sidebind::run, typed); }

RunResult split(const std::string& image) {
  write_file("game.fds", image);
  return run_in_process(sidecarve::run, "game.fds\n");
}

// Splits `image` and merges the result unedited.
std::string round_trip(const std::string& image) {
  EXPECT_EQ(split(image).status, 0);
  const RunResult run = merge();
  EXPECT_EQ(run.status, 0) << run.console;
  return read_file("out.fds");
}

std::string with_bytes(std::string bytes, std::size_t at, const std::string& replacement) {
  bytes.replace(at, replacement.size(), replacement);
  return bytes;
}

// --- Hex field decoding -----------------------------------------------------

struct HexCase {
  std::string text;
  std::uint32_t value;
  unsigned bad_characters;
};

TEST(HexsToHex, DigitsOfBothCasesAndBadCharacters) {
  const HexCase cases[] = {
      {"1f", 31, 0},       {"1F", 31, 0},      {"01F", 31, 0},         {"2800", 10240, 0},
      {"0", 0, 0},         {"", 0, 0},         {"G", 0, 1},            {"1G2", 0x12, 1},
      {"1 2", 0x12, 1},    {"\xff\xff", 0, 2}, {"aBcDeF", 0xABCDEF, 0},
      {"123456789", 0x23456789, 0},  // the high digit falls out of 32 bits
      {"ffffffff", 0xFFFFFFFF, 0},
      // The characters next to the digits' ranges are none.
      {"/", 0, 1}, {":", 0, 1}, {"@", 0, 1}, {"G", 0, 1}, {"`", 0, 1}, {"g", 0, 1},
      // A NUL among a field's digits is a bad character like any other.
      {"28\0" "0"s, 0x280, 1}, {"\0"s, 0, 1},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream out;
    platform::Console console{out, false};
    unsigned reports = 1;  // counted on from what is there
    EXPECT_EQ(sidebind::hexs_to_hex(c.text, console, reports), c.value);
    EXPECT_EQ(reports, 1 + c.bad_characters);
    std::string expected;
    for (unsigned i = 0; i < c.bad_characters; ++i)
      expected += "ERROR! Invalid hex string " + c.text + " read!\n" + kWait;
    EXPECT_EQ(out.str(), expected);
  }
}

// --- Worked examples and round trips ---------------------------------------

TEST(MergeWorkedExample, OneHeaderlessSide) {
  ScratchDir dir;
  const DiskSide side = example_side_a();
  write_file("filelist.txt", example_manifest_one_side());
  write_file("00.dka", side.files[0].contents);
  write_file("01.dka", side.files[1].contents);
  const RunResult run = merge();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, kMergeBanner + kMerged);
  EXPECT_EQ(read_file("out.fds"), build_image({side}, false));
}

// Splitting and merging gives back the image, within the documented
// differences: each case gives the image and what must come back.
struct RoundTripCase {
  const char* name;
  std::string image;
  std::string expected;
};

std::vector<RoundTripCase> round_trip_cases() {
  const DiskSide a = example_side_a(), b = example_side_b();
  std::vector<RoundTripCase> cases;
  const std::string headerless = build_image({a}, false);
  const std::string headered = build_image({a, b}, true);
  cases.push_back({"headerless", headerless, headerless});
  cases.push_back({"headered", headered, headered});

  DiskSide hidden = a;
  hidden.file_amount = 1;
  hidden.files.push_back({.number = 9, .id = 3, .name = "SECRET  ", .contents = "hidden"});
  cases.push_back({"hidden files", build_image({hidden, b}, true), build_image({hidden, b}, true)});

  cases.push_back({"header rewritten",
                   with_bytes(headered, 4, "\x07\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"),
                   headered});
  cases.push_back({"block codes and magic written as constants",
                   with_bytes(with_bytes(headerless, 0, "\x09*NINTENDO-XXX*"), 56, "\x07"),
                   headerless});

  DiskSide big = a;
  big.side_number = 0x12;
  big.disk_number = 0x10;
  big.files[0].type = 0x25;
  DiskSide cut = big;
  cut.side_number = 0x01;
  cut.disk_number = 0x01;
  cut.files[0].type = 0x02;
  cases.push_back({"one-digit fields keep their first digit", build_image({big}, false),
                   build_image({cut}, false)});

  DiskSide junk = a;
  junk.after_files = "\x05junk after the last file";
  cases.push_back({"fill after the last walked file zeroed", build_image({junk}, false), headerless});

  DiskSide none = a;
  none.file_amount = 0;
  DiskSide none_back = a;
  none_back.files.clear();
  none_back.file_amount = 0;
  cases.push_back({"a side with file amount 0 loses its files", build_image({none}, false),
                   build_image({none_back}, false)});

  cases.push_back({"a cut-short last side comes back whole", headered.substr(0, 16 + 65500 + 1000),
                   headered});

  // Two files counted that are not there: the walk takes the fill for them,
  // and the merge writes their blocks, a 0x03 and a 0x04 each, into it.
  DiskSide phantom = a;
  phantom.file_amount = 4;
  DiskSide phantom_back = phantom;
  phantom_back.files.push_back({.name = std::string(8, '\0'), .contents = ""});
  phantom_back.files.push_back({.name = std::string(8, '\0'), .contents = ""});
  cases.push_back({"a file amount larger than the files present", build_image({phantom}, false),
                   build_image({phantom_back}, false)});
  cases.push_back({"a first byte above 0x40 gets a header", "A" + std::string(15, '\0') +
                   build_side(a), build_image({a}, true)});
  return cases;
}

TEST(MergeRoundTrip, SplitThenMergeGivesBackTheImage) {
  for (const RoundTripCase& c : round_trip_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    EXPECT_EQ(round_trip(c.image), c.expected);
  }
}

// The first "[????]" record is read group by group up to the CR at a
// group's start; every later field counts from that CR, and the side is
// filled to 65500 bytes as written, whatever number of groups it held.
TEST(MergeFirstUnknownRecord, GroupsUpToItsCR) {
  struct Case {
    const char* name;
    std::string groups;  // in place of "ff ff ff ff ff "
    std::string side;    // the side the image must hold
    std::string console;
    int status;
  };
  const std::string side = build_side(example_side_a());
  const Case cases[] = {
      {"four groups: four bytes, one zero more at the side's end", "ff ff ff ff ",
       std::string(side).erase(30, 1) + '\0', kMergeBanner + kMerged, 0},
      {"six groups: six bytes, one zero less at the side's end", "ff ff ff ff ff 12 ",
       std::string(side).insert(31, 1, '\x12').substr(0, 65500), kMergeBanner + kMerged, 0},
      {"a CR inside a group ends nothing, and is reported", "ff f\r ff ff ff ", "",
       kMergeBanner + "ERROR! Invalid hex string f\r read!\n filelist.txt, line 10, column 11: the [????] field of "
                      "side a.\n  [????]ff f. ff ff ff \n            ^\n The byte 0D (hex) stands where a "
                      "hexadecimal digit belongs (0 to 9, a to f).\n" + kWait + with_errors(1),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string manifest = example_manifest_one_side();
    manifest.replace(10 + 94, 15, c.groups);
    write_file("filelist.txt", manifest);
    write_file("00.dka", example_side_a().files[0].contents);
    write_file("01.dka", example_side_a().files[1].contents);
    const RunResult run = merge();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.console, c.console);
    if (c.status == 0) {
      EXPECT_EQ(read_file("out.fds"), c.side);
    } else {
      EXPECT_FALSE(file_exists("out.fds"));
    }
  }
}

// --- Edited data files --------------------------------------------------------

TEST(MergeEditedDataFiles, NewLengthMovesLaterBlocksAndChangesTheFill) {
  for (std::size_t length : {0u, 10u, 224u, 5000u}) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    split(build_image({example_side_a(), example_side_b()}, true));
    const std::string edited(length, 'e');
    write_file("00.dka", edited);
    ASSERT_EQ(merge().status, 0);
    DiskSide a = example_side_a();
    a.files[0].contents = edited;
    EXPECT_EQ(read_file("out.fds"), build_image({a, example_side_b()}, true));
  }
}

// A data file that follows the side's last file record has no record to
// take its header from: named, and nothing written.
TEST(MergeEditedDataFiles, StrayDataFileIsNamedAndNothingWritten) {
  ScratchDir dir;
  split(build_image({example_side_a(), example_side_b()}, true));
  write_file("02.dka", "stray");
  const auto before = folder_snapshot();
  const RunResult run = merge();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, kMergeBanner +
                             "ERROR! 02.dka is not recorded in filelist.txt: the last file record of side a, on "
                             "line 17, is its 2nd, built from 01.dka; 02.dka (5 bytes) has no record.\n Add a record "
                             "for it after line 17; or, if it is no file of this image, remove it.\n" + kWait);
  EXPECT_EQ(folder_snapshot(), before);
}

// Bad digits in edited fields: each is reported with its wait and where it
// stands (the line and column, the field, the side and the file record), the
// line with a mark under it, and what stands there (a letter that looks like
// a digit named with that digit); the last line counts the reports, no image
// is written, the one the user had stays, and the run ends with 1.
TEST(MergeEditedDataFiles, BadDigitsAreReportedWhereTheyStandAndReplaceNothing) {
  struct Case {
    const char* name;
    std::string find;  // the first of these in the two-side manifest ...
    int nth;           // ... after this many of them
    std::string digits;
    std::string reports;
    int count;
  };
  const std::string report = "ERROR! Invalid hex string ";
  const std::string belongs = " stands where a hexadecimal digit belongs (0 to 9, a to f).\n";
  const Case cases[] = {
      {"the version G1 of side a", "[VERSION]", 0, "[VERSION]G1",
       report + "G1 read!\n filelist.txt, line 5, column 10: the [VERSION] field of side a.\n  [VERSION]G1.\n"
                "           ^\n \"G\"" + belongs + kWait,
       1},
      {"the maker code ZZ of side a", "[MAKER]", 0, "[MAKER]ZZ",
       report + "ZZ read!\n filelist.txt, line 3, column 8: the [MAKER] field of side a.\n  [MAKER]ZZ\n         ^\n"
                " \"Z\"" + belongs + kWait + report +
           "ZZ read!\n filelist.txt, line 3, column 9: the [MAKER] field of side a.\n  [MAKER]ZZ\n          ^\n"
           " \"Z\"" + belongs + kWait,
       2},
      {"the letter O for a zero in the file amount", "[FILES]", 0, "[FILES]O2",
       report + "O2 read!\n filelist.txt, line 15, column 8: the [FILES] field of side a.\n  [FILES]O2\n         ^\n"
                " The letter O, not the digit 0," + belongs + kWait,
       1},
      // Decoded to 0 files, which the records would contradict: the digit is
      // what is told, not the count it decoded to.
      {"a letter for the file amount's last digit", "[FILES]", 0, "[FILES]0G",
       report + "0G read!\n filelist.txt, line 15, column 9: the [FILES] field of side a.\n  [FILES]0G\n          ^\n"
                " \"G\"" + belongs + kWait,
       1},
      {"the letter l for a one in the file number", "[FILE]", 0, "[FILE]0l",
       report + "0l read!\n filelist.txt, line 16, column 8: the [FILE] field of file record 1 (00.dka) of side "
                "a.\n  [FILE]0l [ID]00 SCREEN01 [RAM]2800 [SIZE]00e0 [TYPE]2\n         ^\n The letter l, not the "
                "digit 1," + belongs + kWait,
       1},
      {"an address in side b's file record", "[RAM]", 2, "[RAM]28:0",
       report + "28:0 read!\n filelist.txt, line 33, column 33: the [RAM] field of file record 1 (00.dkb) of side "
                "b.\n  [FILE]00 [ID]00 SCREEN01 [RAM]28:0 [SIZE]00e0 [TYPE]2\n                                  ^\n"
                " \":\"" + belongs + kWait,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    split(build_image({example_side_a(), example_side_b()}, true));
    std::string manifest = read_file("filelist.txt");
    std::size_t at = manifest.find(c.find);
    for (int i = 0; i < c.nth; ++i) at = manifest.find(c.find, at + 1);
    manifest.replace(at, c.digits.size(), c.digits);
    write_file("filelist.txt", manifest);
    write_file("out.fds", "the image the user had");
    const auto before = folder_snapshot();
    const RunResult run = merge();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, kMergeBanner + c.reports + with_errors(c.count));
    EXPECT_EQ(folder_snapshot(), before);
  }
}

TEST(MergeEditedDataFiles, FileAmountZeroIgnoresDataFiles) {
  ScratchDir dir;
  DiskSide none = example_side_a();
  none.file_amount = 0;
  split(build_image({none}, false));
  write_file("00.dka", "ignored");
  ASSERT_EQ(merge().status, 0);
  none.files.clear();
  EXPECT_EQ(read_file("out.fds"), build_image({none}, false));
}

TEST(MergeEditedDataFiles, SideCountZero) {
  ScratchDir dir;
  write_file("filelist.txt", "[SIDES]\0\r\nHEADER\r\n"s);
  ASSERT_EQ(merge().status, 0);
  EXPECT_EQ(read_file("out.fds"), image_header(0));
  write_file("filelist.txt", "[SIDES]\0\r\n"s);
  ASSERT_EQ(merge().status, 0);
  EXPECT_EQ(read_file("out.fds"), "");
}

// --- Failures -------------------------------------------------------------------

// Failures before the image is written: the exact message, the wait, exit
// status 1, and no image.
TEST(MergeFailures, BeforeTheImageIsWritten) {
  struct Failure {
    const char* name;
    bool manifest;
    std::string typed;
    std::string message;
  };
  const Failure failures[] = {
      {"the manifest cannot be opened", false, "out.fds\n",
       "Error opening filelist.txt.\n Correct spelling?\n sidebind runs in the folder where sidecarve wrote "
       "filelist.txt and the data files; there is no filelist.txt in {folder}.\n"},
      {"the image cannot be created", true, "out.fds\n",
       "Error opening out.fds.\n Spelling? Write-protected?\n out.fds is a folder; give the image another name.\n"},
      {"no name typed", true, "", "Error opening .\n Spelling? Write-protected?\n No name was typed.\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    ScratchDir dir;
    if (f.manifest) write_file("filelist.txt", example_manifest_one_side());
    std::filesystem::create_directory("out.fds");  // in the way of the image
    const auto before = folder_snapshot();
    const RunResult run = merge(f.typed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, kMergeBanner + with_current_folder(f.message) + kWait);
    EXPECT_EQ(folder_snapshot(), before);
    EXPECT_TRUE(std::filesystem::is_empty("out.fds"));
  }
}

// A data file that cannot be opened is found before anything is written:
// the image the user had stays as it was, and no staging file is left.
TEST(MergeFailures, DataFileCannotBeOpened) {
  for (const bool old_image : {false, true}) {
    SCOPED_TRACE(old_image ? "over an old image" : "no image yet");
    ScratchDir dir;
    const DiskSide a = example_side_a();
    write_file("filelist.txt", example_manifest_one_side());
    write_file("00.dka", a.files[0].contents);
    if (old_image) write_file("out.fds", "the old image");
    const auto before = folder_snapshot();
    const RunResult run = merge();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, kMergeBanner + "ERROR! Cannot open file 01.dka!.\n" + " Line 16 of filelist.txt is the record of 01.dka, file 2 of side a; there is no 01.dka: put it back.\n" + kWait);
    EXPECT_EQ(folder_snapshot(), before);  // no image, no staging file, nothing else touched
  }
}

// A folder whose names cannot be read may hold the copy of a data file that
// an interrupted run left: the merge stops before it changes anything, and
// says why.
TEST(MergeFailures, AFolderThatCannotBeReadIsNotMergedIn) {
  testing_support::MemoryFileSystem files;
  files.write("00.dka.sidebind-old", "the user's only copy");
  const auto before = files.contents();
  files.fail_from(files.operations() + 1);  // a disk gone: every operation fails, reading the folder too
  files.shift_reasons(9);                   // the first failure: "Permission denied"
  const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console,
            "ERROR! This folder cannot be read, to look for files that an interrupted run left.\n"
            " You may not read the current folder (Permission denied).\n" +
                kWait);
  EXPECT_EQ(files.contents(), before);
}

TEST(MergeFailures, ImageCannotBeWrittenWhole) {
  ScratchDir dir;
  split(build_image({example_side_a(), example_side_b()}, true));
  write_file("out.fds", "the old image");
  const auto before = folder_snapshot();
  RunResult run{};
  {
    FileSizeLimit limit(100000);
    run = merge();
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, kMergeBanner + "Error writing out.fds.\n Not enough disk space?\n The system says: File too large.\n" +
                             kWait);
  EXPECT_EQ(folder_snapshot(), before);
}

TEST(MergeFailures, ExceptionDataFileCannotBeWrittenWhole) {
  ScratchDir dir;
  DiskSide side = example_side_a();
  side.files[1].contents = std::string(6000, 'w');
  write_file("src.fds", build_image({side}, false));
  write_file("00.dka", "old 00");
  write_file("01.dka", "old 01");
  // The first entry's data file is written whole; the second's is cut off by
  // the limit part-way.
  write_file("except.txt", "src.fds\r\n00.dka       SCREEN01\r\nsrc.fds\r\n01.dka       MAINPROG\r\n");
  write_file("filelist.txt", example_manifest_one_side());
  const auto before = folder_snapshot();
  RunResult run{};
  {
    FileSizeLimit limit(4096);
    run = merge();
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.console.ends_with(
      "Error writing 01.dka.\n Not enough disk space?\n The system says: File too large. No data file was changed.\n" +
      kWait)) << run.console;
  EXPECT_EQ(folder_snapshot(), before);
}

// Manifests that end before a position the merger must read: a clear
// message naming the side where they ran out, never a read past the end.
struct ShortManifest {
  std::string name;
  std::string manifest;
  std::string message;
};

std::vector<ShortManifest> short_manifests() {
  const std::string manifest = example_manifest_one_side();
  // Where a manifest cut at `length` ends, as an editor counts lines and columns.
  const auto side_a = [&manifest](std::size_t length) {
    const std::string cut = manifest.substr(0, length);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(cut.begin(), cut.end(), '\n'));
    const std::size_t column = length - (cut.rfind('\n') == std::string::npos ? 0 : cut.rfind('\n') + 1) + 1;
    return "ERROR! filelist.txt ends too early: the record of side a is cut short.\n It ends at line " +
           std::to_string(line) + ", column " + std::to_string(column) + "; restore its end, or split the image again.\n";
  };
  std::vector<ShortManifest> cases;
  // The last field read is the second file record's type digit, at 319.
  for (std::size_t length : {10u, 40u, 100u, 150u, 211u, 250u, 300u, 319u})
    cases.push_back({"cut at " + std::to_string(length), manifest.substr(0, length), side_a(length)});
  for (std::size_t length : {5u, 7u})
    cases.push_back({"cut at " + std::to_string(length), manifest.substr(0, length),
                     "ERROR! filelist.txt ends before its side count.\n"});
  // A failed split leaves the blank at position 7: 32 sides for one record.
  cases.push_back({"side count of a failed split", with_bytes(manifest, 7, " "),
                   "ERROR! filelist.txt is from a split that did not finish: its side count, the raw byte after "
                   "[SIDES] (line 1, column 8), is still the blank a split leaves until its end.\n  [SIDES] \n"
                   "         ^\n If that split was stopped, split the image again; that replaces every data file. If "
                   "the byte was changed since, set it back to the number of sides, as a raw byte (02 for 2 sides), "
                   "and your edits stay.\n"});
  // Line ends changed to LF alone: the first "[????]" record has no CR.
  std::string lf_only = manifest;
  for (char& c : lf_only)
    if (c == '\r') c = '\n';
  cases.push_back({"LF line ends", lf_only,
                   "ERROR! filelist.txt, line 1, column 9: the line ends in LF alone; every line of filelist.txt ends "
                   "in CR LF.\n  [SIDES].\n          ^\n filelist.txt was saved with LF line ends (an editor or a version control tool changed "
                   "them): save it with Windows (CR LF) line ends.\n"});
  return cases;
}

TEST(MergeFailures, ManifestRunsOut) {
  for (const ShortManifest& c : short_manifests()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file("filelist.txt", c.manifest);
    write_file("00.dka", "x");
    write_file("01.dka", "y");
    const auto before = folder_snapshot();
    const RunResult run = merge();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(c.message + kWait)) << run.console;
    EXPECT_EQ(folder_snapshot(), before);
  }
}

TEST(MergeStops, SideThatCannotBeNamed) {
  ScratchDir dir;
  // 160 sides without files: the 160th has no side letter.
  std::string manifest = "[SIDES]\xa0\r\n"s;
  for (int side = 0; side < 160; ++side)
    manifest += example_side_record_head('0') + "[FILES]00\r\n" +
                "[DISK SPACE USED] 3a (00058)\0\0\r\n\r\n"s;
  write_file("filelist.txt", manifest);
  const auto before = folder_snapshot();
  const RunResult run = merge();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.console.ends_with(
      "ERROR! Disk side 160 cannot be named; at most 159 sides can be built.\n" + kWait));
  EXPECT_EQ(folder_snapshot(), before);  // found before anything is written
}

TEST(MergeStops, HiddenFileProbeEndsAfterFF) {
  ScratchDir dir;
  DiskSide side;
  side.file_amount = 255;
  side.files.resize(256);
  side.files[0].contents = "first";
  split(build_image({side}, false));
  // Names come back to 00 after FF: the probe must not take 00.dka again.
  const RunResult run = merge();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file("out.fds"), build_image({side}, false));
}

// --- The exception list ---------------------------------------------------------

class ExceptionList : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = example_side_a();
    a_.file_amount = 1;  // MAINPROG is a hidden file here
    a_.files.push_back({.name = "SCREEN01", .contents = "second SCREEN01"});
    b_ = example_side_b();
    b_.files[0] = {.name = "SIDEBFIL", .contents = "on side b"};
    write_file("headered.fds", build_image({a_, b_}, true));
    write_file("plain.fds", build_image({a_, b_}, false));
    write_file("filelist.txt", example_manifest_two_sides());
    write_file("00.dka", "");
    write_file("01.dka", "");
    write_file("00.dkb", "");
  }
  ScratchDir dir_;
  DiskSide a_, b_;
};

TEST_F(ExceptionList, SilentWithoutTheList) {
  EXPECT_EQ(merge().console.substr(0, kMergeBanner.size()), kMergeBanner);
}

// A list saved under a near name is not read, and one line says so and
// why; the merge is otherwise as without a list.
TEST_F(ExceptionList, AListUnderANearNameIsMentioned) {
  const struct {
    const char* name;
    std::string line;
  } rows[] = {
      {"Except.txt", "No exceptions list: Except.txt is not read as except.txt, since its name differs from "
                     "except.txt in letter case; rename it to except.txt to use it.\n"},
      {"except.txt.txt", "No exceptions list: except.txt.txt is not read as except.txt, since its name has \".txt\" "
                         "added (Windows hides known extensions); rename it to except.txt to use it.\n"},
  };
  const std::string without = merge().console;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(row.name, entry("headered.fds", "00.dka", "SCREEN01"));
    const RunResult run = merge();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, row.line + without);
    EXPECT_EQ(read_file("00.dka"), "");  // the list was not taken
    std::filesystem::remove(row.name);
  }
}

// A disk file's name is raw bytes: an entry may name one holding LF or CR
// LF, where the line's fields are taken by position.
TEST_F(ExceptionList, ANameHoldingLineEndBytesIsTakenByPosition) {
  for (const std::string& name : {std::string("SCR\nEN01"), std::string("AB\r\nCDEF"), std::string("ABCDEFG\r")}) {
    SCOPED_TRACE(name);
    DiskSide side = a_;
    side.files[0].name = name;
    side.files[0].contents = "the file of an odd name";
    write_file("odd.fds", build_image({side, b_}, true));
    write_file("except.txt", entry("odd.fds", "00.dka", name));
    const RunResult run = merge();
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(read_file("00.dka"), "the file of an odd name");
  }
}

TEST_F(ExceptionList, EmptyList) {
  write_file("except.txt", "");
  EXPECT_EQ(merge().console.substr(0, 23 + kMergeBanner.size()), "Exceptions list found!\n" + kMergeBanner);
}

TEST_F(ExceptionList, EntriesForSidesOfHeaderedAndHeaderlessImages) {
  write_file("except.txt", entry("headered.fds", "00.dka", "SCREEN01") +
                               entry("plain.fds", "00.dkb", "SIDEBFIL") +
                               entry("headered.fds", "01.dka", "MAINPROG").substr(0, 14 + 21));
  const RunResult run = merge();
  // Each data file held other bytes (it was empty): each is said to be replaced.
  EXPECT_EQ(run.console, "Exceptions list found!\n[00.dka]\nSide:a\n 00.dka differs from SCREEN01 in headered.fds: it "
                         "is replaced.\n[00.dkb]\nSide:b\n 00.dkb differs from SIDEBFIL in plain.fds: it is replaced.\n"
                         "[01.dka]\nSide:a\n 01.dka differs from MAINPROG in headered.fds: it is replaced.\n" +
                             kMergeBanner + kMerged);
  EXPECT_EQ(read_file("00.dka"), a_.files[0].contents);  // the first SCREEN01 wins
  EXPECT_EQ(read_file("00.dkb"), "on side b");
  EXPECT_EQ(read_file("01.dka"), a_.files[1].contents);  // hidden files are found too; the last entry has no CR LF
}

TEST_F(ExceptionList, LaterEntryForTheSameDataFileWins) {
  DiskSide other = b_;
  other.files[0].contents = "other b";
  write_file("other.fds", build_image({a_, other}, true));
  write_file("except.txt", entry("headered.fds", "00.dkb", "SIDEBFIL") +
                               entry("other.fds", "00.dkb", "SIDEBFIL"));
  merge();
  EXPECT_EQ(read_file("00.dkb"), "other b");
}

TEST_F(ExceptionList, FirstByteOtherThanFMeansNoHeader) {
  std::string image = build_image({a_}, false);
  image[0] = 'A';  // above 0x40, but not "F"
  write_file("odd.fds", image);
  write_file("except.txt", entry("odd.fds", "00.dka", "SCREEN01"));
  EXPECT_EQ(merge().status, 0);
  EXPECT_EQ(read_file("00.dka"), a_.files[0].contents);
}

// The list as editors save it: a byte order mark before UTF-8 is passed
// over; two bytes per character, or LF line ends, are named, and nothing is
// written.
TEST_F(ExceptionList, ListEncodings) {
  const std::string list = entry("headered.fds", "01.dka", "SCREEN01");
  auto utf16 = [&list](bool big_endian) {
    std::string text = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : list) text += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return text;
  };
  std::string lf = list;
  std::erase(lf, '\r');
  const std::string utf16_refused =
      "ERROR! except.txt was saved as UTF-16 (two bytes per character); it keeps one byte per character.\n Save it "
      "as ANSI, or as UTF-8.\n";
  struct Row {
    const char* name;
    std::string list;
    int status;
    std::string message;  // how the console ends; empty: merged
  };
  const Row rows[] = {
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + list, 0, ""},
      {"UTF-16 LE with its mark", utf16(false), 1, utf16_refused},
      {"UTF-16 BE with its mark", utf16(true), 1, utf16_refused},
      {"LF line ends", lf, 1,
       "ERROR! except.txt, line 1, column 13: the line ends in LF alone; lines of except.txt end in CR LF.\n"
       "  headered.fds\n              ^\n Save it with Windows (CR LF) line ends.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file("01.dka", "");
    write_file("except.txt", row.list);
    const auto before = folder_snapshot();
    const RunResult run = merge();
    EXPECT_EQ(run.status, row.status) << run.console;
    if (row.status == 0) {
      EXPECT_EQ(read_file("01.dka"), a_.files[0].contents);
    } else {
      EXPECT_TRUE(run.console.ends_with(row.message + kWait)) << run.console;
      EXPECT_EQ(folder_snapshot(), before);
    }
  }
}

struct Refusal {
  const char* name;
  std::string list;
  std::string message;
};

// Each list starts with a good entry; the second fails, its lines counted as
// the list's lines (3 and 4). Nothing is written.
TEST_F(ExceptionList, AFailingEntryLeavesEveryDataFileAsItWas) {
  const std::string line2_form =
      " Line 2 of an entry holds the data file name filled with blanks to 12 columns, a blank and the disk file's "
      "8-byte name.\n";
  const std::string lf_alone = "the line ends in LF alone; lines of except.txt end in CR LF.\n";
  const std::string save_crlf = " Save it with Windows (CR LF) line ends.\n";
  const std::string not_a_name = " is not a data file name (at least six characters, no folder).\n";
  const Refusal refusals[] = {
      {"a source image named like a file of the programs' own", entry("x.fds.sidecarve-new", "00.dka", "SCREEN01"),
       "ERROR! except.txt, line 3, column 1: x.fds.sidecarve-new has the form of a name sidecarve or sidebind gives a "
       "file of its own while it works.\n  x.fds.sidecarve-new\n  ^\n To take data files out of what it holds, copy it "
       "to another name and list that.\n"},
      {"source image cannot be opened", entry("missing.fds", "00.dka", "SCREEN01"),
       "ERROR! except.txt, line 3, column 1: cannot open the image \"missing.fds\".\n  missing.fds\n  ^\n"
       " missing.fds is not there (No such file or directory).\n"},
      {"an image name with a blank after it that no file has", entry("missing.fds ", "00.dka", "SCREEN01"),
       "ERROR! except.txt, line 3, column 1: cannot open the image \"missing.fds \".\n  missing.fds \n  ^\n"
       " missing.fds  is not there (No such file or directory).\n"},
      {"disk file not on the side: the names there are given", entry("headered.fds", "00.dka", "NOSUCHFL"),
       "ERROR! except.txt, line 4, column 14: \"NOSUCHFL\" is not on side a of headered.fds.\n"
       "  00.dka       NOSUCHFL\n               ^\n The side holds \"SCREEN01\", \"MAINPROG\".\n"},
      {"side letter names no side", entry("headered.fds", "00.dkc", "SCREEN01"),
       "ERROR! except.txt, line 4, column 6: the image headered.fds has no side c.\n  00.dkc       SCREEN01\n"
       "       ^\n"},
      {"a data file name in capitals", entry("headered.fds", "00.DKA", "SCREEN01"),
       "ERROR! except.txt, line 4, column 6: the image headered.fds has no side A.\n  00.DKA       SCREEN01\n"
       "       ^\n Side letters are small: the data files of side a are named like 00.dka.\n"},
      {"line 1 without its line end", "headered.fds",
       "ERROR! except.txt, line 3, column 13: the image name has no line end (CR LF) after it.\n  headered.fds\n"
       "              ^\n"},
      {"line 1 ends in LF alone", "headered.fds\n00.dka       SCREEN01\n",
       "ERROR! except.txt, line 3, column 13: " + lf_alone + "  headered.fds\n              ^\n" + save_crlf},
      {"line 2 ends in LF alone", "headered.fds\r\n00.dka       SCREEN01\nplain.fds\r\n",
       "ERROR! except.txt, line 4, column 22: " + lf_alone + "  00.dka       SCREEN01\n                       ^\n" +
           save_crlf},
      {"line 1 empty", "\r\n00.dka       SCREEN01\r\n",
       "ERROR! except.txt, line 3, column 1: the line is empty; it holds the name of the image to read.\n  \n  ^\n"},
      {"image name one character too long", std::string(4097, 'a') + "\r\n00.dka       SCREEN01\r\n",
       "ERROR! except.txt, line 3, column 4097: the image name is longer than 4096 characters.\n  " +
           std::string(100, 'a') + "\n" + std::string(101, ' ') + "^\n"},
      {"entry cut short", entry("headered.fds", "00.dka", "SCREEN01").substr(0, 30),
       "ERROR! except.txt, line 4, column 17: the list ends here, after 16 characters, 5 fewer than the line keeps.\n"
       "  00.dka       SCR\n                  ^\n" + line2_form},
      {"data file name not filled to 12 columns", "headered.fds\r\n00.dka SCREEN01\r\n",
       "ERROR! except.txt, line 4, column 16: the line ends here, after 15 characters, 6 fewer than the line keeps.\n"
       "  00.dka SCREEN01\n                 ^\n" + line2_form},
      {"data file name longer than 12 columns", "headered.fds\r\n0123456789ABC.dka SCREEN01\r\n",
       "ERROR! except.txt, line 4, column 13: the data file name does not fit in its 12 columns: a blank belongs "
       "here.\n  0123456789ABC.dka SCREEN01\n              ^\n"},
      {"line 2 longer than 21 characters", "headered.fds\r\n00.dka       SCREEN01!\r\n",
       "ERROR! except.txt, line 4, column 22: the line should end here, after the disk file's name, but it goes on.\n"
       "  00.dka       SCREEN01!\n                       ^\n" + line2_form},
      {"a blank after the disk file's name", "headered.fds\r\n00.dka       SCREEN01 \r\n",
       "ERROR! except.txt, line 4, column 22: the line should end here, after the disk file's name, but it goes on.\n"
       "  00.dka       SCREEN01 \n                       ^\n" + line2_form},
      {"a tab in place of the blank between the names", "headered.fds\r\n00.dka      \tSCREEN01\r\n",
       "ERROR! except.txt, line 4, column 13: a tab stands here; the data file name is filled with blanks, not "
       "tabs.\n  00.dka      .SCREEN01\n              ^\n Replace the tab with blanks, so that the disk file's name "
       "starts at column 14.\n"},
      {"a tab filling the data file name", "headered.fds\r\n00.dka\t\t     SCREEN01\r\n",
       "ERROR! except.txt, line 4, column 7: a tab stands here; the data file name is filled with blanks, not "
       "tabs.\n  00.dka..     SCREEN01\n        ^\n Replace the tab with blanks, so that the disk file's name "
       "starts at column 14.\n"},
      {"control bytes in a name go into a pipe as they are", entry("ab\x01" "c\0d.fds"s, "00.dka", "SCREEN01"),
       "ERROR! except.txt, line 3, column 1: cannot open the image \"ab\x01" "c\0d.fds\".\n  ab.c.d.fds\n  ^\n"
       " ab\x01" "c\0d.fds is not there (No such file or directory).\n"s},
      {"a control byte in a data file name", entry("headered.fds", "0\x1f.dka", "SCREEN01"),
       "ERROR! except.txt, line 4, column 2: 0\x1f.dka holds a control character, which no data file name has.\n"
       "  0..dka       SCREEN01\n   ^\n"},
      {"path separator", entry("headered.fds", "../00.dka", "SCREEN01"),
       "ERROR! except.txt, line 4, column 1: ../00.dka" + not_a_name + "  ../00.dka    SCREEN01\n  ^\n"},
      {"backslash", entry("headered.fds", "x\\00.dka", "SCREEN01"),
       "ERROR! except.txt, line 4, column 1: x\\00.dka" + not_a_name + "  x\\00.dka     SCREEN01\n  ^\n"},
      {"dot dot", entry("headered.fds", "..", "SCREEN01"),
       "ERROR! except.txt, line 4, column 1: .." + not_a_name + "  ..           SCREEN01\n  ^\n"},
      {"short name", entry("headered.fds", "0.dka", "SCREEN01"),
       "ERROR! except.txt, line 4, column 1: 0.dka" + not_a_name + "  0.dka        SCREEN01\n  ^\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    write_file("00.dka", "keep 00");
    write_file("01.dka", "keep 01");
    write_file("except.txt", entry("headered.fds", "01.dka", "MAINPROG") + r.list);
    const auto before = folder_snapshot();
    const RunResult run = merge();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(r.message + kWait)) << run.console;
    EXPECT_EQ(run.console.find(kMergeBanner), std::string::npos);  // nothing merged
    EXPECT_EQ(folder_snapshot(), before);
  }
  // The search for a disk file stops at its side's end: side a filled to its
  // last byte is followed by side b's disk info block, whose bytes at a file
  // name's place read "INTENDO-".
  DiskSide full = example_side_b();
  full.files[0].contents = std::string(65500 - 58 - 17, 'f');
  write_file("full.fds", build_image({full, b_}, true));
  write_file("except.txt", entry("full.fds", "00.dka", "INTENDO-"));
  const auto before_search = folder_snapshot();
  const RunResult searched = merge();
  EXPECT_EQ(searched.status, 1);
  EXPECT_TRUE(searched.console.ends_with("ERROR! except.txt, line 2, column 14: \"INTENDO-\" is not on side a of "
                                         "full.fds.\n  00.dka       INTENDO-\n               ^\n"
                                         " The side holds \"SCREEN01\".\n" + kWait))
      << searched.console;
  EXPECT_EQ(folder_snapshot(), before_search);
  std::filesystem::remove("full.fds");
  // A data file that cannot be created: a folder stands in its way.
  std::filesystem::create_directory("03.dka");
  write_file("except.txt", entry("headered.fds", "01.dka", "MAINPROG") + entry("headered.fds", "03.dka", "SCREEN01"));
  const auto before = folder_snapshot();
  const RunResult run = merge();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.console.ends_with("ERROR! except.txt, line 4, column 1: cannot create 03.dka; a folder has that "
                                    "name.\n  03.dka       SCREEN01\n  ^\n" + kWait))
      << run.console;
  EXPECT_EQ(folder_snapshot(), before);
}

// On a terminal the list's names are shown as typed names and files' names
// are, each control byte as \xNN, so that none can drive the terminal.
TEST_F(ExceptionList, ATerminalSeesControlBytesInListNamesEscaped) {
  write_file("except.txt", entry("headered.fds", "0\x1b.dka", "SCREEN01"));
  const auto before = folder_snapshot();
  std::istringstream typed("out.fds\n");
  std::ostringstream shown;
  platform::Console terminal{shown, false, true};  // escapes control bytes, as on a terminal
  const RunResult run{sidebind::run(typed, terminal, platform::real_file_system()), shown.str()};
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.console.ends_with("[0\\x1B.dka]\nSide:a\nERROR! except.txt, line 2, column 2: 0\\x1B.dka holds a "
                                    "control character, which no data file name has.\n  0..dka       SCREEN01\n   ^\n" +
                                    kWait))
      << run.console;
  EXPECT_EQ(run.console.find('\x1b'), std::string::npos);
  EXPECT_EQ(folder_snapshot(), before);
}

// A list left in the folder takes its data files afresh at every merge: a
// data file that holds the bytes it takes goes unmentioned, and one edited
// since is named on a line of its own before anything is asked.
TEST_F(ExceptionList, AnEditTheListWouldTakeBackIsNamed) {
  write_file("except.txt", entry("headered.fds", "00.dka", "SCREEN01"));
  write_file("00.dka", a_.files[0].contents);
  EXPECT_EQ(merge().console, "Exceptions list found!\n[00.dka]\nSide:a\n" + kMergeBanner + kMerged);
  write_file("00.dka", "a translation made since");
  EXPECT_EQ(merge().console, "Exceptions list found!\n[00.dka]\nSide:a\n 00.dka differs from SCREEN01 in "
                             "headered.fds: it is replaced.\n" + kMergeBanner + kMerged);
  EXPECT_EQ(read_file("00.dka"), a_.files[0].contents);
}

// Side 31's letter is the byte 7F: its data files can be listed like any.
TEST(ExceptionListSides, TheDataFilesOfSide31CanBeListed) {
  ScratchDir dir;
  std::vector<DiskSide> sides(31, example_side_b());
  write_file("game.fds", build_image(sides, true));
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
  const std::string data_file = "00.dk\x7F";
  write_file(data_file, "edited");
  write_file("except.txt", entry("game.fds", data_file, "SCREEN01"));
  const RunResult run = run_in_process(sidebind::run, "out.fds\n");
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(read_file(data_file), example_side_b().files[0].contents);
  EXPECT_EQ(read_file("out.fds"), read_file("game.fds"));
}

// The image's name as an editor or a copied path leaves it, with blanks
// around it or in double quotes, names the image, as a typed name does.
TEST_F(ExceptionList, BlanksAndQuotesAroundAnImageNameGo) {
  for (const char* name : {"headered.fds ", " headered.fds", "\"headered.fds\"", " \"headered.fds\" "}) {
    SCOPED_TRACE(name);
    write_file("00.dka", "");
    write_file("except.txt", entry(name, "00.dka", "SCREEN01"));
    EXPECT_EQ(merge().status, 0);
    EXPECT_EQ(read_file("00.dka"), a_.files[0].contents);
  }
}

TEST_F(ExceptionList, EmptyLinesAfterTheLastEntryAreIgnored) {
  write_file("except.txt", entry("headered.fds", "00.dka", "SCREEN01") + "\r\n\r\n\n");
  const RunResult run = merge();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console.substr(0, 39), "Exceptions list found!\n[00.dka]\nSide:a\n");
  EXPECT_EQ(read_file("00.dka"), a_.files[0].contents);
}

// --- Why a file operation failed --------------------------------------------

// The line after a failure names what refused, and the folder as typed: the
// root is a folder of its own, and the current folder is "This folder".
TEST(FailureReasons, TheLineNamesWhatRefusedAndTheFolderAsTyped) {
  using sidebind::Doing;
  const platform::SystemError denied{platform::Cause::not_allowed, "Permission denied"};
  struct Row {
    const char* name;
    Doing doing;
    std::string line;
  };
  const Row rows[] = {
      {"/x", Doing::creating,
       " The folder / does not let you add files (Permission denied): the new image is written beside the old one "
       "before it replaces it.\n"},
      {"img/out.fds", Doing::replacing, " The folder img does not let you replace img/out.fds (Permission denied).\n"},
      {"out.fds", Doing::replacing, " This folder does not let you replace out.fds (Permission denied).\n"},
      {"img//out.fds", Doing::creating,
       " The folder img does not let you add files (Permission denied): the new image is written beside the old one "
       "before it replaces it.\n"},
      {"out.fds", Doing::writing, " You may not write out.fds (Permission denied).\n"},
      {"out.fds", Doing::reading, " You may not read out.fds (Permission denied).\n"},
  };
  testing_support::MemoryFileSystem files;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    platform::Console console{out, false};
    EXPECT_EQ(sidebind::reason_line(console, files, platform::Status::failed(denied), row.name, row.doing), row.line);
  }
}

}  // namespace
