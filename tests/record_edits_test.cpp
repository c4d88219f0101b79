// Edits to whole records, as a translator makes them in a text editor on a
// split of the sample: each slip is told as what it is, at its place,
// changing no file, and each advice it gives, followed, builds the image the
// user meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
using Files = MemoryFileSystem;

// Loaded once, before the tests run. Each test writes it into a fresh in-memory file system, and a
// merge that restores the sample must give back exactly these bytes.
const std::string kSample = read_file(SAMPLE_PATH);

// The manifest's lines, without their CR LF; and back.
std::vector<std::string> lines_of(const std::string& manifest) {
  // The text after the last CR LF counts as a line only if it is not empty, so a manifest that
  // ends in CR LF gives no empty line at the end. A CR with no LF right after it stays in its
  // line: "a\r\r\n" gives "a\r", which the slip with CR CR LF line ends relies on.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < manifest.size();) {
    std::size_t end = manifest.find("\r\n", at);
    if (end == std::string::npos) end = manifest.size();
    lines.push_back(manifest.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  // The last line gets its end too, so joined(lines_of(m)) gives m back when m ends in CR LF;
  // otherwise it gains one.
  std::string manifest;
  for (const std::string& line : lines) manifest += line + end;
  return manifest;
}

// Edits the manifest's lines; `line` counts from 1, as an editor does.
void edit_lines(Files& files, const std::function<void(std::vector<std::string>&)>& edit) {
  // The edit gets the whole vector and may insert or erase. Within one edit, a line number used
  // after an insertion or erasure counts the lines as they stand by then, not as they stood at the
  // start.
  std::vector<std::string> lines = lines_of(files.read("filelist.txt"));
  edit(lines);
  files.write("filelist.txt", joined(lines));
}

void rename(Files& files, const std::string& from, const std::string& to) {
  // ASSERT_TRUE leaves only this helper on failure: the calling lambda and the test go on, with
  // the failure recorded.
  ASSERT_TRUE(files.rename(from, to).ok()) << from;
}

// Side a of an image as a split gives it: each file's name and contents.
std::vector<std::pair<std::string, std::string>> side_a_of(const std::string& image) {
  // A file system of its own keeps this split from overwriting the manifest and the data files of
  // the test that calls it.
  Files files;
  files.write("image.fds", image);
  // EXPECT_EQ and not ASSERT_EQ, since a fatal assertion returns without a value and this function
  // has one to return.
  EXPECT_EQ(run_in_process(sidecarve::run, "image.fds\n", files).status, 0);
  std::vector<std::pair<std::string, std::string>> side;
  const std::vector<std::string> lines = lines_of(files.read("filelist.txt"));
  // The first [DISK SPACE line closes side a, so the records of later sides are never reached.
  for (std::size_t i = 0; i < lines.size() && !lines[i].starts_with("[DISK SPACE"); ++i)
    if (lines[i].starts_with("[FILE]")) {
      // The number of records taken so far is the number of the next data file: the first record
      // reads 00.dka, the second 01.dka. With the fixed "0" in front this holds for up to ten
      // records.
      const std::string data_file = "0" + std::to_string(side.size()) + ".dka";
      // The name starts at offset 16: "[FILE]01 " takes 9 characters and "[ID]01 " takes 7. All 8
      // characters are kept with their padding, so the expected names are written padded as well,
      // such as "TILES   ".
      side.emplace_back(lines[i].substr(16, 8), files.read(data_file));
    }
  return side;
}

// One way out that a slip's message offers, with the image it should lead to. It is carried out on
// the files as the slip left them, not on a clean split.
struct Advice {
  const char* name;
  std::function<void(Files&)> follow;
  // Side a as meant, by the sample's data files: each name and the data
  // file of the sample's split that it holds; empty: the sample itself.
  std::vector<std::pair<std::string, std::string>> side_a;
};

// One mistake and what the merge must say of it. The message is the whole console text up to
// kWait, which the test appends. Each advice is tried on its own fresh split, so a slip with an
// empty advice list would not be checked by that test at all.
struct Slip {
  const char* name;
  std::function<void(Files&)> edit;
  std::string message;
  std::vector<Advice> advice;
};

// The manifest's side count byte set to `count`.
std::function<void(Files&)> side_count(char count) {
  // The count is captured by value because the function returned here runs long after side_count
  // has ended.
  return [count](Files& f) {
    std::string m = f.read("filelist.txt");
    // "[SIDES]" fills offsets 0 to 6, so the count is at offset 7, the column 8 of the messages.
    // It is a raw byte: 2 is stored as the byte 02, not as the digit '2'.
    m[7] = count;
    f.write("filelist.txt", m);
  };
}

// A line's index, from its number as an editor counts lines.
std::size_t line(std::size_t number) { return number - 1; }

// Each slip on a split of the sample, as a translator makes it.
std::vector<Slip> slips() {
  // Side a lost the record of 01.dka: deleted, or moved to side b.
  const std::string record_01_removed =
      kMergeBanner + "ERROR! filelist.txt, line 17: the file records of side a no longer pair with its data files from "
      "this line on.\n  [FILE]02 [ID]02 TILES    [RAM]0000 [SIZE]0200 [TYPE]1\n  ^\n File records pair "
      "with data files by position: the Nth file record of a side is built from data file N-1 (00.dka is "
      "side a's first record). This record, the 2nd, is built from 01.dka, but its [SIZE] is the length "
      "of 02.dka, and each record after it has the length of the data file after its own: the record of "
      "01.dka was removed.\n Put the record of 01.dka back before line 17; or, to leave 01.dka out of "
      "the image, remove 01.dka (1200 bytes) and rename the data files after it one number down: 02.dka "
      "to 01.dka, 03.dka to 02.dka.\n";
  // These lambdas run after slips() has returned. Those written with [&] use only their own
  // parameters and names at namespace level, so nothing local is captured; one that used
  // record_01_removed or another local through [&] would be left with a dangling reference.
  return {
      {"a record deleted",
       [&](Files& f) { edit_lines(f, [&](auto& l) { l.erase(l.begin() + line(17)); }); },
       record_01_removed,
       {{"the record put back",
         [&](Files& f) {
           // The line must match the sample's own record byte for byte, since the merged image is
           // compared with the whole sample. [SIZE]04b0 is 1200 bytes, the length the message
           // gives for 01.dka.
           edit_lines(f, [&](auto& l) { l.insert(l.begin() + line(17), "[FILE]01 [ID]01 MAINPROG [RAM]6000 [SIZE]04b0 [TYPE]0"); });
         },
         {}},
        {"the data file removed and the data files after it renamed",
         [](Files& f) {
           ASSERT_TRUE(f.remove("01.dka").ok());
           // The renames go upward from the number just freed. In the other order 03.dka would be
           // renamed to 02.dka while that name is still taken.
           rename(f, "02.dka", "01.dka");
           rename(f, "03.dka", "02.dka");
         },
         {{"KYODAKU-", "00.dka"}, {"TILES   ", "02.dka"}, {"SAVEDATA", "03.dka"}}}}},
      {"a record typed twice",
       [&](Files& f) { edit_lines(f, [&](auto& l) { l.insert(l.begin() + line(17), l[line(17)]); }); },
       kMergeBanner + "ERROR! filelist.txt, line 18: this file record repeats the one on line 17.\n  [FILE]01 [ID]01 "
       "MAINPROG [RAM]6000 [SIZE]04b0 [TYPE]0\n  ^\n File records pair with data files by position: the "
       "Nth file record of a side is built from data file N-1 (00.dka is side a's first record). With it "
       "side a has one record more than data files: each record after it has the length of the data file "
       "before its own, and the last record, on line 20, would be built from 04.dka, which is not "
       "there.\n Remove line 18.\n",
       {{"the copy removed", [&](Files& f) { edit_lines(f, [&](auto& l) { l.erase(l.begin() + line(18)); }); }, {}}}},
      {"two records swapped",
       [&](Files& f) { edit_lines(f, [&](auto& l) { std::swap(l[line(17)], l[line(18)]); }); },
       kMergeBanner + "ERROR! filelist.txt, line 17: this file record and the one on line 18 have each other's data "
       "files' lengths: they were swapped.\n  [FILE]02 [ID]02 TILES    [RAM]0000 [SIZE]0200 [TYPE]1\n  "
       "^\n File records pair with data files by position: the Nth file record of a side is built from "
       "data file N-1 (00.dka is side a's first record). This record is built from 01.dka, but its [SIZE] "
       "is the length of 02.dka, and the record on line 18, built from 02.dka, has the length of "
       "01.dka.\n Swap lines 17 and 18 back; or, to change the order of the files on the disk, swap the "
       "data files too: rename 01.dka and 02.dka to each other's names.\n",
       {{"the lines swapped back", [&](Files& f) { edit_lines(f, [&](auto& l) { std::swap(l[line(17)], l[line(18)]); }); },
         {}},
        {"the data files swapped too",
         [](Files& f) {
           // A swap needs a spare name, as both names are in use. Afterwards 01.dka holds the data
           // of TILES, whose record now stands second, so record and data pair again in the new
           // order.
           rename(f, "01.dka", "x.dka");
           rename(f, "02.dka", "01.dka");
           rename(f, "x.dka", "02.dka");
         },
         {{"KYODAKU-", "00.dka"}, {"TILES   ", "02.dka"}, {"MAINPROG", "01.dka"}, {"SAVEDATA", "03.dka"}}}}},
      {"a record and its data file deleted",
       [&](Files& f) {
         // With both gone, the record of TILES is the second one and looks for 01.dka, which no
         // longer exists, while 03.dka lies one past the last record.
         edit_lines(f, [&](auto& l) { l.erase(l.begin() + line(17)); });
         ASSERT_TRUE(f.remove("01.dka").ok());
       },
       kMergeBanner + "ERROR! Cannot open file 01.dka!.\n filelist.txt, line 17: the file records of side a no longer "
       "pair with its data files from this line on.\n  [FILE]02 [ID]02 TILES    [RAM]0000 [SIZE]0200 "
       "[TYPE]1\n  ^\n File records pair with data files by position: the Nth file record of a side is "
       "built from data file N-1 (00.dka is side a's first record). There is no 01.dka, but the data "
       "files go on to 03.dka, one past the last record, and each record from this line on has the length "
       "of the data file after its own: 01.dka was removed with its record.\n To leave that file out, "
       "rename the data files after it one number down: 02.dka to 01.dka, 03.dka to 02.dka.\n",
       {{"the data files after it renamed",
         [](Files& f) {
           // The name 01.dka is already free here, because the slip itself removed that file.
           rename(f, "02.dka", "01.dka");
           rename(f, "03.dka", "02.dka");
         },
         {{"KYODAKU-", "00.dka"}, {"TILES   ", "02.dka"}, {"SAVEDATA", "03.dka"}}}}},
      {"a record moved to another side",
       [&](Files& f) {
         edit_lines(f, [&](auto& l) {
           const std::string moved = l[line(17)];
           l.erase(l.begin() + line(17));
           l.insert(l.begin() + line(35), moved);  // before side b's disk space line
         });
       },
       record_01_removed,
       {{"the record put back",
         [&](Files& f) {
           edit_lines(f, [&](auto& l) {
             const std::string moved = l[line(35)];
             l.erase(l.begin() + line(35));
             l.insert(l.begin() + line(17), moved);
           });
         },
         {}}}},
      {"the side count lowered",
       side_count(1),
       "ERROR! filelist.txt, line 1, column 8: the side count says 1 side, but filelist.txt holds the "
       "records of 2; the image would lose the sides after side a.\n  [SIDES].\n         ^\n The side "
       "count is the one raw byte after [SIDES] (here the byte 01 (hex)); set it to the byte 02 (hex), or "
       "remove the records of the sides you mean to leave out, from line 22 on.\n",
       {{"the count set back", side_count(2), {}}}},
      {"the side count set to 0",
       side_count(0),
       "ERROR! filelist.txt, line 1, column 8: the side count says 0 sides, but filelist.txt holds the "
       "records of 2; the image would hold no side.\n  [SIDES].\n         ^\n The side count is the one "
       "raw byte after [SIDES] (here the byte 00 (hex)); set it to the byte 02 (hex), or remove the "
       "records of the sides you mean to leave out, from line 3 on.\n",
       {{"the count set back", side_count(2), {}}}},
      {"an empty line between two records",
       [&](Files& f) { edit_lines(f, [&](auto& l) { l.insert(l.begin() + line(18), ""); }); },
       "ERROR! filelist.txt, line 18: an empty line stands among the records of side a, where the next "
       "record belongs.\n  \n  ^\n Remove line 18: a side record has no empty line but the one after its "
       "[DISK SPACE USED] line.\n",
       {{"the line removed", [&](Files& f) { edit_lines(f, [&](auto& l) { l.erase(l.begin() + line(18)); }); }, {}}}},
      {"line ends turned to CR alone",
       [](Files& f) { f.write("filelist.txt", joined(lines_of(f.read("filelist.txt")), "\r")); },
       "ERROR! filelist.txt, line 1, column 9: the line ends in CR alone; every line of filelist.txt ends "
       "in CR LF.\n  [SIDES].\n          ^\n filelist.txt was saved with CR line ends (an editor changed "
       "them): save it with Windows (CR LF) line ends.\n",
       {{"saved with CR LF", [](Files& f) {
           std::string m = f.read("filelist.txt"), fixed;
           // Every CR in this manifest is a line end, so each one simply gains an LF. Both
           // branches build a std::string so that the conditional has a single type.
           for (const char c : m) fixed += c == '\r' ? std::string("\r\n") : std::string(1, c);
           f.write("filelist.txt", fixed);
         }, {}}}},
      {"line ends turned to CR CR LF",
       [](Files& f) { f.write("filelist.txt", joined(lines_of(f.read("filelist.txt")), "\r\r\n")); },
       "ERROR! filelist.txt, line 1, column 9: the line ends in CR CR LF; every line of filelist.txt ends "
       "in CR LF.\n  [SIDES].\n          ^\n filelist.txt was saved with each CR doubled (an editor or a "
       "transfer added one before each CR LF): save it with Windows (CR LF) line ends.\n",
       {{"saved with CR LF", [](Files& f) {
           // Lines are split at the second CR and its LF, so each line still ends in the first CR.
           // That one is dropped below, and joined() then writes a single CR LF.
           std::vector<std::string> l = lines_of(f.read("filelist.txt"));
           for (std::string& each : l)
             if (each.ends_with('\r')) each.pop_back();
           f.write("filelist.txt", joined(l));
         }, {}}}},
      {"the game name made one letter longer",
       [&](Files& f) { edit_lines(f, [&](auto& l) { l[line(4)] = "SMPLE"; }); },
       "ERROR! filelist.txt, line 4, column 5: the game name line should end here, but \"E\" stands "
       "there.\n  SMPLE\n      ^\n Line 4 is 1 byte longer than the game name line: the game name keeps 4 "
       "characters; shorten it to 4.\n",
       {{"the name shortened", [&](Files& f) { edit_lines(f, [&](auto& l) { l[line(4)] = "SMPL"; }); }, {}}}},
      {"a tab typed in a name's padding",
       [&](Files& f) {
         // The nine characters are TILES, its three padding blanks and the blank before [RAM]. One
         // tab in place of the four blanks makes the line three characters shorter and stands in
         // column 22, right after the five letters that start in column 17.
         edit_lines(f, [&](auto& l) { l[line(18)].replace(l[line(18)].find("TILES    "), 9, "TILES\t"); });
       },
       "ERROR! filelist.txt, line 18, column 22: a tab stands here; the fields of a file record are "
       "filled with blanks, not tabs.\n  [FILE]02 [ID]02 TILES.[RAM]0000 [SIZE]0200 [TYPE]1\n             "
       "          ^\n Replace the tab with blanks, so that [RAM] starts at column 26.\n",
       {{"the tab replaced with blanks",
         [&](Files& f) {
           edit_lines(f, [&](auto& l) { l[line(18)].replace(l[line(18)].find("TILES\t"), 6, "TILES    "); });
         },
         {}}}},
  };
}

TEST(RecordEdits, EachSlipIsToldAsWhatItIsAndItsAdviceBuildsTheImageMeant) {
  // For each advice the test splits the sample, makes the slip, expects the merge to refuse it,
  // follows the advice and merges again. The split is made anew each time, because one advice's
  // changes would spoil the start of the next.
  for (const Slip& slip : slips()) {
    SCOPED_TRACE(slip.name);
    for (const Advice& advice : slip.advice) {
      SCOPED_TRACE(advice.name);
      Files files;
      files.write("sample.fds", kSample);
      ASSERT_EQ(run_in_process(sidecarve::run, "sample.fds\n", files).status, 0);
      slip.edit(files);
      // Taken after the slip and before the merge, so the comparison below also catches an out.fds
      // left behind by a refused merge.
      const auto before = files.contents();
      const RunResult refused = run_in_process(sidebind::run, "out.fds\n", files);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.console, slip.message + kWait);
      EXPECT_TRUE(files.contents() == before);
      advice.follow(files);
      const RunResult merged = run_in_process(sidebind::run, "out.fds\n", files);
      ASSERT_EQ(merged.status, 0) << merged.console;
      if (advice.side_a.empty()) {
        // EXPECT_TRUE on a comparison, rather than EXPECT_EQ, keeps a failure from printing two
        // whole binary images.
        EXPECT_TRUE(files.read("out.fds") == kSample);
      } else {
        // Each data file as the sample's split had it, by its name there.
        Files sample;
        // A second, untouched split is needed because following the advice may have renamed or
        // removed data files in the first one.
        sample.write("sample.fds", kSample);
        ASSERT_EQ(run_in_process(sidecarve::run, "sample.fds\n", sample).status, 0);
        std::vector<std::pair<std::string, std::string>> meant;
        for (const auto& [name, data_file] : advice.side_a) meant.emplace_back(name, sample.read(data_file));
        // Names, data and order must all agree, and so must the number of files. Only side a is
        // compared in this case.
        EXPECT_TRUE(side_a_of(files.read("out.fds")) == meant);
      }
    }
  }
}

