// The names the programs give their own files while they work, each the
// name of the file it stands in for and a suffix. A file of such a name is
// what a run that was killed left: no program reads it as an image, and the
// next run says what it holds, or removes it where it holds nothing of the
// user's.
//
//   IMAGE.sidebind-tmp   the new image, written beside its target and renamed
//                        into place once every byte is in
//   IMAGE.sidebind-old   the image as it was, while the new one is written
//                        into its file in place
//   DATA.sidebind-new    a data file the exception list takes afresh, until
//                        every one of them is written
//   DATA.sidebind-old    the data file it replaces, kept until all are in
//                        (the manifest too, when a split replaces it)
//   DATA.sidebind-nil    an empty mark: there was no such data file before
//   NAME.sidecarve-new   a data file or the manifest a split writes, until
//                        the split is whole and puts them all in place
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/hex_text.h"
#include "formats/name_case.h"

namespace formats {

inline constexpr std::string_view kUnfinishedImageSuffix = ".sidebind-tmp";
inline constexpr std::string_view kStagedDataFileSuffix = ".sidebind-new";
inline constexpr std::string_view kKeptCopySuffix = ".sidebind-old";
inline constexpr std::string_view kAbsentDataFileSuffix = ".sidebind-nil";
inline constexpr std::string_view kSplitStagingSuffix = ".sidecarve-new";

// With `ignore_case`, the suffixes match in any case of their letters.
inline bool is_unfinished_image_name(std::string_view name, bool ignore_case = false) {
  return ends_with(name, kUnfinishedImageSuffix, ignore_case);
}

// Whether `name` has the form of a data file's stand-in while the exception
// list or a split replaces it.
inline bool is_data_file_stand_in_name(std::string_view name, bool ignore_case = false) {
  return ends_with(name, kStagedDataFileSuffix, ignore_case) || ends_with(name, kKeptCopySuffix, ignore_case) ||
         ends_with(name, kAbsentDataFileSuffix, ignore_case) || ends_with(name, kSplitStagingSuffix, ignore_case);
}

// The longest name a folder entry can have on the systems the programs run
// on (in bytes on POSIX systems; Windows counts UTF-16 units, never more).
inline constexpr std::size_t kLongestNamePart = 255;

// The name of a file of the merger's own beside the image `target`: its
// name and `suffix`. `part` is the target's last part as the system stores
// it, and `digest` a digest of the whole name. Where the name would pass
// the longest a folder entry can have, the target's name is cut short
// first, so that every name the system can hold can be merged. The cut
// name ends in "~" and the digest, so that two images whose names differ
// only past the cut never share a staging file or a kept copy (one merge
// would take the other's copy for its own, and remove it). The cut falls at
// a character's start, and never before the name's own part: bytes that are
// not UTF-8 are cut where they fall, and the file stays in the target's
// folder.
inline std::string beside_image(const std::string& target, const std::string& part, std::string_view suffix,
                                std::uint32_t digest) {
  const std::size_t room = kLongestNamePart - suffix.size();
  if (part.size() <= room) return target + std::string(suffix);
  // Built by appending: MinGW's g++ 12 takes a const char* + string&& for an
  // overlapping copy and, with warnings as errors, stops the Windows build.
  std::string mark = "~";
  mark += hex_text(digest, 8, '0', Letters::lower);
  const std::size_t start = target.rfind(part);
  std::size_t keep = start + room - mark.size();
  std::size_t back = keep;
  while (back > start && (static_cast<unsigned char>(target[back]) & 0xC0) == 0x80) --back;
  if (back > start) keep = back;
  return target.substr(0, keep) + mark + std::string(suffix);
}

}  // namespace formats
