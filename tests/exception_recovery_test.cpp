// The exception list touches only files it made in this run, and says only
// what it did. On a file system in memory: files an interrupted run left at
// the names the list uses are refused, never trusted; when operations start
// failing part-way (a folder made read-only, a disk gone), the message's
// claim is checked against the folder; read-only data files, line ends and a
// list that is a dangling link are refused.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

// 00.dka differs from what the list takes, and is said to be replaced;
// 00.dkb is not there.
const std::string kListBanner =
    "Exceptions list found!\n[00.dka]\nSide:a\n 00.dka differs from BOOTPROG in src.fds: it is replaced.\n[00.dkb]\n"
    "Side:b\n";

// A split folder whose 00.dkb is gone, and a list that replaces 00.dka and
// makes 00.dkb anew; with
// `by_path`, in a file system whose identities come from paths, as on FAT.
void folder_with_list(testing_support::MemoryFileSystem& files, bool by_path = false) {
  if (by_path) files.give_identities_by_path();
  files.write("game.fds", build_image({example_side_with_hidden_file(), example_side_b()}, true));
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", files).status, 0);
  ASSERT_TRUE(files.remove("00.dkb").ok());
  DiskSide other = example_side_with_hidden_file();
  other.files[0].contents = std::string(40, 'N');
  files.write("src.fds", build_image({other, example_side_b()}, true));
  files.write("except.txt", entry("src.fds", "00.dka", "BOOTPROG") + entry("src.fds", "00.dkb", "SCREEN01"));
}

// A list in a folder that `prepare` changes: the run refuses it, showing
// exactly `console` and its wait, and changes no file.
void expect_refused(const std::function<void(testing_support::MemoryFileSystem&)>& prepare,
                    const std::string& console) {
  testing_support::MemoryFileSystem files;
  folder_with_list(files);
  prepare(files);
  const Files before = files.contents();
  const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, console + kWait);
  EXPECT_EQ(files.contents(), before);
}

// A merge of folder_with_list when nothing fails: the folder as it was laid
// out, how many file operations the merge made, and the image it wrote.
struct CleanMerge {
  Files before{};
  std::uint64_t operations = 0;
  std::string image{};
};

CleanMerge clean_merge(bool by_path) {
  testing_support::MemoryFileSystem clean;
  folder_with_list(clean, by_path);
  CleanMerge merged{.before = clean.contents()};
  const std::uint64_t prepared = clean.operations();
  EXPECT_EQ(run_in_process(sidebind::run, "out.fds\n", clean).status, 0);
  merged.operations = clean.operations() - prepared;
  merged.image = clean.read("out.fds");
  return merged;
}

// Whether `data_file` is after as it was before: there with the same bytes,
// or not there either time.
bool as_it_was(const Files& before, const Files& after, const std::string& data_file) {
  return after.contains(data_file) == before.contains(data_file) &&
         (!after.contains(data_file) || after.at(data_file) == before.at(data_file));
}

// The message a run printed last, before its final wait.
std::string last_message(const std::string& console) {
  const std::string wait = kWait;
  std::string text = console.substr(0, console.size() - wait.size());
  const std::size_t previous = text.rfind(wait);
  return previous == std::string::npos ? text : text.substr(previous + wait.size());
}

