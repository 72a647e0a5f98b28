#include "control/vaxo_setup_info.h"

#include <cstring>
#include <functional>
#include <vector>

#include "protocol/vaxo_rx_commands.h"
#include "protocol/vaxo_tx_commands.h"

namespace {

// Counts failed getters and tells the observer about every one.
class ReadRun {
  public:
    // Keeps a reference to the observer, which must therefore outlive the run.
    explicit ReadRun(const SetupStepObserver& observer) : observer_(observer) {}

    // The getter has already run when this is entered, because its call is an argument. Only
    // negative results count as failures, and the observer hears of successes too.
    void step(const char* field, const char* function, int result) {
        if (result < 0) ++failed_;
        if (observer_) observer_(tSetupStep{field, function, result});
    }
    int failed() const { return failed_; }

  private:
    const SetupStepObserver& observer_;
    int failed_ = 0;
};

// Getters write their output only on success, but the record's int32 fields are not the
// getters' int, so each value goes through a local first.
template <typename Getter>
int ReadInt(int32_t* field, Getter get) {
    // A failed getter leaves the field as the caller had it, so values read earlier survive a lost
    // answer.
    int value = 0;
    const int result = get(&value);
    if (result == 0) *field = value;
    return result;
}

// N comes from the field's own array type, so the local buffer has exactly the field's size; the
// getter must not write more than that. Nothing reaches the field unless the result is 0.
template <size_t N, typename Getter>
int ReadBytes(uint8_t (&field)[N], Getter get) {
    uint8_t value[N];
    const int result = get(value);
    if (result == 0) std::memcpy(field, value, N);
    return result;
}

// The 16-bit counterpart of ReadInt, for getters that write a uint16_t; it also stores the value
// only on result 0.
template <typename Getter>
int ReadWord(uint16_t* field, Getter get) {
    uint16_t value = 0;
    const int result = get(&value);
    if (result == 0) *field = value;
    return result;
}

// One setter of an update: sent only when its field differs.
struct Setter {
    const char* field;
    const char* function;
    // Worked out when the table is built, before the first command goes out, so a setter's result
    // has no effect on which later ones count as different.
    bool differs;
    // The lambdas capture the address and the settings by reference, so they must be called before
    // the update function that built them returns.
    std::function<int()> send;
};

// Returns 0 when nothing differed or no setter was refused, else the negative result of the
// refused one. If three fields differ and the second is refused with -1, two commands were sent,
// the third is never tried, and the result is -1.
int RunSetters(const std::vector<Setter>& setters, int* sent, const SetupStepObserver& observer) {
    int count = 0;
    int result = 0;
    for (const Setter& setter : setters) {
        if (!setter.differs) continue;
        // Counted before sending, so the number includes the refused command. A caller cannot take
        // it as the number of accepted changes.
        ++count;
        result = setter.send();
        // Called before the refusal check, so the observer also hears of the command that ends the
        // run.
        if (observer) observer(tSetupStep{setter.field, setter.function, result});
        // The first refusal ends the run; the fields sent before it stay changed on the device.
        if (result < 0) break;
    }
    if (sent) *sent = count;
    return result < 0 ? result : 0;
}

// Compares the whole array, so bytes after the end of a name's text count as well. Both sides need
// the same padding if equal names are to compare equal.
template <size_t N>
bool Differs(const uint8_t (&a)[N], const uint8_t (&b)[N]) {
    return std::memcmp(a, b, N) != 0;
}

}  // namespace

