// How a merge fuzz input lays out the folder the merger works in: parts
// separated by kPartSeparator, in this order: filelist.txt, except.txt, the
// source image src.fds that except.txt may name, then data files named in
// the order of kFolderNames. A part that is missing or empty is a file that
// is not there (an empty data file would be taken for a hidden file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

inline const std::string kPartSeparator = "\n#-#-#\n";
inline const std::vector<std::string> kFolderNames = {
    "filelist.txt", "except.txt", "src.fds", "00.dka", "01.dka", "02.dka",
    "03.dka",       "00.dkb",     "01.dkb",  "FF.dka", "00.dk{"};

inline std::vector<std::string_view> split_parts(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = input.find(kPartSeparator, start)) != std::string_view::npos;
       start = at + kPartSeparator.size())
    parts.push_back(input.substr(start, at - start));
  parts.push_back(input.substr(start));
  return parts;
}

inline std::string join_parts(const std::vector<std::string>& parts) {
  std::string input;
  for (std::size_t i = 0; i < parts.size(); ++i) input += (i ? kPartSeparator : "") + parts[i];
  return input;
}

}  // namespace fuzzing
