// vaxo-agent under load: routes over HTTP against the by-MAC exchange they send, and many
// dashboards reading the device lists while routes are made. The agent runs in this process
// with the server set up as the program sets it up, on 127.0.0.1, over a simulated matrix.
//   tests/netns-run build/bin/agent_route [--routes 1000] [--readers 50] [--reads 200]
//                                         [--tx 8] [--rx 64] [--seed 1] [--streams 0]
//                                         [--client-nagle] [--device-ms 0]
// --device-ms N: every simulated device answers N ms late, as an embedded device takes time
// to answer; on loopback the simulator otherwise answers faster than any HTTP round trip.
// (netns-run gives it a network namespace of its own, so the fixed ports are free and nothing
// leaves loopback.)
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/vaxo_agent.h"
#include "bench/agent_bench.h"
#include "bench/bench_util.h"
#include "control/vaxo_text.h"
#include "sim/vaxo_sim.h"

namespace {

constexpr uint8_t kAllDevices[4] = {255, 255, 255, 255};
constexpr int kBlock = 100;  // direct exchanges and routes alternate in blocks, so drift hits both

double Ms(bench::Clock::duration d) {
    return bench::Seconds(d) * 1e3;
}

bool clientNagle = false;  // --client-nagle: httplib's client as it comes

// A keep-alive client as a control system holds one.
std::unique_ptr<httplib::Client> Client(int port) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_keep_alive(true);
    // As browsers and curl do; httplib's client, unlike them, sends a request's head and body
    // in two writes and would wait for the agent's delayed acknowledgement between them.
    c->set_tcp_nodelay(!clientNagle);
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(10, 0);
    c->set_write_timeout(10, 0);
    return c;
}

// The matrix as the benchmark changes it: which group each receiver watches, so each route
// really moves a receiver to another transmitter.
struct Matrix {
    std::vector<vaxosim::Device> tx, rx;
    std::mt19937 random;
    int next = 0;  // the transmitter of the next change

    // The next change: transmitters in turn, a receiver picked at random among those that do
    // not watch it yet. Recorded as made.
    std::pair<const vaxosim::Device*, vaxosim::Device*> change() {
        const vaxosim::Device& t = tx[static_cast<size_t>(next++) % tx.size()];
        std::uniform_int_distribution<size_t> pick(0, rx.size() - 1);
        vaxosim::Device* r = &rx[pick(random)];
        while (r->groupId == t.groupId) r = &rx[pick(random)];
        r->groupId = t.groupId;
        return {&t, r};
    }
};

