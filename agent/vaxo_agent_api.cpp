// The routes of /api/v1: input checks, then the device work handed to the worker.
#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>

#include "agent/vaxo_agent.h"
#include "control/vaxo_ip_setup.h"
#include "control/vaxo_setup_info.h"
#include "control/vaxo_text.h"

namespace vaxoagent {

namespace {

constexpr size_t kMaxBody = 64 * 1024;

// Turns a Reply into the HTTP response. The 503s sent through here, whether the worker's queue is
// full or too many events clients are connected, gain a Retry-After of one second, so the code
// that makes them need not set the header.
void Send(Response& res, const Reply& reply) {
    res.status = reply.status;
    if (reply.status == 503) res.set_header("Retry-After", "1");
    res.set_content(vaxojson::JsonText(reply.body), "application/json");
}

// The body as an object whose members are all among `allowed`; otherwise the 400 to send.
bool ParseBody(const Request& req, std::initializer_list<const char*> allowed, Json* body,
               Reply* error) {
    *body = Json::parse(req.body, nullptr, false);
    // Parsing runs with exceptions off, so malformed text, an empty body included, gives a
    // discarded value instead of a throw. Valid JSON that is not an object, such as [1], is
    // refused here too, because the callers look members up by name.
    if (body->is_discarded() || !body->is_object()) {
        *error = ErrorReply(400, "the body must be a JSON object");
        return false;
    }
    // A misspelt member is refused, not ignored: {"grup": 5} gets a 400 whose detail lists the
    // allowed names, where skipping it would look like a change that was made.
    for (const auto& item : body->items()) {
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&](const char* name) { return item.key() == name; })) {
            Json known = Json::array();
            for (const char* name : allowed) known.push_back(name);
            *error = ErrorReply(400, "unknown field \"" + item.key() + "\"", known);
            return false;
        }
    }
    return true;
}

// `wanted` completes the sentence: WrongType("dhcp", "true or false") reads "dhcp" must be true or
// false.
Reply WrongType(const char* field, const char* wanted) {
    return ErrorReply(400, std::string("\"") + field + "\" must be " + wanted);
}

// A whole number member within [low, high]; absent members pass untouched.
bool NumberField(const Json& body, const char* field, long low, long high, long* value,
                 Reply* error) {
    // The caller's preset value survives an absent member. PatchDevice relies on this: it presets
    // -1, which lies outside both of its ranges, and takes it later as "not given".
    if (!body.contains(field)) return true;
    const Json& v = body[field];
    // 3.0 and "3" are refused, since only JSON integers pass. The range is checked as long long,
    // before the value is narrowed to long.
    if (!v.is_number_integer() || v.get<long long>() < low || v.get<long long>() > high) {
        *error = WrongType(
            field,
            ("a whole number from " + std::to_string(low) + " to " + std::to_string(high)).c_str());
        return false;
    }
    *value = static_cast<long>(v.get<long long>());
    return true;
}

// Serves only routes with a parameter: serve() fills req.matches from the path's pattern, where
// [0] is the whole path and [1] the first parameter. `mac` is of use only when this returns true.
bool ParseMacParam(const Request& req, uint8_t mac[6], Reply* error) {
    const std::string text = req.matches[1];
    if (VaxoParseMac(text, mac)) return true;
    *error = ErrorReply(400, "not a MAC address: \"" + text + "\" (twelve hex digits)");
    return false;
}

// The first record of the snapshot that `matches`, and whether it is a transmitter.
template <typename Match>
bool FindKept(Agent& agent, const Match& matches, tDeviceInfo* found, bool* tx) {
    // Holding the snapshot keeps both lists alive during the walk, even if a newer one replaces it
    // meanwhile. Transmitters are searched first, so a match in both lists counts as a
    // transmitter. `tx` stays untouched when nothing matches.
    const auto snapshot = agent.snapshot();
    for (const auto* list : {snapshot->tx.get(), snapshot->rx.get()})
        for (const auto& d : *list)
            if (matches(d)) {
                // The record is copied out because the hold on the snapshot ends with this
                // function; a pointer into the list could dangle. Callers that need only the kind
                // pass null.
                if (found) *found = d;
                *tx = list == snapshot->tx.get();
                return true;
            }
    return false;
}

// The record of the snapshot with this MAC, and whether it is a transmitter.
bool FindByMac(Agent& agent, const uint8_t mac[6], tDeviceInfo* found, bool* tx) {
    return FindKept(
        agent, [mac](const tDeviceInfo& d) { return std::memcmp(d.macAddress, mac, 6) == 0; },
        found, tx);
}

// Waits, on a request's thread, until the worker has run the scan it starts with. False when
// it had run already (or the worker is stopping): waiting again changes nothing.
bool AwaitFirstScan(Agent& agent) {
    if (agent.scanned()) return false;
    // The empty operation does no work: it queues behind the scan the worker starts with, so its
    // reply marks that scan's end. The reply itself is dropped, since callers look in the snapshot
    // again whatever it says.
    agent.call([] { return Reply{}; });
    return true;
}

Reply UnknownDevice(const std::string& what) {
    return ErrorReply(404, "no device " + what + " answered the last scan");
}

// Whether the last scan found this MAC, and as a transmitter; false, with `error` the 404, when
// it did not.
bool KnownMac(Agent& agent, const uint8_t mac[6], bool* tx, Reply* error) {
    // Runs on the request's thread, so once a scan has ended an unknown device gets its 404
    // without taking a place in the worker's queue. `tx` tells the caller which kind of command
    // the device needs.
    tDeviceInfo device;
    if (FindByMac(agent, mac, &device, tx)) return true;
    // Before the scan at start has ended nothing is known yet: the device is looked for by
    // that scan, not refused for want of one.
    if (AwaitFirstScan(agent) && FindByMac(agent, mac, &device, tx)) return true;
    *error = UnknownDevice(VaxoMacText(mac));
    return false;
}

