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
    reply.body["detail"] = std::move(detail);
    return reply;
}

// --- events ---

std::shared_ptr<Events::Client> Events::subscribe() {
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
    const std::string text = "event: " + event + "\ndata: " + vaxojson::JsonText(data) + "\n\n";
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& client : clients_) {
        if (client->dropped) continue;
        if (client->pending.size() >= kClientBuffer) {
            client->dropped = true;
            client->pending.clear();
        } else {
            client->pending.push_back(text);
        }
        if (client->wake) client->wake();
    }
}

void Events::watch(Client& client, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    client.wake = std::move(wake);
    if (client.dropped || !client.pending.empty()) client.wake();
}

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

// --- the agent ---

namespace {

Json ListJson(const std::vector<tDeviceInfo>& list) {
    Json devices = Json::array();
    for (const auto& d : list) devices.push_back(vaxojson::DeviceJson(d));
    return devices;
}

Json DevicesJson(const std::vector<tDeviceInfo>& tx, const std::vector<tDeviceInfo>& rx,
                 const std::vector<tMacConflict>& conflicts, const std::string& scannedAt) {
    Json json;
    json["scannedAt"] = scannedAt.empty() ? Json(nullptr) : Json(scannedAt);
    json["tx"] = ListJson(tx);
    json["rx"] = ListJson(rx);
    json["conflicts"] = vaxojson::ConflictsJson(conflicts);
    return json;
}

}  // namespace

Agent::Agent(const AgentOptions& options)
    : options_(options),
      store_(options.modeFile.empty() ? ZD_Xml_Parse::DefaultPath() : options.modeFile),
      events_(options.eventsLimit) {
    session_.setQueueLimit(options.queueLimit);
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

void Agent::shutdown() {
    VaxoRequestScanStop(&scanStop_);
    events_.close();
    session_.close();
}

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
    events_.publish("scan-started", Json::object());
    std::vector<tDeviceInfo> tx, rx;
    VaxoScanLists(options_.scanSeconds, &scanStop_, &tx, &rx);
    std::vector<tMacConflict> conflicts = VaxoCopyMacConflicts();
    Json counts;
    counts["tx"] = tx.size();
    counts["rx"] = rx.size();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tx_ = std::move(tx);
        rx_ = std::move(rx);
        conflicts_ = std::move(conflicts);
        scannedAt_ = VaxoNowText("%Y-%m-%dT%H:%M:%SZ", true);
        devicesText_.reset();
        counts["scannedAt"] = scannedAt_;
    }
    events_.publish("scan-finished", counts);
}

Json Agent::devicesJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    return DevicesJson(tx_, rx_, conflicts_, scannedAt_);
}

bool Agent::scanned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !scannedAt_.empty();
}

std::shared_ptr<const std::string> Agent::devicesText() {
    // Dashboards poll this; made afresh (or copied) for each of them it would keep the lists
    // locked (and a core busy) most of the time.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!devicesText_)
        devicesText_ = std::make_shared<const std::string>(
            vaxojson::JsonText(DevicesJson(tx_, rx_, conflicts_, scannedAt_)));
    return devicesText_;
}

void Agent::lists(std::vector<tDeviceInfo>* tx, std::vector<tDeviceInfo>* rx) {
    std::lock_guard<std::mutex> lock(mutex_);
    *tx = tx_;
    *rx = rx_;
}

void Agent::setLists(std::vector<tDeviceInfo> tx, std::vector<tDeviceInfo> rx) {
    std::lock_guard<std::mutex> lock(mutex_);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
    devicesText_.reset();
}

void Agent::updateDevice(const uint8_t mac[6], const std::function<void(tDeviceInfo&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    devicesText_.reset();
    for (auto* list : {&tx_, &rx_})
        for (auto& d : *list)
            if (std::memcmp(d.macAddress, mac, 6) == 0) change(d);
}

int Agent::command(const char* kind, const uint8_t mac[6], const std::string& field,
                   const std::string& value, const std::function<int()>& send, std::string* cause,
                   const std::function<void(tDeviceInfo&)>& keep) {
    const int result = send();
    if (result != 0) {
        const std::string text = VaxoLastErrorText();
        *cause = text.empty() ? std::string("no answer or refused") : text;
    } else {
        updateDevice(mac, keep);
    }
    report(kind, VaxoMacText(mac), field, value, result, *cause);
    return result;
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
    agent.serve(server);
    port = server.bind(host, 0);
    if (port >= 0) serving_ = std::thread([this] { server.run(); });
}

ServedAgent::~ServedAgent() {
    agent.shutdown();
    server.stop();
    if (serving_.joinable()) serving_.join();
}

}  // namespace vaxoagent
