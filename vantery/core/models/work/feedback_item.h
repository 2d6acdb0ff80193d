#pragma once

// The feedback origin of a work item made from an in-app report, and the answers of the
// backend about questions asked and messages relayed to its reporter.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

enum class FeedbackKind { bug, feature };
enum class FeedbackLinkState { open, orgOff, orgDeleted, reporterGone, blocked, ended };
enum class FeedbackDeviceForm { phone, tablet, desktop };

// "feature" is a feature request, any other text a bug.
FeedbackKind parseFeedbackKind(const Json &value);
// A text naming no state reads as ended.
FeedbackLinkState parseFeedbackLinkState(const Json &value);

// Device facts read back from a report; bad data gives fewer facts, never an error.
struct FeedbackDevice {
    std::optional<QString> app;
    std::optional<QString> build;
    std::optional<QString> platform;
    std::optional<QString> os;
    std::optional<FeedbackDeviceForm> form;

    static FeedbackDevice parse(const Json &value);
    bool isEmpty() const { return !app && !build && !platform && !os && !form; }
    friend bool operator==(const FeedbackDevice &, const FeedbackDevice &) = default;
};

struct FeedbackItem {
    QString id;
    QString workItemId;
    std::optional<QString> reporterName;
    QString orgName;
    QString orgLabel;
    FeedbackKind kind = FeedbackKind::bug;
    QString severity;
    FeedbackDevice device;
    qint64 plusOnes = 0;
    FeedbackLinkState linkState = FeedbackLinkState::ended;

    friend bool operator==(const FeedbackItem &, const FeedbackItem &) = default;
};

// A feedback_items row (local or backend form).
FeedbackItem feedbackItemFromRow(const WorkRow &row);

enum class FeedbackQuestionStatus { pending, sent, notSent };
enum class FeedbackNotSentReason {
    orgOff, orgDeleted, reporterGone, blocked, limit, ended, tooLate, edited, switchedOff, other
};
enum class FeedbackLastEdit { tooLate };
enum class FeedbackRelayTemplate { reply, attachments };

struct FeedbackQuestionMark {
    FeedbackQuestionStatus status = FeedbackQuestionStatus::pending;
    std::optional<FeedbackNotSentReason> reason;
    std::optional<FeedbackLastEdit> lastEdit;
    friend bool operator==(const FeedbackQuestionMark &, const FeedbackQuestionMark &) = default;
};

// Malformed elements are skipped one by one; anything but a list gives an empty map.
QHash<QString, FeedbackQuestionMark> feedbackMarksFromRows(const Json &json);
QHash<QString, FeedbackRelayTemplate> feedbackRelaysFromRows(const Json &json);

}  // namespace vantery::work
