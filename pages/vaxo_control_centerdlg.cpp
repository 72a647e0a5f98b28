#include "pages/vaxo_control_centerdlg.h"

#include <QByteArray>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStringList>
#include <QStringListModel>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/vaxo_routing.h"
#include "control/vaxo_scan.h"
#include "control/vaxo_text.h"
#include "pages/vaxo_setup_ip.h"
#include "pages/vaxo_setup_page_base.h"
#include "protocol/vaxo_address.h"
#include "trace/vaxo_trace.h"
#include "widgets/vaxo_active_mode_mark.h"
#include "widgets/vaxo_collation.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_dialog_units.h"
#include "widgets/vaxo_dialogs.h"
#include "widgets/vaxo_group_box.h"
#include "widgets/vaxo_list_editor.h"
#include "widgets/vaxo_list_filter.h"
#include "widgets/vaxo_page_anchors.h"
#include "widgets/vaxo_pending_changes.h"
#include "widgets/vaxo_row_menu.h"
#include "widgets/vaxo_session_signals.h"
#include "widgets/vaxo_update_dialog.h"

namespace {

// The records a scan tells of are appended in batches, one turn of the event loop after they
// came, so that thousands of answers in a moment never hold the window: a batch is at most this
// many rows, and a turn stops taking batches after kBatchMs.
constexpr int kBatchRows = 500;
constexpr qint64 kBatchMs = 8;

// Longest scan the Scan Time field accepts: an hour.
constexpr long kMaxScanSeconds = 3600;

QByteArray RecordKey(const tDeviceInfo& record) {
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

// The scan time field read as a signed decimal: 0, empty or not a number give one second;
// 0 (no scan) for anything outside 1..kMaxScanSeconds.
int ScanSeconds(const QString& text) {
    const long seconds = VaxoReadDecimal(text.toStdString());
    if (seconds == 0) return 1;
    return seconds < 0 || seconds > kMaxScanSeconds ? 0 : static_cast<int>(seconds);
}

// The IP fields read as the four numbers of their dotted text; a blank number reads as 0.
void ReadIpField(const QLineEdit* edit, uint8_t out[4]) {
    const QStringList parts = edit->text().split(u'.');
    for (int i = 0; i < 4; ++i) {
        const long value = i < parts.size() ? VaxoReadDecimal(parts[i].toStdString()) : 0;
        out[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
}

QString IpText(const uint8_t ip[4]) {
    return QString::fromStdString(VaxoIpText(ip));
}

enum class RowLog { Init, Refresh };

// Row `row` made from `record` (device ID, name, group number, MAC text), logged. The record
// itself is kept in the row's column-0 cell as the row's key.
VaxoRowTexts RecordRow(bool isTx, int count, int row, const tDeviceInfo& record,
                       const QByteArray& key, RowLog log) {
    VaxoRowTexts texts = VaxoRecordTexts(record);
    texts.key = key;
    const QString& id = texts.id;
    const QString& group = texts.group;
    const QString& mac = texts.mac;
    const QByteArray nameUtf8 = texts.name.toUtf8();
    const char* kind = isTx ? "tTxArray" : "tRxArray";
    if (log == RowLog::Init) {
        VaxoLog("initCListCtrl %s.entryCount:%d, i:%d, name:%s \n", kind, count, row,
                nameUtf8.constData());
        VaxoLog("DeviceIp: %u.%u.%u.%u\n", record.deviceIp[0], record.deviceIp[1],
                record.deviceIp[2], record.deviceIp[3]);
    } else {
        VaxoLog("%s.entryCount:%d, i:%d, name:%s \n", kind, count, row, nameUtf8.constData());
        VaxoLog(isTx ? " %s  MAC is : %s ,groupIdString:%s, deviceIdString:%s\n"
                     : " %s  MAC is : %s ,groupIdString:%s,deviceIdString:%s\n",
                kind, mac.toUtf8().constData(), group.toUtf8().constData(),
                id.toUtf8().constData());
    }
    return texts;
}

// A list about to be made afresh from a copy: the copy and its records' keys, made before the
// old rows go. Freeing tens of thousands of cells and then asking for a large block makes the
// allocator sweep them all up first; the small blocks a fill asks for afterwards reuse them.
struct Rebuild {
    explicit Rebuild(std::vector<tDeviceInfo> copy) : records(std::move(copy)) {
        keys.reserve(records.size());
        for (const tDeviceInfo& record : records) keys.push_back(RecordKey(record));
    }
    std::vector<tDeviceInfo> records;
    std::vector<QByteArray> keys;
};

// What an empty list says after a scan: nothing answered at all points at the host settings
// or the cable; one empty list next to a full one only says which kind is missing.
QString EmptyHint(bool isTx, bool otherFound) {
    if (!otherFound)
        return QStringLiteral(
            "No devices answered \u2014 check IP Address and Subnet Mask, or the network cable");
    return isTx ? QStringLiteral("No transmitters answered")
                : QStringLiteral("No receivers answered");
}

// What the last Update left undone, for the status line; empty when everything was accepted.
QString UpdateNotice(const VaxoUpdateDialog& update, int planned) {
    int failed = 0;
    for (const tUpdateCommand& command : update.commands())
        if (command.result < 0) ++failed;
    const int unsent = planned - static_cast<int>(update.commands().size());
    QStringList parts;
    if (failed > 0) parts << QStringLiteral("%1 of %2 commands failed").arg(failed).arg(planned);
    if (unsent > 0) parts << QStringLiteral("%1 not sent").arg(unsent);
    if (parts.isEmpty()) return QString();
    return QStringLiteral("Last Update: ") + parts.join(QStringLiteral(", ")) +
           QStringLiteral(" (Update again to resend)");
}

}  // namespace

struct CVaxo_Control_CenterDlg::Impl {
    explicit Impl(CVaxo_Control_CenterDlg* page, ZD_Xml_Parse store)
        : q(page), m_xmlParse(std::move(store)) {}

    CVaxo_Control_CenterDlg* q;
    ZD_Xml_Parse m_xmlParse;
    VaxoActiveModeFinder m_activeMode{m_xmlParse};
    QString activeMode;         // the last one told
    bool readingModes = false;  // the mode file is being read on the session for m_activeMode
    void markActiveMode();
    void setActiveMode(const QString& name);

    QLineEdit* m_scanTime = nullptr;  // 1001
    QLineEdit* m_hostIp = nullptr;    // 1155
    QLineEdit* m_hostMask = nullptr;  // 1156
    QPushButton* m_startScan = nullptr;
    QProgressBar* m_progress = nullptr;
    QGroupBox* m_txBox = nullptr;  // 1005
    QGroupBox* m_rxBox = nullptr;  // 1006
    VaxoDeviceList* m_List_Tx = nullptr;
    VaxoDeviceList* m_List_Rx = nullptr;
    QPushButton* m_txSetup = nullptr;
    QPushButton* m_rxSetup = nullptr;
    QPushButton* m_update = nullptr;
    QComboBox* m_cmbMode = nullptr;
    // Finding a device: hides the rows that lack the typed text; the captions say how many
    // of their count are shown.
    QLineEdit* m_filterField = nullptr;
    VaxoListFilter* m_filter = nullptr;
    int txTotal = 0;
    int rxTotal = 0;
    void setCaption(bool isTx, int count);
    void showCaptions();
    bool wide = false;  // beyond the template's width: the receivers' Shows column is shown
    // In-list editing of m_List_Tx / m_List_Rx; they go before the lists do.
    std::unique_ptr<VaxoListEditor> m_txEditor;
    std::unique_ptr<VaxoListEditor> m_rxEditor;
    // What the lists changed and did not send; goes before the lists do.
    std::unique_ptr<VaxoPendingChanges> pending;
    QString modeShown;    // the mode Select Mode showed, until Update or a rebuild
    QString comboShown;   // what Select Mode's box showed before the operator's choice
    QString pendingText;  // the last pending notice told
    void tellPending();
    void takeBaseline();
    std::vector<size_t> rowsWithoutDevice(bool isTx, const std::vector<tListRow>& rows) const;
    // Where each control goes when the window grows beyond the template's size.
    VaxoPageAnchors m_anchors;
    VaxoScanSummary m_lastScan;
    QElapsedTimer m_scanClock;

    // Scan state, touched on the user-interface thread only. The page's scans run on the
    // window's session one after another and are told of in that order, so the n-th
    // scanStarted heard while a scan is asked for begins the page's n-th scan. Only the latest
    // scan asked for is shown, and nothing more of it once its final rebuild has run.
    QPointer<VaxoSessionSignals> session;  // null once the application has closed it
    bool scanning = false;
    VaxoDeviceSession::Ticket scanTicket = 0;  // the session's name for the page's scan
    unsigned generation = 0;                   // scans asked of the session
    unsigned heard = 0;                        // of them, the one being told of now
    bool finalRebuildDone = true;

    // One list's records as the running scan tells of them, in arrival order, and how many of
    // them the list shows. The database grows in the same order while the scan runs, so a
    // rebuild from it in the meantime shows the first records told (and maybe a few still on
    // their way); when someone else has emptied the list, every record told goes in again.
    struct Arrivals {
        QTableWidget* list = nullptr;
        QGroupBox* box = nullptr;
        bool isTx = false;
        std::vector<tDeviceInfo> told;
        size_t shown = 0;  // told[shown] is the next to append
    };
    Arrivals rxArrivals;
    Arrivals txArrivals;
    QTimer appendTurn;   // the waiting records' next turn
    QTimer routingTurn;  // the routing marks made again once the lists have settled
    bool marking = false;
    QString routing;  // the last routing notice told
    void markRouting();

    // The progress bar's steps, one a second for seconds + 1 seconds.
    QTimer progressTimer;
    int progressSeconds = 0;
    int progressStep = 0;

    void build();
    void buildEditing();
    // The row's context menu: Rename, Setup Ip, Device Setup…, Copy MAC, Copy IP.
    void showRowMenu(QTableWidget* list, int row, const QPoint& at);
    // The Setup Ip dialog on the transmitters (1) or receivers (0), opened on this MAC's device.
    void openSetupIp(int tx, const QString& mac);
    void connectSession();
    void fillFromMode(QTableWidget* list, const char* kind, const MemoryModeTable& mode,
                      QStringList& problems);
    void setScanButtonsEnabled(bool enabled);
    void fillList(QTableWidget* list, bool isTx, const std::vector<tDeviceInfo>& records,
                  const std::vector<QByteArray>* keys, RowLog log);
    void rebuildLists(const std::vector<tDeviceInfo>& rx, const std::vector<tDeviceInfo>& tx);
    void shownMidScan(bool rebuiltFromDatabase);
    bool showing() const { return scanning && !finalRebuildDone && heard == generation; }
    void recordFound(const tDeviceInfo& record);
    bool appendBatch(Arrivals& arrivals);
    void appendWaiting();
    void forgetArrivals();
    void beginScan(int seconds);
    void progressStepDone();
    void finishScan(const VaxoScanResult& result);
    void endScan();
};

void CVaxo_Control_CenterDlg::Impl::build() {
    QWidget* page = q;
    // The fixed geometry was laid out for an 8-point font; a larger desktop font would clip
    // the labels.
    QFont font = page->font();
    font.setPointSize(8);
    page->setFont(font);
    auto label = [page](const QString& text, QRect rect, Qt::Alignment alignment) {
        auto* l = new QLabel(text, page);
        l->setAlignment(alignment | Qt::AlignVCenter);
        l->setGeometry(rect);
        return l;
    };

    auto* scanSetup = new VaxoGroupBox(QStringLiteral("Scan Setup"), page);
    scanSetup->setGeometry(DialogUnitsToPixels(7, 4, 473, 58));

    QLabel* scanTimeLabel =
        label(QStringLiteral("Scan Time:"), DialogUnitsToPixels(13, 23, 43, 12), Qt::AlignLeft);
    m_scanTime = VaxoPlace(new QLineEdit(page), "1001", DialogUnitsToPixels(59, 21, 29, 13));
    m_scanTime->setAlignment(Qt::AlignCenter);
    m_scanTime->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_scanTime));
    m_scanTime->setAccessibleName(QStringLiteral("Scan Time"));
    scanTimeLabel->setBuddy(m_scanTime);
    label(QStringLiteral("Seconds"), DialogUnitsToPixels(100, 23, 29, 13), Qt::AlignHCenter);

    // Each of the four numbers 0..255; a number may be blank while it is being typed.
    const QRegularExpression dotted(QStringLiteral(
        "^((25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])?\\.){3}(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]"
        "?[0-9])?$"));
    QLabel* ipLabel =
        label(QStringLiteral("IP Address:"), DialogUnitsToPixels(192, 14, 45, 8), Qt::AlignLeft);
    m_hostIp = VaxoPlace(new QLineEdit(page), "1155", DialogUnitsToPixels(239, 11, 100, 15));
    m_hostIp->setValidator(new QRegularExpressionValidator(dotted, m_hostIp));
    m_hostIp->setAccessibleName(QStringLiteral("IP Address"));
    ipLabel->setBuddy(m_hostIp);
    QLabel* maskLabel =
        label(QStringLiteral("Subnet Mask:"), DialogUnitsToPixels(187, 29, 51, 8), Qt::AlignLeft);
    m_hostMask = VaxoPlace(new QLineEdit(page), "1156", DialogUnitsToPixels(239, 28, 100, 15));
    m_hostMask->setValidator(new QRegularExpressionValidator(dotted, m_hostMask));
    m_hostMask->setAccessibleName(QStringLiteral("Subnet Mask"));
    maskLabel->setBuddy(m_hostMask);

    m_startScan = VaxoPlace(new QPushButton(QStringLiteral("Start Scan"), page), "1002",
                            DialogUnitsToPixels(371, 21, 64, 13));
    m_progress = VaxoPlace(new QProgressBar(page), "1000", DialogUnitsToPixels(15, 48, 456, 9));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setAccessibleName(QStringLiteral("Scan progress"));

    m_txBox =
        VaxoPlace(new VaxoGroupBox(QString(), page), "1005", DialogUnitsToPixels(7, 66, 229, 194));
    m_List_Tx = VaxoPlace(new VaxoDeviceList(page), "1129", DialogUnitsToPixels(15, 77, 214, 179));
    m_List_Tx->setAccessibleName(QStringLiteral("Tx Device"));
    m_rxBox = VaxoPlace(new VaxoGroupBox(QString(), page), "1006",
                        DialogUnitsToPixels(252, 66, 228, 193));
    m_List_Rx = VaxoPlace(new VaxoDeviceList(page), "1130", DialogUnitsToPixels(258, 77, 214, 178));
    m_List_Rx->setAccessibleName(QStringLiteral("Rx Device"));
    VaxoStyleDeviceList(m_List_Tx);
    VaxoStyleDeviceList(m_List_Rx);
    setCaption(true, 0);
    setCaption(false, 0);
    // Above the lists, in the free strip under Scan Time: the template leaves no other room.
    m_filterField = new QLineEdit(page);
    m_filterField->setObjectName(QStringLiteral("listFilter"));
    m_filterField->setGeometry(DialogUnitsToPixels(13, 36, 170, 11));
    m_filterField->setPlaceholderText(QStringLiteral("Filter: name, MAC, IP, ID or group"));
    m_filterField->setAccessibleName(QStringLiteral("Filter"));
    m_filterField->setToolTip(
        QStringLiteral("Show only the devices whose name, MAC, IP, ID or group contain this "
                       "text (Ctrl+F; Esc clears it). Update still sends every row."));
    m_filter = new VaxoListFilter(page, m_filterField, m_List_Tx, m_List_Rx);
    // Reached with Tab where it stands: after Start Scan, before the lists.
    QWidget::setTabOrder(m_startScan, m_filterField);
    QWidget::setTabOrder(m_filterField, m_List_Tx);
    QObject::connect(m_filter, &VaxoListFilter::applied, q, [this] { showCaptions(); });

    m_txSetup = VaxoPlace(new QPushButton(QStringLiteral("tx_setup"), page), "1127",
                          DialogUnitsToPixels(19, 265, 50, 14));
    m_rxSetup = VaxoPlace(new QPushButton(QStringLiteral("rx_setup"), page), "1128",
                          DialogUnitsToPixels(73, 265, 50, 14));
    m_update = VaxoPlace(new QPushButton(QStringLiteral("Update"), page), "1143",
                         DialogUnitsToPixels(213, 265, 50, 14));
    QLabel* modeLabel =
        label(QStringLiteral("Select Mode:"), DialogUnitsToPixels(310, 268, 56, 8), Qt::AlignLeft);
    // The template's height includes the dropped list; the closed box takes its natural height.
    m_cmbMode = new QComboBox(page);
    m_cmbMode->setObjectName(QStringLiteral("1094"));
    // A plain list of names: a store of thousands of modes is handed over in one step, without
    // an item object per name.
    VaxoUseModeNameModel(m_cmbMode);
    const QRect modeRect = DialogUnitsToPixels(373, 266, 72, 30);
    m_cmbMode->setGeometry(modeRect.x(), modeRect.y(), modeRect.width(),
                           m_cmbMode->sizeHint().height());
    m_cmbMode->setAccessibleName(QStringLiteral("Select Mode"));
    modeLabel->setBuddy(m_cmbMode);

    const QRect extent = DialogUnitsToPixels(0, 0, 487, 285);
    page->setMinimumSize(extent.size());

    // A larger window gives its room to the two lists; the row under them moves down with
    // their bottom edge.
    m_anchors.setBaseSize(extent.size());
    m_anchors.follow(scanSetup, VaxoPageAnchors::kWide);
    m_anchors.follow(m_progress, VaxoPageAnchors::kWide);
    m_anchors.follow(m_txBox, VaxoPageAnchors::kLeftHalf);
    m_anchors.follow(m_List_Tx, VaxoPageAnchors::kLeftHalf);
    m_anchors.follow(m_rxBox, VaxoPageAnchors::kRightHalf);
    m_anchors.follow(m_List_Rx, VaxoPageAnchors::kRightHalf);
    m_anchors.follow(m_txSetup, VaxoPageAnchors::kBelowLeft);
    m_anchors.follow(m_rxSetup, VaxoPageAnchors::kBelowLeft);
    m_anchors.follow(m_update, VaxoPageAnchors::kBelowMiddle);
    m_anchors.follow(modeLabel, VaxoPageAnchors::kBelowRight);
    m_anchors.follow(m_cmbMode, VaxoPageAnchors::kBelowRight);

    // One line on each button and edit, for the operator who meets the page for the first time.
    m_scanTime->setToolTip(QStringLiteral("How many seconds the scan asks the devices to answer"));
    m_hostIp->setToolTip(
        QStringLiteral("This computer's address on the matrix network; devices answer to it"));
    m_hostMask->setToolTip(
        QStringLiteral("The matrix network's subnet mask; it decides the broadcast address"));
    m_startScan->setToolTip(
        QStringLiteral("Find every transmitter and receiver on the network (the lists start "
                       "afresh)"));
    m_txSetup->setToolTip(QStringLiteral("Change a transmitter's network settings"));
    m_rxSetup->setToolTip(QStringLiteral("Change a receiver's network settings"));
    m_update->setToolTip(
        QStringLiteral("Send the changed IDs, groups and names in the lists to the devices"));
    m_cmbMode->setToolTip(
        QStringLiteral("Show a stored mode in the lists; Update then sends it to the devices"));

    QObject::connect(m_startScan, &QPushButton::clicked, q, [this] { q->OnBnClickedButtonScan(); });
    QObject::connect(m_update, &QPushButton::clicked, q, [this] { q->OnBnClickedButtonUpdate(); });
}

void CVaxo_Control_CenterDlg::Impl::setScanButtonsEnabled(bool enabled) {
    for (QPushButton* button : {m_startScan, m_update, m_rxSetup, m_txSetup})
        button->setEnabled(enabled);
}

void CVaxo_Control_CenterDlg::Impl::connectSession() {
    session = &VaxoWindowSession();
    rxArrivals.list = m_List_Rx;
    rxArrivals.box = m_rxBox;
    txArrivals.list = m_List_Tx;
    txArrivals.box = m_txBox;
    txArrivals.isTx = true;
    appendTurn.setSingleShot(true);
    appendTurn.setInterval(0);
    QObject::connect(&appendTurn, &QTimer::timeout, q, [this] { appendWaiting(); });
    routingTurn.setSingleShot(true);
    routingTurn.setInterval(0);
    QObject::connect(&routingTurn, &QTimer::timeout, q, [this] { markRouting(); });
    for (QTableWidget* list : {m_List_Tx, m_List_Rx}) {
        QAbstractItemModel* model = list->model();
        // Every change to the lists (a rebuild, an edit, a mode shown) is looked at once the
        // event loop is back, in one pass; while a scan fills them, at its end.
        auto changed = [this] {
            if (!marking && !showing()) routingTurn.start();
        };
        // The timer is the connections' context: the lists outlive this state as the page
        // goes, and what they tell then reaches nothing.
        QObject::connect(model, &QAbstractItemModel::dataChanged, &routingTurn, changed);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &routingTurn, changed);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &routingTurn, changed);
        QObject::connect(model, &QAbstractItemModel::modelReset, &routingTurn, changed);
    }
    progressTimer.setTimerType(Qt::PreciseTimer);
    progressTimer.setInterval(1000);
    QObject::connect(&progressTimer, &QTimer::timeout, q, [this] { progressStepDone(); });

    // Told from the session's worker: these reach the page queued, in the order they happened.
    QObject::connect(session, &VaxoSessionSignals::scanStarted, q, [this] {
        if (scanning && heard != generation) ++heard;
    });
    QObject::connect(session, &VaxoSessionSignals::recordFound, q,
                     [this](const tDeviceInfo& record) { recordFound(record); });
    QObject::connect(session, &VaxoSessionSignals::scanFinished, q,
                     [this](const VaxoScanResult& result) { finishScan(result); });
}

