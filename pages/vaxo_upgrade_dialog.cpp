#include "pages/vaxo_upgrade_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "pages/vaxo_setup_page_base.h"
#include "protocol/vaxo_error.h"
#include "widgets/vaxo_dialogs.h"
#include "widgets/vaxo_session_signals.h"
#include "widgets/vaxo_value_text.h"

namespace {

// Each tick during the upgrading phase also advances the busy text by one dot, so this sets its
// pace too.
constexpr int kMonitorIntervalMs = 500;

// Serves the receiver's row as well as the transmitter's.
const char kTxFilter[] = "Tx FW Files (*.pkg);;All Files (*.*)";
const char kEncoderFilter[] = "Encoder FW Files (*.bin);;All Files (*.*)";

// Reads the whole file into memory; on failure says why and leaves `image` empty.
QString LoadImage(const QString& path, std::unique_ptr<uint8_t[]>& image, int32_t& size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("The firmware file \"%1\" cannot be opened: %2.")
            .arg(path, file.errorString());
    }
    const qint64 length = file.size();
    // Sizes and positions are int32_t from here on, so the length is checked before the cast that
    // would cut it.
    if (length > std::numeric_limits<int32_t>::max()) {
        return QStringLiteral("The firmware file \"%1\" is too large: %2 bytes, at most %3.")
            .arg(path)
            .arg(length)
            .arg(std::numeric_limits<int32_t>::max());
    }
    size = static_cast<int32_t>(length);
    // The nothrow form turns a failed allocation into a message; an exception leaving the worker's
    // function would end the program.
    image.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!image) {
        return QStringLiteral(
                   "There is not enough memory to hold the firmware file \"%1\" (%2 "
                   "bytes).")
            .arg(path)
            .arg(size);
    }
    // A short read counts as a failure too, so a partly filled image is not sent.
    if (file.read(reinterpret_cast<char*>(image.get()), size) != size) {
        image.reset();
        return QStringLiteral("The firmware file \"%1\" cannot be read: %2.")
            .arg(path, file.errorString());
    }
    return QString();
}

}  // namespace

