// The small dialogs driven as an operator drives them, the hex filter, the text conversions
// and the dialog-unit helper. Modal dialogs run with exec(), as the pages run
// them, and are answered from a timer once QApplication::activeModalWidget() shows them.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "pages/vaxo_mode_save_name.h"
#include "pages/vaxo_rx_setup.h"
#include "pages/vaxo_setup_ip.h"
#include "pages/vaxo_tx_setup.h"
#include "pages/vaxo_upgrade_dialog.h"
#include "tests/gui/modal_operator.h"
#include "trace/vaxo_trace.h"
#include "widgets/vaxo_dialog_units.h"
#include "widgets/vaxo_dialogs.h"
#include "widgets/vaxo_session_signals.h"
#include "widgets/vaxo_update_dialog.h"

namespace {

// Runs `dialog` modally, as a page does, with `operate` as the operator.
int RunModal(QDialog& dialog, const Operator& operate) {
    // The operator is arranged before exec() because exec() blocks in its own event loop until the
    // dialog closes, so whatever is to happen while it is open has to run from inside that loop.
    // The return value is the dialog's result, QDialog::Accepted or QDialog::Rejected.
    WhenModalAppears(nullptr, &dialog, [&](QDialog* shown) {
        if (shown == &dialog) {
            operate(shown);
        } else {
            // qFail() records the failure without leaving the function, unlike QFAIL, so the
            // reject() below still runs and exec() returns instead of waiting for an answer that
            // will not come.
            QTest::qFail(shown ? "another dialog came up" : "the dialog did not come up", __FILE__,
                         __LINE__);
            dialog.reject();
        }
    });
    return dialog.exec();
}

// Finds a child by its object name, which for these dialogs is a control number kept as text. The
// result is null when no child has both that name and the type T, so a wrong type looks the same
// as a missing control.
template <class T>
T* Control(QWidget* dialog, const char* number) {
    return dialog->findChild<T*>(QString::fromLatin1(number));
}

// Sends a real mouse click to the button rather than calling its slot. If the click opens another
// modal dialog, this call does not return until that dialog has closed, so the answer to it must
// be arranged beforehand.
void Click(QWidget* dialog, const char* number) {
    QTest::mouseClick(Control<QPushButton>(dialog, number), Qt::LeftButton);
}

// Types `text` into `widget` one character at a time, as the keyboard would. QTest::keyClicks
// knows ASCII only, so any other character arrives as a key event carrying its text.
void Type(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Below 0x80 the QChar is the ASCII code itself, so the cast to char loses nothing.
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, char(c.unicode()));
            continue;
        }
        // A character beyond U+FFFF takes two QChars, and both must travel in one key event or the
        // widget would get two broken halves. A high surrogate at the very end of the text has no
        // partner and is sent alone.
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString typed = text.mid(i, length);
        // The loop adds one more itself: a pair moves i on by 1 here and 1 there, a single QChar
        // by 0 here and 1 there.
        i += length - 1;
        // No key code stands for such a character, so the key is unknown and the widget has to go
        // by the event's text.
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, typed, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, typed, Qt::NoModifier);
    }
}

// The offscreen platform warns each time a window's size limits change; nothing to see.
QtMessageHandler g_previousHandler = nullptr;
// Drops a message only when its whole text matches, and passes everything else on to the handler
// that was installed before, so that other warnings still reach the test output. It stays
// installed from initTestCase to the end of the run.
void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message == QStringLiteral("This plugin does not support propagateSizeHints()")) return;
    g_previousHandler(type, context, message);
}

std::string g_trace;
// Appends, so the tests that compare g_trace see all the trace text written since init() cleared
// it, and an extra line fails them as much as a missing one. The unused argument is the context
// pointer, null here.
void CaptureTrace(const char* text, void*) {
    g_trace += text;
}

// 32 bytes of a device name followed by bytes that must never be read as part of it.
tDeviceInfo DeviceNamed(const QByteArray& bytes) {
    tDeviceInfo info;
    // The zero fill is what pads a short name: "Lobby" is followed by 27 zero bytes within the 32.
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.deviceName, bytes.constData(), std::min<size_t>(bytes.size(), 32));
    // Letters rather than zeros, so a conversion that ran on past a full 32-byte name would show
    // them in its result instead of stopping by luck.
    std::memcpy(info.deviceIp, "XYZW", 4);
    return info;
}

// A store for Save Mode that no test reads or writes.
ZD_Xml_Parse UnusedStore() {
    // The tests that build a Save Mode dialog on this store end it with reject(), so no name is
    // accepted for it.
    return ZD_Xml_Parse(
        (QDir::tempPath() + QStringLiteral("/vaxo-dialogs-test-unused.xml")).toStdString());
}

