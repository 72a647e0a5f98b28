#include "protocol/vaxo_discovery.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "protocol/internal/vaxo_data_io.h"
#include "protocol/internal/vaxo_device_sort.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_frame.h"
#include "protocol/vaxo_transport.h"
#include "trace/vaxo_trace.h"

namespace {

constexpr int kReadBufferSize = 1500;
// Datagrams taken in one read: a large site's answers arrive by the thousand.
constexpr int kReadBatch = 64;

// Whole-record identity for the duplicate check: all 52 bytes.
struct RecordHash {
    size_t operator()(const tDeviceInfo& record) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        uint64_t hash = 1469598103934665603ull;  // FNV-1a
        for (size_t i = 0; i < sizeof record; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
        return static_cast<size_t>(hash);
    }
};
struct RecordEqual {
    bool operator()(const tDeviceInfo& a, const tDeviceInfo& b) const {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};

struct DeviceList {
    tDeviceInfo* entries = nullptr;
    int count = 0;
    int capacity = 0;
    // The same records as `entries`, for a duplicate check that does not grow with the list.
    // A multiset: an update may make two entries equal.
    std::unordered_multiset<tDeviceInfo, RecordHash, RecordEqual> index;
    int dropped = 0;  // answers refused because the list was full
};

// Where each listed MAC's discovery answer came from (the datagram's sender, not the address
// the answer reports), and in which list it is filed.
struct Origin {
    uint8_t source[4];
    bool isTx;
};

}  // namespace

// One device database: both lists and what is kept beside them, all guarded by `mutex`, which
// is never held while waiting on the network.
struct VaxoDeviceDb {
    std::mutex mutex;
    DeviceList txList;
    DeviceList rxList;
    // Counts every change to either list, so a sort done outside the lock can tell whether its
    // result still fits the list it copied.
    uint64_t changes = 0;
    // Devices that were told to change their address, switch DHCP, reboot or reset: their
    // answers may come from a new address until a scan files them again.
    std::set<std::string> unsettled;
    std::unordered_map<std::string, Origin> origins;
    // MACs that answered from a second address while listed from a first: neither is believed
    // until a scan without the second.
    std::vector<tMacConflict> conflicts;

