// The "Pre edit mode" page and its "Save Mode" dialog against a mode file in a temporary
// folder: what activation shows, saving, overwriting, deleting, picking, the names the dialog
// takes or refuses, and what the operator is told when the file cannot be written or read.
// The file's bytes are checked after each save.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#ifndef _WIN32
#include "tests/mode_lock_holder.h"
#endif
#include "pages/vaxo_control_centerdlg_mode.h"
#include "pages/vaxo_mode_save_name.h"
#include "tests/gui/loopback_matrix.h"
#include "tests/gui/modal_operator.h"
#include "tests/gui/scan_page_fixture.h"
#include "tests/trace_capture.h"

namespace {

vaxosim::Device MakeDevice(uint8_t type, const char* name, uint8_t last, uint16_t group,
                           uint8_t id) {
    vaxosim::Device d;
    d.type = type;
    std::memcpy(d.name, name, std::strlen(name));
    const uint8_t ip[4] = {127, 0, 0, last};
    std::memcpy(d.ip, ip, 4);
    const uint8_t mac[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, last};
    std::memcpy(d.mac, mac, 6);
    d.groupId = group;
    d.deviceId = id;
    return d;
}

// The device database's rows as a saved mode holds them.
const char kDatabaseMode[] = R"(<TX><NODE id="1" name="Cam A" chanel="1" mac="00AA00000002"/></TX>)"
                             R"(<RX><NODE id="4" name="Wall 1" chanel="1" mac="00AA00000003"/>)"
                             R"(<NODE id="5" name="Wall 2" chanel="1" mac="00AA00000004"/></RX>)";

// Both arguments go in with a single arg() call, which replaces the markers in one pass, so a "%1"
// inside a name or body would stay as it is. Nothing is escaped here: a name with an ampersand or
// a quote would need its XML form passed in.
QString Mode(const char* name, const std::string& body) {
    return QStringLiteral("<MODE NAME=\"%1\">%2</MODE>")
        .arg(QString::fromUtf8(name), QString::fromStdString(body));
}
// The modes are joined with nothing between them. Tests compare the file byte for byte with this
// text, so a line break or indent added by the store's writer would fail them.
QString File(const QStringList& modes) {
    return QStringLiteral("<ROOT ID=\"12345\">") + modes.join(QString()) +
           QStringLiteral("</ROOT>");
}

QStringList Entries(const QComboBox* combo) {
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    return entries;
}

// What the operator does in the Save Mode dialog, and what came of it.
struct SaveSteps {
    QString type;        // replaces the proposed name
    int overwrite = -1;  // the "are you sure change" box: -1 none expected, 0 Cancel, 1 OK
    QString proposed;    // the name the dialog opened with
    // True when the proposed name was wholly selected and the edit had the focus, so that an
    // operator's first key replaces it.
    bool selectedInFull = false;
    QString question;  // the confirmation's message
};

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so a test starts
// with a fresh page, a fresh store, an emptied folder and the same three devices. The folder
// object and the trace are shared by the whole run.
class ModePageTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void activationShowsTheDatabaseAndNoModeFile();
    void saveUnderANewNameListsItLastAndSelectsIt();
    void overwriteLeavesOneModeOfThatNameListedLast();
    void overwriteWhoseWriteFailsKeepsTheOldModeAndSaysSo();
    void nameStoredMeanwhileIsNotOverwrittenUnasked();
    void deleteAskedCancelledAndConfirmed();
    void pickingReadsTheModeAgainInSavedOrder();
    void storedNewModeIsSelectedWithDeleteDisabled();
    void modeListFilledAtOnceAsOneByOne();
    void editsGoIntoTheSavedModeOnly();
    void saveDialogNames_data();
    void saveDialogNames();
    void emptyNameGetsBothMessagesAndTheDialogStays();
    void declinedOverwriteKeepsTheDialogAndTheFile();
    void unreadableFileIsToldAndSetAsideOnSave();

