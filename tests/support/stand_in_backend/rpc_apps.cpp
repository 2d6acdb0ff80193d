/*
 * Answers the app administration calls, the token-based app API and the webhook URL check of a
 * test backend. registerAppCalls builds one shared Apps object and hands it to the handlers that
 * need it. State lives in two places: rows in the World (apps, installations, channel memberships,
 * access asks, messages) and one AppAdminState per app in the settings (tokens, secrets, event
 * log, call log). A change in a channel, or a committed message with a mention, goes through
 * raise() into the event log; for webhook apps attempt() then posts it and reschedules it until it
 * is delivered or dead. Handlers check the caller first, then the input, and write only after
 * that.
 */
#include "tests/support/stand_in_backend/rpc_apps.h"

#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <algorithm>
#include <memory>

#include "tests/support/stand_in_backend/channel_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "vantery/core/models/chat/display_text.h"

namespace vantery::test {

namespace {

// What a name reads as to the eye: case folded, then the confusable skeleton (a Cyrillic "а" reads
// as "a", "rn" as "m"), so a lookalike of a reserved word is the word.
QString lookalikeSkeleton(const QString &text) {
    // Folding comes before the skeleton so that upper and lower case variants end in one shape.
    // The folded text is also the fallback when ICU fails: the check then still catches plain case
    // variants and only loses the lookalikes.
    const QString folded = text.toCaseFolded();
    UErrorCode status = U_ZERO_ERROR;
    // The deleter closes the checker on each return path below, including the early ones.
    std::unique_ptr<USpoofChecker, void (*)(USpoofChecker *)> checker(uspoof_open(&status), uspoof_close);
    if (U_FAILURE(status)) return folded;
    icu::UnicodeString skeleton;
    // Qt and ICU both hold UTF-16, so the text passes over by pointer and length without
    // conversion.
    uspoof_getSkeletonUnicodeString(
        checker.get(), 0, icu::UnicodeString(reinterpret_cast<const UChar *>(folded.utf16()), int32_t(folded.size())),
        skeleton, &status);
    if (U_FAILURE(status)) return folded;
    // The length is passed explicitly because ICU does not promise a terminating zero behind
    // getBuffer().
    return QString(reinterpret_cast<const QChar *>(skeleton.getBuffer()), skeleton.length());
}

// Whether the name starts with a reserved word, as written or as it reads: the word, then its end
// or a character that ends a word.
bool startsReserved(const QString &name) {
    // The words must be lower case, since lookalikeSkeleton falls back to comparing folded text.
    static const QStringList words{QStringLiteral("vantery"), QStringLiteral("admin"),    QStringLiteral("system"),
                                   QStringLiteral("support"), QStringLiteral("security"), QStringLiteral("billing"),
                                   QStringLiteral("help")};
    // The trailing \b keeps longer words free: "Admin Bot" and "help-desk" match, while
    // "administrator" does not, because no word boundary follows "admin" there.
    static const QRegularExpression written(QStringLiteral("^(") + words.join(u'|') + QStringLiteral(")\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (written.match(name).hasMatch()) return true;
    // The second pass compares skeleton with skeleton. A reserved word can itself change in the
    // transformation, so comparing the name's skeleton with the plain word would miss matches.
    const QString read = lookalikeSkeleton(name);
    for (const QString &word : words) {
        const QString shape = lookalikeSkeleton(word);
        if (!read.startsWith(shape)) continue;
        // The name is exactly the word. This test must come before the next one, which reads the
        // character after the word and needs one to be there.
        if (read.size() == shape.size()) return true;
        // A letter, digit, underscore or combining mark continues the word, so "admins" and
        // "admin_bot" pass here, while "admin bot" stops at the blank and is reserved.
        const QChar next = read.at(shape.size());
        if (!next.isLetterOrNumber() && next != u'_' && !next.isMark()) return true;
    }
    return false;
}

// The scopes an app can hold. The order matters: checkedScopes returns its result in this order,
// whatever order the caller sent.
const QStringList &scopeWires() {
    static const QStringList s{QStringLiteral("channels:read"), QStringLiteral("messages:read"), QStringLiteral("mentions:read"),
                               QStringLiteral("messages:write"), QStringLiteral("calls:read"), QStringLiteral("projects:read")};
    return s;
}

// Event type -> the scopes that allow it (any one).
const QHash<QString, QStringList> &eventScopes() {
    // The keys double as the full list of event names that checkedEvents accepts. An unknown name
    // looks up as an empty list, so allowedBy answers false for it.
    static const QHash<QString, QStringList> e{
        {QStringLiteral("app.added_to_channel"), {QStringLiteral("channels:read")}},
        {QStringLiteral("app.removed_from_channel"), {QStringLiteral("channels:read")}},
        {QStringLiteral("member.joined"), {QStringLiteral("channels:read")}},
        {QStringLiteral("member.left"), {QStringLiteral("channels:read")}},
        {QStringLiteral("message.posted"), {QStringLiteral("messages:read")}},
        {QStringLiteral("message.edited"), {QStringLiteral("messages:read")}},
        {QStringLiteral("message.deleted"), {QStringLiteral("messages:read")}},
        {QStringLiteral("app.mentioned"), {QStringLiteral("mentions:read"), QStringLiteral("messages:read")}},
        {QStringLiteral("reaction.added"), {QStringLiteral("messages:read"), QStringLiteral("messages:write")}},
        {QStringLiteral("reaction.removed"), {QStringLiteral("messages:read"), QStringLiteral("messages:write")}},
        {QStringLiteral("card.response"), {QStringLiteral("messages:write")}},
        {QStringLiteral("card.closed"), {QStringLiteral("messages:write")}},
        {QStringLiteral("call.started"), {QStringLiteral("calls:read")}},
        {QStringLiteral("call.ended"), {QStringLiteral("calls:read")}},
        {QStringLiteral("work_item.created"), {QStringLiteral("projects:read")}},
        {QStringLiteral("work_item.status_changed"), {QStringLiteral("projects:read")}},
        {QStringLiteral("work_item.commented"), {QStringLiteral("projects:read")}},
    };
    return e;
}

// Builds the error an RPC throws. The wire word stands before the colon, so refusal("name_taken")
// carries the message "name_taken: refused". The status is 400 unless the caller gives another;
// permission refusals pass 403.
PgError refusal(const QString &wire, int status = 400) { return PgError(status, QStringLiteral("P0001"), wire + QStringLiteral(": refused")); }

QString nowText(World &world) { return World::timestampText(world.nowMicros()); }

// The feedback app of an organisation as the platform runs it: its status is the organisation's
// feedback switch, which only the platform's pause overrides.
QJsonArray platformApps(World &world, const QString &orgId) {
    // Joins each feedback_orgs row of the organisation with its app and its channel. A row whose
    // app is missing or deleted is skipped, while a missing channel only makes channel_name null.
    QJsonArray out;
    for (const QJsonObject &config : world.rows(QStringLiteral("feedback_orgs"))) {
        if (rowText(config, "org_id") != orgId) continue;
        const auto app = world.row(QStringLiteral("apps"), rowText(config, "app_id"));
        if (!app || rowHeld(*app, "deleted_at")) continue;
        const auto channel = world.row(QStringLiteral("conversations"), rowText(config, "channel_id"));
        const QString status = rowText(config, "status");
        // True for the two states the organisation can move between. With "active" only
        // can_turn_off is true, with "off_by_org" only can_turn_on, and with any other status both
        // are false.
        const bool orgsSwitch = status == QLatin1String("active") || status == QLatin1String("off_by_org");
        out.append(QJsonObject{{QStringLiteral("id"), rowText(*app, "id")},
                               {QStringLiteral("name"), app->value(QLatin1String("name"))},
                               {QStringLiteral("kind"), QStringLiteral("feedback")},
                               {QStringLiteral("avatar_key"), app->value(QLatin1String("avatar_key"))},
                               {QStringLiteral("status"), status},
                               {QStringLiteral("status_at"), config.value(QLatin1String("status_at"))},
                               {QStringLiteral("channel_id"), config.value(QLatin1String("channel_id"))},
                               {QStringLiteral("channel_name"), channel ? channel->value(QLatin1String("name")) : QJsonValue()},
                               {QStringLiteral("platform_disabled_at"), app->value(QLatin1String("disabled_at"))},
                               {QStringLiteral("can_turn_off"), orgsSwitch && status == QLatin1String("active")},
                               {QStringLiteral("can_turn_on"), orgsSwitch && status == QLatin1String("off_by_org")}});
    }
    return out;
}

// The channel's system line of an access ask or its answer, as the service posts it.
void postAccessLine(World &world, const QJsonObject &conversation, const QString &type, const QString &actor, const QString &appId) {
    // The line has an empty body and carries its meaning in the event object. As messageInserted
    // looks for mentions in the body, such a line raises no event for an app.
    const QString now = World::timestampText(world.stamp());
    world.insert(QStringLiteral("messages"),
                 QJsonObject{{QStringLiteral("id"), World::newId()},
                             {QStringLiteral("org_id"), conversation.value(QLatin1String("org_id"))},
                             {QStringLiteral("conversation_id"), conversation.value(QLatin1String("id"))},
                             {QStringLiteral("sender_id"), actor},
                             {QStringLiteral("kind"), QStringLiteral("system")},
                             {QStringLiteral("body"), QString()},
                             {QStringLiteral("event"), QJsonObject{{QStringLiteral("v"), 1},
                                                                   {QStringLiteral("type"), type},
                                                                   {QStringLiteral("actor"), actor},
                                                                   {QStringLiteral("targets"), QJsonArray()},
                                                                   {QStringLiteral("app"), appId}}},
                             {QStringLiteral("parent_id"), QJsonValue::Null},
                             {QStringLiteral("mention_ids"), QJsonArray()},
                             {QStringLiteral("reply_count"), 0},
                             {QStringLiteral("reply_user_ids"), QJsonArray()},
                             {QStringLiteral("created_at"), now}});
}

// Looks for the exact scope string. An installation without a scopes array reads as an empty one
// and gives false.
bool readsMessages(const QJsonObject &installation) {
    return installation.value(QLatin1String("scopes")).toArray().contains(QJsonValue(QStringLiteral("messages:read")));
}

// An app that may read messages reads a private channel only once a member of it allows it: the
// service asks there (once while an ask is open) and says so in the channel.
void askForAccess(World &world, const QString &appId, const QJsonObject &conversation, const QString &actor) {
    // Only private channels need an ask, so for a channel of any other visibility this does
    // nothing.
    if (conversation.value(QLatin1String("visibility")).toString() != QLatin1String("private")) return;
    const QString conversationId = rowText(conversation, "id");
    // A row in any state stops a new ask, a denied one included, so a refusal is not followed by
    // the same question again. confirm_app_access removes the row when access is allowed.
    for (const QJsonObject &r : world.rows(QStringLiteral("app_access_requests")))
        if (rowText(r, "app_id") == appId && rowText(r, "conversation_id") == conversationId) return;
    world.insert(QStringLiteral("app_access_requests"),
                 QJsonObject{{QStringLiteral("id"), World::newId()},
                             {QStringLiteral("org_id"), conversation.value(QLatin1String("org_id"))},
                             {QStringLiteral("conversation_id"), conversationId},
                             {QStringLiteral("app_id"), appId},
                             {QStringLiteral("state"), QStringLiteral("pending")},
                             {QStringLiteral("scopes"), QJsonArray{QStringLiteral("messages:read")}},
                             {QStringLiteral("asked_at"), nowText(world)},
                             {QStringLiteral("decided_by"), QJsonValue::Null},
                             {QStringLiteral("decided_at"), QJsonValue::Null}});
    postAccessLine(world, conversation, QStringLiteral("app_access_requested"), actor, appId);
}
// A time of 0 in the state fields means "never happened" and goes out as null rather than as a
// date in 1970.
QJsonValue timeOrNull(qint64 micros) { return micros > 0 ? QJsonValue(World::timestampText(micros)) : QJsonValue(QJsonValue::Null); }

// Gives the prefix followed by URL-safe base64 without padding. For example 24 random bytes become
// 32 characters, so "vta_" with 24 bytes yields a token of 36.
QByteArray randomToken(const char *prefix, int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    // The buffer starts uninitialised, so the loop has to write each byte. bounded(256) gives 0 to
    // 255, and the system generator draws from the operating system's random source.
    for (int i = 0; i < bytes; ++i) raw[i] = char(QRandomGenerator::system()->bounded(256));
    return QByteArray(prefix) + raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// One matching scope is enough: "app.mentioned" passes with "mentions:read" or with
// "messages:read".
bool allowedBy(const QString &event, const QStringList &scopes) {
    for (const QString &s : eventScopes().value(event))
        if (scopes.contains(s)) return true;
    return false;
}

// The private channels an app is in: those `me` is a member of (by name), and how many others.
QJsonObject privateChannelsOf(World &world, const QString &appId, const QString &me) {
    // The name comes first in the pair so that the plain sort below orders by name, then by id
    // where two channels share a name.
    QList<std::pair<QString, QString>> mine;
    int others = 0;
    for (const QJsonObject &m : world.rows(QStringLiteral("app_channel_members"))) {
        if (rowText(m, "app_id") != appId) continue;
        const auto conversation = world.row(QStringLiteral("conversations"), rowText(m, "conversation_id"));
        // A direct conversation is left out even when its visibility is private, because it is no
        // channel to name or count.
        if (!conversation || rowText(*conversation, "visibility") != QLatin1String("private") ||
            rowText(*conversation, "kind") == QLatin1String("dm"))
            continue;
        // Channels the caller is not in are only counted, so their names and ids do not reach the
        // caller.
        if (channelMember(world, rowText(*conversation, "id"), me)) mine.append({rowText(*conversation, "name"), rowText(*conversation, "id")});
        else ++others;
    }
    std::sort(mine.begin(), mine.end());
    QJsonArray channels;
    for (const auto &[name, id] : mine) channels.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}});
    return QJsonObject{{QStringLiteral("channels"), channels}, {QStringLiteral("others"), others}};
}

// An empty code means success and sends the body as it is. With a code the body argument is
// ignored and the answer is {"error": {"code": ...}}.
StandInReply apiAnswer(int status, const QString &code, const QJsonObject &body = {}) {
    if (code.isEmpty()) return StandInReply::json(status, body);
    return StandInReply::json(status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}}}});
}

