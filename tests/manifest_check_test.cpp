// What a user's editor does to filelist.txt and the data files, and what the
// merger then says: each case one edit to a real split, each refusal one
// message with the line and column, no wait but its own, and no file changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// Replaces the first `old` after the `nth` line end (0: the first line) with `text`.
void replace_in_line(std::string& manifest, int nth, const std::string& old, const std::string& text) {
  std::size_t line = 0;
  for (int i = 0; i < nth; ++i) line = manifest.find('\n', line) + 1;
  const std::size_t at = manifest.find(old, line);
  // A fatal assertion leaves this helper and not the test that called it. It keeps npos from
  // reaching replace, which would throw, and its failure shows that a case no longer fits what the
  // splitter writes.
  ASSERT_NE(at, std::string::npos) << old;
  manifest.replace(at, old.size(), text);
}

// Gives each test a folder of its own that holds game.fds and the split made from it. The scratch
// folder is a member, so it exists before SetUp writes into it and lasts until the test body is
// done.
class EditedManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two sides let a case break the second record as well as the first, and check that the
    // message names the right side. The image header is asked for because a merge has to give back
    // these same bytes.
    image_ = build_image({example_side_a(), example_side_b()}, true);
    write_file("game.fds", image_);
    // When this fails in SetUp, googletest does not run the test body, so no case works on a
    // missing or partial split.
    ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
  }
  ScratchDir dir_;
  // The image the split came from, kept to compare with what a merge of an edited manifest builds.
  std::string image_;
};

