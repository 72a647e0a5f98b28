// The real vaxo-agent program against the in-process simulator, spoken to with a real HTTP
// client on loopback.
#pragma once

#include <httplib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "vaxoctl_run.h"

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

// The simulator with the sample matrix (transmitters 0, 1; receivers 2, 3, 4) and an agent on it
// that has scanned once.
class AgentTest : public VaxoctlTest {
  protected:
    void SetUp() override {
        VaxoctlTest::SetUp();
        if (HasFatalFailure()) return;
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
