// vaxo-agent's start-up refusals, its bearer token and its events stream.
#include <fstream>
#include <thread>

#include "agent/vaxo_agent.h"
#include "tests/net/agent_fixture.h"

namespace {

// Runs the agent with a token file that this fixture creates and removes. The subclass adds its
// option through Args(), so the file's name has to be known, and the file written, before the base
// SetUp runs.
class AgentTokenTest : public AgentTest {
  protected:
    void SetUp() override {
        // The process id keeps test binaries running at the same time from overwriting each
        // other's token file.
        tokenFile = ::testing::TempDir() + "agent_token_" + std::to_string(getpid());
        WriteToken(tokenFile, 0600);
        fixtureToken = kToken;
        AgentTest::SetUp();
    }
    void TearDown() override {
        // The base fixture is torn down first, so the file stays in place for as long as the agent
        // may be using it.
        AgentTest::TearDown();
        std::remove(tokenFile.c_str());
    }
    static void WriteToken(const std::string& path, mode_t mode) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its mode is changed. The newline is not part of the token: requests
        // carrying kToken without it are accepted.
        std::ofstream(path) << kToken << "\n";
        chmod(path.c_str(), mode);
    }
    std::vector<std::string> Args() override {
        auto args = AgentTest::Args();
        args.insert(args.end(), {"--token-file", tokenFile});
        return args;
    }
    Answer CallWithToken(const std::string& method, const std::string& path,
                         const std::string& body = "") {
        return Call(method, path, body, kToken);
    }
    static constexpr const char* kToken = "s3cret-Token-42";
    std::string tokenFile;
};

TEST_F(AgentTokenTest, EveryRequestNeedsTheToken) {
    // Besides no token and a plainly wrong one, two near misses: the real token is 15 characters,
    // and these are its first 14 and the whole of it plus one more. A comparison that stopped at
    // the shorter length would let one of them through.
    for (const std::string token : {"", "wrong", "s3cret-Token-4", "s3cret-Token-42x"}) {
        SCOPED_TRACE(token);
        // The last path has no route, yet 401 is expected rather than 404: the token is checked
        // before the path is looked up, so a caller without it cannot learn which routes exist.
        for (const char* path : {"/api/v1/devices", "/api/v1/openapi.json", "/api/v1/nothing"}) {
            const auto answer = Call("GET", path, "", token);
            EXPECT_EQ(answer.status, 401);
            EXPECT_EQ(answer.headers.count("WWW-Authenticate"), 1u);
            EXPECT_TRUE(answer.body["error"].is_string());
        }
    }
    EXPECT_EQ(Call("POST", "/api/v1/route", R"({"rx": "Lobby Display 1", "tx": "Lobby Camera 2"})",
                   "wrong")
                  .status,
              401);
    // The POST above named a real operation. An empty request list shows that it was turned away
    // before anything was sent to the simulated devices, not merely answered with 401 afterwards.
    EXPECT_TRUE(sim.core().requests().empty());
    EXPECT_EQ(CallWithToken("GET", "/api/v1/devices").status, 200);
    EXPECT_EQ(agent.output.find(kToken), std::string::npos) << "the token is never shown";
}

