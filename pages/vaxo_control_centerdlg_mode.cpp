/*
 * Runs a page on which two device lists are edited and stored as named modes. The lists get their
 * rows from one of two sources: the device database when the page is activated, or the mode file
 * when the mode combo's list closes. Both paths go through setCurrentMode, which keeps the current
 * name, its label and the delete button in step. A successful save or deletion refills the combo
 * and then emits modesChanged, so that other views of the same file can follow.
 */
#include "pages/vaxo_control_centerdlg_mode.h"

#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "control/vaxo_scan.h"
#include "pages/vaxo_mode_save_name.h"
#include "trace/vaxo_trace.h"
#include "widgets/vaxo_active_mode_mark.h"
#include "widgets/vaxo_device_lists.h"
#include "widgets/vaxo_dialog_units.h"
#include "widgets/vaxo_dialogs.h"
#include "widgets/vaxo_group_box.h"
#include "widgets/vaxo_list_editor.h"

namespace {

// Stands as the current name while the lists come from the database and not from a stored mode.
// The save dialog also opens with it as the suggested name.
const QString kNewMode = QStringLiteral("NEW_MODE");

// Each row needs at least four cells, because cells[0] to cells[3] are read without a check. The
// last two row texts are left empty, as nothing in the mode table is used for them.
void FillFromMode(QTableWidget* list, const MemoryModeTable& mode) {
    const std::vector<std::vector<std::string>>& rows = mode.rows();
    VaxoAppendListRows(list, static_cast<int>(rows.size()), [&rows](int i) {
        const std::vector<std::string>& cells = rows[static_cast<size_t>(i)];
        return VaxoRowTexts{QString::fromStdString(cells[0]),
                            QString::fromStdString(cells[1]),
                            QString::fromStdString(cells[2]),
                            QString::fromStdString(cells[3]),
                            QVariant(),
                            QString()};
    });
}

void FillFromDatabase(QTableWidget* list, const std::vector<tDeviceInfo>& records) {
    VaxoFillListRows(list, static_cast<int>(records.size()), [&records](int i) {
        return VaxoRecordTexts(records[static_cast<size_t>(i)]);
    });
}

}  // namespace

// No rows are loaded here and m_curModeName is still empty: both are set by OnSetActive, which the
// first showEvent calls.
CVaxo_Control_CenterDlg_MODE::CVaxo_Control_CenterDlg_MODE(QWidget* parent, ZD_Xml_Parse modeStore)
    : QWidget(parent), m_xmlParse(std::move(modeStore)) {
    build();
    OnInitDialog();
}

// Defined here because deleting through the unique_ptrs needs the full VaxoListEditor type, which
// the header only forward-declares. The members are destroyed before the QWidget base deletes its
// child widgets, so the editors go while their lists still exist.
CVaxo_Control_CenterDlg_MODE::~CVaxo_Control_CenterDlg_MODE() = default;