// Lines of the split: 1 [SIDES], 2 HEADER, 3 to 15 side a's record up to
// [FILES], 16 and 17 its file records (SCREEN01, MAINPROG), 18 its disk space
// record, 19 empty, 20 to 32 side b's record up to [FILES], 33 its one file.
TEST_F(EditedManifest, ABrokenStructureIsReportedOnceWithItsPlace) {
  // One slip: `edit` changes the manifest's text in memory, and `message` is the whole of what the
  // merge must print before its closing wait, not an excerpt.
  struct Row {
    const char* name;
    std::function<void(std::string&)> edit;
    std::string message;
  };
  // A whole file record is 53 bytes, so its line end belongs at column 54; MAINP for MAINPROG
  // takes three away and the line ends at column 51. The quoted line is indented by two blanks, so
  // the caret for column 54 follows 2 + 53 = 55 blanks. In the accented name the column still
  // counts bytes, but the letter's two bytes show as one character, so the caret follows 54.
  const Row rows[] = {
      {"a file name made shorter", [](std::string& m) { replace_in_line(m, 16, "MAINPROG", "MAINP"); },
       "ERROR! filelist.txt, line 17, column 51: a file record ends here; its line end belongs at column 54.\n"
       "  [FILE]01 [ID]10 MAINP [RAM]6000 [SIZE]003c [TYPE]0\n"
       "                                                    ^\n"
       " Line 17 is 3 bytes shorter than a file record: the name field keeps 8 characters; pad the name \"MAINP\" "
       "with blanks to 8.\n"},
      {"an address given five digits", [](std::string& m) { replace_in_line(m, 16, "[RAM]6000", "[RAM]60000"); },
       "ERROR! filelist.txt, line 17, column 54: a file record should end here, but \"0\" stands there.\n"
       "  [FILE]01 [ID]10 MAINPROG [RAM]60000 [SIZE]003c [TYPE]0\n"
       "                                                       ^\n"
       " Line 17 is 1 byte longer than a file record: [RAM] holds 5 characters and keeps 4 digits; remove the extra "
       "one.\n"},
      {"a label misspelt one letter short", [](std::string& m) { replace_in_line(m, 28, "[RELEASE]", "[RELESE]"); },
       "ERROR! filelist.txt, line 29, column 15: the [RELEASE] line ends here; its line end belongs at column 16.\n"
       "  [RELESE]590102\n                ^\n"
       " Line 29 is 1 byte shorter than the [RELEASE] line: the line holds [RELEASE] and 6 digits.\n"},
      {"LF line ends",
       [](std::string& m) { std::erase(m, '\r'); },
       "ERROR! filelist.txt, line 1, column 9: the line ends in LF alone; every line of filelist.txt ends in CR LF.\n"
       "  [SIDES].\n          ^\n"
       " filelist.txt was saved with LF line ends (an editor or a version control tool changed them): save it with "
       "Windows (CR LF) line ends.\n"},
      {"a byte order mark", [](std::string& m) { m.insert(0, "\xEF\xBB\xBF"); },
       "ERROR! filelist.txt, line 1, column 1: a byte order mark (EF BB BF) stands before [SIDES].\n filelist.txt "
       "was saved as \"UTF-8 with BOM\"; save it as UTF-8 without a byte order mark, or as ANSI.\n"},
      {"UTF-16",
       [](std::string& m) {
         // The byte order mark of little-endian UTF-16, which puts the low byte of each unit
         // first.
         std::string wide = "\xFF\xFE";
         // Each byte becomes a unit with a zero high byte, so "[" turns into 5B 00. The braces
         // matter: they make a string of these two characters, where parentheses would read `c` as
         // a repeat count.
         for (const char c : m) wide += std::string{c, '\0'};
         m = wide;
       },
       "ERROR! filelist.txt was saved as UTF-16 (two bytes per character); the manifest keeps one byte per "
       "character.\n Save it as ANSI, or as UTF-8 without a byte order mark.\n"},
      {"side b's record cut short", [](std::string& m) { m.resize(m.size() - 80); },
       "ERROR! filelist.txt ends too early: the record of side b is cut short.\n It ends at line 33, column 10; "
       "restore its end, or split the image again.\n"},
      {"a file amount above the records", [](std::string& m) { replace_in_line(m, 14, "[FILES]02", "[FILES]03"); },
       "ERROR! filelist.txt, line 15: [FILES] counts 3 files on side a, but its side record holds 2 file records.\n"
       " Add the missing records, or lower [FILES] to the number of counted files.\n"},
      {"a file amount of none over records", [](std::string& m) { replace_in_line(m, 14, "[FILES]02", "[FILES]00"); },
       "ERROR! filelist.txt, line 15: [FILES] counts no files on side a, but its side record holds 2 file records, "
       "which would not be read.\n Set [FILES] to the number of counted files, or remove the records.\n"},
      {"a file amount of none over one record",
       [](std::string& m) { replace_in_line(m, 31, "[FILES]01", "[FILES]00"); },
       "ERROR! filelist.txt, line 32: [FILES] counts no files on side b, but its side record holds 1 file record, "
       "which would not be read.\n Set [FILES] to the number of counted files, or remove the records.\n"},
      {"cut after a CR, before its LF", [](std::string& m) { m.resize(m.find("[CREATED]", m.find("[SIDE]1")) - 1); },
       "ERROR! filelist.txt ends too early: the record of side b is cut short.\n It ends at line 29, column 17; "
       "restore its end, or split the image again.\n"},
      {"cut after a CR that a line grown by 256 bytes ends in",
       [](std::string& m) {
         m.resize(m.find("\r\n[CREATED]", m.find("[SIDE]1")));
         // 15 + 256 characters put the CR at column 272, so the text ends at column 273. The same
         // cut without the extra characters ends at column 17, as the case before this one
         // expects.
         m += std::string(256, 'x') + "\r";
       },
       "ERROR! filelist.txt ends too early: the record of side b is cut short.\n It ends at line 29, column 273; "
       "restore its end, or split the image again.\n"},
      {"side a cut where its disk space record begins", [](std::string& m) { m.resize(m.find("[DISK SPACE")); },
       "ERROR! filelist.txt ends too early: the record of side a is cut short.\n It ends at line 18, column 1; "
       "restore its end, or split the image again.\n"},
      {"a 257th file record",
       [](std::string& m) {
         const std::size_t line = m.find("[FILE]01");
         // The copy takes its line end along, so inserting it at the start of a line adds a whole
         // line and leaves its neighbours as they were.
         const std::string record = m.substr(line, m.find('\n', line) + 1 - line);
         for (int i = 0; i < 255; ++i) m.insert(line, record);
       },
       "ERROR! filelist.txt, line 272: side a holds 256 file records at most, and this is record 257.\n Remove the "
       "file records from line 272 on, up to the [DISK SPACE USED] line.\n"},
      {"a DEL where a line end belongs", [](std::string& m) { replace_in_line(m, 16, "[TYPE]0\r", "[TYPE]0\x7F\r"); },
       "ERROR! filelist.txt, line 17, column 54: a file record should end here, but the byte 7F (hex) stands "
       "there.\n  [FILE]01 [ID]10 MAINPROG [RAM]6000 [SIZE]003c [TYPE]0.\n"
       "                                                       ^\n"
       " Line 17 is 1 byte longer than a file record: [TYPE] holds 2 characters and keeps 1 digit; remove the extra "
       "one.\n"},
      {"a digit gone from the first [????] line",
       [](std::string& m) { replace_in_line(m, 9, "[????]ff ff", "[????]ff f"); }, "ERROR! filelist.txt, line 11, column 21: the first [????] line ends here; its line end belongs at column "
       "22.\n  [????]ff f ff ff ff \n                      ^\n Line 11 is 1 byte shorter than the first [????] line: its groups are two digits and a blank each, the "
       "last one too.\n"},
      // The slips a translator makes, each told by its cause.
      {"a name of nine characters", [](std::string& m) { replace_in_line(m, 16, "MAINPROG", "MAINPROGX"); },
       "ERROR! filelist.txt, line 17, column 54: a file record should end here, but \"0\" stands there.\n"
       "  [FILE]01 [ID]10 MAINPROGX [RAM]6000 [SIZE]003c [TYPE]0\n" + std::string(55, ' ') + "^\n"
       " Line 17 is 1 byte longer than a file record: the name \"MAINPROGX\" has 9 characters and the name field "
       "keeps 8; shorten it to 8.\n"},
      {"an accented name of eight characters and nine bytes",
       [](std::string& m) { replace_in_line(m, 16, "MAINPROG", "MAINPR\xC3\x89G"); },
       "ERROR! filelist.txt, line 17, column 54: a file record should end here, but \"0\" stands there.\n"
       "  [FILE]01 [ID]10 MAINPR\xC3\x89G [RAM]6000 [SIZE]003c [TYPE]0\n" + std::string(54, ' ') + "^\n"
       " Line 17 is 1 byte longer than a file record: the name \"MAINPR\xC3\x89G\" has 8 characters but 9 bytes: the "
       "name field counts bytes and keeps 8, and a letter outside plain ASCII takes two or more; shorten the name to "
       "8 bytes.\n"},
      {"a digit gone from [ID]", [](std::string& m) { replace_in_line(m, 16, "[ID]10", "[ID]1"); },
       "ERROR! filelist.txt, line 17, column 53: a file record ends here; its line end belongs at column 54.\n"
       "  [FILE]01 [ID]1 MAINPROG [RAM]6000 [SIZE]003c [TYPE]0\n" + std::string(54, ' ') + "^\n"
       " Line 17 is 1 byte shorter than a file record: [ID] holds 1 character and keeps 2 digits; type the missing "
       "digit.\n"},
      {"the [DISK SPACE USED] line gone",
       [](std::string& m) {
         // The first match is side a's. The line goes together with its line end, which moves the
         // empty line after it up from 19 to 18.
         const std::size_t at = m.find("[DISK SPACE USED]");
         m.erase(at, m.find('\n', at) + 1 - at);
       },
       "ERROR! filelist.txt, line 18: the [DISK SPACE USED] line of side a is missing; line 18 is the empty line "
       "that ends the side.\n Put a line of [DISK SPACE USED] and a count back before line 18 (30 characters; the "
       "merge does not read the count).\n"},
      {"a line break typed inside a file record",
       [](std::string& m) { replace_in_line(m, 16, "MAINPROG", "MAIN\r\nPROG"); },
       "ERROR! filelist.txt, line 17, column 21: a line break stands inside a file record; with line 18 it makes one "
       "line of the right length.\n  [FILE]01 [ID]10 MAIN\n" + std::string(22, ' ') + "^\n"
       " Join lines 17 and 18: remove the line break at the end of line 17.\n"},
      {"the side count typed as a digit", [](std::string& m) { m[7] = '1'; },
       "ERROR! filelist.txt, line 1, column 8: the side count says 49 sides, but filelist.txt holds the records of "
       "2.\n  [SIDES]1\n         ^\n The side count is the one raw byte after [SIDES] (here the byte 31 (hex)); set "
       "it back to the byte 02 (hex), or restore the records of the sides after side b.\n"},
      {"UTF-16 without a byte order mark",
       [](std::string& m) {
         // Here no mark announces the encoding, so the merge has to tell it from the zero byte
         // after each character; the message expected is the same as with the mark.
         std::string wide;
         for (const char c : m) wide.append({c, '\0'});
         m = wide;
       },
       "ERROR! filelist.txt was saved as UTF-16 (two bytes per character); the manifest keeps one byte per "
       "character.\n Save it as ANSI, or as UTF-8 without a byte order mark.\n"},
      {"a NUL byte dropped by an editor",
       [](std::string& m) { replace_in_line(m, 4, std::string("[VERSION]00\0", 12), "[VERSION]00"); },
       "ERROR! filelist.txt, line 5, column 12: the [VERSION] line ends here; its line end belongs at column 13.\n"
       "  [VERSION]00\n" + std::string(13, ' ') + "^\n Line 5 is 1 byte shorter than the [VERSION] line: the line "
       "holds [VERSION], 2 digits and the raw byte after them, a NUL byte (00) where the digits are 00, which some "
       "editors drop.\n"},
  };
  // Read once, before the first edit. Each row changes its own copy, so the slips do not add up
  // and the line numbers in the messages hold for each row.
  const std::string manifest = read_file("filelist.txt");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string edited = manifest;
    row.edit(edited);
    write_file("filelist.txt", edited);
    // Taken after the edited manifest is written, so the comparison below sees just what the merge
    // itself changes.
    const auto before = folder_snapshot();
    // The name is typed although a refusal comes before it is read. An edit that wrongly got
    // through would then go on to build out.fds, and the status and the snapshot would both show
    // it.
    const RunResult run = run_in_process(sidebind::run, "out.fds\n");
    EXPECT_EQ(run.status, 1);
    // Found before the banner: nothing else is said, and no name read.
    EXPECT_EQ(run.console, row.message + kWait);
    // Neither an out.fds nor a leftover of building one may appear, and the user's edited manifest
    // must stay as they saved it.
    EXPECT_EQ(folder_snapshot(), before);
  }
}