// A command that went wrong on the worker: 409 when it was not sent because two devices
// answer as its MAC, else 502 (the device did not take it).
Reply DeviceFailed(const std::string& what, const std::string& cause, Json detail = nullptr) {
    // Call it on the worker straight after the failed operation: it consults the last error, which
    // a later device call may replace. The members of `detail` are merged beside "cause", so a
    // detail with a "cause" of its own would overwrite this one.
    Json more = Json::object();
    more["cause"] = cause;
    if (!detail.is_null()) more.update(detail);
    // The last error may belong to a later command than the one reported, so a conflict counts
    // only when its text is also the cause given. An address step that failed for another reason
    // stays a 502 even if a following step ended in a conflict.
    if (VaxoLastError() == VAXO_ERROR_CONFLICT && cause == VaxoLastErrorText())
        return ErrorReply(409, "not sent: " + cause, more);
    return ErrorReply(502, what, more);
}

// --- devices ---

void GetDevices(Agent& agent, const Request&, Response& res) {
    res.set_content(agent.devicesText(), "application/json");
}

void PostScan(Agent& agent, const Request&, Response& res) {
    // The operations here capture the handler's locals by reference. That works only because
    // call() waits for the reply; an operation still running after its handler returned would use
    // dead locals.
    Send(res, agent.call([&agent] {
        agent.scan();
        Reply reply;
        // The snapshot is taken inside the operation, after the scan, so the reply shows this
        // scan's lists and not those current when the request arrived.
        reply.body = DevicesJson(*agent.snapshot());
        return reply;
    }));
}

// Checks the whole body before the device is looked up or anything is sent, so a bad ID cannot
// leave a name already changed. The lookup comes last because it may wait for the first scan.
void PatchDevice(Agent& agent, const Request& req, Response& res) {
    Reply error;
    uint8_t mac[6];
    Json body;
    if (!ParseMacParam(req, mac, &error) || !ParseBody(req, {"name", "group", "id"}, &body, &error))
        return Send(res, error);
    // -1 means "not given": the ranges below start at 0, so no accepted value can equal it.
    long group = -1, id = -1;
    std::string name;
    if (body.contains("name")) {
        if (!body["name"].is_string()) return Send(res, WrongType("name", "a string"));
        name = body["name"].get<std::string>();
        const std::string problem = VaxoDeviceNameProblem(name);
        if (!problem.empty()) return Send(res, ErrorReply(400, problem));
    }
    if (!NumberField(body, "group", 0, 65535, &group, &error) ||
        !NumberField(body, "id", 0, 255, &id, &error))
        return Send(res, error);
    // ParseBody has refused unknown members by now, so an empty object is the one way to ask for
    // no change.
    if (body.empty())
        return Send(res, ErrorReply(400, "nothing to change: give name, group or id"));
    bool tx = false;
    if (!KnownMac(agent, mac, &tx, &error)) return Send(res, error);

    Send(res, agent.call([&] {
        // Name, group, ID: the order an Update sends them in.
        std::vector<tUpdateCommand> commands;
        if (body.contains("name"))
            commands.push_back(VaxoFieldCommand(tx, mac, UpdateField::Name, name));
        if (group >= 0)
            commands.push_back(
                VaxoFieldCommand(tx, mac, UpdateField::Group, std::to_string(group)));
        if (id >= 0)
            commands.push_back(VaxoFieldCommand(tx, mac, UpdateField::Id, std::to_string(id)));
        // Collects the fields the device took before a refusal. With name, group and ID given and
        // the group refused, the 502 carries the group's cause and `done` holds the name alone;
        // the ID was not sent, because apply() ends at the first refusal.
        Json done = Json::array();
        for (const tUpdateCommand& c : agent.apply(std::move(commands))) {
            if (c.result != 0)
                return DeviceFailed(std::string("the device did not take its ") +
                                        (c.field == UpdateField::Id ? "ID"
                                                                    : VaxoUpdateFieldName(c.field)),
                                    c.cause, {{"done", done}});
            done.push_back(VaxoUpdateFieldName(c.field));
        }
        Reply reply;
        tDeviceInfo now;
        bool isTx = false;
        // The reply shows the record as apply() left it in the snapshot, looked up afresh. If the
        // device is no longer listed, the change still counts and the body stays an empty object.
        if (FindByMac(agent, mac, &now, &isTx)) reply.body = vaxojson::DeviceJson(now);
        return reply;
    }));
}

