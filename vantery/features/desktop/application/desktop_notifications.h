#pragma once

#include <deque>

// Notifications of new messages while the app runs, also with its window closed: each
// organisation's realtime inserts are screened, the message and its context read from the
// backend, decided and worded, then handed to the lifecycle, which holds back what the user
// already looks at or what do not disturb silences, and presents the rest.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/notifications/local_notifier.h"
#include "vantery/core/notifications/notification_clearer.h"
#include "vantery/features/desktop/domain/message_notifications.h"

namespace vantery {

class SupabaseClient;
class AppLocalizations;

class DesktopMessageRepository {
public:
    virtual ~DesktopMessageRepository() = default;
    // None when the message is gone, has neither sender nor app, or sits under a root of
    // another kind. Errors pass to the caller.
    virtual QCoro::Task<std::optional<IncomingMessage>> fetchIncoming(QString messageId, QString userId) = 0;
};

// One message read and seven context reads issued together.
class SupabaseDesktopMessageRepository final : public DesktopMessageRepository {
public:
    explicit SupabaseDesktopMessageRepository(SupabaseClient *client) : _client(client) {}
    QCoro::Task<std::optional<IncomingMessage>> fetchIncoming(QString messageId, QString userId) override;

private:
    SupabaseClient *_client;
};

// Where decided notifications go: suppression, do not disturb, then the notifier.
class PushLifecycle {
public:
    struct Deps {
        std::shared_ptr<LocalNotifier> notifier;
        std::shared_ptr<NotificationClearer> clearer;
        std::function<ViewingState()> viewing;
        std::function<bool()> dndActive;
        // Opens a notification's target in the app.
        std::function<void(const PushLink &link)> navigate;
        // Where a notification shows when the desktop has no notification service: an in-app
        // banner; none leaves it unshown.
        std::function<void(const PushPayload &payload)> banner;
    };
    explicit PushLifecycle(Deps deps) : _d(std::move(deps)) {}

    QCoro::Task<void> handleForeground(PushPayload payload);
    void open(const PushPayload &payload);

private:
    Deps _d;
};

class DesktopMessageNotifier {
public:
    static constexpr int kHandledCap = 500;
    // Messages read for a decision at once: a burst of thousands waits as ids, not as thousands
    // of reads in flight with their replies.
    static constexpr int kReadsAtOnce = 4;
    struct Deps {
        QString userId;
        std::shared_ptr<DesktopMessageRepository> repository;
        std::function<PushPreview()> preview;
        std::function<const AppLocalizations &()> l10n;
        std::function<QSet<QString>()> callIds;
        std::function<void(PushPayload)> handOver;
    };
    explicit DesktopMessageNotifier(Deps deps) : _d(std::move(deps)) {}

    // A change record of an organisation's feed: the inserted row of "messages".
    void onInsert(const QJsonObject &record);
    bool handled(const QString &id) const { return _handledSet.contains(id); }
    qsizetype handledCount() const { return _handled.size(); }
    int readsInFlight() const { return _reading; }
    qsizetype waiting() const { return qsizetype(_waiting.size()); }

private:
    QCoro::Task<void> handle(QString id);
    // Starts the next reads while fewer than kReadsAtOnce run.
    void next();
    Deps _d;
    std::deque<QString> _waiting;
    int _reading = 0;
    QList<QString> _handled;
    QSet<QString> _handledSet;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    ~DesktopMessageNotifier() { *_alive = false; }
};

// The in-app banner of a notification: its body, its title (one that shows nothing is the
// fixed "Someone (member)"), and "Open", which hands the payload to `open`. Nothing when the app
// has no toast layer.
void showPushBanner(const PushPayload &payload, const AppLocalizations &t, std::function<void(PushPayload)> open);

// Closes the desktop's notifications of what was read, through the notifier.
class NotifierClearer final : public NotificationClearer {
public:
    explicit NotifierClearer(std::shared_ptr<LocalNotifier> notifier) : _notifier(std::move(notifier)) {}
    // Told of each read as well (with its position, if any): the in-window banner of what was
    // read goes too.
    void setOnClear(std::function<void(const ClearTarget &, const std::optional<QDateTime> &)> onClear) {
        _onClear = std::move(onClear);
    }

protected:
    void close(quint32) override {}
    void clearTarget(const ClearTarget &target) override {
        _notifier->clearRead(target);
        if (_onClear) _onClear(target, std::nullopt);
    }
    void clearTargetUpTo(const ClearTarget &target, const QDateTime &readAt) override {
        _notifier->clearReadUpTo(target, readAt);
        if (_onClear) _onClear(target, readAt);
    }

private:
    std::shared_ptr<LocalNotifier> _notifier;
    std::function<void(const ClearTarget &, const std::optional<QDateTime> &)> _onClear;
};

// Whether a messages change (an update or a delete of the organisation's feed) took back or
// changed what a message said: its notification no longer says what it says.
bool messageWithdrawn(const QJsonObject &newRecord, const QJsonObject &oldRecord, bool deleted);
// Whether a read of `target` (up to `readAt`, if given) covers what `shown` tells of.
bool readCovers(const PushPayload &shown, const ClearTarget &target, const std::optional<QDateTime> &readAt);

}  // namespace vantery
