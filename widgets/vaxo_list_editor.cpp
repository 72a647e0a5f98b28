#include "widgets/vaxo_list_editor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <algorithm>
#include <utility>

#include "trace/vaxo_trace.h"
#include "widgets/vaxo_dialogs.h"

namespace {

// The picker offers the numbers 0 to kNumbers - 1.
constexpr int kNumbers = 100;
// Room left below the cell for the dropped list, in pixels.
constexpr int kDropRoom = 200;

// Hears the hide of a combo's dropped list (its popup window).
class DropDownWatch : public QObject {
  public:
    // The popup becomes the parent, so the watch lives exactly as long as the window it listens
    // to.
    DropDownWatch(QWidget* popup, std::function<void()> closed)
        : QObject(popup), m_closed(std::move(closed)) {
        popup->installEventFilter(this);
    }
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Hide) m_closed();
        return false;
    }

  private:
    std::function<void()> m_closed;
};

// Device ID and group: the cells the picker edits.
bool IsNumberColumn(int column) {
    return column == 0 || column == 2;
}

QString CellText(const QTableWidget* list, int row, int column) {
    const QTableWidgetItem* item = list->item(row, column);
    return item ? item->text() : QString();
}

// A position outside the table is ignored, so a row or column of -1 does no harm. A cell without
// an item gets a centred one that cannot be edited by typing.
void SetCellText(QTableWidget* list, int row, int column, const QString& text) {
    if (row < 0 || row >= list->rowCount() || column < 0 || column >= list->columnCount()) return;
    if (QTableWidgetItem* item = list->item(row, column)) {
        item->setText(text);
        return;
    }
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(Qt::AlignCenter);
    list->setItem(row, column, item);
}

}  // namespace

void VaxoOnDropDownClosed(QComboBox* combo, std::function<void()> closed) {
    // The view lives in the combo's popup window, made with the view.
    new DropDownWatch(combo->view()->window(), std::move(closed));
}

VaxoListEditor::VaxoListEditor(QWidget* page, QTableWidget* list, const Options& options)
    : QObject(nullptr), m_page(page), m_list(list), m_options(options) {
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    QAbstractItemModel* model = m_list->model();
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { listChanging(); });
    connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, [this] { listChanging(); });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { listChanging(); });
}

bool VaxoListEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress)
        return keyPressed(*static_cast<QKeyEvent*>(event));
    if (watched != m_list->viewport()) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    const int row = m_list->rowAt(at.y());
    const int column = m_list->columnAt(at.x());
    if (type == QEvent::MouseButtonRelease)
        OnNMClickList(row, column);
    else
        OnNMDblclkList(row, column);
    return false;
}

bool VaxoListEditor::keyPressed(const QKeyEvent& key) {
    if (key.modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) return false;
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid()) return false;
    const int row = current.row();
    switch (key.key()) {
        case Qt::Key_F2:
            // The row's name, whichever of its cells is current.
            OnNMDblclkList(row, 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // A number cell opens its picker as a click does; a hidden one is not there to open.
            if (!IsNumberColumn(current.column()) || m_list->isColumnHidden(current.column()))
                return false;
            OnNMClickList(row, current.column());
            return true;
        default:
            return false;
    }
}

void VaxoListEditor::OnNMClickList(int row, int column) {
    VaxoLog("OnNMClickList1 \n");
    if (row < 0) {
        if (m_needSave) {
            VaxoLog("%s", m_options.flagTrace);
            writeBack(m_picker->currentText());
        }
        if (m_picker) closePicker();
        return;
    }
    if (!IsNumberColumn(column)) return;
    // A picker still open over another cell gives that cell its value first: no cell may stay
    // blank.
    if (m_needSave) writeBack(m_picker->currentText());
    m_pickerRow = row;
    m_pickerColumn = column;
    fillPicker(row, column);
    placePicker(row, column);

    m_picker->show();
    m_picker->setFocus(Qt::MouseFocusReason);
    m_picker->setCurrentIndex(0);
    const int own = m_picker->findText(CellText(m_list, row, column),
                                       Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (own >= 0) m_picker->setCurrentIndex(own);
    m_needSave = true;
    SetCellText(m_list, row, column, QString());
    m_picker->showPopup();
}

// Runs when the dropped list hides, which is before the combo takes over a clicked entry. With "7"
// in the cell and "12" chosen, "7" is written back here and the activated handler then replaces it
// with "12".
void VaxoListEditor::OnCbnCloseUp() {
    VaxoLog("%s", m_options.closeUpTrace);
    if (!m_picker) return;
    if (m_needSave) {
        writeBack(m_picker->currentText());
        // A choice made in the list reaches the combo right after this (QComboBox::activated),
        // within the same event; after that nothing may write into the cell any more.
        m_choicePending = true;
        // Queued, so the permission ends only once control is back in the event loop, after any
        // activated signal of the current event.
        QMetaObject::invokeMethod(
            this, [this] { m_choicePending = false; }, Qt::QueuedConnection);
    }
    closePicker();
}

void VaxoListEditor::OnNMDblclkList(int row, int column) {
    VaxoLog("%s", m_options.doubleClickTrace);
    m_rowCount = m_list->rowCount();
    if (row < 0 || row >= m_rowCount || column != 1) return;
    m_nameRow = row;
    m_nameColumn = column;
    // exec() runs its own event loop, so rows can vanish while the dialog is open. If the counter
    // was 4 here and is 5 afterwards, the accepted name is dropped.
    const unsigned generation = m_listGeneration;
    VAXO_CHANGE_NAME changeNameDlg(m_list->window());
    changeNameDlg.setName(CellText(m_list, row, column));
    if (changeNameDlg.exec() != QDialog::Accepted) return;
    // A scan that ended meanwhile rebuilt the list: that row is another device now.
    if (generation != m_listGeneration) return;
    const QString name = changeNameDlg.getName();
    SetCellText(m_list, m_nameRow, m_nameColumn, name);
    VaxoLog("change name , name is %s \n", name.toUtf8().constData());
}

QComboBox* VaxoListEditor::makePicker() {
    m_picker = new QComboBox(m_page);
    m_picker->setObjectName(QString::number(m_options.pickerId));
    m_picker->hide();
    m_picker->setGeometry(80, 80, 0, 0);
    m_picker->setFont(m_page->font());
    m_picker->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A list dropped below the cell, sized by maxVisibleItems, not a menu laid over the page.
    m_picker->setStyleSheet(QStringLiteral("combobox-popup: 0;"));
    // The popup belongs to the picker, not to this editor, and may outlive it; the guarded pointer
    // turns a late hide into nothing.
    QPointer<VaxoListEditor> self(this);
    VaxoOnDropDownClosed(m_picker, [self] {
        if (self) self->OnCbnCloseUp();
    });
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        // Accepts one choice per closed list; activations at other times do not touch the cell.
        if (!m_choicePending) return;
        m_choicePending = false;
        writeBack(m_picker->itemText(index));
    });
    return m_picker;
}

