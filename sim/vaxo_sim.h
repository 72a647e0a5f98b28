// A simulated matrix: transmitters and receivers that answer the device protocol.
//
// SimCore is socket-free (request bytes in, reply messages out) so it can be tested alone;
// Simulator wraps it in one UDP socket on port 9002 and one TCP listener on port 9001 that
// serve every simulated device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vaxosim {

// Misbehaviour injected per device.
struct Faults {
    bool silent = false;          // receives and records requests, never answers
    int delayMs = 0;              // every answer leaves this much later
    int foreignCodeFirst = 0;     // nonzero: a frame with this code (data 00) goes out first
    bool badHeaderCheck = false;  // the answer's header check byte is off by one
    bool badDataCheck = false;    // the answer's data check byte is off by one
    int statusByte = 0;           // nonzero: the answer's first data byte (status) is this value
    int dropRequests = 0;         // the next N requests to this device go unanswered
    int corruptNext = 0;          // the next N answers carry a corrupt header check
    bool failAllocation = false;  // the first chunk of every firmware upload is answered 255
    bool failUpgrade = false;     // a complete firmware upload ends in upgrade state 3, not 2
    // Set-name, set-group and set-id by MAC are answered as accepted but change nothing.
    bool ignoreChanges = false;
    // Upgrade-state queries (39) take one entry each before the device's own state is used:
    // a value >= 0 is answered as the state, kScriptNoAnswer leaves the query unanswered,
    // kScriptCorrupt answers with a corrupt header check.
    std::vector<int> upgradeStateScript;
};

constexpr int kScriptNoAnswer = -1;
constexpr int kScriptCorrupt = -2;

// One device's settings. Everything here is what the protocol reads and writes, plus the
// per-device timings and faults a test sets.
struct Device {
    uint8_t type = 0;  // 1 transmitter, 0 receiver
    uint8_t name[32] = {};
    // The address the device answers on now.
    uint8_t ip[4] = {};
    uint8_t mask[4] = {255, 0, 0, 0};
    uint8_t gateway[4] = {};
    // The configured static block: what an address set writes and an address get reads; the
    // device moves to it when it boots with DHCP off. A device added or set with an all-zero
    // block is configured on its current address.
    uint8_t staticIp[4] = {};
    uint8_t staticMask[4] = {};
    uint8_t staticGateway[4] = {};
    uint8_t mac[6] = {};
    uint16_t groupId = 0;
    uint8_t deviceId = 0;
    uint16_t infoWord = 0;
    uint8_t infoBytes[3] = {};
    bool dhcp = false;
    uint32_t baudRate = 115200;
    uint8_t streamingMode = 0;                     // 0 unicast, 1 multicast
    uint16_t bitrateKbps[3] = {8000, 4000, 2000};  // by resolution: Full HD, HD, SD
    uint8_t fullHdTarget = 0;                      // downscale of the Full HD stream, 0..2
    uint8_t hdTarget = 1;                          // downscale of the HD stream, 1..2
    uint8_t outputPath = 0;                        // 0..3
    uint8_t screenMode = 1;                        // receivers
    uint8_t infoDisplayMode = 0;                   // receivers, 0..2
    uint8_t linkStatus = 1;
    uint8_t videoLock = 1;
    uint8_t hdcpStatus = 0;
    uint8_t firmwareVersion[32] = {};  // the transmitter's or the receiver's own version text
    uint8_t encoderVersion[32] = {};   // transmitters only
    // Parameters no page shows; a test sets the ones no command writes.
    uint8_t param11[16] = {};
    uint8_t param41[12] = {};
    uint8_t param43[16] = {};
    uint8_t param45[16] = {};
    uint8_t param51 = 0;
    uint16_t param53 = 0;
    uint16_t param108 = 0;
    uint32_t param259Value = 0;  // receivers answer its low byte
    // Transmitters: the 128-byte entries of the 259 answer; k = size / 128 (at most 255).
    std::vector<uint8_t> param259Entries = std::vector<uint8_t>(2 * 128, 0);
    std::vector<uint8_t> storedData;  // written by 498, read by 500