// A browser opening the page cannot send the token: the page's files need none, the API still
// does, and nothing in them loads from elsewhere.
TEST_F(AgentTokenTest, ThePageNeedsNoTokenButTheApiDoes) {
    auto c = agent.client();
    std::vector<std::string> paths = {"/"};
    for (const auto& file : vaxoagent::AgentPageFiles()) paths.push_back(file.path);
    // Four is "/" plus the three files named in the message. Without this check an empty file list
    // would leave the loop below testing almost nothing.
    ASSERT_GE(paths.size(), 4u) << "index.html, app.js, style.css";
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto res = c.Get(path.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // A missing header reads as an empty string, in which find() gives npos, so this fails for
        // an absent policy as well as for a different one.
        EXPECT_NE(res->get_header_value("Content-Security-Policy").find("default-src 'self'"),
                  std::string::npos);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        // This is a plain text search, so a full URL in a comment fails too, as does a url( that
        // points at a local file. The third pattern catches attributes whose address starts with
        // // and takes the page's scheme.
        for (const char* external : {"http://", "https://", "=\"//", "url("})
            EXPECT_EQ(res->body.find(external), std::string::npos) << external;
    }
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    // rfind with position 0 tests for a prefix, which leaves room for a charset after the type.
    EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    EXPECT_NE(page->body.find("<script src=\"app.js\""), std::string::npos);
    auto script = c.Get("/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);

    EXPECT_EQ(Call("GET", "/api/v1/devices").status, 401);
    EXPECT_EQ(Call("GET", "/api/v1/devices", "", kToken).status, 200);
    // Only what the page is made of goes without the token.
    EXPECT_EQ(Call("POST", "/").status, 401);
    // The path begins with that of a page file but is not one, so the exemption has to match whole
    // paths. The line before shows that it depends on the method too.
    EXPECT_EQ(Call("GET", "/app.js.map").status, 401);
}

// What a page of another site can make a browser send: a plain-text or form POST (sent
// without asking first), any request with its Origin, or any request to a name of its own that
// it points at this machine (DNS rebinding, seen in the Host). None of it is done.
TEST_F(AgentTest, RequestsAPageOfAnotherSiteCanSendAreRefused) {
    const std::string own = "http://127.0.0.1:" + std::to_string(agent.port);
    const std::string route = JsonDoc{{"rx", Mac(3)}, {"tx", Mac(1)}}.dump();
    const std::string json = "application/json";
    const httplib::Headers evil = {{"Origin", "http://evil.example"}};
    // The statuses tell which check refused: 421 for the Host, 403 for the Origin, 415 for the
    // body's type. Rows that break two rules fix the order. A foreign Origin with text/plain gives
    // 403, so Origin comes before type; a foreign Host gives 421 even when the Origin agrees with
    // it, so comparing those two with each other is not enough. The page's files are served
    // despite a foreign Origin, but not under a foreign Host.
    struct Case {
        std::string method, path;
        httplib::Headers headers;
        std::string body, type;
        int status;
    } const cases[] = {
        {"POST", "/api/v1/route", evil, route, "text/plain", 403},
        {"POST", "/api/v1/route", {}, route, "text/plain", 415},
        {"POST", "/api/v1/route", {{"Origin", own}}, route, "text/plain;charset=UTF-8", 415},
        {"POST", "/api/v1/modes", {}, "name=Evil", "application/x-www-form-urlencoded", 415},
        {"POST", "/api/v1/modes", {}, R"({"name": "Evil"})", "", 415},
        {"POST", "/api/v1/route", evil, route, json, 403},
        {"POST", "/api/v1/modes", evil, R"({"name": "Evil"})", json, 403},
        {"POST", "/api/v1/modes", {{"Origin", "null"}}, R"({"name": "Evil"})", json, 403},
        {"POST", "/api/v1/scan", evil, "", "", 403},
        {"GET", "/api/v1/devices", evil, "", "", 403},
        {"GET", "/api/v1/events", evil, "", "", 403},
        {"GET", "/", evil, "", "", 200},
        {"GET", "/app.js", evil, "", "", 200},
        {"POST", "/", evil, "", "", 403},
        {"GET", "/api/v1/devices", {{"Host", "evil.example:8080"}}, "", "", 421},
        {"GET", "/", {{"Host", "evil.example"}}, "", "", 421},
        {"POST",
         "/api/v1/route",
         {{"Host", "evil.example:8080"}, {"Origin", "http://evil.example:8080"}},
         route,
         json,
         421},
        {"GET", "/api/v1/devices", {{"Host", "127.0.0.1.evil.example"}}, "", "", 421},
        {"GET", "/api/v1/devices", {{"Host", "127.0.0.1:x"}}, "", "", 421},
        {"GET",
         "/api/v1/devices",
         {{"Host", "LocalHost:" + std::to_string(agent.port)}},
         "",
         "",
         200},
        {"GET", "/api/v1/devices", {{"Host", "127.0.0.1"}}, "", "", 200},
        // The page's own requests.
        {"POST", "/api/v1/route", {{"Origin", own}}, route, "application/json; charset=utf-8", 200},
        {"GET", "/api/v1/devices", {{"Origin", own}}, "", "", 200},
    };
    auto c = agent.client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method + " " + k.path + " " + k.type + " " + k.body);
        for (const auto& [name, value] : k.headers) SCOPED_TRACE(name + ": " + value);
        httplib::Request req;
        req.method = k.method;
        req.path = k.path;
        req.headers = k.headers;
        req.body = k.body;
        // An empty type means that the test sets no Content-Type of its own; a JSON body sent that
        // way is expected to get 415.
        if (!k.type.empty()) req.set_header("Content-Type", k.type);
        auto res = c.send(req);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status) << res->body;
        if (k.status != 200) {
            EXPECT_TRUE(JsonDoc::parse(res->body, nullptr, false)["error"].is_string())
                << res->body;
        }
    }
    // One row is a route POST expecting 200, so exactly one request may have reached the devices.
    // The mode list checked next must still be empty, as each POST to it was to be refused.
    ASSERT_EQ(sim.core().requests().size(), 1u) << "only the page's own route was sent";
    EXPECT_EQ(Call("GET", "/api/v1/modes").body["modes"], JsonDoc::array());

    // Without a Host there is nothing to check: refused as well.
    for (const char* version : {"1.1", "1.0"}) {
        // A raw socket is used because the HTTP client fills in a Host by itself. HTTP/1.0 does
        // not require that header, yet its absence is refused there too.
        RawConnection raw(agent.port);
        raw.send(std::string("GET /api/v1/devices HTTP/") + version + "\r\n\r\n");
        raw.read(
            [](const std::string& text) { return text.find("\r\n\r\n{") != std::string::npos; });
        EXPECT_EQ(raw.text.substr(0, 12), "HTTP/1.1 421") << version << ": " << raw.text;
    }
}