TEST(ExceptionRecovery, FilesAnEarlierRunLeftAreRefusedNotTrusted) {
  // Found before the list is read, for every data file in the folder.
  const std::string refusal =
      "ERROR! In this folder, files that an interrupted run left are in the way. No data file was changed.\n";
  struct Leftover {
    const char* name;
    std::function<void(testing_support::MemoryFileSystem&)> leave;
    std::string advice;
  };
  const std::string in_the_way = " is in the way: remove it or give it another name, then merge again.\n";
  const Leftover leftovers[] = {
      {"a kept copy", [](auto& f) { f.write("00.dka.sidebind-old", "the user's edit"); },
       " 00.dka.sidebind-old holds 00.dka as it was before an interrupted run: rename it back to 00.dka, or "
       "remove it to keep 00.dka as it is; then merge again.\n"},
      {"a staged file", [](auto& f) { f.write("00.dka.sidebind-new", "staged"); },
       " 00.dka.sidebind-new holds a new 00.dka that an interrupted run did not put in place: remove it, then "
       "merge again.\n"},
      {"a kept copy whose data file is gone",
       [](auto& f) {
         f.write("00.dka.sidebind-old", "the user's edit");
         (void)f.remove("00.dka");
       },
       " 00.dka.sidebind-old holds 00.dka as it was before an interrupted run, and 00.dka is missing: rename it "
       "back to 00.dka, then merge again.\n"},
      {"a kept copy whose data file is a link to nothing",
       [](auto& f) {
         f.write("00.dka.sidebind-old", "the user's edit");
         (void)f.remove("00.dka");
         f.make_link("00.dka", "nowhere");
       },
       " 00.dka.sidebind-old holds 00.dka as it was before an interrupted run: rename it back to 00.dka, or "
       "remove it to keep 00.dka as it is; then merge again.\n"},
      {"a marker", [](auto& f) { f.write("00.dkb.sidebind-nil", ""); },
       " 00.dkb.sidebind-nil marks that 00.dkb did not exist before an interrupted run: remove it, then merge "
       "again.\n"},
      {"a marker beside the data file it marks",
       [](auto& f) {
         f.write("00.dkb", "made by the interrupted run");
         f.write("00.dkb.sidebind-nil", "");
       },
       " 00.dkb.sidebind-nil marks that 00.dkb did not exist before an interrupted run: remove it (and 00.dkb, "
       "unless you want that run's 00.dkb), then merge again.\n"},
      {"a folder at a kept copy's name", [](auto& f) { f.make_folder("00.dka.sidebind-old"); },
       " 00.dka.sidebind-old" + in_the_way},
      {"a folder at a staged file's name", [](auto& f) { f.make_folder("00.dkb.sidebind-new"); },
       " 00.dkb.sidebind-new" + in_the_way},
      {"a folder at a marker's name", [](auto& f) { f.make_folder("00.dka.sidebind-nil"); },
       " 00.dka.sidebind-nil" + in_the_way},
      {"a link at a kept copy's name", [](auto& f) { f.make_link("00.dka.sidebind-old", "game.fds"); },
       " 00.dka.sidebind-old" + in_the_way},
      {"a dangling link at a staged file's name", [](auto& f) { f.make_link("00.dka.sidebind-new", "nowhere"); },
       " 00.dka.sidebind-new" + in_the_way},
      {"a link at a marker's name", [](auto& f) { f.make_link("00.dkb.sidebind-nil", "00.dka"); },
       " 00.dkb.sidebind-nil" + in_the_way},
  };
  for (const Leftover& l : leftovers) {
    SCOPED_TRACE(l.name);
    expect_refused(l.leave, refusal + l.advice);
    // The same without a list: a run killed between the list's renames
    // leaves the same files, and a merge without the list finds them too.
    expect_refused(
        [&l](testing_support::MemoryFileSystem& f) {
          (void)f.remove("except.txt");
          l.leave(f);
        },
        refusal + l.advice);
  }
  // Every leftover is named in one refusal, each once, two of one data file
  // too.
  testing_support::MemoryFileSystem files;
  folder_with_list(files);
  files.write("00.dka.sidebind-old", "old");
  files.write("00.dka.sidebind-new", "staged");
  files.write("00.dkb.sidebind-nil", "");
  const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
  EXPECT_TRUE(run.console.ends_with(
      refusal +
      " 00.dka.sidebind-new holds a new 00.dka that an interrupted run did not put in place: remove it, then merge "
      "again.\n 00.dka.sidebind-old holds 00.dka as it was before an interrupted run: rename it back to 00.dka, or "
      "remove it to keep 00.dka as it is; then merge again.\n 00.dkb.sidebind-nil marks that 00.dkb did not exist "
      "before an interrupted run: remove it, then merge again.\n" + kWait))
      << run.console;
}

// The list and the image are one transaction: whatever stops the merge
// after the list is checked, every data file (an edited one the list would
// replace among them), the image and the list are as they were.
TEST(ExceptionRecovery, TheListAndTheImageCommitTogether) {
  struct Row {
    const char* name;
    std::function<void(testing_support::MemoryFileSystem&)> prepare;
    std::string typed;
    std::string ending;  // of the console, before the wait
  };
  const Row rows[] = {
      {"no name typed", [](auto&) {}, "", "Error opening .\n Spelling? Write-protected?\n No name was typed.\n"},
      {"a name of the data file form", [](auto&) {}, "02.dka\n",
       "ERROR! 02.dka has the form of a data file name; give the image another name.\n"},
      {"a field reported as invalid",
       [](auto& f) {
         std::string manifest = f.read("filelist.txt");
         manifest[manifest.find("[MAKER]") + 7] = 'G';
         f.write("filelist.txt", manifest);
       },
       "out.fds\n", "No image was written: 1 error reported above; correct those fields and merge again.\n"},
      {"a full disk while the image is written", [](auto& f) { f.set_free_space(4096); }, "out.fds\n",
       "Error writing out.fds.\n Not enough disk space?\n The disk is full (No space left on device); make room, then "
       "merge again.\n No data file was changed.\n"},
      {"the image that cannot take its place", [](auto& f) { f.make_folder("out.fds"); }, "out.fds\n",
       "Error opening out.fds.\n Spelling? Write-protected?\n out.fds is a folder; give the image another name.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::MemoryFileSystem files;
    folder_with_list(files);
    files.write("00.dka", "MY EDIT");
    if (std::string(row.name) != "the image that cannot take its place") files.write("out.fds", "the image the user had");
    row.prepare(files);
    const Files before = files.contents();
    const RunResult run = run_in_process(sidebind::run, row.typed, files);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(row.ending + kWait)) << run.console;
    EXPECT_EQ(files.contents(), before);
  }
}

