// vaxo-agent's JSON API: each route's main path and its errors, against the simulator.
#include <atomic>
#include <future>

#include "agent/vaxo_agent.h"
#include "tests/net/agent_fixture.h"

namespace {

// Reads at most 32 bytes: strnlen stops at the first zero byte or at the field's end, so a name
// that fills the field without a terminator is still read correctly.
std::string Name(const vaxosim::Device& d) {
    return std::string(reinterpret_cast<const char*>(d.name),
                       strnlen(reinterpret_cast<const char*>(d.name), 32));
}

// Routes receiver 3 once and checks the result in three places: the answer, the simulator's
// request log and the kept lists. SetUp cleared the log after its own scan, so what is logged here
// comes from this route alone.
TEST_F(AgentTest, RouteChangesExactlyThatReceiversGroup) {
    const auto before = Call("GET", "/api/v1/devices");
    ASSERT_EQ(before.status, 200);
    EXPECT_TRUE(before.body["scannedAt"].is_string());
    ASSERT_EQ(before.body["tx"].size(), 2u);
    ASSERT_EQ(before.body["rx"].size(), 3u);
    // Picks a transmitter that receiver 3 does not follow yet, so the route has something to
    // change. If device 3 shares the group of transmitter 1, transmitter 0 is taken; otherwise 1.
    // The ASSERT_NE below stops the test if both transmitters have the same group.
    const int tx = sim.core().device(3).groupId == sim.core().device(1).groupId ? 0 : 1;
    const uint16_t group = sim.core().device(tx).groupId;
    ASSERT_NE(sim.core().device(3).groupId, group);
    // The groups of receivers 2 and 4 are noted before the request, so that the checks at the end
    // compare against the state before the route.
    const uint16_t others[2] = {sim.core().device(2).groupId, sim.core().device(4).groupId};

    // The receiver by name, the transmitter by MAC.
    const auto routed = Call("POST", "/api/v1/route",
                             JsonDoc{{"rx", Name(sim.core().device(3))}, {"tx", Mac(tx)}}.dump());
    ASSERT_EQ(routed.status, 200) << routed.body;
    EXPECT_EQ(routed.body["rx"], Mac(3));
    EXPECT_EQ(routed.body["group"], group);
    const auto sent = sim.core().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].device, 3);
    EXPECT_EQ(sent[0].code, 80);
    EXPECT_EQ(sim.core().device(3).groupId, group);
    EXPECT_EQ(sim.core().device(2).groupId, others[0]);
    EXPECT_EQ(sim.core().device(4).groupId, others[1]);
    // The kept lists follow without a scan.
    const auto after = Call("GET", "/api/v1/devices");
    // The receivers are devices 2, 3 and 4, so rx[1] is device 3 and rx[0] is device 2.
    EXPECT_EQ(after.body["rx"][1]["group"], group);
    // An unchanged scan time shows that the new group reached the lists through the route itself
    // and not through a rescan.
    EXPECT_EQ(after.body["scannedAt"], before.body["scannedAt"]);
}

// The group is left out of the body, so its command must be missing from the log. The route test
// above sees a group change as code 80; here only 84 and 88 may appear, in that order.
TEST_F(AgentTest, PatchSendsOnlyTheFieldsGiven) {
    const auto patched =
        Call("PATCH", "/api/v1/devices/" + Mac(2), R"({"name": "Foyer", "id": 9})");
    ASSERT_EQ(patched.status, 200) << patched.body;
    EXPECT_EQ(patched.body["name"], "Foyer");
    EXPECT_EQ(patched.body["id"], 9);
    std::vector<int> codes;
    for (const auto& r : sim.core().requests()) codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<int>{84, 88})) << "name then ID; the group was not given";
    EXPECT_EQ(Name(sim.core().device(2)), "Foyer");
    EXPECT_EQ(Call("GET", "/api/v1/devices").body["rx"][0]["name"], "Foyer");
}

