// Running the programs in a temporary folder and looking at what they leave.
#pragma once

#include <filesystem>
#include <functional>
#include <cstdint>
#include <istream>
#include <map>
#include <string>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace testing_support {

// A fresh folder that is the current directory while this object lives.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
bool file_exists(const std::filesystem::path& path);

// Every file under the current folder, by path, with its bytes; a link as
// "-> " and where it leads. A file over `largest` bytes is given by its size
// alone, so that a test's gigabyte of input is not read back whole.
std::map<std::string, std::string> folder_snapshot(std::uintmax_t largest = 64u << 20);

// While it lives, no file can be written past `bytes`, as on a full disk: a
// write beyond fails (the limit's signal is ignored) instead of ending us.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long saved_soft_limit_;
  void (*saved_handler_)(int);
};

// A system setting in /proc/sys (fs.protected_symlinks, say) set to
// `value` for as long as this object lives, and put back after.
class SystemSetting {
 public:
  SystemSetting(const char* path, char value);
  ~SystemSetting();
  SystemSetting(const SystemSetting&) = delete;
  SystemSetting& operator=(const SystemSetting&) = delete;
  bool set() const { return set_; }

 private:
  const char* path_;
  std::string was_;
  bool set_ = false;
};

// Runs `body` with fs.protected_symlinks at 1, then at 0, each set for the
// call alone; false, having run nothing, where the setting cannot be
// changed here.
bool with_each_symlink_protection(const std::function<void(char setting)>& body);

// `text` with each "{folder}" in it replaced by the current folder, as the
// programs' messages name it.
std::string with_current_folder(std::string text);

// What a run printed and how it ended.
struct RunResult {
  int status;
  std::string console;
};

// One exception list entry: the source image's name, then the data file
// name filled to 12 columns, a blank and the disk file's 8-byte name, each
// line ended by CR LF.
inline std::string entry(const std::string& source, const std::string& data_file, const std::string& disk_file) {
  std::string name = data_file;
  name.resize(12, ' ');
  return source + "\r\n" + name + " " + disk_file + "\r\n";
}

// The text the wait shows when no key is awaited.
inline const std::string kWait = "Press any key to continue . . . \n";

// What each program prints first, and a merge's last line and wait when it
// succeeded.
inline const std::string kSplitBanner =
    "sidecarve, Sequential File Numbering Version.\nFDS image filename\n (best if filenames don't have spaces)\n";
inline const std::string kMergeBanner = "sidebind, version 2\nFDS File to write to:\n";
inline const std::string kMerged = "Program files merged successfully.\n" + kWait;

// A program's entry point: sidecarve::run or sidebind::run.
using Program = platform::EntryPoint;

// Runs `program` in process, in the current folder, with `typed` as its
// standard input and a console that awaits no key.
RunResult run_in_process(Program program, const std::string& typed,
                         platform::FileSystem& files = platform::real_file_system());
// The same with the console going to `out`; returns the exit status.
int run_in_process(Program program, const std::string& typed, std::ostream& out,
                   platform::FileSystem& files = platform::real_file_system());

// Runs `program` in the current folder as the user `user` (and the group of
// the same number), in a child process that has given up root; 0 runs it
// in this process, as root. Needs root for any other user.
RunResult run_as_user(unsigned user, Program program, const std::string& typed);

// Runs `child` in a child process whose standard output goes to a pipe,
// then gives its exit status (-1 for a signal) and all it wrote there.
RunResult run_in_child(const std::function<void()>& child);

}  // namespace testing_support
