// Remote-control grants on the stand-in: remote_control_request, _grant, _deny, _revoke, _stop,
// _started and _set_host over the table remote_control_grants. A viewer asks from its own live
// media session for a presenter's media session that announced it can host; only the presenter
// answers, and only on a pending row of its own media session; the viewer stops its own grants.
// A grant's channel key lives in a table nobody reads, so only the two parties ever get it,
// from the answers of request and grant.

#include <QtCore/QJsonArray>
#include <QtCore/QRandomGenerator>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

constexpr qint64 kRequestMicros = 60LL * 1000 * 1000;  // a request unanswered this long expires
constexpr qint64 kCooldownMicros = 30LL * 1000 * 1000;  // a denied viewer waits this long

const QString kRcGrants = QStringLiteral("remote_control_grants");
// A key row carries the same id as its grant. That shared id is the whole link between the two
// tables: rcChannelGrant goes from grant to key with it, mayUseRemoteInputChannel from key to
// grant.
const QString kRcKeys = QStringLiteral("remote_control_channel_keys");
const QString kRcMedia = QStringLiteral("call_media_sessions");

// Reasons rcRevoke accepts from a caller. Those written by the server itself, such as "denied",
// "superseded" or "share_ended", are left out, so a client cannot claim them; "denied" in
// particular would start the cooldown that rcRequest checks.
const QStringList &presenterReasons() {
    static const QStringList r{"presenter_stopped", "hotkey", "expired", "surface_gone", "protocol_violation",
                               "flooding", "permission_denied", "host_unavailable", "local_device_lost",
                               "elevated_host", "link_closed", "app_exit", "start_timeout"};
    return r;
}

// Reasons rcStop accepts. "cancelled" carries an extra condition there: the grant must still be
// pending.
const QStringList &viewerReasons() {
    static const QStringList r{"cancelled", "viewer_stopped", "link_closed", "app_exit", "start_timeout"};
    return r;
}

// The code tells the kinds of refusal apart and the status follows it: 42501 is thrown with 403,
// P0002 with 404, and the other codes in use stay on the default 400.
PgError rcError(const char *code, const QString &message, int status = 400) {
    return PgError(status, QLatin1String(code), message);
}

QString rcNow(const World &world) { return World::timestampText(world.nowMicros()); }

// An absent or unreadable timestamp becomes 0, which compares as long past: a media session
// without a usable expires_at is not live, and an open grant without one is ended by the next
// rcSettle.
qint64 rcTime(const QJsonObject &row, const char *key) {
    return World::parseTimestamp(row.value(QLatin1String(key)).toString()).value_or(0);
}

// Live needs both conditions: not marked as ended, and an expiry strictly ahead of the world's
// clock. A session whose expires_at equals the present moment is already over.
bool rcLive(const World &world, const QJsonObject &media) {
    return !rowHeld(media, "ended_at") && rcTime(media, "expires_at") > world.nowMicros();
}

// The common way out for every grant, whether it was pending or active. Returns the row as
// updated. An empty `by` is stored as null and marks an end that is not credited to a user, such
// as an expiry or a superseded grant. revoked_at is written in either case, and for a denial it is
// the start of the cooldown.
QJsonObject rcEnd(World &world, const QJsonObject &grant, const QString &reason, const QString &by = {}) {
    QJsonObject patch{{QStringLiteral("status"), QStringLiteral("ended")},
                      {QStringLiteral("end_reason"), reason},
                      {QStringLiteral("revoked_at"), rcNow(world)}};
    patch.insert(QStringLiteral("revoked_by"), by.isEmpty() ? QJsonValue::Null : QJsonValue(by));
    return world.update(kRcGrants, rowText(grant, "id"), patch);
}

// Ends what ran out: pending requests after a minute, active grants at their expiry, and the
// grants of media sessions that ended.
void rcSettle(World &world) {
    // One reading of the clock serves the whole pass, so all rows are measured against the same
    // moment.
    const qint64 now = world.nowMicros();
    for (const QJsonObject &g : world.rows(kRcGrants)) {
        const QString status = rowText(g, "status");
        // Ended rows are final. Going over them again would replace their first reason and time.
        if (status == QLatin1String("ended")) continue;
        const auto presenter = world.row(kRcMedia, rowText(g, "presenter_media_session_id"));
        const auto controller = world.row(kRcMedia, rowText(g, "controller_media_session_id"));
        // Expiry is tested before the media sessions, so a grant that ran out and also lost a
        // session is recorded as expired. expires_at has two meanings: for a pending row it is the
        // deadline for an answer, for an active row the end of the granted minutes, hence the two
        // reasons.
        if (rcTime(g, "expires_at") <= now) {
            rcEnd(world, g, status == QLatin1String("pending") ? QStringLiteral("request_expired")
                                                                : QStringLiteral("expired"));
        } else if (!presenter || !rcLive(world, *presenter) || !controller || !rcLive(world, *controller)) {
            rcEnd(world, g, QStringLiteral("media_session_ended"));
        }
    }
}