// Sends each faulty request to the same agent and expects the listed status. Malformed or
// out-of-range input gives 400, while well-formed input that names something unknown gives 404:
// "XYZ" is no MAC at all, but 00FFFFFFFFFF is one that no device has.
TEST_F(AgentTest, BadInputIsRefusedBeforeAnythingIsSent) {
    // Several rows sit just past a limit: an ID of 256 is one more than a byte holds, and a name
    // of 33 letters is one more than the 32-byte name field.
    struct Case {
        const char* method;
        std::string path, body;
        int status;
    } const cases[] = {
        {"PATCH", "/api/v1/devices/" + Mac(2), R"({"nme": "x"})", 400},
        {"PATCH", "/api/v1/devices/" + Mac(2), R"({"group": "3"})", 400},
        {"PATCH", "/api/v1/devices/" + Mac(2), R"({"id": 256})", 400},
        {"PATCH", "/api/v1/devices/" + Mac(2), R"({"name": ""})", 400},
        {"PATCH", "/api/v1/devices/" + Mac(2),
         std::string(R"({"name": ")") + std::string(33, 'a') + "\"}", 400},
        {"PATCH", "/api/v1/devices/" + Mac(2), "{}", 400},
        {"PATCH", "/api/v1/devices/" + Mac(2), "[1]", 400},
        {"PATCH", "/api/v1/devices/" + Mac(2), "{not json", 400},
        {"PATCH", "/api/v1/devices/XYZ", R"({"id": 1})", 400},
        {"PATCH", "/api/v1/devices/00FFFFFFFFFF", R"({"id": 1})", 404},
        {"POST", "/api/v1/route", R"({"rx": "Nowhere", "tx": "Lobby Camera 1"})", 404},
        {"POST", "/api/v1/route", R"({"rx": 5, "tx": "Lobby Camera 1"})", 400},
        {"POST", "/api/v1/route", R"({"rx": "Lobby Display 1"})", 400},
        {"PUT", "/api/v1/devices/" + Mac(2) + "/network", R"({"ip": "1.2.3"})", 400},
        {"PUT", "/api/v1/devices/" + Mac(2) + "/network", R"({"dhcp": "on"})", 400},
        {"PUT", "/api/v1/devices/" + Mac(2) + "/network", R"({"netmask": "255.0.255.0"})", 400},
        {"GET", "/api/v1/devices/" + Mac(0) + "0/network", "", 400},
        {"GET", "/api/v1/devices/127.0.0.99/settings", "", 404},
        {"GET", "/api/v1/devices/" + Ip(0) + "/status?kind=xx", "", 400},
        {"GET", "/api/v1/modes/Nothing", "", 404},
        {"DELETE", "/api/v1/modes/Nothing", "", 404},
        {"POST", "/api/v1/modes/Nothing/apply", "", 404},
        {"POST", "/api/v1/modes", R"({"name": ""})", 400},
        {"POST", "/api/v1/modes", R"({"name": "A", "overwrite": 1})", 400},
        {"GET", "/api/v1/nothing", "", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        const auto answer = Call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status);
        // The object check comes first because looking up a key in a JSON value that is not an
        // object throws. A body that is not JSON therefore fails the expectation instead of ending
        // the test.
        EXPECT_TRUE(answer.body.is_object() && answer.body["error"].is_string()) << answer.body;
    }
    // Checked once after the loop, since the log gathers the requests of all cases: one command
    // sent for any row would show here.
    EXPECT_TRUE(sim.core().requests().empty());
}

// Receiver 2 stays silent for the whole test, so both the change and the later read of its network
// settings must end in 502.
TEST_F(AgentTest, SilentDeviceIs502) {
    vaxosim::Faults silent;
    silent.silent = true;
    sim.core().setFaults(2, silent);
    const auto start = Clock::now();
    const auto answer = Call("PATCH", "/api/v1/devices/" + Mac(2), R"({"group": 7, "id": 3})");
    EXPECT_EQ(answer.status, 502) << answer.body;
    EXPECT_NE(answer.body["detail"]["cause"].get<std::string>().find("no answer"),
              std::string::npos)
        << answer.body;
    // "done" names the changes that went through before the failure. The group comes first and
    // gets no answer, so the list is empty although the body also asked for an ID.
    EXPECT_EQ(answer.body["detail"]["done"], JsonDoc::array()) << "stopped at the group";
    EXPECT_GT(SecondsSince(start), 1.0) << "the exchange's wait was spent";
    // The simulator's own group is the reference: the device never took group 7, so the kept list
    // must not show it either.
    EXPECT_EQ(Call("GET", "/api/v1/devices").body["rx"][0]["group"], sim.core().device(2).groupId)
        << "a failed change leaves the kept list alone";
    EXPECT_EQ(Call("GET", "/api/v1/devices/" + Mac(2) + "/network").status, 502);
}

