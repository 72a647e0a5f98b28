// "Rx Upgrade" and "Tx Upgrade": pick a firmware image and push it into one device, with a
// progress bar, a status line and a final result box.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/vaxo_device_actions.h"
#include "protocol/vaxo_upgrade.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// What both dialogs do: one row per image (path, "...", upgrade button), the upload as one
// operation of the window's session, and the progress sampled on the user-interface thread.
class VaxoUpgradeDialog : public QDialog {
    Q_OBJECT
  public:
    // Asks a running upload to stop; it ends between two exchanges, holding nothing of the
    // dialog.
    ~VaxoUpgradeDialog() override;

    void SetTargetIp(const uint8_t ip[4]);
    // The device as the confirmation names it and the versions it runs now; once set, an
    // upgrade button asks before anything is sent.
    void SetTargetDevice(const QString& title, const QString& versions);

    // True from an upgrade button's press until its result box has been closed.
    bool isUpgrading() const { return m_running; }

    // Esc and the close box: a running upload is asked to stop, which it does between two
    // exchanges; no result box comes up for it.
    void reject() override;

  Q_SIGNALS:
    // An upgrade has ended and its result box has been closed.
    void upgradeEnded();

  protected:
    struct ImageRow {
        const char* editId;
        const char* browseId;
        const char* upgradeId;
        const char* upgradeCaption;
        const char* filter;   // Qt's form: "Tx FW Files (*.pkg);;All Files (*.*)"
        const char* what;     // "receiver firmware", for screen readers and messages
        FirmwareImage image;  // what the upload names: a receiver's, a transmitter's, an encoder's
    };
    // `dots`: the busy text's longest run of dots.
    VaxoUpgradeDialog(QWidget* parent, const QString& title, const std::vector<ImageRow>& rows,
                      const char* barId, const char* statusId, int dots);

    // The file the operator picks with `filter`; empty when cancelled.
    virtual QString chooseFile(const QString& filter);

  private:
    struct Row {
        ImageRow desc;
        QLineEdit* edit;
        QPushButton* browse;
        QPushButton* upgrade;
        QString path;
        bool ready = false;  // a file that opened when it was chosen
    };
    struct Outcome {
        int32_t state = 0;
        QString problem;  // the image never left: why
        QString cause;    // why the device went unheard, when it did
    };
    // The image as read from its file; shared with the upload, which may outlive the dialog.
    struct Image {
        std::shared_ptr<const uint8_t[]> bytes;
        int32_t size = 0;
        QString problem;  // why it could not be read
    };

    void onBrowse(Row& row);
    void onUpgrade(Row& row);
    // The file has been read: the upload goes to the session after it.
    void upload(unsigned generation, const Image& image);
    void startMonitor(int32_t fileSize);
    void sample();
    void finish(const Outcome& outcome);
    void stopUpload();
    void setRunning(bool running);
    QString busyText();

    uint8_t m_targetIp[4] = {};
    QString m_targetTitle;  // empty: nothing to confirm with
    QString m_targetVersions;
    const int m_maxDots;
    std::vector<Row> m_rows;
    QProgressBar* m_bar;
    QLabel* m_status;
    QTimer* m_monitor;

    FirmwareImage m_image = FirmwareImage::Rx;
    int32_t m_fileSize = 0;
    int m_dots = 0;
    // The running upload's, written by it on the session's worker (its fields are atomic); each
    // upload has its own, as one stopped may still be ending when the next begins.
    std::shared_ptr<tUpgradeProgress> m_progress = std::make_shared<tUpgradeProgress>();
    bool m_running = false;
    bool m_uploadOut = false;  // from the press until the outcome is back
    // Tags what the session brings back, so that of an upload stopped by closing is dropped.
    unsigned m_generation = 0;
};

class CRxUpgradeDialog : public VaxoUpgradeDialog {
    Q_OBJECT
  public:
    explicit CRxUpgradeDialog(QWidget* parent = nullptr);
    ~CRxUpgradeDialog() override;
};

class CTxUpgradeDialog : public VaxoUpgradeDialog {
    Q_OBJECT
  public:
    explicit CTxUpgradeDialog(QWidget* parent = nullptr);
    ~CTxUpgradeDialog() override;
};
