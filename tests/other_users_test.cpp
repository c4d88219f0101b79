// On the real file system, as root with two other users (nobody, 65534, and
// a user 1000) in a sticky folder everyone may write: no file another user
// made is ever written, emptied or renamed into place by a run, every hop of
// a link is held to the shared-folder rule, a file is opened as it was
// looked at, and a second name another user made leads no bytes of the
// user's anywhere.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/held_file_system.h"
#include "tests/image_builder.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 1000;

const std::string kImage = build_image({example_side_a(), example_side_b()}, true);
const std::string kPlanted = "planted by another user";

// Runs `program` as `user` (root runs in this process, on `files`), in the
// current folder.
RunResult run_as(uid_t user, Program program, const std::string& typed,
                 platform::FileSystem& files = platform::real_file_system()) {
  if (user == 0) return run_in_process(program, typed, files);
  return run_as_user(user, program, typed);
}

// The folder "shared" (sticky, everyone may write) as the current folder,
// and beside it "private", which only root may enter, holding secret.fds.
void shared_and_private_folders() {
  fs::create_directory("private");
  write_file("private/secret.fds", kImage);
  ASSERT_EQ(chmod("private/secret.fds", 0600), 0);
  fs::permissions("private", fs::perms::owner_all);
  fs::create_directory("shared");
  fs::permissions("shared", fs::perms::all | fs::perms::sticky_bit);
  fs::current_path("shared");
}

// Another user's file at `name`, as they would leave it, kept open as they
// would keep it: whatever the run does, what they hold must stay theirs.
struct Planted {
  std::string name;
  int fd = -1;
};

Planted plant(const std::string& name, uid_t owner, mode_t mode) {
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {name, -1};
  EXPECT_EQ(::write(fd, kPlanted.data(), kPlanted.size()), static_cast<ssize_t>(kPlanted.size()));
  EXPECT_EQ(::fchown(fd, owner, owner), 0);
  EXPECT_EQ(::fchmod(fd, mode), 0);
  return {name, fd};
}

// What the planter holds is still theirs and holds nothing of the run's.
void expect_untouched(const Planted& planted) {
  struct stat info {};
  ASSERT_EQ(::fstat(planted.fd, &info), 0);
  std::string now(static_cast<std::size_t>(info.st_size), '\0');
  ASSERT_EQ(::pread(planted.fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
  EXPECT_EQ(now, kPlanted) << planted.name << " was written by the run";
  EXPECT_NE(info.st_uid, 0u) << planted.name;
}

// Every file in the current folder that is not another user's plant is the
// user's own.
void expect_every_file_owned_by(uid_t user, const std::vector<Planted>& planted) {
  std::vector<ino_t> theirs;
  for (const Planted& p : planted) {
    struct stat info {};
    if (::fstat(p.fd, &info) == 0) theirs.push_back(info.st_ino);
  }
  for (const auto& entry : fs::directory_iterator(".")) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    if (std::find(theirs.begin(), theirs.end(), info.st_ino) != theirs.end()) continue;
    EXPECT_EQ(info.st_uid, user) << entry.path() << " is another user's";
  }
}

// A run of `program` as `user` is refused with a message ending in
// `ending` and the wait, and every file in the folder is as it was.
void expect_refused(uid_t user, Program program, const std::string& typed, const std::string& ending) {
  const auto before = folder_snapshot();
  const RunResult run = run_as(user, program, typed);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.console.ends_with(ending + kWait)) << run.console;
  EXPECT_TRUE(folder_snapshot() == before);
}

struct Attack {
  const char* name;
  std::function<void()> prepare;  // in the shared folder, as root
  Program program;
  const char* typed;
  std::vector<std::string> working_names;  // where the other user plants
};

