/*
 * Gives the commands one way to start the network, check typed input, ask for consent and report a
 * result. Bad input, a refused consent and a network that cannot be used leave through Fail, which
 * throws a Failure carrying the exit code and the reason, so callers need no test after these
 * helpers return. A device operation that failed is different: Report prints it and returns the
 * exit code.
 */
#include "cli/vaxoctl_common.h"

#include <cctype>
#include <cstdio>

#include "common/vaxo_json.h"
#include "common/vaxo_program.h"
#include "control/vaxo_device_ops.h"
#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"

namespace vaxoctl {

void Fail(int exit, const std::string& reason) {
    throw Failure{exit, reason};
}

void StartNetwork(const Options& options) {
    if (!options.host.empty()) {
        std::string reason;
        if (VaxoStartHostSpec(options.host, &reason) == -1) Fail(kBadInput, "--host: " + reason);
    } else {
        VaxoStartHostFromChoice(VaxoChooseHostAdapter(VaxoListHostAdapters()));
    }
    // Checked after either way of starting, because a scan without the reply ports would hear no
    // answers.
    if (!VaxoHostHearsReplies())
        Fail(kPortsInUse, "the reply ports 9011/9012 are in use by another program");
}

// --- input ---

void ParseMacOrFail(const std::string& text, uint8_t mac[6]) {
    if (!VaxoParseMac(text, mac))
        Fail(kBadInput, "not a MAC address: \"" + text + "\" (twelve hex digits)");
}

void ParseIpOrFail(const std::string& what, const std::string& text, uint8_t ip[4]) {
    if (!VaxoParseIp(text, ip)) Fail(kBadInput, what + ": not an IPv4 address: \"" + text + "\"");
}

// Text that is no address fails in ParseIpOrFail with its own message; the netmask rule is tested
// only on four parsed bytes.
void ParseNetmaskOrFail(const std::string& what, const std::string& text, uint8_t mask[4]) {
    ParseIpOrFail(what, text, mask);
    if (!VaxoIsNetmask(mask))
        Fail(kBadInput, what + " must be " + kVaxoNetmaskRule + ", not \"" + text + "\"");
}

// The parser gets the upper bound and the lower one is tested here, after a successful parse: with
// low 1, a parsed 0 is refused. Both bounds are themselves accepted.
long ParseNumberOrFail(const std::string& what, const std::string& text, long low, long high) {
    long value = 0;
    if (!VaxoParseDigits(text, high, &value) || value < low)
        Fail(kBadInput, what + " must be a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

std::string DeviceNameProblem(const std::string& name) {
    return VaxoDeviceNameProblem(name);
}

void CheckDeviceName(const std::string& name) {
    const std::string problem = DeviceNameProblem(name);
    if (!problem.empty()) Fail(kBadInput, problem);
}

// --- output ---

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

// Blanks around the word and its case do not matter, so " Yes " agrees, while "yes please" and an
// empty line do not. The casts to unsigned char keep negative char values away from the cctype
// functions, where they are undefined.
bool AnswerIsYes(const std::string& line) {
    size_t begin = 0, end = line.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    std::string word;
    for (size_t i = begin; i < end; ++i)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    return word == "y" || word == "yes";
}

bool CanAsk() {
    return VaxoIsTerminal(0);
}

// Returns only after a yes. Without a terminal on standard input it fails with refusal before
// asking, so a script is never left waiting. The question goes to stderr to keep stdout for the
// command's output.
void ConsentOrFail(const std::string& question, const std::string& refusal,
                   const std::string& declined) {
    if (!CanAsk()) Fail(kBadInput, refusal);
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string line;
    // c is an int so that EOF stays distinct from every byte. Input that ends at once leaves the
    // line empty, which counts as declined.
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) line += static_cast<char>(c);
    if (!AnswerIsYes(line)) Fail(kBadInput, declined);
}

int LocateByMac(const uint8_t mac[6]) {
    return VaxoLocateDevice(mac, 2, nullptr) == 0 ? 0 : -1;
}

std::string Cause() {
    const std::string text = VaxoLastErrorText();
    return text.empty() ? std::string("no answer or refused") : text;
}

int Report(const Options& options, int result, const std::string& what, const Json* more) {
    if (options.json) {
        Json json;
        json["command"] = what;
        json["ok"] = result == 0;
        if (result != 0) json["error"] = Cause();
        // Merged last, so a key in more replaces command, ok or error of the same name. The plain
        // text form does not show more.
        if (more) json.update(*more);
        Print(JsonText(json) + "\n");
    } else {
        Print(what + (result == 0 ? ": done\n" : ": failed: " + Cause() + "\n"));
    }
    return result == 0 ? kOk : kDeviceFailed;
}

}  // namespace vaxoctl