// Without `keys`, each row's key is made as its row is.
void CVaxo_Control_CenterDlg::Impl::fillList(QTableWidget* list, bool isTx,
                                             const std::vector<tDeviceInfo>& records,
                                             const std::vector<QByteArray>* keys, RowLog log) {
    const int count = static_cast<int>(records.size());
    VaxoFillListRows(list, count, [&](int i) {
        const size_t at = static_cast<size_t>(i);
        const tDeviceInfo& record = records[at];
        return RecordRow(isTx, count, i, record, keys ? (*keys)[at] : RecordKey(record), log);
    });
    m_filter->apply(list);
}

void CVaxo_Control_CenterDlg::Impl::setCaption(bool isTx, int count) {
    (isTx ? txTotal : rxTotal) = count;
    if (isTx)
        m_txBox->setTitle(VaxoFilteredCaption(QStringLiteral("Tx Device"), m_List_Tx, count));
    else
        m_rxBox->setTitle(VaxoFilteredCaption(QStringLiteral("Rx Device"), m_List_Rx, count));
}

void CVaxo_Control_CenterDlg::Impl::showCaptions() {
    setCaption(true, txTotal);
    setCaption(false, rxTotal);
}

// Both lists rebuilt from these copies; a list whose copy is empty is emptied and keeps its
// caption. A fill replaces the rows itself, handing their cells on to the new rows, and each
// cell gives back its old key as it takes the new one: made row by row, a key takes the block
// the one before it gave back.
void CVaxo_Control_CenterDlg::Impl::rebuildLists(const std::vector<tDeviceInfo>& rx,
                                                 const std::vector<tDeviceInfo>& tx) {
    const int rxCount = static_cast<int>(rx.size());
    const int txCount = static_cast<int>(tx.size());
    if (rxCount > 0) {
        fillList(m_List_Rx, false, rx, nullptr, RowLog::Refresh);
        setCaption(false, rxCount);
    } else {
        m_List_Rx->setRowCount(0);
    }
    if (txCount > 0) {
        fillList(m_List_Tx, true, tx, nullptr, RowLog::Refresh);
        setCaption(true, txCount);
    } else {
        m_List_Tx->setRowCount(0);
    }
}