std::vector<Attack> attacks() {
  return {
      {"a split",
       [] {
         write_file("game.fds", kImage);
         ASSERT_EQ(chmod("game.fds", 0600), 0);
       },
       sidecarve::run, "game.fds\n",
       {"00.dka.sidecarve-new", "01.dka.sidecarve-new", "00.dkb.sidecarve-new", "filelist.txt.sidecarve-new"}},
      {"a merge to a new name",
       [] {
         write_file("game.fds", kImage);
         ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
       },
       sidebind::run, "new.fds\n", {"new.fds.sidebind-tmp"}},
      {"a merge whose list takes a data file out of a root-only image",
       [] {
         write_file("game.fds", kImage);
         ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
         write_file("except.txt", entry("../private/secret.fds", "01.dka", "MAINPROG"));
       },
       sidebind::run, "new.fds\n", {"01.dka.sidebind-new", "01.dka.sidebind-nil", "new.fds.sidebind-tmp"}},
  };
}

// Root's runs: another user's plain file (0600, 0644, 0666) at every working
// name, planted before the run or just before any one of its operations,
// is never used: the run makes its own file in its place, or is refused, and
// the planted file holds none of the run's bytes.
TEST(OtherUsers, AnotherUsersFileAtAWorkingNameIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "making files of other users takes root";
  for (const Attack& attack : attacks()) {
    // How many operations the run makes when nobody interferes.
    std::uint64_t operations = 0;
    {
      ScratchDir dir;
      shared_and_private_folders();
      attack.prepare();
      HeldFileSystem files;
      ASSERT_EQ(run_as(0, attack.program, attack.typed, files).status, 0);
      operations = files.operations();
    }
    for (const mode_t mode : {0600, 0644, 0666}) {
      for (std::uint64_t at = 0; at <= operations; ++at) {
        SCOPED_TRACE(std::string(attack.name) + ", files of mode " + std::to_string(mode) +
                     (at == 0 ? " planted before the run" : ", planted before operation " + std::to_string(at)));
        ScratchDir dir;
        shared_and_private_folders();
        attack.prepare();
        std::vector<Planted> planted;
        const auto plant_all = [&] {
          for (const std::string& name : attack.working_names)
            if (!fs::exists(fs::symlink_status(name))) planted.push_back(plant(name, kNobody, mode));
        };
        HeldFileSystem files;
        if (at == 0)
          plant_all();
        else
          files.before_operation(at, plant_all);
        // The user's own files, the other user's aside.
        const auto users_files = [&attack] {
          auto snapshot = folder_snapshot();
          for (const std::string& name : attack.working_names) snapshot.erase("./" + name);
          return snapshot;
        };
        const auto before = users_files();
        const RunResult run = run_as(0, attack.program, attack.typed, files);
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.console;
        // A refused run leaves every file of the user's as it was.
        if (run.status == 1) {
          EXPECT_TRUE(users_files() == before) << run.console;
        }
        expect_every_file_owned_by(0, planted);
        for (const Planted& p : planted) {
          expect_untouched(p);
          ::close(p.fd);
        }
      }
    }
  }
}

