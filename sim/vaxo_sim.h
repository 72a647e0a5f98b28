// A simulated matrix: transmitters and receivers that answer the device protocol.
//
// SimCore is socket-free (request bytes in, reply messages out) so it can be tested alone;
// Simulator wraps it in one UDP socket on port 9002 and one TCP listener on port 9001 that
// serve every simulated device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
};

struct Device {
    uint8_t type = 0;  // 1 transmitter, 0 receiver
    uint8_t name[32] = {};
    uint8_t ip[4] = {};
    uint8_t mask[4] = {255, 0, 0, 0};
    uint8_t gateway[4] = {};
    uint8_t mac[6] = {};
    uint16_t groupId = 0;
    uint8_t deviceId = 0;
    uint16_t infoWord = 0;
    uint8_t infoBytes[3] = {};
    bool dhcp = false;
    Faults faults;

    void setName(const std::string& utf8);  // cut to 32 bytes, zero-padded
    std::string nameText() const;           // up to the first zero byte
};

// One request as the simulator received it.
struct ReceivedRequest {
    int device = -1;  // index of the addressed device; -1 for a broadcast query or no match
    int code = 0;
    std::vector<uint8_t> data;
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

class SimCore {
  public:
    SimCore() = default;

    // A sample device: kind 1 transmitter / 0 receiver, n from 0. Addresses, MACs, names,
    // groups and IDs are distinct and look real.
    static Device makeSampleDevice(uint8_t type, int n, const uint8_t firstIp[4]);

    int addDevice(const Device& device);  // returns the index
    // Adds `tx` transmitters then `rx` receivers on consecutive addresses from `firstIp`.
    void addSampleMatrix(int tx, int rx, const uint8_t firstIp[4]);
    int deviceCount() const;
    Device device(int index) const;
    void setDevice(int index, const Device& device);
    void setFaults(int index, const Faults& faults);
    int findByMac(const uint8_t mac[6]) const;
    int findByIp(const uint8_t ip[4]) const;

    // Generic hook: answer `requestCode` from that device with `replyCode` (default
    // requestCode + 1) and these data bytes, in place of anything built in.
    void setAnswer(int index, int requestCode, std::vector<uint8_t> data, int replyCode = -1);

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

    std::vector<ReceivedRequest> requests() const;
    void clearRequests();

  private:
    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    struct Answer {
        int device;
        int requestCode;
        int replyCode;
        std::vector<uint8_t> data;
    };
    std::vector<Answer> answers_;
    std::vector<ReceivedRequest> requests_;
    bool allowNonLoopback_ = false;
};

// The socket layer around a SimCore.
class Simulator {
  public:
    struct Options {
        uint8_t bindIp[4] = {0, 0, 0, 0};
        int udpPort = 9002;
        int tcpPort = 9001;
        bool quiet = true;  // false: one line per request on standard error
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