// Every small dialog of the window, made as its page makes it.
struct SmallDialog {
    const char* name;
    // A factory rather than a finished dialog: widgets can only be made once the QApplication
    // exists, and each test row gets a fresh one. The caller owns what it returns.
    std::function<QDialog*()> make;
};
const std::vector<SmallDialog>& SmallDialogs() {
    // Built on the first call and kept for the rest of the run, so the data function and the test
    // see the same order and an index means the same dialog in both.
    static const std::vector<SmallDialog> dialogs = {
        {"OK",
         [] {
             auto* okMessage = new OK;
             okMessage->setTitle(QStringLiteral("warning"));
             okMessage->setMessage(QStringLiteral("Update Success!"));
             return static_cast<QDialog*>(okMessage);
         }},
        {"OKCANCLE",
         [] {
             auto* okCancleMessage = new OKCANCLE;
             okCancleMessage->setTitle(QStringLiteral("warning"));
             okCancleMessage->setMessage(QStringLiteral("are you sure Factory Reset"));
             return static_cast<QDialog*>(okCancleMessage);
         }},
        {"Change Name",
         [] {
             auto* changeNameDlg = new VAXO_CHANGE_NAME;
             changeNameDlg->setName(QStringLiteral("Lobby TX"));
             return static_cast<QDialog*>(changeNameDlg);
         }},
        {"Save Mode",
         [] { return static_cast<QDialog*>(new ZD_MODE_SAVE_NAME(nullptr, UnusedStore())); }},
        {"Setup Ip", [] { return static_cast<QDialog*>(new VAXO_SETUP_IP); }},
        {"Update", [] { return static_cast<QDialog*>(new VaxoUpdateDialog(nullptr, {})); }},
        {"Tx Upgrade", [] { return static_cast<QDialog*>(new CTxUpgradeDialog); }},
        {"Rx Upgrade", [] { return static_cast<QDialog*>(new CRxUpgradeDialog); }},
        {"Tx setup page", [] { return static_cast<QDialog*>(new VAXO_Tx_SetupDlg); }},
        {"Rx setup page", [] { return static_cast<QDialog*>(new VAXO_Rx_SetupDlg); }},
    };
    return dialogs;
}

// Whether every control that is shown stands wholly inside `dialog`.
bool AllControlsInside(QDialog* dialog) {
    // findChildren() goes down through all levels, so controls nested in group boxes or other
    // containers are checked too.
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        // isVisibleTo() asks whether the child would show once the dialog does, so controls hidden
        // on purpose are skipped. A child that is a window of its own has screen coordinates and
        // cannot be judged against the dialog's area.
        if (!child->isVisibleTo(dialog) || child->isWindow()) continue;
        // A child's own geometry is relative to its direct parent, so its top left corner is first
        // mapped into the dialog's coordinates. One pixel over any edge is enough to fail.
        if (!dialog->rect().contains(QRect(child->mapTo(dialog, QPoint()), child->size())))
            return false;
    }
    return true;
}

}  // namespace