// No entry may write the image being merged: checked once the name is read,
// before anything is written.
TEST(ExceptionRecovery, TheListNeverWritesTheImage) {
  for (const bool image_there : {true, false}) {
    SCOPED_TRACE(image_there ? "an image there" : "no image yet");
    testing_support::MemoryFileSystem files;
    folder_with_list(files);
    files.write("except.txt", entry("src.fds", "imagea.fds", "BOOTPROG"));
    if (image_there) files.write("imagea.fds", "the image the user had");
    const Files before = files.contents();
    const RunResult run = run_in_process(sidebind::run, "imagea.fds\n", files);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with("ERROR! except.txt, line 2, column 1: writing imagea.fds would overwrite the "
                                      "image imagea.fds being merged.\n  imagea.fds   BOOTPROG\n  ^\n" + kWait))
        << run.console;
    EXPECT_EQ(files.contents(), before);
  }
}

// One world of WhatAFailedListSaysIsTrue.
void what_a_failed_list_says_is_true(bool by_path) {
  const CleanMerge clean = clean_merge(by_path);
  const Files& before = clean.before;

  int unchanged = 0, not_put_back = 0;
  for (std::uint64_t n = 1; n <= clean.operations; ++n) {
    SCOPED_TRACE("every operation failing from " + std::to_string(n));
    testing_support::MemoryFileSystem files;
    folder_with_list(files, by_path);
    files.fail_from(files.operations() + n);
    const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
    const Files after = files.contents();
    ASSERT_EQ(run.status, 1);
    const std::string message = last_message(run.console);
    // Once the image is in place the data files are too: what could not be
    // tidied after is named.
    if (message.find("The image is written and the data files are in place") != std::string::npos ||
        message.find("is written, but the disk did not confirm it") != std::string::npos) {
      EXPECT_EQ(after.at("out.fds"), clean.image) << message;
      for (const auto& [name, bytes] : after)
        if (name.find(".sidebind-") != std::string::npos && name != "out.fds.sidebind-tmp") {
          EXPECT_NE(message.find(name), std::string::npos) << name << " left but not named:\n" << message;
        }
      continue;
    }
    if (message.find("No data file was changed.") != std::string::npos) {
      ++unchanged;
      EXPECT_EQ(after, before) << message;
      continue;
    }
    if (message.find("Not every data file could be put back:") == std::string::npos) {
      // Stopped before anything was written: nothing may have changed.
      ++unchanged;
      EXPECT_EQ(after, before) << message;
      continue;
    }
    ++not_put_back;
    for (const char* data_file : {"00.dka", "00.dkb"}) {
      if (!as_it_was(before, after, data_file)) {
        EXPECT_NE(message.find(std::string(" ") + data_file + " "), std::string::npos) << message;
      }
    }
    bool old_kept = false;
    for (const auto& [name, bytes] : after) old_kept = old_kept || bytes == before.at("00.dka");
    EXPECT_TRUE(old_kept) << message;
    for (const auto& [name, bytes] : after)
      if (name.find(".sidebind-") != std::string::npos && name != "out.fds.sidebind-tmp") {
        EXPECT_NE(message.find(name), std::string::npos) << name << " left but not named:\n" << message;
      }
  }
  EXPECT_GT(unchanged, 0);
  EXPECT_GT(not_put_back, 0);
}

// From operation N on, every operation fails. Whatever the run says must be
// true of the folder: "No data file was changed" only when each data file
// is as it was (the new one gone again); otherwise each data file that is
// not is named, and its old bytes are still there under some name. The
// same where files are known by their paths alone, as on FAT, where a new
// file at a data file's name has the old one's identity.
TEST(ExceptionRecovery, WhatAFailedListSaysIsTrue) {
  for (const bool by_path : {false, true}) {
    SCOPED_TRACE(by_path ? "identities by path" : "identities by file number");
    what_a_failed_list_says_is_true(by_path);
  }
}