void CVaxo_Control_CenterDlg_MODE::build() {
    // The same 8-point font the scan page's fixed geometry was laid out for.
    QFont font = this->font();
    font.setPointSize(8);
    setFont(font);
    auto label = [this](const QString& text, QRect rect) {
        auto* l = new QLabel(text, this);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setGeometry(rect);
        return l;
    };

    auto* frame = new VaxoGroupBox(QString(), this);
    frame->setGeometry(DialogUnitsToPixels(7, 4, 473, 58));
    QLabel* nameLabel =
        label(QStringLiteral("Current Mode Name:"), DialogUnitsToPixels(15, 18, 84, 12));
    m_modeName = VaxoPlace(new QLabel(this), "1139", DialogUnitsToPixels(102, 18, 180, 12));
    // A mode name is free text typed by the operator. With the label's default format, a name that
    // looks like markup would be rendered as rich text instead of being shown as typed.
    m_modeName->setTextFormat(Qt::PlainText);
    m_modeName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_modeName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameLabel->setBuddy(m_modeName);

    QLabel* modeLabel = label(QStringLiteral("Select Mode:"), DialogUnitsToPixels(15, 38, 84, 12));
    // Not sorted: the names stand in file order.
    m_cmbMode = new QComboBox(this);
    m_cmbMode->setObjectName(QStringLiteral("1094"));
    // initCmbModeList casts the combo's model to VaxoModeNameModel without a check, so the model
    // installed here must stay of that type.
    VaxoUseModeNameModel(m_cmbMode);
    const QRect modeRect = DialogUnitsToPixels(102, 37, 180, 30);
    // Only the position and width come from the rectangle. The height is the combo's own hint, so
    // the 30 units do not stretch the closed box.
    m_cmbMode->setGeometry(modeRect.x(), modeRect.y(), modeRect.width(),
                           m_cmbMode->sizeHint().height());
    m_cmbMode->setAccessibleName(QStringLiteral("Select Mode"));
    modeLabel->setBuddy(m_cmbMode);

    m_saveMode = VaxoPlace(new QPushButton(QStringLiteral("SAVE MODE"), this), "1134",
                           DialogUnitsToPixels(300, 17, 64, 14));
    m_delMode = VaxoPlace(new QPushButton(QStringLiteral("DEL MODE"), this), "1135",
                          DialogUnitsToPixels(300, 37, 64, 14));

    auto* txBox = VaxoPlace(new VaxoGroupBox(QStringLiteral("Tx Device"), this), "1137",
                            DialogUnitsToPixels(7, 66, 229, 194));
    m_List_Tx = VaxoPlace(new VaxoDeviceList(this), "1133", DialogUnitsToPixels(15, 77, 214, 179));
    m_List_Tx->setAccessibleName(QStringLiteral("Tx Device"));
    auto* rxBox = VaxoPlace(new VaxoGroupBox(QStringLiteral("Rx Device"), this), "1136",
                            DialogUnitsToPixels(252, 66, 228, 193));
    m_List_Rx = VaxoPlace(new VaxoDeviceList(this), "1132", DialogUnitsToPixels(258, 77, 214, 178));
    m_List_Rx->setAccessibleName(QStringLiteral("Rx Device"));
    VaxoStyleDeviceList(m_List_Tx);
    VaxoStyleDeviceList(m_List_Rx);
    const QSize extent = DialogUnitsToPixels(0, 0, 487, 285).size();
    // sizeHint() returns this minimum, and the anchors below measure growth from the same extent,
    // so the two have to change together.
    setMinimumSize(extent);

    // Laid out like the scan page: a larger window gives its room to the lists.
    m_anchors.setBaseSize(extent);
    m_anchors.follow(frame, VaxoPageAnchors::kWide);
    m_anchors.follow(txBox, VaxoPageAnchors::kLeftHalf);
    m_anchors.follow(m_List_Tx, VaxoPageAnchors::kLeftHalf);
    m_anchors.follow(rxBox, VaxoPageAnchors::kRightHalf);
    m_anchors.follow(m_List_Rx, VaxoPageAnchors::kRightHalf);

    m_cmbMode->setToolTip(
        QStringLiteral("Show a stored mode in the lists to edit it; nothing is sent to devices"));
    m_saveMode->setToolTip(QStringLiteral("Store what the lists show as a named mode"));
    m_delMode->setToolTip(QStringLiteral("Delete the mode shown from the mode file"));

    VaxoDeviceListEditors editors = VaxoEditDeviceLists(this, m_List_Tx, 1010, m_List_Rx, 1012);
    m_txEditor = std::move(editors.tx);
    m_rxEditor = std::move(editors.rx);

    connect(m_saveMode, &QPushButton::clicked, this, [this] { OnBnClickedButtonSaveMode(); });
    connect(m_delMode, &QPushButton::clicked, this, [this] { OnBnClickedButtonDelMode(); });
    // The box takes a choice only after its list has closed: read it from a queued call.
    VaxoOnDropDownClosed(m_cmbMode, [this] {
        // The page is the context object, so a call still queued when the page is destroyed is
        // dropped instead of running on a dead object.
        QMetaObject::invokeMethod(
            this, [this] { OnCbnCloseupCmbMode(); }, Qt::QueuedConnection);
    });
}

bool CVaxo_Control_CenterDlg_MODE::OnInitDialog() {
    VaxoLog("mode OnInitDialog\n");
    return true;
}

void CVaxo_Control_CenterDlg_MODE::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show is the window coming back from the task bar, not the page being
    // chosen: the lists keep the operator's edits.
    if (!event->spontaneous()) OnSetActive();
}

// The anchors go first, so that the columns are fitted to the lists' new size and not to the
// previous one.
void CVaxo_Control_CenterDlg_MODE::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_anchors.apply(size());
    VaxoFitDeviceListColumns(m_List_Tx, m_List_Rx);
}

