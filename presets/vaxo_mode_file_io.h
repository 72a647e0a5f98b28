// The platform's file operations under the mode store: the lock file, the temporary file of an
// all-or-nothing save and its rename, reading a file whole, and where the mode file lives.
// Whatever Windows does differently stays in vaxo_mode_file_io.cpp. Names are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace vaxofile {

// Mode file names are UTF-8 text; a plain string in a path would be read in the ANSI code page
// on Windows.
std::filesystem::path PathOf(const std::string& name);

// The folder of the platform's mode file: "C://Users/Public" on Windows, elsewhere
// $XDG_DATA_HOME/norvane-matrix, else ~/.local/share/norvane-matrix.
std::string DefaultModeFolder();

// The local time as "YYYYmmdd-HHMMSS", for the names of files set aside.
std::string LocalTimeStamp();

// Holds an exclusive advisory lock on a lock file while it lives. Lock files are created when
// missing and never deleted: deleting one would let two writers lock different files.
class FileLock {
  public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    // Waits until this process holds the lock.
    std::error_code acquire(const std::string& name);

  private:
    std::intptr_t handle_ = -1;  // the descriptor, or the Windows handle; -1 while unlocked
};

// Streams what a save writes into the file in pieces: a file of megabytes never stands in
// memory a second time. The first failed write is kept and ends the writing.
class FileWriter {
  public:
    explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(kPiece); }
    void write(const void* data, size_t size);
    std::error_code finish();

  private:
    static constexpr size_t kPiece = 1024 * 1024;
    void flush();
    int fd_;
    std::string buffer_;
    std::error_code error_;
};

// What goes into a saved file, handed the writer to put it through.
using Content = std::function<void(FileWriter&)>;

// Opening for writing (without truncating) tells whether the operator may change the file; the
// rename alone would replace a file they made read-only. No error for a missing file.
std::error_code CheckWritable(const std::string& target);
// A new file (the temporary, the lock) must be creatable in the folder.
std::error_code FolderAcceptsFiles(const std::string& folder);

// Writes `content` to a new file beside `target` ("<target>.tmp-<pid>-<n>", with the
// permissions of `target`), flushed to disk; returns its name, or an empty name with `error`
// set (no file left behind).
std::string WriteTempFile(const std::string& target, const Content& content,
                          std::error_code& error);
// Renames `from` to `to`, over an existing `to` only with `replace`.
std::error_code RenameFile(const std::string& from, const std::string& to, bool replace);
void RemoveFile(const std::string& name);
// Makes a rename in `folder` durable. Best effort: the new file is already in place, and some
// file systems refuse to sync a folder.
void SyncFolder(const std::string& folder);
// Removes the temporary files that saves killed half-way left beside `target` once their
// process is gone. Call it under the lock, so that no live save of a well-behaved writer is
// touched.
void RemoveStaleTemporaries(const std::string& target);

// Reads the file at `path` whole into `bytes`. `type` gets what was opened; anything but a
// regular file is not read, and never waited on. An error when it could not be opened
// (std::errc::no_such_file_or_directory: it is missing) or read.
std::error_code ReadWholeFile(const std::string& path, std::string& bytes,
                              std::filesystem::file_type& type);

}  // namespace vaxofile
