// vaxo-agent: serves the matrix on the LAN over HTTP/JSON, owning the host side of the
// protocol on this PC.
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/vaxo_agent.h"
#include "control/vaxo_scan.h"
#include "common/vaxo_program.h"
#include "trace/vaxo_trace.h"

namespace {

// A caller can tell the endings apart: 2 covers bad options, a refused token file and an address
// that cannot be listened on, 3 only the reply ports being taken.
enum Exit { kOk = 0, kBadInput = 2, kPortsInUse = 3 };

int Refuse(int status, const std::string& reason) {
    std::fprintf(stderr, "vaxo-agent: %s\n", reason.c_str());
    return status;
}

// "HOST:PORT" split at its last colon; false when either part is missing or the port is not
// a number.
bool SplitListen(const std::string& text, std::string* host, int* port) {
    // The last colon splits, so a host may hold colons itself: "[::1]:8080" gives host "[::1]",
    // brackets kept, and port 8080. ":8080" and "host:" are refused here.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    *host = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    // Digits only, and at most five, so stoi can neither throw nor overflow: "70000" gets past
    // this test and fails the range check at the end, by when both outputs are already written.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
        return false;
    *port = std::stoi(digits);
    return *port <= 65535;
}

// Judges the text alone and looks up no name: besides "localhost" only dotted IPv4 counts, so
// "::1" is treated as a network address and needs a token.
bool IsLoopback(const std::string& host) {
    in_addr address{};
    if (host == "localhost") return true;
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The token file's first line; refused, as ssh refuses a key, when others may read it.
bool ReadToken(const std::string& path, std::string* token, std::string* reason) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *reason = "cannot read the token file " + path;
        return false;
    }
    // Any permission bit for group or others refuses the file: 0640 & 077 is 040, while 0600 gives
    // 0.
    if (info.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        *reason = "the token file " + path + " may be read by others (mode " + mode +
                  "); make it private with: chmod 600 " + path;
        return false;
    }
    std::ifstream file(path);
    // A file that cannot be opened or is empty ends as an empty token, as does a line of only
    // spaces once trimmed, so the one test below catches them all.
    if (!file || !std::getline(file, *token)) token->clear();
    while (!token->empty() && (token->back() == '\r' || token->back() == ' ')) token->pop_back();
    if (token->empty()) {
        *reason = "the token file " + path + " holds no token on its first line";
        return false;
    }
    return true;
}

}  // namespace

// Everything that can be refused is checked before the server runs. Then this thread stays in
// run() while a second one waits for the stop signal, and both endings, by signal or by the server
// itself, go through the same shutdown and join.
int main(int argc, char** argv) {
    CLI::App app{"vaxo-agent: the matrix over HTTP/JSON for control systems and dashboards"};
    std::string host, listen = "127.0.0.1:8080", tokenFile;
    // The options below are bound to these fields by reference: the values they hold now are the
    // defaults shown in the help, and parsing overwrites them in place.
    vaxoagent::AgentOptions options;
    bool trace = false;
    app.add_option("--host", host, "This PC's address on the matrix LAN, as ADDRESS/PREFIX")
        ->required();
    app.add_option("--listen", listen, "Where HTTP is served, HOST:PORT (port 0: any free one)")
        ->capture_default_str();
    app.add_option("--rescan", options.rescanSeconds,
                   "Seconds between scans; 0 scans only at start and on request")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--scan-seconds", options.scanSeconds,
                   "How long each scan listens (0 counts as 1)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--queue", options.queueLimit,
                   "Device operations that may wait; past it requests get 503")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--allow-host", options.allowHosts,
                   "A name (or address) a request's Host may give beside the listen address and "
                   "localhost; repeatable");
    app.add_option("--max-connections", options.maxConnections,
                   "HTTP connections at once; past it 503")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--max-per-client", options.maxPerClient,
                   "HTTP connections at once from one client address; past it 503")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--token-file", tokenFile,
                   "A private file whose first line is the bearer token every request must carry");
    app.add_option("--mode-file", options.modeFile,
                   "The mode file (default: " + ZD_Xml_Parse::DefaultPath() + ")");
    app.add_flag("--trace", trace, "The protocol trace on standard error");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help arrives here as an exception too; exit() prints the text and returns 0 for it,
        // while real errors become kBadInput.
        return app.exit(e) == 0 ? kOk : kBadInput;
    }

    std::string listenHost;
    int port = 0;
    if (!SplitListen(listen, &listenHost, &port))
        return Refuse(kBadInput, "--listen: expected HOST:PORT, not \"" + listen + "\"");
    // Testing the path is enough, since ReadToken below refuses a file without a token: past these
    // two checks a network address always comes with a non-empty one.
    if (!IsLoopback(listenHost) && tokenFile.empty())
        return Refuse(kBadInput, "--listen " + listen +
                                     " is not a loopback address: give --token-file, so only "
                                     "holders of the token can drive the matrix from the network");
    std::string reason;
    if (!tokenFile.empty() && !ReadToken(tokenFile, &options.token, &reason))
        return Refuse(kBadInput, reason);

    // Set before the host starts, so that its start can be traced as well. The plus sign turns the
    // lambda into a plain function pointer, which the conditional needs.
    VaxoSetTraceSink(
        trace ? +[](const char* text, void*) { std::fputs(text, stderr); } : VaxoTraceDiscard,
        nullptr);
    const int started = VaxoStartHostSpec(host, &reason);
    if (started == -1) return Refuse(kBadInput, "--host: " + reason);
    if (started == -2)
        return Refuse(kPortsInUse,
                      "the reply ports 9011/9012 are in use by another program; the window or "
                      "vaxoctl must not run on this PC while vaxo-agent does");

    // Stop requests are taken by one thread, which stops the server; every other thread
    // blocks them.
    VaxoHoldStopRequests();

    // The server goes first: its connections refer to the agent's events.
    vaxoagent::Agent agent(options);
    vaxoagent::Server server(options);
    agent.serve(server);

    const int bound = server.bind(listenHost, port);
    if (bound < 0) {
        agent.shutdown();
        return Refuse(kBadInput, "cannot listen on " + listen);
    }
    std::printf("vaxo-agent: listening on http://%s:%d/ (API under /api/v1)\n", listenHost.c_str(),
                bound);
    // Into a pipe or file stdout is buffered in full, and run() blocks next: unflushed, the line
    // could stay unseen until exit.
    std::fflush(stdout);

    std::atomic<bool> listenEnded{false};
    // Captures main's locals by reference, which holds only because the thread is joined before
    // main returns.
    std::thread signals([&] {
        VaxoWaitForStopRequest();
        agent.shutdown();
        // A signal that comes before the server runs finds nothing to stop yet: ask again
        // until it has ended.
        while (!listenEnded) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    server.run();
    // Must be set before the join: the signal thread repeats stop() until it sees this, so the
    // join would otherwise never return.
    listenEnded = true;
    // Ended by something other than a signal: wake the signal thread so it can be joined.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    // Only after the join, when agent.shutdown() has returned on the signal thread and the server
    // has ended.
    VaxoStopHost();
    std::printf("vaxo-agent: stopped\n");
    return kOk;
}
