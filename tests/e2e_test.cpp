// The programs themselves, run as separate processes the way a user's script
// runs them: the file name on standard input, the console captured, and
// every file compared byte for byte.
//
// By default the native builds are run. The same cases run against other
// builds of the programs through these environment variables:
//   SIDES_SIDECARVE, SIDES_SIDEBIND  the programs to run
//   SIDES_LAUNCHER                   a program to start them with (wine64)
//   SIDES_CONSOLE_CR=1               the console ends lines with CR LF, as a
//                                    Windows console does; CR LF counts as LF
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/terminal_session.h"
#include "tests/test_support.h"
#include "tests/worked_examples.h"

namespace {

using namespace std::string_literals;
using namespace testing_support;
using Files = std::map<std::string, std::string>;

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string without_added_crs(const std::string& console) {
  if (setting("SIDES_CONSOLE_CR", "0") != "1") return console;
  std::string text;
  for (std::size_t i = 0; i < console.size(); ++i)
    if (!(console[i] == '\r' && i + 1 < console.size() && console[i + 1] == '\n')) text += console[i];
  return text;
}

// The programs, found before any test leaves the folder it was started in.
const std::string kSidecarve = std::filesystem::absolute(setting("SIDES_SIDECARVE", SIDECARVE_PATH)).string();
const std::string kSidebind = std::filesystem::absolute(setting("SIDES_SIDEBIND", SIDEBIND_PATH)).string();

// The Windows helpers, when they are given: one holds a file open, one
// reads and sets a file's owner and access control list.
std::string helper_path(const char* variable) {
  const std::string path = setting(variable, "");
  return path.empty() ? path : std::filesystem::absolute(path).string();
}
const std::string kHoldFile = helper_path("SIDES_HOLD_FILE");
const std::string kFileSecurity = helper_path("SIDES_FILE_SECURITY");

const std::string& program_path(const std::string& which) {
  return which == "sidecarve" ? kSidecarve : kSidebind;
}

// In a child: becomes `which` with `arguments`, started through the
// launcher if there is one.
[[noreturn]] void become(const std::string& which, const std::vector<std::string>& arguments = {}) {
  const std::string& program = program_path(which);
  const std::string launcher = setting("SIDES_LAUNCHER", "");
  std::vector<char*> argv;
  if (!launcher.empty()) argv.push_back(const_cast<char*>(launcher.c_str()));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// In a child, under the Windows launcher: becomes `which` with the device
// NUL as its standard input, as `program < NUL` in a console does.
[[noreturn]] void become_with_nul_input(const std::string& which) {
  std::string windows_path = "Z:" + program_path(which);
  for (char& c : windows_path)
    if (c == '/') c = '\\';
  const std::string launcher = setting("SIDES_LAUNCHER", "");
  const std::string command = windows_path + " < NUL";
  execl(launcher.c_str(), launcher.c_str(), "cmd", "/c", command.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// Runs a program in the current folder, `typed` as its standard input (or,
// on Windows, the device NUL), with `arguments`.
RunResult run_program(const std::string& which, const std::string& typed, bool from_nul = false,
                      const std::vector<std::string>& arguments = {}) {
  write_file(".typed", typed);
  const pid_t child = fork();
  if (child == 0) {
    dup2(open(".typed", O_RDONLY), STDIN_FILENO);
    dup2(open(".console", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    if (from_nul) become_with_nul_input(which);
    become(which, arguments);
  }
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, without_added_crs(read_file(".console"))};
  std::filesystem::remove(".typed");
  std::filesystem::remove(".console");
  return result;
}

// Runs a program with a pseudo-terminal as its standard output, as in a
// console window, and `typed` as its standard input (so no key is awaited).
RunResult run_program_on_terminal(const std::string& which, const std::string& typed) {
  write_file(".typed", typed);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(terminal);
  unlockpt(terminal);
  const std::string side = ptsname(terminal);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int console = open(side.c_str(), O_RDWR);
    dup2(open(".typed", O_RDONLY), STDIN_FILENO);
    dup2(console, STDOUT_FILENO);
    become(which);
  }
  // Read until the program has ended and the terminal has gone quiet: a
  // launcher's helpers may hold the terminal open after it.
  std::string shown;
  int status = 0;
  bool ended = false;
  for (int quiet = 0; !ended || quiet < 5;) {
    pollfd output{terminal, POLLIN, 0};
    char chunk[4096];
    ssize_t got = 0;
    if (poll(&output, 1, 100) > 0 && (got = read(terminal, chunk, sizeof chunk)) > 0) {
      shown.append(chunk, static_cast<std::size_t>(got));
      quiet = 0;
    } else {
      ++quiet;
    }
    if (!ended && waitpid(child, &status, WNOHANG) == child) ended = true;
  }
  close(terminal);
  std::filesystem::remove(".typed");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, terminal_text(shown)};
}

// Whether `pattern` appears in `text`, each '*' in it standing for any one byte.
bool shows(const std::string& text, const std::string& pattern) {
  for (std::size_t start = 0; start + pattern.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < pattern.size() && (pattern[i] == '*' || pattern[i] == text[start + i])) ++i;
    if (i == pattern.size()) return true;
  }
  return false;
}

// `text` with "{folder}" replaced by the current folder as the programs
// under test name it: under the Windows launcher, as drive Z: shows it.
std::string as_the_programs_name_this_folder(const std::string& text) {
  if (setting("SIDES_LAUNCHER", "").empty()) return with_current_folder(text);
  std::string folder = "Z:" + std::filesystem::current_path().string();
  for (char& c : folder)
    if (c == '/') c = '\\';
  std::string shown = text;
  for (std::size_t at = shown.find("{folder}"); at != std::string::npos; at = shown.find("{folder}", at + folder.size()))
    shown.replace(at, 8, folder);
  return shown;
}

struct Step {
  const char* program;
  std::string typed;
  int status;
  std::string console;  // the whole console; empty: not compared
  // Standard output a terminal, as a console window is: `console` is then a
  // piece of what it shows (terminal_text), each '*' any one byte.
  bool on_terminal = false;
  // Windows only: standard input the device NUL instead of `typed`.
  bool from_nul = false;
};

struct Case {
  std::string name;
  Files given;
  std::vector<Step> steps;
  Files expected;  // files afterwards, byte for byte
  std::vector<std::string> absent;
  std::function<void()> prepare = [] {};  // after the given files are written
};

std::vector<Case> cases() {
  std::vector<Case> all;
  const DiskSide a = example_side_a(), b = example_side_b();

  const std::string hidden_console =
      kSplitBanner + "HEADER\nMAKER:1\nABC \nVERSION 0\nSIDE 0\nDISK 0\nERROR 9 0\nERROR 10 0\n"
      "Boot file f\nUnknown \n\xff \xff \xff \xff \xff \nRelease \nY(1)(2)\nCreated \nI a \0 \n"s +
      "Unknown \n(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)\nFILE COUNT:2\n" +
      hidden_file_transcript(kWait);
  all.push_back({"split with a hidden file", {{"game.fds", build_image({example_side_with_hidden_file()}, true)}},
                 {{"sidecarve", "game.fds\n", 0, hidden_console}},
                 {{"00.dka", std::string(32, 'b')}, {"01.dka", std::string(16, 'c')}, {"02.dka", "xyz!"}},
                 {}});

  all.push_back({"split of the worked example", {{"game.fds", build_image({a}, false)}},
                 {{"sidecarve", "game.fds\n", 0, ""}},
                 {{"filelist.txt", example_manifest_one_side()},
                  {"00.dka", a.files[0].contents}, {"01.dka", a.files[1].contents}},
                 {}});

  all.push_back({"merge of the worked example",
                 {{"filelist.txt", example_manifest_two_sides()}, {"00.dka", a.files[0].contents},
                  {"01.dka", a.files[1].contents}, {"00.dkb", b.files[0].contents}},
                 {{"sidebind", "out.fds\n", 0, kMergeBanner + kMerged}},
                 {{"out.fds", build_image({a, b}, true)}},
                 {}});

  DiskSide raw = a;
  raw.game_name = "\r\n\x05\xff";
  raw.files[1].name = "A\r\nB\0\0\x1f\xff"s;
  raw.version = 0x0D;
  all.push_back({"raw CR, LF and control bytes survive split and merge",
                 {{"game.fds", build_image({raw, b}, true)}},
                 {{"sidecarve", "game.fds\n", 0, ""}, {"sidebind", "out.fds\n", 0, kMergeBanner + kMerged}},
                 {{"out.fds", build_image({raw, b}, true)}},
                 {}});

  // Names as people have them: blanks inside, blanks around, in double
  // quotes as a file manager copies a path, after an editor's byte order
  // mark, after an empty line. The merge writes the image under the name
  // as typed, less what surrounds it.
  const std::string image_a = build_image({a}, false);
  for (const auto& [typed, image, merged] : std::vector<std::array<std::string, 3>>{
           {"Mystery Castle (Japan).fds\n", "Mystery Castle (Japan).fds", "new game.fds\n"},
           {"  \"Mystery Castle.fds\" \r\n", "Mystery Castle.fds", "\"new game.fds\"\n"},
           {"\xEF\xBB\xBFgame.fds\n", "game.fds", "\xEF\xBB\xBF  new game.fds\t\n"},
           {"\n \ngame.fds\n", "game.fds", "\nnew game.fds"},
       }) {
    all.push_back({"names: " + typed, {{image, image_a}},
                   {{"sidecarve", typed, 0, ""}, {"sidebind", merged, 0, kMergeBanner + kMerged}},
                   {{image, image_a}, {"new game.fds", image_a}},
                   {}});
  }

  all.push_back({"split: the image cannot be opened", {},
                 {{"sidecarve", "missing.fds\n", 1,
                   kSplitBanner + "Error opening file.missing.fds\n Correct spelling?\n Cannot find \"missing.fds\" in {folder}.\n" +
                       kWait}},
                 {}, {"filelist.txt"}});

  all.push_back({"merge: a data file cannot be opened: the old image stays",
                 {{"filelist.txt", example_manifest_one_side()}, {"00.dka", a.files[0].contents},
                  {"out.fds", "the image the user had"}},
                 {{"sidebind", "out.fds\n", 1,
                   kMergeBanner + "ERROR! Cannot open file 01.dka!.\n" + " Line 16 of filelist.txt is the record of 01.dka, file 2 of side a; there is no 01.dka: put it back.\n" + kWait}},
                 {{"out.fds", "the image the user had"}}, {"out.fds.sidebind-tmp"}});

  // The manifest is checked before anything else, the banner included.
  all.push_back({"merge: the manifest ends early",
                 {{"filelist.txt", example_manifest_one_side().substr(0, 150)}},
                 {{"sidebind", "out.fds\n", 1,
                   "ERROR! filelist.txt ends too early: the record of side a is cut short.\n It ends at line 12, "
                   "column 13; restore its end, or split the image again.\n" + kWait}},
                 {}, {}});

  all.push_back({"exception list takes a file from an image",
                 {{"src.fds", build_image({a, b}, true)}, {"except.txt", "src.fds\r\n01.dka       SCREEN01\r\n"},
                  {"filelist.txt", example_manifest_one_side()}, {"00.dka", "x"}, {"01.dka", "y"}},
                 {{"sidebind", "out.fds\n", 0,
                   "Exceptions list found!\n[01.dka]\nSide:a\n 01.dka differs from SCREEN01 in src.fds: it is "
                   "replaced.\n" + kMergeBanner + kMerged}},
                 {{"01.dka", a.files[0].contents}}, {}});

  all.push_back({"exception list: a name outside the folder is refused",
                 {{"src.fds", build_image({a}, true)}, {"except.txt", "src.fds\r\n..\\00.dka    SCREEN01\r\n"},
                  {"00.dka", "keep"}},
                 {{"sidebind", "out.fds\n", 1,
                   "Exceptions list found!\n[..\\00.dka]\nSide:.\n"
                   "ERROR! except.txt, line 2, column 1: ..\\00.dka is not a data file name (at least six characters, "
                   "no folder).\n  ..\\00.dka    SCREEN01\n  ^\n" +
                       kWait}},
                 {{"00.dka", "keep"}}, {"out.fds"}});

  DiskSide grown = a;
  grown.files[1].contents = std::string(65185, 'g');  // side a one byte over its 65500
  all.push_back({"merge: a side that does not fit is refused, the old image kept",
                 {{"filelist.txt", example_manifest_one_side()}, {"00.dka", a.files[0].contents},
                  {"01.dka", grown.files[1].contents}, {"out.fds", "an earlier build"}},
                 {{"sidebind", "out.fds\n", 1,
                   kMergeBanner + "ERROR! Disk side a needs 65501 bytes, 1 more than a disk side holds.\n"
                                  " Make its data files, 00.dka to 01.dka, 1 byte shorter in all.\n" + kWait}},
                 {{"out.fds", "an earlier build"}}, {}});

  const std::string two_entries = "src.fds\r\n00.dka       SCREEN01\r\nsrc.fds\r\n01.dkb       MAINPROG\r\n";
  all.push_back({"exception list: all entries or none",
                 {{"src.fds", build_image({a, b}, true)}, {"except.txt", two_entries},
                  {"filelist.txt", example_manifest_one_side()}, {"00.dka", "x"}, {"01.dka", "y"}},
                 {{"sidebind", "out.fds\n", 1,
                   "Exceptions list found!\n[00.dka]\nSide:a\n 00.dka differs from SCREEN01 in src.fds: it is replaced.\n"
                   "[01.dkb]\nSide:b\nERROR! except.txt, line 4, column 14: \"MAINPROG\" is not on side b of src.fds.\n"
                   "  01.dkb       MAINPROG\n               ^\n The side holds \"SCREEN01\".\n" + kWait}},
                 {{"00.dka", "x"}, {"01.dka", "y"}}, {"out.fds", "01.dkb"}});
  all.push_back({"exception list: data files replaced, old and new",
                 {{"src.fds", build_image({a, b}, true)},
                  {"except.txt", "src.fds\r\n00.dka       SCREEN01\r\nsrc.fds\r\n01.dka       MAINPROG\r\n"
                                 "src.fds\r\n00.dkb       SCREEN01\r\n"},
                  {"filelist.txt", example_manifest_two_sides()}, {"00.dka", "x"}, {"01.dka", "y"}},
                 {{"sidebind", "out.fds\n", 0, ""}},
                 {{"out.fds", build_image({a, b}, true)}, {"00.dkb", b.files[0].contents}},
                 {"00.dka.sidebind-old", "00.dkb.sidebind-nil", "00.dka.sidebind-new"}});
  all.push_back({"merge: the output hard-linked to a data file is refused",
                 {{"filelist.txt", example_manifest_one_side()}, {"00.dka", a.files[0].contents},
                  {"01.dka", a.files[1].contents}},
                 {{"sidebind", "out.fds\n", 1,
                   kMergeBanner + "ERROR! Writing out.fds would overwrite the data file 01.dka.\n" + kWait}},
                 {{"01.dka", a.files[1].contents}}, {},
                 [] { std::filesystem::create_hard_link("01.dka", "out.fds"); }});

  // A NUL byte in a console line must not cut off what follows it: here in
  // a file name, and in the created field's last byte.
  DiskSide nul = a;
  nul.files = {{.name = "AB\0CDEFG"s, .contents = "8 bytes!"}};
  all.push_back({"a console line with a NUL byte reaches the terminal whole, the NUL escaped",
                 {{"game.fds", build_image({nul}, false)}},
                 {{"sidecarve", "game.fds\n", 0,
                   "Created\nI a \\x00\nUnknown\n(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)(0)\n"
                   "FILE COUNT:1\nStarting files.Press any key to continue . . .\n"
                   ".FDS FILE    3b -- FILE 0 ID # 0 AB\\x00CDEFG RAM    0  SIZE    8 RAM 00.dka\n",
                   true}},
                 {{"00.dka", "8 bytes!"}}, {}});

  // Names in any language, typed through a pipe as UTF-8: split, then merged
  // into a name in another script, byte for byte.
  all.push_back({"a name in Japanese splits and merges into another",
                 {{"ゼルダ.fds", read_file(SAMPLE_PATH)}},
                 {{"sidecarve", "ゼルダ.fds\n", 0, ""}, {"sidebind", "ゼルダの伝説.fds\n", 0, ""}},
                 {{"ゼルダの伝説.fds", read_file(SAMPLE_PATH)}}, {}});
  all.push_back({"an accented name splits and merges into another",
                 {{"Café.fds", read_file(SAMPLE_PATH)}},
                 {{"sidecarve", "Café.fds\n", 0, ""}, {"sidebind", "Mélodie.fds\n", 0, ""}},
                 {{"Mélodie.fds", read_file(SAMPLE_PATH)}}, {}});

  // A path of 311 characters: a folder of 200, a name of 110.
  const std::string long_folder(200, 'f');
  const std::string long_image = long_folder + "/" + std::string(106, 'i') + ".fds";
  const std::string long_output = long_folder + "/" + std::string(106, 'o') + ".fds";
  all.push_back({"a path over 300 characters",
                 {},
                 {{"sidecarve", long_image + "\n", 0, ""}, {"sidebind", long_output + "\n", 0, ""}},
                 {{long_output, read_file(SAMPLE_PATH)}},
                 {},
                 [long_folder, long_image] {
                   std::filesystem::create_directory(long_folder);
                   write_file(long_image, read_file(SAMPLE_PATH));
                 }});

  if (!setting("SIDES_LAUNCHER", "").empty()) {
    // Data files with Windows' hidden or read-only attribute where a split
    // writes: a hidden one is written in place and stays hidden; a read-only
    // one is refused with a message that says why.
    auto attrib = [](const std::string& flags, const std::string& name) {
      return [flags, name] {
        const std::string command = setting("SIDES_LAUNCHER", "") + " cmd /c attrib " + flags + " " + name;
        ASSERT_EQ(std::system(command.c_str()), 0);
      };
    };
    const std::string first_data_file = build_image({a}, true).substr(16 + 58 + 17, a.files[0].contents.size());
    all.push_back({"a hidden data file is written in place",
                   {{"game.fds", build_image({a}, true)}, {"00.dka", "old"}},
                   {{"sidecarve", "game.fds\n", 0, ""}},
                   {{"00.dka", first_data_file}}, {}, attrib("+h", "00.dka")});
    all.push_back({"a read-only data file is refused",
                   {{"game.fds", build_image({a}, true)}, {"00.dka", "old"}},
                   {{"sidecarve", "game.fds\n", 1, ""}},
                   {{"00.dka", "old"}}, {}, attrib("+r", "00.dka")});
    // Standard input the device NUL: no name, so a failure, whose wait shows
    // the programs' own prompt and goes on at once.
    all.push_back({"standard input NUL: the wait goes on at once",
                   {},
                   {{"sidecarve", "", 1, kSplitBanner + "Error opening file.\n Correct spelling?\n No name was typed.\n" + kWait,
                     false, true}},
                   {},
                   {"filelist.txt"}});
    // Windows takes these for the data files 06.dka and 01.dkb: refused.
    for (const std::string typed : {"06.DKA", "01.dkb.", "0a.dka", "Z:01.dka"}) {
      all.push_back({"merge: the image named " + typed + " is refused on Windows",
                     {{"filelist.txt", example_manifest_one_side()}, {"00.dka", a.files[0].contents},
                      {"01.dka", a.files[1].contents}},
                     {{"sidebind", typed + "\n", 1,
                       kMergeBanner + "ERROR! " + typed +
                           " has the form of a data file name; give the image another name.\n" + kWait}},
                     {{"01.dka", a.files[1].contents}}, {"06.dka", "01.dkb", "0a.dka"}});
    }
    // Names Windows takes for something else than a new file of that name:
    // a stream of out.fds, the merger's own unfinished image (trailing dots
    // dropped, case ignored), a serial port. Refused, and nothing made.
    const std::pair<std::string, std::string> not_images[] = {
        {"out.fds:notes", "names a stream of a file, not a file"},
        {"X.SIDEBIND-TMP.", "has the form of an unfinished image's name"},
        {"COM\xC2\xB9.fds", ""},
    };
    for (const auto& [typed, why] : not_images) {
      all.push_back({"merge: the image named " + typed + " is refused on Windows",
                     {{"filelist.txt", example_manifest_one_side()}, {"00.dka", a.files[0].contents},
                      {"01.dka", a.files[1].contents}},
                     {{"sidebind", typed + "\n", 1,
                       why.empty() ? "" : kMergeBanner + "ERROR! " + typed + " " + why + "; give the image another name.\n" + kWait}},
                     {{"01.dka", a.files[1].contents}}, {"out.fds", "X.SIDEBIND-TMP", "X.SIDEBIND-TMP.sidebind-tmp"}});
    }
    // The long and the device forms of a name lead to the file its plain
    // form names, and are checked as that name: here the list's source
    // image, which the merge must not write over.
    for (const std::string prefix : {"\\\\?\\", "\\\\.\\"}) {
      const std::string typed = prefix + "{folder}\\src.fds";
      all.push_back({"merge: the image named " + typed + " is checked as src.fds",
                     {{"src.fds", build_image({a}, true)}, {"except.txt", entry("src.fds", "00.dka", "SCREEN01")},
                      {"filelist.txt", example_manifest_one_side()}, {"00.dka", a.files[0].contents},
                      {"01.dka", a.files[1].contents}},
                     {{"sidebind", typed + "\n", 1,
                       "Exceptions list found!\n[00.dka]\nSide:a\n" + kMergeBanner + "ERROR! Writing " + typed +
                           " would overwrite the image src.fds.\n" + kWait}},
                     {{"src.fds", build_image({a}, true)}, {"00.dka", a.files[0].contents}}, {}});
    }
    // Windows: the device NUL is named as a device, nothing more.
    all.push_back({"merge: NUL as the image is a device",
                   {{"filelist.txt", example_manifest_one_side()}, {"00.dka", a.files[0].contents},
                    {"01.dka", a.files[1].contents}},
                   {{"sidebind", "NUL\n", 1,
                     kMergeBanner + "Error opening NUL.\n Spelling? Write-protected?\n NUL is a device, not an image; "
                                    "give the image another name.\n" + kWait}},
                   {}, {}});
    // Windows: a device name typed for the split is refused as a device, and
    // no copy a merge keeps is taken to stand beside it ("NUL.sidebind-old"
    // is the device NUL too).
    for (const std::string typed : {"NUL", "con", "COM1.fds"}) {
      all.push_back({"split: " + typed + " as the image is a device",
                     {},
                     {{"sidecarve", typed + "\n", 1,
                       kSplitBanner + "Error opening file." + typed + "\n Correct spelling?\n " + typed +
                           " is no file: it is a device.\n" + kWait}},
                     {},
                     {"filelist.txt"}});
    }
    // Windows: a name piped in a code page that lacks its letters arrives
    // with a ? for each; no file's name has one, and the message says why.
    const std::string garbled =
        " A ? in the name may stand for a letter that the console's code page could not carry when the name was "
        "piped in: run chcp 65001 first, or type the name when the program asks.\n";
    all.push_back({"a name garbled by the console's code page",
                   {{"filelist.txt", example_manifest_one_side()}, {"00.dka", a.files[0].contents},
                    {"01.dka", a.files[1].contents}},
                   {{"sidecarve", "???3.fds\n", 1,
                     kSplitBanner + "Error opening file.???3.fds\n Correct spelling?\n Cannot find \"???3.fds\" in "
                                    "{folder}.\n" + garbled + kWait},
                    {"sidebind", "???3.fds\n", 1,
                     kMergeBanner + "Error opening ???3.fds.\n Spelling? Write-protected?\n The system says: Invalid "
                                    "name.\n" + garbled + kWait}},
                   {}, {"???3.fds"}});
    // Windows: a drive's colon would take the data file out of the folder.
    all.push_back({"exception list: a name with a drive colon is refused on Windows",
                   {{"src.fds", build_image({a}, true)}, {"except.txt", "src.fds\r\nC:00.dka     SCREEN01\r\n"},
                    {"00.dka", "keep"}},
                   {{"sidebind", "out.fds\n", 1,
                     "Exceptions list found!\n[C:00.dka]\nSide:d\n"
                     "ERROR! except.txt, line 2, column 1: C:00.dka is not a data file name (at least six characters, "
                     "no folder).\n  C:00.dka     SCREEN01\n  ^\n" +
                         kWait}},
                   {{"00.dka", "keep"}}, {"out.fds"}});
  }

  all.push_back({"the sample image splits and merges back",
                 {{"sample.fds", read_file(SAMPLE_PATH)}},
                 {{"sidecarve", "sample.fds\n", 0, ""}, {"sidebind", "rebuilt.fds\n", 0, kMergeBanner + kMerged}},
                 {{"rebuilt.fds", read_file(SAMPLE_PATH)}}, {}});
  return all;
}

// Runs one step of a case: as a process, or in this process.
using Runner = std::function<RunResult(const Step&)>;

void run_cases(const Runner& runner) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const auto& [name, bytes] : c.given) write_file(name, bytes);
    c.prepare();
    const std::map<std::string, std::string> before = folder_snapshot();
    for (Step step : c.steps) {
      step.typed = as_the_programs_name_this_folder(step.typed);
      const RunResult run = runner(step);
      EXPECT_EQ(run.status, step.status) << step.program << "\n" << run.console;
      const std::string expected = as_the_programs_name_this_folder(step.console);
      if (step.on_terminal) {
        EXPECT_TRUE(shows(run.console, expected)) << run.console;
      } else if (!step.console.empty()) {
        EXPECT_EQ(run.console, expected);
      }
    }
    for (const auto& [name, bytes] : c.expected) {
      ASSERT_TRUE(file_exists(name)) << name;
      EXPECT_EQ(read_file(name), bytes) << name;
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(file_exists(name)) << name;
    // A run that fails leaves the user's files as they were: a merge every
    // file in the folder, a split every file it was given (what it wrote
    // before the failure stays).
    const Step& last = c.steps.back();
    if (last.status == 0) continue;
    const std::map<std::string, std::string> after = folder_snapshot();
    if (c.steps.size() == 1 && std::string(last.program) == "sidebind") {
      EXPECT_EQ(after, before);
    } else {
      for (const auto& [name, bytes] : before) EXPECT_EQ(after.contains(name) ? after.at(name) : "<gone>", bytes) << name;
    }
  }
}

