// What the programs promise of the disk, seen in the system calls a real run
// makes: the modes files are created with, a folder read that fails made to
// fail by strace, and the order of syncs. strace records each run; the sync
// checks read the calls in their order:
// a file renamed into place was synced after its last write; the folder is
// synced after the list's renames, before any kept copy goes and before the
// image takes its place, and again once the image is in; an image written in
// place has a synced copy of itself, whose name the folder keeps, before its
// first byte is written over, and is synced before that copy goes. The file
// system in memory proves the same order in its own model; this proves the
// real one makes the calls.
//
// Without strace the checks cannot run and are skipped, saying so; in CI,
// which installs strace, that is a failure instead.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/image_builder.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// One system call as strace shows it with -y: its name, the quoted strings
// among its arguments (names), the paths of the descriptors among them, and
// what it gave back.
struct Call {
  std::string name;
  std::vector<std::string> quoted;
  std::vector<std::string> paths;
  long long result = -1;
  std::string opened;  // the path of the descriptor it gave back, if any
  std::string line;
};
using Trace = std::vector<Call>;

std::string strace_path() {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
    if (access(candidate, X_OK) == 0) return candidate;
  return "";
}

// `text` from `at`, up to the unescaped `close`; `at` moves past it.
std::string until(const std::string& text, std::size_t& at, char close) {
  std::string found;
  for (; at < text.size() && text[at] != close; ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    found += text[at];
  }
  ++at;
  return found;
}

// A path the trace shows, as the run's own folder names it: "." for the
// folder itself, a bare name for a file in it.
std::string in_folder(const std::string& path, const std::string& folder) {
  if (path == folder) return ".";
  if (path.starts_with(folder + "/")) return path.substr(folder.size() + 1);
  return path;
}

Call parse_call(const std::string& line, const std::string& folder) {
  Call call;
  call.line = line;
  std::size_t at = line.find_first_not_of("0123456789 ");
  if (at == std::string::npos) return call;
  const std::size_t open = line.find('(', at);
  // The arguments end at the last ")" before " = ", which strace may pad
  // with blanks.
  const std::size_t result = line.rfind(" = ");
  if (open == std::string::npos || result == std::string::npos) return call;
  const std::size_t equals = line.find_last_not_of(' ', result);
  if (equals == std::string::npos || line[equals] != ')') return call;
  call.name = line.substr(at, open - at);
  call.result = std::strtoll(line.c_str() + result + 3, nullptr, 10);
  if (std::size_t path = line.find('<', result); path != std::string::npos) {
    ++path;
    call.opened = in_folder(until(line, path, '>'), folder);
  }
  for (at = open + 1; at < equals;) {
    if (line[at] == '"') {
      ++at;
      call.quoted.push_back(until(line, at, '"'));
    } else if (line[at] == '<') {
      ++at;
      call.paths.push_back(in_folder(until(line, at, '>'), folder));
    } else {
      ++at;
    }
  }
  return call;
}

struct TracedRun {
  int status = -1;
  Trace calls;
  std::string console;
};

