// What the transmitter and receiver setup pages share: the once-a-second status poll, the
// Reboot and Factory Reset workers with their countdown captions, and the ownership of those
// workers. Workers never touch a widget; they post to the page, which drops the posts of a
// worker it has stopped since.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class QLabel;
class QPushButton;

// One owned thread that can be asked to stop; its waits end at once when it is.
class VaxoPageWorker {
  public:
    VaxoPageWorker() = default;
    ~VaxoPageWorker() { stop(); }
    VaxoPageWorker(const VaxoPageWorker&) = delete;
    VaxoPageWorker& operator=(const VaxoPageWorker&) = delete;

    // Stops and joins a previous run first. `body` gets this worker for its waits.
    void start(std::function<void(VaxoPageWorker&)> body);
    // Asks the run to stop and waits for it to end.
    void stop();
    bool running() const { return m_running.load(); }
    // Waits `ms`; false when a stop was asked (before or during the wait).
    bool wait(int ms);
    bool stopAsked() const { return m_stop.load(); }

  private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

// The texts 1065/1061/1063 (and their receiver twins) as the poll last showed them.
struct tSetupPageStatus {
    int lanStatus = 0;
    int videoLock = 0;
    int hdcp = 0;
    uint8_t txIp[4] = {};  // receivers only
};

// Accepts two hexadecimal digits per byte, either case; anything else counts as 0.
int HexCharToValue(char c);
// Six bytes from the MAC edit's text; missing characters count as 0.
void MacFromHexText(const QString& text, uint8_t mac[6]);

class VaxoSetupPageBase : public QDialog {
    Q_OBJECT
  public:
    ~VaxoSetupPageBase() override;

    // How long a factory-reset device may take to bring its link back before the page gives
    // up, and the step of the countdowns and of the poll. Tests shorten them.
    static constexpr int kLinkWaitLimitMs = 5 * 60 * 1000;
    static void SetLinkWaitLimitMs(int ms);
    static void SetTickMs(int ms);
    static int TickMs();

    // Stops the status poll and the reboot / factory-reset worker, joined. Update runs on the
    // user-interface thread, so none is in progress when this runs from an event.
    virtual void StopWorkers();
    void StopStatusPolling();
    void StartStatusPolling();
    bool IsStatusPolling() const { return m_poll.running(); }
    bool IsActionRunning() const { return m_action.running(); }

    // Enter does nothing; Cancel, Esc and the close box stop every worker before closing.
    void accept() override;
    void reject() override;

    // Why the last step failed, or what the page waits for; empty when all went well.
    QString StatusLine() const;

  Q_SIGNALS:
    void statusPolled();       // a poll pass has been shown
    void rebootEnded();        // the countdown has ended and the poll runs again
    void factoryResetEnded();  // the device is back (or the page gave up) and the poll runs

  protected:
    struct Controls {
        QWidget* deviceCombo;  // held still while a reboot or factory reset runs
        QPushButton* update;
        QPushButton* reboot;
        QPushButton* upgrade;
        QPushButton* factoryReset;
        QLabel* lanStatus;
        QLabel* videoLock;
        QLabel* hdcp;
    };
    explicit VaxoSetupPageBase(QWidget* parent);
    // After building the controls. `statusLine` sits at the page's foot.
    void BindControls(const Controls& controls, QLabel* statusLine);

    // Worker thread: the commands of the device kind. Each returns 0 or negative.
    virtual int QueryStatus(const uint8_t ip[4], tSetupPageStatus* status) const = 0;
    virtual int QueryLink(const uint8_t ip[4], int* link) const = 0;
    virtual int SendReboot(const uint8_t ip[4]) const = 0;
    virtual int SendFactoryReset(const uint8_t ip[4]) const = 0;

    // User-interface thread.
    virtual bool SelectedIp(uint8_t ip[4]) const = 0;  // false: no device shown
    virtual void ShowStatus(const tSetupPageStatus& status, const tSetupPageStatus& shown);
    virtual void ResetStatusTexts();
    virtual void AfterRebootCountdown() {}  // before the poll restarts
    virtual void AfterFactoryReset() = 0;   // the link is back: read and show
    void SetActionButtonsEnabled(bool enabled);
    void SetStatusLine(const QString& text);

    void OnReboot();
    void OnFactoryReset();

    std::atomic<int> m_updateCount{0};

  private:
    // Joins the reboot / factory-reset worker (cut short if it still runs) and puts the
    // captions and the device choice back.
    void EndAction();
    void StartAction(QPushButton* button, const QString& caption, bool reset);
    // Runs `apply` on this thread unless the poll or action it came from has been stopped.
    void Post(int generation, std::function<void()> apply);

    Controls m_c{};
    QLabel* m_statusLine = nullptr;
    tSetupPageStatus m_shown;
    VaxoPageWorker m_poll;
    VaxoPageWorker m_action;
    int m_generation = 0;  // user-interface thread only; stale posts compare unequal
};
