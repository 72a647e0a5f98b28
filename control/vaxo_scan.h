// Getting the host ready for a scan, and what a scan leaves behind: shared by the scan page,
// vaxoctl, the benchmarks and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/vaxo_types.h"

// The host address and mask the transport works with now, and the broadcast address it
// sends discoveries to.
void VaxoCurrentHost(uint8_t ip[4], uint8_t mask[4]);
void VaxoCurrentBroadcast(uint8_t broadcast[4]);

// Moves the host to the address and mask typed on the scan page (traced): a new mask sets the
// mask and its broadcast address; a new address, or reply sockets that are not bound, opens
// the transport again, so a scan started after another program let go of the ports works.
void VaxoMoveScanHost(const uint8_t ip[4], const uint8_t mask[4]);

// Readies a scan: both stream parsers start over and both device lists are emptied.
void VaxoPrepareScan();

// Empty when both reply sockets are bound; otherwise what went wrong and what to do about
// it, in words for the operator.
std::string VaxoHostReplyProblem();

// What start-up found wrong with the host, for the operator: the reply ports, and (when
// `adapterChosen` is false) the missing wired adapter. Empty when all is well.
std::string VaxoStartupHostProblem(bool adapterChosen);

// The text of both: what is wrong and what to do, empty when nothing is.
std::string VaxoDescribeHostProblem(bool adapterChosen, bool udpBound, bool tcpBound);

// The same problems in a few words for the window's status line, empty when all is well.
std::string VaxoHostNotice(bool adapterChosen, bool udpBound, bool tcpBound);
std::string VaxoHostReplyNotice();
std::string VaxoStartupHostNotice(bool adapterChosen);

// Whether both reply sockets are bound, so the host hears the devices.
bool VaxoHostHearsReplies();
// Closes the transport as the program ends.
void VaxoStopHost();

// Whether a scan listed this MAC as a transmitter.
bool VaxoListedAsTx(const uint8_t mac[6]);
// Empty while one sender answers as this MAC; otherwise that two do, in words.
std::string VaxoMacConflictCause(const uint8_t mac[6]);

// A copy of one device list (1 transmitters, 0 receivers), in its order.
std::vector<tDeviceInfo> VaxoCopyDeviceList(int isTx);
// Puts `record` in place of entry `index` of that list (a device that took a new name).
void VaxoReplaceListedDevice(int isTx, int index, const tDeviceInfo& record);

// The MACs the last scan heard from two senders, in the order they arose.
std::vector<tMacConflict> VaxoCopyMacConflicts();
// Those MACs in a few words for a status line ("Two devices answer as MAC …: commands to it
// are refused"); empty when there are none.
std::string VaxoMacConflictNotice(const std::vector<tMacConflict>& conflicts);
