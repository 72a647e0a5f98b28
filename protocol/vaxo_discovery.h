// Discovery and the device database: the transmitter and receiver lists and their lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/vaxo_command_codes.h"
#include "protocol/vaxo_types.h"

constexpr int VAXO_QUERY_CODE = VAXO_CMD_QUERY;
constexpr int VAXO_ANSWER_CODE = VAXO_CMD_ANSWER;
constexpr int VAXO_ANSWER_MIN_LENGTH = 51;
constexpr int VAXO_DB_GROWTH = 16;
// Most records one list holds; further answers are dropped (traced once per scan).
constexpr int VAXO_DB_MAX_RECORDS = 65536;
// Longest one discovery pass listens: its second plus 2 s while answers keep arriving.
constexpr int VAXO_SCAN_PASS_LIMIT_MS = 3000;

// Longest single read of a scan: a stop request is seen within this time.
constexpr int VAXO_SCAN_READ_SLICE_MS = 200;

// kind 0 receivers, 1 transmitters, anything else both. Makes durationMs / 1000 + 1 passes.
void VaxoScanDevices(int kind, int durationMs);
// As VaxoScanDevices, ending within VAXO_SCAN_READ_SLICE_MS of a stop request on `control`
// (null: never stopped), and telling its onListed of each record listed. A stopped scan still
// sorts what it found.
void VaxoScanDevicesControlled(int kind, int durationMs, tScanControl* control);
// Asks a running scan to stop before its next read.
void VaxoRequestScanStop(tScanControl* control);
// 0 sent; -1 the frame could not be built.
int VaxoSendQuery(const uint8_t target[4], const tQueryRule* rule);
// Files one answer (code 255), taken to come from the address it reports. 0 added, 1 already
// listed, -1 dropped (short, bad type, no memory), VAXO_ADD_CONFLICT as below.
int VaxoAddDeviceInfo(const tRecvCommandSet* response);
// Files one answer that came from `source` (the datagram's sender). An answer whose MAC is
// listed already from another sender is not listed again: the MAC is in conflict (traced,
// kept as a tMacConflict) until the lists are cleared.
constexpr int VAXO_ADD_CONFLICT = 2;
int VaxoAddDeviceInfoFrom(const tRecvCommandSet* response, const uint8_t source[4]);
// Orders one list in place: transmitters by group then address, receivers by device number,
// group, then address.
void VaxoSortDeviceArray(tDeviceArray* list);

// Copies a list (isTx 1 transmitters, 0 receivers) into a new block owned by the caller.
void VaxoGetDeviceArray(int isTx, tDeviceArray* out);
void VaxoFreeDeviceArray(tDeviceArray* array);
// Empties one list and frees its storage. Takes no lock: call only while no scan runs.
void VaxoClearDeviceDb(int isTx);
// Replaces record `index` of one list by a copy of `record`.
void VaxoUpdateDeviceInfo(int isTx, int index, const tDeviceInfo* record);
// Records of storage the list has reserved (it grows by 16).
int VaxoGetDeviceDbCapacity(int isTx);

// Whose answers a by-MAC exchange takes (VaxoGetReplySource).
enum : int {
    VAXO_SOURCE_KNOWN = 0,      // the last scan heard the device's answer from `ip`
    VAXO_SOURCE_UNSETTLED = 1,  // its address may have changed since: any sender
    VAXO_SOURCE_UNKNOWN = 2,    // no record of it: any sender
    VAXO_SOURCE_CONFLICT = 3,   // it answered from two senders (`ip` the first): nobody's
};
int VaxoGetReplySource(const uint8_t mac[6], uint8_t ip[4]);
// The kind a scan listed this MAC as: VAXO_TYPE_TX, VAXO_TYPE_RX, or -1 when it is not listed.
int VaxoGetListedKind(const uint8_t mac[6]);

// Copies up to `capacity` conflicts of the lists in the order they arose and returns how many
// there are. A MAC that answered from three senders appears twice.
int VaxoGetMacConflicts(tMacConflict* out, int capacity);
// 1, and the first conflict of that MAC in `out` (when given), when it is in conflict; else 0.
int VaxoGetMacConflict(const uint8_t mac[6], tMacConflict* out);
// The conflict of that MAC in words, for the people who use the tools ("" when there is none).
std::string VaxoMacConflictText(const uint8_t mac[6]);
// Keeps that text as the calling thread's last error (VAXO_ERROR_CONFLICT).
void VaxoSetMacConflictError(const uint8_t mac[6]);
// The host told that device to change its address, its DHCP mode, to reboot or to reset: its
// answers are taken from any address until a scan files it again.
void VaxoMarkAddressUnsettled(const uint8_t mac[6]);
// The same for every listed device at `ip`.
void VaxoMarkAddressUnsettledByIp(const uint8_t ip[4]);

// Decodes the 51-byte answer record (no checks beyond the length).
int VaxoDecodeDeviceInfo(const uint8_t* data, int length, tDeviceInfo* out);
