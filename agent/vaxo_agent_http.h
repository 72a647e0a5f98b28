// vaxo-agent's HTTP server: event-driven, so a connection that waits (for its client, or for a
// device operation) holds no thread. Every request must arrive whole within a deadline, a kept
// connection is closed once idle too long, and connections are capped per client address and
// in all, so no client, however slow or many its connections, can keep the API from answering.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vaxoagent {

struct AgentOptions;

bool EqualsIgnoringCase(const std::string& a, const std::string& b);

// One request as the routes see it: its header names compare in any case.
struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // without the query
    std::string body;
    std::vector<std::string> matches;  // the whole path, then each parameter of its route
    std::vector<std::pair<std::string, std::string>> headers;
    std::map<std::string, std::string> params;  // the query, decoded

    bool has_header(const std::string& name) const;
    // The first value of that header; empty when absent.
    std::string get_header_value(const std::string& name) const;
    std::string get_param_value(const std::string& name) const;
};

// What goes on after the head of a streamed reply (as chunks), until it ends or the client
// goes: `watch` is given what to call whenever there is more to take (from any thread),
// `take` hands over all that waits and is false once the stream has ended, and `end` is called
// once when the connection closes.
struct Stream {
    std::function<void(std::function<void()>)> watch;
    std::function<bool(std::string*)> take;
    std::function<void()> end;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType;
    std::shared_ptr<const std::string> body;  // shared: a large kept text is never copied
    std::shared_ptr<Stream> stream;           // set: the body is this stream instead

    void set_header(const std::string& name, const std::string& value);
    void set_content(std::string text, const std::string& type);
    void set_content(std::shared_ptr<const std::string> text, const std::string& type);
};

class Server {
  public:
    using Handler = std::function<void(Request&, Response&)>;
    // The reply to a request the server refuses itself (bad framing, too large, too many
    // connections): its status and what went wrong.
    using Refusal = std::function<Response(int status, const std::string& error)>;

    explicit Server(const AgentOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Every request goes to `handler`, on a thread of its own pool, never on the threads that
    // move bytes: a handler may wait for a device. Those `quick` says never wait are handled
    // at once where they were read.
    void handle(Handler handler, Refusal refusal, std::function<bool(const Request&)> quick = {});
    // Listens on HOST:PORT (port 0: any free one); the port bound, or -1.
    int bind(const std::string& host, int port);
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // Whether `name` (a Host header's, without its port) is the address listened on: as given,
    // as bound, or, listening on every address, a literal address of this machine (a literal
    // cannot be pointed elsewhere, as a name can).
    bool isOwnAddress(const std::string& name);
    // Serves until stop(); a stop() that came first makes it return at once.
    void run();
    void stop();

    // Connections open now (for the benchmarks' figures).
    size_t connections();

    class Connection;

  private:
    friend class Connection;
    struct Io;
    void release(Connection* connection, const std::string& address);
    void accept();

    const size_t maxConnections_, maxPerClient_, handlerThreads_;
    const int requestSeconds_, idleSeconds_;
    std::string host_, bound_;
    bool anyAddress_ = false;
    int port_ = -1;
    std::vector<std::string> machineAddresses_;  // when listening on every address
    std::chrono::steady_clock::time_point addressesRead_;
    Handler handler_;
    Refusal refusal_;
    std::function<bool(const Request&)> quick_;
    std::mutex mutex_;  // the counts and the open connections
    std::unordered_map<std::string, size_t> perAddress_;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> open_;
    std::unique_ptr<Io> io_;
};

}  // namespace vaxoagent
