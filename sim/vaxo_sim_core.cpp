// Socket-free core of the simulated matrix: decodes one request message and builds the
// messages the addressed devices send back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "protocol/vaxo_frame.h"
#include "sim/vaxo_sim.h"

namespace vaxosim {

namespace {

// An array and not a string literal, so `sizeof kMagic` is 8 with no terminating zero counted; the
// compare in ParseRequest and the copy in Message both rest on that.
constexpr uint8_t kMagic[8] = {'V', 'A', 'X', 'O', '_', 'C', 'M', 'D'};
constexpr size_t kEnvelopeSize = 14;    // magic, address, port
constexpr size_t kFrameHeaderSize = 6;  // marker, code, body length, header check
constexpr int kDeviceTcpPort = 9001;
constexpr int kDeviceUdpPort = 9002;
constexpr size_t kMacSize = 6;
constexpr size_t kNameSize = 32;

// The built-in answer to request code c goes out under c + 1: 15 is answered with 16, 254 with
// 255. The enum is unscoped, so its values serve directly as case labels for the plain int in
// Request. Two names may share one value as long as they are not labels of the same switch.
enum Code : int {
    // By IP (TCP).
    kSetDhcp = 1,
    kSetIpBlock = 3,
    kSetGroupByIp = 5,
    kSetBaud = 7,
    kSetMac = 9,
    kSetParam11 = 11,
    kGetLink = 13,
    kGetHdcp = 15,
    kGetVideoLock = 17,
    kGetGroupByIp = 19,
    kGetDhcp = 21,
    kGetBaud = 23,
    kGetIpBlock = 25,
    kGetMac = 27,
    kSetNameByIp = 29,
    kGetNameByIp = 31,
    kFactoryResetByIp = 35,
    kFirmwareChunk = 37,
    kUpgradeState = 39,
    kGetParam41 = 41,
    kSetParam43 = 43,
    kGetParam45 = 45,
    kSetStreaming = 47,
    kGetStreaming = 49,
    kSetParam51 = 51,
    kGetParam53 = 53,
    kRebootByIp = 240,
    // 257..271 mean different things to the two kinds.
    kTxSetBitrate = 257,
    kTxGetParam259 = 259,
    kTxSetOutputPath = 261,
    kTxSetDownscale = 263,
    kTxGetBitrate = 265,
    kTxGetOutputPath = 267,
    kTxGetDownscale = 269,
    kTxGetVersions = 271,
    kRxSetScreen = 257,
    kRxGetParam259 = 259,
    kRxGetScreen = 261,
    kRxGetTxAddress = 263,
    kRxSetInfoDisplay = 265,
    kRxGetInfoDisplay = 267,
    kRxGetVersion = 269,
    kWriteData = 498,
    kReadData = 500,
    // By MAC (UDP).
    kSetGroup = 80,
    kGetGroup = 82,
    kSetName = 84,
    kGetName = 86,
    kSetId = 88,
    kGetId = 90,
    kSetIpBlockByMac = 92,
    kGetIpBlockByMac = 94,
    kGetDhcpByMac = 96,
    kSetDhcpByMac = 98,
    kRebootByMac = 100,
    kFactoryResetByMac = 102,
    kCommand104 = 104,
    kSetParam108 = 108,
    // Discovery.
    kDiscoveryQuery = 254,
    kDiscoveryAnswer = 255,
};

// Chunk answers other than 0 (accepted).
enum ChunkResult : uint8_t {
    kBadImageType = 240,
    kBadImageSize = 241,
    kBadPosition = 242,
    kBadWriteSize = 243,
    kNoMemory = 255,
};

// Address, mask and gateway, 4 bytes each, in the order SetStaticBlock reads and PutStaticBlock
// writes.
constexpr size_t kIpBlockSize = 12;
constexpr size_t kParam259EntrySize = 128;
constexpr size_t kChunkHeaderSize = 13;  // image type, total size, offset, length
// A full chunk still fits one frame: 13 header bytes, 8192 image bytes and the check byte make a
// body of 8206, and the body length field holds up to 65535.
constexpr uint32_t kMaxChunk = 8192;
// 268,435,456 bytes. TakeChunk reserves the size a request announces, so this bounds what a single
// request can make it allocate.
constexpr uint32_t kMaxImage = 256u << 20;

// A decoded request; `data` points into the caller's message.
struct Request {
    uint8_t host[4];
    uint16_t replyPort;
    int code;
    const uint8_t* data;
    // The check byte that closes the body is not counted. With 0 here, `data` points at that check
    // byte, so a handler has to look at the length before it reads.
    size_t dataLength;
};

// Envelope then one frame with both checks right. Bytes after the frame are ignored.
bool ParseRequest(const uint8_t* m, size_t n, Request* out) {
    // After this test the envelope and the six header bytes can be read, and the subtraction in
    // the body length test further down cannot wrap.
    if (!m || n < kEnvelopeSize + kFrameHeaderSize) return false;
    if (std::memcmp(m, kMagic, sizeof kMagic) != 0) return false;
    const uint8_t* f = m + kEnvelopeSize;
    if (f[0] != VAXO_FRAME_MARKER) return false;
    // The header check covers the code and the body length, not the marker. It comes before the
    // length is used, so a damaged length is not taken at its word.
    if (VaxoCheckSum(f + 1, 4) != f[5]) return false;
    const size_t bodyLength = static_cast<size_t>(f[3]) << 8 | f[4];
    // The body includes its own check byte, so the smallest valid length is 1, meaning no data. A
    // 0 would make the `dataLength` subtraction wrap. For example, one data byte gives a body
    // length of 2, and the check is at `data[1]`.
    if (bodyLength == 0) return false;
    if (n - kEnvelopeSize - kFrameHeaderSize < bodyLength) return false;
    const size_t dataLength = bodyLength - 1;
    const uint8_t* data = f + kFrameHeaderSize;
    if (VaxoCheckSum(data, static_cast<int>(dataLength)) != data[dataLength]) return false;
    // `out` is filled in only after both checks hold; on a false return it is left as it was.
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
    // The envelope names the device as the sender, so the simulated address shows in the bytes
    // whatever socket carries them. The port is the fixed one for the transport, high byte first.
    std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
    bytes.insert(bytes.end(), device.ip, device.ip + 4);
    const int port = tcp ? kDeviceTcpPort : kDeviceUdpPort;
    bytes.push_back(static_cast<uint8_t>(port >> 8));
    bytes.push_back(static_cast<uint8_t>(port & 0xFF));
    tCommandSet command = {code, data.data(), static_cast<int32_t>(data.size())};
    tOutCommandStream frame = {nullptr, 0};
    // When no frame can be built the result is empty, without even the envelope. Exchange::send
    // tests the size before it touches bytes by position.
    if (VaxoBuildFrame(&command, &frame) != 0) return {};
    bytes.insert(bytes.end(), frame.buffer, frame.buffer + frame.length);
    // The frame buffer belongs to the frame code and is released there, after its bytes have been
    // copied.
    VaxoFreeFrame(&frame);
    return bytes;
}

void PutBe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
    // `shift` has to be signed: the loop ends when it goes from 0 to -8. The value 0x00010002
    // comes out as 00 01 00 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void Put(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n) {
    out.insert(out.end(), bytes, bytes + n);
}

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Be32(const uint8_t* p) {
    // The casts come before the shifts because a byte is promoted to signed int, and a top byte of
    // 128 or more shifted by 24 would not fit one.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Pads with zeros and cuts at `size` bytes. Text that fills the field leaves no terminating zero,
// so readers must stop at the field's end as well, as nameText does.
void SetText(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

bool AllZero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// A device that was never given a static block is configured on the address it has.
void FillStaticBlock(Device& d) {
    if (!AllZero(d.staticIp, 4) || !AllZero(d.staticMask, 4) || !AllZero(d.staticGateway, 4)) {
        return;
    }
    std::memcpy(d.staticIp, d.ip, 4);
    std::memcpy(d.staticMask, d.mask, 4);
    std::memcpy(d.staticGateway, d.gateway, 4);
}

void PutStaticBlock(std::vector<uint8_t>& out, const Device& d) {
    Put(out, d.staticIp, 4);
    Put(out, d.staticMask, 4);
    Put(out, d.staticGateway, 4);
}

// Changes the configured block only; the address in use stays until EndReboot copies the block
// over. The caller must have checked that `block` holds 12 bytes.
void SetStaticBlock(Device& d, const uint8_t* block) {
    std::memcpy(d.staticIp, block, 4);
    std::memcpy(d.staticMask, block + 4, 4);
    std::memcpy(d.staticGateway, block + 8, 4);
}

// The 51-byte discovery record.
std::vector<uint8_t> DiscoveryRecord(const Device& d) {
    std::vector<uint8_t> r;
    // 32 name + 4 address + 2 info word + 2 group + 1 type + 3 info bytes + 6 MAC + 1 ID = 51. The
    // order of the calls below is the wire order.
    r.reserve(51);
    Put(r, d.name, kNameSize);
    Put(r, d.ip, 4);
    PutBe16(r, d.infoWord);
    PutBe16(r, d.groupId);
    r.push_back(d.type);
    Put(r, d.infoBytes, 3);
    Put(r, d.mac, kMacSize);
    r.push_back(d.deviceId);
    return r;
}

// What a device does once its answer is out.
enum class Then { kNothing, kReboot, kFactoryReset };

// A built-in answer. `answered` false: the device stays quiet (unknown code, data too short,
// or a script said so).
struct Built {
    // False by default, so a handler's plain `return {}` means no answer at all.
    bool answered = false;
    std::vector<uint8_t> data;
    // Asks send to spoil the header check of this one answer, apart from the device's own fault
    // settings.
    bool corrupt = false;
    // Carried out by sendBuilt after the answer is queued, so the handlers themselves do not start
    // a reboot or a reset.
    Then then = Then::kNothing;
};

Built Reply(std::vector<uint8_t> data, Then then = Then::kNothing) {
    Built b;
    b.answered = true;
    b.data = std::move(data);
    b.then = then;
    return b;
}

Built Ok(Then then = Then::kNothing) {
    return Reply({0x00}, then);
}

// Selector checks: a bad selector is refused with status 1 and changes nothing.
constexpr uint8_t kRefused = 0x01;

}  // namespace

// A device's live state, the settings a factory reset returns to, and the progress of its reboot
// and upload. No timer runs: end times are stored and compared with the clock when a request or a
// query comes in. The type is outside the unnamed namespace because SimCore's own functions use
// it.
struct DeviceSlot {
    Device device;
    Device defaults;
    bool rebooting = false;
    SimCore::Clock::time_point rebootEnds{};
    // The latest firmware upload. `image` is reserved to the whole size once.
    std::vector<uint8_t> image;
    int imageType = -1;  // -1: no upload started
    uint32_t imageTotal = 0;
    bool upgradeStarted = false;  // the last byte is in
    SimCore::Clock::time_point upgradeEnds{};
    bool upgradeFails = false;
    // Keeps the version change and the reboot to the first report of success; a new upload clears
    // it.
    bool upgradeReported = false;  // state 2 went out: the new firmware runs
};

namespace {

// A negative `rebootMs` counts as 0. Even then the flag is set, and the device is back at the next
// settle, since SettleSlot compares with >=.
void StartReboot(DeviceSlot& s, SimCore::Clock::time_point now) {
    s.rebooting = true;
    s.rebootEnds = now + std::chrono::milliseconds(std::max(s.device.rebootMs, 0));
}

// Back from a reboot: with DHCP off on the configured block; with DHCP on where it was.
void EndReboot(DeviceSlot& s) {
    // This is where a static block set by command comes into use. With DHCP on, the early return
    // leaves address, mask and gateway alone.
    s.rebooting = false;
    Device& d = s.device;
    if (d.dhcp) return;
    std::memcpy(d.ip, d.staticIp, 4);
    std::memcpy(d.mask, d.staticMask, 4);
    std::memcpy(d.gateway, d.staticGateway, 4);
}

// Ends the slot's reboot once it has run its time.
void SettleSlot(DeviceSlot& s, SimCore::Clock::time_point now) {
    if (s.rebooting && now >= s.rebootEnds) EndReboot(s);
}

// The settings go back to the defaults; the address in use changes only at the next boot,
// and what is not a setting (timings, faults, the firmware upload) stays.
void FactoryReset(DeviceSlot& s) {
    // Starts from a copy of the defaults and puts back what must survive, so a field added to
    // Device is reset unless it is listed here. The moves out of `d` do no harm because `d` is
    // overwritten at the end. The default static block becomes the address in use when the reboot
    // that sendBuilt starts is over, if DHCP is then off.
    Device& d = s.device;
    Device restored = s.defaults;
    std::memcpy(restored.ip, d.ip, 4);
    std::memcpy(restored.mask, d.mask, 4);
    std::memcpy(restored.gateway, d.gateway, 4);
    restored.type = d.type;
    restored.rebootMs = d.rebootMs;
    restored.upgradeMs = d.upgradeMs;
    restored.upgradedVersion = std::move(d.upgradedVersion);
    restored.rebootAfterUpgrade = d.rebootAfterUpgrade;
    restored.faults = std::move(d.faults);
    d = std::move(restored);
}

// 0 no complete image yet, 1 running, 2 done, 3 failed. The state is worked out from the clock at
// each call and stored nowhere; `upgradeEnds` means something only once `upgradeStarted` is set.
int UpgradeState(const DeviceSlot& s, SimCore::Clock::time_point now) {
    if (!s.upgradeStarted) return 0;
    if (now < s.upgradeEnds) return 1;
    return s.upgradeFails ? 3 : 2;
}

// Takes one firmware chunk: {image type, total size, offset, length n, n bytes}. Returns the
// chunk answer code, 0 when the bytes were kept.
uint8_t TakeChunk(DeviceSlot& s, const uint8_t* p, size_t n, SimCore::Clock::time_point now) {
    const Device& d = s.device;
    if (n < kChunkHeaderSize) return kBadWriteSize;
    const int type = p[0];
    const uint32_t total = Be32(p + 1);
    const uint32_t offset = Be32(p + 5);
    const uint32_t length = Be32(p + 9);
    // Offset 0 starts a new upload even in the middle of another one, so only a later offset is
    // held to the type and total of the upload under way.
    const bool continuing = offset != 0 && s.imageType >= 0;

    // A transmitter takes image types 1 and 2, any other device only type 0. The tests run in the
    // order type, size, position, length, which decides the answer when several things are wrong.
    // They all come before anything is changed, so a refused chunk leaves the current upload as it
    // was.
    const bool typeFits = d.type == 1 ? type == 1 || type == 2 : type == 0;
    if (!typeFits || (continuing && type != s.imageType)) return kBadImageType;
    if (total < 1 || total > kMaxImage || (continuing && total != s.imageTotal)) {
        return kBadImageSize;
    }
    // Chunks must follow each other without gap or overlap. Once 8192 bytes are kept, only offset
    // 8192 goes on; a chunk sent twice is refused, unless it is the one at offset 0, which starts
    // over.
    if (offset != 0 && (!continuing || offset != s.image.size())) return kBadPosition;
    // The length field must match the bytes that really came and stay inside the image. A total of
    // 10000 can go as 8192 bytes at offset 0 and 1808 at offset 8192; 1809 would reach 10001 and
    // be refused. The same test turns away a chunk sent after the image is complete.
    if (length < 1 || length > kMaxChunk || length != n - kChunkHeaderSize ||
        static_cast<uint64_t>(offset) + length > total) {
        return kBadWriteSize;
    }

    if (offset == 0) {
        // A new upload: the old image goes before the new one is reserved, never both.
        std::vector<uint8_t>().swap(s.image);
        // Cleared before the allocation can fail, so after kNoMemory no upload is under way and a
        // chunk at a later offset gets kBadPosition until a new start at 0 succeeds.
        s.imageType = -1;
        s.imageTotal = 0;
        s.upgradeStarted = false;
        s.upgradeReported = false;
        if (d.faults.failAllocation) return kNoMemory;
        try {
            s.image.reserve(total);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        s.imageType = type;
        s.imageTotal = total;
    }
    Put(s.image, p + kChunkHeaderSize, length);
    // The upgrade time runs from the last chunk. `failUpgrade` is read here and kept in the slot,
    // so changing the fault later does not alter the outcome of this upgrade.
    if (s.image.size() == total) {
        s.upgradeStarted = true;
        s.upgradeEnds = now + std::chrono::milliseconds(std::max(d.upgradeMs, 0));
        s.upgradeFails = d.faults.failUpgrade;
    }
    return 0;
}

// The first report of success switches to the new firmware: its version text, and a reboot
// when the device is set to make one.
Built SuccessReported(DeviceSlot& s) {
    Device& d = s.device;
    // Later questions get the same state 2 but do not set off another reboot.
    if (s.upgradeReported) return Reply({2});
    s.upgradeReported = true;
    if (!d.upgradedVersion.empty()) {
        // Image type 2 renews the encoder version; types 0 and 1 renew the firmware version. An
        // empty `upgradedVersion` leaves both texts alone.
        if (s.imageType == 2) {
            d.setEncoderVersion(d.upgradedVersion);
        } else {
            d.setFirmwareVersion(d.upgradedVersion);
        }
    }
    return Reply({2}, d.rebootAfterUpgrade ? Then::kReboot : Then::kNothing);
}

Built UpgradeStateAnswer(DeviceSlot& s, SimCore::Clock::time_point now) {
    const uint8_t state = static_cast<uint8_t>(UpgradeState(s, now));
    std::vector<int>& script = s.device.faults.upgradeStateScript;
    // A script, while it has entries, decides the answer, one entry per question. An entry of 0 or
    // more is sent as the state; kScriptCorrupt sends the true state with a spoiled check; any
    // other negative entry means silence. None of these runs SuccessReported, so a scripted 2
    // changes no version and starts no reboot.
    if (script.empty()) return state == 2 ? SuccessReported(s) : Reply({state});
    const int entry = script.front();
    script.erase(script.begin());
    if (entry >= 0) return Reply({static_cast<uint8_t>(entry)});
    if (entry != kScriptCorrupt) return {};
    Built b = Reply({state});
    b.corrupt = true;
    return b;
}

// Codes 257..271 of a transmitter.
Built TransmitterAnswer(Device& d, int code, const uint8_t* p, size_t n) {
    switch (code) {
        case kTxSetBitrate:
            // Too little data brings silence, while a selector out of range brings a refusal. The
            // length has to be tested first, because the selector is itself part of the data.
            if (n < 3) return {};
            if (p[0] > 2) return Reply({kRefused});
            d.bitrateKbps[p[0]] = Be16(p + 1);
            return Ok();
        case kTxGetParam259: {
            // The count travels in one byte, hence the limit of 255. The division drops an
            // incomplete last entry: 300 bytes give 2 entries and 256 bytes sent.
            const size_t k = std::min<size_t>(d.param259Entries.size() / kParam259EntrySize, 255);
            std::vector<uint8_t> r = {0x00};
            PutBe32(r, d.param259Value);
            r.push_back(static_cast<uint8_t>(k));
            Put(r, d.param259Entries.data(), k * kParam259EntrySize);
            return Reply(std::move(r));
        }
        case kTxSetOutputPath:
            if (n < 1) return {};
            d.outputPath = p[0];
            return Ok();
        case kTxSetDownscale:
            if (n < 2) return {};
            if (p[0] == 0) {
                d.fullHdTarget = p[1];
            } else if (p[0] == 1) {
                d.hdTarget = p[1];
            } else {
                return Reply({kRefused});
            }
            return Ok();
        case kTxGetBitrate: {
            if (n < 1) return {};
            // The refusal keeps the three-byte shape of a normal answer, with zeros for the value.
            if (p[0] > 2) return Reply({kRefused, 0x00, 0x00});
            std::vector<uint8_t> r = {0x00};
            PutBe16(r, d.bitrateKbps[p[0]]);
            return Reply(std::move(r));
        }
        case kTxGetOutputPath:
            return Reply({0x00, d.outputPath});
        case kTxGetDownscale:
            return Reply({0x00, d.fullHdTarget, d.hdTarget});
        case kTxGetVersions: {
            // Both version fields go out at full width, padding included, with no status byte in
            // front.
            std::vector<uint8_t> r;
            Put(r, d.firmwareVersion, sizeof d.firmwareVersion);
            Put(r, d.encoderVersion, sizeof d.encoderVersion);
            return Reply(std::move(r));
        }
        default:
            return {};
    }
}

// Codes 257..269 of a receiver.
Built ReceiverAnswer(Device& d, int code, const uint8_t* p, size_t n, const uint8_t txAddress[4]) {
    switch (code) {
        case kRxSetScreen:
            if (n < 1) return {};
            d.screenMode = p[0];
            return Ok();
        case kRxGetParam259:
            // A receiver sends just the low byte of the value that a transmitter sends as four
            // bytes.
            return Reply({0x00, static_cast<uint8_t>(d.param259Value)});
        case kRxGetScreen:
            return Reply({0x00, d.screenMode});
        case kRxGetTxAddress:
            return Reply(std::vector<uint8_t>(txAddress, txAddress + 4));
        case kRxSetInfoDisplay:
            if (n < 1) return {};
            d.infoDisplayMode = p[0];
            return Ok();
        case kRxGetInfoDisplay:
            return Reply({d.infoDisplayMode});
        case kRxGetVersion:
            return Reply(std::vector<uint8_t>(d.firmwareVersion,
                                              d.firmwareVersion + sizeof d.firmwareVersion));
        default:
            return {};
    }
}

// The kept-state answer to a by-IP command. Sets change the device; `txAddress` is what a
// receiver reports as the transmitter it shows.
Built ByIpAnswer(DeviceSlot& s, int code, const uint8_t* p, size_t n, const uint8_t txAddress[4],
                 SimCore::Clock::time_point now) {
    // Codes that both kinds share are handled here; the rest go on to the function for the
    // device's kind. The length tests are minimums, so extra data is ignored, and a failed test
    // returns before anything is changed.
    Device& d = s.device;
    switch (code) {
        case kSetDhcp:
            if (n < 1) return {};
            // Only the setting changes. It takes effect at the end of the next reboot, when
            // EndReboot looks at it.
            d.dhcp = p[0] != 0;
            return Ok();
        case kSetIpBlock:
            if (n < kIpBlockSize) return {};
            SetStaticBlock(d, p);
            return Ok();
        case kSetGroupByIp:
            if (n < 2) return {};
            d.groupId = Be16(p);
            return Ok();
        case kSetBaud:
            if (n < 4) return {};
            d.baudRate = Be32(p);
            return Ok();
        case kSetMac:
            if (n < kMacSize) return {};
            std::memcpy(d.mac, p, kMacSize);
            return Ok();
        case kSetParam11:
            if (n < sizeof d.param11) return {};
            std::memcpy(d.param11, p, sizeof d.param11);
            return Ok();
        case kGetLink:
            return Reply({0x00, d.linkStatus});
        case kGetHdcp:
            return Reply({0x00, d.hdcpStatus});
        case kGetVideoLock:
            return Reply({0x00, d.videoLock});
        case kGetGroupByIp: {
            std::vector<uint8_t> r = {0x00};
            PutBe16(r, d.groupId);
            return Reply(std::move(r));
        }
        case kGetDhcp:
            return Reply({0x00, static_cast<uint8_t>(d.dhcp ? 1 : 0)});
        case kGetBaud: {
            std::vector<uint8_t> r = {0x00};
            PutBe32(r, d.baudRate);
            return Reply(std::move(r));
        }
        case kGetIpBlock: {
            std::vector<uint8_t> r = {0x00};
            PutStaticBlock(r, d);
            return Reply(std::move(r));
        }
        case kGetMac: {
            std::vector<uint8_t> r = {0x00};
            Put(r, d.mac, kMacSize);
            return Reply(std::move(r));
        }
        case kSetNameByIp:
            if (n < kNameSize) return {};
            std::memcpy(d.name, p, kNameSize);
            return Ok();
        case kGetNameByIp:
            return Reply(std::vector<uint8_t>(d.name, d.name + kNameSize));
        case kFactoryResetByIp:
            return Ok(Then::kFactoryReset);
        case kFirmwareChunk:
            // A chunk gets an answer whatever is wrong with it: one too short for its header is
            // answered with kBadWriteSize, not with silence.
            return Reply({TakeChunk(s, p, n, now)});
        case kUpgradeState:
            return UpgradeStateAnswer(s, now);
        case kGetParam41:
            return Reply(std::vector<uint8_t>(d.param41, d.param41 + sizeof d.param41));
        case kSetParam43:
            if (n < sizeof d.param43) return {};
            std::memcpy(d.param43, p, sizeof d.param43);
            return Ok();
        case kGetParam45:
            return Reply(std::vector<uint8_t>(d.param45, d.param45 + sizeof d.param45));
        case kSetStreaming:
            if (n < 1) return {};
            d.streamingMode = p[0];
            return Ok();
        case kGetStreaming:
            return Reply({d.streamingMode});
        case kSetParam51:
            if (n < 1) return {};
            d.param51 = p[0];
            return Ok();
        case kGetParam53:
            return Reply({0x00, static_cast<uint8_t>(d.param53)});
        case kRebootByIp:
            return Ok(Then::kReboot);
        case kWriteData: {
            if (n < 4) return {};
            const uint32_t count = Be32(p);
            // The count is sent ahead of the bytes and must not exceed what came. With n = 9 a
            // count of 5 is stored and a count of 6 gets no answer. The test for 4 bytes above
            // keeps `n - 4` from wrapping.
            if (count > n - 4) return {};
            d.storedData.assign(p + 4, p + 4 + count);
            return Ok();
        }
        case kReadData: {
            std::vector<uint8_t> r;
            r.reserve(4 + d.storedData.size());
            PutBe32(r, static_cast<uint32_t>(d.storedData.size()));
            Put(r, d.storedData.data(), d.storedData.size());
            return Reply(std::move(r));
        }
        default:
            // A type other than 1 is treated as a receiver.
            return d.type == 1 ? TransmitterAnswer(d, code, p, n)
                               : ReceiverAnswer(d, code, p, n, txAddress);
    }
}

// The kept-state answer to a by-MAC command (data starts with the MAC). Sets change the
// device.
Built ByMacAnswer(Device& d, int code, const uint8_t* data, size_t length) {
    // Needs at least 6 data bytes, or the subtraction below would wrap. That holds because
    // addressedDevice finds no device for a shorter UDP request, and handle then stops before
    // answerByMac.
    const uint8_t* p = data + kMacSize;
    const size_t n = length - kMacSize;
    switch (code) {
        case kSetGroup:
            if (n < 2) return {};
            // With `ignoreChanges` the device still reports success but keeps its old value, so
            // only reading it back shows the difference. The name and ID commands below do the
            // same.
            if (!d.faults.ignoreChanges) d.groupId = Be16(p);
            return Ok();
        case kGetGroup: {
            std::vector<uint8_t> r = {0x00};
            PutBe16(r, d.groupId);
            return Reply(std::move(r));
        }
        case kSetName:
            if (n < kNameSize) return {};
            if (!d.faults.ignoreChanges) std::memcpy(d.name, p, kNameSize);
            return Ok();
        case kGetName:
            return Reply(std::vector<uint8_t>(d.name, d.name + kNameSize));
        case kSetId:
            if (n < 1) return {};
            if (!d.faults.ignoreChanges) d.deviceId = p[0];
            return Ok();
        case kGetId:
            return Reply({0x00, d.deviceId});
        case kSetIpBlockByMac:
            if (n < kIpBlockSize) return {};
            SetStaticBlock(d, p);
            return Ok();
        case kGetIpBlockByMac: {
            std::vector<uint8_t> r = {0x00};
            PutStaticBlock(r, d);
            return Reply(std::move(r));
        }
        case kGetDhcpByMac:
            return Reply({0x00, static_cast<uint8_t>(d.dhcp ? 1 : 0)});
        case kSetDhcpByMac:
            if (n < 1) return {};
            d.dhcp = p[0] != 0;
            return Ok();
        case kRebootByMac:
            return Ok(Then::kReboot);
        case kFactoryResetByMac:
            return Ok(Then::kFactoryReset);
        case kCommand104:
            // Acknowledged without any change of state.
            return Ok();
        case kSetParam108:
            if (n < 2) return {};
            d.param108 = Be16(p);
            return Ok();
        default:
            return {};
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
    // Summed in 64 bits because `n` may be close to the 32-bit limit.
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
    // Has a side effect: a call may use up one drop. Call it once per device and request. A silent
    // device counts its drops down too.
    if (faults.dropRequests > 0) {
        --faults.dropRequests;
        return false;
    }
    return !faults.silent;
}

// A device answers a request that reached it unless it is rebooting or a fault keeps it quiet.
bool Listens(DeviceSlot& s) {
    // The reboot is tested first, so a request that arrives during a reboot does not use up one of
    // the drops.
    return !s.rebooting && Admits(s.device.faults);
}

// What a receiver reports as the transmitter it shows: the first transmitter of its group.
void ShownTransmitter(const std::vector<DeviceSlot>& slots, const Device& rx, uint8_t out[4]) {
    // The first match in the order the devices were added wins. Without a match `out` is left
    // untouched, so the caller fills it with zeros beforehand and the receiver reports 0.0.0.0.
    for (const DeviceSlot& s : slots) {
        if (s.device.type == 1 && s.device.groupId == rx.groupId) {
            std::memcpy(out, s.device.ip, 4);
            return;
        }
    }
}

}  // namespace

// One request being answered: what it asked, and the messages going back.
struct Exchange {
    Request req;
    bool tcp = false;
    // Read once per request, so that settling, the upgrade timing and a reboot all work from the
    // same moment.
    SimCore::Clock::time_point now;
    std::vector<Outgoing> out;

    // Queues device `d`'s answer with its faults applied: a foreign frame first, a changed
    // status byte, a corrupt check.
    void send(Device& d, int code, std::vector<uint8_t> data, bool corrupt) {
        Faults& f = d.faults;
        // Counts answers, not frames: a foreign frame sent ahead neither uses up the count nor
        // gets spoiled.
        if (f.corruptNext > 0) {
            --f.corruptNext;
            corrupt = true;
        }
        Outgoing o;
        o.tcp = tcp;
        std::memcpy(o.from, d.ip, 4);
        // The answer goes to the host and port written in the request's envelope.
        std::memcpy(o.to, req.host, 4);
        o.toPort = req.replyPort;
        o.delayMs = f.delayMs;
        // Shares the route and delay of the real answer and is queued ahead of it, so a client has
        // to skip a frame whose code it did not ask for. It is pushed as a copy because `o` is
        // used again below.
        if (f.foreignCodeFirst != 0) {
            o.bytes = Message(d, tcp, f.foreignCodeFirst, {0x00});
            out.push_back(o);
        }
        // 0 means no override. Otherwise the first data byte is replaced, whatever that byte means
        // in this answer.
        if (f.statusByte != 0 && !data.empty()) data[0] = static_cast<uint8_t>(f.statusByte);
        o.bytes = Message(d, tcp, code, data);
        // Message may have returned nothing, and the positions below exist only in a full message.
        // Adding one is enough to make a check wrong. The header check is raised once even if both
        // reasons apply, since two steps would be a different wrong value.
        if (o.bytes.size() > kEnvelopeSize + kFrameHeaderSize) {
            if (f.badHeaderCheck || corrupt) ++o.bytes[kEnvelopeSize + 5];
            if (f.badDataCheck) ++o.bytes.back();
        }
        out.push_back(std::move(o));
    }

    // A built-in answer goes out from the address the request reached, before any reset or
    // reboot it sets off.
    void sendBuilt(DeviceSlot& slot, Built built) {
        if (!built.answered) return;
        send(slot.device, req.code + 1, std::move(built.data), built.corrupt);
        // Reset before reboot, so that the end of the reboot finds the default block and DHCP
        // setting in place.
        if (built.then == Then::kFactoryReset) FactoryReset(slot);
        if (built.then != Then::kNothing) StartReboot(slot, now);
    }
};

void Device::setName(const std::string& utf8) {
    SetText(name, sizeof name, utf8);
}

std::string Device::nameText() const {
    // Stops at the first zero or at the end of the field, as a name of full length has no zero
    // after it.
    const auto* end = std::find(name, name + sizeof name, 0);
    return std::string(name, end);
}

void Device::setFirmwareVersion(const std::string& text) {
    SetText(firmwareVersion, sizeof firmwareVersion, text);
}

void Device::setEncoderVersion(const std::string& text) {
    SetText(encoderVersion, sizeof encoderVersion, text);
}

SimCore::SimCore() = default;
SimCore::~SimCore() = default;

Device SimCore::makeSampleDevice(uint8_t type, int n, const uint8_t firstIp[4]) {
    static const char* const kRooms[] = {"Lobby",        "Boardroom",     "Studio A",  "Studio B",
                                         "Control Room", "Training Room", "Cafeteria", "Reception",
                                         "Auditorium",   "Library",       "Workshop",  "Lab"};
    constexpr int kRoomCount = static_cast<int>(sizeof kRooms / sizeof kRooms[0]);
    // Everything below follows from the index alone, so the same arguments give the same device. A
    // negative `n` counts as 0. Example: transmitter 13 is "Boardroom Camera 2", from 13 % 12 = 1
    // and 13 / 12 + 1 = 2.
    const uint32_t index = n < 0 ? 0 : static_cast<uint32_t>(n);
    const bool tx = type == 1;

    Device d;
    d.type = type;
    d.setName(std::string(kRooms[index % kRoomCount]) + (tx ? " Camera " : " Display ") +
              std::to_string(index / kRoomCount + 1));
    NthAddress(firstIp, index, d.ip);
    d.gateway[0] = d.ip[0];
    d.gateway[3] = 1;
    // Has to come after the address and gateway are set, since it copies them.
    FillStaticBlock(d);
    // Locally made-up vendor prefix, then the kind, then the number.
    const uint8_t mac[6] = {0x00,
                            0x1A,
                            0x2B,
                            static_cast<uint8_t>((tx ? 0x10 : 0x20) | ((index >> 16) & 0x0F)),
                            static_cast<uint8_t>(index >> 8),
                            static_cast<uint8_t>(index)};
    // The low 20 bits of the index go into the last three bytes, with the kind in the upper half
    // of the first of them, so the two kinds do not collide. Transmitter 300 ends in 10 01 2C.
    std::memcpy(d.mac, mac, sizeof mac);
    // Transmitters get groups 1..N; a lone receiver watches one of four (addSampleMatrix
    // spreads receivers over the transmitters it made).
    d.groupId = static_cast<uint16_t>(tx ? index + 1 : index % 4 + 1);
    // Stays in 1..255 and wraps: index 254 gets 255, index 255 gets 1 again.
    d.deviceId = static_cast<uint8_t>(index % 255 + 1);
    d.infoWord = 0x0102;
    d.infoBytes[0] = 0x10;
    d.infoBytes[1] = 0x20;
    d.infoBytes[2] = 0x30;
    if (tx) {
        d.setFirmwareVersion("TX 2.4.1 (2024-03-18)");
        d.setEncoderVersion("ENC 1.9.7 (2024-02-02)");
        for (size_t e = 0; e * kParam259EntrySize < d.param259Entries.size(); ++e) {
            const std::string text = "Profile " + std::to_string(e + 1);
            std::memcpy(d.param259Entries.data() + e * kParam259EntrySize, text.data(),
                        text.size());
        }
        d.param259Value = 0x00010002;
    } else {
        d.setFirmwareVersion("RX 2.4.1 (2024-03-18)");
        d.param259Value = 1;
        d.param259Entries.clear();  // a transmitter's record; thousands of receivers need none
    }
    return d;
}

SimCore::Clock::time_point SimCore::now() const {
    // The callers hold `mutex_`, so a clock set through setClock runs under the lock and must not
    // call back into this object, whose functions would take the lock again.
    return clock_ ? clock_() : Clock::now();
}

// Const although it changes slots: the passing of time is applied when someone looks, so reading
// functions need it too. The caller holds the lock.
void SimCore::settle(Clock::time_point now) const {
    for (DeviceSlot& s : slots_) SettleSlot(s, now);
}

int SimCore::addDevice(const Device& device) {
    DeviceSlot slot;
    slot.device = device;
    FillStaticBlock(slot.device);
    // Taken after the fill, so the defaults carry a static block as well.
    slot.defaults = slot.device;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(std::move(slot));
    // The index stays good for the object's lifetime, since slots are only added at the end and
    // none is removed.
    return static_cast<int>(slots_.size()) - 1;
}

void SimCore::addSampleMatrix(int tx, int rx, const uint8_t firstIp[4]) {
    tx = std::max(tx, 0);
    rx = std::max(rx, 0);
    uint8_t rxFirst[4];
    // Receivers take the addresses right after the transmitters. With a first address ending in .1
    // and 3 transmitters, those get .1 to .3 and the receivers start at .4.
    NthAddress(firstIp, static_cast<uint32_t>(tx), rxFirst);
    std::vector<DeviceSlot> made(static_cast<size_t>(tx) + static_cast<size_t>(rx));
    for (int i = 0; i < tx; ++i)
        made[static_cast<size_t>(i)].device = makeSampleDevice(1, i, firstIp);
    for (int j = 0; j < rx; ++j) {
        Device& d = made[static_cast<size_t>(tx + j)].device;
        d = makeSampleDevice(0, j, rxFirst);
        // Deals the receivers out over the transmitter groups in turn: with 3 transmitters,
        // receivers 0 to 4 get groups 1, 2, 3, 1, 2. Without transmitters the groups from
        // makeSampleDevice stay.
        if (tx > 0) d.groupId = static_cast<uint16_t>(j % tx + 1);
    }
    // After the groups are final, so a factory reset brings a receiver back to the group given
    // here.
    for (DeviceSlot& s : made) s.defaults = s.device;
    // The devices are made without the lock and added under it in one step, so another thread sees
    // either none of them or all.
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.insert(slots_.end(), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
}

int SimCore::deviceCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(slots_.size());
}

// Call with `mutex_` held. The pointer leads into the vector and may dangle once a device is
// added, so it must not be kept past the lock; the public readers return copies for that reason.
DeviceSlot* SimCore::slotAt(int index) const {
    if (index < 0 || index >= static_cast<int>(slots_.size())) return nullptr;
    return &slots_[static_cast<size_t>(index)];
}

Device SimCore::device(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return Device{};
    // Only this slot: reading a large site device by device must not cost a pass over all.
    SettleSlot(*slot, now());
    return slot->device;
}

void SimCore::setDevice(int index, const Device& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return;
    // Replaces the whole live state, with its faults and timings. The factory defaults, a reboot
    // in progress and the upload belong to the slot and stay.
    slot->device = device;
    FillStaticBlock(slot->device);
}

void SimCore::setFaults(int index, const Faults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return;
    // Replaces the full set, including the counters and what is left of an upgrade state script.
    slot->device.faults = faults;
}

void SimCore::setUpgradeStateScript(int index, std::vector<int> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return;
    slot->device.faults.upgradeStateScript = std::move(script);
}

// A negative index means all devices; an index past the end matches none. A reboot already running
// keeps its end time, as that was fixed when it started.
void SimCore::setRebootMs(int index, int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (index < 0 || static_cast<size_t>(index) == i) slots_[i].device.rebootMs = ms;
    }
}

// Takes the index as setRebootMs does. An upgrade already running keeps its end time, fixed when
// the last chunk came in.
void SimCore::setUpgradeMs(int index, int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (index < 0 || static_cast<size_t>(index) == i) slots_[i].device.upgradeMs = ms;
    }
}

Device SimCore::factoryDefaults(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return Device{};
    return slot->defaults;
}

void SimCore::setFactoryDefaults(int index, const Device& defaults) {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return;
    slot->defaults = defaults;
    FillStaticBlock(slot->defaults);
}

// An empty function brings back the real clock.
void SimCore::setClock(std::function<Clock::time_point()> now) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(now);
}

bool SimCore::rebooting(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return false;
    // Settled first, so a reboot whose time ran out since the last request is reported as over.
    SettleSlot(*slot, now());
    return slot->rebooting;
}

int SimCore::upgradeState(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return 0;
    // Only looks: it uses no script entry and does not count as the report that switches the
    // version and may cause a reboot.
    return UpgradeState(*slot, now());
}

std::vector<uint8_t> SimCore::firmwareImage(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return {};
    // While an upload is under way this is the part received so far.
    return slot->image;
}

int SimCore::firmwareImageType(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceSlot* slot = slotAt(index);
    if (!slot) return -1;
    return slot->imageType;
}

int SimCore::findByMac(const uint8_t mac[6]) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (std::memcmp(slots_[i].device.mac, mac, kMacSize) == 0) return static_cast<int>(i);
    }
    return -1;
}