    ~VaxoDeviceDb() {
        std::free(txList.entries);
        std::free(rxList.entries);
    }
};

namespace {

// The process's own database lives as long as the process (a thread may still read it while
// the process ends); a device session has one of its own.
VaxoDeviceDb& ProcessDb() {
    static VaxoDeviceDb* db = new VaxoDeviceDb;
    return *db;
}
thread_local VaxoDeviceDb* t_db = nullptr;

VaxoDeviceDb& Db() {
    return t_db ? *t_db : ProcessDb();
}

// Conflicts kept at most; a flood of forged answers must not grow them without end.
constexpr size_t kMostConflicts = 1024;

DeviceList& List(int isTx) {
    return isTx ? Db().txList : Db().rxList;
}

std::string MacKey(const uint8_t mac[6]) {
    return std::string(reinterpret_cast<const char*>(mac), 6);
}

// Appends one record, growing the storage by 16 records when the count is a multiple of 16.
// A list that cannot grow keeps what it has and drops the record.
bool Append(DeviceList& list, const tDeviceInfo& record) {
    if (list.count % VAXO_DB_GROWTH == 0 && list.count + VAXO_DB_GROWTH > list.capacity) {
        const int capacity = list.count + VAXO_DB_GROWTH;
        void* grown =
            std::realloc(list.entries, sizeof(tDeviceInfo) * static_cast<size_t>(capacity));
        if (!grown) return false;
        list.entries = static_cast<tDeviceInfo*>(grown);
        list.capacity = capacity;
    }
    try {
        list.index.insert(record);
    } catch (const std::bad_alloc&) {
        return false;
    }
    list.entries[list.count++] = record;
    ++Db().changes;
    return true;
}

int CompareIp(const tDeviceInfo& a, const tDeviceInfo& b) {
    return std::memcmp(a.deviceIp, b.deviceIp, 4);
}

// True when `candidate` must come strictly before `current`; the key is chosen by the kind of
// the record at the position being filled.
bool ComesBefore(const tDeviceInfo& candidate, const tDeviceInfo& current) {
    if (current.deviceType == VAXO_TYPE_TX) {
        if (candidate.groupId != current.groupId) return candidate.groupId < current.groupId;
        return CompareIp(candidate, current) < 0;
    }
    if (candidate.deviceId != current.deviceId) return candidate.deviceId < current.deviceId;
    if (candidate.groupId != current.groupId) return candidate.groupId < current.groupId;
    return CompareIp(candidate, current) < 0;
}

// ComesBefore's key as one number whose order is the key's order: transmitters group then
// address; receivers device number, group, then address (first octet first).
uint64_t SortKey(const tDeviceInfo& record) {
    const uint64_t ip = static_cast<uint64_t>(record.deviceIp[0]) << 24 |
                        static_cast<uint64_t>(record.deviceIp[1]) << 16 |
                        static_cast<uint64_t>(record.deviceIp[2]) << 8 | record.deviceIp[3];
    const uint64_t group = static_cast<uint64_t>(record.groupId) << 32;
    if (record.deviceType == VAXO_TYPE_TX) return group | ip;
    return static_cast<uint64_t>(record.deviceId) << 48 | group | ip;
}

// Sorts a copy of one database list without holding the lock through the sort, and stores
// the result if nothing changed the list meanwhile; otherwise, or without memory for the
// copy, the list is sorted in place under the lock.
void SortDatabaseList(int isTx) {
    std::vector<tDeviceInfo> copy;
    uint64_t changes = 0;
    try {
        std::lock_guard<std::mutex> lock(Db().mutex);
        const DeviceList& list = List(isTx);
        copy.assign(list.entries, list.entries + list.count);
        changes = Db().changes;
    } catch (const std::bad_alloc&) {
        copy.clear();
        changes = ~uint64_t{0};
    }
    tDeviceArray sorted{copy.data(), static_cast<int32_t>(copy.size())};
    VaxoSortDeviceArray(&sorted);
    std::lock_guard<std::mutex> lock(Db().mutex);
    DeviceList& list = List(isTx);
    if (changes == Db().changes && static_cast<size_t>(list.count) == copy.size()) {
        if (!copy.empty())
            std::memcpy(list.entries, copy.data(), sizeof(tDeviceInfo) * copy.size());
        return;
    }
    tDeviceArray inPlace{list.entries, list.count};
    VaxoSortDeviceArray(&inPlace);
}

}  // namespace

int VaxoSortDevicesByKey(tDeviceInfo* records, int count) {
    if (!records || count < 2) return 0;
    const bool tx = records[0].deviceType == VAXO_TYPE_TX;
    try {
        std::vector<std::pair<uint64_t, int>> keys(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            if ((records[i].deviceType == VAXO_TYPE_TX) != tx) return -1;
            keys[static_cast<size_t>(i)] = {SortKey(records[i]), i};
        }
        std::sort(keys.begin(), keys.end());
        for (size_t i = 1; i < keys.size(); ++i)
            if (keys[i].first == keys[i - 1].first) return -1;
        const std::vector<tDeviceInfo> before(records, records + count);
        for (size_t i = 0; i < keys.size(); ++i)
            records[i] = before[static_cast<size_t>(keys[i].second)];
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

void VaxoSortDevicesBySelection(tDeviceInfo* a, int n) {
    if (!a) return;
    // Selection with restart: at the first later record that must come first, swap it in and
    // rescan from i + 1. Everything before the swapped position was not smaller than the old
    // record and so is not smaller than the new, smaller one; the rescan would find nothing
    // until just past that position. Going on from there gives the same swaps in one pass.
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (ComesBefore(a[j], a[i])) {
                const tDeviceInfo held = a[i];
                a[i] = a[j];
                a[j] = held;
            }
        }
    }
}

int VaxoDecodeDeviceInfo(const uint8_t* data, int length, tDeviceInfo* out) {
    if (!data || length < VAXO_ANSWER_MIN_LENGTH) return -1;
    tDeviceInfo record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.deviceName, data, 32);
    std::memcpy(record.deviceIp, data + 32, 4);
    record.infoWord = static_cast<uint16_t>(data[36] << 8 | data[37]);
    record.groupId = static_cast<uint16_t>(data[38] << 8 | data[39]);
    record.deviceType = data[40];
    std::memcpy(record.infoBytes, data + 41, 3);
    std::memcpy(record.macAddress, data + 44, 6);
    record.deviceId = data[50];
    *out = record;
    return 0;
}