    int rebootMs = 3000;   // silence after a reboot or factory reset
    int upgradeMs = 1500;  // upgrade state 1 after the last firmware byte, then 2 or 3
    // Once a successful upgrade has been reported (state 2): the version text the device then
    // reports for the image it took (empty: unchanged), and whether it reboots.
    std::string upgradedVersion;
    bool rebootAfterUpgrade = false;
    Faults faults;

    void setName(const std::string& utf8);             // cut to 32 bytes, zero-padded
    std::string nameText() const;                      // up to the first zero byte
    void setFirmwareVersion(const std::string& text);  // cut to 32 bytes, zero-padded
    void setEncoderVersion(const std::string& text);   // cut to 32 bytes, zero-padded
};

constexpr size_t kLoggedDataBytes = 256;     // of each request, so an upload is not kept twice
constexpr size_t kRequestLogLimit = 100000;  // requests kept; the oldest go first

// One request as the simulator received it.
struct ReceivedRequest {
    int device = -1;  // index of the addressed device; -1 for a broadcast query or no match
    int code = 0;
    std::vector<uint8_t> data;  // the first kLoggedDataBytes data bytes
    size_t dataLength = 0;      // the request's whole data length
    bool tcp = false;
    uint8_t hostIp[4] = {};  // from the envelope
    uint16_t replyPort = 0;  // from the envelope
};

// One message the simulator sends.
struct Outgoing {
    bool tcp = false;
    uint8_t from[4] = {};        // the answering device's address
    uint8_t to[4] = {};          // the host address named in the request
    uint16_t toPort = 0;         // the reply port named in the request
    std::vector<uint8_t> bytes;  // "VAXO_CMD" + device address + device port + frame
    int delayMs = 0;
};

struct DeviceSlot;  // a device with its factory defaults, reboot and firmware upload
struct Exchange;    // one request being answered: what it asked and the messages going back

// How the devices answer one discovery query. By default every device answers at once, in
// device order; a real site answers in no particular order, spread over some time.
struct DiscoveryTiming {
    bool shuffled = false;  // the answers leave in a random order
    int jitterMs = 0;       // each device's answer leaves up to this much later, drawn at random
    uint32_t seed = 1;      // the same seed gives the same orders and delays, query for query
};

class SimCore {
  public:
    using Clock = std::chrono::steady_clock;

    SimCore();
    ~SimCore();
    SimCore(const SimCore&) = delete;
    SimCore& operator=(const SimCore&) = delete;

    // A sample device: kind 1 transmitter / 0 receiver, n from 0. Addresses, MACs, names,
    // groups and IDs are distinct and look real.
    static Device makeSampleDevice(uint8_t type, int n, const uint8_t firstIp[4]);

    int addDevice(const Device& device);  // returns the index
    // Adds `tx` transmitters then `rx` receivers on consecutive addresses from `firstIp`.
    void addSampleMatrix(int tx, int rx, const uint8_t firstIp[4]);
    int deviceCount() const;
    Device device(int index) const;
    // Replaces the device's settings; its factory defaults stay those it was added with.
    void setDevice(int index, const Device& device);
    void setFaults(int index, const Faults& faults);
    void setUpgradeStateScript(int index, std::vector<int> script);
    // Timings of one device, or of every device when `index` is negative.
    void setRebootMs(int index, int ms);
    void setUpgradeMs(int index, int ms);

    // What a factory reset restores: the settings the device was added with. Timings, faults
    // and the firmware upload are not settings and survive a reset.
    Device factoryDefaults(int index) const;
    void setFactoryDefaults(int index, const Device& defaults);

    // Time as the devices see it (reboots, upgrades). Null: the steady clock. It is called
    // under the core's lock, so it must not call back into the core.
    void setClock(std::function<Clock::time_point()> now);

    bool rebooting(int index) const;
    // The state an upgrade-state query would report now, without taking a script entry:
    // 0 before any complete upload, 1 while upgrading, then 2 (or 3 when told to fail).
    int upgradeState(int index) const;
    // The firmware bytes received so far by the latest upload, and its image type (-1 when
    // no upload has started).
    std::vector<uint8_t> firmwareImage(int index) const;
    int firmwareImageType(int index) const;