// Runs `program` in the current folder with `typed` as its standard input,
// under strace; gives its exit status, its successful calls and its console.
// `tamper`, when given, is an strace -e inject= rule: a system call made to
// fail as a failing disk would make it fail.
TracedRun traced(const char* program, const std::string& typed, const std::string& tamper = "") {
  const std::string folder = std::filesystem::current_path().string();
  const std::string log = folder + ".trace";
  write_file(folder + ".typed", typed);
  const pid_t child = fork();
  if (child == 0) {
    dup2(open((folder + ".typed").c_str(), O_RDONLY), STDIN_FILENO);
    dup2(open((folder + ".console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    // LeakSanitizer stops the world with ptrace, which strace holds: under
    // the sanitizers a traced run looks for leaks no more (the other tests
    // do).
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":detect_leaks=0").c_str(), 1);
    const std::string strace = strace_path();
    const std::string inject = "inject=" + tamper;
    // Tampering needs its call traced: getdents64, which reads a folder, is.
    std::vector<const char*> argv = {strace.c_str(), "-f", "-qq", "-y", "-s", "0", "-o", log.c_str(), "-e",
                                     "trace=openat,open,creat,write,pwrite64,writev,pwritev,ftruncate,fsync,"
                                     "fdatasync,syncfs,sync,close,rename,renameat,renameat2,unlink,unlinkat,link,"
                                     "linkat,getdents64,fstat,newfstatat"};
    if (!tamper.empty()) {
      argv.push_back("-e");
      argv.push_back(inject.c_str());
    }
    argv.push_back(program);
    argv.push_back(nullptr);
    execv(strace.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  TracedRun run;
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    Call call = parse_call(line, folder);
    if (!call.name.empty() && call.result >= 0) run.calls.push_back(std::move(call));
  }
  run.console = read_file(folder + ".console");
  std::filesystem::remove(log);
  std::filesystem::remove(folder + ".typed");
  std::filesystem::remove(folder + ".console");
  return run;
}

bool is_write(const Call& call) {
  return call.name == "write" || call.name == "pwrite64" || call.name == "writev" || call.name == "pwritev" ||
         call.name == "ftruncate";
}
bool is_sync(const Call& call) { return call.name == "fsync" || call.name == "fdatasync"; }
bool is_rename(const Call& call) { return call.name.starts_with("rename") && call.quoted.size() == 2; }
bool is_unlink(const Call& call) { return call.name.starts_with("unlink") && !call.quoted.empty(); }
bool on(const Call& call, const std::string& name) { return !call.paths.empty() && call.paths.front() == name; }

using Match = std::function<bool(const Call&)>;

// The first call in [from, to) that matches, if any.
std::optional<std::size_t> first(const Trace& calls, const Match& match, std::size_t from = 0,
                                 std::size_t to = static_cast<std::size_t>(-1)) {
  for (std::size_t i = from; i < calls.size() && i < to; ++i)
    if (match(calls[i])) return i;
  return std::nullopt;
}

std::optional<std::size_t> last(const Trace& calls, const Match& match, std::size_t to) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < calls.size() && i < to; ++i)
    if (match(calls[i])) found = i;
  return found;
}

Match write_to(const std::string& name) {
  return [name](const Call& c) { return is_write(c) && on(c, name); };
}
Match sync_of(const std::string& name) {
  return [name](const Call& c) { return is_sync(c) && on(c, name); };
}
Match folder_sync() { return sync_of("."); }
Match rename_from(const std::function<bool(const std::string&)>& from) {
  return [from](const Call& c) { return is_rename(c) && from(c.quoted[0]); };
}
Match unlink_of(const std::function<bool(const std::string&)>& which) {
  return [which](const Call& c) { return is_unlink(c) && which(c.quoted.back()); };
}

// Every file this run wrote and then renamed into place was synced after
// its last write and before the rename, on its own or with its whole file
// system (syncfs). Gives each one that was not.
std::vector<std::string> renamed_unsynced(const Trace& calls) {
  std::vector<std::string> unsynced;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!is_rename(calls[i])) continue;
    const std::string& from = calls[i].quoted[0];
    const std::optional<std::size_t> written = last(calls, write_to(from), i);
    const Match synced = [&from](const Call& c) { return (is_sync(c) && on(c, from)) || c.name == "syncfs"; };
    if (written && !first(calls, synced, *written + 1, i)) unsynced.push_back(from);
  }
  return unsynced;
}

bool ends_with_any(const std::string& name, std::initializer_list<const char*> suffixes) {
  for (const char* suffix : suffixes)
    if (name.ends_with(suffix)) return true;
  return false;
}

std::string shown(const Trace& calls) {
  std::string text;
  for (const Call& call : calls) text += call.line + "\n";
  return text;
}