// Someone else has just filled the lists while a scan runs: rebuilt from the database, each
// shows the first of the records told up to its row count; otherwise (columns made afresh, a
// mode shown) every record told so far is appended again after what it shows.
void CVaxo_Control_CenterDlg::Impl::shownMidScan(bool rebuiltFromDatabase) {
    if (!scanning || finalRebuildDone) return;
    for (Arrivals* arrivals : {&rxArrivals, &txArrivals})
        arrivals->shown = rebuiltFromDatabase ? static_cast<size_t>(arrivals->list->rowCount()) : 0;
    if (!appendTurn.isActive()) appendTurn.start();
}

void CVaxo_Control_CenterDlg::Impl::recordFound(const tDeviceInfo& record) {
    if (!showing()) return;
    Arrivals& arrivals = record.deviceType == VAXO_TYPE_TX ? txArrivals : rxArrivals;
    arrivals.told.push_back(record);
    if (arrivals.shown < arrivals.told.size() && !appendTurn.isActive()) appendTurn.start();
}

// Appends up to kBatchRows records told and not shown; returns whether more wait.
bool CVaxo_Control_CenterDlg::Impl::appendBatch(Arrivals& arrivals) {
    const size_t told = arrivals.told.size();
    if (arrivals.shown >= told) return false;
    const int count = static_cast<int>(std::min(told - arrivals.shown, size_t{kBatchRows}));
    const int first = arrivals.list->rowCount();
    const tDeviceInfo* records = arrivals.told.data() + arrivals.shown;
    VaxoAppendListRows(arrivals.list, count, [&](int i) {
        const tDeviceInfo& record = records[i];
        return RecordRow(arrivals.isTx, static_cast<int>(told), first + i, record,
                         RecordKey(record), RowLog::Refresh);
    });
    m_filter->apply(arrivals.list, first);
    arrivals.shown += static_cast<size_t>(count);
    setCaption(arrivals.isTx, arrivals.list->rowCount());
    return arrivals.shown < told;
}

