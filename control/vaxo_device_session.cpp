/*
 * Runs device operations one at a time on its own worker thread, in the order they were queued,
 * with an optional repeating one for when the queue is empty. A stop reaches the operation in hand
 * through the scan, update and upload controls. Results leave in two ways: observers are called as
 * things happen, and snapshots carry the device lists. A snapshot is replaced as a whole and not
 * altered once published, so a reader can keep one as long as it likes.
 */
#include "control/vaxo_device_session.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "control/vaxo_device_ops.h"
#include "control/vaxo_scan.h"
#include "protocol/vaxo_protocol.h"

namespace {

// Both lists share one empty vector, so a reader finds no null list before the first scan. Sharing
// does no damage, because a change puts a new vector in place of the old one.
std::shared_ptr<const VaxoDeviceSnapshot> EmptySnapshot() {
    auto empty = std::make_shared<VaxoDeviceSnapshot>();
    empty->tx = std::make_shared<const std::vector<tDeviceInfo>>();
    empty->rx = empty->tx;
    return empty;
}

}  // namespace

VaxoDeviceSession::VaxoDeviceSession() : m_snapshot(EmptySnapshot()), m_worker([this] { run(); }) {}

VaxoDeviceSession::VaxoDeviceSession(std::unique_ptr<VaxoLink> link)
    : m_context(std::make_unique<VaxoContext>(std::move(link))),
      m_snapshot(EmptySnapshot()),
      m_worker([this] { run(); }) {}

VaxoDeviceSession::~VaxoDeviceSession() {
    close();
}

// Waits for the operation in hand to end, so it must not be called from an operation or an
// observer on the worker's thread: a thread cannot join itself.
void VaxoDeviceSession::close() {
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the stop is asked. run() tests m_ending before it resets the stop flags, so
        // the stop below cannot be wiped by another operation starting.
        m_ending = true;
        dropped.swap(m_queue);
    }
    requestStop();
    m_wake.notify_all();
    // Only one caller joins; a second waits for nothing.
    std::lock_guard<std::mutex> lock(m_closeMutex);
    if (m_worker.joinable()) m_worker.join();
    // Dropped outside the lock: a dropped call() tells its waiter as its operation goes.
    dropped.clear();
}

void VaxoDeviceSession::addObserver(VaxoSessionObserver* observer) {
    std::lock_guard<std::mutex> lock(m_observersMutex);
    m_observers.push_back(observer);
}

// Waits for a notification under way, as notify() holds the same mutex. Once this returns the
// observer is no longer called and may be destroyed.
void VaxoDeviceSession::removeObserver(VaxoSessionObserver* observer) {
    std::lock_guard<std::mutex> lock(m_observersMutex);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

// 0 means no limit. The operation in hand does not count: with a limit of 2, one running and two
// waiting, the next is refused. Lowering the limit drops nothing already queued.
void VaxoDeviceSession::setQueueLimit(size_t limit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = limit;
}

bool VaxoDeviceSession::submit(Operation operation) {
    return enqueue(std::move(operation)) != 0;
}

VaxoDeviceSession::Ticket VaxoDeviceSession::enqueue(Operation operation) {
    Ticket ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ending || (m_limit > 0 && m_queue.size() >= m_limit)) return 0;
        ticket = ++m_lastTicket;
        m_queue.push_back({std::move(operation), ticket});
    }
    m_wake.notify_one();
    return ticket;
}

// The first run comes one period from now. An empty operation, or a period of zero or less, turns
// idle work off.
void VaxoDeviceSession::setIdleOperation(std::chrono::milliseconds period, Operation operation) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idlePeriod = period;
        m_idleOperation = std::move(operation);
        m_idleDue = std::chrono::steady_clock::now() + period;
        m_idleChanged = true;
    }
    m_wake.notify_one();
}

void VaxoDeviceSession::requestStop() {
    // The flags go up before m_upload is looked at, while upgrade() sets m_upload before it looks
    // at the flags. A stop arriving just as an upload begins is therefore caught by one side or
    // the other.
    VaxoRequestScanStop(&m_scanControl);
    VaxoRequestUpdateStop(&m_updateControl);
    std::lock_guard<std::mutex> lock(m_uploadMutex);
    if (m_upload) VaxoRequestUpgradeStop(m_upload);
}

// Holding m_mutex keeps the worker from moving on to another operation between the test and the
// stop. A ticket still waiting is only noted: its operation stays queued and later starts with the
// stop flags up. A ticket that is neither in hand nor waiting is ignored.
void VaxoDeviceSession::requestStop(Ticket ticket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ticket == 0) return;
    if (ticket == m_inHand) {
        requestStop();
        return;
    }
    for (const Queued& queued : m_queue)
        if (queued.ticket == ticket) {
            m_stopsAsked.push_back(ticket);
            return;
        }
}

bool VaxoDeviceSession::stopRequested() const {
    return m_scanControl.stopRequested.load() != 0 || m_updateControl.stopRequested.load() != 0;
}