void SimCore::setAnswer(int index, int requestCode, std::vector<uint8_t> data, int replyCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative `replyCode` selects the usual answer code, the request code plus one.
    const int reply = replyCode < 0 ? requestCode + 1 : replyCode;
    // At most one entry exists per device and request code; a second call replaces the first. A
    // fixed answer stands in for the built-in handling, so a set command answered this way changes
    // nothing on the device.
    for (Answer& a : answers_) {
        if (a.device == index && a.requestCode == requestCode) {
            a.replyCode = reply;
            a.data = std::move(data);
            return;
        }
    }
    answers_.push_back(Answer{index, requestCode, reply, std::move(data)});
}

void SimCore::setDiscoveryTiming(const DiscoveryTiming& timing) {
    std::lock_guard<std::mutex> lock(mutex_);
    discoveryTiming_ = timing;
    // A range with its upper end below 0 is not allowed for the distribution in
    // spreadDiscoveryAnswers.
    discoveryTiming_.jitterMs = std::max(timing.jitterMs, 0);
    // Starts the random sequence afresh, so the same seed and the same requests repeat the same
    // order and delays.
    discoveryRandom_.seed(timing.seed);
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
    Exchange x;
    // A malformed message is dropped before the lock is taken and is not logged either.
    if (!ParseRequest(message, length, &x.req)) return {};
    x.tcp = tcp;

    std::lock_guard<std::mutex> lock(mutex_);
    x.now = now();
    // Must come before the device is looked up: a finished reboot can change a device's address,
    // and TCP requests are matched by address.
    settle(x.now);
    // Discovery counts as such only over UDP. Code 254 over TCP is looked up by address like any
    // other command.
    const bool discovery = !tcp && x.req.code == kDiscoveryQuery;
    const int device = discovery ? -1 : addressedDevice(x, localIp);
    // Logged ahead of the tests below, so requests that get no answer appear as well, with device
    // -1 if none was addressed.
    logRequest(x, device, recorded);

    // The host in the envelope is where answers would go. Stopping here also means that a refused
    // request changes no setting and uses up no fault counter.
    if (!allowNonLoopback_ && !IsLoopback(x.req.host)) {
        std::fprintf(stderr, "vaxo-sim: not answering host %u.%u.%u.%u outside 127.0.0.0/8\n",
                     x.req.host[0], x.req.host[1], x.req.host[2], x.req.host[3]);
        return {};
    }
    if (discovery) return answerDiscovery(x);
    if (device < 0) return {};
    if (tcp) {
        answerByIp(x, static_cast<size_t>(device));
    } else {
        answerByMac(x, static_cast<size_t>(device));
    }
    // The move is spelled out because `x.out` is a member, and returning a member would otherwise
    // copy it.
    return std::move(x.out);
}