// Listening on every address, a request may name this machine by any of its own addresses (a
// tablet on the LAN types it), by localhost or by a name given with --allow-host; no other.
TEST(AgentHostTest, OnEveryAddressTheMachinesAddressesAndAllowedNamesAreTaken) {
    const std::string tokenFile =
        ::testing::TempDir() + "agent_host_token_" + std::to_string(getpid());
    std::ofstream(tokenFile) << "t0ken\n";
    chmod(tokenFile.c_str(), 0600);
    AgentProcess agent;
    ASSERT_TRUE(agent.start({"--listen", "0.0.0.0:0", "--rescan", "0", "--scan-seconds", "0",
                             "--token-file", tokenFile, "--allow-host", "matrix.lan",
                             "--allow-host", "Control.Example"}))
        << agent.output;
    const std::string port = ":" + std::to_string(agent.port);
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1" + port, 200},    {"127.0.0.1", 200},       {"localhost" + port, 200},
        {"matrix.lan" + port, 200},   {"MATRIX.lan", 200},      {"control.example", 200},
        {"[::1]" + port, 200},        {"0.0.0.0" + port, 200},  {"127.0.0.9" + port, 421},
        {"evil.example" + port, 421}, {"matrix.lan.evil", 421}, {"[::1" + port, 421},
    };
    auto c = agent.client("t0ken");
    for (const auto& k : cases) {
        auto res = c.Get("/api/v1/devices", {{"Host", k.host}});
        ASSERT_TRUE(res) << k.host;
        EXPECT_EQ(res->status, k.status) << k.host << ": " << res->body;
    }
    EXPECT_EQ(agent.stop(), 0) << agent.output;
    std::remove(tokenFile.c_str());
}

