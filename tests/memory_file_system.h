// A file system held in memory, for tests and fuzzers only (the programs
// never link it): the interface the
// programs use, where every operation is counted and any one of them can be
// made to fail, a write can be cut short and the disk can fill up. Names are
// plain keys in one folder; links, hard links, folders and special files
// (FIFOs, devices) can be made to stand at them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace testing_support {

using platform::File;
using platform::FileKind;
using platform::FileStatus;

class MemoryFileSystem : public platform::FileSystem {
 public:
  // Setting files up and looking at them; none of these is counted.
  // A regular file with `bytes`, replacing what was at the name.
  void write(const std::string& name, std::string_view bytes);
  // `bytes` added at the end of the regular file at `name` (after links),
  // in place, as another program appending to it would.
  void append(const std::string& name, std::string_view bytes);
  // The regular file at `name` (after links) cut to `size` bytes in place,
  // as another program truncating it would; a run that has it open reads
  // no further.
  void cut_in_place(const std::string& name, std::uint64_t size);
  // A copy of `other`'s regular file `other_name`, as a new file `name`.
  void copy_in(const std::string& name, const MemoryFileSystem& other, const std::string& other_name);
  std::string read(const std::string& name) const;         // a regular file's bytes, after links
  // What a run finds at `name`, after links: a regular file's bytes, or
  // "<missing>", "<folder>", "<special>", "<endless links>".
  std::string found_at(const std::string& name) const;
  // Whether `name` here and `other_name` in `other` are regular files with
  // the same bytes; compared where they lie, without copies.
  bool same_bytes(const std::string& name, const MemoryFileSystem& other, const std::string& other_name) const;
  std::vector<std::string> names() const;
  void make_folder(const std::string& name);
  void make_special(const std::string& name);
  void make_link(const std::string& name, const std::string& target);
  void make_hard_link(const std::string& existing, const std::string& name);
  // Gives the file at `name` (after links) these permission bits; new
  // files get 0644.
  void set_permissions(const std::string& name, std::uint32_t permissions);
  std::uint32_t permissions(const std::string& name) const;
  // Who owns the file at `name` (after links), and what stands for its
  // access control list and extended attributes; new files are the run's
  // (owner 0) with none.
  void set_owner(const std::string& name, unsigned owner, std::string attributes);
  std::pair<unsigned, std::string> owner(const std::string& name) const;
  // The runs from now on are `owner`'s, who may give a file to another
  // owner or may not (as only root may).
  void run_as(unsigned owner, bool may_give_away) {
    run_owner_ = owner;
    may_give_away_ = may_give_away;
  }
  // Every name with what it holds: a regular file's bytes, "-> target" for
  // a symbolic link, "<folder>" or "<special>".
  std::map<std::string, std::string> contents() const;

  // From now on a file's identity comes from its path, as on FAT or a
  // network drive without lasting file numbers (platform/file_identity.h):
  // a rename gives a file another identity, and any file at a name has the
  // identity of that name.
  void give_identities_by_path() { identities_by_path_ = true; }

  // Every call that may change the folder, in order, as "create NAME",
  // "open in place NAME", "rename FROM TO", "replace TO" or "remove NAME":
  // tried, whether or not it went through.
  const std::vector<std::string>& changes() const { return changes_; }

