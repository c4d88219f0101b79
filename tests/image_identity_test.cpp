// On the real file system, run by root and by an unprivileged user: the
// image a merge replaces stays the user's file (owner and group, permission
// bits without set-id bits, access control list, extended attributes, every
// name it has), and a merge that cannot replace it says why, in the
// system's words.
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The reason a run gives for a folder it may write but not read.
const std::string kCannotHoldTheFolder =
    " (Permission denied): a run holds the folder it writes in, so that no other run works there meanwhile, and needs "
    "to read it for that. Work in a folder you may read.\n";

const std::string kImage = build_image({example_side_a(), example_side_b()}, true);

// Merges `typed` (or runs `program`) in the current folder, as root or as
// nobody (group nogroup).
RunResult merge_as(bool unprivileged, const std::string& typed = "out.fds\n", Program program = sidebind::run) {
  return run_as_user(unprivileged ? kNobody : 0, program, typed);
}

struct stat info_of(const char* name) {
  struct stat info {};
  EXPECT_EQ(stat(name, &info), 0) << name;
  return info;
}

// The access control list of `name` in its long text form; "" for none.
std::string acl_text(const char* name) {
  acl_t list = acl_get_file(name, ACL_TYPE_ACCESS);
  if (list == nullptr) return "";
  char* text = acl_to_text(list, nullptr);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(list);
  return result;
}

std::string attribute(const char* name, const char* key) {
  char value[256];
  const ssize_t length = getxattr(name, key, value, sizeof value);
  return length < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(length));
}

// A folder everyone may add files to, split from kImage, for a merge by
// either user.
void split_for_everyone() {
  std::filesystem::permissions(".", std::filesystem::perms::all);
  write_file("game.fds", kImage);
  ASSERT_EQ(run_in_process(sidecarve::run, "game.fds\n").status, 0);
}