// Settling comes first so that the status callers test afterwards is current: a request left
// unanswered for 61 seconds comes back as ended, not as pending. The caller may be either party,
// so a handler meant for one side has to check which one it is.
QJsonObject rcGrantOr404(RpcCall &call) {
    rcSettle(call.world);
    const auto grant = call.world.row(kRcGrants, call.text(QStringLiteral("p_grant_id")));
    const QString me = call.me();
    // Nobody but its two parties learns that a grant exists.
    if (!grant || (rowText(*grant, "presenter_id") != me && rowText(*grant, "controller_id") != me)) {
        throw rcError("P0002", QStringLiteral("grant_not_found"), 404);
    }
    return *grant;
}

// The answer that hands out the channel key, used by both request and grant. expires_at is on the
// server's clock; server_now beside it lets the receiver work out the time left without relying on
// its own clock.
QJsonObject rcChannelGrant(const World &world, const QJsonObject &grant) {
    const auto key = world.row(kRcKeys, rowText(grant, "id"));
    return QJsonObject{{QStringLiteral("grant_id"), rowText(grant, "id")},
                       {QStringLiteral("channel_key"), key ? rowText(*key, "channel_key") : QString()},
                       {QStringLiteral("expires_at"), rowText(grant, "expires_at")},
                       {QStringLiteral("server_now"), rcNow(world)}};
}

// Four 32-bit draws from the system generator, each padded to eight hex digits, give 32
// characters. Without the padding a draw of 0x2a would add "2a" instead of "0000002a" and the
// length would vary. Hex digits also hold no slash, which matters because the key is the middle
// part of a channel name split at slashes.
QString rcNewKey() {
    QString key;
    for (int i = 0; i < 4; ++i) {
        key += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    }
    return key;
}

QJsonValue rcRequest(RpcCall &call) {
    const QString me = call.me();
    // Must run before the scan for existing grants: otherwise a request that has already timed out
    // would still count as open and block a new one with already_requested.
    rcSettle(call.world);
    const auto mine = call.world.row(kRcMedia, call.text(QStringLiteral("p_controller_media_session_id")));
    const auto theirs = call.world.row(kRcMedia, call.text(QStringLiteral("p_presenter_media_session_id")));
    if (!mine || rowText(*mine, "user_id") != me || !rcLive(call.world, *mine)) {
        throw rcError("42501", QStringLiteral("not your media session"), 403);
    }
    // A presenter session in another call gets the same answer as one that does not exist, so a
    // caller learns nothing about calls it is not in.
    if (!theirs || !rcLive(call.world, *theirs) ||
        rowText(*theirs, "call_session_id") != rowText(*mine, "call_session_id")) {
        throw rcError("P0002", QStringLiteral("presenter_not_found"), 404);
    }
    if (rowText(*theirs, "user_id") == me) throw rcError("22023", QStringLiteral("cannot control yourself"));
    // The flag is written by rcSetHost, so a presenter has to announce itself before it can be
    // asked.
    if (!rowHeld(*theirs, "remote_control_host")) throw rcError("55000", QStringLiteral("presenter_cannot_host"));
    const QString presenterSession = rowText(*theirs, "id");
    // Matching is on the presenter's media session and the viewer's user id, not the viewer's
    // media session. Asking again from a second device therefore meets the same open request and
    // the same cooldown.
    for (const QJsonObject &g : call.world.rows(kRcGrants)) {
        if (rowText(g, "presenter_media_session_id") != presenterSession || rowText(g, "controller_id") != me) continue;
        if (rowText(g, "status") != QLatin1String("ended")) throw rcError("55000", QStringLiteral("already_requested"));
        // Of the ended rows, just the denied ones make the viewer wait; after a cancelled or
        // expired request it may ask again at once. Denied at 12:00:00, a request at 12:00:29 is
        // refused and one at 12:00:30 passes, since the comparison is strict.
        if (rowText(g, "end_reason") == QLatin1String("denied") &&
            rcTime(g, "revoked_at") + kCooldownMicros > call.world.nowMicros()) {
            throw rcError("53400", QStringLiteral("too_soon"));
        }
    }
    const auto session = call.world.row(QStringLiteral("call_sessions"), rowText(*mine, "call_session_id"));
    // The grant and its key row belong together, so both inserts share one transaction. The grant
    // goes first because the key row takes its id.
    World::Transaction tx(call.world);
    const QJsonObject grant = call.world.insert(
        kRcGrants, QJsonObject{{QStringLiteral("org_id"), session ? rowText(*session, "org_id") : QString()},
                             {QStringLiteral("call_session_id"), rowText(*mine, "call_session_id")},
                             {QStringLiteral("presenter_id"), rowText(*theirs, "user_id")},
                             {QStringLiteral("controller_id"), me},
                             {QStringLiteral("presenter_media_session_id"), presenterSession},
                             {QStringLiteral("controller_media_session_id"), rowText(*mine, "id")},
                             {QStringLiteral("presenter_device_id"), rowText(*theirs, "device_id")},
                             {QStringLiteral("controller_device_id"), rowText(*mine, "device_id")},
                             {QStringLiteral("status"), QStringLiteral("pending")},
                             {QStringLiteral("created_at"), rcNow(call.world)},
                             {QStringLiteral("granted_at"), QJsonValue::Null},
                             {QStringLiteral("minutes"), QJsonValue::Null},
                             {QStringLiteral("allow_keyboard"), QJsonValue::Null},
                             {QStringLiteral("surface_kind"), QJsonValue::Null},
                             {QStringLiteral("expires_at"),
                              World::timestampText(call.world.nowMicros() + kRequestMicros)},
                             {QStringLiteral("started_at"), QJsonValue::Null},
                             {QStringLiteral("revoked_at"), QJsonValue::Null},
                             {QStringLiteral("revoked_by"), QJsonValue::Null},
                             {QStringLiteral("end_reason"), QJsonValue::Null},
                             {QStringLiteral("superseded_by"), QJsonValue::Null}});
    call.world.insert(kRcKeys, QJsonObject{{QStringLiteral("id"), rowText(grant, "id")},
                                         {QStringLiteral("channel_key"), rcNewKey()}});
    tx.commit();
    return QJsonArray{rcChannelGrant(call.world, grant)};
}