// With unique numbers the entries are rebuilt at each opening, since other rows may have changed.
// The row's own number stays on offer: with 0, 1 and 5 in the column, opening the row holding 1
// offers 98 numbers, without 0 and 5. Otherwise the full range is filled in once.
void VaxoListEditor::fillPicker(int row, int column) {
    const bool made = m_picker.isNull();
    if (made) makePicker();
    if (m_options.uniqueNumbers) {
        QSet<QString> taken;
        for (int r = 0; r < m_list->rowCount(); ++r)
            if (r != row) taken.insert(CellText(m_list, r, column));
        m_picker->clear();
        for (int v = 0; v < kNumbers; ++v) {
            const QString text = QString::number(v);
            if (!taken.contains(text)) m_picker->addItem(text);
        }
    } else if (made) {
        for (int v = 0; v < kNumbers; ++v) m_picker->addItem(QString::number(v));
    }
}

// A change of parent hides a widget, so the caller must show the picker after this.
void VaxoListEditor::placePicker(int row, int column) {
    // In the list's client area, so the picker scrolls with the cell it covers.
    m_picker->setParent(m_list->viewport());
    if (const QTableWidgetItem* heading = m_list->horizontalHeaderItem(column))
        m_picker->setAccessibleName(heading->text());
    const int cellTop = m_list->rowViewportPosition(row);
    const int cellHeight = m_list->rowHeight(row);
    const int h = m_picker->sizeHint().height();
    const int left = m_list->columnViewportPosition(column);
    // Centres the picker on the row: 23 px in a 33 px row starts 5 px down; a taller picker sticks
    // out above and below.
    const int top = cellTop + (cellHeight - h) / 2;
    const int bottom = cellTop + cellHeight + kDropRoom;
    VaxoLog("top:%d, left:%d, bottom:%d ,comBoxHeight:%d\n", top, left, bottom, h);
    m_picker->setGeometry(left, top, m_list->columnWidth(column), h);
    // The dropped list fills the room down to `bottom`.
    const int itemHeight = std::max(1, m_picker->view()->sizeHintForRow(0));
    // With cellTop 66, a 33 px row and h 23, top is 71 and bottom 299, leaving 205 px: ten entries
    // of 20 px. Both lower limits of 1 cover an empty list, whose size hint is -1.
    m_picker->setMaxVisibleItems(std::max(1, (bottom - top - h) / itemHeight));
}

void VaxoListEditor::writeBack(const QString& text) {
    SetCellText(m_list, m_pickerRow, m_pickerColumn, text);
    m_needSave = false;
}

// The flag is cleared first because hiding the picker also closes a dropped list, which re-enters
// OnCbnCloseUp. Focus is read before the hide, which takes it away.
void VaxoListEditor::closePicker() {
    m_needSave = false;
    const bool hadFocus = m_picker->hasFocus();
    m_picker->hide();
    if (hadFocus) m_list->setFocus(Qt::OtherFocusReason);
}

// The new generation makes an open name dialog discard its result, and clearing m_choicePending
// keeps a late choice out of a row that has taken the old one's place.
void VaxoListEditor::listChanging() {
    ++m_listGeneration;
    m_choicePending = false;
    // The cell under the picker is going: nothing to write back.
    m_needSave = false;
    if (m_picker && m_picker->isVisible()) closePicker();
}

// The caller must keep the returned editors: destroying one ends its event filter and connections,
// and its list no longer reacts to clicks.
VaxoDeviceListEditors VaxoEditDeviceLists(QWidget* page, QTableWidget* tx, int txPickerId,
                                          QTableWidget* rx, int rxPickerId) {
    VaxoListEditor::Options txOptions;
    txOptions.pickerId = txPickerId;
    txOptions.uniqueNumbers = true;  // two transmitters never share a group or an ID
    txOptions.flagTrace = "m_List_Tx_ComneedSave \n";
    txOptions.closeUpTrace = "OnCbnCloseUp\n";
    txOptions.doubleClickTrace = "OnNMDblclkListTx \n";
    VaxoListEditor::Options rxOptions;
    rxOptions.pickerId = rxPickerId;
    rxOptions.flagTrace = "m_List_Rx_ComneedSave \n";
    rxOptions.closeUpTrace = "OnListCbnRxCloseUp\n";
    rxOptions.doubleClickTrace = "OnNMDblclkListRx \n";
    return {std::make_unique<VaxoListEditor>(page, tx, txOptions),
            std::make_unique<VaxoListEditor>(page, rx, rxOptions)};
}
