// The file system in memory stands in for the real one in the tests and the
// fuzzers, so it must answer as the real one does wherever the programs can
// tell: the same steps on both give the same answers. And its faults must do
// what they say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The same folder on either file system: a plain file, a file with a second
// name, symbolic links to a file, to nothing and to themselves (a loop, which
// leads nowhere either), a folder and a FIFO.
void lay_out_real() {
  // Target is six bytes long and the other two written files three, so a size in an answer helps
  // tell which file a name led to. The names are relative, so all of this lands in the current
  // folder.
  write_file("plain", "abc");
  write_file("target", "victim");
  // Target has to exist before it can get a second name; the symbolic links below need nothing at
  // their end.
  fs::create_hard_link("target", "hard");
  fs::create_symlink("target", "link");
  write_file("target2", "old");
  fs::create_symlink("target2", "link2");
  fs::create_symlink("nowhere", "dangling");
  fs::create_symlink("loop", "loop");
  fs::create_directory("folder");
  mkfifo("fifo", 0600);
}

// Must match lay_out_real name for name and byte for byte, or the steps would compare two
// different folders. Mind the argument order: make_link takes the link's name first, while
// fs::create_symlink takes the target first.
void lay_out_memory(testing_support::MemoryFileSystem& files) {
  files.write("plain", "abc");
  files.write("target", "victim");
  files.make_hard_link("target", "hard");
  files.make_link("link", "target");
  files.write("target2", "old");
  files.make_link("link2", "target2");
  files.make_link("dangling", "nowhere");
  files.make_link("loop", "loop");
  files.make_folder("folder");
  files.make_special("fifo");
}

// What a call that can fail gave: "done", or the cause of its failure,
// which both file systems must give alike.
std::string outcome(const platform::Status& status) {
  // Indexed by the number of the cause, so the names must stand in the order of platform::Cause.
  // The assertion below checks only how many there are: with 13 names, Cause::other must be 12.
  constexpr const char* causes[] = {"none",   "not allowed", "made by another", "missing", "folder",
                                    "special", "in use", "new file in use", "busy", "disk full",
                                    "read-only disk", "exists", "other"};
  static_assert(std::size(causes) == static_cast<std::size_t>(platform::Cause::other) + 1, "a cause has no name");
  return status.ok() ? "done" : std::string("failed: ") + causes[static_cast<int>(status.why().cause)];
}

// Gives kind, link mark and size as one text: a regular file of three bytes reached without a link
// gives "regular 3", through a link "regular link 3". A failed status gives its outcome instead,
// so failures are compared too.
std::string describe(const platform::Result<platform::FileStatus>& status) {
  if (!status.ok()) return outcome(status.status());
  const char* kinds[] = {"missing", "regular", "folder", "special"};
  return std::string(kinds[static_cast<int>(status->kind)]) + (status->is_link ? " link " : " ") +
         std::to_string(status->size);
}

// Asks the open file for its size, then reads that many bytes from the start in one call. A
// refusal to open becomes part of the answer, so a step can ask for names that cannot be read.
std::string contents(platform::FileSystem& files, const std::string& name) {
  auto file = files.open_for_reading(name);
  if (!file.ok()) return "<cannot open, " + outcome(file.status()) + ">";
  std::string bytes(static_cast<std::size_t>((*file)->status()->size), '\0');
  const platform::Result<std::size_t> got = (*file)->read_at(0, bytes.data(), bytes.size());
  // Cut to what the read really gave, so a short read does not show up as zero bytes at the end.
  bytes.resize(*got);
  return bytes;
}

// Takes the open file over and closes it before returning, so a step that looks at the name next
// sees a finished write. The close is tried even when the write failed, and both must succeed for
// "written".
std::string write_through(platform::Result<std::unique_ptr<platform::File>> file, std::uint64_t pos,
                          const std::string& bytes) {
  if (!file.ok()) return "<cannot create, " + outcome(file.status()) + ">";
  const platform::Status written = (*file)->write_at(pos, bytes.data(), bytes.size());
  const platform::Status closed = (*file)->close();
  return written.ok() && closed.ok() ? "written" : "failed";
}

std::string opened(const platform::Result<std::unique_ptr<platform::File>>& file) {
  return file.ok() ? "opened" : "refused, " + outcome(file.status());
}

std::string named(const platform::Result<std::string>& name) { return name.ok() ? *name : outcome(name.status()); }

using Step = std::function<std::string(platform::FileSystem&)>;

