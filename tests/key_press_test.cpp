// One key, one press: the console input records a Windows console gives for
// one key are taken whole by one wait, however many there are.
#include <gtest/gtest.h>

#include <vector>

#include "platform/key_press.h"

namespace {

using platform::KeyRecord;

constexpr std::uint16_t kAlt = 0x12, kShift = 0x10, kKeyA = 0x41, kKeypad0 = 0x60, kKeypad2 = 0x62,
                        kKeypad3 = 0x63, kInsert = 0x2D, kPacket = 0xE7;

// How many waits the records pass, each wait taking records until its key
// press is whole; and how many records the last wait left untaken.
struct Passed {
  int waits = 0;
  std::size_t left = 0;
};

Passed waits_passed(const std::vector<KeyRecord>& records) {
  Passed passed;
  platform::KeyPress key;
  for (const KeyRecord& record : records) {
    ++passed.left;
    if (key.take(record)) {
      ++passed.waits;
      passed.left = 0;
      key = platform::KeyPress();
    }
  }
  return passed;
}

KeyRecord down(std::uint16_t key, char16_t unit = 0, bool alt = false) { return {true, key, unit, alt}; }
KeyRecord up(std::uint16_t key, char16_t unit = 0, bool alt = false) { return {false, key, unit, alt}; }

TEST(KeyPress, EachKeyIsOnePressWhateverRecordsItSends) {
  struct Row {
    const char* name;
    std::vector<KeyRecord> records;
    int waits;  // passed by the records, each key's last record ending one
  };
  const Row rows[] = {
      {"a letter", {down(kKeyA, u'a'), up(kKeyA, u'a')}, 1},
      {"Shift alone, then a capital", {down(kShift), down(kKeyA, u'A', false), up(kKeyA, u'A'), up(kShift)}, 1},
      {"two letters", {down(kKeyA, u'a'), up(kKeyA, u'a'), down(kKeyA, u'a'), up(kKeyA, u'a')}, 2},
      // U+1F600 from an input method or the clipboard: one key-down per half.
      {"a character outside the basic plane",
       {down(kPacket, 0xD83D), down(kPacket, 0xDE00), up(kPacket, 0xD83D), up(kPacket, 0xDE00)}, 1},
      // Alt, 0, 2, 3, 3 on the keypad types é as Alt is let go.
      {"Alt with keypad digits",
       {down(kAlt, 0, true), down(kKeypad0, 0, true), up(kKeypad0, 0, true), down(kKeypad2, 0, true),
        up(kKeypad2, 0, true), down(kKeypad3, 0, true), up(kKeypad3, 0, true), down(kKeypad3, 0, true),
        up(kKeypad3, 0, true), up(kAlt, u'\u00e9')},
       1},
      {"Alt with keypad digits, Num Lock off",
       {down(kAlt, 0, true), down(kInsert, 0, true), up(kInsert, 0, true), up(kAlt, u'\u00e9')}, 1},
      {"Alt with a letter", {down(kAlt, 0, true), down(kKeyA, 0, true), up(kKeyA, 0, true), up(kAlt)}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Passed passed = waits_passed(row.records);
    EXPECT_EQ(passed.waits, row.waits);
  }
}

// Key-ups and modifiers pressed alone pass no wait; a key's records end its
// press only once they are all in.
TEST(KeyPress, AHalfKeyPassesNoWait) {
  EXPECT_EQ(waits_passed({down(kShift), up(kShift), up(kKeyA, u'a')}).waits, 0);
  EXPECT_EQ(waits_passed({down(kPacket, 0xD83D)}).waits, 0);
  EXPECT_EQ(waits_passed({down(kAlt, 0, true), down(kKeypad2, 0, true), up(kKeypad2, 0, true)}).waits, 0);
}

}  // namespace