// A data file whose length alone changed is the normal workflow: it is
// never refused for it.
TEST(RecordEdits, ADataFileEditedToAnyLengthIsMerged) {
  // 512 is the closest call: 01.dka then has the length in the record of TILES (0200 hex), while
  // 02.dka gets the 1200 bytes in the record of MAINPROG (04b0 hex). The lengths look just like
  // swapped records, yet the merge must accept them.
  for (const std::size_t length : {0, 1, 512, 1201}) {
    SCOPED_TRACE(length);
    Files files;
    files.write("sample.fds", kSample);
    ASSERT_EQ(run_in_process(sidecarve::run, "sample.fds\n", files).status, 0);
    // The manifest is left alone, so its [SIZE] fields still give the old lengths when the merge
    // runs.
    files.write("01.dka", std::string(length, 'x'));
    files.write("02.dka", std::string(1200, 'y'));  // the length 01.dka had
    EXPECT_EQ(run_in_process(sidebind::run, "out.fds\n", files).status, 0);
  }
}

// What the merge says of `edit` made to a split of the sample.
std::string told(const std::function<void(Files&)>& edit) {
  // Returns the console text whatever the status of the merge. Each call starts from its own
  // split, so edits do not add up from one call to the next.
  Files files;
  files.write("sample.fds", kSample);
  EXPECT_EQ(run_in_process(sidecarve::run, "sample.fds\n", files).status, 0);
  edit(files);
  return run_in_process(sidebind::run, "out.fds\n", files).console;
}

