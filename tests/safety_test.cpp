// What the programs protect on disk: no file a run reads is ever written
// over, whatever names or links lead to it; names the programs choose are
// never written through; a side that does not fit is refused before the
// image is touched; and no special file makes a program hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "merge/sidebind.h"
#include "platform/file_system.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kImage = build_image({example_side_a(), example_side_b()}, true);
const std::string kVictim = "a file that only a link leads to";

// game.fds split in the current folder: the manifest and 00.dka, 01.dka, 00.dkb.
void split_folder() {
  write_file("game.fds", kImage);
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
}

// A way an output can reach a file the run reads, and the refusal it gets.
struct Refusal {
  const char* name;
  Program program;
  std::function<void()> prepare;
  std::string typed;
  std::string message;
};

std::vector<Refusal> refusals() {
  const Program split = sidecarve::run, merge = sidebind::run;
  auto image = [] { write_file("game.fds", kImage); };
  auto with_list = [](const std::string& list) {
    return [list] {
      split_folder();
      write_file("except.txt", list);
    };
  };
  return {
      {"split: a data file name hard-linked to the image", split,
       [=] { image(); fs::create_hard_link("game.fds", "01.dka"); }, "game.fds\n",
       "ERROR! Writing 01.dka would overwrite the image game.fds.\n filelist.txt and the data files are as they "
       "were.\n"},
      {"split: the manifest's name a symbolic link to the image", split,
       [=] { image(); fs::create_symlink("game.fds", "filelist.txt"); }, "game.fds\n",
       "ERROR! Writing filelist.txt would overwrite the image game.fds.\n"},
      {"split: the image named like the manifest", split, [] { write_file("filelist.txt", kImage); },
       "filelist.txt\n", "ERROR! Writing filelist.txt would overwrite the image filelist.txt.\n"},
      {"split: the image named like a data file", split, [] { write_file("00.dkb", kImage); },
       "00.dkb\n",
       "ERROR! Writing 00.dkb would overwrite the image 00.dkb.\n filelist.txt and the data files are as they were.\n"},

      {"merge: the output hard-linked to a data file", merge,
       [] { split_folder(); fs::create_hard_link("01.dka", "out.fds"); }, "out.fds\n",
       "ERROR! Writing out.fds would overwrite the data file 01.dka.\n"},
      {"merge: the output a symbolic link to a data file", merge,
       [] { split_folder(); fs::create_symlink("00.dkb", "out.fds"); }, "out.fds\n",
       "ERROR! out.fds leads to 00.dkb, which has the form of a data file name; give the image another name.\n"},
      {"merge: the output named like the manifest", merge, split_folder, "filelist.txt\n",
       "ERROR! filelist.txt is the name of the manifest; give the image another name.\n"},
      {"merge: the output a symbolic link to the manifest", merge,
       [] { split_folder(); fs::create_symlink("filelist.txt", "out.fds"); }, "out.fds\n",
       "ERROR! out.fds leads to filelist.txt, which is the name of the manifest; give the image another name.\n"},
      {"merge: the output named except.txt", merge, with_list(""), "except.txt\n",
       "ERROR! except.txt is the name of the exception list; give the image another name.\n"},
      {"merge: the output named like a source image", merge,
       with_list(entry("game.fds", "01.dka", "MAINPROG")), "game.fds\n",
       "ERROR! Writing game.fds would overwrite the image game.fds.\n"},
      {"merge: the output named like the next data file", merge, split_folder, "02.dka\n",
       "ERROR! 02.dka has the form of a data file name; give the image another name.\n"},

      {"exception list: the target filelist.txt", merge,
       with_list(entry("game.fds", "filelist.txt", "SCREEN01")), "out.fds\n",
       "ERROR! except.txt, line 2, column 1: writing filelist.txt would overwrite filelist.txt.\n"
       "  filelist.txt SCREEN01\n  ^\n"},
      {"exception list: the target except.txt", merge,
       with_list(entry("game.fds", "except.txt", "SCREEN01")), "out.fds\n",
       "ERROR! except.txt, line 2, column 1: writing except.txt would overwrite except.txt.\n"
       "  except.txt   SCREEN01\n  ^\n"},
      {"exception list: the target the source image itself", merge,
       [] { split_folder(); write_file("disk1a", kImage);
            write_file("except.txt", entry("game.fds", "01.dka", "MAINPROG") + entry("disk1a", "disk1a", "SCREEN01")); },
       "out.fds\n", "ERROR! except.txt, line 4, column 1: writing disk1a would overwrite the image disk1a.\n"
                    "  disk1a       SCREEN01\n  ^\n"},
      {"exception list: the target hard-linked to a later entry's source image", merge,
       [] { split_folder(); fs::create_hard_link("game.fds", "05.dka");
            write_file("except.txt", entry("game.fds", "05.dka", "SCREEN01") + entry("game.fds", "01.dka", "MAINPROG")); },
       "out.fds\n", "ERROR! except.txt, line 2, column 1: writing 05.dka would overwrite the image game.fds.\n"
                    "  05.dka       SCREEN01\n  ^\n"},
      {"exception list: the target a symbolic link to the manifest", merge,
       [] { split_folder(); fs::remove("01.dka"); fs::create_symlink("filelist.txt", "01.dka");
            write_file("except.txt", entry("game.fds", "01.dka", "MAINPROG")); },
       "out.fds\n", "ERROR! except.txt, line 2, column 1: writing 01.dka would overwrite filelist.txt.\n"
                    "  01.dka       MAINPROG\n  ^\n"},
  };
}

