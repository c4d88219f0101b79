// One key press out of a Windows console's input records. A key can arrive
// as more than one record: a character outside the basic multilingual plane
// as two key-downs, one for each half of its surrogate pair, and a
// character typed as Alt with digits on the numeric keypad as a key-down
// for each digit, then the character when Alt is let go. The wait takes
// each such key as one press, so that one key never passes two waits nor
// leaves half a character for the shell. Plain data, so that every platform
// can test it.
#pragma once

#include <cstdint>

namespace platform {

// What the wait looks at in a console input record of the key kind.
struct KeyRecord {
  bool down = false;        // pressed, not let go
  std::uint16_t key = 0;    // the virtual key code
  char16_t unit = 0;        // the UTF-16 unit it types, 0 for none
  bool alt = false;         // an Alt key is held
};

class KeyPress {
 public:
  // Takes the next record; true once a whole key press has been taken.
  bool take(const KeyRecord& record);

 private:
  bool half_character_ = false;  // a high surrogate came; its low half is to come
  bool alt_digits_ = false;      // Alt with keypad digits; the character comes as Alt is let go
};

}  // namespace platform
