/*
 * Turns feedback records, enum values and string codes into localized text for the user. The
 * functions keep no state: the caller passes in the record or code, and where a sentence is needed
 * its AppLocalizations supplies the wording. Names, references, releases and titles go through
 * appLabel before they enter a sentence, while severity and status codes are handed on unchanged.
 * The reporter functions share one test for a missing name, and a link's state is worded both as a
 * state and as a reason for being closed. Error and not-sent codes without a case of their own end
 * in a general text.
 */
#include "vantery/features/work_item/application/feedback_texts.h"

#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// No name, an empty name and one of spaces only all count as deleted, so "  " gives true. A false
// result also proves that reporterName holds a value, which the callers rely on when they
// dereference it.
bool reporterDeleted(const FeedbackItem &item) { return item.reporterName.value_or(QString()).trimmed().isEmpty(); }

}  // namespace

QString feedbackOrgLabel(const FeedbackItem &item) { return appLabel(item.orgName); }

// The early return must stay ahead of the dereference. A name such as " Ana " is trimmed to "Ana"
// before appLabel gets it.
QString feedbackReporterLabel(const AppLocalizations &l, const FeedbackItem &item) {
    if (reporterDeleted(item)) return l.feedbackHostReporterFallback();
    return appLabel(item.reporterName->trimmed());
}

// A deleted reporter gets a whole sentence of its own that still names the organisation, so the
// fallback label from feedbackReporterLabel is not set into the two-name sentence.
QString feedbackReporterValue(const AppLocalizations &l, const FeedbackItem &item) {
    if (reporterDeleted(item)) return l.feedbackHostReporterValueDeleted(feedbackOrgLabel(item));
    return l.feedbackHostReporterValue(feedbackReporterLabel(l, item), feedbackOrgLabel(item));
}

QString feedbackReportedBy(const AppLocalizations &l, const FeedbackItem &item) {
    if (reporterDeleted(item)) return l.feedbackHostReportedByDeleted(feedbackOrgLabel(item));
    return l.feedbackHostReportedBy(feedbackReporterLabel(l, item), feedbackOrgLabel(item));
}

// Facts come in a fixed order, app, system, then form, and absent ones are skipped. A device with
// only a system and a form gives two entries, so a position does not identify a fact, and a device
// with none gives an empty list.
QStringList feedbackDeviceFacts(const AppLocalizations &l, const FeedbackDevice &device) {
    QStringList facts;
    if (device.app) {
        // The build is shown only beside an app version; without one it is left out.
        facts << (device.build ? l.feedbackHostAppVersion(appLabel(*device.app), appLabel(*device.build))
                               : l.feedbackHostAppVersionNoBuild(appLabel(*device.app)));
    }
    if (device.os) facts << appLabel(*device.os);
    if (device.form) {
        switch (*device.form) {
        case FeedbackDeviceForm::desktop: facts << l.feedbackHostFormDesktop(); break;
        case FeedbackDeviceForm::tablet: facts << l.feedbackHostFormTablet(); break;
        case FeedbackDeviceForm::phone: facts << l.feedbackHostFormPhone(); break;
        }
    }
    return facts;
}

QString feedbackStateText(const AppLocalizations &l, const FeedbackItem &item) {
    const QString org = feedbackOrgLabel(item);
    switch (item.linkState) {
    case FeedbackLinkState::open: return l.feedbackHostStateOpen(org);
    case FeedbackLinkState::orgOff: return l.feedbackHostStateOrgOff(org);
    case FeedbackLinkState::orgDeleted: return l.feedbackHostStateOrgDeleted(org);
    case FeedbackLinkState::reporterGone: return l.feedbackHostStateReporterGone();
    case FeedbackLinkState::blocked: return l.feedbackHostStateBlocked();
    case FeedbackLinkState::ended: return l.feedbackHostStateEnded();
    }
    // Reached only by a value outside the cases above, which then reads as ended.
    return l.feedbackHostStateEnded();
}

// An open link has no reason, so it gives nullopt instead of an empty string.
std::optional<QString> feedbackClosedReason(const AppLocalizations &l, const FeedbackItem &item) {
    const QString org = feedbackOrgLabel(item);
    switch (item.linkState) {
    case FeedbackLinkState::open: return std::nullopt;
    // This state's sentence serves as the reason too; the other closed states have separate reason
    // texts.
    case FeedbackLinkState::orgOff: return l.feedbackHostStateOrgOff(org);
    case FeedbackLinkState::orgDeleted: return l.feedbackHostReasonOrgDeleted(org);
    case FeedbackLinkState::reporterGone: return l.feedbackHostReasonReporterGone();
    case FeedbackLinkState::blocked: return l.feedbackHostReasonBlocked();
    case FeedbackLinkState::ended: return l.feedbackHostReasonEnded();
    }
    return std::nullopt;
}

// The wording follows the given reason, not item.linkState; the item only supplies the
// organisation's name.
QString feedbackReasonText(const AppLocalizations &l, const FeedbackItem &item,
                           const std::optional<FeedbackNotSentReason> &reason) {
    // An absent reason reads the same as an explicit "other", which leaves the switch for the last
    // return.
    if (!reason) return l.feedbackHostReasonOther();
    switch (*reason) {
    case FeedbackNotSentReason::orgOff: return l.feedbackHostStateOrgOff(feedbackOrgLabel(item));
    case FeedbackNotSentReason::orgDeleted: return l.feedbackHostReasonOrgDeleted(feedbackOrgLabel(item));
    case FeedbackNotSentReason::reporterGone: return l.feedbackHostReasonReporterGone();
    case FeedbackNotSentReason::blocked: return l.feedbackHostReasonBlocked();
    case FeedbackNotSentReason::limit: return l.feedbackHostReasonLimit();
    case FeedbackNotSentReason::ended: return l.feedbackHostReasonEnded();
    case FeedbackNotSentReason::tooLate: return l.feedbackHostReasonTooLate();
    case FeedbackNotSentReason::edited: return l.feedbackHostReasonEdited();
    case FeedbackNotSentReason::switchedOff: return l.feedbackHostReasonSwitchedOff();
    case FeedbackNotSentReason::other: break;
    }
    return l.feedbackHostReasonOther();
}

