// The HTTP server as vaxo-agent sets it up, with a stand-in route: many clients connecting at
// once, kept and pipelined requests, framing faults, the deadlines and the connection caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/vaxo_agent.h"
#include "control/vaxo_host_adapter.h"
#include "tests/net/agent_fixture.h"

namespace {

class AgentServerTest : public ::testing::Test {
  protected:
    void TearDown() override { stopServer(); }

    // Bound, not yet serving. Every GET answers its own path; a request is refused as the
    // agent refuses one, with a JSON body.
    void bindServer(const vaxoagent::AgentOptions& options = {}) {
        server = std::make_unique<vaxoagent::Server>(options);
        server->handle(
            [](vaxoagent::Request& req, vaxoagent::Response& res) {
                res.set_content("{\"path\": \"" + req.path + "\"}", "application/json");
            },
            [](int status, const std::string& error) {
                vaxoagent::Response res;
                res.status = status;
                res.set_content(JsonDoc{{"error", error}}.dump(), "application/json");
                return res;
            });
        port = server->bind("127.0.0.1", 0);
        ASSERT_GT(port, 0);
    }
    void startServer(const vaxoagent::AgentOptions& options = {}) {
        bindServer(options);
        serving = std::thread([this] { server->run(); });
    }
    void stopServer() {
        if (!server) return;
        server->stop();
        if (serving.joinable()) serving.join();
        server.reset();
    }

    // The server forgets a connection a moment after its client sees it closed.
    bool waitForConnections(size_t count) {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (server->connections() > count && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server->connections() == count;
    }

    std::unique_ptr<vaxoagent::Server> server;
    std::thread serving;
    int port = 0;
};

TEST_F(AgentServerTest, ClientsConnectingAtOnceAreAllTakenIn) {
    // Bound but not yet accepting: every connection waits in the listen backlog, as a burst of
    // dashboards does while the server is busy.
    bindServer();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr int kClients = 32;
    std::vector<pollfd> clients;
    for (int i = 0; i < kClients; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(s, 0);
        connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        clients.push_back({s, POLLOUT, 0});
    }
    // A connection refused by a full backlog is retried only after a second, then three.
    int connected = 0;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (connected < kClients && Clock::now() < until) {
        poll(clients.data(), clients.size(), 100);
        for (auto& c : clients) {
            int error = -1;
            socklen_t size = sizeof error;
            if (c.fd >= 0 && (c.revents & POLLOUT) &&
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                ++connected;
                close(c.fd);
                c.fd = -1;
            }
        }
    }
    for (auto& c : clients)
        if (c.fd >= 0) close(c.fd);
    EXPECT_EQ(connected, kClients);
}

TEST_F(AgentServerTest, AKeptConnectionServesManyRequestsWithoutWaiting) {
    startServer();
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        const auto res = client.Get("/small");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, R"({"path": "/small"})");
    }
    // A reply's body held back until the client acknowledges its head costs a delayed
    // acknowledgement (40 ms or more) on most requests of a kept connection.
    std::nth_element(ms.begin(), ms.begin() + 10, ms.end());
    EXPECT_LT(ms[10], 20.0);
    EXPECT_EQ(server->connections(), 1u) << "the connection was closed and made again";
}

TEST_F(AgentServerTest, PipelinedRequestsAreAllAnsweredInOrder) {
    startServer();
    RawConnection c(port);
    ASSERT_TRUE(c.connected());
    std::string requests;
    for (int i = 0; i < 100; ++i)
        requests += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(c.send(requests));
    c.read([&](const std::string&) { return c.count("{\"path\": \"/99\"}") == 1; }, 10);
    EXPECT_EQ(c.count("HTTP/1.1 200 OK\r\n"), 100u);
    EXPECT_LT(c.text.find("\"/98\""), c.text.find("\"/99\""));
    EXPECT_FALSE(c.closed) << "kept for more";
}