// One event-loop turn's share of the records waiting; the rest go on the next turn, behind
// whatever else waits (input, paint, more records).
void CVaxo_Control_CenterDlg::Impl::appendWaiting() {
    if (!showing()) return;
    QElapsedTimer turn;
    turn.start();
    bool more = false;
    for (Arrivals* arrivals : {&rxArrivals, &txArrivals}) {
        while (turn.elapsed() < kBatchMs && appendBatch(*arrivals)) {
        }
        more = more || arrivals->shown < arrivals->told.size();
    }
    if (more) appendTurn.start();
}

void CVaxo_Control_CenterDlg::Impl::forgetArrivals() {
    appendTurn.stop();
    for (Arrivals* arrivals : {&rxArrivals, &txArrivals}) {
        arrivals->told = std::vector<tDeviceInfo>();
        arrivals->shown = 0;
    }
}

// The page's side of a scan the session has taken: the lists and captions empty, the buttons
// disabled, the progress bar stepping.
void CVaxo_Control_CenterDlg::Impl::beginScan(int seconds) {
    m_List_Rx->setRowCount(0);
    m_List_Tx->setRowCount(0);
    setCaption(false, 0);
    setCaption(true, 0);
    takeBaseline();
    forgetArrivals();
    setActiveMode(QString());  // the lists are empty until the scan's end is shown
    m_List_Tx->setEmptyHint(QString());
    m_List_Rx->setEmptyHint(QString());
    setScanButtonsEnabled(false);
    m_lastScan.started = QDateTime::currentDateTime();
    m_lastScan.seconds = seconds;
    m_scanClock.start();

    ++generation;
    finalRebuildDone = false;
    scanning = true;

    progressSeconds = seconds;
    progressStep = 0;
    m_progress->setRange(0, seconds);
    m_progress->setValue(0);
    progressTimer.start();
}

