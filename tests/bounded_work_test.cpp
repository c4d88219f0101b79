// Hostile input costs bounded work and memory: each program runs as a
// process under a time limit and an address-space limit, on a huge file of
// random bytes, an exception list of one endless line, a name that never
// ends, and random manifests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "merge/sidebind.h"
#include "tests/image_builder.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizers' own memory hides ours
#else
constexpr bool kSanitized = false;
#endif

struct ProgramRun {
  int status = -1;      // the exit status, or -1 when a signal ended the program
  int signal = 0;       // that signal: SIGXCPU past its time, SIGSEGV or SIGABRT past its memory
  double cpu_seconds = 0;  // user and system time: the work done, however busy the machine was
  long peak_kilobytes = 0;
  std::string console;  // its standard output
};

// Runs `program` in the current folder with `input_file` as standard input,
// as a user's script would, within `seconds` of processor time (SIGXCPU ends
// it) and `memory` bytes of address space (unless the sanitizers, whose own
// reservations are far larger, are built in). Standard output goes to a
// file outside the folder.
// A file size limit, when given, comes with SIGXFSZ at its default action, as
// a shell's `ulimit -f` leaves it.
ProgramRun run_program(const char* program, const char* input_file, unsigned seconds, rlim_t memory,
                       rlim_t file_size = RLIM_INFINITY) {
  char output_name[] = "/tmp/bounded-work-XXXXXX";
  const int output = mkstemp(output_name);
  const pid_t child = fork();
  if (child == 0) {
    if (!kSanitized) {
      const rlimit limit{memory, memory};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (file_size != RLIM_INFINITY) {
      const rlimit limit{file_size, file_size};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, SIG_DFL);
    }
    // Work is bounded by processor time, which a busy machine does not
    // stretch; a program that blocks instead of working meets the alarm,
    // far enough off for a machine many times slower (both are kept
    // across exec).
    const rlimit cpu{seconds, seconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    alarm(seconds * 8);
    const int in = open(input_file, O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.peak_kilobytes = usage.ru_maxrss;
  close(output);
  run.console = read_file(output_name);
  unlink(output_name);
  return run;
}

// Both limits held: the program ended by itself, with 0 or 1, in time, and
// used less memory than `resident` at its peak (the address-space limit
// leaves room for the libraries it maps).
void expect_within_limits(const ProgramRun& run, unsigned seconds, rlim_t resident) {
  EXPECT_EQ(run.signal, 0) << "ended by a signal";
  EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
  EXPECT_LT(run.cpu_seconds, seconds);
  if (!kSanitized) {
    EXPECT_LT(static_cast<rlim_t>(run.peak_kilobytes) * 1024, resident);
  }
}

std::string random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

constexpr rlim_t kMemory = 64u << 20;  // address space
constexpr rlim_t kFewMegabytes = 16u << 20;  // resident at the peak

TEST(BoundedWork, SplitterOnAGigabyteOfRandomBytes) {
  ScratchDir dir;
  // A 1 GB image whose first 32 MB are random: more than the walk can reach
  // before it stops at the first side it cannot name, so to the splitter it
  // is no different from 1 GB of random bytes. The rest is a hole.
  write_file("random.fds", random_bytes(32u << 20, 2026));
  std::filesystem::resize_file("random.fds", 1ull << 30);
  write_file("answer.txt", "random.fds\n");
  const std::map<std::string, std::string> given = folder_snapshot();

  const ProgramRun run = run_program(SIDECARVE_PATH, "answer.txt", 30, kMemory);
  expect_within_limits(run, 30, kFewMegabytes);
  // The walk ends at the first side it cannot name, and what it wrote
  // beside the folder's files goes.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.console.ends_with("ERROR! Disk side 160 cannot be named; at most 159 sides can be split.\n"
                                    " filelist.txt and the data files are as they were.\n" + kWait));
  // The image (its size; its first 32 MB byte for byte) and the answer, and
  // nothing else.
  const std::map<std::string, std::string> after = folder_snapshot();
  EXPECT_EQ(after.size(), given.size());
  for (const auto& [name, bytes] : given) EXPECT_EQ(after.at(name), bytes) << name;
  std::string head(32u << 20, '\0');
  std::ifstream("random.fds", std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head, random_bytes(32u << 20, 2026));
}

// Lists as long as a hostile script makes them: more entries than there can
// be data files are refused before anything is written; twenty thousand
// entries for one data file write it once, from the last of them.
TEST(BoundedWork, MergerOnExceptionListsOfManyEntries) {
  const std::string image = build_image({example_side_a(), example_side_b()}, true);
  struct Row {
    const char* name;
    std::size_t entries;
    int status;
  };
  for (const Row& row : {Row{"more entries than data files", 159u * 256u + 1u, 1},
                         Row{"twenty thousand copies of one entry", 20000u, 0}}) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    write_file("game.fds", image);
    write_file("answer.txt", "game.fds\n");
    ASSERT_EQ(run_program(SIDECARVE_PATH, "answer.txt", 30, kMemory).status, 0);
    write_file("00.dka", "edited");
    std::string list;
    for (std::size_t i = 0; i < row.entries; ++i) list += entry("game.fds", "00.dka", "SCREEN01");
    write_file("except.txt", list);
    write_file("answer.txt", "out.fds\n");
    const std::map<std::string, std::string> before = folder_snapshot();
    const ProgramRun run = run_program(SIDEBIND_PATH, "answer.txt", 30, kMemory);
    expect_within_limits(run, 30, kFewMegabytes);
    EXPECT_EQ(run.status, row.status) << run.console.substr(run.console.size() - std::min<std::size_t>(run.console.size(), 300));
    if (row.status == 1) {
      EXPECT_TRUE(run.console.ends_with("ERROR! except.txt holds more than 40704 entries, more than there can be "
                                        "data files (159 sides of 256).\n" + kWait));
      EXPECT_TRUE(folder_snapshot() == before);
    } else {
      EXPECT_EQ(read_file("out.fds"), image);
    }
  }
}