// Bodies too large (however they are framed) and lengths that make no sense are answered at
// once, and the connection closed: nothing waits for bytes that will never come.
TEST_F(AgentServerTest, FramingFaultsAreAnsweredAtOnce) {
    startServer();
    std::string chunked;
    for (int i = 0; i < 160; ++i) chunked += "400\r\n" + std::string(1024, 'a') + "\r\n";
    chunked += "0\r\n\r\n";
    const std::string post =
        "POST /modes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\n";
    struct Case {
        std::string request;
        const char* status;
    } const cases[] = {
        {post + "Transfer-Encoding: chunked\r\n\r\n" + chunked, "413"},
        {post + "Content-Length: 70000\r\n\r\n", "413"},
        {post + "Content-Length: abc\r\n\r\n{}", "400"},
        {post + "Content-Length: -1\r\n\r\n{}", "400"},
        {post + "Content-Length: 2, 3\r\n\r\n{}", "400"},
        {post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "400"},
        {post + "Content-Length: 99999999999999999999999\r\n\r\n{}", "400"},
        {post + "Content-Length: 0x10\r\n\r\n{}", "400"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(20000, 'X') + ": y\r\n\r\n", "431"},
        {"NOT HTTP\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 120));
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected());
        const auto start = Clock::now();
        raw.send(c.request);
        raw.readToClose(5);
        EXPECT_LT(SecondsSince(start), 2.0);
        EXPECT_TRUE(raw.closed);
        EXPECT_EQ(raw.text.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << raw.text;
        EXPECT_NE(raw.text.find("{\"error\":"), std::string::npos) << raw.text;
    }
}

TEST_F(AgentServerTest, SlowSilentAndIdleClientsAreClosed) {
    vaxoagent::AgentOptions options;
    options.requestSeconds = 2;
    options.idleSeconds = 1;
    startServer(options);
    RawConnection slow(port), silent(port), kept(port);
    ASSERT_TRUE(slow.connected() && silent.connected() && kept.connected());
    const auto start = Clock::now();
    kept.send("GET /once HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // One header line every half second: the request is never whole within its deadline.
    slow.send("GET /slow HTTP/1.1\r\n");
    while (!slow.closed && SecondsSince(start) < 6) {
        slow.send("X-Line: " + std::to_string(SecondsSince(start)) + "\r\n");
        slow.read([](const std::string&) { return false; }, 0.5);
    }
    EXPECT_TRUE(slow.closed);
    EXPECT_GT(SecondsSince(start), 1.5);
    EXPECT_LT(SecondsSince(start), 4.0);
    EXPECT_EQ(slow.text, "") << "never answered";
    silent.readToClose(4);
    EXPECT_TRUE(silent.closed);
    kept.readToClose(4);
    EXPECT_TRUE(kept.closed) << "idle past its limit";
    EXPECT_EQ(kept.count("HTTP/1.1 200 OK"), 1u);
    EXPECT_TRUE(waitForConnections(0));
}

// Past its cap a client address gets 503 at once, while other addresses are still taken in up
// to the cap in all; a connection that closes makes room again.
TEST_F(AgentServerTest, ConnectionsAreCappedPerAddressAndInAll) {
    vaxoagent::AgentOptions options;
    options.maxPerClient = 3;
    options.maxConnections = 5;
    startServer(options);
    std::vector<std::unique_ptr<RawConnection>> open;
    auto served = [&](const char* from) {
        open.push_back(std::make_unique<RawConnection>(port, from));
        RawConnection& c = *open.back();
        c.send("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        c.read([](const std::string& text) { return text.find("\r\n\r\n{") != std::string::npos; },
               5);
        if (c.text.rfind("HTTP/1.1 200", 0) == 0) return 200;
        if (c.text.rfind("HTTP/1.1 503", 0) == 0) return 503;
        return 0;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(served("127.0.0.1"), 200) << i;
    EXPECT_EQ(served("127.0.0.1"), 503) << "past the cap of its address";
    EXPECT_EQ(served("127.0.0.2"), 200);
    EXPECT_EQ(served("127.0.0.3"), 200);
    EXPECT_EQ(served("127.0.0.4"), 503) << "past the cap in all";
    EXPECT_NE(open[3]->text.find("too many connections"), std::string::npos) << open[3]->text;
    open.erase(open.begin());
    ASSERT_TRUE(waitForConnections(4));
    EXPECT_EQ(served("127.0.0.1"), 200) << "room again";
}

// An operation that throws on the agent's worker is its request's 500, with the message, and
// the agent goes on serving the next one.
TEST(AgentWorker, AnOperationThatThrowsIsA500AndTheAgentGoesOn) {
    const uint8_t ip[4] = {127, 0, 0, 1};
    const uint8_t mask[4] = {255, 0, 0, 0};
    const uint8_t broadcast[4] = {127, 255, 255, 255};
    VaxoStartHost(ip, mask, broadcast);
    vaxoagent::AgentOptions options;
    options.scanSeconds = 0;
    options.rescanSeconds = 0;
    options.modeFile = ::testing::TempDir() + "agent-worker-modes.xml";
    vaxoagent::Agent agent(options);
    const vaxoagent::Reply failed =
        agent.call([]() -> vaxoagent::Reply { throw std::runtime_error("no room for the plan"); });
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body["error"], "the operation failed: no room for the plan");
    const vaxoagent::Reply next = agent.call([] { return vaxoagent::Reply{}; });
    EXPECT_EQ(next.status, 200);
    agent.shutdown();
    VaxoNetClose();
}

}  // namespace
