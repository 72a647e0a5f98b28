/*
 * Finds the stored mode that matches a routing by bringing both into one canonical text. Lists,
 * mode tables and scan records all pass through KindText and KeyOf, so keys from any of them
 * compare directly. VaxoActiveModeFinder::read makes an index of the mode file together with a
 * stamp of it; find checks the stamp, reads again if needed and looks the key up. A reading is not
 * changed once it is adopted, so a caller may build one on another thread, hand it to adopt and
 * then ask findKept.
 */
#include "control/vaxo_active_mode.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "control/vaxo_text.h"
#include "protocol/vaxo_address.h"

namespace {

// Longest digit run read as a number: beyond it the text is compared as it stands.
constexpr long kLargestNumber = 999999999;

std::string MacForm(const std::string& text) {
    uint8_t mac[6];
    return VaxoParseMac(text, mac) ? VaxoMacText(mac) : text;
}

// Writing the parsed number back drops leading zeros, so "007" and "7" yield the same bytes.
std::string NumberForm(const std::string& text) {
    long value = 0;
    return VaxoParseDigits(text, kLargestNumber, &value) ? std::to_string(value) : text;
}

// A row's cells: device ID, name, group, MAC.
using CellRefs =
    std::tuple<const std::string*, const std::string*, const std::string*, const std::string*>;

// Each field with its length before it, so that no text can pass for two.
void AppendField(std::string& out, const std::string& field) {
    // Without lengths "ab" then "c" and "a" then "bc" would join into the same text. The length
    // goes out as four bytes, lowest first: 2 becomes 2, 0, 0, 0.
    const auto size = static_cast<uint32_t>(field.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(size >> shift));
    out += field;
}

// The rows in their canonical form, in the order of those texts: MAC first, so the order is
// by MAC.
template <typename Cells>
std::string KindText(size_t count, const Cells& cells) {
    std::vector<std::string> rows(count);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        // The cells are pointers into the caller's rows, in the order id, name, group, MAC that
        // every supplier of CellRefs must keep. Their contents are copied into the row text here,
        // so the result does not depend on the source.
        const auto [id, name, group, mac] = cells(i);
        std::string& row = rows[i];
        AppendField(row, MacForm(*mac));
        AppendField(row, *name);
        AppendField(row, NumberForm(*group));
        AppendField(row, NumberForm(*id));
        total += row.size();
    }
    // Sorting the finished rows removes the influence of their order, while a row listed twice
    // still appears twice.
    std::sort(rows.begin(), rows.end());
    std::string text;
    text.reserve(total);
    for (const std::string& row : rows) text += row;
    return text;
}

// FNV-1a, 64 bits.
void Mix(uint64_t& hash, const std::string& bytes) {
    for (const char c : bytes) {
        // Without the cast a negative char would be sign-extended and flip the upper bits of the
        // hash, so the digest would depend on whether char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
}

tRoutingKey KeyOf(std::string tx, std::string rx) {
    // The texts are moved into the key first, so the mixing below must read key.tx and key.rx and
    // not the emptied parameters.
    tRoutingKey key{std::move(tx), std::move(rx), 14695981039346656037ull};
    Mix(key.digest, key.tx);
    // The boundary counts: a row cannot move from one kind to the other unseen.
    Mix(key.digest, std::to_string(key.tx.size()));
    Mix(key.digest, key.rx);
    return key;
}

std::string RowsText(const std::vector<tListRow>& rows) {
    return KindText(rows.size(), [&rows](size_t i) {
        const tListRow& r = rows[i];
        return CellRefs{&r.id, &r.name, &r.group, &r.mac};
    });
}

std::string TableText(const MemoryModeTable& table) {
    // Cells are passed by address, so a missing one needs an empty string that outlives the
    // lambda. A short row thus equals one whose last cells are empty.
    static const std::string kNone;
    const auto& rows = table.rows();
    return KindText(rows.size(), [&rows](size_t i) {
        const std::vector<std::string>& r = rows[i];
        const auto cell = [&r](size_t c) { return c < r.size() ? &r[c] : &kNone; };
        return CellRefs{cell(0), cell(1), cell(2), cell(3)};
    });
}

}  // namespace

tRoutingKey VaxoRoutingKey(const std::vector<tListRow>& tx, const std::vector<tListRow>& rx) {
    return KeyOf(RowsText(tx), RowsText(rx));
}

tRoutingKey VaxoRoutingKey(const MemoryModeTable& tx, const MemoryModeTable& rx) {
    return KeyOf(TableText(tx), TableText(rx));
}

tRoutingKey VaxoRoutingKey(const std::vector<tDeviceInfo>& tx, const std::vector<tDeviceInfo>& rx) {
    // The rows are made as the lists make them; VaxoRowsOf only reads the records.
    const auto rows = [](const std::vector<tDeviceInfo>& list) {
        return VaxoRowsOf(
            {const_cast<tDeviceInfo*>(list.data()), static_cast<int32_t>(list.size())});
    };
    return VaxoRoutingKey(rows(tx), rows(rx));
}

