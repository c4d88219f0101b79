// The file work both programs do, behind one small interface: open a file for
// reading, create one for writing, read and write at explicit positions, ask
// what a name is, rename and remove. The programs reach every file through
// it; the real file system is what they use, and tests may hand them another.
// Every call that can fail gives a Status, or a Result holding what it gives
// back (platform/status.h): a failure carries the system's error with it.
//
// Only regular files are ever opened: a folder, a FIFO, a device or a socket
// is refused before it could block a read or a write. Interface calls are
// made per buffer or per file, never per byte.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace platform {

// What a file that is no regular file may be here, as messages name it.
#if defined(_WIN32)
inline constexpr const char* kNoFileKinds = "a device";
#else
inline constexpr const char* kNoFileKinds = "a device, a FIFO or a socket";
#endif

// What a name stands for, after following symbolic links.
enum class FileKind { missing, regular, folder, special };

// Which file a name reaches: two names with the same identity are one file
// (the same name, a hard link, or a symbolic link to it).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t index_high = 0;  // where a file system numbers files in 128 bits
  // The volume gives no lasting file numbers (platform/file_identity.h):
  // the identity comes from the file's path, so any file at that path has
  // it, and only the contents can tell one such file from another.
  bool by_path = false;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
  FileKind kind = FileKind::missing;
  bool is_link = false;     // the name itself is a symbolic link (perhaps a dangling one)
  std::uint64_t size = 0;   // of a regular file
  std::uint64_t links = 0;  // how many names an existing file has (hard links)
  FileIdentity identity;    // of an existing file
  // Permission bits of an existing file, as POSIX writes them (0644); on
  // Windows 0444 for a read-only file and 0666 for any other.
  std::uint32_t permissions = 0;
  // Who owns an existing file: the user and group numbers on POSIX systems;
  // 0 on Windows, where every file counts as the run's user's here.
  std::uint64_t owner = 0, group = 0;
  // A file with more than one name in a sticky folder everyone may write:
  // any of its names may be another user's, who may write none of the
  // user's bytes into it through that name.
  bool shared_second_name = false;
  bool exists() const { return kind != FileKind::missing; }
  // Nobody may write it: a user's way of protecting a file.
  bool read_only() const { return exists() && (permissions & 0222) == 0; }
};

// A regular file opened by a FileSystem.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `count` bytes from `pos` into `out`; gives how many were
  // read, fewer only at the end of the file.
  virtual Result<std::size_t> read_at(std::uint64_t pos, void* out, std::size_t count) = 0;
  // Writes all `count` bytes at `pos`, extending the file with zero bytes
  // when `pos` lies past its end; fails when they were not all written.
  virtual Status write_at(std::uint64_t pos, const void* data, std::size_t count) = 0;
  // The open file's kind, size and identity.
  virtual Result<FileStatus> status() = 0;
  // Gives the file these permission bits: a file that replaces another
  // takes the other's.
  virtual Status set_permissions(std::uint32_t permissions) = 0;
  // Makes this new file, written beside the file `old` that status() found
  // at `old_name` to take its place, the same file to everyone who used
  // that one: its owner and group, its permission bits (without set-user-ID,
  // set-group-ID and sticky bits), its access control list and extended
  // attributes. Fails when not all of it can be given to a new file (the
  // run may not give away a file, say): the old file must then be written
  // in place to stay what it is.
  virtual Status take_identity_of(const std::string& old_name, const FileStatus& old) = 0;
  // Cuts the file to `size` bytes, or lengthens it with zero bytes.
  virtual Status set_size(std::uint64_t size) = 0;
  // Puts every byte written so far onto the device, so that a power cut
  // after this loses none of them.
  virtual Status sync() = 0;
  // Fails when closing reports an error: bytes written may be lost.
  virtual Status close() = 0;
};

// A folder taken for one run: while it lives, no other run of either
// program takes the same folder. The system lets go when the run ends,
// however it ends (a kill included), so no lock is ever left for a person
// to remove.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

// The permission bits create_fresh gives a new file: open to those the
// user's files are (the umask decides), or to the run's user alone, so that
// nobody reads a copy of a file they could not read, not even for a moment.
inline constexpr std::uint32_t kSharedFile = 0666;
inline constexpr std::uint32_t kPrivateFile = 0600;

struct TakenFolder {
  TakenFolder() = default;
  TakenFolder(std::unique_ptr<FolderLock> taken, bool held_elsewhere, Status why = {})
      : lock(std::move(taken)), busy(held_elsewhere), failure(std::move(why)) {}

  std::unique_ptr<FolderLock> lock;  // none when the folder could not be taken
  bool busy = false;                 // another run holds it
  // Why the folder could not be taken, where it is there but this user may
  // not open it to take it (one that may be written but not read): a run
  // that went on without the folder would not keep other runs out.
  Status failure;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file for reading; anything else fails.
  virtual Result<std::unique_ptr<File>> open_for_reading(const std::string& name) = 0;

