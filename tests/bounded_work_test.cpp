// Hostile input costs bounded work and memory: a huge file of random bytes
// given to the splitter, random manifests given to the merger.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "merge/sidebind.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizers' own memory hides ours
#else
constexpr bool kSanitized = false;
#endif

struct ProgramRun {
  int status = -1;
  double seconds = 0;
  long peak_kilobytes = 0;
};

// Runs `program` in the current folder with `input_file` as standard input
// and standard output thrown away, as a user's script would; with
// `memory_limit`, it cannot have more address space than that.
ProgramRun run_program(const char* program, const char* input_file, rlim_t memory_limit = 0) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (memory_limit != 0) {
      const rlimit limit{memory_limit, memory_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    const int in = open(input_file, O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kilobytes = usage.ru_maxrss;
  return run;
}

std::string random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

TEST(BoundedWork, SplitterOnAGigabyteOfRandomBytes) {
  ScratchDir dir;
  // A 1 GB image whose first 32 MB are random: more than the walk can reach
  // before it stops at the first side it cannot name, so to the splitter it
  // is no different from 1 GB of random bytes. The rest is a hole.
  write_file("random.fds", random_bytes(32u << 20, 2026));
  std::filesystem::resize_file("random.fds", 1ull << 30);
  write_file("answer.txt", "random.fds\n");

  const ProgramRun run = run_program(SIDECARVE_PATH, "answer.txt");
  EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
  EXPECT_LT(run.seconds, 30.0);
  if (!kSanitized) {
    EXPECT_LT(run.peak_kilobytes, 16 * 1024);
  }
  const std::string manifest = read_file("filelist.txt");
  EXPECT_GT(manifest.size(), 1000u);
}

TEST(BoundedWork, MergerOnAnExceptionListOfOneHugeLine) {
  ScratchDir dir;
  // 512 MB without a line end: the image name is given up on after 4096
  // characters, so memory stays small whatever the line's length.
  write_file("except.txt", "");
  std::filesystem::resize_file("except.txt", 512ull << 20);
  write_file("answer.txt", "out.fds\n");
  const ProgramRun run = run_program(SIDEBIND_PATH, "answer.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.seconds, 30.0);
  if (!kSanitized) {
    EXPECT_LT(run.peak_kilobytes, 16 * 1024);
  }
}

// Standard input that never ends and holds no blank: each program reads the
// name up to its limit, refuses it and ends, within a small memory limit.
TEST(BoundedWork, ANameThatNeverEnds) {
  for (const char* program : {SIDECARVE_PATH, SIDEBIND_PATH}) {
    SCOPED_TRACE(program);
    ScratchDir dir;
    const ProgramRun run = run_program(program, "/dev/zero", kSanitized ? 0 : 64u << 20);
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(run.seconds, 10.0);
    EXPECT_TRUE(std::filesystem::is_empty("."));  // nothing written
  }
}

TEST(BoundedWork, MergerOnRandomManifests) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    ScratchDir dir;
    std::string manifest = random_bytes(64 * 1024, seed);
    if (seed % 2) manifest[7] = '\xff';  // as many sides as a manifest can ask for
    write_file("filelist.txt", manifest);
    write_file("00.dka", "data");
    const RunResult run = run_in_process(sidebind::run, "out.fds\n");
    EXPECT_TRUE(run.status == 0 || run.status == 1);
    if (run.status == 1) {
      EXPECT_NE(run.console.find("ERROR!"), std::string::npos);
    }
  }
}

}  // namespace
