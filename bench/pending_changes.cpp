// What following the unsent changes costs on lists of 20,000 devices (10,000 of each kind):
// one cell edit against the same edit on lists nobody follows, measured interleaved in the
// same run, and the whole-list passes (a new baseline, the end of an Update of 100 changes).
//   pending_changes [--devices 20000] [--edits 2000]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise; no device is involved.
#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_pending_changes.h"

namespace {

struct Lists {
    std::unique_ptr<QTableWidget> tx = std::make_unique<QTableWidget>();
    std::unique_ptr<QTableWidget> rx = std::make_unique<QTableWidget>();
};

QString Mac(int i) {
    return QStringLiteral("00AA%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
}

void Fill(Lists& lists, int perKind) {
    VaxoMakeDeviceListColumns(lists.tx.get(), lists.rx.get());
    for (QTableWidget* list : {lists.tx.get(), lists.rx.get()}) {
        const int offset = list == lists.tx.get() ? 0 : perKind;
        VaxoFillListRows(list, perKind, [offset](int i) {
            return VaxoRowTexts{QString::number(i % 256),
                                QStringLiteral("Device %1").arg(offset + i),
                                QString::number(i % 100), Mac(offset + i), QVariant(), QString()};
        });
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Micros(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int devices = 20000;
    int edits = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--devices") == 0) devices = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--edits") == 0) edits = std::atoi(argv[i + 1]);
    }
    QApplication app(argc, argv);
    const int perKind = std::max(1, devices / 2);

    Lists followed;
    Lists plain;
    Fill(followed, perKind);
    Fill(plain, perKind);
    VaxoPendingChanges pending(followed.tx.get(), followed.rx.get());
    QElapsedTimer timer;
    timer.start();
    pending.takeBaseline();
    const double baselineMs = Micros(timer) / 1000.0;

    // The same cell of both pairs of lists, one after the other, spread over the rows.
    std::vector<double> followedUs;
    std::vector<double> plainUs;
    for (int i = 0; i < edits; ++i) {
        const int row = static_cast<int>((static_cast<long long>(i) * 7919) % perKind);
        const QString text = QString::number((i % 99) + 1);
        for (Lists* lists : {&followed, &plain}) {
            QTableWidgetItem* item = lists->rx->item(row, 2);
            timer.restart();
            item->setText(text);
            (lists == &followed ? followedUs : plainUs).push_back(Micros(timer));
        }
    }
    const int changed = pending.count();

    // An Update that took 100 changes: its end touches every row once.
    std::vector<tUpdateCommand> sent;
    for (int i = 0; i < 100; ++i) {
        tUpdateCommand command;
        command.mac = Mac(perKind + i).toStdString();
        command.field = UpdateField::Group;
        sent.push_back(command);
    }
    timer.restart();
    pending.keepSent(sent, sent);
    const double keepMs = Micros(timer) / 1000.0;

    const double f = Median(followedUs);
    const double p = Median(plainUs);
    std::printf("devices %d, edits %d (%d left changed)\n", perKind * 2, edits, changed);
    std::printf("one edit, median: followed %.2f us, not followed %.2f us, ratio %.2f\n", f, p,
                p > 0 ? f / p : 0.0);
    std::printf("baseline of both lists: %.1f ms; end of an Update: %.1f ms\n", baselineMs, keepMs);
    return 0;
}
