#pragma once

// The user texts of feedback records, of the cards of a reporter's feedback conversation and
// of a failed submission. Names from outside (organisations, reporters, releases, references)
// go through appLabel: one line, isolated so that right-to-left names cannot reorder the text.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/feedback_item.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::work {

QString feedbackOrgLabel(const FeedbackItem &item);
QString feedbackReporterLabel(const AppLocalizations &l, const FeedbackItem &item);
// "Ada (Acme) via Feedback", or the deleted user's form when the reporter's name is blank.
QString feedbackReporterValue(const AppLocalizations &l, const FeedbackItem &item);
QString feedbackReportedBy(const AppLocalizations &l, const FeedbackItem &item);
// The app version, the operating system and the form, each only when known.
QStringList feedbackDeviceFacts(const AppLocalizations &l, const FeedbackDevice &device);

QString feedbackStateText(const AppLocalizations &l, const FeedbackItem &item);
// Why nothing more is sent; none while the link is open.
std::optional<QString> feedbackClosedReason(const AppLocalizations &l, const FeedbackItem &item);
QString feedbackReasonText(const AppLocalizations &l, const FeedbackItem &item,
                           const std::optional<FeedbackNotSentReason> &reason);

// The reporter's side: the cards of the feedback conversation.
enum class FeedbackLine { sent, accepted, inProgress, done, wontDo, reopened, closed };
QString feedbackEndedText(const AppLocalizations &l, const QString &orgName);
QString feedbackAssistantQuestionTitle(const AppLocalizations &l);
QString feedbackQuestionTitle(const AppLocalizations &l, const QString &askerName);
QString feedbackDuplicateText(const AppLocalizations &l, const QString &reference);
QString feedbackFixedText(const AppLocalizations &l, const QString &release);
QString feedbackLineText(const AppLocalizations &l, FeedbackLine line);
QString feedbackSubmissionTitle(const AppLocalizations &l, FeedbackKind kind, const QString &title);
// `severity`: "blocker", "annoying", anything else reads as the mildest.
QString feedbackSeverityText(const AppLocalizations &l, FeedbackKind kind, const QString &severity);
// `status` is the wire key ("sent", "in_progress", "fixed", …).
QString feedbackStatusText(const AppLocalizations &l, const QString &status, const std::optional<QString> &fixedIn,
                           const std::optional<QString> &duplicateOf);

// A failed submission, by the refusal's code and detail.
QString feedbackErrorText(const AppLocalizations &l, const QString &code, const QString &detail, bool isOrgAdmin,
                          const QString &orgName);

}  // namespace vantery::work