// Each getter is tried whatever happened to those before it, so the result runs from 0 to 13.
// After a partial failure `info` mixes new values with whatever the caller had put there.
int VaxoReadTxSetup(const uint8_t ip[4], tTxSetupInfo* info, const SetupStepObserver& observer) {
    ReadRun run(observer);
    run.step("deviceName", "VaxoTxGetDeviceNameByIp", ReadBytes(info->deviceName, [&](uint8_t* v) {
                 return VaxoTxGetDeviceNameByIp(ip, v);
             }));
    run.step("dhcpMode", "VaxoTxGetDhcpModeByIp",
             ReadInt(&info->dhcpMode, [&](int* v) { return VaxoTxGetDhcpModeByIp(ip, v); }));
    run.step("ipSetup", "VaxoTxGetIpAddressByIp",
             ReadBytes(info->ipSetup, [&](uint8_t* v) { return VaxoTxGetIpAddressByIp(ip, v); }));
    run.step("groupId", "VaxoTxGetGroupIdByIp",
             ReadWord(&info->groupId, [&](uint16_t* v) { return VaxoTxGetGroupIdByIp(ip, v); }));
    run.step("uartBaudrate", "VaxoTxGetBaudRate",
             ReadInt(&info->uartBaudrate, [&](int* v) { return VaxoTxGetBaudRate(ip, v); }));
    // The three bitrates share one getter, and the number 0, 1 or 2 selects which is read.
    // VaxoUpdateTxSetup uses the same numbers when setting them, so the two must stay in step.
    run.step("fHdBitrate", "VaxoTxGetVideoBitrate", ReadWord(&info->fHdBitrate, [&](uint16_t* v) {
                 return VaxoTxGetVideoBitrate(ip, 0, v);
             }));
    run.step("hdBitrate", "VaxoTxGetVideoBitrate", ReadWord(&info->hdBitrate, [&](uint16_t* v) {
                 return VaxoTxGetVideoBitrate(ip, 1, v);
             }));
    run.step("sdBitrate", "VaxoTxGetVideoBitrate", ReadWord(&info->sdBitrate, [&](uint16_t* v) {
                 return VaxoTxGetVideoBitrate(ip, 2, v);
             }));
    run.step(
        "streamOutputPath", "VaxoTxGetStreamOutputPath",
        ReadInt(&info->streamOutputPath, [&](int* v) { return VaxoTxGetStreamOutputPath(ip, v); }));
    {
        // One getter supplies both downscale values, so they are stored together or not at all,
        // and a failure counts once although two fields stay old.
        int fullHd = 0;
        int hd = 0;
        const int result = VaxoTxGetDownscale(ip, &fullHd, &hd);
        if (result == 0) {
            info->fullHdDownscale = fullHd;
            info->hdDownscale = hd;
        }
        run.step("fullHdDownscale,hdDownscale", "VaxoTxGetDownscale", result);
    }
    run.step("macAddress", "VaxoTxGetMacAddress",
             ReadBytes(info->macAddress, [&](uint8_t* v) { return VaxoTxGetMacAddress(ip, v); }));
    {
        // One answer carries two version blocks of 32 bytes each: bytes 0 to 31 are the
        // transmitter's, bytes 32 to 63 the encoder's. The copies take fixed lengths and do not
        // look for a terminator.
        uint8_t versions[64];
        const int result = VaxoTxGetFirmwareVersion(ip, versions);
        if (result == 0) {
            std::memcpy(info->txFirmwareVersion, versions, 32);
            std::memcpy(info->encoderFirmwareVersion, versions + 32, 32);
        }
        run.step("txFirmwareVersion,encoderFirmwareVersion", "VaxoTxGetFirmwareVersion", result);
    }
    run.step("streamingMode", "VaxoTxGetStreamingMode",
             ReadInt(&info->streamingMode, [&](int* v) { return VaxoTxGetStreamingMode(ip, v); }));
    return run.failed();
}