  // Operations counted so far (each call through the interface, a read or
  // a write of an open file included).
  std::uint64_t operations() const { return operations_; }
  // The operation numbered `number` (the first is 1) fails, with one of
  // the reasons a system gives (which one, by its number moved on by
  // `reason_shift`, so that any reason can come at any operation).
  void fail_operation(std::uint64_t number) { failing_ = number; }
  void shift_reasons(unsigned reason_shift) { reason_shift_ = reason_shift; }
  // The reason the operation numbered `number` fails with, when it fails.
  platform::SystemError reason_for(std::uint64_t number) const;
  // A second operation that fails alone, as when what puts things right
  // after the first failure meets one of its own.
  void fail_operation_too(std::uint64_t number) { failing_too_ = number; }
  // That operation and every later one fail, as on a folder made read-only
  // or a disk gone: the run's own undo meets failures too.
  void fail_from(std::uint64_t number) { failing_from_ = number; }
  // The operation numbered `number`, when it is a write or a read, is cut
  // short: a write writes half its bytes and fails, as an interrupted write
  // does; a read gives half the bytes asked for, with no error, as from a
  // file that another program cut short.
  void cut_short(std::uint64_t number) { shortened_ = number; }
  // The disk holds this many more bytes; a write past them fails part-way.
  void set_free_space(std::uint64_t bytes) { free_space_ = bytes; }
  // As a kill would stop a run: the operations after the one numbered
  // `number` fail and change nothing, whatever the run still tries.
  void halt_after(std::uint64_t number) { halt_after_ = number; }
  // Ends a halt, so that the next run finds the files as the halt left them.
  void resume() { halt_after_ = 0; }

  // Everything as it is now is on the disk, as files laid out before a run
  // are: every name and every byte.
  void make_durable();
  // A power cut: every file loses what was not synced (back to what it held
  // when last synced; nothing, for one never synced), and every creation,
  // rename and removal that no sync of its folder followed is undone.
  void power_cut();
  // How the next replace fails, leaving the names as Windows documents for
  // each failure of its replacement call, with the system's words.
  enum class ReplaceFailure {
    none,
    names_kept,       // the old and the new file keep their names (1175; 1176 given a backup name)
    old_gone,         // the old file is gone, the new one keeps its name (1176 given none)
    old_moved_aside,  // the old file is at the backup name, or given none at a name of the
                      // system's own beside it; the new one keeps its name (1177)
    new_file_held,    // another program holds the new file: both keep their names
  };
  // Every replace keeps the old file at the backup name it is given, as
  // Windows does.
  void keep_backups() { keep_backups_ = true; }
  // With `then_renames_fail`, every rename after it fails too, so that
  // nothing the run does to put the names right can.
  void fail_next_replace(ReplaceFailure how, bool then_renames_fail = false) {
    replace_failure_ = how;
    renames_fail_after_replace_ = then_renames_fail;
  }

  // Runs `action` just before the operation numbered `number`, as another
  // program working on the same files at that moment would.
  void before_operation(std::uint64_t number, std::function<void()> action) {
    hook_at_ = number;
    hook_ = std::move(action);
  }

  platform::Result<std::unique_ptr<File>> open_for_reading(const std::string& name) override;
  platform::Result<std::unique_ptr<File>> open_seen(const std::string& name, const FileStatus& seen) override;
  platform::Result<std::unique_ptr<File>> create_fresh(const std::string& name, std::uint32_t permissions) override;
  platform::Result<std::unique_ptr<File>> open_in_place(const std::string& name, const FileStatus& seen) override;
  platform::Result<FileStatus> status(const std::string& name) override;
  platform::Result<std::string> final_name(const std::string& name) override;
  platform::Status rename(const std::string& from, const std::string& to) override;
  platform::Status rename_to_free_name(const std::string& from, const std::string& to) override;
  // Whether other users may change the folder: as in a shared folder unless
  // a test says it is the user's alone.
  bool others_may_change_folder_of(const std::string&) override { return !folder_private_; }
  void make_folder_private() { folder_private_ = true; }
  // The folder is a sticky one everyone may write: a file with more than
  // one name says so (FileStatus::shared_second_name).
  void share_folder() { folder_shared_ = true; }
  platform::Result<OldFile> replace(const std::string& from, const std::string& to,
                                    const std::string& backup) override;
  platform::Status remove(const std::string& name) override;
  platform::Status sync_folder_of(const std::string& name) override;
  bool can_sync_file_system() const override { return true; }
  // Every file's bytes become durable, as each file's own sync makes them;
  // the names as they were.
  platform::Status sync_file_system_of(const std::string& name) override;
  // A folder of its own, named as no real one is. Neither this nor
  // names_in_folder_of is counted as an operation, and each fails only
  // once every operation does (fail_from): the disk is gone.
  platform::Result<std::string> current_folder() override;
  // Folders are taken by the name of the folder part ("" for the current
  // one); a run lets go as its lock goes out of scope, a halted run too.
  platform::TakenFolder take_folder_of(const std::string& name) override;
  std::uint64_t run_user() const override { return run_owner_; }
  platform::Result<std::vector<std::string>> names_in_folder_of(const std::string& name) override;

