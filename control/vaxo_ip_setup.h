// The Setup Ip sequence: a device's address block and DHCP mode read and changed by MAC.
#pragma once

#include <cstdint>
#include <string>

struct tIpSetup {
    uint8_t block[12] = {};  // address, mask, gateway
    int dhcpMode = 0;
};

// A netmask is a run of one bits followed by zero bits; 0.0.0.0 and 255.255.255.255 are such
// runs too. Anything else makes the device misjudge which addresses are on its own segment.
bool VaxoIsNetmask(const uint8_t mask[4]);
// The rule in words, for "Netmask must be ...".
extern const char kVaxoNetmaskRule[];
// Whether a form's mask may be sent: a netmask, or the device's own (`held`) unchanged, so
// that a device that holds an odd mask can still have its other settings changed.
bool VaxoMaySendNetmask(const uint8_t mask[4], const uint8_t held[4]);

// Reads the block (94) then the DHCP mode (96); a failed read leaves its field as it was.
// Returns the number of failed reads.
int VaxoReadIpSetup(const uint8_t mac[6], tIpSetup* setup);

// Results of one apply: 1 for a command that was not needed, else 0 or negative.
struct tIpApplyResult {
    int address = 1;
    int dhcp = 1;
    int reboot = 1;
    // Why each failed command failed (the exchange's cause), empty for the others.
    std::string addressCause;
    std::string dhcpCause;
    std::string rebootCause;
    bool ok() const { return address >= 0 && dhcp >= 0 && reboot >= 0; }
};

// The commands an apply of these settings sends: the block when it differs, the DHCP mode when
// it differs, and the reboot after the block.
struct tIpApplyPlan {
    bool address = false;
    bool dhcp = false;
    bool reboot = false;
};
tIpApplyPlan VaxoPlanIpSetup(const tIpSetup& current, const tIpSetup& wanted);

// Sends the block (92) when it differs from `current`, the DHCP mode (98) when it differs,
// and after an accepted address change the reboot (100) followed by a pause of `pauseMs`.
// A block whose mask may not be sent (VaxoMaySendNetmask) is not: its result is -1 with the
// rule as its cause (front ends refuse such input before calling this).
tIpApplyResult VaxoApplyIpSetup(const uint8_t mac[6], const tIpSetup& current,
                                const tIpSetup& wanted, int pauseMs = 2000);

// The factory reset (102) of the device with this MAC, addressed as the reads and sets are.
int VaxoFactoryResetByMac(const uint8_t mac[6]);