TEST(Protection, NoInputIsEverWrittenOver) {
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.name);
    ScratchDir dir;
    r.prepare();
    const auto before = folder_snapshot();
    const RunResult run = run_in_process(r.program, r.typed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(r.message + kWait)) << run.console;
    // Every file that was there is as it was; a refused output was not made.
    auto after = folder_snapshot();
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
    EXPECT_FALSE(file_exists("out.fds") && !before.contains("./out.fds"));
  }
}

// Names the programs choose: a link found there is replaced, and what it
// led to stays as it was.
struct LinkAtAChosenName {
  const char* name;
  Program program;
  std::function<void()> prepare;
  std::string chosen;    // the name that held a link
  std::string contents;  // what that name holds afterwards
};

TEST(Protection, LinksAtChosenNamesAreReplacedNotWrittenThrough) {
  const DiskSide a = example_side_a();
  auto victim = [] {
    fs::create_directory("elsewhere");
    write_file("elsewhere/victim", kVictim);
  };
  const LinkAtAChosenName cases[] = {
      {"split: a symbolic link at a data file name", sidecarve::run,
       [=] { victim(); write_file("game.fds", kImage); fs::create_symlink("elsewhere/victim", "01.dka"); },
       "01.dka", a.files[1].contents},
      {"split: a hard link at the manifest's name", sidecarve::run,
       [=] { victim(); write_file("game.fds", kImage); fs::create_hard_link("elsewhere/victim", "filelist.txt"); },
       "filelist.txt", ""},
      {"exception list: a symbolic link at its data file", sidebind::run,
       [=] { victim(); split_folder(); fs::remove("01.dka"); fs::create_symlink("elsewhere/victim", "01.dka");
             write_file("except.txt", entry("game.fds", "01.dka", "MAINPROG")); },
       "01.dka", a.files[1].contents},
      {"exception list: a hard link at its data file", sidebind::run,
       [=] { victim(); split_folder(); fs::remove("00.dkb"); fs::create_hard_link("elsewhere/victim", "00.dkb");
             write_file("except.txt", entry("game.fds", "00.dkb", "SCREEN01")); },
       "00.dkb", example_side_b().files[0].contents},
  };
  for (const LinkAtAChosenName& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.prepare();
    const RunResult run = run_in_process(c.program, c.program == sidecarve::run ? "game.fds\n" : "out.fds\n");
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(read_file("elsewhere/victim"), kVictim);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.chosen)));
    EXPECT_EQ(fs::hard_link_count(c.chosen), 1u);
    if (!c.contents.empty()) {
      EXPECT_EQ(read_file(c.chosen), c.contents);
    }
  }
}

TEST(Protection, TheImageTheUserNamesIsWrittenThroughItsLink) {
  ScratchDir dir;
  split_folder();
  fs::create_directory("emulator");
  write_file("emulator/game.fds", "an older build");
  fs::create_symlink("emulator/game.fds", "out.fds");
  ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n").status, 0);
  EXPECT_TRUE(fs::is_symlink("out.fds"));
  EXPECT_EQ(read_file("emulator/game.fds"), kImage);
}

