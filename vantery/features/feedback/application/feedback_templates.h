/*
 * Defines one plain struct for each kind of template and joins them in the FeedbackTemplate
 * variant, which feedbackTemplateOf fills. Optional fields mark parameters that may be absent,
 * while the author's and reporter's names are left empty instead. The defaulted comparisons let
 * two whole variants be compared by value.
 */
#pragma once

// The typed reading of a card the feedback app posted: which template it is and its
// parameters. A card whose parameters can't be used reads as the fallback with its id.

#include <QtCore/QString>
#include <optional>
#include <variant>

#include "vantery/features/feedback/domain/feedback_draft.h"
#include "vantery/features/work_item/application/feedback_texts.h"

namespace vantery {
// A forward declaration is enough for the reference parameter below and keeps the card header out
// of every includer.
class InteractiveCard;
}

namespace vantery::feedback {

using work::FeedbackLine;

// A new value also needs a row in kStatuses, or it is written as "sent".
enum class FeedbackPublicStatus { sent, accepted, inProgress, done, fixed, duplicate, wontDo, closed, ended };
enum class FeedbackConfirmState { open, sent, dismissed };

FeedbackPublicStatus parsePublicStatus(const QJsonValue &value);
// "sent", "in_progress", ... as the status texts take it.
QString wireOf(FeedbackPublicStatus status);
QString wireOf(FeedbackLine line);

struct FeedbackFormTemplate {
    friend bool operator==(const FeedbackFormTemplate &, const FeedbackFormTemplate &) = default;
};
// authorId is the one parameter the parser insists on here.
struct FeedbackConfirmTemplate {
    FeedbackConfirmState state = FeedbackConfirmState::open;
    QString authorId;
    QString authorName;
    std::optional<QString> sourceMessageId;
    std::optional<QString> submissionMessageId;
    friend bool operator==(const FeedbackConfirmTemplate &, const FeedbackConfirmTemplate &) = default;
};
// The parser reads fixedIn and duplicateRef whatever the status is, so either can be set without
// the matching status.
struct FeedbackSubmissionTemplate {
    FeedbackKind kind = FeedbackKind::bug;
    QString title;
    std::optional<QString> excerpt;
    std::optional<QString> reporterId;
    QString reporterName;
    // Empty when the card names no severity or an unknown one.
    std::optional<FeedbackSeverity> severity;
    FeedbackPublicStatus status = FeedbackPublicStatus::sent;
    std::optional<QString> fixedIn;
    std::optional<QString> duplicateRef;
    friend bool operator==(const FeedbackSubmissionTemplate &, const FeedbackSubmissionTemplate &) = default;
};
struct FeedbackLineTemplate {
    FeedbackLine line = FeedbackLine::sent;
    friend bool operator==(const FeedbackLineTemplate &, const FeedbackLineTemplate &) = default;
};
// The parser admits a release of 1 to 80 code points.
struct FeedbackFixedTemplate {
    QString release;
    friend bool operator==(const FeedbackFixedTemplate &, const FeedbackFixedTemplate &) = default;
};
// The parser admits a key of 1 to 20 code points without white space.
struct FeedbackDuplicateTemplate {
    QString key;
    std::optional<QString> earlierMessageId;
    friend bool operator==(const FeedbackDuplicateTemplate &, const FeedbackDuplicateTemplate &) = default;
};
// The parser's limits are 60 code points for the name and 2000 for the text, which can't be blank.
struct FeedbackQuestionTemplate {
    QString name;
    QString text;
    friend bool operator==(const FeedbackQuestionTemplate &, const FeedbackQuestionTemplate &) = default;
};
struct FeedbackAssistantQuestionTemplate {
    QString text;
    friend bool operator==(const FeedbackAssistantQuestionTemplate &, const FeedbackAssistantQuestionTemplate &) = default;
};
struct FeedbackEndedTemplate {
    QString org;
    friend bool operator==(const FeedbackEndedTemplate &, const FeedbackEndedTemplate &) = default;
};
// The id is empty when the card has no template object or the id in it is not a string.
struct FeedbackFallbackTemplate {
    std::optional<QString> id;
    friend bool operator==(const FeedbackFallbackTemplate &, const FeedbackFallbackTemplate &) = default;
};

using FeedbackTemplate =
    std::variant<FeedbackFormTemplate, FeedbackConfirmTemplate, FeedbackSubmissionTemplate, FeedbackLineTemplate,
                 FeedbackFixedTemplate, FeedbackDuplicateTemplate, FeedbackQuestionTemplate,
                 FeedbackAssistantQuestionTemplate, FeedbackEndedTemplate, FeedbackFallbackTemplate>;

// None when the card's source is not feedback.
std::optional<FeedbackTemplate> feedbackTemplateOf(const InteractiveCard &card);

}  // namespace vantery::feedback
