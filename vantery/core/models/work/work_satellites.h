#pragma once

// Records that hang off a work item: links, history events, page links, the base of a
// description save, unsaved description drafts, backlinks and the feedback question rule.

#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <utility>

#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

enum class WorkLinkKind { relates, blocks, duplicates };
enum class WorkLinkReading { blocks, isBlockedBy, duplicates, isDuplicatedBy, relatesTo };
WorkLinkKind parseWorkLinkKind(const Json &value);
QString wireName(WorkLinkKind kind);

struct WorkLink {
    QString id;
    QString orgId;
    QString fromItemId;
    QString toItemId;
    WorkLinkKind kind = WorkLinkKind::relates;
    std::optional<QString> createdBy;
    std::optional<WorkTime> createdAt;

    static WorkLink fromRow(const WorkRow &row);
    WorkRow toRow() const;
    QString otherItemId(const QString &itemId) const { return fromItemId == itemId ? toItemId : fromItemId; }
    WorkLinkReading readingFrom(const QString &itemId) const;
    friend bool operator==(const WorkLink &, const WorkLink &) = default;
};

// The ends to store: a `relates` link keeps the ordinally smaller id first.
std::pair<QString, QString> normalizedLinkEnds(const QString &from, const QString &to, WorkLinkKind kind);

enum class WorkEventKind { unknown, created, changed, moved, linked, unlinked, deleted, imported };
WorkEventKind parseWorkEventKind(const Json &value);

struct WorkEvent {
    qint64 id = 0;
    QString orgId;
    QString projectId;
    QString workItemId;
    std::optional<QString> actorId;
    WorkTime at = 0;
    WorkEventKind kind = WorkEventKind::unknown;
    std::optional<QString> field;
    Json oldValue;
    Json newValue;
    std::optional<QString> viaAgent;
    std::optional<Json> details;

    static WorkEvent fromRow(const WorkRow &row);
    friend bool operator==(const WorkEvent &a, const WorkEvent &b);
};

struct WorkItemPage {
    QString orgId;
    QString workItemId;
    QString pageId;
    std::optional<QString> createdBy;
    std::optional<WorkTime> createdAt;
    static WorkItemPage fromRow(const WorkRow &row);
    friend bool operator==(const WorkItemPage &, const WorkItemPage &) = default;
};

// The description a description save was based on; travels inside the queued save.
struct WorkDescriptionBase {
    qint64 descriptionVersion = 1;
    QString description;
    static WorkDescriptionBase fromJson(const Json &map);
    Json toJson() const;
    friend bool operator==(const WorkDescriptionBase &, const WorkDescriptionBase &) = default;
};

struct WorkDescriptionDraft {
    QString itemId;
    qint64 baseVersion = 1;
    QString description;
    WorkTime updatedAt = 0;
    bool needsAttention = false;
    std::optional<QString> attentionReason;
    static WorkDescriptionDraft fromRow(const WorkRow &row);
    friend bool operator==(const WorkDescriptionDraft &, const WorkDescriptionDraft &) = default;
};

struct WorkMessageBacklink {
    QString messageId;
    QString conversationId;
    std::optional<QString> senderId;
    std::optional<QString> parentId;
    WorkTime createdAt = 0;
    QString snippet;
    friend bool operator==(const WorkMessageBacklink &, const WorkMessageBacklink &) = default;
};

struct WorkPageBacklink {
    QString pageId;
    QString conversationId;
    QString title;
    std::optional<WorkTime> updatedAt;
    friend bool operator==(const WorkPageBacklink &, const WorkPageBacklink &) = default;
};

struct WorkBacklinks {
    QList<WorkMessageBacklink> messages;
    QList<WorkPageBacklink> pages;
    static WorkBacklinks fromJson(const Json &map);
    bool isEmpty() const { return messages.isEmpty() && pages.isEmpty(); }
    friend bool operator==(const WorkBacklinks &, const WorkBacklinks &) = default;
};

// A comment that starts with "@reporter" (any case) and then a blank, colon, line break or the end.
bool isFeedbackQuestion(const QString &text);
QString withFeedbackQuestionPrefix(const QString &text);

}  // namespace vantery::work
