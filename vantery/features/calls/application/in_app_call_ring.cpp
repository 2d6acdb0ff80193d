/*
 * Turns feed events about one user's calls into call payloads. A feed-ready event fetches the ids
 * that ring now, and a changed participant row names one call; both go through ring, which
 * remembers the id, loads the call and the caller's name, and hands one payload to present and
 * then to show. When the user's row stops ringing, ended replaces or withdraws what show put up.
 * The coroutines hold a weak pointer to _alive and test it after a wait before they touch members,
 * because the object may be destroyed meanwhile.
 */
#include "vantery/features/calls/application/in_app_call_ring.h"

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/data/call_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

// Builds the key-value list first and lets PushPayload parse it, so a ring made in the app takes
// the same route as pushed data. The field-by-field payload at the end carries no caller name and
// no expiry outside its raw data.
PushPayload incomingCallPayload(const CallSnapshot &call, const std::optional<QString> &callerName,
                                const AppLocalizations &t, PushPreview preview) {
    const CallSession &s = call.session;
    // An empty name counts as no name: actor_name is then left out and the title falls back to the
    // app's general text.
    const bool named = preview != PushPreview::none && callerName && !callerName->isEmpty();
    PushData data;
    data.emplace_back(QStringLiteral("v"), QStringLiteral("1"));
    data.emplace_back(QStringLiteral("kind"), QStringLiteral("call_incoming"));
    data.emplace_back(QStringLiteral("org_id"), s.orgId);
    data.emplace_back(QStringLiteral("conversation_id"), s.conversationId);
    data.emplace_back(QStringLiteral("conversation_kind"), QStringLiteral("dm"));
    data.emplace_back(QStringLiteral("call_id"), s.id);
    data.emplace_back(QStringLiteral("with_video"), s.withVideo ? QStringLiteral("1") : QStringLiteral("0"));
    data.emplace_back(QStringLiteral("participant_count"), QString::number(call.participants.size()));
    if (s.startedBy) data.emplace_back(QStringLiteral("actor_id"), *s.startedBy);
    if (named) data.emplace_back(QStringLiteral("actor_name"), *callerName);
    if (s.startedAt) {
        // A call started at 10:00:00 UTC expires at 10:00:45. Without a start time the key is
        // absent, and the coordinator then shows the call without an expiry check.
        data.emplace_back(QStringLiteral("expires_at"), s.startedAt->toUTC().addSecs(45).toString(Qt::ISODateWithMs));
    }
    const QString title = !named ? t.desktopNotificationFromApp() : personInNotification(*callerName, t);
    data.emplace_back(QStringLiteral("title"), title);
    data.emplace_back(QStringLiteral("body"), s.withVideo ? t.callsIncomingVideo() : t.callsIncoming());
    if (auto parsed = PushPayload::tryParse(data)) return *parsed;
    // A well-formed session always parses; keep the essentials otherwise.
    PushPayload p;
    p.kind = PushKind::callIncoming;
    p.orgId = s.orgId;
    p.conversationId = s.conversationId;
    p.callId = s.id;
    p.withVideo = s.withVideo;
    p.data = data;
    return p;
}

QCoro::Task<void> InAppCallRing::onEvent(FeedEvent event) {
    if (std::holds_alternative<FeedReady>(event)) {
        std::weak_ptr<bool> alive = _alive;
        std::exception_ptr failure;
        QStringList ids;
        try {
            auto repository = _deps.repository();
            auto task = repository->fetchRingingCallIds(_deps.userId);
            ids = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logSafe(QStringLiteral("calls: ringing calls not readable"), failure);
            co_return;
        }
        for (const QString &id : ids) {
            // The previous ring waited on the network and on callbacks, so the object is tested
            // again before the next id.
            if (!alive.lock()) co_return;
            auto task = ring(id);
            co_await std::move(task);
        }
        co_return;
    }
    const auto *change = std::get_if<FeedChange>(&event);
    if (!change || change->change.table != QLatin1String("call_participants") || change->change.event == DbEvent::Delete) {
        co_return;
    }
    const QJsonObject &row = change->change.newRecord;  // await-safe: into `event`, this frame's own
    if (row.value(QLatin1String("user_id")).toString() != _deps.userId ||
        !row.value(QLatin1String("call_session_id")).isString()) {
        co_return;
    }
    if (const QString state = row.value(QLatin1String("state")).toString(); state != QLatin1String("ringing")) {
        // Any state but "ringing" ends the ring, and "missed" alone asks for a missed-call
        // notification; an answered or declined row just takes the ring away.
        auto ending = ended(row.value(QLatin1String("call_session_id")).toString(), state == QLatin1String("missed"));
        co_await std::move(ending);
        co_return;
    }
    auto task = ring(row.value(QLatin1String("call_session_id")).toString());
    co_await std::move(task);
}

