// vaxoctl: the matrix from the command line, for scripts and control systems. This file parses
// the command line and runs one command; each group of commands lives in its own file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/vaxoctl_common.h"
#include "common/vaxo_program.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"
#include "presets/vaxo_mode_store.h"
#include "trace/vaxo_trace.h"

namespace vaxoctl {

namespace {

// The unnamed second parameter is the context pointer that Run registers as nullptr. Trace text
// goes to standard error as it comes, so standard output keeps nothing but the command's own
// result, which matters with --json.
void StderrSink(const char* text, void*) {
    std::fputs(text, stderr);
}

// A number option: decimal digits only, as every number on this command line (no sign, space
// or prefix). The text handed on has no leading zeros, so "010" is ten, never octal.
CLI::Validator Decimal(long low, long high) {
    // Built once and captured by value, because the validator lives on in its option long after
    // this call has returned.
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& input) {
            // VaxoParseDigits is handed only the upper bound, so the lower one is compared here:
            // with Decimal(1, 604800) the text "0" parses and is then refused as below 1.
            long value = 0;
            if (!VaxoParseDigits(input, high, &value) || value < low)
                return "must be a whole number from " + range + ", not \"" + input + "\"";
            input = std::to_string(value);
            // An empty string is how a CLI11 validator reports success; any other text is the
            // error message.
            return std::string();
        },
        "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

// An option given with an empty text would read as not given: a script's unset variable must
// not fall back to the defaults (the wired adapter, the shared mode file).
const CLI::Validator kNotEmpty(
    [](std::string& input) { return input.empty() ? std::string("must not be empty") : ""; }, "");

// What the subcommands fill in while the command line is parsed: the values of their options
// and, for the one given, what it runs. Only one subcommand is given, so they share the fields.
struct CommandLine {
    Options options;
    // Stays empty until a subcommand's callback fills it. The callbacks only record what to do, so
    // that the command itself starts after the whole line has parsed, inside the try block of Run
    // and with the trace sink set.
    std::function<int()> run;
    int seconds = 3;
    bool verify = false;
    bool dryRun = false;
    // Their meaning depends on the command. text is a new name, a number, a receiver, a mode name,
    // an IP address or a file; text2 is the transmitter of route or the firmware file of upgrade;
    // kind is tx or rx, except in upgrade, where it holds --image.
    std::string mac, text, text2, kind;

