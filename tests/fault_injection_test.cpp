// Every file operation failing in turn. Each run below first goes clean on a
// file system in memory, which counts its operations; then it is repeated
// once for every operation, with that one failing. A repeat must end exactly
// as the clean run did (where the failure does not matter), or with a
// failure message that names a file, the wait and exit status 1: never
// success after a failed write. In every repeat every input stays byte for
// byte as it was, and a data file the exception list replaces is either as
// it was or as the clean run left it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

struct Scenario {
  const char* name;
  std::function<void(testing_support::MemoryFileSystem&)> prepare;
  Program program;
  std::string typed;
  std::vector<std::string> inputs;    // never changed
  std::vector<std::string> replaced;  // by the exception list: old or new, never anything else
};

const std::string kHeadered = build_image({example_side_with_hidden_file(), example_side_b()}, true);

void split_of_headered(testing_support::MemoryFileSystem& files) {
  files.write("game.fds", kHeadered);
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", files).status, 0);
}

std::vector<Scenario> scenarios() {
  const std::vector<std::string> split_outputs = {"filelist.txt", "00.dka", "01.dka", "02.dka", "00.dkb"};
  std::vector<std::string> merge_inputs = split_outputs;
  merge_inputs.push_back("game.fds");
  DiskSide other = example_side_with_hidden_file();
  other.files[0].contents = std::string(40, 'N');
  return {
      {"the sample image split", [](testing_support::MemoryFileSystem& files) { files.write("sample.fds", read_file(SAMPLE_PATH)); },
       sidecarve::run, "sample.fds\n", {"sample.fds"}, {}},
      {"a two-side headered image with a hidden file split",
       [](testing_support::MemoryFileSystem& files) { files.write("game.fds", kHeadered); }, sidecarve::run, "game.fds\n",
       {"game.fds"}, {}},
      {"a split over the split before, its data files edited longer and shorter",
       [](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         files.write("00.dka", std::string(100, 'L'));
         files.write("01.dka", "s");
       },
       sidecarve::run, "game.fds\n", {"game.fds"}, {}},
      // A link that leads nowhere at a data file's name is the user's, and
      // is put back whenever the split is undone.
      {"a split over a link to nothing at a data file's name",
       [](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         (void)files.remove("01.dka");
         files.make_link("01.dka", "nowhere");
       },
       sidecarve::run, "game.fds\n", {"game.fds"}, {}},
      {"the merge of that split", split_of_headered, sidebind::run, "out.fds\n", merge_inputs, {}},
      {"a merge with an exception list of two entries",
       [other](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         files.write("src.fds", build_image({other, example_side_b()}, true));
         // One data file replaced, one made anew.
         (void)files.remove("00.dkb");
         files.write("except.txt", entry("src.fds", "00.dka", "BOOTPROG") + entry("src.fds", "00.dkb", "SCREEN01"));
       },
       sidebind::run, "out.fds\n",
       {"filelist.txt", "01.dka", "02.dka", "game.fds", "src.fds", "except.txt"}, {"00.dka", "00.dkb"}},
      // A listed data file that is a link to nothing: the link is replaced
      // by a file of its own, and put back whenever the run is undone.
      {"a merge with an exception list over a link to nothing",
       [other](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         (void)files.remove("00.dka");
         files.make_link("00.dka", "nowhere");
         files.write("src.fds", build_image({other, example_side_b()}, true));
         files.write("except.txt", entry("src.fds", "00.dka", "BOOTPROG"));
       },
       sidebind::run, "out.fds\n",
       {"filelist.txt", "01.dka", "02.dka", "00.dkb", "game.fds", "src.fds", "except.txt"}, {"00.dka"}},
      // The image in another folder: each folder is synced for itself.
      {"a merge with an exception list into another folder",
       [other](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         files.make_folder("dir");
         files.write("src.fds", build_image({other, example_side_b()}, true));
         files.write("except.txt", entry("src.fds", "00.dka", "BOOTPROG"));
       },
       sidebind::run, "dir/out.fds\n",
       {"filelist.txt", "01.dka", "02.dka", "00.dkb", "game.fds", "src.fds", "except.txt"}, {"00.dka"}},
      // Written in place: the image has a second name, and is longer than
      // the new one, so a write cut short would leave a mix.
      {"a merge over an image with a second name",
       [](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         files.write("out.fds", std::string(200000, 'o'));
         files.make_hard_link("out.fds", "second.fds");
       },
       sidebind::run, "out.fds\n", merge_inputs, {"out.fds", "second.fds"}},
      // The same image left part-written by a merge that was stopped: the
      // copy that merge kept holds the image as it was, and stays until this
      // merge's image is whole.
      {"a merge over an image a stopped merge left part-written",
       [](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         files.write("out.fds", "the start of a new ima");
         files.make_hard_link("out.fds", "second.fds");
         files.write("out.fds.sidebind-old", std::string(200000, 'o'));
       },
       sidebind::run, "out.fds\n", merge_inputs, {"out.fds", "second.fds"}},
  };
}

