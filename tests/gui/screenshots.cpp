// Renders the main window and the small dialogs, populated from an in-process simulated
// matrix on loopback, to PNG files:
//   vaxo_screenshots OUTDIR        every picture at the screen's own scale
//   vaxo_screenshots OUTDIR 2      the main window and a small dialog at 2x scale ("-2x.png")
//   vaxo_screenshots OUTDIR sim    against a simulator already running outside the program,
//                                  `vaxo-sim --tx 4 --rx 8 --delay-ms 300`: every picture but
//                                  the rescans, which need the site's answers changed
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "app/vaxo_main_window.h"
#include "control/vaxo_host_adapter.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"
#include "pages/vaxo_control_centerdlg.h"
#include "pages/vaxo_control_centerdlg_mode.h"
#include "pages/vaxo_mode_save_name.h"
#include "pages/vaxo_rx_setup.h"
#include "pages/vaxo_setup_ip.h"
#include "pages/vaxo_setup_page_base.h"
#include "pages/vaxo_tx_setup.h"
#include "pages/vaxo_upgrade_dialog.h"
#include "presets/vaxo_mode_store.h"
#include "protocol/vaxo_protocol.h"
#include "protocol/vaxo_rx_commands.h"
#include "protocol/vaxo_tx_commands.h"
#include "sim/vaxo_sim.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_dialogs.h"
#include "widgets/vaxo_update_dialog.h"

namespace {

// Runs the event loop until `done` holds or `ms` have passed; true when it holds.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void Settle() {
    WaitFor([] { return false; }, 100);
}

// A grab holds no window frame (and the offscreen platform draws none), so it gets a plain
// caption bar with the window's own title on top: the titles are part of what the pictures show.
constexpr int kCaptionBar = 26;

QPixmap WithCaption(QWidget* window) {
    const QPixmap body = window->grab();
    const int bar = kCaptionBar;
    // Drawn in the window's own pixels: at 2x scale the picture is twice as large, not a 1x
    // picture in a larger frame.
    const qreal ratio = body.devicePixelRatio();
    QPixmap shot(body.width(), body.height() + qRound(bar * ratio));
    shot.setDevicePixelRatio(ratio);
    shot.fill(Qt::white);
    QPainter painter(&shot);
    painter.fillRect(0, 0, shot.width(), bar, QColor(0x3c, 0x3f, 0x41));
    painter.setPen(Qt::white);
    QFont font = window->font();
    font.setBold(true);
    painter.setFont(font);
    const QRect text(10, 0, shot.width() - 20, bar);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("\u2715"));
    painter.drawPixmap(QPointF(0, bar), body);
    painter.end();
    return shot;
}

class Shooter {
  public:
    Shooter(const QString& dir, const QString& suffix) : m_dir(dir), m_suffix(suffix) {}
    void shoot(QWidget* widget, const QString& file) { shoot(widget, nullptr, file); }
    // `popup`, a window of its own (a dropped list), is drawn where it lies over `widget`.
    void shoot(QWidget* widget, QWidget* popup, const QString& file) {
        Settle();
        const QString path = m_dir.filePath(
            m_suffix.isEmpty()
                ? file
                : QString(file).replace(QStringLiteral(".png"), m_suffix + QStringLiteral(".png")));
        QPixmap shot = WithCaption(widget);
        if (popup) {
            QPainter painter(&shot);
            const QPoint at = popup->mapToGlobal(QPoint(0, 0)) - widget->mapToGlobal(QPoint(0, 0));
            painter.drawPixmap(QPointF(at + QPoint(0, kCaptionBar)), popup->grab());
        }
        if (shot.save(path)) {
            std::printf("wrote %s\n", qUtf8Printable(path));
        } else {
            std::fprintf(stderr, "could not write %s\n", qUtf8Printable(path));
            ++m_failures;
        }
    }
    int failures() const { return m_failures; }

  private:
    QDir m_dir;
    QString m_suffix;
    int m_failures = 0;
};

// The simulated site: 60 transmitters and 140 receivers, of which the pictures of the
// everyday window show the first 4 and 8 answering (the rest are silent until the large-site
// picture).
constexpr int kSiteTx = 60;
constexpr int kSiteRx = 140;
constexpr int kShownTx = 4;
constexpr int kShownRx = 8;

// The simulator's index of the n-th of the first 12 devices: transmitters, then receivers.
int ShownDevice(const vaxosim::SimCore& core, int n) {
    if (n < kShownTx) return n;
    int transmitters = 0;
    while (transmitters < core.deviceCount() && core.device(transmitters).type == 1) ++transmitters;
    return transmitters + (n - kShownTx);
}