void VaxoModeIndex::add(const std::string& name, tRoutingKey key) {
    // The size before the push is the index this mode is about to get, so the two lines must stay
    // in this order.
    byDigest_.emplace(key.digest, modes_.size());
    modes_.push_back({name, std::move(key)});
}

std::optional<std::string> VaxoModeIndex::find(const tRoutingKey& key) const {
    // A stored mode without rows may be in the index, but this return keeps it from ever being
    // named.
    if (key.empty()) return std::nullopt;
    const auto [first, last] = byDigest_.equal_range(key.digest);
    // The order within equal_range is not the order of adding, so the lowest index is sought:
    // equal modes at 2 and 5 give 2. A value equal to the size means none was found. Comparing
    // whole keys rules out modes that merely share the digest.
    size_t best = modes_.size();
    for (auto it = first; it != last; ++it)
        if (it->second < best && modes_[it->second].key == key) best = it->second;
    if (best == modes_.size()) return std::nullopt;
    return modes_[best].name;
}

tModeFileStamp VaxoModeFileStamp(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path file = fs::u8path(path);
    std::error_code error;
    tModeFileStamp stamp;
    stamp.size = fs::file_size(file, error);
    // Returns a fresh stamp because a failing file_size has already put its error value into
    // `size`, and stamps of a missing file have to compare equal.
    if (error) return tModeFileStamp{};
    const fs::file_time_type modified = fs::last_write_time(file, error);
    if (error) return tModeFileStamp{};
    stamp.exists = true;
    stamp.modified = static_cast<int64_t>(modified.time_since_epoch().count());
    return stamp;
}

std::shared_ptr<const VaxoActiveModeFinder::Reading> VaxoActiveModeFinder::read(
    const ZD_Xml_Parse& store) {
    auto reading = std::make_shared<Reading>();
    // Taken before the reading: a change made while it runs is seen by the next question.
    reading->stamp = VaxoModeFileStamp(store.path());
    const int result = store.forEachXmlMode(
        [&reading](const std::string& name, const MemoryModeTable& tx, const MemoryModeTable& rx) {
            reading->index.add(name, VaxoRoutingKey(tx, rx));
        },
        &reading->failure);
    // Modes added before the failure are dropped, so no answer comes from part of a file. The
    // stamp is kept, so a failed reading also counts as fresh and is not repeated until the file
    // changes or forget() is called.
    if (result == VAXO_MODE_FAILED) {
        reading->index = VaxoModeIndex();
        if (reading->failure.empty())
            reading->failure = "the mode file " + store.path() + " cannot be read";
    } else {
        // For any other result the text is emptied, since find hands it out as the reason and an
        // empty one means the file was read.
        reading->failure.clear();
    }
    return reading;
}

VaxoActiveModeFinder::VaxoActiveModeFinder(ZD_Xml_Parse store) : store_(std::move(store)) {}

bool VaxoActiveModeFinder::fresh() const {
    // Looks at the file on every call, but only at its size and time. While the file is missing,
    // both stamps are all zero and the reading stays fresh until the file appears.
    return reading_ && !forgotten_ && reading_->stamp == VaxoModeFileStamp(store_.path());
}

void VaxoActiveModeFinder::adopt(std::shared_ptr<const Reading> reading) {
    // The finder shares ownership, so the old reading lives on as long as another holder still
    // uses it.
    reading_ = std::move(reading);
    forgotten_ = false;
}

std::optional<std::string> VaxoActiveModeFinder::findKept(const tRoutingKey& lists) const {
    if (!reading_) return std::nullopt;
    return reading_->index.find(lists);
}

std::optional<std::string> VaxoActiveModeFinder::find(const tRoutingKey& lists,
                                                      std::string* reason) {
    // After this line reading_ is set, which the next one relies on. If the reading failed its
    // index is empty, so the lookup finds nothing and `reason` carries the cause.
    if (!fresh()) adopt(read(store_));
    if (reason) *reason = reading_->failure;
    return findKept(lists);
}

std::optional<std::string> VaxoActiveModeFinder::find(const std::vector<tListRow>& tx,
                                                      const std::vector<tListRow>& rx,
                                                      std::string* reason) {
    // Nothing listed: the file need not be read.
    if (tx.empty() && rx.empty()) {
        if (reason) reason->clear();
        return std::nullopt;
    }
    return find(VaxoRoutingKey(tx, rx), reason);
}

void VaxoActiveModeFinder::forget() {
    // The reading itself stays, so findKept goes on answering from it; only fresh() turns false,
    // until the next adopt.
    forgotten_ = true;
}
