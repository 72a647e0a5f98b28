// vaxo-sim: runs a sample matrix in the foreground until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/vaxo_program.h"
#include "protocol/vaxo_address.h"
#include "sim/vaxo_sim.h"

namespace {

// Covers whatever the user can put right on the command line: options that fail to parse, an
// unreadable --first-ip or --bind, and a matrix that SetUpMatrix turns down.
constexpr int kExitUsage = 2;
// Returned when start() fails. That is mostly a port that cannot be bound, but a request log that
// cannot be opened ends here too.
constexpr int kExitBind = 3;

// Lists the matrix in core order. The MAC column has the same 12-digit form that the per-MAC
// options take, so a value can be copied from the table to the next command line.
void PrintDevices(vaxosim::SimCore& core) {
    std::printf("%-4s  %-32s  %-15s  %-12s  %5s  %3s\n", "Kind", "Name", "IP", "MAC", "Group",
                "ID");
    for (int i = 0; i < core.deviceCount(); ++i) {
        const vaxosim::Device d = core.device(i);
        char ip[16];
        std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", d.ip[0], d.ip[1], d.ip[2], d.ip[3]);
        // Twelve hexadecimal digits and the terminating zero.
        char mac[13];
        std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", d.mac[0], d.mac[1], d.mac[2],
                      d.mac[3], d.mac[4], d.mac[5]);
        std::printf("%-4s  %-32s  %-15s  %-12s  %5u  %3u\n", d.type == 1 ? "Tx" : "Rx",
                    d.nameText().c_str(), ip, mac, d.groupId, d.deviceId);
    }
}

// Applies `change` to the device with each MAC in `macs`; false (after a message) when a MAC
// is malformed or matches no device.
template <typename Change>
bool ForEachMac(vaxosim::SimCore& core, const char* option, const std::vector<std::string>& macs,
                Change change) {
    // An empty list falls straight through to true, so an option that was not given never stops a
    // chain of calls. The first bad MAC ends the loop, and changes already made for earlier MACs
    // stay in the core; the callers pass the failure up and the program exits.
    for (const std::string& text : macs) {
        uint8_t mac[6];
        if (!VaxoParseMac(text, mac)) {
            std::fprintf(stderr, "vaxo-sim: %s %s is not a MAC address\n", option, text.c_str());
            return false;
        }
        const int index = core.findByMac(mac);
        if (index < 0) {
            std::fprintf(stderr, "vaxo-sim: %s %s matches no simulated device\n", option,
                         text.c_str());
            return false;
        }
        // The change is made on a copy, so it takes effect only through setDevice. The copy starts
        // from the device's present state, which lets several options add up on one device.
        vaxosim::Device d = core.device(index);
        change(d);
        core.setDevice(index, d);
    }
    return true;
}

// What the command line asks for.
struct Settings {
    // The initialisers here are the defaults: an option left off the command line leaves its field
    // untouched.
    int tx = 4;
    int rx = 8;
    // Addresses stay text until parsing is over; main then converts them and names the option in
    // its own message.
    std::string firstIpText = "127.0.0.2";
    std::string bindText = "0.0.0.0";
    bool allowNonLoopback = false;
    int delayMs = 0;
    int rebootMs = 3000;
    int upgradeMs = 1500;
    bool dhcp = false;
    // An empty version text means that the sample matrix keeps the version it was created with.
    std::string txVersion;
    std::string encoderVersion;
    std::string rxVersion;
    // The MAC lists stay text as well, because they can be matched only once the matrix exists.
    // ForEachMac checks them then.
    std::vector<std::string> silentMacs;
    std::vector<std::string> ignoreChangesMacs;
    std::vector<std::string> failUpgradeMacs;
    std::vector<std::string> failAllocationMacs;
    std::vector<std::string> linkDownMacs;
    std::vector<std::string> unlockedMacs;
    std::vector<std::string> hdcpMacs;
    std::vector<std::string> impostorMacs;
    std::string answerOrder = "device";
    int jitterMs = 0;
    uint32_t seed = 1;
    bool verbose = false;
    std::string requestLog;
};

