// vaxo-agent: the matrix served over HTTP. One worker thread owns every device operation; HTTP
// threads queue operations for it and wait for their replies; an events hub fans out what
// happens to every Server-Sent Events client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vaxo_device_ops.h"
#include "vaxo_protocol.h"
#include "vaxoctl_json.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vaxoagent {

using Json = vaxoctl::Json;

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
        std::condition_variable wake;
    };
    static constexpr size_t kClientBuffer = 256;

    // At most `limit` clients at once: each holds one of the server's threads while connected.
    explicit Events(size_t limit = SIZE_MAX) : limit_(limit) {}
    // Null when `limit` clients are connected already.
    std::shared_ptr<Client> subscribe();
    void unsubscribe(const std::shared_ptr<Client>& client);
    void publish(const std::string& event, const Json& data);
    // The client's next event as SSE text; empty after `timeout` without one. False once the
    // client was dropped or the hub closed.
    bool next(Client& client, std::string* text, std::chrono::milliseconds timeout);
    void close();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Client>> clients_;
    bool closed_ = false;
    const size_t limit_;
};

// The one thread that talks to devices: runs queued jobs in order and, between them, a scan
// every `rescanSeconds` (0: never on its own).
class Worker {
  public:
    Worker(size_t limit, int rescanSeconds, std::function<void()> scan);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // False when `limit` jobs already wait: the job is dropped.
    bool submit(std::function<void()> job);
    // Ends after the job in flight; jobs still waiting are dropped.
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    const size_t limit_;
    const int rescanSeconds_;
    std::function<void()> scan_;
    std::thread thread_;
};

struct AgentOptions {
    std::string modeFile;  // empty: the default mode file
    int rescanSeconds = 60;
    int scanSeconds = 3;
    size_t queueLimit = 32;
    size_t eventsLimit = 64;  // events clients at once; past it 503
    std::string token;        // empty: no token asked for
};

// Sets the HTTP server up as the agent serves (its threads, its connections) and binds it to
// HOST:PORT (port 0: any free one). The port bound, or -1.
int BindServer(httplib::Server& server, const AgentOptions& options, const std::string& host,
               int port);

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

    // Registers every route, the token check, the body limit and the JSON error pages.
    void serve(httplib::Server& server);
    // Stops a running scan, closes the events stream and the worker.
    void shutdown();

    // --- used by the routes (vaxo_agent_api.cpp) ---

    // Runs `operation` on the worker and waits for its reply; 503 when the queue is full.
    Reply call(std::function<Reply()> operation);
    // A scan on the worker: events, the kept lists and their time.
    void scan();
    // Both kept lists and the scan time.
    Json devicesJson();
    // The same as JSON text, made once for every read until the lists change.
    std::string devicesText();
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
    std::string scannedAt_;
    std::string devicesText_;  // empty: to be made again
    std::mutex storeMutex_;
    ZD_Xml_Parse store_;
    Events events_;
    tScanControl scanStop_;
    Worker worker_;
};

}  // namespace vaxoagent