  // Opens `name`, which status() has just found to be the regular file
  // `seen`, for reading without looking at the name again; fails when it
  // is no longer that file, or no longer of that size.
  virtual Result<std::unique_ptr<File>> open_seen(const std::string& name, const FileStatus& seen) = 0;

  // Opens `name` for writing as a regular file with this one name: a
  // symbolic link, a special file or a file with other names (hard links)
  // found there is replaced by a new file, so that what it led to is left
  // as it was; a plain file is truncated, unless it is read-only, which is
  // refused, or more open than `permissions`, when a new file replaces it.
  // A new file is created with `permissions` (POSIX bits, less the umask;
  // Windows gives a new file its folder's access control): kSharedFile for
  // a file the user keeps, kPrivateFile for one that stands for a file of
  // the user's and is given that file's bits once it is its own. For names
  // the programs choose. The file is open for reading too, so that what was
  // written can be read back without opening it again by its name.
  virtual Result<std::unique_ptr<File>> create_fresh(const std::string& name, std::uint32_t permissions) = 0;

  // Opens `name`, which status() has just found to be the regular file
  // `seen`, for writing in place: nothing is cut, and every name the file
  // has sees what is written. Fails when it is no longer that file, or
  // may not be written.
  virtual Result<std::unique_ptr<File>> open_in_place(const std::string& name, const FileStatus& seen) = 0;

  // What `name` is: a name that is not there is FileKind::missing, not a
  // failure; a failure is a name the system could not look at (an I/O
  // error, a folder on its path that may not be read), which a careful
  // caller never takes for "missing".
  virtual Result<FileStatus> status(const std::string& name) = 0;

  // The name that writing through `name` reaches: `name` itself, or where it
  // is a symbolic link, the name at the end of its chain of links (a
  // relative target counts from its link's folder). Fails when the chain
  // does not end or cannot be read.
  virtual Result<std::string> final_name(const std::string& name) = 0;

  // Renames `from` to `to`, replacing whatever name `to` was (a symbolic
  // link there is replaced itself, not followed).
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Renames `from` to `to` only where `to` is free, in one step: fails with
  // Cause::exists, changing nothing, where anything stands at `to`.
  virtual Status rename_to_free_name(const std::string& from, const std::string& to) = 0;
  // Whether any user but the run's may add, rename or remove names in the
  // folder of `name` (and so swap a file the run made for one of theirs);
  // true where that cannot be told.
  virtual bool others_may_change_folder_of(const std::string& name) { (void)name; return true; }
  // Puts the new file `from` in the place of the file at `to`, as rename()
  // does; where the system keeps what made the old file the user's as part
  // of the replacement (Windows: attributes, access control, streams, the
  // creation time), it does so here. Where the system moves the old file
  // aside on the way (Windows), it moves it to `backup`, a free name beside
  // `to` ("" for none), and leaves it there, which the answer says: the
  // caller removes it once the new file is in. A failure may leave `to`
  // without a file (Windows documents such ends): the caller looks at what
  // each name holds then.
  enum class OldFile { gone, at_backup };
  virtual Result<OldFile> replace(const std::string& from, const std::string& to, const std::string& backup) = 0;
  virtual Status remove(const std::string& name) = 0;

  // Makes the renames and removals done in `name`'s folder last across a
  // power cut.
  virtual Status sync_folder_of(const std::string& name) = 0;

  // Whether sync_file_system_of() is there: one call that puts onto the
  // device every byte written to any file of a file system. Where it is not,
  // each file is synced on its own.
  virtual bool can_sync_file_system() const = 0;
  // Puts every byte written so far to the files of the file system that
  // holds the folder of `name` onto the device, with one call: many new files
  // are made durable together, not one after another.
  virtual Status sync_file_system_of(const std::string& name) = 0;

  // The folder that names without one are in, as a message shows it to
  // the user.
  virtual Result<std::string> current_folder() = 0;

  // The names in the folder that holds `name` (without "." and ".."), read
  // once.
  virtual Result<std::vector<std::string>> names_in_folder_of(const std::string& name) = 0;

  // Takes the folder that holds `name` for this run, without waiting. Taking
  // a folder this run holds already is taken again. Where the system cannot
  // lock a folder at all (or cannot open it to lock it), no lock is given
  // and the folder is not busy: the run goes on as it would without locks.
  virtual TakenFolder take_folder_of(const std::string& name) = 0;

  // The user the run is, as FileStatus::owner numbers users.
  virtual std::uint64_t run_user() const { return 0; }
};

// The file system of the machine, in the current directory.
FileSystem& real_file_system();

}  // namespace platform
