// The one owner of what talks to devices: a protocol state (host, transport, device database)
// and one worker thread that runs every exchange, scan and upload in the order they were asked
// for. Front ends submit operations and hear what happened through observers; none of them
// starts a thread of its own or calls the protocol behind the session's back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "control/vaxo_device_actions.h"
#include "control/vaxo_routing.h"
#include "protocol/vaxo_types.h"

class VaxoContext;
class VaxoLink;

// What a scan left: both lists as sorted at its end, and the MACs heard from two senders.
struct VaxoScanResult {
    std::vector<tDeviceInfo> tx;
    std::vector<tDeviceInfo> rx;
    std::vector<tMacConflict> conflicts;
    bool stopped = false;  // ended by a stop request
};

// The lists as the last scan left them, with every change the devices took since. Made whole
// before it is published and never changed after, so any thread may read one as long as it
// holds it. A change copies only the list it touches; the other is shared with the snapshot
// before.
struct VaxoDeviceSnapshot {
    using List = std::shared_ptr<const std::vector<tDeviceInfo>>;
    List tx, rx;                           // never null
    std::vector<tMacConflict> conflicts;   // of the last scan
    std::optional<std::time_t> scannedAt;  // when the last scan ended; none before the first
    uint64_t version = 0;                  // grows with every snapshot a session publishes
};

// Told what the session's operations do, on the session's worker thread, in the order it
// happens. A front end that paints hands each on to its own thread.
class VaxoSessionObserver {
  public:
    virtual ~VaxoSessionObserver() = default;
    virtual void scanStarted(int /*seconds*/) {}
    // Each record as the scan lists it, in the order the answers arrived, once.
    virtual void recordFound(const tDeviceInfo& /*record*/) {}
    virtual void scanFinished(const VaxoScanResult& /*result*/) {}
    // Each by-MAC command of an Update or a change, as it ends, with its result.
    virtual void commandDone(const tUpdateCommand& /*command*/) {}
    // What keeps the host from hearing the devices (the reply ports), in words for the
    // operator; empty once nothing does.
    virtual void hostProblem(const std::string& /*text*/) {}
    // An upload's progress: after each chunk the device accepted (bytes so far), each state it
    // reported while it upgrades, and the outcome.
    virtual void uploadProgress(int32_t /*accepted*/, int32_t /*state*/) {}
    // An operation ended by an exception, with its message; the session goes on.
    virtual void operationFailed(const std::string& /*what*/) {}
};

class VaxoDeviceSession {
  public:
    // On the process's own protocol state, the one everything not yet on a session shares.
    VaxoDeviceSession();
    // On a protocol state of its own, reached through `link` (null: the host's sockets).
    explicit VaxoDeviceSession(std::unique_ptr<VaxoLink> link);
    // Closes the session.
    ~VaxoDeviceSession();
    // Stops the operation in hand, drops those still waiting (a call() waiting on one is told
    // so) and ends the worker; submit refuses everything from then on. Closed again, nothing.
    void close();
    VaxoDeviceSession(const VaxoDeviceSession&) = delete;
    VaxoDeviceSession& operator=(const VaxoDeviceSession&) = delete;

    // Observers are told from the worker; one being removed is never told again once
    // removeObserver has returned.
    void addObserver(VaxoSessionObserver* observer);
    void removeObserver(VaxoSessionObserver* observer);

    using Operation = std::function<void()>;
    // Names one operation asked for, for a stop meant for it alone; 0 names none.
    using Ticket = uint64_t;
    // At most `limit` operations wait (0: no limit); submit refuses more.
    void setQueueLimit(size_t limit);
    // Runs `operation` on the worker after every operation asked for before it, inside the
    // session's protocol state. An exception it throws reaches the observers as
    // operationFailed. False, and nothing runs, when the session is ending or the queue is
    // full.
    bool submit(Operation operation);
    // As submit, naming the operation: 0 when it was refused.
    Ticket enqueue(Operation operation);
    // As submit, then waits for the operation's result; an exception it throws is thrown
    // here instead. Throws std::runtime_error when the operation could not be queued.
    template <class F>
    auto call(F operation) -> std::invoke_result_t<F>;
    // Runs `operation` each time `period` has passed since it last began (or since this call)
    // with no other operation waiting: the periodic rescans of a server. A zero period turns
    // it off.
    void setIdleOperation(std::chrono::milliseconds period, Operation operation);
    // Asks the operation in hand to end: a scan within VAXO_SCAN_READ_SLICE_MS, an Update
    // after its command in flight. The operations waiting still run.
    void requestStop();
    // Asks that one operation to end: at once when it is in hand, else as soon as it is taken
    // in hand (a scan then ends at its first read slice and is told finished, stopped). Nothing
    // when it has run already.
    void requestStop(Ticket ticket);
    // Whether a stop was asked for the operation in hand, for operations that look.
    bool stopRequested() const;