// A chain of links, each target counted from its own link's folder: the
// image goes where the last one leads, and a file in the current folder of
// a link target's name is not it.
TEST(Protection, AChainOfLinksIsFollowedFromEachLinksFolder) {
  ScratchDir dir;
  split_folder();
  fs::create_directory("emulator");
  fs::create_directory("links");
  write_file("emulator/game.fds", "an older build");
  fs::create_symlink("links/l1.fds", "out.fds");
  for (int n = 1; n < 12; ++n)
    fs::create_symlink("l" + std::to_string(n + 1) + ".fds", "links/l" + std::to_string(n) + ".fds");
  fs::create_symlink("../emulator/game.fds", "links/l12.fds");
  write_file("l2.fds", "not the image");  // what a target counted from here would reach
  ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n").status, 0);
  EXPECT_EQ(read_file("emulator/game.fds"), kImage);
  EXPECT_EQ(read_file("l2.fds"), "not the image");
  EXPECT_TRUE(fs::is_symlink("out.fds"));
  EXPECT_TRUE(fs::is_symlink("links/l12.fds"));
}

// A file created where something stands is looked at through the
// descriptor that then writes it: a plain file of this one name is cut and
// written where it is; a second name of another file (a hard link) or a
// link is replaced by a new file, and what it led to keeps its bytes. An
// open that cut by name would cut the other name's file too.
TEST(Protection, AFileCreatedWhereOneStandsNeverWritesWhatItLeadsTo) {
  struct Row {
    const char* name;
    std::function<void()> plant;  // puts something at "x.txt"
    bool same_file;               // x.txt is written where it is
  };
  const Row rows[] = {
      {"a plain file", [] { write_file("x.txt", "old bytes"); }, true},
      {"a second name of another file",
       [] {
         write_file("other.txt", "keep");
         fs::create_hard_link("other.txt", "x.txt");
       },
       false},
      {"a link to another file", [] { write_file("other.txt", "keep"); fs::create_symlink("other.txt", "x.txt"); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    row.plant();
    struct stat before {};
    ASSERT_EQ(::lstat("x.txt", &before), 0);
    platform::Result<std::unique_ptr<platform::File>> made =
        platform::real_file_system().create_fresh("x.txt", platform::kSharedFile);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE((*made)->write_at(0, "new", 3).ok());
    ASSERT_TRUE((*made)->close().ok());
    struct stat after {};
    ASSERT_EQ(::lstat("x.txt", &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    // (A link's own number may be given to the new file once it is gone.)
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(after.st_ino == before.st_ino, row.same_file);
    }
    EXPECT_EQ(read_file("x.txt"), "new");
    if (!row.same_file) {
      EXPECT_EQ(read_file("other.txt"), "keep");
    }
  }
}

// A run's names in another folder go through that folder's descriptor,
// opened the first time a name in it is used: another user who renames the
// folder mid-run and puts a folder of their own at its path gets none of the
// run's later files, renames or removals.
TEST(Protection, AFolderSwappedMidRunDoesNotMoveTheRunsLaterSteps) {
  ScratchDir dir;
  fs::create_directory("img");
  platform::FileSystem& files = platform::real_file_system();
  const platform::TakenFolder taken = files.take_folder_of("img/out.fds");  // as a merge into img does
  ASSERT_NE(taken.lock, nullptr);
  platform::Result<std::unique_ptr<platform::File>> first = files.create_fresh("img/out.fds.sidebind-tmp", 0600);
  ASSERT_TRUE(first.ok() && *first != nullptr);
  ASSERT_TRUE((*first)->close().ok());
  fs::rename("img", "moved");
  fs::create_directory("img");  // the other user's folder at the same path
  platform::Result<std::unique_ptr<platform::File>> second = files.create_fresh("img/second.txt", 0600);
  ASSERT_TRUE(second.ok() && *second != nullptr);
  ASSERT_TRUE((*second)->close().ok());
  EXPECT_TRUE(files.rename("img/out.fds.sidebind-tmp", "img/out.fds").ok());
  EXPECT_TRUE(fs::exists("moved/second.txt"));
  EXPECT_TRUE(fs::exists("moved/out.fds"));
  EXPECT_TRUE(fs::is_empty("img"));
}

// A data file the exception list takes out of an image that others may not
// read is no more open to them than that image: made anew, or written over
// a data file everyone could read, it is the user's alone.
TEST(Protection, BytesTakenFromAPrivateImageStayPrivate) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "over a data file everyone may read" : "a data file made anew");
    ScratchDir dir;
    split_folder();
    write_file("secret.fds", kImage);
    ASSERT_EQ(chmod("secret.fds", 0600), 0);
    if (existed) {
      ASSERT_EQ(chmod("00.dka", 0644), 0);
    } else {
      fs::remove("00.dka");
    }
    write_file("except.txt", entry("secret.fds", "00.dka", "SCREEN01"));
    const RunResult run = run_in_process(sidebind::run, "out.fds\n");
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(fs::status("00.dka").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// In a sticky folder that every user may write, another user's link (or
// second name of another user's file) leads none of root's reads or writes,
// whatever fs.protected_symlinks says: the image a merge writes, a list's
// source image and a data file there are refused with the reason, and the
// root-only file the link leads to stays as it was. A link root made there
// is root's own, and is followed.
TEST(Protection, ALinkInASharedFolderLeadsOnlyWhereItsMakerMayLead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the link to another user";
  struct Row {
    const char* name;
    std::function<void()> plant;  // in the sticky folder "shared", the split's folder
    const char* typed;
    std::string message;  // empty: merged
  };
  const std::string made_by_another = " (it is a link that another user made in a folder everyone may write).\n";
  const Row rows[] = {
      {"the image a merge writes",
       [] {
         fs::create_symlink(fs::absolute("../private/secret.fds"), "out.fds");
         ASSERT_EQ(::lchown("out.fds", 65534, 65534), 0);
       },
       "out.fds\n",
       kMergeBanner + "Error opening out.fds.\n Spelling? Write-protected?\n You may not write out.fds" +
           made_by_another},
      {"a list's source image",
       [] {
         fs::create_symlink(fs::absolute("../private/secret.fds"), "src.fds");
         ASSERT_EQ(::lchown("src.fds", 65534, 65534), 0);
         write_file("except.txt", entry("src.fds", "00.dka", "SCREEN01"));
       },
       "new.fds\n",
       "Exceptions list found!\n[00.dka]\nSide:a\nERROR! except.txt, line 1, column 1: cannot open the image "
       "\"src.fds\".\n  src.fds\n  ^\n You may not read src.fds" + made_by_another},
      {"a data file",
       [] {
         fs::remove("01.dka");
         fs::create_symlink(fs::absolute("../private/secret.fds"), "01.dka");
         ASSERT_EQ(::lchown("01.dka", 65534, 65534), 0);
       },
       "new.fds\n",
       kMergeBanner + "ERROR! Cannot look up 01.dka.\n You may not read 01.dka" + made_by_another},
      {"a link root made", [] { fs::create_symlink(fs::absolute("../private/secret.fds"), "out.fds"); },
       "out.fds\n", ""},
  };
  const bool set = with_each_symlink_protection([&](char setting) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", fs.protected_symlinks = " + setting);
      ScratchDir dir;
      fs::create_directory("private");
      write_file("private/secret.fds", "root's alone");
      fs::permissions("private", fs::perms::owner_all);
      fs::create_directory("shared");
      fs::permissions("shared", fs::perms::all | fs::perms::sticky_bit);
      fs::current_path("shared");
      split_folder();
      row.plant();
      const auto before = folder_snapshot();
      const RunResult run = run_in_process(sidebind::run, row.typed);
      if (row.message.empty()) {
        EXPECT_EQ(run.status, 0) << run.console;
        EXPECT_EQ(read_file("../private/secret.fds"), kImage);
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.console.ends_with(row.message + kWait)) << run.console;
        EXPECT_EQ(read_file("../private/secret.fds"), "root's alone");
        EXPECT_TRUE(folder_snapshot() == before);  // the links, the split, no new image
      }
    }
  });
  if (!set) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
}