 private:
  friend class MemoryFile;
  // A file's bytes in blocks of 64 KB, so that no file, however long, asks
  // for one large piece of memory or is copied to grow. The last block
  // starts small and doubles, so that a short file stays short in memory.
  struct Data {
    static constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t last_capacity = 0;  // of the last block
    std::uint64_t size = 0;
    unsigned names = 0;  // hard links: entries that lead to these bytes
    // What the disk holds of these bytes: what was there when last synced
    // (or made durable); none for bytes never synced.
    std::shared_ptr<const std::string> durable;
    std::uint32_t permissions = 0644;
    unsigned owner = 0;
    std::string attributes;
    void clear();
    void read(std::uint64_t pos, char* out, std::size_t count) const;
    void write(std::uint64_t pos, const char* data, std::size_t count);  // zeros fill a gap
    void reserve(std::uint64_t end);
    std::string all() const;
  };
  struct Entry {
    FileKind kind = FileKind::regular;  // regular, folder or special; a link has `target`
    std::shared_ptr<Data> data;
    std::string target;
    std::uint64_t index = 0;
    bool is_link() const { return !target.empty(); }
  };

  // Whether every operation from the next one on fails (fail_from).
  bool disk_gone() const { return failing_from_ != 0 && operations_ + 1 >= failing_from_; }
  // Counts one operation; the failure it meets, when it is one to fail.
  std::optional<platform::Status> operation_fails();
  bool can_be_named(const std::string& name) const;
  // The entry a name leads to after links, and that entry's own name.
  const Entry* resolve(const std::string& name, std::string* final_name = nullptr) const;
  Entry new_file();
  // A rename, over what stands at `to` only when `replacing`.
  platform::Status move(const std::string& from, const std::string& to, bool replacing);
  platform::FileIdentity identity_of(const Entry& entry, const std::string& final_name) const;
  std::unique_ptr<File> open(const Entry& entry, const std::string& final_name);
  platform::Result<const Entry*> still_seen(const std::string& name, const FileStatus& seen, std::string& final_name);
  // Every change of a name goes through these two, which keep `names` true.
  Entry& set_entry(const std::string& name, const Entry& entry);
  void erase_entry(const std::string& name);

  std::map<std::string, Entry> entries_;
  std::map<std::string, Entry> durable_entries_;  // the names as the disk holds them
  // The folders taken, each with the lock that holds it.
  std::shared_ptr<std::map<std::string, const platform::FolderLock*>> taken_ =
      std::make_shared<std::map<std::string, const platform::FolderLock*>>();
  std::uint64_t next_index_ = 1;
  bool identities_by_path_ = false;
  std::uint64_t operations_ = 0;
  std::uint64_t failing_ = 0;
  std::uint64_t failing_too_ = 0;
  unsigned reason_shift_ = 0;
  std::uint64_t shortened_ = 0;
  std::uint64_t free_space_ = ~std::uint64_t{0};
  std::uint64_t halt_after_ = 0;
  std::uint64_t failing_from_ = 0;
  ReplaceFailure replace_failure_ = ReplaceFailure::none;
  bool renames_fail_after_replace_ = false;
  bool renames_fail_ = false;
  bool keep_backups_ = false;
  std::uint64_t hook_at_ = 0;
  unsigned run_owner_ = 0;
  bool may_give_away_ = true;
  bool folder_private_ = false;
  bool folder_shared_ = false;
  std::function<void()> hook_;
  std::vector<std::string> changes_;
};

}  // namespace testing_support
