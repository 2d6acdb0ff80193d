#include "vantery/features/pages/presentation/page_edit_autosave.h"

#include <algorithm>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/errors/app_exception.h"

namespace vantery::pages {

struct PageEditAutosave::Flight : QObject {
    Q_OBJECT
public:
    bool done = false;
Q_SIGNALS:
    void ended();
};

bool isTransientEditError(const std::exception_ptr &error) {
    if (!error) return true;
    return !AppException::from(error)->code().has_value();
}

PageEditAutosave::PageEditAutosave(CatchUp catchUp, IsDirty isDirty, Save save, QObject *parent)
    : PageSaveStateSource(parent), catchUp_(std::move(catchUp)), isDirty_(std::move(isDirty)), save_(std::move(save)) {
    for (QTimer *t : {&debounce_, &cap_, &retryTimer_}) {
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, [this] { autoFlush(); });
    }
    debounce_.setInterval(kDebounceMs);
    cap_.setInterval(kCapMs);
}

PageEditAutosave::~PageEditAutosave() {
    *alive_ = false;
}

void PageEditAutosave::setState(PageSaveState state, std::exception_ptr error) {
    if (disposed_) return;
    error_ = std::move(error);
    state_ = state;
    Q_EMIT saveStateChanged();
}

bool PageEditAutosave::busyOrUnsaved() const {
    if (state_ != PageSaveState::saved || inFlight_) return true;
    return isDirty_ && isDirty_();
}

void PageEditAutosave::changed() {
    if (disposed_ || state_ == PageSaveState::conflict || inFlight_) return;
    if (!isDirty_()) {
        debounce_.stop();
        cap_.stop();
        if (state_ == PageSaveState::pending || state_ == PageSaveState::failed) setState(PageSaveState::saved);
        return;
    }
    if (state_ == PageSaveState::offline) return;
    if (state_ != PageSaveState::pending) setState(PageSaveState::pending);
    debounce_.start();
    if (!cap_.isActive()) cap_.start();
}

void PageEditAutosave::autoFlush() {
    QCoro::Task<PageSaveState> run = flush(false, false);
    Q_UNUSED(run);
}

QCoro::Task<void> PageEditAutosave::waitInFlight() {
    std::weak_ptr<bool> alive = alive_;
    while (alive.lock() && inFlight_) {
        std::shared_ptr<Flight> flight = inFlight_;
        if (!flight->done) co_await nextSignal(flight.get(), &Flight::ended);
    }
}

QCoro::Task<PageSaveState> PageEditAutosave::flush(bool explicitFlush, bool untilSaved) {
    std::weak_ptr<bool> alive = alive_;
    if (disposed_) {
        const PageSaveState now = state_;
        co_return now;
    }
    if (explicitFlush && catchUp_) {
        QCoro::Task<void> caught = catchUp_();
        co_await std::move(caught);
        if (!alive.lock()) co_return PageSaveState::saved;
        if (disposed_) {
            const PageSaveState now = state_;
            co_return now;
        }
    }
    debounce_.stop();
    cap_.stop();
    if (explicitFlush) {
        retryTimer_.stop();
        retries_ = 0;
    }
    const int limit = untilSaved ? 4 : 1;
    int attempts = 0;
    bool isExplicit = explicitFlush;
    for (;;) {
        if (inFlight_) {
            QCoro::Task<void> wait = waitInFlight();
            co_await std::move(wait);
            if (!alive.lock()) co_return PageSaveState::saved;
            continue;
        }
        if (disposed_) break;
        if (!isDirty_()) {
            if (!(state_ == PageSaveState::conflict && !isExplicit)) setState(PageSaveState::saved);
            break;
        }
        if (!isExplicit && (state_ == PageSaveState::conflict || state_ == PageSaveState::failed)) {
            const PageSaveState now = state_;
            co_return now;
        }
        if (attempts == limit) break;
        debounce_.stop();
        cap_.stop();
        retryTimer_.stop();
        QCoro::Task<void> one = runOnce();
        co_await std::move(one);
        if (!alive.lock()) co_return PageSaveState::saved;
        if (state_ != PageSaveState::saved && state_ != PageSaveState::pending) {
            const PageSaveState now = state_;
            co_return now;
        }
        ++attempts;
        isExplicit = false;
    }
    const PageSaveState now = state_;
    co_return now;
}

QCoro::Task<void> PageEditAutosave::runOnce() {
    std::weak_ptr<bool> alive = alive_;
    auto flight = std::make_shared<Flight>();
    inFlight_ = flight;
    setState(PageSaveState::saving);
    EditSaveRun outcome;
    try {
        QCoro::Task<EditSaveRun> run = save_();
        outcome = co_await std::move(run);
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        outcome = EditSaveRun{isTransientEditError(e) ? EditSaveRunKind::offline : EditSaveRunKind::failed, e};
    }
    flight->done = true;
    if (!alive.lock()) {
        Q_EMIT flight->ended();
        co_return;
    }
    if (inFlight_ == flight) inFlight_.reset();
    if (!disposed_) {
        switch (outcome.kind) {
            case EditSaveRunKind::saved:
                retries_ = 0;
                if (isDirty_()) {
                    setState(PageSaveState::pending);
                    debounce_.start();
                } else {
                    setState(PageSaveState::saved);
                }
                break;
            case EditSaveRunKind::offline: {
                setState(PageSaveState::offline, outcome.error);
                const int delay = std::min(30, 2 << std::min(retries_, 4));
                ++retries_;
                retryTimer_.start(delay * 1000);
                break;
            }
            case EditSaveRunKind::conflict:
                setState(PageSaveState::conflict);
                break;
            case EditSaveRunKind::failed:
                setState(PageSaveState::failed, outcome.error);
                break;
        }
    }
    Q_EMIT flight->ended();
}

void PageEditAutosave::reset() {
    debounce_.stop();
    cap_.stop();
    retryTimer_.stop();
    retries_ = 0;
    setState(PageSaveState::saved);
}

void PageEditAutosave::dispose() {
    if (disposed_) return;
    debounce_.stop();
    cap_.stop();
    retryTimer_.stop();
    disposed_ = true;
}

}  // namespace vantery::pages

#include "page_edit_autosave.moc"