TEST(EndToEnd, ProgramsAsProcesses) {
  run_cases([](const Step& step) {
    return step.on_terminal ? run_program_on_terminal(step.program, step.typed)
                            : run_program(step.program, step.typed, step.from_nul);
  });
}

// The same table through the programs' entry points, where the sanitizers
// and the debugger see every step. A terminal is a process's: those steps
// run as processes here too. Under a launcher the programs are another
// build, which only processes reach.
TEST(EndToEnd, SameCasesInProcess) {
  if (!setting("SIDES_LAUNCHER", "").empty()) GTEST_SKIP() << "the programs are another build";
  run_cases([](const Step& step) {
    if (step.on_terminal) return run_program_on_terminal(step.program, step.typed);
    return run_in_process(std::string(step.program) == "sidecarve" ? sidecarve::run : sidebind::run, step.typed);
  });
}

// The command that starts `program` in a terminal: under the launcher, if
// there is one, whose console then stands between.
std::vector<std::string> terminal_command(const std::string& program) {
  std::vector<std::string> command;
  if (!setting("SIDES_LAUNCHER", "").empty()) command.push_back(setting("SIDES_LAUNCHER", ""));
  command.push_back(program_path(program));
  return command;
}

// In a terminal (under the launcher, a real console) each program shows its
// banner and its question before it waits for the name: nothing is typed
// until the question is on the screen. A name that is not there then ends
// the run at a wait, which one key passes.
TEST(EndToEnd, QuestionShowsBeforeTheNameIsTyped) {
  const bool launched = !setting("SIDES_LAUNCHER", "").empty();
  struct Row {
    const char* program;
    const char* question;  // the banner's last line
    const char* refusal;   // what the missing name then gives
  };
  const Row rows[] = {
      {"sidecarve", " (best if filenames don't have spaces)\n", "Error opening file.missing.fds\n"},
      {"sidebind", "FDS File to write to:\n", "Error opening filelist.txt.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    ScratchDir dir;
    TerminalSession session(terminal_command(row.program));
    // A launcher may take a while to start a console.
    ASSERT_TRUE(session.await_shown(row.question, 120)) << terminal_text(session.shown());
    // A Windows console takes the terminal raw once the program reads from
    // it, and then wants CR for Enter.
    if (launched) {
      ASSERT_TRUE(session.await_raw(true));
    }
    session.type(launched ? "missing.fds\r" : "missing.fds\n");
    ASSERT_TRUE(session.await_shown(row.refusal)) << terminal_text(session.shown());
    // A console draws the prompt's closing blank as a cursor move.
    ASSERT_TRUE(session.await_shown("Press any key to continue . . .")) << terminal_text(session.shown());
    session.type(" ");
    EXPECT_EQ(session.await_end(), 1);
    EXPECT_TRUE(folder_snapshot().empty());  // the folder was empty, and is
  }
}

// In a program's terminal session: waits for its question, types `name`
// as a console sends it (CR under the launcher), and waits for the first
// wait's prompt.
void answer_and_await_wait(TerminalSession& session, const std::string& question, const std::string& name,
                           bool launched) {
  ASSERT_TRUE(session.await_shown(question, 120)) << terminal_text(session.shown());
  if (launched) {
    ASSERT_TRUE(session.await_raw(true));
  }
  session.type(name + (launched ? "\r" : "\n"));
  ASSERT_TRUE(session.await_shown("Press any key to continue . . .")) << terminal_text(session.shown());
}

// Ctrl-C at a merge's wait (a bad hex digit's report) with an exception
// list: the reports come before anything is written, so the run ends with
// nothing to clean up, and the next run is not refused. Under the launcher
// the program has a real console, whose Ctrl-C ends it as Windows ends a
// console program.
TEST(EndToEnd, CtrlCAtAMergesWaitKeepsTheOldImage) {
  const bool launched = !setting("SIDES_LAUNCHER", "").empty();
  ScratchDir dir;
  std::string manifest = example_manifest_one_side();
  manifest[10 + 26] = 'G';
  write_file("filelist.txt", manifest);
  write_file("00.dka", example_side_a().files[0].contents);
  write_file("01.dka", example_side_a().files[1].contents);
  write_file("src.fds", build_image({example_side_a()}, true));
  write_file("except.txt", "src.fds\r\n00.dka       SCREEN01\r\n");
  write_file("out.fds", "the image the user had");
  const std::map<std::string, std::string> before = folder_snapshot();
  TerminalSession session(terminal_command("sidebind"));
  ASSERT_NO_FATAL_FAILURE(answer_and_await_wait(session, "FDS File to write to:", "out.fds", launched));
  // Nothing staged at a report's wait; on Windows the folder's lock file is
  // there while the run holds the folder.
  std::map<std::string, std::string> at_wait = folder_snapshot();
  at_wait.erase("./sidecarve-sidebind.lock");
  EXPECT_TRUE(at_wait == before);
  session.type("\x03");
  const int status = session.await_end();
  // Ended at the wait, not passed by it: natively by the signal, on Windows
  // with exit status 1, which "if errorlevel 1" sees.
  EXPECT_EQ(session.shown().find("No image was written"), std::string::npos) << terminal_text(session.shown());
  EXPECT_EQ(status, launched ? 1 : 128 + SIGINT);
  EXPECT_TRUE(folder_snapshot() == before);
}

// Ctrl-C at a split's first wait ("Starting files."), in the folder of a
// split before: the split before stands as it was, and the new manifest
// written beside it so far goes with the run. Under the launcher the
// program has a real console.
TEST(EndToEnd, CtrlCAtASplitsWaitKeepsTheSplitBefore) {
  const bool launched = !setting("SIDES_LAUNCHER", "").empty();
  ScratchDir dir;
  write_file("game.fds", build_image({example_side_a()}, false));
  write_file("filelist.txt", "the manifest of the split before");
  write_file("00.dka", "a translation");
  const std::map<std::string, std::string> before = folder_snapshot();
  TerminalSession session(terminal_command("sidecarve"));
  const std::string question = "(best if filenames don't have spaces)";
  ASSERT_NO_FATAL_FAILURE(answer_and_await_wait(session, question, "game.fds", launched));
  EXPECT_TRUE(std::filesystem::exists("filelist.txt.sidecarve-new"));
  session.type("\x03");
  EXPECT_EQ(session.await_end(), launched ? 1 : 128 + SIGINT);
  std::map<std::string, std::string> after = folder_snapshot();
  after.erase("./sidecarve-sidebind.lock");  // on Windows, gone with the run's console process
  EXPECT_TRUE(after == before);
}

// The prompts a terminal shows, as text (a console draws the prompt's
// closing blank as a cursor move).
int prompts_shown(TerminalSession& session) {
  const std::string text = terminal_text(session.shown());
  const std::string prompt = "Press any key to continue . . .";
  int count = 0;
  for (std::size_t at = text.find(prompt); at != std::string::npos; at = text.find(prompt, at + 1)) ++count;
  return count;
}

// Waits for the program's own time, however slow a busy machine makes it; a
// program on time ends the wait at once.
bool await_prompts_shown(TerminalSession& session, int count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (prompts_shown(session) < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A key that sends more than one unit passes one wait: a character outside
// the basic multilingual plane, which a Windows console gives as two key
// records, one for each half of its surrogate pair; natively, four bytes.
// The split of the sample waits eight times: the emoji passes the first,
// and the next prompt stays until another key comes.
TEST(EndToEnd, OneKeyOutsideTheBasicPlanePassesOneWait) {
  const bool launched = !setting("SIDES_LAUNCHER", "").empty();
  ScratchDir dir;
  write_file("sample.fds", read_file(SAMPLE_PATH));
  TerminalSession session(terminal_command("sidecarve"));
  ASSERT_TRUE(session.await_shown("(best if filenames don't have spaces)", 120))
      << terminal_text(session.shown());
  if (launched) {
    ASSERT_TRUE(session.await_raw(true));
  }
  session.type(launched ? "sample.fds\r" : "sample.fds\n");
  ASSERT_TRUE(await_prompts_shown(session, 1)) << terminal_text(session.shown());
  session.type("\xF0\x9F\x98\x80");  // U+1F600
  ASSERT_TRUE(await_prompts_shown(session, 2)) << terminal_text(session.shown());
  std::this_thread::sleep_for(std::chrono::milliseconds(launched ? 1500 : 300));
  EXPECT_EQ(prompts_shown(session), 2) << terminal_text(session.shown());
  for (int wait = 2; wait < 8; ++wait) {
    session.type(" ");
    ASSERT_TRUE(await_prompts_shown(session, wait + 1)) << terminal_text(session.shown());
  }
  session.type(" ");
  EXPECT_EQ(session.await_end(), 0);
}

// cmd writes `echo` into a pipe in the console's code page, which `chcp`
// sets: a name with an accent, piped so from a console window, is found.
TEST(EndToEnd, ANamePipedInTheConsoleCodePageIsFound) {
  const std::string launcher = setting("SIDES_LAUNCHER", "");
  if (launcher.empty()) GTEST_SKIP() << "code pages are the Windows build's";
  ScratchDir dir;
  std::string program = "Z:" + program_path("sidecarve");
  for (char& c : program)
    if (c == '/') c = '\\';
  const std::pair<const char*, std::string> rows[] = {
      {"850", "Café.fds"}, {"1252", "Café.fds"}, {"932", "ゼルダ.fds"}, {"65001", "ゼルダ.fds"}};
  for (const auto& [code_page, name] : rows) {
    SCOPED_TRACE(std::string(code_page) + " " + name);
    std::filesystem::remove_all(code_page);
    std::filesystem::create_directory(code_page);
    std::filesystem::current_path(code_page);
    write_file(name, read_file(SAMPLE_PATH));
    TerminalSession session(std::vector<std::string>{
        launcher, "cmd", "/c", "chcp " + std::string(code_page) + " >NUL & echo " + name + "| " + program});
    EXPECT_EQ(session.await_end(), 0) << terminal_text(session.shown());
    EXPECT_TRUE(file_exists("filelist.txt"));
    EXPECT_EQ(terminal_text(session.shown()).find("Error opening"), std::string::npos) << terminal_text(session.shown());
    std::filesystem::current_path("..");
  }
}

// An image of 28 sides: on POSIX every side splits; on Windows the 28th
// side's letter, "|", cannot stand in a file name, so the split stops before
// it with a message that names the limit, and writes nothing.
TEST(EndToEnd, SideLettersThePlatformCannotStore) {
  const bool windows = !setting("SIDES_LAUNCHER", "").empty();
  ScratchDir dir;
  std::vector<DiskSide> sides(28, example_side_b());
  const std::string image = build_image(sides, false);
  write_file("game.fds", image);
  const RunResult run = run_program("sidecarve", "game.fds\n");
  EXPECT_EQ(read_file("game.fds"), image);
  if (windows) {
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with("ERROR! Disk side 28 cannot be named: its letter \"|\" cannot stand in a file "
                                      "name on this system; at most 27 sides can be split here.\n filelist.txt "
                                      "and the data files are as they were.\n" + kWait))
        << run.console;
    EXPECT_FALSE(file_exists("00.dk{"));  // the 27th side's data file
    EXPECT_FALSE(file_exists("filelist.txt"));
  } else {
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(file_exists("00.dk|"));
  }
}

// Runs a console command of the Windows build's system (under the launcher)
// in the current folder; returns what it printed.
// What a Windows program prints, run through the launcher with `arguments`
// and no input.
std::string windows_program(std::vector<std::string> arguments) {
  const std::string launcher = setting("SIDES_LAUNCHER", "");
  arguments.insert(arguments.begin(), launcher);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(open(".console", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    execv(launcher.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string printed = read_file(".console");
  std::filesystem::remove(".console");
  return printed;
}

std::string windows_command(const std::string& command) { return windows_program({"cmd", "/c", command}); }

// The cmd commands that README.txt of the Windows zip gives, as they stand
// there, run in a batch file with both programs on the PATH: a split, a data
// file lengthened with copy /b, a read-only data file made writable, the
// merge, the exit status shown, and output sent to a file with the name
// piped, which does not wait.
TEST(EndToEnd, TheWindowsReadmesCommandsWork) {
  const std::string launcher = setting("SIDES_LAUNCHER", "");
  if (launcher.empty()) GTEST_SKIP() << "README.txt is the Windows zip's";
  const std::string readme = read_file(WINDOWS_README_PATH);
  const std::vector<std::string> commands = {
      "echo game.fds| sidecarve",        "echo %ERRORLEVEL%",       "cmd /c copy /b 00.dkb + more.bin 00.dkb",
      "attrib -r 00.dka",                "echo rebuilt.fds| sidebind", "echo game.fds| sidecarve > log.txt",
  };
  for (const std::string& command : commands) EXPECT_NE(readme.find(command), std::string::npos) << command;
  ScratchDir dir;
  write_file("game.fds", read_file(SAMPLE_PATH));
  write_file("more.bin", "more");
  const auto windows_folder = [](const std::string& program) {
    std::string path = "Z:" + std::filesystem::path(program_path(program)).parent_path().string();
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  };
  const std::string script = "@echo off\r\nset PATH=" + windows_folder("sidecarve") + ";" + windows_folder("sidebind") +
                             ";%PATH%\r\n" + commands[0] + " > split.txt\r\n" + commands[1] + "\r\n" + commands[2] +
                             " > NUL\r\nattrib +r 00.dka\r\n" + commands[3] + "\r\n" + commands[4] + " > merge.txt\r\n" +
                             commands[1] + "\r\nmkdir again\r\ncopy game.fds again > NUL\r\ncd again\r\n" + commands[5] +
                             "\r\n" + commands[1] + "\r\n";
  write_file("recipes.bat", script);
  const std::string shown = windows_command("recipes.bat");
  EXPECT_EQ(shown, "0\r\n0\r\n0\r\n");
  const std::string lengthened = read_file("00.dkb");
  EXPECT_TRUE(lengthened.ends_with("more"));
  EXPECT_NE(read_file("rebuilt.fds").find(lengthened), std::string::npos);
  EXPECT_NE(read_file("merge.txt").find("Program files merged successfully."), std::string::npos) << read_file("merge.txt");
  EXPECT_NE(read_file("again/log.txt").find("Sides 2"), std::string::npos);
}

// An image reached through a symbolic link (into an emulator's folder, say):
// the file behind the link takes the new image, and the link stays. Under
// Wine the link is a Unix one, which Wine follows without calling it a link.
TEST(EndToEnd, AnImageBehindASymbolicLinkIsReplacedThere) {
  ScratchDir dir;
  write_file("sample.fds", read_file(SAMPLE_PATH));
  ASSERT_EQ(run_program("sidecarve", "sample.fds\n").status, 0);
  std::filesystem::create_directory("emu");
  write_file("emu/game.fds", "the image the user had");
  std::filesystem::create_symlink("emu/game.fds", "out.fds");
  const RunResult merged = run_program("sidebind", "out.fds\n");
  EXPECT_EQ(merged.status, 0) << merged.console;
  EXPECT_TRUE(std::filesystem::is_symlink("out.fds"));
  EXPECT_EQ(read_file("emu/game.fds"), read_file(SAMPLE_PATH));
}

// A data file's name that is a symbolic link to another file: the file it
// leads to stays as it was. POSIX systems put a new data file in the link's
// place; under Wine, where a Unix link cannot be told from a file by the
// system's own means nor removed without the file behind it, the split
// refuses it.
TEST(EndToEnd, AFileBehindADataFilesLinkStaysAsItWas) {
  const bool launched = !setting("SIDES_LAUNCHER", "").empty();
  ScratchDir dir;
  write_file("sample.fds", read_file(SAMPLE_PATH));
  write_file("other.bin", "precious");
  std::filesystem::create_symlink("other.bin", "00.dka");
  const auto before = folder_snapshot();
  const RunResult split = run_program("sidecarve", "sample.fds\n");
  EXPECT_EQ(read_file("other.bin"), "precious");
  if (launched) {
    EXPECT_EQ(split.status, 1);
    EXPECT_NE(split.console.find("it is a link to another file that cannot be changed here"), std::string::npos)
        << split.console;
    // Refused, the split leaves every file as it was, the link included.
    EXPECT_TRUE(folder_snapshot() == before);
    EXPECT_TRUE(std::filesystem::is_symlink("00.dka"));
  } else {
    EXPECT_EQ(split.status, 0) << split.console;
    EXPECT_FALSE(std::filesystem::is_symlink("00.dka"));
  }
}

// In a folder whose own path is near Windows' old limit of 260 characters,
// every name the programs make (the staging image, the list's staged data
// files and kept copies) passes it, typed relative and short.
TEST(EndToEnd, ADeepFolderTakesShortNames) {
  ScratchDir dir;
  std::filesystem::path deep = std::filesystem::current_path();
  while (deep.string().size() < 240) deep /= std::string(std::min<std::size_t>(60, 244 - deep.string().size()), 'd');
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  const DiskSide a = example_side_a(), b = example_side_b();
  const std::string image = build_image({a, b}, true);
  write_file("src.fds", image);
  ASSERT_EQ(run_program("sidecarve", "src.fds\n").status, 0);
  write_file("00.dka", "changed");
  write_file("except.txt", entry("src.fds", "00.dka", "SCREEN01"));
  const RunResult merged = run_program("sidebind", "out.fds\n");
  EXPECT_EQ(merged.status, 0) << merged.console;
  EXPECT_EQ(read_file("out.fds"), image);
  EXPECT_EQ(read_file("00.dka"), a.files[0].contents);
  for (const char* left : {"out.fds.sidebind-tmp", "00.dka.sidebind-new", "00.dka.sidebind-old"})
    EXPECT_FALSE(file_exists(left)) << left;
}

// The current folder, typed another way as the image's folder, is one
// folder: the run holds its lock once, and the merge goes through. Through
// a linked folder everywhere; under the launcher through a second drive
// letter too, as SUBST gives one.
TEST(EndToEnd, OneFolderTypedAnotherWayIsTakenOnce) {
  const bool launched = !setting("SIDES_LAUNCHER", "").empty();
  ScratchDir dir;
  std::filesystem::create_directory("t3");
  std::filesystem::create_directory_symlink("t3", "t3link");
  std::vector<std::string> spellings = {launched ? "..\\t3link\\out.fds" : "../t3link/out.fds"};
  const char* prefix = std::getenv("WINEPREFIX");
  const std::filesystem::path drive =
      prefix != nullptr ? std::filesystem::path(prefix) / "dosdevices" / "q:" : std::filesystem::path();
  if (launched && prefix != nullptr && !std::filesystem::exists(std::filesystem::symlink_status(drive))) {
    std::filesystem::create_directory_symlink(std::filesystem::current_path(), drive);
    spellings.push_back("Q:\\t3\\out.fds");
  }
  std::filesystem::current_path("t3");
  const std::string image = build_image({example_side_a()}, false);
  write_file("game.fds", image);
  ASSERT_EQ(run_program("sidecarve", "game.fds\n").status, 0);
  for (const std::string& typed : spellings) {
    SCOPED_TRACE(typed);
    write_file("out.fds", "the image the user had");
    const RunResult merged = run_program("sidebind", typed + "\n");
    EXPECT_EQ(merged.status, 0) << merged.console;
    EXPECT_EQ(read_file("out.fds"), image);
  }
  if (!spellings.empty() && spellings.back().starts_with("Q:")) std::filesystem::remove(drive);
}

// An image typed by its 8.3 short name is the image of its long name: the
// copy that a merge killed while it wrote in place left beside the long
// name is the image as it was, kept until the new image is in, then gone.
TEST(EndToEnd, AnImageTypedByItsShortNameFindsWhatWasLeftBesideItsLongName) {
  if (setting("SIDES_LAUNCHER", "").empty()) GTEST_SKIP() << "8.3 names are the Windows build's";
  ScratchDir dir;
  const std::string image = build_image({example_side_a()}, false);
  write_file("game.fds", image);
  ASSERT_EQ(run_program("sidecarve", "game.fds\n").status, 0);
  write_file("long image name.fds", "the start of a new ima");  // part-written by the killed merge
  write_file("long image name.fds.sidebind-old", "the image the user had");
  // dir /x shows the short name before the long one.
  const std::string listing = windows_command("dir /x");
  const std::size_t line_end = listing.find(" long image name.fds\r");
  ASSERT_NE(line_end, std::string::npos) << listing;
  const std::size_t start = listing.rfind(' ', line_end - 1) + 1;
  const std::string short_name = listing.substr(start, line_end - start);
  ASSERT_NE(short_name.find('~'), std::string::npos) << listing;
  const RunResult run = run_program("sidebind", short_name + "\n");
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(read_file("long image name.fds"), image);
  EXPECT_FALSE(std::filesystem::exists("long image name.fds.sidebind-old"));
}

// A hidden image stays hidden, and keeps its owner and access control list,
// once the merge has put the new one in its place (on POSIX systems the
// owner, list and attributes are tested by image_identity_test).
TEST(EndToEnd, AHiddenImageStaysHiddenAndKeepsItsAccessControl) {
  if (setting("SIDES_LAUNCHER", "").empty()) GTEST_SKIP() << "hidden files are the Windows build's";
  ScratchDir dir;
  write_file("game.fds", build_image({example_side_a()}, false));
  ASSERT_EQ(run_program("sidecarve", "game.fds\n").status, 0);
  write_file("out.fds", "the old image");
  windows_command("attrib +h out.fds");
  ASSERT_NE(windows_command("attrib out.fds").find("H  "), std::string::npos) << "attrib +h did not hide it";
  std::string security;
  if (!kFileSecurity.empty()) {
    // Everyone may change it: a list no new file in this folder is given.
    const std::string given = windows_program({kFileSecurity, "out.fds"});
    security = windows_program({kFileSecurity, "out.fds", "D:P(A;;FA;;;WD)"});
    ASSERT_NE(security, given) << "the list was not set";
  }
  const RunResult run = run_program("sidebind", "out.fds\n");
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(read_file("out.fds"), read_file("game.fds"));
  const std::string shown = windows_command("attrib out.fds");
  EXPECT_NE(shown.find("H  "), std::string::npos) << shown;
  if (!kFileSecurity.empty()) {
    EXPECT_EQ(windows_program({kFileSecurity, "out.fds"}), security);
  }
}

// An image with a second name (a hard link in an emulator's folder, say):
// the merge writes it in place, so both names show the new image.
// Under the launcher the image is typed in the \\.\ form of its full path
// too, which names the same file, not a device.
TEST(EndToEnd, BothNamesOfAnImageShowTheNewOne) {
  std::vector<std::string> spellings = {"out.fds"};
  if (!setting("SIDES_LAUNCHER", "").empty()) spellings.push_back("\\\\.\\Z:");
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    ScratchDir dir;
    std::string typed = spelling;
    if (spelling != "out.fds") {
      for (const char c : (std::filesystem::current_path() / "out.fds").string()) typed += c == '/' ? '\\' : c;
    }
    write_file("game.fds", build_image({example_side_a()}, false));
    ASSERT_EQ(run_program("sidecarve", "game.fds\n").status, 0);
    write_file("out.fds", "the old image");
    std::filesystem::create_directory("emulator");
    std::filesystem::create_hard_link("out.fds", "emulator/game.fds");
    const RunResult run = run_program("sidebind", typed + "\n");
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(read_file("out.fds"), read_file("game.fds"));
    EXPECT_EQ(read_file("emulator/game.fds"), read_file("game.fds"));
    EXPECT_EQ(std::filesystem::hard_link_count("out.fds"), 2u);
    EXPECT_FALSE(std::filesystem::exists("out.fds.sidebind-old"));
  }
}

// A file that another program holds open (an emulator its image, an editor
// a data file) is named as open in another program. Each program tries for
// a second, then changes nothing.
TEST(EndToEnd, AFileOpenInAnotherProgramIsNamed) {
  if (setting("SIDES_LAUNCHER", "").empty() || kHoldFile.empty())
    GTEST_SKIP() << "sharing modes are the Windows build's (SIDES_HOLD_FILE names the helper)";
  struct Row {
    const char* program;
    const char* typed;
    const char* held;
    std::string ending;
  };
  const Row rows[] = {
      {"sidebind", "out.fds\n", "out.fds",
       "ERROR! Cannot put the new image in the place of out.fds.\n out.fds is open in another program; close it "
       "and merge again.\n"},
      {"sidecarve", "game.fds\n", "01.dka",
       "Cannot save to file 01.dka\n Read-only set? Not enough disk space?\n 01.dka is open in another program; "
       "close it and split again.\n filelist.txt and the data files are as they were.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    ScratchDir dir;
    write_file("game.fds", build_image({example_side_a()}, false));
    if (std::string(row.program) == "sidebind") {
      ASSERT_EQ(run_program("sidecarve", "game.fds\n").status, 0);
      write_file("out.fds", "the old image");
    } else {
      write_file("01.dka", "the data file being edited");
    }
    const auto before = folder_snapshot();
    int to_holder[2], from_holder[2];
    ASSERT_EQ(pipe(to_holder), 0);
    ASSERT_EQ(pipe(from_holder), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(to_holder[0], STDIN_FILENO);
      dup2(from_holder[1], STDOUT_FILENO);
      close(to_holder[1]);
      close(from_holder[0]);
      const std::string launcher = setting("SIDES_LAUNCHER", "");
      execl(launcher.c_str(), launcher.c_str(), kHoldFile.c_str(), row.held, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_holder[0]);
    close(from_holder[1]);
    char said[5] = {};
    ASSERT_EQ(read(from_holder[0], said, 4), 4);
    ASSERT_EQ(std::string(said), "held");
    const RunResult run = run_program(row.program, row.typed);
    close(to_holder[1]);  // the holder lets go
    close(from_holder[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.console.ends_with(row.ending + kWait)) << run.console;
    const auto after = folder_snapshot();
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : after) EXPECT_TRUE(before.contains(name) && before.at(name) == bytes) << name;
  }
}

// The command line: none runs as ever; help and version answer without a
// wait; anything else is refused with a wait and exit status 2.
TEST(EndToEnd, Arguments) {
  const bool windows = !setting("SIDES_LAUNCHER", "").empty();
  struct Row {
    std::string program;
    std::vector<std::string> arguments;
    int status;
    std::string starts;  // what the console starts with
    bool waits;
  };
  std::vector<Row> rows;
  for (const std::string program : {"sidecarve", "sidebind"}) {
    const std::string refusal = program + " takes no arguments; it reads the image's name from standard input.\n";
    const std::string banner = program == "sidecarve" ? kSplitBanner : kMergeBanner;
    rows.push_back({program, {}, 1, banner, true});
    rows.push_back({program, {"--help"}, 0, "Usage: " + program + "\n", false});
    rows.push_back({program, {"-h"}, 0, "Usage: " + program + "\n", false});
    rows.push_back({program, {"/?"}, windows ? 0 : 2, windows ? "Usage: " + program + "\n" : refusal, !windows});
    rows.push_back({program, {"--version"}, 0, program + " 2.0\n", false});
    rows.push_back({program, {"--verbose"}, 2, refusal, true});
    // On Windows a file dropped on the .exe comes as its full path.
    const std::string dropped = program + " does not open a file dropped on it or named after it: it asks for the "
                                          "image's name once it runs.\nOpen a console in the image's folder, type " +
                                program + ", then the image's name when it asks. README.txt shows how.\n";
    rows.push_back({program, {"game.fds"}, 2, windows ? dropped : refusal, true});
    if (windows) rows.push_back({program, {"Z:\\game.fds"}, 2, dropped, true});
    rows.push_back({program, {"--help", "--version"}, 2, refusal, true});
  }
  for (const Row& row : rows) {
    std::string trace = row.program;
    for (const std::string& argument : row.arguments) trace += " " + argument;
    SCOPED_TRACE(trace);
    ScratchDir dir;
    write_file("game.fds", "an image the run must leave alone");
    const RunResult run = run_program(row.program, "", false, row.arguments);
    EXPECT_EQ(run.status, row.status);
    // Whatever the arguments, the folder is as it was.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"game.fds"});
    EXPECT_EQ(read_file("game.fds"), "an image the run must leave alone");
    EXPECT_TRUE(run.console.starts_with(row.starts)) << run.console;
    EXPECT_EQ(run.console.ends_with(kWait), row.waits) << run.console;
    if (row.status == 0) {
      EXPECT_TRUE(run.console.find("man " + row.program) != std::string::npos || row.arguments[0] == "--version");
    }
  }
}

}  // namespace
