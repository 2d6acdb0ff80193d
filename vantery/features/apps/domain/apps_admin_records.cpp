/*
 * Reads the backend's JSON answers about apps into typed records and turns their codes into
 * localised text. Two tables, for scopes and for events, link enum values with wire names by
 * position, and the parsing, writing and permission functions all go through them. The fromJson
 * functions are lenient about most fields, falling back to a default or none, but throw
 * AppsAnswerError where a record has no id. Nested records are read by their own fromJson, so such
 * a throw ends the reading of the whole answer. The status texts at the end work on finished
 * records.
 */
#include "vantery/features/apps/domain/apps_admin_records.h"

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::apps {

namespace {

// The index is AppScope's integer value, used in both directions by appScopeWire and
// parseAppScope. Reordering the enum or this list alone would silently swap permissions.
const char *const kScopeWires[kAppScopeCount] = {"channels:read", "messages:read", "mentions:read",
                                                 "messages:write", "calls:read",    "projects:read"};

// One row of the event table. `scopes` lists alternatives: holding any one of them is enough to
// receive the event.
struct EventInfo {
    const char *wire;
    AppEventGroup group;
    QList<AppScope> scopes;
};

// Rows stand in AppEventType's order, because the enum value is cast to an index: row 7 is
// "app.mentioned". The static list is built on the first call, which avoids depending on the order
// in which globals are initialised.
const QList<EventInfo> &events() {
    using S = AppScope;
    using G = AppEventGroup;
    static const QList<EventInfo> list{
        {"app.added_to_channel", G::channels, {S::channelsRead}},
        {"app.removed_from_channel", G::channels, {S::channelsRead}},
        {"member.joined", G::channels, {S::channelsRead}},
        {"member.left", G::channels, {S::channelsRead}},
        {"message.posted", G::messages, {S::messagesRead}},
        {"message.edited", G::messages, {S::messagesRead}},
        {"message.deleted", G::messages, {S::messagesRead}},
        {"app.mentioned", G::messages, {S::mentionsRead, S::messagesRead}},
        {"reaction.added", G::messages, {S::messagesRead, S::messagesWrite}},
        {"reaction.removed", G::messages, {S::messagesRead, S::messagesWrite}},
        {"card.response", G::cards, {S::messagesWrite}},
        {"card.closed", G::cards, {S::messagesWrite}},
        {"call.started", G::calls, {S::callsRead}},
        {"call.ended", G::calls, {S::callsRead}},
        {"work_item.created", G::workItems, {S::projectsRead}},
        {"work_item.status_changed", G::workItems, {S::projectsRead}},
        {"work_item.commented", G::workItems, {S::projectsRead}},
    };
    return list;
}

// Keeps "absent or not text" (none) apart from an empty text, which comes back as an empty string.
std::optional<QString> text(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}
QString textOrEmpty(const QJsonObject &o, const char *key) { return text(o, key).value_or(QString()); }
// Accepts JSON numbers only and cuts off fractions: 3.9 gives 3, while the text "5" gives 0.
qint64 count(const QJsonValue &v) { return v.isDouble() ? qint64(v.toDouble()) : 0; }
// Elements that aren't text are skipped, so ["a", 1, "b"] gives "a" and "b"; a value that is no
// array gives an empty list.
QStringList texts(const QJsonValue &v) {
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        if (e.isString()) out << e.toString();
    return out;
}
QString requiredId(const QJsonObject &o) {
    const QJsonValue v = o.value(QLatin1String("id"));
    // Without an id a record couldn't be addressed in later calls, so this throws instead of using
    // a default.
    if (!v.isString()) throw AppsAnswerError("an apps answer without its id");
    return v.toString();
}
// A value's text form, as a cursor carries it.
QString textForm(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    // 17 significant digits are enough to read the same double back, so a numeric cursor keeps its
    // position. 1234 gives "1234".
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, missing, array and object values all end here.
    return QStringLiteral("null");
}

}  // namespace

QString appScopeWire(AppScope scope) { return QString::fromLatin1(kScopeWires[int(scope)]); }

// An unknown name gives none, which lets parseScopes pass over scopes that this table doesn't
// have.
std::optional<AppScope> parseAppScope(const QString &wire) {
    for (int i = 0; i < kAppScopeCount; ++i)
        if (wire == QLatin1String(kScopeWires[i])) return AppScope(i);
    return std::nullopt;
}

QString appEventWire(AppEventType type) { return QString::fromLatin1(events()[int(type)].wire); }

std::optional<AppEventType> parseAppEventType(const QString &wire) {
    // Indexes the table without a bounds check, so kAppEventTypeCount must not exceed its 17 rows.
    for (int i = 0; i < kAppEventTypeCount; ++i)
        if (wire == QLatin1String(events()[i].wire)) return AppEventType(i);
    return std::nullopt;
}

AppEventGroup appEventGroup(AppEventType type) { return events()[int(type)].group; }
QList<AppScope> appEventScopes(AppEventType type) { return events()[int(type)].scopes; }

// Unknown names and repeats are dropped: "messages:read", "x", "messages:read" gives the one
// scope. A round trip through scopeWires therefore carries known names only.
AppScopeSet parseScopes(const QStringList &wires) {
    AppScopeSet out;
    for (const QString &w : wires)
        if (const auto s = parseAppScope(w); s && !out.contains(*s)) out << *s;
    return out;
}

// Follows the same rules as parseScopes: unknown event names and repeats leave no trace in the
// set.
AppEventSet parseEvents(const QStringList &wires) {
    AppEventSet out;
    for (const QString &w : wires)
        if (const auto e = parseAppEventType(w); e && !out.contains(*e)) out << *e;
    return out;
}

QStringList scopeWires(const AppScopeSet &scopes) {
    QStringList out;
    // Walks the enum instead of the set, so equal sets give equal lists whatever order they were
    // filled in: messagesWrite and channelsRead come out as "channels:read", "messages:write".
    for (int i = 0; i < kAppScopeCount; ++i)
        if (scopes.contains(AppScope(i))) out << appScopeWire(AppScope(i));
    return out;
}

QStringList eventWires(const AppEventSet &set) {
    QStringList out;
    // Enum order again, which keeps the written list stable and comparable.
    for (int i = 0; i < kAppEventTypeCount; ++i)
        if (set.contains(AppEventType(i))) out << appEventWire(AppEventType(i));
    return out;
}

// Puts channelsRead into every result, even for an empty set. AdminApp::fromJson assumes the same
// minimum for an app without an installation.
AppScopeSet withAlwaysScopes(const AppScopeSet &scopes) {
    AppScopeSet out{AppScope::channelsRead};
    for (AppScope s : scopes)
        if (!out.contains(s)) out << s;
    return out;
}

bool eventAllowed(AppEventType type, const AppScopeSet &scopes) {
    // One match is enough: "app.mentioned" is allowed by mentionsRead alone or messagesRead alone.
    // With no scopes at all nothing is allowed.
    for (AppScope s : appEventScopes(type))
        if (scopes.contains(s)) return true;
    return false;
}

// Trims a choice of events after scopes were taken away: with channelsRead only, "member.joined"
// stays and "message.posted" goes.
AppEventSet eventsAllowed(const AppEventSet &set, const AppScopeSet &scopes) {
    AppEventSet out;
    for (AppEventType e : set)
        if (eventAllowed(e, scopes)) out << e;
    return out;
}

QString appScopeTitle(const AppLocalizations &l, AppScope scope) {
    // No default case, so compilers can point out a scope without a title; a value outside the
    // enum gives an empty text.
    switch (scope) {
    case AppScope::channelsRead: return l.appsScopeChannelsRead();
    case AppScope::messagesRead: return l.appsScopeMessagesRead();
    case AppScope::mentionsRead: return l.appsScopeMentionsRead();
    case AppScope::messagesWrite: return l.appsScopeMessagesWrite();
    case AppScope::callsRead: return l.appsScopeCallsRead();
    case AppScope::projectsRead: return l.appsScopeProjectsRead();
    }
    return {};
}

QString appScopeHelp(const AppLocalizations &l, AppScope scope) {
    switch (scope) {
    case AppScope::channelsRead: return l.appsScopeChannelsReadHelp();
    case AppScope::messagesRead: return l.appsScopeMessagesReadHelp();
    case AppScope::mentionsRead: return l.appsScopeMentionsReadHelp();
    case AppScope::messagesWrite: return l.appsScopeMessagesWriteHelp();
    case AppScope::callsRead: return l.appsScopeCallsReadHelp();
    case AppScope::projectsRead: return l.appsScopeProjectsReadHelp();
    }
    return {};
}

QString appEventGroupTitle(const AppLocalizations &l, AppEventGroup group) {
    switch (group) {
    case AppEventGroup::channels: return l.appsEventGroupChannels();
    case AppEventGroup::messages: return l.appsEventGroupMessages();
    case AppEventGroup::cards: return l.appsEventGroupCards();
    case AppEventGroup::calls: return l.appsEventGroupCalls();
    case AppEventGroup::workItems: return l.appsEventGroupWorkItems();
    }
    return {};
}

QString appEventLabel(const AppLocalizations &l, AppEventType type) {
    using E = AppEventType;
    // Goes by enumerator, not by position in events(), so a new event needs a case here as well as
    // a row in the table.
    switch (type) {
    case E::appAddedToChannel: return l.appsEventAppAdded();
    case E::appRemovedFromChannel: return l.appsEventAppRemoved();
    case E::memberJoined: return l.appsEventMemberJoined();
    case E::memberLeft: return l.appsEventMemberLeft();
    case E::messagePosted: return l.appsEventMessagePosted();
    case E::messageEdited: return l.appsEventMessageEdited();
    case E::messageDeleted: return l.appsEventMessageDeleted();
    case E::appMentioned: return l.appsEventMentioned();
    case E::reactionAdded: return l.appsEventReactionAdded();
    case E::reactionRemoved: return l.appsEventReactionRemoved();
    case E::cardResponse: return l.appsEventCardResponse();
    case E::cardClosed: return l.appsEventCardClosed();
    case E::callStarted: return l.appsEventCallStarted();
    case E::callEnded: return l.appsEventCallEnded();
    case E::workItemCreated: return l.appsEventWorkItemCreated();
    case E::workItemStatusChanged: return l.appsEventWorkItemStatus();
    case E::workItemCommented: return l.appsEventWorkItemCommented();
    }
    return {};
}

// Turns a delivery or verification failure code into a sentence, trying in turn the HTTP pattern,
// the "guard_" family, the exact codes and a general text that quotes the code.
QString appFailureText(const AppLocalizations &l, const QString &code) {
    // Exactly three digits: "http_503" passes "503" to the text, while "http_50" doesn't match and
    // ends in the general text. Static, so the pattern is built once.
    static const QRegularExpression http(QStringLiteral("^http_([0-9]{3})$"));
    if (const QRegularExpressionMatch m = http.match(code); m.hasMatch()) return l.appsFailureHttp(m.captured(1));
    // Takes the whole prefix: a "guard_" code other than the three named ones gets the private
    // address text and never reaches the table below.
    if (code.startsWith(QLatin1String("guard_"))) {
        if (code == QLatin1String("guard_scheme") || code == QLatin1String("guard_port")) return l.appsFailureHttpsOnly();
        if (code == QLatin1String("guard_too_long")) return l.appsFailureTooLong();
        return l.appsFailurePrivateAddress();
    }
    // Holds pointers to the string methods rather than finished strings, so this static table
    // works for whichever language `l` has on each call. Several codes may share a sentence, as
    // the two challenge failures do.
    static const QList<std::pair<const char *, QString (AppLocalizations::*)() const>> exact{
        {"timeout", &AppLocalizations::appsFailureTimeout},
        {"dns", &AppLocalizations::appsFailureDns},
        {"connect", &AppLocalizations::appsFailureConnect},
        {"tls", &AppLocalizations::appsFailureTls},
        {"redirects", &AppLocalizations::appsFailureRedirect},
        {"reply_not_json", &AppLocalizations::appsFailureChallenge},
        {"challenge_mismatch", &AppLocalizations::appsFailureChallenge},
        {"reply_too_large", &AppLocalizations::appsFailureTooLarge},
        {"unreachable", &AppLocalizations::appsFailureUnreachable},
        {"bad_reply", &AppLocalizations::appsFailureBadReply},
        {"too_old", &AppLocalizations::appsFailureTooOld},
        {"no_secret", &AppLocalizations::appsErrorSecretMissing},
        {"expired", &AppLocalizations::appsFailureExpired},
    };
    for (const auto &[wire, fn] : exact)
        if (code == QLatin1String(wire)) return (l.*fn)();
    // The code comes from the server: one line, isolated, and short.
    return l.appsFailureOther(appLabel(code.left(40)));
}

QString appDeliveryWire(AppDelivery d) { return d == AppDelivery::poll ? QStringLiteral("poll") : QStringLiteral("webhook"); }
// Only "poll" means polling; other text, including the empty one that stands for a missing field,
// reads as webhook.
AppDelivery parseAppDelivery(const QString &wire) { return wire == QLatin1String("poll") ? AppDelivery::poll : AppDelivery::webhook; }
QString appChannelPolicyWire(AppChannelPolicy p) {
    return p == AppChannelPolicy::admins ? QStringLiteral("admins") : QStringLiteral("members");
}
AppChannelPolicy parseAppChannelPolicy(const QString &wire) {
    // Only "admins" restricts; an unknown or missing policy reads as members.
    return wire == QLatin1String("admins") ? AppChannelPolicy::admins : AppChannelPolicy::members;
}
QString appEventStatusWire(AppEventStatus s) {
    switch (s) {
    case AppEventStatus::pending: return QStringLiteral("pending");
    case AppEventStatus::delivered: return QStringLiteral("delivered");
    case AppEventStatus::dead: return QStringLiteral("dead");
    case AppEventStatus::dropped: return QStringLiteral("dropped");
    }
    // Reached only by a value outside the enum; pending is also what AppDeliveryEvent::fromJson
    // falls back to.
    return QStringLiteral("pending");
}

// Reads an ISO time, first with milliseconds and then without, and gives none for other input. The
// result is in UTC, so times from different offsets compare and display alike: 12:00+02:00 becomes
// 10:00 UTC. Qt takes a text without an offset as local time.
std::optional<QDateTime> appTime(const QJsonValue &v) {
    if (!v.isString()) return std::nullopt;
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(v.toString(), Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t.toUTC();
}

// Only the id is required. Other fields fall back to empty text, none, zero or a default value, so
// a sparse answer still gives a usable record.
AdminApp AdminApp::fromJson(const QJsonObject &o) {
    AdminApp a;
    a.id = requiredId(o);
    a.orgId = textOrEmpty(o, "org_id");
    a.name = textOrEmpty(o, "name");
    a.description = textOrEmpty(o, "description");
    a.avatarKey = text(o, "avatar_key");
    a.createdBy = text(o, "created_by");
    a.createdAt = appTime(o.value(QLatin1String("created_at")));
    a.disabledAt = appTime(o.value(QLatin1String("disabled_at")));
    const QJsonValue inst = o.value(QLatin1String("installation"));
    // Scopes, events, delivery and status belong to the installation, not to the app. Without one,
    // those fields keep the record's defaults, apart from the scope set in the else branch.
    if (inst.isObject()) {
        const QJsonObject i = inst.toObject();
        a.scopes = texts(i.value(QLatin1String("scopes")));
        a.events = texts(i.value(QLatin1String("events")));
        a.delivery = parseAppDelivery(textOrEmpty(i, "delivery"));
        a.webhookUrl = text(i, "webhook_url");
        a.webhookVerifiedAt = appTime(i.value(QLatin1String("webhook_verified_at")));
        a.channelPolicy = parseAppChannelPolicy(textOrEmpty(i, "channel_policy"));
        a.status = parseAppInstallStatus(textOrEmpty(i, "status"));
        if (const auto reason = text(i, "paused_reason")) {
            // An unknown reason still counts as a reason and becomes `other`, so the app shows as
            // paused without a particular cause.
            a.pausedReason = *reason == QLatin1String("delivery_failing") ? AppPausedReason::deliveryFailing
                             : *reason == QLatin1String("poll_idle")      ? AppPausedReason::pollIdle
                                                                          : AppPausedReason::other;
        } else if (i.value(QLatin1String("paused_reason")).isUndefined() || i.value(QLatin1String("paused_reason")).isNull()) {
            // Absent and null mean that no reason was given, unlike a value of the wrong type,
            // which becomes `other` below.
            a.pausedReason = std::nullopt;
        } else {
            a.pausedReason = AppPausedReason::other;
        }
        a.installedBy = text(i, "installed_by");
        a.installedAt = appTime(i.value(QLatin1String("installed_at")));
    } else {
        a.scopes = {QStringLiteral("channels:read")};
    }
    a.channels = count(o.value(QLatin1String("channels")));
    a.platformDisabledAt = appTime(o.value(QLatin1String("platform_disabled_at")));
    // A missing "access" becomes an empty object, so both counts come out as 0.
    const QJsonObject access = o.value(QLatin1String("access")).toObject();
    a.accessPending = count(access.value(QLatin1String("pending")));
    a.accessDenied = count(access.value(QLatin1String("denied")));
    return a;
}

// Any one of three signs is enough: the app's own date, the installation's status or the
// platform's date.
bool AdminApp::isDisabled() const { return disabledAt || status == AppInstallStatus::disabled || platformDisabledAt; }
// Disabled wins over paused: an app with status paused and a disabledAt counts as disabled only,
// so the two are never true together.
bool AdminApp::isPaused() const { return !isDisabled() && status == AppInstallStatus::paused; }

// Copies the app's identity and leaves out its installation. The kind is fixed to bot, as
// AppsAdminOverview::fromJson has already dropped agents.
OrgApp AdminApp::asOrgApp() const {
    OrgApp o;
    o.id = id;
    o.orgId = orgId;
    o.name = name;
    o.description = description;
    o.avatarKey = avatarKey;
    o.createdBy = createdBy;
    o.createdAt = createdAt;
    o.disabledAt = disabledAt;
    o.kind = AppKind::bot;
    return o;
}

AppsAdminOverview AppsAdminOverview::fromJson(const QJsonObject &o) {
    AppsAdminOverview v;
    // Compares with a JSON true, so a missing value, 1 or the text "true" all read as off.
    v.enabled = o.value(QLatin1String("enabled")) == QJsonValue(true);
    const QJsonValue limit = o.value(QLatin1String("limit"));
    // 10 stands in when the answer gives no numeric limit.
    v.limit = limit.isDouble() ? int(limit.toDouble()) : 10;
    for (const QJsonValue &e : o.value(QLatin1String("apps")).toArray()) {
        const QJsonObject app = e.toObject();
        // Skipped before fromJson runs, so an agent row isn't held to the id rule. An entry that
        // is no object becomes an empty one and does throw there.
        if (app.value(QLatin1String("kind")).toString() == QLatin1String("agent")) continue;
        v.apps << AdminApp::fromJson(app);
    }
    // Treated more mildly than the apps above: an entry without a text id is left out instead of
    // failing the overview.
    for (const QJsonValue &e : o.value(QLatin1String("platform_apps")).toArray())
        if (e.isObject() && e.toObject().value(QLatin1String("id")).isString()) v.platformApps << PlatformApp::fromJson(e.toObject());
    return v;
}

AppNameConflict AppNameConflict::fromJson(const QJsonObject &o) {
    // The two ids are required as proof of a complete answer but aren't kept; the record holds
    // just the two names, and either may be empty.
    if (!o.value(QLatin1String("app_id")).isString() || !o.value(QLatin1String("user_id")).isString())
        throw AppsAnswerError("a name conflict without its app or member");
    return AppNameConflict{textOrEmpty(o, "app_name"), textOrEmpty(o, "member_name")};
}

PlatformApp PlatformApp::fromJson(const QJsonObject &o) {
    PlatformApp p;
    p.id = requiredId(o);
    p.name = textOrEmpty(o, "name");
    // A missing or unknown kind reads as feedback.
    p.kind = parseAppPlatformKind(text(o, "kind")).value_or(AppPlatformKind::feedback);
    p.avatarKey = text(o, "avatar_key");
    const QString status = textOrEmpty(o, "status");
    // An unknown or missing status reads as plain off, so a platform app is shown as active only
    // when the backend says exactly that.
    p.status = status == QLatin1String("active")            ? PlatformAppStatus::active
               : status == QLatin1String("off_by_org")      ? PlatformAppStatus::offByOrg
               : status == QLatin1String("off_by_platform") ? PlatformAppStatus::offByPlatform
                                                            : PlatformAppStatus::off;
    p.channelName = text(o, "channel_name");
    p.platformDisabledAt = appTime(o.value(QLatin1String("platform_disabled_at")));
    p.canTurnOff = o.value(QLatin1String("can_turn_off")) == QJsonValue(true);
    p.canTurnOn = o.value(QLatin1String("can_turn_on")) == QJsonValue(true);
    return p;
}

// The organisation comes from the caller because a PlatformApp doesn't hold one. Description,
// creator and dates keep OrgApp's defaults.
OrgApp PlatformApp::asOrgApp(const QString &orgId) const {
    OrgApp o;
    o.id = id;
    o.orgId = orgId;
    o.name = name;
    o.avatarKey = avatarKey;
    o.kind = AppKind::bot;
    return o;
}

// Searches the organisation's apps, not platformApps, and returns a copy, so changing the result
// doesn't alter the overview.
std::optional<AdminApp> AppsAdminOverview::app(const QString &id) const {
    for (const AdminApp &a : apps)
        if (a.id == id) return a;
    return std::nullopt;
}

AppDeliverySummary AppDeliverySummary::fromJson(const QJsonObject &o) {
    AppDeliverySummary s;
    const QJsonValue secret = o.value(QLatin1String("secret"));
    // The presence of the object says that a signing secret exists; just its times are read from
    // it.
    s.hasSecret = secret.isObject();
    const QJsonObject so = secret.toObject();
    s.secretCreatedAt = appTime(so.value(QLatin1String("created_at")));
    s.secretRotatedAt = appTime(so.value(QLatin1String("rotated_at")));
    s.previousUntil = appTime(so.value(QLatin1String("previous_until")));
    s.lastSuccessAt = appTime(o.value(QLatin1String("last_success_at")));
    s.lastPolledAt = appTime(o.value(QLatin1String("last_polled_at")));
    s.failures = count(o.value(QLatin1String("failures")));
    s.pending = count(o.value(QLatin1String("pending")));
    s.dead = count(o.value(QLatin1String("dead")));
    return s;
}

AppDeliveryEvent AppDeliveryEvent::fromJson(const QJsonObject &o) {
    AppDeliveryEvent e;
    e.id = requiredId(o);
    e.type = textOrEmpty(o, "type");
    const QString status = textOrEmpty(o, "status");
    // Unknown states read as pending.
    e.status = status == QLatin1String("delivered") ? AppEventStatus::delivered
               : status == QLatin1String("dead")    ? AppEventStatus::dead
               : status == QLatin1String("dropped") ? AppEventStatus::dropped
                                                    : AppEventStatus::pending;
    e.createdAt = appTime(o.value(QLatin1String("created_at")));
    e.attempts = count(o.value(QLatin1String("attempts")));
    e.error = text(o, "error");
    return e;
}

// Copies only what identifies the event, so status, attempts and error start again from the
// record's defaults instead of keeping the failed delivery's values.
AppDeliveryEvent AppDeliveryEvent::resent() const {
    AppDeliveryEvent e;
    e.id = id;
    e.type = type;
    e.createdAt = createdAt;
    return e;
}

AppDeliveriesPage AppDeliveriesPage::fromJson(const QJsonObject &o) {
    AppDeliveriesPage p;
    // A missing summary is read as an empty object, giving zero counts, no times and no secret.
    p.summary = AppDeliverySummary::fromJson(o.value(QLatin1String("summary")).toObject());
    for (const QJsonValue &e : o.value(QLatin1String("events")).toArray()) p.events << AppDeliveryEvent::fromJson(e.toObject());
    const QJsonValue next = o.value(QLatin1String("next"));
    // No object under "next" means no cursor, and so no further page to ask for. This log names
    // its cursor fields "before" and "before_id".
    if (next.isObject())
        p.next = AppLogCursor{textForm(next.toObject().value(QLatin1String("before"))),
                              textForm(next.toObject().value(QLatin1String("before_id")))};
    return p;
}

AppToken AppToken::fromJson(const QJsonObject &o) {
    AppToken t;
    t.id = requiredId(o);
    t.hint = textOrEmpty(o, "hint");
    const QString status = textOrEmpty(o, "status");
    // Only "suspended" and "revoked" are singled out; anything else reads as active.
    t.status = status == QLatin1String("suspended") ? AppTokenStatus::suspended
               : status == QLatin1String("revoked") ? AppTokenStatus::revoked
                                                    : AppTokenStatus::active;
    t.createdAt = appTime(o.value(QLatin1String("created_at")));
    t.lastUsedAt = appTime(o.value(QLatin1String("last_used_at")));
    t.expiresAt = appTime(o.value(QLatin1String("expires_at")));
    return t;
}

AppApiCall AppApiCall::fromJson(const QJsonObject &o) {
    AppApiCall c;
    c.id = requiredId(o);
    c.endpoint = textOrEmpty(o, "endpoint");
    c.status = int(count(o.value(QLatin1String("status"))));
    c.at = appTime(o.value(QLatin1String("at")));
    c.errorCode = text(o, "error_code");
    const QJsonValue duration = o.value(QLatin1String("duration_ms"));
    // Left unset when missing, so an unmeasured call differs from one that took 0 ms.
    if (duration.isDouble()) c.durationMs = qint64(duration.toDouble());
    c.targets = texts(o.value(QLatin1String("targets")));
    const QJsonValue repeats = o.value(QLatin1String("repeats"));
    // A row without a count stands for a single call, hence 1 and not the 0 that count() would
    // give.
    c.repeats = repeats.isDouble() ? qint64(repeats.toDouble()) : 1;
    return c;
}

AppCallsPage AppCallsPage::fromJson(const QJsonObject &o) {
    AppCallsPage p;
    for (const QJsonValue &c : o.value(QLatin1String("items")).toArray()) p.items << AppApiCall::fromJson(c.toObject());
    const QJsonValue next = o.value(QLatin1String("next"));
    // The call log's cursor fields are "at" and "id", unlike those of the deliveries; both end up
    // in the same AppLogCursor.
    if (next.isObject())
        p.next = AppLogCursor{textForm(next.toObject().value(QLatin1String("at"))), textForm(next.toObject().value(QLatin1String("id")))};
    return p;
}

// The caller passes the JSON keys, so answers that name these fields differently can share one
// reader. `others` is a bare number, for channels that aren't listed by name.
AppPrivateChannels AppPrivateChannels::fromJson(const QJsonObject &o, const char *channelsKey, const char *othersKey) {
    AppPrivateChannels p;
    for (const QJsonValue &c : o.value(QLatin1String(channelsKey)).toArray())
        p.channels << AppChannelRef{requiredId(c.toObject()), textOrEmpty(c.toObject(), "name")};
    p.others = int(count(o.value(QLatin1String(othersKey))));
    return p;
}

// Prints the id, or the word "secret" when there is none, and never the secret text, so the object
// can be written to a log without exposing it.
QString ShownSecret::toString() const {
    return QStringLiteral("ShownSecret(") + _id.value_or(QStringLiteral("secret")) + QLatin1Char(')');
}

AppVerifyResult AppVerifyResult::fromJson(const QJsonObject &o) {
    AppVerifyResult r;
    r.verified = o.value(QLatin1String("verified")) == QJsonValue(true);
    const QJsonValue error = o.value(QLatin1String("error"));
    // An error may be text, null or absent. Anything else, such as a number, throws, so that a
    // failed check isn't taken for one without an error.
    if (!error.isString() && !error.isNull() && !error.isUndefined()) throw AppsAnswerError("a verification error that is no text");
    if (error.isString()) r.error = error.toString();
    // The app is optional in the answer, but once present it is held to the id rule of
    // AdminApp::fromJson.
    if (o.value(QLatin1String("app")).isObject()) r.app = AdminApp::fromJson(o.value(QLatin1String("app")).toObject());
    return r;
}

QString appStatusText(const AppLocalizations &l, const AdminApp &app) {
    // Has to come before isDisabled(), which is also true for a platform block and would hide this
    // more specific text.
    if (app.platformDisabledAt) return l.appsStatusPlatformDisabled();
    if (app.isDisabled()) return l.appsStatusDisabled();
    if (!app.isPaused()) return l.appsStatusActive();
    if (app.pausedReason == AppPausedReason::deliveryFailing) return l.appsStatusPausedFailing();
    if (app.pausedReason == AppPausedReason::pollIdle) return l.appsStatusPausedIdle();
    // Covers both the reason `other` and a paused app without a reason.
    return l.appsStatusPaused();
}

QString appTokenStatusText(const AppLocalizations &l, const AppToken &token) {
    switch (token.status) {
    case AppTokenStatus::revoked: return l.appsTokenRevoked();
    case AppTokenStatus::suspended: return l.appsTokenSuspended();
    // An end date on an active token marks it as ending. The date is not compared with the current
    // time here.
    case AppTokenStatus::active: return token.expiresAt ? l.appsTokenEnding() : l.appsTokenActive();
    }
    return {};
}

}  // namespace vantery::apps
