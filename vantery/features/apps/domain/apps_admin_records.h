#pragma once

// What the apps admin screens show of the organisation's bot apps, read from the backend's
// answers: the overview with each app and its installation, the delivery log, tokens and the
// values shown once. Every app-supplied text here is raw: show it through appLabel.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"

namespace vantery {

class AppLocalizations;

namespace apps {

// ---- Scopes and events ------------------------------------------------------------------

enum class AppScope { channelsRead, messagesRead, mentionsRead, messagesWrite, callsRead, projectsRead };
inline constexpr int kAppScopeCount = 6;
enum class AppEventGroup { channels, messages, cards, calls, workItems };
inline constexpr int kAppEventGroupCount = 5;
enum class AppEventType {
    appAddedToChannel, appRemovedFromChannel, memberJoined, memberLeft, messagePosted, messageEdited,
    messageDeleted, appMentioned, reactionAdded, reactionRemoved, cardResponse, cardClosed, callStarted,
    callEnded, workItemCreated, workItemStatusChanged, workItemCommented
};
inline constexpr int kAppEventTypeCount = 17;

QString appScopeWire(AppScope scope);
std::optional<AppScope> parseAppScope(const QString &wire);
QString appEventWire(AppEventType type);
std::optional<AppEventType> parseAppEventType(const QString &wire);
AppEventGroup appEventGroup(AppEventType type);
// The scopes that allow the event, any one suffices (the first is named first).
QList<AppScope> appEventScopes(AppEventType type);

// Insertion-ordered sets kept as lists without repeats.
using AppScopeSet = QList<AppScope>;
using AppEventSet = QList<AppEventType>;
AppScopeSet parseScopes(const QStringList &wires);
AppEventSet parseEvents(const QStringList &wires);
// Wires in the enumeration's order, not the set's.
QStringList scopeWires(const AppScopeSet &scopes);
QStringList eventWires(const AppEventSet &events);
// channels:read first, then the given scopes.
AppScopeSet withAlwaysScopes(const AppScopeSet &scopes);
bool eventAllowed(AppEventType type, const AppScopeSet &scopes);
// The events of the set one of whose scopes is granted, in the set's order.
AppEventSet eventsAllowed(const AppEventSet &events, const AppScopeSet &scopes);

QString appScopeTitle(const AppLocalizations &l, AppScope scope);
QString appScopeHelp(const AppLocalizations &l, AppScope scope);
QString appEventGroupTitle(const AppLocalizations &l, AppEventGroup group);
QString appEventLabel(const AppLocalizations &l, AppEventType type);
// The explanation of a delivery or verification failure code the server reports.
QString appFailureText(const AppLocalizations &l, const QString &code);

// ---- Records -----------------------------------------------------------------------------

enum class AppDelivery { webhook, poll };
enum class AppChannelPolicy { members, admins };
enum class AppPausedReason { deliveryFailing, pollIdle, other };
enum class AppEventStatus { pending, delivered, dead, dropped };
enum class AppTokenStatus { active, suspended, revoked };

QString appDeliveryWire(AppDelivery d);
AppDelivery parseAppDelivery(const QString &wire);
QString appChannelPolicyWire(AppChannelPolicy p);
AppChannelPolicy parseAppChannelPolicy(const QString &wire);
QString appEventStatusWire(AppEventStatus s);

// Thrown for an answer that lacks a required id: shown as the generic error.
struct AppsAnswerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct AdminApp {
    QString id;
    QString orgId;
    QString name;
    QString description;
    std::optional<QString> avatarKey;
    std::optional<QString> createdBy;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> disabledAt;
    QStringList scopes;
    QStringList events;
    AppDelivery delivery = AppDelivery::webhook;
    std::optional<QString> webhookUrl;
    std::optional<QDateTime> webhookVerifiedAt;
    AppChannelPolicy channelPolicy = AppChannelPolicy::members;
    AppInstallStatus status = AppInstallStatus::active;
    std::optional<AppPausedReason> pausedReason;
    std::optional<QString> installedBy;
    std::optional<QDateTime> installedAt;
    qint64 channels = 0;
    std::optional<QDateTime> platformDisabledAt;
    qint64 accessPending = 0;
    qint64 accessDenied = 0;

    static AdminApp fromJson(const QJsonObject &o);
    bool isDisabled() const;
    bool isPaused() const;
    OrgApp asOrgApp() const;
    friend bool operator==(const AdminApp &, const AdminApp &) = default;
};

// An app the platform runs for the organisation (the feedback apps): shown, never administered.
enum class PlatformAppStatus { active, offByOrg, offByPlatform, off };
struct PlatformApp {
    QString id;
    QString name;
    AppPlatformKind kind = AppPlatformKind::feedback;
    std::optional<QString> avatarKey;
    PlatformAppStatus status = PlatformAppStatus::off;
    std::optional<QString> channelName;
    std::optional<QDateTime> platformDisabledAt;
    bool canTurnOff = false;
    bool canTurnOn = false;

