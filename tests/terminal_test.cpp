// The wait on a real terminal (a pseudo-terminal, the programs run as
// processes): one key press passes one wait, whatever bytes the key sends,
// and the terminal is handed back as it was however the wait ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/console.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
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

// Every signal that ends a program by default: the terminal's settings come
// back first. (SIGXFSZ is ignored from the start, so that a file size limit
// is a failed write.)
TEST_F(Wait, TerminalIsHandedBackAfterASignal) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGPIPE}) {
    SCOPED_TRACE(signal_number);
    TerminalSession session(SIDECARVE_PATH);
    start_split(session);
    session.signal(signal_number);
    EXPECT_EQ(session.await_end(), 128 + signal_number);
    EXPECT_TRUE(same_settings(session.settings(), session.starting_settings()));
  }
}

// The session stands in for a shell, which starts its foreground job with
// every signal at its default, however the tests themselves were started:
// a script that runs them in the background hands them SIGINT and SIGQUIT
// ignored, and a signal may come blocked.
TEST_F(Wait, CtrlCReachesTheProgramHoweverTheTestsWereStarted) {
  struct sigaction ignore {}, saved_int {}, saved_quit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &saved_int);
  sigaction(SIGQUIT, &ignore, &saved_quit);
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &saved_mask);
  for (const std::string& keys : {std::string("\x03"), std::string("\x1c")}) {  // Ctrl-C, Ctrl-backslash
    TerminalSession session(SIDECARVE_PATH);
    start_split(session);
    session.type(keys);
    EXPECT_EQ(session.await_end(), 128 + (keys == "\x03" ? SIGINT : SIGQUIT));
  }
  TerminalSession session(SIDECARVE_PATH);
  start_split(session);
  session.signal(SIGTERM);
  EXPECT_EQ(session.await_end(), 128 + SIGTERM);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGINT, &saved_int, nullptr);
  sigaction(SIGQUIT, &saved_quit, nullptr);
}

TEST_F(Wait, AfterStopAndContinueThePromptIsShownAgainAndAKeyTakenWithoutEcho) {
  TerminalSession session(SIDECARVE_PATH);
  start_split(session);
  session.signal(SIGTSTP);
  ASSERT_TRUE(session.await_stopped());
  // While stopped, the shell has the terminal as it was.
  EXPECT_TRUE(same_settings(session.settings(), session.starting_settings()));
  session.signal(SIGCONT);
  ASSERT_TRUE(session.await_raw(true));
  EXPECT_EQ(session.settings().c_lflag & ECHO, 0u);
  ASSERT_TRUE(session.await_prompts(2));  // shown again, no key pressed yet
  session.type("k");
  ASSERT_TRUE(session.await_prompts(3));  // the next wait's
  const std::string shown = session.shown();
  const std::string prompt = platform::kWaitPrompt;
  const std::size_t again = shown.find(prompt, shown.find(prompt) + 1) + prompt.size();
  EXPECT_EQ(shown.substr(again, 2), "\r\n");  // the key was not echoed
}

// A disk file named to switch a terminal to line drawing and hidden text,
// and to rub out a character (DEL): escaped on a terminal, every byte as it
// is into a pipe.
TEST(Console, BytesFromFilesCannotDriveTheTerminal) {
  ScratchDir dir;
  DiskSide side = example_side_a();
  side.files[0].name = "\x1b(0\x1b[8m\x7f";
  side.files[1].name = "MAIN\x1fPRG";  // the last control byte before the blank
  write_file("game.fds", build_image({side}, false));
  TerminalSession session(SIDECARVE_PATH);
  session.type("game.fds\n");
  for (int wait = 1; wait <= 4; ++wait) {
    ASSERT_TRUE(session.await_prompts(wait));
    ASSERT_TRUE(session.await_raw(true));
    session.type(" ");
  }
  EXPECT_EQ(session.await_end(), 0);
  const std::string shown = session.shown();
  EXPECT_NE(shown.find("ID # 0 \\x1B(0\\x1B[8m\\x7F RAM"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.find('\x7f'), std::string::npos);
  EXPECT_NE(shown.find("MAIN\\x1FPRG"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1f'), std::string::npos);

  const RunResult piped = run_in_process(sidecarve::run, "game.fds\n");
  EXPECT_NE(piped.console.find("ID # 0 \x1b(0\x1b[8m\x7f RAM"), std::string::npos);
}

}  // namespace