// The folder without the programs' own leftovers: a copy kept aside that
// could not be removed once every data file was in stays, and is harmless.
Files without_leftovers(Files files) {
  std::erase_if(files, [](const auto& file) {
    return file.first.find(".sidebind-") != std::string::npos || file.first.find(".sidecarve-") != std::string::npos;
  });
  return files;
}

// The failure message: what the run printed after its last but one wait.
std::string last_message(const std::string& console) {
  const std::size_t last_wait = console.rfind(kWait);
  if (last_wait == std::string::npos) return console;
  const std::size_t wait_before = console.rfind(kWait, last_wait == 0 ? 0 : last_wait - 1);
  const std::size_t start = wait_before == std::string::npos ? 0 : wait_before + kWait.size();
  return console.substr(start, last_wait - start);
}

// Whether `message` names one of the files of the run: those there before
// it, after it, or after the clean run, the exception list, or a data file
// that was looked for.
bool names_a_file(const std::string& message, const std::vector<const Files*>& folders) {
  for (const Files* files : folders)
    for (const auto& [name, bytes] : *files)
      if (message.find(name) != std::string::npos) return true;
  for (std::size_t at = 0; at + formats::kDataFileNameSize <= message.size(); ++at)
    if (formats::is_data_file_name(std::string_view(message).substr(at, formats::kDataFileNameSize))) return true;
  return message.find("except.txt") != std::string::npos;
}