// The first failed request of the run on stderr, so an error count can be looked into.
void Failed(const char* what, const httplib::Result& res) {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    if (res)
        std::fprintf(stderr, "%s: status %d: %s\n", what, res->status, res->body.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", what, httplib::to_string(res.error()).c_str());
}

std::string RouteBody(const vaxosim::Device& tx, const vaxosim::Device& rx) {
    nlohmann::json body;
    body["rx"] = VaxoMacText(rx.mac);
    body["tx"] = VaxoMacText(tx.mac);
    return body.dump();
}

// One route through the API; its time in ms, or -1 when it failed.
double Route(httplib::Client& client, Matrix& matrix) {
    const auto [tx, rx] = matrix.change();
    const std::string body = RouteBody(*tx, *rx);
    const auto start = bench::Clock::now();
    const httplib::Result res = client.Post("/api/v1/route", body, "application/json");
    const double ms = Ms(bench::Clock::now() - start);
    if (res && res->status == 200) return ms;
    Failed("POST /api/v1/route", res);
    return -1;
}

struct Figures {
    std::vector<double> ms;
    int errors = 0;
    void add(double value) {
        if (value < 0)
            ++errors;
        else
            ms.push_back(value);
    }
    double median() const { return bench::Median(ms); }
    double p99() const { return bench::Percentile(ms, 0.99); }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    const int routes = static_cast<int>(bench::Option(argc, argv, "--routes", 1000));
    const int readers = static_cast<int>(bench::Option(argc, argv, "--readers", 50));
    const int reads = static_cast<int>(bench::Option(argc, argv, "--reads", 200));
    const int txCount = static_cast<int>(bench::Option(argc, argv, "--tx", 8));
    const int rxCount = static_cast<int>(bench::Option(argc, argv, "--rx", 64));
    const unsigned seed = static_cast<unsigned>(bench::Option(argc, argv, "--seed", 1));
    const int streams = static_cast<int>(bench::Option(argc, argv, "--streams", 0));
    clientNagle = bench::Flag(argc, argv, "--client-nagle");
    const int deviceMs = static_cast<int>(bench::Option(argc, argv, "--device-ms", 0));
    if (txCount < 2 || rxCount < 1) {
        std::fprintf(stderr, "agent_route: needs at least 2 transmitters and 1 receiver\n");
        return 2;
    }

    bench::StartHost();
    vaxosim::Simulator sim;
    sim.core().addSampleMatrix(txCount, rxCount, bench::kFirstDeviceIp);
    if (deviceMs > 0) {
        vaxosim::Faults late;
        late.delayMs = deviceMs;
        for (int i = 0; i < sim.core().deviceCount(); ++i) sim.core().setFaults(i, late);
    }
    if (sim.start() != 0) {
        std::fprintf(stderr,
                     "the simulator could not bind its ports (run it under "
                     "tests/netns-run)\n");
        return 1;
    }
    Matrix matrix;
    matrix.random.seed(seed);
    for (int i = 0; i < sim.core().deviceCount(); ++i) {
        const vaxosim::Device d = sim.core().device(i);
        (d.type == 1 ? matrix.tx : matrix.rx).push_back(d);
    }

    char folder[] = "/tmp/agent_route.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    auto served = bench::ServeAgent("agent_route", folder);
    if (!served) return 1;
    const int port = served->port;

    int status = 0;
    {
        // A scan of our own, queued behind the start-up scan: the agent knows every device.
        auto client = Client(port);
        const auto scanned = client->Post("/api/v1/scan", "", "application/json");
        const auto lists =
            scanned ? nlohmann::json::parse(scanned->body, nullptr, false) : nlohmann::json();
        if (!scanned || scanned->status != 200 || !lists.is_object() ||
            lists["tx"].size() != matrix.tx.size() || lists["rx"].size() != matrix.rx.size()) {
            std::fprintf(stderr, "agent_route: the agent's scan did not find the %d devices\n",
                         txCount + rxCount);
            status = 1;
        }
    }

    Figures exchange, route, http, read, routeUnderLoad;
    std::vector<std::thread> streamThreads;  // end when the agent closes its events
    if (status == 0) {
        // 1. The by-MAC exchange a route sends, called directly, and routes through the API
        //    one after another on one keep-alive connection, in alternate blocks.
        auto client = Client(port);
        for (int done = 0; done < routes; done += kBlock) {
            const int n = std::min(kBlock, routes - done);
            for (int i = 0; i < n; ++i) {
                const auto [tx, rx] = matrix.change();
                const auto start = bench::Clock::now();
                const int result = VaxoRxSetGroupId(kAllDevices, tx->groupId, rx->mac);
                exchange.add(result == 0 ? Ms(bench::Clock::now() - start) : -1);
            }
            for (int i = 0; i < n; ++i) route.add(Route(*client, matrix));
            // The HTTP round trip alone, for scale: a path with no route, answered at once.
            for (int i = 0; i < n; ++i) {
                const auto start = bench::Clock::now();
                const httplib::Result res = client->Get("/api/v1/none");
                http.add(res && res->status == 404 ? Ms(bench::Clock::now() - start) : -1);
            }
        }

        // 2. Dashboards: `readers` clients read the lists at once, each on its own keep-alive
        //    connection, while one client routes in a loop until they are done; `streams`
        //    events clients (pages and dashboards following changes) stay connected meanwhile.
        std::mutex mutex;
        std::condition_variable started;
        bool go = false;
        int subscribed = 0;
        for (int e = 0; e < streams; ++e) {
            streamThreads.emplace_back([&] {
                auto c = Client(port);
                bool told = false;
                c->Get("/api/v1/events", [&](const char*, size_t) {
                    if (!told) {
                        told = true;
                        std::lock_guard<std::mutex> lock(mutex);
                        ++subscribed;
                        started.notify_all();
                    }
                    return true;
                });
            });
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!started.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return subscribed == streams; }))
                std::fprintf(stderr, "agent_route: only %d of %d events clients subscribed\n",
                             subscribed, streams);
        }
        std::atomic<int> reading{readers};
        std::vector<Figures> perReader(static_cast<size_t>(readers));
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; ++r) {
            threads.emplace_back([&, r] {
                auto c = Client(port);
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    started.wait(lock, [&] { return go; });
                }
                for (int i = 0; i < reads; ++i) {
                    const auto start = bench::Clock::now();
                    const httplib::Result res = c->Get("/api/v1/devices");
                    const double ms = Ms(bench::Clock::now() - start);
                    const bool ok = res && res->status == 200 && !res->body.empty();
                    if (!ok) Failed("GET /api/v1/devices", res);
                    perReader[static_cast<size_t>(r)].add(ok ? ms : -1);
                }
                --reading;
            });
        }
        std::thread router([&] {
            auto c = Client(port);
            {
                std::unique_lock<std::mutex> lock(mutex);
                started.wait(lock, [&] { return go; });
            }
            while (reading > 0) routeUnderLoad.add(Route(*c, matrix));
        });
        {
            std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        started.notify_all();
        for (auto& t : threads) t.join();
        router.join();
        for (const auto& f : perReader) {
            read.ms.insert(read.ms.end(), f.ms.begin(), f.ms.end());
            read.errors += f.errors;
        }
    }

    served.reset();
    for (auto& t : streamThreads) t.join();
    sim.stop();
    VaxoNetClose();
    std::remove((std::string(folder) + "/XMLTEST.XML").c_str());
    rmdir(folder);
    if (status != 0) return status;

    const double ratio = route.median() / exchange.median();
    const bool routeMet = ratio <= 1.3 && route.errors == 0;
    const bool readMet = read.errors == 0 && read.p99() < 50;
    std::printf(
        "agent_route: %d transmitters, %d receivers answering %d ms late, agent on "
        "127.0.0.1:%d\n",
        txCount, rxCount, deviceMs, port);
    std::printf("%-44s %9s %9s %9s %7s\n", "", "median", "p99", "max", "errors");
    std::printf("%-44s %6.3f ms %6.3f ms %6.1f ms %7d\n",
                ("by-MAC exchange, called directly, " + std::to_string(routes)).c_str(),
                exchange.median(), exchange.p99(), exchange.max(), exchange.errors);
    std::printf("%-44s %6.3f ms %6.3f ms %6.1f ms %7d\n",
                ("GET of no route (HTTP alone), " + std::to_string(routes)).c_str(), http.median(),
                http.p99(), http.max(), http.errors);
    std::printf("%-44s %6.3f ms %6.3f ms %6.1f ms %7d\n",
                ("POST /route one after another, " + std::to_string(routes)).c_str(),
                route.median(), route.p99(), route.max(), route.errors);
    std::printf(
        "%-44s %6.3f ms %6.3f ms %6.1f ms %7d\n",
        (std::to_string(readers) + " clients x " + std::to_string(reads) + " GET /devices at once")
            .c_str(),
        read.median(), read.p99(), read.max(), read.errors);
    std::printf("%-44s %6.3f ms %6.3f ms %6.1f ms %7d\n",
                ("POST /route meanwhile, " + std::to_string(routeUnderLoad.ms.size())).c_str(),
                routeUnderLoad.median(), routeUnderLoad.p99(), routeUnderLoad.max(),
                routeUnderLoad.errors);
    if (streams) std::printf("(%d events clients connected during the reads)\n", streams);
    std::printf(
        "route median / exchange median: %.2f (the agent adds %.3f ms); target <= 1.3 "
        "without error: %s\n",
        ratio, route.median() - exchange.median(), bench::Verdict(routeMet));
    std::printf("reads: %d errors, p99 %.1f ms; target no error and p99 < 50 ms: %s\n", read.errors,
                read.p99(), bench::Verdict(readMet));
    const double loaded = routeUnderLoad.median() / route.median();
    const bool loadedMet = loaded <= 5 && routeUnderLoad.errors == 0;
    std::printf(
        "route median while %d clients read / route median alone: %.2f; target <= 5 without "
        "error: %s\n",
        readers, loaded, bench::Verdict(loadedMet));
    return 0;
}