enum class Answering { Shown, All, None };

void SetAnswering(vaxosim::SimCore& core, Answering answering) {
    for (int i = 0; i < core.deviceCount(); ++i) {
        vaxosim::Faults faults;
        const bool shown = i < kShownTx || (i >= kSiteTx && i < kSiteTx + kShownRx);
        faults.silent = answering == Answering::None || (answering == Answering::Shown && !shown);
        core.setFaults(i, faults);
    }
}

// A mode holding the shown devices' rows, with every group shifted by `shift`, so the two
// stored modes differ as real routings would.
void AddMode(const ZD_Xml_Parse& store, const std::string& name, vaxosim::SimCore& core,
             int shift) {
    MemoryModeTable tx, rx;
    for (int n = 0; n < kShownTx + kShownRx; ++n) {
        const vaxosim::Device d = core.device(ShownDevice(core, n));
        char mac[13];
        std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", d.mac[0], d.mac[1], d.mac[2],
                      d.mac[3], d.mac[4], d.mac[5]);
        const std::string group = std::to_string((d.groupId + shift) % 4 + 1);
        (d.type == 1 ? tx : rx)
            .addRow({std::to_string(d.deviceId), d.nameText(), group, std::string(mac)});
    }
    store.addXmlModeNode(name, tx, rx);
}

// Gives the first transmitter and the first receiver of the outside site names beyond ASCII,
// there and in `core`, the replica the pictures take names from; false when one was refused.
bool NameBeyondAscii(vaxosim::SimCore& core) {
    const std::pair<int, const char*> names[] = {{0, "Café Caméra 1"},
                                                 {kShownTx, "Приёмная Display 1"}};
    const uint8_t everyone[4] = {255, 255, 255, 255};
    for (const auto& [index, name] : names) {
        vaxosim::Device d = core.device(index);
        d.setName(name);
        core.setDevice(index, d);
        uint8_t bytes[32];
        VaxoDeviceNameBytes(name, bytes);
        if ((d.type == 1 ? VaxoTxSetDeviceName : VaxoRxSetDeviceName)(everyone, bytes, d.mac) != 0)
            return false;
    }
    return true;
}

// The Tx upgrade dialog with its file choice answered without the file dialog.
class TxUpgradeWithFile : public CTxUpgradeDialog {
  public:
    QString path;

  protected:
    QString chooseFile(const QString&) override { return path; }
};

}  // namespace

