/*
 * Fits an editor's save function to PageAutosaver. runOf turns the kind of a finished EditSaveRun
 * into the autosaver's own result type, carrying the error along for failed and offline, and the
 * autosaver's state changes are passed on as the save-state source's signal.
 */
#include "vantery/features/pages/presentation/page_edit_autosave.h"

#include "vantery/features/pages/domain/editor/autosave_run.h"

namespace vantery::pages {

bool isTransientEditError(const std::exception_ptr &error) {
    return !error || isTransientSaveError(error);
}

namespace {

QCoro::Task<AutosaveRun> runOf(PageEditAutosave::Save save) {
    auto saving = save();
    const EditSaveRun run = co_await std::move(saving);
    switch (run.kind) {
        case EditSaveRunKind::saved: co_return AutosaveSaved{};
        case EditSaveRunKind::conflict: co_return AutosaveConflict{};
        case EditSaveRunKind::failed: co_return AutosaveFailed{run.error};
        case EditSaveRunKind::offline: co_return AutosaveOffline{run.error};
    }
    co_return AutosaveSaved{};
}

}  // namespace

PageEditAutosave::PageEditAutosave(CatchUp catchUp, IsDirty isDirty, Save save, QObject *parent)
    : PageSaveStateSource(parent) {
    // runOf takes the function by value, so a run's coroutine frame owns a copy while it is
    // suspended.
    PageAutosaver::Save run = [save = std::move(save)] { return runOf(save); };
    autosaver_ = std::make_unique<PageAutosaver>(std::move(catchUp), std::move(isDirty), std::move(run));
    connect(autosaver_.get(), &PageAutosaver::stateChanged, this, &PageSaveStateSource::saveStateChanged);
}

PageEditAutosave::~PageEditAutosave() {
    *alive_ = false;
}

QCoro::Task<PageSaveState> PageEditAutosave::flush(bool explicitFlush, bool untilSaved) {
    auto flushing = autosaver_->flush(explicitFlush, untilSaved);
    const PageSaveState state = co_await std::move(flushing);
    co_return state;
}

QCoro::Task<void> PageEditAutosave::waitInFlight() {
    // Holds no ownership: once this object is destroyed the pointer expires, and the loop ends
    // without touching autosaver_. After a wait it looks again, since another save may have
    // started meanwhile.
    const std::weak_ptr<bool> alive = alive_;
    while (!alive.expired()) {
        const SharedTask<bool> running = autosaver_->inFlight();
        if (!running || running.isDone()) co_return;
        auto waiting = running.wait();
        co_await waiting;
    }
}

}  // namespace vantery::pages