int VaxoAddDeviceInfo(const tRecvCommandSet* response) {
    tDeviceInfo record;
    if (!response || VaxoDecodeDeviceInfo(response->data, response->length, &record) != 0)
        return -1;
    // Without a sender to go by, the answer is taken to come from the address it reports.
    return VaxoAddDeviceInfoFrom(response, record.deviceIp);
}

int VaxoAddDeviceInfoFrom(const tRecvCommandSet* response, const uint8_t source[4]) {
    tDeviceInfo record;
    if (!response || !source ||
        VaxoDecodeDeviceInfo(response->data, response->length, &record) != 0)
        return -1;
    if (record.deviceType != VAXO_TYPE_TX && record.deviceType != VAXO_TYPE_RX) return -1;

    const bool isTx = record.deviceType == VAXO_TYPE_TX;
    const std::string mac = MacKey(record.macAddress);
    tMacConflict conflict{};
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(Db().mutex);
        const auto known = Db().origins.find(mac);
        if (known != Db().origins.end() && std::memcmp(known->second.source, source, 4) != 0) {
            // One MAC, two senders: a clone or an impostor. The first stays listed; commands
            // to that MAC are refused until a scan hears only one.
            for (const tMacConflict& c : Db().conflicts)
                if (std::memcmp(c.macAddress, record.macAddress, 6) == 0 &&
                    std::memcmp(c.otherSource, source, 4) == 0)
                    return VAXO_ADD_CONFLICT;
            if (Db().conflicts.size() >= kMostConflicts) return VAXO_ADD_CONFLICT;
            std::memcpy(conflict.macAddress, record.macAddress, 6);
            std::memcpy(conflict.keptSource, known->second.source, 4);
            std::memcpy(conflict.otherSource, source, 4);
            conflict.deviceType = known->second.isTx ? VAXO_TYPE_TX : VAXO_TYPE_RX;
            try {
                Db().conflicts.push_back(conflict);
            } catch (const std::bad_alloc&) {
                return VAXO_ADD_CONFLICT;
            }
        } else {
            DeviceList& list = List(isTx);
            if (list.index.count(record) != 0) return 1;
            if (list.count < VAXO_DB_MAX_RECORDS) {
                try {
                    if (known == Db().origins.end()) {
                        Origin origin{};
                        std::memcpy(origin.source, source, 4);
                        origin.isTx = isTx;
                        Db().origins.emplace(mac, origin);
                    }
                } catch (const std::bad_alloc&) {
                    return -1;
                }
                // Filed again at its current address: its answers are checked against it again.
                Db().unsettled.erase(mac);
                return Append(list, record) ? 0 : -1;
            }
            // Only the first refusal is traced: a flood would otherwise flood the trace too.
            if (list.dropped++ != 0) return -1;
            full = true;
        }
    }
    if (full) {
        VaxoLog("%s list full (%d records): further answers dropped\n",
                isTx ? "Transmitter" : "Receiver", VAXO_DB_MAX_RECORDS);
        return -1;
    }
    VaxoLog(
        "MAC %s answered from %s and from %s: the first is kept, commands to it are refused "
        "until a scan hears only one\n",
        VaxoMacText(conflict.macAddress).c_str(), VaxoIpText(conflict.keptSource).c_str(),
        VaxoIpText(conflict.otherSource).c_str());
    return VAXO_ADD_CONFLICT;
}

