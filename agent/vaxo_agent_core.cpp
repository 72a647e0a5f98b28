// The agent's state, its device worker and its events hub.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <future>

#include "agent/vaxo_agent.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"

namespace vaxoagent {

Reply ErrorReply(int status, const std::string& error, Json detail) {
    Reply reply;
    reply.status = status;
    reply.body["error"] = error;
    // Every error body carries both members, so a reply made without a detail still has the key.
    reply.body["detail"] = std::move(detail);
    return reply;
}

// --- events ---

std::shared_ptr<Events::Client> Events::subscribe() {
    // Null means the hub is full. A dropped client still holds its place until unsubscribe, so it
    // counts toward the limit. After close, a new client starts out dropped and its first take
    // returns false.
    auto client = std::make_shared<Client>();
    std::lock_guard<std::mutex> lock(mutex_);
    if (clients_.size() >= limit_) return nullptr;
    if (closed_) client->dropped = true;
    clients_.push_back(client);
    return client;
}

void Events::unsubscribe(const std::shared_ptr<Client>& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void Events::publish(const std::string& event, const Json& data) {
    // The text is made before the lock is taken, so encoding holds up no other user of the hub.
    // The blank line at its end closes the event.
    const std::string text = "event: " + event + "\ndata: " + vaxojson::JsonText(data) + "\n\n";
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& client : clients_) {
        if (client->dropped) continue;
        // A client that has fallen kClientBuffer events behind is cut off rather than sent a
        // stream with gaps. Its queue is freed here, and the wake below lets it learn of this from
        // take.
        if (client->pending.size() >= kClientBuffer) {
            client->dropped = true;
            client->pending.clear();
        } else {
            client->pending.push_back(text);
        }
        // Called with mutex_ held, so a wake must not call back into the hub; it should only
        // arrange for take to run later.
        if (client->wake) client->wake();
    }
}

void Events::watch(Client& client, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    client.wake = std::move(wake);
    // Events may have arrived between subscribe and watch, when there was no wake to call. Without
    // this they would sit until the next publish.
    if (client.dropped || !client.pending.empty()) client.wake();
}

// Appends to *text and empties the queue. True with nothing appended means no event is waiting;
// false means the client was dropped and its stream should end.
bool Events::take(Client& client, std::string* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client.dropped) return false;
    for (auto& event : client.pending) *text += event;
    client.pending.clear();
    return true;
}

void Events::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (auto& client : clients_) {
        client->dropped = true;
        if (client->wake) client->wake();
    }
}

// --- the devices' text ---

namespace {

Json ListJson(const std::vector<tDeviceInfo>& list) {
    Json devices = Json::array();
    for (const auto& d : list) devices.push_back(vaxojson::DeviceJson(d));
    return devices;
}

// Before the first scan this gives an empty string, while ScannedAtJson gives null.
std::string ScannedAtText(const VaxoDeviceSnapshot& snapshot) {
    return snapshot.scannedAt ? VaxoTimeText(*snapshot.scannedAt, "%Y-%m-%dT%H:%M:%SZ", true)
                              : std::string();
}

Json ScannedAtJson(const VaxoDeviceSnapshot& snapshot) {
    return snapshot.scannedAt ? Json(ScannedAtText(snapshot)) : Json(nullptr);
}

// The parts are already JSON, so they are joined without escaping; an empty list gives "[]".
void AppendList(const std::vector<std::string>& parts, std::string* text) {
    *text += '[';
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) *text += ',';
        *text += parts[i];
    }
    *text += ']';
}

}  // namespace

// DevicesText::of writes this same object by hand, so a member added, renamed or moved here must
// change there too.
Json DevicesJson(const VaxoDeviceSnapshot& snapshot) {
    Json json;
    json["scannedAt"] = ScannedAtJson(snapshot);
    json["tx"] = ListJson(*snapshot.tx);
    json["rx"] = ListJson(*snapshot.rx);
    json["conflicts"] = vaxojson::ConflictsJson(snapshot.conflicts);
    return json;
}

