// The HTTP server as vaxo-agent sets it up: many clients connecting at once and replies on a
// kept-alive connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "vaxo_agent.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(AgentServerTest, ClientsConnectingAtOnceAreAllTakenIn) {
    // Bound but not yet accepting: every connection waits in the listen backlog, as a burst of
    // dashboards does while the accepting thread is busy.
    httplib::Server server;
    const int port = vaxoagent::BindServer(server, vaxoagent::AgentOptions(), "127.0.0.1", 0);
    ASSERT_GT(port, 0);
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

TEST(AgentServerTest, AKeptConnectionServesManyRequestsWithoutWaiting) {
    httplib::Server server;
    std::mutex mutex;
    std::set<int> clientPorts;  // one per connection the requests came on
    server.Get("/small", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            clientPorts.insert(req.remote_port);
        }
        res.set_content(R"({"tx": [], "rx": [], "scannedAt": null})", "application/json");
    });
    const int port = vaxoagent::BindServer(server, vaxoagent::AgentOptions(), "127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread listening([&] { server.listen_after_bind(); });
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
    }
    server.stop();
    listening.join();
    // A reply's body held back until the client acknowledges its head costs a delayed
    // acknowledgement (40 ms or more) on most requests of a kept connection.
    std::nth_element(ms.begin(), ms.begin() + 10, ms.end());
    EXPECT_LT(ms[10], 20.0);
    EXPECT_EQ(clientPorts.size(), 1u) << "the connection was closed and made again";
}

}  // namespace
