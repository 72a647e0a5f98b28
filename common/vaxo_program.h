// What every program of ours does first: its command line as UTF-8 and a console that shows
// UTF-8, whatever code page the system runs with; and file names in UTF-8 that open as such.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class VaxoProgramArgs {
  public:
    // On Windows `argv` is in the ANSI code page, which cannot hold most names: the arguments
    // are taken again from the UTF-16 command line. Elsewhere they are kept as given.
    VaxoProgramArgs(int argc, char** argv);
    VaxoProgramArgs(const VaxoProgramArgs&) = delete;
    VaxoProgramArgs& operator=(const VaxoProgramArgs&) = delete;

    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;  // into texts_, ended by a null pointer as main's argv is
};

// For a program that runs until it is told to stop: call the first before any thread starts
// (the threads then leave the stop request to this one), the second to wait for Ctrl+C or a
// termination request.
void VaxoHoldStopRequests();
void VaxoWaitForStopRequest();

// A path from a UTF-8 file name (std::filesystem::path takes a plain string in the ANSI code
// page on Windows).
std::filesystem::path VaxoPathFromUtf8(const std::string& name);

// The few file and terminal calls vaxoctl makes that differ between systems. File names are
// UTF-8 on every system.

// Width of the terminal standard error shows on, in columns; 0 when unknown.
size_t VaxoStderrColumns();
bool VaxoIsTerminal(int fd);

// Opens a file for reading without waiting (a FIFO with no writer cannot hold the open), not
// inherited by programs we start. -1 with errno set on failure.
int VaxoOpenForReading(const std::string& path);
// A new file beside `path` with a unique name, opened for writing; its name goes to `temp`.
int VaxoCreateTemporary(const std::string& path, std::string& temp);
// Gives the file the permission bits `mode` where the system has them.
bool VaxoSetFileMode(int fd, unsigned mode);
bool VaxoSyncFile(int fd);
// Puts `from` in the place of `to`, replacing it; 0 or an errno value.
int VaxoReplaceFile(const std::string& from, const std::string& to);
void VaxoRemoveFile(const std::string& path);
