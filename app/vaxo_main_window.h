// The main window: "Norvane Matrix Control center" with its two tabs and no button row.
#pragma once

#include <QDialog>

#include "vaxo_mode_store.h"

class QTabWidget;
class CVaxo_Control_CenterDlg;
class CVaxo_Control_CenterDlg_MODE;
class VAXO_Rx_SetupDlg;
class VAXO_Tx_SetupDlg;

class CMyPropertySheet : public QDialog {
    Q_OBJECT
  public:
    explicit CMyPropertySheet(QWidget* parent = nullptr, ZD_Xml_Parse modeStore = ZD_Xml_Parse());
    CVaxo_Control_CenterDlg* scanPage() const { return m_scanPage; }
    CVaxo_Control_CenterDlg_MODE* modePage() const { return m_modePage; }
    VAXO_Tx_SetupDlg* txSetupPage() const { return m_txSetup; }
    VAXO_Rx_SetupDlg* rxSetupPage() const { return m_rxSetup; }

    // Runs the Tx or Rx setup page as a modal dialog with the device of this MAC text shown
    // (none when the last scan no longer lists it).
    void openDeviceSetup(bool isTx, const QString& mac);
    QTabWidget* tabs() const { return m_tabs; }

    // Shows `text` in the OK dialog titled "warning" once the window is up (nothing when
    // empty): what start-up found wrong, told once instead of every scan coming back empty.
    void warnWhenShown(const QString& text);

    // Closing the window stops a running scan first, so that the program ends promptly.
    void done(int result) override;

  private:
    QTabWidget* m_tabs;
    CVaxo_Control_CenterDlg* m_scanPage;
    CVaxo_Control_CenterDlg_MODE* m_modePage;
    // Made with the window, never among its tabs: the scan page's "Device Setup…" opens them.
    VAXO_Tx_SetupDlg* m_txSetup;
    VAXO_Rx_SetupDlg* m_rxSetup;
};