// Device 3 starts with DHCP off, so the PUT is a real change; it is then checked on the simulated
// device as well as in the answer. The network routes here are addressed by MAC, the settings and
// status routes by IP address.
TEST_F(AgentTest, NetworkSettingsAndStatus) {
    const auto read = Call("GET", "/api/v1/devices/" + Mac(3) + "/network");
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.body["ip"], Ip(3));
    EXPECT_EQ(read.body["dhcp"], false);
    const auto put = Call("PUT", "/api/v1/devices/" + Mac(3) + "/network", R"({"dhcp": true})");
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.body["dhcp"], true);
    EXPECT_EQ(put.body["rebooted"], false) << "only the DHCP mode changed";
    EXPECT_EQ(sim.core().device(3).dhcp, true);

    const auto settings = Call("GET", "/api/v1/devices/" + Ip(0) + "/settings");
    ASSERT_EQ(settings.status, 200) << settings.body;
    EXPECT_EQ(settings.body["kind"], "tx");
    EXPECT_EQ(settings.body["macAddress"], Mac(0));
    const auto status = Call("GET", "/api/v1/devices/" + Ip(2) + "/status");
    ASSERT_EQ(status.status, 200) << status.body;
    // The request gives no "kind", yet the answer must have the field of a receiver's status.
    EXPECT_TRUE(status.body.contains("txIpAddress")) << "a receiver's status";
}

// The steps build on each other: the mode is saved, one receiver is moved away, a dry run plans
// the way back, the apply carries it out, and at the end all devices fall silent to test the guard
// on overwriting.
TEST_F(AgentTest, ModesStoreListApplyAndDelete) {
    EXPECT_EQ(Call("POST", "/api/v1/modes", R"({"name": "Morning"})").status, 201);
    EXPECT_EQ(Call("POST", "/api/v1/modes", R"({"name": "Morning"})").status, 409);
    EXPECT_EQ(Call("POST", "/api/v1/modes", R"({"name": "Morning", "overwrite": true})").status,
              200);
    EXPECT_EQ(Call("GET", "/api/v1/modes").body["modes"], JsonDoc::array({"Morning"}));
    const auto shown = Call("GET", "/api/v1/modes/Morning");
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body["rx"].size(), 3u);
    EXPECT_EQ(shown.body["rx"][0]["mac"], Mac(2));

    // Move one receiver away from the mode, then bring it back by applying it.
    const uint16_t stored = sim.core().device(3).groupId;
    // Takes the transmitter whose group differs from the stored one, so that the route really
    // leaves the mode. If device 3 follows transmitter 0, it is moved to 1; otherwise to 0.
    const int other = stored == sim.core().device(0).groupId ? 1 : 0;
    ASSERT_EQ(
        Call("POST", "/api/v1/route", JsonDoc{{"rx", Mac(3)}, {"tx", Mac(other)}}.dump()).status,
        200);
    // The route above was logged too. Without clearing it, the check that a dry run sends nothing
    // would fail.
    sim.core().clearRequests();
    const auto plan = Call("POST", "/api/v1/modes/Morning/apply?dry_run=1");
    ASSERT_EQ(plan.status, 200) << plan.body;
    // Only device 3 differs from the stored mode, so the plan holds one command and not one for
    // each receiver.
    ASSERT_EQ(plan.body["commands"].size(), 1u) << plan.body;
    EXPECT_EQ(plan.body["commands"][0]["mac"], Mac(3));
    EXPECT_EQ(plan.body["commands"][0]["field"], "group");
    EXPECT_EQ(plan.body["commands"][0]["value"], std::to_string(stored));
    EXPECT_TRUE(sim.core().requests().empty()) << "a dry run sends nothing";

    // Reads the lists between dry run and apply: the plan must not have written the stored group
    // into them.
    EXPECT_NE(Call("GET", "/api/v1/devices").body["rx"][1]["group"], stored);
    const auto applied = Call("POST", "/api/v1/modes/Morning/apply");
    ASSERT_EQ(applied.status, 200) << applied.body;
    // The apply must report the same commands that the dry run announced, so a plan can be relied
    // on as a preview.
    EXPECT_EQ(applied.body["commands"], plan.body["commands"]);
    EXPECT_EQ(sim.core().device(3).groupId, stored);
    EXPECT_EQ(Call("GET", "/api/v1/devices").body["rx"][1]["group"], stored);
    EXPECT_TRUE(Call("POST", "/api/v1/modes/Morning/apply?dry_run=1").body["commands"].empty())
        << "the kept lists follow the apply";

    // A scan that heard nobody never replaces a stored routing.
    vaxosim::Faults silent;
    silent.silent = true;
    // Silences all five devices, the two transmitters and the three receivers, so that the next
    // scan hears nobody and empties the kept lists.
    for (int i = 0; i < 5; ++i) sim.core().setFaults(i, silent);
    ASSERT_EQ(Call("POST", "/api/v1/scan").body["rx"], JsonDoc::array());
    EXPECT_EQ(Call("GET", "/api/v1/devices").body["rx"], JsonDoc::array());
    // Even with "overwrite" set, saving from empty lists is a 409. The same request gave 200
    // earlier, when the lists held receivers; the check below finds the three stored ones still
    // there.
    EXPECT_EQ(Call("POST", "/api/v1/modes", R"({"name": "Morning", "overwrite": true})").status,
              409);
    EXPECT_EQ(Call("GET", "/api/v1/modes/Morning").body["rx"].size(), 3u);

    EXPECT_EQ(Call("DELETE", "/api/v1/modes/Morning").status, 200);
    EXPECT_EQ(Call("GET", "/api/v1/modes").body["modes"], JsonDoc::array());
}

