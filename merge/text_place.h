// Places in the text files a user edits, the manifest and the exception
// list, as every message about them says them: the file, the line and the
// column as an editor counts them (from 1), then the line itself with a
// mark under the column, as a compiler shows a place in a source file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_reader.h"

namespace sidebind {

// "filelist.txt, line 17, column 8".
std::string place_text(std::string_view file, std::uint64_t line, std::uint64_t column);
// "filelist.txt, line 17", for a whole line.
std::string line_text(std::string_view file, std::uint64_t line);

// `line` (without its line end) shown on a line of its own, with a mark
// under `column` on the next.
std::string quoted(std::string_view line, std::uint64_t column);
// The same for the line of `file` that begins at `line_start`.
std::string quoted_line(platform::FileReader& file, std::uint64_t line_start, std::uint64_t column);

}  // namespace sidebind