// Discards whatever edits the lists held. The name is set before the combo is filled because
// initCmbModeList uses it to choose the selected entry.
bool CVaxo_Control_CenterDlg_MODE::OnSetActive() {
    initCListCtrl();
    setCurrentMode(kNewMode, false);
    initCmbModeList(m_curModeName);
    return true;
}

// `stored` says whether the name stands in the mode file. The delete button follows it: it can be
// pressed after a mode was picked or saved, but not after OnSetActive has put the placeholder in.
void CVaxo_Control_CenterDlg_MODE::setCurrentMode(const QString& name, bool stored) {
    m_curModeName = name;
    m_modeName->setText(name);
    m_delMode->setEnabled(stored);
}

void CVaxo_Control_CenterDlg_MODE::initListColumns() {
    VaxoMakeDeviceListColumns(m_List_Tx, m_List_Rx);
}

// Type 0 fills the receiver list and type 1 the transmitter list. The vectors are local copies, so
// the references held by the fill callbacks stay valid throughout, even if the device database
// changes meanwhile.
void CVaxo_Control_CenterDlg_MODE::initCListCtrl() {
    initListColumns();
    const std::vector<tDeviceInfo> rx = VaxoCopyDeviceList(0);
    const std::vector<tDeviceInfo> tx = VaxoCopyDeviceList(1);
    FillFromDatabase(m_List_Rx, rx);
    FillFromDatabase(m_List_Tx, tx);
}

// Refills the combo and selects `name`. When the file cannot be read, the combo takes whatever
// names came back and a warning is raised, but not twice running for the same text: two equal
// failures in a row give one box, while failure, success, failure gives two, because the success
// clears m_listWarning.
void CVaxo_Control_CenterDlg_MODE::initCmbModeList(const QString& name) {
    m_cmbMode->clear();
    std::vector<std::string> names;
    std::string reason;
    const bool failed = m_xmlParse.getXmlModeList(names, &reason) == VAXO_MODE_FAILED;
    VaxoLog("initCmbModeList modeSize:%d \n", static_cast<int>(names.size()));
    QStringList modes;
    modes.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& utf8 : names) modes << QString::fromStdString(utf8);
    // In file order, in one go; with equal names the last one is selected.
    static_cast<VaxoModeNameModel*>(m_cmbMode->model())->setStringList(modes);
    // lastIndexOf gives -1 for a name that is not listed, normally the case for NEW_MODE, and the
    // combo then shows no selection. For the names A, B, A a request for A selects index 2.
    m_cmbMode->setCurrentIndex(static_cast<int>(modes.lastIndexOf(name)));

    if (!failed) {
        m_listWarning.clear();
        return;
    }
    VaxoLog("initCmbModeList: %s\n", reason.c_str());
    const QString text = QStringLiteral("The stored modes cannot be listed: %1.")
                             .arg(QString::fromStdString(reason));
    if (text == m_listWarning) return;
    m_listWarning = text;
    // Activation runs while the page is being shown: the box comes up once it is.
    QTimer::singleShot(0, this, [this, text] {
        // The operator may have moved to another tab before the timer fires; the box then stays
        // away instead of covering a page it does not concern.
        if (isVisible()) showWarning(text);
    });
}

