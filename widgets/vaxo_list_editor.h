// In-list editing of a device list (device ID, name, group, MAC): a number picker laid over a
// clicked number cell, and the Change Name dialog on a double-clicked name. From the keyboard,
// Enter or Space on a number cell opens the picker and F2 renames the current row. An edit
// changes the list cell only; pushing it anywhere is the page's business.
#pragma once

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QEvent;
class QKeyEvent;
class QTableWidget;
class QWidget;

// Calls `closed` every time the dropped list of `combo` closes, whatever closed it (a choice,
// Esc, a click elsewhere). A choice made in the list is applied to the combo only after the
// call: hear QComboBox::activated for it, or read the combo from a queued call.
void VaxoOnDropDownClosed(QComboBox* combo, std::function<void()> closed);

class VaxoListEditor : public QObject {
    Q_OBJECT
  public:
    struct Options {
        int pickerId = 0;  // the picker's control number, given when it is made
        // Offer only the numbers that no other row shows in the clicked column (transmitters);
        // otherwise every number, whatever the other rows hold (receivers).
        bool uniqueNumbers = false;
        const char* flagTrace = "";         // a click outside the rows writes an open picker back
        const char* closeUpTrace = "";      // the picker's list closed
        const char* doubleClickTrace = "";  // a double-click in the list
    };

    // Edits `list`, whose clicks and double-clicks it hears from now on. The picker is made on
    // first use as a hidden child of `page`, with the page's font. Destroy the editor before
    // the list (a page holds it as a member, not as a child).
    VaxoListEditor(QWidget* page, QTableWidget* list, const Options& options);

    // A click at (row, column); row -1 when the click is not on a row.
    void OnNMClickList(int row, int column);
    // The picker's list closed: its text goes into the cell it covers.
    void OnCbnCloseUp();
    // A double-click at (row, column): column 1 of a row opens Change Name.
    void OnNMDblclkList(int row, int column);

    QComboBox* picker() const { return m_picker; }  // null until the first click on a number

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // F2, Enter and Space on the list; true when the key was taken.
    bool keyPressed(const QKeyEvent& key);
    QComboBox* makePicker();
    void fillPicker(int row, int column);
    void placePicker(int row, int column);
    void writeBack(const QString& text);
    void closePicker();
    void listChanging();  // rows or columns are going: an open edit has no cell left

    QWidget* m_page;
    QTableWidget* m_list;
    Options m_options;
    QPointer<QComboBox> m_picker;  // goes with the list it lies in
    int m_pickerRow = -1;          // the cell under the picker
    int m_pickerColumn = -1;
    bool m_needSave = false;  // the picker is open and its value not yet written back
    // Just closed: the list applies a choice right after it closes, so a choice heard now
    // belongs to the cell just written back.
    bool m_choicePending = false;
    int m_nameRow = -1;  // the cell of the last accepted double-click
    int m_nameColumn = -1;
    int m_rowCount = 0;             // taken at each double-click
    unsigned m_listGeneration = 0;  // counts rebuilds of the list
};

// The editors of a page's transmitter and receiver lists, with the traces both pages write:
// transmitters are offered only numbers no other transmitter shows, receivers every number.
struct VaxoDeviceListEditors {
    std::unique_ptr<VaxoListEditor> tx;
    std::unique_ptr<VaxoListEditor> rx;
};
VaxoDeviceListEditors VaxoEditDeviceLists(QWidget* page, QTableWidget* tx, int txPickerId,
                                          QTableWidget* rx, int rxPickerId);
