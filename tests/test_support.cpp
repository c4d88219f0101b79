/*
 * Gives tests a temporary working folder, process or system settings that destructors put back,
 * and ways to run a program in this process or in a forked child. In-process runs feed the typed
 * text from a string stream and collect the console in memory. A run as another user does the same
 * inside a child and sends the text back through a pipe. The current folder, file size limit and
 * signal action belong to the whole process, so objects changing the same one must be destroyed in
 * reverse order of creation.
 */
#include "tests/test_support.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

ScratchDir::ScratchDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // A name already taken makes create_directory return false, so another number is tried; other
  // failures throw.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("sides-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      break;
    }
  }
  if (path_.empty()) throw std::runtime_error("cannot make a scratch folder");
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  // The folder is left before it is removed, and the error_code overloads keep the destructor from
  // throwing.
  std::filesystem::current_path(previous_, error);
  std::filesystem::remove_all(path_, error);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::map<std::string, std::string> folder_snapshot(std::uintmax_t largest) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  // Links are tested first because is_regular_file follows them and would record the target's
  // bytes. The iterator does not descend into linked folders.
  for (const auto& entry : fs::recursive_directory_iterator("."))
    if (entry.is_symlink())
      files[entry.path().string()] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      files[entry.path().string()] = entry.file_size() > largest ? "<" + std::to_string(entry.file_size()) + " bytes>"
                                                                 : read_file(entry.path());
  return files;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Only the soft limit is lowered: the hard limit stays, so the destructor can raise the soft one
// again without privilege.
FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  saved_soft_limit_ = limit.rlim_cur;
  saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = saved_soft_limit_;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, saved_handler_);
}

int run_in_process(Program program, const std::string& typed, std::ostream& out, platform::FileSystem& files) {
  std::istringstream in(typed);
  platform::Console console{out, false};
  return program(in, console, files);
}

RunResult run_in_process(Program program, const std::string& typed, platform::FileSystem& files) {
  std::ostringstream out;
  const int status = run_in_process(program, typed, out, files);
  return {status, out.str()};
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::string with_current_folder(std::string text) {
  const std::string folder = std::filesystem::current_path().string();
  // The search resumes after the inserted path, so a folder whose own name contains the
  // 8-character marker is not expanded again.
  for (std::size_t at = text.find("{folder}"); at != std::string::npos; at = text.find("{folder}", at + folder.size()))
    text.replace(at, 8, folder);
  return text;
}

SystemSetting::SystemSetting(const char* path, char value) : path_(path), was_(read_file(path)) {
  std::FILE* file = std::fopen(path_, "w");
  // The character is buffered, so a refusal by the kernel may only appear when fclose flushes it.
  set_ = file != nullptr && std::fputc(value, file) != EOF && std::fclose(file) == 0;
}

SystemSetting::~SystemSetting() {
  if (std::FILE* file = std::fopen(path_, "w")) {
    std::fputs(was_.c_str(), file);
    std::fclose(file);
  }
}

RunResult run_in_child(const std::function<void()>& child) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    dup2(pipe_ends[1], STDOUT_FILENO);
    child();
    _exit(127);
  }
  // While the parent held this end open, its read loop would never reach end of file.
  close(pipe_ends[1]);
  RunResult run{-1, ""};
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    run.console.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  // Waiting comes after draining, since a child that filled the pipe would block and never exit.
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

RunResult run_as_user(unsigned user, Program program, const std::string& typed) {
  if (user == 0) return run_in_process(program, typed);
  // Groups are changed before the user, because giving up root first would remove the right to
  // change them.
  return run_in_child([&] {
    const gid_t group = static_cast<gid_t>(user);
    if (setgroups(1, &group) != 0 || setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0)
      _exit(99);
    // The child leaves through _exit, which flushes no streams, so the text is written straight to
    // the descriptor.
    std::ostringstream out;
    const int status = run_in_process(program, typed, out);
    const std::string text = out.str();
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) _exit(98);
    _exit(status);
  });
}

bool with_each_symlink_protection(const std::function<void(char setting)>& body) {
  for (const char setting : {'1', '0'}) {
    const SystemSetting links("/proc/sys/fs/protected_symlinks", setting);
    if (!links.set()) return false;
    body(setting);
  }
  return true;
}

}  // namespace testing_support
