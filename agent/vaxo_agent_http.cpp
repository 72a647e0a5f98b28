// vaxo-agent's HTTP server on Asio: a few threads move the bytes of every connection, each
// connection's steps in turn on its own strand; the routes run on a pool of their own and post
// their replies back. Requests are parsed by Beast, whose limits give 413 for any body over
// 64 KiB (chunked ones too) and 400 for a bad Content-Length, and whose buffer keeps what a
// client sent ahead, so pipelined requests are answered one after another.
#include "agent/vaxo_agent_http.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdio>
#include <optional>
#include <thread>

#include "agent/vaxo_agent.h"

namespace vaxoagent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxHead = 16 * 1024;
// How long a reply may take to be taken by its client, and what is left of a closing
// connection may take to drain.
constexpr int kWriteSeconds = 30;
constexpr int kDrainSeconds = 1;

// %XX decoded; in a query, '+' is a space as well.
std::string Decoded(const std::string& text, bool query) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(query && text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

void ParseTarget(Request* request) {
    const size_t question = request->target.find('?');
    request->path = Decoded(request->target.substr(0, question), false);
    if (question == std::string::npos) return;
    const std::string query = request->target.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string item = query.substr(start, end - start);
        const size_t equals = item.find('=');
        if (!item.empty())
            request->params.emplace(Decoded(item.substr(0, equals), true),
                                    equals == std::string::npos
                                        ? std::string()
                                        : Decoded(item.substr(equals + 1), true));
        start = end + 1;
    }
}

std::string Text(beast::string_view view) {
    return std::string(view.data(), view.size());
}

std::string Reason(int status) {
    if (status == 421) return "Misdirected Request";  // newer than this Beast's table
    return Text(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
}

}  // namespace

// --- the request and reply ---

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool Request::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return EqualsIgnoringCase(header.first, name); });
}

std::string Request::get_header_value(const std::string& name) const {
    for (const auto& header : headers)
        if (EqualsIgnoringCase(header.first, name)) return header.second;
    return "";
}

std::string Request::get_param_value(const std::string& name) const {
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
}

void Response::set_content(std::string text, const std::string& type) {
    set_content(std::make_shared<const std::string>(std::move(text)), type);
}

void Response::set_content(std::shared_ptr<const std::string> text, const std::string& type) {
    body = std::move(text);
    contentType = type;
}

// --- the server ---

struct Server::Io {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    asio::steady_timer retry{context};  // accepting again after running out of descriptors
    std::optional<asio::thread_pool> handlers;
};

