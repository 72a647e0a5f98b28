// ip (network settings by MAC); settings, set, status, reboot and factory-reset (by IP).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <set>

#include "cli/vaxoctl_common.h"
#include "common/vaxo_json.h"
#include "control/vaxo_device_ops.h"
#include "control/vaxo_ip_setup.h"
#include "control/vaxo_setup_info.h"
#include "control/vaxo_text.h"

namespace vaxoctl {

namespace {

// Runs the vaxoctl commands that read or change one device and turns the outcome into text or JSON
// on standard output plus an exit code. Each command parses the address it was given before
// StartNetwork, so a mistyped one costs no traffic. Changes follow one path: read the current
// record, copy it, overwrite the parts the user named, then hand both records to the control layer
// to send the difference. Assignments carries KEY=VALUE pairs into that copy, and AssignTx or
// AssignRx decides which keys a kind accepts. A kind other than "tx" is handled as a receiver
// throughout.
bool IsTx(const std::string& kind) {
    return kind == "tx";
}

// The name and its colon are padded to 24 columns so that the values line up. A field that was not
// read shows a dash, which keeps it apart from one that was read as empty or zero.
void PrintFields(const Fields& fields) {
    for (const Field& f : fields) {
        char line[128];
        std::snprintf(line, sizeof line, "%-24s %s\n", (f.name + ":").c_str(),
                      f.read ? f.value.c_str() : "\xE2\x80\x94");  // an em dash
        Print(line);
    }
}

// KEY=VALUE pairs applied to a settings record; anything unknown or out of range is bad input.
class Assignments {
  public:
    // Splits at the first '=' only, so "a=b=c" sets a to "b=c" and "a=" sets it to an empty value,
    // while "=b" is refused. When a key is given twice, the last value wins.
    explicit Assignments(const std::vector<std::string>& pairs) {
        for (const auto& pair : pairs) {
            const auto eq = pair.find('=');
            if (eq == std::string::npos || eq == 0)
                Fail(kBadInput, "expected KEY=VALUE, not \"" + pair + "\"");
            values_[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        if (values_.empty()) Fail(kBadInput, "nothing to set: give KEY=VALUE pairs");
    }
    // A key that was not given leaves the field as it is, which the other setters here do too. The
    // range is checked on the long before the cast narrows it to the field's type, so low and high
    // must fit in T.
    template <class T>
    void Number(const char* key, T& field, long low, long high) {
        if (auto v = Take(key)) field = static_cast<T>(ParseNumberOrFail(key, *v, low, high));
    }
    // Takes "on", "off", 1 or 0; other text goes to the number parser with the range 0 to 1.
    void Flag(const char* key, int32_t& field) {
        if (auto v = Take(key))
            field = *v == "on"    ? 1
                    : *v == "off" ? 0
                                  : static_cast<int32_t>(ParseNumberOrFail(key, *v, 0, 1));
    }
    void Baud(const char* key, int32_t& field) {
        if (auto v = Take(key)) {
            static const long kRates[] = {115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400};
            // The range alone is not enough: 57601 lies within 0 to 115200 and is caught only by
            // the list below.
            const long rate = ParseNumberOrFail(key, *v, 0, 115200);
            if (std::find(std::begin(kRates), std::end(kRates), rate) == std::end(kRates))
                Fail(kBadInput,
                     std::string(key) +
                         " must be one of 115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400");
            field = static_cast<int32_t>(rate);
        }
    }
    void Name(const char* key, uint8_t field[32]) {
        if (auto v = Take(key)) {
            CheckDeviceName(*v);
            VaxoDeviceNameBytes(*v, field);
        }
    }
    void Mac(const char* key, uint8_t field[6]) {
        if (auto v = Take(key)) ParseMacOrFail(*v, field);
    }
    // The block holds three addresses of four bytes: ip at 0, netmask at 4, gateway at 8. Index 1
    // is the netmask, the one that goes through its own parser.
    void Block(uint8_t block[12]) {
        const char* keys[3] = {"ip", "netmask", "gateway"};
        for (int i = 0; i < 3; ++i) {
            if (auto v = Take(keys[i]))
                (i == 1 ? ParseNetmaskOrFail : ParseIpOrFail)(keys[i], *v, block + 4 * i);
        }
    }
    // Call this after all the setters: each takes its key out of the map, so whatever is left was
    // recognised by none of them. The map is sorted, so with several unknown keys the
    // alphabetically first is named, not the first typed.
    void CheckAllUsed(const std::string& known) const {
        if (!values_.empty())
            Fail(kBadInput,
                 "unknown setting \"" + values_.begin()->first + "\"; settable: " + known);
    }

  private:
    // Hands out a value once and removes its key, which is what CheckAllUsed relies on. The text
    // is copied to the list before the erase destroys the original, and later additions to a list
    // do not move earlier elements, so the returned pointer lasts as long as this object.
    const std::string* Take(const char* key) {
        auto it = values_.find(key);
        if (it == values_.end()) return nullptr;
        taken_.push_back(it->second);
        values_.erase(it);
        return &taken_.back();
    }
    std::map<std::string, std::string> values_;
    std::list<std::string> taken_;  // stable addresses for the values handed out
};

// The settable fields of each kind, named as in the settings records.
void AssignTx(Assignments& a, tTxSetupInfo& s) {
    a.Name("deviceName", s.deviceName);
    a.Flag("dhcpMode", s.dhcpMode);
    a.Number("streamingMode", s.streamingMode, 0, 1);
    a.Block(s.ipSetup);
    a.Baud("uartBaudrate", s.uartBaudrate);
    a.Number("fHdBitrate", s.fHdBitrate, 0, 65535);
    a.Number("hdBitrate", s.hdBitrate, 0, 65535);
    a.Number("sdBitrate", s.sdBitrate, 0, 65535);
    a.Number("streamOutputPath", s.streamOutputPath, 0, 3);
    a.Number("fullHdDownscale", s.fullHdDownscale, 0, 2);
    // Starts at 1, unlike fullHdDownscale, so 0 is refused here.
    a.Number("hdDownscale", s.hdDownscale, 1, 2);
    a.Number("groupId", s.groupId, 0, 65535);
    a.Mac("macAddress", s.macAddress);
    // This text is kept by hand: a setter added above needs its key added here too, or the error
    // message will not offer it.
    a.CheckAllUsed(
        "deviceName dhcpMode streamingMode ip netmask gateway uartBaudrate fHdBitrate hdBitrate "
        "sdBitrate "
        "streamOutputPath fullHdDownscale hdDownscale groupId macAddress");
}

// Receivers have screenMode and osdMode but no bitrate, output path or downscale keys, so
// hdBitrate=5000 stays in the map and is refused as unknown.
void AssignRx(Assignments& a, tRxSetupInfo& s) {
    a.Name("deviceName", s.deviceName);
    a.Flag("dhcpMode", s.dhcpMode);
    a.Number("streamingMode", s.streamingMode, 0, 1);
    a.Block(s.ipSetup);
    a.Baud("uartBaudrate", s.uartBaudrate);
    a.Number("screenMode", s.screenMode, 0, 1);
    a.Number("groupId", s.groupId, 0, 65535);
    a.Number("osdMode", s.osdMode, 0, 2);
    a.Mac("macAddress", s.macAddress);
    a.CheckAllUsed(
        "deviceName dhcpMode streamingMode ip netmask gateway uartBaudrate screenMode groupId "
        "osdMode macAddress");
}

// Reads the current settings, applies the assignments and sends what differs. Every value is
// checked before anything is read or sent.
template <class Info>
int UpdateSetup(const Options& options, const uint8_t ip[4], const std::vector<std::string>& pairs,
                void (*assign)(Assignments&, Info&),
                int (*read)(const uint8_t*, Info*, const SetupStepObserver&),
                int (*update)(const uint8_t*, const Info&, const Info&, int*,
                              const SetupStepObserver&),
                int* sent) {
    {
        // A trial run on a zeroed record, whose result is thrown away. It refuses bad keys and
        // values before the network is started.
        Assignments check(pairs);
        Info probe{};
        assign(check, probe);
    }
    StartNetwork(options);
    Info current{};
    // A partly read record cannot serve as the base: its unread fields would be compared, and
    // possibly sent, as if the device had reported them.
    if (read(ip, &current, {}) != 0)
        Fail(kDeviceFailed, "the device did not report all its settings: " + Cause());
    Info wanted = current;
    // Built again from the pairs because the trial run emptied its own Assignments.
    Assignments set(pairs);
    assign(set, wanted);
    // Failed steps go to standard error, which leaves standard output to the caller's text or
    // JSON.
    return update(ip, current, wanted, sent, [](const tSetupStep& step) {
        if (step.result < 0)
            std::fprintf(stderr, "vaxoctl: %s (%s) failed: %s\n", step.function, step.field,
                         Cause().c_str());
    });
}

}  // namespace

// Without any change this only reads and prints the network settings. Otherwise the change is laid
// over what the device reported, and the exit code follows result.ok().
int CmdIp(const Options& options, const std::string& macText, const IpChange& change) {
    uint8_t mac[6];
    ParseMacOrFail(macText, mac);
    // Every address checked before anything is sent.
    WantedIpSetup(tIpSetup{}, change);
    uint8_t mask[4];
    // WantedIpSetup puts the netmask through the plain address parser only, so the netmask parser
    // runs here. The parsed mask itself is not used.
    if (!change.netmask.empty()) ParseNetmaskOrFail("--netmask", change.netmask, mask);
    StartNetwork(options);

    tIpSetup current;
    if (LocateByMac(mac) != 0 || VaxoReadIpSetup(mac, &current) != 0) {
        Fail(kDeviceFailed,
             "the device " + VaxoMacText(mac) + " did not report its network settings: " + Cause());
    }
    if (!change.any()) {
        if (options.json) {
            Print(JsonText(IpJson(current)) + "\n");
        } else {
            Print("IP:      " + VaxoIpText(current.block) + "\nNetmask: " +
                  VaxoIpText(current.block + 4) + "\nGateway: " + VaxoIpText(current.block + 8) +
                  "\nDHCP:    " + (current.dhcpMode == 1 ? "on" : "off") + "\n");
        }
        return kOk;
    }
    const tIpSetup wanted = WantedIpSetup(current, change);
    const tIpApplyResult result = VaxoApplyIpSetup(mac, current, wanted);
    if (options.json) {
        // The addresses shown are the wanted ones, not read back from the device; "ok" tells
        // whether they were applied.
        Json json = IpJson(wanted);
        json["ok"] = result.ok();
        json["rebooted"] = result.reboot == 0;
        Print(JsonText(json) + "\n");
    } else {
        auto line = [](const char* what, int r) {
            // A result of 1 means the step was not carried out and prints nothing, 0 prints
            // "done", and other values print as failures.
            return r == 1
                       ? std::string()
                       : std::string(what) + (r == 0 ? ": done\n" : ": failed: " + Cause() + "\n");
        };
        Print(line("address", result.address) + line("DHCP", result.dhcp) +
              line("reboot", result.reboot));
        if (result.address == 1 && result.dhcp == 1) Print("nothing to change\n");
    }
    return result.ok() ? kOk : kDeviceFailed;
}

// An empty string in the change keeps the current value. CmdIp calls this twice, first on a blank
// record just to have the addresses checked, then on the one read from the device.
tIpSetup WantedIpSetup(const tIpSetup& current, const IpChange& change) {
    tIpSetup wanted = current;
    if (!change.ip.empty()) ParseIpOrFail("--ip", change.ip, wanted.block);
    if (!change.netmask.empty()) ParseIpOrFail("--netmask", change.netmask, wanted.block + 4);
    if (!change.gateway.empty()) ParseIpOrFail("--gateway", change.gateway, wanted.block + 8);
    // "on" gives 1 and any other non-empty text gives 0, so the wording has to be checked before
    // it gets here.
    if (!change.dhcp.empty()) wanted.dhcpMode = change.dhcp == "on";
    return wanted;
}

// A partial read is still printed: the names that failed are collected in unread, marked in the
// output and listed on standard error, and the exit code is then kDeviceFailed.
int CmdSettings(const Options& options, const std::string& ipText, const std::string& kind) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    StartNetwork(options);
    Unread unread;
    Fields fields;
    if (IsTx(kind)) {
        tTxSetupInfo s{};
        VaxoReadTxSetup(ip, &s, CollectUnread(unread));
        fields = TxFields(s, unread);
    } else {
        tRxSetupInfo s{};
        VaxoReadRxSetup(ip, &s, CollectUnread(unread));
        fields = RxFields(s, unread);
    }
    if (options.json) {
        Json json = FieldsJson(fields);
        json["failed"] = unread;
        Print(JsonText(json) + "\n");
    } else {
        PrintFields(fields);
    }
    if (!unread.empty()) {
        std::string list;
        for (const auto& name : unread) list += (list.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "vaxoctl: not read from %s: %s\n", VaxoIpText(ip).c_str(),
                     list.c_str());
    }
    return unread.empty() ? kOk : kDeviceFailed;
}

int CmdSet(const Options& options, const std::string& ipText, const std::string& kind,
           const std::vector<std::string>& pairs) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    int sent = 0;
    // The record type, assign function, reader and updater must all belong to the same kind. The
    // pairs are checked inside UpdateSetup, before the network starts.
    const int result = IsTx(kind)
                           ? UpdateSetup<tTxSetupInfo>(options, ip, pairs, AssignTx,
                                                       VaxoReadTxSetup, VaxoUpdateTxSetup, &sent)
                           : UpdateSetup<tRxSetupInfo>(options, ip, pairs, AssignRx,
                                                       VaxoReadRxSetup, VaxoUpdateRxSetup, &sent);
    if (options.json) {
        Json json;
        json["sent"] = sent;
        json["ok"] = result == 0;
        Print(JsonText(json) + "\n");
    } else {
        // For example, sent = 1 with result 0 prints "1 setting sent", and sent = 3 with another
        // result prints "3 settings sent, the last one refused: stopped there".
        Print(sent == 0 ? std::string("nothing to change\n")
                        : std::to_string(sent) + " setting" + (sent == 1 ? "" : "s") + " sent" +
                              (result == 0 ? "\n" : ", the last one refused: stopped there\n"));
    }
    return result == 0 ? kOk : kDeviceFailed;
}

int CmdStatus(const Options& options, const std::string& ipText, const std::string& kind) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    StartNetwork(options);
    const bool tx = IsTx(kind);
    tDeviceStatus status;
    const int failures = VaxoReadDeviceStatus(ip, tx, &status);
    const int link = status.link, lock = status.videoLock, hdcp = status.hdcp;
    const uint8_t* txIp = status.txIp;
    if (failures)
        Fail(kDeviceFailed,
             "the device " + VaxoIpText(ip) + " did not report its status: " + Cause());
    if (options.json) {
        Json json;
        // JSON carries the numbers as the device gave them, while the text below treats any
        // nonzero value as up, locked or on.
        json["link"] = link;
        json["videoLock"] = lock;
        json["hdcp"] = hdcp;
        // The transmitter's address is reported for receivers only, here and in the text form.
        if (!tx) json["txIpAddress"] = VaxoIpText(txIp);
        Print(JsonText(json) + "\n");
    } else {
        Print(std::string("Lan Status: ") + (link ? "Link Up" : "Link Down") +
              "\nVideo Lock: " + (lock ? "Lock" : "Unlock") + "\nHDCP: " + (hdcp ? "On" : "Off") +
              "\n" + (tx ? "" : "Tx Device IP: " + VaxoIpText(txIp) + "\n"));
    }
    return kOk;
}

// Shared body for commands that are a single call to the device. The action receives the address
// and whether the device is a transmitter, and Report turns its result into the message and the
// exit code.
int CmdOne(const Options& options, const std::string& ipText, const std::string& kind,
           const std::string& what, int (*action)(const uint8_t*, bool)) {
    uint8_t ip[4];
    ParseIpOrFail("the device address", ipText, ip);
    StartNetwork(options);
    return Report(options, action(ip, IsTx(kind)), what + " " + VaxoIpText(ip));
}
}  // namespace vaxoctl
