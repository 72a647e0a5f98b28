// upgrade: upload a firmware image to a device by IP, with progress on a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "vaxo_text.h"
#include "vaxoctl_common.h"
#include "vaxoctl_json.h"

namespace vaxoctl {

namespace {

std::atomic<tUpgradeProgress*> g_upgrade{nullptr};

extern "C" void OnInterrupt(int) {
    if (tUpgradeProgress* progress = g_upgrade.load()) progress->stopRequested = 1;
}

// A firmware image held whole in memory.
struct Image {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// The whole image, refused before anything is sent unless the upload can carry it.
Image ReadImage(const std::string& path) {
    // Non-blocking, so that a FIFO without a writer cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Fail(kBadInput, "cannot read " + path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } const closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) Fail(kBadInput, "cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) Fail(kBadInput, "cannot upload " + path + ": it is a folder");
    if (!S_ISREG(info.st_mode)) Fail(kBadInput, "cannot upload " + path + ": not a regular file");
    if (info.st_size == 0) Fail(kBadInput, "cannot upload " + path + ": the file is empty");
    // The chunk header carries the size and offsets as signed 32-bit values.
    if (info.st_size > INT32_MAX)
        Fail(kBadInput, "cannot upload " + path + ": it has " + std::to_string(info.st_size) +
                            " bytes; a firmware image has at most " + std::to_string(INT32_MAX));
    const auto size = static_cast<size_t>(info.st_size);
    // Left uninitialised: the read fills it, and zeroing 2 GiB first would double the work.
    Image image{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
    size_t got = 0;
    while (got < size) {
        // One request for all of it; the kernel may hand it over in parts.
        const ssize_t n = read(fd, image.bytes.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(kBadInput, "cannot read " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got != size)
        Fail(kBadInput, path + " shrank while it was read (" + std::to_string(got) + " of " +
                            std::to_string(size) + " bytes)");
    return image;
}

// Where an upgrade stood when its time ran out.
struct Timeout {
    std::atomic<bool> passed{false};
    int32_t state = 0;
    int32_t accepted = 0;

    std::string Text(size_t size, int seconds) const {
        if (static_cast<size_t>(accepted) < size)
            return "the upload stopped after " + std::to_string(seconds) + " s with " +
                   std::to_string(accepted) + " of " + std::to_string(size) + " bytes sent";
        return "the device was still upgrading (state " + std::to_string(state) + ") after " +
               std::to_string(seconds) + " s";
    }
};
}  // namespace

int CmdUpgrade(const Options& options, const std::string& ipText, const std::string& path,
               const std::string& image, int timeoutS) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    const Image firmware = ReadImage(path);
    StartNetwork(options);

    tUpgradeProgress progress;
    g_upgrade = &progress;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    Timeout timeout;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    const bool tty = isatty(STDERR_FILENO) != 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    std::thread monitor([&] {
        // Redraws the progress line (a terminal only) and stops the upgrade when its time is up.
        int dots = 0;
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            const int state = progress.state;
            const int position = progress.position;
            if (!timeout.passed && std::chrono::steady_clock::now() >= deadline) {
                timeout.state = state;
                timeout.accepted = progress.accepted;
                timeout.passed = true;
                VaxoRequestUpgradeStop(&progress);
            }
            if (tty) {
                const int percent =
                    static_cast<int>(100.0 * position / static_cast<double>(firmware.size));
                if (state == VAXO_UPGRADE_UPLOADING) {
                    std::fprintf(stderr, "\r[%-40s] %3d%%  Uploading - (%d Byte)   ",
                                 std::string(static_cast<size_t>(percent) * 40 / 100, '#').c_str(),
                                 percent, position);
                } else if (state == VAXO_UPGRADE_UPGRADING) {
                    dots = (dots + 1) % 6;
                    std::fprintf(
                        stderr, "\r%-70s",
                        ("Upgrading" + std::string(static_cast<size_t>(dots), '.')).c_str());
                }
                std::fflush(stderr);
            }
            wake.wait_for(lock, std::chrono::milliseconds(200));
        }
        if (tty) std::fprintf(stderr, "\r%-70s\r", "");
    });
    const auto size = static_cast<int32_t>(firmware.size);
    if (image == "rx") {
        VaxoRxUpgradeFirmware(ip, firmware.bytes.get(), size, &progress);
    } else {
        VaxoTxUpgradeFirmware(ip, image == "tx" ? 1 : 2, firmware.bytes.get(), size, &progress);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_one();
    monitor.join();
    g_upgrade = nullptr;

    const int state = progress.state;
    // A device that ended just as the time ran out keeps its own outcome.
    const bool timedOut = timeout.passed && state == VAXO_UPGRADE_STOPPED;
    const char* text = VaxoUpgradeStateText(state);
    const std::string message = timedOut ? "Timed out: " + timeout.Text(firmware.size, timeoutS)
                                : text   ? text
                                         : "Upgrade ended in state " + std::to_string(state);
    if (options.json) {
        Json json;
        json["state"] = state;
        json["text"] = message;
        json["ok"] = state == VAXO_UPGRADE_SUCCESS;
        if (timedOut) json["timedOut"] = true;
        Print(JsonText(json) + "\n");
    } else {
        Print(message + "\n");
    }
    return state == VAXO_UPGRADE_SUCCESS ? kOk : kDeviceFailed;
}

}  // namespace vaxoctl