// Routes a receiver to a transmitter by giving the receiver the transmitter's group. With the
// transmitter in group 7, one command sets the receiver to 7 and the transmitter is sent nothing.
void PostRoute(Agent& agent, const Request& req, Response& res) {
    Reply error;
    Json body;
    if (!ParseBody(req, {"rx", "tx"}, &body, &error)) return Send(res, error);
    for (const char* field : {"rx", "tx"})
        if (!body.contains(field) || !body[field].is_string())
            return Send(res, WrongType(field, "a MAC or a device name"));
    // Names and MACs are resolved against the snapshot, so the first scan has to end before a
    // device can be called unknown.
    AwaitFirstScan(agent);
    // One snapshot serves both lookups, so the two records come from the same state, and holding
    // it keeps them readable until the values needed are copied out below.
    const auto snapshot = agent.snapshot();
    std::string problem;
    bool ambiguous = false;
    const tDeviceInfo* rx = VaxoResolveDevice(*snapshot->rx, body["rx"].get<std::string>(),
                                              "receiver", &problem, &ambiguous);
    // The transmitter is looked up only once the receiver is found, so `problem` and `ambiguous`
    // describe the first lookup that failed.
    const tDeviceInfo* tx = rx ? VaxoResolveDevice(*snapshot->tx, body["tx"].get<std::string>(),
                                                   "transmitter", &problem, &ambiguous)
                               : nullptr;
    // A name that fits several devices is the request's fault and gets 400; one that fits none
    // gets 404.
    if (!rx || !tx) return Send(res, ErrorReply(ambiguous ? 400 : 404, problem));
    uint8_t rxMac[6];
    std::memcpy(rxMac, rx->macAddress, 6);
    const int group = tx->groupId;
    const std::string txMac = VaxoMacText(tx->macAddress);

    Send(res, agent.call([&] {
        const std::vector<tUpdateCommand> ended = agent.apply(
            {VaxoFieldCommand(false, rxMac, UpdateField::Group, std::to_string(group))});
        // The list is tested for being empty before its first entry is read; an empty one is
        // answered as a failure with no cause.
        if (ended.empty() || ended[0].result != 0)
            return DeviceFailed("the receiver did not accept group " + std::to_string(group),
                                ended.empty() ? std::string() : ended[0].cause);
        Reply reply;
        reply.body["rx"] = VaxoMacText(rxMac);
        reply.body["tx"] = txMac;
        reply.body["group"] = group;
        return reply;
    }));
}

// --- network settings by MAC ---

// The device's network settings read by MAC (on the worker); false, with `failed` the answer,
// when it did not report them.
bool ReadNetwork(const uint8_t mac[6], tIpSetup* current, Reply* failed) {
    // The cause is fetched directly after the failed read, before another device call can replace
    // it.
    if (VaxoReadIpSetup(mac, current) == 0) return true;
    *failed = DeviceFailed("the device did not report its network settings", VaxoLastErrorText());
    return false;
}

void GetNetwork(Agent& agent, const Request& req, Response& res) {
    Reply error;
    uint8_t mac[6];
    bool tx = false;
    if (!ParseMacParam(req, mac, &error) || !KnownMac(agent, mac, &tx, &error))
        return Send(res, error);
    // The settings come from the device on each request, not from the snapshot, so the reply waits
    // for the worker's turn.
    Send(res, agent.call([&] {
        tIpSetup current;
        Reply failed;
        if (!ReadNetwork(mac, &current, &failed)) return failed;
        Reply reply;
        reply.body = vaxojson::IpJson(current);
        return reply;
    }));
}

void PutNetwork(Agent& agent, const Request& req, Response& res) {
    Reply error;
    uint8_t mac[6];
    Json body;
    if (!ParseMacParam(req, mac, &error) ||
        !ParseBody(req, {"ip", "netmask", "gateway", "dhcp"}, &body, &error))
        return Send(res, error);
    // Every address is checked before anything is read or sent.
    struct Address {
        const char* field;
        // Where the address lies in tIpSetup's block, four bytes each: ip in 0 to 3, netmask in 4
        // to 7, gateway in 8 to 11.
        int offset;
        // Set only once `bytes` holds a parsed address; without it the device's present value is
        // kept.
        bool given;
        uint8_t bytes[4];
    } addresses[3] = {{"ip", 0, false, {}}, {"netmask", 4, false, {}}, {"gateway", 8, false, {}}};
    for (auto& a : addresses) {
        if (!body.contains(a.field)) continue;
        if (!body[a.field].is_string() || !VaxoParseIp(body[a.field].get<std::string>(), a.bytes))
            return Send(res, WrongType(a.field, "an IPv4 address in a string"));
        a.given = true;
    }
    // The mask's form is checked only when the request gives one; a mask the device already has is
    // kept as reported.
    if (addresses[1].given && !VaxoIsNetmask(addresses[1].bytes))
        return Send(res, WrongType("netmask", kVaxoNetmaskRule));
    if (body.contains("dhcp") && !body["dhcp"].is_boolean())
        return Send(res, WrongType("dhcp", "true or false"));
    bool tx = false;
    if (!KnownMac(agent, mac, &tx, &error)) return Send(res, error);

    Send(res, agent.call([&] {
        // Reading, merging and applying happen in one operation, so no other queued operation can
        // change the settings between the read and the write.
        tIpSetup current;
        Reply failed;
        if (!ReadNetwork(mac, &current, &failed)) return failed;
        // Starts from what the device reported, so members left out keep their values: a body with
        // only "gateway" changes bytes 8 to 11 and leaves the addresses before them and the DHCP
        // mode alone.
        tIpSetup wanted = current;
        for (const auto& a : addresses)
            if (a.given) std::memcpy(wanted.block + a.offset, a.bytes, 4);
        if (body.contains("dhcp")) wanted.dhcpMode = body["dhcp"].get<bool>() ? 1 : 0;
        const tIpApplyResult result = VaxoApplyIpSetup(mac, current, wanted);
        const std::string macText = VaxoMacText(mac);
        const char* kind = tx ? "tx" : "rx";
        // One row per step in the order address, DHCP, reboot. `cause` refers to the strings
        // inside `result`, so the table must not outlive it.
        const struct {
            const char* field;
            int result;
            const std::string& cause;
            std::string value;
        } steps[3] = {
            {"address", result.address, result.addressCause, VaxoIpText(wanted.block)},
            {"dhcp", result.dhcp, result.dhcpCause, wanted.dhcpMode == 1 ? "on" : "off"},
            {"reboot", result.reboot, result.rebootCause, ""},
        };
        // A step with result 1 stays out of the events stream; a success (0) and the failures are
        // reported.
        for (const auto& s : steps)
            if (s.result != 1) agent.report(kind, macText, s.field, s.value, s.result, s.cause);
        // Once the device has taken the address, its record gets it at once. The routes by IP
        // search the snapshot, so they would otherwise answer 404 for the new address until a scan
        // found it.
        if (result.address == 0)
            agent.session().changeDevice(
                mac, [&](tDeviceInfo& d) { std::memcpy(d.deviceIp, wanted.block, 4); });
        Reply reply;
        // The settings asked for, not read back from the device. The same object serves as the
        // detail of a failure, so "rebooted" is set before the result is judged.
        reply.body = vaxojson::IpJson(wanted);
        reply.body["rebooted"] = result.reboot == 0;
        // The cause given is the first that is not empty, in the order of the steps: with the
        // address taken and both DHCP and reboot failed, the DHCP cause is named. Events for the
        // steps have been sent by then.
        if (!result.ok())
            return DeviceFailed("the device did not take every network setting",
                                !result.addressCause.empty() ? result.addressCause
                                : !result.dhcpCause.empty()  ? result.dhcpCause
                                                             : result.rebootCause,
                                reply.body);
        return reply;
    }));
}