// An unprivileged user's runs in a folder everyone may write: another user's
// file at a working name may not be removed there, so the run is refused,
// naming the file and who made it, and every file is as it was.
TEST(OtherUsers, AFileAnotherUserLeftThatMayNotBeRemovedIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "making files of other users takes root";
  struct Row {
    const char* name;
    std::function<void()> prepare;
    Program program;
    const char* typed;
    std::vector<std::string> planted;
    std::string ending;
  };
  const Row rows[] = {
      {"a split",
       [] {
         write_file("game.fds", kImage);
         ASSERT_EQ(chown("game.fds", kNobody, kNobody), 0);
         ASSERT_EQ(chmod("game.fds", 0600), 0);
       },
       sidecarve::run, "game.fds\n", {"00.dka.sidecarve-new", "01.dka.sidecarve-new", "filelist.txt.sidecarve-new"},
       "Error opening FILELIST.TXT.\n Is filelist.txt read-only?\n filelist.txt.sidecarve-new is in the way (another "
       "user made it, in a folder everyone may write, and only they may remove it); ask them to remove it, or split "
       "in a folder of your own.\n"},
      {"a merge to a new name",
       [] {
         write_file("game.fds", kImage);
         ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
         for (const auto& entry : fs::directory_iterator("."))
           ASSERT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
       },
       sidebind::run, "new.fds\n", {"new.fds.sidebind-tmp"},
       "Error opening new.fds.\n Spelling? Write-protected?\n new.fds.sidebind-tmp is in the way: another user made "
       "it, in a folder everyone may write, and only they may remove it. Ask them to remove it, or merge in a folder "
       "of your own.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    shared_and_private_folders();
    row.prepare();
    std::vector<Planted> planted;
    for (const std::string& name : row.planted) planted.push_back(plant(name, kOtherUser, 0666));
    const auto before = folder_snapshot();
    const RunResult run = run_as(kNobody, row.program, row.typed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(row.ending + kWait)) << run.console;
    EXPECT_TRUE(folder_snapshot() == before);
    for (const Planted& p : planted) {
      expect_untouched(p);
      ::close(p.fd);
    }
  }
}

// Every hop of a link is held to the rule, whatever fs.protected_symlinks
// says: root's own link to a link another user made, and another user's link
// to a folder, lead none of root's reads or writes to root's private files.
TEST(OtherUsers, EveryHopOfALinkIsHeldToTheRule) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links to another user takes root";
  const std::string refused = " (it is a link that another user made in a folder everyone may write).\n";
  const std::string leads_through =
      " (it leads through a link that another user made in a folder everyone may write).\n";
  struct Row {
    const char* name;
    std::function<void()> plant;
    Program program;
    const char* typed;
    std::string ending;
  };
  const auto two_hops = [] {
    fs::create_symlink("stage.fds", "game.fds");  // root's own
    fs::create_symlink(fs::absolute("../private/secret.fds"), "stage.fds");
    ASSERT_EQ(::lchown("stage.fds", kNobody, kNobody), 0);
  };
  const auto folder_link = [] {
    fs::create_symlink(fs::absolute("../private"), "img");
    ASSERT_EQ(::lchown("img", kNobody, kNobody), 0);
  };
  const Row rows[] = {
      {"a split of root's link to another user's link", two_hops, sidecarve::run, "game.fds\n",
       "Error opening file.game.fds\n Correct spelling?\n You may not read game.fds" + leads_through},
      {"a list entry naming root's link to another user's link",
       [two_hops] {
         two_hops();
         write_file("except.txt", entry("game.fds", "00.dka", "SCREEN01"));
       },
       sidebind::run, "new.fds\n",
       "ERROR! except.txt, line 1, column 1: cannot open the image \"game.fds\".\n  game.fds\n  ^\n You may not "
       "read game.fds" + leads_through},
      {"a split through another user's folder link", folder_link, sidecarve::run, "img/secret.fds\n",
       "Error opening file.img/secret.fds\n Correct spelling?\n You may not read img/secret.fds" + leads_through},
      {"a merge through another user's folder link", folder_link, sidebind::run, "img/planted.fds\n",
       "You may not write img/planted.fds" + leads_through},
  };
  const bool set = with_each_symlink_protection([&](char setting) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", fs.protected_symlinks = " + setting);
      ScratchDir dir;
      shared_and_private_folders();
      write_file("game0.fds", kImage);
      ASSERT_EQ(run_in_process(sidecarve::run, "game0.fds\n").status, 0);
      row.plant();
      const auto before = folder_snapshot();
      const RunResult run = run_as(0, row.program, row.typed);
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.console.ends_with(row.ending + kWait)) << run.console;
      EXPECT_TRUE(folder_snapshot() == before);
      EXPECT_EQ(read_file("../private/secret.fds"), kImage);
      EXPECT_FALSE(fs::exists("../private/planted.fds"));
    }
  });
  if (!set) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
}