// A repeat of `s` with a fault set up by `inject`, checked against the clean run.
void check_repeat(const Scenario& s, const RunResult& clean, const Files& before, const Files& clean_after,
                  const std::function<void(testing_support::MemoryFileSystem&)>& inject,
                  bool nothing_changes_files = false, std::uint64_t failing = 0) {
  testing_support::MemoryFileSystem files;
  s.prepare(files);
  files.make_durable();
  const platform::SystemError why = files.reason_for(files.operations() + failing);
  inject(files);
  const RunResult run = run_in_process(s.program, s.typed, files);
  const Files after = files.contents();
  // A failing operation is told as a failure, never as another program's
  // change (a read cut short is what such a change looks like).
  if (nothing_changes_files) {
    EXPECT_EQ(run.console.find("changed while the image was built"), std::string::npos) << run.console;
  }

  if (run.status == 0) {
    EXPECT_EQ(run.console, clean.console);
    EXPECT_EQ(without_leftovers(after), clean_after);
    // A run that says it succeeded has its files on the disk: a power cut
    // now loses none of them, whatever failed on the way.
    files.power_cut();
    EXPECT_EQ(without_leftovers(files.contents()), clean_after) << "after a power cut";
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(kWait)) << run.console;
    EXPECT_EQ(run.console.find("merged successfully"), std::string::npos) << run.console;
    EXPECT_TRUE(names_a_file(last_message(run.console), {&before, &after, &clean_after}))
        << last_message(run.console);
    // The reason the system gave travels with the failure to the message,
    // in the system's words or in the advice it calls for (a file in use, an
    // image that is not there).
    if (failing != 0 && why.cause != platform::Cause::none) {
      const std::string message = last_message(run.console);
      const bool in_use = why.cause == platform::Cause::in_use && (message.find("is open in another program") != std::string::npos);
      const bool not_found = why.cause == platform::Cause::missing && message.find("Cannot find \"") != std::string::npos;
      EXPECT_TRUE(message.find(why.words) != std::string::npos || in_use || not_found) << message;
    }
    // Staged or kept files of the run's own stay only where the image is in
    // place and they could not be tidied away; then the last message names
    // each. A copy an earlier merge kept is named once the run has reached
    // its image.
    for (const auto& [name, bytes] : after)
      if (!without_leftovers({{name, bytes}}).contains(name)) {
        const bool earlier = before.contains(name) && before.at(name) == bytes;
        const bool image_reached = run.console.find("was left part-written") != std::string::npos;
        if (!earlier || image_reached) {
          EXPECT_NE(last_message(run.console).find(name), std::string::npos) << name << " left behind, unnamed";
        }
      }
  }
  for (const std::string& name : s.inputs) EXPECT_EQ(after.at(name), before.at(name)) << name;
  // A copy of an image that an earlier merge kept goes only once the image
  // is whole: the new one, or the old one written back from that copy.
  for (const auto& [name, bytes] : before) {
    if (!name.ends_with(".sidebind-old")) continue;
    const std::string image = name.substr(0, name.size() - std::string(".sidebind-old").size());
    const bool image_whole =
        after.contains(image) && (after.at(image) == clean_after.at(image) || after.at(image) == bytes);
    if (!image_whole) {
      EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << name << " went, and " << image << " is not whole";
    }
  }
  // A split that fails leaves every file as it was, unless it says it is
  // written and only its kept copies stayed; when it says the files are as
  // they were, they are, and nothing of its own is left.
  if (s.program == sidecarve::run && run.status != 0) {
    const bool written = run.console.find("The split is written") != std::string::npos;
    EXPECT_TRUE(without_leftovers(after) == (written ? clean_after : without_leftovers(before))) << run.console;
    if (run.console.find("are as they were") != std::string::npos) {
      EXPECT_TRUE(after == before) << run.console;
      EXPECT_EQ(run.console.find("are as they were"), run.console.rfind("are as they were")) << run.console;
    }
    // And a split that says a file could not be put back is right.
    if (run.console.find("Not every file could be put back") != std::string::npos) {
      EXPECT_FALSE(without_leftovers(after) == without_leftovers(before)) << run.console;
    }
  }
  // The exception step failed if the merge's banner never came.
  const bool list_failed = run.status == 1 && run.console.find("sidebind, version 2") == std::string::npos;
  bool all_as_before = true;
  for (const std::string& name : s.replaced) {
    const auto now = after.find(name);
    const auto old = before.find(name);
    const bool as_before =
        (now == after.end()) == (old == before.end()) && (now == after.end() || now->second == old->second);
    const bool as_clean = now != after.end() && now->second == clean_after.at(name);
    // An image an earlier merge left part-written (under each of its names)
    // may be written back whole from the copy that merge kept, as it was
    // before that merge.
    bool written_back = false;
    for (const auto& [kept, bytes] : before)
      written_back = written_back || (kept.ends_with(".sidebind-old") && now != after.end() && now->second == bytes);
    EXPECT_TRUE(as_before || (!list_failed && as_clean) || written_back) << name;
    all_as_before = all_as_before && as_before;
  }
  // Once the merge's new image is in place, it is built from the list's new
  // data files, which stay: a failure after that point never puts the old
  // ones back under it.
  const std::string image = s.typed.substr(0, s.typed.size() - 1);
  if (s.program == sidebind::run && before.contains("except.txt") && after.contains(image) &&
      after.at(image) == clean_after.at(image) && (!before.contains(image) || before.at(image) != after.at(image))) {
    for (const std::string& name : s.replaced) {
      EXPECT_TRUE(after.contains(name) && after.at(name) == clean_after.at(name))
          << name << " is not the data file the image in place was built from";
    }
  }
  // A run that says a data file could not be put back is right.
  if (run.console.find("Not every data file could be put back") != std::string::npos) {
    EXPECT_FALSE(all_as_before) << run.console;
  }
}

