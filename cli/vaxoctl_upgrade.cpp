// upgrade: upload a firmware image to a device by IP, or to every device of a kind one after
// another, with progress on a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/vaxoctl_common.h"
#include "cli/vaxoctl_progress.h"
#include "common/vaxo_json.h"
#include "common/vaxo_program.h"
#include "control/vaxo_text.h"

namespace vaxoctl {

namespace {

// What Ctrl-C (or a termination request) stops: the upload or scan under way, and with it the
// batch. Lock-free atomics, so the handler may touch them.
std::atomic<tUpgradeProgress*> g_upgrade{nullptr};
std::atomic<tScanControl*> g_scan{nullptr};
std::atomic<int> g_interrupted{0};

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
    if (tUpgradeProgress* progress = g_upgrade.load()) progress->stopRequested = 1;
    if (tScanControl* scan = g_scan.load()) scan->stopRequested = 1;
}

void CatchInterrupts() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

// A firmware image held whole in memory.
struct Image {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// The whole image, refused before anything is sent unless the upload can carry it.
Image ReadImage(const std::string& path) {
    // Non-blocking, so that a FIFO without a writer cannot hold the open.
    const int fd = VaxoOpenForReading(path);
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

// How one upload ended.
struct UploadOutcome {
    int32_t state = 0;
    bool timedOut = false;
    std::string text;

    bool ok() const { return state == VAXO_UPGRADE_SUCCESS; }
};

// One upload and the device's upgrade after it, stopped when `timeoutS` runs out or on Ctrl-C.
// On a terminal a bar, led by `what`, follows it on standard error.
UploadOutcome Upload(const Options& options, const uint8_t ip[4], const Image& firmware,
                     const std::string& image, int timeoutS, const std::string& what) {
    tUpgradeProgress progress;
    g_upgrade = &progress;
    // Ctrl-C between two devices of a batch stops the next one before its first chunk.
    if (g_interrupted) progress.stopRequested = 1;
    Timeout timeout;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    const auto size = static_cast<int32_t>(firmware.size);
    Progress bar(options, what, size, Progress::Style::kPercent);
    const std::string lead = what.empty() ? std::string() : what + "  ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    // Drawn before the upload starts, so that even an upload quicker than the monitor's first
    // turn shows its bar.
    bar.update(0, "Uploading - (0 Byte)");
    std::thread monitor([&] {
        // Redraws the progress line and stops the upgrade when its time is up.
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
            if (state == VAXO_UPGRADE_UPLOADING) {
                bar.update(position, "Uploading - (" + std::to_string(position) + " Byte)");
            } else if (state == VAXO_UPGRADE_UPGRADING) {
                dots = (dots + 1) % 6;
                bar.show(lead + "Upgrading" + std::string(static_cast<size_t>(dots), '.'));
            }
            wake.wait_for(lock, std::chrono::milliseconds(200));
        }
    });
    VaxoUpgradeDevice(ip,
                      image == "rx"   ? FirmwareImage::Rx
                      : image == "tx" ? FirmwareImage::Tx
                                      : FirmwareImage::Encoder,
                      firmware.bytes.get(), size, &progress);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_one();
    monitor.join();
    bar.finish();
    g_upgrade = nullptr;

    UploadOutcome outcome;
    outcome.state = progress.state;
    // A device that ended just as the time ran out keeps its own outcome.
    outcome.timedOut = timeout.passed && outcome.state == VAXO_UPGRADE_STOPPED;
    const char* text = VaxoUpgradeStateText(outcome.state);
    outcome.text = outcome.timedOut ? "Timed out: " + timeout.Text(firmware.size, timeoutS)
                   : text           ? text
                                    : "Upgrade ended in state " + std::to_string(outcome.state);
    return outcome;
}

// The pause between two tries, cut short by Ctrl-C.
void PauseUnlessInterrupted(std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!g_interrupted && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// --- upgrade --all ---

// Longest wait for a device to answer again after its upgrade (it reboots into the new
// firmware); --timeout, when shorter, bounds it too.
constexpr int kAnswerAgainS = 180;

// One device's line of the summary.
struct BatchRow {
    std::string name, mac, ip;
    std::optional<std::string> before, after;
    std::string result = "not attempted";
    std::string text;
};

// The version text the image replaces: the encoder's for an encoder image.
std::optional<std::string> VersionOf(const tFirmwareVersions& versions, const std::string& image) {
    if (!versions.read) return std::nullopt;
    return image == "encoder" ? versions.encoder : versions.firmware;
}

// Every other device that answered the scan on this device's address: an upload by IP could
// reach either of them.
std::string SharedAddress(const tDeviceInfo& device, const ScanResult& found) {
    for (const auto* list : {&found.tx, &found.rx}) {
        for (const auto& other : *list) {
            if (std::memcmp(other.macAddress, device.macAddress, 6) != 0 &&
                std::memcmp(other.deviceIp, device.deviceIp, 4) == 0)
                return VaxoDeviceNameText(other.deviceName) + " (" + VaxoMacText(other.macAddress) +
                       ")";
        }
    }
    return {};
}

// The version read before, the upload, and the version read once the device answers again.
void UpgradeOne(const Options& options, const BatchUpgrade& request, const std::string& image,
                const Image& firmware, const tDeviceInfo& device, const std::string& label,
                BatchRow& row) {
    const bool tx = request.kind == "tx";
    row.result = "failed";
    Progress stage(options, label);
    stage.show(label + "  reading the firmware version", true);
    const tFirmwareVersions before = VaxoReadFirmwareVersions(device.deviceIp, tx);
    stage.finish();
    row.before = VersionOf(before, image);
    if (!before.read) {
        row.text = "no answer to the firmware version read, nothing sent: " + Cause();
        return;
    }
    const UploadOutcome upload =
        Upload(options, device.deviceIp, firmware, image, request.timeoutS, label);
    row.text = upload.text;
    if (!upload.ok()) {
        if (upload.state == VAXO_UPGRADE_STOPPED && !upload.timedOut) row.result = "stopped";
        return;
    }
    // The device reboots into the new firmware: asked until it answers, within a bound.
    const int waitS = std::min(kAnswerAgainS, request.timeoutS);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(waitS);
    tFirmwareVersions after;
    for (int attempt = 0;; ++attempt) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        stage.show(label + (attempt == 0 ? "  reading the firmware version again"
                                         : "  waiting for the device to answer again (" +
                                               std::to_string(waited) + " s)"),
                   true);
        after = VaxoReadFirmwareVersions(device.deviceIp, tx);
        if (after.read || g_interrupted || std::chrono::steady_clock::now() >= deadline) break;
        PauseUnlessInterrupted(std::chrono::milliseconds(1000));
    }
    stage.finish();
    row.after = VersionOf(after, image);
    if (after.read) {
        row.result = "upgraded";
        if (row.after == row.before) row.text += " The version did not change.";
    } else if (g_interrupted) {
        row.result = "upgraded";
        row.text += " Stopped before the device answered again.";
    } else {
        row.text += " The device did not answer within " + std::to_string(waitS) +
                    " s after it: " + Cause();
    }
}

std::string Padded(const std::string& text, size_t columns) {
    const size_t used = TextColumns(text);
    return used >= columns ? text : text + std::string(columns - used, ' ');
}

std::string SummaryTable(const std::vector<BatchRow>& rows) {
    std::vector<std::vector<std::string>> cells = {
        {"Name", "MAC", "IP", "Before", "After", "Result"}};
    for (const auto& row : rows)
        cells.push_back({row.name, row.mac, row.ip, row.before.value_or("-"),
                         row.after.value_or("-"), row.result});
    std::vector<size_t> widths(cells.front().size(), 0);
    for (const auto& line : cells)
        for (size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], TextColumns(line[c]));
    std::string table;
    for (const auto& line : cells) {
        std::string text;
        for (size_t c = 0; c < line.size(); ++c)
            text += c + 1 < line.size() ? Padded(line[c], widths[c] + 2) : line[c];
        table += text + "\n";
    }
    return table;
}

Json OptionalJson(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

int CmdUpgrade(const Options& options, const std::string& ipText, const std::string& path,
               const std::string& image, int timeoutS) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    const Image firmware = ReadImage(path);
    StartNetwork(options);
    CatchInterrupts();
    const UploadOutcome outcome = Upload(options, ip, firmware, image, timeoutS, {});
    if (options.json) {
        Json json;
        json["state"] = outcome.state;
        json["text"] = outcome.text;
        json["ok"] = outcome.ok();
        if (outcome.timedOut) json["timedOut"] = true;
        Print(JsonText(json) + "\n");
    } else {
        Print(outcome.text + "\n");
    }
    return outcome.ok() ? kOk : kDeviceFailed;
}

int CmdUpgradeAll(const Options& options, const BatchUpgrade& request) {
    const bool tx = request.kind == "tx";
    const std::string image = request.image.empty() ? request.kind : request.image;
    if (tx && image == "rx")
        Fail(kBadInput, "--image rx is a receiver image: transmitters take --image tx or encoder");
    if (!tx && image != "rx")
        Fail(kBadInput,
             "--image " + image +
                 " is a transmitter image: receivers take their own firmware (--image rx)");
    const Image firmware = ReadImage(request.path);
    const char* kindName = tx ? "transmitter" : "receiver";
    // Refused before anything is sent: there is nobody to ask.
    if (!request.yes && !CanAsk())
        Fail(kBadInput, std::string("upgrade --all lists every ") + kindName +
                            " it would upgrade and asks first, but standard input is not a "
                            "terminal; nothing was uploaded (give --yes to upgrade without "
                            "asking)");
    StartNetwork(options);
    CatchInterrupts();

    tScanControl scanStop;
    g_scan = &scanStop;
    if (g_interrupted) scanStop.stopRequested = 1;
    const ScanResult found = Scan(request.seconds, &scanStop);
    g_scan = nullptr;
    if (g_interrupted) Fail(kDeviceFailed, "stopped during the scan; nothing was uploaded");
    const std::vector<tDeviceInfo>& devices = tx ? found.tx : found.rx;
    if (devices.empty())
        Fail(kDeviceFailed, std::string("no ") + kindName + " answered the scan, so nothing was " +
                                "uploaded (check --host and the network, or scan longer with " +
                                "--seconds)");

    if (!request.yes) {
        std::string targets = std::to_string(devices.size()) + " " + kindName +
                              (devices.size() == 1 ? "" : "s") + " to upgrade with " +
                              request.path + " (" + image + " image):\n";
        for (const auto& device : devices)
            targets += "  " + VaxoDeviceNameText(device.deviceName) + "  " +
                       VaxoMacText(device.macAddress) + "  " + VaxoIpText(device.deviceIp) + "\n";
        std::fputs(targets.c_str(), stderr);
        // There is a terminal: without one the command was refused before the scan.
        ConsentOrFail("Upgrade them?", {}, "nothing was uploaded");
    }

    std::vector<BatchRow> rows;
    bool stopped = false;  // a failure without --keep-going, or Ctrl-C
    const std::string count = std::to_string(devices.size());
    for (size_t k = 0; k < devices.size(); ++k) {
        const tDeviceInfo& device = devices[k];
        BatchRow row;
        row.name = VaxoDeviceNameText(device.deviceName);
        row.mac = VaxoMacText(device.macAddress);
        row.ip = VaxoIpText(device.deviceIp);
        stopped = stopped || g_interrupted;
        if (stopped) {
            row.text = g_interrupted ? "stopped by request before its turn"
                                     : "an earlier device failed (--keep-going goes on past it)";
            rows.push_back(row);
            continue;
        }
        const std::string label = std::to_string(k + 1) + "/" + count + " " + row.name;
        const std::string other = SharedAddress(device, found);
        if (!other.empty()) {
            row.result = "failed";
            row.text = "skipped: " + other +
                       " answers on the same address; give each device "
                       "its own with vaxoctl ip";
        } else {
            UpgradeOne(options, request, image, firmware, device, label, row);
        }
        if (row.result != "upgraded" && !request.keepGoing) stopped = true;
        if (row.result == "stopped") stopped = true;
        if (!options.json) {
            const std::string versions =
                row.before || row.after
                    ? " (" + row.before.value_or("-") + " -> " + row.after.value_or("-") + ")"
                    : std::string();
            Print(label + " (" + row.ip + "): " + row.result + versions + ": " + row.text + "\n");
            std::fflush(stdout);
        }
        rows.push_back(row);
    }

    std::map<std::string, int> totals;
    for (const auto& row : rows) ++totals[row.result];
    const bool ok = totals["upgraded"] == static_cast<int>(rows.size());
    if (options.json) {
        Json json;
        json["kind"] = request.kind;
        json["image"] = image;
        Json list = Json::array();
        for (const auto& row : rows) {
            Json item;
            item["name"] = row.name;
            item["mac"] = row.mac;
            item["ip"] = row.ip;
            item["before"] = OptionalJson(row.before);
            item["after"] = OptionalJson(row.after);
            item["result"] = row.result;
            item["text"] = row.text;
            list.push_back(item);
        }
        json["devices"] = list;
        json["totals"] = {{"devices", rows.size()},
                          {"upgraded", totals["upgraded"]},
                          {"failed", totals["failed"]},
                          {"stopped", totals["stopped"]},
                          {"notAttempted", totals["not attempted"]}};
        json["interrupted"] = g_interrupted != 0;
        json["ok"] = ok;
        Print(JsonText(json) + "\n");
    } else {
        std::string summary = "\n" + SummaryTable(rows);
        summary += std::to_string(totals["upgraded"]) + " upgraded, " +
                   std::to_string(totals["failed"]) + " failed, " +
                   std::to_string(totals["stopped"]) + " stopped, " +
                   std::to_string(totals["not attempted"]) + " not attempted\n";
        if (totals["not attempted"] > 0)
            summary += g_interrupted ? "Stopped by request.\n"
                                     : "Stopped at the first failure; --keep-going goes on past "
                                       "failures.\n";
        Print(summary);
    }
    return ok ? kOk : kDeviceFailed;
}

}  // namespace vaxoctl
