// A merge replaces the image whole or not at all. On a file system in
// memory: a run stopped after any of its file operations, as a kill would
// stop it, leaves the image's name with the image the user had or the whole
// new one, and every input as it was; every problem that can be found before
// the first byte is written is found then; a data file another program
// changes mid-merge never gives a wrong image; the image's name is refused
// in every form that reaches a data file.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "merge/sidebind.h"
#include "platform/name_rules.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;
using namespace std::string_literals;

const std::string kOldImage = "the image the user had";
const std::string kTwoSides = build_image({example_side_with_hidden_file(), example_side_b()}, true);

// game.fds split into the folder (00.dka to 02.dka, one of them hidden, and
// 00.dkb), with the user's earlier image at out.fds.
void split_folder(testing_support::MemoryFileSystem& files) {
  files.write("game.fds", kTwoSides);
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", files).status, 0);
  files.write("out.fds", kOldImage);
}

void split_folder_with_list(testing_support::MemoryFileSystem& files) {
  split_folder(files);
  DiskSide other = example_side_with_hidden_file();
  other.files[0].contents = std::string(40, 'N');
  files.write("src.fds", build_image({other, example_side_b()}, true));
  files.write("except.txt", entry("src.fds", "00.dka", "BOOTPROG"));
}

// The user's image has a second name (a hard link), which must see the new
// image too: the merge writes it in place.
void split_folder_with_second_name(testing_support::MemoryFileSystem& files) {
  split_folder(files);
  files.make_hard_link("out.fds", "second.fds");
}

// The user's image belongs to another user, to whom the run may not give a
// new file: the merge writes it in place.
void split_folder_owned_by_another(testing_support::MemoryFileSystem& files) {
  split_folder(files);
  files.set_owner("out.fds", 7, "acl user:7:rw");
  files.run_as(0, false);
}

Files without(Files files, const std::vector<std::string>& names) {
  for (const std::string& name : names) files.erase(name);
  return files;
}

// Whether `bytes` is in the folder under some name.
bool kept_somewhere(const Files& folder, const std::string& bytes) {
  for (const auto& [name, held] : folder)
    if (held == bytes) return true;
  return false;
}

