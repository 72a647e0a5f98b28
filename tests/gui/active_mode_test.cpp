// The stored mode the scan page's routing equals: named on the status line and marked in both
// Select Mode boxes, following a scan, an edit, Select Mode, a mode deleted and one saved.
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/vaxo_main_window.h"
#include "control/vaxo_scan.h"
#include "pages/vaxo_control_centerdlg.h"
#include "pages/vaxo_control_centerdlg_mode.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/scan_page_fixture.h"
#include "widgets/vaxo_active_mode_mark.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_status_line.h"

namespace {

const QString kPrefix = QStringLiteral("Routing equals mode ");

// The entries a box marks as the active mode, each checked to be bold with its tooltip.
QStringList Marked(const QComboBox* combo) {
    QStringList names;
    const QAbstractItemModel* model = combo->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const bool active = index.data(VaxoModeNameModel::kActiveRole).toBool();
        const QVariant font = index.data(Qt::FontRole);
        const bool bold = font.isValid() && font.value<QFont>().bold();
        if (bold != active) return {QStringLiteral("bold differs from the mark at %1").arg(row)};
        if (!active) continue;
        if (index.data(Qt::ToolTipRole).toString() != QStringLiteral("Routing equals this mode"))
            return {QStringLiteral("no tooltip at %1").arg(row)};
        names << index.data(Qt::DisplayRole).toString();
    }
    return names;
}

// The status line's notice about the active mode, empty when there is none.
QString ModeNotice(const VaxoStatusLine* status) {
    for (const QString& part : status->noticeText().split(QStringLiteral("; ")))
        if (part.startsWith(kPrefix)) return part;
    return QString();
}

}  // namespace

class ActiveModeTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    vaxosim::Simulator m_sim;

    std::string path() const { return m_dir.filePath(QStringLiteral("XMLTEST.XML")).toStdString(); }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_sim.core().addSampleMatrix(2, 3, kFirstDeviceIp);
        QCOMPARE(m_sim.start(), 0);
        StartLoopbackHost();
    }
    void cleanupTestCase() { StopLoopbackMatrix(m_sim); }

    void markFollowsScanEditSelectModeSaveAndDeletion() {
        CMyPropertySheet sheet(nullptr, ZD_Xml_Parse(path()));
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        CVaxo_Control_CenterDlg* page = sheet.scanPage();
        const Controls c(page);
        auto* modeCombo = sheet.modePage()->findChild<QComboBox*>(QStringLiteral("1094"));
        QVERIFY(c.complete() && modeCombo);
        VaxoStatusLine* status = sheet.statusLine();
        const auto scan = [&] {
            c.scanTime->setText(QStringLiteral("1"));
            QSignalSpy finished(page, &CVaxo_Control_CenterDlg::scanFinished);
            QTest::mouseClick(c.startScan, Qt::LeftButton);
            return finished.wait(10000);
        };
        QVERIFY(scan());
        QTRY_COMPARE(c.rx->rowCount(), 3);
        QCOMPARE(ModeNotice(status), QString());

        // Stored by another program: "Evening" moves the first receiver to the second camera's
        // group, "Morning" is what the scan found, "Copy" equals it but comes later.
        const MemoryModeTable tx = VaxoListModeTable(c.tx);
        const MemoryModeTable rx = VaxoListModeTable(c.rx);
        MemoryModeTable evening = rx;
        const QString otherGroup = c.tx->item(1, 2)->text();
        const QString ownGroup = c.rx->item(0, 2)->text();
        QVERIFY(otherGroup != ownGroup);
        evening.setCellText(0, 2, otherGroup.toStdString());
        const ZD_Xml_Parse store(path());
        QCOMPARE(store.saveXmlModeNode("Evening", tx, evening, VAXO_SAVE_REPLACE), VAXO_MODE_OK);
        QCOMPARE(store.saveXmlModeNode("Morning", tx, rx, VAXO_SAVE_REPLACE), VAXO_MODE_OK);
        QCOMPARE(store.saveXmlModeNode("Copy", tx, rx, VAXO_SAVE_REPLACE), VAXO_MODE_OK);

        // The boxes list the modes once their pages are shown again.
        sheet.tabs()->setCurrentIndex(1);
        sheet.tabs()->setCurrentIndex(0);
        QCOMPARE(c.mode->count(), 3);
        QCOMPARE(modeCombo->count(), 3);

        QVERIFY(scan());
        QTRY_COMPARE(ModeNotice(status), kPrefix + QStringLiteral("Morning"));
        QCOMPARE(page->activeMode(), QStringLiteral("Morning"));
        QCOMPARE(Marked(c.mode), QStringList{QStringLiteral("Morning")});
        QCOMPARE(Marked(modeCombo), QStringList{QStringLiteral("Morning")});
        QCOMPARE(c.mode->currentText(), QString());  // marking selects nothing

        struct Step {
            const char* what;
            int row, column;
            QString text;
            QString active;
        } const steps[] = {
            {"the first receiver onto the other camera", 0, 2, otherGroup,
             QStringLiteral("Evening")},
            {"back", 0, 2, ownGroup, QStringLiteral("Morning")},
            {"a name no mode has", 1, 1, QStringLiteral("Renamed"), QString()},
        };
        for (const Step& s : steps) {
            c.rx->item(s.row, s.column)->setText(s.text);
            QTRY_COMPARE_WITH_TIMEOUT(page->activeMode(), s.active, 2000);
            QCOMPARE(ModeNotice(status), s.active.isEmpty() ? QString() : kPrefix + s.active);
            const QStringList marked = s.active.isEmpty() ? QStringList() : QStringList{s.active};
            QCOMPARE(Marked(c.mode), marked);
            QCOMPARE(Marked(modeCombo), marked);
        }

        // Select Mode shows "Evening", the unsent name discarded: the lists now equal it.
        c.mode->setCurrentIndex(c.mode->findText(QStringLiteral("Evening")));
        {
            ConfirmationAnswerer discard;
            page->OnCbnCloseupCmbMode();
            QCOMPARE(discard.texts.size(), 1);
        }
        QTRY_COMPARE(ModeNotice(status), kPrefix + QStringLiteral("Evening"));
        QCOMPARE(Marked(c.mode), QStringList{QStringLiteral("Evening")});
        QCOMPARE(c.mode->currentText(), QStringLiteral("Evening"));  // the text stays the name

        // "Morning" deleted on the Pre edit mode page: the lists equal "Copy" now.
        c.mode->setCurrentIndex(c.mode->findText(QStringLiteral("Morning")));
        page->OnCbnCloseupCmbMode();
        QTRY_COMPARE(ModeNotice(status), kPrefix + QStringLiteral("Morning"));
        sheet.tabs()->setCurrentIndex(1);
        CVaxo_Control_CenterDlg_MODE* modePage = sheet.modePage();
        modeCombo->setCurrentIndex(modeCombo->findText(QStringLiteral("Morning")));
        modePage->OnCbnCloseupCmbMode();
        WhenModalAppears(modePage, modePage, [](QDialog* box) {
            QVERIFY2(box, "no confirmation");
            box->accept();
        });
        modePage->OnBnClickedButtonDelMode();
        QTRY_COMPARE(ModeNotice(status), kPrefix + QStringLiteral("Copy"));
        QCOMPARE(Marked(modeCombo), QStringList{QStringLiteral("Copy")});
        sheet.tabs()->setCurrentIndex(0);
        QCOMPARE(Marked(c.mode), QStringList{QStringLiteral("Copy")});

        // A name edited on the scan page, and the same routing saved as "Night" on the Pre edit
        // mode page: the scan page's lists equal the new mode.
        c.rx->item(1, 1)->setText(QStringLiteral("Renamed"));
        QTRY_COMPARE(page->activeMode(), QString());
        sheet.tabs()->setCurrentIndex(1);
        auto* modeRx = modePage->findChild<QTableWidget*>(QStringLiteral("1132"));
        QVERIFY(modeRx && modeRx->rowCount() == 3);
        QCOMPARE(modeRx->item(1, 3)->text(), c.rx->item(1, 3)->text());
        modeRx->item(1, 1)->setText(QStringLiteral("Renamed"));
        WhenModalAppears(modePage, modePage, [](QDialog* box) {
            QVERIFY2(box, "no Save Mode dialog");
            auto* edit = box->findChild<QLineEdit*>(QStringLiteral("1140"));
            QVERIFY(edit);
            edit->setText(QStringLiteral("Night"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        modePage->OnBnClickedButtonSaveMode();
        QTRY_COMPARE(ModeNotice(status), kPrefix + QStringLiteral("Night"));
        QCOMPARE(Marked(modeCombo), QStringList{QStringLiteral("Night")});
        QCOMPARE(Marked(c.mode), QStringList{QStringLiteral("Night")});
    }
};

QTEST_MAIN(ActiveModeTest)
#include "active_mode_test.moc"
