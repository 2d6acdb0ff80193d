#pragma once

// Decides when an open editor saves by itself: 2 s after typing stops, at the latest 20 s
// after the first unsaved change; retries with growing pauses while offline; stops at a
// conflict or a hard failure until the owner flushes explicitly, a full disk excepted: that
// is tried again every few seconds. It knows nothing about pages: the owner gives it the three
// functions.

#include <QCoroTask>
#include <QtCore/QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "vantery/core/async/shared_task.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/pages/domain/editor/autosave_run.h"
#include "vantery/features/pages/domain/page_save_state.h"

namespace vantery::pages {

class PageAutosaver : public QObject {
    Q_OBJECT
public:
    using CatchUp = std::function<QCoro::Task<void>()>;
    using IsDirty = std::function<bool()>;
    using Save = std::function<QCoro::Task<AutosaveRun>()>;

    static constexpr std::chrono::milliseconds kDebounce{2000};
    static constexpr std::chrono::milliseconds kCap{20000};
    static constexpr std::chrono::milliseconds kFullDiskRetry{3000};

    PageAutosaver(CatchUp catchUp, IsDirty isDirty, Save save,
                  std::shared_ptr<TimerFactory> timers = systemTimerFactory(), QObject *parent = nullptr);
    ~PageAutosaver() override;

    // The owner calls this after every edit.
    void changed();
    // Saves what is unsaved: an explicit flush first catches up with the page and also saves
    // over a conflict or a failure once; untilSaved allows up to 4 runs when typing goes on
    // during each save. Gives the state reached.
    QCoro::Task<PageSaveState> flush(bool explicitFlush = false, bool untilSaved = true);
    // Not saved, or a save running, or unsaved edits.
    bool busyOrUnsaved() const;
    // Back to saved with no timers (after the owner took the server's content).
    void reset();
    void dispose();

    PageSaveState state() const { return _state; }
    // The error of the last offline or failed outcome.
    std::exception_ptr error() const { return _error; }
    // The save run in progress, or an empty task (await `.wait()`).
    SharedTask<bool> inFlight() const { return _inFlight; }
    bool disposed() const { return _disposed; }

Q_SIGNALS:
    // Every state change, also one to the same state.
    void stateChanged();

private:
    void setState(PageSaveState state, std::exception_ptr error = nullptr);
    void cancelTimers(bool retryToo);
    void automaticFlush();
    QCoro::Task<bool> runSave();

    CatchUp _catchUp;
    IsDirty _isDirty;
    Save _save;
    std::shared_ptr<TimerFactory> _timers;
    PageSaveState _state = PageSaveState::saved;
    std::exception_ptr _error;
    std::unique_ptr<Timer> _debounce;
    std::unique_ptr<Timer> _cap;
    std::unique_ptr<Timer> _retry;
    SharedTask<bool> _inFlight;
    int _retryCount = 0;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::pages
