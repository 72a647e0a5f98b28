// The context menu of one row of a device list: what can be done to that one device. The page
// adds the entries it has actions for; the menu knows whether the row's device answered the last
// scan, and copies the row's MAC and the device's IP itself.
#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "protocol/vaxo_types.h"

class QAction;
class QContextMenuEvent;
class QEvent;
class QMenu;
class QObject;
class QTableWidget;
class QWidget;

class VaxoRowMenu {
  public:
    // Whether an entry works on the device itself, and so only when it is on the network.
    enum class Needs { Row, Device };

    // For `row` of `list`, whose column 3 holds the MAC; `isTx` names the list the device is
    // looked up in.
    VaxoRowMenu(QTableWidget* list, int row, bool isTx);
    ~VaxoRowMenu();
    VaxoRowMenu(const VaxoRowMenu&) = delete;
    VaxoRowMenu& operator=(const VaxoRowMenu&) = delete;

    QString mac() const { return m_mac; }

    // One entry, in the order added, run after the menu has closed when it was chosen (so a
    // dialog it opens is not opened from inside the menu). Needs::Device greys it while the
    // row's device is not on the network; `enabled` false greys it whatever the device.
    QAction* addEntry(const QString& text, std::function<void()> run, Needs needs = Needs::Row,
                      bool enabled = true);
    // "Copy MAC" and "Copy IP": the texts the lists and the Setup Ip dialog show.
    void addCopyEntries();

    // Shows the menu at `at` (global) and runs the chosen entry; false when none was chosen.
    bool exec(const QPoint& at);

  private:
    QPointer<QMenu> m_menu;  // a child of the list, which may go first
    QString m_mac;
    std::optional<tDeviceInfo> m_device;  // as the last scan listed it, when it answered
    QList<std::pair<QAction*, std::function<void()>>> m_runs;
};

// Where a list's context menu is for: the row under the mouse, or the current row when it came
// from the keyboard, with the global point to show it at. Row -1 when it is on no row.
struct VaxoRowMenuPlace {
    int row = -1;
    QPoint at;
};
VaxoRowMenuPlace VaxoRowMenuAt(QTableWidget* list, QObject* watched,
                               const QContextMenuEvent& event);

// Shift+F10 on `list` asks for its context menu as the menu key does, where the platform turns
// only the menu key into one. Call from an event filter on the list; true when it was that key.
bool VaxoMenuKeyAsContextMenu(QTableWidget* list, QEvent* event);
