#include <gtest/gtest.h>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/working_names.h"

namespace {

using namespace formats;

TEST(ImageLayout, SideStartsFollowTheHeader) {
  EXPECT_EQ(side_start(0, false), 0u);
  EXPECT_EQ(side_start(0, true), 16u);
  EXPECT_EQ(side_start(1, false), 65500u);
  EXPECT_EQ(side_start(1, true), 65516u);
  EXPECT_EQ(side_start(1, true) + kFirstFileHeader, 65574u);
  EXPECT_EQ(side_start(158, true), 158u * 65500u + 16u);
}

TEST(ImageLayout, NextFileHeaderFollowsTheContents) {
  EXPECT_EQ(next_file_header(58, 0), 75u);  // a size-0 file is its code byte alone
  EXPECT_EQ(next_file_header(0x4a, 0x20), 0x7bu);
}

TEST(ImageLayout, ImageHeaderBytes) {
  const auto header = image_header(2);
  const std::uint8_t expected[16] = {'F', 'D', 'S', 0x1A, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(header[i], expected[i]) << "byte " << i;
}

TEST(ImageLayout, HeaderTests) {
  struct Case { int first_byte; bool loose; bool strict; };
  const Case cases[] = {
      {0x01, false, false}, {0x40, false, false}, {0x41, true, false},
      {'F', true, true},    {0xFF, true, false},  {-1, true, false},  // no byte at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_by_byte_above_40(c.first_byte), c.loose) << c.first_byte;
    EXPECT_EQ(header_by_letter_f(c.first_byte), c.strict) << c.first_byte;
  }
}

TEST(ImageLayout, SideLettersAndBack) {
  struct Case { unsigned index; std::uint8_t letter; };
  const Case cases[] = {{0, 'a'}, {1, 'b'}, {25, 'z'}, {26, '{'}, {158, 0xFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(side_letter(c.index), c.letter) << c.index;
    EXPECT_EQ(side_index(c.letter), static_cast<int>(c.index)) << c.index;
  }
  for (std::uint8_t below : {std::uint8_t{'A'}, std::uint8_t{'`'}, std::uint8_t{0}})
    EXPECT_EQ(side_index(below), -1) << int{below};
}

TEST(DataFileName, TwoUpperCaseDigitsAndTheSideLetter) {
  EXPECT_EQ(data_file_name(0, 'a'), "00.dka");
  EXPECT_EQ(data_file_name(10, 'a'), "0A.dka");
  EXPECT_EQ(data_file_name(160, 'b'), "A0.dkb");
  EXPECT_EQ(data_file_name(255, '{'), "FF.dk{");
  EXPECT_TRUE(is_data_file_name("0A.dkz"));
  for (const char* other : {"0a.dka", "xy.fds", "G0.dka", "0G.dka", "0A.dka0", "0A.dk", "0A-dka", "0A.dxa",
                            "0A.xka", "filelist.txt"})
    EXPECT_FALSE(is_data_file_name(other)) << other;
  // Where the file system takes any case for the same name.
  for (const char* same : {"0a.dka", "0A.DKA", "fF.Dk{"}) EXPECT_TRUE(is_data_file_name(same, true)) << same;
  for (const char* other : {"0g.dka", "0A.dkA0", "g0.DKA"}) EXPECT_FALSE(is_data_file_name(other, true)) << other;
  // Every name reads back as its number, the letters A to F among its digits.
  for (unsigned number = 0; number < 256; ++number)
    EXPECT_EQ(data_file_number(data_file_name(static_cast<std::uint8_t>(number), 'a')), number) << number;
}

// The letter rule here is Windows's, which takes no "|" in a name.
TEST(DataFileName, SidesThatCannotBeNamed) {
  const auto windows_rule = [](char c) { return c != '|'; };
  const auto any_letter = [](char) { return true; };
  EXPECT_EQ(side_naming(26, windows_rule), SideNaming::named);
  EXPECT_EQ(side_naming(27, windows_rule), SideNaming::letter_not_taken);
  EXPECT_EQ(side_naming(158, any_letter), SideNaming::named);
  EXPECT_EQ(side_naming(159, any_letter), SideNaming::past_last_letter);
}

}  // namespace

// The names both programs give their own files, read back by the one
// catalogue; where names ignore case, in any case (a later merge to X would
// take X.SIDEBIND-TMP for its leftover).
TEST(WorkingNames, EveryNameEitherProgramMakesIsReadBackAsWhatItStandsFor) {
  using formats::WorkingName;
  const struct {
    const char* name;
    bool exact, any_case;  // read as a working name
    WorkingName kind;
    const char* stands_for;
  } names[] = {
      {"x.sidebind-tmp", true, true, WorkingName::unfinished_image, "x"},
      {"X.SIDEBIND-TMP", false, true, WorkingName::unfinished_image, "X"},
      {"x.Sidebind-Old", false, true, WorkingName::kept_copy, "x"},
      {"filelist.txt.sidebind-old", true, true, WorkingName::kept_copy, "filelist.txt"},
      {"00.dka.sidebind-new", true, true, WorkingName::staged_data_file, "00.dka"},
      {"00.dka.SIDEBIND-NIL", false, true, WorkingName::absent_mark, "00.dka"},
      {"00.dka.sidecarve-new", true, true, WorkingName::split_staging, "00.dka"},
      {"x.sidebind-tm", false, false, {}, ""},
      {".sidebind-tmp", false, false, {}, ""},
      {"sidebind-tmp", false, false, {}, ""},
      {"x.sidebind-tmp.fds", false, false, {}, ""},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(formats::is_working_name(n.name), n.exact);
    const std::optional<formats::ParsedWorkingName> parsed = formats::parse_working_name(n.name, true);
    ASSERT_EQ(parsed.has_value(), n.any_case);
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, n.kind);
    EXPECT_EQ(parsed->stands_for, n.stands_for);
    if (n.exact) {
      EXPECT_EQ(formats::working_name(parsed->stands_for, parsed->kind), n.name);
    }
  }
}

// A name beside an image is cut to the longest a folder entry can have only
// where it would not fit: one that fits to the byte is kept whole, one a byte
// longer is cut, ends in the digest and fits.
TEST(WorkingNames, ANameBesideAnImageIsCutOnlyWhereItWouldNotFit) {
  const std::size_t room = formats::kLongestNamePart - formats::working_suffix(formats::WorkingName::kept_copy).size();
  const std::string fits(room, 'g'), longer(room + 1, 'g');
  EXPECT_EQ(formats::beside_image("d/" + fits, fits, formats::WorkingName::kept_copy, 0x1234abcd),
            "d/" + fits + ".sidebind-old");
  const std::string cut = formats::beside_image("d/" + longer, longer, formats::WorkingName::kept_copy, 0x1234abcd);
  EXPECT_TRUE(cut.ends_with("~1234abcd.sidebind-old")) << cut;
  EXPECT_EQ(cut.size() - 2, formats::kLongestNamePart);
}
