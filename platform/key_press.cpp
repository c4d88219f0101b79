#include "platform/key_press.h"

namespace platform {

namespace {

// The virtual key codes the wait tells apart (the values Windows gives them).
constexpr std::uint16_t kShift = 0x10, kControl = 0x11, kAlt = 0x12, kCapsLock = 0x14, kLeftWindows = 0x5B,
                        kRightWindows = 0x5C, kNumLock = 0x90, kScrollLock = 0x91;
constexpr std::uint16_t kKeypad0 = 0x60, kKeypad9 = 0x69;
// With Num Lock off the keypad's digits arrive as these keys (Ins, End,
// Down, PgDn, Left, Clear, Right, Home, Up, PgUp).
constexpr std::uint16_t kKeypadUnlocked[] = {0x2D, 0x23, 0x28, 0x22, 0x25, 0x0C, 0x27, 0x24, 0x26, 0x21};

// Keys that are never pressed alone to go on: Shift, Ctrl, Alt, the lock keys.
bool is_modifier(std::uint16_t key) {
  return key == kShift || key == kControl || key == kAlt || key == kCapsLock || key == kNumLock ||
         key == kScrollLock || key == kLeftWindows || key == kRightWindows;
}

bool is_keypad_digit(std::uint16_t key) {
  if (key >= kKeypad0 && key <= kKeypad9) return true;
  for (const std::uint16_t unlocked : kKeypadUnlocked)
    if (key == unlocked) return true;
  return false;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

bool KeyPress::take(const KeyRecord& record) {
  if (alt_digits_) {
    // The character typed comes with Alt let go, and ends the key.
    if (record.key != kAlt || record.down) return false;
    alt_digits_ = false;
    if (is_high_surrogate(record.unit)) {
      half_character_ = true;
      return false;
    }
    return true;
  }
  if (!record.down || is_modifier(record.key)) return false;
  if (half_character_) {
    // The low half, or whatever comes instead, ends the key.
    half_character_ = false;
    return true;
  }
  if (is_high_surrogate(record.unit)) {
    half_character_ = true;
    return false;
  }
  if (record.alt && is_keypad_digit(record.key)) {
    alt_digits_ = true;
    return false;
  }
  return true;
}

}  // namespace platform
