/*
 * Turns backend rows and procedure answers into typed grants, sends the calls that change a grant,
 * and keeps the known grants of one call up to date. Repository calls get their client through a
 * callback and turn its failures into RemoteControlException, while a row or answer of the wrong
 * shape throws GrantFormatError. The feed treats events only as a signal to read again: refetch()
 * leads to fetchLoop(), which reads the open grants, looks up those that vanished and hands
 * everything to merge(). merge() never moves a grant back to an earlier status and emits one
 * signal for a batch that changed something.
 */
#include "vantery/features/remote_control/application/remote_control_grants.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include <algorithm>

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/errors/error_checks.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/calls/data/call_repository.h"

namespace vantery::remote_control {

namespace {

struct ReasonText {
    EndReason reason;
    const char *text;
};

// Both directions of the conversion read this table. A reason without an entry would be sent as
// empty text and would not be recognised when a row comes back with it.
constexpr ReasonText kReasons[] = {
    {EndReason::denied, "denied"},
    {EndReason::cancelled, "cancelled"},
    {EndReason::requestExpired, "request_expired"},
    {EndReason::presenterStopped, "presenter_stopped"},
    {EndReason::hotkey, "hotkey"},
    {EndReason::expired, "expired"},
    {EndReason::surfaceGone, "surface_gone"},
    {EndReason::protocolViolation, "protocol_violation"},
    {EndReason::flooding, "flooding"},
    {EndReason::permissionDenied, "permission_denied"},
    {EndReason::hostUnavailable, "host_unavailable"},
    {EndReason::localDeviceLost, "local_device_lost"},
    {EndReason::elevatedHost, "elevated_host"},
    {EndReason::linkClosed, "link_closed"},
    {EndReason::appExit, "app_exit"},
    {EndReason::startTimeout, "start_timeout"},
    {EndReason::viewerStopped, "viewer_stopped"},
    {EndReason::superseded, "superseded"},
    {EndReason::shareEnded, "share_ended"},
    {EndReason::presenterLeft, "presenter_left"},
    {EndReason::viewerLeft, "viewer_left"},
    {EndReason::mediaSessionEnded, "media_session_ended"},
    {EndReason::callEnded, "call_ended"},
    {EndReason::legacy, "legacy"},
};

// Null, absent and unparsable values all give nullopt; the caller decides whether that is an
// error. fromRow() accepts it for granted_at but throws for created_at.
std::optional<QDateTime> timeOf(const QJsonValue &v) {
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    const QString text = v.isString() ? v.toString() : QString::number(v.toDouble());
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}

// An absent key reads as undefined, so a missing column, a null and a value of another type all
// end in the same error, which names the column.
QString requiredText(const QJsonObject &row, const char *column) {
    const QJsonValue v = row.value(QLatin1String(column));
    if (!v.isString()) throw GrantFormatError(QStringLiteral("remote_control_grants.") + QLatin1String(column));
    return v.toString();
}

// Null and absent mean "no value" here, but a value of another type still throws, so a changed
// column type is not mistaken for an empty column.
std::optional<QString> optionalText(const QJsonObject &row, const char *column) {
    const QJsonValue v = row.value(QLatin1String(column));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw GrantFormatError(QStringLiteral("remote_control_grants.") + QLatin1String(column));
    return v.toString();
}

// merge() takes a larger number as a later stage of the grant, so the order in which the enum
// lists its values matters.
int statusOrder(GrantStatus s) { return static_cast<int>(s); }

}  // namespace

QString backendText(GrantStatus s) {
    switch (s) {
        case GrantStatus::pending: return QStringLiteral("pending");
        case GrantStatus::active: return QStringLiteral("active");
        case GrantStatus::ended: return QStringLiteral("ended");
    }
    return {};
}

QString backendText(SurfaceKind k) { return k == SurfaceKind::window ? QStringLiteral("window") : QStringLiteral("display"); }

QString backendText(EndReason r) {
    for (const ReasonText &t : kReasons) {
        if (t.reason == r) return QLatin1String(t.text);
    }
    return {};
}

// Text outside the table gives nullopt and no error, so fromRow() can still load an ended grant
// whose reason is unknown here.
std::optional<EndReason> endReasonFromText(const QString &text) {
    for (const ReasonText &t : kReasons) {
        if (text == QLatin1String(t.text)) return t.reason;
    }
    return std::nullopt;
}

// Gate for revoke(). linkClosed, appExit and startTimeout also pass isViewerReason(), since either
// side can meet them; reasons such as superseded or callEnded pass neither. A new reason falls to
// the default and is refused until it is listed.
bool isPresenterReason(EndReason r) {
    switch (r) {
        case EndReason::presenterStopped:
        case EndReason::hotkey:
        case EndReason::expired:
        case EndReason::surfaceGone:
        case EndReason::protocolViolation:
        case EndReason::flooding:
        case EndReason::permissionDenied:
        case EndReason::hostUnavailable:
        case EndReason::localDeviceLost:
        case EndReason::elevatedHost:
        case EndReason::linkClosed:
        case EndReason::appExit:
        case EndReason::startTimeout: return true;
        default: return false;
    }
}

bool isViewerReason(EndReason r) {
    return r == EndReason::viewerStopped || r == EndReason::linkClosed || r == EndReason::appExit ||
           r == EndReason::startTimeout;
}

QString nameOf(ErrorKind k) {
    switch (k) {
        case ErrorKind::notAllowed: return QStringLiteral("notAllowed");
        case ErrorKind::notFound: return QStringLiteral("notFound");
        case ErrorKind::invalidArgument: return QStringLiteral("invalidArgument");
        case ErrorKind::wrongState: return QStringLiteral("wrongState");
        case ErrorKind::tooSoon: return QStringLiteral("tooSoon");
        case ErrorKind::network: return QStringLiteral("network");
        case ErrorKind::other: return QStringLiteral("other");
    }
    return {};
}

// Maps the SQLSTATE of a failed procedure to the kinds callers branch on. For example, 55000
// becomes wrongState, and a code not listed becomes other.
ErrorKind errorKindFromSqlState(const QString &code) {
    // An error that carries no code is counted as a network failure, not as a refusal by the
    // database.
    if (code.isEmpty()) return ErrorKind::network;
    if (code == QLatin1String("42501")) return ErrorKind::notAllowed;
    if (code == QLatin1String("P0002")) return ErrorKind::notFound;
    if (code == QLatin1String("22023")) return ErrorKind::invalidArgument;
    if (code == QLatin1String("55000")) return ErrorKind::wrongState;
    if (code == QLatin1String("53400")) return ErrorKind::tooSoon;
    return ErrorKind::other;
}

// Builds a grant from one table row. The five leading ids, the status, created_at and expires_at
// must be usable or the row is refused; the remaining columns may be null or absent.
RemoteControlGrant RemoteControlGrant::fromRow(const QJsonObject &row) {
    RemoteControlGrant g;
    g.id = requiredText(row, "id");
    g.orgId = requiredText(row, "org_id");
    g.callSessionId = requiredText(row, "call_session_id");
    g.presenterId = requiredText(row, "presenter_id");
    g.controllerId = requiredText(row, "controller_id");
    g.presenterMediaSessionId = optionalText(row, "presenter_media_session_id");
    g.controllerMediaSessionId = optionalText(row, "controller_media_session_id");
    g.presenterDeviceId = optionalText(row, "presenter_device_id");
    g.controllerDeviceId = optionalText(row, "controller_device_id");
    // An unknown status is an error, not a default, because merge() orders grants by status and
    // fetchLoop() decides by it which grants to look up.
    const QString status = row.value(QLatin1String("status")).toString();
    if (status == QLatin1String("pending")) {
        g.status = GrantStatus::pending;
    } else if (status == QLatin1String("active")) {
        g.status = GrantStatus::active;
    } else if (status == QLatin1String("ended")) {
        g.status = GrantStatus::ended;
    } else {
        throw GrantFormatError(QStringLiteral("remote_control_grants.status"));
    }
    const auto created = timeOf(row.value(QLatin1String("created_at")));
    if (!created) throw GrantFormatError(QStringLiteral("remote_control_grants.created_at"));
    g.createdAt = *created;
    g.grantedAt = timeOf(row.value(QLatin1String("granted_at")));
    // Without a number the field keeps its default. A fraction is cut off, so 15.9 would give 15.
    if (const QJsonValue m = row.value(QLatin1String("minutes")); m.isDouble()) g.minutes = int(m.toDouble());
    if (const QJsonValue k = row.value(QLatin1String("allow_keyboard")); k.isBool()) g.allowKeyboard = k.toBool();
    const QString kind = row.value(QLatin1String("surface_kind")).toString();
    // Any other text, or none, leaves the surface kind as the new grant had it.
    if (kind == QLatin1String("display")) g.surfaceKind = SurfaceKind::display;
    if (kind == QLatin1String("window")) g.surfaceKind = SurfaceKind::window;
    const auto expires = timeOf(row.value(QLatin1String("expires_at")));
    if (!expires) throw GrantFormatError(QStringLiteral("remote_control_grants.expires_at"));
    g.expiresAt = *expires;
    g.startedAt = timeOf(row.value(QLatin1String("started_at")));
    g.revokedAt = timeOf(row.value(QLatin1String("revoked_at")));
    g.revokedBy = optionalText(row, "revoked_by");
    g.endReason = endReasonFromText(row.value(QLatin1String("end_reason")).toString());
    g.supersededBy = optionalText(row, "superseded_by");
    return g;
}

// Stands in for a grant whose row can't be read any more: it counts as ended, with the time, the
// user and the reason left empty because nothing is known about them. A grant that has already
// ended is returned with its details kept.
RemoteControlGrant RemoteControlGrant::asGone() const {
    if (status == GrantStatus::ended) return *this;
    RemoteControlGrant g = *this;
    g.status = GrantStatus::ended;
    g.revokedAt.reset();
    g.revokedBy.reset();
    g.endReason.reset();
    return g;
}

// Gives the id, the status and, if there is one, the end reason; the user and device ids stay out
// of the text.
QString RemoteControlGrant::toString() const {
    QString s = QStringLiteral("RemoteControlGrant(") + id + QStringLiteral(", ") + backendText(status);
    if (endReason) s += QStringLiteral(", ") + backendText(*endReason);
    return s + QLatin1Char(')');
}

// Accepts 32 lowercase hex digits; an uppercase letter or a length of 31 is refused. The pattern
// is static, so it is built once.
bool ChannelGrant::isChannelKey(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

// Takes either a bare object or an array whose first element is an object, and ignores further
// elements. An empty array counts as no row and throws. All four fields are required, so a
// returned ChannelGrant is never half filled.
ChannelGrant ChannelGrant::fromAnswer(const QJsonValue &answer) {
    QJsonObject row;
    if (answer.isArray() && !answer.toArray().isEmpty() && answer.toArray().first().isObject()) {
        row = answer.toArray().first().toObject();
    } else if (answer.isObject()) {
        row = answer.toObject();
    } else {
        throw GrantFormatError(QStringLiteral("remote_control: no row returned"));
    }
    ChannelGrant g;
    const QJsonValue key = row.value(QLatin1String("channel_key"));
    // The error names the field but not the value, which keeps the key out of messages.
    if (!key.isString() || !isChannelKey(key.toString())) throw GrantFormatError(QStringLiteral("remote_control channel_key"));
    g.channelKey = key.toString();
    const QJsonValue id = row.value(QLatin1String("grant_id"));
    if (!id.isString()) throw GrantFormatError(QStringLiteral("remote_control grant_id"));
    g.grantId = id.toString();
    const auto expires = timeOf(row.value(QLatin1String("expires_at")));
    if (!expires) throw GrantFormatError(QStringLiteral("remote_control expires_at"));
    g.expiresAt = *expires;
    // Read along with expires_at so that the time left can be worked out without the local clock:
    // an expiry of 12:10 and a server time of 12:00 leave ten minutes whatever the device shows.
    const auto now = timeOf(row.value(QLatin1String("server_now")));
    if (!now) throw GrantFormatError(QStringLiteral("remote_control server_now"));
    g.serverNow = *now;
    return g;
}

// The base class is initialised first, so the message is built while underlying_ still holds its
// text; the move into the member comes last.
RemoteControlException::RemoteControlException(ErrorKind kind_, QString underlying_)
    : std::runtime_error(("RemoteControlException(" + nameOf(kind_) + ": " + underlying_ + ")").toStdString()),
      kind(kind_),
      underlying(std::move(underlying_)) {}

// Leaves out the underlying text, which what() includes and which may hold details from the
// backend.
QString RemoteControlException::safeLogText() const {
    return QStringLiteral("RemoteControlException(") + nameOf(kind) + QLatin1Char(')');
}

// Rethrows the stored error to find its type. One that is already a RemoteControlException comes
// back as it is, so converting twice does no harm, and anything that isn't a standard exception
// becomes other.
RemoteControlException remoteControlExceptionFrom(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteControlException &e) {
        return e;
    } catch (const PostgrestException &e) {
        // The network check goes before the code, so a lost connection is not reported as a
        // refusal.
        if (isNetworkError(error)) return RemoteControlException(ErrorKind::network, e.message);
        return RemoteControlException(errorKindFromSqlState(e.code.value_or(QString())), e.message);
    } catch (const std::exception &e) {
        return RemoteControlException(isNetworkError(error) ? ErrorKind::network : ErrorKind::other,
                                      QString::fromUtf8(e.what()));
    } catch (...) {
        return RemoteControlException(ErrorKind::other, QStringLiteral("unknown"));
    }
}

// ---- the repository ----

SupabaseRemoteControlRepository::SupabaseRemoteControlRepository(std::function<SupabaseClient *()> client)
    : _client(std::move(client)) {}

// The shared path for the procedure calls. Failures while getting the client or during the request
// are stored and thrown again as RemoteControlException, so callers handle one type.
QCoro::Task<QJsonValue> SupabaseRemoteControlRepository::call(QString procedure, QJsonObject params) {
    std::exception_ptr failure;
    QJsonValue answer;
    try {
        SupabaseClient *c = _client ? _client() : nullptr;
        // The handler below catches this too, and the conversion passes it on unchanged as a
        // network failure.
        if (!c) throw RemoteControlException(ErrorKind::network, QStringLiteral("no backend client"));
        auto t = c->rpc(procedure, params);
        answer = co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw remoteControlExceptionFrom(failure);
    co_return answer;
}

QCoro::Task<ChannelGrant> SupabaseRemoteControlRepository::request(QString controllerMediaSessionId,
                                                                   QString presenterMediaSessionId) {
    auto t = call(QStringLiteral("remote_control_request"),
                  QJsonObject{{QStringLiteral("p_presenter_media_session_id"), presenterMediaSessionId},
                              {QStringLiteral("p_controller_media_session_id"), controllerMediaSessionId}});
    const QJsonValue answer = co_await std::move(t);
    // Parsing happens outside call(), so a malformed answer reaches the caller as
    // GrantFormatError, not as a mapped backend error.
    co_return ChannelGrant::fromAnswer(answer);
}

QCoro::Task<ChannelGrant> SupabaseRemoteControlRepository::grant(QString grantId, bool allowKeyboard, int minutes,
                                                                 SurfaceKind kind) {
    // Checked before anything is sent: 1 and 60 pass, 0 and 61 throw. As this is a coroutine, the
    // caller sees the exception when it awaits the task.
    if (minutes < 1 || minutes > 60) throw std::invalid_argument("Invalid argument (minutes): must be 1 to 60");
    auto t = call(QStringLiteral("remote_control_grant"),
                  QJsonObject{{QStringLiteral("p_grant_id"), grantId},
                              {QStringLiteral("p_minutes"), minutes},
                              {QStringLiteral("p_allow_keyboard"), allowKeyboard},
                              {QStringLiteral("p_surface_kind"), backendText(kind)}});
    const QJsonValue answer = co_await std::move(t);
    co_return ChannelGrant::fromAnswer(answer);
}

QCoro::Task<void> SupabaseRemoteControlRepository::deny(QString grantId) {
    auto t = call(QStringLiteral("remote_control_deny"), QJsonObject{{QStringLiteral("p_grant_id"), grantId}});
    co_await std::move(t);
}

// Ends a grant from the presenter's side. If the backend answers localDeviceLost or elevatedHost
// with invalidArgument, the call is repeated with hostUnavailable, so the grant can still be ended
// under a broader reason.
QCoro::Task<void> SupabaseRemoteControlRepository::revoke(QString grantId, EndReason reason) {
    if (!isPresenterReason(reason)) throw std::invalid_argument("Invalid argument (reason): not a presenter reason");
    std::exception_ptr failure;
    try {
        auto t = call(QStringLiteral("remote_control_revoke"),
                      QJsonObject{{QStringLiteral("p_grant_id"), grantId}, {QStringLiteral("p_reason"), backendText(reason)}});
        co_await std::move(t);
    } catch (const RemoteControlException &e) {
        // An older backend may not know the newer host reasons.
        if ((reason == EndReason::localDeviceLost || reason == EndReason::elevatedHost) &&
            e.kind == ErrorKind::invalidArgument) {
            // Only noted here, because a coroutine can't use co_await inside a catch block; the
            // second call has to wait until the handler is left.
            failure = std::current_exception();
        } else {
            // Other failures go on to the caller, and so does wrongState or a network error for
            // the two newer reasons.
            throw;
        }
    }
    if (failure) {
        auto t = call(QStringLiteral("remote_control_revoke"),
                      QJsonObject{{QStringLiteral("p_grant_id"), grantId},
                                  {QStringLiteral("p_reason"), backendText(EndReason::hostUnavailable)}});
        // There is no third try: if this call fails as well, its error goes to the caller.
        co_await std::move(t);
    }
}

// Ends a grant from the viewer's side. cancelled is allowed in addition to the viewer reasons;
// presenterStopped, for example, throws before any request is made.
QCoro::Task<void> SupabaseRemoteControlRepository::stop(QString grantId, EndReason reason) {
    if (reason != EndReason::cancelled && !isViewerReason(reason)) {
        throw std::invalid_argument("Invalid argument (reason): not a viewer reason");
    }
    auto t = call(QStringLiteral("remote_control_stop"),
                  QJsonObject{{QStringLiteral("p_grant_id"), grantId}, {QStringLiteral("p_reason"), backendText(reason)}});
    co_await std::move(t);
}

QCoro::Task<void> SupabaseRemoteControlRepository::started(QString grantId) {
    auto t = call(QStringLiteral("remote_control_started"), QJsonObject{{QStringLiteral("p_grant_id"), grantId}});
    co_await std::move(t);
}

// Without a platform the parameter is still sent, as an explicit JSON null, so the procedure gets
// the same parameters each time.
QCoro::Task<void> SupabaseRemoteControlRepository::setHost(QString mediaSessionId, std::optional<QString> platform) {
    auto t = call(QStringLiteral("remote_control_set_host"),
                  QJsonObject{{QStringLiteral("p_media_session_id"), mediaSessionId},
                              {QStringLiteral("p_platform"), platform ? QJsonValue(*platform) : QJsonValue(QJsonValue::Null)}});
    co_await std::move(t);
}

namespace {
// A value that isn't an array gives an empty list. One bad row throws and discards the whole list,
// so callers never work with part of an answer.
QList<RemoteControlGrant> grantsOf(const QJsonValue &rows) {
    QList<RemoteControlGrant> out;
    for (const QJsonValue &r : rows.toArray()) out.append(RemoteControlGrant::fromRow(r.toObject()));
    return out;
}
}  // namespace

// Reads the pending and active grants of one call. An ended grant drops out of this result, which
// is why the feed looks up the missing ids separately.
QCoro::Task<QList<RemoteControlGrant>> SupabaseRemoteControlRepository::fetchOpenGrants(QString callSessionId) {
    std::exception_ptr failure;
    QJsonValue rows;
    try {
        SupabaseClient *c = _client ? _client() : nullptr;
        if (!c) throw RemoteControlException(ErrorKind::network, QStringLiteral("no backend client"));
        auto t = c->from(QStringLiteral("remote_control_grants"))
                     .select(kGrantColumns)
                     .eq(QStringLiteral("call_session_id"), callSessionId)
                     .neq(QStringLiteral("status"), QStringLiteral("ended"))
                     .order(QStringLiteral("created_at"), false, false)
                     .execute();
        rows = co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw remoteControlExceptionFrom(failure);
    co_return grantsOf(rows);
}

QCoro::Task<QList<RemoteControlGrant>> SupabaseRemoteControlRepository::fetchGrants(QStringList ids) {
    // No ids means no request, so the feed can call this after each read without checking first.
    if (ids.isEmpty()) co_return QList<RemoteControlGrant>{};
    std::exception_ptr failure;
    QJsonValue rows;
    try {
        SupabaseClient *c = _client ? _client() : nullptr;
        if (!c) throw RemoteControlException(ErrorKind::network, QStringLiteral("no backend client"));
        auto t = c->from(QStringLiteral("remote_control_grants")).select(kGrantColumns).in(QStringLiteral("id"), ids).execute();
        rows = co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw remoteControlExceptionFrom(failure);
    co_return grantsOf(rows);
}

// The query narrows by user and status but not by device; grantsElsewhere() then removes the
// grants presented from this installation.
QCoro::Task<QList<RemoteControlGrant>> SupabaseRemoteControlRepository::fetchActiveGrantsAsPresenter(QString userId) {
    std::exception_ptr failure;
    QJsonValue rows;
    try {
        SupabaseClient *c = _client ? _client() : nullptr;
        if (!c) throw RemoteControlException(ErrorKind::network, QStringLiteral("no backend client"));
        auto t = c->from(QStringLiteral("remote_control_grants"))
                     .select(kGrantColumns)
                     .eq(QStringLiteral("presenter_id"), userId)
                     .eq(QStringLiteral("status"), backendText(GrantStatus::active))
                     .order(QStringLiteral("created_at"))
                     .execute();
        rows = co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw remoteControlExceptionFrom(failure);
    co_return grantsOf(rows);
}

// ---- the feed ----

RemoteControlGrantFeed::RemoteControlGrantFeed(QString callSessionId, std::shared_ptr<calls::CallEventHub> events,
                                               std::shared_ptr<RemoteControlRepository> repository)
    : _callId(std::move(callSessionId)), _events(std::move(events)), _repository(std::move(repository)) {}

// dispose() is called here as well, so the subscription is dropped even when the owner never
// disposed the feed.
RemoteControlGrantFeed::~RemoteControlGrantFeed() { dispose(); }

// Works once: a second call, or one after dispose(), does nothing. Without an event hub the feed
// still does its first read, and later ones need a call to refetch().
void RemoteControlGrantFeed::start() {
    if (_started || _disposed) return;
    _started = true;
    if (_events) {
        auto sub = std::make_shared<calls::CallEventHub::Subscription>(
            _events->listen(_callId, [this, alive = std::weak_ptr<bool>(_alive)](const FeedEvent &event) {
                if (alive.expired() || _disposed) return;
                if (std::holds_alternative<FeedReady>(event)) {
                    auto t = refetch();
                    Q_UNUSED(t);
                    return;
                }
                const auto *c = std::get_if<FeedChange>(&event);
                if (!c || c->change.table != QLatin1String("remote_control_grants")) return;
                // A change row may be partial; reading the call's open grants again is always whole.
                auto t = refetch();
                Q_UNUSED(t);
            }));
        _subscription = sub;
    }
    // Doesn't wait for the channel to be ready; if the ready event comes during this read, it
    // queues a second one.
    auto t = refetch();
    Q_UNUSED(t);
}

// Only one read runs at a time. A call made during a read returns at once, so awaiting it doesn't
// mean that the newer data has arrived.
QCoro::Task<void> RemoteControlGrantFeed::refetch() {
    if (_disposed) co_return;
    if (_running) {
        _followUp = true;
        co_return;
    }
    auto t = fetchLoop();
    co_await std::move(t);
}

QCoro::Task<void> RemoteControlGrantFeed::fetchLoop() {
    _running = true;
    std::weak_ptr<bool> alive = _alive;
    do {
        // Reset before reading, so a request that arrives during either wait below brings another
        // round.
        _followUp = false;
        try {
            auto open = _repository->fetchOpenGrants(_callId);
            QList<RemoteControlGrant> found = co_await std::move(open);
            // The weak pointer is tested first because _disposed belongs to the feed, which may
            // have been destroyed during the wait.
            if (alive.expired() || _disposed) co_return;
            QStringList missing;
            for (const RemoteControlGrant &k : _known) {
                // An ended grant is expected to be absent from the open list, so it is not looked
                // up again.
                if (k.status == GrantStatus::ended) continue;
                if (std::none_of(found.begin(), found.end(), [&](const RemoteControlGrant &g) { return g.id == k.id; })) {
                    missing.append(k.id);
                }
            }
            // Say A and B are known as active and only B comes back as open. A is then read by its
            // id, which normally brings its ended row with time and reason.
            auto again = _repository->fetchGrants(missing);
            const QList<RemoteControlGrant> reread = co_await std::move(again);
            if (alive.expired() || _disposed) co_return;
            found += reread;
            for (const QString &id : missing) {
                if (std::none_of(reread.begin(), reread.end(), [&](const RemoteControlGrant &g) { return g.id == id; })) {
                    // Neither read returned this id, so the last known copy is marked as ended;
                    // otherwise the grant would stay open here for good.
                    found.append(_known.value(id).asGone());
                }
            }
            merge(found);
        } catch (const std::exception &e) {
            // A failed read changes nothing: the known grants stay as they were, and a queued
            // follow-up still runs.
            if (alive.expired()) co_return;
            logSafe(QStringLiteral("remote control: reading the grants failed"), std::current_exception());
        }
    } while (_followUp && !_disposed);
    _running = false;
}

// Takes a grant if it is new, or if it differs from the known copy and its status is not an
// earlier one. A late answer that says pending can't undo active, while an active row with a
// changed expiry replaces the old one. Returns whether anything was taken.
bool RemoteControlGrantFeed::merge(const QList<RemoteControlGrant> &grants) {
    bool taken = false;
    for (const RemoteControlGrant &g : grants) {
        if (g.callSessionId != _callId) continue;
        const auto it = _known.constFind(g.id);
        if (it == _known.cend() || (statusOrder(g.status) >= statusOrder(it->status) && !(g == *it))) {
            _known.insert(g.id, g);
            taken = true;
        }
    }
    // Emitted once after the loop, so listeners see the whole batch and an unchanged read stays
    // silent.
    if (taken && !_disposed) Q_EMIT grantsChanged();
    return taken;
}

// Sorts a copy by creation time, oldest first, since the container's own order says nothing about
// age. Ended grants are included.
QList<RemoteControlGrant> RemoteControlGrantFeed::current() const {
    QList<RemoteControlGrant> out = _known.values();
    std::stable_sort(out.begin(), out.end(),
                     [](const RemoteControlGrant &a, const RemoteControlGrant &b) { return a.createdAt < b.createdAt; });
    return out;
}

void RemoteControlGrantFeed::dispose() {
    // The flag is set first, so a read that resumes later stops before it merges or emits. Calling
    // this again is harmless.
    _disposed = true;
    _subscription.reset();
}

}  // namespace vantery::remote_control