  private:
    QByteArray fileBytes() const;
    void writeFile(const QByteArray& bytes) const;
    // Clicks "SAVE MODE" and answers the dialog with `steps`; true when it was accepted.
    bool save(SaveSteps& steps, bool expectWarning = false, QString* warning = nullptr);
    void pick(const QString& name);

    // Controls are found by their object names, which are numbers as text: 1133 lists the devices
    // of type 1, 1132 those of type 0. If a control is renamed, findChild returns null and the
    // lookup must be changed here.
    QTableWidget* tx() const { return page_->findChild<QTableWidget*>(QStringLiteral("1133")); }
    QTableWidget* rx() const { return page_->findChild<QTableWidget*>(QStringLiteral("1132")); }
    QComboBox* combo() const { return page_->findChild<QComboBox*>(QStringLiteral("1094")); }
    QLabel* current() const { return page_->findChild<QLabel*>(QStringLiteral("1139")); }
    QPushButton* button(const char* id) const {
        return page_->findChild<QPushButton*>(QString::fromLatin1(id));
    }

    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<ZD_Xml_Parse> store_;
    TraceCapture trace_;
    // Declared after store_, so it is destroyed before the store it was built on.
    std::unique_ptr<CVaxo_Control_CenterDlg_MODE> page_;
};

// A failed check here makes Qt Test skip the test functions, which could do nothing without the
// folder.
void ModePageTest::initTestCase() {
    QVERIFY(dir_.isValid());
}

void ModePageTest::init() {
    path_ = dir_.filePath(QStringLiteral("XMLTEST.XML"));
    // Tests leave more than the mode file behind, such as a folder in place of the lock or a file
    // set aside as unreadable. Removing the whole tree clears these too, but takes the folder
    // itself with it, hence the mkpath that follows.
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    store_ = std::make_unique<ZD_Xml_Parse>(path_.toStdString());
    VaxoPrepareScan();
    // These three match kDatabaseMode in order, id and name, and their group 1 is what the rows
    // show as channel 1. Changing one of them means changing that text and the row counts in the
    // tests.
    AddToDb(MakeDevice(1, "Cam A", 2, 1, 1));
    AddToDb(MakeDevice(0, "Wall 1", 3, 1, 4));
    AddToDb(MakeDevice(0, "Wall 2", 4, 1, 5));
    page_ = std::make_unique<CVaxo_Control_CenterDlg_MODE>(nullptr, *store_);
    // Cleared after the page is built, so that a trace check cannot be met by a line from the
    // constructor or an earlier test.
    trace_.Clear();
}

void ModePageTest::cleanup() {
    // The page was built on *store_, so it has to go before the next init() replaces the store.
    page_.reset();
    VaxoPrepareScan();
}

