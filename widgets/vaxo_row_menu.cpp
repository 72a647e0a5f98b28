#include "widgets/vaxo_row_menu.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <cstring>

#include "control/vaxo_scan.h"
#include "protocol/vaxo_address.h"

namespace {

// The record with this MAC text in the window's device list, when the device answered. The
// same list the Setup Ip dialog and the setup pages open on, so an entry that is offered
// always opens on this device.
std::optional<tDeviceInfo> AnsweredDevice(bool isTx, const QString& mac) {
    uint8_t wanted[6];
    if (!VaxoParseMac(mac.toStdString(), wanted)) return std::nullopt;
    for (const tDeviceInfo& record : VaxoCopyDeviceList(isTx ? 1 : 0))
        if (std::memcmp(record.macAddress, wanted, sizeof wanted) == 0) return record;
    return std::nullopt;
}

}  // namespace

VaxoRowMenu::VaxoRowMenu(QTableWidget* list, int row, bool isTx) : m_menu(new QMenu(list)) {
    if (const QTableWidgetItem* mac = list->item(row, 3)) m_mac = mac->text();
    m_device = AnsweredDevice(isTx, m_mac);
}

VaxoRowMenu::~VaxoRowMenu() {
    delete m_menu.data();
}

QAction* VaxoRowMenu::addEntry(const QString& text, std::function<void()> run, Needs needs,
                               bool enabled) {
    QAction* action = m_menu->addAction(text);
    action->setEnabled(enabled && (needs == Needs::Row || m_device.has_value()));
    m_runs.append({action, std::move(run)});
    return action;
}

void VaxoRowMenu::addCopyEntries() {
    const QString mac = m_mac;
    addEntry(QStringLiteral("Copy MAC"), [mac] { QApplication::clipboard()->setText(mac); });
    const QString ip =
        m_device ? QString::fromStdString(VaxoIpText(m_device->deviceIp)) : QString();
    addEntry(
        QStringLiteral("Copy IP"), [ip] { QApplication::clipboard()->setText(ip); }, Needs::Device);
}

bool VaxoRowMenu::exec(const QPoint& at) {
    const QAction* chosen = m_menu->exec(at);
    if (!chosen) return false;
    for (const auto& [action, run] : m_runs) {
        if (action != chosen) continue;
        run();
        return true;
    }
    return false;
}

VaxoRowMenuPlace VaxoRowMenuAt(QTableWidget* list, QObject* watched,
                               const QContextMenuEvent& event) {
    VaxoRowMenuPlace place;
    if (event.reason() == QContextMenuEvent::Keyboard) {
        // For the current row, shown over its current cell (not where the mouse happens to be).
        const QModelIndex index = list->currentIndex();
        if (!index.isValid()) return place;
        place.row = index.row();
        place.at = list->viewport()->mapToGlobal(list->visualRect(index).center());
        return place;
    }
    const QPoint inViewport =
        list->viewport()->mapFrom(static_cast<QWidget*>(watched), event.pos());
    place.row = list->rowAt(inViewport.y());
    place.at = event.globalPos();
    return place;
}

bool VaxoMenuKeyAsContextMenu(QTableWidget* list, QEvent* event) {
#ifdef Q_OS_WIN
    // Windows itself turns an unhandled Shift+F10 into a context menu: a second would follow.
    (void)list;
    (void)event;
    return false;
#else
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier) return false;
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint(), Qt::ShiftModifier);
    QApplication::sendEvent(list, &menu);
    return true;
#endif
}
