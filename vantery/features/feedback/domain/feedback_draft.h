#pragma once

// A report being written (bug or feature request), its cleaning and checks, its wire form (the
// parameters of feedback_submit, also the queued outbox payload), the device facts sent with it,
// the organisation's feedback configuration and the limits of attachments. No I/O.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/local_db/access/column_converters.h"
#include "vantery/core/models/work/feedback_item.h"

namespace vantery::feedback {

using work::FeedbackKind;
using JsonMap = local_db::JsonMap;

enum class FeedbackSeverity { blocker, annoying, minor };
enum class FeedbackSource { form, mention, settings };
enum class FeedbackForm { phone, desktop };
enum class FeedbackFieldProblem { empty, tooShort, tooLong };
enum class FeedbackAttachmentProblem { tooLarge, tooMany, totalTooLarge, video };
enum class FeedbackOrgStatus { active, offByOrg, offByPlatform };

QString wireOf(FeedbackKind kind);
QString wireOf(FeedbackSeverity severity);
QString wireOf(FeedbackSource source);
QString wireOf(FeedbackForm form);
std::optional<FeedbackSeverity> severityFromWire(const QString &text);

inline constexpr int kTitleMin = 3;
inline constexpr int kTitleMax = 120;
inline constexpr int kDescriptionMax = 4000;
inline constexpr int kStepsMax = 2000;
inline constexpr int kMaxAttachments = 5;
inline constexpr qint64 kMaxAttachmentBytes = 26'214'400;
inline constexpr qint64 kMaxTotalAttachmentBytes = 52'428'800;

// Unicode code points: a character outside the Basic Multilingual Plane counts once.
int codePoints(const QString &text);
// The first `n` code points, never splitting a surrogate pair.
QString firstCodePoints(const QString &text, int n);

QString cleanFeedbackLine(const QString &text);
QString cleanFeedbackText(const QString &text);
QString feedbackTitleFrom(const QString &text);

struct FeedbackCheck {
    std::optional<FeedbackFieldProblem> titleProblem;
    std::optional<FeedbackFieldProblem> descriptionProblem;
    std::optional<FeedbackFieldProblem> stepsProblem;
    bool severityMissing = true;
    bool canSend() const { return !titleProblem && !descriptionProblem && !stepsProblem && !severityMissing; }
    friend bool operator==(const FeedbackCheck &, const FeedbackCheck &) = default;
};

// The facts of this app and device sent with a report.
struct FeedbackDevice {
    QString app;
    QString build;
    QString os;
    FeedbackForm form = FeedbackForm::desktop;

    static FeedbackDevice of(FeedbackForm form, const QString &os, const QString &version, const QString &build);
    // "app", "build", "platform", "os", "form", in this order.
    JsonMap toJson() const;
    friend bool operator==(const FeedbackDevice &, const FeedbackDevice &) = default;
};

// Unsafe characters (controls, zero-width, bidirectional marks, BOM) become spaces, quotes go,
// white space folds; the fallback when nothing is left; at most 80 code points.
QString cleanDeviceValue(const QString &value, const QString &fallback);

// The platform name sent with every report: the one this build runs on (the host keeps any name).
#if defined(Q_OS_MACOS)
inline constexpr const char *kFeedbackPlatform = "macos";
#elif defined(Q_OS_WIN)
inline constexpr const char *kFeedbackPlatform = "windows";
#else
inline constexpr const char *kFeedbackPlatform = "linux";
#endif

class FeedbackDraft {
public:
    QString id;
    FeedbackKind kind = FeedbackKind::bug;
    QString title;
    QString description;
    QString steps;
    std::optional<FeedbackSeverity> severity;
    QStringList fileIds;
    FeedbackSource source = FeedbackSource::form;
    std::optional<QString> sourceMessageId;

    static FeedbackDraft fresh(QString id, FeedbackKind kind, FeedbackSource source,
                               std::optional<QString> sourceMessageId = std::nullopt);

    // A value not given keeps the old one; severity can't be cleared.
    FeedbackDraft copyWith(std::optional<QString> title = std::nullopt, std::optional<QString> description = std::nullopt,
                           std::optional<QString> steps = std::nullopt,
                           std::optional<FeedbackSeverity> severity = std::nullopt,
                           std::optional<QStringList> fileIds = std::nullopt) const;

    QString cleanTitle() const { return cleanFeedbackLine(title); }
    QString cleanDescription() const { return cleanFeedbackText(description); }
    // Steps typed into a feature request are dropped.
    QString cleanSteps() const { return kind == FeedbackKind::bug ? cleanFeedbackText(steps) : QString(); }

    FeedbackCheck check() const;
    // The eleven parameters of feedback_submit in their order; fails (std::logic_error
    // "the draft is not valid") when the check does not pass.
    JsonMap toPayload(const FeedbackDevice &device, const QString &orgId) const;
    // None for a payload without a text p_id or with an unknown p_kind.
    static std::optional<FeedbackDraft> fromPayload(const JsonMap &map);

    friend bool operator==(const FeedbackDraft &, const FeedbackDraft &) = default;
};

// The first problem adding a file would cause: video, then too many, too large, too large together.
std::optional<FeedbackAttachmentProblem> feedbackAttachmentProblem(const QList<qint64> &sizes,
                                                                   const QString &contentType, qint64 size);

// "form:bug:", "mention:feature:<message id>".
QString feedbackDraftKey(FeedbackSource source, FeedbackKind kind, const std::optional<QString> &sourceMessageId);

struct FeedbackOrg {
    QString orgId;
    FeedbackOrgStatus status = FeedbackOrgStatus::active;
    std::optional<QString> appId;
    std::optional<QString> channelId;
    std::optional<QString> formMessageId;

    // Active, with an app and a channel: every screen of the feature applies this test.
    bool usable() const { return status == FeedbackOrgStatus::active && appId && channelId; }
    friend bool operator==(const FeedbackOrg &, const FeedbackOrg &) = default;
};

FeedbackOrgStatus feedbackOrgStatusOf(const QString &text);

}  // namespace vantery::feedback
