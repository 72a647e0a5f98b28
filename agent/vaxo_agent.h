// vaxo-agent: the matrix served over HTTP. The device session's one worker runs every device
// operation; the routes queue operations for it and wait for their replies, and read the lists
// from the session's snapshot; an events hub fans out what happens to every Server-Sent Events
// client.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/vaxo_agent_http.h"
#include "common/vaxo_json.h"
#include "control/vaxo_active_mode.h"
#include "control/vaxo_device_ops.h"
#include "control/vaxo_device_session.h"
#include "protocol/vaxo_address.h"
#include "protocol/vaxo_error.h"
#include "protocol/vaxo_types.h"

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

// What GET /api/v1/devices sends for a snapshot, as one JSON document.
Json DevicesJson(const VaxoDeviceSnapshot& snapshot);

// The text of DevicesJson, made once per snapshot and shared by every read of it. Each
// device's part is kept: a new snapshot makes again only the parts of records that changed
// (none of a list it shares with the snapshot before), then joins them.
class DevicesText {
  public:
    // The text of `snapshot`, or of a newer one already made.
    std::shared_ptr<const std::string> of(
        const std::shared_ptr<const VaxoDeviceSnapshot>& snapshot);
    // Device parts made so far, for the tests and the benchmarks.
    size_t partsMade();

  private:
    struct Parts {
        VaxoDeviceSnapshot::List list;  // the records the parts were made of
        std::vector<std::string> parts;
    };
    void remake(const VaxoDeviceSnapshot::List& list, Parts* kept);

    std::mutex mutex_;
    std::shared_ptr<const VaxoDeviceSnapshot> made_;  // the snapshot of text_
    std::shared_ptr<const std::string> text_;
    Parts tx_, rx_;
    size_t partsMade_ = 0;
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

class Agent : private VaxoSessionObserver {
  public:
    explicit Agent(const AgentOptions& options);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Routes every request: the Host, Origin, token and body checks, then the routes, with
    // JSON error bodies.
    void serve(Server& server);
    // Closes the events stream and the session (which stops a scan under way).
    void shutdown();

    // --- used by the routes (vaxo_agent_api.cpp) ---

    // Runs `operation` on the worker and waits for its reply; 503 when the queue is full.
    Reply call(std::function<Reply()> operation);
    // The scan of the options' length, run on the worker from an operation; its events come
    // from the session.
    void scan();
    // Whether a scan has ended since the agent started.
    bool scanned();
    // GET /api/v1/devices of the current snapshot, made once for every read of it.
    std::shared_ptr<const std::string> devicesText();
    // The lists as the last scan left them and every change since; never null.
    std::shared_ptr<const VaxoDeviceSnapshot> snapshot() { return session_.snapshot(); }
    VaxoDeviceSession& session() { return session_; }
    // On the worker: sends one device's fields in their order through the one by-MAC sequence,
    // ending at the first the device refuses, and tells the events stream of each. A command
    // the device took is first written into the snapshot, so whoever reads the devices on
    // hearing of it sees the change. Returns the commands that ended (a refused one last, its
    // cause filled in).
    std::vector<tUpdateCommand> apply(std::vector<tUpdateCommand> commands);
    // Tells the events stream of a command already sent.
    void report(const char* kind, const std::string& mac, const std::string& field,
                const std::string& value, int result, const std::string& cause);

    // The stored mode the snapshot's routing equals, found again (the snapshot or the file may
    // have changed); the events stream hears "active-mode" whenever it differs from the last
    // one found. Any thread.
    std::optional<std::string> noteActiveMode();

    Events& events() { return events_; }
    ZD_Xml_Parse& store() { return store_; }
    std::mutex& storeMutex() { return storeMutex_; }
    const AgentOptions& options() const { return options_; }

  private:
    void scanStarted(int seconds) override;
    void scanFinished(const VaxoScanResult& result) override;

    AgentOptions options_;
    DevicesText devicesText_;
    std::mutex storeMutex_;
    ZD_Xml_Parse store_;
    Events events_;
    // The active mode: its finder, the key of the snapshot it was last asked about, and the
    // last answer (none before the first scan).
    std::mutex activeMutex_;
    VaxoActiveModeFinder activeFinder_{store_};
    uint64_t activeVersion_ = 0;
    tRoutingKey activeKey_;
    std::optional<std::string> active_;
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
