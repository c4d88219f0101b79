// Whether a name reaches a data file, as each platform stores and compares
// names: both rules are plain text functions, so both run everywhere.
#include <gtest/gtest.h>

#include <string>

#include "formats/data_file_name.h"
#include "platform/name_rules.h"

namespace {

struct NameCase {
  const char* typed;
  const char* windows_part;  // what Windows stores
  bool data_file_on_windows;
  bool data_file_on_posix;
};

const NameCase kNames[] = {
    {"04.dka", "04.dka", true, true},
    {"04.DKA", "04.DKA", true, false},
    {"0a.dka", "0a.dka", true, false},
    {"04.dka.", "04.dka", true, false},
    {"04.dka. . ", "04.dka", true, false},
    {"01.dkb.", "01.dkb", true, false},
    {"Z:04.dka", "04.dka", true, false},
    {"04.dka::$DATA", "04.dka", true, false},
    {"04.dka:stream", "04.dka", true, false},
    {"C:\\games\\04.dka", "04.dka", true, false},
    {"\\\\?\\C:\\games\\04.dka", "04.dka", true, false},
    {"games/04.dka", "04.dka", true, true},
    {"game.fds", "game.fds", false, false},
    {"04.dka.fds", "04.dka.fds", false, false},
    {"4.dka", "4.dka", false, false},
    {"0G.dka", "0G.dka", false, false},
    {"", "", false, false},
};

TEST(NameRules, WhichNamesReachADataFile) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(platform::windows_name_part(c.typed), c.windows_part);
    EXPECT_EQ(formats::is_data_file_name(platform::windows_name_part(c.typed), true), c.data_file_on_windows);
    EXPECT_EQ(formats::is_data_file_name(platform::posix_name_part(c.typed), false), c.data_file_on_posix);
  }
}

}  // namespace
