/*
 * Carries a device session's notifications and results from its worker to the UI thread. Forward
 * is registered as the session's observer and re-emits each callback as a signal, turning
 * std::string into QString; calls handed to deliver() are posted to this object's event loop.
 * VaxoWindowSession() makes one session with its signals on first use, and a post routine closes
 * it when the application is destroyed.
 */
#include "widgets/vaxo_session_signals.h"

#include <QCoreApplication>
#include <QMetaObject>

Q_DECLARE_METATYPE(tDeviceInfo)
Q_DECLARE_METATYPE(VaxoScanResult)
Q_DECLARE_METATYPE(tUpdateCommand)

// Told on the session's worker; emitting from there makes each connection to a receiver on the
// UI thread a queued one.
class VaxoSessionSignals::Forward : public VaxoSessionObserver {
  public:
    explicit Forward(VaxoSessionSignals& to) : m_to(to) {}
    void scanStarted(int seconds) override { Q_EMIT m_to.scanStarted(seconds); }
    void recordFound(const tDeviceInfo& record) override { Q_EMIT m_to.recordFound(record); }
    void scanFinished(const VaxoScanResult& result) override { Q_EMIT m_to.scanFinished(result); }
    void commandDone(const tUpdateCommand& command) override { Q_EMIT m_to.commandDone(command); }
    void hostProblem(const std::string& text) override {
        Q_EMIT m_to.hostProblem(QString::fromStdString(text));
    }
    void operationFailed(const std::string& what) override {
        Q_EMIT m_to.operationFailed(QString::fromStdString(what));
    }

  private:
    VaxoSessionSignals& m_to;
};

VaxoSessionSignals::VaxoSessionSignals(VaxoDeviceSession& session, QObject* parent)
    : QObject(parent), m_session(session), m_forward(std::make_unique<Forward>(*this)) {
    // Queued signals copy their arguments through the metatype system. The types are registered
    // before addObserver(), since notifications can arrive from then on.
    qRegisterMetaType<tDeviceInfo>();
    qRegisterMetaType<VaxoScanResult>();
    qRegisterMetaType<tUpdateCommand>();
    m_session.addObserver(m_forward.get());
}

VaxoSessionSignals::~VaxoSessionSignals() {
    // Must happen before m_forward is destroyed, or the session would keep a dangling observer.
    m_session.removeObserver(m_forward.get());
}

void VaxoSessionSignals::deliver(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void VaxoSessionSignals::tellFailed(const std::shared_ptr<QPointer<QObject>>& context,
                                    std::function<void(const QString&)> failed,
                                    std::exception_ptr error) {
    if (!failed) return;
    QString text = QStringLiteral("unknown failure");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromStdString(e.what());
    } catch (...) {
    }
    // The QPointer is read when the call runs, not here, because the context may be deleted in
    // between.
    deliver([context, failed = std::move(failed), text] {
        if (*context) failed(text);
    });
}

namespace {

struct WindowSession {
    VaxoDeviceSession session;  // the process's own protocol state
    // Declared after the session and so destroyed before it: its destructor still needs a living
    // session to remove the observer from.
    VaxoSessionSignals forwarder{session};
};

WindowSession* g_windowSession = nullptr;

void CloseWindowSession() {
    // The worker ends (a scan in hand within its read slice) before the application's objects
    // go; the signals object goes first so nothing more is delivered.
    WindowSession* ending = g_windowSession;
    g_windowSession = nullptr;
    ending->session.close();
    delete ending;
}

}  // namespace

VaxoSessionSignals& VaxoWindowSession() {
    if (!g_windowSession) {
        g_windowSession = new WindowSession;
        qAddPostRoutine(CloseWindowSession);
    }
    return g_windowSession->forwarder;
}