    // A scan of both kinds as VaxoScanLists makes it (0 seconds counts as 1): scanStarted,
    // recordFound for each record, its lists published as the snapshot, scanFinished with them.
    Ticket scan(int seconds);
    // The scan itself, run here: for an operation that scans and goes on. Publishes the
    // snapshot of its lists before scanFinished is told.
    void runScan(int seconds);

    // The current snapshot; never null (before the first scan, empty lists). Cheap: a lock and
    // a pointer copy, from any thread.
    std::shared_ptr<const VaxoDeviceSnapshot> snapshot() const;
    // Writes a by-MAC change a device took into a new snapshot: `change` edits every listed
    // record with this MAC (in a copy of its list). False, and nothing published, when none is
    // listed. Called from operations, so the changes keep their order.
    bool changeDevice(const uint8_t mac[6], const std::function<void(tDeviceInfo&)>& change);
    // Publishes lists that an operation changed in copies of the snapshot's (an Update applied
    // to them, say); the conflicts and the scan time stay.
    void replaceLists(std::vector<tDeviceInfo> tx, std::vector<tDeviceInfo> rx);

    // Inside an operation: the upload VaxoUpgradeDevice makes, each step told to the
    // observers (uploadProgress). `progress` follows it and its stop request ends it, as does
    // the session's.
    int upgrade(const uint8_t ip[4], FirmwareImage kind, const uint8_t* image, int32_t size,
                tUpgradeProgress* progress);

    // The Update of these rows against the lists, each command told as it ends.
    bool update(std::vector<tListRow> txRows, std::vector<tListRow> rxRows);
    // Inside an operation: sends `plan` against the lists as they are now, each command told
    // to the observers (and to `ended`, on the worker) as it ends; what the devices took is
    // published as the snapshot. A stop request, on the
    // session or on `control`, ends it after the command in flight. Returns the commands that
    // ended.
    std::vector<tUpdateCommand> executeUpdate(const tUpdatePlan& plan,
                                              const tUpdateControl* control = nullptr,
                                              const UpdateObserver& ended = {});

  private:
    void run();
    // Publishes `next` as the snapshot after the current one.
    void publish(VaxoDeviceSnapshot next);
    template <class Call>
    void notify(Call call);

    std::unique_ptr<VaxoContext> m_context;  // null: the process's own state
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    struct Queued {
        Operation operation;
        Ticket ticket;
    };
    std::deque<Queued> m_queue;
    Ticket m_lastTicket = 0;
    Ticket m_inHand = 0;               // the ticket of the operation running, 0 for none
    std::vector<Ticket> m_stopsAsked;  // of operations still waiting
    size_t m_limit = 0;
    std::chrono::milliseconds m_idlePeriod{0};
    Operation m_idleOperation;
    std::chrono::steady_clock::time_point m_idleDue;
    bool m_idleChanged = false;  // the worker is to look at the idle operation again
    bool m_ending = false;
    std::mutex m_observersMutex;  // held while observers are told, so removal waits for it
    std::vector<VaxoSessionObserver*> m_observers;
    std::mutex m_closeMutex;
    tScanControl m_scanControl;
    tUpdateControl m_updateControl;
    std::mutex m_uploadMutex;  // held while the upload in hand is named or stopped
    tUpgradeProgress* m_upload = nullptr;
    // Held while a new snapshot is made, so two changes never start from the same one; readers
    // only take m_snapshotMutex, for the pointer.
    std::mutex m_changeMutex;
    mutable std::mutex m_snapshotMutex;
    std::shared_ptr<const VaxoDeviceSnapshot> m_snapshot;
    std::thread m_worker;  // last: it starts once the rest is made
};

template <class F>
auto VaxoDeviceSession::call(F operation) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(operation));
    std::future<Result> result = task->get_future();
    if (!submit([task] { (*task)(); }))
        throw std::runtime_error("the device session takes no more operations now");
    return result.get();
}
