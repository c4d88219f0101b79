/*
 * Keeps a whole file system in memory for tests and makes chosen operations fail. Names map to
 * entries, and an entry for a regular file shares its bytes with its other names and with open
 * handles, so data outlives a removed name. Most calls first pass through operation_fails(), which
 * numbers them and decides by that number whether they fail. A second set of entries and a saved
 * copy of each file's bytes hold what was synced, and power_cut() goes back to those. Setup and
 * inspection calls such as write() and read() are not numbered.
 */
#include "tests/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "platform/file_identity.h"
#include "platform/system_error.h"

namespace testing_support {

using platform::FileIdentity;

namespace {
// Eight links in a row still resolve, as resolve() makes nine lookups and the ninth may find the
// file; a ninth link makes the chain count as endless.
constexpr int kLongestLinkChain = 8;

// The reasons this file system gives where the system would give its own.
const platform::SystemError kMissing{platform::Cause::missing, "No such file or directory"};
const platform::SystemError kIsFolder{platform::Cause::folder, "Is a directory"};
const platform::SystemError kNotAllowed{platform::Cause::not_allowed, "Permission denied"};
const platform::SystemError kNoSpace{platform::Cause::no_space, "No space left on device"};
const platform::SystemError kInterrupted{platform::Cause::other, "Input/output error"};
const platform::SystemError kSpecial{platform::Cause::special, "it is a device, a FIFO or a socket"};
const platform::SystemError kEndlessLinks{platform::Cause::other, "Too many levels of symbolic links"};
const platform::SystemError kAnotherFile{platform::Cause::other, "another file took its name"};

// Why a file of this kind is not a regular file to open.
platform::Status not_regular(FileKind kind) {
  if (kind == FileKind::missing) return platform::Status::failed(kMissing);
  return platform::Status::failed(kind == FileKind::folder ? kIsFolder : kSpecial);
}
}  // namespace

// An open regular file: it keeps its bytes, as an open file keeps its data
// after its name is removed or renamed.
class MemoryFile : public File {
 public:
  // synced_size_ is set from data_, not from the moved-out parameter, so data_ must stay declared
  // before it. The bytes already there at opening count as synced, so a failed close takes away
  // only later growth.
  MemoryFile(MemoryFileSystem& files, std::shared_ptr<MemoryFileSystem::Data> data, platform::FileIdentity identity)
      : files_(files), data_(std::move(data)), identity_(identity), synced_size_(data_->size) {}

  platform::Result<std::size_t> read_at(std::uint64_t pos, void* out, std::size_t count) override {
    // Has to be worked out before operation_fails() raises the counter: the number of this call is
    // operations_ + 1. A shortened read is a success with fewer bytes, so a request for 100 gives
    // at most 50 and the caller has to ask again for the rest.
    const bool shortened = files_.operations_ + 1 == files_.shortened_;
    if (const auto failed = files_.operation_fails()) return *failed;
    if (pos >= data_->size) return std::size_t{0};
    // Data::read() checks no bounds, so the count is cut here to what lies before the end. With
    // size 100, a read of 40 at 90 gives 10 bytes.
    const std::size_t got =
        static_cast<std::size_t>(std::min<std::uint64_t>(shortened ? count / 2 : count, data_->size - pos));
    data_->read(pos, static_cast<char*>(out), got);
    return got;
  }

  platform::Status write_at(std::uint64_t pos, const void* data, std::size_t count) override {
    const bool shortened = files_.operations_ + 1 == files_.shortened_;
    if (const auto failed = files_.operation_fails()) return *failed;
    // An empty write leaves the length alone even when `pos` lies past the end; Data::write()
    // would otherwise stretch the file to `pos`.
    if (count == 0) return {};
    const std::uint64_t size = data_->size;
    std::uint64_t end = pos + (shortened ? count / 2 : count);
    // A full disk takes what still fits, and nothing past it.
    const bool full = end > size && end - size > files_.free_space_;
    // Only growth uses free space; overwriting is free. With size 100, 10 bytes free and 40 bytes
    // written at 90, the end falls from 130 to 110: 20 bytes are stored, the free space drops to 0
    // and the call fails.
    if (full) end = size + files_.free_space_;
    // The end can lie at or before `pos`, when a full disk cannot even fill the gap up to `pos` or
    // when a one-byte write is halved to nothing. Then nothing is stored and no space is used.
    if (end > pos) {
      if (end > size) files_.free_space_ -= end - size;
      data_->write(pos, static_cast<const char*>(data), static_cast<std::size_t>(end - pos));
    }
    // Must come before the next test: on a full disk `end` may be less than `pos`, and the
    // unsigned difference would wrap to a huge number.
    if (full) return platform::Status::failed(kNoSpace);
    // A shortened write stores its first half and then fails, so 100 bytes leave 50 in the file
    // together with an error.
    if (end - pos < count) return platform::Status::failed(kInterrupted);
    return {};
  }

