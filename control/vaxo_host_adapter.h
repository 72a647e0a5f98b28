// Choosing the host's wired Ethernet adapter at start-up, and the host address given by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One adapter as the platform lists it, in the platform's order.
struct tHostAdapter {
    std::string name;
    std::string description;
    int type = 0;  // IANA interface type: 6 Ethernet, 24 loopback, 71 wireless...
    std::vector<uint8_t> hardwareAddress;  // any length
    struct Entry {
        std::string address;  // dotted text, "0.0.0.0" when unconnected
        std::string mask;
    };
    std::vector<Entry> ipv4;  // in the platform's order
};

// The outcome of the choice.
struct tHostChoice {
    bool accepted = false;       // an adapter was chosen
    bool entryExamined = false;  // at least one address entry was looked at
    uint8_t ip[4] = {};          // values of the last entry examined
    uint8_t mask[4] = {};
    uint8_t broadcast[4] = {};
};

// Walks the adapters and picks the first Ethernet adapter with an address (never the one
// excluded hardware address), writing the walk's trace lines. Pure apart from the trace.
tHostChoice VaxoChooseHostAdapter(const std::vector<tHostAdapter>& adapters);

// The platform's adapter list (Linux: getifaddrs, type from /sys/class/net; Windows:
// GetAdaptersInfo). Empty when it cannot be read.
std::vector<tHostAdapter> VaxoListHostAdapters();

// Starts the protocol layer from a choice, as start-up does: host mask (when an entry was
// examined), transport by address or by host name, broadcast address, parsers.
void VaxoStartHostFromChoice(const tHostChoice& choice);
// Starts the host on the given address, mask and broadcast address (as --host gives them):
// mask, transport, broadcast address, then both parsers.
void VaxoStartHost(const uint8_t ip[4], const uint8_t mask[4], const uint8_t broadcast[4]);

// "ADDRESS/PREFIX" (for example "127.0.0.1/8"): address, mask and broadcast (address OR NOT
// mask). False, with a reason, for anything else.
bool VaxoParseHostSpec(const std::string& text, uint8_t ip[4], uint8_t mask[4],
                       uint8_t broadcast[4], std::string* reason);

// The broadcast address of an address and a mask, octet by octet (any mask, contiguous or not).
void VaxoBroadcastOf(const uint8_t ip[4], const uint8_t mask[4], uint8_t broadcast[4]);
