// The window's side of the device session: the session's notifications as queued Qt signals,
// and work handed to its worker with the outcome brought back to the UI thread. Pages and
// dialogs start no thread of their own; they go through this.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "control/vaxo_device_session.h"

class VaxoSessionSignals : public QObject {
    Q_OBJECT
  public:
    // Listens to `session`, which must outlive this object.
    explicit VaxoSessionSignals(VaxoDeviceSession& session, QObject* parent = nullptr);
    ~VaxoSessionSignals() override;

    VaxoDeviceSession& session() { return m_session; }

    // Runs `work` on the session's worker after everything asked for before it. Then, on the
    // UI thread and only while `context` still exists, `done` is called with what `work`
    // returned (with nothing for a void `work`). When `work` throws, `failed` is called with
    // its message instead (and operationFailed is emitted, as for any operation that throws).
    // False, and nothing runs, when the session takes no more work.
    template <class Work, class Done>
    bool run(QObject* context, Work work, Done done,
             std::function<void(const QString&)> failed = {});

  Q_SIGNALS:
    void scanStarted(int seconds);
    // Each record of a scan as it is listed, in arrival order, once.
    void recordFound(const tDeviceInfo& record);
    void scanFinished(const VaxoScanResult& result);
    void commandDone(const tUpdateCommand& command);
    // Empty once nothing keeps the host from hearing the devices.
    void hostProblem(const QString& text);
    void operationFailed(const QString& what);

  private:
    class Forward;
    // Queues `call` to run on the UI thread (this object's).
    void deliver(std::function<void()> call);
    void tellFailed(const std::shared_ptr<QPointer<QObject>>& context,
                    std::function<void(const QString&)> failed, std::exception_ptr error);

    VaxoDeviceSession& m_session;
    std::unique_ptr<Forward> m_forward;
};

// The window's one session, on the process's protocol state, with its signals: made on first
// use (on the UI thread, once the application exists) and closed as the application ends.
VaxoSessionSignals& VaxoWindowSession();

template <class Work, class Done>
bool VaxoSessionSignals::run(QObject* context, Work work, Done done,
                             std::function<void(const QString&)> failed) {
    // Made and read on the UI thread only; the worker just carries it.
    auto guard = std::make_shared<QPointer<QObject>>(context);
    return m_session.submit([this, guard, work = std::move(work), done = std::move(done),
                             failed = std::move(failed)]() mutable {
        using Result = std::invoke_result_t<Work&>;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                deliver([guard, done = std::move(done)]() mutable {
                    if (*guard) done();
                });
            } else {
                Result result = work();
                deliver([guard, done = std::move(done), result = std::move(result)]() mutable {
                    if (*guard) done(std::move(result));
                });
            }
        } catch (...) {
            // The session traces it and tells every observer (operationFailed); the caller
            // hears of it here.
            tellFailed(guard, std::move(failed), std::current_exception());
            throw;
        }
    });
}
