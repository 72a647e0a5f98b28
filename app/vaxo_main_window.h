// The main window: "Norvane Matrix Control center" with its two tabs and no button row.
#pragma once

#include <QDialog>
#include <QSize>

#include "presets/vaxo_mode_store.h"

class QScrollArea;
class QSettings;
class QTabWidget;
class VaxoStatusLine;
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
    // What start-up found wrong with the host: told once in the "warning" box when the window
    // is up, and kept on the status line.
    void reportStartupHost(bool adapterChosen);

    VaxoStatusLine* statusLine() const { return m_status; }

    // The size the window opens at when nothing is remembered: the template's.
    QSize defaultSize() const;
    // Opens at the size remembered in `settings` (else the default), never larger than the
    // screen's available area; the tabs scroll when the window is smaller than they need.
    void restoreWindowSize(QSettings& settings);
    void saveWindowSize(QSettings& settings) const;
    // The largest window size up to `wanted` whose frame fits in `available`.
    static QSize FitToScreen(QSize wanted, QSize available);

    // Closing the window stops a running scan first, so that the program ends promptly.
    void done(int result) override;

  protected:
    // Enter and Esc do nothing on the window: only the close box ends the program, and no
    // button of a page is a default one.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void showHost();

    QTabWidget* m_tabs;
    QScrollArea* m_scroll;
    VaxoStatusLine* m_status;
    bool m_tabsMeasured = false;
    CVaxo_Control_CenterDlg* m_scanPage;
    CVaxo_Control_CenterDlg_MODE* m_modePage;
    // Made with the window, never among its tabs: the scan page's "Device Setup…" opens them.
    VAXO_Tx_SetupDlg* m_txSetup;
    VAXO_Rx_SetupDlg* m_rxSetup;
};