// A token unused for 90 days is suspended; the service does it when the token is next looked at.
void suspendIdleTokens(AppAdminState &st, qint64 now) {
    // The first factor is 64-bit because the product, 7,776,000,000,000 microseconds, does not fit
    // in 32 bits.
    constexpr qint64 kIdle = qint64(90) * 86400 * 1000000;
    // Idle time counts from the latest of creation, last use and resumption. Without the
    // resumption time, a token resumed after a long pause would be suspended again at the next
    // look. Exactly 90 days is still active; only more than that suspends.
    for (AppTokenRow &t : st.tokens)
        if (t.status == QLatin1String("active") && now - std::max({t.createdAt, t.lastUsedAt, t.resumedAt}) > kIdle)
            t.status = QStringLiteral("suspended");
}

// Call rows carry ids that grow with each call: within a minute the newest comes first.
QString nextCallId() {
    // The counter is shared by the whole process and does not start again for another World.
    // Padding to 12 digits makes text order equal number order, so ...000000000009 sorts before
    // ...000000000010; the paging in app_calls_admin compares these ids as strings.
    static quint64 sequence = 0;
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(++sequence, 12, 10, QLatin1Char('0'));
}

// Holds the rules and the event delivery that the registered handlers share. It owns neither the
// World nor the settings and keeps plain references, so both must outlive it.
class Apps {
public:
    Apps(World &world, AppsSettings &settings) : _world(world), _s(settings) {}

    // Returns a copy of the first installation row of the app, or nothing. The copy does not
    // follow later updates, so code that needs the new values must ask again.
    std::optional<QJsonObject> installationOf(const QString &appId) const {
        for (const QJsonObject &i : _world.rows(QStringLiteral("app_installations")))
            if (rowText(i, "app_id") == appId) return i;
        return std::nullopt;
    }

    // The org of an organisation-level call, checked: an owner or admin, at aal2.
    void requireAdmin(RpcCall &call, const QString &orgId) const {
        // The role is checked before the assurance level, so a plain member gets "not_allowed"
        // whatever their level, and only an owner or admin is told that "aal2" is required.
        const QString role = call.roleIn(orgId);
        if (role != QLatin1String("owner") && role != QLatin1String("admin")) throw refusal(QStringLiteral("not_allowed"), 403);
        if (call.caller.aal != QLatin1String("aal2")) throw refusal(QStringLiteral("aal2_required"), 403);
    }

    // The bot app a call names, checked for its organisation's admin.
    QJsonObject adminApp(RpcCall &call) const {
        // Expects the app id under "p_app" in the call's parameters; tokenCall puts it there for
        // calls that name only a token. The admin check comes before the platform and deleted
        // checks, so those two answers go only to the organisation's own admins. The result is a
        // copy taken before any change the handler makes.
        const auto app = _world.row(QStringLiteral("apps"), call.text(QStringLiteral("p_app")));
        if (!app || rowText(*app, "kind") == QLatin1String("agent")) throw refusal(QStringLiteral("app_not_found"));
        requireAdmin(call, rowText(*app, "org_id"));
        if (rowHeld(*app, "platform_kind")) throw refusal(QStringLiteral("app_platform_managed"));
        if (rowHeld(*app, "deleted_at")) throw refusal(QStringLiteral("app_deleted"));
        return *app;
    }

    // Adds an empty state the first time an id is asked for, so it should be called with ids
    // already known to be apps. The reference points into the settings, and changes through it
    // take effect at once.
    AppAdminState &state(const QString &appId) { return _s.apps[appId]; }

    // The row of the app, extended with what the admin screen needs. An app without an
    // installation simply lacks the "installation" key. Secrets and tokens are left out.
    QJsonObject adminJson(const QJsonObject &app) {
        const QString id = rowText(app, "id");
        QJsonObject out = app;
        if (const auto inst = installationOf(id)) {
            const AppAdminState &st = state(id);
            QJsonObject i{{QStringLiteral("scopes"), inst->value(QLatin1String("scopes"))},
                          {QStringLiteral("events"), QJsonArray::fromStringList(st.events)},
                          {QStringLiteral("delivery"), st.delivery},
                          {QStringLiteral("webhook_url"), st.webhookUrl.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(st.webhookUrl)},
                          {QStringLiteral("webhook_verified_at"), timeOrNull(st.webhookVerifiedAt)},
                          {QStringLiteral("channel_policy"), inst->value(QLatin1String("channel_policy"))},
                          {QStringLiteral("status"), inst->value(QLatin1String("status"))},
                          {QStringLiteral("paused_reason"), st.pausedReason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(st.pausedReason)},
                          {QStringLiteral("installed_by"), inst->value(QLatin1String("installed_by"))},
                          {QStringLiteral("installed_at"), inst->value(QLatin1String("installed_at"))}};
            out.insert(QStringLiteral("installation"), i);
        }
        // Counts the memberships in conversations of any visibility, unlike privateChannelsOf,
        // which looks at private channels only.
        int channels = 0;
        for (const QJsonObject &m : _world.rows(QStringLiteral("app_channel_members")))
            channels += rowText(m, "app_id") == id ? 1 : 0;
        out.insert(QStringLiteral("channels"), channels);
        // Only open and denied asks can be counted, because an allowed ask loses its row in
        // confirm_app_access.
        int pending = 0, denied = 0;
        for (const QJsonObject &r : _world.rows(QStringLiteral("app_access_requests"))) {
            if (rowText(r, "app_id") != id) continue;
            pending += rowText(r, "state") == QLatin1String("pending");
            denied += rowText(r, "state") == QLatin1String("denied");
        }
        out.insert(QStringLiteral("access"), QJsonObject{{QStringLiteral("pending"), pending}, {QStringLiteral("denied"), denied}});
        return out;
    }

    // The app row must exist, as the result of the lookup is dereferenced without a test. Callers
    // pass an id they have just checked or inserted.
    QJsonObject adminJsonOf(const QString &appId) { return adminJson(*_world.row(QStringLiteral("apps"), appId)); }