// Each step says what it saw, one answer after another, in order.
class Answers {
 public:
  // The mark after each answer keeps neighbours apart: "a" then "bc" gives "a|bc|", while "ab"
  // then "c" gives "ab|c|".
  Answers& operator<<(const std::string& answer) {
    text_ += answer + "|";
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Steps use only the platform::FileSystem interface, so the same code runs on both systems. They
// hold no expected values: the test asks only that both texts be equal. Whatever differs by nature
// between the two, such as an identity, must be compared inside the step and never put in its
// answer.
const std::vector<std::pair<const char*, Step>> kSteps = {
    {"what each name is",
     [](platform::FileSystem& files) {
       Answers seen;
       for (const char* name : {"plain", "hard", "link", "dangling", "loop", "folder", "fifo", "missing"})
         seen << std::string(name) + ": " + describe(files.status(name));
       return seen.text();
     }},
    {"a hard link and a symbolic link are the same file as their target",
     [](platform::FileSystem& files) {
       const auto target = files.status("target")->identity;
       Answers seen;
       for (const char* name : {"hard", "link", "plain"})
         seen << std::string(name) + (files.status(name)->identity == target ? " is it" : " is not");
       return seen.text();
     }},
    {"only regular files open for reading",
     [](platform::FileSystem& files) {
       Answers seen;
       for (const char* name : {"plain", "link", "dangling", "loop", "folder", "fifo", "missing"})
         seen << std::string(name) + ": " + contents(files, name);
       return seen.text();
     }},
    {"create_fresh replaces a symbolic link, a hard-linked name and a FIFO, not a folder",
     [](platform::FileSystem& files) {
       Answers seen;
       seen << write_through(files.create_fresh("link", platform::kSharedFile), 0, "new");
       seen << write_through(files.create_fresh("hard", platform::kSharedFile), 0, "new2");
       seen << write_through(files.create_fresh("fifo", platform::kSharedFile), 0, "fresh");
       seen << write_through(files.create_fresh("folder", platform::kSharedFile), 0, "x");
       // Target is read as well because it shows where the writes went: it still holds "victim" if
       // link and hard were replaced, and "new" or "new2" if a write went through to the shared
       // bytes.
       for (const char* name : {"target", "link", "hard", "fifo"}) seen << contents(files, name);
       seen << describe(files.status("link"));
       return seen.text();
     }},
    {"create_fresh truncates a plain file, which stays the same file",
     [](platform::FileSystem& files) {
       const auto before = files.status("plain")->identity;
       Answers seen;
       seen << write_through(files.create_fresh("plain", platform::kSharedFile), 0, "z");
       seen << contents(files, "plain");
       seen << (files.status("plain")->identity == before ? "same file" : "another file");
       return seen.text();
     }},
    {"create_fresh for a private file replaces a plain file more open than it, and makes it 0600",
     [](platform::FileSystem& files) {
       // Held open, the old file shows whether it was cut or left alone.
       auto old = std::move(*files.open_for_reading("plain"));
       Answers seen;
       seen << write_through(files.create_fresh("plain", platform::kPrivateFile), 0, "z");
       // Room for the three bytes of "abc". The old handle gives "abc" if the file was left alone,
       // but "z" if it was cut and written in place.
       std::string held(3, '\0');
       held.resize(*old->read_at(0, held.data(), held.size()));
       seen << "the old file holds " + held;
       // The mask keeps only the permission bits, and to_string prints them in decimal: 0600
       // appears as 384.
       seen << std::to_string(files.status("plain")->permissions & 0777);
       seen << write_through(files.create_fresh("new", platform::kPrivateFile), 0, "n");
       seen << std::to_string(files.status("new")->permissions & 0777);
       return seen.text();
     }},
    {"final_name follows links to the name they end at, a dangling one too",
     [](platform::FileSystem& files) {
       Answers seen;
       seen << named(files.final_name("link2")) << named(files.final_name("dangling"))
            << named(files.final_name("plain")) << named(files.final_name("missing"));
       return seen.text();
     }},
    {"open_seen opens the file status() saw, and no other at that name",
     [](platform::FileSystem& files) {
       Answers seen;
       seen << opened(files.open_seen("plain", *files.status("plain")));
       // The status of another file stands for a file exchanged between the look and the opening.
       seen << opened(files.open_seen("plain", *files.status("target")));
       seen << opened(files.open_seen("folder", *files.status("folder")));
       return seen.text();
     }},
    {"a write past the end leaves zero bytes between",
     [](platform::FileSystem& files) {
       Answers seen;
       // Three bytes at position 4 of an empty file make seven: four zeros, then "end". The write
       // comes before the read because C++17 evaluates the left side of << first; the other
       // chained steps rely on this too.
       seen << write_through(files.create_fresh("gap", platform::kSharedFile), 4, "end") << contents(files, "gap");
       return seen.text();
     }},
    {"rename replaces a symbolic link itself; remove takes names, not folders",
     [](platform::FileSystem& files) {
       Answers seen;
       seen << outcome(files.rename("plain", "link")) << contents(files, "link") << contents(files, "target");
       seen << describe(files.status("link")) << outcome(files.rename("missing", "x"));
       seen << outcome(files.remove("folder")) << outcome(files.remove("missing"));
       seen << outcome(files.remove("dangling")) << describe(files.status("dangling"));
       return seen.text();
     }},
    {"a rename to a free name refuses every name that is taken, a link to nothing too",
     [](platform::FileSystem& files) {
       Answers seen;
       for (const char* taken : {"target", "hard", "dangling", "folder", "fifo"})
         seen << outcome(files.rename_to_free_name("plain", taken));
       // Shows that the refusals moved nothing. Had one rename gone through, plain would be gone
       // and the later tries would fail for that reason instead.
       seen << contents(files, "plain") << contents(files, "target");
       seen << outcome(files.rename_to_free_name("plain", "free")) << contents(files, "free")
            << describe(files.status("plain"));
       return seen.text();
     }},
};

TEST(MemoryFileSystem, AnswersAsTheRealOneDoes) {
  for (const auto& [name, step] : kSteps) {
    SCOPED_TRACE(name);
    // Both folders are laid out anew for each step, since steps rename, overwrite and remove
    // files; no step may rely on what an earlier one left.
    ScratchDir dir;
    lay_out_real();
    testing_support::MemoryFileSystem memory;
    lay_out_memory(memory);
    EXPECT_EQ(step(memory), step(platform::real_file_system()));
  }
}

// One count of operations runs through the whole test, and the numbers given to the faults depend
// on it: a counted call added near the top shifts the fixed numbers 2 and 4. Setup calls such as
// write and read are not counted, so the looks in between are free.
TEST(MemoryFileSystem, FaultsDoWhatTheySay) {
  testing_support::MemoryFileSystem files;
  files.write("a", "abc");
  files.fail_operation(2);
  EXPECT_EQ(files.status("a")->kind, platform::FileKind::regular);  // operation 1
  EXPECT_FALSE(files.status("a").ok());                             // 2 fails
  // The failed call counts as well, so the create_fresh below is number 3.
  EXPECT_EQ(files.operations(), 2u);

  auto file = std::move(*files.create_fresh("b", platform::kSharedFile));  // 3
  files.cut_short(4);
  EXPECT_EQ(outcome(file->write_at(0, "12345678", 8)), "failed: other");  // 4: half of it
  EXPECT_EQ(files.read("b"), "1234");

  files.set_free_space(3);
  // The file holds four bytes and needs four more, but three are free: "567" gets in, the call
  // still fails, and no room is left.
  EXPECT_EQ(outcome(file->write_at(4, "5678", 4)), "failed: disk full");  // three more bytes fit
  EXPECT_EQ(files.read("b"), "1234567");
  EXPECT_TRUE(file->write_at(0, "ab", 2).ok());  // writing over takes no room
  // Position 7 is the end of the file, so even one byte would need new room.
  EXPECT_EQ(outcome(file->write_at(7, "8", 1)), "failed: disk full");
  EXPECT_EQ(files.read("b"), "ab34567");

  auto reading = std::move(*files.open_for_reading("a"));
  // Counted from the present number, so this keeps aiming at the next call even if calls are added
  // above.
  files.cut_short(files.operations() + 1);
  char bytes[3];
  EXPECT_EQ(*reading->read_at(0, bytes, 3), 1u);  // half of it, rounded down, with no error
  // The cut applies to that one operation only; the same read, tried again, gives all three bytes.
  EXPECT_EQ(*reading->read_at(0, bytes, 3), 3u);

  // A close that fails loses what was written since the last sync.
  files.set_free_space(100);
  auto closing = std::move(*files.create_fresh("c", platform::kSharedFile));
  EXPECT_TRUE(closing->write_at(0, "12", 2).ok());
  // Fixes "12" as what the disk holds; the "34" written after it is what the failing close drops.
  EXPECT_TRUE(closing->sync().ok());
  EXPECT_TRUE(closing->write_at(2, "34", 2).ok());
  files.fail_operation(files.operations() + 1);
  EXPECT_FALSE(closing->close().ok());
  EXPECT_EQ(files.read("c"), "12");
}

}  // namespace
