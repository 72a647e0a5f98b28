// Socket-free core of the simulated matrix: decodes one request message and builds the
// messages the addressed devices send back.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vaxo_frame.h"
#include "vaxo_sim.h"

namespace vaxosim {

namespace {

constexpr uint8_t kMagic[8] = {'V', 'A', 'X', 'O', '_', 'C', 'M', 'D'};
constexpr size_t kEnvelopeSize = 14;    // magic, address, port
constexpr size_t kFrameHeaderSize = 6;  // marker, code, body length, header check
constexpr int kDeviceTcpPort = 9001;
constexpr int kDeviceUdpPort = 9002;
constexpr size_t kMacSize = 6;
constexpr size_t kNameSize = 32;

enum Code : int {
    kSetGroup = 80,
    kGetGroup = 82,
    kSetName = 84,
    kGetName = 86,
    kSetId = 88,
    kGetId = 90,
    kDiscoveryQuery = 254,
    kDiscoveryAnswer = 255,
};

// A decoded request; `data` points into the caller's message.
struct Request {
    uint8_t host[4];
    uint16_t replyPort;
    int code;
    const uint8_t* data;
    size_t dataLength;
};

// Envelope then one frame with both checks right. Bytes after the frame are ignored.
bool ParseRequest(const uint8_t* m, size_t n, Request* out) {
    if (!m || n < kEnvelopeSize + kFrameHeaderSize) return false;
    if (std::memcmp(m, kMagic, sizeof kMagic) != 0) return false;
    const uint8_t* f = m + kEnvelopeSize;
    if (f[0] != VAXO_FRAME_MARKER) return false;
    if (VaxoCheckSum(f + 1, 4) != f[5]) return false;
    const size_t bodyLength = static_cast<size_t>(f[3]) << 8 | f[4];
    if (bodyLength == 0) return false;
    if (n - kEnvelopeSize - kFrameHeaderSize < bodyLength) return false;
    const size_t dataLength = bodyLength - 1;
    const uint8_t* data = f + kFrameHeaderSize;
    if (VaxoCheckSum(data, static_cast<int>(dataLength)) != data[dataLength]) return false;
    std::memcpy(out->host, m + 8, 4);
    out->replyPort = static_cast<uint16_t>(m[12] << 8 | m[13]);
    out->code = f[1] << 8 | f[2];
    out->data = data;
    out->dataLength = dataLength;
    return true;
}

bool IsLoopback(const uint8_t ip[4]) {
    return ip[0] == 127;
}

// "VAXO_CMD" + the device's address + the device's port + one frame.
std::vector<uint8_t> Message(const Device& device, bool tcp, int code,
                             const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
    bytes.insert(bytes.end(), device.ip, device.ip + 4);
    const int port = tcp ? kDeviceTcpPort : kDeviceUdpPort;
    bytes.push_back(static_cast<uint8_t>(port >> 8));
    bytes.push_back(static_cast<uint8_t>(port & 0xFF));
    tCommandSet command = {code, data.data(), static_cast<int32_t>(data.size())};
    tOutCommandStream frame = {nullptr, 0};
    if (VaxoBuildFrame(&command, &frame) != 0) return {};
    bytes.insert(bytes.end(), frame.buffer, frame.buffer + frame.length);
    VaxoFreeFrame(&frame);
    return bytes;
}

void PutBe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// The 51-byte discovery record.
std::vector<uint8_t> DiscoveryRecord(const Device& d) {
    std::vector<uint8_t> r;
    r.reserve(51);
    r.insert(r.end(), d.name, d.name + kNameSize);
    r.insert(r.end(), d.ip, d.ip + 4);
    PutBe16(r, d.infoWord);
    PutBe16(r, d.groupId);
    r.push_back(d.type);
    r.insert(r.end(), d.infoBytes, d.infoBytes + 3);
    r.insert(r.end(), d.mac, d.mac + kMacSize);
    r.push_back(d.deviceId);
    return r;
}

// The kept-state answer to a by-MAC command (data starts with the MAC). Sets change the
// device. False: no built-in answer (unknown code or data too short).
bool ByMacAnswer(Device& d, int code, const uint8_t* data, size_t length,
                 std::vector<uint8_t>* reply) {
    const uint8_t* args = data + kMacSize;
    const size_t argLength = length - kMacSize;
    switch (code) {
        case kSetGroup:
            if (argLength < 2) return false;
            d.groupId = static_cast<uint16_t>(args[0] << 8 | args[1]);
            *reply = {0x00};
            return true;
        case kGetGroup:
            *reply = {0x00};
            PutBe16(*reply, d.groupId);
            return true;
        case kSetName:
            if (argLength < kNameSize) return false;
            std::memcpy(d.name, args, kNameSize);
            *reply = {0x00};
            return true;
        case kGetName:
            reply->assign(d.name, d.name + kNameSize);
            return true;
        case kSetId:
            if (argLength < 1) return false;
            d.deviceId = args[0];
            *reply = {0x00};
            return true;
        case kGetId:
            *reply = {0x00, d.deviceId};
            return true;
        default:
            return false;
    }
}

// The `n`th usable address counted from `first` as a 32-bit number, where the usable
// addresses are those whose last octet is neither 0 nor 255 (254 per /24).
void NthAddress(const uint8_t first[4], uint32_t n, uint8_t out[4]) {
    uint32_t block = static_cast<uint32_t>(first[0]) << 16 | first[1] << 8 | first[2];
    uint32_t last = first[3];
    if (last == 0) {
        last = 1;
    } else if (last == 255) {
        ++block;
        last = 1;
    }
    const uint64_t offset = static_cast<uint64_t>(last - 1) + n;
    block += static_cast<uint32_t>(offset / 254);
    last = static_cast<uint32_t>(offset % 254) + 1;
    out[0] = static_cast<uint8_t>(block >> 16);
    out[1] = static_cast<uint8_t>(block >> 8);
    out[2] = static_cast<uint8_t>(block);
    out[3] = static_cast<uint8_t>(last);
}

// Decides whether a device answers a request that reached it; a dropped attempt counts down.
bool Admits(Faults& faults) {
    if (faults.dropRequests > 0) {
        --faults.dropRequests;
        return false;
    }
    return !faults.silent;
}

}  // namespace

void Device::setName(const std::string& utf8) {
    std::memset(name, 0, sizeof name);
    std::memcpy(name, utf8.data(), std::min(utf8.size(), sizeof name));
}

std::string Device::nameText() const {
    const auto* end = std::find(name, name + sizeof name, 0);
    return std::string(name, end);
}

Device SimCore::makeSampleDevice(uint8_t type, int n, const uint8_t firstIp[4]) {
    static const char* const kRooms[] = {"Lobby",        "Boardroom",     "Studio A",  "Studio B",
                                         "Control Room", "Training Room", "Cafeteria", "Reception",
                                         "Auditorium",   "Library",       "Workshop",  "Lab"};
    constexpr int kRoomCount = static_cast<int>(sizeof kRooms / sizeof kRooms[0]);
    const uint32_t index = n < 0 ? 0 : static_cast<uint32_t>(n);
    const bool tx = type == 1;

    Device d;
    d.type = type;
    d.setName(std::string(kRooms[index % kRoomCount]) + (tx ? " Camera " : " Display ") +
              std::to_string(index / kRoomCount + 1));
    NthAddress(firstIp, index, d.ip);
    d.gateway[0] = d.ip[0];
    d.gateway[3] = 1;
    // Locally made-up vendor prefix, then the kind, then the number.
    const uint8_t mac[6] = {0x00,
                            0x1A,
                            0x2B,
                            static_cast<uint8_t>((tx ? 0x10 : 0x20) | ((index >> 16) & 0x0F)),
                            static_cast<uint8_t>(index >> 8),
                            static_cast<uint8_t>(index)};
    std::memcpy(d.mac, mac, sizeof mac);
    // Transmitters get groups 1..N; a lone receiver watches one of four (addSampleMatrix
    // spreads receivers over the transmitters it made).
    d.groupId = static_cast<uint16_t>(tx ? index + 1 : index % 4 + 1);
    d.deviceId = static_cast<uint8_t>(index % 255 + 1);
    d.infoWord = 0x0102;
    d.infoBytes[0] = 0x10;
    d.infoBytes[1] = 0x20;
    d.infoBytes[2] = 0x30;
    return d;
}

int SimCore::addDevice(const Device& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.push_back(device);
    return static_cast<int>(devices_.size()) - 1;
}

void SimCore::addSampleMatrix(int tx, int rx, const uint8_t firstIp[4]) {
    tx = std::max(tx, 0);
    rx = std::max(rx, 0);
    uint8_t rxFirst[4];
    NthAddress(firstIp, static_cast<uint32_t>(tx), rxFirst);
    std::vector<Device> made;
    made.reserve(static_cast<size_t>(tx) + static_cast<size_t>(rx));
    for (int i = 0; i < tx; ++i) made.push_back(makeSampleDevice(1, i, firstIp));
    for (int j = 0; j < rx; ++j) {
        Device d = makeSampleDevice(0, j, rxFirst);
        if (tx > 0) d.groupId = static_cast<uint16_t>(j % tx + 1);
        made.push_back(d);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.insert(devices_.end(), made.begin(), made.end());
}

int SimCore::deviceCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(devices_.size());
}

Device SimCore::device(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(devices_.size())) return Device{};
    return devices_[static_cast<size_t>(index)];
}