  platform::Result<FileStatus> status() override {
    if (const auto failed = files_.operation_fails()) return *failed;
    FileStatus result;
    result.kind = FileKind::regular;
    result.size = data_->size;
    result.identity = identity_;
    // Counts the names the data has now, so it is 0 for an open file whose last name was removed.
    result.links = data_->names;
    result.permissions = data_->permissions;
    result.owner = data_->owner;
    return result;
  }

  platform::Status set_permissions(std::uint32_t permissions) override {
    if (const auto failed = files_.operation_fails()) return *failed;
    data_->permissions = permissions;
    return {};
  }

  platform::Status take_identity_of(const std::string& old_name, const FileStatus& old) override {
    if (const auto failed = files_.operation_fails()) return *failed;
    std::string final_name;
    const MemoryFileSystem::Entry* entry = files_.resolve(old_name, &final_name);
    // Folders and special files have no data and are refused here, as is a file that took the name
    // after `old` was read.
    if (entry == nullptr || entry->data == nullptr || files_.identity_of(*entry, final_name) != old.identity)
      return platform::Status::failed({platform::Cause::other, "another file took its name"});
    const MemoryFileSystem::Data& was = *entry->data;
    // The owner is checked before any field is changed, so a refusal leaves this file as it was.
    if (was.owner != data_->owner && !files_.may_give_away_)
      return platform::Status::failed({platform::Cause::not_allowed, "Operation not permitted"});
    data_->owner = was.owner;
    data_->attributes = was.attributes;
    // Keeps the nine read, write and execute bits and drops the set-user-ID, set-group-ID and
    // sticky bits: 04755 becomes 0755.
    data_->permissions = was.permissions & 0777;
    return {};
  }

  platform::Status set_size(std::uint64_t size) override {
    if (const auto failed = files_.operation_fails()) return *failed;
    if (size <= data_->size) {
      // Blocks are kept when a file shrinks. Their old bytes do not come back if it grows again,
      // since growth writes over them or clears the gap.
      data_->size = size;
      return {};
    }
    const std::string zeros(static_cast<std::size_t>(size - data_->size), '\0');
    data_->write(data_->size, zeros.data(), zeros.size());
    return {};
  }

  platform::Status sync() override {
    if (const auto failed = files_.operation_fails()) return *failed;
    synced_size_ = data_->size;
    // A separate copy, so later writes do not reach it. It covers the bytes only; the name
    // survives a power cut only if its folder was synced too.
    data_->durable = std::make_shared<const std::string>(data_->all());
    return {};
  }

  // A close that fails loses what was written since the file was opened or
  // last synced, as a system does that could not write out its cache; here
  // the bytes added past the synced length go.
  platform::Status close() override {
    const auto failed = files_.operation_fails();
    if (!failed) return {};
    // After a kill, what the run wrote is the system's, and stays.
    const bool killed = files_.halt_after_ != 0 && files_.operations_ > files_.halt_after_;
    // The smaller of the two, because set_size() may have cut the file below its synced length,
    // and a failed close must not make it longer.
    if (!killed) data_->size = std::min(data_->size, synced_size_);
    return *failed;
  }