    // --seconds with the command's own default, set when that command is the one given.
    void addSeconds(CLI::App* cmd, int fallback) {
        // All commands share the one field, so a default assigned at registration would be that of
        // whichever command registered last, and route would scan for 3 seconds instead of 1.
        // CLI11 calls this when the given subcommand starts parsing, before a --seconds on the
        // line is stored, so the typed value wins.
        cmd->preparse_callback([this, fallback](size_t) { seconds = fallback; });
        cmd->add_option("--seconds", seconds, "Scan time in seconds (0 counts as 1)")
            ->check(Decimal(0, 3600));
    }
    // --verify: a check scan after the commands, as long as --seconds says.
    CLI::Option* addVerify(CLI::App* cmd) {
        return cmd->add_flag("--verify", verify,
                             "Scan again afterwards and check that the devices took the change");
    }
    // Folds the flag and the time into one argument: -1 means no check, which keeps it distinct
    // from the 0 of "--verify --seconds 0". A --seconds without --verify has no effect on commands
    // that receive only this value.
    int verifySeconds() const { return verify ? seconds : -1; }
    // --dry-run, which --verify excludes: nothing is sent, so nothing can be checked.
    void addDryRun(CLI::App* cmd) {
        // CLI11 applies an exclusion in both directions, so the order of the two flags on the line
        // does not matter; giving both is a parse error. This also registers --verify, so a
        // command that calls addDryRun must not call addVerify too: CLI11 throws when an option
        // name is added twice.
        addVerify(cmd)->excludes(
            cmd->add_flag("--dry-run", dryRun, "List the commands without sending them"));
    }
    // The match is case-sensitive: "TX" is refused.
    void addKind(CLI::App* cmd) {
        cmd->add_option("--kind", kind, "tx or rx")->required()->check(CLI::IsMember({"tx", "rx"}));
    }
    // Called from the stored run functions, after the parse, when modeFile has its final value. An
    // empty path can only mean that --mode-file was not given, since kNotEmpty refuses an empty
    // one.
    ZD_Xml_Parse store() const {
        return options.modeFile.empty() ? ZD_Xml_Parse() : ZD_Xml_Parse(options.modeFile);
    }
};

void AddCommonOptions(CLI::App& app, Options& options) {
    // The options bind to the fields by reference and are written during the parse, so the Options
    // object must stay in place until then; it is part of the CommandLine in Main.
    app.add_option(
           "--host", options.host,
           "Host address and prefix, e.g. 192.168.1.10/24 (default: the wired Ethernet adapter)")
        ->check(kNotEmpty);
    app.add_flag("--json", options.json, "Print one JSON document on standard output");
    app.add_flag("--trace", options.trace, "Write the diagnostic trace on standard error");
    app.add_option("--mode-file", options.modeFile,
                   "The mode file (default: " + ZD_Xml_Parse::DefaultPath() + ")")
        ->check(kNotEmpty);
}

void AddScan(CLI::App& app, CommandLine& c) {
    auto* scan = app.add_subcommand("scan", "Find the devices (as Start Scan does) and list them");
    c.addSeconds(scan, 3);
    // The pattern of every command here: the outer lambda runs at the end of the parse and stores
    // the inner one, which Run calls later. Both hold c by reference, so the inner one reads the
    // values as the finished parse left them.
    scan->callback([&c] { c.run = [&c] { return CmdScan(c.options, c.seconds); }; });
}

// Rename, renumber, route and the network settings: by MAC.
void AddByMac(CLI::App& app, CommandLine& c) {
    auto* setName = app.add_subcommand("set-name", "Rename a device by MAC");
    setName->add_option("MAC", c.mac)->required();
    setName->add_option("NAME", c.text)->required();
    setName->callback(
        [&c] { c.run = [&c] { return CmdSetName(c.options, c.mac, c.text, c.verifySeconds()); }; });

    auto* setGroup = app.add_subcommand("set-group", "Set a device's group by MAC");
    setGroup->add_option("MAC", c.mac)->required();
    // N is kept as text and has no Decimal check here; CmdSetGroup gets it as typed, and CmdSetId
    // likewise below.
    setGroup->add_option("N", c.text)->required();
    setGroup->callback([&c] {
        c.run = [&c] { return CmdSetGroup(c.options, c.mac, c.text, c.verifySeconds()); };
    });

    auto* setId = app.add_subcommand("set-id", "Set a device's ID by MAC");
    setId->add_option("MAC", c.mac)->required();
    setId->add_option("N", c.text)->required();
    setId->callback(
        [&c] { c.run = [&c] { return CmdSetId(c.options, c.mac, c.text, c.verifySeconds()); }; });
    // These commands receive the time only through verifySeconds(), so --seconds sets the length
    // of the check scan and nothing else.
    for (auto* cmd : {setName, setGroup, setId}) {
        c.addVerify(cmd);
        c.addSeconds(cmd, 1);
    }

    auto* route =
        app.add_subcommand("route", "Show transmitter TX on receiver RX (MACs or exact names)");
    // Positionals fill in the order they are added, so the receiver comes first on the line:
    // "route RX TX" puts RX in text and TX in text2.
    route->add_option("RX", c.text)->required();
    route->add_option("TX", c.text2)->required();
    c.addSeconds(route, 1);
    c.addVerify(route);
    route->callback([&c] {
        // Unlike the commands above, route takes seconds and verify separately, so the scan time
        // reaches it without --verify too.
        c.run = [&c] { return CmdRoute(c.options, c.text, c.text2, c.seconds, c.verify); };
    });

    auto* ip = app.add_subcommand("ip", "Read or change a device's network settings by MAC");
    // The options below write into this object during the parse, after AddByMac has returned, so
    // it cannot be a local. The callback's copy of the pointer keeps it alive as long as the app,
    // and the copy in run until the command ends.
    auto change = std::make_shared<IpChange>();
    ip->add_option("MAC", c.mac)->required();
    ip->add_option("--ip", change->ip, "New address")->check(kNotEmpty);
    ip->add_option("--netmask", change->netmask, "New netmask (e.g. 255.255.255.0)")
        ->check(kNotEmpty);
    ip->add_option("--gateway", change->gateway, "New gateway")->check(kNotEmpty);
    ip->add_option("--dhcp", change->dhcp, "on or off")->check(CLI::IsMember({"on", "off"}));
    ip->callback(
        [&c, change] { c.run = [&c, change] { return CmdIp(c.options, c.mac, *change); }; });
}

void AddModes(CLI::App& app, CommandLine& c) {
    auto* modes = app.add_subcommand("modes", "Stored routings (modes)");
    // The requirement on the app is met by "modes" itself, so the nested level needs its own;
    // without it a bare "modes" would parse and leave run empty.
    modes->require_subcommand(1);
    modes->add_subcommand("list", "List the stored modes")->callback([&c] {
        c.run = [&c] { return CmdModesList(c.options, c.store()); };
    });
    auto* show = modes->add_subcommand("show", "Show one stored mode");
    show->add_option("NAME", c.text)->required();
    show->callback([&c] { c.run = [&c] { return CmdModesShow(c.options, c.store(), c.text); }; });
    auto* del = modes->add_subcommand("delete", "Delete one stored mode");
    del->add_option("NAME", c.text)->required();
    del->callback([&c] { c.run = [&c] { return CmdModesDelete(c.options, c.store(), c.text); }; });
    auto* save = modes->add_subcommand("save", "Scan and store the matrix as a mode");
    save->add_option("NAME", c.text)->required();
    c.addSeconds(save, 3);
    // On the heap for the same reason as IpChange above: the flag is written after this function
    // returns, and the callback's copy keeps it alive.
    auto allowEmpty = std::make_shared<bool>(false);
    save->add_flag("--allow-empty", *allowEmpty,
                   "Overwrite a stored mode even when no device answered the scan");
    auto overwrite = std::make_shared<bool>(false);
    save->add_flag("--overwrite", *overwrite,
                   "Replace a stored mode of that name without asking (needed without a "
                   "terminal)");
    save->callback([&c, allowEmpty, overwrite] {
        c.run = [&c, allowEmpty, overwrite] {
            return CmdModesSave(c.options, c.store(), c.text, c.seconds, *allowEmpty, *overwrite);
        };
    });
    auto* apply = modes->add_subcommand("apply", "Scan and send what differs from a stored mode");
    apply->add_option("NAME", c.text)->required();
    c.addSeconds(apply, 3);
    // Brings --verify along with --dry-run.
    c.addDryRun(apply);
    apply->callback([&c] {
        c.run = [&c] {
            return CmdModesApply(c.options, c.store(), c.text, c.seconds, c.dryRun, c.verify);
        };
    });
}

// Settings, status and the one-shot commands: by IP, to a device of the kind --kind names.
void AddByIp(CLI::App& app, CommandLine& c) {
    auto* settings = app.add_subcommand("settings", "Read every setting of a device by IP");
    settings->add_option("IP", c.text)->required();
    c.addKind(settings);
    settings->callback([&c] { c.run = [&c] { return CmdSettings(c.options, c.text, c.kind); }; });

    auto* set = app.add_subcommand("set", "Change settings of a device by IP (KEY=VALUE...)");
    auto pairs = std::make_shared<std::vector<std::string>>();
    set->add_option("IP", c.text)->required();
    c.addKind(set);
    set->add_option("KEY=VALUE", *pairs)->required();
    set->callback(
        [&c, pairs] { c.run = [&c, pairs] { return CmdSet(c.options, c.text, c.kind, *pairs); }; });

    auto* status =
        app.add_subcommand("status", "Link, video lock, HDCP (and the transmitter shown) by IP");
    status->add_option("IP", c.text)->required();
    c.addKind(status);
    status->callback([&c] { c.run = [&c] { return CmdStatus(c.options, c.text, c.kind); }; });

    struct OneShot {
        const char* name;
        const char* description;
        int (*action)(const uint8_t*, bool);
    };
    // Static because the callbacks below keep a reference to their row and use it after this
    // function has returned. A new row is all that another command of this shape needs.
    static const OneShot kOneShots[] = {
        {"reboot", "Reboot a device by IP", VaxoRebootDevice},
        {"factory-reset", "Restore a device's factory settings by IP", VaxoFactoryResetDevice},
    };
    for (const OneShot& one : kOneShots) {
        auto* cmd = app.add_subcommand(one.name, one.description);
        cmd->add_option("IP", c.text)->required();
        c.addKind(cmd);
        cmd->callback([&c, &one] {
            c.run = [&c, &one] { return CmdOne(c.options, c.text, c.kind, one.name, one.action); };
        });
    }
}

// One device by IP, or with --all every device of a kind that a scan finds.
void AddUpgrade(CLI::App& app, CommandLine& c) {
    auto* upgrade = app.add_subcommand(
        "upgrade", "Upload a firmware image to a device by IP, or to every device of a kind");
    // Neither positional is marked required, because which of them is needed depends on --all; the
    // callback below decides once everything is parsed.
    upgrade->add_option("IP", c.text, "The device's address (not with --all)");
    upgrade->add_option("FILE", c.text2, "The firmware image");
    // Stored in the shared kind field, while the --kind of this command goes to batch->kind, so
    // the two never overwrite each other.
    upgrade->add_option("--image", c.kind, "rx, tx or encoder")
        ->check(CLI::IsMember({"rx", "tx", "encoder"}));
    auto timeout = std::make_shared<int>(600);
    upgrade
        ->add_option("--timeout", *timeout,
                     "Give up after this many seconds, stopping the upload (default 600)")
        ->check(Decimal(1, 7 * 24 * 3600));
    auto batch = std::make_shared<BatchUpgrade>();
    auto* upgradeAll = upgrade->add_flag(
        "--all", "Scan, then upgrade every device of --kind one after another (FILE only)");
    // needs() makes this option without --all a parse error instead of silently ignoring it; the
    // other batch options do the same.
    upgrade->add_option("--kind", batch->kind, "tx or rx (with --all)")
        ->check(CLI::IsMember({"tx", "rx"}))
        ->needs(upgradeAll);
    upgrade->add_flag("--keep-going", batch->keepGoing, "Go on past a device that fails (--all)")
        ->needs(upgradeAll);
    upgrade
        ->add_flag("--yes", batch->yes,
                   "Upgrade without listing the targets and asking (--all; needed without a "
                   "terminal)")
        ->needs(upgradeAll);
    // Not addSeconds: this value belongs to the batch, keeps the default of BatchUpgrade and is
    // refused without --all.
    upgrade->add_option("--seconds", batch->seconds, "Scan time in seconds (--all; 0 counts as 1)")
        ->check(Decimal(0, 3600))
        ->needs(upgradeAll);
    // Runs while the parse is still in progress, so the CLI errors thrown here reach the
    // ParseError handler in Main and end with kBadInput before any command has started.
    upgrade->callback([&c, upgradeAll, batch, timeout] {
        if (upgradeAll->count() == 0) {
            // One device: IP and FILE fill the positionals in order.
            if (c.text.empty()) throw CLI::RequiredError("IP");
            // A single argument always lands in text. "upgrade fw.bin --image tx" is therefore
            // reported as a missing FILE, with fw.bin taken for the address.
            if (c.text2.empty()) throw CLI::RequiredError("FILE");
            if (c.kind.empty()) throw CLI::RequiredError("--image");
            c.run = [&c, timeout] {
                return CmdUpgrade(c.options, c.text, c.text2, c.kind, *timeout);
            };
            return;
        }
        // With --all the one positional is the image, which CLI11 hands to the first.
        if (!c.text2.empty())
            throw CLI::ValidationError(
                "--all upgrades every device of --kind and takes no IP address: give FILE only");
        // For "upgrade --all --kind tx fw.bin", text holds "fw.bin" and text2 is empty, so text is
        // the image here. An omitted --image is not refused at this point; it is passed on as an
        // empty text.
        if (c.text.empty()) throw CLI::RequiredError("FILE");
        if (batch->kind.empty()) throw CLI::RequiredError("--kind (with --all)");
        batch->path = c.text;
        batch->image = c.kind;
        batch->timeoutS = *timeout;
        c.run = [&c, batch] { return CmdUpgradeAll(c.options, *batch); };
    });
}

// The matrix as a spreadsheet keyed by MAC.
void AddSpreadsheet(CLI::App& app, CommandLine& c) {
    auto* exportCmd = app.add_subcommand(
        "export", "Scan and write the devices as a spreadsheet (CSV) keyed by MAC; - for stdout");
    exportCmd->add_option("FILE", c.text)->required();
    c.addSeconds(exportCmd, 3);
    auto network = std::make_shared<bool>(false);
    exportCmd->add_flag("--network", *network,
                        "Add each device's ip, netmask, gateway and dhcp (read by MAC)");
    exportCmd->callback([&c, network] {
        c.run = [&c, network] { return CmdExport(c.options, c.text, *network, c.seconds); };
    });

    auto* importCmd = app.add_subcommand(
        "import",
        "Check a spreadsheet (CSV) keyed by MAC, scan and send what differs; - for stdin");
    importCmd->add_option("FILE", c.text)->required();
    c.addSeconds(importCmd, 3);
    c.addDryRun(importCmd);
    importCmd->callback([&c] {
        c.run = [&c] { return CmdImport(c.options, c.text, c.seconds, c.dryRun, c.verify); };
    });
}

// The installer's whole-site commands.
void AddSiteChecks(CLI::App& app, CommandLine& c) {
    auto* check = app.add_subcommand(
        "check", "Scan and list what is wrong with the site (exit 1 on an error)");
    c.addSeconds(check, 3);
    check->callback([&c] { c.run = [&c] { return CmdCheck(c.options, c.seconds); }; });

    auto* report = app.add_subcommand(
        "report", "Scan and write the as-built document: devices, routing, stored modes");
    // Left empty it selects Markdown on standard output; kNotEmpty makes sure that an empty path
    // given by a script cannot select it by accident.
    auto htmlPath = std::make_shared<std::string>();
    report
        ->add_option("--html", *htmlPath,
                     "Write one self-contained HTML file here (default: Markdown on standard "
                     "output)")
        ->check(kNotEmpty);
    c.addSeconds(report, 3);
    report->callback([&c, htmlPath] {
        c.run = [&c, htmlPath] { return CmdReport(c.options, c.store(), *htmlPath, c.seconds); };
    });
}

// The command given, run; whatever goes wrong ends with a reason and a status, never an abort.
int Run(const CommandLine& c) {
    // Set before anything else, so that the trace covers the whole command. Without --trace the
    // sink is explicitly the discarding one.
    VaxoSetTraceSink(c.options.trace ? StderrSink : VaxoTraceDiscard, nullptr);
    ShowScanProgress(c.options);
    int status = kBadInput;
    try {
        status = c.run ? c.run() : kBadInput;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "vaxoctl: %s\n", failure.reason.c_str());
        // A Failure brings its own status, so bad input found while a command runs still exits
        // differently from a device that failed. Other exceptions count as kDeviceFailed.
        status = failure.exit;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
        status = kDeviceFailed;
    } catch (...) {
        std::fprintf(stderr, "vaxoctl: an unexpected error ended the command\n");
        status = kDeviceFailed;
    }
    // Each catch above falls through to here, so the host is stopped after a failure as well.
    // Commands that never start the network, such as "modes list", pass here too.
    VaxoStopHost();
    return status;
}

// The command line parsed and run; main() adds the last catch around it.
int Main(int argc, char** argv) {
    CLI::App app{
        "vaxoctl: find, route, rename and set up the devices of a video matrix from the command "
        "line."};
    app.require_subcommand(1);
    // Must come before the subcommands are added, because CLI11 subcommands inherit the setting
    // when they are created. It lets the common options follow the command, as in "vaxoctl scan
    // --json".
    app.fallthrough();
    // The options and callbacks refer to this object, so it has to stay here, unmoved, until Run
    // has returned.
    CommandLine c;
    AddCommonOptions(app, c.options);
    // In the order --help lists them.
    AddScan(app, c);
    AddByMac(app, c);
    AddModes(app, c);
    AddByIp(app, c);
    AddUpgrade(app, c);
    AddSpreadsheet(app, c);
    AddSiteChecks(app, c);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // The help requests derive from ParseError in CLI11, so they must be caught before it;
        // exit() prints the help and returns success.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
        // Replaces CLI11's own exit codes with the one status this program uses for bad input.
        return kBadInput;
    }
    return Run(c);
}

}  // namespace

}  // namespace vaxoctl

int main(int argc, char** argv) {
    try {
        // Has to outlive the call below, which works on the argument array it provides.
        VaxoProgramArgs args(argc, argv);
        return vaxoctl::Main(args.argc(), args.argv());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vaxoctl: an unexpected error ended the command\n");
    }
    // Reached only after one of the handlers above, for errors outside Run such as a failure while
    // the options are being set up.
    return vaxoctl::kDeviceFailed;
}