    // Expects a name already trimmed by the caller: blanks typed around a name are forgiven there,
    // while those left inside it are judged here. Throws on the first broken rule and returns
    // nothing.
    static void checkName(const QString &name) {
        // Covers control characters and the marks that set or override text direction, which could
        // make a name display in another order than it is stored. The length limits below count
        // UTF-16 units, so an emoji outside the basic plane counts as two.
        static const QRegularExpression controls(QStringLiteral("[\\x{0000}-\\x{001F}\\x{007F}-\\x{009F}\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
        // A name shows as written or not at all: no blanks but single spaces between words, no
        // fillers, breaks, padding of invisible characters or stacked marks.
        if (name.size() < 2 || name.size() > 40 || controls.match(name).hasMatch() || !hasVisibleText(name) ||
            shownLine(name, kLongestShownColumns) != name)
            throw refusal(QStringLiteral("invalid_name"));
        // This comes last, so a malformed name is reported as invalid rather than reserved.
        if (startsReserved(name)) throw refusal(QStringLiteral("name_reserved"));
    }

    // Compares without case against the organisation's apps that are not deleted, so deleting an
    // app frees its name. exceptId is the app being renamed, which may keep its own name; a new
    // app passes an empty id.
    void checkNameFree(const QString &orgId, const QString &name, const QString &exceptId) const {
        for (const QJsonObject &a : _world.rows(QStringLiteral("apps")))
            if (rowText(a, "org_id") == orgId && rowText(a, "id") != exceptId && !rowHeld(a, "deleted_at") &&
                rowText(a, "name").compare(name, Qt::CaseInsensitive) == 0)
                throw refusal(QStringLiteral("name_taken"));
    }

    // Turns the requested scopes into a clean list: unknown ones are refused, duplicates are
    // dropped and "channels:read" is always there. For example ["messages:write", "messages:read"]
    // gives channels:read, messages:read, messages:write. A value that is no array counts as empty
    // and leaves just "channels:read".
    static QStringList checkedScopes(const QJsonValue &value) {
        QStringList out{QStringLiteral("channels:read")};
        for (const QJsonValue &v : value.toArray()) {
            if (!scopeWires().contains(v.toString())) throw refusal(QStringLiteral("invalid_scope"));
            if (!out.contains(v.toString())) out << v.toString();
        }
        // Rebuilding the list from scopeWires gives one fixed order, so the same set of scopes is
        // always stored the same way.
        QStringList ordered;
        for (const QString &s : scopeWires())
            if (out.contains(s)) ordered << s;
        return ordered;
    }

    // Needs the scopes from checkedScopes, not the raw input, because each event is tested against
    // what the app will really hold. One bad entry refuses the whole list. Duplicates are dropped
    // and the caller's order is kept.
    static QStringList checkedEvents(const QJsonValue &value, const QStringList &scopes) {
        QStringList out;
        for (const QJsonValue &v : value.toArray()) {
            if (!eventScopes().contains(v.toString())) throw refusal(QStringLiteral("invalid_event"));
            if (!allowedBy(v.toString(), scopes)) throw refusal(QStringLiteral("event_needs_scope"));
            if (!out.contains(v.toString())) out << v.toString();
        }
        return out;
    }

    // ---- Events and their delivery ----

    bool delivers(const QString &appId) const {
        // Asked when an event is raised and again at each attempt, so switching an app off also
        // holds back events that are already queued.
        const auto app = _world.row(QStringLiteral("apps"), appId);
        const auto inst = installationOf(appId);
        if (!app || !inst || rowHeld(*app, "deleted_at") || rowHeld(*app, "disabled_at")) return false;
        // Any status but "active" stops delivery, "paused" included. The app API is less strict
        // and turns away only a "disabled" installation.
        if (rowText(*inst, "status") != QLatin1String("active")) return false;
        // An organisation with no entry reads as false here, which means its apps are on until
        // someone switches them off.
        return !_s.orgAppsOff.value(rowText(*app, "org_id"));
    }

    // Logs an event for one app and starts its delivery. An event raised while the app cannot
    // receive is dropped rather than kept for later, because the first check returns before
    // anything is logged.
    void raise(const QString &appId, const QString &type, const QJsonObject &data) {
        if (!delivers(appId)) return;
        AppAdminState &st = state(appId);
        const auto inst = installationOf(appId);
        QStringList scopes;
        for (const QJsonValue &v : inst->value(QLatin1String("scopes")).toArray()) scopes << v.toString();
        // The app must have subscribed to the type and still hold a scope that allows it. A
        // subscription alone is not enough.
        if (!st.events.contains(type) || !allowedBy(type, scopes)) return;
        AppEventRow e;
        e.id = World::newId();
        e.type = type;
        e.createdAt = _world.nowMicros();
        // The payload is built once and stored, so each retry sends the same id and the same data
        // even if the channel or the message has changed since.
        e.payload = QJsonObject{{QStringLiteral("id"), e.id}, {QStringLiteral("type"), type},
                                {QStringLiteral("app_id"), appId}, {QStringLiteral("created_at"), World::timestampText(e.createdAt)},
                                {QStringLiteral("data"), data}};
        // The row has to be in the log before the attempt is scheduled, since attempt() finds it
        // there by id.
        keep(st, e);
        // Apps that poll get no attempt; their event just stays in the log.
        if (st.delivery == QLatin1String("webhook")) schedule(appId, e.id, 0);
    }

    // The delivery log holds 14 days, and no more than its bound however many events members raise.
    void keep(AppAdminState &st, const AppEventRow &e) {
        // The new row goes in first and the loop below stops before the last index, so the event
        // just logged survives even when it breaks a limit by itself.
        st.log.append(e);
        const qint64 oldest = _world.nowMicros() - qint64(14) * 24 * 3600 * 1000000;
        // Rows are in order of arrival, so the ones to drop are all at the front. With one row
        // over the bound, the first pass drops index 0, the count then fits, and the loop goes on
        // only while the next row is older than 14 days. Removing rows shifts the others, so
        // pointers from event() must not be used after this.
        qsizetype drop = 0;
        while (drop < st.log.size() - 1 &&
               (st.log.size() - drop > AppAdminState::kKeptEvents || st.log[drop].createdAt < oldest)) {
            ++drop;
        }
        st.log.remove(0, drop);
    }

    // Does nothing when no scheduler is set; the event then stays pending. The callback carries
    // ids instead of a row pointer because the log can shift before it runs. It also holds a plain
    // this, so the object must live as long as whatever later() has queued.
    void schedule(const QString &appId, const QString &eventId, int delayMs) {
        if (!_s.later) return;
        _s.later(delayMs, [this, appId, eventId] { attempt(appId, eventId); });
    }

    // The pointer leads into the log and holds only until the log next changes. Null means the id
    // was never logged or has been trimmed.
    AppEventRow *event(const QString &appId, const QString &eventId) {
        for (AppEventRow &e : state(appId).log)
            if (e.id == eventId) return &e;
        return nullptr;
    }

    // The current secret comes first. During the overlap after a rotation the previous one signs
    // too, so a receiver that has not switched yet can still check the request.
    QList<QByteArray> signers(const AppAdminState &st) const {
        QList<QByteArray> out{st.secret};
        if (!st.previousSecret.isEmpty() && st.previousUntil > _world.nowMicros()) out << st.previousSecret;
        return out;
    }

    // Makes one delivery attempt and decides what follows: delivered, another try, or dead. It can
    // run long after it was scheduled, so it checks everything again.
    void attempt(const QString &appId, const QString &eventId) {
        AppEventRow *e = event(appId, eventId);
        // The event may have been trimmed, delivered or dropped in the meantime. This also lets
        // one event be scheduled twice, as verify() may do: once one run has delivered it, the
        // other finds it no longer pending.
        if (!e || e->status != QLatin1String("pending")) return;
        AppAdminState &st = state(appId);
        // The event stays pending, no attempt is counted and nothing is scheduled here. A later
        // successful verify() picks up such events.
        if (!delivers(appId) || st.webhookUrl.isEmpty() || st.webhookVerifiedAt == 0) return;  // waits
        // Without a secret there is nothing to sign with. The row stays pending and shows the
        // reason, again without counting an attempt.
        if (st.secret.isEmpty()) {
            e->error = QStringLiteral("no_secret");
            return;
        }
        // These exact bytes are both signed and sent. Serialising twice or in another format could
        // break the signature at the receiver.
        const QByteArray body = QJsonDocument(e->payload).toJson(QJsonDocument::Compact);
        const qint64 secs = _world.nowMicros() / 1000000;
        const WebhookReply reply = postWebhook(_s.webhooks, st.webhookUrl, body,
                                               {{"X-Vantery-Event", e->type.toUtf8()},
                                                {"X-Vantery-Signature", webhookSignature(signers(st), secs, body)}});
        // The row is looked up again because the pointer from before the post is no longer valid
        // if the log has changed during it.
        e = event(appId, eventId);
        if (!e) return;
        e->attempts += 1;
        // No error in the reply means the delivery counts as successful. Clearing the row's error
        // and moving lastSuccessAt also takes it and earlier failures out of the failure count in
        // app_deliveries.
        if (!reply.error) {
            e->status = QStringLiteral("delivered");
            e->error.clear();
            state(appId).lastSuccessAt = _world.nowMicros();
            return;
        }
        e->error = *reply.error;
        // The wait grows with each failure. With retryAfterMs at 100 and attempts at 3, the second
        // try follows after 100 ms, the third after 200 ms, and a third failure makes the event
        // dead.
        if (e->attempts >= _s.attempts) e->status = QStringLiteral("dead");
        else schedule(appId, eventId, _s.retryAfterMs * e->attempts);
    }

    // The check of a webhook URL: a signed challenge that must come back within the rules.
    QJsonObject verify(const QString &appId, const QString &url) {
        // Works through once and never retries. Bad input is thrown as a refusal, while a failed
        // check is a normal answer with "verified" false and the reason.
        AppAdminState &st = state(appId);
        if (url.size() > 2000 || url.trimmed().isEmpty()) throw FunctionRefusal(400, QStringLiteral("invalid_url"));
        // The challenge is signed like an event, so the app must have a secret before it can set a
        // URL.
        if (st.secret.isEmpty()) throw FunctionRefusal(400, QStringLiteral("secret_missing"));
        // 18 random bytes give 24 characters. A new value each time means that an earlier answer
        // cannot pass for this one.
        const QString challenge = QString::fromLatin1(randomToken("", 18));
        AppEventRow e;
        e.id = World::newId();
        e.type = QStringLiteral("url_verification");
        e.createdAt = _world.nowMicros();
        // The check is logged as a single finished attempt, since it does not go through
        // attempt().
        e.attempts = 1;
        // The challenge stands at the top level of the body and not under "data", which is where
        // ordinary events carry their content.
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("type"), e.type},
                                                          {QStringLiteral("id"), e.id},
                                                          {QStringLiteral("app_id"), appId},
                                                          {QStringLiteral("challenge"), challenge}})
                                    .toJson(QJsonDocument::Compact);
        const qint64 secs = _world.nowMicros() / 1000000;
        const WebhookReply reply = postWebhook(_s.webhooks, url, body,
                                               {{"X-Vantery-Event", "url_verification"},
                                                {"X-Vantery-Signature", webhookSignature(signers(st), secs, body)}});
        std::optional<QString> error = reply.error;
        if (!error) {
            // Text that is not valid JSON parses to an empty document, which is no object, so it
            // ends as "reply_not_json". An object without the field reads as empty text and ends
            // as "challenge_mismatch".
            const QJsonDocument answer = QJsonDocument::fromJson(reply.body);
            if (!answer.isObject()) error = QStringLiteral("reply_not_json");
            else if (answer.object().value(QLatin1String("challenge")).toString() != challenge) error = QStringLiteral("challenge_mismatch");
        }
        // A failed check is marked dead like a failed event, but resend_app_event refuses this
        // type; the way to repeat it is a new check.
        e.status = error ? QStringLiteral("dead") : QStringLiteral("delivered");
        e.error = error.value_or(QString());
        // Both outcomes are logged, so a failed check shows up in the delivery log too.
        keep(state(appId), e);
        // The URL is stored only after it has passed. A failed check leaves the former URL and its
        // verification time in place, so deliveries there go on.
        if (!error) {
            AppAdminState &now = state(appId);
            now.webhookUrl = url;
            now.webhookVerifiedAt = _world.nowMicros();
            // Counts as a success, so failures logged before the new URL was confirmed drop out of
            // the summary of app_deliveries.
            now.lastSuccessAt = now.webhookVerifiedAt;
            // Events that waited for a URL go out now.
            for (const AppEventRow &waiting : now.log)
                if (waiting.status == QLatin1String("pending")) schedule(appId, waiting.id, 0);
        }
        return QJsonObject{{QStringLiteral("verified"), !error},
                           {QStringLiteral("error"), error ? QJsonValue(*error) : QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("app"), adminJsonOf(appId)}};
    }

    // A new message that mentions apps of its channel, as "[label](mention:<app id>)".
    void messageInserted(const QJsonObject &message) {
        // Matches the tail of the link, from the closing bracket on: "[Bot](mention:ab-12)"
        // captures "ab-12". The label is not looked at.
        static const QRegularExpression mention(QStringLiteral("\\]\\(mention:([0-9A-Za-z-]+)\\)"));
        const QString conversationId = rowText(message, "conversation_id");
        // Keeps it to one event per app and message, even when the text mentions the same app
        // several times.
        QStringList seen;
        auto it = mention.globalMatch(rowText(message, "body"));
        while (it.hasNext()) {
            const QString appId = it.next().captured(1);
            if (seen.contains(appId)) continue;
            seen << appId;
            // An id that is no app of this conversation is skipped, which also covers mentions
            // that point to something other than an app.
            bool inChannel = false;
            for (const QJsonObject &m : _world.rows(QStringLiteral("app_channel_members")))
                inChannel = inChannel || (rowText(m, "app_id") == appId && rowText(m, "conversation_id") == conversationId);
            if (!inChannel) continue;
            // Whether the app wants this event and may have it is left to raise(), which checks
            // subscription, scopes and status.
            raise(appId, QStringLiteral("app.mentioned"),
                  QJsonObject{{QStringLiteral("conversation_id"), conversationId},
                              {QStringLiteral("message"), QJsonObject{{QStringLiteral("id"), message.value(QLatin1String("id"))},
                                                                      {QStringLiteral("user_id"), message.value(QLatin1String("sender_id"))},
                                                                      {QStringLiteral("body"), message.value(QLatin1String("body"))},
                                                                      {QStringLiteral("created_at"), message.value(QLatin1String("created_at"))}}}});
        }
    }

    // ---- The app API: what an app does with its token ----

    // Logs a call of the app's token; a like call (endpoint, targets, result) of the same minute
    // adds to its row.
    void logCall(const QString &appId, const QString &endpoint, const QStringList &targets, int status, const QString &errorCode,
                 int durationMs) {
        const qint64 now = _world.nowMicros();
        // Rounds down to the start of the minute, so 125,000,000 microseconds become 120,000,000.
        // Equal values here are what lets calls of one minute share a row.
        const qint64 minute = now - (now % 60'000'000LL);
        AppAdminState &st = state(appId);
        for (AppCallRow &c : st.calls) {
            // The targets take part in the comparison, so the same call to two channels makes two
            // rows. A repeated call leaves the duration of the first one in place.
            if (c.at == minute && c.endpoint == endpoint && c.status == status && c.errorCode == errorCode && c.targets == targets) {
                c.repeats += 1;
                return;
            }
        }
        // The latest calls only: a token's calls naming made-up methods do not grow the log for good.
        if (st.calls.size() >= AppAdminState::kKeptCalls) st.calls.removeFirst();
        st.calls.append(AppCallRow{nextCallId(), endpoint, minute, status, errorCode, durationMs, targets, 1});
    }

    // The app whose token the request's bearer is, else none (read from the head alone).
    QString appOfToken(const StandInRequest &request) const {
        // Reads only headers, so it can answer before a body has arrived. The prefix must match
        // exactly, and a missing or empty token gives an empty id.
        const QByteArray header = request.header("authorization");
        const QByteArray secret = header.startsWith("Bearer ") ? header.mid(7) : QByteArray();
        if (secret.isEmpty()) return {};
        // Only hashes are stored, so the token that came in is hashed and compared.
        const QByteArray hash = QCryptographicHash::hash(secret, QCryptographicHash::Sha256);
        // The status plays no part here. A revoked, suspended or expired token still finds its
        // app, which lets api() name the reason and log the call under that app.
        for (auto it = _s.apps.cbegin(); it != _s.apps.cend(); ++it)
            for (const AppTokenRow &t : it->tokens)
                if (t.hash == hash) return it.key();
        return {};
    }

    // Answers one request of the app API. Checks run from the token over the app and its
    // organisation to the method, the scope and the channel, and the first failure decides the
    // answer.
    StandInReply api(const StandInRequest &request) {
        QElapsedTimer took;
        took.start();
        const QByteArray header = request.header("authorization");
        const QByteArray secret = header.startsWith("Bearer ") ? header.mid(7) : QByteArray();
        const QString appId = appOfToken(request);
        // No app is known for a token that never was: nothing to log it under.
        if (appId.isEmpty()) return apiAnswer(401, QStringLiteral("invalid_token"));
        const QByteArray hash = QCryptographicHash::hash(secret, QCryptographicHash::Sha256);
        // The pointer is set by the loop, because appOfToken has just found this hash among the
        // tokens of this same app.
        AppTokenRow *token = nullptr;
        for (AppTokenRow &t : state(appId).tokens)
            if (t.hash == hash) token = &t;
        // Must run before the status is read below, so that a token idle for more than 90 days is
        // refused on this very call.
        suspendIdleTokens(state(appId), _world.nowMicros());
        World::Transaction transaction(_world);
        const QJsonObject body = request.json();
        // The method comes from the body and ends up in the call log, so its length is cut before
        // anything stores it.
        const QString endpoint = body.value(QLatin1String("method")).toString().left(80);
        QStringList targets;
        // Refusals below go through this lambda so that they are logged and committed before the
        // answer. It sees targets by reference: a refusal before the channel is known logs an
        // empty list, a later one names the channel.
        auto refuse = [&](int status, const QString &code) {
            logCall(appId, endpoint, targets, status, code, int(took.elapsed()));
            transaction.commit();
            return apiAnswer(status, code);
        };
        const qint64 now = _world.nowMicros();
        const auto app = _world.row(QStringLiteral("apps"), appId);
        // A missing or deleted app answers like a revoked token, since delete_app revokes the
        // tokens as well.
        if (token->status == QLatin1String("revoked") || !app || rowHeld(*app, "deleted_at")) return refuse(401, QStringLiteral("token_revoked"));
        if (token->status == QLatin1String("suspended")) return refuse(401, QStringLiteral("token_suspended"));
        // A time of 0 means no expiry. The token is already expired at the exact moment of
        // expiresAt.
        if (token->expiresAt != 0 && token->expiresAt <= now) return refuse(401, QStringLiteral("token_expired"));
        // Moves only once the token itself is accepted, so calls with a suspended or expired token
        // do not count as use. Calls refused further down do.
        token->lastUsedAt = now;
        if (rowHeld(*app, "disabled_at")) return refuse(403, QStringLiteral("app_disabled"));
        if (_s.orgAppsOff.value(rowText(*app, "org_id"))) return refuse(403, QStringLiteral("apps_off"));
        const auto inst = installationOf(appId);
        if (!inst || rowText(*inst, "status") == QLatin1String("disabled")) return refuse(403, QStringLiteral("app_disabled"));
        // The method is checked only after token and app, so an unknown method is reported only to
        // a caller with a working token.
        if (endpoint != QLatin1String("messages.post")) return refuse(404, QStringLiteral("unknown_method"));
        if (!inst->value(QLatin1String("scopes")).toArray().contains(QJsonValue(QStringLiteral("messages:write"))))
            return refuse(403, QStringLiteral("scope_missing"));
        const auto conversation = _world.row(QStringLiteral("conversations"), body.value(QLatin1String("channel_id")).toString());
        // A channel of another organisation gets the same answer as one that does not exist.
        if (!conversation || rowText(*conversation, "org_id") != rowText(*app, "org_id")) return refuse(404, QStringLiteral("channel_not_found"));
        // Filled in after the organisation check, so the log holds only names of channels in the
        // app's own organisation.
        targets << QStringLiteral("#") + rowText(*conversation, "name");
        bool inChannel = false;
        for (const QJsonObject &m : _world.rows(QStringLiteral("app_channel_members")))
            inChannel = inChannel || (rowText(m, "app_id") == appId && rowText(m, "conversation_id") == rowText(*conversation, "id"));
        // Being in the organisation is not enough: the app must have been added to this channel,
        // whether it is public or private.
        if (!inChannel) return refuse(403, QStringLiteral("not_in_channel"));
        if (conversationArchived(*conversation)) return refuse(400, QStringLiteral("channel_archived"));
        // Text of blanks alone counts as empty after trimming and is refused.
        const QString textBody = body.value(QLatin1String("text")).toString().trimmed();
        if (textBody.isEmpty()) return refuse(400, QStringLiteral("invalid_text"));
        // One time is used for the stored message and for the answer, so the app gets exactly what
        // a later read of the message shows.
        const QString at = World::timestampText(_world.stamp());
        const QJsonObject posted = _world.insert(QStringLiteral("messages"), appTextMessage(*conversation, appId, textBody, {}, at));
        // The call is logged inside the transaction, before the commit, just as refuse() does it.
        logCall(appId, endpoint, targets, 200, {}, int(took.elapsed()));
        transaction.commit();
        return apiAnswer(200, {}, QJsonObject{{QStringLiteral("ok"), true},
                                              {QStringLiteral("message"), QJsonObject{{QStringLiteral("id"), posted.value(QLatin1String("id"))},
                                                                                     {QStringLiteral("created_at"), at}}}});
    }

    World &_world;
    AppsSettings &_s;
};