void SimCore::setDevice(int index, const Device& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(devices_.size())) return;
    devices_[static_cast<size_t>(index)] = device;
}

void SimCore::setFaults(int index, const Faults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(devices_.size())) return;
    devices_[static_cast<size_t>(index)].faults = faults;
}

int SimCore::findByMac(const uint8_t mac[6]) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (std::memcmp(devices_[i].mac, mac, kMacSize) == 0) return static_cast<int>(i);
    }
    return -1;
}

int SimCore::findByIp(const uint8_t ip[4]) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (std::memcmp(devices_[i].ip, ip, 4) == 0) return static_cast<int>(i);
    }
    return -1;
}

void SimCore::setAnswer(int index, int requestCode, std::vector<uint8_t> data, int replyCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int reply = replyCode < 0 ? requestCode + 1 : replyCode;
    for (Answer& a : answers_) {
        if (a.device == index && a.requestCode == requestCode) {
            a.replyCode = reply;
            a.data = std::move(data);
            return;
        }
    }
    answers_.push_back(Answer{index, requestCode, reply, std::move(data)});
}

void SimCore::setAllowNonLoopback(bool allow) {
    std::lock_guard<std::mutex> lock(mutex_);
    allowNonLoopback_ = allow;
}

bool SimCore::allowNonLoopback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return allowNonLoopback_;
}