// Observers are called with m_observersMutex held, so a callback must not add or remove an
// observer, or do anything that notifies on the same thread; it would block on itself.
template <class Call>
void VaxoDeviceSession::notify(Call call) {
    std::lock_guard<std::mutex> lock(m_observersMutex);
    for (VaxoSessionObserver* observer : m_observers) call(*observer);
}

void VaxoDeviceSession::run() {
    std::optional<VaxoContextScope> scope;
    if (m_context) scope.emplace(*m_context);
    for (;;) {
        Operation operation;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // m_idleChanged wakes the wait so that it starts over with the new period; otherwise
            // it would go on sleeping until the old due time, or without end.
            auto ready = [this] { return m_ending || !m_queue.empty() || m_idleChanged; };
            if (m_idleOperation && m_idlePeriod.count() > 0)
                m_wake.wait_until(lock, m_idleDue, ready);
            else
                m_wake.wait(lock, ready);
            if (m_ending) return;
            m_idleChanged = false;
            Ticket ticket = 0;
            if (!m_queue.empty()) {
                operation = std::move(m_queue.front().operation);
                ticket = m_queue.front().ticket;
                m_queue.pop_front();
            } else if (m_idleOperation && m_idlePeriod.count() > 0 &&
                       std::chrono::steady_clock::now() >= m_idleDue) {
                // Copied, not moved, because it runs again. The next due time counts from the
                // start: with a 1000 ms period and a run of 1500 ms, it is due again as soon as it
                // ends, though queued operations go first.
                operation = m_idleOperation;
                m_idleDue = std::chrono::steady_clock::now() + m_idlePeriod;
            } else {
                // Woken by a change of the idle settings with nothing due yet.
                continue;
            }
            m_inHand = ticket;
            // A stop asked before this operation was in hand was meant for an earlier one,
            // unless it named this one.
            const auto asked = std::find(m_stopsAsked.begin(), m_stopsAsked.end(), ticket);
            // Idle work has ticket 0 and so never starts with a stop asked.
            const bool stop = ticket != 0 && asked != m_stopsAsked.end();
            if (stop) m_stopsAsked.erase(asked);
            m_scanControl.stopRequested = stop ? 1 : 0;
            m_updateControl.stopRequested = stop ? 1 : 0;
        }
        // An exception leaving the thread's function would end the whole program; here it costs
        // only the one operation.
        try {
            operation();
        } catch (const std::exception& e) {
            const std::string what = e.what();
            VaxoLog("Device operation failed: %s\n", what.c_str());
            notify([&](VaxoSessionObserver& o) { o.operationFailed(what); });
        } catch (...) {
            VaxoLog("Device operation failed\n");
            notify([](VaxoSessionObserver& o) { o.operationFailed("unknown failure"); });
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // From here a late stop naming this ticket finds nothing in hand and cannot hit the next
        // operation.
        m_inHand = 0;
    }
}

VaxoDeviceSession::Ticket VaxoDeviceSession::scan(int seconds) {
    return enqueue([this, seconds] { runScan(seconds); });
}

void VaxoDeviceSession::runScan(int seconds) {
    const std::string problem = VaxoHostReplyProblem();
    notify([&](VaxoSessionObserver& o) { o.hostProblem(problem); });
    notify([&](VaxoSessionObserver& o) { o.scanStarted(seconds); });
    // The lambda captures nothing, so the session reaches it through `user`, set from listedUser
    // below.
    m_scanControl.onListed = [](const tDeviceInfo& record, void* user) {
        static_cast<VaxoDeviceSession*>(user)->notify(
            [&](VaxoSessionObserver& o) { o.recordFound(record); });
    };
    m_scanControl.listedUser = this;
    VaxoScanResult result;
    VaxoScanLists(seconds, &m_scanControl, &result.tx, &result.rx);
    m_scanControl.onListed = nullptr;
    result.conflicts = VaxoCopyMacConflicts();
    result.stopped = m_scanControl.stopRequested.load() != 0;
    {
        // Published before scanFinished is sent, so an observer that calls snapshot() from there
        // sees lists at least as new as this scan's.
        std::lock_guard<std::mutex> lock(m_changeMutex);
        VaxoDeviceSnapshot next;
        next.tx = std::make_shared<const std::vector<tDeviceInfo>>(result.tx);
        next.rx = std::make_shared<const std::vector<tDeviceInfo>>(result.rx);
        next.conflicts = result.conflicts;
        next.scannedAt = std::time(nullptr);
        publish(std::move(next));
    }
    notify([&](VaxoSessionObserver& o) { o.scanFinished(result); });
}

std::shared_ptr<const VaxoDeviceSnapshot> VaxoDeviceSession::snapshot() const {
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    return m_snapshot;
}

