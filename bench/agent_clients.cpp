// vaxo-agent against clients that would hold a thread-per-connection server: GET /api/v1/devices
// with and without 300 slow clients (each sends one line of its request every 1.5 s, and
// connects again when the agent closes it), then 200 keep-alive clients (wrk) against the agent
// and against nginx serving the same JSON bytes from a file, at 2,000 and 20,000 devices. The
// agent's threads and memory are printed during and after each load, against its memory with
// the lists set; and the first GET after a change to one device against a GET of the text made.
//   tests/netns-run build/bin/agent_clients [--seconds 10] [--probes 500] [--slow 300]
// The agent runs in this process (as the program sets it up, on 127.0.0.1) with its lists set
// directly; wrk and nginx are Debian's, nginx started here with its own configuration and
// prefix in a temporary folder. Their 200 connections come from one address, so the agent's cap
// per client address is raised to 256 for this run (the 300 slow clients come from ten
// addresses, 30 each, within the default cap).
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/vaxo_agent.h"
#include "bench/agent_bench.h"
#include "bench/bench_util.h"
#include "control/vaxo_text.h"

namespace {

// The process's threads and resident memory, from /proc.
struct Usage {
    int threads = 0;
    long rssKiB = 0;
};

Usage Now() {
    Usage usage;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) usage.threads = std::stoi(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) usage.rssKiB = std::stol(line.substr(6));
    }
    return usage;
}