QByteArray ModePageTest::fileBytes() const {
    QFile file(path_);
    // The marker keeps a missing file apart from an empty one, and no expected file text equals
    // it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void ModePageTest::writeFile(const QByteArray& bytes) const {
    QFile file(path_);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The click at the end does not return until the dialog has closed, so the operator's steps run
// from the timer inside the dialog's own event loop. That is why the watch is set first and why
// the callbacks may hold references to the caller's variables. On return `steps` has been filled
// in.
bool ModePageTest::save(SaveSteps& steps, bool expectWarning, QString* warning) {
    WhenModalAppears(page_.get(), page_.get(), [&](QDialog* box) {
        QVERIFY2(box, "no Save Mode dialog came up");
        QCOMPARE(box->windowTitle(), QStringLiteral("Save Mode"));
        auto* edit = box->findChild<QLineEdit*>(QStringLiteral("1140"));
        QVERIFY(edit);
        steps.proposed = edit->text();
        // Read before setText() below, which replaces the text and drops the selection.
        steps.selectedInFull = edit->selectedText() == edit->text() && edit->hasFocus();
        edit->setText(steps.type);
        if (steps.overwrite >= 0) {
            // Set before Return is pressed, because the question runs inside that key press.
            // Passing `box` as the dialog underneath stops the watch from taking the Save Mode
            // dialog itself for the question.
            WhenModalAppears(box, box, [&](QDialog* question) {
                QVERIFY2(question, "no overwrite question");
                QCOMPARE(question->windowTitle(), QStringLiteral("warning"));
                steps.question = question->findChild<QLabel*>(QStringLiteral("1141"))->text();
                steps.overwrite ? question->accept() : question->reject();
            });
        }
        QTest::keyClick(edit, Qt::Key_Return);
        // The key press comes back after any question has been answered. If the dialog is still
        // up, the name was not taken, and without Escape exec() would never return.
        if (box->isVisible())
            QTest::keyClick(box, Qt::Key_Escape);  // declined: the operator gives up
        // The next watch may be set only now that the dialog is hidden: it ignores just the page,
        // so set earlier it would take the Save Mode dialog for the warning.
        if (!expectWarning) return;
        // The page's own warning, once the dialog has gone.
        WhenModalAppears(page_.get(), page_.get(), [warning](QDialog* message) {
            QVERIFY2(message, "no warning came up");
            QCOMPARE(message->windowTitle(), QStringLiteral("warning"));
            // Control 1142 is the text of the box with OK alone, while 1141 belongs to the
            // confirmation, so a box of the wrong kind fails here.
            auto* text = message->findChild<QLabel*>(QStringLiteral("1142"));
            QVERIFY2(text, "not the OK dialog");
            if (warning) *warning = text->text();
            message->accept();
        });
    });
    QTest::mouseClick(button("1134"), Qt::LeftButton);
    // Success is read from the page's label, which takes the name of a saved mode. The typed name
    // must therefore differ from the one already shown, or a declined save would count as
    // accepted.
    return current()->text() == steps.type;
}

void ModePageTest::pick(const QString& name) {
    const int index = combo()->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY2(index >= 0, qPrintable(name));
    // Choosing the entry that is already current changes no index and so sends no change signal.
    // Opening and closing the list as by hand lets the page reload a mode that is picked twice.
    combo()->showPopup();
    combo()->setCurrentIndex(index);
    combo()->hidePopup();
    QCoreApplication::processEvents();  // the close-up is handled from a queued call
    // On a second pick of the same name this holds at once and waits for nothing; the
    // processEvents() above is what lets the reload run.
    QTRY_COMPARE(current()->text(), name);
}

void ModePageTest::activationShowsTheDatabaseAndNoModeFile() {
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    QCOMPARE(tx()->rowCount(), 1);
    QCOMPARE(rx()->rowCount(), 2);
    QCOMPARE(RowTexts(tx(), 0), QStringList({QStringLiteral("1"), QStringLiteral("Cam A"),
                                             QStringLiteral("1"), QStringLiteral("00AA00000002")}));
    QCOMPARE(RowTexts(rx(), 1), QStringList({QStringLiteral("5"), QStringLiteral("Wall 2"),
                                             QStringLiteral("1"), QStringLiteral("00AA00000004")}));
    QCOMPARE(current()->text(), QStringLiteral("NEW_MODE"));
    QCOMPARE(combo()->count(), 0);
    // Delete (1135) is off while the page shows NEW_MODE, which is no stored mode the operator
    // picked; save (1134) is on.
    QVERIFY(!button("1135")->isEnabled());
    QVERIFY(button("1134")->isEnabled());
    // Showing the page may read the mode file but must not create it.
    QVERIFY(!QFile::exists(path_));
    QVERIFY(trace_.Has("initCmbModeList modeSize:0 \n"));
}

void ModePageTest::saveUnderANewNameListsItLastAndSelectsIt() {
    writeFile(File({Mode("A", "<TX/><RX/>")}).toUtf8());
    page_->show();
    SaveSteps steps;
    steps.type = QStringLiteral("Studio");
    QVERIFY(save(steps));
    QCOMPARE(steps.proposed, QStringLiteral("NEW_MODE"));
    QVERIFY(steps.selectedInFull);
    // The mode already there keeps its bytes and its place, and the new one follows it with the
    // database's rows.
    QCOMPARE(fileBytes(), File({Mode("A", "<TX/><RX/>"), Mode("Studio", kDatabaseMode)}).toUtf8());
    QCOMPARE(Entries(combo()), QStringList({QStringLiteral("A"), QStringLiteral("Studio")}));
    QCOMPARE(combo()->currentIndex(), 1);
    QCOMPARE(current()->text(), QStringLiteral("Studio"));
    QVERIFY(button("1135")->isEnabled());
    QVERIFY(trace_.Has("mode name , name is Studio \n"));
}

void ModePageTest::overwriteLeavesOneModeOfThatNameListedLast() {
    writeFile(File({Mode("A", "<TX/><RX/>"), Mode("B", "<TX/><RX/>")}).toUtf8());
    page_->show();
    SaveSteps steps;
    steps.type = QStringLiteral("A");
    steps.overwrite = 1;
    QVERIFY(save(steps));
    QCOMPARE(steps.question, QStringLiteral("are you sure change A"));
    // The overwritten mode is not replaced in place: A, B becomes B, A, and the list box has to
    // show the same order.
    QCOMPARE(fileBytes(), File({Mode("B", "<TX/><RX/>"), Mode("A", kDatabaseMode)}).toUtf8());
    QCOMPARE(Entries(combo()), QStringList({QStringLiteral("B"), QStringLiteral("A")}));
    QCOMPARE(combo()->currentText(), QStringLiteral("A"));
    QVERIFY(trace_.Has("okCancleMessage ok\n"));
}

// The save cannot take its lock (a folder stands where the lock file goes): the old mode must
// still be there, the page stays where it was, and the operator reads why.
void ModePageTest::overwriteWhoseWriteFailsKeepsTheOldModeAndSaysSo() {
    const QByteArray before = File({Mode("A", "<TX/><RX/>")}).toUtf8();
    writeFile(before);
    QVERIFY(QDir().mkpath(path_ + QStringLiteral(".lock")));
    page_->show();
    SaveSteps steps;
    steps.type = QStringLiteral("A");
    steps.overwrite = 1;
    QString warning;
    // The result is not checked because the label, compared below, still reads NEW_MODE after a
    // failed save.
    save(steps, true, &warning);
    QCOMPARE(fileBytes(), before);
    QVERIFY2(warning.startsWith(QStringLiteral("Mode \"A\" was not saved: cannot lock ")),
             qPrintable(warning));
    QVERIFY2(warning.endsWith(QStringLiteral("The stored mode of that name is unchanged.")),
             qPrintable(warning));
    QCOMPARE(current()->text(), QStringLiteral("NEW_MODE"));
    QVERIFY(!button("1135")->isEnabled());

    // A cell the file cannot hold fails the same way, before anything is written.
    QVERIFY(QDir(path_ + QStringLiteral(".lock")).removeRecursively());
    // Column 1 is the name. The lock folder has been removed first, so the tab is the one thing
    // left that can make this save fail. `steps` is used again as it stands, with its overwrite
    // still 1.
    tx()->item(0, 1)->setText(QStringLiteral("Cam\tA"));
    warning.clear();
    save(steps, true, &warning);
    QCOMPARE(fileBytes(), before);
    QVERIFY2(warning.contains(QStringLiteral("control character")), qPrintable(warning));
}

// Another program stores the name after the dialog found it free, while the page's save waits
// for the file's lock: the save must see it and leave it, not store the name a second time.
void ModePageTest::nameStoredMeanwhileIsNotOverwrittenUnasked() {
#ifdef _WIN32
    QSKIP("the lock holder reads Linux's lock table (/proc/locks)");
#else
    const QByteArray other = File({Mode("A", "<TX/><RX/>")}).toUtf8();
    page_->show();
    // Taken after the page has been shown and before the save, so the dialog still finds the name
    // A free and the save is what has to wait.
    ModeLockHolder lock(path_.toStdString());
    QVERIFY(lock.held());
    bool waited = false;
    // A second thread is needed because save() keeps this one busy until the page is done. It
    // stores the name once the page's save is waiting, then lets go of the lock. The stream is a
    // temporary that closes at the end of its statement, so the bytes are written before the
    // release.
    std::thread otherProgram([&] {
        waited = lock.waitForWaiter(getpid());
        std::ofstream(path_.toStdString(), std::ios::binary) << other.toStdString();
        lock.release();
    });
    SaveSteps steps;
    steps.type = QStringLiteral("A");
    QString warning;
    save(steps, true, &warning);
    // Joined before `waited` is read, as the other thread writes it.
    otherProgram.join();
    QVERIFY2(waited, "the save never waited for the lock");
    QCOMPARE(fileBytes(), other);
    QCOMPARE(warning, QStringLiteral("Mode \"A\" was not saved: a mode of that name was stored "
                                     "meanwhile by another program; save again to overwrite it."));
    QCOMPARE(current()->text(), QStringLiteral("NEW_MODE"));
    QVERIFY(!button("1135")->isEnabled());
#endif
}

void ModePageTest::deleteAskedCancelledAndConfirmed() {
    const QByteArray before = File({Mode("A", "<TX/><RX/>"), Mode("B", "<TX/><RX/>")}).toUtf8();
    writeFile(before);
    page_->show();
    pick(QStringLiteral("A"));
    QVERIFY(button("1135")->isEnabled());
    // The stored A has no rows, so an empty table shows that the database's transmitter was
    // replaced and not added to.
    QCOMPARE(tx()->rowCount(), 0);

    QString question;
    // Cancel comes first because confirming removes the mode. The watch is set anew in each pass,
    // since it answers a single dialog and then ends.
    for (const bool confirm : {false, true}) {
        WhenModalAppears(page_.get(), page_.get(), [&](QDialog* box) {
            QVERIFY2(box, "no confirmation");
            QCOMPARE(box->windowTitle(), QStringLiteral("warning"));
            question = box->findChild<QLabel*>(QStringLiteral("1141"))->text();
            confirm ? box->accept() : box->reject();
        });
        QTest::mouseClick(button("1135"), Qt::LeftButton);
        QCOMPARE(question, QStringLiteral("are you sure delete A"));
        if (!confirm) {
            QCOMPARE(fileBytes(), before);
            QCOMPARE(current()->text(), QStringLiteral("A"));
            QVERIFY(trace_.Has("del mod cancle\n"));
        }
    }
    QCOMPARE(fileBytes(), File({Mode("B", "<TX/><RX/>")}).toUtf8());
    QCOMPARE(current()->text(), QStringLiteral("NEW_MODE"));
    QVERIFY(!button("1135")->isEnabled());
    QCOMPARE(Entries(combo()), QStringList({QStringLiteral("B")}));
    QCOMPARE(combo()->currentIndex(), -1);
    QCOMPARE(tx()->rowCount(), 1);  // the database's rows again
    QCOMPARE(rx()->rowCount(), 2);
}

// A stored mode's rows stand as saved, devices long gone included; picking it again reads the
// file again and drops the edits made since.
void ModePageTest::pickingReadsTheModeAgainInSavedOrder() {
    // The mode differs from the database on purpose: it has a device the database lacks, channel 7
    // where the group is 1, and Cam A second. Rows taken or refreshed from the database would
    // show.
    writeFile(File({Mode("Show",
                         R"(<TX><NODE id="9" name="Gone" chanel="7" mac="00BB00000009"/>)"
                         R"(<NODE id="1" name="Cam A" chanel="1" mac="00AA00000002"/></TX>)"
                         R"(<RX><NODE id="5" name="Wall 2" chanel="7" mac="00AA00000004"/></RX>)")})
                  .toUtf8());
    page_->show();
    pick(QStringLiteral("Show"));
    QCOMPARE(tx()->rowCount(), 2);
    QCOMPARE(RowTexts(tx(), 0), QStringList({QStringLiteral("9"), QStringLiteral("Gone"),
                                             QStringLiteral("7"), QStringLiteral("00BB00000009")}));
    QCOMPARE(RowTexts(tx(), 1)[1], QStringLiteral("Cam A"));
    QCOMPARE(RowTexts(rx(), 0), QStringList({QStringLiteral("5"), QStringLiteral("Wall 2"),
                                             QStringLiteral("7"), QStringLiteral("00AA00000004")}));
    // Changes the cell alone, not the file, so the 7 expected after the second pick can come only
    // from reading the mode again.
    rx()->item(0, 2)->setText(QStringLiteral("1"));
    pick(QStringLiteral("Show"));
    QCOMPARE(rx()->item(0, 2)->text(), QStringLiteral("7"));
    QCOMPARE(tx()->columnCount(), 4);
}

void ModePageTest::storedNewModeIsSelectedWithDeleteDisabled() {
    writeFile(File({Mode("NEW_MODE", "<TX/><RX/>"), Mode("X", "<TX/><RX/>"),
                    Mode("NEW_MODE", "<TX/><RX/>")})
                  .toUtf8());
    page_->show();
    QCOMPARE(combo()->count(), 3);
    QCOMPARE(combo()->currentIndex(), 2);  // with equal names the last stays selected
    QVERIFY(!button("1135")->isEnabled());
    // The stored NEW_MODE is empty, so this one row is the database's: the entry is selected in
    // the box, but its stored rows are not loaded.
    QCOMPARE(tx()->rowCount(), 1);
}

// The box is filled in one go; it must list and select exactly what adding the names one by
// one gave: file order, and of equal names (case and all) the last.
void ModePageTest::modeListFilledAtOnceAsOneByOne() {
    const QStringList names = {QStringLiteral("NEW_MODE"), QStringLiteral("new_mode"),
                               QStringLiteral("B"),        QStringLiteral("NEW_MODE"),
                               QStringLiteral("New_Mode"), QStringLiteral("b"),
                               QStringLiteral("B")};
    QStringList modes;
    for (const QString& name : names) modes << Mode(name.toUtf8().constData(), "<TX/><RX/>");
    writeFile(File(modes).toUtf8());
    page_->show();
    // By exact case, NEW_MODE stands at 0 and 3, so 3 is expected; B at 2 and 6 gives 6; b gives
    // 5; new_Mode matches none and gives -1, no selection.
    for (const QString& select : {QStringLiteral("NEW_MODE"), QStringLiteral("B"),
                                  QStringLiteral("b"), QStringLiteral("new_Mode")}) {
        int oneByOne = -1;
        for (int i = 0; i < names.size(); ++i)
            if (names[i] == select) oneByOne = i;
        // Called again on a box that is already filled, so it must replace the entries and not
        // append to them.
        page_->initCmbModeList(select);
        QCOMPARE(Entries(combo()), names);
        QCOMPARE(combo()->currentIndex(), oneByOne);
    }
}

// The picker on this page is its own (1010); an edit changes the cell, which the save stores,
// and reaches neither a device nor the database.
void ModePageTest::editsGoIntoTheSavedModeOnly() {
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    QTableWidget* list = tx();
    // The column and row positions are relative to the table's viewport, so the click below goes
    // to the viewport and not to the table. Column 2 is the channel.
    const QRect cell(list->columnViewportPosition(2), list->rowViewportPosition(0),
                     list->columnWidth(2), list->rowHeight(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    auto* picker = page_->findChild<QComboBox*>(QStringLiteral("1010"));
    QVERIFY(picker && picker->isVisible());
    QTRY_VERIFY(picker->view()->isVisible());
    QTest::keyClick(picker->view(), Qt::Key_Down);
    QTest::keyClick(picker->view(), Qt::Key_Down);
    QTest::keyClick(picker->view(), Qt::Key_Return);
    QTRY_COMPARE(list->item(0, 2)->text(), QStringLiteral("3"));  // two down from its own 1

    SaveSteps steps;
    steps.type = QStringLiteral("Edited");
    QVERIFY(save(steps));
    QVERIFY(fileBytes().contains(
        R"(<TX><NODE id="1" name="Cam A" chanel="3" mac="00AA00000002"/></TX>)"));
    // The saved mode now holds 3, while the database keeps the group 1 that init() filed.
    QCOMPARE(VaxoCopyDeviceList(1).at(0).groupId, 1);
}

// Qt Test runs saveDialogNames() once for each row. The file then holds one mode, Studio, and an
// overwrite of -1 means that no question is expected.
void ModePageTest::saveDialogNames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");  // what the dialog accepts; empty: refused
    QTest::addColumn<int>("overwrite");

    const QString thirtyTwo(32, QLatin1Char('m'));
    QTest::newRow("32 characters") << thirtyTwo << thirtyTwo << -1;
    // The edit takes 32 characters, so the x is dropped while typing and the name is accepted
    // without it.
    QTest::newRow("a 33rd cannot be typed") << thirtyTwo + QStringLiteral("x") << thirtyTwo << -1;
    QTest::newRow("spaces only, untrimmed") << QStringLiteral("   ") << QStringLiteral("   ") << -1;
    QTest::newRow("differs only in case: new")
        << QStringLiteral("studio") << QStringLiteral("studio") << -1;
    QTest::newRow("the same name: asked")
        << QStringLiteral("Studio") << QStringLiteral("Studio") << 1;
    QTest::newRow("a tab: refused") << QStringLiteral("a\tb") << QString() << -1;
}

void ModePageTest::saveDialogNames() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(int, overwrite);
    writeFile(File({Mode("Studio", "<TX/><RX/>")}).toUtf8());
    const QByteArray before = fileBytes();

    ZD_MODE_SAVE_NAME dialog(nullptr, *store_);
    dialog.setName(QStringLiteral("NEW_MODE"));
    QString refusal;
    // No dialog lies underneath, as this one is run without the page, hence the null.
    WhenModalAppears(nullptr, &dialog, [&](QDialog* box) {
        QVERIFY(box == &dialog);
        auto* edit = box->findChild<QLineEdit*>(QStringLiteral("1140"));
        // Selected so that the typed or pasted text replaces the proposed NEW_MODE instead of
        // being added to it.
        edit->selectAll();
        // A tab key moves the focus; a tab can still come in by pasting.
        typed.contains(QLatin1Char('\t')) ? edit->insert(typed) : QTest::keyClicks(edit, typed);
        if (overwrite >= 0)
            WhenModalAppears(box, box, [](QDialog* question) { question->accept(); });
        if (stored.isEmpty())
            WhenModalAppears(box, box, [&](QDialog* message) {
                refusal = message->findChild<QLabel*>(QStringLiteral("1142"))->text();
                message->accept();
            });
        // The question and the refusal both run inside this click, so their watches had to be set
        // before it.
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("1")), Qt::LeftButton);
        if (stored.isEmpty()) {
            QVERIFY2(box->isVisible(), "a refused name keeps the dialog open");
            box->reject();
        }
    });
    const int result = dialog.exec();
    QCOMPARE(fileBytes(), before);  // the dialog itself never writes
    if (stored.isEmpty()) {
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY2(refusal.contains(QStringLiteral("control characters")), qPrintable(refusal));
        return;
    }
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.getName(), stored);
    // True only for the row whose question was asked and accepted; with -1 the name was free and
    // the flag stays false.
    QCOMPARE(dialog.overwrite(), overwrite == 1);
}