// Each option is bound to a field of s by reference and filled when main calls parse, so s must
// outlive app's parsing.
void AddOptions(CLI::App& app, Settings& s) {
    app.add_option("--tx", s.tx, "Number of transmitters")->check(CLI::Range(0, 1 << 20));
    app.add_option("--rx", s.rx, "Number of receivers")->check(CLI::Range(0, 1 << 20));
    app.add_option("--first-ip", s.firstIpText, "Address of the first device; the rest follow");
    app.add_option("--bind", s.bindText, "Local address both sockets bind to");
    app.add_flag("--allow-non-loopback", s.allowNonLoopback,
                 "Allow devices and hosts outside 127.0.0.0/8");
    app.add_option("--delay-ms", s.delayMs, "Delay every answer by this much")
        ->type_name("MS")
        ->check(CLI::Range(0, 3600 * 1000));
    app.add_option("--reboot-ms", s.rebootMs,
                   "How long a device stays silent after a reboot or factory reset")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600 * 1000));
    app.add_option("--upgrade-ms", s.upgradeMs,
                   "How long a device reports \"upgrading\" after the last firmware byte")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600 * 1000));
    // The membership check lets SetUpMatrix compare with "random" alone and take anything else as
    // listed order.
    app.add_option("--answer-order", s.answerOrder,
                   "Order of the answers to a discovery query: device (as listed) or random")
        ->capture_default_str()
        ->check(CLI::IsMember({"device", "random"}));
    app.add_option("--jitter-ms", s.jitterMs,
                   "Spread the answers to a discovery query over up to this much, at random")
        ->type_name("MS")
        ->check(CLI::Range(0, 60 * 1000));
    app.add_option("--seed", s.seed, "Seed of the random answer order and jitter")
        ->capture_default_str();
    app.add_flag("--dhcp", s.dhcp, "Every device starts with DHCP on");
    app.add_option("--tx-version", s.txVersion, "Transmitter firmware version text (32 bytes)");
    app.add_option("--encoder-version", s.encoderVersion,
                   "Encoder firmware version text (32 bytes)");
    app.add_option("--rx-version", s.rxVersion, "Receiver firmware version text (32 bytes)");
    app.add_option("--silent-mac", s.silentMacs, "This device never answers (repeatable)")
        ->type_name("MAC");
    app.add_option("--ignore-changes", s.ignoreChangesMacs,
                   "This device accepts set-name, set-group and set-id by MAC but keeps its old "
                   "values (repeatable)")
        ->type_name("MAC");
    app.add_option("--fail-upgrade", s.failUpgradeMacs,
                   "This device's firmware upgrades end in failure (repeatable)")
        ->type_name("MAC");
    app.add_option("--fail-allocation", s.failAllocationMacs,
                   "This device answers every firmware upload with a memory allocation "
                   "failure (repeatable)")
        ->type_name("MAC");
    app.add_option("--link-down", s.linkDownMacs, "This device reports its link down (repeatable)")
        ->type_name("MAC");
    app.add_option("--video-unlocked", s.unlockedMacs,
                   "This device reports no video lock (repeatable)")
        ->type_name("MAC");
    app.add_option("--hdcp", s.hdcpMacs, "This device reports HDCP on (repeatable)")
        ->type_name("MAC");
    app.add_option("--impostor", s.impostorMacs,
                   "A further device on the next free address answers as this one (its MAC, "
                   "name and settings) and accepts every change by MAC without making it: a "
                   "neighbour forging a device (repeatable)")
        ->type_name("MAC");
    app.add_flag("--verbose", s.verbose, "One line per request on standard error");
    app.add_option("--request-log", s.requestLog,
                   "Write every message received to this file, one line each: udp or tcp, then "
                   "its bytes in hexadecimal")
        ->type_name("FILE");
}