void VaxoSortDeviceArray(tDeviceArray* list) {
    if (!list || !list->pEntries) return;
    // Distinct keys have one order only, which a fast sort finds; records that share a key
    // keep the order the selection leaves them in.
    if (VaxoSortDevicesByKey(list->pEntries, list->entryCount) != 0)
        VaxoSortDevicesBySelection(list->pEntries, list->entryCount);
}

int VaxoSendQuery(const uint8_t target[4], const tQueryRule* rule) {
    uint8_t data[10];
    data[0] = static_cast<uint8_t>(rule->typeFilter);
    data[1] = static_cast<uint8_t>(rule->deviceType);
    data[2] = static_cast<uint8_t>(rule->reserved1);
    data[3] = static_cast<uint8_t>((rule->reserved2 >> 8) & 0xFF);
    data[4] = static_cast<uint8_t>(rule->reserved2 & 0xFF);
    data[5] = static_cast<uint8_t>(rule->reserved3);
    std::memcpy(data + 6, rule->reservedBytes, 4);
    const tCommandSet command{VAXO_QUERY_CODE, data, sizeof data};
    tOutCommandStream frame{};
    if (VaxoBuildFrame(&command, &frame) != 0) return -1;
    VaxoSendMessage(target, 0, frame.buffer, frame.length);
    VaxoFreeFrame(&frame);
    return 0;
}

void VaxoScanDevices(int kind, int durationMs) {
    VaxoScanDevicesControlled(kind, durationMs, nullptr);
}

void VaxoRequestScanStop(tScanControl* control) {
    if (control) control->stopRequested = 1;
}

void VaxoScanDevicesControlled(int kind, int durationMs, tScanControl* control) {
    using Clock = std::chrono::steady_clock;
    auto stopped = [control] { return control && control->stopRequested.load() != 0; };
    const int n = durationMs / 1000;
    const uint8_t pTargetIp[4] = {255, 255, 255, 255};
    tQueryRule rule;
    std::memset(&rule, 0, sizeof rule);
    if (kind == 0 || kind == 1) {
        rule.typeFilter = 1;
        rule.deviceType = kind;
    }
    // One 1500-byte buffer per datagram of a batch, cleared.
    std::vector<uint8_t> buffers(static_cast<size_t>(kReadBatch) * kReadBufferSize);
    int lengths[kReadBatch] = {};
    uint8_t sources[kReadBatch * 4] = {};
    for (int pass = n; pass >= 0 && !stopped(); --pass) {
        VaxoSendQuery(pTargetIp, &rule);
        // A pass ends after a second of silence, and at the latest when its budget is spent:
        // traffic that never pauses (a chatty or hostile sender) must not stretch the scan.
        // Reads are short slices so that a stop request is seen between them.
        const auto passEnd = Clock::now() + std::chrono::milliseconds(VAXO_SCAN_PASS_LIMIT_MS);
        auto silenceEnd = Clock::now() + std::chrono::milliseconds(1000);
        while (!stopped()) {
            const auto now = Clock::now();
            if (now >= passEnd) {
                VaxoLog("Scan pass ended after %d ms of answers\n", VAXO_SCAN_PASS_LIMIT_MS);
                break;
            }
            if (now >= silenceEnd) break;
            const auto until = silenceEnd < passEnd ? silenceEnd : passEnd;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            const int wait =
                left < VAXO_SCAN_READ_SLICE_MS ? static_cast<int>(left) : VAXO_SCAN_READ_SLICE_MS;
            const int count = VaxoReceiveDatagramsWithin(buffers.data(), kReadBufferSize, lengths,
                                                         kReadBatch, wait, sources);
            if (count < 0) break;
            // Without a reply socket a read fails at once: the pass ends as with a failed read
            // instead of spinning through its second.
            if (count == 0) {
                if (!VaxoNetIsBound(0)) break;
                continue;
            }
            bool heard = false;
            for (int k = 0; k < count; ++k) {
                // An empty datagram reads as nothing arrived, as a single read returning 0 does.
                if (lengths[k] == 0) continue;
                heard = true;
                tRecvCommandSet response{};
                int consumed = 0;
                if (VaxoParseDatagram(buffers.data() + static_cast<size_t>(k) * kReadBufferSize,
                                      lengths[k], &response, &consumed) == 1 &&
                    response.result == 0 && response.code == VAXO_ANSWER_CODE) {
                    if (VaxoAddDeviceInfoFrom(&response, sources + 4 * k) == 0 && control &&
                        control->onListed) {
                        tDeviceInfo record;
                        if (VaxoDecodeDeviceInfo(response.data, response.length, &record) == 0)
                            control->onListed(record, control->listedUser);
                    }
                }
                VaxoFreeResponseData(&response);
            }
            if (heard) silenceEnd = Clock::now() + std::chrono::milliseconds(1000);
        }
    }
    if (stopped()) VaxoLog("Scan stopped on request\n");
    SortDatabaseList(1);
    SortDatabaseList(0);
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(Db().mutex);
        dropped = Db().txList.dropped + Db().rxList.dropped;
    }
    if (dropped) VaxoLog("Scan dropped %d answers: the device lists were full\n", dropped);
    VaxoParserReset(0);
}