QString feedbackEndedText(const AppLocalizations &l, const QString &orgName) { return l.feedbackLineEnded(appLabel(orgName)); }
QString feedbackAssistantQuestionTitle(const AppLocalizations &l) { return l.feedbackLineAssistantQuestion(); }
QString feedbackQuestionTitle(const AppLocalizations &l, const QString &askerName) {
    return l.feedbackLineQuestion(appLabel(askerName));
}
QString feedbackDuplicateText(const AppLocalizations &l, const QString &reference) {
    return l.feedbackLineDuplicate(appLabel(reference));
}
QString feedbackFixedText(const AppLocalizations &l, const QString &release) { return l.feedbackLineFixed(appLabel(release)); }

// Covers the lines that need no further data; those carrying a name, a reference or a release have
// their own functions above.
QString feedbackLineText(const AppLocalizations &l, FeedbackLine line) {
    switch (line) {
    case FeedbackLine::sent: return l.feedbackLineSent();
    case FeedbackLine::accepted: return l.feedbackLineAccepted();
    case FeedbackLine::inProgress: return l.feedbackLineInProgress();
    case FeedbackLine::done: return l.feedbackLineDone();
    case FeedbackLine::wontDo: return l.feedbackLineWontDo();
    case FeedbackLine::reopened: return l.feedbackLineReopened();
    case FeedbackLine::closed: return l.feedbackLineClosed();
    }
    return {};
}

// The kind goes to the message as a fixed, untranslated word, and any kind but bug is passed as
// "feature".
QString feedbackSubmissionTitle(const AppLocalizations &l, FeedbackKind kind, const QString &title) {
    return l.feedbackSubmissionTitle(kind == FeedbackKind::bug ? QStringLiteral("bug") : QStringLiteral("feature"),
                                     appLabel(title));
}

QString feedbackSeverityText(const AppLocalizations &l, FeedbackKind kind, const QString &severity) {
    return kind == FeedbackKind::bug ? l.feedbackSeverityBug(severity) : l.feedbackSeverityFeature(severity);
}

// The detailed sentences need both the matching status and a non-empty value. "fixed" with release
// "2.4" names the release, while "fixed" with none falls through to the plain status text, and a
// release given with another status is ignored.
QString feedbackStatusText(const AppLocalizations &l, const QString &status, const std::optional<QString> &fixedIn,
                           const std::optional<QString> &duplicateOf) {
    if (status == QLatin1String("fixed") && fixedIn && !fixedIn->isEmpty()) return l.feedbackStatusFixedIn(appLabel(*fixedIn));
    if (status == QLatin1String("duplicate") && duplicateOf && !duplicateOf->isEmpty())
        return l.feedbackStatusDuplicateOf(appLabel(*duplicateOf));
    return l.feedbackStatus(status);
}

// The code decides first; detail matters only for feedback_limit, isOrgAdmin only for
// org_read_only, and orgName only for the guest and off texts.
QString feedbackErrorText(const AppLocalizations &l, const QString &code, const QString &detail, bool isOrgAdmin,
                          const QString &orgName) {
    if (code == QLatin1String("feedback_limit")) {
        if (detail == QLatin1String("reports_per_person_day")) return l.feedbackErrorLimitPerson();
        if (detail == QLatin1String("reports_per_org_day")) return l.feedbackErrorLimitOrg();
        if (detail == QLatin1String("files_org_mb_day")) return l.feedbackErrorLimitOrgFiles();
        if (detail == QLatin1String("outbox_pending_per_org")) return l.feedbackErrorBusy();
        // Any other detail, an empty one included, is worded as the file limit.
        return l.feedbackErrorLimitFiles();
    }
    if (code == QLatin1String("feedback_guest")) return l.feedbackErrorGuest(appLabel(orgName));
    if (code == QLatin1String("feedback_off")) return l.feedbackErrorOff(appLabel(orgName));
    if (code == QLatin1String("org_read_only")) return orgReadOnlyText(l, isOrgAdmin);
    if (code == QLatin1String("invalid_files") || code == QLatin1String("file_video_not_allowed") ||
        code == QLatin1String("file_too_large"))
        return l.feedbackErrorFiles();
    if (code == QLatin1String("source_message_invalid")) return l.feedbackErrorSourceMessage();
    if (code == QLatin1String("feedback_already_sent")) return l.feedbackErrorAlreadySent();
    if (code == QLatin1String("feedback_confirm_closed")) return l.feedbackErrorConfirmClosed();
    if (code == QLatin1String("offline")) return l.localDataNeedsConnection();
    if (code == QLatin1String("not_allowed") || code == QLatin1String("feedback_unavailable") ||
        code == QLatin1String("feedback_app_unavailable") || code == QLatin1String("message_not_found"))
        return l.feedbackErrorUnavailable();
    // Codes not matched above, an empty one included, still give the user a message.
    return l.feedbackErrorGeneric();
}

}  // namespace vantery::work