// --- settings and status by IP ---

// The device with the IP of the path, and its kind (`?kind=` or as the scan found it).
bool DeviceByIp(Agent& agent, const Request& req, uint8_t ip[4], bool* tx, Reply* error) {
    const std::string text = req.matches[1];
    if (!VaxoParseIp(text, ip)) {
        *error = ErrorReply(400, "not an IPv4 address: \"" + text + "\"");
        return false;
    }
    const std::string kind = req.get_param_value("kind");
    if (!kind.empty() && kind != "tx" && kind != "rx") {
        *error = ErrorReply(400, "kind must be tx or rx, not \"" + kind + "\"");
        return false;
    }
    // The address is looked up even when `kind` is given: one that no record in the snapshot has
    // gets a 404 and takes no worker time. `kind` replaces only the scan's idea of the kind, so
    // ?kind=rx reads a scanned transmitter as a receiver.
    bool scannedTx = false;
    if (!FindKept(
            agent, [ip](const tDeviceInfo& d) { return std::memcmp(d.deviceIp, ip, 4) == 0; },
            nullptr, &scannedTx)) {
        *error = UnknownDevice(text);
        return false;
    }
    *tx = kind.empty() ? scannedTx : kind == "tx";
    return true;
}

// Runs `read` on the worker for the device the path names by IP, or answers why it cannot.
template <typename Read>
void ReadByIp(Agent& agent, const Request& req, Response& res, const Read& read) {
    // The address and kind are settled on the request's thread; only `read` runs on the worker,
    // where device calls belong. `read` must return a Reply for failures too, since call() passes
    // on what it returns.
    Reply error;
    uint8_t ip[4];
    bool tx = false;
    if (!DeviceByIp(agent, req, ip, &tx, &error)) return Send(res, error);
    Send(res, agent.call([&] { return read(ip, tx); }));
}

void GetSettings(Agent& agent, const Request& req, Response& res) {
    ReadByIp(agent, req, res, [](const uint8_t* ip, bool tx) -> Reply {
        vaxojson::Unread unread;
        vaxojson::Fields fields;
        if (tx) {
            // Zeroed first, so a setting the device does not report is a zero and not leftover
            // memory; `unread` tells such a zero from a real one.
            tTxSetupInfo s{};
            VaxoReadTxSetup(ip, &s, vaxojson::CollectUnread(unread));
            fields = vaxojson::TxFields(s, unread);
        } else {
            tRxSetupInfo s{};
            VaxoReadRxSetup(ip, &s, vaxojson::CollectUnread(unread));
            fields = vaxojson::RxFields(s, unread);
        }
        Reply reply;
        reply.body = vaxojson::FieldsJson(fields);
        reply.body["kind"] = tx ? "tx" : "rx";
        reply.body["failed"] = unread;
        // A partial read is a 502, but what was read goes along under "settings" in the detail,
        // with the unread ones listed in "failed", so a client can still show the rest.
        if (!unread.empty())
            return DeviceFailed("the device did not report all its settings", VaxoLastErrorText(),
                                {{"settings", reply.body}});
        return reply;
    });
}

void GetStatus(Agent& agent, const Request& req, Response& res) {
    ReadByIp(agent, req, res, [](const uint8_t* ip, bool tx) -> Reply {
        tDeviceStatus status;
        // Unlike the settings, the status is all or nothing: a failed read sends no part of it.
        if (VaxoReadDeviceStatus(ip, tx, &status) != 0)
            return DeviceFailed("the device did not report its status", VaxoLastErrorText());
        Reply reply;
        reply.body["kind"] = tx ? "tx" : "rx";
        reply.body["link"] = status.link;
        reply.body["videoLock"] = status.videoLock;
        reply.body["hdcp"] = status.hdcp;
        // The transmitter's address is given for receivers alone; clients must expect the member
        // to be absent for a transmitter.
        if (!tx) reply.body["txIpAddress"] = VaxoIpText(status.txIp);
        return reply;
    });
}

// --- modes ---