void ModePageTest::emptyNameGetsBothMessagesAndTheDialogStays() {
    page_->show();
    QStringList seen;
    WhenModalAppears(page_.get(), page_.get(), [&](QDialog* box) {
        QVERIFY(box);
        auto* edit = box->findChild<QLineEdit*>(QStringLiteral("1140"));
        edit->clear();
        WhenModalAppears(box, box, [&, box](QDialog* warning) {
            QVERIFY2(warning, "no warning dialog");
            seen << warning->windowTitle()
                 << warning->findChild<QLabel*>(QStringLiteral("1142"))->text();
            // This watch first looks once an event loop runs again, and by then the accept() below
            // has hidden the first warning. It therefore cannot take that warning for the second
            // box.
            WhenModalAppears(box, box, [&](QDialog* standard) {
                auto* message = qobject_cast<QMessageBox*>(standard);
                QVERIFY2(message, "no standard message box after the warning");
                seen << message->text();
                message->accept();
            });
            warning->accept();
        });
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY2(box->isVisible(), "an empty name keeps the dialog open");
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QTest::mouseClick(button("1134"), Qt::LeftButton);
    // The text is expected twice, first from the page's own warning box and then from the standard
    // message box.
    QCOMPARE(seen, QStringList({QStringLiteral("warning"), QStringLiteral("name is null!!!!!"),
                                QStringLiteral("name is null!!!!!")}));
    QVERIFY(!QFile::exists(path_));
    QCOMPARE(current()->text(), QStringLiteral("NEW_MODE"));
}

void ModePageTest::declinedOverwriteKeepsTheDialogAndTheFile() {
    const QByteArray before = File({Mode("A", "<TX/><RX/>")}).toUtf8();
    writeFile(before);
    page_->show();
    SaveSteps steps;
    steps.type = QStringLiteral("A");
    steps.overwrite = 0;
    QVERIFY(!save(steps));  // the helper gives up with Esc once the dialog stayed
    QCOMPARE(steps.question, QStringLiteral("are you sure change A"));
    QCOMPARE(fileBytes(), before);
    QVERIFY(trace_.Has("okCancleMessage cancle\n"));
    QVERIFY(trace_.Has("ZD_MODE_SAVE_NAME end\n"));
    QCOMPARE(current()->text(), QStringLiteral("NEW_MODE"));
}

// A file that is not ours: the page says so when it lists the modes, and the save keeps the
// file aside and names where.
void ModePageTest::unreadableFileIsToldAndSetAsideOnSave() {
    // Well-formed XML that even holds a MODE element, but under another root, so the root must be
    // what decides.
    const QByteArray foreign = "<CONFIG><MODE NAME=\"A\"/></CONFIG>";
    writeFile(foreign);
    QString listed;
    WhenModalAppears(page_.get(), page_.get(), [&](QDialog* box) {
        QVERIFY2(box, "no warning about the file");
        listed = box->findChild<QLabel*>(QStringLiteral("1142"))->text();
        box->accept();
    });
    page_->show();
    // show() may return before the warning has come up, so the test waits until the operator has
    // read it.
    QTRY_VERIFY(!listed.isEmpty());
    QVERIFY2(listed.startsWith(QStringLiteral("The stored modes cannot be listed: ") + path_ +
                               QStringLiteral(" is not a mode file")),
             qPrintable(listed));
    QCOMPARE(combo()->count(), 0);

    SaveSteps steps;
    steps.type = QStringLiteral("Fresh");
    QString aside;
    // The save succeeds and still warns, because the old file had to be moved out of the way
    // first.
    QVERIFY(save(steps, true, &aside));
    QCOMPARE(fileBytes(), File({Mode("Fresh", kDatabaseMode)}).toUtf8());
    QVERIFY2(aside.startsWith(QStringLiteral("The mode file ") + path_ +
                              QStringLiteral(" could not be read, so it was kept as ") + path_ +
                              QStringLiteral(".unreadable-")),
             qPrintable(aside));
    // The end of the kept file's name is not fixed, so it is found by pattern, and exactly one
    // such file may exist.
    const QStringList kept =
        QDir(dir_.path()).entryList({QStringLiteral("XMLTEST.XML.unreadable-*")}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QFile old(dir_.filePath(kept[0]));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), foreign);
}

// Creates the QApplication that the widgets need and runs the test slots. The moc include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ModePageTest)
#include "mode_page_test.moc"