// The presenter answers only its own pending rows, from the media session the request named.
QJsonObject rcPresenterPending(RpcCall &call) {
    const QJsonObject grant = rcGrantOr404(call);
    // The viewer gets through rcGrantOr404 as a party to the grant, so it has to be turned away
    // here. It already knows the grant exists, hence 403 and not 404.
    if (rowText(grant, "presenter_id") != call.me()) throw rcError("42501", QStringLiteral("not the presenter"), 403);
    const auto media = call.world.row(kRcMedia, rowText(grant, "presenter_media_session_id"));
    if (!media || rowText(*media, "user_id") != call.me()) {
        throw rcError("42501", QStringLiteral("not the presenter's device"), 403);
    }
    // Covers a second answer as well as a late one: once granted, denied, cancelled or timed out,
    // the row is no longer pending.
    if (rowText(grant, "status") != QLatin1String("pending")) throw rcError("55000", QStringLiteral("not_pending"));
    return grant;
}

QJsonValue rcGrant(RpcCall &call) {
    const QJsonObject grant = rcPresenterPending(call);
    const QJsonValue minutesValue = call.param(QStringLiteral("p_minutes"));
    const int minutes = minutesValue.toInt(0);
    // The type test refuses a number sent as text. toInt falls back to 0 for a value with a
    // fraction, so 2.5 fails the lower bound instead of being rounded.
    if (!minutesValue.isDouble() || minutes < 1 || minutes > 60) {
        throw rcError("22023", QStringLiteral("minutes must be 1 to 60"));
    }
    const QString kind = call.text(QStringLiteral("p_surface_kind"));
    if (kind != QLatin1String("display") && kind != QLatin1String("window")) {
        throw rcError("22023", QStringLiteral("surface_kind"));
    }
    // Ending the earlier grant and activating the new one form one step. The row being granted is
    // still pending during the loop, so it does not match and cannot supersede itself.
    World::Transaction tx(call.world);
    // One active grant per presenter session: an earlier one is superseded.
    for (const QJsonObject &g : call.world.rows(kRcGrants)) {
        if (rowText(g, "presenter_media_session_id") == rowText(grant, "presenter_media_session_id") &&
            rowText(g, "status") == QLatin1String("active")) {
            QJsonObject ended = rcEnd(call.world, g, QStringLiteral("superseded"));
            call.world.update(kRcGrants, rowText(ended, "id"),
                              QJsonObject{{QStringLiteral("superseded_by"), rowText(grant, "id")}});
        }
    }
    // The deadline for answering is replaced by the end of the control time, counted from now and
    // not from the request. Five minutes give 300,000,000 microseconds. The widening to qint64 has
    // to come before the multiplication: from 36 minutes on, the product no longer fits a 32-bit
    // int.
    const QJsonObject active = call.world.update(
        kRcGrants, rowText(grant, "id"),
        QJsonObject{{QStringLiteral("status"), QStringLiteral("active")},
                    {QStringLiteral("granted_at"), rcNow(call.world)},
                    {QStringLiteral("minutes"), minutes},
                    {QStringLiteral("allow_keyboard"), call.param(QStringLiteral("p_allow_keyboard")).toBool(false)},
                    {QStringLiteral("surface_kind"), kind},
                    {QStringLiteral("expires_at"),
                     World::timestampText(call.world.nowMicros() + qint64(minutes) * 60 * 1000 * 1000)}});
    tx.commit();
    // The key is the one created with the request, so the presenter receives here what the viewer
    // already holds.
    return QJsonArray{rcChannelGrant(call.world, active)};
}