// The stored mode the kept lists equal, in GET /modes and on the events stream, following a
// save, a route, an apply, a PATCH, a deletion and a scan.
TEST_F(AgentTest, ModesSayWhichOneTheRoutingEqualsAndTheStreamFollows) {
    // Asks the agent anew at each call, so it can be compared after every step with what the
    // stream told.
    const auto active = [this] { return Call("GET", "/api/v1/modes").body["active"]; };
    EXPECT_EQ(active(), nullptr);
    const std::string event = "event: active-mode\ndata: ";
    // Collects the "active" value of each active-mode event in order. After a match, `at` is moved
    // past the event header to the JSON, which runs to the end of the line; the next search goes
    // on from there.
    const auto told = [&](const std::string& text) {
        std::vector<JsonDoc> all;
        for (size_t at = text.find(event); at != std::string::npos; at = text.find(event, at)) {
            at += event.size();
            all.push_back(JsonDoc::parse(text.substr(at, text.find('\n', at) - at))["active"]);
        }
        return all;
    };
    // Eight events for nine actions: of the eight steps, saving "Copy" changes nothing and tells
    // nothing, which leaves seven, and the scan at the end adds the last "Morning". The null from
    // before the first save is not sent as an event.
    const std::vector<JsonDoc> expected = {"Morning", nullptr, "Evening", "Morning",
                                           "Evening", "Copy",  nullptr,   "Morning"};
    // The reader leaves the stream once eight events have come. Its thread uses `told` and
    // `expected` by reference, so both must be declared before it: they are then destroyed after
    // its destructor has joined the thread.
    EventReader reader(
        agent, [&](const std::string& text) { return told(text).size() >= expected.size(); });
    // The first step must wait for the subscription, or its event could pass before the stream is
    // listening.
    ASSERT_TRUE(reader.waitFor(": subscribed"));

    const uint16_t stored = sim.core().device(3).groupId;
    const int other = stored == sim.core().device(0).groupId ? 1 : 0;
    const uint16_t moved = sim.core().device(other).groupId;
    // Each step starts from the routing and modes the previous one left, so their order matters.
    // "Morning" holds device 3 in group `stored`, "Evening" and "Copy" hold it in `moved`; the
    // route and the PATCH reach `moved` in two different ways.
    struct Step {
        const char* what;
        const char* method;
        std::string path, body;
        int status;
        JsonDoc active;
    } const steps[] = {
        {"the routing saved", "POST", "/api/v1/modes", R"({"name": "Morning"})", 201, "Morning"},
        {"a receiver routed elsewhere", "POST", "/api/v1/route",
         JsonDoc{{"rx", Mac(3)}, {"tx", Mac(other)}}.dump(), 200, nullptr},
        {"saved again", "POST", "/api/v1/modes", R"({"name": "Evening"})", 201, "Evening"},
        {"the first applied", "POST", "/api/v1/modes/Morning/apply", "", 200, "Morning"},
        {"a PATCH of the group", "PATCH", "/api/v1/devices/" + Mac(3),
         JsonDoc{{"group", moved}}.dump(), 200, "Evening"},
        {"an equal mode after it: the first is named, nothing told", "POST", "/api/v1/modes",
         R"({"name": "Copy"})", 201, "Evening"},
        {"the first deleted", "DELETE", "/api/v1/modes/Evening", "", 200, "Copy"},
        {"the last deleted", "DELETE", "/api/v1/modes/Copy", "", 200, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // An assertion that ends the test, because the later steps have no meaning once one was
        // refused.
        ASSERT_EQ(Call(s.method, s.path, s.body).status, s.status);
        EXPECT_EQ(active(), s.active);
    }
    EXPECT_EQ(Call("GET", "/api/v1/modes").body["modes"], JsonDoc::array({"Morning"}))
        << "\"modes\" stays the names";
    // Routed back on the device itself: the scan finds it.
    vaxosim::Device back = sim.core().device(3);
    // Changes the simulated device behind the agent's back. No command passes through the agent,
    // so only the following scan can tell it that the routing equals "Morning" again, the one mode
    // still stored.
    back.groupId = stored;
    sim.core().setDevice(3, back);
    ASSERT_EQ(Call("POST", "/api/v1/scan").status, 200);
    EXPECT_EQ(active(), "Morning");

    // Comparing before the reader has ended could miss an event still on its way.
    ASSERT_TRUE(reader.waitForEnd()) << reader.text();
    EXPECT_EQ(told(reader.text()), expected) << reader.text();
}

// The name alone is 70 * 1024 = 71680 bytes, above the limit of 65536. The small request
// afterwards shows that the agent goes on working after the refusal.
TEST_F(AgentTest, BodyOver64KiBIs413) {
    const std::string big = R"({"name": ")" + std::string(70 * 1024, 'a') + "\"}";
    const auto answer = Call("POST", "/api/v1/modes", big);
    EXPECT_EQ(answer.status, 413);
    EXPECT_TRUE(answer.body["error"].is_string()) << answer.body;
    EXPECT_EQ(Call("POST", "/api/v1/modes", R"({"name": "Small"})").status, 201);
}