// Runs the program at `path` as a process, as root, with `typed` on its
// standard input, held at its first open of `name`: there another user's
// link to `target` takes the place of the file it looked at.
RunResult run_swapped_at_open(const char* path, const std::string& typed, const std::string& name,
                              const std::string& target) {
  write_file("../typed.txt", typed);
  return run_in_child([&] {
    dup2(::open("../typed.txt", O_RDONLY), STDIN_FILENO);
    setenv("LD_PRELOAD", SWAP_AT_OPEN_PATH, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    setenv("SIDES_SWAP_NAME", name.c_str(), 1);
    setenv("SIDES_SWAP_TARGET", target.c_str(), 1);
    setenv("SIDES_SWAP_OWNER", std::to_string(kNobody).c_str(), 1);
    execl(path, path, static_cast<char*>(nullptr));
  });
}

// A file is opened as it was looked at: between the look and the open,
// another user swaps the image, or the manifest, for a link to a root-only
// file; the open refuses, and none of the root-only bytes reach the user's
// files.
TEST(OtherUsers, AFileSwappedBetweenTheLookAndTheOpenIsNotOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "a root-only file takes root";
  struct Row {
    const char* name;
    const char* program;
    const char* typed;
    const char* swapped;  // the name whose file is swapped at its open
  };
  const Row rows[] = {
      {"the image a split reads", SIDECARVE_PATH, "game.fds\n", "game.fds"},
      {"the manifest a merge reads", SIDEBIND_PATH, "new.fds\n", "filelist.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    shared_and_private_folders();
    write_file("game.fds", build_image({example_side_a()}, false));
    if (std::string(row.program) == SIDEBIND_PATH) {
      ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
    }
    const auto before = folder_snapshot();
    const RunResult run = run_swapped_at_open(row.program, row.typed, row.swapped, fs::absolute("../private/secret.fds"));
    EXPECT_EQ(run.status, 1) << run.console;
    ASSERT_TRUE(fs::is_symlink(row.swapped)) << "the swap was never made";
    EXPECT_EQ(read_file("../private/secret.fds"), kImage);
    // With the other user's swap undone, every file is as it was: no data
    // file of the root-only image, no new image.
    fs::remove(row.swapped);
    fs::rename(std::string(row.swapped) + ".moved", row.swapped);
    EXPECT_TRUE(folder_snapshot() == before);
  }
}

// A second name another user made, in a folder everyone may write, for a
// file of root's that everyone may write (as fs.protected_hardlinks = 1
// allows): root's merge to that name replaces the name by a new file, and
// root's file keeps its bytes.
TEST(OtherUsers, ASecondNameAnotherUserMadeWritesNothingIntoTheFileItNames) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of root's takes root";
  ScratchDir dir;
  fs::create_directory("rootdir");
  write_file("rootdir/config", "root's file");
  ASSERT_EQ(chmod("rootdir/config", 0666), 0);
  shared_and_private_folders();
  write_file("game.fds", kImage);
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
  fs::create_hard_link("../rootdir/config", "out.fds");  // as user 1000 could
  const RunResult run = run_as(0, sidebind::run, "out.fds\n");
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(read_file("../rootdir/config"), "root's file");
  EXPECT_EQ(read_file("out.fds"), kImage);
  struct stat image {}, config {};
  ASSERT_EQ(::stat("out.fds", &image), 0);
  ASSERT_EQ(::stat("../rootdir/config", &config), 0);
  EXPECT_NE(image.st_ino, config.st_ino);
}

// The image a merge writes is no more open to others than the images its
// list takes bytes from: a new image is made no wider than the most private
// of them, and an image another user owns is not filled with bytes they may
// not read. A link another user made at the manifest's name is named as in
// the way, not blamed on the folder.
TEST(OtherUsers, BytesOfAPrivateImageReachNoOtherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users take root";
  const auto split_with_private_list = [] {
    write_file("game.fds", kImage);
    ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
    write_file("except.txt", entry("../private/secret.fds", "01.dka", "MAINPROG"));
  };
  {
    SCOPED_TRACE("a new image");
    ScratchDir dir;
    shared_and_private_folders();
    split_with_private_list();
    const mode_t mask = ::umask(0);
    const RunResult run = run_as(0, sidebind::run, "new.fds\n");
    ::umask(mask);
    EXPECT_EQ(run.status, 0) << run.console;
    struct stat info {};
    ASSERT_EQ(::stat("new.fds", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  {
    SCOPED_TRACE("an image another user planted");
    ScratchDir dir;
    shared_and_private_folders();
    split_with_private_list();
    write_file("out.fds", "theirs");
    ASSERT_EQ(chown("out.fds", kNobody, kNobody), 0);
    ASSERT_EQ(chmod("out.fds", 0666), 0);
    expect_refused(0, sidebind::run, "out.fds\n",
                   "ERROR! except.txt, line 1, column 1: the image out.fds is another user's file, who may not read "
                   "this source image: merging would give them its bytes.\n  ../private/secret.fds\n  ^\n Merge to "
                   "a name of your own, or leave this entry out.\n");
  }
  {
    SCOPED_TRACE("a link at the manifest's name");
    ScratchDir dir;
    shared_and_private_folders();
    write_file("game.fds", kImage);
    ASSERT_EQ(chown("game.fds", kNobody, kNobody), 0);
    fs::create_symlink(fs::absolute("../private/secret.fds"), "filelist.txt");
    ASSERT_EQ(::lchown("filelist.txt", kOtherUser, kOtherUser), 0);
    expect_refused(kNobody, sidecarve::run, "game.fds\n",
                   "Error opening FILELIST.TXT.\n Is filelist.txt read-only?\n filelist.txt is in the way (it is a "
                   "link that another user made in a folder everyone may write); ask them to remove it, or split in a "
                   "folder of your own.\n");
  }
}

// The rule refuses only what another user could use to mislead the run: a
// plain file of one name another user owns in a sticky folder is read (it
// is what it is), and so is a link the folder's owner made there, as the
// system follows it.
TEST(OtherUsers, WhatNoOtherUserCouldHaveMadeIsUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users take root";
  struct Row {
    const char* name;
    std::function<void()> prepare;  // in a sticky folder everyone may write, owned by nobody
    Program program = sidecarve::run;
    const char* typed = "game.fds\n";
  };
  const Row rows[] = {
      {"another user's image of one name, split",
       [] {
         write_file("game.fds", kImage);
         ASSERT_EQ(chown("game.fds", kNobody, kNobody), 0);
       }},
      {"another user's image of one name, merged over",
       [] {
         write_file("game.fds", kImage);
         ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
         write_file("out.fds", "theirs");
         ASSERT_EQ(chown("out.fds", kNobody, kNobody), 0);
         ASSERT_EQ(chmod("out.fds", 0666), 0);
       },
       sidebind::run, "out.fds\n"},
      {"a link the folder's owner made",
       [] {
         write_file("../theirs.fds", kImage);
         fs::create_symlink(fs::absolute("../theirs.fds"), "game.fds");
         ASSERT_EQ(::lchown("game.fds", kNobody, kNobody), 0);
       }},
  };
  const bool set = with_each_symlink_protection([&](char setting) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", fs.protected_symlinks = " + setting);
      ScratchDir dir;
      fs::create_directory("shared");
      fs::permissions("shared", fs::perms::all | fs::perms::sticky_bit);
      ASSERT_EQ(chown("shared", kNobody, kNobody), 0);
      fs::current_path("shared");
      row.prepare();
      const RunResult run = run_as(0, row.program, row.typed);
      EXPECT_EQ(run.status, 0) << run.console;
    }
  });
  if (!set) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
}

// The rule looks at the folder that holds a link through the descriptor
// the run holds on it: a sticky folder renamed mid-run, and a plain one put
// at its path, leave the link in the sticky one held to the rule.
TEST(OtherUsers, TheRuleLooksAtTheFolderTheRunHolds) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
  ScratchDir dir;
  shared_and_private_folders();
  fs::current_path("..");
  platform::FileSystem& files = platform::real_file_system();
  const platform::TakenFolder taken = files.take_folder_of("shared/game.fds");  // as a run in that folder does
  ASSERT_NE(taken.lock, nullptr);
  ASSERT_FALSE(files.status("shared/game.fds")->exists());  // the folder is now held by its descriptor
  fs::create_symlink(fs::absolute("private/secret.fds"), "shared/game.fds");
  ASSERT_EQ(::lchown("shared/game.fds", kNobody, kNobody), 0);
  fs::rename("shared", "moved");
  fs::create_directory("shared");  // not sticky
  const platform::Result<platform::FileStatus> found = files.status("shared/game.fds");
  ASSERT_FALSE(found.ok()) << "another user's link in a sticky folder was followed";
  EXPECT_EQ(found.why().cause, platform::Cause::made_by_another);
}

}  // namespace
