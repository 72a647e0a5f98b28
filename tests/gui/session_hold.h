// Holds the window session's one worker busy, as a long scan in hand does, so a test can see
// what pages and dialogs ask of the session meanwhile.
#pragma once

#include <future>
#include <memory>

#include "widgets/vaxo_session_signals.h"

class SessionHold {
  public:
    // Returns once the worker is inside the hold: whatever it ran before has ended.
    SessionHold() {
        std::shared_future<void> released = m_release.get_future().share();
        std::promise<void> started;
        std::future<void> inside = started.get_future();
        VaxoWindowSession().session().submit(
            [released, started = std::make_shared<std::promise<void>>(std::move(started))] {
                started->set_value();
                released.wait();
            });
        inside.wait();
    }
    ~SessionHold() { release(); }
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;

    // Lets the worker go on; it then runs what was queued behind the hold.
    void release() {
        if (m_released) return;
        m_released = true;
        m_release.set_value();
    }

  private:
    std::promise<void> m_release;
    bool m_released = false;
};

// Waits until the session has run everything asked of it so far.
inline void DrainSession() {
    VaxoWindowSession().session().call([] {});
}
