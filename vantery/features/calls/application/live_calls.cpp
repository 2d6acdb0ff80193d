#include "vantery/features/calls/application/live_calls.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"

namespace vantery::calls {

LiveCallsStream::LiveCallsStream(std::shared_ptr<CallRepository> repository, QString userId,
                                 std::shared_ptr<CallEventHub> events)
    : Controller(std::nullopt), _repository(std::move(repository)), _userId(std::move(userId)), _hub(std::move(events)) {}

void LiveCallsStream::refresh() {
    if (_reading) {
        _again = true;
        return;
    }
    auto t = run();
    Q_UNUSED(t);
}

void LiveCallsStream::onEvent(const FeedEvent &event) {
    if (std::holds_alternative<FeedReady>(event)) {
        refresh();
    } else if (const auto *change = std::get_if<FeedChange>(&event)) {
        if (change->change.table == QLatin1String("call_participants")) refresh();
    }
}

QCoro::Task<void> LiveCallsStream::run() {
    QPointer<LiveCallsStream> self(this);
    _reading = true;
    do {
        _again = false;
        std::exception_ptr failure;
        QList<CallSnapshot> calls;
        try {
            auto t = _repository->fetchJoinedCalls(_userId);
            calls = co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            logSafe(QStringLiteral("calls: reading the live calls failed"), failure);
            continue;
        }
        follow(calls);
        QHash<QString, LiveCall> next = liveCallsOf(calls, _userId);
        if (!state() || *state() != next) setState(std::move(next));
    } while (_again);
    _reading = false;
}

// A ring the user placed turns live with the callee's answer, which changes no row of the
// user's own: the call's session says it.
void LiveCallsStream::follow(const QList<CallSnapshot> &calls) {
    if (!_hub) return;
    QSet<QString> open;
    for (const CallSnapshot &c : calls) {
        if (c.session.status != CallStatus::Ended && !c.session.isMeeting) open.insert(c.session.id);
    }
    std::erase_if(_calls, [&open](const auto &entry) { return !open.contains(entry.first); });
    QPointer<LiveCallsStream> self(this);
    for (const QString &id : std::as_const(open)) {
        if (_calls.count(id)) continue;
        _calls.emplace(id, _hub->listen(id, [self](const FeedEvent &event) {
            const auto *change = std::get_if<FeedChange>(&event);
            if (self && change && change->change.table == QLatin1String("call_sessions")) self->refresh();
        }));
    }
}

const Provider<std::shared_ptr<LiveCallsStream>> liveCallsProvider(
    QStringLiteral("liveCallsProvider"), [](Ref &ref) -> std::shared_ptr<LiveCallsStream> {
        const std::optional<QString> user = ref.watch(currentUserIdProvider);
        if (!user) return nullptr;
        auto stream = std::make_shared<LiveCallsStream>(ref.watch(callRepositoryProvider), *user,
                                                        ref.watch(callEventHubProvider));
        std::weak_ptr<LiveCallsStream> weak = stream;
        stream->setSubscription(ref.watch(userEventsProvider(*user))->listen([weak](const FeedEvent &event) {
            if (auto s = weak.lock()) s->onEvent(event);
        }));
        stream->refresh();
        return stream;
    });

const ProviderFamily<std::optional<LiveCall>, QString> liveCallProvider(
    QStringLiteral("liveCallProvider"), [](Ref &ref, const QString &conversationId) -> std::optional<LiveCall> {
        const auto stream = ref.watch(liveCallsProvider);
        if (!stream || !stream->state()) return std::nullopt;
        const auto it = stream->state()->constFind(conversationId);
        if (it == stream->state()->constEnd()) return std::nullopt;
        return *it;
    });

}  // namespace vantery::calls