// One client's connection: its requests one at a time, each read whole within the request
// deadline, then handed to the pool, then its reply written; between requests the connection
// may wait for the idle limit.
class Server::Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Server& server, tcp::socket socket, std::string address)
        : server_(server), socket_(std::move(socket)), address_(std::move(address)) {}

    ~Connection() {
        endStream();
        if (admitted_) server_.release(this, address_);
    }

    void start(bool admitted) {
        admitted_ = admitted;
        beast::error_code ignored;
        // A reply goes out as its head then its body: without this the body waits for the
        // client's delayed acknowledgement, some 40 ms.
        socket_.socket().set_option(tcp::no_delay(true), ignored);
        // A reply may be sent at once from a route's thread (sendNow), which must never block.
        socket_.socket().non_blocking(true, ignored);
        if (!admitted)
            return refuse(503, "too many connections: from this address or in all; try again");
        // The first request's deadline runs from the connection: a client that connects and
        // says nothing is closed as soon as one that talks too slowly.
        socket_.expires_after(std::chrono::seconds(server_.requestSeconds_));
        waitForRequest(false);
    }

    // Once: the stream is left (the events hub forgets the client).
    void endStream() {
        if (!stream_) return;
        if (stream_->end) stream_->end();
        stream_.reset();
    }

  private:
    // Requests a client sent ahead are already in the buffer; otherwise the connection waits
    // for the next, up to the idle limit.
    void waitForRequest(bool kept) {
        if (buffer_.size() > 0) return readHead(kept);
        if (kept) socket_.expires_after(std::chrono::seconds(server_.idleSeconds_));
        socket_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this(), kept](beast::error_code ec, size_t n) {
                                    if (ec) return;  // gone, or idle too long
                                    self->buffer_.commit(n);
                                    self->readHead(kept);
                                });
    }

    void readHead(bool resetDeadline) {
        if (resetDeadline) socket_.expires_after(std::chrono::seconds(server_.requestSeconds_));
        parser_.emplace();
        parser_->header_limit(kMaxHead);
        parser_->body_limit(kMaxBody);
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec) return self->readFailed(ec);
                                    self->readBody();
                                });
    }

    void readBody() {
        if (parser_->is_done()) return dispatch();
        auto self = shared_from_this();
        auto read = [self] {
            http::async_read(self->socket_, self->buffer_, *self->parser_,
                             [self](beast::error_code ec, size_t) {
                                 if (ec) return self->readFailed(ec);
                                 self->dispatch();
                             });
        };
        if (!EqualsIgnoringCase(Text(parser_->get()[http::field::expect]), "100-continue"))
            return read();
        // curl waits a second for this before it sends a larger body.
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(kContinue),
                          [self, read](beast::error_code ec, size_t) {
                              if (!ec) read();
                          });
    }

    void readFailed(beast::error_code ec) {
        if (ec == http::error::body_limit) return refuse(413, "the request body is over 64 KiB");
        if (ec == http::error::header_limit)
            return refuse(431, "the request's head is over 16 KiB");
        // The client left, between requests or in the middle of one, or ran out of time.
        if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
            ec.category() != http::make_error_code(http::error::bad_target).category())
            return;
        refuse(400, "the request was not understood");
    }

    void dispatch() {
        socket_.expires_never();
        auto& message = parser_->get();
        Request request;
        request.method = Text(message.method_string());
        request.target = Text(message.target());
        request.body = std::move(message.body());
        for (const auto& field : message)
            request.headers.emplace_back(Text(field.name_string()), Text(field.value()));
        ParseTarget(&request);
        // A HEAD is answered as its GET, without the body.
        headOnly_ = request.method == "HEAD";
        if (headOnly_) request.method = "GET";
        keepAlive_ = message.keep_alive();
        http10_ = message.version() < 11;
        // What never waits is answered here, without two hand-overs between threads.
        if (server_.quick_ && server_.quick_(request)) return reply(respond(request));
        asio::post(server_.io_->handlers->get_executor(), [self = shared_from_this(),
                                                           request = std::move(request)]() mutable {
            self->prepare(self->respond(request));
            const size_t sent = self->sendNow();
            asio::post(self->socket_.get_executor(), [self, sent] { self->writeRest(sent); });
        });
    }

    Response respond(Request& request) {
        Response response;
        try {
            server_.handler_(request, response);
        } catch (const std::exception& e) {
            response = server_.refusal_(500, std::string("the agent failed: ") + e.what());
        }
        return response;
    }

    void refuse(int status, const std::string& error) {
        keepAlive_ = false;
        headOnly_ = false;
        reply(server_.refusal_(status, error));
    }

    void reply(Response response) {
        prepare(std::move(response));
        writeRest(0);
    }

    // The head of the reply made, its body and stream kept until written.
    void prepare(Response response) {
        head_ =
            "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) head_ += name + ": " + value + "\r\n";
        if (!response.contentType.empty())
            head_ += "Content-Type: " + response.contentType + "\r\n";
        stream_ = std::move(response.stream);
        if (headOnly_) endStream();
        if (stream_) {
            // Streamed in chunks (an HTTP/1.0 client gets the text as it comes) until the
            // connection closes.
            chunked_ = !http10_;
            if (chunked_) head_ += "Transfer-Encoding: chunked\r\n";
            keepAlive_ = false;
        } else {
            head_ +=
                "Content-Length: " + std::to_string(response.body ? response.body->size() : 0) +
                "\r\n";
        }
        if (!keepAlive_)
            head_ += "Connection: close\r\n";
        else if (http10_)
            head_ += "Connection: keep-alive\r\n";
        head_ += "\r\n";
        body_ = headOnly_ ? nullptr : std::move(response.body);
    }

    // What of the head and body is left once `sent` bytes have gone.
    std::vector<asio::const_buffer> unsent(size_t sent) const {
        std::vector<asio::const_buffer> left;
        const asio::const_buffer parts[2] = {
            asio::buffer(head_),
            body_ ? asio::const_buffer(asio::buffer(*body_)) : asio::const_buffer()};
        for (asio::const_buffer part : parts) {
            const size_t skip = std::min(sent, part.size());
            sent -= skip;
            if (part.size() > skip) left.push_back(part + skip);
        }
        return left;
    }

    // On a route's thread, while the connection does nothing else: as much of the reply as the
    // socket takes now, without blocking. Queued behind every connection the I/O threads have
    // ready instead, a reply waits as long again as its request did when many clients read at
    // once. The bytes sent.
    size_t sendNow() {
        if (stream_) return 0;
        beast::error_code ec;
        const size_t sent = socket_.socket().write_some(unsent(0), ec);
        return ec ? 0 : sent;
    }

    // The rest of the reply after `sent` bytes, then the next request, the stream or the close.
    void writeRest(size_t sent) {
        const std::vector<asio::const_buffer> left = unsent(sent);
        if (left.empty()) return written();
        socket_.expires_after(std::chrono::seconds(kWriteSeconds));
        asio::async_write(socket_, left, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->body_.reset();
                return;
            }
            self->written();
        });
    }

    void written() {
        body_.reset();
        if (stream_) return startStream();
        if (keepAlive_) return waitForRequest(true);
        close();
    }

    // Sends what it has to say, then reads (and drops) what the client still sends for a
    // moment: closed at once, a connection with unread bytes is reset, and the client may lose
    // the reply it has not read yet.
    void close() {
        beast::error_code ignored;
        socket_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        socket_.expires_after(std::chrono::seconds(kDrainSeconds));
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(scrap_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (!ec) self->drain();
                                });
    }

    // --- a streamed reply ---

    void startStream() {
        // The read that watches the client is started first, so it has no deadline: those set
        // for each write apply to that write alone.
        socket_.expires_never();
        watchClient();
        std::weak_ptr<Connection> weak = shared_from_this();
        // Called under the hub's lock: it only posts, so nothing here ever takes the lock back.
        stream_->watch([weak, executor = socket_.get_executor()] {
            asio::post(executor, [weak] {
                if (auto self = weak.lock()) self->pump();
            });
        });
        pump();
    }

    // Nothing more is expected from the client: a read that ends says it has gone.
    void watchClient() {
        socket_.async_read_some(asio::buffer(scrap_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (!ec) return self->watchClient();
                                    self->ended_ = true;
                                    beast::error_code ignored;
                                    self->socket_.socket().close(ignored);
                                });
    }

    void pump() {
        if (writing_ || ended_ || !stream_) return;
        std::string text;
        const bool alive = stream_->take(&text);
        if (text.empty() && alive) return;
        chunk_.clear();
        if (!text.empty()) {
            if (chunked_) {
                char size[24];
                std::snprintf(size, sizeof size, "%zx\r\n", text.size());
                chunk_ = size + text + "\r\n";
            } else {
                chunk_ = std::move(text);
            }
        }
        if (!alive) {
            ended_ = true;
            if (chunked_) chunk_ += "0\r\n\r\n";
        }
        writing_ = true;
        // A client that takes nothing for this long is closed; the hub has dropped it already.
        socket_.expires_after(std::chrono::seconds(kWriteSeconds));
        asio::async_write(socket_, asio::buffer(chunk_),
                          [self = shared_from_this(), alive](beast::error_code ec, size_t) {
                              self->writing_ = false;
                              if (ec) return;
                              // Closed at once: the read watching the client is still under
                              // way, and the client sends nothing that could be lost.
                              beast::error_code ignored;
                              if (alive)
                                  self->pump();
                              else
                                  self->socket_.socket().close(ignored);
                          });
    }

    Server& server_;
    beast::tcp_stream socket_;
    const std::string address_;
    bool admitted_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = false, headOnly_ = false, http10_ = false;
    std::string head_;
    std::shared_ptr<const std::string> body_;
    std::shared_ptr<Stream> stream_;
    bool chunked_ = true, writing_ = false, ended_ = false;
    std::string chunk_;
    char scrap_[512];
};