VaxoUpgradeDialog::VaxoUpgradeDialog(QWidget* parent, const QString& title,
                                     const std::vector<ImageRow>& rows, const char* barId,
                                     const char* statusId, int dots)
    : QDialog(parent),
      m_maxDots(dots),
      m_bar(new QProgressBar(this)),
      m_status(new QLabel(this)),
      m_monitor(new QTimer(this)) {
    setWindowTitle(title);

    auto* grid = new QGridLayout;
    for (const ImageRow& desc : rows) {
        Row row{desc,
                new QLineEdit(this),
                new QPushButton(QStringLiteral("..."), this),
                new QPushButton(QString::fromLatin1(desc.upgradeCaption), this),
                QString(),
                false};
        const QString what = QString::fromLatin1(desc.what);
        row.edit->setObjectName(QString::fromLatin1(desc.editId));
        // Only a chosen file is uploaded: the path is shown, not typed.
        row.edit->setReadOnly(true);
        row.edit->setAccessibleName(what.left(1).toUpper() + what.mid(1) + QStringLiteral(" file"));
        row.browse->setObjectName(QString::fromLatin1(desc.browseId));
        row.browse->setAccessibleName(QStringLiteral("Choose the %1 file").arg(what));
        row.browse->setMaximumWidth(row.browse->fontMetrics().averageCharWidth() * 6);
        row.upgrade->setObjectName(QString::fromLatin1(desc.upgradeId));
        row.upgrade->setEnabled(false);
        for (QPushButton* button : {row.browse, row.upgrade}) button->setAutoDefault(false);
        const int line = static_cast<int>(m_rows.size());
        grid->addWidget(row.edit, line, 0);
        grid->addWidget(row.browse, line, 1);
        grid->addWidget(row.upgrade, line, 2);
        const size_t index = m_rows.size();
        connect(row.browse, &QPushButton::clicked, this,
                [this, index] { onBrowse(m_rows[index]); });
        connect(row.upgrade, &QPushButton::clicked, this,
                [this, index] { onUpgrade(m_rows[index]); });
        m_rows.push_back(row);
    }
    grid->setColumnStretch(0, 1);

    m_bar->setObjectName(QString::fromLatin1(barId));
    m_bar->setAccessibleName(QStringLiteral("Upload progress"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_status->setObjectName(QString::fromLatin1(statusId));
    VaxoMarkValueText(m_status, QStringLiteral("Status"));
    m_status->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_bar);
    layout->addWidget(m_status);
    setMinimumWidth(m_status->fontMetrics().averageCharWidth() * 70);
    VaxoFixDialogSize(this);

    m_monitor->setInterval(kMonitorIntervalMs);
    connect(m_monitor, &QTimer::timeout, this, [this] { sample(); });
}

// A std::thread destroyed while joinable ends the program, and the worker uses this object until
// it returns. The child widgets still exist here, so stopUpload() can reset them.
VaxoUpgradeDialog::~VaxoUpgradeDialog() {
    stopUpload();
}

void VaxoUpgradeDialog::SetTargetIp(const uint8_t ip[4]) {
    std::memcpy(m_targetIp, ip, 4);
}

QString VaxoUpgradeDialog::chooseFile(const QString& filter) {
    return QFileDialog::getOpenFileName(this, QString(), QString(), filter);
}

void VaxoUpgradeDialog::onBrowse(Row& row) {
    const QString path = chooseFile(QString::fromLatin1(row.desc.filter));
    // A cancelled choice keeps the earlier file and its button state.
    if (path.isEmpty()) return;
    row.path = path;
    // A quick look now; the upload reads the file again when it starts.
    QFile file(path);
    // Kept in the row because setRunning() needs it to restore the button after an upload.
    row.ready = file.open(QIODevice::ReadOnly);
    row.upgrade->setEnabled(row.ready);
    row.edit->setText(path);
    if (!row.ready) {
        QMessageBox::warning(
            this, windowTitle(),
            QStringLiteral("The file \"%1\" cannot be opened: %2.").arg(path, file.errorString()));
    }
}

void VaxoUpgradeDialog::SetTargetDevice(const QString& title, const QString& versions) {
    m_targetTitle = title;
    m_targetVersions = versions;
}

void VaxoUpgradeDialog::onUpgrade(Row& row) {
    if (m_running) return;
    if (!m_targetTitle.isEmpty() &&
        !VaxoConfirmBox(this, QStringLiteral("%1, now running %2, is upgraded with the %3 file "
                                             "%4.")
                                  .arg(m_targetTitle, m_targetVersions,
                                       QString::fromLatin1(row.desc.what), row.path)))
        return;
    m_image = row.desc.image;
    m_progress = std::make_shared<tUpgradeProgress>();
    m_progress->state = VAXO_UPGRADE_UPLOADING;
    setRunning(true);
    m_uploadOut = true;

    const unsigned generation = ++m_generation;
    // The file is read on the session's worker too, keeping a large image's read off this
    // thread.
    const bool queued = VaxoWindowSession().run(
        this,
        [path = row.path] {
            Image image;
            std::unique_ptr<uint8_t[]> bytes;
            image.problem = LoadImage(path, bytes, image.size);
            image.bytes = std::move(bytes);
            return image;
        },
        [this, generation](const Image& image) {
            if (generation != m_generation) return;
            if (!image.problem.isEmpty()) {
                Outcome outcome;
                outcome.problem = image.problem;
                finish(outcome);
                return;
            }
            upload(generation, image);
        },
        [this, generation](const QString& what) {
            if (generation != m_generation) return;
            Outcome outcome;
            outcome.problem = what;
            finish(outcome);
        });
    if (!queued) stopUpload();
}

void VaxoUpgradeDialog::upload(unsigned generation, const Image& image) {
    startMonitor(image.size);
    std::array<uint8_t, 4> target;
    std::memcpy(target.data(), m_targetIp, 4);
    // Only what outlives the dialog: the image, the progress and plain values.
    VaxoSessionSignals& window = VaxoWindowSession();
    VaxoDeviceSession* session = &window.session();
    const bool queued = window.run(
        this,
        [session, image, progress = m_progress, target, kind = m_image] {
            session->upgrade(target.data(), kind, image.bytes.get(), image.size, progress.get());
            Outcome outcome;
            outcome.state = progress->state.load();
            if (outcome.state == VAXO_UPGRADE_UPLOAD_FAILED ||
                outcome.state == VAXO_UPGRADE_NO_RESPONSE)
                outcome.cause = QString::fromUtf8(VaxoLastErrorText());
            return outcome;
        },
        [this, generation](const Outcome& outcome) {
            if (generation == m_generation) finish(outcome);
        },
        [this, generation](const QString& what) {
            if (generation != m_generation) return;
            Outcome outcome;
            outcome.state = VAXO_UPGRADE_UPLOAD_FAILED;
            outcome.cause = what;
            finish(outcome);
        });
    if (!queued) stopUpload();
}

void VaxoUpgradeDialog::startMonitor(int32_t fileSize) {
    m_fileSize = fileSize;
    m_dots = 0;
    m_bar->setRange(0, m_fileSize);
    // Shows the first status at once instead of after the first interval.
    sample();
    m_monitor->start();
}

void VaxoUpgradeDialog::sample() {
    m_bar->setValue(m_progress->position.load());
    // The final states are shown once the upload has returned, by finish().
    switch (m_progress->state.load()) {
        case VAXO_UPGRADE_UPLOADING:
            m_status->setText(
                QStringLiteral("Uploading - (%1 Byte)").arg(m_progress->position.load()));
            break;
        case VAXO_UPGRADE_UPGRADING:
            m_status->setText(busyText());
            break;
        default:
            break;
    }
}

// Uses the dot count before advancing it. With a maximum of 9 the texts run from no dots to nine
// and start over: ten texts, about 5 seconds at 500 ms each.
QString VaxoUpgradeDialog::busyText() {
    const QString text = QStringLiteral("Upgrading") + QString(m_dots, QLatin1Char('.'));
    m_dots = m_dots == m_maxDots ? 0 : m_dots + 1;
    return text;
}

void VaxoUpgradeDialog::finish(const Outcome& outcome) {
    m_uploadOut = false;
    m_monitor->stop();

    // No owner window: the box outlives the dialog should the dialog go while it is up.
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Upgrade Result"));
    if (!outcome.problem.isEmpty()) {
        box.setIcon(QMessageBox::Critical);
        box.setText(outcome.problem + QStringLiteral(" Nothing was sent."));
    } else {
        m_bar->setValue(m_progress->position.load());
        const char* text = VaxoUpgradeStateText(outcome.state);
        box.setIcon(outcome.state == VAXO_UPGRADE_SUCCESS ? QMessageBox::Information
                                                          : QMessageBox::Critical);
        box.setText(text ? QString::fromLatin1(text)
                         : QStringLiteral("Firmware Upload Is Failed! The device answered code %1.")
                               .arg(outcome.state));
        // The cause names the device by its address; the operator knows it by name and MAC.
        box.setInformativeText(outcome.cause.isEmpty() || m_targetTitle.isEmpty()
                                   ? outcome.cause
                                   : m_targetTitle + QStringLiteral(": ") + outcome.cause);
    }
    const QPointer<VaxoUpgradeDialog> alive(this);
    box.exec();
    if (!alive) return;
    m_bar->setValue(0);
    m_status->clear();
    setRunning(false);
    Q_EMIT upgradeEnded();
}

void VaxoUpgradeDialog::reject() {
    stopUpload();
    QDialog::reject();
}

void VaxoUpgradeDialog::stopUpload() {
    if (!m_uploadOut) return;
    m_uploadOut = false;
    // The upload checks the request between two exchanges; what it brings back then is
    // dropped.
    VaxoRequestUpgradeStop(m_progress.get());
    ++m_generation;
    m_monitor->stop();
    m_bar->setValue(0);
    m_status->clear();
    setRunning(false);
}

void VaxoUpgradeDialog::setRunning(bool running) {
    m_running = running;
    // One upload at a time: the bar and the status line follow one.
    for (Row& row : m_rows) {
        row.browse->setEnabled(!running);
        row.upgrade->setEnabled(!running && row.ready);
    }
}

CRxUpgradeDialog::CRxUpgradeDialog(QWidget* parent)
    : VaxoUpgradeDialog(parent, QStringLiteral("Rx Upgrade"),
                        {{"1117", "1118", "1119", "Upgrade Rx FW", kTxFilter, "receiver firmware",
                          FirmwareImage::Rx}},
                        "1120", "1121", 17) {}

CRxUpgradeDialog::~CRxUpgradeDialog() = default;

CTxUpgradeDialog::CTxUpgradeDialog(QWidget* parent)
    : VaxoUpgradeDialog(parent, QStringLiteral("Tx Upgrade"),
                        {{"1098", "1101", "1103", "Upgrade Tx FW", kTxFilter,
                          "transmitter firmware", FirmwareImage::Tx},
                         {"1099", "1100", "1104", "Upgrade Encoder FW", kEncoderFilter,
                          "encoder firmware", FirmwareImage::Encoder}},
                        "1110", "1122", 9) {}

CTxUpgradeDialog::~CTxUpgradeDialog() = default;
