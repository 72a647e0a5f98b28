// Plays another program that saves the mode file: holds the file's lock, waits until the saver
// under test waits for it, changes the file meanwhile and lets go. (Linux: /proc/locks.)
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

class ModeLockHolder {
  public:
    // Takes the lock of the mode file at `modeFile` (its lock file is created when missing).
    explicit ModeLockHolder(const std::string& modeFile) : lockFile_(modeFile + ".lock") {
        fd_ = open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) release();
    }
    ModeLockHolder(const ModeLockHolder&) = delete;
    ModeLockHolder& operator=(const ModeLockHolder&) = delete;
    ~ModeLockHolder() { release(); }

    bool held() const { return fd_ >= 0; }

    // True once process `pid` (a whole process: flock waiters are listed by process) waits for
    // the lock, within `seconds`.
    bool waitForWaiter(pid_t pid, int seconds = 15) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            if (waiting(pid)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    void release() {
        if (fd_ >= 0) close(fd_);  // closing lets go of the lock
        fd_ = -1;
    }

  private:
    bool waiting(pid_t pid) const {
        struct stat info {};
        if (stat(lockFile_.c_str(), &info) != 0) return false;
        // "1: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"
        const std::string inode = ":" + std::to_string(info.st_ino) + " ";
        const std::string who = " " + std::to_string(pid) + " ";
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            if (line.find("-> ") != std::string::npos && line.find(who) != std::string::npos &&
                line.find(inode) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string lockFile_;
    int fd_ = -1;
};