 private:
  MemoryFileSystem& files_;
  std::shared_ptr<MemoryFileSystem::Data> data_;
  platform::FileIdentity identity_;
  std::uint64_t synced_size_;
};

// Drops the bytes only. Owner, permissions, the count of names and the durable copy stay, which
// create_fresh() and power_cut() rely on.
void MemoryFileSystem::Data::clear() {
  blocks.clear();
  last_capacity = 0;
  size = 0;
}

// Makes room for `end` bytes without changing `size`. Every block but the last holds exactly
// kBlock bytes, so a position gives its block by division, and small files need not take a full
// block.
void MemoryFileSystem::Data::reserve(std::uint64_t end) {
  if (end <= size) return;
  // The last block grows to a full one before the next block begins.
  if (!blocks.empty() && last_capacity < kBlock && end > (blocks.size() - 1) * kBlock + last_capacity) {
    const std::uint64_t in_last = end - (blocks.size() - 1) * kBlock;
    // Doubling copies the bytes less often when a file grows by small appends. A last block of 256
    // bytes that has to hold 300 becomes 512, if kBlock allows it. kBlock has to be 64 times a
    // power of two, or doubling would step past it.
    std::size_t capacity = last_capacity;
    while (capacity < kBlock && capacity < in_last) capacity *= 2;
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(grown.get(), blocks.back().get(), last_capacity);
    blocks.back() = std::move(grown);
    last_capacity = capacity;
  }
  while ((blocks.empty() ? 0 : (blocks.size() - 1) * kBlock + last_capacity) < end) {
    // The step above has filled the last block up to kBlock if the loop gets here, so the blocks
    // cover blocks.size() * kBlock bytes exactly and the difference is above zero.
    const std::uint64_t in_new = end - blocks.size() * kBlock;
    // Starts small and doubles until the rest fits: 200 bytes in an empty file get a block of 256.
    std::size_t capacity = 64;
    while (capacity < kBlock && capacity < in_new) capacity *= 2;
    blocks.push_back(std::make_unique_for_overwrite<char[]>(capacity));
    last_capacity = capacity;
  }
}

// The caller must keep pos + count within `size`; nothing is checked here, and bytes past `size`
// may never have been set.
void MemoryFileSystem::Data::read(std::uint64_t pos, char* out, std::size_t count) const {
  while (count > 0) {
    const std::size_t block = static_cast<std::size_t>(pos / kBlock), offset = static_cast<std::size_t>(pos % kBlock);
    const std::size_t run = std::min(count, kBlock - offset);
    std::memcpy(out, blocks[block].get() + offset, run);
    out += run;
    pos += run;
    count -= run;
  }
}

void MemoryFileSystem::Data::write(std::uint64_t pos, const char* data, std::size_t count) {
  const std::uint64_t end = pos + count;
  // New blocks are not cleared: nothing past `size` is ever read, and a gap
  // between the end and `pos` is cleared here.
  reserve(end);
  // Runs after reserve(), which provides the blocks, and before `size` is raised, which marks
  // where the old bytes end. With size 10 and 5 bytes written at 20, bytes 10 to 19 are cleared
  // and the size becomes 25.
  for (std::uint64_t gap = size; gap < pos;) {
    const std::size_t block = static_cast<std::size_t>(gap / kBlock), offset = static_cast<std::size_t>(gap % kBlock);
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(pos - gap, kBlock - offset));
    std::memset(blocks[block].get() + offset, 0, run);
    gap += run;
  }
  size = std::max(size, end);
  while (count > 0) {
    const std::size_t block = static_cast<std::size_t>(pos / kBlock), offset = static_cast<std::size_t>(pos % kBlock);
    const std::size_t run = std::min(count, kBlock - offset);
    std::memcpy(blocks[block].get() + offset, data, run);
    data += run;
    pos += run;
    count -= run;
  }
}

std::string MemoryFileSystem::Data::all() const {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  read(0, bytes.data(), bytes.size());
  return bytes;
}

// Every numbered operation calls this once, before it looks at or changes anything, so that a
// failed one leaves no trace unless its caller adds one. An empty result means that the operation
// goes on.
std::optional<platform::Status> MemoryFileSystem::operation_fails() {
  ++operations_;
  if (hook_ && operations_ == hook_at_) {
    // The hook is taken out of the member before it runs, so operations made inside it cannot
    // start it again.
    std::function<void()> hook = std::move(hook_);
    hook_ = nullptr;
    const std::uint64_t counted = operations_;
    hook();  // what the hook does is not counted
    operations_ = counted;
  }
  // halt_after_ fails what comes after its number and failing_from_ starts at its number: with 5,
  // the first failure is operation 6 for the one and 5 for the other. Zero switches either off.
  // The last two each fail a single operation.
  const bool fails = (halt_after_ != 0 && operations_ > halt_after_) ||
                     (failing_from_ != 0 && operations_ >= failing_from_) || operations_ == failing_ ||
                     operations_ == failing_too_;
  if (!fails) return std::nullopt;
  return platform::Status::failed(reason_for(operations_));
}

platform::SystemError MemoryFileSystem::reason_for(std::uint64_t number) const {
  // Each failure comes with one of the reasons a system gives, by its
  // number, so that every way of telling one is reached.
  static const platform::SystemError kReasons[] = {
      {platform::Cause::other, "Input/output error"},
      {platform::Cause::not_allowed, "Permission denied"},
      {platform::Cause::no_space, "No space left on device"},
      {platform::Cause::in_use, "Text file busy"},
      {platform::Cause::busy, "Device or resource busy"},
      {platform::Cause::read_only_disk, "Read-only file system"},
      {platform::Cause::missing, "No such file or directory"},
      {platform::Cause::folder, "Is a directory"},
      {platform::Cause::special, "it is a device, a FIFO or a socket"},
      {platform::Cause::none, ""},  // a system that gives no reason
  };
  // The reason depends on the number alone, so a run can be repeated exactly; reason_shift_ gives
  // the same operation another reason. Operation 12 with no shift takes index 2 of the ten, no
  // space left.
  return kReasons[(number + reason_shift_) % std::size(kReasons)];
}