int SimCore::addressedDevice(const Exchange& x, const uint8_t localIp[4]) const {
    // TCP requests carry no device address in their data, so the local address of the connection
    // picks the device; a null `localIp` matches none. UDP requests name the device by the MAC in
    // their first 6 data bytes.
    if (x.tcp) {
        for (size_t i = 0; localIp && i < slots_.size(); ++i) {
            if (std::memcmp(slots_[i].device.ip, localIp, 4) == 0) return static_cast<int>(i);
        }
    } else if (x.req.dataLength >= kMacSize) {
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (std::memcmp(slots_[i].device.mac, x.req.data, kMacSize) == 0)
                return static_cast<int>(i);
        }
    }
    return -1;
}

void SimCore::logRequest(const Exchange& x, int device, ReceivedRequest* recorded) {
    ReceivedRequest rec;
    rec.device = device;
    rec.code = x.req.code;
    // Long data is cut here, while `dataLength` below keeps the full size.
    rec.data.assign(x.req.data, x.req.data + std::min(x.req.dataLength, kLoggedDataBytes));
    rec.dataLength = x.req.dataLength;
    rec.tcp = x.tcp;
    std::memcpy(rec.hostIp, x.req.host, 4);
    rec.replyPort = x.req.replyPort;
    // Copied before `rec` is moved into the log.
    if (recorded) *recorded = rec;
    // A limit of 0 turns the log off. The test is also needed for the loop inside, whose condition
    // would hold for an empty queue and pop from it.
    if (requestLogLimit_ > 0) {
        while (requests_.size() >= requestLogLimit_) requests_.pop_front();
        requests_.push_back(std::move(rec));
    }
}