void VaxoGetDeviceArray(int isTx, tDeviceArray* out) {
    if (!out) return;
    int wanted = 0;
    {
        std::lock_guard<std::mutex> lock(Db().mutex);
        const DeviceList& list = List(isTx);
        out->entryCount = 0;
        if (list.count == 0) return;
        const size_t bytes = sizeof(tDeviceInfo) * static_cast<size_t>(list.count);
        auto* copy = static_cast<tDeviceInfo*>(std::malloc(bytes));
        if (copy) {
            std::memcpy(copy, list.entries, bytes);
            out->pEntries = copy;
            out->entryCount = list.count;
            return;
        }
        wanted = list.count;
    }
    VaxoLog("VaxoGetDeviceArray: no memory for %d records\n", wanted);
}

void VaxoFreeDeviceArray(tDeviceArray* array) {
    if (!array) return;
    std::free(array->pEntries);
    array->pEntries = nullptr;
    array->entryCount = 0;
}

void VaxoClearDeviceDb(int isTx) {
    // Callers clear only while no scan runs; the lock still keeps other pages' copies whole.
    std::lock_guard<std::mutex> lock(Db().mutex);
    DeviceList& list = List(isTx);
    std::free(list.entries);
    list = DeviceList{};
    for (auto it = Db().origins.begin(); it != Db().origins.end();)
        it = it->second.isTx == (isTx != 0) ? Db().origins.erase(it) : std::next(it);
    Db().conflicts.erase(std::remove_if(Db().conflicts.begin(), Db().conflicts.end(),
                                        [isTx](const tMacConflict& c) {
                                            return (c.deviceType == VAXO_TYPE_TX) == (isTx != 0);
                                        }),
                         Db().conflicts.end());
    ++Db().changes;
}

void VaxoMarkAddressUnsettled(const uint8_t mac[6]) {
    std::lock_guard<std::mutex> lock(Db().mutex);
    Db().unsettled.insert(MacKey(mac));
}

void VaxoMarkAddressUnsettledByIp(const uint8_t ip[4]) {
    std::lock_guard<std::mutex> lock(Db().mutex);
    for (const DeviceList* list : {&Db().txList, &Db().rxList}) {
        for (int i = 0; i < list->count; ++i) {
            if (std::memcmp(list->entries[i].deviceIp, ip, 4) == 0)
                Db().unsettled.insert(MacKey(list->entries[i].macAddress));
        }
    }
}