TEST(FaultInjection, EveryOperationFailingInTurn) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    testing_support::MemoryFileSystem clean_files;
    s.prepare(clean_files);
    const Files before = clean_files.contents();
    const std::uint64_t prepared = clean_files.operations();
    const RunResult clean = run_in_process(s.program, s.typed, clean_files);
    ASSERT_EQ(clean.status, 0) << clean.console;
    const Files clean_after = clean_files.contents();
    const std::uint64_t operations = clean_files.operations() - prepared;
    ASSERT_GT(operations, 10u);

    for (std::uint64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(operations));
      check_repeat(
          s, clean, before, clean_after,
          [n](testing_support::MemoryFileSystem& files) { files.fail_operation(files.operations() + n); }, true, n);
      // The same operation, when it is a write or a read, cut short instead.
      check_repeat(s, clean, before, clean_after,
                   [n](testing_support::MemoryFileSystem& files) { files.cut_short(files.operations() + n); });
    }
    // A disk that fills up at one point or another.
    for (std::uint64_t room : {0, 1, 100, 300, 1000, 3000, 10000, 30000, 100000}) {
      SCOPED_TRACE("a disk with room for " + std::to_string(room) + " bytes");
      check_repeat(s, clean, before, clean_after,
                   [room](testing_support::MemoryFileSystem& files) { files.set_free_space(room); });
    }
  }
}

// A split over the split before, killed after any of its operations, and
// the power cut then: every file of the split before is at its name or, in
// the middle of the split's renames, in the copy kept beside it, and the
// next split either writes the whole new split or names what is in the way.
TEST(FaultInjection, ASplitKilledAfterAnyOperationLosesNoFile) {
  const auto prepare = [](testing_support::MemoryFileSystem& files) {
    split_of_headered(files);
    files.write("00.dka", std::string(100, 'L'));  // edited since
    (void)files.remove("00.dkb");                   // and one the new split makes anew
    files.make_durable();
  };
  testing_support::MemoryFileSystem clean_files;
  prepare(clean_files);
  const Files before = clean_files.contents();
  const std::uint64_t start = clean_files.operations();
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", clean_files).status, 0);
  const Files clean_after = clean_files.contents();
  for (std::uint64_t halt = 1; halt <= clean_files.operations() - start; ++halt) {
    for (const bool power_cut : {false, true}) {
      SCOPED_TRACE("killed after operation " + std::to_string(halt) + (power_cut ? ", then the power cut" : ""));
      testing_support::MemoryFileSystem files;
      prepare(files);
      files.halt_after(files.operations() + halt);
      (void)run_in_process(sidecarve::run, "game.fds\n", files);
      files.resume();
      if (power_cut) files.power_cut();
      const Files after = files.contents();
      for (const auto& [name, bytes] : before) {
        const auto kept = after.find(name + ".sidebind-old");
        const bool at_its_name = after.contains(name) && after.at(name) == bytes;
        const bool kept_aside = kept != after.end() && kept->second == bytes;
        const bool split_whole = without_leftovers(after) == clean_after;
        EXPECT_TRUE(at_its_name || kept_aside || split_whole) << name;
      }
      const RunResult again = run_in_process(sidecarve::run, "game.fds\n", files);
      if (again.status == 0) {
        EXPECT_TRUE(files.contents() == clean_after);
      } else {
        EXPECT_NE(again.console.find("files that an interrupted run left are in the way"), std::string::npos)
            << again.console;
      }
    }
  }
}

}  // namespace

namespace {

// The working names of the programs' own left in a folder.
std::vector<std::string> kept_or_marked(const Files& files) {
  std::vector<std::string> left;
  for (const auto& [name, bytes] : files)
    if (name.ends_with(".sidebind-old") || name.ends_with(".sidebind-nil")) left.push_back(name);
  return left;
}

}  // namespace