Reply StoreFailed(const std::string& reason) {
    return ErrorReply(500, reason.empty() ? "the mode file cannot be used" : reason);
}

Reply UnknownMode(Agent& agent, const std::string& name) {
    // The detail names the mode file that was searched, which helps when the agent was started
    // with a different one than the caller expects.
    return ErrorReply(404, "no mode named \"" + name + "\"", agent.store().path());
}

void GetModes(Agent& agent, const Request&, Response& res) {
    std::vector<std::string> names;
    std::string reason;
    // Held until the reply is made, so the list of names and the active mode come from the same
    // state of the store as far as this agent's routes go.
    std::lock_guard<std::mutex> lock(agent.storeMutex());
    if (agent.store().getXmlModeList(names, &reason) == VAXO_MODE_FAILED)
        return Send(res, StoreFailed(reason));
    Reply reply;
    reply.body["modes"] = names;
    // Called with the store's mutex held, as in the save and delete routes, so noteActiveMode()
    // must not lock that mutex itself: std::mutex is not recursive.
    const std::optional<std::string> active = agent.noteActiveMode();
    // "active" is there in every successful reply; it is null when no stored mode equals the
    // current routing.
    reply.body["active"] = active ? Json(*active) : Json(nullptr);
    Send(res, reply);
}

void GetMode(Agent& agent, const Request& req, Response& res) {
    const std::string name = req.matches[1];
    MemoryModeTable tx, rx;
    std::string reason;
    std::lock_guard<std::mutex> lock(agent.storeMutex());
    // A file that cannot be used and a name that is not in it are different answers: 500 for the
    // first, 404 for the second.
    const int result = agent.store().loadXmlModeNode(name, tx, rx, &reason);
    if (result == VAXO_MODE_FAILED) return Send(res, StoreFailed(reason));
    if (result == VAXO_MODE_NOT_FOUND) return Send(res, UnknownMode(agent, name));
    Reply reply;
    reply.body["name"] = name;
    reply.body["tx"] = vaxojson::ModeTableJson(tx);
    reply.body["rx"] = vaxojson::ModeTableJson(rx);
    Send(res, reply);
}

void PostMode(Agent& agent, const Request& req, Response& res) {
    Reply error;
    Json body;
    if (!ParseBody(req, {"name", "overwrite"}, &body, &error)) return Send(res, error);
    if (!body.contains("name") || !body["name"].is_string())
        return Send(res, WrongType("name", "a string"));
    if (body.contains("overwrite") && !body["overwrite"].is_boolean())
        return Send(res, WrongType("overwrite", "true or false"));
    const std::string name = body["name"].get<std::string>();
    // The type was checked above because value() throws when the member exists with another type;
    // the default covers only an absent member.
    const bool overwrite = body.value("overwrite", false);
    const std::string problem = VaxoModeNameProblem(name);
    if (!problem.empty()) return Send(res, ErrorReply(400, problem));

    // What is saved is the snapshot's routing, with no device asked. Both tables come from one
    // snapshot, so a change arriving in between cannot pair old transmitters with new receivers.
    const auto snapshot = agent.snapshot();
    const MemoryModeTable tx = VaxoModeTableOf(*snapshot->tx), rx = VaxoModeTableOf(*snapshot->rx);
    std::lock_guard<std::mutex> lock(agent.storeMutex());
    std::string reason;
    if (agent.store().checkWritable(&reason) == VAXO_MODE_FAILED)
        return Send(res, StoreFailed(reason));
    // Whether the name is taken is decided in the save, under the file's lock: another program
    // saving it meanwhile is seen. An empty scan never replaces a stored routing: most likely
    // the devices were not heard. An overwrite is one save, so a failure never loses the old mode.
    const int result = agent.store().saveXmlModeNode(
        name, tx, rx,
        (overwrite ? VAXO_SAVE_REPLACE : VAXO_SAVE_REFUSE_IF_PRESENT) |
            VAXO_SAVE_REFUSE_EMPTY_OVER_STORED,
        &reason);
    if (result == VAXO_MODE_FAILED) return Send(res, StoreFailed(reason));
    if (result == VAXO_MODE_TAKEN)
        return Send(res, ErrorReply(409, "a mode named \"" + name + "\" is stored already",
                                    "send \"overwrite\": true to replace it"));
    if (result == VAXO_MODE_EMPTY_REFUSED)
        return Send(res, ErrorReply(409, "no device answered the last scan; \"" + name +
                                             "\" was not overwritten"));
    // The saved routing may be the current one, so the active mode is looked for again once the
    // save has succeeded.
    agent.noteActiveMode();
    Reply reply;
    // 200 only when a stored mode was replaced. Sending "overwrite": true for a name not stored
    // yet creates it and answers 201.
    reply.status = result == VAXO_MODE_REPLACED ? 200 : 201;
    reply.body["saved"] = name;
    reply.body["tx"] = tx.rowCount();
    reply.body["rx"] = rx.rowCount();
    Send(res, reply);
}

void DeleteMode(Agent& agent, const Request& req, Response& res) {
    const std::string name = req.matches[1];
    std::string reason;
    std::lock_guard<std::mutex> lock(agent.storeMutex());
    const int result = agent.store().removeXmlModeNode(name, &reason);
    if (result == VAXO_MODE_FAILED) return Send(res, StoreFailed(reason));
    if (result == VAXO_MODE_NOT_FOUND) return Send(res, UnknownMode(agent, name));
    // The deleted mode may have been the active one; looking again lets the events stream hear
    // that it no longer is.
    agent.noteActiveMode();
    Reply reply;
    reply.body["deleted"] = name;
    Send(res, reply);
}

