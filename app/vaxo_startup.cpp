#include "app/vaxo_startup.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSettings>
#include <cstdio>
#include <memory>
#include <string>

#include "app/vaxo_main_window.h"
#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"

namespace {

constexpr int kExitUsage = 2;

// The options are members because parseArguments looks them up again through isSet and values;
// they are initialised before the constructor body adds them to the parser.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption host{
        QStringLiteral("host"),
        QStringLiteral("Use this host address and prefix length (for example 127.0.0.1/8 to "
                       "work with a simulated matrix on loopback) instead of choosing the "
                       "wired Ethernet adapter."),
        QStringLiteral("ADDRESS/PREFIX")};

    CommandLine() {
        parser.setApplicationDescription(
            QStringLiteral("Control tool for a LAN video-distribution matrix."));
        parser.addOption(help);
        parser.addOption(host);
    }
};

}  // namespace

CVaxo_Control_CenterApp::CVaxo_Control_CenterApp(int& argc, char** argv)
    : m_argc(argc), m_argv(argv) {}

bool CVaxo_Control_CenterApp::parseArguments(const QStringList& arguments, Arguments* out,
                                             QString* error) {
    *out = Arguments{};
    CommandLine commandLine;
    QCommandLineParser& parser = commandLine.parser;
    // parse() reports failure through its result, whereas process() would print the error and end
    // the program itself.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // The parser accepts stray words without an error, so they are refused here: a lone "foo"
    // gives "unexpected argument 'foo'".
    if (!parser.positionalArguments().isEmpty()) {
        *error =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }
    // Help does not end the checks: "-h --host a --host b" still fails on the repeated option and
    // exits with 2.
    out->help = parser.isSet(commandLine.help);
    const QStringList hosts = parser.values(commandLine.host);
    if (hosts.size() > 1) {
        *error = QStringLiteral("--host given %1 times; give it once").arg(hosts.size());
        return false;
    }
    if (hosts.size() == 1) {
        std::string reason;
        if (!VaxoParseHostSpec(hosts.first().toStdString(), out->ip, out->mask, out->broadcast,
                               &reason)) {
            *error = QStringLiteral("--host: %1").arg(QString::fromStdString(reason));
            return false;
        }
        // Set only once the address has parsed, so the caller reads the three arrays only when
        // they are filled.
        out->hostGiven = true;
    }
    return true;
}

int CVaxo_Control_CenterApp::InitInstance() {
    VaxoKeepParseMemory();
    QApplication application(m_argc, m_argv);

    // QApplication has taken its own options (-platform and the like) out of the list.
    Arguments arguments;
    QString error;
    if (!parseArguments(QCoreApplication::arguments(), &arguments, &error)) {
        std::fprintf(stderr, "vaxo-control-center: %s\n", qUtf8Printable(error));
        return kExitUsage;
    }
    if (arguments.help) {
        std::fputs(qUtf8Printable(CommandLine().parser.helpText()), stdout);
        return 0;
    }

    // The transport runs before any page exists: the scan page shows the host address and
    // mask it reads from the transport when it is made.
    bool adapterChosen = true;
    if (arguments.hostGiven) {
        VaxoStartHost(arguments.ip, arguments.mask, arguments.broadcast);
    } else {
        const tHostChoice choice = VaxoChooseHostAdapter(VaxoListHostAdapters());
        adapterChosen = choice.accepted;
        VaxoStartHostFromChoice(choice);
    }

    // The window's size is the one setting kept between runs.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("norvane-matrix"),
                       QStringLiteral("control-center"));
    auto sheet = std::make_unique<CMyPropertySheet>();
    sheet->restoreWindowSize(settings);
    sheet->reportStartupHost(adapterChosen);
    const int result = sheet->exec();
    sheet->saveWindowSize(settings);
    // The sheet goes first: its pages stop and join their workers, so no scan is still
    // reading the sockets when they close.
    sheet.reset();
    if (result == QDialog::Rejected) VaxoStopHost();
    return 0;
}