// A split killed after its new manifest is in, before the copies it kept go:
// the merge names the manifest's copy with the data files' copies, and its
// advice, followed, gives back the image of the files as they were, the
// manifest's edits with them.
TEST(FaultInjection, ASplitKilledAfterItsFilesAreInHasTheManifestsCopyNamed) {
  const auto prepare = [](testing_support::MemoryFileSystem& files) {
    split_of_headered(files);
    std::string manifest = files.read("filelist.txt");
    manifest[manifest.find("[MAKER]") + 11] = 'Z';  // the game name's first letter, edited
    files.write("filelist.txt", manifest);
    files.write("00.dka", std::string(100, 'L'));
    files.make_durable();
  };
  testing_support::MemoryFileSystem edited;
  prepare(edited);
  ASSERT_EQ(run_in_process(sidebind::run, "meant.fds\n", edited).status, 0);
  const std::string meant = edited.read("meant.fds");

  testing_support::MemoryFileSystem clean;
  prepare(clean);
  const std::uint64_t start = clean.operations();
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", clean).status, 0);
  bool found = false;
  for (std::uint64_t halt = 1; halt <= clean.operations() - start && !found; ++halt) {
    testing_support::MemoryFileSystem files;
    prepare(files);
    files.halt_after(files.operations() + halt);
    (void)run_in_process(sidecarve::run, "game.fds\n", files);
    files.resume();
    if (!files.contents().contains("filelist.txt.sidebind-old")) continue;
    found = true;
    SCOPED_TRACE("killed after operation " + std::to_string(halt));
    const Files before = files.contents();
    const RunResult refused = run_in_process(sidebind::run, "meant.fds\n", files);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(files.contents() == before);
    EXPECT_NE(refused.console.find(" filelist.txt.sidebind-old holds filelist.txt as it was before a split that was "
                                   "stopped after it put its files in place"),
              std::string::npos)
        << refused.console;
    // The advice followed: every copy renamed back.
    for (const std::string& kept : kept_or_marked(files.contents()))
      ASSERT_TRUE(files.rename(kept, kept.substr(0, kept.size() - std::string(".sidebind-old").size())).ok());
    const RunResult merged = run_in_process(sidebind::run, "meant.fds\n", files);
    EXPECT_EQ(merged.status, 0) << merged.console;
    EXPECT_EQ(files.read("meant.fds"), meant);
  }
  EXPECT_TRUE(found) << "no kill left the manifest's copy";
}

// A power cut just after a run that said it succeeded brings back none of
// the copies it kept and removed: the next run finds nothing to refuse.
TEST(FaultInjection, APowerCutAfterASuccessfulRunBringsBackNoKeptCopy) {
  DiskSide other = example_side_with_hidden_file();
  other.files[0].contents = std::string(40, 'N');
  const struct {
    const char* name;
    std::function<void(testing_support::MemoryFileSystem&)> prepare;
    Program program;
    const char* typed;
  } rows[] = {
      {"a split over the split before",
       [](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         files.write("00.dka", std::string(100, 'L'));
       },
       sidecarve::run, "game.fds\n"},
      {"a merge whose list replaces one data file and makes another",
       [other](testing_support::MemoryFileSystem& files) {
         split_of_headered(files);
         files.write("src.fds", build_image({other, example_side_b()}, true));
         (void)files.remove("00.dkb");
         files.write("except.txt", entry("src.fds", "00.dka", "BOOTPROG") + entry("src.fds", "00.dkb", "SCREEN01"));
       },
       sidebind::run, "out.fds\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::MemoryFileSystem files;
    row.prepare(files);
    files.make_durable();
    ASSERT_EQ(run_in_process(row.program, row.typed, files).status, 0);
    files.power_cut();
    EXPECT_TRUE(kept_or_marked(files.contents()).empty());
    const RunResult again = run_in_process(row.program, row.typed, files);
    EXPECT_EQ(again.status, 0) << again.console;
  }
}
