// The real file system, with a step of the test's own run just before a
// chosen operation of a run: another user's move at a moment held exactly,
// on the disk as it is. Every call through the interface counts as one
// operation, as on the file system in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace testing_support {

class HeldFileSystem : public platform::FileSystem {
 public:
  explicit HeldFileSystem(platform::FileSystem& real = platform::real_file_system()) : real_(real) {}

  // Runs `step` just before the operation numbered `number` (the first is 1).
  void before_operation(std::uint64_t number, std::function<void()> step) {
    at_ = number;
    step_ = std::move(step);
  }
  std::uint64_t operations() const { return operations_; }

  using Files = platform::Result<std::unique_ptr<platform::File>>;
  Files open_for_reading(const std::string& name) override { return (count(), real_.open_for_reading(name)); }
  Files open_seen(const std::string& name, const platform::FileStatus& seen) override {
    return (count(), real_.open_seen(name, seen));
  }
  Files create_fresh(const std::string& name, std::uint32_t permissions) override {
    return (count(), real_.create_fresh(name, permissions));
  }
  Files open_in_place(const std::string& name, const platform::FileStatus& seen) override {
    return (count(), real_.open_in_place(name, seen));
  }
  platform::Result<platform::FileStatus> status(const std::string& name) override {
    return (count(), real_.status(name));
  }
  platform::Result<std::string> final_name(const std::string& name) override {
    return (count(), real_.final_name(name));
  }
  platform::Status rename(const std::string& from, const std::string& to) override {
    return (count(), real_.rename(from, to));
  }
  platform::Status rename_to_free_name(const std::string& from, const std::string& to) override {
    return (count(), real_.rename_to_free_name(from, to));
  }
  bool others_may_change_folder_of(const std::string& name) override { return real_.others_may_change_folder_of(name); }
  platform::Result<OldFile> replace(const std::string& from, const std::string& to,
                                    const std::string& backup) override {
    return (count(), real_.replace(from, to, backup));
  }
  platform::Status remove(const std::string& name) override { return (count(), real_.remove(name)); }
  platform::Status sync_folder_of(const std::string& name) override { return (count(), real_.sync_folder_of(name)); }
  bool can_sync_file_system() const override { return real_.can_sync_file_system(); }
  platform::Status sync_file_system_of(const std::string& name) override {
    return (count(), real_.sync_file_system_of(name));
  }
  platform::Result<std::string> current_folder() override { return real_.current_folder(); }
  platform::Result<std::vector<std::string>> names_in_folder_of(const std::string& name) override {
    return (count(), real_.names_in_folder_of(name));
  }
  platform::TakenFolder take_folder_of(const std::string& name) override { return real_.take_folder_of(name); }
  std::uint64_t run_user() const override { return real_.run_user(); }

 private:
  void count() {
    if (++operations_ == at_ && step_) step_();
  }

  platform::FileSystem& real_;
  std::uint64_t operations_ = 0;
  std::uint64_t at_ = 0;
  std::function<void()> step_;
};

}  // namespace testing_support