// A second of the scan has passed; after seconds + 1 of them the bar is back at 0, whether the
// scan has ended or not.
void CVaxo_Control_CenterDlg::Impl::progressStepDone() {
    VaxoLog("scanProgressThread step:%d\n", progressStep);
    if (++progressStep <= progressSeconds) {
        m_progress->setValue(progressStep);
        return;
    }
    progressTimer.stop();
    m_progress->setValue(0);
    VaxoLog("scanProgressThread done\n");
}

void CVaxo_Control_CenterDlg::Impl::markRouting() {
    if (showing()) return;
    marking = true;
    const QString text = VaxoMarkRoutingProblems(m_List_Tx, m_List_Rx);
    if (VaxoShowsColumnShown(m_List_Rx)) VaxoFillShowsColumn(m_List_Tx, m_List_Rx);
    marking = false;
    markActiveMode();
    if (text == routing) return;
    routing = text;
    Q_EMIT q->routingNotice(text);
}

// Between changes to the mode file, a digest of the lists and a lookup. A changed file (of
// some megabytes, with a thousand modes) is read on the session's worker, not here; until its
// reading comes the one before answers, and the pass runs again when it does.
void CVaxo_Control_CenterDlg::Impl::markActiveMode() {
    if (!m_activeMode.fresh() && !readingModes && session) {
        readingModes = true;
        const ZD_Xml_Parse store = m_xmlParse;
        readingModes = session->run(
            q, [store] { return VaxoActiveModeFinder::read(store); },
            [this](std::shared_ptr<const VaxoActiveModeFinder::Reading> reading) {
                readingModes = false;
                m_activeMode.adopt(std::move(reading));
                if (!showing()) routingTurn.start();
            },
            [this](const QString&) { readingModes = false; });
    }
    setActiveMode(VaxoActiveModeOfLists(m_activeMode, m_List_Tx, m_List_Rx));
}

void CVaxo_Control_CenterDlg::Impl::setActiveMode(const QString& name) {
    VaxoMarkActiveMode(m_cmbMode, name);
    if (name == activeMode) return;
    activeMode = name;
    Q_EMIT q->activeModeChanged(name);
}

void CVaxo_Control_CenterDlg::Impl::finishScan(const VaxoScanResult& result) {
    if (!showing()) return;
    finalRebuildDone = true;
    forgetArrivals();
    scanning = false;
    setScanButtonsEnabled(true);
    rebuildLists(result.rx, result.tx);
    takeBaseline();
    const int txCount = m_List_Tx->rowCount();
    const int rxCount = m_List_Rx->rowCount();
    m_List_Tx->setEmptyHint(EmptyHint(true, rxCount > 0));
    m_List_Rx->setEmptyHint(EmptyHint(false, txCount > 0));
    m_lastScan.durationMs = m_scanClock.elapsed();
    m_lastScan.txCount = txCount;
    m_lastScan.rxCount = rxCount;
    m_lastScan.conflicts = QString::fromStdString(VaxoMacConflictNotice(result.conflicts));
    m_lastScan.done = true;
    routingTurn.start();
    Q_EMIT q->scanFinished();
}

// Stops the page's scan and waits until the session is past it; its end is then on its way to
// the page.
void CVaxo_Control_CenterDlg::Impl::endScan() {
    if (!scanning || finalRebuildDone || !session) return;
    auto passed = std::make_shared<std::promise<void>>();
    std::future<void> scanOver = passed->get_future();
    // Runs once everything asked before it, the scan included, is over (or is dropped, which
    // also ends the wait, when the session closes).
    if (!session->session().submit([passed] { passed->set_value(); })) return;
    // Named, the stop reaches the scan even while it still waits behind other work.
    session->session().requestStop(scanTicket);
    scanOver.wait();
}

void CVaxo_Control_CenterDlg::Impl::tellPending() {
    QStringList parts;
    if (!modeShown.isEmpty())
        parts << QStringLiteral("Showing mode %1: not sent yet").arg(modeShown);
    const QString count = VaxoPendingCountText(pending->count());
    if (!count.isEmpty()) parts << count;
    const QString text = parts.join(QStringLiteral("; "));
    if (text == pendingText) return;
    pendingText = text;
    Q_EMIT q->pendingNotice(text);
}

// The lists show the devices as they are (or a mode just chosen): nothing is pending.
void CVaxo_Control_CenterDlg::Impl::takeBaseline() {
    pending->takeBaseline();
    modeShown.clear();
    tellPending();
}

std::vector<size_t> CVaxo_Control_CenterDlg::Impl::rowsWithoutDevice(
    bool isTx, const std::vector<tListRow>& rows) const {
    std::vector<tDeviceInfo> records = VaxoCopyDeviceList(isTx ? 1 : 0);
    return VaxoRowsWithoutDevice(
        rows, tDeviceArray{records.data(), static_cast<int32_t>(records.size())});
}