QCoro::Task<void> InAppCallRing::ring(QString callId) {
    if (_rung.contains(callId)) co_return;
    // Marked before the first wait, so a second row for the same call, or the fetched list naming
    // it too, returns at once instead of ringing twice while the fetch runs.
    _rung.insert(callId);
    std::weak_ptr<bool> alive = _alive;
    std::optional<CallSnapshot> call;
    std::exception_ptr failure;
    try {
        auto repository = _deps.repository();
        auto task = repository->fetchCall(callId);
        call = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.lock()) co_return;
    if (failure) {
        // A later ringing row may try again.
        _rung.remove(callId);
        logSafe(QStringLiteral("calls: call ") + callId + QStringLiteral(" not readable"), failure);
        co_return;
    }
    // From here on the id stays in _rung even when nothing is shown, so a call that is gone or has
    // already been answered is not fetched again by a later row.
    if (!call) co_return;
    const auto me = call->participant(_deps.userId);
    // The event may be older than the fetched state, so both the session and the user's own
    // participant entry must still be ringing.
    if (call->session.status != CallStatus::Ringing || !me || me->state != CallParticipantState::Ringing) co_return;
    std::optional<QString> name;
    if (call->session.startedBy && _deps.nameOf) {
        try {
            auto task = _deps.nameOf(call->session.orgId, *call->session.startedBy);
            name = co_await std::move(task);
        } catch (...) {
            name.reset();  // the notification then names no one
        }
        if (!alive.lock()) co_return;
    }
    const PushPayload payload =
        incomingCallPayload(*call, name, _deps.texts(), _deps.preview ? _deps.preview() : PushPreview::none);
    if (_deps.present) {
        auto task = _deps.present(payload);
        co_await std::move(task);
    }
    if (alive.lock() && _deps.show) {
        // Recorded before show is awaited, so a row that ends the ring during that wait finds the
        // entry and can replace or withdraw the notification.
        _shown.insert(callId, payload);
        auto task = _deps.show(payload);
        co_await std::move(task);
    }
}

QCoro::Task<void> InAppCallRing::ended(QString callId, bool missed) {
    const auto it = _shown.constFind(callId);
    if (it == _shown.cend()) co_return;
    // A copy, because the erase below invalidates the iterator. Erasing before anything else also
    // makes a repeated end of the same call do nothing.
    const PushPayload ring = *it;
    _shown.erase(it);
    if (!missed || !_deps.show) {
        if (_deps.withdraw) _deps.withdraw(callId);
        co_return;
    }
    // The same tag and no message id: the missed call replaces the ring's notification.
    PushData data;
    // Copies the ring's data with a new kind and body and drops expires_at, since a missed call
    // does not run out. Title, call id and caller are carried over unchanged.
    for (const auto &[key, value] : ring.data) {
        if (key == QLatin1String("kind")) {
            data.emplace_back(key, QStringLiteral("call_missed"));
        } else if (key == QLatin1String("body")) {
            data.emplace_back(key, _deps.texts().callsOutcomeMissed());
        } else if (key != QLatin1String("expires_at")) {
            data.emplace_back(key, value);
        }
    }
    const std::optional<PushPayload> missedCall = PushPayload::tryParse(data);
    if (!missedCall) {
        if (_deps.withdraw) _deps.withdraw(callId);
        co_return;
    }
    auto task = _deps.show(*missedCall);
    co_await std::move(task);
}

}  // namespace vantery::calls