    int findByMac(const uint8_t mac[6]) const;

    // Generic hook: answer `requestCode` from that device with `replyCode` (default
    // requestCode + 1) and these data bytes, in place of anything built in.
    void setAnswer(int index, int requestCode, std::vector<uint8_t> data, int replyCode = -1);

    // Applies to the discovery queries handled from now on; the draws restart from the seed.
    void setDiscoveryTiming(const DiscoveryTiming& timing);

    // Replies to answers outside 127.0.0.0/8 are refused unless this is set.
    void setAllowNonLoopback(bool allow);
    bool allowNonLoopback() const;

    // Handles one whole request message. `tcp` tells on which port it came; `localIp` is the
    // local address of the accepted TCP connection (which device it addresses), ignored on UDP.
    std::vector<Outgoing> handle(const uint8_t* message, size_t length, bool tcp,
                                 const uint8_t localIp[4]);
    // As above; a well-formed request is also copied to `recorded` (left untouched when the
    // message is malformed), so the socket layer can report what it served.
    std::vector<Outgoing> handle(const uint8_t* message, size_t length, bool tcp,
                                 const uint8_t localIp[4], ReceivedRequest* recorded);

    // Every well-formed request, oldest first, at most kRequestLogLimit of them (or what
    // setRequestLogLimit says).
    std::vector<ReceivedRequest> requests() const;
    void clearRequests();
    void setRequestLogLimit(size_t limit);

  private:
    Clock::time_point now() const;
    void settle(Clock::time_point now) const;  // ends the reboots that have run their time
    DeviceSlot* slotAt(int index) const;       // null for an unknown index
    // Reorders and delays the answers to one discovery query as discoveryTiming_ says;
    // `starts` marks where each device's messages begin. Called under the core's lock.
    std::vector<Outgoing> spreadDiscoveryAnswers(std::vector<Outgoing> out,
                                                 const std::vector<size_t>& starts);
    // The steps of handle(), under the core's lock. The device a request addresses: by the
    // local address of its TCP connection, or by the MAC its UDP data begins with; -1 for none.
    int addressedDevice(const Exchange& x, const uint8_t localIp[4]) const;
    void logRequest(const Exchange& x, int device, ReceivedRequest* recorded);
    // Sends the answer setAnswer gave that device for the request's code, if any.
    bool answerHooked(Exchange& x, size_t index);
    std::vector<Outgoing> answerDiscovery(Exchange& x);
    // Every device from `first` on that holds the request's MAC answers.
    void answerByMac(Exchange& x, size_t first);
    void answerByIp(Exchange& x, size_t index);

    mutable std::mutex mutex_;
    // Mutable: a reboot that has run its time ends when anyone looks.
    mutable std::vector<DeviceSlot> slots_;
    std::function<Clock::time_point()> clock_;
    struct Answer {
        int device;
        int requestCode;
        int replyCode;
        std::vector<uint8_t> data;
    };
    std::vector<Answer> answers_;
    std::deque<ReceivedRequest> requests_;
    size_t requestLogLimit_ = kRequestLogLimit;
    bool allowNonLoopback_ = false;
    DiscoveryTiming discoveryTiming_;
    std::mt19937 discoveryRandom_;
};

// The socket layer around a SimCore.
class Simulator {
  public:
    struct Options {
        uint8_t bindIp[4] = {0, 0, 0, 0};
        int udpPort = 9002;
        int tcpPort = 9001;
        bool quiet = true;  // false: one line per request on standard error
        // When set, every message received is written there as one line: "udp" or "tcp",
        // then its bytes in hexadecimal, as they came.
        std::string requestLogPath;
    };

    Simulator();
    explicit Simulator(const Options& options);
    ~Simulator();  // stops and joins
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds both sockets and starts the serving thread. 0 ok, -1 failed (traced on stderr).
    int start();
    void stop();
    bool running() const;

    SimCore& core();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vaxosim
