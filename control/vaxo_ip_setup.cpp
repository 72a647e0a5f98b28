#include "control/vaxo_ip_setup.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "protocol/vaxo_address.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_rx_commands.h"
#include "trace/vaxo_trace.h"

namespace {
const uint8_t kAllDevices[4] = {255, 255, 255, 255};
}

const char kVaxoNetmaskRule[] = "a run of ones followed by zeros (for example 255.255.255.0)";

bool VaxoIsNetmask(const uint8_t mask[4]) {
    const uint32_t bits = static_cast<uint32_t>(mask[0]) << 24 |
                          static_cast<uint32_t>(mask[1]) << 16 |
                          static_cast<uint32_t>(mask[2]) << 8 | mask[3];
    // The zeros below the ones, plus one, carry into the ones and clear them all.
    const uint32_t zeros = ~bits;
    return (zeros & (zeros + 1)) == 0;
}

bool VaxoMaySendNetmask(const uint8_t mask[4], const uint8_t held[4]) {
    return VaxoIsNetmask(mask) || std::memcmp(mask, held, 4) == 0;
}

int VaxoReadIpSetup(const uint8_t mac[6], tIpSetup* setup) {
    int failures = 0;
    failures += VaxoRxGetIpAddress(kAllDevices, setup->block, mac) != 0;
    failures += VaxoRxGetDhcpMode(kAllDevices, &setup->dhcpMode, mac) != 0;
    return failures;
}

tIpApplyPlan VaxoPlanIpSetup(const tIpSetup& current, const tIpSetup& wanted) {
    tIpApplyPlan plan;
    plan.address = std::memcmp(current.block, wanted.block, sizeof wanted.block) != 0;
    // The wanted mode is reduced to 1 or 0 first, so a wanted 2 against a current 0 compares 0
    // with 0 and sends nothing.
    plan.dhcp = (wanted.dhcpMode == 1 ? 1 : 0) != current.dhcpMode;
    plan.reboot = plan.address;
    return plan;
}

tIpApplyResult VaxoApplyIpSetup(const uint8_t mac[6], const tIpSetup& current,
                                const tIpSetup& wanted, int pauseMs) {
    const tIpApplyPlan plan = VaxoPlanIpSetup(current, wanted);
    tIpApplyResult result;
    const uint8_t* mask = wanted.block + 4;
    if (plan.address && !VaxoMaySendNetmask(mask, current.block + 4)) {
        result.address = -1;
        result.addressCause = "netmask " + VaxoIpText(mask) + " is not " + kVaxoNetmaskRule;
        VaxoLog("VaxoRxSetIpAddress error\n");
    } else if (plan.address) {
        VaxoLog("ip change!!!\n");
        result.address = VaxoRxSetIpAddress(kAllDevices, wanted.block, mac);
        if (result.address < 0) {
            result.addressCause = VaxoLastErrorText();
            VaxoLog("VaxoRxSetIpAddress error\n");
        }
    }
    if (plan.dhcp) {
        result.dhcp = VaxoRxSetDhcpMode(kAllDevices, wanted.dhcpMode == 1 ? 1 : 0, mac);
        if (result.dhcp < 0) {
            result.dhcpCause = VaxoLastErrorText();
            VaxoLog("VaxoRxSetDhcpMode error\n");
        }
    }
    if (result.address == 0) {
        VaxoLog("ready to reboot !!!!!!\n");
        result.reboot = VaxoRxReboot(kAllDevices, mac);
        if (result.reboot < 0) {
            result.rebootCause = VaxoLastErrorText();
            VaxoLog("reboot is failed\n");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
    return result;
}

int VaxoFactoryResetByMac(const uint8_t mac[6]) {
    return VaxoRxFactoryReset(kAllDevices, mac);
}