// What an admin sees of a token. The value cannot be shown again because only its hash is stored;
// the hint, its last four characters, tells tokens apart.
QJsonObject tokenJson(const AppTokenRow &t) {
    return QJsonObject{{QStringLiteral("id"), t.id},
                       {QStringLiteral("hint"), t.hint},
                       {QStringLiteral("status"), t.status},
                       {QStringLiteral("created_at"), timeOrNull(t.createdAt)},
                       {QStringLiteral("last_used_at"), timeOrNull(t.lastUsedAt)},
                       {QStringLiteral("expires_at"), timeOrNull(t.expiresAt)}};
}

// Counts tokens that are neither revoked nor past their expiry. A suspended token counts, because
// it can be resumed.
int liveTokens(const AppAdminState &st, qint64 now) {
    int n = 0;
    for (const AppTokenRow &t : st.tokens)
        n += t.status != QLatin1String("revoked") && (t.expiresAt == 0 || t.expiresAt > now) ? 1 : 0;
    return n;
}

// Accepts an hour, a day or a week. A missing or non-numeric parameter reads as 0 and is refused
// with the rest.
int overlapHours(const RpcCall &call) {
    const int h = call.param(QStringLiteral("p_overlap_hours")).toInt();
    if (h != 1 && h != 24 && h != 168) throw refusal(QStringLiteral("invalid_overlap"));
    return h;
}

}  // namespace