Server::Server(const AgentOptions& options)
    : maxConnections_(options.maxConnections),
      maxPerClient_(options.maxPerClient),
      // Every route that may wait for the worker (the one it runs and those queued), and room
      // for those that do not wait (reads of the kept lists, refusals).
      handlerThreads_(options.queueLimit + 1 + 4),
      requestSeconds_(options.requestSeconds),
      idleSeconds_(options.idleSeconds),
      io_(std::make_unique<Io>()) {
    io_->handlers.emplace(handlerThreads_);
}

Server::~Server() {
    stop();
    if (io_->handlers) io_->handlers->join();
    // Connections still open go with the context, after the pool that may refer to them.
    io_->handlers.reset();
    io_.reset();
}

void Server::handle(Handler handler, Refusal refusal, std::function<bool(const Request&)> quick) {
    handler_ = std::move(handler);
    refusal_ = std::move(refusal);
    quick_ = std::move(quick);
}

int Server::bind(const std::string& host, int port) {
    beast::error_code ec;
    tcp::resolver resolver(io_->context);
    const auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec || found.empty()) return -1;
    // Prefer IPv4 ("localhost" gives both).
    tcp::endpoint endpoint = found.begin()->endpoint();
    for (const auto& entry : found)
        if (entry.endpoint().address().is_v4()) {
            endpoint = entry.endpoint();
            break;
        }
    auto& acceptor = io_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    // Dashboards that connect at once would overflow a short backlog and wait a second for
    // their connection to be retried.
    if (!ec) acceptor.listen(SOMAXCONN, ec);
    if (ec) {
        acceptor.close(ec);
        return -1;
    }
    // Room for every connection allowed, beside the files and sockets of the agent itself.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(maxConnections_) + 256;
        if (files.rlim_cur < wanted) {
            files.rlim_cur = std::min(wanted, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    host_ = host;
    port_ = acceptor.local_endpoint().port();
    bound_ = acceptor.local_endpoint().address().to_string();
    anyAddress_ = acceptor.local_endpoint().address().is_unspecified();
    accept();
    return port_;
}

void Server::accept() {
    io_->acceptor.async_accept(
        asio::make_strand(io_->context), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !io_->acceptor.is_open()) return;
            if (ec) {
                // Out of descriptors, most likely: try again in a moment, not in a busy loop.
                io_->retry.expires_after(std::chrono::milliseconds(50));
                io_->retry.async_wait([this](beast::error_code) { accept(); });
                return;
            }
            beast::error_code ignored;
            const std::string address = socket.remote_endpoint(ignored).address().to_string();
            auto connection = std::make_shared<Connection>(*this, std::move(socket), address);
            bool admitted = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                size_t& fromThere = perAddress_[address];
                admitted = open_.size() < maxConnections_ && fromThere < maxPerClient_;
                if (admitted) {
                    ++fromThere;
                    open_.emplace(connection.get(), connection);
                } else if (fromThere == 0) {
                    perAddress_.erase(address);
                }
            }
            connection->start(admitted);
            accept();
        });
}