MemoryFileSystem::Entry MemoryFileSystem::new_file() {
  Entry entry;
  entry.kind = FileKind::regular;
  entry.data = std::make_shared<Data>();
  entry.data->owner = run_owner_;
  // Each new file gets an index of its own, so a file that replaces another under the same name
  // can be told from it by identity.
  entry.index = next_index_++;
  return entry;
}

// Puts a new file at the name instead of changing the one there: handles and hard links to the old
// file keep the old bytes. append() and cut_in_place() change the shared data, and open handles
// see it.
void MemoryFileSystem::write(const std::string& name, std::string_view bytes) {
  Entry entry = new_file();
  entry.data->write(0, bytes.data(), bytes.size());
  set_entry(name, entry);
}

void MemoryFileSystem::append(const std::string& name, std::string_view bytes) {
  const Entry* entry = resolve(name);
  if (entry != nullptr && entry->data != nullptr) entry->data->write(entry->data->size, bytes.data(), bytes.size());
}

void MemoryFileSystem::cut_in_place(const std::string& name, std::uint64_t size) {
  const Entry* entry = resolve(name);
  if (entry == nullptr || entry->data == nullptr || entry->data->size <= size) return;
  const std::string kept = entry->data->all().substr(0, size);
  // Clearing and writing back gives up the blocks past the new end, while the entry, its identity
  // and its permissions stay.
  entry->data->clear();
  entry->data->write(0, kept.data(), kept.size());
}

void MemoryFileSystem::copy_in(const std::string& name, const MemoryFileSystem& other, const std::string& other_name) {
  // A source that is missing or not a regular file leaves an empty new file at `name`. Only bytes
  // are copied, not the owner or permissions.
  Entry entry = new_file();
  const Entry* source = other.resolve(other_name);
  if (source != nullptr && source->kind == FileKind::regular) {
    const Data& from = *source->data;
    entry.data->reserve(from.size);
    for (std::size_t block = 0; block * Data::kBlock < from.size; ++block) {
      const std::size_t run =
          static_cast<std::size_t>(std::min<std::uint64_t>(Data::kBlock, from.size - block * Data::kBlock));
      // Copies block by block, without a string of the whole file. The two last blocks may differ
      // in capacity, so only the bytes in use are copied.
      std::memcpy(entry.data->blocks[block].get(), from.blocks[block].get(), run);
    }
    // Set after reserve(), which does nothing for an end within `size` and would leave the file
    // without blocks.
    entry.data->size = from.size;
  }
  set_entry(name, entry);
}

std::string MemoryFileSystem::read(const std::string& name) const {
  const Entry* entry = resolve(name);
  return entry != nullptr && entry->kind == FileKind::regular ? entry->data->all() : std::string();
}

std::string MemoryFileSystem::found_at(const std::string& name) const {
  std::string final_name;
  const Entry* entry = resolve(name, &final_name);
  // resolve() fills in the final name for a missing file but leaves it untouched when the chain of
  // links is too long, which tells the two apart.
  if (entry == nullptr) return final_name.empty() ? "<endless links>" : "<missing>";
  if (entry->kind == FileKind::folder) return "<folder>";
  if (entry->kind == FileKind::special) return "<special>";
  return entry->data->all();
}

bool MemoryFileSystem::same_bytes(const std::string& name, const MemoryFileSystem& other,
                                  const std::string& other_name) const {
  const Entry* mine = resolve(name);
  const Entry* theirs = other.resolve(other_name);
  if (mine == nullptr || theirs == nullptr || mine->kind != FileKind::regular || theirs->kind != FileKind::regular)
    return false;
  const Data& a = *mine->data;
  const Data& b = *theirs->data;
  if (a.size != b.size) return false;
  // Both files are split at the same offsets whatever their last capacities are, so equal block
  // numbers hold equal positions.
  for (std::size_t block = 0; block * Data::kBlock < a.size; ++block) {
    const std::size_t run =
        static_cast<std::size_t>(std::min<std::uint64_t>(Data::kBlock, a.size - block * Data::kBlock));
    if (std::memcmp(a.blocks[block].get(), b.blocks[block].get(), run) != 0) return false;
  }
  return true;
}

std::vector<std::string> MemoryFileSystem::names() const {
  std::vector<std::string> all;
  for (const auto& [name, entry] : entries_) all.push_back(name);
  return all;
}

void MemoryFileSystem::make_folder(const std::string& name) {
  set_entry(name, Entry{FileKind::folder, nullptr, "", next_index_++});
}

void MemoryFileSystem::make_special(const std::string& name) {
  set_entry(name, Entry{FileKind::special, nullptr, "", next_index_++});
}