bool SimCore::answerHooked(Exchange& x, size_t index) {
    for (const Answer& a : answers_) {
        if (a.device == static_cast<int>(index) && a.requestCode == x.req.code) {
            // Sent through the same path as built-in answers, so the device's faults apply here
            // too. Whether the device listens has been decided by the caller.
            x.send(slots_[index].device, a.replyCode, a.data, false);
            return true;
        }
    }
    return false;
}

std::vector<Outgoing> SimCore::answerDiscovery(Exchange& x) {
    // Data {1, type} asks for one kind only: {1, 0} reaches devices of type 0. With less than two
    // bytes, or another first byte, all devices are asked.
    const bool filtered = x.req.dataLength >= 2 && x.req.data[0] == 1;
    const uint8_t wanted = x.req.dataLength >= 2 ? x.req.data[1] : 0;
    x.out.reserve(slots_.size());
    // Where each device's messages start in `out`: they are shuffled and delayed together, so a
    // foreign frame still leads its answer.
    std::vector<size_t> starts;
    for (size_t i = 0; i < slots_.size(); ++i) {
        DeviceSlot& s = slots_[i];
        // Tested before Listens, so a device that was not asked does not use up a drop.
        if (filtered && s.device.type != wanted) continue;
        if (!Listens(s)) continue;
        starts.push_back(x.out.size());
        if (!answerHooked(x, i))
            x.send(s.device, kDiscoveryAnswer, DiscoveryRecord(s.device), false);
    }
    return spreadDiscoveryAnswers(std::move(x.out), starts);
}