// Works as VaxoReadTxSetup does, but with 11 steps, each filling one field, so here the failure
// count equals the number of fields left as they were.
int VaxoReadRxSetup(const uint8_t ip[4], tRxSetupInfo* info, const SetupStepObserver& observer) {
    ReadRun run(observer);
    run.step("dhcpMode", "VaxoRxGetDhcpModeByIp",
             ReadInt(&info->dhcpMode, [&](int* v) { return VaxoRxGetDhcpModeByIp(ip, v); }));
    run.step("ipSetup", "VaxoRxGetIpAddressByIp",
             ReadBytes(info->ipSetup, [&](uint8_t* v) { return VaxoRxGetIpAddressByIp(ip, v); }));
    run.step("groupId", "VaxoRxGetGroupIdByIp",
             ReadWord(&info->groupId, [&](uint16_t* v) { return VaxoRxGetGroupIdByIp(ip, v); }));
    run.step("uartBaudrate", "VaxoRxGetBaudRate",
             ReadInt(&info->uartBaudrate, [&](int* v) { return VaxoRxGetBaudRate(ip, v); }));
    run.step("screenMode", "VaxoRxGetScreenMode",
             ReadInt(&info->screenMode, [&](int* v) { return VaxoRxGetScreenMode(ip, v); }));
    run.step("macAddress", "VaxoRxGetMacAddress",
             ReadBytes(info->macAddress, [&](uint8_t* v) { return VaxoRxGetMacAddress(ip, v); }));
    run.step("deviceName", "VaxoRxGetDeviceNameByIp", ReadBytes(info->deviceName, [&](uint8_t* v) {
                 return VaxoRxGetDeviceNameByIp(ip, v);
             }));
    run.step("txIpAddress", "VaxoRxGetTxIpAddress",
             ReadBytes(info->txIpAddress, [&](uint8_t* v) { return VaxoRxGetTxIpAddress(ip, v); }));
    run.step("osdMode", "VaxoRxGetInfoDisplayMode",
             ReadInt(&info->osdMode, [&](int* v) { return VaxoRxGetInfoDisplayMode(ip, v); }));
    run.step("rxFirmwareVersion", "VaxoRxGetFirmwareVersion",
             ReadBytes(info->rxFirmwareVersion,
                       [&](uint8_t* v) { return VaxoRxGetFirmwareVersion(ip, v); }));
    run.step("streamingMode", "VaxoRxGetStreamingMode",
             ReadInt(&info->streamingMode, [&](int* v) { return VaxoRxGetStreamingMode(ip, v); }));
    return run.failed();
}

// `current` should hold what the device has now, since a field equal in both is never sent. The
// firmware versions have no setter, so a difference there sends nothing.
int VaxoUpdateTxSetup(const uint8_t ip[4], const tTxSetupInfo& current, const tTxSetupInfo& wanted,
                      int* sent, const SetupStepObserver& observer) {
    const tTxSetupInfo& c = current;
    const tTxSetupInfo& w = wanted;
    // The table order is the sending order, and a refusal drops everything below it. The two
    // downscale values are read together but set separately, so changing one sends a single
    // command, with 0 or 1 as the selector.
    const std::vector<Setter> setters = {
        {"dhcpMode", "VaxoTxSetDhcpModeByIp", w.dhcpMode != c.dhcpMode,
         [&] { return VaxoTxSetDhcpModeByIp(ip, w.dhcpMode); }},
        {"streamOutputPath", "VaxoTxSetStreamOutputPath", w.streamOutputPath != c.streamOutputPath,
         [&] { return VaxoTxSetStreamOutputPath(ip, w.streamOutputPath); }},
        {"uartBaudrate", "VaxoTxSetBaudRate", w.uartBaudrate != c.uartBaudrate,
         [&] { return VaxoTxSetBaudRate(ip, w.uartBaudrate); }},
        {"groupId", "VaxoTxSetGroupIdByIp", w.groupId != c.groupId,
         [&] { return VaxoTxSetGroupIdByIp(ip, w.groupId); }},
        {"fullHdDownscale", "VaxoTxSetDownscale", w.fullHdDownscale != c.fullHdDownscale,
         [&] { return VaxoTxSetDownscale(ip, 0, w.fullHdDownscale); }},
        {"hdDownscale", "VaxoTxSetDownscale", w.hdDownscale != c.hdDownscale,
         [&] { return VaxoTxSetDownscale(ip, 1, w.hdDownscale); }},
        {"fHdBitrate", "VaxoTxSetVideoBitrate", w.fHdBitrate != c.fHdBitrate,
         [&] { return VaxoTxSetVideoBitrate(ip, 0, w.fHdBitrate); }},
        {"hdBitrate", "VaxoTxSetVideoBitrate", w.hdBitrate != c.hdBitrate,
         [&] { return VaxoTxSetVideoBitrate(ip, 1, w.hdBitrate); }},
        {"sdBitrate", "VaxoTxSetVideoBitrate", w.sdBitrate != c.sdBitrate,
         [&] { return VaxoTxSetVideoBitrate(ip, 2, w.sdBitrate); }},
        {"ipSetup", "VaxoTxSetIpAddressByIp", Differs(w.ipSetup, c.ipSetup),
         [&] { return VaxoTxSetIpAddressByIp(ip, w.ipSetup); }},
        {"macAddress", "VaxoTxSetMacAddress", Differs(w.macAddress, c.macAddress),
         [&] { return VaxoTxSetMacAddress(ip, w.macAddress); }},
        {"deviceName", "VaxoTxSetDeviceNameByIp", Differs(w.deviceName, c.deviceName),
         [&] { return VaxoTxSetDeviceNameByIp(ip, w.deviceName); }},
        {"streamingMode", "VaxoTxSetStreamingMode", w.streamingMode != c.streamingMode,
         [&] { return VaxoTxSetStreamingMode(ip, w.streamingMode); }},
    };
    return RunSetters(setters, sent, observer);
}

