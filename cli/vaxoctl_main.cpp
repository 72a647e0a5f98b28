// vaxoctl: the matrix from the command line, for scripts and control systems. This file parses
// the command line and runs one command; each group of commands lives in its own file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vaxo_mode_store.h"
#include "vaxo_program.h"
#include "vaxo_protocol.h"
#include "vaxo_text.h"
#include "vaxoctl_common.h"

namespace vaxoctl {

namespace {

void StderrSink(const char* text, void*) {
    std::fputs(text, stderr);
}

// A number option: decimal digits only, as every number on this command line (no sign, space
// or prefix). The text handed on has no leading zeros, so "010" is ten, never octal.
CLI::Validator Decimal(long low, long high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& input) {
            long value = 0;
            if (!VaxoParseDigits(input, high, &value) || value < low)
                return "must be a whole number from " + range + ", not \"" + input + "\"";
            input = std::to_string(value);
            return std::string();
        },
        "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

// An option given with an empty text would read as not given: a script's unset variable must
// not fall back to the defaults (the wired adapter, the shared mode file).
const CLI::Validator kNotEmpty(
    [](std::string& input) { return input.empty() ? std::string("must not be empty") : ""; }, "");

// The command line parsed and run; main() adds the last catch around it.
int Main(int argc, char** argv) {
    CLI::App app{
        "vaxoctl: find, route, rename and set up the devices of a video matrix from the command "
        "line."};
    app.require_subcommand(1);
    app.fallthrough();
    Options options;
    app.add_option(
           "--host", options.host,
           "Host address and prefix, e.g. 192.168.1.10/24 (default: the wired Ethernet adapter)")
        ->check(kNotEmpty);
    app.add_flag("--json", options.json, "Print one JSON document on standard output");
    app.add_flag("--trace", options.trace, "Write the diagnostic trace on standard error");
    app.add_option("--mode-file", options.modeFile,
                   "The mode file (default: " + ZD_Xml_Parse::DefaultPath() + ")")
        ->check(kNotEmpty);

    std::function<int()> run;
    auto seconds = std::make_shared<int>(3);
    auto addSeconds = [&](CLI::App* cmd, int fallback) {
        // Each command's own default, set when that command is the one given.
        cmd->preparse_callback([seconds, fallback](size_t) { *seconds = fallback; });
        cmd->add_option("--seconds", *seconds, "Scan time in seconds (0 counts as 1)")
            ->check(Decimal(0, 3600));
    };
    auto mac = std::make_shared<std::string>();
    auto text = std::make_shared<std::string>();
    auto text2 = std::make_shared<std::string>();
    auto kind = std::make_shared<std::string>();
    auto pairs = std::make_shared<std::vector<std::string>>();
    auto ipChange = std::make_shared<IpChange>();
    auto dryRun = std::make_shared<bool>(false);
    const auto kinds = CLI::IsMember({"tx", "rx"});
    auto store = [&] {
        return options.modeFile.empty() ? ZD_Xml_Parse() : ZD_Xml_Parse(options.modeFile);
    };

    auto* scan = app.add_subcommand("scan", "Find the devices (as Start Scan does) and list them");
    addSeconds(scan, 3);
    scan->callback([&] { run = [&] { return CmdScan(options, *seconds); }; });

    auto* setName = app.add_subcommand("set-name", "Rename a device by MAC");
    setName->add_option("MAC", *mac)->required();
    setName->add_option("NAME", *text)->required();
    auto verify = std::make_shared<bool>(false);
    // --verify: a check scan after the commands, as long as --seconds says.
    auto addVerify = [&](CLI::App* cmd) {
        return cmd->add_flag("--verify", *verify,
                             "Scan again afterwards and check that the devices took the change");
    };
    auto verifySeconds = [&] { return *verify ? *seconds : -1; };
    setName->callback(
        [&] { run = [&] { return CmdSetName(options, *mac, *text, verifySeconds()); }; });

    auto* setGroup = app.add_subcommand("set-group", "Set a device's group by MAC");
    setGroup->add_option("MAC", *mac)->required();
    setGroup->add_option("N", *text)->required();
    setGroup->callback(
        [&] { run = [&] { return CmdSetGroup(options, *mac, *text, verifySeconds()); }; });

    auto* setId = app.add_subcommand("set-id", "Set a device's ID by MAC");
    setId->add_option("MAC", *mac)->required();
    setId->add_option("N", *text)->required();
    setId->callback([&] { run = [&] { return CmdSetId(options, *mac, *text, verifySeconds()); }; });
    for (auto* cmd : {setName, setGroup, setId}) {
        addVerify(cmd);
        addSeconds(cmd, 1);
    }

    auto* route =
        app.add_subcommand("route", "Show transmitter TX on receiver RX (MACs or exact names)");
    route->add_option("RX", *text)->required();
    route->add_option("TX", *text2)->required();
    addSeconds(route, 1);
    addVerify(route);
    route->callback(
        [&] { run = [&] { return CmdRoute(options, *text, *text2, *seconds, *verify); }; });

    auto* ip = app.add_subcommand("ip", "Read or change a device's network settings by MAC");
    ip->add_option("MAC", *mac)->required();
    ip->add_option("--ip", ipChange->ip, "New address")->check(kNotEmpty);
    ip->add_option("--netmask", ipChange->netmask, "New netmask (e.g. 255.255.255.0)")
        ->check(kNotEmpty);
    ip->add_option("--gateway", ipChange->gateway, "New gateway")->check(kNotEmpty);
    ip->add_option("--dhcp", ipChange->dhcp, "on or off")->check(CLI::IsMember({"on", "off"}));
    ip->callback([&] { run = [&] { return CmdIp(options, *mac, *ipChange); }; });

    auto* modes = app.add_subcommand("modes", "Stored routings (modes)");
    modes->require_subcommand(1);
    modes->add_subcommand("list", "List the stored modes")->callback([&] {
        run = [&] { return CmdModesList(options, store()); };
    });
    auto* show = modes->add_subcommand("show", "Show one stored mode");
    show->add_option("NAME", *text)->required();
    show->callback([&] { run = [&] { return CmdModesShow(options, store(), *text); }; });
    auto* del = modes->add_subcommand("delete", "Delete one stored mode");
    del->add_option("NAME", *text)->required();
    del->callback([&] { run = [&] { return CmdModesDelete(options, store(), *text); }; });
    auto* save = modes->add_subcommand("save", "Scan and store the matrix as a mode");
    save->add_option("NAME", *text)->required();
    addSeconds(save, 3);
    auto allowEmpty = std::make_shared<bool>(false);
    save->add_flag("--allow-empty", *allowEmpty,
                   "Overwrite a stored mode even when no device answered the scan");
    save->callback([&] {
        run = [&] { return CmdModesSave(options, store(), *text, *seconds, *allowEmpty); };
    });
    auto* apply = modes->add_subcommand("apply", "Scan and send what differs from a stored mode");
    apply->add_option("NAME", *text)->required();
    addSeconds(apply, 3);
    addVerify(apply)->excludes(
        apply->add_flag("--dry-run", *dryRun, "List the commands without sending them"));
    apply->callback([&] {
        run = [&] { return CmdModesApply(options, store(), *text, *seconds, *dryRun, *verify); };
    });

    auto* settings = app.add_subcommand("settings", "Read every setting of a device by IP");
    settings->add_option("IP", *text)->required();
    settings->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    settings->callback([&] { run = [&] { return CmdSettings(options, *text, *kind); }; });

    auto* set = app.add_subcommand("set", "Change settings of a device by IP (KEY=VALUE...)");
    set->add_option("IP", *text)->required();
    set->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    set->add_option("KEY=VALUE", *pairs)->required();
    set->callback([&] { run = [&] { return CmdSet(options, *text, *kind, *pairs); }; });

    auto* status =
        app.add_subcommand("status", "Link, video lock, HDCP (and the transmitter shown) by IP");
    status->add_option("IP", *text)->required();
    status->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    status->callback([&] { run = [&] { return CmdStatus(options, *text, *kind); }; });

    auto* reboot = app.add_subcommand("reboot", "Reboot a device by IP");
    reboot->add_option("IP", *text)->required();
    reboot->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    reboot->callback([&] {
        run = [&] {
            return CmdOne(options, *text, *kind, "reboot", VaxoTxRebootByIp, VaxoRxRebootByIp);
        };
    });

    auto* reset = app.add_subcommand("factory-reset", "Restore a device's factory settings by IP");
    reset->add_option("IP", *text)->required();
    reset->add_option("--kind", *kind, "tx or rx")->required()->check(kinds);
    reset->callback([&] {
        run = [&] {
            return CmdOne(options, *text, *kind, "factory-reset", VaxoTxFactoryResetByIp,
                          VaxoRxFactoryResetByIp);
        };
    });

    auto* upgrade = app.add_subcommand(
        "upgrade", "Upload a firmware image to a device by IP, or to every device of a kind");
    upgrade->add_option("IP", *text, "The device's address (not with --all)");
    upgrade->add_option("FILE", *text2, "The firmware image");
    upgrade->add_option("--image", *kind, "rx, tx or encoder")
        ->check(CLI::IsMember({"rx", "tx", "encoder"}));
    auto timeout = std::make_shared<int>(600);
    upgrade
        ->add_option("--timeout", *timeout,
                     "Give up after this many seconds, stopping the upload (default 600)")
        ->check(Decimal(1, 7 * 24 * 3600));
    auto batch = std::make_shared<BatchUpgrade>();
    auto* upgradeAll = upgrade->add_flag(
        "--all", "Scan, then upgrade every device of --kind one after another (FILE only)");
    upgrade->add_option("--kind", batch->kind, "tx or rx (with --all)")
        ->check(kinds)
        ->needs(upgradeAll);
    upgrade->add_flag("--keep-going", batch->keepGoing, "Go on past a device that fails (--all)")
        ->needs(upgradeAll);
    upgrade->add_option("--seconds", batch->seconds, "Scan time in seconds (--all; 0 counts as 1)")
        ->check(Decimal(0, 3600))
        ->needs(upgradeAll);
    upgrade->callback([&, upgradeAll, batch, timeout] {
        if (upgradeAll->count() == 0) {
            // One device: IP and FILE fill the positionals in order.
            if (text->empty()) throw CLI::RequiredError("IP");
            if (text2->empty()) throw CLI::RequiredError("FILE");
            if (kind->empty()) throw CLI::RequiredError("--image");
            run = [&, timeout] { return CmdUpgrade(options, *text, *text2, *kind, *timeout); };
            return;
        }
        // With --all the one positional is the image, which CLI11 hands to the first.
        if (!text2->empty())
            throw CLI::ValidationError(
                "--all upgrades every device of --kind and takes no IP address: give FILE only");
        if (text->empty()) throw CLI::RequiredError("FILE");
        if (batch->kind.empty()) throw CLI::RequiredError("--kind (with --all)");
        batch->path = *text;
        batch->image = *kind;
        batch->timeoutS = *timeout;
        run = [&, batch] { return CmdUpgradeAll(options, *batch); };
    });

    auto* exportCmd = app.add_subcommand(
        "export", "Scan and write the devices as a spreadsheet (CSV) keyed by MAC; - for stdout");
    exportCmd->add_option("FILE", *text)->required();
    addSeconds(exportCmd, 3);
    auto network = std::make_shared<bool>(false);
    exportCmd->add_flag("--network", *network,
                        "Add each device's ip, netmask, gateway and dhcp (read by MAC)");
    exportCmd->callback(
        [&] { run = [&] { return CmdExport(options, *text, *network, *seconds); }; });

    auto* importCmd = app.add_subcommand(
        "import",
        "Check a spreadsheet (CSV) keyed by MAC, scan and send what differs; - for stdin");
    importCmd->add_option("FILE", *text)->required();
    addSeconds(importCmd, 3);
    addVerify(importCmd)->excludes(
        importCmd->add_flag("--dry-run", *dryRun, "List the commands without sending them"));
    importCmd->callback(
        [&] { run = [&] { return CmdImport(options, *text, *seconds, *dryRun, *verify); }; });

    auto* check = app.add_subcommand(
        "check", "Scan and list what is wrong with the site (exit 1 on an error)");
    addSeconds(check, 3);
    check->callback([&] { run = [&] { return CmdCheck(options, *seconds); }; });

    auto* report = app.add_subcommand(
        "report", "Scan and write the as-built document: devices, routing, stored modes");
    auto htmlPath = std::make_shared<std::string>();
    report
        ->add_option("--html", *htmlPath,
                     "Write one self-contained HTML file here (default: Markdown on standard "
                     "output)")
        ->check(kNotEmpty);
    addSeconds(report, 3);
    report->callback(
        [&] { run = [&] { return CmdReport(options, store(), *htmlPath, *seconds); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
        return kBadInput;
    }
    VaxoSetTraceSink(options.trace ? StderrSink : VaxoTraceDiscard, nullptr);
    ShowScanProgress(options);
    int status_ = kBadInput;
    // Whatever goes wrong ends with a reason and a status, never an abort.
    try {
        status_ = run ? run() : kBadInput;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "vaxoctl: %s\n", failure.reason.c_str());
        status_ = failure.exit;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
        status_ = kDeviceFailed;
    } catch (...) {
        std::fprintf(stderr, "vaxoctl: an unexpected error ended the command\n");
        status_ = kDeviceFailed;
    }
    VaxoNetClose();
    return status_;
}

}  // namespace

}  // namespace vaxoctl

int main(int argc, char** argv) {
    try {
        VaxoProgramArgs args(argc, argv);
        return vaxoctl::Main(args.argc(), args.argv());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vaxoctl: an unexpected error ended the command\n");
    }
    return vaxoctl::kDeviceFailed;
}
