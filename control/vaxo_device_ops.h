// Checks and small sequences that vaxoctl and vaxo-agent both run on what a scan found: name
// and mode-name checks, finding a device by MAC or name, a mode's rows, a device's status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/vaxo_routing.h"
#include "presets/vaxo_mode_store.h"
#include "protocol/vaxo_types.h"

struct tScanControl;

// Starts the transport on the host given as ADDRESS/PREFIX. 0 when both reply ports are bound;
// -1 the text is not a host (`reason` says why); -2 another program holds the reply ports.
int VaxoStartHostSpec(const std::string& spec, std::string* reason);

// What is wrong with a device name, in words; empty when it can be sent.
std::string VaxoDeviceNameProblem(const std::string& name);
// What is wrong with a mode name, in words; empty when it can be stored.
std::string VaxoModeNameProblem(const std::string& name);

// A scan of both kinds lasting `seconds` (0 counts as 1), the lists it leaves copied out.
void VaxoScanLists(int seconds, tScanControl* stop, std::vector<tDeviceInfo>* tx,
                   std::vector<tDeviceInfo>* rx);

// Before a by-MAC command: makes sure the device database knows which address `mac` answers
// from, so the command's answer is taken only from there. When no scan has listed it, one
// discovery pass (kind 0 receivers, 1 transmitters, anything else both) looks for it.
// 0 it can be sent to; -1 nothing answered as it ("not found on the network"); -2 two senders
// answer as it. On failure `problem` says so in words and it is the thread's last error.
int VaxoLocateDevice(const uint8_t mac[6], int kind, std::string* problem);

// The device of `list` named by `text`: its MAC, or its exact name when only one device has
// it. Null when none matches or (by name) several do; `problem` then says which, naming the
// kind ("receiver", "transmitter"), and `ambiguous` tells the two apart.
const tDeviceInfo* VaxoResolveDevice(const std::vector<tDeviceInfo>& list, const std::string& text,
                                     const char* kind, std::string* problem,
                                     bool* ambiguous = nullptr);

// A scanned list as the rows a mode stores, and a stored mode's rows as an Update reads them.
MemoryModeTable VaxoModeTableOf(const std::vector<tDeviceInfo>& list);
std::vector<tListRow> VaxoRowsOfTable(const MemoryModeTable& table);
// The first row of a stored mode that cannot be sent as it stands, in words ("mode "X", TX
// row 2: ..."); empty when every row can.
std::string VaxoModeRowsProblem(const std::string& mode, const char* kind,
                                const std::vector<tListRow>& rows);

// A device's link, video lock and HDCP state read by IP; a receiver also reports the
// transmitter address it shows. Returns the number of reads that failed; with `stopAtFailure`
// the first read that fails ends it.
struct tDeviceStatus {
    int link = 0, videoLock = 0, hdcp = 0;
    uint8_t txIp[4] = {};
};
int VaxoReadDeviceStatus(const uint8_t ip[4], bool tx, tDeviceStatus* status,
                         bool stopAtFailure = false);
