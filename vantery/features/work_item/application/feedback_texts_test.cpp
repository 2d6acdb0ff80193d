/*
 * Compares the English feedback texts with whole expected strings, so a change of wording,
 * punctuation or name isolation shows up as a failure. Each test makes an English catalogue,
 * passes in a hand-made record, device or wire key, and checks the returned text. Names are
 * wrapped by the helper `iso`, because the marks around them are invisible and a plain literal
 * would never match.
 */
#include <gtest/gtest.h>

#include "vantery/features/work_item/application/feedback_texts.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {
namespace {

// U+2068 opens a run that takes its direction from its own first strong character, and U+2069 ends
// it.
const QString FSI = QStringLiteral("\u2068");
const QString PDI = QStringLiteral("\u2069");
// `iso("Ada")` is five characters long: the opening mark, three letters, the closing mark.
QString iso(const char *text) { return FSI + QString::fromUtf8(text) + PDI; }

// Fills just the fields that the texts under test depend on. The link is open unless a test says
// otherwise.
FeedbackItem record(std::optional<QString> reporter, QString org, FeedbackLinkState state = FeedbackLinkState::open) {
    FeedbackItem item;
    item.reporterName = std::move(reporter);
    item.orgName = std::move(org);
    item.linkState = state;
    return item;
}

TEST(FeedbackTexts, ReportersAndTheirOrganisations) {
    const AppLocalizations l(QStringLiteral("en"));
    // The spaces around the name must be gone before it is isolated, hence `iso("Ada")` below.
    const FeedbackItem ada = record(QStringLiteral(" Ada "), QStringLiteral("Acme"));
    EXPECT_EQ(feedbackReporterValue(l, ada), iso("Ada") + " (" + iso("Acme") + ") via Feedback");
    EXPECT_EQ(feedbackReportedBy(l, ada), "Reported by " + iso("Ada") + " (" + iso("Acme") + ") via Feedback");
    // A blank reporter is a deleted account.
    for (const std::optional<QString> &blank : {std::optional<QString>(), std::optional<QString>(QStringLiteral("   "))}) {
        // A missing name and one of spaces only must read the same.
        const FeedbackItem gone = record(blank, QStringLiteral("Acme"));
        EXPECT_EQ(feedbackReportedBy(l, gone), "Reported by a deleted user (" + iso("Acme") + ") via Feedback");
        // This form starts a sentence and has a capital, while the one above stands in the middle
        // of one, so neither can be built by prefixing the other.
        EXPECT_EQ(feedbackReporterValue(l, gone), "A deleted user (" + iso("Acme") + ") via Feedback");
        EXPECT_EQ(feedbackReporterLabel(l, gone), QStringLiteral("the reporter"));
    }
    // A right-to-left name with a line break stays on one line, isolated.
    const FeedbackItem rtl = record(QStringLiteral("Ada"), QStringLiteral("שלום\nעולם"));
    const QString value = feedbackReporterValue(l, rtl);
    // The line break becomes a space inside the isolated run, as the next check shows.
    EXPECT_FALSE(value.contains(QLatin1Char('\n')));
    EXPECT_TRUE(value.contains(FSI + QStringLiteral("שלום עולם") + PDI)) << value.toStdString();
}

TEST(FeedbackTexts, DeviceFactsStatesAndReasons) {
    const AppLocalizations l(QStringLiteral("en"));
    FeedbackDevice device;
    // Unknown facts are left out, not returned as blank entries.
    EXPECT_TRUE(feedbackDeviceFacts(l, device).isEmpty());
    device.app = QStringLiteral("2.4");
    device.os = QStringLiteral("Debian 12");
    device.form = FeedbackDeviceForm::desktop;
    device.platform = QStringLiteral("linux");  // never shown
    EXPECT_EQ(feedbackDeviceFacts(l, device), (QStringList{"Vantery " + iso("2.4"), iso("Debian 12"), "Desktop"}));
    // The build joins the app version in the first fact and is isolated on its own, so the
    // brackets stay outside both names.
    device.build = QStringLiteral("311");
    EXPECT_EQ(feedbackDeviceFacts(l, device).first(), "Vantery " + iso("2.4") + " (" + iso("311") + ")");

    const FeedbackItem open = record(QStringLiteral("Ada"), QStringLiteral("Acme"));
    EXPECT_EQ(feedbackStateText(l, open), "Updates go to " + iso("Acme") + "'s #vantery-feedback");
    EXPECT_EQ(feedbackClosedReason(l, open), std::nullopt);
    const FeedbackItem deleted = record(QStringLiteral("Ada"), QStringLiteral("Acme"), FeedbackLinkState::orgDeleted);
    EXPECT_EQ(feedbackStateText(l, deleted), iso("Acme") + " was deleted. Nothing more is sent.");
    // Unlike the state text, the reason is a fragment without a full stop, since it is placed
    // inside a longer banner sentence.
    EXPECT_EQ(feedbackClosedReason(l, deleted), iso("Acme") + " was deleted");
    // The reason passed in decides the text, even though this item's own link is open.
    EXPECT_EQ(feedbackReasonText(l, open, FeedbackNotSentReason::orgOff), iso("Acme") + " has left the program");
    EXPECT_EQ(feedbackReasonText(l, open, FeedbackNotSentReason::tooLate), QStringLiteral("edits after 24 hours aren't sent"));
    EXPECT_EQ(feedbackReasonText(l, open, std::nullopt), QStringLiteral("it couldn't be delivered"));
}

TEST(FeedbackTexts, TheReportersCards) {
    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(feedbackSubmissionTitle(l, FeedbackKind::bug, QStringLiteral("Crash")), "Bug: " + iso("Crash"));
    EXPECT_EQ(feedbackSubmissionTitle(l, FeedbackKind::feature, QStringLiteral("Dark mode")), "Feature request: " + iso("Dark mode"));
    // The same severity key reads differently for a feature request than for a bug.
    EXPECT_EQ(feedbackSeverityText(l, FeedbackKind::feature, QStringLiteral("blocker")), QStringLiteral("Must have"));
    EXPECT_EQ(feedbackSeverityText(l, FeedbackKind::bug, QStringLiteral("odd")), QStringLiteral("Minor"));
    // Fixed without a release falls back to the status; ended reads "No longer followed".
    EXPECT_EQ(feedbackStatusText(l, QStringLiteral("fixed"), std::nullopt, std::nullopt), QStringLiteral("Fixed"));
    EXPECT_EQ(feedbackStatusText(l, QStringLiteral("fixed"), QStringLiteral("2.5"), std::nullopt), "Fixed in " + iso("2.5"));
    EXPECT_EQ(feedbackStatusText(l, QStringLiteral("ended"), std::nullopt, std::nullopt), QStringLiteral("No longer followed"));
    EXPECT_EQ(feedbackStatusText(l, QStringLiteral("in_progress"), std::nullopt, std::nullopt), QStringLiteral("In progress"));
    EXPECT_EQ(feedbackQuestionTitle(l, QStringLiteral("Ben")), "Question from " + iso("Ben") + " (Vantery team):");
    EXPECT_EQ(feedbackLineText(l, FeedbackLine::closed), QStringLiteral("Closed by the Vantery team."));
}

TEST(FeedbackTexts, ErrorsByCodeAndDetail) {
    const AppLocalizations l(QStringLiteral("en"));
    struct Case {
        const char *code;
        const char *detail;
        QString expected;
    };
    // Rows that call a getter check only which message is chosen; rows with a literal also pin its
    // wording. An unknown limit detail falls back to the file limit text, and an unknown code such
    // as "boom" to the general failure.
    const Case cases[] = {
        {"feedback_limit", "files_org_mb_day", l.feedbackErrorLimitOrgFiles()},
        {"feedback_limit", "outbox_pending_per_org", l.feedbackErrorBusy()},
        {"feedback_limit", "something_new", l.feedbackErrorLimitFiles()},
        {"feedback_limit", "reports_per_person_day", l.feedbackErrorLimitPerson()},
        {"feedback_guest", "", "Guests can't send feedback. Ask a member of " + iso("Acme") + "."},
        {"feedback_off", "", "Feedback is turned off for " + iso("Acme") + "."},
        {"file_too_large", "", l.feedbackErrorFiles()},
        {"offline", "", QStringLiteral("Needs a connection")},
        {"message_not_found", "", l.feedbackErrorUnavailable()},
        {"boom", "", QStringLiteral("Your report wasn't sent. Try again.")},
    };
    // All rows run as a user who is not an organisation admin. The code and detail are printed
    // because several rows share a code.
    for (const Case &c : cases)
        EXPECT_EQ(feedbackErrorText(l, QString::fromUtf8(c.code), QString::fromUtf8(c.detail), false, QStringLiteral("Acme")),
                  c.expected)
            << c.code << " " << c.detail;
    // Only the presence of an at sign is checked, so the rest of the sentence may change freely.
    EXPECT_TRUE(feedbackErrorText(l, QStringLiteral("feedback_limit"), QStringLiteral("reports_per_org_day"), false, {})
                    .contains(QLatin1Char('@')));
}

}  // namespace
}  // namespace vantery::work
