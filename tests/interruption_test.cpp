// Ending a run at any wait leaves whole files: at every wait of a split but
// its last, the split before stands as it was, and the new manifest and
// data files, written beside it, hold every record and every data file
// written so far (the side count still blank); ended there, the split
// removes them. At the last wait the split is whole. At every wait of a
// merge the image's name holds the image the user had or, at the last
// wait, the whole new one.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "merge/sidebind.h"
#include "platform/console.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/terminal_session.h"
#include "tests/test_support.h"
#include "tests/worked_examples.h"

namespace {

using namespace testing_support;
using Folder = std::map<std::string, std::string>;

// The sample split, wait by wait: how long the manifest is when the wait
// begins (worked out by hand from the manifest's layout: the header line
// puts side a's record at 18; 202 positions to its first file record; 55 per
// file record; the disk space record and its line end 32 more, the empty
// line after it 2 more), and which data files are whole by then.
struct WaitPoint {
  const char* where;
  std::size_t manifest_length;
  std::set<std::string> data_files;
  bool side_count_written = false;
};

const std::vector<WaitPoint> kSampleWaits = {
    {"side a, Starting files.", 18 + 202, {}},
    {"side a, after its three counted files", 220 + 3 * 55, {"00.dka", "01.dka", "02.dka"}},
    {"side a, after its hidden file", 385 + 55, {"00.dka", "01.dka", "02.dka", "03.dka"}},
    {"side a, End of disk side.", 440 + 32, {"00.dka", "01.dka", "02.dka", "03.dka"}},
    {"side b, Starting files.", 472 + 2 + 202, {"00.dka", "01.dka", "02.dka", "03.dka"}},
    {"side b, after its file", 676 + 55, {"00.dka", "01.dka", "02.dka", "03.dka", "00.dkb"}},
    {"side b, End of disk side.", 731 + 32, {"00.dka", "01.dka", "02.dka", "03.dka", "00.dkb"}},
    {"Sides 2", 763 + 2, {"00.dka", "01.dka", "02.dka", "03.dka", "00.dkb"}, true},
};

// The split before, in the folder the sample is split into: a manifest and
// a data file edited since.
const Folder kSplitBefore = {{"filelist.txt", "the manifest of the split before"}, {"00.dka", "a translation"}};

void write_split_before() {
  for (const auto& [name, bytes] : kSplitBefore) write_file(name, bytes);
}

// Every file in the folder but the sample.
Folder folder() {
  Folder files;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename() != "sample.fds") files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

// What a complete split leaves.
Folder complete_split() {
  ScratchDir dir;
  write_file("sample.fds", read_file(SAMPLE_PATH));
  EXPECT_EQ(run_in_process(sidecarve::run, "sample.fds\n").status, 0);
  return folder();
}

// Checks that `files` is what the folder must hold at `wait`: the split
// before and the new files beside it, or at the last wait the whole split.
void expect_saved_up_to(const Folder& files, const WaitPoint& wait, const Folder& complete) {
  SCOPED_TRACE(wait.where);
  if (wait.side_count_written) {
    EXPECT_TRUE(files == complete);
    return;
  }
  const std::string suffix = ".sidecarve-new";
  Folder staged, others;
  for (const auto& [name, bytes] : files)
    (name.ends_with(suffix) ? staged[name.substr(0, name.size() - suffix.size())] : others[name]) = bytes;
  EXPECT_TRUE(others == kSplitBefore);
  ASSERT_TRUE(staged.contains("filelist.txt"));
  std::string manifest = complete.at("filelist.txt").substr(0, wait.manifest_length);
  manifest[7] = ' ';
  EXPECT_EQ(staged.at("filelist.txt"), manifest);
  std::set<std::string> data_files;
  for (const auto& [name, bytes] : staged)
    if (name != "filelist.txt") {
      data_files.insert(name);
      EXPECT_EQ(bytes, complete.at(name)) << name;  // whole
    }
  EXPECT_EQ(data_files, wait.data_files);
}

// A console stream that calls `at_prompt` each time the wait's prompt is
// written: by then the program has done what it does before a wait.
class PromptWatcher : public std::streambuf {
 public:
  explicit PromptWatcher(std::function<void()> at_prompt) : at_prompt_(std::move(at_prompt)) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_.append(s, static_cast<std::size_t>(n));
    if (text_.ends_with(platform::kWaitPrompt) || text_.ends_with(std::string(platform::kWaitPrompt) + "\n"))
      at_prompt_();
    return n;
  }

 private:
  std::function<void()> at_prompt_;
  std::string text_;
};

TEST(Interruption, EverythingWrittenIsInTheFilesAtEveryWait) {
  const Folder complete = complete_split();
  ScratchDir dir;
  write_split_before();
  write_file("sample.fds", read_file(SAMPLE_PATH));
  std::vector<Folder> at_waits;
  PromptWatcher watcher([&] { at_waits.push_back(folder()); });
  std::ostream out(&watcher);
  ASSERT_EQ(run_in_process(sidecarve::run, "sample.fds\n", out), 0);
  ASSERT_EQ(at_waits.size(), kSampleWaits.size());
  for (std::size_t i = 0; i < kSampleWaits.size(); ++i) expect_saved_up_to(at_waits[i], kSampleWaits[i], complete);
}