std::shared_ptr<const std::string> DevicesText::of(
    const std::shared_ptr<const VaxoDeviceSnapshot>& snapshot) {
    // Readers of the same snapshot wait here while the first makes its text, then share it.
    std::lock_guard<std::mutex> lock(mutex_);
    // A reader that took its snapshot just before a change may arrive late: with version 7 made, a
    // caller holding 6 gets the text of 7, and the kept parts never go backwards.
    if (made_ && made_->version >= snapshot->version) return text_;
    remake(snapshot->tx, &tx_);
    remake(snapshot->rx, &rx_);
    // The same bytes as JsonText(DevicesJson(...)): compact, members in that order.
    const std::string scannedAt = vaxojson::JsonText(ScannedAtJson(*snapshot));
    const std::string conflicts = vaxojson::JsonText(vaxojson::ConflictsJson(snapshot->conflicts));
    // The fixed keys, brackets and braces come to 43 characters, within the 48; each part adds one
    // more for its comma. This only sizes the reserve, so a low figure would cost a reallocation,
    // not wrong text.
    size_t size = scannedAt.size() + conflicts.size() + 48;
    for (const Parts* kept : {&tx_, &rx_})
        for (const std::string& part : kept->parts) size += part.size() + 1;
    auto text = std::make_shared<std::string>();
    text->reserve(size);
    *text += "{\"scannedAt\":";
    *text += scannedAt;
    *text += ",\"tx\":";
    AppendList(tx_.parts, text.get());
    *text += ",\"rx\":";
    AppendList(rx_.parts, text.get());
    *text += ",\"conflicts\":";
    *text += conflicts;
    *text += '}';
    made_ = snapshot;
    // A new string replaces the old one instead of changing it, so replies still sending the
    // earlier text keep it intact.
    text_ = std::move(text);
    return text_;
}

void DevicesText::remake(const VaxoDeviceSnapshot::List& list, Parts* kept) {
    if (kept->list == list) return;  // shared with the snapshot before: unchanged
    // Records are compared by place: a change keeps every record where it was.
    const size_t same = kept->list ? std::min(kept->list->size(), list->size()) : 0;
    // Parts past the end of a shorter list are dropped here. When a list grows from 3 records to
    // 5, same is 3, so records 3 and 4 are made without a comparison.
    kept->parts.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        const tDeviceInfo& d = (*list)[i];
        // All the bytes are compared, padding included. A difference in padding alone only costs
        // making the same text again.
        if (i < same && std::memcmp(&d, &(*kept->list)[i], sizeof d) == 0) continue;
        kept->parts[i] = vaxojson::JsonText(vaxojson::DeviceJson(d));
        ++partsMade_;
    }
    // Set after the loop, which still needs the old list to compare with.
    kept->list = list;
}

size_t DevicesText::partsMade() {
    std::lock_guard<std::mutex> lock(mutex_);
    return partsMade_;
}

// --- the agent ---

Agent::Agent(const AgentOptions& options)
    : options_(options),
      store_(options.modeFile.empty() ? ZD_Xml_Parse::DefaultPath() : options.modeFile),
      events_(options.eventsLimit) {
    session_.setQueueLimit(options.queueLimit);
    // Observing starts before the first submit, so the scan at start is announced like the later
    // ones.
    session_.addObserver(this);
    // The scan at start, then one each period from its end while no request waits.
    session_.submit([this] {
        scan();
        if (options_.rescanSeconds > 0)
            session_.setIdleOperation(std::chrono::seconds(options_.rescanSeconds),
                                      [this] { scan(); });
    });
}

Agent::~Agent() {
    shutdown();
}

// A ServedAgent runs this twice, from its own destructor and then from ~Agent, so each step must
// bear being repeated.
void Agent::shutdown() {
    events_.close();
    session_.close();
    session_.removeObserver(this);
}

// Blocks the calling thread until the worker has run the operation. An operation must therefore
// not use call itself: it would wait for one queued behind it.
Reply Agent::call(std::function<Reply()> operation) {
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> result = promise->get_future();
    // A failure inside an operation is that request's 500, never the end of the agent.
    const bool queued = session_.submit([promise, operation = std::move(operation)] {
        Reply reply;
        try {
            reply = operation();
        } catch (const std::exception& e) {
            reply = ErrorReply(500, std::string("the operation failed: ") + e.what());
        } catch (...) {
            reply = ErrorReply(500, "the operation failed");
        }
        // Both catches end in a reply, so a failed operation still releases its caller.
        promise->set_value(std::move(reply));
    });
    Reply busy = ErrorReply(503, "busy: too many device operations are waiting; try again");
    if (!queued) return busy;
    try {
        return result.get();
    } catch (const std::future_error&) {
        return ErrorReply(503, "the agent is stopping");
    }
}

