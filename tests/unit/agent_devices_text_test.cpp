// The devices' text the agent serves, made from kept per-device parts: byte for byte the
// document made whole, after every kind of change, and only the changed records made again.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/vaxo_agent.h"

namespace {

using vaxoagent::DevicesText;

tDeviceInfo Device(const std::string& name, uint8_t n, bool tx) {
    tDeviceInfo d{};
    // A longer name is cut to the field. One that fills it has no ending zero; a shorter one is
    // followed by the zeros from the initialisation above.
    std::memcpy(d.deviceName, name.data(), std::min(name.size(), sizeof d.deviceName));
    const uint8_t ip[4] = {10, 0, tx ? uint8_t{1} : uint8_t{2}, n};
    std::memcpy(d.deviceIp, ip, 4);
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, tx ? uint8_t{1} : uint8_t{2}, n};
    std::memcpy(d.macAddress, mac, 6);
    d.groupId = n;
    d.deviceId = n;
    d.deviceType = tx ? 1 : 0;
    d.infoBytes[2] = n;
    return d;
}

using Snapshot = std::shared_ptr<const VaxoDeviceSnapshot>;

// The snapshot after `before` with `edit` applied to copies of the lists it names, as the
// session makes one.
Snapshot Next(const Snapshot& before, bool copyTx, bool copyRx,
              const std::function<void(std::vector<tDeviceInfo>&, std::vector<tDeviceInfo>&,
                                       VaxoDeviceSnapshot&)>& edit) {
    // Copies the list pointers, not the lists, so a list whose flag is false stays shared with
    // `before`. Edits made to such a list are lost, so a step must set the flag of each list it
    // changes.
    auto next = std::make_shared<VaxoDeviceSnapshot>(*before);
    std::vector<tDeviceInfo> tx = *before->tx, rx = *before->rx;
    edit(tx, rx, *next);
    if (copyTx) next->tx = std::make_shared<const std::vector<tDeviceInfo>>(std::move(tx));
    if (copyRx) next->rx = std::make_shared<const std::vector<tDeviceInfo>>(std::move(rx));
    // The version must rise with each change, as it tells a newer snapshot from an older one.
    next->version = before->version + 1;
    return next;
}

void Rename(tDeviceInfo& d, const std::string& name) {
    // Without this the end of a longer old name would remain behind a shorter new one.
    std::memset(d.deviceName, 0, sizeof d.deviceName);
    std::memcpy(d.deviceName, name.data(), std::min(name.size(), sizeof d.deviceName));
}

}  // namespace

TEST(AgentDevicesText, KeptPartsJoinToTheWholeDocumentAfterEachChange) {
    auto first = std::make_shared<VaxoDeviceSnapshot>();
    first->tx = std::make_shared<const std::vector<tDeviceInfo>>(std::vector<tDeviceInfo>{
        Device("Camera 1", 1, true), Device("Camera 2", 2, true), Device("Camera 3", 3, true)});
    first->rx = std::make_shared<const std::vector<tDeviceInfo>>(
        std::vector<tDeviceInfo>{Device("Display 1", 1, false), Device("Display 2", 2, false)});
    first->version = 1;

    using Edit = std::function<void(std::vector<tDeviceInfo>&, std::vector<tDeviceInfo>&,
                                    VaxoDeviceSnapshot&)>;
    const struct {
        const char* what;
        bool copyTx, copyRx;
        Edit edit;
        // Counts device records only: the scan time and the conflicts change in the second step
        // without adding to it.
        size_t partsMade;  // by this step
    } steps[] = {
        {"a name with quotes and a backslash", true, false,
         [](auto& tx, auto&, auto&) { Rename(tx[1], "Stage \"left\" \\ 2"); }, 1},
        {"a UTF-8 name, the scan time and a conflict", false, true,
         [](auto&, auto& rx, auto& s) {
             Rename(rx[0],
                    "\xC3\x89"
                    "cran \xE2\x80\x93 \xE8\xA1\xA8\xE7\xA4\xBA");
             // Changes the part of the document outside the device records, together with one
             // record.
             s.scannedAt = std::time_t{1798848000};
             tMacConflict c{};
             std::memcpy(c.macAddress, rx[0].macAddress, 6);
             const uint8_t kept[4] = {10, 0, 2, 1}, other[4] = {10, 0, 2, 99};
             std::memcpy(c.keptSource, kept, 4);
             std::memcpy(c.otherSource, other, 4);
             s.conflicts.push_back(c);
         },
         1},
        {"invalid UTF-8 and a control character, a group changed beside it", true, false,
         [](auto& tx, auto&, auto&) {
             // FF never occurs in UTF-8, and C3 needs a continuation byte but is followed by a
             // space. The kept parts must treat such bytes just as the whole document does.
             Rename(tx[2], "Bad \xFF\xC3 end\x01");
             tx[0].groupId = 999;
         },
         2},
        {"a rescan: the same records in new lists, one receiver gone", true, true,
         [](auto&, auto& rx, auto& s) {
             // Both lists are new objects here, but the remaining records hold the same bytes.
             // Expecting 0 parts means that records are recognised by content and not by the list
             // they are in, and that a removal makes nothing.
             rx.pop_back();
             s.conflicts.clear();
         },
         0},
        {"a receiver added at the end", false, true,
         [](auto&, auto& rx, auto&) { rx.push_back(Device("Display \xE2\x82\xAC", 9, false)); }, 1},
    };

    DevicesText text;
    Snapshot now = first;
    EXPECT_EQ(*text.of(now), vaxojson::JsonText(vaxoagent::DevicesJson(*now)));
    // Three tx and two rx records, each made once for the first text.
    EXPECT_EQ(text.partsMade(), 5u);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t before = text.partsMade();
        now = Next(now, step.copyTx, step.copyRx, step.edit);
        const auto made = text.of(now);
        // Compared with the document made from nothing at each step, so a part kept too long shows
        // up at once.
        EXPECT_EQ(*made, vaxojson::JsonText(vaxoagent::DevicesJson(*now)));
        EXPECT_EQ(text.partsMade() - before, step.partsMade);
        // Compares the pointers, not the texts: a second question about the same snapshot must
        // hand out the same object.
        EXPECT_EQ(text.of(now), made) << "made once, then shared";
    }
}

// A reader holding an older snapshot than the one made last gets the newer text, never an
// older one made again.
TEST(AgentDevicesText, AnOlderSnapshotGetsTheNewerText) {
    auto empty = std::make_shared<VaxoDeviceSnapshot>();
    empty->tx = empty->rx = std::make_shared<const std::vector<tDeviceInfo>>();
    DevicesText text;
    // Written out in full here, unlike in the test above, so that the form of an empty document is
    // itself pinned: no scan gives null, and the lists are present though empty.
    EXPECT_EQ(*text.of(empty), "{\"scannedAt\":null,\"tx\":[],\"rx\":[],\"conflicts\":[]}");
    const Snapshot newer = Next(empty, true, false, [](auto& tx, auto&, auto&) {
        tx.push_back(Device("Camera", 1, true));
    });
    const auto newerText = text.of(newer);
    // The same object again, although `empty` has the lower version and holds no camera.
    EXPECT_EQ(text.of(empty), newerText);
}