void MemoryFileSystem::make_link(const std::string& name, const std::string& target) {
  // A link has the kind regular but no data. Code that takes an entry straight from entries_ must
  // therefore ask is_link() before it trusts the kind; resolve() never returns a link.
  set_entry(name, Entry{FileKind::regular, nullptr, target, next_index_++});
}

void MemoryFileSystem::make_hard_link(const std::string& existing, const std::string& name) {
  // Copied first, since set_entry() erases what `name` held, which may be this very entry. The
  // copy shares data and index, so both names show the same bytes. `existing` has to be there, or
  // at() throws.
  const Entry linked = entries_.at(existing);
  set_entry(name, linked);
}

void MemoryFileSystem::set_permissions(const std::string& name, std::uint32_t permissions) {
  const Entry* entry = resolve(name);
  if (entry != nullptr && entry->data != nullptr) entry->data->permissions = permissions;
}

void MemoryFileSystem::set_owner(const std::string& name, unsigned owner, std::string attributes) {
  // The name has to lead to a regular file, as the entry and its data are used without a test; the
  // same holds for owner().
  Data& data = *resolve(name)->data;
  data.owner = owner;
  data.attributes = std::move(attributes);
}

std::pair<unsigned, std::string> MemoryFileSystem::owner(const std::string& name) const {
  const Data& data = *resolve(name)->data;
  return {data.owner, data.attributes};
}

std::uint32_t MemoryFileSystem::permissions(const std::string& name) const {
  const Entry* entry = resolve(name);
  return entry != nullptr && entry->data != nullptr ? entry->data->permissions : 0;
}

std::map<std::string, std::string> MemoryFileSystem::contents() const {
  std::map<std::string, std::string> all;
  for (const auto& [name, entry] : entries_) {
    // Links are shown as links, not followed, and must be tested first: their kind is regular, and
    // the last branch would use data they do not have.
    if (entry.is_link())
      all[name] = "-> " + entry.target;
    else if (entry.kind == FileKind::folder)
      all[name] = "<folder>";
    else if (entry.kind == FileKind::special)
      all[name] = "<special>";
    else
      all[name] = entry.data->all();
  }
  return all;
}

// Follows links to the entry they end at. For a missing target it returns null but still reports
// the name that was looked for; for a chain that is too long it returns null and leaves
// `final_name` as it was.
const MemoryFileSystem::Entry* MemoryFileSystem::resolve(const std::string& name, std::string* final_name) const {
  std::string at = name;
  for (int hop = 0; hop <= kLongestLinkChain; ++hop) {
    const auto found = entries_.find(at);
    if (found == entries_.end()) {
      if (final_name != nullptr) *final_name = at;
      return nullptr;
    }
    if (!found->second.is_link()) {
      if (final_name != nullptr) *final_name = at;
      return &found->second;
    }
    at = found->second.target;
  }
  return nullptr;
}

// Every change to a name goes through here or erase_entry(), which keeps the data's count of names
// right. `entry` must not refer to what `name` holds now, as that is erased before the copy is
// made.
MemoryFileSystem::Entry& MemoryFileSystem::set_entry(const std::string& name, const Entry& entry) {
  erase_entry(name);
  if (entry.data != nullptr) ++entry.data->names;
  return entries_[name] = entry;
}

void MemoryFileSystem::erase_entry(const std::string& name) {
  const auto found = entries_.find(name);
  if (found == entries_.end()) return;
  // Only the count and the entry go; the bytes live on while another name or an open file shares
  // them.
  if (found->second.data != nullptr) --found->second.data->names;
  entries_.erase(found);
}

platform::FileIdentity MemoryFileSystem::identity_of(const Entry& entry, const std::string& final_name) const {
  // Identities made from the path act differently from those made from the index: two hard links
  // look like two files, and a file that replaces another under the same name looks like the same
  // one.
  if (identities_by_path_) return platform::identity_of_path(1, final_name);
  return {1, entry.index, 0};
}

std::unique_ptr<File> MemoryFileSystem::open(const Entry& entry, const std::string& final_name) {
  return std::make_unique<MemoryFile>(*this, entry.data, identity_of(entry, final_name));
}

platform::Result<std::unique_ptr<File>> MemoryFileSystem::open_for_reading(const std::string& name) {
  if (const auto failed = operation_fails()) return *failed;
  // A loop of links leads nowhere, as status() says, and is refused as a
  // name that is not there, as the real file system refuses it.
  std::string final_name;
  const Entry* entry = resolve(name, &final_name);
  if (entry == nullptr || entry->kind != FileKind::regular)
    return not_regular(entry == nullptr ? FileKind::missing : entry->kind);
  return open(*entry, final_name);
}

