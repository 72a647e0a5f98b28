// vaxoctl: the matrix from the command line, for scripts and control systems. This file parses
// the command line and runs one command; each group of commands lives in its own file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vaxo_mode_store.h"
#include "vaxo_protocol.h"
#include "vaxoctl_common.h"

namespace vaxoctl {

namespace {

void StderrSink(const char* text, void*) {
    std::fputs(text, stderr);
}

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
        "Host address and prefix, e.g. 192.168.1.10/24 (default: the wired Ethernet adapter)");
    app.add_flag("--json", options.json, "Print one JSON document on standard output");
    app.add_flag("--trace", options.trace, "Write the diagnostic trace on standard error");
    app.add_option("--mode-file", options.modeFile,
                   "The mode file (default: " + ZD_Xml_Parse::DefaultPath() + ")");

    std::function<int()> run;
    auto seconds = std::make_shared<int>(3);
    auto addSeconds = [&](CLI::App* cmd, int fallback) {
        *seconds = fallback;
        cmd->add_option("--seconds", *seconds, "Scan time in seconds (0 counts as 1)")
            ->check(CLI::Range(0, 3600));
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
    setName->callback([&] { run = [&] { return CmdSetName(options, *mac, *text); }; });

    auto* setGroup = app.add_subcommand("set-group", "Set a device's group by MAC");
    setGroup->add_option("MAC", *mac)->required();
    setGroup->add_option("N", *text)->required();
    setGroup->callback([&] { run = [&] { return CmdSetGroup(options, *mac, *text); }; });

    auto* setId = app.add_subcommand("set-id", "Set a device's ID by MAC");
    setId->add_option("MAC", *mac)->required();
    setId->add_option("N", *text)->required();
    setId->callback([&] { run = [&] { return CmdSetId(options, *mac, *text); }; });

    auto* route =
        app.add_subcommand("route", "Show transmitter TX on receiver RX (MACs or exact names)");
    route->add_option("RX", *text)->required();
    route->add_option("TX", *text2)->required();
    addSeconds(route, 1);
    route->callback([&] { run = [&] { return CmdRoute(options, *text, *text2, *seconds); }; });

    auto* ip = app.add_subcommand("ip", "Read or change a device's network settings by MAC");
    ip->add_option("MAC", *mac)->required();
    ip->add_option("--ip", ipChange->ip, "New address");
    ip->add_option("--netmask", ipChange->netmask, "New netmask");
    ip->add_option("--gateway", ipChange->gateway, "New gateway");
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
    apply->add_flag("--dry-run", *dryRun, "List the commands without sending them");
    apply->callback(
        [&] { run = [&] { return CmdModesApply(options, store(), *text, *seconds, *dryRun); }; });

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

    auto* upgrade = app.add_subcommand("upgrade", "Upload a firmware image to a device by IP");
    upgrade->add_option("IP", *text)->required();
    upgrade->add_option("FILE", *text2)->required();
    upgrade->add_option("--image", *kind, "rx, tx or encoder")
        ->required()
        ->check(CLI::IsMember({"rx", "tx", "encoder"}));
    auto timeout = std::make_shared<int>(600);
    upgrade
        ->add_option("--timeout", *timeout,
                     "Give up after this many seconds, stopping the upload (default 600)")
        ->check(CLI::Range(1, 7 * 24 * 3600));
    upgrade->callback(
        [&] { run = [&] { return CmdUpgrade(options, *text, *text2, *kind, *timeout); }; });

    auto* check = app.add_subcommand(
        "check", "Scan and list what is wrong with the site (exit 1 on an error)");
    addSeconds(check, 3);
    check->callback([&] { run = [&] { return CmdCheck(options, *seconds); }; });

    auto* report = app.add_subcommand(
        "report", "Scan and write the as-built document: devices, routing, stored modes");
    auto htmlPath = std::make_shared<std::string>();
    report->add_option("--html", *htmlPath,
                       "Write one self-contained HTML file here (default: Markdown on standard "
                       "output)");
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
        return vaxoctl::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vaxoctl: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vaxoctl: an unexpected error ended the command\n");
    }
    return vaxoctl::kDeviceFailed;
}