// What the build reads as the splitter wrote it is never refused: a label
// edited in place, at its length, and a manifest whose editor dropped the
// last line end.
TEST_F(EditedManifest, EditsThatKeepTheStructureMerge) {
  const std::string manifest = read_file("filelist.txt");
  // No message here: each of these edits has to end in a merge that succeeds.
  struct Row {
    const char* name;
    std::function<void(std::string&)> edit;
  };
  // [MEM] is as long as [RAM], so the columns after it stay put. Taking 2 bytes off the end
  // removes the last CR LF. The rfind case cuts at side b's disk space record and so drops the
  // empty line after it too, leaving side b's file record as the last line.
  const Row rows[] = {
      {"a label edited in place", [](std::string& m) { replace_in_line(m, 16, "[RAM]", "[MEM]"); }},
      {"the last empty line gone", [](std::string& m) { m.resize(m.size() - 2); }},
      {"the last side's disk space record gone", [](std::string& m) { m.resize(m.rfind("[DISK SPACE")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string edited = manifest;
    row.edit(edited);
    write_file("filelist.txt", edited);
    const RunResult run = run_in_process(sidebind::run, "out.fds\n");
    // From the second row on, out.fds is already there from the row before, so the status is what
    // tells that this row's merge went through.
    EXPECT_EQ(run.status, 0) << run.console;
    // Equal to the image first split, byte for byte: the edit has cost nothing that the manifest
    // carries into the image.
    EXPECT_EQ(read_file("out.fds"), image_);
  }
}

// Data files and file records agree, or the one that disagrees is named.
TEST(DataFilesAndRecords, TheOneThatDisagreesIsNamed) {
  // Unlike the edits above, these act on the data files in the folder and leave filelist.txt
  // alone.
  struct Row {
    const char* name;
    std::function<void()> edit;
    std::string message;
  };
  const Row rows[] = {
      {"data files left by a bigger split", [] { write_file("04.dka", "old"); write_file("05.dka", "old"); },
       "ERROR! 04.dka is not recorded in filelist.txt: the last file record of side a, on line 19, is its 4th, "
       "built from 03.dka; 04.dka (3 bytes) has no record.\n Add a record for it after line 19; or, if it is no file "
       "of this image, remove it.\n"},
      {"a hidden file's data file removed", [] { std::filesystem::remove("03.dka"); },
       "ERROR! Cannot open file 03.dka!.\n Line 19 of filelist.txt is the record of 03.dka, file 4 of side a, a "
       "hidden file; there is no 03.dka: put it back, or remove that record to leave the file out.\n"},
      {"a counted file's data file removed", [] { std::filesystem::remove("00.dka"); },
       "ERROR! Cannot open file 00.dka!.\n Line 16 of filelist.txt is the record of 00.dka, file 1 of side a; "
       "there is no 00.dka: put it back.\n"},
  };
  DiskSide side = example_side_with_hidden_file();
  // A second file behind the counted ones: the file amount stays at two, so this fourth file is
  // hidden as well and becomes 03.dka.
  side.files.push_back({.name = "HIDDEN02", .contents = "more"});
  const std::string image = build_image({side}, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, since an edit adds or removes data files that the next row must
    // not find changed.
    ScratchDir dir;
    write_file("game.fds", image);
    ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
    // Removing a file that is not there raises no error, so without this check the hidden file's
    // row could run without having removed anything.
    ASSERT_TRUE(file_exists("03.dka"));
    // The split merges as it stands, which ties the refusal below to the row's edit. The check.fds
    // it builds stays in the folder and is part of the snapshot taken next.
    ASSERT_EQ(run_in_process(sidebind::run, "check.fds\n").status, 0);
    row.edit();
    const auto before = folder_snapshot();
    const RunResult run = run_in_process(sidebind::run, "out.fds\n");
    EXPECT_EQ(run.status, 1);
    // The banner comes first here, while a broken structure is refused before it: the data files
    // are compared with the records at a later step than the manifest's layout.
    EXPECT_EQ(run.console, kMergeBanner + row.message + kWait);
    EXPECT_EQ(folder_snapshot(), before);
  }
}

// With an exception list, the records and data files are checked before the
// list writes anything: an edited data file the list would replace stays.
TEST(DataFilesAndRecords, CheckedBeforeTheListWritesAnything) {
  ScratchDir dir;
  write_file("game.fds", build_image({example_side_with_hidden_file()}, true));
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
  // Text unlike CHARDATA's real contents, so that a replacement by the list would show in the
  // snapshot.
  write_file("01.dka", "MY EDIT");
  write_file("except.txt", entry("game.fds", "01.dka", "CHARDATA"));
  // The missing file is not the one the list names. The refusal therefore comes from checking the
  // records, with the list's own file still in place and open to being overwritten had the list
  // gone first.
  std::filesystem::remove("02.dka");
  const auto before = folder_snapshot();
  const RunResult run = run_in_process(sidebind::run, "out.fds\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.console.ends_with("ERROR! Cannot open file 02.dka!.\n Line 18 of filelist.txt is the record of "
                                    "02.dka, file 3 of side a, a hidden file; there is no 02.dka: put it back, or "
                                    "remove that record to leave the file out.\n" + kWait))
      << run.console;
  // Covers 01.dka, which must still hold "MY EDIT", as well as the absence of an out.fds.
  EXPECT_EQ(folder_snapshot(), before);
}

}  // namespace