void CVaxo_Control_CenterDlg::Impl::buildEditing() {
    VaxoDeviceListEditors editors = VaxoEditDeviceLists(q, m_List_Tx, 754, m_List_Rx, 756);
    m_txEditor = std::move(editors.tx);
    m_rxEditor = std::move(editors.rx);
    pending = std::make_unique<VaxoPendingChanges>(m_List_Tx, m_List_Rx);
    QObject::connect(pending.get(), &VaxoPendingChanges::countChanged, q,
                     [this] { tellPending(); });

    // The box takes a choice only after its list has closed: read it from a queued call.
    CVaxo_Control_CenterDlg* page = q;
    VaxoOnDropDownClosed(m_cmbMode, [page] {
        QMetaObject::invokeMethod(
            page, [page] { page->OnCbnCloseupCmbMode(); }, Qt::QueuedConnection);
    });
}

// Shows the rows of a stored mode. The file is outside input: a row that would send a device
// something it cannot take is left out and named in `problems`.
void CVaxo_Control_CenterDlg::Impl::fillFromMode(QTableWidget* list, const char* kind,
                                                 const MemoryModeTable& mode,
                                                 QStringList& problems) {
    // A mode's rows name no address: the filter finds them by the IP the last scan heard, in
    // the device list the row menu and the missing marks read too.
    QHash<QString, QString> ips;
    for (const tDeviceInfo& record : VaxoCopyDeviceList(std::strcmp(kind, "Tx") == 0 ? 1 : 0))
        ips.insert(QString::fromStdString(VaxoMacText(record.macAddress)), IpText(record.deviceIp));
    std::vector<VaxoRowTexts> shown;
    int number = 0;
    for (const std::vector<std::string>& cells : mode.rows()) {
        ++number;
        const tListRow row{cells[0], cells[1], cells[2], cells[3]};
        const std::string problem = VaxoCheckListRow(row);
        if (!problem.empty()) {
            VaxoLog("OnCbnCloseupCmbMode: %s row %d left out: %s\n", kind, number, problem.c_str());
            problems << QStringLiteral("%1 row %2: %3")
                            .arg(QString::fromUtf8(kind))
                            .arg(number)
                            .arg(QString::fromStdString(problem));
            continue;
        }
        uint8_t mac[6];
        const QString ip = VaxoParseMac(row.mac, mac)
                               ? ips.value(QString::fromStdString(VaxoMacText(mac)))
                               : QString();
        shown.push_back({QString::fromStdString(row.id), QString::fromStdString(row.name),
                         QString::fromStdString(row.group), QString::fromStdString(row.mac),
                         QVariant(), ip});
    }
    const int first = VaxoAppendListRows(list, static_cast<int>(shown.size()),
                                         [&shown](int i) { return shown[static_cast<size_t>(i)]; });
    m_filter->apply(list, first);
}

CVaxo_Control_CenterDlg::CVaxo_Control_CenterDlg(QWidget* parent, ZD_Xml_Parse modeStore)
    : QWidget(parent), d(std::make_unique<Impl>(this, std::move(modeStore))) {
    d->build();
    d->connectSession();
    connect(d->m_txSetup, &QPushButton::clicked, this, [this] { OnBnClickedButtonTxSetup(); });
    connect(d->m_rxSetup, &QPushButton::clicked, this, [this] { OnBnClickedButtonRxSetup(); });
    d->buildEditing();
    // Mouse context menus arrive at a list's viewport, the menu key's at the list itself.
    for (QTableWidget* list : {d->m_List_Tx, d->m_List_Rx}) {
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
    }
    OnInitDialog();
}

bool CVaxo_Control_CenterDlg::eventFilter(QObject* watched, QEvent* event) {
    // Tooltips are made when asked, so that they follow every edit and cost nothing per row: a
    // receiver's "TX Connected" cell names the transmitter its group shows, and a changed cell
    // or a missing device's row adds what it is to the cell's own tooltip.
    for (QTableWidget* list : {d->m_List_Tx, d->m_List_Rx}) {
        if (event->type() != QEvent::ToolTip || watched != list->viewport()) continue;
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = list->indexAt(help->pos());
        const QTableWidgetItem* item =
            index.isValid() ? list->item(index.row(), index.column()) : nullptr;
        if (!item) return QWidget::eventFilter(watched, event);
        const bool shows = list == d->m_List_Rx && index.column() == 2;
        QStringList tips;
        const QString own =
            shows ? VaxoGroupShowsText(d->m_List_Tx, item->text()) : item->toolTip();
        const QString note = d->pending->cellNote(list, index.row(), index.column());
        for (const QString& tip : {own, note})
            if (!tip.isEmpty()) tips << tip;
        if (tips.isEmpty()) return QWidget::eventFilter(watched, event);
        QToolTip::showText(help->globalPos(), tips.join(u'\n'), list->viewport(),
                           list->visualRect(index));
        return true;
    }
    QTableWidget* list = nullptr;
    for (QTableWidget* candidate : {d->m_List_Tx, d->m_List_Rx})
        if (watched == candidate || watched == candidate->viewport()) list = candidate;
    if (!list) return QWidget::eventFilter(watched, event);
    if (watched == list && VaxoMenuKeyAsContextMenu(list, event)) return true;
    if (event->type() != QEvent::ContextMenu) return QWidget::eventFilter(watched, event);
    const VaxoRowMenuPlace place =
        VaxoRowMenuAt(list, watched, *static_cast<QContextMenuEvent*>(event));
    if (place.row >= 0 && !d->scanning) d->showRowMenu(list, place.row, place.at);
    return true;
}

void CVaxo_Control_CenterDlg::Impl::showRowMenu(QTableWidget* list, int row, const QPoint& at) {
    if (!list->item(row, 3)) return;
    // The row selected, its current cell kept where the keyboard left it.
    int column = list->currentColumn();
    if (column < 0 || list->isColumnHidden(column)) column = 1;
    list->setCurrentCell(row, column);
    const bool isTx = list == m_List_Tx;
    VaxoListEditor* editor = isTx ? m_txEditor.get() : m_rxEditor.get();
    VaxoRowMenu menu(list, row, isTx);
    const QString mac = menu.mac();
    CVaxo_Control_CenterDlg* page = q;
    // Each entry does what its click does, traces included.
    menu.addEntry(QStringLiteral("Rename"), [editor, row] { editor->OnNMDblclkList(row, 1); });
    menu.addEntry(
        QStringLiteral("Setup Ip"), [this, isTx, mac] { openSetupIp(isTx ? 1 : 0, mac); },
        VaxoRowMenu::Needs::Device);
    menu.addEntry(
        QStringLiteral("Device Setup\u2026"),
        [page, isTx, mac] { Q_EMIT page->deviceSetupRequested(isTx, mac); },
        VaxoRowMenu::Needs::Device);
    menu.addCopyEntries();
    menu.addEntry(QStringLiteral("Revert"), [page, list, row] { page->revertRow(list, row); })
        ->setEnabled(page->rowChanged(list, row));
    menu.exec(at);
}

