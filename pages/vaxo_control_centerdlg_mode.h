// The "Pre edit mode" page: the workbench for modes. Two device lists edited in place, saved
// as a named mode, a stored mode shown or deleted. Nothing is ever sent to a device.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "presets/vaxo_mode_store.h"
#include "widgets/vaxo_page_anchors.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class VaxoListEditor;

class CVaxo_Control_CenterDlg_MODE : public QWidget {
    Q_OBJECT
  public:
    // `modeStore` is the file the modes are kept in.
    explicit CVaxo_Control_CenterDlg_MODE(QWidget* parent = nullptr,
                                          ZD_Xml_Parse modeStore = ZD_Xml_Parse());
    ~CVaxo_Control_CenterDlg_MODE() override;

    bool OnInitDialog();
    // Each time the page is shown, and after a deletion: the lists from the device database,
    // "NEW_MODE", "DEL MODE" disabled, the combo refilled.
    bool OnSetActive();
    void OnBnClickedButtonSaveMode();
    void OnBnClickedButtonDelMode();
    // The combo's list closed: the chosen mode is read again from the file into the lists.
    void OnCbnCloseupCmbMode();

    void initCListCtrl();
    void initListColumns();
    void initCmbModeList(const QString& name);

    QString currentModeName() const { return m_curModeName; }
    // Marks the mode the Device Scan page's routing equals in Select Mode (empty: none).
    void setActiveMode(const QString& name);
    // The template's size: where the page opens.
    QSize sizeHint() const override { return minimumSize(); }

  Q_SIGNALS:
    // A mode was saved or deleted here.
    void modesChanged();

  protected:
    void showEvent(QShowEvent* event) override;
    // Beyond the template's size the two lists take the room.
    void resizeEvent(QResizeEvent* event) override;

  private:
    void build();
    void setCurrentMode(const QString& name, bool stored);
    // The OK dialog titled "warning", modal over the page.
    void showWarning(const QString& text);

    QTableWidget* m_List_Tx;  // 1133
    QTableWidget* m_List_Rx;  // 1132
    QString m_curModeName;
    ZD_Xml_Parse m_xmlParse;
    QComboBox* m_cmbMode;  // 1094
    QLabel* m_modeName;    // 1139
    QPushButton* m_saveMode;
    QPushButton* m_delMode;
    // They go before the lists do.
    std::unique_ptr<VaxoListEditor> m_txEditor;
    std::unique_ptr<VaxoListEditor> m_rxEditor;
    // The last unreadable-file warning shown, so that moving between the tabs does not
    // repeat it.
    QString m_listWarning;
    VaxoPageAnchors m_anchors;
};