TEST_F(AgentTest, NoCorsHeaders) {
    // Uses the client directly because Call takes no request headers. Both a foreign origin and
    // the agent's own address are tried.
    auto c = agent.client();
    for (const std::string& origin : {std::string("http://example.invalid"),
                                      "http://127.0.0.1:" + std::to_string(agent.port)}) {
        auto res = c.Get("/api/v1/devices", {{"Origin", origin}});
        ASSERT_TRUE(res);
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << origin;
    }
}

TEST_F(AgentTest, EveryRouteIsInTheServedDocument) {
    const auto served = Call("GET", "/api/v1/openapi.json");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, JsonDoc::parse(vaxoagent::AgentOpenApi()));
    EXPECT_EQ(served.body["openapi"].get<std::string>().substr(0, 2), "3.");
    // Walks the agent's own route table, so a route added there without an entry in the document
    // fails here.
    for (const auto& route : vaxoagent::AgentRoutes()) {
        std::string method = route.method;
        // OpenAPI writes the methods under a path in lower case, so "GET" has to be looked up as
        // "get".
        for (auto& ch : method) ch = static_cast<char>(std::tolower(ch));
        EXPECT_TRUE(served.body["paths"][route.path].contains(method))
            << route.method << " " << route.path;
    }
}

// One device operation at a time, two waiting: the rest are turned away at once.
// A neighbour answering as receiver 2 (its MAC): the agent lists the conflict and sends
// nothing to that MAC.
class AgentImpostorTest : public AgentTest {
  protected:
    // SetUp calls this before it starts the agent, so the second device is already answering at
    // the first scan.
    void ArrangeDevices() override { AddImpostorOf(sim.core(), 2); }
};