void SimCore::answerByMac(Exchange& x, size_t first) {
    // A by-MAC request is a broadcast: every device that holds that MAC answers it, as two
    // devices sharing one (a misconfigured clone, or an impostor) would on a real segment.
    for (size_t index = first; index < slots_.size(); ++index) {
        DeviceSlot& slot = slots_[index];
        if (std::memcmp(slot.device.mac, x.req.data, kMacSize) != 0) continue;
        // Each device holding the MAC decides for itself, so one may stay quiet while another
        // answers. Listens comes first, because a quiet device must not send its fixed answer
        // either.
        if (!Listens(slot) || answerHooked(x, index)) continue;
        x.sendBuilt(slot, ByMacAnswer(slot.device, x.req.code, x.req.data, x.req.dataLength));
    }
}

void SimCore::answerByIp(Exchange& x, size_t index) {
    DeviceSlot& slot = slots_[index];
    if (!Listens(slot) || answerHooked(x, index)) return;
    // Zeros are what a receiver reports when its group has no transmitter.
    uint8_t txAddress[4] = {};
    if (slot.device.type == 0) ShownTransmitter(slots_, slot.device, txAddress);
    x.sendBuilt(slot, ByIpAnswer(slot, x.req.code, x.req.data, x.req.dataLength, txAddress, x.now));
}