CVaxo_Control_CenterDlg::~CVaxo_Control_CenterDlg() {
    // Over before the page goes; what the session still tells of it dies with the page.
    d->endScan();
}

void CVaxo_Control_CenterDlg::stopScan() {
    // The bar stays where it is.
    d->progressTimer.stop();
    d->endScan();
}

bool CVaxo_Control_CenterDlg::OnInitDialog() {
    d->m_scanTime->setText(QStringLiteral("3"));
    uint8_t ip[4];
    uint8_t mask[4];
    VaxoCurrentHost(ip, mask);
    d->m_hostIp->setText(IpText(ip));
    d->m_hostMask->setText(IpText(mask));
    return true;
}

bool CVaxo_Control_CenterDlg::OnSetActive() {
    // Edits not sent yet are the operator's work: the lists are shown afresh from the database
    // only once the operator agrees to lose them, as before a scan.
    const bool keep = !confirmDiscardPending();
    if (!keep) {
        initCListCtrl();
        d->setCaption(true, d->m_List_Tx->rowCount());
        d->setCaption(false, d->m_List_Rx->rowCount());
    }
    initCmbModeList(keep ? d->m_cmbMode->currentText() : QString());
    return true;
}

void CVaxo_Control_CenterDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show is the window coming back from the task bar, not the page being
    // chosen: the lists keep what the operator sees.
    if (!event->spontaneous()) OnSetActive();
}

void CVaxo_Control_CenterDlg::initListColumns() {
    VaxoMakeDeviceListColumns(d->m_List_Tx, d->m_List_Rx);
    VaxoSetShowsColumnShown(d->m_List_Tx, d->m_List_Rx, d->wide);
    d->shownMidScan(false);
}

// Copies the lists before the old rows go (see Rebuild); it ends as refreshCListCtrl does.
void CVaxo_Control_CenterDlg::initCListCtrl() {
    Rebuild tRxArray(VaxoCopyDeviceList(0));
    Rebuild tTxArray(VaxoCopyDeviceList(1));
    initListColumns();
    d->fillList(d->m_List_Rx, false, tRxArray.records, &tRxArray.keys, RowLog::Init);
    d->fillList(d->m_List_Tx, true, tTxArray.records, &tTxArray.keys, RowLog::Init);
    d->takeBaseline();
    d->shownMidScan(true);
}

void CVaxo_Control_CenterDlg::refreshCListCtrl() {
    const std::vector<tDeviceInfo> tRxArray = VaxoCopyDeviceList(0);
    const std::vector<tDeviceInfo> tTxArray = VaxoCopyDeviceList(1);
    d->rebuildLists(tRxArray, tTxArray);
    d->takeBaseline();
    d->shownMidScan(true);
}

void CVaxo_Control_CenterDlg::initCmbModeList(const QString& name) {
    QComboBox* combo = d->m_cmbMode;
    combo->clear();
    std::vector<std::string> names;
    std::string reason;
    if (d->m_xmlParse.getXmlModeList(names, &reason) == VAXO_MODE_FAILED)
        VaxoLog("initCmbModeList: %s\n", reason.c_str());
    VaxoLog("initCmbModeList modeSize:%d \n", static_cast<int>(names.size()));
    // A sorted box, in the operator's language, case ignored; equal names in file order. Sorted
    // once and added in one go: a store can hold thousands.
    QStringList sorted;
    sorted.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& utf8 : names) sorted << QString::fromStdString(utf8);
    // Opening the language's collator costs the first call in a process a noticeable moment:
    // nothing to order, no collator.
    if (sorted.size() > 1) VaxoSortNames(sorted, VaxoNameCollator());
    static_cast<QStringListModel*>(combo->model())->setStringList(sorted);
    // Filling an empty box selects its first entry; only an exact match may stay selected.
    combo->setCurrentIndex(name.isEmpty() ? -1 : static_cast<int>(sorted.indexOf(name)));
    d->comboShown = combo->currentText();
}

void CVaxo_Control_CenterDlg::OnNMClickListTx(int row, int column) {
    d->m_txEditor->OnNMClickList(row, column);
}

void CVaxo_Control_CenterDlg::OnCbnCloseUp() {
    d->m_txEditor->OnCbnCloseUp();
}

void CVaxo_Control_CenterDlg::OnListCbnRxCloseUp() {
    d->m_rxEditor->OnCbnCloseUp();
}

void CVaxo_Control_CenterDlg::OnCbnCloseupCmbMode() {
    const QString name = d->m_cmbMode->currentText();
    if (name.isEmpty()) return;
    if (!confirmDiscardPending()) {
        // Kept: the box shows again what it showed.
        d->m_cmbMode->setCurrentIndex(d->m_cmbMode->findText(d->comboShown));
        return;
    }
    d->comboShown = name;
    initListColumns();
    d->takeBaseline();
    // The captions keep the scan's counts: they say what the database holds.
    const std::string utf8 = name.toStdString();
    MemoryModeTable tx;
    MemoryModeTable rx;
    std::string reason;
    const int result = d->m_xmlParse.loadXmlModeNode(utf8, tx, rx, &reason);
    if (result == VAXO_MODE_NOT_FOUND) {
        VaxoLog("OnCbnCloseupCmbMode: no mode named %s\n", utf8.c_str());
        return;
    }
    if (result != VAXO_MODE_OK) {
        VaxoLog("OnCbnCloseupCmbMode: %s\n", reason.c_str());
        showWarning(QString::fromStdString(reason));
        return;
    }
    QStringList problems;
    d->fillFromMode(d->m_List_Tx, "Tx", tx, problems);
    d->fillFromMode(d->m_List_Rx, "Rx", rx, problems);
    d->showCaptions();
    d->takeBaseline();
    for (QTableWidget* list : {d->m_List_Tx, d->m_List_Rx})
        d->pending->markMissing(list,
                                d->rowsWithoutDevice(list == d->m_List_Tx, VaxoListRows(list)));
    d->modeShown = name;
    d->tellPending();
    if (problems.isEmpty()) return;
    constexpr int kNamed = 5;
    QString text = QStringLiteral(
                       "Mode \"%1\": %2 row(s) left out, they hold values no device "
                       "takes:")
                       .arg(name)
                       .arg(problems.size());
    for (int i = 0; i < problems.size() && i < kNamed; ++i) text += u'\n' + problems[i];
    if (problems.size() > kNamed)
        text += QStringLiteral("\nand %1 more").arg(problems.size() - kNamed);
    showWarning(text);
}

