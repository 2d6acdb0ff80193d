#pragma once

// One work notification of the signed-in user (a work_inbox row), its closed set of kinds and
// the typed readings of its free-form detail. Every reading is computed from the detail on each
// call, so a row changed by the server is never read from a stale copy.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

enum class InboxEvent {
    unknown, assigned, mentioned, threadReply, statusChanged, assigneeChanged, dueChanged, dueSoon, overdue,
    sprintEnding, memberLeft, channelAdded, channelRemoved, bulkChanged, tokenExpiring, appPaused, appTokenSuspended,
    appOutboxFull, feedbackNew, agentWaiting, agentNeedsWaiting, agentHandoff, agentRequestWaiting
};
QString wireName(InboxEvent event);
// The event of an "event" text; anything unknown (not text, another case) is `unknown`.
InboxEvent parseInboxEvent(const QString &text);
InboxEvent parseInboxEvent(const Json &value);
// Whether a notification of this kind names the member who caused it.
bool inboxEventHasActor(InboxEvent event);

// One item named in a bulk or member-left detail.
struct MemberLeftItem {
    QString id;
    QString key;
    QString title;
    friend bool operator==(const MemberLeftItem &, const MemberLeftItem &) = default;
};

enum class BulkChange { assigned, assignee, due, status };

struct BulkChangeDetail {
    int count = 0;
    QList<MemberLeftItem> items;
    QList<BulkChange> changes;
    std::optional<QString> statusName;
    std::optional<QString> statusKey;
    std::optional<QString> toUserId;
    bool unassigned = false;
    std::optional<WorkTime> due;
    bool dueRemoved = false;

    static BulkChangeDetail fromJson(const Json &detail);
    // The one change, when there is exactly one.
    std::optional<BulkChange> only() const;
    friend bool operator==(const BulkChangeDetail &, const BulkChangeDetail &) = default;
};

struct MemberLeftDetail {
    QString userId;
    QList<MemberLeftItem> items;
    int total = 0;
    friend bool operator==(const MemberLeftDetail &, const MemberLeftDetail &) = default;
};

struct InboxChannel {
    QString conversationId;
    QString name;
    friend bool operator==(const InboxChannel &, const InboxChannel &) = default;
};

struct AppNoticeDetail {
    QString appId;
    QString name;
    std::optional<QString> reason;
    friend bool operator==(const AppNoticeDetail &, const AppNoticeDetail &) = default;
};

struct AgentRequestInboxDetail {
    QString requestId;
    std::optional<QString> kind;
    std::optional<QString> context;
    std::optional<QString> contextLabel;
    std::optional<QString> session;
    friend bool operator==(const AgentRequestInboxDetail &, const AgentRequestInboxDetail &) = default;
};

struct TokenReminderDetail {
    QString tokenId;
    QString name;
    std::optional<WorkTime> expiresAt;
    friend bool operator==(const TokenReminderDetail &, const TokenReminderDetail &) = default;
};

struct FeedbackNewDetail {
    QString orgName;
    QString title;
    QString kind;
};

// What an agent notice (waiting, waiting for a session, handoff) is about.
struct AgentInboxDetail {
    std::optional<QString> key;
    std::optional<QString> appId;
    std::optional<QString> agentName;
    std::optional<QString> session;
    std::optional<QString> status;
    QStringList needs;
    friend bool operator==(const AgentInboxDetail &, const AgentInboxDetail &) = default;
};

struct InboxEntry {
    QString id;
    QString orgId;
    QString userId;
    std::optional<QString> projectId;
    std::optional<QString> workItemId;
    InboxEvent event = InboxEvent::unknown;
    std::optional<QString> actorId;
    Json detail = Json::object();
    WorkTime createdAt = 0;
    std::optional<WorkTime> readAt;
    std::optional<QString> viaAgent;

    bool unread() const { return !readAt; }
    // Required texts must be text (a local row without an organisation reads as ""); a row
    // without created_at fails with a format error.
    static InboxEntry fromRow(const WorkRowRef &row);

    std::optional<InboxChannel> channel() const;
    std::optional<BulkChangeDetail> bulk() const;
    std::optional<AppNoticeDetail> appNotice() const;
    std::optional<AgentRequestInboxDetail> agentRequest() const;
    std::optional<TokenReminderDetail> token() const;
    std::optional<MemberLeftDetail> memberLeft() const;
    std::optional<FeedbackNewDetail> feedbackNew() const;
    std::optional<AgentInboxDetail> agentNotice() const;

    friend bool operator==(const InboxEntry &a, const InboxEntry &b) {
        return a.id == b.id && a.orgId == b.orgId && a.userId == b.userId && a.projectId == b.projectId &&
               a.workItemId == b.workItemId && a.event == b.event && a.actorId == b.actorId && a.detail == b.detail &&
               a.createdAt == b.createdAt && a.readAt == b.readAt && a.viaAgent == b.viaAgent;
    }
};

// Text shaped like a UUID (ids from the server only become locations in that shape).
bool isUuidText(const QString &text);

}  // namespace vantery::work