// The text of section `name` of a manual page, as roff writes it.
std::string section(const std::string& page, const std::string& name) {
  // The name is matched as the start of a heading, so a longer heading that begins the same way
  // and comes earlier would be taken instead. The section runs to the next .SH line or, for the
  // last one, to the end of the page.
  const std::size_t start = page.find(".SH " + name);
  EXPECT_NE(start, std::string::npos) << name;
  // A missing section is recorded as a failure above and then read as empty text, which holds no
  // quotes.
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every message a manual page quotes as the merge reports it (between
// \(lq and \(rq in its DIAGNOSTICS, and where sidefiles(5) lists the
// slips) is what the merge says for that slip: the pages cannot drift from
// the program.
TEST(RecordEdits, EveryMessageThePagesQuoteIsWhatTheMergeSays) {
  const auto replace_in_line = [](std::size_t number, const std::string& from, const std::string& to) {
    // Captures by copy, since the edit runs after this call has returned. The text to replace must
    // be on the line: if find() gives npos, replace() throws std::out_of_range.
    return [=](Files& f) {
      edit_lines(f, [&](auto& l) { l[line(number)].replace(l[line(number)].find(from), from.size(), to); });
    };
  };
  // All console texts go into one string, and a quote passes if it is found anywhere in it. A new
  // message quoted in the pages needs an edit here, or a slip, that brings it out.
  std::string said;
  for (const Slip& slip : slips()) said += told(slip.edit);
  said += told(replace_in_line(17, "MAINPROG", "MAINP"));
  said += told(replace_in_line(17, "[RAM]6000", "[RAM]60000"));
  said += told(replace_in_line(17, "[ID]01", "[ID]1"));
  said += told(replace_in_line(12, "[RELEASE]", "[RELESE]"));
  said += told([](Files& f) { f.write("filelist.txt", joined(lines_of(f.read("filelist.txt")), "\n")); });
  // Puts the three bytes of a UTF-8 byte order mark in front, as some editors do when they save.
  said += told([](Files& f) { f.write("filelist.txt", "\xEF\xBB\xBF" + f.read("filelist.txt")); });
  said += told([](Files& f) { ASSERT_TRUE(f.remove("filelist.txt").ok()); });
  const std::pair<const char*, const char*> pages[] = {{SIDEBIND_PAGE, "DIAGNOSTICS"},
                                                       {SIDEFILES_PAGE, "EDITS THAT KEEP THE STRUCTURE"}};
  unsigned quotes = 0;
  for (const auto& [path, name] : pages) {
    const std::string text = section(read_file(path), name);
    for (std::size_t open = text.find("\\(lq"); open != std::string::npos; open = text.find("\\(lq", open + 1)) {
      const std::size_t close = text.find("\\(rq", open);
      ASSERT_NE(close, std::string::npos) << path;
      // The opening mark \(lq is four characters long, hence the 4 in both the start and the
      // length.
      std::string quote = text.substr(open + 4, close - open - 4);
      // Turns roff source into the text a reader sees. A line break in the page's source becomes a
      // blank, so a finished quote holds no line feed and must lie within one line of a message.
      for (const auto& [roff, plain] : {std::pair<std::string, std::string>{"\n", " "}, {"\\-", "-"}, {"\\&", ""},
                                        {"\\e", "\\"}, {"\\(aq", "'"}}) {
        // The search goes on behind the text just put in, so a replacement is never matched again.
        // Where the replacement is empty it goes on at the same place, which catches two \& in a
        // row.
        for (std::size_t at = quote.find(roff); at != std::string::npos; at = quote.find(roff, at + plain.size()))
          quote.replace(at, roff.size(), plain);
      }
      EXPECT_NE(said.find(quote), std::string::npos) << path << " quotes what the merge never says: " << quote;
      ++quotes;
    }
  }
  // Without a lower bound the test would pass with nothing checked if the pages stopped using
  // these quote marks.
  EXPECT_GT(quotes, 20u);  // the sections were found and read
}

}  // namespace