TEST(WholeImage, AKillAfterAnyOperationLeavesTheOldImageOrTheWholeNewOne) {
  struct Scenario {
    const char* name;
    std::function<void(testing_support::MemoryFileSystem&)> prepare;
    std::vector<std::string> rewritten;  // data files the exception list replaces
  };
  const Scenario scenarios[] = {
      {"a merge", split_folder, {}},
      {"a merge with an exception list", split_folder_with_list, {"00.dka"}},
      {"a merge over an image with a second name", split_folder_with_second_name, {}},
      {"a merge over an image another user owns", split_folder_owned_by_another, {}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    testing_support::MemoryFileSystem clean;
    s.prepare(clean);
    const Files before = clean.contents();
    const std::uint64_t prepared = clean.operations();
    ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n", clean).status, 0);
    const Files clean_after = clean.contents();
    const std::string new_image = clean_after.at("out.fds");
    const std::uint64_t operations = clean.operations() - prepared;

    for (std::uint64_t n = 0; n <= 2 * operations + 1; ++n) {
      // A kill after each operation, then a power cut after each: what was
      // not synced is lost, and so is every name that no folder sync made
      // last.
      const bool power_cut = n > operations;
      const std::uint64_t after = power_cut ? n - operations - 1 : n;
      SCOPED_TRACE((power_cut ? "power cut after operation " : "killed after operation ") + std::to_string(after) +
                   " of " + std::to_string(operations));
      testing_support::MemoryFileSystem files;
      s.prepare(files);
      files.make_durable();
      files.halt_after(files.operations() + after);
      run_in_process(sidebind::run, "out.fds\n", files);
      if (power_cut) files.power_cut();
      files.resume();  // the checks below look through the interface
      const Files killed = files.contents();
      // Written in place, the image may be neither while its old bytes are
      // kept beside it; every name of it is still the one file.
      const auto kept = killed.find("out.fds.sidebind-old");
      EXPECT_TRUE(killed.at("out.fds") == kOldImage || killed.at("out.fds") == new_image ||
                  (kept != killed.end() && kept->second == kOldImage));
      if (killed.contains("second.fds")) {
        EXPECT_EQ(files.status("second.fds")->identity, files.status("out.fds")->identity);
      }
      std::vector<std::string> changing = s.rewritten;
      changing.insert(changing.end(), {"out.fds", "second.fds", "out.fds.sidebind-old"});
      for (const auto& [name, bytes] : without(before, changing))
        EXPECT_EQ(killed.count(name) ? killed.at(name) : "<gone>", bytes) << name;
      // A data file the list replaces keeps its old bytes under some name
      // until the new ones are in place.
      for (const std::string& name : s.rewritten) {
        const bool replaced = killed.contains(name) && killed.at(name) == clean_after.at(name);
        EXPECT_TRUE(replaced || kept_somewhere(killed, before.at(name))) << name;
      }

      // The next merge finishes and takes away what the killed one left,
      // or, where the killed one left the list's own files, refuses and
      // changes nothing.
      files.resume();
      const RunResult next = run_in_process(sidebind::run, "out.fds\n", files);
      if (next.status == 0) {
        EXPECT_EQ(files.contents(), clean_after);
      } else {
        EXPECT_NE(next.console.find("files that an interrupted run left are in the way. "
                                    "No data file was changed.\n"),
                  std::string::npos)
            << next.console;
        EXPECT_EQ(files.contents(), killed);
      }
    }
  }
}

// Each problem is found before the image's first byte is written: the exact
// message, the wait, exit status 1, and every file as it was.
TEST(WholeImage, ProblemsAreFoundBeforeTheFirstByte) {
  struct Problem {
    const char* name;
    std::function<void(testing_support::MemoryFileSystem&)> prepare;
    std::string typed;
    std::string message;
  };
  auto edit_manifest = [](std::function<void(std::string&)> edit) {
    return [edit](testing_support::MemoryFileSystem& files) {
      split_folder(files);
      std::string manifest = files.read("filelist.txt");
      edit(manifest);
      files.write("filelist.txt", manifest);
    };
  };
  // Side a of the split: 17 bytes and the data for each of its three files.
  const DiskSide hidden = example_side_with_hidden_file();
  std::uint64_t files_a = 0;
  for (const DiskFile& file : hidden.files) files_a += 17 + file.contents.size();
  const std::uint64_t extra_groups = 2'000'000;
  const std::uint64_t needs = 56 + extra_groups + 2 + files_a;
  const Problem problems[] = {
      {"a data file of the last side missing",
       [](testing_support::MemoryFileSystem& files) { split_folder(files); (void)files.remove("00.dkb"); }, "out.fds\n",
       "ERROR! Cannot open file 00.dkb!.\n Line 34 of filelist.txt is the record of 00.dkb, file 1 of side b; there "
       "is no 00.dkb: put it back.\n"},
      {"a data file missing, the image a hard link to a later one",
       [](testing_support::MemoryFileSystem& files) {
         split_folder(files);
         (void)files.remove("01.dka");
         (void)files.remove("out.fds");
         files.make_hard_link("00.dkb", "out.fds");
       },
       "out.fds\n",
       "ERROR! Cannot open file 01.dka!.\n Line 17 of filelist.txt is the record of 01.dka, file 2 of side a; there "
       "is no 01.dka: put it back.\n"},
      {"the manifest cut short in side b's record", edit_manifest([](std::string& m) { m.resize(m.size() - 60); }),
       "out.fds\n",
       "ERROR! filelist.txt ends too early: the record of side b is cut short.\n It ends at line 34, column 30; "
       "restore its end, or split the image again.\n"},
      {"a manifest from a split that did not finish", edit_manifest([](std::string& m) { m[7] = ' '; }),
       "out.fds\n",
       "ERROR! filelist.txt is from a split that did not finish: its side count, the raw byte after [SIDES] (line 1, "
       "column 8), is still the blank a split leaves until its end.\n  [SIDES] \n         ^\n If that split was "
       "stopped, split the image again; that replaces every data file. If the byte was changed since, set it back to "
       "the number of sides, as a raw byte (02 for 2 sides), and your edits stay.\n"},
      {"a first [????] record with two million groups more",
       edit_manifest([extra_groups](std::string& m) {
         std::string groups;
         for (std::uint64_t i = 0; i < extra_groups; ++i) groups += "00 ";
         m.insert(18 + 109, groups);
       }),
       "out.fds\n",
       "ERROR! Disk side a needs " + std::to_string(needs) + " bytes, " + std::to_string(needs - 65500) +
           " more than a disk side holds.\n Make its data files, 00.dka to 02.dka, " +
           std::to_string(needs - 65500) + " bytes shorter in all.\n"},
      {"the image a hard link to a data file",
       [](testing_support::MemoryFileSystem& files) {
         split_folder(files);
         (void)files.remove("out.fds");
         files.make_hard_link("00.dkb", "out.fds");
       },
       "out.fds\n", "ERROR! Writing out.fds would overwrite the data file 00.dkb.\n"},
      {"the image a symbolic link to a data file",
       [](testing_support::MemoryFileSystem& files) {
         split_folder(files);
         files.make_link("game2.fds", "01.dka");
       },
       "game2.fds\n",
       "ERROR! game2.fds leads to 01.dka, which has the form of a data file name; give the image another name.\n"},
      {"the image a dangling link to the next data file",
       [](testing_support::MemoryFileSystem& files) {
         split_folder(files);
         files.make_link("game2.fds", "03.dka");
       },
       "game2.fds\n",
       "ERROR! game2.fds leads to 03.dka, which has the form of a data file name; give the image another name.\n"},
      // A link at the kept copy's name is no copy of the image, and is never
      // removed as one.
      {"a link at the kept copy's name",
       [](testing_support::MemoryFileSystem& files) {
         split_folder(files);
         files.make_link("out.fds.sidebind-old", "game.fds");
       },
       "out.fds\n",
       "ERROR! out.fds.sidebind-old is in the way of out.fds: remove it or give it another name, then merge again.\n"},
      // Something in the way at the staging file's name is named, since it
      // is what to remove; every other reason names the image.
      {"a folder at the staging file's name",
       [](testing_support::MemoryFileSystem& files) {
         split_folder(files);
         files.make_folder("out.fds.sidebind-tmp");
       },
       "out.fds\n", "Error opening out.fds.\n Spelling? Write-protected?\n out.fds.sidebind-tmp is a folder (Is a "
       "directory).\n"},
      {"the image read-only",
       [](testing_support::MemoryFileSystem& files) {
         split_folder(files);
         files.set_permissions("out.fds", 0444);
       },
       "out.fds\n", "Error opening out.fds.\n Spelling? Write-protected?\n out.fds is read-only; make it writable, then merge again.\n"},
  };
  for (const Problem& p : problems) {
    SCOPED_TRACE(p.name);
    testing_support::MemoryFileSystem files;
    p.prepare(files);
    const Files before = files.contents();
    const RunResult run = run_in_process(sidebind::run, p.typed, files);
    EXPECT_EQ(run.status, 1);
    // What is wrong with the manifest itself is found before the banner.
    const bool manifest_problem = p.message.starts_with("ERROR! filelist.txt");
    EXPECT_EQ(run.console, (manifest_problem ? "" : kMergeBanner) + p.message + kWait);
    EXPECT_EQ(files.contents(), before);
  }
}

// Another program appends to a data file at one moment or another of the
// merge: before measuring, the image has the data file as it became; after
// the copy, as it was; in between, the merge stops and keeps the old image.
// Never a mix.
TEST(WholeImage, ADataFileChangedDuringTheMergeNeverGivesAWrongImage) {
  // 01.dka grown in place, or replaced by another file of its length (which
  // only its identity tells apart from the one measured).
  struct Change {
    const char* name;
    std::function<std::string(const std::string&)> contents;  // from the old ones
    bool in_place;
  };
  const Change changes[] = {
      {"grown in place", [](const std::string& old) { return old + "more"; }, true},
      {"replaced by a file of its length", [](const std::string& old) { return std::string(old.size(), 'R'); }, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    testing_support::MemoryFileSystem clean;
    split_folder(clean);
    const std::string new_contents = change.contents(clean.read("01.dka"));
    Files stopped_folder = clean.contents();  // what a merge that stops leaves
    stopped_folder["01.dka"] = new_contents;
    const std::uint64_t prepared = clean.operations();
    ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n", clean).status, 0);
    const std::uint64_t operations = clean.operations() - prepared;
    const std::string as_it_was = clean.read("out.fds");
    DiskSide changed = example_side_with_hidden_file();
    changed.files[1].contents = new_contents;
    const std::string as_it_became = build_image({changed, example_side_b()}, true);

    std::string outcomes;  // one letter per moment: became, stopped, was
    for (std::uint64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE("changed before operation " + std::to_string(n));
      testing_support::MemoryFileSystem files;
      split_folder(files);
      files.before_operation(files.operations() + n, [&files, &change, &new_contents] {
        if (change.in_place)
          files.append("01.dka", new_contents.substr(files.read("01.dka").size()));
        else
          files.write("01.dka", new_contents);
      });
      const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
      const std::string image = files.read("out.fds");
      if (run.status == 0) {
        EXPECT_TRUE(image == as_it_was || image == as_it_became);
        outcomes += image == as_it_became ? 'b' : 'w';
      } else {
        outcomes += 's';
        EXPECT_EQ(run.console, kMergeBanner + "ERROR! 01.dka changed while the image was built; out.fds is as it was. Merge again.\n" + kWait);
        EXPECT_EQ(files.contents(), stopped_folder);
      }
    }
    // Some moments fall between measuring 01.dka and the end of its copy.
    const std::size_t first_stop = outcomes.find('s');
    ASSERT_NE(first_stop, std::string::npos) << outcomes;
    const std::size_t last_stop = outcomes.rfind('s');
    EXPECT_EQ(outcomes.find_first_not_of('b'), first_stop) << outcomes;
    EXPECT_EQ(outcomes.find_first_not_of('s', first_stop), last_stop + 1) << outcomes;
    EXPECT_EQ(outcomes.find_first_not_of('w', last_stop + 1), std::string::npos) << outcomes;
  }
}

// A staging file that a killed merge left goes at the next merge to the same
// image, even one that then fails; the image stays as it was.
TEST(WholeImage, AStagingFileAKilledMergeLeftGoesAtTheNextMerge) {
  testing_support::MemoryFileSystem files;
  split_folder(files);
  (void)files.remove("00.dkb");
  const Files before = files.contents();
  files.write("out.fds.sidebind-tmp", "half an image");
  const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, kMergeBanner +
                             "ERROR! Cannot open file 00.dkb!.\n Line 34 of filelist.txt is the record of 00.dkb, "
                             "file 1 of side b; there is no 00.dkb: put it back.\n" + kWait);
  EXPECT_EQ(files.contents(), before);
}

// The new image is the same file to everyone who used the old one: its
// permission bits without set-id and sticky bits, its owner, its access
// control list and attributes (here one string stands for them), every name
// it has; whether the run may give a file away or not.
TEST(WholeImage, TheNewImageStaysTheUsersFile) {
  struct Row {
    const char* name;
    std::uint32_t permissions, kept_permissions;
    unsigned owner;
    bool may_give_away;
    bool second_name;
  };
  const Row rows[] = {
      {"owner only", 0600, 0600, 0, true, false},
      {"group readable", 0640, 0640, 0, true, false},
      {"executable", 0755, 0755, 0, true, false},
      {"set-user-ID and sticky", 05755, 0755, 0, true, false},
      {"another user's, given back by a run that may", 0664, 0664, 7, true, false},
      {"another user's, by a run that may not give it away", 0664, 0664, 7, false, false},
      {"a second name", 0644, 0644, 0, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::MemoryFileSystem files;
    split_folder(files);
    files.set_permissions("out.fds", row.permissions);
    files.set_owner("out.fds", row.owner, "acl user:7:rw; user.comment=mine");
    if (row.second_name) files.make_hard_link("out.fds", "second.fds");
    files.run_as(0, row.may_give_away);
    ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n", files).status, 0);
    EXPECT_EQ(files.read("out.fds"), kTwoSides);
    EXPECT_EQ(files.permissions("out.fds"), row.kept_permissions);
    EXPECT_EQ(files.owner("out.fds"), std::make_pair(row.owner, "acl user:7:rw; user.comment=mine"s));
    if (row.second_name) {
      EXPECT_EQ(files.read("second.fds"), kTwoSides);
      EXPECT_EQ(files.status("second.fds")->identity, files.status("out.fds")->identity);
    }
    for (const std::string& name : files.names()) EXPECT_EQ(name.find(".sidebind-"), std::string::npos) << name;
  }
}

// A merge writing in place that an earlier one left unfinished: the copy of
// the image from before it is kept until the new image is whole, then goes.
TEST(WholeImage, AnImageLeftHalfWrittenInPlaceIsFinished) {
  testing_support::MemoryFileSystem files;
  split_folder(files);
  files.make_hard_link("out.fds", "second.fds");
  files.write("out.fds.sidebind-old", kOldImage);
  files.append("out.fds", "half of a new image");
  ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n", files).status, 0);
  EXPECT_EQ(files.read("second.fds"), kTwoSides);
  EXPECT_FALSE(files.status("out.fds.sidebind-old")->exists());
}

// Through a symbolic link the user gave as the name, the image goes where
// the link leads, and the link stays.
TEST(WholeImage, AnImageNamedByALinkReplacesTheLinksTarget) {
  testing_support::MemoryFileSystem files;
  split_folder(files);
  files.make_link("current.fds", "out.fds");
  ASSERT_EQ(run_in_process(sidebind::run, "current.fds\n", files).status, 0);
  EXPECT_EQ(files.contents().at("current.fds"), "-> out.fds");
  EXPECT_EQ(files.read("out.fds"), kTwoSides);
}

// Names no image may have, typed in any way: the exact refusal, and no file
// changed.
TEST(WholeImage, NamesThatCannotBeAnImage) {
  struct Name {
    const char* name;
    std::string typed;
    std::string message;
  };
  const Name names[] = {
      {"a NUL byte in the name", "04.dka\0x\n"s, "ERROR! The name typed holds a control character; type the image's name alone.\n"},
      {"another control byte", "out\x01.fds\n", "ERROR! The name typed holds a control character; type the image's name alone.\n"},
      {"DEL", "out\x7f.fds\n", "ERROR! The name typed holds a control character; type the image's name alone.\n"},
      {"a name over 4096 bytes", std::string(4097, 'n') + "\n", "ERROR! The name typed is longer than 4096 characters.\n"},
      {"a data file's name", "02.dka\n", "ERROR! 02.dka has the form of a data file name; give the image another name.\n"},
      {"a data file's name in a folder", "sub/02.dka\n",
       "ERROR! sub/02.dka has the form of a data file name; give the image another name.\n"},
      {"the exception list's name, with no list there: the next merge would read the image as one",
       "except.txt\n", "ERROR! except.txt is the name of the exception list; give the image another name.\n"},
      {"an unfinished image's name", "out.fds.sidebind-tmp\n",
       "ERROR! out.fds.sidebind-tmp has the form of an unfinished image's name; give the image another name.\n"},
      {"a new data file's stand-in", "x.sidebind-new\n",
       "ERROR! x.sidebind-new has the form of a name a run gives a data file while it replaces it; "
       "give the image another name.\n"},
      {"a kept data file's stand-in", "x.sidebind-old\n",
       "ERROR! x.sidebind-old has the form of a name a run gives a data file while it replaces it; "
       "give the image another name.\n"},
      {"a missing data file's mark", "x.sidebind-nil\n",
       "ERROR! x.sidebind-nil has the form of a name a run gives a data file while it replaces it; "
       "give the image another name.\n"},
      {"a split's new data file", "00.dka.sidecarve-new\n",
       "ERROR! 00.dka.sidecarve-new has the form of a name a run gives a data file while it replaces it; "
       "give the image another name.\n"},
      {"a folder that does not exist", "nodir/out.fds\n",
       "Error opening nodir/out.fds.\n Spelling? Write-protected?\n The folder nodir does not exist.\n"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.name);
    testing_support::MemoryFileSystem files;
    split_folder(files);
    const Files before = files.contents();
    const RunResult run = run_in_process(sidebind::run, n.typed, files);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, kMergeBanner + n.message + kWait);
    EXPECT_EQ(files.contents(), before);
  }
  // The longest name taken is 4096 bytes: it reaches the file system.
  testing_support::MemoryFileSystem files;
  split_folder(files);
  const std::string longest(4096, 'n');
  EXPECT_EQ(run_in_process(sidebind::run, longest + "\n", files).status, 0);
  EXPECT_EQ(files.read(longest), kTwoSides);
}

// Every name the file system can hold can be merged: the staging file's name
// is cut short where the image's name and its suffix would pass 255 bytes,
// at a character's start.
TEST(WholeImage, NamesAtTheSystemsLimitAreMerged) {
  for (const std::string& name : {std::string(251, 'n') + ".fds", "x" + [] {
         std::string accents;
         for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";
         return accents;
       }() + ".fds"}) {
    SCOPED_TRACE(name.size());
    ScratchDir dir;
    write_file("game.fds", kTwoSides);
    ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
    write_file(name, kOldImage);
    const RunResult run = run_in_process(sidebind::run, name + "\n");
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(read_file(name), kTwoSides);
    for (const auto& [file, bytes] : folder_snapshot()) EXPECT_EQ(file.find("sidebind-tmp"), std::string::npos);
  }
}

// Where the system's replacement fails part-way (Windows documents ends that
// leave the image's name without a file), the name holds the old image or
// the new one afterwards, never neither, and the message says which; where
// neither can take it, both are kept and named. A new image that another
// program holds is named as that, not as the user's image. A copy of the old image that
// an interrupted in-place merge left is no name for the system's backup.
TEST(WholeImage, AReplacementThatFailsPartWayLeavesAnImageAtTheName) {
  using Failure = testing_support::MemoryFileSystem::ReplaceFailure;
  const std::string cannot = "ERROR! Cannot put the new image in the place of out.fds.\n The system says: Unable to "
                             "move the replacement file to the file to be replaced. The file to be replaced has ";
  const std::string kept_names = cannot + "retained its original name.\n";
  const std::string moved_aside = cannot + "been renamed using the backup name.\n";
  struct Row {
    const char* name;
    Failure how;
    bool kept_copy_left;  // by a merge killed while it wrote out.fds in place
    bool then_renames_fail;
    Files after;  // every file of the folder but the split's
    std::string message;
  };
  const Row rows[] = {
      {"both keep their names", Failure::names_kept, false, false, {{"out.fds", kOldImage}}, kept_names},
      {"another program holds the new image", Failure::new_file_held, false, false, {{"out.fds", kOldImage}},
       "ERROR! Cannot put the new image in the place of out.fds.\n The new file written beside out.fds to take its "
       "place is open in another program, a virus scanner or a sync client, say (The process cannot access the file "
       "because it is being used by another process); wait a moment, then merge again.\n"},
      {"the old image moved to the backup name", Failure::old_moved_aside, false, false, {{"out.fds", kOldImage}},
       moved_aside + " The system had moved out.fds aside; it is back, as it was.\n"},
      {"the old image moved aside, and no rename can put a file at the name", Failure::old_moved_aside, false, true,
       {{"out.fds.sidebind-old", kOldImage}, {"out.fds.sidebind-tmp", kTwoSides}},
       moved_aside + " out.fds is missing: out.fds.sidebind-old holds it as it was, and out.fds.sidebind-tmp holds "
                     "the new image whole. Rename one of them to out.fds.\n"},
      {"the old image gone, a kept copy beside it", Failure::old_gone, true, false, {{"out.fds", kTwoSides}},
       kept_names + " out.fds is written all the same, renamed into place: compare its attributes and access "
                    "control with what the old image had.\n"},
      {"the old image moved to the system's own name, a kept copy beside it", Failure::old_moved_aside, true, false,
       {{"out.fds", kTwoSides}, {"out.fds.rf1234.tmp", "half written"}},
       moved_aside + " out.fds is written all the same, renamed into place: compare its attributes and access "
                     "control with what the old image had.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::MemoryFileSystem files;
    split_folder(files);
    if (row.kept_copy_left) {
      files.write("out.fds", "half written");
      files.write("out.fds.sidebind-old", kOldImage);
    }
    const Files split = [&] {
      Files all = files.contents();
      std::erase_if(all, [](const auto& file) { return file.first.starts_with("out.fds"); });
      return all;
    }();
    files.fail_next_replace(row.how, row.then_renames_fail);
    const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
    EXPECT_EQ(run.status, 1);
    // A copy left beside the image is named before anything else.
    const std::string left = row.kept_copy_left ? " out.fds was left part-written by a merge that was stopped; "
                                                  "out.fds.sidebind-old holds it as it was until this merge's image "
                                                  "is whole.\n"
                                                : "";
    EXPECT_EQ(run.console, kMergeBanner + left + row.message + kWait);
    Files expected = split;
    expected.insert(row.after.begin(), row.after.end());
    EXPECT_EQ(files.contents(), expected);
  }
}

// An image that a merge stopped while it wrote it in place (its copy kept
// beside it) is never passed over: a split refuses to read it and a list
// refuses to take a data file out of it, each saying what to do, with
// every file as it was; a merge to it names it before it writes it whole.
TEST(WholeImage, APartWrittenImageIsNeverPassedOver) {
  struct Row {
    const char* name;
    platform::EntryPoint program;
    const char* typed;
    const char* list;  // the source image of except.txt, when there is one
    int status;
    std::string console;
    bool bad_digit = false;  // the manifest's [VERSION] field holds a G
    bool data_file_gone = false;  // 00.dkb is removed
  };
  const std::string stopped = " is beside out.fds: a merge writing out.fds in place was stopped, and out.fds may be "
                              "part-written.\n";
  const Row rows[] = {
      {"a split of it", sidecarve::run, "out.fds\n", nullptr, 1,
       kSplitBanner + "ERROR! out.fds.sidebind-old" + stopped +
           " Merge again to finish it; or, to split the image as it was, copy out.fds.sidebind-old over out.fds and "
           "remove the copy.\n" + kWait},
      {"a list that takes a data file out of it", sidebind::run, "new.fds\n", "out.fds", 1,
       "Exceptions list found!\n[00.dka]\nSide:a\nERROR! except.txt, line 1, column 1: out.fds.sidebind-old" + stopped +
           "  out.fds\n  ^\n Merge out.fds again to finish it, or copy out.fds.sidebind-old over it, then merge.\n" +
           kWait},
      {"a merge to it", sidebind::run, "out.fds\n", nullptr, 0,
       kMergeBanner + " out.fds was left part-written by a merge that was stopped; out.fds.sidebind-old holds it as "
                      "it was until this merge's image is whole.\n" + kMerged},
      {"a merge to it that a bad digit stops", sidebind::run, "out.fds\n", nullptr, 1,
       kMergeBanner + " out.fds was left part-written by a merge that was stopped; out.fds.sidebind-old holds it as "
                      "it was until this merge's image is whole.\nERROR! Invalid hex string G0 read!\n filelist.txt, "
                      "line 5, column 10: the [VERSION] field of side a.\n  [VERSION]G0.\n           ^\n \"G\" stands "
                      "where a hexadecimal digit belongs (0 to 9, a to f).\n" + kWait +
           "No image was written: 1 error reported above; correct those fields and merge again.\n out.fds is still "
           "part-written: out.fds.sidebind-old holds it as it was. Merge again to finish it.\n" + kWait,
       true},
      {"a merge to it that a missing data file stops", sidebind::run, "out.fds\n", nullptr, 1,
       kMergeBanner + " out.fds was left part-written by a merge that was stopped; out.fds.sidebind-old holds it as "
                      "it was until this merge's image is whole.\nERROR! Cannot open file 00.dkb!.\n Line 34 of "
                      "filelist.txt is the record of 00.dkb, file 1 of side b; there is no 00.dkb: put it back.\n out.fds "
                      "is still part-written: out.fds.sidebind-old holds it as it was. Merge again to finish it.\n" +
           kWait,
       false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::MemoryFileSystem files;
    split_folder(files);
    files.write("out.fds", "the start of a new ima");
    files.write("out.fds.sidebind-old", kTwoSides);
    if (row.list != nullptr) files.write("except.txt", entry(row.list, "00.dka", "BOOTPROG"));
    if (row.data_file_gone) {
      ASSERT_TRUE(files.remove("00.dkb").ok());
    }
    if (row.bad_digit) {
      std::string manifest = files.read("filelist.txt");
      manifest[manifest.find("[VERSION]") + 9] = 'G';
      files.write("filelist.txt", manifest);
    }
    const Files before = files.contents();
    const RunResult run = run_in_process(row.program, row.typed, files);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.console, row.console);
    if (row.status != 0) {
      EXPECT_TRUE(files.contents() == before);
    } else {
      EXPECT_EQ(files.read("out.fds"), kTwoSides);
      EXPECT_FALSE(files.contents().contains("out.fds.sidebind-old"));
    }
  }
}

// A copy that a merge began and never finished (empty, or the image's first
// bytes) beside a whole image says the image is whole: a split of it and a
// list that takes a data file out of it go on, and nothing tells the user to
// copy it over the image, which would destroy the image.
TEST(WholeImage, ACopyAMergeNeverFinishedIsNeverOfferedAsTheImage) {
  for (const std::string& copy : {std::string(), kTwoSides.substr(0, 1000)}) {
    for (const bool list : {false, true}) {
      SCOPED_TRACE((list ? "a list from the image, its copy of " : "a split of the image, its copy of ") +
                   std::to_string(copy.size()) + " bytes");
      testing_support::MemoryFileSystem files;
      split_folder(files);
      files.write("out.fds", kTwoSides);
      files.write("out.fds.sidebind-old", copy);
      if (list) files.write("except.txt", entry("out.fds", "00.dka", "BOOTPROG"));
      const RunResult run = run_in_process(list ? sidebind::run : sidecarve::run, list ? "new.fds\n" : "out.fds\n",
                                           files);
      EXPECT_EQ(run.status, 0) << run.console;
      EXPECT_EQ(run.console.find("sidebind-old"), std::string::npos) << run.console;
      EXPECT_EQ(files.read("out.fds"), kTwoSides);
      EXPECT_EQ(files.read("out.fds.sidebind-old"), copy);
      if (list) {
        EXPECT_EQ(files.read("new.fds"), kTwoSides);
      }
    }
  }
}

// In a sticky folder everyone may write, any name of an image may be
// another user's: an image with a second name is replaced by a rename, its
// other name keeping the old bytes, or, where the new image cannot be made
// its owner's, the merge is refused with the reason and every file as it was.
TEST(WholeImage, AnImageWithASecondNameInASharedFolderIsNeverWrittenThroughIt) {
  {
    SCOPED_TRACE("the user's own image");
    testing_support::MemoryFileSystem files;
    split_folder(files);
    files.share_folder();
    files.write("out.fds", "the image the user had");
    files.make_hard_link("out.fds", "second.fds");
    const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(files.read("out.fds"), kTwoSides);
    EXPECT_EQ(files.read("second.fds"), "the image the user had");
  }
  {
    SCOPED_TRACE("another user's image the run may not give them");
    testing_support::MemoryFileSystem files;
    split_folder(files);
    files.share_folder();
    files.write("out.fds", "the image they had");
    files.set_permissions("out.fds", 0666);
    files.set_owner("out.fds", 7, "");
    files.make_hard_link("out.fds", "second.fds");
    files.run_as(0, false);
    const Files before = files.contents();
    const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console,
              kMergeBanner + "Error opening out.fds.\n Spelling? Write-protected?\n out.fds has another name in a "
                             "folder everyone may write, so it is replaced, never written through its names, and "
                             "the new image cannot be made its owner's as the old one was (Operation not "
                             "permitted); merge to a name of your own.\n" + kWait);
    EXPECT_TRUE(files.contents() == before);
  }
}

// Another user who may write the folder puts a link to a file of the
// victim's, or a second name of it (a hard link), at any name of the run's own (the new image, the copy of the old
// one, a list's new data file and its marks) at any moment of the run: the
// run never reads or writes through it, so the victim's file stays as it
// was, and none of its bytes reach the user's files, whether the run then
// ends well or stops.
TEST(WholeImage, ALinkPutAtARunsOwnNameAtAnyMomentReachesNothing) {
  struct Row {
    const char* name;
    platform::EntryPoint program;
    std::function<void(testing_support::MemoryFileSystem&)> prepare;
    const char* typed;
    std::vector<std::string> own_names;
  };
  const Row rows[] = {
      {"a merge with a list, written in place", sidebind::run,
       [](testing_support::MemoryFileSystem& files) {
         split_folder_with_list(files);
         files.make_hard_link("out.fds", "second.fds");  // so that the old image is copied too
       },
       "out.fds\n",
       {"out.fds.sidebind-tmp", "out.fds.sidebind-old", "00.dka.sidebind-new", "00.dka.sidebind-old",
        "00.dka.sidebind-nil"}},
      {"a split over the split before, with a data file made anew", sidecarve::run,
       [](testing_support::MemoryFileSystem& files) {
         split_folder(files);
         (void)files.remove("00.dkb");
       },
       "game.fds\n",
       {"filelist.txt.sidecarve-new", "filelist.txt.sidebind-old", "00.dka.sidecarve-new", "00.dka.sidebind-old",
        "00.dkb.sidecarve-new", "00.dkb.sidebind-nil"}},
  };
  for (const Row& row : rows) {
    testing_support::MemoryFileSystem clean;
    row.prepare(clean);
    const std::uint64_t start = clean.operations();
    ASSERT_EQ(run_in_process(row.program, row.typed, clean).status, 0);
    const std::uint64_t operations = clean.operations() - start;
    for (const std::string& own : row.own_names) {
      for (std::uint64_t moment = 1; moment <= operations; ++moment) {
        for (const bool hard : {false, true}) {
          const char* made = hard ? " made a second name of the victim" : " made a link";
          SCOPED_TRACE(std::string(row.name) + ": " + own + made + " before operation " + std::to_string(moment));
          testing_support::MemoryFileSystem files;
          row.prepare(files);
          files.write("victim.txt", "root's alone");
          files.before_operation(files.operations() + moment, [&files, own, hard] {
            (void)files.remove(own);
            if (hard) {
              files.make_hard_link("victim.txt", own);
            } else {
              files.make_link(own, "victim.txt");
            }
          });
          (void)run_in_process(row.program, row.typed, files);
          EXPECT_TRUE(files.read("victim.txt") == "root's alone");
          // Nor are its bytes read into a file of the user's.
          for (const auto& [name, bytes] : files.contents()) {
            if (name == "victim.txt" || (hard && name == own)) continue;
            EXPECT_EQ(bytes.find("root's alone"), std::string::npos) << name;
          }
        }
      }
    }
  }
}

// Where the system keeps the old image at the backup name as it replaces it
// (Windows), that copy goes once the new image is in; where an interrupted
// in-place merge left its copy, that copy is no backup name, and goes too.
TEST(WholeImage, TheSystemsBackupGoesOnceTheNewImageIsIn) {
  for (const bool kept_copy_left : {false, true}) {
    SCOPED_TRACE(kept_copy_left ? "a kept copy left" : "no kept copy");
    testing_support::MemoryFileSystem files;
    split_folder(files);
    if (kept_copy_left) files.write("out.fds.sidebind-old", kOldImage);
    files.keep_backups();
    const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(files.read("out.fds"), kTwoSides);
    for (const auto& [name, bytes] : files.contents()) EXPECT_EQ(name.find(".sidebind-"), std::string::npos) << name;
  }
}

// The staging file's name, cut short, ends at a character's start: seen at
// every moment of the merge, each name in the folder is whole UTF-8, which
// Windows needs to store it at all.
TEST(WholeImage, ANameCutShortKeepsWholeCharacters) {
  std::string name = "x";
  for (int i = 0; i < 125; ++i) name += "\xC3\xA9";  // 255 bytes with ".fds"
  name += ".fds";
  for (std::uint64_t halt = 1;; ++halt) {
    testing_support::MemoryFileSystem files;
    files.write("game.fds", kTwoSides);
    ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", files).status, 0);
    files.write(name, kOldImage);
    const std::uint64_t start = files.operations();
    files.halt_after(start + halt);
    (void)run_in_process(sidebind::run, name + "\n", files);
    for (const auto& [file, bytes] : files.contents()) {
      EXPECT_TRUE(platform::is_valid_utf8(file)) << "after operation " << halt;
      EXPECT_LE(file.size(), 255u);
    }
    if (files.operations() <= start + halt) break;  // the run ended before the halt
  }
}

// Merges written in place, each killed one operation later than the last
// (a write it was making cut short, as a kill leaves it) and each taking up
// what the last one left: whenever the image is neither the old one nor the
// new one, its copy holds the old one whole. A copy that a killed merge
// never finished is not taken for one.
TEST(WholeImage, MergesStoppedOneAfterAnotherNeverLoseTheOldImage) {
  testing_support::MemoryFileSystem files;
  split_folder_with_second_name(files);
  for (std::uint64_t halt = 1;; ++halt) {
    ASSERT_LT(halt, 1000u);
    const std::uint64_t start = files.operations();
    files.cut_short(start + halt);
    files.halt_after(start + halt);
    const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
    files.resume();
    files.cut_short(0);
    const std::string image = files.read("out.fds");
    if (image != kOldImage && image != kTwoSides) {
      ASSERT_TRUE(files.contents().contains("out.fds.sidebind-old")) << "after " << halt;
      EXPECT_EQ(files.read("out.fds.sidebind-old"), kOldImage) << "after " << halt;
    }
    if (run.status == 0) {  // the kill came after the merge's last operation
      EXPECT_EQ(image, kTwoSides);
      EXPECT_EQ(files.read("second.fds"), kTwoSides);
      break;
    }
  }
}

// Two images whose names differ only past where a name of the merger's own
// is cut keep files of their own: a merge to one, written in place and
// stopped, leaves its copy of the old image, which a merge to the other
// neither takes for its own nor removes; the next merge to the first finds
// it and finishes.
TEST(WholeImage, NamesCutShortStayTheirImagesOwn) {
  const std::string first = std::string(250, 'n') + "a.fds", second = std::string(250, 'n') + "b.fds";
  testing_support::MemoryFileSystem files;
  split_folder(files);
  files.write(first, kOldImage);
  files.make_hard_link(first, "emulator.fds");  // written in place
  std::string kept;
  for (std::uint64_t halt = 1; kept.empty(); ++halt) {
    ASSERT_LT(halt, 1000u);
    const std::uint64_t start = files.operations();
    files.halt_after(start + halt);
    (void)run_in_process(sidebind::run, first + "\n", files);
    files.resume();
    for (const auto& [name, bytes] : files.contents())
      if (name.ends_with(".sidebind-old") && bytes == kOldImage) kept = name;
  }
  files.write(second, "the other image");
  ASSERT_EQ(run_in_process(sidebind::run, second + "\n", files).status, 0);
  EXPECT_EQ(files.read(second), kTwoSides);
  ASSERT_TRUE(files.contents().contains(kept)) << "the first image's copy went with the second's merge";
  EXPECT_EQ(files.read(kept), kOldImage);
  ASSERT_EQ(run_in_process(sidebind::run, first + "\n", files).status, 0);
  EXPECT_EQ(files.read(first), kTwoSides);
  EXPECT_EQ(files.read("emulator.fds"), kTwoSides);
  for (const auto& [name, bytes] : files.contents()) EXPECT_EQ(name.find(".sidebind-"), std::string::npos) << name;
}

// A name of 255 bytes that are not UTF-8 is cut where it must be, inside
// its own folder: at no moment of the merge is a file of the merger's own
// anywhere else.
TEST(WholeImage, ANameOfBytesThatAreNotUtf8IsCutInItsFolder) {
  const std::string name = "d/" + std::string(255, '\x80');
  for (std::uint64_t halt = 1;; ++halt) {
    testing_support::MemoryFileSystem files;
    split_folder(files);
    files.make_folder("d");
    const std::uint64_t start = files.operations();
    files.halt_after(start + halt);
    const RunResult run = run_in_process(sidebind::run, name + "\n", files);
    for (const auto& [file, bytes] : files.contents()) {
      if (file.find(".sidebind-") != std::string::npos) {
        EXPECT_TRUE(file.starts_with("d/")) << "after " << halt;
      }
    }
    if (files.operations() <= start + halt) {  // the run ended before the halt
      EXPECT_EQ(run.status, 0) << run.console;
      EXPECT_EQ(files.read(name), kTwoSides);
      break;
    }
  }
}

// The splitter takes the same care with its image name.
TEST(WholeImage, TheSplittersNameIsBoundedToo) {
  const std::pair<std::string, std::string> names[] = {
      {"game\x1b.fds\n", "ERROR! The name typed holds a control character; type the image's name alone.\n"},
      {std::string(5000, 'g') + "\n", "ERROR! The name typed is longer than 4096 characters.\n"},
      {"out.fds.sidebind-tmp\n",
       "ERROR! out.fds.sidebind-tmp is an image that a merge did not finish; merge again or remove it.\n"},
  };
  for (const auto& [typed, message] : names) {
    SCOPED_TRACE(message);
    testing_support::MemoryFileSystem files;
    files.write("out.fds.sidebind-tmp", kTwoSides);
    const Files before = files.contents();
    const RunResult run = run_in_process(sidecarve::run, typed, files);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, kSplitBanner + message + kWait);
    EXPECT_FALSE(files.contents().contains("filelist.txt"));
    EXPECT_EQ(files.contents(), before);
  }
}

}  // namespace