// Works on pending rows alone; an active grant is ended through rcRevoke. The reason "denied"
// together with revoked_at is what rcRequest later reads for the cooldown.
QJsonValue rcDeny(RpcCall &call) {
    const QJsonObject grant = rcPresenterPending(call);
    rcEnd(call.world, grant, QStringLiteral("denied"), call.me());
    return QJsonValue::Null;
}

QJsonValue rcRevoke(RpcCall &call) {
    const QJsonObject grant = rcGrantOr404(call);
    if (rowText(grant, "presenter_id") != call.me()) throw rcError("42501", QStringLiteral("not the presenter"), 403);
    const QString reason = call.text(QStringLiteral("p_reason"));
    if (!presenterReasons().contains(reason)) throw rcError("22023", QStringLiteral("not a presenter reason"));
    // Revoking an ended grant succeeds without a change, so a repeated call, or one that crosses
    // with the viewer's stop, keeps the first reason and time. A pending request can be revoked as
    // well as an active grant.
    if (rowText(grant, "status") != QLatin1String("ended")) rcEnd(call.world, grant, reason, call.me());
    return QJsonValue::Null;
}

QJsonValue rcStop(RpcCall &call) {
    const QJsonObject grant = rcGrantOr404(call);
    if (rowText(grant, "controller_id") != call.me()) throw rcError("42501", QStringLiteral("not the viewer"), 403);
    const QString reason = call.text(QStringLiteral("p_reason"));
    if (!viewerReasons().contains(reason)) throw rcError("22023", QStringLiteral("not a viewer reason"));
    // If the presenter grants just before the viewer's cancel arrives, the cancel is refused and
    // control stays active; the viewer then has to stop it with one of its other reasons. An
    // already ended request refuses "cancelled" too.
    if (reason == QLatin1String("cancelled") && rowText(grant, "status") != QLatin1String("pending")) {
        throw rcError("22023", QStringLiteral("only a pending request is cancelled"));
    }
    if (rowText(grant, "status") != QLatin1String("ended")) rcEnd(call.world, grant, reason, call.me());
    return QJsonValue::Null;
}

QJsonValue rcStarted(RpcCall &call) {
    const QJsonObject grant = rcGrantOr404(call);
    if (rowText(grant, "presenter_id") != call.me()) throw rcError("42501", QStringLiteral("not the presenter"), 403);
    if (rowText(grant, "status") != QLatin1String("active")) throw rcError("55000", QStringLiteral("not_active"));
    // The first report sets the time; later ones are accepted and leave it as it is.
    if (!rowHeld(grant, "started_at")) {
        call.world.update(kRcGrants, rowText(grant, "id"), QJsonObject{{QStringLiteral("started_at"), rcNow(call.world)}});
    }
    return QJsonValue::Null;
}

QJsonValue rcSetHost(RpcCall &call) {
    const auto media = call.world.row(kRcMedia, call.text(QStringLiteral("p_media_session_id")));
    if (!media || rowText(*media, "user_id") != call.me() || !rcLive(call.world, *media)) {
        throw rcError("42501", QStringLiteral("not your media session"), 403);
    }
    const QJsonValue platform = call.param(QStringLiteral("p_platform"));
    // Null or a missing parameter means the session stops hosting and passes this check. A value
    // that is not a string reads as empty text here and is refused.
    if (!platform.isNull() && !platform.isUndefined() && platform.toString() != QLatin1String("linux") &&
        platform.toString() != QLatin1String("macos")) {
        throw rcError("22023", QStringLiteral("p_platform"));
    }
    // Written before the grants are ended below. From here on rcRequest reads this value: a
    // platform name lets requests in, null turns them away with presenter_cannot_host.
    call.world.update(kRcMedia, rowText(*media, "id"),
                      QJsonObject{{QStringLiteral("remote_control_host"),
                                   platform.isString() ? platform : QJsonValue(QJsonValue::Null)}});
    if (platform.isNull() || platform.isUndefined()) {
        // No longer hosting: its open grants end.
        for (const QJsonObject &g : call.world.rows(kRcGrants)) {
            if (rowText(g, "presenter_media_session_id") == rowText(*media, "id") &&
                rowText(g, "status") != QLatin1String("ended")) {
                rcEnd(call.world, g, QStringLiteral("share_ended"));
            }
        }
    }
    return QJsonValue::Null;
}

}  // namespace

