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

namespace {

// Names Windows opens as devices whatever folder they are typed in; no
// program may open one just to look at it.
TEST(NameRules, WindowsDeviceNames) {
  const std::pair<const char*, bool> names[] = {
      {"CON", true},       {"nul", true},         {"NUL.fds", true},    {"com3", true},
      {"COM1.fds", true},  {"lpt9.txt", true},    {"Com1 .fds", true},  {"sub\\AUX", true},
      {"\\\\.\\COM3", true}, {"CONIN$", true},    {"COM10", false},     {"CONSOLE.fds", false},
      {"com0", true},      {"LPT0.fds", true},    {"COM", false},       {"comx", false},
      {"nul2.fds", false}, {"game.fds", false},   {"00.dka", false},    {"", false},
      // Superscript digits, which Windows reserves too, in UTF-8.
      {"COM\xC2\xB9", true}, {"lpt\xC2\xB3.fds", true}, {"COM\xC2\xB2 .txt", true},
      {"COM\xC2\xB4", false}, {"COM\xC2", false},
      // The \\?\ and \\.\ forms: a drive's, a share's or a volume's path is a
      // file's; anything else in those forms is a device.
      {"\\\\.\\C:\\x\\out.fds", false}, {"\\\\?\\C:\\x\\out.fds", false},
      {"\\\\?\\UNC\\server\\share\\out.fds", false},
      {"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\out.fds", false},
      {"\\\\?\\COM10", true}, {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\out.fds", true},
      {"\\\\.\\pipe\\x", true}, {"\\\\?\\C:\\x\\NUL", true},
  };
  for (const auto& [name, device] : names) EXPECT_EQ(platform::is_windows_device_name(name), device) << name;
}

// A colon after the drive part names a stream of a file, which a merge
// would write instead of the file.
TEST(NameRules, WindowsStreamNames) {
  const std::pair<const char*, bool> names[] = {
      {"out.fds:notes", true},          {"out.fds::$DATA", true},        {"C:out.fds:x", true},
      {"\\\\?\\C:\\g\\out.fds:x", true}, {"dir:sub\\out.fds", true},       {"C:out.fds", false},
      {"C:\\games\\out.fds", false},   {"\\\\?\\C:\\games\\out.fds", false}, {"//?/C:/out.fds", false},
      {"out.fds", false},               {"", false},
  };
  for (const auto& [name, stream] : names) EXPECT_EQ(platform::names_a_windows_stream(name), stream) << name;
}

// Every form of a name that leads to one file is checked as one name.
TEST(NameRules, WindowsPlainForms) {
  const std::pair<const char*, const char*> forms[] = {
      {"\\\\?\\C:\\g\\out.fds", "C:\\g\\out.fds"},
      {"\\\\.\\Z:\\g\\out.fds", "Z:\\g\\out.fds"},
      {"//?/C:/g/out.fds", "C:/g/out.fds"},
      {"\\\\?\\UNC\\server\\share\\out.fds", "\\\\server\\share\\out.fds"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\out.fds", "\\\\server\\share\\out.fds"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},                 // a device stays one
      {"\\\\?\\Volume{1}\\out.fds", "\\\\?\\Volume{1}\\out.fds"},  // no drive to name it by
      {"\\\\.\\UNC\\server\\share", "\\\\.\\UNC\\server\\share"},
      {"C:\\g\\out.fds", "C:\\g\\out.fds"},
      {"out.fds", "out.fds"},
      {"\\\\?\\C:", "\\\\?\\C:"},
      {"", ""},
  };
  for (const auto& [typed, plain] : forms) EXPECT_EQ(platform::windows_plain_form(typed), plain) << typed;
}

TEST(NameRules, WellFormedUtf8) {
  const std::pair<std::string, bool> texts[] = {
      {"game.fds", true},          {"Caf\xc3\xa9", true},      {"\xe3\x82\xbc\xe3\x83\xab", true},
      {"\xf0\x9f\x98\x80", true},  {"Caf\xe9", false},         {"\xc3", false},
      {"\xe3\x82", false},         {"\xc0\xaf", false},        {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false}, {"\x80", false},            {"", true},
  };
  for (const auto& [text, valid] : texts) EXPECT_EQ(platform::is_valid_utf8(text), valid) << text;
}

}  // namespace