// Works as VaxoUpdateTxSetup does, with the receiver's own fields and order. txIpAddress and
// rxFirmwareVersion are read but have no setter, so changing them in `wanted` sends nothing.
int VaxoUpdateRxSetup(const uint8_t ip[4], const tRxSetupInfo& current, const tRxSetupInfo& wanted,
                      int* sent, const SetupStepObserver& observer) {
    const tRxSetupInfo& c = current;
    const tRxSetupInfo& w = wanted;
    const std::vector<Setter> setters = {
        {"dhcpMode", "VaxoRxSetDhcpModeByIp", w.dhcpMode != c.dhcpMode,
         [&] { return VaxoRxSetDhcpModeByIp(ip, w.dhcpMode); }},
        {"screenMode", "VaxoRxSetScreenMode", w.screenMode != c.screenMode,
         [&] { return VaxoRxSetScreenMode(ip, w.screenMode); }},
        {"uartBaudrate", "VaxoRxSetBaudRate", w.uartBaudrate != c.uartBaudrate,
         [&] { return VaxoRxSetBaudRate(ip, w.uartBaudrate); }},
        {"groupId", "VaxoRxSetGroupIdByIp", w.groupId != c.groupId,
         [&] { return VaxoRxSetGroupIdByIp(ip, w.groupId); }},
        {"ipSetup", "VaxoRxSetIpAddressByIp", Differs(w.ipSetup, c.ipSetup),
         [&] { return VaxoRxSetIpAddressByIp(ip, w.ipSetup); }},
        {"macAddress", "VaxoRxSetMacAddress", Differs(w.macAddress, c.macAddress),
         [&] { return VaxoRxSetMacAddress(ip, w.macAddress); }},
        {"deviceName", "VaxoRxSetDeviceNameByIp", Differs(w.deviceName, c.deviceName),
         [&] { return VaxoRxSetDeviceNameByIp(ip, w.deviceName); }},
        {"osdMode", "VaxoRxSetInfoDisplayMode", w.osdMode != c.osdMode,
         [&] { return VaxoRxSetInfoDisplayMode(ip, w.osdMode); }},
        {"streamingMode", "VaxoRxSetStreamingMode", w.streamingMode != c.streamingMode,
         [&] { return VaxoRxSetStreamingMode(ip, w.streamingMode); }},
    };
    // The table and its captured references are still alive here, as RunSetters finishes its
    // sending before it returns.
    return RunSetters(setters, sent, observer);
}
