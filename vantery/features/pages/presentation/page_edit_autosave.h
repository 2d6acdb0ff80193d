#pragma once

// The autosave of an open page edit as the save status reads it: the editor's autosaver
// (2 s after typing stops, at the latest 20 s after the first unsaved change, offline retries,
// stopping at a conflict or a refusal until the user acts) with its state as a save-state source.

#include <QCoroTask>
#include <exception>
#include <functional>
#include <memory>

#include "vantery/features/pages/application/editor/page_autosaver.h"
#include "vantery/features/pages/presentation/page_save_status.h"

namespace vantery::pages {

enum class EditSaveRunKind { saved, conflict, failed, offline };
struct EditSaveRun {
    EditSaveRunKind kind = EditSaveRunKind::saved;
    std::exception_ptr error;
};

// True for an error without a server code (network failures, time-outs).
bool isTransientEditError(const std::exception_ptr &error);

class PageEditAutosave final : public PageSaveStateSource {
    Q_OBJECT
public:
    using CatchUp = PageAutosaver::CatchUp;
    using IsDirty = PageAutosaver::IsDirty;
    using Save = std::function<QCoro::Task<EditSaveRun>()>;

    PageEditAutosave(CatchUp catchUp, IsDirty isDirty, Save save, QObject *parent = nullptr);
    ~PageEditAutosave() override;

    PageSaveState saveState() const override { return autosaver_->state(); }
    std::exception_ptr lastError() const override { return autosaver_->error(); }
    bool busyOrUnsaved() const { return autosaver_->busyOrUnsaved(); }

    void changed() { autosaver_->changed(); }
    QCoro::Task<PageSaveState> flush(bool explicitFlush = false, bool untilSaved = true);
    // Resolves when the save in flight (if any) ended.
    QCoro::Task<void> waitInFlight();
    void reset() { autosaver_->reset(); }
    void dispose() { autosaver_->dispose(); }
    bool disposed() const { return autosaver_->disposed(); }

private:
    std::unique_ptr<PageAutosaver> autosaver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantery::pages