TEST(BoundedWork, MergerOnAnExceptionListOfOneHugeLine) {
  ScratchDir dir;
  // 512 MB without a line end: the image name is given up on after 4096
  // characters, so memory stays small whatever the line's length.
  write_file("except.txt", "");
  std::filesystem::resize_file("except.txt", 512ull << 20);
  write_file("answer.txt", "out.fds\n");
  const std::map<std::string, std::string> before = folder_snapshot();
  const ProgramRun run = run_program(SIDEBIND_PATH, "answer.txt", 30, kMemory);
  expect_within_limits(run, 30, kFewMegabytes);
  EXPECT_EQ(folder_snapshot(), before);
  EXPECT_EQ(run.console,
            "Exceptions list found!\n"
            "ERROR! except.txt, line 1, column 4097: the image name is longer than 4096 characters.\n  " +
                std::string(120, '.') + "\n" + std::string(101, ' ') + "^\n" + kWait);
}

// Standard input that never ends and holds no blank: each program reads the
// name up to its limit, refuses it and ends.
TEST(BoundedWork, ANameThatNeverEnds) {
  for (const char* program : {SIDECARVE_PATH, SIDEBIND_PATH}) {
    SCOPED_TRACE(program);
    ScratchDir dir;
    const ProgramRun run = run_program(program, "/dev/zero", 10, kMemory);
    expect_within_limits(run, 10, kFewMegabytes);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::filesystem::is_empty("."));  // nothing written
  }
}

// Random manifests, some asking for every side a manifest can: each merge
// ends in time and memory, and says it succeeded exactly when it did.
TEST(BoundedWork, MergerOnRandomManifests) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    ScratchDir dir;
    std::string manifest = random_bytes(64 * 1024, seed);
    if (seed % 2) manifest[7] = '\xff';  // as many sides as a manifest can ask for
    write_file("filelist.txt", manifest);
    write_file("00.dka", "data");
    write_file("answer.txt", "out.fds\n");
    const std::map<std::string, std::string> before = folder_snapshot();
    const ProgramRun run = run_program(SIDEBIND_PATH, "answer.txt", 10, kMemory);
    expect_within_limits(run, 10, kFewMegabytes);
    EXPECT_EQ(run.status == 0, run.console.ends_with("Program files merged successfully.\n" + kWait));
    // A merge that ends with 1 leaves the folder as it was, one that
    // reported bad hex digits too.
    std::map<std::string, std::string> after = folder_snapshot();
    if (run.status == 0) after.erase("./out.fds");
    EXPECT_EQ(after, before);
  }
}

// A file size limit (ulimit -f) is a full disk to both programs: the write
// past it fails with a message naming the file and exit status 1, never a
// silent end by SIGXFSZ; a merge leaves the old image and no staging file.
TEST(BoundedWork, AFileSizeLimitIsAFailedWrite) {
  ScratchDir dir;
  write_file("game.fds", read_file(SAMPLE_PATH));
  write_file("answer.txt", "game.fds\n");
  const ProgramRun split = run_program(SIDECARVE_PATH, "answer.txt", 30, kMemory, 1024);
  EXPECT_EQ(split.signal, 0);
  EXPECT_EQ(split.status, 1);
  EXPECT_NE(split.console.find("01.dka"), std::string::npos) << split.console;
  EXPECT_TRUE(split.console.ends_with(kWait)) << split.console;
  EXPECT_TRUE(read_file("game.fds") == read_file(SAMPLE_PATH));  // what a split keeps of what it was given

  ASSERT_EQ(run_program(SIDECARVE_PATH, "answer.txt", 30, kMemory).status, 0);
  write_file("out.fds", "the image the user had");
  write_file("answer.txt", "out.fds\n");
  const auto before = folder_snapshot();
  const ProgramRun merge = run_program(SIDEBIND_PATH, "answer.txt", 30, kMemory, 100 * 1024);
  EXPECT_EQ(merge.signal, 0);
  EXPECT_EQ(merge.status, 1);
  EXPECT_NE(merge.console.find("Error writing out.fds.\n Not enough disk space?\n"), std::string::npos)
      << merge.console;
  // The old image, and no staging file cut short beside it.
  EXPECT_TRUE(folder_snapshot() == before);
}

}  // namespace
