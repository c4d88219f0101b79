// The positioned writer: a table of writes and the bytes they must leave in
// the file, with a buffer small enough that the writes reach every path:
// gathered in memory, written out, back over bytes already written out, and
// past the end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/file_writer.h"
#include "tests/test_support.h"

namespace {

using namespace std::string_literals;
using namespace testing_support;

struct WriterCase {
  const char* name;
  std::size_t buffer;
  std::vector<std::pair<std::uint64_t, std::string>> writes;  // position, bytes
  std::string file;
};

const WriterCase kCases[] = {
    {"in order, gathered", 64, {{0, "abc"}, {3, "def"}}, "abcdef"},
    {"in order, written out as the buffer fills", 4, {{0, "abc"}, {3, "def"}, {6, "g"}}, "abcdefg"},
    {"a gap is zero bytes", 64, {{0, "ab"}, {5, "cd"}}, "ab\0\0\0cd"s},
    {"a gap after bytes written out", 4, {{0, "abcd"}, {8, "z"}}, "abcd\0\0\0\0z"s},
    {"back over gathered bytes", 64, {{0, "abcdef"}, {2, "XY"}}, "abXYef"},
    {"back over bytes written out", 4, {{0, "abcdef"}, {1, "XY"}}, "aXYdef"},
    {"back over bytes written out and on past them", 4, {{0, "abcd"}, {2, "WXYZ"}}, "abWXYZ"},
    {"back over written-out and gathered bytes", 4, {{0, "abcd"}, {4, "ef"}, {3, "XYZ"}}, "abcXYZ"},
    {"a size field filled in after its data", 2,
     {{0, "H"}, {1, "\0\0"s}, {3, "data"}, {1, "\x04\x00"s}}, "H\x04\x00" "data"s},
    {"one byte back at the start, as the side count", 3, {{0, "[SIDES] \r\n"}, {7, "\x02"}}, "[SIDES]\x02\r\n"},
    {"a long run at the end goes straight, after what is gathered", 4, {{0, "ab"}, {2, "cdefgh"}, {1, "X"}},
     "aXcdefgh"},
    {"nothing gathered: every write straight to the file", 0, {{0, "abc"}, {3, "de"}, {1, "Z"}}, "aZcde"},
};

TEST(FileWriter, WritesLeaveTheseBytes) {
  for (const WriterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    platform::FileSystem& files = platform::real_file_system();
    platform::FileWriter writer(c.buffer);
    platform::Result<std::unique_ptr<platform::File>> created = files.create_fresh("out", platform::kSharedFile);
    ASSERT_TRUE(created.ok());
    writer.open(std::move(*created));
    for (const auto& [pos, bytes] : c.writes) writer.put(pos, bytes);
    EXPECT_EQ(writer.size(), c.file.size());
    // Flushed, the file holds every byte put, before it is closed.
    writer.flush();
    EXPECT_EQ(read_file("out"), c.file);
    EXPECT_TRUE(writer.close().ok());
    EXPECT_EQ(read_file("out"), c.file);
  }
}

}  // namespace
