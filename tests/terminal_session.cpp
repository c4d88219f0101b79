#include "tests/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/console.h"

namespace testing_support {

namespace {

// How long a program is waited for: generous enough for a machine ten times
// slower than a loaded one; a program that is on time ends the wait at once.
constexpr int kPatienceSeconds = 120;

template <typename Condition>
bool within_patience(Condition condition, int seconds = kPatienceSeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The state letter of a process in /proc: R, S, T (stopped), Z ...
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A shell with job control starts a foreground job with every signal at its
// default action and none blocked, whatever the shell itself inherited. The
// tests may not inherit that: run from a script in the background, say, they
// start with SIGINT and SIGQUIT ignored, and a program that keeps an ignored
// signal ignored would then never see the Ctrl-C typed at its wait.
void as_a_shell_starts_a_job() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    if (signal_number != SIGKILL && signal_number != SIGSTOP) std::signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

TerminalSession::TerminalSession(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  const std::string name = ptsname(master_);
  terminal_ = open(name.c_str(), O_RDWR | O_NOCTTY);
  tcgetattr(terminal_, &starting_);

  int report[2];
  if (pipe(report) != 0) throw std::runtime_error("no pipe");
  shell_ = fork();
  if (shell_ == 0) {
    // The stand-in for a shell: leads a session whose controlling terminal
    // is the pseudo-terminal, runs the program as its foreground job, and
    // ends as the program ended.
    setsid();
    const int console = open(name.c_str(), O_RDWR);
    dup2(console, STDIN_FILENO);
    dup2(console, STDOUT_FILENO);
    dup2(console, STDERR_FILENO);
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(STDIN_FILENO, getpid());
      as_a_shell_starts_a_job();
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    (void)!write(report[1], &job, sizeof job);
    int status = 0;
    waitpid(job, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(report[1]);
  if (read(report[0], &program_, sizeof program_) != sizeof program_) program_ = -1;
  close(report[0]);
}

TerminalSession::~TerminalSession() {
  if (shell_ > 0 && waitpid(shell_, nullptr, WNOHANG) == 0) {
    if (program_ > 0) {
      kill(program_, SIGKILL);
      kill(program_, SIGCONT);
    }
    waitpid(shell_, nullptr, 0);
  }
  close(terminal_);
  close(master_);
}

void TerminalSession::type(const std::string& keys) {
  (void)!write(master_, keys.data(), keys.size());
}

std::string TerminalSession::shown() {
  for (;;) {
    pollfd output{master_, POLLIN, 0};
    if (poll(&output, 1, 0) <= 0) break;
    char chunk[4096];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) break;
    shown_.append(chunk, static_cast<std::size_t>(got));
  }
  return shown_;
}

bool TerminalSession::await_shown(const std::string& text, int seconds) {
  return within_patience([&] { return terminal_text(shown()).find(text) != std::string::npos; }, seconds);
}

int TerminalSession::prompts() {
  const std::string text = shown();
  int count = 0;
  for (std::size_t at = text.find(platform::kWaitPrompt); at != std::string::npos;
       at = text.find(platform::kWaitPrompt, at + 1))
    ++count;
  return count;
}

bool TerminalSession::await_prompts(int count) {
  return within_patience([&] { return prompts() >= count; });
}

termios TerminalSession::settings() {
  termios now{};
  tcgetattr(terminal_, &now);
  return now;
}

bool TerminalSession::await_raw(bool raw) {
  return within_patience([&] { return ((settings().c_lflag & ICANON) == 0) == raw; });
}

int TerminalSession::unread_input() {
  int count = 0;
  ioctl(terminal_, FIONREAD, &count);
  return count;
}

void TerminalSession::signal(int signal_number) { kill(program_, signal_number); }

bool TerminalSession::await_stopped() {
  return within_patience([&] { return process_state(program_) == 'T'; });
}

int TerminalSession::await_end() {
  int status = -1;
  const bool ended = within_patience([&] { return waitpid(shell_, &status, WNOHANG) == shell_; });
  if (!ended) return -1;
  shell_ = -1;
  shown();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a terminal shows, as text: control sequences (cursor moves, colours)
// and CRs taken out, blanks at the ends of lines too, since a console may
// draw those as cursor moves.
std::string terminal_text(const std::string& shown) {
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\x1b') {
      if (i + 1 < shown.size() && shown[i + 1] == '[') {
        i += 2;
        while (i < shown.size() && !(shown[i] >= 0x40 && shown[i] <= 0x7E)) ++i;
      } else {
        ++i;
      }
    } else if (shown[i] == '\n') {
      while (!text.empty() && text.back() == ' ') text.pop_back();
      text += '\n';
    } else if (shown[i] != '\r') {
      text += shown[i];
    }
  }
  return text;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testing_support