// The sample matrix's timings and versions from the command line; false (after a message) when
// a device lies outside 127.0.0.0/8 without --allow-non-loopback.
bool ApplyDeviceSettings(vaxosim::SimCore& core, const Settings& s) {
    // Changes that concern the whole matrix. They come before the per-MAC ones, which then start
    // from devices that already carry these timings and versions.
    for (int i = 0; i < core.deviceCount(); ++i) {
        vaxosim::Device d = core.device(i);
        // Tests each device's own address and not just --first-ip, since the rest of the matrix
        // gets its addresses from there onwards.
        if (!s.allowNonLoopback && d.ip[0] != 127) {
            std::fprintf(stderr,
                         "vaxo-sim: device address %u.%u.%u.%u is outside 127.0.0.0/8; "
                         "use --allow-non-loopback only inside an isolated network\n",
                         d.ip[0], d.ip[1], d.ip[2], d.ip[3]);
            return false;
        }
        d.faults.delayMs = s.delayMs;
        d.rebootMs = s.rebootMs;
        d.upgradeMs = s.upgradeMs;
        d.dhcp = s.dhcp;
        // Type 1 is a transmitter, and only transmitters get the encoder version; the others take
        // the receiver version.
        if (d.type == 1) {
            if (!s.txVersion.empty()) d.setFirmwareVersion(s.txVersion);
            if (!s.encoderVersion.empty()) d.setEncoderVersion(s.encoderVersion);
        } else if (!s.rxVersion.empty()) {
            d.setFirmwareVersion(s.rxVersion);
        }
        core.setDevice(i, d);
    }
    return true;
}

// The faults and states given per MAC; false (after a message) for a MAC that matches none.
bool ApplyPerMac(vaxosim::SimCore& core, const Settings& s) {
    // The && chain stops at the first list that fails, so the user sees one message. Naming a
    // device under several options combines their effects, because each call reads back what the
    // one before stored.
    return ForEachMac(core, "--silent-mac", s.silentMacs,
                      [](vaxosim::Device& d) { d.faults.silent = true; }) &&
           ForEachMac(core, "--ignore-changes", s.ignoreChangesMacs,
                      [](vaxosim::Device& d) { d.faults.ignoreChanges = true; }) &&
           ForEachMac(core, "--fail-upgrade", s.failUpgradeMacs,
                      [](vaxosim::Device& d) { d.faults.failUpgrade = true; }) &&
           ForEachMac(core, "--fail-allocation", s.failAllocationMacs,
                      [](vaxosim::Device& d) { d.faults.failAllocation = true; }) &&
           ForEachMac(core, "--link-down", s.linkDownMacs,
                      [](vaxosim::Device& d) { d.linkStatus = 0; }) &&
           ForEachMac(core, "--video-unlocked", s.unlockedMacs,
                      [](vaxosim::Device& d) { d.videoLock = 0; }) &&
           ForEachMac(core, "--hdcp", s.hdcpMacs, [](vaxosim::Device& d) { d.hdcpStatus = 1; });
}

// Each impostor after the last device, as a copy of the device it forges that ignores changes.
bool AddImpostors(vaxosim::SimCore& core, const Settings& s) {
    // Copies are gathered before any is added, so each MAC is looked up while the matrix holds no
    // impostors, which share the MACs of the devices they forge. A MAC given twice yields two
    // impostors.
    std::vector<vaxosim::Device> impostors;
    // The callback only takes a copy; ForEachMac then writes the device back unchanged. The copy
    // includes faults set by ApplyPerMac, so the impostor of a silent device is silent too.
    if (!ForEachMac(core, "--impostor", s.impostorMacs,
                    [&](vaxosim::Device& d) { impostors.push_back(d); }))
        return false;
    // With an empty matrix this loop does not run: any MAC given has already failed to match, so
    // the last device looked up below exists.
    for (vaxosim::Device& impostor : impostors) {
        // The address after the last device's, skipping the .0 and .255 of each /24.
        const vaxosim::Device lastDevice = core.device(core.deviceCount() - 1);
        const uint8_t* last = lastDevice.ip;
        // The address as one number, first byte highest, so that adding one carries between bytes.
        // The cast keeps a first byte of 128 or more from being shifted into the sign bit of an
        // int.
        uint32_t next =
            static_cast<uint32_t>(last[0]) << 24 | last[1] << 16 | last[2] << 8 | last[3];
        do ++next;
        while ((next & 0xFF) == 0 || (next & 0xFF) == 255);
        // Shifts of 24, 16, 8 and 0 put the bytes back in the order they were read.
        for (int i = 0; i < 4; ++i) impostor.ip[i] = static_cast<uint8_t>(next >> (24 - 8 * i));
        // The copy still holds the forged device's static address, which must change along with
        // the current one.
        std::memcpy(impostor.staticIp, impostor.ip, 4);
        impostor.faults.ignoreChanges = true;
        // Added inside the loop, so the next impostor counts on from this one's address.
        core.addDevice(impostor);
    }
    return true;
}

