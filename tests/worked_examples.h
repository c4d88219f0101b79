// The worked manifests of the two-file example image, written out by hand so
// that they do not lean on the code under test.
#pragma once

#include <string>

namespace testing_support {

using namespace std::string_literals;

inline std::string example_side_record_head(char side_digit) {
  return "[MAKER]01\r\n"
         "ABC \r\n"
         "[VERSION]00\0\r\n"
         "[SIDE]"s + side_digit + "\r\n"
         "[DISK]0\r\n"
         "[ERROR 9]00\0\r\n"
         "[ERROR 10]00\0\r\n"
         "[BOOT]0f\r\n"
         "[????]ff ff ff ff ff \r\n"
         "[RELEASE]590102\r\n"
         "[CREATED]496100\r\n"
         "[????]00000000000000000000000000000000000000\r\n"s;
}

inline const std::string kScreenRecord = "[FILE]00 [ID]00 SCREEN01 [RAM]2800 [SIZE]00e0 [TYPE]2\r\n";
inline const std::string kMainRecord = "[FILE]01 [ID]10 MAINPROG [RAM]6000 [SIZE]003c [TYPE]0\r\n";

// example_side_a() alone, without an image header: 356 bytes.
inline std::string example_manifest_one_side() {
  return "[SIDES]\x01\r\n"s + example_side_record_head('0') + "[FILES]02\r\n" + kScreenRecord +
         kMainRecord + "[DISK SPACE USED] 178 (00376)\0\r\n\r\n"s;
}

// example_side_a() and example_side_b() after an image header: 655 bytes.
inline std::string example_manifest_two_sides() {
  return "[SIDES]\x02\r\nHEADER\r\n"s +
         example_side_record_head('0') + "[FILES]02\r\n" + kScreenRecord + kMainRecord +
         "[DISK SPACE USED] 178 (00376)\0\r\n\r\n"s +
         example_side_record_head('1') + "[FILES]01\r\n" + kScreenRecord +
         "[DISK SPACE USED] 12b (00299)\0\r\n\r\n"s;
}

// What the splitter prints for example_side_with_hidden_file() in a headered
// image, from the end of its disk info on; `wait` is the wait's text.
inline std::string hidden_file_transcript(const std::string& wait) {
  return "Starting files." + wait +
         ".FDS FILE    4b -- FILE 0 ID # 0 BOOTPROG RAM 6000  SIZE   20 RAM 00.dka\n"
         ".FDS FILE    7c -- FILE 1 ID #10 CHARDATA RAM    0  SIZE   10 VRAM (TILES) 01.dka\n"
         "9c:3\n"
         "Hidden File.\n" + wait +
         ".FDS FILE    9d -- FILE 2 ID #11 EXTRA    RAM 2000  SIZE    4 VRAM (NAME TABLE) 02.dka\n"
         "b1:0\n" + wait +
         "Total Disk space used:a1(161)\n"
         "End of disk side.\n" + wait +
         "Sides 1\n" + wait;
}

}  // namespace testing_support
