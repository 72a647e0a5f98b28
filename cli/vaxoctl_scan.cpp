// scan: find the devices and list them; every command's scan, with its counter on a terminal.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "cli/vaxoctl_common.h"
#include "cli/vaxoctl_progress.h"
#include "common/vaxo_json.h"
#include "control/vaxo_device_ops.h"
#include "control/vaxo_device_session.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"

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

// A scan on a device session, watched until it ends: its counter's line, while one is shown,
// tells the seconds the scan is expected to take still left and the devices it has told of.
class ScanWatch : public VaxoSessionObserver {
  public:
    explicit ScanWatch(int passes) : progress_(g_scanOptions, "Scanning"), passes_(passes) {}

    void recordFound(const tDeviceInfo&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++heard_;
    }
    void scanFinished(const VaxoScanResult& result) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = result;
            done_ = true;
        }
        wake_.notify_one();
    }

    // Draws the counter twice a second until the scan has ended; a stop asked on `stop`
    // reaches the session's scan.
    VaxoScanResult wait(VaxoDeviceSession& session, const tScanControl* stop) {
        using Clock = std::chrono::steady_clock;
        // A pass lasts at least its second of silence.
        const auto expectedEnd = Clock::now() + std::chrono::seconds(passes_);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (stop && stop->stopRequested.load() != 0) session.requestStop();
            if (progress_.shown()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      expectedEnd - Clock::now())
                                      .count();
                const std::string time =
                    left > 0 ? std::to_string((left + 999) / 1000) + " s left" : "finishing";
                progress_.show("Scanning: " + time + ", " + std::to_string(heard_) +
                                   (heard_ == 1 ? " device" : " devices") + " heard",
                               true);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(500));
        }
        if (progress_.shown()) progress_.finish();
        return result_;
    }

  private:
    Progress progress_;
    const int passes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    size_t heard_ = 0;
    bool done_ = false;
    VaxoScanResult result_;
};

}  // namespace

void ShowScanProgress(const Options& options) {
    g_scanOptions = options;
}

ScanResult Scan(int seconds, tScanControl* stop) {
    // A scan of 0 seconds lasts one, as everywhere; it makes one pass more than its seconds.
    ScanWatch watch((seconds > 0 ? seconds : 1) + 1);
    // On the process's own protocol state: the command goes on from the lists it leaves.
    VaxoDeviceSession session;
    session.addObserver(&watch);
    session.scan(seconds);
    VaxoScanResult result = watch.wait(session, stop);
    ScanResult found;
    found.tx = std::move(result.tx);
    found.rx = std::move(result.rx);
    found.conflicts = std::move(result.conflicts);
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