void ApplyMode(Agent& agent, const Request& req, Response& res) {
    const std::string name = req.matches[1];
    const std::string dryRunText = req.get_param_value("dry_run");
    // Anything but 0, 1 or nothing is refused: ?dry_run=true read as "not 1" would send real
    // commands to the devices.
    if (!dryRunText.empty() && dryRunText != "0" && dryRunText != "1")
        return Send(res, ErrorReply(400, "dry_run must be 0 or 1"));
    const bool dryRun = dryRunText == "1";
    MemoryModeTable txTable, rxTable;
    {
        // The lock covers the load alone. Held across the call below, it would keep the other mode
        // routes waiting as long as the devices take to answer.
        std::string reason;
        std::lock_guard<std::mutex> lock(agent.storeMutex());
        const int result = agent.store().loadXmlModeNode(name, txTable, rxTable, &reason);
        if (result == VAXO_MODE_FAILED) return Send(res, StoreFailed(reason));
        if (result == VAXO_MODE_NOT_FOUND) return Send(res, UnknownMode(agent, name));
    }
    const std::vector<tListRow> txRows = VaxoRowsOfTable(txTable),
                                rxRows = VaxoRowsOfTable(rxTable);
    // Both tables are checked in full before the worker is asked, so one bad row refuses the mode
    // before any command is sent.
    for (const auto& [kind, rows] :
         {std::make_pair("TX", &txRows), std::make_pair("RX", &rxRows)}) {
        const std::string problem = VaxoModeRowsProblem(name, kind, *rows);
        if (!problem.empty()) return Send(res, ErrorReply(400, problem));
    }

    Send(res, agent.call([&] {
        // Compared with the snapshot, which follows every change made through the agent; the
        // Update changes copies of its lists.
        const auto snapshot = agent.snapshot();
        // The snapshot's lists are shared with other readers and read-only, hence the copies. The
        // tDeviceArray views below point into these vectors, which must not grow or be moved from
        // until the update has run.
        std::vector<tDeviceInfo> txList = *snapshot->tx, rxList = *snapshot->rx;
        tDeviceArray tx{txList.data(), static_cast<int32_t>(txList.size())};
        tDeviceArray rx{rxList.data(), static_cast<int32_t>(rxList.size())};
        // Stored rows that match no device in the snapshot. They are reported but are not
        // failures, so they leave the status alone. "row" counts from 1: index 0 is sent as row 1.
        Json missing = Json::array();
        for (const auto& [kind, rows, list] :
             {std::make_tuple("tx", &txRows, &tx), std::make_tuple("rx", &rxRows, &rx)})
            for (size_t i : VaxoRowsWithoutDevice(*rows, *list))
                missing.push_back({{"kind", kind},
                                   {"row", i + 1},
                                   {"mac", (*rows)[i].mac},
                                   {"name", (*rows)[i].name}});
        Json commands = Json::array();
        int failed = 0;
        // The callback is given each command in turn and keeps it for the reply, so the reply
        // lists them in the order they ran.
        VaxoRunUpdate(txRows, rxRows, &tx, &rx, dryRun, [&](const tUpdateCommand& c) {
            Json command;
            command["kind"] = c.tx ? "tx" : "rx";
            command["mac"] = c.mac;
            command["field"] = VaxoUpdateFieldName(c.field);
            command["value"] = c.value;
            // Only a negative result is a failure here, whereas the PATCH and route handlers take
            // anything but 0 as one.
            command["ok"] = c.result >= 0;
            if (c.result < 0) {
                command["error"] = c.cause.empty() ? std::string(VaxoLastErrorText()) : c.cause;
                ++failed;
            }
            // A dry run stays off the events stream, since listeners take a "command" event as
            // something sent to a device.
            if (!dryRun) agent.events().publish("command", command);
            commands.push_back(std::move(command));
        });
        Reply reply;
        reply.body["name"] = name;
        reply.body["dryRun"] = dryRun;
        reply.body["commands"] = commands;
        reply.body["missing"] = missing;
        // A dry run ends here, before the snapshot, the events stream or the active mode is
        // touched.
        if (dryRun) return reply;
        // The lists go in before "mode-applied" is published, so a client that reads the devices
        // on hearing it finds the new routing. The vectors are given away here; the views into
        // them are not used after this.
        agent.session().replaceLists(std::move(txList), std::move(rxList));
        Json applied;
        applied["name"] = name;
        applied["commands"] = commands.size();
        applied["failed"] = failed;
        agent.events().publish("mode-applied", applied);
        agent.noteActiveMode();
        // One failed command makes the whole answer a 502, with the full list as its detail.
        // Nothing is rolled back: commands that were taken stay in force and are in the snapshot
        // already.
        if (failed) return ErrorReply(502, "a device did not take its command", reply.body);
        return reply;
    }));
}

// --- events and the document ---

void GetEvents(Agent& agent, const Request&, Response& res) {
    // Taking the place before any header is set lets a refusal go out as an ordinary JSON 503. The
    // closures below share the client, so it lives as long as the stream does; they refer to the
    // agent, which must outlive the stream.
    auto client = agent.events().subscribe();
    if (!client)
        return Send(res, ErrorReply(503, "busy: too many events clients are connected; try again"));
    res.set_header("Cache-Control", "no-cache");
    res.contentType = "text/event-stream";
    // The comment first, so a client knows it is subscribed before anything happens.
    auto greeted = std::make_shared<bool>(false);
    auto stream = std::make_shared<Stream>();
    stream->watch = [&agent, client](std::function<void()> wake) {
        agent.events().watch(*client, std::move(wake));
    };
    // `greeted` is shared, not captured by value, because a std::function may be copied and each
    // copy would then send its own greeting.
    stream->take = [&agent, client, greeted](std::string* text) {
        if (!*greeted) {
            *greeted = true;
            *text = ": subscribed\n\n";
        }
        // take() appends, so events that arrived before the first read follow the greeting in the
        // same text. Lines that start with a colon are comments in the SSE format and reach no
        // event handler.
        return agent.events().take(*client, text);
    };
    // Gives the client's place back, so another one can connect under the limit.
    stream->end = [&agent, client] { agent.events().unsubscribe(client); };
    res.stream = std::move(stream);
}

