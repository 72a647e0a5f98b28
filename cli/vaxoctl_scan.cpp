// scan: find the devices and list them; every command's scan, with its counter on a terminal.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "vaxo_device_ops.h"
#include "vaxo_json.h"
#include "vaxo_scan.h"
#include "vaxo_text.h"
#include "vaxoctl_common.h"
#include "vaxoctl_progress.h"

namespace vaxoctl {

namespace {

std::string DeviceLine(const tDeviceInfo& d) {
    char line[160];
    std::snprintf(line, sizeof line, "  %5u  %-32s  %5u  %-15s  %s\n", d.deviceId,
                  VaxoDeviceNameText(d.deviceName).c_str(), d.groupId,
                  VaxoIpText(d.deviceIp).c_str(), VaxoMacText(d.macAddress).c_str());
    return line;
}

Json DevicesJson(const std::vector<tDeviceInfo>& list) {
    Json devices = Json::array();
    for (const auto& d : list) devices.push_back(DeviceJson(d));
    return devices;
}

// Set once the command line is parsed; until then scans draw nothing.
Options NothingDrawn() {
    Options options;
    options.json = true;
    return options;
}
Options g_scanOptions = NothingDrawn();

// The counter's line while a scan runs: the seconds it is expected to take still left, and
// the devices heard so far. The lists are copied only twice a second, so the scan's filing
// waits on their lock for one copy at a time.
class ScanCounter {
  public:
    explicit ScanCounter(int passes) : progress_(g_scanOptions, "Scanning") {
        if (!progress_.shown()) return;
        thread_ = std::thread([this, passes] { run(passes); });
    }
    ~ScanCounter() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        progress_.finish();
    }
    ScanCounter(const ScanCounter&) = delete;
    ScanCounter& operator=(const ScanCounter&) = delete;

  private:
    void run(int passes) {
        using Clock = std::chrono::steady_clock;
        // A pass lasts at least its second of silence.
        const auto expectedEnd = Clock::now() + std::chrono::seconds(passes);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            const auto heard = VaxoCopyDeviceList(1).size() + VaxoCopyDeviceList(0).size();
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(expectedEnd - Clock::now())
                    .count();
            const std::string time =
                left > 0 ? std::to_string((left + 999) / 1000) + " s left" : "finishing";
            progress_.show("Scanning: " + time + ", " + std::to_string(heard) +
                               (heard == 1 ? " device" : " devices") + " heard",
                           true);
            wake_.wait_for(lock, std::chrono::milliseconds(500));
        }
    }

    Progress progress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

void ShowScanProgress(const Options& options) {
    g_scanOptions = options;
}

ScanResult Scan(int seconds, tScanControl* stop) {
    ScanResult found;
    const ScanCounter counter((seconds > 0 ? seconds : 1) + 1);
    VaxoScanLists(seconds, stop, &found.tx, &found.rx);
    found.conflicts = VaxoCopyMacConflicts();
    for (const tMacConflict& c : found.conflicts)
        std::fprintf(stderr,
                     "vaxoctl: warning: two devices answer as MAC %s (from %s and %s): commands "
                     "to it are refused until a scan hears only one\n",
                     VaxoMacText(c.macAddress).c_str(), VaxoIpText(c.keptSource).c_str(),
                     VaxoIpText(c.otherSource).c_str());
    return found;
}

int CmdScan(const Options& options, int seconds) {
    StartNetwork(options);
    const ScanResult found = Scan(seconds);
    if (options.json) {
        Json json;
        json["tx"] = DevicesJson(found.tx);
        json["rx"] = DevicesJson(found.rx);
        json["conflicts"] = ConflictsJson(found.conflicts);
        Print(JsonText(json) + "\n");
        return kOk;
    }
    const char* header = "     ID  Name                              Group  IP               MAC\n";
    Print("Transmitters: " + std::to_string(found.tx.size()) + "\n");
    if (!found.tx.empty()) Print(header);
    for (const auto& d : found.tx) Print(DeviceLine(d));
    Print("Receivers: " + std::to_string(found.rx.size()) + "\n");
    if (!found.rx.empty()) Print(header);
    for (const auto& d : found.rx) Print(DeviceLine(d));
    return kOk;
}

}  // namespace vaxoctl