// Checks inside an operator lambda run while the dialog is open, and those after RunModal() see
// what it left behind. A failed QCOMPARE or QVERIFY in a lambda returns from that lambda alone,
// not from the test method. The text that the trace sink collects in g_trace is shared by the
// tests.
class DialogsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() { g_previousHandler = qInstallMessageHandler(QuietOffscreen); }
    // QtTest runs this before each test function and again before each data row, so a trace
    // comparison never sees text from an earlier row.
    void init() {
        g_trace.clear();
        VaxoSetTraceSink(CaptureTrace, nullptr);
    }
    // The sink is detached between rows, so trace written outside a test is not collected.
    void cleanup() { VaxoSetTraceSink(nullptr, nullptr); }

    // --- Change Name ---

    void changeNameShowsTheNameSelectedAndTypingReplacesIt() {
        VAXO_CHANGE_NAME changeNameDlg;
        changeNameDlg.setName(QStringLiteral("Lobby TX"));
        const int result = RunModal(changeNameDlg, [](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Change Name"));
            auto* edit = Control<QLineEdit>(dialog, "1131");
            QVERIFY(edit);
            QCOMPARE(edit->accessibleName(), QStringLiteral("Name"));
            QCOMPARE(edit->text(), QStringLiteral("Lobby TX"));
            // The whole name has to be selected on opening, because that is what makes the first
            // typed character replace it further down.
            QCOMPARE(edit->selectedText(), QStringLiteral("Lobby TX"));
            QCOMPARE(QApplication::focusWidget(), edit);
            QCOMPARE(edit->font().pixelSize(), 23);
            QCOMPARE(edit->maxLength(), 32);
            // alignment() also carries the vertical flag, so the mask keeps the horizontal part
            // for the comparison.
            QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            QCOMPARE(Control<QPushButton>(dialog, "1")->text(), QStringLiteral("OK"));
            QVERIFY(Control<QPushButton>(dialog, "1")->isDefault());
            QCOMPARE(Control<QPushButton>(dialog, "2")->text(), QStringLiteral("Cancel"));

            QTest::keyClicks(edit, QStringLiteral("Stage"));
            QCOMPARE(edit->text(), QStringLiteral("Stage"));
            Click(dialog, "1");
        });
        QCOMPARE(result, int(QDialog::Accepted));
        // The name is read after exec() has returned: the dialog object outlives its window and
        // keeps the accepted text.
        QCOMPARE(changeNameDlg.getName(), QStringLiteral("Stage"));
        QCOMPARE(g_trace, std::string("---name is Stage !!!!!---\n"));
    }

    // A name wider than the box: all of it selected (typing replaces it), the cursor at the
    // start so that the box shows its beginning.
    void nameDialogsShowTheStartOfALongName_data() {
        QTest::addColumn<bool>("saveMode");
        QTest::newRow("Change Name") << false;
        QTest::newRow("Save Mode") << true;
    }
    // Both dialogs are driven through their common base VaxoNameDialog, so one body covers them
    // and the edit box is found by type, not by number.
    void nameDialogsShowTheStartOfALongName() {
        QFETCH(bool, saveMode);
        const QString name = QStringLiteral("Conference room projector, left");
        std::unique_ptr<VaxoNameDialog> dialog;
        if (saveMode)
            dialog = std::make_unique<ZD_MODE_SAVE_NAME>(nullptr, UnusedStore());
        else
            dialog = std::make_unique<VAXO_CHANGE_NAME>();
        dialog->setName(name);
        RunModal(*dialog, [&](QDialog* shown) {
            auto* edit = shown->findChild<QLineEdit*>();
            // A precondition of the test: if the name fitted the box, its start would show
            // wherever the cursor stood and the position check below would prove nothing.
            QVERIFY(edit->fontMetrics().horizontalAdvance(name) > edit->contentsRect().width());
            QCOMPARE(edit->selectedText(), name);
            QCOMPARE(edit->selectionStart(), 0);
            // With everything selected, a cursor at 0 means the selection runs backwards, from the
            // end of the name to its start. A plain selectAll() would leave the cursor at the end
            // and scroll the beginning out of view.
            QCOMPARE(edit->cursorPosition(), 0);
            edit->grab();  // painted once: the edit scrolls to its cursor
            const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            // The cursor stands before the first character, so finding it in the left quarter of
            // the box shows that the box has not scrolled away from the start of the name.
            QVERIFY2(cursor.center().x() < edit->width() / 4,
                     qPrintable(QString::number(cursor.center().x())));
            QTest::keyClicks(edit, QStringLiteral("S"));
            QCOMPARE(edit->text(), QStringLiteral("S"));
            shown->reject();
        });
    }

    // Two modal dialogs are nested here: the name dialog, and the warning box it opens when OK is
    // clicked. The box must go away without taking the name dialog with it, and a second try with
    // a real name must then succeed.
    void changeNameRefusesAnEmptyNameWithTheWarningBox() {
        VAXO_CHANGE_NAME changeNameDlg;
        changeNameDlg.setName(QStringLiteral("Old"));
        bool warned = false;
        const int result = RunModal(changeNameDlg, [&](QDialog* dialog) {
            auto* edit = Control<QLineEdit>(dialog, "1131");
            QTest::keyClick(edit, Qt::Key_Delete);  // the selected name goes
            QCOMPARE(edit->text(), QString());

            // Arranged before the click, since the warning box comes up while the click is still
            // being handled.
            WhenModalAppears(dialog, dialog, [&](QDialog* box) {
                QVERIFY(qobject_cast<OK*>(box));
                warned = true;
                QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
                QCOMPARE(Control<QLabel>(box, "1142")->text(), QStringLiteral("name is null!!!!!"));
                QVERIFY(dialog->isVisible());
                QTest::keyClick(box, Qt::Key_Return);  // the operator acknowledges it
            });
            // The click comes back only when the warning box has been acknowledged, which is why
            // the flag can be checked on the very next line without waiting.
            Click(dialog, "1");
            QVERIFY(warned);
            // The refusal writes its own line and no "---name is" line, which belongs to an
            // accepted name.
            QCOMPARE(g_trace, std::string("name is null!!!!!\n"));
            QVERIFY(dialog->isVisible());  // still asking
            QCOMPARE(QApplication::activeModalWidget(), dialog);
            QCOMPARE(dialog->focusWidget(), edit);  // back to the edit box

            QTest::keyClicks(edit, QStringLiteral("Projector"));
            Click(dialog, "1");
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(changeNameDlg.getName(), QStringLiteral("Projector"));
    }

    void changeNameTakesAtMost32Characters() {
        VAXO_CHANGE_NAME changeNameDlg;
        // 26 letters and the 7 digits 0 to 6. The last one, "6", is the character that must not
        // get in.
        const QString typed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456");  // 33
        const int result = RunModal(changeNameDlg, [&](QDialog* dialog) {
            auto* edit = Control<QLineEdit>(dialog, "1131");
            QTest::keyClicks(edit, typed);
            QCOMPARE(edit->text(), typed.left(32));
            // Return in the edit box stands in for a click on the default button, OK.
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(changeNameDlg.getName(), typed.left(32));
    }

    // The name is not trimmed: three spaces count as a name and do not bring up the empty-name
    // warning. The non-ASCII row is 2 characters of 3 bytes and 5 ASCII ones, 11 bytes in all, so
    // the question about 32 bytes does not come up either.
    void changeNameTakesTheTextAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("spaces only") << QStringLiteral("   ");
        QTest::newRow("outer spaces kept") << QStringLiteral(" Hall B ");
        QTest::newRow("non-ASCII") << QStringLiteral("大厅 Tx-1");
    }
    void changeNameTakesTheTextAsTyped() {
        QFETCH(QString, typed);
        VAXO_CHANGE_NAME changeNameDlg;
        changeNameDlg.setName(QStringLiteral("Old"));
        const int result = RunModal(changeNameDlg, [&](QDialog* dialog) {
            auto* edit = Control<QLineEdit>(dialog, "1131");
            // The old name is selected when the dialog opens, so the first character typed
            // replaces it.
            Type(edit, typed);
            QCOMPARE(edit->text(), typed);
            Click(dialog, "1");
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(changeNameDlg.getName(), typed);
        QCOMPARE(QString::fromStdString(g_trace),
                 QStringLiteral("---name is ") + typed + QStringLiteral(" !!!!!---\n"));
    }

    // The length in bytes follows the typing; a name over 32 bytes is asked about, showing what
    // the device keeps (never part of a character), and Cancel goes back to the edit box.
    void changeNameShowsBytesAndAsksBeforeACut_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("OK keeps the cut name") << true;
        QTest::newRow("Cancel returns to the edit box") << false;
    }
    // Both rows end with the same 31-byte name, reached in different ways: with OK the dialog cuts
    // the name itself, with Cancel the operator removes the last character and confirms again.
    void changeNameShowsBytesAndAsksBeforeACut() {
        QFETCH(bool, keep);
        const QString fits = QStringLiteral("Hall-A-Stage-Left-Camera-Main-0");  // 31 bytes
        VAXO_CHANGE_NAME changeNameDlg;
        changeNameDlg.setName(QStringLiteral("Lobby TX"));
        int asked = 0;
        const int result = RunModal(changeNameDlg, [&](QDialog* dialog) {
            auto* edit = Control<QLineEdit>(dialog, "1131");
            auto* bytes = dialog->findChild<QLabel*>(QStringLiteral("nameBytes"));
            QVERIFY(bytes);
            QCOMPARE(bytes->text(), QStringLiteral("8 / 32 bytes"));
            Type(edit, fits);
            QCOMPARE(bytes->text(), QStringLiteral("31 / 32 bytes"));
            // This makes 32 characters, which the edit box's limit of 32 still lets through, but
            // 33 bytes. The character limit alone therefore cannot keep a name within what the
            // device holds.
            Type(edit, QStringLiteral("\u00E9"));  // 2 bytes: one over
            QCOMPARE(bytes->text(), QStringLiteral("33 / 32 bytes"));

            WhenModalAppears(dialog, dialog, [&](QDialog* box) {
                ++asked;
                QVERIFY(qobject_cast<OKCANCLE*>(box));
                QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
                // The proposed name has 31 bytes, not 32: the 32nd byte would be the first half of
                // the two-byte character, so the whole character is dropped.
                QCOMPARE(Control<QLabel>(box, "1141")->text(),
                         QStringLiteral("Devices hold 32 bytes: the name will be "
                                        "'Hall-A-Stage-Left-Camera-Main-0'. Keep it?"));
                Click(box, keep ? "1" : "2");
            });
            Click(dialog, "1");
            QCOMPARE(asked, 1);
            // OK on the question also accepts the name dialog, so there is nothing left to operate
            // in this row.
            if (keep) return;
            QVERIFY(dialog->isVisible());  // still asking, the typed name as it was
            QCOMPARE(QApplication::activeModalWidget(), dialog);
            QCOMPARE(dialog->focusWidget(), edit);
            QCOMPARE(edit->text(), fits + QStringLiteral("\u00E9"));
            // Going back is not an acceptance, so no name has been traced yet.
            QCOMPARE(g_trace, std::string());
            // One Backspace removes the whole two-byte character, taking the count from 33 to 31.
            QTest::keyClick(edit, Qt::Key_Backspace);
            QCOMPARE(bytes->text(), QStringLiteral("31 / 32 bytes"));
            Click(dialog, "1");  // fits now: no question
            QCOMPARE(asked, 1);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(changeNameDlg.getName(), fits);
        QCOMPARE(QString::fromStdString(g_trace),
                 QStringLiteral("---name is ") + fits + QStringLiteral(" !!!!!---\n"));
    }

    void changeNameCancelLeavesTheName_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("Cancel") << QStringLiteral("cancel");
        QTest::newRow("close box") << QStringLiteral("close");
    }
    // Whichever way the dialog is dismissed, getName() must still give the name set before it
    // opened. The typed "Other" may live in the edit box but must not reach the result, nor the
    // trace.
    void changeNameCancelLeavesTheName() {
        QFETCH(QString, how);
        VAXO_CHANGE_NAME changeNameDlg;
        changeNameDlg.setName(QStringLiteral("Keep"));
        const int result = RunModal(changeNameDlg, [&](QDialog* dialog) {
            auto* edit = Control<QLineEdit>(dialog, "1131");
            QTest::keyClicks(edit, QStringLiteral("Other"));
            if (how == QStringLiteral("esc"))
                QTest::keyClick(edit, Qt::Key_Escape);
            else if (how == QStringLiteral("cancel"))
                Click(dialog, "2");
            else
                dialog->close();
        });
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(changeNameDlg.getName(), QStringLiteral("Keep"));
        QCOMPARE(g_trace, std::string());
    }

    // --- OK and OKCANCLE ---

    void okShowsTitleAndMessage() {
        OK okMessage;
        okMessage.setTitle(QStringLiteral("warning"));
        okMessage.setMessage(QStringLiteral("Set Ip success!"));
        const int result = RunModal(okMessage, [](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("warning"));
            auto* text = Control<QLabel>(dialog, "1142");
            QVERIFY(text);
            QCOMPARE(text->text(), QStringLiteral("Set Ip success!"));
            QCOMPARE(text->font().pixelSize(), 23);
            QCOMPARE(text->alignment(), Qt::AlignCenter);
            QVERIFY(text->wordWrap());
            auto* ok = Control<QPushButton>(dialog, "1");
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            QVERIFY(ok->isDefault());
            QCOMPARE(QApplication::focusWidget(), ok);
            // A single button: this box can be acknowledged but offers no choice, unlike OKCANCLE.
            QCOMPARE(dialog->findChildren<QPushButton*>().size(), 1);
            // The key goes to the dialog, not to the button, so this also checks that Return
            // anywhere in the box means OK.
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        QCOMPARE(result, int(QDialog::Accepted));
    }

    void okCancleShowsTitleAndMessage() {
        OKCANCLE okCancleMessage;
        okCancleMessage.setTitle(QStringLiteral("warning"));
        okCancleMessage.setMessage(QStringLiteral("are you sure delete Studio"));
        const int result = RunModal(okCancleMessage, [](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("warning"));
            auto* text = Control<QLabel>(dialog, "1141");
            QVERIFY(text);
            QCOMPARE(text->text(), QStringLiteral("are you sure delete Studio"));
            QCOMPARE(text->font().pixelSize(), 23);
            QCOMPARE(text->alignment(), Qt::AlignCenter);
            QCOMPARE(Control<QPushButton>(dialog, "1")->text(), QStringLiteral("OK"));
            QCOMPARE(Control<QPushButton>(dialog, "2")->text(), QStringLiteral("Cancel"));
            QVERIFY(Control<QPushButton>(dialog, "1")->isDefault());
            // Focus starts on OK, so Return or Space pressed at once confirms the question.
            QCOMPARE(QApplication::focusWidget(), Control<QPushButton>(dialog, "1"));
            Click(dialog, "2");
        });
        QCOMPARE(result, int(QDialog::Rejected));
    }

    void messageDialogsAnswers_data() {
        QTest::addColumn<bool>("twoButtons");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        // Copied into plain ints because the column is declared as int, and a row must be streamed
        // with exactly the column's type; the enum values themselves would not match it.
        const int accepted = QDialog::Accepted;
        const int rejected = QDialog::Rejected;
        QTest::newRow("OK: OK") << false << QStringLiteral("1") << accepted;
        QTest::newRow("OK: Enter") << false << QStringLiteral("enter") << accepted;
        QTest::newRow("OK: Esc") << false << QStringLiteral("esc") << rejected;
        QTest::newRow("OK: close box") << false << QStringLiteral("close") << rejected;
        QTest::newRow("OKCANCLE: OK") << true << QStringLiteral("1") << accepted;
        QTest::newRow("OKCANCLE: Enter") << true << QStringLiteral("enter") << accepted;
        QTest::newRow("OKCANCLE: Cancel") << true << QStringLiteral("2") << rejected;
        QTest::newRow("OKCANCLE: Esc") << true << QStringLiteral("esc") << rejected;
        QTest::newRow("OKCANCLE: close box") << true << QStringLiteral("close") << rejected;
    }
    // Closing the box or pressing Esc counts as a refusal even for the OK box, which has no Cancel
    // button. A caller that looks at the result can therefore tell acknowledged from dismissed.
    void messageDialogsAnswers() {
        QFETCH(bool, twoButtons);
        QFETCH(QString, how);
        QFETCH(int, expected);
        OK okMessage;
        OKCANCLE okCancleMessage;
        // Both boxes are built and the reference picks the one to run. The cast gives the two
        // branches of the conditional a common type.
        QDialog& dialog = twoButtons ? static_cast<QDialog&>(okCancleMessage) : okMessage;
        okMessage.setTitle(QStringLiteral("warning"));
        okCancleMessage.setTitle(QStringLiteral("warning"));
        const int result = RunModal(dialog, [&](QDialog* shown) {
            // Keys go to whatever has the focus, as they would from a real keyboard, so these rows
            // also depend on where the focus starts.
            if (how == QStringLiteral("enter"))
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            else if (how == QStringLiteral("esc"))
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            else if (how == QStringLiteral("close"))
                shown->close();
            else
                Click(shown, how.toLatin1().constData());
        });
        QCOMPARE(result, expected);
    }

    // Nothing clipped: a long message wraps and the dialog grows to hold it.
    void messageDialogsFitTheirText_data() {
        QTest::addColumn<bool>("twoButtons");
        QTest::addColumn<QString>("message");
        QTest::newRow("short") << true << QStringLiteral("Set Ip fail!");
        QTest::newRow("longest delete question")
            << true << QStringLiteral("are you sure delete Conference room projector 2 left");
        // A word without a break cannot wrap, so here the width of the text has to be respected,
        // not just its height.
        QTest::newRow("one long word")
            << true << QStringLiteral("are you sure delete ConferenceRoomProjectorTwoLeftW");
        QTest::newRow("several lines") << true
                                       << QStringLiteral(
                                              "the device did not answer; check its cable and "
                                              "power, then scan again before you change its "
                                              "address or its mode");
        QTest::newRow("OK: failure in paragraphs")
            << false
            << QStringLiteral(
                   "Update of Conference room projector, left failed.\n\nIP, netmask and "
                   "gateway not set: no answer from 001A2B3C4D5E within 2.2 s. The device was "
                   "not rebooted.\n\nDHCP mode not set: no answer from 001A2B3C4D5E within "
                   "2.2 s.");
    }
    void messageDialogsFitTheirText() {
        QFETCH(bool, twoButtons);
        QFETCH(QString, message);
        OK okMessage;
        OKCANCLE okCancleMessage;
        VaxoMessageDialog& box =
            twoButtons ? static_cast<VaxoMessageDialog&>(okCancleMessage) : okMessage;
        box.setTitle(QStringLiteral("warning"));
        box.setMessage(message);
        RunModal(box, [&](QDialog* dialog) {
            auto* text = Control<QLabel>(dialog, twoButtons ? "1141" : "1142");
            // Minimum, maximum and actual size being equal is what makes the dialog fixed. Checked
            // while it is shown, after the message has been taken into account.
            QCOMPARE(dialog->minimumSize(), dialog->size());  // fitted, then fixed
            QCOMPARE(dialog->maximumSize(), dialog->size());
            // However short the message, the box does not shrink below 360 by 150 pixels.
            QVERIFY(dialog->width() >= 360);
            QVERIFY(dialog->height() >= 150);
            QVERIFY(dialog->rect().contains(text->geometry()));
            // heightForWidth() gives the height the wrapped text needs at the width the label
            // really got; anything less would cut off the last line.
            QVERIFY(text->height() >= text->heightForWidth(text->width()));
            // For a label that wraps, the minimum hint covers its longest unbreakable word, so
            // this is the check that matters for the one-long-word row.
            QVERIFY(text->width() >= text->minimumSizeHint().width());
            for (auto* button : dialog->findChildren<QPushButton*>()) {
                QVERIFY(button->height() >= button->sizeHint().height());
                QVERIFY(button->width() >= button->sizeHint().width());
                QVERIFY(dialog->rect().contains(button->geometry()));
                // Being inside the dialog is not enough: a tall message could still run underneath
                // the buttons.
                QVERIFY(!button->geometry().intersects(text->geometry()));
            }
            Click(dialog, "1");
        });
    }

    // --- Fixed size ---

    void dialogsRefuseResizing_data() {
        QTest::addColumn<int>("index");
        // Rows carry an index instead of the factory, since a plain int needs no registration to
        // be used as a test data column. The dialog's name becomes the row's name.
        for (size_t i = 0; i < SmallDialogs().size(); ++i)
            QTest::newRow(SmallDialogs()[i].name) << static_cast<int>(i);
    }
    void dialogsRefuseResizing() {
        QFETCH(int, index);
        std::unique_ptr<QDialog> dialog(SmallDialogs()[static_cast<size_t>(index)].make());
        // show() rather than exec(): nothing has to be answered here, so the test can go on in a
        // straight line with the dialog open.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const QSize fixed = dialog->size();
        QCOMPARE(dialog->minimumSize(), fixed);
        QCOMPARE(dialog->maximumSize(), fixed);
        const Qt::WindowFlags flags = dialog->windowFlags();
        // Three hints together: the fixed-size frame, no maximize or minimize button, and the
        // close button kept. Changing window flags carelessly in a dialog can lose the last one.
        QVERIFY(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));  // the close box still cancels
        QVERIFY(AllControlsInside(dialog.get()));
        // Asking for twice the size must change nothing, because resize() is bounded by the
        // maximum size.
        dialog->resize(fixed * 2);
        QCOMPARE(dialog->size(), fixed);
        dialog->reject();
    }

    // Fixed, yet never cut: a text that wraps onto more lines while the dialog is open makes
    // it taller, and it goes back to its opening size when the text is short again.
    void fixedDialogFollowsItsContents() {
        // A bare QDialog with a wrapping label, so that VaxoFixDialogSize() is tested apart from
        // any of the program's own dialogs.
        QDialog dialog;
        auto* text = new QLabel(QStringLiteral("Reading the settings\u2026"));
        text->setWordWrap(true);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(text);
        layout->addWidget(new QPushButton(QStringLiteral("Close")));
        dialog.setMinimumWidth(300);
        // Called once the contents and the minimum width are in place. The dialog then opens 300
        // pixels wide, which the checks below take as the width it must keep.
        VaxoFixDialogSize(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize opened = dialog.size();
        QCOMPARE(opened.width(), 300);
        QCOMPARE(dialog.maximumSize(), opened);

        text->setText(QStringLiteral(
            "The settings of Conference room projector, left could not be read: no answer "
            "from 001A2B3C4D5E within 2.2 s. Check its cable and power, then choose it again."));
        // Waited for rather than checked at once, because a layout answers a changed text through
        // a posted event, after setText() has returned.
        QTRY_VERIFY(dialog.height() > opened.height());
        QCOMPARE(dialog.width(), opened.width());  // the text wraps; the dialog does not widen
        // The dialog has grown but is still fixed: both limits must have moved together with the
        // size.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QTRY_VERIFY(text->height() >= text->heightForWidth(text->width()));
        QVERIFY(AllControlsInside(&dialog));

        text->setText(QStringLiteral("Ready"));
        // The exact opening size, not just something smaller, so that repeated changes of text
        // cannot make the dialog creep.
        QTRY_COMPARE(dialog.size(), opened);
        QCOMPARE(dialog.maximumSize(), opened);
    }

    // --- CHexEdit ---

    void hexEditFiltersTypedCharacters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // Letters are kept in the case they were typed in: "a" gives "12a" and "A" gives "12A".
        // The character lands after "12" because setText() leaves the cursor at the end.
        for (const char* digit : {"0", "5", "9", "a", "c", "f", "A", "B", "F"})
            QTest::newRow(digit) << QString::fromLatin1(digit)
                                 << QStringLiteral("12") + QString::fromLatin1(digit);
        for (const char* refused : {"G", "g", "z", "-", " ", ":", ".", "x"})
            QTest::newRow(refused) << QString::fromLatin1(refused) << QStringLiteral("12");
        QTest::newRow("ä") << QStringLiteral("ä") << QStringLiteral("12");
        // Unicode classes this character as a digit, so a filter built on QChar::isDigit() would
        // let it in. It must be refused like any other non-hex character.
        QTest::newRow("full-width 1") << QStringLiteral("１") << QStringLiteral("12");
        // The filter works character by character: 0, a, B and f stay, while the dash, g, colon
        // and space drop out without stopping the rest.
        QTest::newRow("mixed string") << QStringLiteral("0a-Bg:f ") << QStringLiteral("120aBf");
    }
    void hexEditFiltersTypedCharacters() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        CHexEdit edit;
        edit.setText(QStringLiteral("12"));
        Type(&edit, typed);
        QCOMPARE(edit.text(), expected);
    }

    void hexEditKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");  // what the platform sends with the key
        // Where the cursor stands before the key is pressed; 2 is the end of "12", 0 its start.
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("expected");
        // Backspace is a typed control character: refused. Delete and the arrows type nothing
        // (on X11 Delete carries the text "\x7f", still not a typed character).
        QTest::newRow("Backspace")
            << int(Qt::Key_Backspace) << QStringLiteral("\b") << 2 << QStringLiteral("12");
        QTest::newRow("Backspace, no text")
            << int(Qt::Key_Backspace) << QString() << 2 << QStringLiteral("12");
        QTest::newRow("Delete") << int(Qt::Key_Delete) << QString() << 0 << QStringLiteral("2");
        QTest::newRow("Delete, X11 text")
            << int(Qt::Key_Delete) << QStringLiteral("\x7f") << 0 << QStringLiteral("2");
        // Left moves the cursor from 2 to 1, so the b typed next goes between the digits.
        QTest::newRow("Left, then b")
            << int(Qt::Key_Left) << QString() << 2 << QStringLiteral("1b2");
        QTest::newRow("Home, then b")
            << int(Qt::Key_Home) << QString() << 2 << QStringLiteral("b12");
    }
    void hexEditKeys() {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, expected);
        CHexEdit edit;
        edit.setText(QStringLiteral("12"));
        edit.setCursorPosition(cursor);
        // sendKeyEvent() takes the key and its text separately, so a row can imitate platforms
        // that send different text with the same key.
        QTest::sendKeyEvent(QTest::Press, &edit, Qt::Key(key), text, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, &edit, Qt::Key(key), text, Qt::NoModifier);
        // Moving the cursor leaves the text as it was, so a typed b shows where the cursor ended
        // up. Without a modifier this key types a lowercase b.
        if (key == Qt::Key_Left || key == Qt::Key_Home) QTest::keyClick(&edit, Qt::Key_B);
        QCOMPARE(edit.text(), expected);
    }

    // The filter covers typing, not the clipboard: pasted text goes in whole, "zz-9" after "12",
    // although none of its characters but the 9 could be typed. Code that reads the box must
    // therefore not assume it holds hex digits alone.
    void hexEditPasteIsNotFiltered() {
        CHexEdit edit;
        QApplication::clipboard()->setText(QStringLiteral("zz-9"));
        // Reads the clipboard back first, since without a working one the paste would fail for
        // reasons that have nothing to do with the edit.
        if (QApplication::clipboard()->text() != QStringLiteral("zz-9"))
            QSKIP("no clipboard on this platform");
        edit.setText(QStringLiteral("12"));
        edit.paste();  // what the context menu's Paste does
        QCOMPARE(edit.text(), QStringLiteral("12zz-9"));
        edit.setText(QStringLiteral("12"));
        // The shortcut must get past the key filter, even though that filter refuses control
        // characters such as Backspace.
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit.text(), QStringLiteral("12zz-9"));
    }

    // Any limit on length is left to whoever uses the edit: all 40 digits stay.
    void hexEditHasNoLengthLimitOfItsOwn() {
        CHexEdit edit;
        const QString digits = QStringLiteral("0123456789abcdefABCDEF0123456789abcdefAB");  // 40
        QTest::keyClicks(&edit, digits);
        QCOMPARE(edit.text(), digits);
    }

    // An input method delivers text without key presses, in one event that may hold several
    // characters. The filter has to be applied to the committed string as well: from "ab", a
    // Chinese character, "-" and "C" it keeps a, b and C.
    void hexEditFiltersInputMethodCommits() {
        CHexEdit edit;
        edit.setText(QStringLiteral("12"));
        QInputMethodEvent event;
        event.setCommitString(QStringLiteral("ab中-C"));
        QApplication::sendEvent(&edit, &event);
        QCOMPARE(edit.text(), QStringLiteral("12abC"));
    }

    // --- Conversions ---

    void utf8CopyOfEmptyText() {
        char* bytes = CStringToUtf8(QString());
        // Empty text still yields a buffer, holding just the terminator. The caller owns it and
        // must release it with delete[], not free().
        QCOMPARE(bytes[0], '\0');
        delete[] bytes;
        QCOMPARE(g_trace, std::string("---n : 0, len:0 ---\n"));
    }

    void utf8Copy_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("trace");
        // In the trace, n counts QChars and len counts UTF-8 bytes without the terminator. They
        // agree for ASCII only: "Bühne" has 5 and 6.
        QTest::newRow("ASCII") << QStringLiteral("Lobby") << QByteArray("Lobby")
                               << QByteArray("---n : 5, len:5 ---\n");
        QTest::newRow("three 3-byte characters")
            << QStringLiteral("中文字") << QByteArray("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97")
            << QByteArray("---n : 3, len:9 ---\n");
        QTest::newRow("2-byte characters") << QStringLiteral("Bühne") << QByteArray("B\xC3\xBChne")
                                           << QByteArray("---n : 5, len:6 ---\n");
        // One visible character, but two QChars and four bytes, so n is 2 here and not 1.
        QTest::newRow("surrogate pair")
            << QStringLiteral("\U0001F3A5") << QByteArray("\xF0\x9F\x8E\xA5")
            << QByteArray("---n : 2, len:4 ---\n");
    }
    void utf8Copy() {
        QFETCH(QString, text);
        QFETCH(QByteArray, utf8);
        QFETCH(QByteArray, trace);
        char* bytes = CStringToUtf8(text);
        // Compares one byte more than the text holds, so the terminating zero is checked along
        // with it.
        QCOMPARE(QByteArray(bytes, utf8.size() + 1), utf8 + QByteArray(1, '\0'));
        QCOMPARE(std::strlen(bytes), size_t(utf8.size()));
        delete[] bytes;
        QCOMPARE(QByteArray::fromStdString(g_trace), trace);
    }

    void deviceName_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero-padded") << QByteArray("Lobby") << QStringLiteral("Lobby");
        QTest::newRow("empty") << QByteArray() << QString();
        // The length is given because the constructor would otherwise stop at the embedded zero
        // and the bytes after it would never reach the test.
        QTest::newRow("stops at the first zero") << QByteArray("ab\0cd", 5) << QStringLiteral("ab");
        // Ten digits and 22 letters fill the field exactly. With no zero in it, the conversion
        // must stop by length, and the letters planted after the name must not appear.
        QTest::newRow("32 ASCII bytes, no terminator")
            << QByteArray("0123456789abcdefghijklmnopqrstuv")
            << QStringLiteral("0123456789abcdefghijklmnopqrstuv");
        // 10 times 3 bytes plus 2 makes 32, so the limit is measured in bytes and the last
        // character must come through whole.
        QTest::newRow("32 bytes: ten 3-byte characters and two letters")
            << QStringLiteral("中文中文中文中文中文ab").toUtf8()
            << QStringLiteral("中文中文中文中文中文ab");
        // The literal is in two pieces because a hex escape takes all hex digits that follow it,
        // and c and d are hex digits.
        QTest::newRow("invalid byte") << QByteArray(
                                             "ab\xFF"
                                             "cd")
                                      << QStringLiteral("ab\uFFFDcd");
        // 30 letters leave room for two bytes of a three-byte character. Each leftover byte turns
        // into a replacement character of its own, so the result has 32 characters.
        QTest::newRow("character cut at byte 32")
            << QByteArray(30, 'x') + QByteArray("\xE4\xB8")
            << QString(30, u'x') + QStringLiteral("\uFFFD\uFFFD");
    }
    void deviceName() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(DeviceNameToCString(DeviceNamed(bytes)), expected);
    }

    // --- Dialog units ---

    void dialogUnits_data() {
        // QRect serves as a holder for four numbers: x, y, width and height.
        QTest::addColumn<QRect>("units");
        QTest::addColumn<QRect>("pixels");
        QTest::newRow("zero") << QRect(0, 0, 0, 0) << QRect(0, 0, 0, 0);
        // The scale itself: 4 units across are 6 pixels and 8 units down are 13, so x and width
        // are multiplied by 6/4, y and height by 13/8.
        QTest::newRow("one base unit") << QRect(4, 8, 4, 8) << QRect(6, 13, 6, 13);
        // 1 across is 1.5 and becomes 2, 3 across is 4.5 and becomes 5; 1 down is 1.625 and
        // becomes 2, 5 down is 8.125 and becomes 8.
        QTest::newRow("halves round up") << QRect(1, 1, 3, 5) << QRect(2, 2, 5, 8);
        // 7 across is 10.5, so 11; 30 down is 48.75, so 49; 318 across is exactly 477 and 120 down
        // exactly 195. Each of the four numbers is rounded by itself.
        QTest::newRow("a list") << QRect(7, 30, 318, 120) << QRect(11, 49, 477, 195);
        // Halves go away from zero: -1 across is -1.5 and becomes -2, -4 down is -6.5 and becomes
        // -7. Adding a half and truncating would give -1 and -6.
        QTest::newRow("negative") << QRect(-1, -4, 2, 2) << QRect(-2, -7, 3, 3);
    }
    void dialogUnits() {
        QFETCH(QRect, units);
        QFETCH(QRect, pixels);
        QCOMPARE(DialogUnitsToPixels(units.x(), units.y(), units.width(), units.height()), pixels);
    }
    // --- The window's session ---

    // Work runs on the session's worker; its result, or its failure, comes back on the UI
    // thread, and never to a context that has gone.
    void sessionWorkComesBackOnTheUiThreadToAContextThatStillExists() {
        VaxoSessionSignals& window = VaxoWindowSession();
        // Set up before any work is handed over, so a failure cannot be signalled before the spy
        // listens.
        QSignalSpy failures(&window, &VaxoSessionSignals::operationFailed);
        auto context = std::make_unique<QObject>();
        auto gone = std::make_unique<QObject>();
        std::thread::id workedOn;
        int result = 0;
        QString failure;
        bool goneCalled = false;
        // Three pieces of work are handed over in a row, without returning to the event loop: one
        // with a result, one whose context is about to go, and one that throws.
        QVERIFY(window.run(
            context.get(),
            [&] {
                workedOn = std::this_thread::get_id();
                return 42;
            },
            [&](int value) {
                // The result may be used to touch widgets, which is allowed on the UI thread
                // alone.
                QCOMPARE(QThread::currentThread(), qApp->thread());
                result = value;
            }));
        // Work that returns nothing has a completion handler without arguments.
        QVERIFY(window.run(
            gone.get(), [] {}, [&] { goneCalled = true; }));
        // The exception must not escape on the worker thread, where it would end the program. Its
        // what() text reaches the failure handler instead, and the result handler is not called.
        QVERIFY(window.run(
            context.get(), []() -> int { throw std::runtime_error("the device went away"); },
            [](int) { QFAIL("a failed operation has no result"); },
            [&](const QString& what) { failure = what; }));
        // Destroyed before the event loop has run again, so a handler delivered through that loop
        // cannot have been called yet. The handler would write to goneCalled, which the check
        // below expects untouched.
        gone.reset();
        // The failing work was handed over last. Once its failure is here, the earlier results are
        // expected to have arrived, which is why the next checks do not wait.
        QTRY_COMPARE(failure, QStringLiteral("the device went away"));
        QCOMPARE(result, 42);
        QVERIFY(workedOn != std::this_thread::get_id());
        QVERIFY(!goneCalled);
        // A failure is reported twice over: to the handler given with the work, and through the
        // session's signal to whoever listens. The successful pieces of work must not raise it, so
        // the count stays at one.
        QTRY_COMPARE(failures.count(), 1);
        QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("the device went away"));
    }
};

// The main function made here creates the QApplication before any test runs; the widgets, the
// focus checks and the clipboard depend on it.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
