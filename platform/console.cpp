#include "platform/console.h"

namespace platform {

void Console::wait() {
  if (before_wait) before_wait();
  if (wait_for_key_press) {
    await_key_press(out);
    return;
  }
  out << kWaitPrompt << '\n';
  out.flush();
}

}  // namespace platform
