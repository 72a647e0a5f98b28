// "Update" with progress: the plan of the changed cells of the two device lists sent by the
// window's device session, one command after another in the plan's order, so the window keeps
// answering; Cancel stops after the command in flight.
#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <vector>

#include "control/vaxo_routing.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class VaxoUpdateDialog : public QDialog {
    Q_OBJECT
  public:
    // `plan` is what VaxoPlanUpdate made of the rows: what is sent, the count and the name of
    // the command in flight.
    VaxoUpdateDialog(QWidget* parent, tUpdatePlan plan);
    // Asks a running Update to stop after the command in flight.
    ~VaxoUpdateDialog() override;

    // Starts the Update and runs the dialog until the operator closes it after the end.
    int exec() override;

    bool isRunning() const { return m_running; }
    // The commands sent, with their results (complete once the Update has ended).
    const std::vector<tUpdateCommand>& commands() const { return m_commands; }
    // The text shown at the end: how many were accepted, each failure with its device's name
    // and its cause, and the skipped devices.
    QString summary() const;
    // The devices of the rows the plan skipped, in words (VaxoMissingDevicesNotice); shown from
    // the start and in the summary. Before exec().
    void setSkippedNotice(const QString& text);

    // Esc, the close box, Cancel: a running Update is asked to stop after the command in
    // flight and the dialog stays until it has; an ended one closes.
    void reject() override;

  Q_SIGNALS:
    // The Update has ended (all sent, or stopped): commands() and summary() are complete.
    void updateEnded();

  private:
    void showCommand(int ended);
    void finish(std::vector<tUpdateCommand> commands);
    void start();

    tUpdatePlan m_plan;
    std::vector<tUpdateCommand> m_planned;  // the plan's commands, in order
    std::vector<tUpdateCommand> m_commands;
    // Shared with the operation, which may still be ending when the dialog has gone.
    std::shared_ptr<tUpdateControl> m_control = std::make_shared<tUpdateControl>();
    bool m_started = false;
    bool m_running = false;
    bool m_stopAsked = false;
    // Commands ended, counted on the session's worker: a queued signal per command would keep
    // the user-interface thread waking for nothing on a fast network.
    std::shared_ptr<std::atomic<int>> m_ended = std::make_shared<std::atomic<int>>(0);

    QString m_skipped;
    QLabel* m_count;
    QLabel* m_device;
    QProgressBar* m_progress;
    QLabel* m_result;
    QPushButton* m_button;
    QTimer* m_tick;
};

// "tx 001A2B3C4D5E group 2": one command as the operator reads it.
QString VaxoUpdateCommandText(const tUpdateCommand& command);
