/*
 * Turns edits into saves through a small state machine. changed() arms a debounce and a cap timer,
 * their firing queues an automatic flush, and flush() runs runSave() in a loop, one run at a time,
 * sharing it through _inFlight. runSave() translates the owner's outcome into the next state and
 * arms whatever timer should follow. The object may be destroyed or disposed during any co_await,
 * so the coroutines hold a weak reference to _alive and check it before they touch a member again.
 */
#include "vantery/features/pages/application/editor/page_autosaver.h"

#include <QtCore/QMetaObject>
#include <algorithm>

namespace vantery::pages {

PageAutosaver::PageAutosaver(CatchUp catchUp, IsDirty isDirty, Save save, std::shared_ptr<TimerFactory> timers,
                             QObject *parent)
    : QObject(parent),
      _catchUp(std::move(catchUp)),
      _isDirty(std::move(isDirty)),
      _save(std::move(save)),
      _timers(std::move(timers)) {}

PageAutosaver::~PageAutosaver() { dispose(); }

// Stores the error before the signal, so a listener reads a matching pair. A call without an error
// clears the previous one.
void PageAutosaver::setState(PageSaveState state, std::exception_ptr error) {
    if (_disposed) {
        return;
    }
    _error = std::move(error);
    _state = state;
    Q_EMIT stateChanged();
}

void PageAutosaver::cancelTimers(bool retryToo) {
    _debounce.reset();
    _cap.reset();
    if (retryToo) {
        _retry.reset();
    }
}

// Allows a single save and drops the task, since the result shows in the state. Being queued on
// `this`, the call is discarded if the object is destroyed first.
void PageAutosaver::automaticFlush() {
    // Run on a later turn: the timer that fired may be replaced by the flush.
    QMetaObject::invokeMethod(
        this,
        [this] {
            auto task = flush(false, false);
            Q_UNUSED(task);
        },
        Qt::QueuedConnection);
}

void PageAutosaver::changed() {
    // Edits made during a save are not scheduled here; runSave() asks _isDirty() when it ends and
    // arms the debounce itself.
    if (_disposed || _state == PageSaveState::conflict || (_inFlight && !_inFlight.isDone())) {
        return;
    }
    // The edits were undone, so there is nothing to save and a pending or failed state goes back
    // to saved.
    if (!_isDirty()) {
        cancelTimers(false);
        if (_state == PageSaveState::pending || _state == PageSaveState::failed) {
            setState(PageSaveState::saved);
        }
        return;
    }
    if (_state == PageSaveState::offline) {
        return;  // the retry timer decides
    }
    if (_state != PageSaveState::pending) {
        setState(PageSaveState::pending);
    }
    // Each edit replaces the debounce but leaves a running cap alone. With an edit every second
    // from 0 s, the debounce keeps moving and the cap fires at 20 s.
    _debounce = _timers->oneShot(kDebounce, [this] { automaticFlush(); });
    if (!_cap || !_cap->isActive()) {
        _cap = _timers->oneShot(kCap, [this] { automaticFlush(); });
    }
}

QCoro::Task<PageSaveState> PageAutosaver::flush(bool explicitFlush, bool untilSaved) {
    const std::weak_ptr<bool> alive = _alive;
    PageSaveState last = _state;
    if (_disposed) {
        co_return last;
    }
    if (explicitFlush) {
        try {
            auto catching = _catchUp();
            co_await std::move(catching);
        } catch (...) {
            // The save below uses what is known.
        }
        // `last` is a local copy, so there is still a state to return once the object has gone.
        if (alive.expired()) co_return last;
        last = _state;
        if (_disposed) co_return last;
    }
    cancelTimers(false);
    if (explicitFlush) {
        _retry.reset();
        _retryCount = 0;
    }
    const int limit = untilSaved ? 4 : 1;
    int attempts = 0;
    bool isExplicit = explicitFlush;
    while (true) {
        // Another caller's run is waited out and everything is judged afresh; it does not count as
        // an attempt.
        if (_inFlight && !_inFlight.isDone()) {
            const SharedTask<bool> running = _inFlight;
            auto waiting = running.wait();
            co_await waiting;
            if (alive.expired()) co_return last;
            continue;
        }
        if (_disposed) break;
        if (!_isDirty()) {
            // Having nothing to save does not settle a conflict; only an explicit flush clears it.
            if (!(_state == PageSaveState::conflict && !isExplicit)) {
                setState(PageSaveState::saved);
            }
            break;
        }
        // A full disk is the one failure an automatic flush may try again; without this its retry
        // timer would fire to no effect.
        const bool waitsForSpace = _state == PageSaveState::failed && isDiskFullSaveError(_error);
        if (!isExplicit && (_state == PageSaveState::conflict || (_state == PageSaveState::failed && !waitsForSpace))) {
            last = _state;
            co_return last;
        }
        if (attempts == limit) break;
        // The retry goes too, as the coming run decides the next wait.
        cancelTimers(true);
        _inFlight = SharedTask<bool>::start(runSave());
        const SharedTask<bool> running = _inFlight;
        auto waiting = running.wait();
        co_await waiting;
        if (alive.expired()) co_return last;
        // Another flush may have started a newer run meanwhile, which must stay in place.
        if (_inFlight == running) _inFlight = {};
        if (_state != PageSaveState::saved && _state != PageSaveState::pending) {
            last = _state;
            co_return last;
        }
        ++attempts;
        // The explicit permission covers one run, so a later round can't save over a new conflict.
        isExplicit = false;
    }
    last = _state;
    co_return last;
}

QCoro::Task<bool> PageAutosaver::runSave() {
    const std::weak_ptr<bool> alive = _alive;
    setState(PageSaveState::saving);
    AutosaveRun run = AutosaveSaved{};
    try {
        auto saving = _save();
        run = co_await std::move(saving);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (isTransientSaveError(error)) {
            run = AutosaveOffline{error};
        } else {
            run = AutosaveFailed{error};
        }
    }
    // The owner's save has finished, but its outcome no longer changes any state.
    if (alive.expired() || _disposed) {
        co_return true;
    }
    if (std::holds_alternative<AutosaveSaved>(run)) {
        _retryCount = 0;
        if (_isDirty()) {
            setState(PageSaveState::pending);
            _debounce = _timers->oneShot(kDebounce, [this] { automaticFlush(); });
        } else {
            setState(PageSaveState::saved);
        }
    } else if (const auto *offline = std::get_if<AutosaveOffline>(&run)) {
        setState(PageSaveState::offline, offline->error);
        // Pauses run 2, 4, 8, 16, then 30 s: the shift stops at 4, where 2 << 4 = 32 is cut to 30.
        const int seconds = std::min(30, 2 << std::min(_retryCount, 4));
        ++_retryCount;
        _retry = _timers->oneShot(std::chrono::seconds(seconds), [this] { automaticFlush(); });
    } else if (std::holds_alternative<AutosaveConflict>(run)) {
        setState(PageSaveState::conflict);
    } else if (const auto *failed = std::get_if<AutosaveFailed>(&run)) {
        setState(PageSaveState::failed, failed->error);
        // A full disk is waited out by itself, not until the next key press.
        if (isDiskFullSaveError(failed->error)) {
            _retry = _timers->oneShot(kFullDiskRetry, [this] { automaticFlush(); });
        }
    }
    co_return true;
}

bool PageAutosaver::busyOrUnsaved() const {
    if (_state != PageSaveState::saved || (_inFlight && !_inFlight.isDone())) {
        return true;
    }
    return _isDirty();
}

// Does not ask _isDirty(), so busyOrUnsaved() stays true until the owner's own content counts as
// saved.
void PageAutosaver::reset() {
    cancelTimers(true);
    _retryCount = 0;
    setState(PageSaveState::saved);
}

// Leaves the state as it was and emits nothing; from here setState(), changed() and flush() do
// nothing.
void PageAutosaver::dispose() {
    if (_disposed) {
        return;
    }
    cancelTimers(true);
    _disposed = true;
}

}  // namespace vantery::pages
