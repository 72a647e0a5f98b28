#include "widgets/vaxo_update_dialog.h"

#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "widgets/vaxo_dialogs.h"
#include "widgets/vaxo_session_signals.h"

// All four values go in through one arg() call, so a "%1" inside a value is not taken for a
// placeholder.
QString VaxoUpdateCommandText(const tUpdateCommand& command) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(command.tx ? QStringLiteral("tx") : QStringLiteral("rx"),
             QString::fromStdString(command.mac),
             QString::fromLatin1(VaxoUpdateFieldName(command.field)),
             QString::fromUtf8(command.value.data(), static_cast<int>(command.value.size())));
}

VaxoUpdateDialog::VaxoUpdateDialog(QWidget* parent, tUpdatePlan plan)
    : QDialog(parent),
      m_plan(std::move(plan)),
      m_planned(m_plan.commands()),
      m_count(new QLabel(this)),
      m_device(new QLabel(this)),
      m_progress(new QProgressBar(this)),
      m_result(new QLabel(this)),
      m_button(new QPushButton(QStringLiteral("Cancel"), this)),
      m_tick(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Update"));
    setModal(true);
    m_count->setObjectName(QStringLiteral("count"));
    m_device->setObjectName(QStringLiteral("device"));
    m_result->setObjectName(QStringLiteral("result"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->hide();
    m_progress->setRange(0, static_cast<int>(m_planned.size()));
    m_progress->setAccessibleName(QStringLiteral("Update progress"));
    m_button->setObjectName(QStringLiteral("button"));
    m_button->setAutoDefault(false);
    connect(m_button, &QPushButton::clicked, this, &VaxoUpdateDialog::reject);
    // The display follows the count a few dozen times a second: a repaint per command would
    // keep the user-interface thread busy for nothing on a fast network.
    m_tick->setInterval(40);
    connect(m_tick, &QTimer::timeout, this, [this] { showCommand(m_ended->load()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_count);
    layout->addWidget(m_device);
    layout->addWidget(m_progress);
    layout->addWidget(m_result);
    layout->addWidget(m_button, 0, Qt::AlignRight);
    setMinimumWidth(m_count->fontMetrics().averageCharWidth() * 56);
    showCommand(0);
    VaxoFixDialogSize(this);
}

VaxoUpdateDialog::~VaxoUpdateDialog() {
    VaxoRequestUpdateStop(m_control.get());
}

int VaxoUpdateDialog::exec() {
    start();
    return QDialog::exec();
}

void VaxoUpdateDialog::start() {
    if (m_started) return;
    m_started = m_running = true;
    m_tick->start();
    VaxoSessionSignals& window = VaxoWindowSession();
    VaxoDeviceSession* session = &window.session();
    const bool queued = window.run(
        this,
        [session, plan = m_plan, control = m_control, ended = m_ended] {
            return session->executeUpdate(plan, control.get(),
                                          [ended](const tUpdateCommand&) { ended->fetch_add(1); });
        },
        [this](std::vector<tUpdateCommand> commands) { finish(std::move(commands)); },
        [this](const QString&) { finish({}); });
    if (!queued) finish({});
}

void VaxoUpdateDialog::showCommand(int ended) {
    const int total = static_cast<int>(m_planned.size());
    m_progress->setValue(ended);
    if (ended >= total) return;
    m_count->setText(QStringLiteral("Command %1 of %2").arg(ended + 1).arg(total));
    m_device->setText(QStringLiteral("Writing: %1")
                          .arg(VaxoUpdateCommandText(m_planned[static_cast<size_t>(ended)])));
}

void VaxoUpdateDialog::finish(std::vector<tUpdateCommand> commands) {
    m_commands = std::move(commands);
    m_running = false;
    m_tick->stop();
    m_progress->setValue(static_cast<int>(m_commands.size()));
    m_count->setText(m_stopAsked ? QStringLiteral("Update stopped")
                                 : QStringLiteral("Update finished"));
    m_device->hide();
    m_result->setText(summary());
    m_result->show();
    m_button->setText(QStringLiteral("Close"));
    m_button->setEnabled(true);
    m_button->setDefault(true);
    m_button->setFocus(Qt::OtherFocusReason);
    Q_EMIT updateEnded();
}

void VaxoUpdateDialog::setSkippedNotice(const QString& text) {
    m_skipped = text;
    m_result->setText(text);
    m_result->setVisible(!text.isEmpty());
    VaxoFixDialogSize(this);
}

QString VaxoUpdateDialog::summary() const {
    // A failure names its device by name beside the MAC the command carries.
    QHash<QString, QString> names;
    for (const tUpdateStep& step : m_plan.steps)
        names.insert(QString::fromStdString((step.tx ? "tx" : "rx") + step.row.mac),
                     QString::fromStdString(step.row.name));
    int accepted = 0;
    QStringList failures;
    for (const tUpdateCommand& command : m_commands) {
        if (command.result >= 0) {
            ++accepted;
        } else {
            const QString name =
                names.value(QString::fromStdString((command.tx ? "tx" : "rx") + command.mac));
            failures << QStringLiteral("%1%2: %3")
                            .arg(name.isEmpty() ? QString() : name + QStringLiteral(", "),
                                 VaxoUpdateCommandText(command),
                                 command.cause.empty() ? QStringLiteral("failed")
                                                       : QString::fromStdString(command.cause));
        }
    }
    const int total = static_cast<int>(m_planned.size());
    const int sent = static_cast<int>(m_commands.size());
    QString text = total == 0
                       ? QStringLiteral("Nothing to send.")
                       : QStringLiteral("%1 of %2 commands accepted.").arg(accepted).arg(total);
    if (sent < total)
        text +=
            QStringLiteral(" Stopped: %1 not sent; the next Update sends them.").arg(total - sent);
    if (!failures.isEmpty())
        text += QStringLiteral("\nFailed (the next Update sends them again):\n") +
                failures.join(QLatin1Char('\n'));
    if (!m_skipped.isEmpty()) text += u'\n' + m_skipped;
    return text;
}

void VaxoUpdateDialog::reject() {
    if (!m_running) {
        QDialog::reject();
        return;
    }
    if (m_stopAsked) return;
    m_stopAsked = true;
    VaxoRequestUpdateStop(m_control.get());
    m_button->setEnabled(false);
    m_count->setText(QStringLiteral("Stopping after the command in flight..."));
}
