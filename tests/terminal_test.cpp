// The wait on a real terminal (a pseudo-terminal, the programs run as
// processes): one key press passes one wait, whatever bytes the key sends,
// and the terminal is handed back as it was however the wait ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/console.h"
#include "tests/terminal_session.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// Splitting the sample waits eight times: after each side's disk info,
// after its last counted file and after its hidden file, at each side's end,
// and after the side count.
constexpr int kSampleWaits = 8;

// A session splitting the sample, at its first wait.
void start_split(TerminalSession& session) {
  session.type("sample.fds\n");
  ASSERT_TRUE(session.await_prompts(1));
  ASSERT_TRUE(session.await_raw(true));
}

class Wait : public ::testing::Test {
 protected:
  void SetUp() override { write_file("sample.fds", read_file(SAMPLE_PATH)); }
  ScratchDir dir_;
};

TEST_F(Wait, OneKeyPressPassesOneWait) {
  struct Key {
    const char* name;
    std::string bytes;
  };
  const Key keys[kSampleWaits] = {
      {"a letter", "x"},
      {"an arrow key", "\x1b[A"},
      {"F5", "\x1b[15~"},
      {"F1", "\x1bOP"},
      {"F1 on the Linux console", "\x1b[[A"},
      {"a two-byte character", "\xc3\xa9"},
      {"a three-byte character", "\xe2\x82\xac"},
      {"a four-byte character", "\xf0\x9f\x98\x80"},
  };
  TerminalSession session(SIDECARVE_PATH);
  start_split(session);
  for (int wait = 1; wait < kSampleWaits; ++wait) {
    SCOPED_TRACE(keys[wait - 1].name);
    session.type(keys[wait - 1].bytes);
    ASSERT_TRUE(session.await_prompts(wait + 1));
    ASSERT_TRUE(session.await_raw(true));
    // A key that passed more than one wait would have shown the next prompt by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(session.prompts(), wait + 1);
  }
  session.type(keys[kSampleWaits - 1].bytes);
  EXPECT_EQ(session.await_end(), 0);
  EXPECT_EQ(session.unread_input(), 0);  // nothing left over for the shell
  // No key was echoed: each prompt's line ends right after it.
  const std::string shown = session.shown();
  int clean_ends = 0;
  const std::string ended = std::string(platform::kWaitPrompt) + "\r\n";
  for (std::size_t at = shown.find(ended); at != std::string::npos; at = shown.find(ended, at + 1)) ++clean_ends;
  EXPECT_EQ(clean_ends, kSampleWaits);
  EXPECT_TRUE(same_settings(session.settings(), session.starting_settings()));
}

TEST_F(Wait, TerminalIsHandedBackAfterASignal) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    TerminalSession session(SIDECARVE_PATH);
    start_split(session);
    session.signal(signal_number);
    EXPECT_EQ(session.await_end(), 128 + signal_number);
    EXPECT_TRUE(same_settings(session.settings(), session.starting_settings()));
  }
}

TEST_F(Wait, AfterStopAndContinueAKeyIsStillTakenWithoutEcho) {
  TerminalSession session(SIDECARVE_PATH);
  start_split(session);
  session.signal(SIGTSTP);
  ASSERT_TRUE(session.await_stopped());
  // While stopped, the shell has the terminal as it was.
  EXPECT_TRUE(same_settings(session.settings(), session.starting_settings()));
  session.signal(SIGCONT);
  ASSERT_TRUE(session.await_raw(true));
  EXPECT_EQ(session.settings().c_lflag & ECHO, 0u);
  session.type("k");
  ASSERT_TRUE(session.await_prompts(2));
  const std::string shown = session.shown();
  const std::size_t first = shown.find(platform::kWaitPrompt) + std::string(platform::kWaitPrompt).size();
  EXPECT_EQ(shown.substr(first, 2), "\r\n");  // the key was not echoed
}

}  // namespace
