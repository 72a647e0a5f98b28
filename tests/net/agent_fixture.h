// The real vaxo-agent program against the in-process simulator, spoken to with a real HTTP
// client on loopback.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/net/vaxoctl_run.h"

// A vaxo-agent child process: started, its "listening" line read, stopped by SIGTERM.
class AgentProcess {
  public:
    ~AgentProcess() { stop(); }

    // True once the program says where it listens; false when it ended first (see exitStatus).
    bool start(std::vector<std::string> args, int timeoutS = 20) {
        args.insert(args.begin(), {VAXO_AGENT_PROGRAM, "--host", "127.0.0.1/8"});
        int outPipe[2];
        EXPECT_EQ(pipe(outPipe), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
        posix_spawn_file_actions_addclose(&actions, outPipe[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, VAXO_AGENT_PROGRAM, &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        out_ = outPipe[0];
        const std::string marker = "listening on http://";
        const auto until = Clock::now() + std::chrono::seconds(timeoutS);
        while (Clock::now() < until) {
            const size_t at = output.find(marker);
            if (at != std::string::npos && output.find('\n', at) != std::string::npos) {
                const size_t colon = output.find(':', at + marker.size());
                port = std::stoi(output.substr(colon + 1));
                return true;
            }
            if (!readSome(100)) {
                waitExit();
                return false;
            }
        }
        ADD_FAILURE() << "vaxo-agent did not say where it listens: " << output;
        return false;
    }

    // SIGTERM, then its exit status (-1 when it was killed or did not end within 10 s).
    int stop() {
        if (pid_ <= 0) return exitStatus;
        kill(pid_, SIGTERM);
        return waitExit();
    }

    // Reads until the program ends; its exit status.
    int waitExit(int timeoutS = 10) {
        if (pid_ <= 0) return exitStatus;
        const auto until = Clock::now() + std::chrono::seconds(timeoutS);
        while (Clock::now() < until && readSome(100)) {
        }
        int status = 0;
        if (Clock::now() >= until) {
            ADD_FAILURE() << "vaxo-agent did not end";
            kill(pid_, SIGKILL);
        }
        waitpid(pid_, &status, 0);
        pid_ = -1;
        close(out_);
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus;
    }

    httplib::Client client(const std::string& token = "") const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        if (!token.empty()) c.set_bearer_token_auth(token.c_str());
        return c;
    }

    int port = 0;
    int exitStatus = -1;
    std::string output;

  private:
    // False at the end of the output.
    bool readSome(int timeoutMs) {
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
};

using JsonDoc = nlohmann::json;

// A bare TCP connection to the agent from a chosen loopback address, for what an HTTP client
// would never send (slow, pipelined or malformed requests).
class RawConnection {
  public:
    RawConnection(int port, const char* from = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                     connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads until `done` says the text is enough, the agent closes the connection or `timeoutS`
    // pass; all that came so far.
    const std::string& read(const std::function<bool(const std::string&)>& done,
                            double timeoutS = 10) {
        const auto until = Clock::now() + std::chrono::duration<double>(timeoutS);
        while (!closed && !done(text) && Clock::now() < until) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0) continue;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                closed = true;
            else
                text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // Reads until the agent closes the connection (or `timeoutS` pass).
    const std::string& readToClose(double timeoutS = 10) {
        return read([](const std::string&) { return false; }, timeoutS);
    }
    // How many times `what` occurs in what came so far.
    size_t count(const std::string& what) const {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::string text;
    bool closed = false;

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// The simulator with the sample matrix (transmitters 0, 1; receivers 2, 3, 4) and an agent on it
// that has scanned once.
class AgentTest : public VaxoctlTest {
  protected:
    void SetUp() override {
        VaxoctlTest::SetUp();
        if (HasFatalFailure()) return;
        ArrangeDevices();
        ASSERT_TRUE(agent.start(Args())) << agent.output;
        // A scan of our own: queued behind the start-up scan, so both have ended.
        auto c = agent.client(fixtureToken);
        auto res = c.Post("/api/v1/scan", "", "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        sim.core().clearRequests();
    }
    void TearDown() override {
        EXPECT_EQ(agent.stop(), 0) << agent.output;
        VaxoctlTest::TearDown();
    }
    // Changes to the simulated devices that the agent's first scan must already see.
    virtual void ArrangeDevices() {}
    virtual std::vector<std::string> Args() {
        return {"--listen", "127.0.0.1:0", "--scan-seconds", "0",
                "--rescan", "0",           "--mode-file",    modeFile};
    }

    // One request; its status and JSON body (null when the body is not JSON).
    struct Answer {
        int status = 0;
        JsonDoc body;
        httplib::Headers headers;
    };
    Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "") {
        auto c = agent.client(token);
        httplib::Result res = method == "POST"     ? c.Post(path.c_str(), body, "application/json")
                              : method == "PUT"    ? c.Put(path.c_str(), body, "application/json")
                              : method == "PATCH"  ? c.Patch(path.c_str(), body, "application/json")
                              : method == "DELETE" ? c.Delete(path.c_str())
                                                   : c.Get(path.c_str());
        Answer answer;
        if (!res) {
            ADD_FAILURE() << method << " " << path << ": no answer";
            return answer;
        }
        answer.status = res->status;
        answer.body = JsonDoc::parse(res->body, nullptr, false);
        answer.headers = res->headers;
        return answer;
    }

    AgentProcess agent;
    std::string fixtureToken;  // what SetUp's scan carries
};

// Reads an events stream on its own thread until `done` says it has seen enough.
class EventReader {
  public:
    EventReader(const AgentProcess& agent, std::function<bool(const std::string&)> done)
        : done_(std::move(done)) {
        thread_ = std::thread([this, c = agent.client()]() mutable {
            c.Get("/api/v1/events", [this](const char* data, size_t size) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(data, size);
                wake_.notify_all();
                return !done_(text_);
            });
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            wake_.notify_all();
        });
    }
    ~EventReader() { thread_.join(); }
    // Waits until the stream's text holds `what` (or 20 s pass).
    bool waitFor(const std::string& what) {
        std::unique_lock<std::mutex> lock(mutex_);
        return wake_.wait_for(lock, std::chrono::seconds(20), [&] {
            return ended_ || text_.find(what) != std::string::npos;
        }) && text_.find(what) != std::string::npos;
    }
    // Waits until the reader has seen enough and left the stream (or 20 s pass).
    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(mutex_);
        return wake_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    std::function<bool(const std::string&)> done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string text_;
    bool ended_ = false;
    std::thread thread_;
};