int main(int argc, char** argv) {
#ifndef Q_OS_WIN
    // Qt's offscreen platform on Windows has no font database and draws every text as boxes:
    // there the pictures come from the windows platform (under Wine, on a virtual display).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    const std::string mode = argc == 3 ? argv[2] : "";
    if (argc < 2 || argc > 3 || (argc == 3 && mode != "2" && mode != "sim")) {
        std::fprintf(stderr, "usage: vaxo_screenshots OUTDIR [2 | sim]\n");
        return 2;
    }
    const bool scaled = mode == "2";
    const bool outside = mode == "sim";
    // The scale is the toolkit's to apply: it must be set before the application is made.
    if (scaled) qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    if (QFontDatabase::families().isEmpty()) {
        std::fprintf(stderr, "the %s platform offers no fonts: every text would be boxes\n",
                     qUtf8Printable(QGuiApplication::platformName()));
        return 1;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    Shooter shooter(outDir, scaled ? QStringLiteral("-2x") : QString());
    VaxoSetTraceSink(VaxoTraceDiscard, nullptr);

    const uint8_t firstDevice[4] = {127, 0, 0, 2};
    vaxosim::Simulator sim;
    if (outside) {
        // The outside site is known from its options: the same sample matrix, made here and
        // never started, gives the names and MACs the pictures use.
        sim.core().addSampleMatrix(kShownTx, kShownRx, firstDevice);
    } else {
        sim.core().addSampleMatrix(kSiteTx, kSiteRx, firstDevice);
        SetAnswering(sim.core(), Answering::Shown);
        if (sim.start() != 0) {
            std::fprintf(stderr, "the simulator could not bind its ports\n");
            return 1;
        }
    }
    const uint8_t hostIp[4] = {127, 0, 0, 1};
    const uint8_t hostMask[4] = {255, 0, 0, 0};
    const uint8_t broadcast[4] = {127, 255, 255, 255};
    VaxoStartHost(hostIp, hostMask, broadcast);
    if (outside && !NameBeyondAscii(sim.core())) {
        std::fprintf(stderr, "the outside simulator did not take the new names\n");
        return 1;
    }

    QTemporaryDir modeDir;
    const ZD_Xml_Parse store(modeDir.filePath(QStringLiteral("XMLTEST.XML")).toStdString());
    AddMode(store, "Morning", sim.core(), 0);
    AddMode(store, "Evening", sim.core(), 2);

    int status = 0;
    {
        auto sheet = std::make_unique<CMyPropertySheet>(nullptr, store);
        sheet->show();
        Settle();

        CVaxo_Control_CenterDlg* page = sheet->scanPage();
        auto* scanTime = page->findChild<QLineEdit*>(QStringLiteral("1001"));
        auto* startScan = page->findChild<QPushButton*>(QStringLiteral("1002"));
        auto* txList = page->findChild<QTableWidget*>(QStringLiteral("1129"));
        auto* rxList = page->findChild<QTableWidget*>(QStringLiteral("1130"));
        if (!scanTime || !startScan || !txList || !rxList) {
            std::fprintf(stderr, "the scan page lacks control 1001, 1002, 1129 or 1130\n");
            return 1;
        }
        bool finished = false;
        QObject::connect(page, &CVaxo_Control_CenterDlg::scanFinished, page,
                         [&finished] { finished = true; });
        // The default Scan Time (3 s), as a newcomer first sees it.
        startScan->click();

        // The progress worker appends the first rows after its first second.
        if (WaitFor([&] { return finished || txList->rowCount() + rxList->rowCount() > 0; },
                    5000) &&
            !finished) {
            shooter.shoot(sheet.get(), QStringLiteral("main-window-scanning.png"));
        } else {
            std::fprintf(stderr, "no rows appeared while the scan ran\n");
            status = 1;
        }
        if (WaitFor([&] { return finished; }, 15000)) {
            shooter.shoot(sheet.get(), QStringLiteral("main-window.png"));
        } else {
            std::fprintf(stderr, "the scan did not finish within 15 s\n");
            status = 1;
        }

        // The filter narrowing both lists to one room's devices, then a window wider than the
        // template: the receivers' Shows column names what each group shows.
        if (auto* filter = page->findChild<QLineEdit*>(QStringLiteral("listFilter"))) {
            filter->setText(QStringLiteral("studio"));
            shooter.shoot(sheet.get(), QStringLiteral("main-window-filtered.png"));
            filter->clear();
        } else {
            std::fprintf(stderr, "the scan page has no filter field\n");
            status = 1;
        }
        {
            const QSize before = sheet->size();
            sheet->resize(before.width() + 300, before.height());
            shooter.shoot(sheet.get(), QStringLiteral("main-window-wide.png"));
            sheet->resize(before);
        }

        // The number picker dropped over the second transmitter's "TX ID" cell.
        page->OnNMClickListTx(1, 2);
        auto* picker = page->findChild<QComboBox*>(QStringLiteral("754"));
        if (picker && picker->view()->isVisible()) {
            shooter.shoot(sheet.get(), picker->view()->window(), QStringLiteral("picker.png"));
        } else {
            std::fprintf(stderr, "the number picker did not open\n");
            status = 1;
        }
        page->OnCbnCloseUp();

        // A row's context menu over the window: on `row` of `list` from the mouse, or on its
        // current row from the menu key.
        auto shootRowMenu = [&](QTableWidget* list, int row, bool keyboard, const QString& file) {
            bool shot = false;
            QTimer::singleShot(0, page, [&shooter, &sheet, &shot, file] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu) return;
                shooter.shoot(sheet.get(), menu, file);
                shot = true;
                menu->close();
            });
            if (keyboard) {
                QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
                QApplication::sendEvent(list, &event);
            } else {
                const QPoint at = list->visualRect(list->model()->index(row, 1)).center();
                QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                        list->viewport()->mapToGlobal(at));
                QApplication::sendEvent(list->viewport(), &event);
            }
            if (!shot) {
                std::fprintf(stderr, "%s: no context menu came up\n", qUtf8Printable(file));
                status = 1;
            }
        };
        // The keyboard in the receiver list: its current cell framed, then the row's menu from
        // the menu key. The lists are left as they were for the pictures after.
        {
            QWidget* focusBefore = QApplication::focusWidget();
            rxList->setFocus(Qt::TabFocusReason);
            rxList->setCurrentCell(2, 1);
            shooter.shoot(sheet.get(), QStringLiteral("list-focused-cell.png"));
            shootRowMenu(rxList, 2, true, QStringLiteral("row-menu.png"));
            rxList->clearSelection();
            rxList->setCurrentIndex(QModelIndex());
            if (focusBefore)
                focusBefore->setFocus();
            else
                rxList->clearFocus();
        }
        // Two edits not sent yet, one with its tooltip up; put back afterwards.
        if (rxList->rowCount() > 0 && txList->rowCount() > 0) {
            txList->item(0, 1)->setText(QStringLiteral("Stage Left"));
            rxList->item(0, 2)->setText(QStringLiteral("3"));
            const QRect cell = txList->visualRect(txList->model()->index(0, 1));
            QHelpEvent help(QEvent::ToolTip, cell.center(),
                            txList->viewport()->mapToGlobal(cell.center()));
            QApplication::sendEvent(txList->viewport(), &help);
            Settle();
            QWidget* tip = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->inherits("QTipLabel") && top->isVisible()) tip = top;
            if (tip) {
                shooter.shoot(sheet.get(), tip, QStringLiteral("pending-change.png"));
            } else {
                std::fprintf(stderr, "the changed cell's tooltip did not come up\n");
                status = 1;
            }
            QToolTip::hideText();
            page->revertRow(txList, 0);
            page->revertRow(rxList, 0);
        }

        // The second tab with the stored mode "Evening" picked.
        sheet->tabs()->setCurrentIndex(1);
        CVaxo_Control_CenterDlg_MODE* modePage = sheet->modePage();
        auto* modes = modePage->findChild<QComboBox*>(QStringLiteral("1094"));
        const int evening = modes ? modes->findText(QStringLiteral("Evening")) : -1;
        if (evening >= 0) {
            modes->setCurrentIndex(evening);
            modePage->OnCbnCloseupCmbMode();
            shooter.shoot(sheet.get(), QStringLiteral("pre-edit-mode.png"));
        } else {
            std::fprintf(stderr, "the Pre edit mode page does not list \"Evening\"\n");
            status = 1;
        }
        sheet->tabs()->setCurrentIndex(0);

        // A mode holding two devices that did not answer: their rows greyed, and Update, with
        // nothing else to send, naming them.
        {
            MemoryModeTable tx = VaxoListModeTable(txList), rx = VaxoListModeTable(rxList);
            tx.addRow({"7", "Lobby Wall", "7", "00AABBCCDD01"});
            rx.addRow({"9", "Bar Left", "7", "00AABBCCDD02"});
            store.addXmlModeNode("Site plan", tx, rx);
            page->initCmbModeList(QStringLiteral("Site plan"));
            page->OnCbnCloseupCmbMode();
            shooter.shoot(sheet.get(), QStringLiteral("main-window-missing-devices.png"));
            bool shot = false;
            QTimer updateWatch;
            QObject::connect(&updateWatch, &QTimer::timeout, page, [&] {
                auto* box = qobject_cast<VaxoUpdateDialog*>(QApplication::activeModalWidget());
                if (!box || box->isRunning()) return;
                updateWatch.stop();
                shooter.shoot(box, QStringLiteral("update-missing-devices.png"));
                shot = true;
                box->reject();
            });
            updateWatch.start(20);
            page->OnBnClickedButtonUpdate();
            if (!shot) {
                std::fprintf(stderr, "Update did not name the missing devices\n");
                status = 1;
            }
            page->initCListCtrl();
        }

        // "Morning" shown with Select Mode: the status line names it and the open box marks it.
        auto* selectMode = page->findChild<QComboBox*>(QStringLiteral("1094"));
        const int morning = selectMode ? selectMode->findText(QStringLiteral("Morning")) : -1;
        if (morning >= 0) {
            selectMode->setCurrentIndex(morning);
            page->OnCbnCloseupCmbMode();
            if (!WaitFor([&] { return page->activeMode() == QStringLiteral("Morning"); }, 5000)) {
                std::fprintf(stderr, "the lists showing \"Morning\" were not found equal to it\n");
                status = 1;
            }
            selectMode->showPopup();
            shooter.shoot(sheet.get(), selectMode->view()->window(),
                          QStringLiteral("main-window-active-mode.png"));
            selectMode->hidePopup();
            page->OnSetActive();  // the scanned lists again, for the pictures after
        } else {
            std::fprintf(stderr, "the Device Scan page does not list \"Morning\"\n");
            status = 1;
        }

        auto shootChangeName = [&] {
            VAXO_CHANGE_NAME changeName;
            changeName.setName(QString::fromStdString(sim.core().device(0).nameText()));
            changeName.show();
            shooter.shoot(&changeName, QStringLiteral("change-name.png"));
            changeName.hide();
        };
        // A setup page as "Device Setup…" opens it, with the device at `index` shown.
        auto shootSetupPage = [&](auto* setupPage, int index, const QString& file) {
            setupPage->show();
            setupPage->SelectDevice(index);
            if (WaitFor(
                    [&] {
                        return setupPage->shownDeviceIndex() == index &&
                               !setupPage->IsDeviceWorkOut();
                    },
                    10000)) {
                shooter.shoot(setupPage, file);
            } else {
                std::fprintf(stderr, "%s: the page did not show its device\n",
                             qUtf8Printable(file));
                status = 1;
            }
            setupPage->reject();
        };
        if (scaled) {
            shootChangeName();
        } else {
            ZD_MODE_SAVE_NAME saveMode(nullptr, store);
            saveMode.setName(QStringLiteral("Evening"));
            saveMode.show();
            shooter.shoot(&saveMode, QStringLiteral("save-mode.png"));
            saveMode.hide();

            shootSetupPage(sheet->txSetupPage(), 1, QStringLiteral("tx-setup.png"));
            shootSetupPage(sheet->rxSetupPage(), 2, QStringLiteral("rx-setup.png"));

            // "rx_setup" after the scan, the first receiver's settings read.
            VAXO_SETUP_IP setupIp;
            setupIp.SetTx(0);
            setupIp.show();
            if (WaitFor([&] { return !setupIp.isBusy(); }, 10000)) {
                shooter.shoot(&setupIp, QStringLiteral("setup-ip.png"));
            } else {
                std::fprintf(stderr, "the Setup Ip dialog did not read its first device\n");
                status = 1;
            }
            setupIp.hide();

            shootChangeName();

            // A "warning" box of either kind with `message`.
            auto shootMessage = [&](auto&& box, const QString& message, const QString& file) {
                box.setTitle(QStringLiteral("warning"));
                box.setMessage(message);
                box.show();
                shooter.shoot(&box, file);
                box.hide();
            };
            shootMessage(OK(), QStringLiteral("name is null!!!!!"),
                         QStringLiteral("ok-warning.png"));

            // The Update dialog as its first command of twelve goes out.
            tUpdatePlan plan;
            for (int i = 0; i < 12; ++i) {
                tUpdateStep step;
                step.tx = i < 4;
                step.commands.push_back(VaxoFieldCommand(
                    step.tx, sim.core().device(ShownDevice(sim.core(), i)).mac,
                    i % 2 ? UpdateField::Id : UpdateField::Group, std::to_string(i + 1)));
                plan.steps.push_back(step);
            }
            VaxoUpdateDialog update(nullptr, plan);
            update.show();
            shooter.shoot(&update, QStringLiteral("update-progress.png"));
            update.hide();

            // The longest message the window gives: start-up without a wired adapter and with the
            // reply ports held by another program.
            shootMessage(OK(), QString::fromStdString(VaxoDescribeHostProblem(false, false, false)),
                         QStringLiteral("host-warning.png"));
            shootMessage(OKCANCLE(), QStringLiteral("are you sure delete Morning"),
                         QStringLiteral("okcancle.png"));
            // Change Name's question before a name over 32 bytes is cut.
            shootMessage(OKCANCLE(),
                         QStringLiteral("Devices hold 32 bytes: the name will be "
                                        "'Hall-A-Stage-Left-Camera-Main-0'. Keep it?"),
                         QStringLiteral("change-name-cut.png"));
            // The longest confirmation: an address change, named by name and MAC.
            {
                tDeviceInfo lobby{};
                std::memcpy(lobby.deviceName, "Hall-A-Stage-Left-Camera-Main-01", 32);
                const uint8_t mac[6] = {0x0A, 0xBC, 0x12, 0xEF, 0x00, 0x7F};
                std::memcpy(lobby.macAddress, mac, 6);
                const uint8_t held[12] = {192, 168, 100, 201, 255, 255, 255, 0, 192, 168, 100, 254};
                const uint8_t wanted[12] = {192, 168, 200, 201, 255, 255, 0, 0, 192, 168, 200, 254};
                shootMessage(OKCANCLE(), VaxoAddressChangeWarning(lobby, 0, held, 0, wanted),
                             QStringLiteral("confirm-address-change.png"));
            }

            // "Tx Upgrade" as the second chunk of an encoder image goes out, then its result box.
            QFile image(modeDir.filePath(QStringLiteral("encoder.bin")));
            if (!image.open(QIODevice::WriteOnly) ||
                image.write(QByteArray(3 * 8192 + 100, 'x')) < 0)
                std::fprintf(stderr, "cannot write the firmware image\n");
            image.close();
            // The outside simulator delays every answer itself.
            if (!outside) {
                vaxosim::Faults slow;
                slow.delayMs = 400;
                sim.core().setFaults(0, slow);
            }
            TxUpgradeWithFile upgrade;
            upgrade.SetTargetIp(sim.core().device(0).ip);
            upgrade.path = image.fileName();
            for (const char* browse : {"1101", "1100"})
                upgrade.findChild<QPushButton*>(QString::fromLatin1(browse))->click();
            upgrade.show();
            bool upgradeEnded = false;
            QObject::connect(&upgrade, &VaxoUpgradeDialog::upgradeEnded, &upgrade,
                             [&upgradeEnded] { upgradeEnded = true; });
            QTimer resultWatch;
            QObject::connect(&resultWatch, &QTimer::timeout, &upgrade, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                resultWatch.stop();
                shooter.shoot(box, QStringLiteral("upgrade-result.png"));
                box->buttons().first()->click();
            });
            resultWatch.start(20);
            upgrade.findChild<QPushButton*>(QStringLiteral("1104"))->click();
            auto* upgradeStatus = upgrade.findChild<QLabel*>(QStringLiteral("1122"));
            if (WaitFor(
                    [&] {
                        return upgradeStatus->text() == QStringLiteral("Uploading - (8192 Byte)");
                    },
                    5000)) {
                shooter.shoot(&upgrade, QStringLiteral("upgrade-progress.png"));
            } else {
                std::fprintf(stderr, "the upgrade dialog did not show the second chunk\n");
                status = 1;
            }
            if (!outside) sim.core().setFaults(0, vaxosim::Faults{});
            if (!WaitFor([&] { return upgradeEnded; }, 15000)) {
                std::fprintf(stderr, "the upgrade did not end within 15 s\n");
                status = 1;
            }
            upgrade.hide();

            // The rescans change the site's answers: only the simulator in this program can.
            if (!outside) {
                auto scanAgain = [&](Answering answering, const char* seconds) {
                    SetAnswering(sim.core(), answering);
                    scanTime->setText(QString::fromLatin1(seconds));
                    finished = false;
                    startScan->click();
                    if (WaitFor([&] { return finished; }, 15000)) return true;
                    std::fprintf(stderr, "a %s s scan did not finish\n", seconds);
                    status = 1;
                    return false;
                };
                // A scan that nobody answers: the lists say why.
                if (scanAgain(Answering::None, "1"))
                    shooter.shoot(sheet.get(), QStringLiteral("main-window-no-devices.png"));
                // The whole site of 200 devices in a window enlarged to 1,400 x 1,000.
                if (scanAgain(Answering::All, "2")) {
                    sheet->resize(1400, 1000);
                    shooter.shoot(sheet.get(), QStringLiteral("main-window-enlarged.png"));
                }
                // A neighbour answering as a listed receiver: the status line names the MAC.
                vaxosim::Device impostor = sim.core().device(sim.core().deviceCount() - 1);
                impostor.ip[3] = 250;
                sim.core().addDevice(impostor);
                if (scanAgain(Answering::All, "1"))
                    shooter.shoot(sheet.get(), QStringLiteral("main-window-conflict.png"));
                // A stored mode shown after a scan nobody answered: its rows have no device on
                // the network, so the row's menu offers only what needs none.
                auto* scanModes = page->findChild<QComboBox*>(QStringLiteral("1094"));
                if (scanAgain(Answering::None, "1") && scanModes) {
                    scanModes->setCurrentIndex(scanModes->findText(QStringLiteral("Morning")));
                    page->OnCbnCloseupCmbMode();
                    if (txList->rowCount() > 0)
                        shootRowMenu(txList, 0, false, QStringLiteral("row-menu-no-device.png"));
                    else
                        std::fprintf(stderr, "Select Mode showed no rows on the scan page\n"),
                            status = 1;
                }
            }
        }
    }  // the sheet joins any worker still running before the transport closes

    VaxoNetClose();
    sim.stop();
    return status != 0 || shooter.failures() != 0 ? 1 : 0;
}