// A manifest whose version field holds the bad digit G: the merge reports
// it, with a wait, while the image is being built.
void merge_folder_with_bad_digit() {
  const DiskSide a = example_side_a();
  std::string manifest = example_manifest_one_side();
  manifest[10 + 26] = 'G';
  write_file("filelist.txt", "[SIDES]\x01\r\nHEADER\r\n" + manifest.substr(10));
  write_file("00.dka", a.files[0].contents);
  write_file("01.dka", a.files[1].contents);
  write_file("out.fds", "the image the user had");
}

TEST(Interruption, TheMergersImageIsOldOrWholeAtEveryWait) {
  ScratchDir dir;
  merge_folder_with_bad_digit();
  std::vector<Folder> at_waits;
  PromptWatcher watcher([&] { at_waits.push_back(folder()); });
  std::ostream out(&watcher);
  ASSERT_EQ(run_in_process(sidebind::run, "out.fds\n", out), 1);  // one report, so no success
  ASSERT_EQ(at_waits.size(), 2u);  // the bad digit's, and the last line's
  EXPECT_EQ(at_waits[0].at("out.fds"), "the image the user had");
  // A reported field replaces nothing: at the last wait the image the user
  // had is there, and the one built goes.
  EXPECT_EQ(at_waits[1].at("out.fds"), "the image the user had");
  EXPECT_FALSE(at_waits[1].contains("out.fds.sidebind-tmp"));
}

// Ctrl-C at the bad digit's wait on a terminal: the image being built goes,
// the one the user had stays.
TEST(Interruption, CtrlCAtAMergesWaitKeepsTheOldImage) {
  ScratchDir dir;
  merge_folder_with_bad_digit();
  const Folder before = folder();
  TerminalSession session(SIDEBIND_PATH);
  session.type("out.fds\n");
  ASSERT_TRUE(session.await_prompts(1));
  ASSERT_TRUE(session.await_raw(true));
  session.type("\x03");
  EXPECT_EQ(session.await_end(), 128 + SIGINT);
  EXPECT_EQ(folder(), before);
  EXPECT_TRUE(same_settings(session.settings(), session.starting_settings()));
}

// The signals that end a program, sent at the same wait: each ends the run
// as that signal does, with the image being built gone, the one the user
// had there and the terminal as it was.
TEST(Interruption, AnEndingSignalAtAMergesWaitKeepsTheOldImage) {
  // The image's folder, 40 folders deep in the last case: a staging name of
  // over 400 bytes goes too.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "folder" + std::to_string(i) + "/";
  const std::pair<int, std::string> cases[] = {{SIGTERM, ""}, {SIGHUP, ""}, {SIGQUIT, ""}, {SIGABRT, ""},
                                               {SIGUSR1, ""}, {SIGTERM, deep}};
  for (const auto& [signal_number, folder_part] : cases) {
    SCOPED_TRACE(std::string(strsignal(signal_number)) + " " + folder_part);
    ScratchDir dir;
    merge_folder_with_bad_digit();
    if (!folder_part.empty()) {
      std::filesystem::create_directories(folder_part);
      std::filesystem::rename("out.fds", folder_part + "out.fds");
    }
    const auto before = folder_snapshot();
    TerminalSession session(SIDEBIND_PATH);
    session.type(folder_part + "out.fds\n");
    ASSERT_TRUE(session.await_prompts(1));
    ASSERT_TRUE(session.await_raw(true));
    session.signal(signal_number);
    EXPECT_EQ(session.await_end(), 128 + signal_number);
    EXPECT_EQ(folder_snapshot(), before);
    EXPECT_TRUE(same_settings(session.settings(), session.starting_settings()));
  }
}

// Ctrl-C at a split's wait: before its last, the split before stands as it
// was, and what was written beside it goes; at its last, the split is whole.
TEST(Interruption, CtrlCAtAnyWaitOnATerminalLeavesWholeFiles) {
  const Folder complete = complete_split();
  for (std::size_t stop = 0; stop < kSampleWaits.size(); ++stop) {
    SCOPED_TRACE(kSampleWaits[stop].where);
    ScratchDir dir;
    write_split_before();
    write_file("sample.fds", read_file(SAMPLE_PATH));
    TerminalSession session(SIDECARVE_PATH);
    session.type("sample.fds\n");
    for (std::size_t wait = 0; wait < stop; ++wait) {
      ASSERT_TRUE(session.await_prompts(static_cast<int>(wait) + 1));
      ASSERT_TRUE(session.await_raw(true));
      session.type(" ");
    }
    ASSERT_TRUE(session.await_prompts(static_cast<int>(stop) + 1));
    ASSERT_TRUE(session.await_raw(true));
    session.type("\x03");
    EXPECT_EQ(session.await_end(), 128 + SIGINT);
    EXPECT_TRUE(folder() == (kSampleWaits[stop].side_count_written ? complete : kSplitBefore));
    EXPECT_TRUE(same_settings(session.settings(), session.starting_settings()));
    if (kSampleWaits[stop].side_count_written) {
      // The split is whole once "Sides 2" is shown: it merges back.
      ASSERT_EQ(run_in_process(sidebind::run, "back.fds\n").status, 0);
      EXPECT_EQ(read_file("back.fds"), read_file(SAMPLE_PATH));
    }
  }
}

}  // namespace