class Durability : public ::testing::Test {
 protected:
  void SetUp() override {
    if (strace_path().empty()) {
      if (std::getenv("CI") != nullptr) FAIL() << "CI installs strace; it is not there";
      GTEST_SKIP() << "strace is not installed: the system calls cannot be recorded";
    }
    write_file("game.fds", build_image({example_side_a(), example_side_b()}, true));
  }
  ScratchDir dir_;
};

// A merge with a list: each new data file and the image are synced before
// their renames; the folder after the data files' renames, before the old
// data files go and before the image is renamed into place; and once more
// after that rename.
TEST_F(Durability, AMergeWithAListSyncsBeforeEachRenameAndTheFolderBetween) {
  ASSERT_EQ(traced(SIDECARVE_PATH, "game.fds\n").status, 0);
  write_file("01.dka", "an edit the list takes back");
  write_file("except.txt", entry("game.fds", "01.dka", "MAINPROG"));
  write_file("out.fds", "the image the user had");
  const TracedRun run = traced(SIDEBIND_PATH, "out.fds\n");
  ASSERT_EQ(run.status, 0) << shown(run.calls);
  EXPECT_EQ(read_file("out.fds"), read_file("game.fds"));
  const Trace& calls = run.calls;

  EXPECT_EQ(renamed_unsynced(calls), std::vector<std::string>{}) << shown(calls);
  // The new data files are made durable together, by one syncfs: none is
  // synced on its own as well, which would cost a device flush each.
  EXPECT_FALSE(first(calls, sync_of("01.dka.sidebind-new"))) << shown(calls);
  EXPECT_TRUE(first(calls, [](const Call& c) { return c.name == "syncfs"; })) << shown(calls);
  const auto data_file_in = first(calls, rename_from([](const std::string& n) { return n == "01.dka.sidebind-new"; }));
  const auto image_in = first(calls, rename_from([](const std::string& n) { return n == "out.fds.sidebind-tmp"; }));
  const auto kept_goes = first(
      calls, unlink_of([](const std::string& n) { return ends_with_any(n, {".sidebind-old", ".sidebind-nil"}); }));
  ASSERT_TRUE(data_file_in && image_in && kept_goes) << shown(calls);
  EXPECT_LT(*data_file_in, *image_in);
  const auto folder_synced = first(calls, folder_sync(), *data_file_in + 1);
  ASSERT_TRUE(folder_synced) << "the folder is never synced after the data files' renames\n" << shown(calls);
  EXPECT_LT(*folder_synced, *image_in) << shown(calls);
  EXPECT_LT(*folder_synced, *kept_goes) << shown(calls);
  EXPECT_TRUE(first(calls, folder_sync(), *image_in + 1)) << "the image's rename is never made durable\n"
                                                          << shown(calls);
}

// A split over the split before: every new file is made durable (one
// syncfs) before the first rename; the manifest is renamed in last, so that
// a split stopped on the way keeps the manifest it had; the folder is synced
// after the renames, before the first kept copy goes, and once more after
// the last goes, so that no kept copy comes back after a power cut.
TEST_F(Durability, ASplitSyncsBeforeItsRenamesPutsTheManifestLastAndSyncsItsRemovals) {
  ASSERT_EQ(traced(SIDECARVE_PATH, "game.fds\n").status, 0);
  write_file("00.dka", "an edit the split replaces");
  const TracedRun run = traced(SIDECARVE_PATH, "game.fds\n");
  ASSERT_EQ(run.status, 0) << shown(run.calls);
  const Trace& calls = run.calls;
  EXPECT_EQ(renamed_unsynced(calls), std::vector<std::string>{}) << shown(calls);
  const Match staged_in = rename_from([](const std::string& n) { return n.ends_with(".sidecarve-new"); });
  const auto first_in = first(calls, staged_in);
  const auto last_in = last(calls, staged_in, calls.size());
  ASSERT_TRUE(first_in && last_in) << shown(calls);
  EXPECT_EQ(calls[*last_in].quoted[0], "filelist.txt.sidecarve-new") << shown(calls);
  const auto synced = first(calls, [](const Call& c) { return c.name == "syncfs"; });
  ASSERT_TRUE(synced) << shown(calls);
  EXPECT_LT(*synced, *first_in) << shown(calls);
  const Match kept_goes = unlink_of([](const std::string& n) { return n.ends_with(".sidebind-old"); });
  const auto first_gone = first(calls, kept_goes);
  const auto last_gone = last(calls, kept_goes, calls.size());
  ASSERT_TRUE(first_gone && last_gone) << shown(calls);
  EXPECT_TRUE(first(calls, folder_sync(), *last_in + 1, *first_gone)) << shown(calls);
  EXPECT_TRUE(first(calls, folder_sync(), *last_gone + 1)) << "the removals are never made durable\n"
                                                            << shown(calls);
}

