// Two runs at once never interleave: a run takes its folder (and a merge its
// image's folder) for itself, and a second run there is refused with a
// message, changing nothing, whatever moment of the first it comes at.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/memory_file_system.h"
#include "tests/terminal_session.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

const std::string kImage = build_image({example_side_with_hidden_file(), example_side_b()}, true);
const std::string kBusy = "ERROR! Another run of sidecarve or sidebind is working in (the folder in memory); let it "
                          "finish, then run again.\n" + kWait;

void split_folder(MemoryFileSystem& files) {
  files.write("game.fds", kImage);
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n", files).status, 0);
  files.write("out.fds", "the image the user had");
}

// The first run is held at each of its operations in turn while the second
// runs in the same folder: the second is refused and changes nothing, and
// the first ends as it would alone. Both ways round: a merge held while a
// merge or a split comes, a split held while a merge comes.
TEST(OneRunAtATime, ASecondRunInTheFolderIsRefusedAtEveryMoment) {
  struct Pair {
    const char* name;
    Program first;
    std::string first_typed;
    Program second;
    std::string second_typed;
  };
  const Pair pairs[] = {
      {"a merge, then another merge", sidebind::run, "out.fds\n", sidebind::run, "out.fds\n"},
      {"a merge, then a split", sidebind::run, "out.fds\n", sidecarve::run, "game.fds\n"},
      {"a split, then a merge", sidecarve::run, "game.fds\n", sidebind::run, "out.fds\n"},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    MemoryFileSystem alone;
    split_folder(alone);
    const std::uint64_t start = alone.operations();
    ASSERT_EQ(run_in_process(pair.first, pair.first_typed, alone).status, 0);
    const Files expected = alone.contents();
    for (std::uint64_t moment = start + 1; moment <= alone.operations(); ++moment) {
      SCOPED_TRACE(moment);
      MemoryFileSystem files;
      split_folder(files);
      RunResult second{-1, ""};
      Files before_second;
      files.before_operation(moment, [&] {
        before_second = files.contents();
        second = run_in_process(pair.second, pair.second_typed, files);
        EXPECT_EQ(files.contents(), before_second);
      });
      EXPECT_EQ(run_in_process(pair.first, pair.first_typed, files).status, 0);
      EXPECT_EQ(second.status, 1);
      EXPECT_TRUE(second.console.ends_with(kBusy)) << second.console;
      EXPECT_EQ(files.contents(), expected);
    }
  }
}

// The folder is the run's until it ends: the next run goes ahead.
TEST(OneRunAtATime, AFolderIsFreeOnceTheRunEnds) {
  MemoryFileSystem files;
  split_folder(files);
  EXPECT_EQ(run_in_process(sidebind::run, "out.fds\n", files).status, 0);
  EXPECT_EQ(run_in_process(sidebind::run, "again.fds\n", files).status, 0);
  const Files before_kill = files.contents();
  files.halt_after(files.operations() + 3);  // as a kill would stop it
  EXPECT_EQ(run_in_process(sidebind::run, "third.fds\n", files).status, 1);
  EXPECT_EQ(files.contents(), before_kill);  // stopped before it wrote anything
  files.resume();
  EXPECT_EQ(run_in_process(sidebind::run, "third.fds\n", files).status, 0);
}

// Two folders, one image: real processes, the first holding its folders at
// a wait on a terminal (a bad digit's report) while a merge from the second
// folder to the same image, and a split in the first folder, are refused.
TEST(OneRunAtATime, TwoFoldersOneImage) {
  ScratchDir dir;
  namespace fs = std::filesystem;
  for (const char* folder : {"a", "b", "shared"}) fs::create_directory(folder);
  write_file("shared/out.fds", "the image the user had");
  for (const char* folder : {"a", "b"}) {
    fs::current_path(folder);
    write_file("game.fds", kImage);
    ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
    fs::current_path("..");
  }
  std::string manifest = read_file("a/filelist.txt");
  manifest.replace(manifest.find("[MAKER]") + 7, 1, "G");
  write_file("a/filelist.txt", manifest);

  fs::current_path("a");
  TerminalSession held(SIDEBIND_PATH);
  held.type("../shared/out.fds\n");
  ASSERT_TRUE(held.await_prompts(1));  // at the report's wait, both folders held
  fs::current_path("../b");
  const Files before = folder_snapshot();
  const RunResult other = run_in_process(sidebind::run, "../shared/out.fds\n");
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(other.console.ends_with("ERROR! Another run of sidecarve or sidebind is working in the folder of "
                                      "../shared/out.fds; let it finish, then run again.\n" + kWait))
      << other.console;
  EXPECT_EQ(folder_snapshot(), before);
  fs::current_path("../a");
  const Files before_split = folder_snapshot();
  const RunResult split = run_in_process(sidecarve::run, "game.fds\n");
  EXPECT_EQ(split.status, 1);
  EXPECT_NE(split.console.find("ERROR! Another run of sidecarve or sidebind is working in "), std::string::npos);
  EXPECT_EQ(folder_snapshot(), before_split);
  held.type(" ");
  ASSERT_TRUE(held.await_prompts(2));
  held.type(" ");
  EXPECT_EQ(held.await_end(), 1);  // a reported field writes no image
  fs::current_path("..");
  EXPECT_EQ(read_file("shared/out.fds"), "the image the user had");
  // Free again: the merge from the second folder goes ahead.
  fs::current_path("b");
  EXPECT_EQ(run_in_process(sidebind::run, "../shared/out.fds\n").status, 0);
  fs::current_path("..");
  EXPECT_EQ(read_file("shared/out.fds"), kImage);
}

}  // namespace
