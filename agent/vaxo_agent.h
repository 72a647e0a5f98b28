// vaxo-agent: the matrix served over HTTP. One worker thread owns every device operation; the
// routes queue operations for it and wait for their replies; an events hub fans out what
// happens to every Server-Sent Events client.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/vaxo_agent_http.h"
#include "common/vaxo_json.h"
#include "control/vaxo_device_ops.h"
#include "control/vaxo_device_session.h"
#include "protocol/vaxo_protocol.h"

namespace vaxoagent {

using Json = vaxojson::Json;

// An HTTP reply: its status and JSON body.
struct Reply {
    int status = 200;
    Json body = Json::object();
};

// `{"error": error, "detail": detail}` with its status.
Reply ErrorReply(int status, const std::string& error, Json detail = nullptr);

// Every event goes to every connected client. A client that reads too slowly (or has gone)
// is dropped once its buffer is full, so nobody publishing ever waits for it.
class Events {
  public:
    struct Client {
        std::deque<std::string> pending;
        bool dropped = false;
        std::function<void()> wake;  // told of every change; it must not call the hub back
    };
    static constexpr size_t kClientBuffer = 256;

    // At most `limit` clients at once, so open streams never take every connection.
    explicit Events(size_t limit = SIZE_MAX) : limit_(limit) {}
    // Null when `limit` clients are connected already.
    std::shared_ptr<Client> subscribe();
    void unsubscribe(const std::shared_ptr<Client>& client);
    void publish(const std::string& event, const Json& data);
    // `wake` is called whenever there is something to take (at once when there is already).
    void watch(Client& client, std::function<void()> wake);
    // Every event waiting for the client, as SSE text, appended to `text`. False once the
    // client was dropped or the hub closed.
    bool take(Client& client, std::string* text);
    void close();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Client>> clients_;
    bool closed_ = false;
    const size_t limit_;
};

struct AgentOptions {
    std::string modeFile;  // empty: the default mode file
    int rescanSeconds = 60;
    int scanSeconds = 3;
    size_t queueLimit = 32;
    size_t eventsLimit = 64;  // events clients at once; past it 503
    std::string token;        // empty: no token asked for
    // Names a request's Host may give beside the listen address and localhost.
    std::vector<std::string> allowHosts;
    // Connections at once, in all and from one client address; past them 503.
    size_t maxConnections = 1024;
    size_t maxPerClient = 32;
    int requestSeconds = 10;  // for a request's head and body, from its first byte
    int idleSeconds = 30;     // a kept connection's wait for its next request
};

// A route of the API as the OpenAPI document names it ("/devices/{mac}"), under /api/v1.
struct RouteInfo {
    const char* method;
    const char* path;
};
const std::vector<RouteInfo>& AgentRoutes();
// The OpenAPI document, compiled in.
const char* AgentOpenApi();

// A file of the routing page, compiled in: its path under / and its text.
struct PageFile {
    const char* path;
    const char* text;
};
const std::vector<PageFile>& AgentPageFiles();

class Agent {
  public:
    explicit Agent(const AgentOptions& options);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Routes every request: the Host, Origin, token and body checks, then the routes, with
    // JSON error bodies.
    void serve(Server& server);
    // Stops a running scan, closes the events stream and the worker.
    void shutdown();

    // --- used by the routes (vaxo_agent_api.cpp) ---

    // Runs `operation` on the worker and waits for its reply; 503 when the queue is full.
    Reply call(std::function<Reply()> operation);
    // A scan on the worker: events, the kept lists and their time.
    void scan();
    // Both kept lists, the MACs the last scan heard from two senders and the scan time.
    Json devicesJson();
    // Whether a scan has ended since the agent started.
    bool scanned();
    // The same as JSON text, made once for every read until the lists change.
    std::shared_ptr<const std::string> devicesText();
    // Copies of the kept lists, taken together.
    void lists(std::vector<tDeviceInfo>* tx, std::vector<tDeviceInfo>* rx);
    // Changes the kept record with this MAC, if any (under the lists' lock).
    void updateDevice(const uint8_t mac[6], const std::function<void(tDeviceInfo&)>& change);
    void setLists(std::vector<tDeviceInfo> tx, std::vector<tDeviceInfo> rx);
    // Sends one command on the worker and tells the events stream; `cause` gets why it failed.
    // A command the device took is first written into the kept record by `keep`, so whoever
    // reads the devices on hearing of it sees the change.
    int command(const char* kind, const uint8_t mac[6], const std::string& field,
                const std::string& value, const std::function<int()>& send, std::string* cause,
                const std::function<void(tDeviceInfo&)>& keep);
    // Tells the events stream of a command already sent.
    void report(const char* kind, const std::string& mac, const std::string& field,
                const std::string& value, int result, const std::string& cause);

    Events& events() { return events_; }
    ZD_Xml_Parse& store() { return store_; }
    std::mutex& storeMutex() { return storeMutex_; }
    const AgentOptions& options() const { return options_; }

  private:
    AgentOptions options_;
    std::mutex mutex_;  // the kept lists and their time
    std::vector<tDeviceInfo> tx_, rx_;
    std::vector<tMacConflict> conflicts_;  // of the last scan
    std::string scannedAt_;
    std::shared_ptr<const std::string> devicesText_;  // null: to be made again
    std::mutex storeMutex_;
    ZD_Xml_Parse store_;
    Events events_;
    tScanControl scanStop_;
    // The one thread that talks to devices: requests' operations in order and, between them,
    // a scan every rescanSeconds. Last: it starts once the rest is made.
    VaxoDeviceSession session_;
};

// An agent served from this process on a thread of its own, as the program serves it (for the
// benchmarks); `port` is -1 when HOST could not be listened on.
struct ServedAgent {
    ServedAgent(const AgentOptions& options, const std::string& host);
    ~ServedAgent();
    Agent agent;
    Server server;
    int port = -1;

  private:
    std::thread serving_;
};

}  // namespace vaxoagent
