// The Device Scan page: scan settings, the two device lists, scanning with progress.
#pragma once

#include <QWidget>
#include <memory>

#include "vaxo_mode_store.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class CVaxo_Control_CenterDlg : public QWidget {
    Q_OBJECT
  public:
    // `modeStore` is where "Select Mode" finds its modes.
    explicit CVaxo_Control_CenterDlg(QWidget* parent = nullptr,
                                     ZD_Xml_Parse modeStore = ZD_Xml_Parse());
    ~CVaxo_Control_CenterDlg() override;  // stops and joins a running scan's workers

    // Asks a running scan to stop and joins its workers (within about a second).
    void stopScan();

    bool OnInitDialog();  // once, when the page is made
    bool OnSetActive();   // each time the page is shown
    void OnBnClickedButtonScan();
    // Sends what the lists changed, with the "Update" progress dialog; nothing when nothing
    // differs.
    void OnBnClickedButtonUpdate();
    void OnBnClickedButtonTxSetup();  // "tx_setup": the Setup Ip dialog on the transmitters
    void OnBnClickedButtonRxSetup();  // "rx_setup": the same on the receivers

    void initListColumns();
    void initCListCtrl();
    void refreshCListCtrl();
    void initCmbModeList(const QString& name);

    bool isScanning() const;

    // The OK dialog titled "warning" with `text`, modal over this page.
    void showWarning(const QString& text);

  Q_SIGNALS:
    // The scan's final rebuild is done and the buttons are enabled again.
    void scanFinished();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