// The matrix the command line describes; false (after a message) when it cannot be made.
bool SetUpMatrix(vaxosim::SimCore& core, const Settings& s, const uint8_t firstIp[4]) {
    core.setAllowNonLoopback(s.allowNonLoopback);
    core.addSampleMatrix(s.tx, s.rx, firstIp);
    vaxosim::DiscoveryTiming timing;
    timing.shuffled = s.answerOrder == "random";
    timing.jitterMs = s.jitterMs;
    timing.seed = s.seed;
    core.setDiscoveryTiming(timing);
    // Options that change settings change the factory defaults too, so a factory reset keeps
    // the matrix as it was started.
    if (!ApplyDeviceSettings(core, s) || !ApplyPerMac(core, s) || !AddImpostors(core, s))
        return false;
    // Has to run last, when the options have been applied and the impostors added; a change made
    // after it would be missing from the factory defaults.
    for (int i = 0; i < core.deviceCount(); ++i) core.setFactoryDefaults(i, core.device(i));
    return true;
}

// Serves until Ctrl+C or a termination request.
int Serve(vaxosim::Simulator& simulator) {
    // Comes before start() launches the serving thread, so that a stop request during start-up is
    // kept for the wait below.
    VaxoHoldStopRequests();
    // By this point start() has printed the reason and closed whatever it had opened.
    if (simulator.start() != 0) return kExitBind;
    PrintDevices(simulator.core());
    std::printf("Ready.\n");
    // Output to a pipe or file is buffered in blocks; without the flush, a script waiting for
    // "Ready." would not see it while the program serves.
    std::fflush(stdout);

    VaxoWaitForStopRequest();
    // Wakes and joins the serving thread, then closes the sockets and the request log. Answers not
    // yet due are dropped.
    simulator.stop();
    return 0;
}

}  // namespace

int main(int rawArgc, char** rawArgv) {
    VaxoProgramArgs args(rawArgc, rawArgv);
    CLI::App app{
        "Simulated matrix: transmitters and receivers that answer the device protocol "
        "on UDP 9002 and TCP 9001. Every device keeps its settings, takes firmware uploads, "
        "reboots and resets to its factory settings. MAC addresses are 12 hexadecimal digits, "
        "as vaxoctl reads them (pairs may be separated by ':' or '-'); the devices' MACs are "
        "listed at start."};
    Settings settings;
    AddOptions(app, settings);
    try {
        app.parse(args.argc(), args.argv());
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError, with exit code 0. The library's various
        // error codes are folded into kExitUsage.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    vaxosim::Simulator::Options options;
    options.quiet = !settings.verbose;
    options.requestLogPath = settings.requestLog;
    uint8_t firstIp[4];
    if (!VaxoParseIp(settings.firstIpText, firstIp)) {
        std::fprintf(stderr, "vaxo-sim: --first-ip %s is not an IPv4 address\n",
                     settings.firstIpText.c_str());
        return kExitUsage;
    }
    // Written straight into options, so it must precede the Simulator below, which takes its own
    // copy of them.
    if (!VaxoParseIp(settings.bindText, options.bindIp)) {
        std::fprintf(stderr, "vaxo-sim: --bind %s is not an IPv4 address\n",
                     settings.bindText.c_str());
        return kExitUsage;
    }
    // Construction opens no sockets. The matrix can therefore be filled in before the serving
    // thread exists, and a bad setting is reported before any port is taken.
    vaxosim::Simulator simulator(options);
    if (!SetUpMatrix(simulator.core(), settings, firstIp)) return kExitUsage;
    return Serve(simulator);
}