// The entry at `name` when it is still the regular file `seen`, as a
// status() call found it; its own name in `final_name`.
platform::Result<const MemoryFileSystem::Entry*> MemoryFileSystem::still_seen(const std::string& name,
                                                                              const FileStatus& seen,
                                                                              std::string& final_name) {
  if (const auto failed = operation_fails()) return *failed;
  if (seen.kind != FileKind::regular) return not_regular(seen.kind);
  // Looked up after operation_fails(), because its hook may put another file at the name between
  // the caller's status() and this call. That swap is what the identity test below catches.
  const Entry* entry = resolve(name, &final_name);
  if (entry == nullptr || entry->kind != FileKind::regular || identity_of(*entry, final_name) != seen.identity)
    return platform::Status::failed(kAnotherFile);
  return entry;
}

platform::Result<std::unique_ptr<File>> MemoryFileSystem::open_in_place(const std::string& name,
                                                                        const FileStatus& seen) {
  // Noted before the operation can fail, so the list of changes holds attempts as well as
  // successes. create_fresh(), move(), replace() and remove() do the same.
  changes_.push_back("open in place " + name);
  std::string final_name;
  const platform::Result<const Entry*> entry = still_seen(name, seen, final_name);
  if (!entry.ok()) return entry.status();
  // Refused when no write bit is set for owner, group or others; which user runs makes no
  // difference.
  if (((*entry)->data->permissions & 0222) == 0) return platform::Status::failed(kNotAllowed);
  return open(**entry, final_name);
}

platform::Result<std::unique_ptr<File>> MemoryFileSystem::open_seen(const std::string& name, const FileStatus& seen) {
  std::string final_name;
  const platform::Result<const Entry*> entry = still_seen(name, seen, final_name);
  if (!entry.ok()) return entry.status();
  // Catches a file that kept its identity but grew or shrank since status(). A change that keeps
  // the size is not noticed.
  if ((*entry)->data->size != seen.size) return platform::Status::failed(kAnotherFile);
  return open(**entry, final_name);
}

// Whether a file could be given `name`: it is not empty, and the folder it
// lies in is there: its own folder, or one laid out with make_folder. Names
// are keys of one folder; a name in another folder can only be made where
// that folder exists, as on a disk.
bool MemoryFileSystem::can_be_named(const std::string& name) const {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return !name.empty();
  // Only the exact entry counts, and a link to a folder does not: "a/b/c" needs a folder entered
  // as "a/b".
  const auto found = entries_.find(name.substr(0, slash));
  return found != entries_.end() && found->second.kind == FileKind::folder && !found->second.is_link();
}

// The umask taken off a new file's permission bits, as a user's shell sets it.
constexpr std::uint32_t kUmask = 022;

platform::Result<std::unique_ptr<File>> MemoryFileSystem::create_fresh(const std::string& name,
                                                                      std::uint32_t permissions) {
  changes_.push_back("create " + name);
  if (const auto failed = operation_fails()) return *failed;
  if (!can_be_named(name)) return platform::Status::failed(kMissing);
  const auto found = entries_.find(name);
  if (found != entries_.end()) {
    Entry& entry = found->second;
    if (entry.kind == FileKind::folder && !entry.is_link()) return platform::Status::failed(kIsFolder);
    // The old file is reused only if it has no permission bit that was not asked for. 0600 fits a
    // request for 0644, but 0644 does not fit 0600, as 0044 is left over. The sole-name test keeps
    // the bytes of other hard links from being cleared.
    if (!entry.is_link() && entry.kind == FileKind::regular && entry.data->names == 1 &&
        (entry.data->permissions & ~permissions) == 0) {
      // read-only: protected
      if ((entry.data->permissions & 0222) == 0) return platform::Status::failed(kNotAllowed);
      // The file keeps its identity, owner and permissions, and handles already open on it see it
      // become empty.
      entry.data->clear();
      return open(entry, name);
    }
  }
  // Nothing there, or a link, a special file, a file with other names or
  // one more open than the new one may be: a new file takes the name.
  Entry fresh = new_file();
  // A request for 0666 gives 0644.
  fresh.data->permissions = permissions & ~kUmask;
  return open(set_entry(name, fresh), name);
}

platform::Result<FileStatus> MemoryFileSystem::status(const std::string& name) {
  if (const auto failed = operation_fails()) return *failed;
  FileStatus result;
  const auto found = entries_.find(name);
  // A missing name is a success with an untouched result, not a failure. A link whose target is
  // missing differs from it only in is_link, which is set before the links are followed.
  if (found == entries_.end()) return result;
  result.is_link = found->second.is_link();
  std::string final_name;
  const Entry* entry = resolve(name, &final_name);
  if (entry == nullptr) return result;
  result.kind = entry->kind;
  result.size = entry->kind == FileKind::regular ? entry->data->size : 0;
  result.identity = identity_of(*entry, final_name);
  result.links = entry->data != nullptr ? entry->data->names : 1;
  result.permissions = entry->data != nullptr ? entry->data->permissions : 0755;
  result.owner = entry->data != nullptr ? entry->data->owner : 0;
  result.shared_second_name = folder_shared_ && entry->kind == FileKind::regular && result.links > 1;
  return result;
}