// --- Sides that do not fit --------------------------------------------------

// The worked example split, with one data file grown to `length` bytes.
void grow(const std::string& data_file, std::uint64_t length) {
  split_folder();
  write_file(data_file, "");
  fs::resize_file(data_file, length);
}

struct Overfull {
  const char* name;
  std::string data_file;
  std::uint64_t length;
  std::string message;
};

TEST(SideFit, SideOverItsSizeIsRefusedBeforeTheImageIsTouched) {
  // Side a counts 58 + (17 + 224) + (17 + the length of 01.dka).
  const Overfull cases[] = {
      {"one byte over", "01.dka", 65185,
       "ERROR! Disk side a needs 65501 bytes, 1 more than a disk side holds.\n"
       " Make its data files, 00.dka to 01.dka, 1 byte shorter in all.\n"},
      {"a data file too long for its size field", "00.dkb", 65536,
       "ERROR! Disk side b needs 65611 bytes, 111 more than a disk side holds.\n"
       " Make 00.dkb 111 bytes shorter.\n"},
      {"a data file over 4 GiB", "00.dkb", (1ull << 32) + 1,
       "ERROR! Disk side b needs 4294967372 bytes, 4294901872 more than a disk side holds.\n"
       " Make 00.dkb 4294901872 bytes shorter.\n"},
  };
  for (const Overfull& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    grow(c.data_file, c.length);
    RunResult run = run_in_process(sidebind::run, "out.fds\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(c.message + kWait)) << run.console;
    EXPECT_FALSE(file_exists("out.fds"));

    write_file("out.fds", "an earlier build");
    run = run_in_process(sidebind::run, "out.fds\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file("out.fds"), "an earlier build");
  }
}

TEST(SideFit, SideOfExactlyItsSizeMerges) {
  ScratchDir dir;
  const std::string contents(65184, 'x');
  split_folder();
  write_file("01.dka", contents);
  ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n").status, 0);
  DiskSide a = example_side_a();
  a.files[1].contents = contents;
  EXPECT_EQ(read_file("out.fds"), build_image({a, example_side_b()}, true));
}

// --- Special files --------------------------------------------------------------

struct SpecialFile {
  const char* name;
  Program program;
  std::function<void()> prepare;
  std::string typed;
  int status;
  std::string ending;  // of the console
};

TEST(SpecialFiles, NoFifoMakesAProgramHang) {
  auto fifo = [](const char* name) { ASSERT_EQ(mkfifo(name, 0600), 0); };
  const std::string merged = "Program files merged successfully.\n";
  const SpecialFile cases[] = {
      {"split: the image", sidecarve::run, [=] { fifo("fifo.fds"); }, "fifo.fds\n", 1,
       "Error opening file.fifo.fds\n Correct spelling?\n fifo.fds is no file: it is a device, a FIFO or a socket.\n"},
      {"split: at a data file name", sidecarve::run, [=] { write_file("game.fds", kImage); fifo("00.dka"); },
       "game.fds\n", 0, "Sides 2\n"},
      {"merge: at the probed data file name", sidebind::run, [=] { split_folder(); fifo("02.dka"); },
       "out.fds\n", 0, merged},
      {"merge: a counted data file", sidebind::run, [=] { split_folder(); fs::remove("01.dka"); fifo("01.dka"); },
       "out.fds\n", 1,
       "ERROR! Cannot open file 01.dka!.\n Line 17 of filelist.txt is the record of 01.dka, file 2 of side a; 01.dka "
       "is a folder or a special file, not a data file.\n"},
      {"merge: the manifest", sidebind::run, [=] { fifo("filelist.txt"); }, "out.fds\n", 1,
       "Error opening filelist.txt.\n Correct spelling?\n filelist.txt is no file: it is a device, a FIFO or a "
       "socket.\n"},  // it is there, as a FIFO
      {"merge: the output", sidebind::run, [=] { split_folder(); fifo("out.fds"); }, "out.fds\n", 1,
       "Error opening out.fds.\n Spelling? Write-protected?\n out.fds is a device, a FIFO or a socket, not an image; "
       "give the image another name.\n"},
      {"exception list: a source image", sidebind::run,
       [=] { split_folder(); fifo("fifo.fds"); write_file("except.txt", entry("fifo.fds", "01.dka", "MAINPROG")); },
       "out.fds\n", 1,
       "ERROR! except.txt, line 1, column 1: cannot open the image \"fifo.fds\".\n  fifo.fds\n  ^\n"
       " fifo.fds is no file: it is a device, a FIFO or a socket.\n"},
      {"exception list: the list itself", sidebind::run, [=] { split_folder(); fifo("except.txt"); },
       "out.fds\n", 1,
       "ERROR! except.txt cannot be read as a file.\n except.txt is no file: it is a device, a FIFO or a socket.\n"},
  };
  for (const SpecialFile& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.prepare();
    alarm(600);  // a run that blocks ends the whole test program instead; a slow one finishes long before
    const RunResult run = run_in_process(c.program, c.typed);
    alarm(0);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.console.ends_with(c.ending + kWait)) << run.console;
  }
}

}  // namespace