// Must be given a World and settings that outlive both registries, as the handlers keep references
// to them. The Apps object is held by shared_ptr in the handlers and stays alive as long as one of
// them does.
void registerAppCalls(RpcRegistry &rpcs, FunctionRegistry &functions, World &world, AppsSettings &settings) {
    auto apps = std::make_shared<Apps>(world, settings);
    settings.api = [apps](const StandInRequest &request) { return apps->api(request); };
    // Decides from the headers alone. It is true for revoked and expired tokens as well; api()
    // then gives the exact refusal.
    settings.apiTokenKnown = [apps](const StandInRequest &head) { return !apps->appOfToken(head).isEmpty(); };
    // Looks for mentions once a message is committed. Messages posted through api() are inserts
    // into the same table, so they take this path too.
    world.onCommit([apps](const Change &c) {
        if (c.table == QLatin1String("messages") && c.type == QLatin1String("INSERT")) apps->messageInserted(c.record);
    });
    const QString pApp = QStringLiteral("p_app");

    rpcs.add(QStringLiteral("org_apps_admin"), {QStringLiteral("p_org")}, [apps, &settings](RpcCall &call) -> QJsonValue {
        const QString orgId = call.text(QStringLiteral("p_org"));
        apps->requireAdmin(call, orgId);
        QJsonArray list;
        for (const QJsonObject &a : call.world.rows(QStringLiteral("apps")))
            // Platform apps are the platform's: listed apart, never administered here.
            if (rowText(a, "org_id") == orgId && !rowHeld(a, "deleted_at") && rowText(a, "kind") != QLatin1String("agent") &&
                !rowHeld(a, "platform_kind"))
                list.append(apps->adminJson(a));
        // The setting stores which organisations are off, while the answer speaks of "enabled",
        // hence the negation.
        return QJsonObject{{QStringLiteral("enabled"), !settings.orgAppsOff.value(orgId)},
                           {QStringLiteral("limit"), settings.appLimit},
                           {QStringLiteral("apps"), list},
                           {QStringLiteral("platform_apps"), platformApps(call.world, orgId)}};
    });
    // Apps whose names a member's name resembles (the same letters and digits, case aside).
    rpcs.add(QStringLiteral("app_name_conflicts"), {QStringLiteral("p_org")}, [apps](RpcCall &call) -> QJsonValue {
        const QString orgId = call.text(QStringLiteral("p_org"));
        apps->requireAdmin(call, orgId);
        // Reduces a name to its folded letters and digits, so "Build-Bot 2" and "buildbot2" both
        // become "buildbot2". It works on UTF-16 units, which drops characters outside the basic
        // plane.
        const auto folded = [](const QString &name) {
            QString out;
            for (const QChar c : name.toCaseFolded())
                if (c.isLetterOrNumber()) out += c;
            return out;
        };
        QJsonArray out;
        for (const QJsonObject &a : call.world.rows(QStringLiteral("apps"))) {
            if (rowText(a, "org_id") != orgId || rowHeld(a, "deleted_at") || rowText(a, "kind") == QLatin1String("agent")) continue;
            const QString app = folded(rowText(a, "name"));
            // A name of symbols alone folds to nothing and would otherwise equal each member name
            // that also folds to nothing.
            if (app.isEmpty()) continue;
            // Each matching pair of app and member gives its own entry, so one app can appear
            // several times.
            for (const QJsonObject &m : call.world.rows(QStringLiteral("org_members"))) {
                if (rowText(m, "org_id") != orgId || rowText(m, "status") == QLatin1String("removed")) continue;
                const auto profile = call.world.row(QStringLiteral("profiles"), rowText(m, "user_id"));
                if (!profile || folded(rowText(*profile, "display_name")) != app) continue;
                out.append(QJsonObject{{QStringLiteral("app_id"), rowText(a, "id")},
                                       {QStringLiteral("app_name"), a.value(QLatin1String("name"))},
                                       {QStringLiteral("user_id"), rowText(m, "user_id")},
                                       {QStringLiteral("member_name"), profile->value(QLatin1String("display_name"))}});
            }
        }
        return out;
    });
    rpcs.add(QStringLiteral("set_org_apps"), {QStringLiteral("p_org"), QStringLiteral("p_enabled")},
             [apps, &settings](RpcCall &call) -> QJsonValue {
                 const QString orgId = call.text(QStringLiteral("p_org"));
                 apps->requireAdmin(call, orgId);
                 // Only the switch changes; apps, tokens and memberships stay as they are.
                 // delivers() and api() read it each time, so it works at once in both directions.
                 settings.orgAppsOff.insert(orgId, !call.param(QStringLiteral("p_enabled")).toBool());
                 return QJsonObject{{QStringLiteral("enabled"), !settings.orgAppsOff.value(orgId)}};
             });
    rpcs.add(QStringLiteral("create_app"),
             {QStringLiteral("p_org"), QStringLiteral("p_name"), QStringLiteral("p_description"), QStringLiteral("p_scopes"),
              QStringLiteral("p_events"), QStringLiteral("p_channel_policy"), QStringLiteral("p_delivery")},
             [apps, &settings](RpcCall &call) -> QJsonValue {
                 const QString orgId = call.text(QStringLiteral("p_org"));
                 // All checks come before the first insert, so a refused call leaves neither an
                 // app nor an installation behind.
                 apps->requireAdmin(call, orgId);
                 const QString name = call.text(QStringLiteral("p_name")).trimmed();
                 Apps::checkName(name);
                 apps->checkNameFree(orgId, name, {});
                 const QString description = call.text(QStringLiteral("p_description")).trimmed();
                 if (description.size() > 300) throw refusal(QStringLiteral("invalid_description"));
                 // Deleted apps and agents do not use up the limit. An app count equal to the
                 // limit already refuses the next one.
                 int count = 0;
                 for (const QJsonObject &a : call.world.rows(QStringLiteral("apps")))
                     count += rowText(a, "org_id") == orgId && !rowHeld(a, "deleted_at") && rowText(a, "kind") != QLatin1String("agent");
                 if (count >= settings.appLimit) throw refusal(QStringLiteral("app_limit_reached"));
                 // The scopes have to be settled first, because the events are checked against
                 // them.
                 const QStringList scopes = Apps::checkedScopes(call.param(QStringLiteral("p_scopes")));
                 const QStringList events = Apps::checkedEvents(call.param(QStringLiteral("p_events")), scopes);
                 const QString policy = call.text(QStringLiteral("p_channel_policy"));
                 const QString delivery = call.text(QStringLiteral("p_delivery"));
                 if (policy != QLatin1String("members") && policy != QLatin1String("admins")) throw refusal(QStringLiteral("invalid_policy"));
                 if (delivery != QLatin1String("webhook") && delivery != QLatin1String("poll")) throw refusal(QStringLiteral("invalid_delivery"));
                 const QString now = nowText(call.world);
                 // The same id links the app row, the installation and the AppAdminState entry.
                 const QString id = World::newId();
                 call.world.insert(QStringLiteral("apps"), QJsonObject{{QStringLiteral("id"), id},
                                                                       {QStringLiteral("org_id"), orgId},
                                                                       {QStringLiteral("name"), name},
                                                                       {QStringLiteral("description"), description},
                                                                       {QStringLiteral("kind"), QStringLiteral("bot")},
                                                                       {QStringLiteral("avatar_key"), QJsonValue::Null},
                                                                       {QStringLiteral("created_by"), call.me()},
                                                                       {QStringLiteral("created_at"), now},
                                                                       {QStringLiteral("updated_at"), now},
                                                                       {QStringLiteral("disabled_at"), QJsonValue::Null},
                                                                       {QStringLiteral("deleted_at"), QJsonValue::Null}});
                 call.world.insert(QStringLiteral("app_installations"),
                                   QJsonObject{{QStringLiteral("id"), World::newId()},
                                               {QStringLiteral("org_id"), orgId},
                                               {QStringLiteral("app_id"), id},
                                               {QStringLiteral("status"), QStringLiteral("active")},
                                               {QStringLiteral("channel_policy"), policy},
                                               {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
                                               {QStringLiteral("installed_by"), call.me()},
                                               {QStringLiteral("installed_at"), now}});
                 // Events and delivery have no row in the World and live in the settings. They
                 // must be set before adminJsonOf builds the answer from them.
                 AppAdminState &st = apps->state(id);
                 st.events = events;
                 st.delivery = delivery;
                 return apps->adminJsonOf(id);
             });
    rpcs.add(QStringLiteral("update_app"), {pApp, QStringLiteral("p_name"), QStringLiteral("p_description")},
             [apps](RpcCall &call) -> QJsonValue {
                 const QJsonObject app = apps->adminApp(call);
                 const QString name = call.text(QStringLiteral("p_name")).trimmed();
                 Apps::checkName(name);
                 // The app's own id is passed as the exception, so saving only a new description,
                 // or changing the case of the name, is not refused as taken.
                 apps->checkNameFree(rowText(app, "org_id"), name, rowText(app, "id"));
                 const QString description = call.text(QStringLiteral("p_description")).trimmed();
                 if (description.size() > 300) throw refusal(QStringLiteral("invalid_description"));
                 call.world.update(QStringLiteral("apps"), rowText(app, "id"),
                                   {{QStringLiteral("name"), name}, {QStringLiteral("description"), description},
                                    {QStringLiteral("updated_at"), nowText(call.world)}});
                 return apps->adminJsonOf(rowText(app, "id"));
             });
    rpcs.add(QStringLiteral("set_app_scopes"), {pApp, QStringLiteral("p_scopes"), QStringLiteral("p_events")},
             [apps](RpcCall &call) -> QJsonValue {
                 const QJsonObject app = apps->adminApp(call);
                 const QStringList scopes = Apps::checkedScopes(call.param(QStringLiteral("p_scopes")));
                 const QStringList events = Apps::checkedEvents(call.param(QStringLiteral("p_events")), scopes);
                 // Taken before the update below. The copy still shows the old scopes, which
                 // readBefore needs in order to tell a new grant from an old one.
                 const auto inst = apps->installationOf(rowText(app, "id"));
                 const bool readBefore = inst && readsMessages(*inst);
                 if (inst) call.world.update(QStringLiteral("app_installations"), rowText(*inst, "id"),
                                             {{QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)}});
                 // Asks go out only when "messages:read" is newly added; saving the same scopes
                 // again asks nobody. askForAccess itself passes over channels that are not
                 // private or already have an ask.
                 if (inst && !readBefore && scopes.contains(QStringLiteral("messages:read")))
                     for (const QJsonObject &m : QList<QJsonObject>(call.world.rows(QStringLiteral("app_channel_members"))))
                         if (rowText(m, "app_id") == rowText(app, "id"))
                             if (const auto conversation = call.world.row(QStringLiteral("conversations"), rowText(m, "conversation_id")))
                                 askForAccess(call.world, rowText(app, "id"), *conversation, call.me());
                 // Replaces the subscriptions as a whole. They were checked against the new
                 // scopes, so an event whose scope is gone cannot stay in the list.
                 apps->state(rowText(app, "id")).events = events;
                 QJsonObject out = apps->adminJsonOf(rowText(app, "id"));
                 // Lets the admin see at once which private channels the app is in, by name where
                 // they are a member and otherwise as a number.
                 const QJsonObject channels = privateChannelsOf(call.world, rowText(app, "id"), call.me());
                 out.insert(QStringLiteral("private_channels"), channels.value(QLatin1String("channels")));
                 out.insert(QStringLiteral("private_channels_others"), channels.value(QLatin1String("others")));
                 return out;
             });
    rpcs.add(QStringLiteral("app_private_channels"), {pApp}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        return privateChannelsOf(call.world, rowText(app, "id"), call.me());
    });
    rpcs.add(QStringLiteral("set_app_delivery"), {pApp, QStringLiteral("p_delivery")}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        const QString delivery = call.text(QStringLiteral("p_delivery"));
        if (delivery != QLatin1String("webhook") && delivery != QLatin1String("poll")) throw refusal(QStringLiteral("invalid_delivery"));
        // Decides how events raised from now on are handled. Attempts already scheduled do not
        // look at this value.
        apps->state(rowText(app, "id")).delivery = delivery;
        return apps->adminJsonOf(rowText(app, "id"));
    });
    rpcs.add(QStringLiteral("set_app_channel_policy"), {pApp, QStringLiteral("p_policy")}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        const QString policy = call.text(QStringLiteral("p_policy"));
        if (policy != QLatin1String("members") && policy != QLatin1String("admins")) throw refusal(QStringLiteral("invalid_policy"));
        // The policy is read when an app is added to a channel, so changing it does not touch
        // channels the app is already in.
        if (const auto inst = apps->installationOf(rowText(app, "id")))
            call.world.update(QStringLiteral("app_installations"), rowText(*inst, "id"), {{QStringLiteral("channel_policy"), policy}});
        return apps->adminJsonOf(rowText(app, "id"));
    });
    rpcs.add(QStringLiteral("set_app_disabled"), {pApp, QStringLiteral("p_disabled")}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        // A missing parameter reads as false and so switches the app on. Switching off an app that
        // is already off renews the time.
        const bool off = call.param(QStringLiteral("p_disabled")).toBool();
        call.world.update(QStringLiteral("apps"), rowText(app, "id"),
                          {{QStringLiteral("disabled_at"), off ? QJsonValue(nowText(call.world)) : QJsonValue(QJsonValue::Null)}});
        return apps->adminJsonOf(rowText(app, "id"));
    });
    rpcs.add(QStringLiteral("resume_app"), {pApp}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        const auto inst = apps->installationOf(rowText(app, "id"));
        // Undoes a pause only. An app switched off by an admin is marked on its own row by
        // disabled_at and is not changed here.
        if (!inst || rowText(*inst, "status") != QLatin1String("paused")) throw refusal(QStringLiteral("app_not_paused"));
        call.world.update(QStringLiteral("app_installations"), rowText(*inst, "id"), {{QStringLiteral("status"), QStringLiteral("active")}});
        // The reason lives in the settings and the status in the World, so both have to be reset
        // for the admin view to agree.
        apps->state(rowText(app, "id")).pausedReason.clear();
        return apps->adminJsonOf(rowText(app, "id"));
    });
    rpcs.add(QStringLiteral("delete_app"), {pApp}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        const QString id = rowText(app, "id");
        int channels = 0;
        for (const QJsonObject &m : call.world.rows(QStringLiteral("app_channel_members"))) {
            if (rowText(m, "app_id") != id) continue;
            call.world.remove(QStringLiteral("app_channel_members"), rowText(m, "id"));
            ++channels;
        }
        // The app row stays and is only marked. Later calls can then answer "app_deleted", and
        // adminJsonOf style lookups by id still find a row.
        call.world.update(QStringLiteral("apps"), id, {{QStringLiteral("deleted_at"), nowText(call.world)}});
        AppAdminState &st = apps->state(id);
        // Tokens are kept as revoked rather than removed, so a call with one is still recognised
        // and answered with "token_revoked".
        for (AppTokenRow &t : st.tokens) t.status = QStringLiteral("revoked");
        st.secret.clear();
        st.previousSecret.clear();
        // An attempt that is still queued finds its event no longer pending and does nothing.
        for (AppEventRow &e : st.log)
            if (e.status == QLatin1String("pending")) e.status = QStringLiteral("dropped");
        return QJsonObject{{QStringLiteral("channels"), channels}};
    });

    // ---- Tokens and the signing secret: the values leave the server once ----
    rpcs.add(QStringLiteral("app_tokens_admin"), {pApp}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        QJsonArray out;
        // Brings the states up to date first, so the list shows a token as suspended even if no
        // call has been made with it since it fell idle.
        suspendIdleTokens(apps->state(rowText(app, "id")), call.world.nowMicros());
        for (const AppTokenRow &t : apps->state(rowText(app, "id")).tokens) out.append(tokenJson(t));
        return out;
    });
    // Creates a token and returns its id with the clear value, which exists only in this result:
    // the row keeps a hash and the last four characters. Appending can move the other rows, so no
    // reference to a token may be held across this call.
    const auto makeToken = [apps](World &world, const QString &appId) {
        const QByteArray value = randomToken("vta_", 24);
        AppTokenRow t;
        t.id = World::newId();
        t.hash = QCryptographicHash::hash(value, QCryptographicHash::Sha256);
        t.hint = QString::fromLatin1(value.right(4));
        t.createdAt = world.nowMicros();
        apps->state(appId).tokens.append(t);
        return std::pair{t.id, QString::fromLatin1(value)};
    };
    rpcs.add(QStringLiteral("create_app_token"), {pApp}, [apps, makeToken](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        const QString id = rowText(app, "id");
        // Any token that is not revoked blocks this, an expired or suspended one included.
        // Replacing a token that is in use goes through rotate_app_token.
        for (const AppTokenRow &t : apps->state(id).tokens)
            if (t.status != QLatin1String("revoked")) throw refusal(QStringLiteral("app_token_exists"));
        const auto [tokenId, value] = makeToken(call.world, id);
        return QJsonObject{{QStringLiteral("id"), tokenId}, {QStringLiteral("token"), value}, {QStringLiteral("previous"), QJsonArray{}}};
    });
    rpcs.add(QStringLiteral("rotate_app_token"), {pApp, QStringLiteral("p_overlap_hours")},
             [apps, makeToken](RpcCall &call) -> QJsonValue {
                 const QJsonObject app = apps->adminApp(call);
                 const QString id = rowText(app, "id");
                 const int hours = overlapHours(call);
                 AppAdminState &st = apps->state(id);
                 // Checked before the new token is added, so an app has at most three live tokens:
                 // the new one and two still running out.
                 if (liveTokens(st, call.world.nowMicros()) >= 3) throw refusal(QStringLiteral("app_token_limit"));
                 QJsonArray previous;
                 // For an overlap of 24 hours this adds 86,400,000,000 microseconds, computed in
                 // 64 bits.
                 const qint64 until = call.world.nowMicros() + qint64(hours) * 3600 * 1000000;
                 for (AppTokenRow &t : st.tokens) {
                     // A token that already has an end keeps it, so a second rotation does not
                     // lengthen the overlap of the first.
                     if (t.status == QLatin1String("revoked") || t.expiresAt != 0) continue;
                     t.expiresAt = until;
                     previous.append(QJsonObject{{QStringLiteral("id"), t.id}, {QStringLiteral("expires_at"), World::timestampText(until)}});
                 }
                 // Must come after the loop; otherwise the new token would be given an end as
                 // well.
                 const auto [tokenId, value] = makeToken(call.world, id);
                 return QJsonObject{{QStringLiteral("id"), tokenId}, {QStringLiteral("token"), value}, {QStringLiteral("previous"), previous}};
             });
    // Finds a token by its id across the apps, checks the caller as admin of the app it belongs
    // to, and applies the change. An id that matches nothing is refused as "token_not_found".
    const auto tokenCall = [apps](RpcCall &call, const std::function<void(AppTokenRow &)> &change) {
        const QString tokenId = call.text(QStringLiteral("p_token"));
        for (auto it = apps->_s.apps.begin(); it != apps->_s.apps.end(); ++it) {
            for (AppTokenRow &t : it.value().tokens) {
                if (t.id != tokenId) continue;
                // adminApp reads the app from "p_app", which these calls do not have. It throws
                // when the caller may not act, so the change below runs only after the check.
                call.params.insert(QStringLiteral("p_app"), it.key());
                apps->adminApp(call);
                change(t);
                return;
            }
        }
        throw refusal(QStringLiteral("token_not_found"));
    };
    rpcs.add(QStringLiteral("revoke_app_token"), {QStringLiteral("p_token")}, [tokenCall](RpcCall &call) -> QJsonValue {
        tokenCall(call, [](AppTokenRow &t) { t.status = QStringLiteral("revoked"); });
        return QJsonObject{};
    });
    rpcs.add(QStringLiteral("resume_app_token"), {QStringLiteral("p_token")}, [tokenCall](RpcCall &call) -> QJsonValue {
        // The time is read once here and captured, as the change itself receives only the token.
        const qint64 now = call.world.nowMicros();
        tokenCall(call, [now](AppTokenRow &t) {
            // Anything but a suspended token is left alone without an error, so a revoked token
            // cannot come back this way.
            if (t.status != QLatin1String("suspended")) return;
            t.status = QStringLiteral("active");
            // Starts the 90 idle days anew. suspendIdleTokens would otherwise suspend the token
            // again at the next call.
            t.resumedAt = now;
        });
        return QJsonObject{};
    });
    rpcs.add(QStringLiteral("create_app_signing_secret"), {pApp}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        AppAdminState &st = apps->state(rowText(app, "id"));
        // There is one current secret per app. Replacing it goes through the rotation below, which
        // keeps the old one valid for a while.
        if (!st.secret.isEmpty()) throw refusal(QStringLiteral("secret_exists"));
        // Unlike a token, the secret is stored in clear, because signing needs the value itself
        // and not a hash.
        st.secret = randomToken("vts_", 24);
        st.secretCreatedAt = call.world.nowMicros();
        return QJsonObject{{QStringLiteral("secret"), QString::fromLatin1(st.secret)}};
    });
    rpcs.add(QStringLiteral("rotate_app_signing_secret"), {pApp, QStringLiteral("p_overlap_hours")}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        const int hours = overlapHours(call);
        AppAdminState &st = apps->state(rowText(app, "id"));
        if (st.secret.isEmpty()) throw refusal(QStringLiteral("secret_missing"));
        // The old secret must be saved before the new one is written. There is room for one
        // previous secret, so a second rotation within the overlap ends the older one early.
        st.previousSecret = st.secret;
        st.previousUntil = call.world.nowMicros() + qint64(hours) * 3600 * 1000000;
        st.secret = randomToken("vts_", 24);
        st.secretRotatedAt = call.world.nowMicros();
        return QJsonObject{{QStringLiteral("secret"), QString::fromLatin1(st.secret)},
                           {QStringLiteral("previous_until"), World::timestampText(st.previousUntil)}};
    });

    // ---- The delivery log ----
    rpcs.add(QStringLiteral("app_deliveries"),
             {pApp, QStringLiteral("p_before"), QStringLiteral("p_before_id"), QStringLiteral("p_limit"), QStringLiteral("p_status")},
             [apps](RpcCall &call) -> QJsonValue {
                 const QJsonObject app = apps->adminApp(call);
                 const AppAdminState &st = apps->state(rowText(app, "id"));
                 // The window is applied again on reading, because keep() trims only when a new
                 // event arrives and a quiet app can hold older rows.
                 const qint64 since = call.world.nowMicros() - qint64(14) * 86400 * 1000000;
                 const QString status = call.text(QStringLiteral("p_status"));
                 // A missing or zero limit becomes 1, and 500 becomes 100.
                 const int limit = std::clamp(call.param(QStringLiteral("p_limit")).toInt(), 1, 100);
                 // Stays empty unless a time was sent as text, and then the page starts at the
                 // newest event.
                 std::optional<qint64> before;
                 if (call.param(QStringLiteral("p_before")).isString())
                     before = World::parseTimestamp(call.text(QStringLiteral("p_before")));
                 const QString beforeId = call.text(QStringLiteral("p_before_id"));
                 QList<AppEventRow> rows;
                 for (const AppEventRow &e : st.log) {
                     if (e.createdAt < since) continue;
                     if (!status.isEmpty() && e.status != status) continue;
                     // The cursor is the pair of time and id, and the row it names is excluded.
                     // Among events with the same time only smaller ids follow, so a page break
                     // between them neither repeats nor skips one.
                     if (before && (e.createdAt > *before || (e.createdAt == *before && e.id >= beforeId))) continue;
                     rows.append(e);
                 }
                 // The order must match the cursor test above: newest first, and the larger id
                 // first where the times are equal.
                 std::sort(rows.begin(), rows.end(), [](const AppEventRow &a, const AppEventRow &b) {
                     return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id > b.id;
                 });
                 QJsonArray events;
                 for (int i = 0; i < rows.size() && i < limit; ++i) {
                     const AppEventRow &e = rows[i];
                     events.append(QJsonObject{{QStringLiteral("id"), e.id},
                                               {QStringLiteral("type"), e.type},
                                               {QStringLiteral("status"), e.status},
                                               {QStringLiteral("created_at"), World::timestampText(e.createdAt)},
                                               {QStringLiteral("attempts"), e.attempts},
                                               {QStringLiteral("error"), e.error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(e.error)},
                                               {QStringLiteral("next_attempt_at"), QJsonValue::Null},
                                               {QStringLiteral("delivered_at"), QJsonValue::Null}});
                 }
                 QJsonValue next = QJsonValue::Null;
                 // A cursor is given only when rows are left over. With 25 rows and a limit of 10
                 // the first page ends at index 9 and points on from there; the third page has 5
                 // rows and returns null.
                 if (rows.size() > limit) {
                     const AppEventRow &last = rows[limit - 1];
                     next = QJsonObject{{QStringLiteral("before"), World::timestampText(last.createdAt)}, {QStringLiteral("before_id"), last.id}};
                 }
                 // The summary covers the whole window and ignores the status filter and the page,
                 // so its numbers stay the same while someone pages.
                 int failures = 0, pending = 0, dead = 0;
                 for (const AppEventRow &e : st.log) {
                     if (e.createdAt < since) continue;
                     pending += e.status == QLatin1String("pending");
                     dead += e.status == QLatin1String("dead");
                     // Counts only rows with an error that were created after the last success, so
                     // the number falls to zero once a delivery gets through.
                     failures += !e.error.isEmpty() && e.createdAt > st.lastSuccessAt;
                 }
                 // Null when the app has no secret. Otherwise only its times are given, never the
                 // value.
                 QJsonValue secret = QJsonValue::Null;
                 if (!st.secret.isEmpty())
                     secret = QJsonObject{{QStringLiteral("created_at"), timeOrNull(st.secretCreatedAt)},
                                          {QStringLiteral("rotated_at"), timeOrNull(st.secretRotatedAt)},
                                          {QStringLiteral("previous_until"), timeOrNull(st.previousUntil)}};
                 return QJsonObject{{QStringLiteral("summary"), QJsonObject{{QStringLiteral("secret"), secret},
                                                                            {QStringLiteral("last_success_at"), timeOrNull(st.lastSuccessAt)},
                                                                            {QStringLiteral("last_polled_at"), QJsonValue::Null},
                                                                            {QStringLiteral("failures"), failures},
                                                                            {QStringLiteral("pending"), pending},
                                                                            {QStringLiteral("dead"), dead}}},
                                    {QStringLiteral("events"), events},
                                    {QStringLiteral("next"), next}};
             });
    rpcs.add(QStringLiteral("resend_app_event"), {pApp, QStringLiteral("p_event_id")}, [apps](RpcCall &call) -> QJsonValue {
        const QJsonObject app = apps->adminApp(call);
        const QString id = rowText(app, "id");
        AppEventRow *e = apps->event(id, call.text(QStringLiteral("p_event_id")));
        if (!e) throw refusal(QStringLiteral("event_not_found"));
        // Pending events still have their turn, and delivered or dropped ones are finished. A URL
        // check is excluded because its challenge belongs to one run of verify().
        if (e->status != QLatin1String("dead") || e->type == QLatin1String("url_verification"))
            throw refusal(QStringLiteral("event_not_dead"));
        e->status = QStringLiteral("pending");
        // Starting from zero gives the event its full number of tries; with the old count the next
        // failure would make it dead again at once.
        e->attempts = 0;
        e->error.clear();
        apps->schedule(id, e->id, 0);
        return QJsonObject{};
    });

    // ---- The API call log: newest first, by (minute, id) ----
    rpcs.add(QStringLiteral("app_calls_admin"), {pApp, QStringLiteral("p_before_at"), QStringLiteral("p_before_id"), QStringLiteral("p_limit")},
             [apps](RpcCall &call) -> QJsonValue {
                 const QJsonObject app = apps->adminApp(call);
                 const int limit = std::clamp(call.param(QStringLiteral("p_limit")).toInt(), 1, 100);
                 std::optional<qint64> before;
                 if (call.param(QStringLiteral("p_before_at")).isString())
                     before = World::parseTimestamp(call.text(QStringLiteral("p_before_at")));
                 const QString beforeId = call.text(QStringLiteral("p_before_id"));
                 QList<AppCallRow> rows;
                 for (const AppCallRow &c : apps->state(rowText(app, "id")).calls)
                     if (!before || c.at < *before || (c.at == *before && !beforeId.isEmpty() && c.id < beforeId)) rows.append(c);
                 // Comparing ids as text gives the order of the calls, because nextCallId pads its
                 // numbers.
                 std::sort(rows.begin(), rows.end(), [](const AppCallRow &a, const AppCallRow &b) {
                     return a.at != b.at ? a.at > b.at : a.id > b.id;
                 });
                 QJsonArray items;
                 for (int i = 0; i < rows.size() && i < limit; ++i) {
                     const AppCallRow &c = rows[i];
                     items.append(QJsonObject{{QStringLiteral("id"), c.id},
                                              {QStringLiteral("endpoint"), c.endpoint},
                                              {QStringLiteral("status"), c.status},
                                              {QStringLiteral("at"), World::timestampText(c.at)},
                                              {QStringLiteral("error_code"), c.errorCode.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(c.errorCode)},
                                              {QStringLiteral("duration_ms"), c.durationMs},
                                              {QStringLiteral("targets"), QJsonArray::fromStringList(c.targets)},
                                              {QStringLiteral("repeats"), c.repeats}});
                 }
                 QJsonValue next = QJsonValue::Null;
                 if (rows.size() > limit)
                     next = QJsonObject{{QStringLiteral("at"), World::timestampText(rows[limit - 1].at)}, {QStringLiteral("id"), rows[limit - 1].id}};
                 return QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("next"), next}};
             });

    // ---- Apps in channels ----
    const auto channelCall = [apps](RpcCall &call, bool adding) -> QJsonValue {
        const auto conversation = call.world.row(QStringLiteral("conversations"), call.text(QStringLiteral("p_conversation_id")));
        if (!conversation) throw channelNotAllowed();
        const ChannelActor c = channelActor(call.world, *conversation, call.me());
        // A channel out of the caller's sight is answered as one that is not there.
        const bool open = !c.isPrivate() && !c.isDm();
        if (c.orgRole.isEmpty() || (!open && !c.admin() && !call.world.canSeeConversation(call.me(), c.id)))
            throw channelNotAllowed();
        if (c.isDm()) throw refusal(QStringLiteral("channel_dm"));
        if (c.orgRole == QLatin1String("guest")) throw refusal(QStringLiteral("guest_not_allowed"), 403);
        const QString appId = call.text(QStringLiteral("p_app_id"));
        const auto app = call.world.row(QStringLiteral("apps"), appId);
        // Deleted and disabled apps pass this check and are refused further down, in the adding
        // branch only. Taking an app out therefore does not require it to be switched on.
        if (!app || rowText(*app, "org_id") != c.orgId || rowText(*app, "kind") == QLatin1String("agent")) throw refusal(QStringLiteral("app_not_found"));
        if (c.archived()) throw refusal(QStringLiteral("channel_archived"));
        // A copy is kept, since the row is still read for its id and its adder after the loop.
        std::optional<QJsonObject> membership;
        for (const QJsonObject &m : call.world.rows(QStringLiteral("app_channel_members")))
            if (rowText(m, "app_id") == appId && rowText(m, "conversation_id") == c.id) membership = m;
        if (adding) {
            // Members of the channel may add an app. An admin who is not a member may do so only
            // where the channel is not private.
            if (!c.membership && (!c.admin() || c.isPrivate())) throw channelNotAllowed();
            if (c.orgWide() && !c.admin()) throw refusal(QStringLiteral("org_wide_admins_only"), 403);
            const auto inst = apps->installationOf(appId);
            // Of the installation states only "disabled" refuses, so a paused app can still be
            // added.
            if (!inst || rowHeld(*app, "deleted_at") || rowHeld(*app, "disabled_at") ||
                rowText(*inst, "status") == QLatin1String("disabled"))
                throw refusal(QStringLiteral("app_disabled"));
            if (rowText(*inst, "channel_policy") == QLatin1String("admins") && !c.admin()) throw refusal(QStringLiteral("app_admins_only"), 403);
            // Comes after the permission checks, so a second add is refused just like a first one
            // where the caller lacks the right. No second row, event or ask is made.
            if (membership) return QJsonObject{{QStringLiteral("added"), false}};
            call.world.insert(QStringLiteral("app_channel_members"),
                              QJsonObject{{QStringLiteral("id"), World::newId()},
                                          {QStringLiteral("org_id"), c.orgId},
                                          {QStringLiteral("app_id"), appId},
                                          {QStringLiteral("conversation_id"), c.id},
                                          {QStringLiteral("installation_id"), inst->value(QLatin1String("id"))},
                                          {QStringLiteral("added_by"), call.me()},
                                          {QStringLiteral("added_at"), nowText(call.world)}});
            // Raised after the insert, so the membership is in place when the app hears of it.
            // Whether it is logged depends on the app's subscriptions and state.
            apps->raise(appId, QStringLiteral("app.added_to_channel"), {{QStringLiteral("conversation_id"), c.id}});
            // Being added does not by itself settle reading in a private channel: the ask goes to
            // its members, and the line in the channel shows it.
            if (readsMessages(*inst)) askForAccess(call.world, appId, *conversation, call.me());
            return QJsonObject{{QStringLiteral("added"), true}};
        }
        // Removing an app that is not there is no error and changes nothing.
        if (!membership) return QJsonObject{{QStringLiteral("removed"), false}};
        // The one who added it, or whoever manages the channel.
        if (rowText(*membership, "added_by") != call.me() && !c.canManage()) throw channelNotAllowed();
        call.world.remove(QStringLiteral("app_channel_members"), rowText(*membership, "id"));
        // The app still gets this event after its row is gone, because raise() does not look at
        // channel membership.
        apps->raise(appId, QStringLiteral("app.removed_from_channel"), {{QStringLiteral("conversation_id"), c.id}});
        return QJsonObject{{QStringLiteral("removed"), true}};
    };
    rpcs.add(QStringLiteral("add_app_to_channel"), {QStringLiteral("p_conversation_id"), QStringLiteral("p_app_id")},
             [channelCall](RpcCall &call) { return channelCall(call, true); });
    rpcs.add(QStringLiteral("remove_app_from_channel"), {QStringLiteral("p_conversation_id"), QStringLiteral("p_app_id")},
             [channelCall](RpcCall &call) { return channelCall(call, false); });

    // ---- Read access asks of apps in channels ----
    rpcs.add(QStringLiteral("app_access_requests"), {QStringLiteral("p_org")}, [](RpcCall &call) -> QJsonValue {
        const QString orgId = call.text(QStringLiteral("p_org"));
        // Guests and people outside the organisation get an empty list and not an error.
        if (call.roleIn(orgId).isEmpty() || call.roleIn(orgId) == QLatin1String("guest")) return QJsonArray{};
        QJsonArray out;
        for (const QJsonObject &r : call.world.rows(QStringLiteral("app_access_requests"))) {
            const auto conversation = call.world.row(QStringLiteral("conversations"), rowText(r, "conversation_id"));
            // Only asks of conversations the caller can see are listed. Denied asks are among
            // them, so a member can still change the answer.
            if (conversation && rowText(*conversation, "org_id") == orgId && call.world.canSeeConversation(call.me(), rowText(*conversation, "id")))
                out.append(QJsonObject{{QStringLiteral("conversation_id"), r.value(QLatin1String("conversation_id"))},
                                       {QStringLiteral("app_id"), r.value(QLatin1String("app_id"))},
                                       {QStringLiteral("state"), r.value(QLatin1String("state"))},
                                       {QStringLiteral("scopes"), r.value(QLatin1String("scopes"))},
                                       {QStringLiteral("asked_at"), r.value(QLatin1String("asked_at"))},
                                       {QStringLiteral("decided_by"), r.value(QLatin1String("decided_by"))},
                                       {QStringLiteral("decided_at"), r.value(QLatin1String("decided_at"))}});
        }
        return out;
    });
    rpcs.add(QStringLiteral("confirm_app_access"), {QStringLiteral("p_app"), QStringLiteral("p_conversation"), QStringLiteral("p_allow")},
             [](RpcCall &call) -> QJsonValue {
                 const auto conversation = call.world.row(QStringLiteral("conversations"), call.text(QStringLiteral("p_conversation")));
                 if (!conversation) throw channelNotAllowed();
                 const ChannelActor c = channelActor(call.world, *conversation, call.me());
                 // Guests are refused before membership is looked at, so even a guest who is in
                 // the channel cannot answer.
                 if (c.orgRole == QLatin1String("guest")) throw refusal(QStringLiteral("guest_not_allowed"), 403);
                 // Only the channel's own members answer for it.
                 if (!c.membership) throw channelNotAllowed();
                 const QString appId = call.text(QStringLiteral("p_app"));
                 const bool allow = call.param(QStringLiteral("p_allow")).toBool();
                 // Looks for the ask of this app in this channel; askForAccess creates no second
                 // one while a row exists. The handler returns right after its change, so the loop
                 // does not go on over a table it has altered.
                 for (const QJsonObject &r : call.world.rows(QStringLiteral("app_access_requests"))) {
                     if (rowText(r, "conversation_id") != c.id || rowText(r, "app_id") != appId) continue;
                     // Denying twice posts no second line. Allowing after a denial does work, as
                     // the row is still there.
                     if (!allow && rowText(r, "state") == QLatin1String("denied")) return QJsonObject{{QStringLiteral("changed"), false}};
                     // An allowed ask is no longer listed: the app reads the channel from now on.
                     if (allow)
                         call.world.remove(QStringLiteral("app_access_requests"), rowText(r, "id"));
                     else
                         call.world.update(QStringLiteral("app_access_requests"), rowText(r, "id"),
                                           {{QStringLiteral("state"), QStringLiteral("denied")},
                                            {QStringLiteral("decided_by"), call.me()},
                                            {QStringLiteral("decided_at"), nowText(call.world)}});
                     postAccessLine(call.world, *conversation,
                                    allow ? QStringLiteral("app_access_allowed") : QStringLiteral("app_access_denied"), call.me(), appId);
                     return QJsonObject{{QStringLiteral("changed"), true}};
                 }
                 // No ask is open for this pair, for example because access was already allowed,
                 // so nothing is written or posted.
                 return QJsonObject{{QStringLiteral("changed"), false}};
             });

    // ---- The "app-events" function: the signed check of a webhook URL ----
    functions.add(QStringLiteral("app-events"), FunctionCaller::SignedIn, [apps](FunctionCall &call) -> QJsonValue {
        // This is a function call and not an RPC, so it makes the role and assurance checks itself
        // and throws FunctionRefusal where requireAdmin would throw PgError.
        if (call.text(QStringLiteral("action")) != QLatin1String("verify_url")) throw FunctionRefusal(400, QStringLiteral("invalid_action"));
        if (call.caller.userId.isEmpty()) throw FunctionRefusal(401, QStringLiteral("not_allowed"));
        const QString appId = call.text(QStringLiteral("app_id"));
        const auto app = call.world.row(QStringLiteral("apps"), appId);
        if (!app || rowText(*app, "kind") == QLatin1String("agent")) throw FunctionRefusal(404, QStringLiteral("app_not_found"));
        const QString role = call.world.orgRole(call.caller.userId, rowText(*app, "org_id"));
        if (role != QLatin1String("owner") && role != QLatin1String("admin")) throw FunctionRefusal(403, QStringLiteral("not_allowed"));
        if (call.caller.aal != QLatin1String("aal2")) throw FunctionRefusal(403, QStringLiteral("aal2_required"));
        if (rowHeld(*app, "deleted_at")) throw FunctionRefusal(400, QStringLiteral("app_deleted"));
        // The URL is trimmed here, before verify() measures it, posts to it and stores it.
        return apps->verify(appId, call.text(QStringLiteral("url")).trimmed());
    });
}

}  // namespace vantery::test
