#pragma once

// Background backfill: one page at a time, the conversation whose contiguous local history
// reaches least far back first, down to the retention window, while the copy stays under 90%
// of its storage cap. Also the path by which the chat asks for older pages.

#include <QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/sync/history/history_loader.h"

namespace vantery::sync {

enum class BackfillOutcome { progressed, done, full, offline };
QString toString(BackfillOutcome outcome);  // "BackfillOutcome.progressed", ...

struct NextConversation {
    QString conversationId;
    MessageCursor before;
};

class Backfiller {
public:
    virtual ~Backfiller() = default;
    // One step; a call while one runs gets that step's outcome.
    virtual QCoro::Task<BackfillOutcome> step() = 0;
    virtual QCoro::Task<HistoryPage> older(QString conversationId, MessageCursor cursor,
                                           std::optional<QString> rootId) = 0;
};

class LocalBackfiller final : public Backfiller, public std::enable_shared_from_this<LocalBackfiller> {
public:
    static constexpr double kFullShare = 0.9;
    static constexpr qint64 kRecentMicros = 2'592'000LL * 1'000'000LL;

    // `bytes`: what the organisation's copy occupies (its database and its file cache).
    LocalBackfiller(std::shared_ptr<HistoryLoader> loader, bool phoneRules, std::function<QCoro::Task<qint64>()> bytes);

    QCoro::Task<BackfillOutcome> step() override;
    QCoro::Task<HistoryPage> older(QString conversationId, MessageCursor cursor,
                                   std::optional<QString> rootId) override;
    QCoro::Task<std::optional<NextConversation>> nextConversation();

private:
    QCoro::Task<BackfillOutcome> runStep();

    std::shared_ptr<HistoryLoader> _loader;
    bool _phoneRules;
    std::function<QCoro::Task<qint64>()> _bytes;
    local_db::SharedTask<BackfillOutcome> _inFlight;
};

// For the engine's 2 s tick: one step, its outcome dropped (errors propagate).
QCoro::Task<void> runBackfillStep(std::shared_ptr<Backfiller> backfiller);

// Only conversations with unread messages or opened within 30 days are backfilled.
extern const Provider<bool> backfillPhoneRulesProvider;
extern const ProviderFamily<std::shared_ptr<Backfiller>, QString> backfillerProvider;

}  // namespace vantery::sync
