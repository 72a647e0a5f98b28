// Which stored mode the lists' routing equals. The lists change at every edit and the mode file
// seldom: the stored modes are indexed once, by a digest of each mode's rows in a canonical
// form, and each change costs one digest of the lists and one lookup.
//
// Two routings are equal when, for transmitters and for receivers separately, they hold the
// same devices by MAC, each with the same name, group and device ID:
// - a MAC is compared in its normal form (twelve upper-case hex digits; "00:1a:2b..." equals
//   "001A2B..."); a cell that is no MAC is compared as it stands;
// - a group or ID written in decimal digits is compared as its number ("07" equals "7"); any
//   other text as it stands; a name byte for byte;
// - row order does not matter; a device the lists show and the mode lacks, or one the mode has
//   and the lists lack, makes them differ (even a device that did not answer the scan: the
//   lists show what Update would send);
// - a MAC listed twice counts twice.
// Empty lists equal no mode: nothing is routed. When several modes are equal the first in the
// file's order is named.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/vaxo_routing.h"
#include "presets/vaxo_mode_store.h"

// One routing in the canonical form: each kind's rows in a fixed order, as one text, and a
// digest of both.
struct tRoutingKey {
    std::string tx, rx;
    uint64_t digest = 0;
    bool empty() const { return tx.empty() && rx.empty(); }
    bool operator==(const tRoutingKey& other) const {
        return digest == other.digest && tx == other.tx && rx == other.rx;
    }
};

tRoutingKey VaxoRoutingKey(const std::vector<tListRow>& tx, const std::vector<tListRow>& rx);
// The same of a stored mode's tables (device ID, name, group, MAC).
tRoutingKey VaxoRoutingKey(const MemoryModeTable& tx, const MemoryModeTable& rx);
// The same of scanned records, as the lists show them.
tRoutingKey VaxoRoutingKey(const std::vector<tDeviceInfo>& tx, const std::vector<tDeviceInfo>& rx);

// The stored modes by their routing's digest.
class VaxoModeIndex {
  public:
    // Modes are added in the file's order.
    void add(const std::string& name, tRoutingKey key);
    // The first mode added whose routing equals `key` (a digest match confirmed by the rows);
    // none for an empty routing.
    std::optional<std::string> find(const tRoutingKey& key) const;
    size_t size() const { return modes_.size(); }

  private:
    struct Mode {
        std::string name;
        tRoutingKey key;
    };
    std::vector<Mode> modes_;
    std::unordered_multimap<uint64_t, size_t> byDigest_;
};

// A mode file's size and modification time; all zero while it is missing.
struct tModeFileStamp {
    bool exists = false;
    uintmax_t size = 0;
    int64_t modified = 0;
    bool operator==(const tModeFileStamp& o) const {
        return exists == o.exists && size == o.size && modified == o.modified;
    }
};
tModeFileStamp VaxoModeFileStamp(const std::string& path);

// The active mode of a mode file: its index is built on the first question and kept while the
// file keeps its size and modification time (and until forget()).
class VaxoActiveModeFinder {
  public:
    // One reading of the file: its index, the file as it was read, and why it could not be
    // read (empty when it could).
    struct Reading {
        VaxoModeIndex index;
        tModeFileStamp stamp;
        std::string failure;
    };
    // Reads the file on any thread; a large one takes a while (see adopt).
    static std::shared_ptr<const Reading> read(const ZD_Xml_Parse& store);

    explicit VaxoActiveModeFinder(ZD_Xml_Parse store);
    // The first stored mode equal to the lists' routing, the file read again first when it has
    // changed; none when no mode is, or the file cannot be read (`reason`, when given, then
    // says why; else it is emptied).
    std::optional<std::string> find(const std::vector<tListRow>& tx,
                                    const std::vector<tListRow>& rx, std::string* reason = nullptr);
    std::optional<std::string> find(const tRoutingKey& lists, std::string* reason = nullptr);
    // The same from the reading kept, whether or not the file has changed since (none before
    // the first): for a caller that reads the file elsewhere and adopts the reading.
    std::optional<std::string> findKept(const tRoutingKey& lists) const;
    // Whether the reading kept is of the file as it is now.
    bool fresh() const;
    void adopt(std::shared_ptr<const Reading> reading);
    // The reading kept counts as stale (after a save made in the same instant).
    void forget();
    const ZD_Xml_Parse& store() const { return store_; }

  private:
    ZD_Xml_Parse store_;
    std::shared_ptr<const Reading> reading_;
    bool forgotten_ = false;
};