namespace {

// The first conflict of that MAC, or null. Called under the database's mutex.
const tMacConflict* ConflictOf(const uint8_t mac[6]) {
    for (const tMacConflict& c : Db().conflicts)
        if (std::memcmp(c.macAddress, mac, 6) == 0) return &c;
    return nullptr;
}

}  // namespace

int VaxoGetReplySource(const uint8_t mac[6], uint8_t ip[4]) {
    std::lock_guard<std::mutex> lock(Db().mutex);
    if (const tMacConflict* c = ConflictOf(mac)) {
        std::memcpy(ip, c->keptSource, 4);
        return VAXO_SOURCE_CONFLICT;
    }
    const std::string key = MacKey(mac);
    if (Db().unsettled.count(key) != 0) return VAXO_SOURCE_UNSETTLED;
    const auto known = Db().origins.find(key);
    if (known == Db().origins.end()) return VAXO_SOURCE_UNKNOWN;
    std::memcpy(ip, known->second.source, 4);
    return VAXO_SOURCE_KNOWN;
}

int VaxoGetListedKind(const uint8_t mac[6]) {
    std::lock_guard<std::mutex> lock(Db().mutex);
    const auto known = Db().origins.find(MacKey(mac));
    if (known == Db().origins.end()) return -1;
    return known->second.isTx ? VAXO_TYPE_TX : VAXO_TYPE_RX;
}

int VaxoGetMacConflicts(tMacConflict* out, int capacity) {
    std::lock_guard<std::mutex> lock(Db().mutex);
    const int count = static_cast<int>(Db().conflicts.size());
    for (int i = 0; out && i < capacity && i < count; ++i)
        out[i] = Db().conflicts[static_cast<size_t>(i)];
    return count;
}

int VaxoGetMacConflict(const uint8_t mac[6], tMacConflict* out) {
    std::lock_guard<std::mutex> lock(Db().mutex);
    const tMacConflict* c = ConflictOf(mac);
    if (c && out) *out = *c;
    return c ? 1 : 0;
}

std::string VaxoMacConflictText(const uint8_t mac[6]) {
    tMacConflict c{};
    if (!VaxoGetMacConflict(mac, &c)) return std::string();
    return "two devices answer as " + VaxoMacText(mac) + " (from " + VaxoIpText(c.keptSource) +
           " and " + VaxoIpText(c.otherSource) +
           "): nothing is sent to it until a scan hears only one";
}

void VaxoSetMacConflictError(const uint8_t mac[6]) {
    VaxoSetLastError(VAXO_ERROR_CONFLICT, "%s", VaxoMacConflictText(mac).c_str());
}

void VaxoUpdateDeviceInfo(int isTx, int index, const tDeviceInfo* record) {
    if (!record) return;
    {
        std::lock_guard<std::mutex> lock(Db().mutex);
        DeviceList& list = List(isTx);
        if (index < 0 || index >= list.count) return;
        list.index.erase(list.index.find(list.entries[index]));
        list.index.insert(*record);
        list.entries[index] = *record;
        ++Db().changes;
    }
    VaxoLog("VaxoUpdateDeviceInfo tx:%d, index:%d \n", isTx, index);
}

int VaxoGetDeviceDbCapacity(int isTx) {
    std::lock_guard<std::mutex> lock(Db().mutex);
    return List(isTx).capacity;
}

VaxoDeviceDb* VaxoNewDeviceDb() {
    return new VaxoDeviceDb;
}

void VaxoDeleteDeviceDb(VaxoDeviceDb* db) {
    delete db;
}

VaxoDeviceDb* VaxoUseDeviceDb(VaxoDeviceDb* db) {
    return std::exchange(t_db, db);
}