// Decides whether a media connection may publish or hear a data channel. Names outside
// "remote-input" are none of its concern and pass. The world is const here, so grants are not
// settled first; that is why expiry and the ended mark are tested directly instead of trusting the
// stored status.
bool mayUseRemoteInputChannel(const World &world, const QString &sfuSessionId, const QString &name,
                              const QString &location) {
    // "remote-input/<key>/host" is the host's, "remote-input/<key>/reliable|moves" the controller's.
    const QStringList parts = name.split(u'/');
    if (parts.value(0) != QLatin1String("remote-input")) return true;
    // Empty parts count in the split, so "remote-input//host" has three parts and goes on to the
    // key lookup, while a name with a part too few or too many stops here.
    if (parts.size() != 3) return false;
    const auto key = world.findRow(kRcKeys, QJsonObject{{QStringLiteral("channel_key"), parts[1]}});
    const auto grant = key ? world.row(kRcGrants, rowText(*key, "id")) : std::nullopt;
    // Each side may publish its own channels from the request on (the controller's wait for the
    // host to be allowed); hearing the other side's is for a granted control only.
    const bool publishes = location == QLatin1String("local");
    const QString status = grant ? rowText(*grant, "status") : QString();
    // An active grant serves both directions, a pending one just publishing. A viewer may thus
    // open its "reliable" channel while the request waits, but the presenter hears it after
    // granting. The expiry test applies to both states, so an unanswered request also closes its
    // channels after 60 seconds.
    if (!grant || (status != QLatin1String("active") && !(publishes && status == QLatin1String("pending"))) ||
        rcTime(*grant, "expires_at") <= world.nowMicros())
        return false;
    const auto media = world.findRow(kRcMedia, QJsonObject{{QStringLiteral("sfu_session_id"), sfuSessionId}});
    if (!media || rowHeld(*media, "ended_at")) return false;
    const bool hostChannel = parts[2] == QLatin1String("host");
    if (!hostChannel && parts[2] != QLatin1String("reliable") && parts[2] != QLatin1String("moves")) return false;
    // The host publishes its channel and hears the controller's; the controller the other way.
    const char *side = hostChannel == publishes ? "presenter_media_session_id" : "controller_media_session_id";
    // Traced for the four cases: "host" published or "reliable" heard gives equal flags and asks
    // for the presenter's session; "host" heard or "reliable" published gives unequal flags and
    // asks for the controller's. The comparison is by media session, so another device of the same
    // user does not qualify.
    return rowText(*grant, side) == rowText(*media, "id");
}

// The parameter names listed here are the ones the handlers look up by text, so renaming one means
// changing both places.
void registerRemoteControlRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("remote_control_request"),
                 {QStringLiteral("p_presenter_media_session_id"), QStringLiteral("p_controller_media_session_id")},
                 rcRequest);
    registry.add(QStringLiteral("remote_control_grant"),
                 {QStringLiteral("p_grant_id"), QStringLiteral("p_minutes"), QStringLiteral("p_allow_keyboard"),
                  QStringLiteral("p_surface_kind")},
                 rcGrant);
    registry.add(QStringLiteral("remote_control_deny"), {QStringLiteral("p_grant_id")}, rcDeny);
    registry.add(QStringLiteral("remote_control_revoke"), {QStringLiteral("p_grant_id"), QStringLiteral("p_reason")},
                 rcRevoke);
    registry.add(QStringLiteral("remote_control_stop"), {QStringLiteral("p_grant_id"), QStringLiteral("p_reason")},
                 rcStop);
    registry.add(QStringLiteral("remote_control_started"), {QStringLiteral("p_grant_id")}, rcStarted);
    registry.add(QStringLiteral("remote_control_set_host"),
                 {QStringLiteral("p_media_session_id"), QStringLiteral("p_platform")}, rcSetHost);
}

}  // namespace vantery::test