TEST(ImageIdentity, TheReplacedImageStaysTheUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "making files of two users takes root";
  struct Row {
    const char* name;
    bool unprivileged;  // the merge runs as nobody
    uid_t owner;
    mode_t mode, kept_mode;
    std::function<bool()> prepare;  // false: the file system cannot hold it
    std::function<void()> check;
  };
  const auto nothing = [] { return true; };
  const Row rows[] = {
      {"root merging over nobody's image", false, kNobody, 0664, 0664, nothing, [] {}},
      {"root merging over nobody's set-user-ID image", false, kNobody, 04775, 0775, nothing, [] {}},
      {"an access control list", false, 0, 0640, 0660,
       [] {
         acl_t list = acl_from_text("u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---");
         const bool set = acl_set_file("out.fds", ACL_TYPE_ACCESS, list) == 0;
         acl_free(list);
         return set;
       },
       [] { EXPECT_NE(acl_text("out.fds").find("user:nobody:rw-"), std::string::npos) << acl_text("out.fds"); }},
      {"an extended attribute", false, 0, 0644, 0644,
       [] { return setxattr("out.fds", "user.comment", "mine", 4, 0) == 0; },
       [] { EXPECT_EQ(attribute("out.fds", "user.comment"), "mine"); }},
      {"a second name, merged by root", false, kNobody, 0644, 0644,
       [] { return link("out.fds", "second.fds") == 0; },
       [] {
         EXPECT_EQ(read_file("second.fds"), kImage);
         EXPECT_EQ(info_of("second.fds").st_ino, info_of("out.fds").st_ino);
       }},
      {"nobody merging over their own image", true, kNobody, 0640, 0640, nothing, [] {}},
      {"nobody merging over root's image that their group may write", true, 0, 0664, 0664, nothing, [] {}},
      {"a second name, merged by nobody", true, kNobody, 0644, 0644,
       [] { return link("out.fds", "second.fds") == 0; },
       [] {
         EXPECT_EQ(read_file("second.fds"), kImage);
         EXPECT_EQ(info_of("second.fds").st_ino, info_of("out.fds").st_ino);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    split_for_everyone();
    write_file("out.fds", "the image the user had");
    ASSERT_EQ(chown("out.fds", row.owner, kNogroup), 0);
    ASSERT_EQ(chmod("out.fds", row.mode), 0);
    if (!row.prepare()) {
      std::cout << "  (skipped \"" << row.name << "\": this file system cannot hold it)\n";
      continue;
    }
    const RunResult merged = merge_as(row.unprivileged);
    ASSERT_EQ(merged.status, 0) << merged.console;
    EXPECT_EQ(read_file("out.fds"), kImage);
    const struct stat now = info_of("out.fds");
    EXPECT_EQ(now.st_uid, row.owner);
    EXPECT_EQ(now.st_gid, kNogroup);
    EXPECT_EQ(now.st_mode & 07777, row.kept_mode);
    row.check();
    for (const auto& entry : std::filesystem::directory_iterator("."))
      EXPECT_EQ(entry.path().filename().string().find(".sidebind-"), std::string::npos) << entry.path();
  }
}

// Each failure adds the system's reason and what to do, after the line the
// message always had; nothing the user had is changed.
TEST(ImageIdentity, AFailureSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder nobody may add files to takes root";
  struct Row {
    const char* name;
    bool unprivileged;               // the merge runs as nobody
    std::function<bool()> prepare;  // false: this machine cannot set it up
    std::string typed;
    std::string message;
  };
  const Row rows[] = {
      {"a folder the user may not add files to", true,
       [] {
         std::filesystem::create_directory("img");
         write_file("img/out.fds", "the image the user had");
         return chmod("img/out.fds", 0666) == 0 && chmod("img", 0755) == 0;
       },
       "img/out.fds\n",
       "Error opening img/out.fds.\n Spelling? Write-protected?\n The folder img does not let you add files "
       "(Permission denied): the new image is written beside the old one before it replaces it.\n"},
      // Replacing it by a rename would take root's image away from root.
      {"another user's image the user may not write", true,
       [] {
         write_file("out.fds", "the image the user had");
         return chmod("out.fds", 0644) == 0;
       },
       "out.fds\n", "Error opening out.fds.\n Spelling? Write-protected?\n You may not write out.fds (Permission denied).\n"},
      {"a folder that does not exist", true, [] { return true; }, "nodir/out.fds\n",
       "Error opening nodir/out.fds.\n Spelling? Write-protected?\n The folder nodir does not exist.\n"},
      // A drop folder could not be held against other runs.
      {"a folder the user may write but not read", true,
       [] {
         std::filesystem::create_directory("drop");
         write_file("drop/out.fds", "the image the user had");
         return chmod("drop/out.fds", 0666) == 0 && chmod("drop", 0733) == 0;
       },
       "drop/out.fds\n", "ERROR! Cannot open the folder of drop/out.fds" + kCannotHoldTheFolder},
      {"an image that is a mount point", false,
       [] {
         write_file("out.fds", "the image the user had");
         write_file("other.fds", "another file");
         return mount("other.fds", "out.fds", nullptr, MS_BIND, nullptr) == 0;
       },
       "out.fds\n",
       "ERROR! Cannot put the new image in the place of out.fds.\n out.fds is in use by the system (Device or "
       "resource busy), as a mount point is; merge to another name.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    split_for_everyone();
    if (!row.prepare()) {
      std::cout << "  (skipped \"" << row.name << "\": this machine cannot set it up)\n";
      continue;
    }
    const auto before = folder_snapshot();
    const RunResult merged = merge_as(row.unprivileged, row.typed);
    const auto after = folder_snapshot();
    umount("out.fds");  // the mount point's row
    EXPECT_EQ(merged.status, 1);
    EXPECT_TRUE(merged.console.ends_with(row.message + kWait)) << merged.console;
    EXPECT_EQ(after, before);
  }
}

// A split in a folder the user may not use says why, and writes nothing:
// one where the user may not add files, and one the user may write but not
// read (a drop folder), which could not be held against other runs.
TEST(ImageIdentity, ASplitInAFolderTheUserMayNotUseSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder nobody may add files to takes root";
  struct Row {
    const char* name;
    mode_t mode;
    std::string ending;  // "{folder}" stands for the folder's path
  };
  const Row rows[] = {
      {"a folder the user may not add files to", 0755,
       "Error opening FILELIST.TXT.\n Is filelist.txt read-only?\n This folder does not let you add files (Permission "
       "denied); split in a folder of your own.\n"},
      {"a folder the user may write but not read", 0733, "ERROR! Cannot open {folder}" + kCannotHoldTheFolder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    write_file("game.fds", kImage);
    ASSERT_EQ(chmod(".", row.mode), 0);
    const auto before = folder_snapshot();
    const RunResult split = merge_as(true, "game.fds\n", sidecarve::run);
    EXPECT_EQ(split.status, 1);
    std::string ending = row.ending;
    if (const std::size_t at = ending.find("{folder}"); at != std::string::npos)
      ending.replace(at, 8, std::filesystem::current_path().string());
    EXPECT_TRUE(split.console.ends_with(ending + kWait)) << split.console;
    EXPECT_EQ(folder_snapshot(), before);
  }
}

}  // namespace