void Server::release(Connection* connection, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(connection);
    const auto found = perAddress_.find(address);
    if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
}

bool Server::isOwnAddress(const std::string& name) {
    if (EqualsIgnoringCase(name, host_) || name == bound_) return true;
    if (!anyAddress_) return false;
    beast::error_code ec;
    const auto literal = asio::ip::make_address(name, ec);
    if (ec) return false;
    const std::string address = literal.to_string();
    std::lock_guard<std::mutex> lock(mutex_);
    // Read again now and then: DHCP may give this machine another address while it runs.
    const auto now = std::chrono::steady_clock::now();
    if (now - addressesRead_ > std::chrono::seconds(2)) {
        addressesRead_ = now;
        machineAddresses_.clear();
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (const ifaddrs* i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr) continue;
                char text[INET6_ADDRSTRLEN] = "";
                if (i->ifa_addr->sa_family == AF_INET)
                    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr,
                              text, sizeof text);
                else if (i->ifa_addr->sa_family == AF_INET6)
                    inet_ntop(AF_INET6,
                              &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                              sizeof text);
                if (text[0]) machineAddresses_.push_back(text);
            }
            freeifaddrs(list);
        }
    }
    return std::find(machineAddresses_.begin(), machineAddresses_.end(), address) !=
           machineAddresses_.end();
}

size_t Server::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

void Server::run() {
    // As many threads as the cores this process may run on (hardware_concurrency counts every
    // core of the machine): more only take turns on the same cores.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? static_cast<unsigned>(CPU_COUNT(&allowed))
                               : std::thread::hardware_concurrency();
    const unsigned threads = std::clamp(cores, 2u, 4u);
    std::vector<std::thread> others;
    for (unsigned i = 1; i < threads; ++i) others.emplace_back([this] { io_->context.run(); });
    io_->context.run();
    for (auto& t : others) t.join();
    // Routes under way finish (their replies are not sent any more).
    io_->handlers->join();
    // Every stream is left now, so the events hub calls on no connection once this returns.
    std::vector<std::shared_ptr<Connection>> streams;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : open_)
            if (auto c = entry.second.lock()) streams.push_back(std::move(c));
    }
    for (const auto& c : streams) c->endStream();
}

void Server::stop() {
    io_->context.stop();
}

}  // namespace vaxoagent