platform::Result<std::string> MemoryFileSystem::final_name(const std::string& name) {
  if (const auto failed = operation_fails()) return *failed;
  std::string at;  // stays empty for a chain of links that does not end
  resolve(name, &at);
  // A missing file is no failure here: the name where the links end is returned even if nothing is
  // there yet.
  if (at.empty()) return platform::Status::failed(kEndlessLinks);
  return at;
}

namespace {

// The folder part of `name`, "" for the current folder.
std::string folder_part(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

}  // namespace

platform::Status MemoryFileSystem::sync_folder_of(const std::string& name) {
  if (const auto failed = operation_fails()) return *failed;
  const std::string folder = folder_part(name);
  // Names of this folder are dropped before the present ones are copied, so a removed or renamed
  // file does not come back under its old name after a power cut. Names in other folders,
  // subfolders included, stay as they were.
  std::erase_if(durable_entries_, [&folder](const auto& entry) { return folder_part(entry.first) == folder; });
  // Copied entries share their data, so this makes names durable but not bytes: a file that was
  // created and written but never synced comes back empty after a power cut.
  for (const auto& [entry_name, entry] : entries_)
    if (folder_part(entry_name) == folder) durable_entries_[entry_name] = entry;
  return {};
}

platform::Status MemoryFileSystem::sync_file_system_of(const std::string&) {
  if (const auto failed = operation_fails()) return *failed;
  // Saves the bytes of every file but no names: a file created since its folder was last synced is
  // still lost in a power cut.
  for (auto& [name, entry] : entries_)
    if (entry.data != nullptr) entry.data->durable = std::make_shared<const std::string>(entry.data->all());
  return {};
}

// Makes names and bytes durable at once and counts no operation, so a test can set its starting
// point without moving the numbers of later ones.
void MemoryFileSystem::make_durable() {
  durable_entries_ = entries_;
  for (auto& [name, entry] : entries_)
    if (entry.data != nullptr) entry.data->durable = std::make_shared<const std::string>(entry.data->all());
}

void MemoryFileSystem::power_cut() {
  entries_ = durable_entries_;
  std::set<Data*> restored;
  for (auto& [name, entry] : entries_) {
    // Hard links share one data object, so each is restored once, however many names lead to it.
    if (entry.data == nullptr || !restored.insert(entry.data.get()).second) continue;
    entry.data->clear();
    // Names that were not durable are gone, so the count starts again from zero and the last loop
    // takes it from the entries that came back.
    entry.data->names = 0;
    if (entry.data->durable != nullptr) entry.data->write(0, entry.data->durable->data(), entry.data->durable->size());
  }
  for (auto& [name, entry] : entries_)
    if (entry.data != nullptr) ++entry.data->names;
}

namespace {

class MemoryFolderLock : public platform::FolderLock {
 public:
  MemoryFolderLock(std::shared_ptr<std::map<std::string, const platform::FolderLock*>> taken, std::string folder)
      : taken_(std::move(taken)), folder_(std::move(folder)) {}
  ~MemoryFolderLock() override {
    // The folder must still be in the map here, as at() would throw inside a destructor.
    // take_folder_of() enters it right after the lock is made.
    if (taken_->at(folder_) == this) taken_->erase(folder_);
  }
  // The map knows a lock by its address, so a copy could not stand for the folder it holds.
  MemoryFolderLock(const MemoryFolderLock&) = delete;
  MemoryFolderLock& operator=(const MemoryFolderLock&) = delete;

 private:
  // Shared with the file system, so a lock may outlive it and still have a map to remove itself
  // from.
  std::shared_ptr<std::map<std::string, const platform::FolderLock*>> taken_;
  std::string folder_;
};

}  // namespace

platform::Result<std::string> MemoryFileSystem::current_folder() {
  // This call is not numbered, so it does not shift which later operation fails. It borrows the
  // reason the next numbered one would get. names_in_folder_of() works the same way.
  if (disk_gone()) return platform::Status::failed(reason_for(operations_ + 1));
  return std::string("(the folder in memory)");
}

platform::Result<std::vector<std::string>> MemoryFileSystem::names_in_folder_of(const std::string& name) {
  if (disk_gone()) return platform::Status::failed(reason_for(operations_ + 1));
  const std::string folder = folder_part(name);
  std::vector<std::string> names;
  for (const auto& [entry, what] : entries_)
    if (folder_part(entry) == folder) names.push_back(entry.substr(folder.empty() ? 0 : folder.size() + 1));
  return names;
}

// Runs in one process are told apart by nothing but their locks: a folder
// taken while a lock on it lives is busy, whoever asks. The programs take
// each folder once.
platform::TakenFolder MemoryFileSystem::take_folder_of(const std::string& name) {
  const std::string folder = folder_part(name);
  if (taken_->contains(folder)) return {nullptr, true};
  // The map gets a plain pointer while the caller owns the lock; destroying the lock frees the
  // folder.
  auto lock = std::make_unique<MemoryFolderLock>(taken_, folder);
  (*taken_)[folder] = lock.get();
  return {std::move(lock), false};
}

platform::Status MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  return move(from, to, true);
}

