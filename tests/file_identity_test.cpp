// Which volumes' file numbers are trusted, and identities from paths where
// they are not.
#include "platform/file_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(FileIdentity, WhichVolumesNumberFilesForGood) {
  struct Row {
    const char* file_system;
    std::uint64_t low, high;
    bool lasts;
  };
  const Row rows[] = {
      {"NTFS", 0x1234, 0, true}, {"ReFS", 0, 0x99, true},     {"FAT32", 0x1234, 0, false}, {"FAT", 7, 0, false},
      {"FAT16", 7, 0, false},    {"exFAT", 0x5678, 0, false}, {"NTFS", 0, 0, false},  // a network drive that gives
                                                                                      // every file 0
      {"SMB", 42, 0, true},  // any other file system is taken at its word
      {"", 42, 0, true},     // nor is a volume that cannot be asked held against it
  };
  for (const Row& row : rows)
    EXPECT_EQ(platform::file_ids_last(row.file_system, row.low, row.high), row.lasts) << row.file_system;
}

TEST(FileIdentity, PathsGiveOneIdentityEach) {
  const auto a = platform::identity_of_path(7, "\\\\?\\E:\\GAMES\\00.DKA");
  EXPECT_TRUE(a.by_path);
  EXPECT_EQ(a, platform::identity_of_path(7, "\\\\?\\E:\\GAMES\\00.DKA"));
  EXPECT_NE(a, platform::identity_of_path(7, "\\\\?\\E:\\GAMES\\01.DKA"));
  EXPECT_NE(a, platform::identity_of_path(8, "\\\\?\\E:\\GAMES\\00.DKA"));  // another volume
  // Never the identity a file number gives.
  EXPECT_NE(a, (platform::FileIdentity{7, a.index, a.index_high}));
}

TEST(FileIdentity, DigestsGoOnAcrossParts) {
  EXPECT_EQ(platform::digest_of("abcdef"), platform::digest_of("def", platform::digest_of("abc")));
  EXPECT_NE(platform::digest_of("abcdef"), platform::digest_of("abcdeg"));
  EXPECT_NE(platform::digest_of(""), platform::digest_of(std::string_view("\0", 1)));
}

}  // namespace