    static PlatformApp fromJson(const QJsonObject &o);
    // Active, and not paused by the platform.
    bool isOn() const { return status == PlatformAppStatus::active && !platformDisabledAt; }
    OrgApp asOrgApp(const QString &orgId) const;
    friend bool operator==(const PlatformApp &, const PlatformApp &) = default;
};

// An app whose name a member's name resembles: people could take one for the other.
struct AppNameConflict {
    QString appName;
    QString memberName;
    // Throws AppsAnswerError when "app_id" or "user_id" is not a text.
    static AppNameConflict fromJson(const QJsonObject &o);
    friend bool operator==(const AppNameConflict &, const AppNameConflict &) = default;
};

struct AppsAdminOverview {
    bool enabled = false;
    int limit = 10;
    QList<AdminApp> apps;  // bots only: agents are administered elsewhere
    QList<PlatformApp> platformApps;
    static AppsAdminOverview fromJson(const QJsonObject &o);
    std::optional<AdminApp> app(const QString &id) const;
};

struct AppLogCursor {
    QString before;
    QString beforeId;
    friend bool operator==(const AppLogCursor &, const AppLogCursor &) = default;
};

struct AppDeliverySummary {
    bool hasSecret = false;
    std::optional<QDateTime> secretCreatedAt;
    std::optional<QDateTime> secretRotatedAt;
    std::optional<QDateTime> previousUntil;
    std::optional<QDateTime> lastSuccessAt;
    std::optional<QDateTime> lastPolledAt;
    qint64 failures = 0;
    qint64 pending = 0;
    qint64 dead = 0;
    static AppDeliverySummary fromJson(const QJsonObject &o);
};

struct AppDeliveryEvent {
    QString id;
    QString type;
    AppEventStatus status = AppEventStatus::pending;
    std::optional<QDateTime> createdAt;
    qint64 attempts = 0;
    std::optional<QString> error;
    static AppDeliveryEvent fromJson(const QJsonObject &o);
    // The row after "Send again": waiting, not tried yet.
    AppDeliveryEvent resent() const;
};

struct AppDeliveriesPage {
    AppDeliverySummary summary;
    QList<AppDeliveryEvent> events;
    std::optional<AppLogCursor> next;
    static AppDeliveriesPage fromJson(const QJsonObject &o);
};

struct AppToken {
    QString id;
    QString hint;
    AppTokenStatus status = AppTokenStatus::active;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> lastUsedAt;
    std::optional<QDateTime> expiresAt;
    static AppToken fromJson(const QJsonObject &o);
};

// One row of an app's API call log; `repeats` like calls of the same minute share it.
struct AppApiCall {
    QString id;
    QString endpoint;
    int status = 0;
    std::optional<QDateTime> at;
    std::optional<QString> errorCode;
    std::optional<qint64> durationMs;
    QStringList targets;
    qint64 repeats = 1;
    static AppApiCall fromJson(const QJsonObject &o);
    bool succeeded() const { return status >= 200 && status <= 299; }
};

struct AppCallsPage {
    QList<AppApiCall> items;
    std::optional<AppLogCursor> next;
    static AppCallsPage fromJson(const QJsonObject &o);
};

struct AppChannelRef {
    QString id;
    QString name;
    friend bool operator==(const AppChannelRef &, const AppChannelRef &) = default;
};

// The private channels an app is in: those the caller is in, and how many others.
struct AppPrivateChannels {
    QList<AppChannelRef> channels;
    int others = 0;
    // From `channelsKey` (a list of {"id", "name"}) and `othersKey` of an answer.
    static AppPrivateChannels fromJson(const QJsonObject &o, const char *channelsKey, const char *othersKey);
    bool any() const { return !channels.isEmpty() || others > 0; }
    friend bool operator==(const AppPrivateChannels &, const AppPrivateChannels &) = default;
};

// What saving an app's scopes gives: the app, and the private channels it is in.
struct AppScopesSaved {
    AdminApp app;
    AppPrivateChannels privateChannels;
};

// A token or signing secret the server hands out once. Its text form never holds the value.
class ShownSecret {
public:
    ShownSecret(QString value, std::optional<QString> id, std::optional<QDateTime> expiresAt)
        : _value(std::move(value)), _id(std::move(id)), _expiresAt(std::move(expiresAt)) {}
    const QString &value() const { return _value; }
    const std::optional<QString> &id() const { return _id; }
    const std::optional<QDateTime> &expiresAt() const { return _expiresAt; }
    QString toString() const;

private:
    QString _value;
    std::optional<QString> _id;
    std::optional<QDateTime> _expiresAt;
};

struct AppVerifyResult {
    bool verified = false;
    std::optional<QString> error;
    std::optional<AdminApp> app;
    static AppVerifyResult fromJson(const QJsonObject &o);
};

// The new app with what was made of it; a part that failed is absent.
struct CreatedApp {
    AdminApp app;
    std::optional<ShownSecret> token;
    std::optional<ShownSecret> secret;
    QString toString() const { return QStringLiteral("CreatedApp(") + app.id + QLatin1Char(')'); }
};

struct AppDraft {
    QString name;
    QString description;
    AppScopeSet scopes;
    AppEventSet events;
    AppDelivery delivery = AppDelivery::webhook;
    AppChannelPolicy channelPolicy = AppChannelPolicy::members;
};

QString appStatusText(const AppLocalizations &l, const AdminApp &app);
QString appTokenStatusText(const AppLocalizations &l, const AppToken &token);

// Parses an ISO-8601 text to a UTC time; none for anything else.
std::optional<QDateTime> appTime(const QJsonValue &v);

}  // namespace apps
}  // namespace vantery
