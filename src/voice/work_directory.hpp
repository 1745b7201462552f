// WorkDirectory: the private directory of one voice operation inside the
// application data directory, named a prefix ("voice-", "whisper-install-")
// plus six random letters or digits, mode 0700. Its owner holds an flock
// on the lock file inside, taken before anything else is written there, so
// another instance's start-up sweep can tell a live directory (a recording
// being transcribed) from a crashed run's leftover. Dropping it removes the
// directory with everything in it. Removal never follows a link.
// One owner at a time (move-only); not thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/unix_socket.hpp"

namespace tarnu::voice {

inline constexpr std::string_view kTranscriptionDirPrefix = "voice-";
inline constexpr std::string_view kInstallDirPrefix = "whisper-install-";
// The lock file inside a work directory.
inline constexpr std::string_view kWorkLockName = ".tarnu-lock";

class WorkDirectory {
 public:
  // A new directory in `parent`; the system's text when it cannot be made
  // or its lock cannot be taken (nothing is left behind then).
  static Result<WorkDirectory> create(const std::string& parent, std::string_view prefix);

  WorkDirectory(WorkDirectory&& other) noexcept = default;
  WorkDirectory& operator=(WorkDirectory&& other) noexcept;
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  ~WorkDirectory() { remove(); }

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // The open directory, for *at calls; -1 once removed or moved.
  int fd() const { return dir_.get(); }

  // Renames the directory onto `target` (replacing nothing: an existing
  // target refuses), then removes the lock file from it; the object owns
  // nothing afterwards. False, with the directory still owned, on failure.
  bool move_to(const std::string& target);

  // Removes the directory and everything in it, then lets go of the lock;
  // nothing once removed or moved.
  void remove();

 private:
  WorkDirectory(std::string parent, std::string name, platform::UniqueFd dir, platform::UniqueFd lock)
      : parent_(std::move(parent)),
        name_(std::move(name)),
        path_(parent_ + "/" + name_),
        dir_(std::move(dir)),
        lock_(std::move(lock)) {}

  std::string parent_;
  std::string name_;
  std::string path_;
  platform::UniqueFd dir_;
  platform::UniqueFd lock_;
};

// Whether `name` is a work directory's: a prefix plus exactly six ASCII
// letters or digits, except "voice-models" (the model's directory).
bool is_work_directory_name(std::string_view name);

// At start-up: removes every work directory in `data_dir` that no running
// operation holds (its lock file absent, or its lock free), links never
// followed. Directories held by another instance stay. Never fails.
void sweep_work_directories(const std::string& data_dir);

}  // namespace tarnu::voice