// A split, then a merge to an image with a second name, which is written in
// place: the merge's calls.
TracedRun merge_in_place() {
  EXPECT_EQ(traced(SIDECARVE_PATH, "game.fds\n").status, 0);
  write_file("out.fds", "the image the user had");
  std::filesystem::create_hard_link("out.fds", "second.fds");
  TracedRun run = traced(SIDEBIND_PATH, "out.fds\n");
  EXPECT_EQ(run.status, 0) << shown(run.calls);
  EXPECT_EQ(read_file("second.fds"), read_file("game.fds"));
  return run;
}

// An image with a second name is written in place: first a copy of it,
// synced with the folder that names it, then the new bytes, synced before
// the copy goes.
TEST_F(Durability, AnImageWrittenInPlaceIsCopiedAndSyncedFirstAndSyncedBeforeItsCopyGoes) {
  const TracedRun run = merge_in_place();
  const Trace& calls = run.calls;

  const std::string kept = "out.fds.sidebind-old";
  const auto overwritten = first(calls, write_to("out.fds"));
  const auto copied = last(calls, write_to(kept), calls.size());
  const auto kept_goes = first(calls, unlink_of([&](const std::string& n) { return n == kept; }));
  ASSERT_TRUE(overwritten && copied && kept_goes) << shown(calls);
  ASSERT_LT(*copied, *overwritten) << shown(calls);
  EXPECT_TRUE(first(calls, sync_of(kept), *copied + 1, *overwritten)) << "the copy is not synced first\n"
                                                                      << shown(calls);
  EXPECT_TRUE(first(calls, folder_sync(), *copied + 1, *overwritten)) << "the copy's name may not last\n"
                                                                      << shown(calls);
  const auto written = last(calls, write_to("out.fds"), calls.size());
  EXPECT_TRUE(first(calls, sync_of("out.fds"), *written + 1, *kept_goes)) << "the copy goes before the image is "
                                                                             "on the disk\n"
                                                                          << shown(calls);
}

// Written in place, the image's files of the merger's own are each opened
// once, when they are created, and read back through that descriptor; the
// image is opened for writing once, before anything is staged. Nothing put
// at one of those names meanwhile is ever read or written.
TEST_F(Durability, AnImageWrittenInPlaceOpensEachOfItsFilesOnce) {
  const TracedRun run = merge_in_place();
  const auto opens = [&run](const std::string& name, const char* flag) {
    int count = 0;
    for (const Call& c : run.calls)
      if (c.name == "openat" && c.opened == name && c.line.find(flag) != std::string::npos) ++count;
    return count;
  };
  EXPECT_EQ(opens("out.fds.sidebind-tmp", "O_"), 1) << shown(run.calls);
  EXPECT_EQ(opens("out.fds.sidebind-old", "O_"), 1) << shown(run.calls);
  EXPECT_EQ(opens("out.fds", "O_WRONLY"), 1) << shown(run.calls);
}

