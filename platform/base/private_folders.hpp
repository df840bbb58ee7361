#pragma once
// The process's private temporary folders. Each is made 0700 under a name that records its
// owner, so that a later start can remove what a killed process left behind; every way the
// process ends (end_process) removes the ones it still holds.

#include "platform/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A process as its folders' names record it. Pids repeat across pid namespaces and over time,
// so the namespace and the start time come with the pid.
struct FolderOwner {
    std::uint64_t pid_namespace = 0;  // inode of the pid namespace; 0: unknown
    std::uint64_t pid = 0;
    std::uint64_t start_time = 0;  // clock ticks after boot, as /proc/<pid>/stat gives it
    bool operator==(const FolderOwner&) const = default;
};

// Where folders of one kind go: <parent>/<prefix><namespace>.<pid>.<start time>-XXXXXX.
struct FolderPlace {
    std::string parent;
    std::string prefix;
    // The parent is there for these folders only: made (0700) where missing, and removed with
    // the last of them.
    bool own_parent = false;
};

// $TMPDIR when it is absolute, else /tmp.
std::string temporary_folder();

// $XDG_RUNTIME_DIR when it is what the base-directory convention asks of it: an absolute path
// to a directory itself (not a link), owned by this user, mode 0700. None otherwise, and then
// everything falls back as when the variable is unset: a folder another user owns or can reach
// could hold links planted for the agent to write through.
std::optional<std::string> user_runtime_folder();

// This process. Its pid_namespace is 0 when /proc does not show this process as itself; then
// no leftovers are judged.
const FolderOwner& this_process();

// A folder's name up to mkdtemp's six characters.
std::string folder_stem(std::string_view prefix, const FolderOwner& owner);
// The owner that a name of this prefix records; none for any other name.
std::optional<FolderOwner> folder_owner(std::string_view name, std::string_view prefix);

// Makes each missing folder of the path with mode 0700, as the base-directory convention asks;
// the failure reads "cannot create <what><folder>: <reason>" for the one that could not be made.
Result<void> make_missing_folders(const std::string& path, std::string_view what = {});

// A new folder of the place, 0700, held by this process until it is removed or the process ends.
Result<std::string> make_private_folder(const FolderPlace& place);
// Removes a held folder with everything in it (and an own parent left empty) and lets it go.
void remove_private_folder(const std::string& path);

// Removes every held folder, flushes the standard streams and ends the process at once with the
// code; no destructor or exit handler runs.
[[noreturn]] void end_process(int code) noexcept;

// The record of a process of this pid namespace as /proc shows it; errno ENOENT when it does
// not run.
Result<FolderOwner, int> process_owner(std::uint64_t pid);

enum class Liveness { running, gone, unknown };
// Whether the recorded owner still runs: a pid that is there with another start time was
// reused. Unknown for another pid namespace's process.
Liveness liveness(const FolderOwner& owner);

// Removes the place's folders left by processes of this pid namespace that no longer run. Only
// directories of this user, mode 0700, with exactly the name form count; links, files, other
// users' folders, other namespaces' and whatever cannot be judged stay. Answers how many went.
std::size_t remove_leftover_folders(const FolderPlace& place);

}  // namespace platform
