#pragma once

// Decides when an open page edit saves by itself: 2 s after typing stops, at the latest 20 s
// after the first unsaved change; retries with growing pauses while offline; stops at a
// conflict or a refusal until the user acts; an explicit flush saves at once.

#include <QCoroTask>
#include <QtCore/QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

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
    using CatchUp = std::function<QCoro::Task<void>()>;
    using IsDirty = std::function<bool()>;
    using Save = std::function<QCoro::Task<EditSaveRun>()>;
    static constexpr int kDebounceMs = 2000;
    static constexpr int kCapMs = 20000;

    PageEditAutosave(CatchUp catchUp, IsDirty isDirty, Save save, QObject *parent = nullptr);
    ~PageEditAutosave() override;

    PageSaveState saveState() const override { return state_; }
    std::exception_ptr lastError() const override { return error_; }
    bool saving() const { return inFlight_ != nullptr; }
    bool busyOrUnsaved() const;

    void changed();
    QCoro::Task<PageSaveState> flush(bool explicitFlush = false, bool untilSaved = true);
    // Resolves when the save in flight (if any) ended.
    QCoro::Task<void> waitInFlight();
    void reset();
    void dispose();
    bool disposed() const { return disposed_; }

    // The pause before the next offline retry, for checks.
    int retryDelayMs() const { return retryTimer_.interval(); }

private:
    struct Flight;
    void setState(PageSaveState state, std::exception_ptr error = {});
    QCoro::Task<void> runOnce();
    void autoFlush();
    CatchUp catchUp_;
    IsDirty isDirty_;
    Save save_;
    PageSaveState state_ = PageSaveState::saved;
    std::exception_ptr error_;
    QTimer debounce_, cap_, retryTimer_;
    std::shared_ptr<Flight> inFlight_;
    int retries_ = 0;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantery::pages