void GetOpenApi(Agent&, const Request&, Response& res) {
    res.set_content(AgentOpenApi(), "application/json");
}

// --- the routing page ---

const char* ContentTypeOf(const std::string& path) {
    const auto endsWith = [&](const char* end) {
        // The length test comes first because the subtraction is unsigned and would wrap for a
        // path shorter than the ending. For "/a.js" and ".js" the comparison starts at 5 - 3 = 2.
        const size_t n = std::strlen(end);
        return path.size() >= n && path.compare(path.size() - n, n, end) == 0;
    };
    if (endsWith(".js")) return "text/javascript; charset=utf-8";
    if (endsWith(".css")) return "text/css; charset=utf-8";
    return "text/html; charset=utf-8";
}

// The page's own files, by the path a browser asks for ("/" is the page itself).
const PageFile* FindPageFile(const std::string& path) {
    // The path is compared whole with the compiled-in list and no file system is asked, so a path
    // such as "/../x" simply matches nothing.
    const std::string wanted = path == "/" ? "/index.html" : path;
    for (const auto& file : AgentPageFiles())
        if (wanted == file.path) return &file;
    return nullptr;
}

void SendPageFile(const PageFile& file, Response& res) {
    // Only this origin may supply scripts, styles or data, and nothing may frame the page:
    // device names shown in it come from the network.
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; base-uri 'none'; form-action 'none'; "
                   "frame-ancestors 'none'");
    // Makes the browser keep to the type declared below instead of guessing one from the content.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(file.text, ContentTypeOf(file.path));
}

struct Route {
    RouteInfo info;
    void (*handle)(Agent&, const Request&, Response&);
};

// The one table behind both AgentRoutes() and serve(), so the routes listed and the routes
// answered cannot differ. Requests take the first entry that fits; a parameter stops at a slash,
// so "/modes/{name}" does not catch "/modes/x/apply".
const std::vector<Route>& Routes() {
    static const std::vector<Route> routes = {
        {{"GET", "/devices"}, GetDevices},
        {{"POST", "/scan"}, PostScan},
        {{"PATCH", "/devices/{mac}"}, PatchDevice},
        {{"POST", "/route"}, PostRoute},
        {{"GET", "/devices/{mac}/network"}, GetNetwork},
        {{"PUT", "/devices/{mac}/network"}, PutNetwork},
        {{"GET", "/devices/{ip}/settings"}, GetSettings},
        {{"GET", "/devices/{ip}/status"}, GetStatus},
        {{"GET", "/modes"}, GetModes},
        {{"POST", "/modes"}, PostMode},
        {{"GET", "/modes/{name}"}, GetMode},
        {{"DELETE", "/modes/{name}"}, DeleteMode},
        {{"POST", "/modes/{name}/apply"}, ApplyMode},
        {{"GET", "/events"}, GetEvents},
        {{"GET", "/openapi.json"}, GetOpenApi},
    };
    return routes;
}

// "/devices/{mac}" as the server's pattern: each parameter one path segment.
std::string PatternOf(const std::string& path) {
    // "/devices/{mac}/network" becomes "/api/v1/devices/([^/]+)/network". The name in the braces
    // is lost, so {mac} and {ip} match alike and each handler checks the form itself. Names must
    // be lower-case letters to be replaced.
    return "/api/v1" + std::regex_replace(path, std::regex(R"(\{[a-z]+\})"), "([^/]+)");
}

bool SameToken(const std::string& given, const std::string& token) {
    // Every byte is compared whatever the first difference, so the time says nothing of it.
    unsigned char difference = given.size() != token.size();
    // The walk wraps around `token`, so the token must not be empty (the remainder would divide by
    // zero); the caller checks that first. Wrapped, "abab" equals "ab" byte for byte, and only the
    // length test above tells them apart.
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return difference == 0;
}

// The name a Host header gives, without its port ("[::1]:8080" gives "::1"); false when it is
// not of that form.
bool HostName(const std::string& host, std::string* name) {
    // Keeps its leading colon, so that "[::1]x" can be told from "[::1]:80" below.
    std::string port;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return false;
        *name = host.substr(1, close - 1);
        port = host.substr(close + 1);
    } else {
        // Without brackets the first colon starts the port. A bare "::1" thus gives an empty name
        // and the port "::1", which the check below refuses: an IPv6 address needs its brackets.
        const size_t colon = host.find(':');
        *name = host.substr(0, colon);
        if (colon != std::string::npos) port = host.substr(colon);
    }
    // A port is a colon and at least one digit: "host:" and "host:80x" are refused. Its number is
    // not compared with anything.
    if (!port.empty() && (port[0] != ':' || port.size() == 1 ||
                          port.find_first_not_of("0123456789", 1) != std::string::npos))
        return false;
    return !name->empty();
}