// 300 clients that each send one line of their request every 1.5 s, from ten addresses (as
// many machines would), connected all the while: the API still answers.
TEST_F(AgentTest, SlowClientsLeaveTheApiAnswering) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 300; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 10);
        slow.push_back(std::make_unique<RawConnection>(agent.port, from.c_str()));
        ASSERT_TRUE(slow.back()->connected()) << i;
        // No blank line follows, here or in the rounds below, so these requests are never
        // complete.
        slow.back()->send("GET /api/v1/devices HTTP/1.1\r\n");
    }
    auto c = agent.client();
    c.set_read_timeout(4, 0);
    for (int probe = 0; probe < 4; ++probe) {
        const auto round = Clock::now();
        for (auto& s : slow) s->send("X-Slow: " + std::to_string(probe) + "\r\n");
        auto res = c.Get("/api/v1/devices");
        ASSERT_TRUE(res) << "probe " << probe << " unanswered within 4 s";
        EXPECT_EQ(res->status, 200);
        std::this_thread::sleep_until(round + std::chrono::milliseconds(1500));
    }
    size_t closed = 0;
    for (auto& s : slow) {
        // With a zero timeout this picks up what has already arrived without waiting. Any text
        // counts as a refusal, since an unfinished request is owed no answer yet.
        s->read([](const std::string&) { return true; }, 0);
        closed += s->closed || !s->text.empty();
    }
    EXPECT_EQ(closed, 0u) << "the slow clients were still waiting for their turn, not refused";
}

// Programs that must refuse to start, each with its exit status and the reason it gives.
TEST(AgentStartTest, RefusesUnsafeOrImpossibleStarts) {
    const std::string openToken =
        ::testing::TempDir() + "agent_open_token_" + std::to_string(getpid());
    std::ofstream(openToken) << "token\n";
    // Mode 0644 lets other users read the token, which is what the second case is refused for.
    chmod(openToken.c_str(), 0644);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } const cases[] = {
        {{"--listen", "0.0.0.0:0", "--rescan", "0"}, 2, "--token-file"},
        {{"--listen", "127.0.0.1:0", "--token-file", openToken}, 2, "chmod 600"},
        {{"--listen", "nowhere"}, 2, "HOST:PORT"},
    };
    for (const auto& c : cases) {
        // The trace takes the value after the first option, so each case needs at least two
        // arguments.
        SCOPED_TRACE(c.args[1]);
        AgentProcess agent;
        EXPECT_FALSE(agent.start(c.args));
        EXPECT_EQ(agent.exitStatus, c.status);
        EXPECT_NE(agent.output.find(c.says), std::string::npos) << agent.output;
        EXPECT_EQ(agent.output.find("listening"), std::string::npos);
    }
    std::remove(openToken.c_str());

    // The reply ports held by this process, as the window or vaxoctl would hold them.
    StartLoopbackHost();
    AgentProcess agent;
    EXPECT_FALSE(agent.start({"--listen", "127.0.0.1:0"}));
    EXPECT_EQ(agent.exitStatus, 3);
    EXPECT_NE(agent.output.find("vaxoctl must not run"), std::string::npos) << agent.output;
    VaxoNetClose();
}

TEST_F(AgentTest, EventsFollowARouteAndAScanForEveryClient) {
    const std::string routed = "\"mac\":\"" + Mac(3) + "\"";
    // The condition that ends a reader: it collects text until the scan has finished, which is the
    // last event this test needs.
    auto seenAll = [&](const std::string& text) {
        return text.find("event: scan-finished") != std::string::npos;
    };
    EventReader first(agent, seenAll), second(agent, seenAll);
    // A client that stops reading at once must not hold up the others.
    EventReader quitter(agent, [](const std::string&) { return true; });
    // Each stream has to be subscribed before the requests below, or it could miss their events. A
    // line starting with a colon is a comment in an event stream, so clients ignore it.
    ASSERT_TRUE(first.waitFor(": subscribed"));
    ASSERT_TRUE(second.waitFor(": subscribed"));
    ASSERT_TRUE(quitter.waitFor(": subscribed"));

    ASSERT_EQ(Call("POST", "/api/v1/route", JsonDoc{{"rx", Mac(3)}, {"tx", Mac(1)}}.dump()).status,
              200);
    ASSERT_EQ(Call("POST", "/api/v1/scan").status, 200);
    for (auto* reader : {&first, &second}) {
        ASSERT_TRUE(reader->waitFor("event: scan-finished")) << reader->text();
        const std::string text = reader->text();
        const size_t command = text.find("event: command\ndata: ");
        ASSERT_NE(command, std::string::npos) << text;
        // 21 is the length of "event: command\ndata: " (14 + 1 + 6), so the parsed text runs from
        // just after "data: " to the end of that line.
        const auto data =
            JsonDoc::parse(text.substr(command + 21, text.find('\n', command + 21) - command - 21));
        EXPECT_EQ(data["kind"], "rx");
        EXPECT_EQ(data["mac"], Mac(3));
        EXPECT_EQ(data["field"], "group");
        // Routing shows up as a change of the receiver's group to that of device 1, so the
        // expected value is read from the simulator rather than written here.
        EXPECT_EQ(data["value"], std::to_string(sim.core().device(1).groupId));
        EXPECT_EQ(data["ok"], true);
        EXPECT_LT(command, text.find("event: scan-started"));
        EXPECT_NE(text.find("\"tx\":2,\"rx\":3"), std::string::npos) << "the counts";
    }
}