// Callers hold m_changeMutex from reading the old snapshot to publishing the new one, so that two
// changes cannot overwrite each other. m_snapshotMutex covers only the swap, which keeps readers
// from waiting on a longer change.
void VaxoDeviceSession::publish(VaxoDeviceSnapshot next) {
    auto made = std::make_shared<VaxoDeviceSnapshot>(std::move(next));
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    made->version = m_snapshot->version + 1;
    m_snapshot = std::move(made);
}

// Copies only a list that holds `mac` and shares the other with the old snapshot. `change` runs
// for each matching entry with m_changeMutex held, so it must not call changeDevice or
// replaceLists. When nothing matches, nothing is published and the version stays.
bool VaxoDeviceSession::changeDevice(const uint8_t mac[6],
                                     const std::function<void(tDeviceInfo&)>& change) {
    std::lock_guard<std::mutex> lock(m_changeMutex);
    VaxoDeviceSnapshot next = *snapshot();
    bool found = false;
    for (VaxoDeviceSnapshot::List* list : {&next.tx, &next.rx}) {
        const auto listed = [mac](const tDeviceInfo& d) {
            return std::memcmp(d.macAddress, mac, 6) == 0;
        };
        if (std::none_of((*list)->begin(), (*list)->end(), listed)) continue;
        auto copy = std::make_shared<std::vector<tDeviceInfo>>(**list);
        for (tDeviceInfo& d : *copy)
            if (listed(d)) change(d);
        *list = std::move(copy);
        found = true;
    }
    if (found) publish(std::move(next));
    return found;
}

// The conflicts and the scan time carry over from the current snapshot, since no new scan took
// place.
void VaxoDeviceSession::replaceLists(std::vector<tDeviceInfo> tx, std::vector<tDeviceInfo> rx) {
    std::lock_guard<std::mutex> lock(m_changeMutex);
    VaxoDeviceSnapshot next = *snapshot();
    next.tx = std::make_shared<const std::vector<tDeviceInfo>>(std::move(tx));
    next.rx = std::make_shared<const std::vector<tDeviceInfo>>(std::move(rx));
    publish(std::move(next));
}

int VaxoDeviceSession::upgrade(const uint8_t ip[4], FirmwareImage kind, const uint8_t* image,
                               int32_t size, tUpgradeProgress* progress) {
    progress->onChange = [](const tUpgradeProgress& p, void* user) {
        const int32_t accepted = p.accepted.load(), state = p.state.load();
        static_cast<VaxoDeviceSession*>(user)->notify(
            [&](VaxoSessionObserver& o) { o.uploadProgress(accepted, state); });
    };
    progress->changeUser = this;
    {
        std::lock_guard<std::mutex> lock(m_uploadMutex);
        m_upload = progress;
        // A stop asked while this operation was in hand, before the upload began.
        if (stopRequested()) VaxoRequestUpgradeStop(progress);
    }
    const int result = VaxoUpgradeDevice(ip, kind, image, size, progress);
    {
        // Cleared before returning, as `progress` belongs to the caller and a later stop must not
        // reach it.
        std::lock_guard<std::mutex> lock(m_uploadMutex);
        m_upload = nullptr;
    }
    progress->onChange = nullptr;
    return result;
}

bool VaxoDeviceSession::update(std::vector<tListRow> txRows, std::vector<tListRow> rxRows) {
    // The rows are held by the operation, and the plan is made only when the worker gets to it.
    return submit([this, txRows = std::move(txRows), rxRows = std::move(rxRows)] {
        executeUpdate(VaxoPlanDatabaseUpdate(txRows, rxRows));
    });
}

std::vector<tUpdateCommand> VaxoDeviceSession::executeUpdate(const tUpdatePlan& plan,
                                                             const tUpdateControl* control,
                                                             const UpdateObserver& ended) {
    // `control` is a stop of the caller's own, beside the session's. It is looked at before the
    // start and as each command is reported, so one set in the middle of a command takes effect
    // after it.
    auto stopAsked = [control] { return control && control->stopRequested.load() != 0; };
    if (stopAsked()) return {};
    tDeviceArray tx{}, rx{};
    VaxoGetDeviceArray(1, &tx);
    VaxoGetDeviceArray(0, &rx);
    std::vector<tUpdateCommand> done = VaxoExecuteUpdate(
        plan, &tx, &rx, false,
        [&](const tUpdateCommand& c) {
            // The caller's own stop joins the session's, checked before the next command.
            if (stopAsked()) m_updateControl.stopRequested.store(1);
            notify([&](VaxoSessionObserver& o) { o.commandDone(c); });
            if (ended) ended(c);
        },
        &m_updateControl);
    // What the devices took is in the database's lists now; the snapshot follows them.
    if (std::any_of(done.begin(), done.end(),
                    [](const tUpdateCommand& c) { return c.result == 0; }))
        replaceLists({tx.pEntries, tx.pEntries + tx.entryCount},
                     {rx.pEntries, rx.pEntries + rx.entryCount});
    // Freed only now, because replaceLists copies the entries out of these arrays.
    VaxoFreeDeviceArray(&tx);
    VaxoFreeDeviceArray(&rx);
    return done;
}