std::vector<Outgoing> SimCore::handle(const uint8_t* message, size_t length, bool tcp,
                                      const uint8_t localIp[4]) {
    return handle(message, length, tcp, localIp, nullptr);
}

std::vector<Outgoing> SimCore::handle(const uint8_t* message, size_t length, bool tcp,
                                      const uint8_t localIp[4], ReceivedRequest* recorded) {
    Request req;
    if (!ParseRequest(message, length, &req)) return {};

    std::lock_guard<std::mutex> lock(mutex_);
    const bool discovery = !tcp && req.code == kDiscoveryQuery;

    ReceivedRequest rec;
    rec.code = req.code;
    rec.data.assign(req.data, req.data + req.dataLength);
    rec.tcp = tcp;
    std::memcpy(rec.hostIp, req.host, 4);
    rec.replyPort = req.replyPort;
    if (tcp) {
        for (size_t i = 0; localIp && i < devices_.size(); ++i) {
            if (std::memcmp(devices_[i].ip, localIp, 4) == 0) {
                rec.device = static_cast<int>(i);
                break;
            }
        }
    } else if (!discovery && req.dataLength >= kMacSize) {
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (std::memcmp(devices_[i].mac, req.data, kMacSize) == 0) {
                rec.device = static_cast<int>(i);
                break;
            }
        }
    }
    requests_.push_back(rec);
    if (recorded) *recorded = rec;

    if (!allowNonLoopback_ && !IsLoopback(req.host)) {
        std::fprintf(stderr, "vaxo-sim: not answering host %u.%u.%u.%u outside 127.0.0.0/8\n",
                     req.host[0], req.host[1], req.host[2], req.host[3]);
        return {};
    }

    std::vector<Outgoing> out;
    // Queues the answer of device `index`: hook first, then the built-in answer, then faults.
    auto answer = [&](size_t index, int code, std::vector<uint8_t> data) {
        const Device& d = devices_[index];
        const Faults& f = d.faults;
        Outgoing o;
        o.tcp = tcp;
        std::memcpy(o.from, d.ip, 4);
        std::memcpy(o.to, req.host, 4);
        o.toPort = req.replyPort;
        o.delayMs = f.delayMs;
        if (f.foreignCodeFirst != 0) {
            o.bytes = Message(d, tcp, f.foreignCodeFirst, {0x00});
            out.push_back(o);
        }
        if (f.statusByte != 0 && !data.empty()) data[0] = static_cast<uint8_t>(f.statusByte);
        o.bytes = Message(d, tcp, code, data);
        if (o.bytes.size() > kEnvelopeSize + kFrameHeaderSize) {
            if (f.badHeaderCheck) ++o.bytes[kEnvelopeSize + 5];
            if (f.badDataCheck) ++o.bytes.back();
        }
        out.push_back(std::move(o));
    };
    auto hook = [&](size_t index) -> const Answer* {
        for (const Answer& a : answers_) {
            if (a.device == static_cast<int>(index) && a.requestCode == req.code) return &a;
        }
        return nullptr;
    };

    if (discovery) {
        const bool filtered = req.dataLength >= 2 && req.data[0] == 1;
        const uint8_t wanted = req.dataLength >= 2 ? req.data[1] : 0;
        out.reserve(devices_.size());
        for (size_t i = 0; i < devices_.size(); ++i) {
            Device& d = devices_[i];
            if (filtered && d.type != wanted) continue;
            if (!Admits(d.faults)) continue;
            if (const Answer* a = hook(i)) {
                answer(i, a->replyCode, a->data);
            } else {
                answer(i, kDiscoveryAnswer, DiscoveryRecord(d));
            }
        }
        return out;
    }

    if (rec.device < 0) return out;
    const size_t index = static_cast<size_t>(rec.device);
    Device& d = devices_[index];
    if (!Admits(d.faults)) return out;
    if (const Answer* a = hook(index)) {
        answer(index, a->replyCode, a->data);
        return out;
    }
    std::vector<uint8_t> reply;
    // TCP commands are answered through the hook only for now.
    if (!tcp && ByMacAnswer(d, req.code, req.data, req.dataLength, &reply)) {
        answer(index, req.code + 1, std::move(reply));
    }
    return out;
}

std::vector<ReceivedRequest> SimCore::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void SimCore::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

}  // namespace vaxosim