// Every file of the merger's own that stands for a file of the user's (a
// staged data file, the new image beside the old one, the old image's copy)
// is created open to the run's user alone, and given the bits of what it
// stands for only then: nobody reads a copy of a 0600 image, not even for a
// moment.
TEST_F(Durability, FilesOfTheMergersOwnAreCreatedOpenToTheUserAlone) {
  ASSERT_EQ(traced(SIDECARVE_PATH, "game.fds\n").status, 0);
  write_file("except.txt", entry("game.fds", "01.dka", "MAINPROG"));
  for (const bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "written in place" : "renamed into place");
    write_file("out.fds", "the image the user had");
    ASSERT_EQ(chmod("out.fds", 0600), 0);
    if (second_name) std::filesystem::create_hard_link("out.fds", "second.fds");
    const TracedRun run = traced(SIDEBIND_PATH, "out.fds\n");
    ASSERT_EQ(run.status, 0) << shown(run.calls);
    int created = 0;
    for (const Call& call : run.calls) {
      if (call.name != "openat" || call.quoted.empty() || call.line.find("O_CREAT") == std::string::npos) continue;
      if (call.quoted.front().find(".sidebind-") == std::string::npos) continue;
      EXPECT_TRUE(call.line.ends_with(", 0600) = " + std::to_string(call.result) + "<" +
                                      std::filesystem::current_path().string() + "/" + call.quoted.front() + ">"))
          << call.line;
      ++created;
    }
    // The staged data file, the new image, and the old image's copy.
    EXPECT_EQ(created, second_name ? 3 : 2) << shown(run.calls);
    EXPECT_EQ(std::filesystem::status("out.fds").permissions(), std::filesystem::perms(0600));
    std::filesystem::remove("second.fds");
  }
}

// A folder whose reading fails part-way is not taken for one whose names
// have all been read: a merge that looks for what an interrupted run left
// says it cannot, and changes nothing.
TEST_F(Durability, AFolderThatFailsToBeReadIsNoEmptyFolder) {
  ASSERT_EQ(traced(SIDECARVE_PATH, "game.fds\n").status, 0);
  write_file("out.fds", "the image the user had");
  const auto before = folder_snapshot();
  const TracedRun run = traced(SIDEBIND_PATH, "out.fds\n", "getdents64:error=EIO");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.console.find("ERROR! This folder cannot be read, to look for files that an interrupted run left.\n "
                             "The system says: Input/output error.\n"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(folder_snapshot(), before);
}

// The split writes each file as a file of its own (never through a link at
// its name, and never a file that was there: each is created anew beside
// its name) and closes it, so that a failing close is seen.
TEST_F(Durability, ASplitWritesNoFileThroughALinkAndClosesEach) {
  const TracedRun run = traced(SIDECARVE_PATH, "game.fds\n");
  ASSERT_EQ(run.status, 0) << shown(run.calls);
  std::vector<std::string> written;
  for (const Call& call : run.calls) {
    if (call.name != "openat" || call.opened.empty()) continue;
    const bool for_writing = call.line.find("O_WRONLY") != std::string::npos || call.line.find("O_RDWR") !=
                                                                                      std::string::npos;
    if (!for_writing) continue;
    const bool own_file = call.line.find("O_CREAT") != std::string::npos && call.line.find("O_EXCL") !=
                                                                                   std::string::npos;
    EXPECT_TRUE(own_file) << call.line;
    written.push_back(call.opened);
  }
  EXPECT_GE(written.size(), 4u);  // the manifest and side a's two data files, side b's one
  for (const std::string& name : written) {
    const auto opened = first(run.calls, [&](const Call& c) { return c.name == "openat" && c.opened == name; });
    ASSERT_TRUE(opened) << name;
    EXPECT_TRUE(first(run.calls, [&](const Call& c) { return c.name == "close" && on(c, name); }, *opened + 1))
        << name << " is not closed\n"
        << shown(run.calls);
  }
}

}  // namespace