// The most threads and memory seen while a load runs.
class UsageWatch {
  public:
    UsageWatch()
        : thread_([this] {
              while (!done_) {
                  const Usage u = Now();
                  peak_.threads = std::max(peak_.threads, u.threads);
                  peak_.rssKiB = std::max(peak_.rssKiB, u.rssKiB);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    Usage stop() {
        done_ = true;
        thread_.join();
        return peak_;
    }

  private:
    std::atomic<bool> done_{false};
    Usage peak_;
    std::thread thread_;
};

std::vector<tDeviceInfo> Devices(int count, bool tx) {
    std::vector<tDeviceInfo> list(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        tDeviceInfo& d = list[static_cast<size_t>(i)];
        d = {};
        const std::string name = std::string(tx ? "Camera " : "Display ") + std::to_string(i);
        std::memcpy(d.deviceName, name.data(), std::min(name.size(), sizeof d.deviceName));
        const int n = i + (tx ? 0 : 100000);
        const uint8_t ip[4] = {10, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n)};
        std::memcpy(d.deviceIp, ip, 4);
        const uint8_t mac[6] = {0x00,
                                0x1A,
                                0x2B,
                                static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8),
                                static_cast<uint8_t>(n)};
        std::memcpy(d.macAddress, mac, 6);
        d.groupId = static_cast<uint16_t>(i % 1000);
        d.deviceId = static_cast<uint16_t>(i % 256);
        d.deviceType = tx ? 1 : 0;
    }
    return list;
}

// A connection that sends one line of a request that never ends.
struct SlowClient {
    int fd = -1;
    std::string from;
    bool open() {
        if (fd >= 0) close(fd);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{}, to{};
        local.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
               connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
               line("GET /api/v1/devices HTTP/1.1\r\n");
    }
    bool line(const std::string& text) {
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    int port = 0;
};

// `count` slow clients over ten addresses, each sending a line every 1.5 s until stopped; one
// the agent has closed connects again.
class SlowClients {
  public:
    SlowClients(int port, int count) {
        clients_.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            auto& c = clients_[static_cast<size_t>(i)];
            c.port = port;
            c.from = "127.0.1." + std::to_string(1 + i % 10);
            c.open();
        }
        thread_ = std::thread([this] {
            int round = 0;
            while (!done_) {
                for (auto& c : clients_) {
                    char probe;
                    const bool closed = recv(c.fd, &probe, 1, MSG_DONTWAIT) == 0;
                    if (closed || !c.line("X-Slow-" + std::to_string(round) + ": 1\r\n")) {
                        ++reconnects;
                        c.open();
                    }
                }
                ++round;
                for (int i = 0; i < 15 && !done_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~SlowClients() {
        done_ = true;
        thread_.join();
        for (auto& c : clients_) close(c.fd);
    }
    std::atomic<int> reconnects{0};

  private:
    std::vector<SlowClient> clients_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// `count` GETs of the lists one after another on one kept connection: each one's time in ms.
std::vector<double> Probe(int port, int count, int* errors) {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(10, 0);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = bench::Clock::now();
        const auto res = c.Get("/api/v1/devices");
        if (res && res->status == 200)
            ms.push_back(bench::Seconds(bench::Clock::now() - start) * 1e3);
        else
            ++*errors;
    }
    return ms;
}

// `count` times: one device renamed (as a PATCH the device took writes it), then GET
// /api/v1/devices twice on one kept connection. The first read after the change makes the text
// of the new snapshot; the second is served the text made.
struct ChangeFigures {
    std::vector<double> first, kept;
    int errors = 0;
};

ChangeFigures AfterChanges(vaxoagent::Agent& agent, int port, int count) {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(10, 0);
    ChangeFigures f;
    const auto get = [&](std::vector<double>* ms) {
        const auto start = bench::Clock::now();
        const auto res = c.Get("/api/v1/devices");
        if (res && res->status == 200)
            ms->push_back(bench::Seconds(bench::Clock::now() - start) * 1e3);
        else
            ++f.errors;
    };
    get(&f.kept);  // the connection made, outside the figures
    f.kept.clear();
    const auto snapshot = agent.snapshot();
    for (int i = 0; i < count; ++i) {
        const auto& list = i % 2 ? *snapshot->rx : *snapshot->tx;
        const tDeviceInfo& device = list[static_cast<size_t>(i) * 7919 % list.size()];
        agent.call([&] {
            agent.session().changeDevice(device.macAddress, [i](tDeviceInfo& d) {
                const std::string name = "Renamed " + std::to_string(i);
                std::memset(d.deviceName, 0, sizeof d.deviceName);
                std::memcpy(d.deviceName, name.data(), name.size());
            });
            return vaxoagent::Reply();
        });
        get(&f.first);
        get(&f.kept);
    }
    return f;
}

// The first GET after each of `count` changes against a GET of the text made, printed; whether
// the target is met.
bool ReportChanges(vaxoagent::Agent& agent, int port, int count) {
    const ChangeFigures changes = AfterChanges(agent, port, count);
    const double ratio = bench::Median(changes.first) / bench::Median(changes.kept);
    const bool changeMet = ratio <= 2 && changes.errors == 0;
    std::printf("  %-46s %9s %9s %7s\n", "", "median", "p99", "errors");
    std::printf(
        "  %-46s %6.3f ms %6.3f ms %7d\n",
        ("GET /devices first after a change, " + std::to_string(changes.first.size())).c_str(),
        bench::Median(changes.first), bench::Percentile(changes.first, 0.99), changes.errors);
    std::printf(
        "  %-46s %6.3f ms %6.3f ms\n",
        ("GET /devices again, its text made, " + std::to_string(changes.kept.size())).c_str(),
        bench::Median(changes.kept), bench::Percentile(changes.kept, 0.99));
    std::printf("  first after a change / made: %.2f; target <= 2 without error: %s\n", ratio,
                bench::Verdict(changeMet));
    return changeMet;
}

struct WrkFigures {
    bool ran = false;
    double p50 = 0, p99 = 0, requestsPerSecond = 0;
    long timeouts = 0, errors = 0;
};

double MsOf(const std::string& value) {
    const double number = std::stod(value);
    if (value.find("us") != std::string::npos) return number / 1e3;
    if (value.find("ms") != std::string::npos) return number;
    return number * 1e3;
}

// wrk's 200 connections on `url` for `seconds`, its latency read from its report.
WrkFigures Wrk(const std::string& url, int seconds) {
    const std::string command = "wrk -t 4 -c 200 -d " + std::to_string(seconds) +
                                "s --timeout 2s --latency " + url + " 2>&1";
    WrkFigures f;
    FILE* out = popen(command.c_str(), "r");
    if (!out) return f;
    std::string text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    if (pclose(out) != 0) {
        std::fprintf(stderr, "agent_clients: wrk failed:\n%s\n", text.c_str());
        return f;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        std::string value;
        if (first == "50%" && words >> value) f.p50 = MsOf(value);
        if (first == "99%" && words >> value) f.p99 = MsOf(value);
        if (first == "Requests/sec:" && words >> value) f.requestsPerSecond = std::stod(value);
        if (first == "Socket") {
            long connect = 0, read = 0, write = 0, timeout = 0;
            std::sscanf(line.c_str(),
                        " Socket errors: connect %ld, read %ld, write %ld, timeout %ld", &connect,
                        &read, &write, &timeout);
            f.timeouts = timeout;
            f.errors += connect + read + write;
        }
        if (first == "Non-2xx") f.errors += std::stol(line.substr(line.rfind(' ') + 1));
    }
    f.ran = true;
    return f;
}

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    close(s);
    return ntohs(a.sin_port);
}

// nginx serving `folder`/www on 127.0.0.1:`port` with as many workers as the agent has threads
// moving bytes; its pid, or -1.
pid_t StartNginx(const std::string& folder, int port) {
    std::ofstream(folder + "/nginx.conf")
        << "daemon off;\nworker_processes 4;\npid " << folder << "/nginx.pid;\nerror_log " << folder
        << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  keepalive_requests 1000000;\n  sendfile on;\n  tcp_nodelay on;\n  server {\n"
        << "    listen 127.0.0.1:" << port << " backlog=4096;\n    root " << folder << "/www;\n"
        << "    default_type application/json;\n  }\n}\n";
    std::vector<std::string> args = {"nginx", "-p", folder, "-c", folder + "/nginx.conf"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // Ready once it answers.
    httplib::Client c("127.0.0.1", port);
    for (int i = 0; i < 100; ++i) {
        if (auto res = c.Get("/devices.json"); res && res->status == 200) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "agent_clients: nginx did not answer (see %s/error.log)\n",
                 folder.c_str());
    bench::StopSibling(pid);
    return -1;
}

bool HaveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

void PrintUsage(const char* what, const Usage& during, const Usage& after) {
    std::printf("  %-46s threads %3d during, %3d after; memory %7.1f MiB during, %7.1f MiB after\n",
                what, during.threads, after.threads, static_cast<double>(during.rssKiB) / 1024,
                static_cast<double>(after.rssKiB) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = static_cast<int>(bench::Option(argc, argv, "--seconds", 10));
    const int probes = static_cast<int>(bench::Option(argc, argv, "--probes", 500));
    const int slowCount = static_cast<int>(bench::Option(argc, argv, "--slow", 300));
    if (!HaveProgram("wrk") || !HaveProgram("nginx")) {
        std::fprintf(stderr,
                     "agent_clients: skipped: wrk and nginx are needed (scripts/install-deps "
                     "bench)\n");
        return 77;
    }
    char folder[] = "/tmp/agent_clients.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    // nginx's workers read the file as an unprivileged user.
    chmod(folder, 0755);
    const std::string www = std::string(folder) + "/www";
    mkdir(www.c_str(), 0755);

    bench::StartHost();
    auto served = bench::ServeAgent("agent_clients", folder);
    if (!served) return 1;
    vaxoagent::Agent& agent = served->agent;
    const int port = served->port;
    // Behind the start-up scan (which hears nobody), so the lists set next stay.
    agent.call([] { return vaxoagent::Reply(); });
    std::printf(
        "agent_clients: agent on 127.0.0.1:%d; the threads counted are this process's: "
        "the agent's, the benchmark's main thread and, under load, the one watching "
        "(and the one driving the slow clients)\n",
        port);
    std::printf("  %-46s threads %3d, memory %7.1f MiB\n", "idle, before any load", Now().threads,
                static_cast<double>(Now().rssKiB) / 1024);

    bool met = true;
    for (const int devices : {2000, 20000}) {
        agent.call([&] {
            agent.session().replaceLists(Devices(devices / 2, true),
                                         Devices(devices - devices / 2, false));
            return vaxoagent::Reply();
        });
        const auto body = agent.devicesText();
        std::ofstream(www + "/devices.json", std::ios::binary) << *body;
        chmod((www + "/devices.json").c_str(), 0644);
        // The baseline of the memory figure: the lists as a scan leaves them, their text made.
        const Usage listed = Now();
        std::printf("\n%d devices: GET /api/v1/devices is %.0f KiB\n", devices,
                    static_cast<double>(body->size()) / 1024);
        std::printf("  %-46s threads %3d, memory %7.1f MiB\n", "the lists set, their text made",
                    listed.threads, static_cast<double>(listed.rssKiB) / 1024);

        if (devices == 2000) {
            int errorsAlone = 0, errorsSlow = 0;
            const auto alone = Probe(port, probes, &errorsAlone);
            UsageWatch watch;
            std::vector<double> withSlow;
            int reconnects = 0;
            {
                SlowClients slow(port, slowCount);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                // Spread over several of their rounds, past the request deadline that closes
                // them (they connect again at once, as an attacker would).
                for (int i = 0; i < 10; ++i) {
                    auto part = Probe(port, probes / 10, &errorsSlow);
                    withSlow.insert(withSlow.end(), part.begin(), part.end());
                    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                }
                reconnects = slow.reconnects;
            }
            const Usage during = watch.stop();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double ratio = bench::Percentile(withSlow, 0.99) / bench::Percentile(alone, 0.99);
            const bool slowMet = ratio <= 3 && errorsSlow == 0;
            met = met && slowMet;
            std::printf("  %-46s %9s %9s %7s\n", "", "median", "p99", "errors");
            std::printf("  %-46s %6.3f ms %6.3f ms %7d\n",
                        ("GET /devices x " + std::to_string(probes) + ", alone").c_str(),
                        bench::Median(alone), bench::Percentile(alone, 0.99), errorsAlone);
            std::printf("  %-46s %6.3f ms %6.3f ms %7d\n",
                        ("the same with " + std::to_string(slowCount) + " slow clients").c_str(),
                        bench::Median(withSlow), bench::Percentile(withSlow, 0.99), errorsSlow);
            std::printf(
                "  (the slow clients were closed by the request deadline and connected "
                "again %d times)\n",
                reconnects);
            std::printf("  p99 with slow clients / alone: %.2f; target <= 3 without error: %s\n",
                        ratio, bench::Verdict(slowMet));
            PrintUsage("with the slow clients", during, Now());
        }

        UsageWatch watch;
        const WrkFigures agentLoad =
            Wrk("http://127.0.0.1:" + std::to_string(port) + "/api/v1/devices", seconds);
        const Usage during = watch.stop();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Usage after = Now();
        const int nginxPort = FreePort();
        const pid_t nginx = StartNginx(folder, nginxPort);
        WrkFigures nginxLoad;
        if (nginx > 0) {
            nginxLoad =
                Wrk("http://127.0.0.1:" + std::to_string(nginxPort) + "/devices.json", seconds);
            bench::StopSibling(nginx);
        }
        if (!agentLoad.ran || !nginxLoad.ran) {
            met = false;
            ReportChanges(agent, port, probes / 2);
            continue;
        }
        const double ratio = agentLoad.p99 / nginxLoad.p99;
        const bool loadMet = agentLoad.timeouts == 0 && agentLoad.errors == 0 && ratio <= 2;
        met = met && loadMet;
        std::printf("  %-46s %9s %9s %9s %8s %6s\n", "200 keep-alive clients (wrk)", "median",
                    "p99", "req/s", "timeouts", "errors");
        for (const auto& [what, f] : {std::make_pair("the agent, GET /api/v1/devices",
                                                     static_cast<const WrkFigures*>(&agentLoad)),
                                      std::make_pair("nginx, the same bytes from a file",
                                                     static_cast<const WrkFigures*>(&nginxLoad))})
            std::printf("  %-46s %6.3f ms %6.3f ms %9.0f %8ld %6ld\n", what, f->p50, f->p99,
                        f->requestsPerSecond, f->timeouts, f->errors);
        std::printf("  agent p99 / nginx p99: %.2f; target <= 2 without timeouts: %s\n", ratio,
                    bench::Verdict(loadMet));
        PrintUsage("with the 200 clients", during, after);
        const double memory =
            static_cast<double>(after.rssKiB) / static_cast<double>(std::max(listed.rssKiB, 1L));
        const bool memoryMet = memory <= 2;
        met = met && memoryMet;
        std::printf("  memory after the load / with the lists set: %.2f; target <= 2: %s\n", memory,
                    bench::Verdict(memoryMet));
        // Last: each change leaves a snapshot and a text behind for the allocator to reuse,
        // which the memory figure is not about.
        met = ReportChanges(agent, port, probes / 2) && met;
        std::printf("  %-46s threads %3d, memory %7.1f MiB\n", "after the changes", Now().threads,
                    static_cast<double>(Now().rssKiB) / 1024);
    }

    served.reset();
    VaxoNetClose();
    std::system((std::string("rm -rf ") + folder).c_str());
    std::printf("\nall targets met: %s\n", bench::Verdict(met));
    return 0;
}