// A page whose address names another server must not reach this one through a name that
// points here now (DNS rebinding): the Host must be the listen address, localhost or a name
// the operator allowed.
bool HostAllowed(Server& server, const AgentOptions& options, const std::string& host) {
    // Only the name decides and the port is ignored, so the agent can also be reached through a
    // forwarded port.
    std::string name;
    if (!HostName(host, &name)) return false;
    if (EqualsIgnoringCase(name, "localhost") || server.isOwnAddress(name)) return true;
    return std::any_of(
        options.allowHosts.begin(), options.allowHosts.end(),
        [&](const std::string& allowed) { return EqualsIgnoringCase(name, allowed); });
}

bool IsJsonType(const std::string& type) {
    // Parameters are cut off first, so "application/json; charset=utf-8" passes, as does a space
    // before the semicolon. A missing type is an empty string and does not.
    std::string media = type.substr(0, type.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
    return EqualsIgnoringCase(media, "application/json");
}

// Why the request is refused before any route sees it; false when it is not.
bool Refused(Server& server, const AgentOptions& options, const Request& req, Reply* refusal,
             Response& res) {
    const std::string host = req.get_header_value("Host");
    if (!HostAllowed(server, options, host)) {
        *refusal = ErrorReply(421, "this agent is not \"" + host + "\"",
                              "the Host must be the listen address, localhost, or a name given "
                              "with --allow-host");
        return true;
    }
    // Exempts plain reads of the page's files from the Origin and token checks. Another method on
    // the same path gets no exemption, nor does any API route.
    const bool pageFile = req.method == "GET" && FindPageFile(req.path);
    // Any page may send a form or a plain-text POST without asking first; only the agent's own
    // page may drive it. A browser sends "null" from sandboxed or local pages: foreign too.
    if (req.has_header("Origin") && !pageFile &&
        !EqualsIgnoringCase(req.get_header_value("Origin"), "http://" + host)) {
        *refusal = ErrorReply(403, "requests from pages of another origin are refused",
                              req.get_header_value("Origin"));
        return true;
    }
    const std::string& token = options.token;
    // The page's files hold nothing secret, and a browser opening the address cannot send the
    // token; the page sends it with every API request itself.
    if (!token.empty() && !pageFile) {
        const std::string header = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        // The order of the two tests matters: a header shorter than the prefix compares unequal,
        // so substr is reached only when there are enough characters for it.
        if (header.compare(0, prefix.size(), prefix) != 0 ||
            !SameToken(header.substr(prefix.size()), token)) {
            // Set on the response directly because a Reply carries only a status and a body. HTTP
            // asks for this header with a 401.
            res.set_header("WWW-Authenticate", "Bearer realm=\"vaxo-agent\"");
            *refusal = ErrorReply(401, "a bearer token is required",
                                  "Authorization: Bearer followed by the agent's token");
            return true;
        }
    }
    // A body a page can send without asking (a form, plain text) is never taken.
    if (!req.body.empty() && !IsJsonType(req.get_header_value("Content-Type"))) {
        *refusal = ErrorReply(415, "the body must be sent as application/json",
                              req.get_header_value("Content-Type"));
        return true;
    }
    return false;
}

}  // namespace

const std::vector<RouteInfo>& AgentRoutes() {
    // Built on the first call and kept, so the reference returned stays valid for callers to hold.
    static const std::vector<RouteInfo> infos = [] {
        std::vector<RouteInfo> out;
        for (const auto& r : Routes()) out.push_back(r.info);
        return out;
    }();
    return infos;
}

// Installs what the server calls: the request handler, the maker of error replies and the test for
// requests answered without waiting. They refer to this agent and the server, so both must live as
// long as requests are handled.
void Agent::serve(Server& server) {
    struct Compiled {
        std::string method;
        std::regex pattern;
        void (*handle)(Agent&, const Request&, Response&);
    };
    // The patterns are compiled once here, not for each request; the handler shares them, so they
    // outlive this call.
    auto routes = std::make_shared<std::vector<Compiled>>();
    for (const auto& route : Routes())
        routes->push_back(
            {route.info.method, std::regex(PatternOf(route.info.path)), route.handle});
    server.handle(
        [this, &server, routes](Request& req, Response& res) {
            Reply refusal;
            if (Refused(server, options_, req, &refusal, res)) return Send(res, refusal);
            if (req.method == "GET")
                if (const PageFile* file = FindPageFile(req.path)) return SendPageFile(*file, res);
            for (const auto& route : *routes) {
                std::smatch found;
                // The pattern must match the whole path, so a trailing slash or further segment is
                // no match. A known path with another method falls through as well and ends in the
                // 404 below.
                if (route.method != req.method || !std::regex_match(req.path, found, route.pattern))
                    continue;
                // Must come before the handler runs: the routes with a parameter read it from
                // matches[1].
                req.matches.assign(found.begin(), found.end());
                return route.handle(*this, req, res);
            }
            Send(res, ErrorReply(404, "no such route"));
        },
        [](int status, const std::string& error) {
            // Errors the server raises itself get the same JSON form as those of the routes, so
            // clients need to read only one.
            Response res;
            Send(res, ErrorReply(status, error));
            return res;
        },
        // What dashboards and pages poll: kept texts, handed over without waiting.
        [](const Request& req) {
            // List a path here only while its handler waits for neither the worker nor the store's
            // mutex. GET /api/v1/modes, for one, takes that mutex and is left out.
            return req.method == "GET" &&
                   (req.path == "/api/v1/devices" || req.path == "/api/v1/openapi.json" ||
                    FindPageFile(req.path));
        });
}

}  // namespace vaxoagent