platform::Status MemoryFileSystem::rename_to_free_name(const std::string& from, const std::string& to) {
  return move(from, to, false);
}

platform::Status MemoryFileSystem::move(const std::string& from, const std::string& to, bool replacing) {
  changes_.push_back("rename " + from + " " + to);
  if (const auto failed = operation_fails()) return *failed;
  if (renames_fail_) return platform::Status::failed(reason_for(operations_));
  // Both names are looked up as they stand, without following links, so a link is itself moved or
  // replaced and its target is left alone.
  const auto source = entries_.find(from);
  if (!can_be_named(to) || source == entries_.end()) return platform::Status::failed(kMissing);
  const auto target = entries_.find(to);
  if (target != entries_.end() && !replacing) return platform::Status::failed({platform::Cause::exists, "File exists"});
  if (target != entries_.end() && target->second.kind == FileKind::folder && !target->second.is_link())
    return platform::Status::failed(kIsFolder);
  // A file renamed to its own name is taken off and put back: no change.
  const Entry moved = source->second;
  erase_entry(from);
  set_entry(to, moved);
  return {};
}

platform::Result<platform::FileSystem::OldFile> MemoryFileSystem::replace(const std::string& from,
                                                                          const std::string& to,
                                                                          const std::string& backup) {
  changes_.push_back("replace " + to);
  if (replace_failure_ == ReplaceFailure::none) {
    const bool aside = keep_backups_ && !backup.empty() && entries_.contains(to) && entries_.contains(from);
    // The old file has both names for a moment, so when the rename takes `to` from it, it lives on
    // as the backup. If the rename fails, the backup name is taken off again and `to` was never
    // without its file.
    if (aside) set_entry(backup, entries_.at(to));
    // rename() counts the operation and adds its own line after the "replace" one, so this path
    // must not call operation_fails() itself.
    if (platform::Status renamed = rename(from, to); !renamed.ok()) {
      if (aside) erase_entry(backup);
      return renamed;
    }
    return aside ? OldFile::at_backup : OldFile::gone;
  }
  if (const auto failed = operation_fails()) return *failed;
  // A prepared failure is used once, and the next replace() works normally, unless
  // renames_fail_after_replace_ makes the renames fail from here on.
  const ReplaceFailure how = std::exchange(replace_failure_, ReplaceFailure::none);
  renames_fail_ = renames_fail_after_replace_;
  // In the system's words, without the closing period, as messages take them.
  const std::string not_moved = "Unable to move the replacement file to the file to be replaced";
  switch (how) {
    case ReplaceFailure::old_gone:
      erase_entry(to);
      return platform::Status::failed(
          {platform::Cause::other, not_moved + ". The file to be replaced has retained its original name"});
    case ReplaceFailure::old_moved_aside: {
      // `to` must exist for this case, or at() throws. The old file ends up at the backup name, or
      // at a made-up one next to `to` if none was given, while the new file stays at `from`.
      const Entry old = entries_.at(to);
      erase_entry(to);
      set_entry(backup.empty() ? to + ".rf1234.tmp" : backup, old);
      return platform::Status::failed(
          {platform::Cause::other, not_moved + ". The file to be replaced has been renamed using the backup name"});
    }
    case ReplaceFailure::new_file_held:
      return platform::Status::failed(
          {platform::Cause::source_in_use, "The process cannot access the file because it is being used by another "
                                           "process"});
    default:
      return platform::Status::failed(
          {platform::Cause::other, not_moved + ". The file to be replaced has retained its original name"});
  }
}

platform::Status MemoryFileSystem::remove(const std::string& name) {
  changes_.push_back("remove " + name);
  if (const auto failed = operation_fails()) return *failed;
  const auto found = entries_.find(name);
  if (found == entries_.end()) return platform::Status::failed(kMissing);
  // Only a real folder is refused; a link to one is removed like any link, and its target stays.
  if (found->second.kind == FileKind::folder && !found->second.is_link()) return platform::Status::failed(kIsFolder);
  erase_entry(name);
  return {};
}

}  // namespace testing_support