std::vector<Outgoing> SimCore::spreadDiscoveryAnswers(std::vector<Outgoing> out,
                                                      const std::vector<size_t>& starts) {
    const DiscoveryTiming& timing = discoveryTiming_;
    // With neither option on, the answers keep device order and no random number is drawn.
    if (!timing.shuffled && timing.jitterMs == 0) return out;
    std::vector<size_t> order(starts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (timing.shuffled) std::shuffle(order.begin(), order.end(), discoveryRandom_);
    std::uniform_int_distribution<int> delay(0, timing.jitterMs);
    std::vector<Outgoing> spread;
    spread.reserve(out.size());
    for (const size_t device : order) {
        // A device's messages run up to the next device's start. With starts 0, 2, 3 and 5
        // messages, the devices own 0 to 1, 2, and 3 to 4.
        const size_t end = device + 1 < starts.size() ? starts[device + 1] : out.size();
        // Drawn once per device and added on top of its fault delay, so a foreign frame and the
        // answer behind it stay equally late.
        const int late = timing.jitterMs > 0 ? delay(discoveryRandom_) : 0;
        for (size_t m = starts[device]; m < end; ++m) {
            out[m].delayMs += late;
            spread.push_back(std::move(out[m]));
        }
    }
    return spread;
}

std::vector<ReceivedRequest> SimCore::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<ReceivedRequest>(requests_.begin(), requests_.end());
}

void SimCore::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

void SimCore::setRequestLogLimit(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A lower limit takes effect at once by dropping the oldest entries; 0 empties the log.
    requestLogLimit_ = limit;
    while (requests_.size() > requestLogLimit_) requests_.pop_front();
}

}  // namespace vaxosim