void CVaxo_Control_CenterDlg::OnBnClickedButtonScan() {
    if (d->scanning) return;
    // Workers never read a widget: the scan time is read here and handed over.
    const int seconds = ScanSeconds(d->m_scanTime->text());
    if (seconds == 0) {
        showWarning(QStringLiteral("Scan Time must be a whole number of seconds from 1 to 3600."));
        d->m_scanTime->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!confirmDiscardPending()) return;
    // The previous scan's progress may still be in its last second: it ends without a further
    // step.
    d->progressTimer.stop();
    if (!d->session) return;
    VaxoDeviceSession& session = d->session->session();

    uint8_t pDeviceIp[4];
    uint8_t pSubnetMask[4];
    ReadIpField(d->m_hostIp, pDeviceIp);
    ReadIpField(d->m_hostMask, pSubnetMask);
    // The host moves on the worker, between two operations, never under an exchange or a scan.
    // It takes a moment, and what the page does next depends on it: the page waits for it.
    struct HostReady {
        std::string problem;  // empty: the scan can start
        std::string notice;
    };
    HostReady host;
    try {
        host = session.call([&pDeviceIp, &pSubnetMask] {
            VaxoMoveScanHost(pDeviceIp, pSubnetMask);
            HostReady ready;
            // Scanning without the reply ports would end in an empty list that looks like no
            // devices.
            ready.problem = VaxoHostReplyProblem();
            if (!ready.problem.empty()) {
                ready.notice = VaxoHostReplyNotice();
                return ready;
            }
            // The database is empty from here on, as the page shows it, until the scan fills it.
            VaxoPrepareScan();
            return ready;
        });
    } catch (const std::exception& e) {
        VaxoLog("Start Scan: %s\n", e.what());  // the session is closing
        return;
    }
    Q_EMIT hostInUse();
    if (!host.problem.empty()) {
        Q_EMIT notice(QString::fromStdString(host.notice));
        showWarning(QString::fromStdString(host.problem));
        return;
    }
    Q_EMIT notice(QString());
    d->scanTicket = session.scan(seconds);
    if (d->scanTicket == 0) return;
    d->beginScan(seconds);
    Q_EMIT scanStarted(seconds);
}

void CVaxo_Control_CenterDlg::OnBnClickedButtonUpdate() {
    if (d->scanning) return;
    const std::vector<tListRow> txRows = VaxoListRows(d->m_List_Tx);
    const std::vector<tListRow> rxRows = VaxoListRows(d->m_List_Rx);
    // The rows whose device did not answer are skipped, and said so by name.
    std::vector<tListRow> missing;
    for (bool isTx : {true, false}) {
        const std::vector<tListRow>& rows = isTx ? txRows : rxRows;
        for (size_t i : d->rowsWithoutDevice(isTx, rows)) missing.push_back(rows[i]);
    }
    const QString skipped = QString::fromStdString(VaxoMissingDevicesNotice(missing));
    tUpdatePlan plan = VaxoPlanDatabaseUpdate(txRows, rxRows);
    const std::vector<tUpdateCommand> commands = plan.commands();
    if (plan.empty() && skipped.isEmpty()) {
        // Nothing differs: nothing to send, nothing to say; what the lists show is held.
        d->pending->keepSent({}, {});
        d->modeShown.clear();
        d->tellPending();
        return;
    }
    const int planned = static_cast<int>(commands.size());
    VaxoUpdateDialog progress(this, std::move(plan));
    progress.setSkippedNotice(skipped);
    progress.exec();
    d->pending->keepSent(commands, progress.commands());
    d->modeShown.clear();
    d->tellPending();
    QStringList notices;
    for (const QString& notice : {skipped, UpdateNotice(progress, planned)})
        if (!notice.isEmpty()) notices << notice;
    Q_EMIT updateNotice(notices.join(QStringLiteral("; ")));
}

int CVaxo_Control_CenterDlg::pendingCount() const {
    return d->pending->count();
}

bool CVaxo_Control_CenterDlg::confirmDiscardPending() {
    const int count = d->pending->count();
    return count == 0 || VaxoConfirmBox(this, VaxoDiscardPendingQuestion(count));
}

bool CVaxo_Control_CenterDlg::revertRow(QTableWidget* list, int row) {
    return d->pending->revertRow(list, row);
}

bool CVaxo_Control_CenterDlg::rowChanged(const QTableWidget* list, int row) const {
    for (int column = 0; column < 3; ++column)
        if (d->pending->isChanged(list, row, column)) return true;
    return false;
}

const VaxoScanSummary& CVaxo_Control_CenterDlg::lastScan() const {
    return d->m_lastScan;
}

void CVaxo_Control_CenterDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    d->m_anchors.apply(size());
    // The Shows column only beyond the template's width: at that size the lists stand as laid out.
    const bool wide = width() > minimumWidth();
    if (wide != d->wide) {
        d->wide = wide;
        VaxoSetShowsColumnShown(d->m_List_Tx, d->m_List_Rx, wide);
        if (wide) d->routingTurn.start();
    }
    VaxoFitDeviceListColumns(d->m_List_Tx, d->m_List_Rx);
}

void CVaxo_Control_CenterDlg::showWarning(const QString& text) {
    OK message(this);
    message.setTitle(QStringLiteral("warning"));
    message.setMessage(text);
    message.exec();
}

bool CVaxo_Control_CenterDlg::isScanning() const {
    return d->scanning;
}

QString CVaxo_Control_CenterDlg::activeMode() const {
    return d->activeMode;
}

void CVaxo_Control_CenterDlg::modesChanged() {
    // Select Mode lists what is stored now, the choice kept when it still is.
    initCmbModeList(d->m_cmbMode->currentText());
    d->m_activeMode.forget();
    if (!d->showing()) d->routingTurn.start();
}

namespace {

// The MAC of the list's selected row, empty when none is selected.
QString SelectedRowMac(const QTableWidget* list) {
    const QList<QTableWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) return QString();
    const QTableWidgetItem* mac = list->item(selected.first()->row(), 3);
    return mac ? mac->text() : QString();
}

}  // namespace

void CVaxo_Control_CenterDlg::Impl::openSetupIp(int tx, const QString& mac) {
    VAXO_SETUP_IP setupIpDlg(q);
    setupIpDlg.SetTx(tx);
    setupIpDlg.SetInitialMac(mac);
    setupIpDlg.exec();
}

void CVaxo_Control_CenterDlg::OnBnClickedButtonTxSetup() {
    d->openSetupIp(1, SelectedRowMac(d->m_List_Tx));
}

void CVaxo_Control_CenterDlg::OnBnClickedButtonRxSetup() {
    d->openSetupIp(0, SelectedRowMac(d->m_List_Rx));
}