// One operation fails and the list is undone; then one operation of the
// undo fails too, so that a data file may not be put back while everything
// else works. What the run says must still be true of the folder, also
// where files are known by their paths alone: there a data file that was
// not put back has the identity of the one it replaced, and only its
// contents tell.
TEST(ExceptionRecovery, WhatAFailedUndoSaysIsTrue) {
  for (const bool by_path : {false, true}) {
    SCOPED_TRACE(by_path ? "identities by path" : "identities by file number");
    const CleanMerge clean = clean_merge(by_path);
    const Files& before = clean.before;
    int not_put_back = 0;
    for (std::uint64_t first = 1; first <= clean.operations; ++first) {
      for (std::uint64_t second = first + 1; second <= first + 40; ++second) {
        SCOPED_TRACE("operations " + std::to_string(first) + " and " + std::to_string(second) + " failing");
        testing_support::MemoryFileSystem files;
        folder_with_list(files, by_path);
        files.fail_operation(files.operations() + first);
        files.fail_operation_too(files.operations() + second);
        const RunResult run = run_in_process(sidebind::run, "out.fds\n", files);
        const std::string message = last_message(run.console);
        if (run.status == 0 || message.find("is written") != std::string::npos ||
            message.find("could not be removed") != std::string::npos)
          break;  // the image is in place: no undo
        const Files after = files.contents();
        const bool all_back = message.find("Not every data file could be put back:") == std::string::npos;
        for (const char* data_file : {"00.dka", "00.dkb"}) {
          const bool back = as_it_was(before, after, data_file);
          if (all_back) {
            EXPECT_TRUE(back) << data_file << " changed, but the run says:\n" << message;
          } else if (!back) {
            EXPECT_NE(message.find(std::string(" ") + data_file + " "), std::string::npos) << message;
          }
        }
        if (!all_back) ++not_put_back;
      }
    }
    EXPECT_GT(not_put_back, 0);
  }
}

TEST(ExceptionRecovery, ListsThatAreRefused) {
  struct Refused {
    const char* name;
    std::function<void(testing_support::MemoryFileSystem&)> prepare;
    std::string console;
  };
  const std::string cr_without_lf_1 = "src.fds\r" + entry("src.fds", "00.dka", "BOOTPROG").substr(9);
  std::string cr_without_lf_2 = entry("src.fds", "00.dka", "BOOTPROG");
  cr_without_lf_2.pop_back();
  const Refused refused[] = {
      {"a read-only data file",
       [](auto& f) { f.set_permissions("00.dka", 0444); },
       kListBanner + "ERROR! except.txt, line 2, column 1: 00.dka is read-only; make it writable, then merge again.\n"
                     "  00.dka       BOOTPROG\n  ^\n"},
      {"a CR without its LF in line 1",
       [cr_without_lf_1](auto& f) { f.write("except.txt", cr_without_lf_1); },
       "Exceptions list found!\nERROR! except.txt, line 1, column 8: the line does not end in CR LF: a CR stands "
       "here without the LF after it.\n  src.fds.00.dka       BOOTPROG\n         ^\n"},
      {"a CR without its LF in line 2, the list's last",
       [cr_without_lf_2](auto& f) { f.write("except.txt", cr_without_lf_2); },
       "Exceptions list found!\nERROR! except.txt, line 2, column 22: the line does not end in CR LF: a CR stands "
       "here without the LF after it.\n  00.dka       BOOTPROG.\n                       ^\n"},
      {"a CR without its LF in line 2, an entry following",
       [cr_without_lf_2](auto& f) { f.write("except.txt", cr_without_lf_2 + entry("src.fds", "00.dkb", "SCREEN01")); },
       "Exceptions list found!\nERROR! except.txt, line 2, column 22: the line does not end in CR LF: a CR stands "
       "here without the LF after it.\n  00.dka       BOOTPROG.src.fds\n                       ^\n"},
      {"except.txt a dangling link",
       [](auto& f) {
         (void)f.remove("except.txt");
         f.make_link("except.txt", "lists/except.txt");
       },
       "ERROR! except.txt is a symbolic link that leads nowhere.\n"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    expect_refused(r.prepare, r.console);
  }
}

// A data file the list replaces keeps its permission bits; the list's own
// files are gone once it is done.
TEST(ExceptionRecovery, AReplacedDataFileKeepsItsPermissions) {
  testing_support::MemoryFileSystem files;
  folder_with_list(files);
  files.set_permissions("00.dka", 0600);
  ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n", files).status, 0);
  EXPECT_EQ(files.read("00.dka"), std::string(40, 'N'));
  EXPECT_EQ(files.permissions("00.dka"), 0600u);
  for (const std::string& name : files.names()) EXPECT_EQ(name.find(".sidebind-"), std::string::npos) << name;
}

}  // namespace
