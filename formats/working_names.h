// The one catalogue of the names the programs give their own files while
// they work: each is the name of the file it stands in for and a suffix, and
// every such name either program makes, or recognises in a folder, comes
// from here. A file of such a name is what a run that was stopped left: no
// program reads it as an image, and the next run of either program says
// what it holds, or (a staging file, which holds nothing of the user's)
// replaces it.
//
//   IMAGE.sidebind-tmp   the new image, written beside its target and renamed
//                        into place once every byte is in
//   NAME.sidebind-old    the file as it was, kept while it is replaced: the
//                        image while the new one is written into its file
//                        in place; a data file the exception list or a split
//                        replaces, or the manifest a split replaces, until
//                        all of them are in
//   DATA.sidebind-new    a data file the exception list takes afresh, until
//                        every one of them is written
//   DATA.sidebind-nil    an empty mark: there was no such data file before
//   NAME.sidecarve-new   a data file or the manifest a split writes, until
//                        the split is whole and puts them all in place
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/hex_text.h"
#include "formats/name_case.h"

namespace formats {

enum class WorkingName {
  unfinished_image,  // IMAGE.sidebind-tmp
  kept_copy,         // NAME.sidebind-old
  staged_data_file,  // DATA.sidebind-new
  absent_mark,       // DATA.sidebind-nil
  split_staging,     // NAME.sidecarve-new
};

inline constexpr std::array<std::pair<WorkingName, std::string_view>, 5> kWorkingSuffixes = {{
    {WorkingName::unfinished_image, ".sidebind-tmp"},
    {WorkingName::kept_copy, ".sidebind-old"},
    {WorkingName::staged_data_file, ".sidebind-new"},
    {WorkingName::absent_mark, ".sidebind-nil"},
    {WorkingName::split_staging, ".sidecarve-new"},
}};

inline constexpr std::string_view working_suffix(WorkingName kind) {
  for (const auto& [each, suffix] : kWorkingSuffixes)
    if (each == kind) return suffix;
  return {};
}

// The working name of `kind` for the file `name`. Built by appending: MinGW's
// g++ 12 takes chains of + on a string&& for overlapping copies and, with
// warnings as errors, stops the Windows build.
inline std::string working_name(std::string_view name, WorkingName kind) {
  return std::string(name).append(working_suffix(kind));
}

inline std::string kept_copy_of(std::string_view name) { return working_name(name, WorkingName::kept_copy); }
inline std::string staged_data_file_of(std::string_view name) {
  return working_name(name, WorkingName::staged_data_file);
}
inline std::string absent_mark_of(std::string_view name) { return working_name(name, WorkingName::absent_mark); }
inline std::string split_staging_of(std::string_view name) { return working_name(name, WorkingName::split_staging); }

// What a name of the catalogue's form is: its kind, and the name it stands
// in for.
struct ParsedWorkingName {
  WorkingName kind;
  std::string stands_for;
};

// `name` (a last part) read as a working name; none when it has no working
// suffix, or nothing before it. With `ignore_case`, the suffixes match in
// any case of their letters.
inline std::optional<ParsedWorkingName> parse_working_name(std::string_view name, bool ignore_case = false) {
  for (const auto& [kind, suffix] : kWorkingSuffixes)
    if (name.size() > suffix.size() && ends_with(name, suffix, ignore_case))
      return ParsedWorkingName{kind, std::string(name.substr(0, name.size() - suffix.size()))};
  return std::nullopt;
}

inline bool is_working_name(std::string_view name, bool ignore_case = false) {
  return parse_working_name(name, ignore_case).has_value();
}

// The longest name a folder entry can have on the systems the programs run
// on (in bytes on POSIX systems; Windows counts UTF-16 units, never more).
inline constexpr std::size_t kLongestNamePart = 255;

// The working name of `kind` beside the image `target`. `part` is the
// target's last part as the system stores it, and `digest` a digest of the
// whole name. Where the name would pass the longest a folder entry can have,
// the target's name is cut short first, so that every name the system can
// hold can be merged. The cut name ends in "~" and the digest, so that two
// images whose names differ only past the cut never share a staging file or
// a kept copy (one merge would take the other's copy for its own, and remove
// it). The cut falls at a character's start, and never before the name's own
// part: bytes that are not UTF-8 are cut where they fall, and the file stays
// in the target's folder.
inline std::string beside_image(const std::string& target, const std::string& part, WorkingName kind,
                                std::uint32_t digest) {
  const std::string_view suffix = working_suffix(kind);
  const std::size_t room = kLongestNamePart - suffix.size();
  if (part.size() <= room) return working_name(target, kind);
  std::string mark = "~";
  mark += hex_text(digest, 8, '0', Letters::lower);
  const std::size_t start = target.rfind(part);
  std::size_t keep = start + room - mark.size();
  std::size_t back = keep;
  while (back > start && (static_cast<unsigned char>(target[back]) & 0xC0) == 0x80) --back;
  if (back > start) keep = back;
  return target.substr(0, keep).append(mark).append(suffix);
}

}  // namespace formats
