// How a run ends when it cannot go on. A step throws Failure with the message
// to show; the program's entry point catches it, puts right what it must (a
// staging file removed, the manifest closed), then shows the message and
// waits, and the run ends with exit status 1. Nothing between the throw and
// the entry point writes to the console, so the message is the run's last
// word, and its wait comes after every file is as it will stay.
#pragma once

#include <string>
#include <utility>

#include "platform/console.h"

namespace platform {

struct Failure {
  std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw Failure{std::move(message)}; }

// The end of a run that failed: its message, the wait, exit status 1.
inline int report(Console& console, const Failure& failure) {
  console.out << failure.message;
  console.wait();
  return 1;
}

}  // namespace platform
