// What a scan tells about a site before anyone touches it: the problems an installer would
// otherwise find one black screen at a time, and which transmitter each receiver shows. Pure
// functions on the two scanned lists, so they run the same on a test's fixture as on a site.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/vaxo_types.h"

enum class SiteSeverity { Error, Warning };

const char* VaxoSiteSeverityName(SiteSeverity severity);  // "error", "warning"

// One device a finding names: its list (transmitters or receivers) and its record there.
struct tSiteDevice {
    bool tx = false;
    const tDeviceInfo* info = nullptr;
};

struct tSiteFinding {
    SiteSeverity severity = SiteSeverity::Warning;
    std::string check;  // "no-devices", "mac-conflict", "same-ip", "same-group", "outside-subnet",
                        // "no-transmitter", "same-name", "same-id", "empty-name", "bad-name"
    std::string message;               // what was found, one line, valid UTF-8
    std::vector<tSiteDevice> devices;  // transmitters first, each list in its order
    std::string advice;                // one line: what to do about it
};

// The findings about one scan's lists, seen from the host at `hostIp`/`hostMask`. Errors come
// first, then warnings; each check in the order of the list above; within a check by the value
// the devices share (address, group, name, ID), or by list order for a finding about one
// device. Devices that share a value make one finding, however many they are. The records
// are pointed to, not copied: the lists must outlive the findings. O(n log n).
// `conflicts` are the MACs the scan heard from two senders (VaxoGetMacConflicts).
std::vector<tSiteFinding> VaxoCheckSite(const std::vector<tDeviceInfo>& tx,
                                        const std::vector<tDeviceInfo>& rx, const uint8_t hostIp[4],
                                        const uint8_t hostMask[4],
                                        const std::vector<tMacConflict>& conflicts = {});

// What one receiver shows: the transmitters whose group equals its own, in list order. None is
// a black screen; two or more send it their streams together.
struct tSiteRoute {
    const tDeviceInfo* rx = nullptr;
    std::vector<const tDeviceInfo*> tx;
};

// One route per receiver, in the receivers' order.
std::vector<tSiteRoute> VaxoSiteRoutes(const std::vector<tDeviceInfo>& tx,
                                       const std::vector<tDeviceInfo>& rx);

// The host as "ADDRESS/PREFIX" ("127.0.0.1/8"); a mask that is not a prefix shows as
// "ADDRESS/MASK" in dotted form.
std::string VaxoHostText(const uint8_t ip[4], const uint8_t mask[4]);

// Text for a line of a table or a terminal: valid UTF-8 (as VaxoUtf8Text), each control
// character (a line break would end the row) replaced by U+FFFD.
std::string VaxoPrintableText(const std::string& bytes);

// A record's name as its bytes: up to the first zero, at most 32, not checked.
std::string VaxoRawDeviceName(const tDeviceInfo& device);
