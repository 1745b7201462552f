// Files of the application data directory: existence, bounded reading,
// atomic replacement, new private files, private directories, and names of
// side files.
//
// write_file_atomically writes a new file ".tmp" plus 6 random letters and
// digits in the target's directory (created exclusively, mode 0600), writes
// everything, flushes it to the disk, moves it onto the target and flushes
// the directory; on any failure the temporary file is removed and the target
// is untouched. read_file_limited reads at most limit + 1 bytes, so an
// oversized file is refused without being read whole. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnu::platform {

enum class FileError { None, ReadFailed, TooLarge, NoDirectory, CreateFailed, WriteFailed, MoveFailed };

// Whether the path's metadata can be read (links followed). Any error: false.
bool path_exists(const std::string& path);
// The same, and the entry is a regular file (not a directory).
bool regular_file_exists(const std::string& path);

// The whole file into `out`. ReadFailed when it cannot be opened or read,
// TooLarge when it holds more than `limit` bytes (`out` is then empty).
FileError read_file_limited(const std::string& path, size_t limit, std::string& out);

// None, NoDirectory (the path names no parent directory), CreateFailed,
// WriteFailed (writing or flushing) or MoveFailed.
FileError write_file_atomically(const std::string& path, std::string_view bytes);

// Writes all of `bytes` to `fd`, again after an interruption; false when a
// write fails or writes nothing.
bool write_all(int fd, std::string_view bytes);

enum class NewFile { Written, Exists, Failed };

// Creates `path` as a new file, mode 0600, writes `bytes` and closes it.
// Never opens what is there already, a link included: Exists then, and
// that entry is untouched. Failed when the file cannot be made or written;
// a file it made is removed again. Not flushed to the disk: for files that
// live only as long as the process needs them, or that a later step fills.
NewFile write_new_private_file(const std::string& path, std::string_view bytes);

// Creates `path` and every missing ancestor with mode 0700; directories
// that exist are left as they are. False when one cannot be made.
bool make_private_directories(const std::string& path);

// The parent directory of `path`, or "" when it names none.
std::string parent_directory(const std::string& path);

// `path` with its extension replaced: ("/d/tarnu.sqlite", "sync") gives
// "/d/tarnu.sync"; a path without extension gains one.
std::string with_extension(const std::string& path, std::string_view extension);

// Removes a file; true when it is gone afterwards (also when it was absent).
bool remove_file(const std::string& path);

// Removes a file or a whole tree; a link in it is removed, never followed.
// True when nothing is at `path` afterwards (also when nothing was).
bool remove_tree(const std::string& path);

// Copies the file at `from` to a new file `to` (created exclusively, mode
// 0600) and flushes it and its directory to the disk. On failure nothing
// is left at `to`.
bool copy_file_privately(const std::string& from, const std::string& to);

// Renames `from` onto `to`, replacing what is there. False on failure.
bool move_file(const std::string& from, const std::string& to);

// Whether anything is at `path`, a link itself included (dangling or not).
bool entry_exists(const std::string& path);

enum class MoveNew { Moved, Taken, Failed };

// Renames `from` to `to` only when nothing is at `to` (Taken otherwise, a
// link included), then flushes the directory so the new name is durable.
MoveNew move_to_new_name(const std::string& from, const std::string& to);

// Flushes the directory that holds `path`, so that entries made, moved or
// removed in it last through a power cut.
void flush_directory(const std::string& path);

}  // namespace tarnu::platform