void Agent::scan() {
    session_.runScan(options_.scanSeconds);
}

void Agent::scanStarted(int) {
    events_.publish("scan-started", Json::object());
}

void Agent::scanFinished(const VaxoScanResult& result) {
    // Told on the worker once the scan's snapshot is published, so this is that scan's.
    Json counts;
    counts["tx"] = result.tx.size();
    counts["rx"] = result.rx.size();
    counts["scannedAt"] = ScannedAtText(*session_.snapshot());
    events_.publish("scan-finished", counts);
    noteActiveMode();
}

bool Agent::scanned() {
    return session_.snapshot()->scannedAt.has_value();
}

std::shared_ptr<const std::string> Agent::devicesText() {
    // Dashboards poll this: one text per snapshot, shared by all of them, never copied.
    return devicesText_.of(session_.snapshot());
}

namespace {

std::string CauseOf(const tUpdateCommand& c) {
    return c.cause.empty() ? std::string("no answer or refused") : c.cause;
}

}  // namespace

std::vector<tUpdateCommand> Agent::apply(std::vector<tUpdateCommand> commands) {
    tApplyOptions options;
    options.stopAtFailure = true;
    options.ended = [this](const tUpdateCommand& c) {
        uint8_t mac[6];
        VaxoParseMac(c.mac, mac);
        // Only a command that succeeded changes the kept device record; a failed one is reported
        // and leaves the record as it was.
        if (c.result == 0)
            session_.changeDevice(mac, [&c](tDeviceInfo& d) { VaxoKeepCommand(c, d); });
        report(c.tx ? "tx" : "rx", c.mac, VaxoUpdateFieldName(c.field), c.value, c.result,
               c.result == 0 ? std::string() : CauseOf(c));
    };
    // Cuts the list to the count returned: if that is 3 of 5, the last two commands are not in the
    // reply.
    commands.resize(VaxoApplyCommands(commands, options));
    for (tUpdateCommand& c : commands)
        if (c.result != 0) c.cause = CauseOf(c);
    // Checked once after the whole batch, not after each command, so the modes passed through on
    // the way are not announced from here.
    noteActiveMode();
    return commands;
}

std::optional<std::string> Agent::noteActiveMode() {
    const auto snapshot = session_.snapshot();
    // Held through the publish below, so active-mode events leave in the order in which active_
    // changed. The hub's lock is taken inside this one, never the other way round.
    std::lock_guard<std::mutex> lock(activeMutex_);
    // Dashboards poll the modes: a snapshot's rows are put in order once.
    if (snapshot->version != activeVersion_ || activeKey_.empty()) {
        activeKey_ = VaxoRoutingKey(*snapshot->tx, *snapshot->rx);
        activeVersion_ = snapshot->version;
    }
    // Looked up on every call; only the key is kept between calls. An event goes out only when the
    // answer differs from the last, with null when no mode matches.
    std::optional<std::string> now = activeFinder_.find(activeKey_);
    if (now != active_) {
        active_ = now;
        Json event;
        event["active"] = now ? Json(*now) : Json(nullptr);
        events_.publish("active-mode", event);
    }
    return now;
}

void Agent::report(const char* kind, const std::string& mac, const std::string& field,
                   const std::string& value, int result, const std::string& cause) {
    Json event;
    event["kind"] = kind;
    event["mac"] = mac;
    event["field"] = field;
    event["value"] = value;
    event["ok"] = result == 0;
    if (result != 0) event["error"] = cause;
    events_.publish("command", event);
}

ServedAgent::ServedAgent(const AgentOptions& options, const std::string& host)
    : agent(options), server(options) {
    // The routes are set before the serving thread starts, since the server calls them without a
    // check.
    agent.serve(server);
    port = server.bind(host, 0);
    // A negative port means the bind failed: no thread is started, and the destructor finds
    // nothing to join.
    if (port >= 0) serving_ = std::thread([this] { server.run(); });
}

ServedAgent::~ServedAgent() {
    agent.shutdown();
    server.stop();
    // The thread uses server, so it must end before the members are destroyed. Its run also waits
    // for routes under way, so this can take as long as the slowest of them.
    if (serving_.joinable()) serving_.join();
}

}  // namespace vaxoagent