// Dashboards on many machines: one address may hold them all here.
class AgentManyStreamsTest : public AgentTest {
  protected:
    std::vector<std::string> Args() override {
        auto args = AgentTest::Args();
        // The streams and the ordinary calls come from one address. The raised cap keeps the
        // per-address limit out of the way, so that the limit on event streams is the one reached;
        // this holds while eventsLimit stays below 100.
        args.insert(args.end(), {"--max-per-client", "100"});
        return args;
    }
};

TEST_F(AgentManyStreamsTest, EventsClientsAtTheirLimitLeaveTheApiAnswering) {
    auto seenScan = [](const std::string& text) {
        return text.find("event: scan-finished") != std::string::npos;
    };
    std::vector<std::unique_ptr<EventReader>> streams;
    for (size_t i = 0; i < vaxoagent::AgentOptions().eventsLimit; ++i)
        streams.push_back(std::make_unique<EventReader>(agent, seenScan));
    // Waiting for every subscription makes sure that all places are taken before the extra stream
    // is tried further down.
    for (auto& s : streams) ASSERT_TRUE(s->waitFor(": subscribed"));

    ASSERT_EQ(Call("GET", "/api/v1/devices").status, 200);
    EXPECT_EQ(Call("POST", "/api/v1/route", JsonDoc{{"rx", Mac(3)}, {"tx", Mac(1)}}.dump()).status,
              200);
    const auto refused = Call("GET", "/api/v1/events");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.headers.find("Retry-After"), refused.headers.end());
    // The streams still carry events, up to the scan that ends them.
    ASSERT_EQ(Call("POST", "/api/v1/scan").status, 200);
    // Each reader ends itself once its text holds the finished scan. The command event must be in
    // that text because the route was posted before the scan.
    for (auto& s : streams) {
        EXPECT_TRUE(s->waitForEnd());
        EXPECT_NE(s->text().find("event: command"), std::string::npos);
    }
}

}  // namespace

namespace {

class AgentRescanTest : public AgentTest {
  protected:
    // Replaces the base arguments instead of adding to them, so that rescanning is on with a
    // one-second interval.
    std::vector<std::string> Args() override {
        return {"--listen", "127.0.0.1:0", "--scan-seconds", "0",
                "--rescan", "1",           "--mode-file",    modeFile};
    }
};

TEST_F(AgentRescanTest, ScansAgainOnItsOwn) {
    auto twoScans = [](const std::string& text) {
        const size_t first = text.find("event: scan-finished");
        // The second search starts one character past the first match, so the same event is not
        // counted twice.
        return first != std::string::npos &&
               text.find("event: scan-finished", first + 1) != std::string::npos;
    };
    EventReader reader(agent, twoScans);
    ASSERT_TRUE(reader.waitFor(": subscribed"));
    // Two scans without being asked, each a second apart and lasting about 2 s.
    const auto start = Clock::now();
    ASSERT_TRUE(reader.waitForEnd());
    EXPECT_TRUE(twoScans(reader.text())) << reader.text();
    // Even if the first scan finished just as the clock started, the pause of 1 s and a second
    // scan of about 2 s would still follow, about 3 s in all. A shorter time would mean that scans
    // run back to back or end early.
    EXPECT_GT(SecondsSince(start), 2.0);
}

}  // namespace