// The page's own state changes only after a successful save. Cancelling the dialog or a failed
// save leaves the current name, the lists and the combo as they were.
void CVaxo_Control_CenterDlg_MODE::OnBnClickedButtonSaveMode() {
    ZD_MODE_SAVE_NAME saveModeNameDlg(this, m_xmlParse);
    saveModeNameDlg.setName(m_curModeName);
    if (saveModeNameDlg.exec() != QDialog::Accepted) return;
    const QString name = saveModeNameDlg.getName();
    const std::string utf8 = name.toStdString();
    const MemoryModeTable tx = VaxoListModeTable(m_List_Tx);
    const MemoryModeTable rx = VaxoListModeTable(m_List_Rx);
    std::string reason;
    std::string setAside;
    // An overwrite is one save: if it fails, the stored mode stays as it was. Whether the name
    // is taken is decided again in the save: one stored meanwhile by another program is not
    // overwritten without asking.
    const int result = m_xmlParse.saveXmlModeNode(
        utf8, tx, rx, saveModeNameDlg.overwrite() ? VAXO_SAVE_REPLACE : VAXO_SAVE_REFUSE_IF_PRESENT,
        &reason, &setAside);
    // Saving again works because the name dialog reads the file anew, finds the name and asks.
    // Agreeing sets overwrite(), which turns the next attempt into VAXO_SAVE_REPLACE.
    if (result == VAXO_MODE_TAKEN)
        reason =
            "a mode of that name was stored meanwhile by another program; save again to "
            "overwrite it";
    // Two results count as success, one for a new mode and one for an overwritten mode. Everything
    // else, VAXO_MODE_TAKEN included, ends in the warning.
    if (result != VAXO_MODE_OK && result != VAXO_MODE_REPLACED) {
        VaxoLog("OnBnClickedButtonSaveMode: %s\n", reason.c_str());
        // The three texts go through one arg() call, which substitutes them in a single pass. With
        // chained calls, a "%2" inside a mode name would be taken for a placeholder.
        showWarning(QStringLiteral("Mode \"%1\" was not saved: %2.%3")
                        .arg(name, QString::fromStdString(reason),
                             saveModeNameDlg.overwrite()
                                 ? QStringLiteral(" The stored mode of that name is unchanged.")
                                 : QString()));
        return;
    }
    // The name has to be current before the combo is refilled, since it is the entry to select.
    setCurrentMode(name, true);
    initCmbModeList(m_curModeName);
    Q_EMIT modesChanged();
    VaxoLog("mode name , name is %s \n", utf8.c_str());
    // The save itself succeeded here. The box comes last because it blocks until it is closed, and
    // by then the page and the receivers of modesChanged already know the new mode.
    if (!setAside.empty())
        showWarning(QStringLiteral("The mode file %1 could not be read, so it was kept as %2 and "
                                   "a new file was started with mode \"%3\".")
                        .arg(QString::fromStdString(m_xmlParse.path()),
                             QString::fromStdString(setAside), name));
}

// Deletes the mode named by m_curModeName, not the combo's text. A failure leaves the page
// untouched; any other result resets it through OnSetActive, which also drops the lists' edits and
// takes the name out of the combo.
void CVaxo_Control_CenterDlg_MODE::OnBnClickedButtonDelMode() {
    OKCANCLE okCancleMessage(this);
    okCancleMessage.setTitle(QStringLiteral("warning"));
    okCancleMessage.setMessage(QStringLiteral("are you sure delete ") + m_curModeName);
    if (okCancleMessage.exec() != QDialog::Accepted) {
        VaxoLog("del mod cancle\n");
        return;
    }
    std::string reason;
    if (m_xmlParse.removeXmlModeNode(m_curModeName.toStdString(), &reason) == VAXO_MODE_FAILED) {
        VaxoLog("OnBnClickedButtonDelMode: %s\n", reason.c_str());
        showWarning(QStringLiteral("Mode \"%1\" was not deleted: %2.")
                        .arg(m_curModeName, QString::fromStdString(reason)));
        return;
    }
    OnSetActive();
    Q_EMIT modesChanged();
}

// Also runs when the list closes on the entry already selected, so picking the same mode again
// throws away unsaved edits. With nothing selected the text is empty and the lists stay as they
// are.
void CVaxo_Control_CenterDlg_MODE::OnCbnCloseupCmbMode() {
    const QString name = m_cmbMode->currentText();
    if (name.isEmpty()) return;
    // Made current before the file is read, so a mode that cannot be shown can still be deleted.
    setCurrentMode(name, true);
    initListColumns();
    MemoryModeTable tx;
    MemoryModeTable rx;
    std::string reason;
    const int result = m_xmlParse.loadXmlModeNode(name.toStdString(), tx, rx, &reason);
    if (result == VAXO_MODE_FAILED) {
        VaxoLog("OnCbnCloseupCmbMode: %s\n", reason.c_str());
        showWarning(QStringLiteral("Mode \"%1\" cannot be shown: %2.")
                        .arg(name, QString::fromStdString(reason)));
        return;
    }
    FillFromMode(m_List_Tx, tx);
    FillFromMode(m_List_Rx, rx);
}

// Leaves m_curModeName and the lists alone: the mode being edited and the active one may differ.
void CVaxo_Control_CenterDlg_MODE::setActiveMode(const QString& name) {
    VaxoMarkActiveMode(m_cmbMode, name);
}

void CVaxo_Control_CenterDlg_MODE::showWarning(const QString& text) {
    OK message(this);
    message.setTitle(QStringLiteral("warning"));
    message.setMessage(text);
    message.exec();
}