TEST_F(AgentImpostorTest, ConflictIsListedAndCommandsToItAre409) {
    const auto devices = Call("GET", "/api/v1/devices");
    ASSERT_EQ(devices.status, 200);
    EXPECT_EQ(devices.body["conflicts"], JsonDoc::parse("[{\"mac\":\"" + Mac(2) + "\",\"kept\":\"" +
                                                        Ip(2) + "\",\"other\":\"127.0.0.50\"}]"));
    EXPECT_EQ(devices.body["rx"].size(), 3u) << "one record for the MAC";

    // The same sentence is expected in two places: after "not sent: " in the error of the PATCH,
    // and on its own as the detail's cause for the route.
    const std::string cause = "two devices answer as " + Mac(2) + " (from " + Ip(2) +
                              " and 127.0.0.50): nothing is sent to it until a scan hears only one";
    const auto patched = Call("PATCH", "/api/v1/devices/" + Mac(2), R"({"group": 5})");
    EXPECT_EQ(patched.status, 409) << patched.body;
    EXPECT_EQ(patched.body["error"], "not sent: " + cause);
    const auto routed =
        Call("POST", "/api/v1/route", JsonDoc{{"rx", Mac(2)}, {"tx", Mac(1)}}.dump());
    EXPECT_EQ(routed.status, 409) << routed.body;
    EXPECT_EQ(routed.body["detail"]["cause"], cause);
    EXPECT_TRUE(sim.core().requests().empty()) << "nothing sent to either";
    // Another receiver is not held back by it.
    EXPECT_EQ(Call("PATCH", "/api/v1/devices/" + Mac(3), R"({"group": 5})").status, 200);
}

// A command that arrives while the scan the agent starts with still runs waits for that scan
// instead of being told the device is unknown.
TEST_F(VaxoctlTest, AgentBeforeItsFirstScanFindsTheDevice) {
    // Starts its own agent on the plain simulator fixture, because AgentTest's SetUp waits for a
    // scan to finish and would remove the very situation tested here.
    AgentProcess agent;
    // start() returns as soon as the listening line is read. The scan time of 1 second, where
    // AgentTest uses 0, leaves room for the PATCH to arrive while the scan is running. Port 0 lets
    // the system choose a free port, which start() reads from that line.
    ASSERT_TRUE(agent.start({"--listen", "127.0.0.1:0", "--scan-seconds", "1", "--rescan", "0",
                             "--mode-file", modeFile}))
        << agent.output;
    auto c = agent.client("");
    auto res =
        c.Patch(("/api/v1/devices/" + Mac(3)).c_str(), R"({"group": 7})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(sim.core().device(3).groupId, 7);
    // Waiting for the scan must not hide a device that is truly unknown: this MAC still gets a
    // 404.
    res = c.Patch("/api/v1/devices/001A2B999999", R"({"group": 7})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << res->body;
    // The destructor would stop the agent too, but would not check that it ended with status 0.
    EXPECT_EQ(agent.stop(), 0) << agent.output;
}

class AgentQueueTest : public AgentTest {
  protected:
    // SetUp passes the result to the agent's command line, so extending the base list keeps the
    // port, scan and mode file options.
    std::vector<std::string> Args() override {
        auto args = AgentTest::Args();
        args.insert(args.end(), {"--queue", "2"});
        return args;
    }
};

// Sends eight reads to a silent device at once. One can run and two can wait, so at most three
// reach the device and fail with 502, and at least 8 - 3 = 5 are turned away with 503.
TEST_F(AgentQueueTest, FullQueueIs503WithRetryAfter) {
    vaxosim::Faults silent;
    silent.silent = true;
    // The silence keeps the running read busy until its wait is spent, which gives the others time
    // to pile up behind it.
    sim.core().setFaults(2, silent);
    std::vector<std::future<Answer>> answers;
    // The async launch policy gives each request its own thread. Deferred ones would run one after
    // another in get() and never fill the queue.
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [this] {
            return Call("GET", "/api/v1/devices/" + Mac(2) + "/network");
        }));
    int busy = 0, failed = 0;
    for (auto& f : answers) {
        const Answer a = f.get();
        if (a.status == 503) {
            ++busy;
            auto retry = a.headers.find("Retry-After");
            EXPECT_NE(retry, a.headers.end());
        } else {
            EXPECT_EQ(a.status, 502);
            ++failed;
        }
    }
    EXPECT_GE(busy, 5);
    EXPECT_LE(failed, 3) << "one running, two waiting";
    EXPECT_EQ(Call("GET", "/api/v1/devices").status, 200) << "reads of the kept lists never wait";
}

}  // namespace
