// The English table is the reference every other table is made from, and several
// screens and other locales depend on its exact characters. These cases pin texts
// that other code relies on, the typographic characters that are easy to lose
// (ellipsis, dashes, minus sign, typographic quotes, arrows, U+E000), and the
// plural, select and number rules of the messages.

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <string>
#include <vector>

#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/text_cases.h"

namespace vantery {
namespace {

using text_cases::Case;
using text_cases::expectAll;
using text_cases::utf8;

// All cases in this file share one English table. The local static is built on the first call,
// which C++ runs once even with several threads, and lives until the program ends, so the
// references the cases keep in l stay valid.
const AppLocalizations &en() {
    // The table is built straight from the locale name, without lookupAppLocalizations, so these
    // cases cover what the messages say and not how a locale finds its table.
    static const AppLocalizations table(QStringLiteral("en"));
    return table;
}

// These messages take no argument, so numbers in them are wording: the 6 in mfaCodeBody and the 10
// in mfaRecoveryInvalid don't come from a caller. If a code length changes, the text and its row
// must be edited by hand. Spelling is pinned as well: workCategoryCanceled has one l in the method
// name but gives "Cancelled".
TEST(EnglishTexts, PlainTextsThatOtherCodeRelyOn) {
    const auto &l = en();
    // A row holds a label, the text the table gives and the text expected. The calls run while the
    // list is being built, before expectAll starts, so a message that throws ends the whole case
    // before a single row is compared.
    expectAll({
        {"commonCancel", l.commonCancel(), utf8(u8"Cancel")},
        {"commonTryAgain", l.commonTryAgain(), utf8(u8"Try again")},
        {"commonDismiss", l.commonDismiss(), utf8(u8"Dismiss")},
        {"errorGeneric", l.errorGeneric(), utf8(u8"Something went wrong. Check your connection and try again.")},
        {"errorOrgReadOnlyMember", l.errorOrgReadOnlyMember(),
         utf8(u8"This organization is read-only. Contact your organization's admin.")},
        {"routerNotFound", l.routerNotFound(), utf8(u8"Page not found.")},
        {"formatAgoNow", l.formatAgoNow(), utf8(u8"now")},
        {"localDataOffline", l.localDataOffline(), utf8(u8"Offline. Showing what's on this device.")},
        {"localDataNotSentHint", l.localDataNotSentHint(), utf8(u8"Retry or discard it where it says \"Not sent\".")},
        {"homeListResizeHint", l.homeListResizeHint(),
         utf8(u8"Left and right arrows resize, Enter hides or shows the list")},
        {"mfaCodeBody", l.mfaCodeBody(), utf8(u8"Enter the 6-digit code from your authenticator app.")},
        {"mfaRecoveryInvalid", l.mfaRecoveryInvalid(), utf8(u8"A recovery code has 10 letters and digits.")},
        {"settingsAccountTitle", l.settingsAccountTitle(), utf8(u8"Account & security")},
        {"settingsLanguagePseudo", l.settingsLanguagePseudo(), utf8(u8"For testing layouts only")},
        {"settingsRenderingGpu", l.settingsRenderingGpu(), utf8(u8"GPU")},
        {"workCategoryCanceled", l.workCategoryCanceled(), utf8(u8"Cancelled")},
        {"workEstimateSizeXl", l.workEstimateSizeXl(), utf8(u8"XL")},
        {"workLinkBlockedBy", l.workLinkBlockedBy(), utf8(u8"is blocked by")},
        {"workItemInvalidUrl", l.workItemInvalidUrl(),
         utf8(u8"Enter a web address that starts with http:// or https://.")},
        {"workBoardNoColumns", l.workBoardNoColumns(),
         utf8(u8"This board has no columns yet. Project admins can add them in Settings.")},
        {"appsErrorNameReserved", l.appsErrorNameReserved(),
         utf8(u8"That name is reserved: apps can't be named like Vantery or words such as Admin, System, Support, "
              u8"Security, Billing or Help.")},
        {"appsTokenNeverUsed", l.appsTokenNeverUsed(), utf8(u8"never used")},
        {"remoteControlShortcutCmdTab", l.remoteControlShortcutCmdTab(), utf8(u8"Cmd+Tab")},
        {"gifsReportNudity", l.gifsReportNudity(), utf8(u8"Nudity or sexual content")},
    });
}

// Hyphen, en dash and minus sign look nearly alike in an editor but are different characters, so a
// text retyped from the keyboard fails here. Copy the character from the row or the table instead.
// Spacing counts too: formatRange puts spaces around its dash ("9:00 – 17:00"), formatRangeCompact
// puts none ("Mon–Fri").
TEST(EnglishTexts, TypographicCharactersSurvive) {
    const auto &l = en();
    // Two kinds of ellipsis occur: U+2026 on the baseline, and the midline one that
    // messagesPinEmptyHintDm uses for the menu. In "WEB-…" the hyphen is plain ASCII, as in a real
    // key like WEB-1. The full stop after the ellipsis in workCreateOfflineNote ends the sentence
    // and is not a stray dot.
    expectAll({
        // U+2026, never three full stops
        {"localDataConnecting", l.localDataConnecting(), utf8(u8"Connecting…")},
        {"workViewBarSaveView", l.workViewBarSaveView(), utf8(u8"Save view…")},
        {"workCommonKeyPending", l.workCommonKeyPending(QStringLiteral("WEB")), utf8(u8"WEB-…")},
        {"workCreateOfflineNote", l.workCreateOfflineNote(QStringLiteral("WEB")),
         utf8(u8"You're offline. The item gets its number when it's sent; until then it shows as WEB-….")},
        // en dash U+2013
        {"workEstimateScaleTshirt", l.workEstimateScaleTshirt(), utf8(u8"T-shirt sizes (XS–XL)")},
        {"planningChartNoValue", l.planningChartNoValue(), utf8(u8"–")},
        {"conversationsSortAz", l.conversationsSortAz(), utf8(u8"A–Z")},
        {"formatRange", l.formatRange(QStringLiteral("9:00"), QStringLiteral("17:00")), utf8(u8"9:00 – 17:00")},
        {"formatRangeCompact", l.formatRangeCompact(QStringLiteral("Mon"), QStringLiteral("Fri")), utf8(u8"Mon–Fri")},
        {"callsPopoutWindowTitle", l.callsPopoutWindowTitle(QStringLiteral("Standup")), utf8(u8"Standup – Call")},
        {"scheduleWeekNumberRange", l.scheduleWeekNumberRange(QStringLiteral("3"), 5), utf8(u8"Wk 3–5")},
        // minus sign U+2212 on the delete labels, plain plus on the add labels
        {"pagesEditorAddColumnShort", l.pagesEditorAddColumnShort(), utf8(u8"+Col")},
        {"pagesEditorDeleteColumnShort", l.pagesEditorDeleteColumnShort(), utf8(u8"−Col")},
        {"pagesEditorDeleteRowShort", l.pagesEditorDeleteRowShort(), utf8(u8"−Row")},
        {"pagesEditorDeleteTableShort", l.pagesEditorDeleteTableShort(), utf8(u8"−Table")},
        // typographic quotes U+201C / U+201D
        {"settingsAccountDeleteStaysBody", l.settingsAccountDeleteStaysBody(QStringLiteral("Ana")),
         utf8(u8"Your messages, files, pages and work items stay in each organization, shown as “Ana”.")},
        {"gifsSearchEmpty", l.gifsSearchEmpty(QStringLiteral("cats")), utf8(u8"No GIFs found for “cats”.")},
        {"workItemSectionHistoryCustomField", l.workItemSectionHistoryCustomField(QStringLiteral("Team")),
         utf8(u8"the field “Team”")},
        // em dash, middle dot, arrow, midline ellipsis, angle quote, multiplication sign
        {"settingsSearchResult", l.settingsSearchResult(QStringLiteral("Profile"), QStringLiteral("Name")),
         utf8(u8"Profile — Name")},
        {"planningJoined", l.planningJoined(QStringLiteral("a"), QStringLiteral("b")), utf8(u8"a · b")},
        {"workAccessJoinBody",
         l.workAccessJoinBody(QStringLiteral("WEB-1"), QStringLiteral("Fix"), QStringLiteral("web")),
         utf8(u8"WEB-1 · Fix is in #web. Join the channel to see it.")},
        {"agentsPlanDetailsChange", l.agentsPlanDetailsChange(QStringLiteral("Low"), QStringLiteral("High")),
         utf8(u8"Low → High")},
        {"appsOrgSwitchOffNote", l.appsOrgSwitchOffNote(),
         utf8(u8"Apps are off for the organization, so this app is paused. Turn them on in Settings → Apps.")},
        {"messagesPinEmptyHintDm", l.messagesPinEmptyHintDm(),
         utf8(u8"Pin a message to keep it here for everyone in this conversation. Find Pin message in a message's ⋯ "
              u8"menu.")},
        {"remoteControlPermissionBody", l.remoteControlPermissionBody(),
         utf8(u8"macOS asks you first. Turn on Vantery in System Settings › Privacy & Security › Accessibility. You "
              u8"can turn it off there at any time.")},
        {"filesVideoSpeedValue", l.filesVideoSpeedValue(QStringLiteral("1.5")), utf8(u8"1.5×")},
        // the two spaces between the label and the count stay two
        {"messagesReactorsTitle", l.messagesReactorsTitle(QStringLiteral("Thumbs up"), 2),
         utf8(u8"Thumbs up  2 reactions")},
    });
}

// The product name is checked inside whole sentences, at the start, in the middle and at the end.
// callsViewPickerPermission has it twice, so filling in just the first occurrence would fail.
TEST(EnglishTexts, ProductNameAndPrivateUseMark) {
    const auto &l = en();
    // U+E000 is a private-use character with no standard glyph, so the expected text is put
    // together from QChar(0xE000) to keep it visible in the source. Splitting gitHistoryMergedBy
    // for Ana at the mark gives "PR " and " merged by Ana". The spaces on both sides belong to the
    // text; without them the link would touch the words.
    expectAll({
        {"authLoginInviteOnly", l.authLoginInviteOnly(),
         utf8(u8"New here? Vantery is invite-only. Open the invite link from your email to create your account.")},
        {"pushHoldSubtitle", l.pushHoldSubtitle(),
         utf8(u8"While you're using Vantery on a computer or in a browser, your phone stays quiet. It gets what you "
              u8"haven't read once you've been away for 10 minutes.")},
        {"callsViewPickerPermission names it twice", l.callsViewPickerPermission(),
         utf8(u8"To share your screen, allow Vantery in System Settings, under Privacy & Security, Screen & System "
              u8"Audio Recording. Then quit and reopen Vantery.")},
        {"remoteControlConsentOwnWindow", l.remoteControlConsentOwnWindow(),
         utf8(u8"You're sharing Vantery itself, which can't be controlled. Share another window or a whole screen "
              u8"first.")},
        {"feedbackStatus sent", l.feedbackStatus(QStringLiteral("sent")), utf8(u8"Sent to the Vantery team")},
        {"desktopTrayUnread", l.desktopTrayUnread(1234), utf8(u8"Vantery: 1,234 unread")},
        // the screen splits the text at U+E000 and puts the pull-request link there
        {"gitHistoryMerged", l.gitHistoryMerged(), QStringLiteral("PR ") + QChar(0xE000) + QStringLiteral(" merged")},
        {"gitHistoryMergedBy", l.gitHistoryMergedBy(QStringLiteral("Ana")),
         QStringLiteral("PR ") + QChar(0xE000) + QStringLiteral(" merged by Ana")},
    });
    // Just the start is pinned, so the rest of the text can change without a failure here. The
    // space after "Email" is part of the check and the comparison is case-sensitive. A failure
    // reports the expression as false and doesn't print the text.
    EXPECT_TRUE(l.settingsAccountDeleteEmailSupport().startsWith(QStringLiteral("Email ")));
}

// A plural message can have a branch for the exact number 0 besides the categories "one" and
// "other". English puts 0 in "other", so without the exact branch pollsVoteCount(0) would read "0
// votes" instead of "No votes yet".
TEST(EnglishTexts, ExactZeroBranchesWinOverOther) {
    const auto &l = en();
    // Where a message is tried with 0, 1 and 1234, the three rows reach the zero, one and other
    // branches, and 1234 shows digit grouping as well. A zero branch can still use the other
    // arguments: mfaOrgConfirmOnBody(0, "Acme") names Acme. appsChannelHeading has no "one"
    // branch, so 1 falls to "other" and gives "Apps (1)", while 0 drops the brackets altogether.
    expectAll({
        {"pollsVoteCount 0", l.pollsVoteCount(0), utf8(u8"No votes yet")},
        {"pollsVoteCount 1", l.pollsVoteCount(1), utf8(u8"1 vote")},
        {"pollsVoteCount 1234", l.pollsVoteCount(1234), utf8(u8"1,234 votes")},
        {"mfaOrgMembersWithout 0", l.mfaOrgMembersWithout(0), utf8(u8"Everyone has set up two-factor")},
        {"mfaOrgMembersWithout 1", l.mfaOrgMembersWithout(1), utf8(u8"1 member without two-factor")},
        {"mfaOrgMembersWithout 1234", l.mfaOrgMembersWithout(1234), utf8(u8"1,234 members without two-factor")},
        {"mfaSettingsCodesLeft 0", l.mfaSettingsCodesLeft(0), utf8(u8"None left")},
        {"mfaOrgConfirmOnBody 0", l.mfaOrgConfirmOnBody(0, QStringLiteral("Acme")),
         utf8(u8"Everyone in Acme has set it up.")},
        {"settingsOrgAgentAccessOn 0", l.settingsOrgAgentAccessOn(0), utf8(u8"On · no active tokens")},
        {"settingsOrgAgentAccessOn 2", l.settingsOrgAgentAccessOn(2), utf8(u8"On · 2 active tokens")},
        {"settingsOrgGitHubLinked 0", l.settingsOrgGitHubLinked(0), utf8(u8"Not connected")},
        {"settingsOrgGitHubOff 0", l.settingsOrgGitHubOff(0), utf8(u8"Off")},
        {"workItemTabThreadCount 0", l.workItemTabThreadCount(0), utf8(u8"Thread, no comments")},
        {"workItemTabThreadCount 1", l.workItemTabThreadCount(1), utf8(u8"Thread, 1 comment")},
        {"workItemTabThreadCount 1234", l.workItemTabThreadCount(1234), utf8(u8"Thread, 1,234 comments")},
        {"workHubProjectsOpenCount 0", l.workHubProjectsOpenCount(0), utf8(u8"No open items")},
        {"workImportCheckReady 0", l.workImportCheckReady(0), utf8(u8"No row can be imported.")},
        {"projectDesignerArchiveItems 0", l.projectDesignerArchiveItems(0),
         utf8(u8"No items on this device are in this status.")},
        {"pagesDeleteBody 0", l.pagesDeleteBody(0), utf8(u8"This can't be undone.")},
        {"feedbackHostPlusOnesSemantics 0", l.feedbackHostPlusOnesSemantics(0), utf8(u8"No one said me too yet")},
        {"appsChannelHeading 0", l.appsChannelHeading(0), utf8(u8"Apps")},
        {"appsChannelHeading 1 has no one branch", l.appsChannelHeading(1), utf8(u8"Apps (1)")},
        {"appsDeliveryAttempts 0", l.appsDeliveryAttempts(0), utf8(u8"not tried yet")},
        {"agentAccessExpiresInDays 0", l.agentAccessExpiresInDays(0), utf8(u8"Expires today")},
        {"appsCardAnswerCount 0", l.appsCardAnswerCount(0), utf8(u8"No answers yet")},
        {"callsMeetingCardLivePeople 0", l.callsMeetingCardLivePeople(0), utf8(u8"Nobody has joined yet")},
    });
}

// These messages have no branch for exactly 0, so the number goes through the English plural rule,
// lands in "other" and takes the plural noun: "0 items", not "0 item". Giving one of them a zero
// text means moving its row to the case above.
TEST(EnglishTexts, ZeroWithoutExactBranchTakesOther) {
    const auto &l = en();
    expectAll({
        {"localDataNotSentCount", l.localDataNotSentCount(0), utf8(u8"0 changes weren't sent.")},
        {"orgsSwitcherBadge", l.orgsSwitcherBadge(0), utf8(u8"0 unread")},
        {"workWidgetCommentsLabel", l.workWidgetCommentsLabel(0), utf8(u8"0 comments")},
        {"workBacklogItemCount", l.workBacklogItemCount(0), utf8(u8"0 items")},
        {"workInboxEventBulkUpdated", l.workInboxEventBulkUpdated(0), utf8(u8"Updated 0 items")},
        {"workEstimatePointsShort", l.workEstimatePointsShort(0), utf8(u8"0 pts")},
    });
}

// Whether digits are grouped is decided by each message, not by its caller:
// workItemSectionHistorySprintNumbered(1024) gives "Sprint 1,024", but workBacklogSprintName(1234)
// gives "Sprint 1234". The difference shows from 1000 upwards, so a row that is meant to tell the
// two apart needs a number at least that large.
TEST(EnglishTexts, GroupedAndPlainDigits) {
    const auto &l = en();
    // Argument order isn't always text order. customEmojiErrorAnimatedTooLarge(256, 128) takes the
    // kilobytes first but prints them last, after using the pixels twice. Swapped arguments would
    // compile and give a believable "256 × 256 pixels and 128 KB", which this row would catch.
    expectAll({
        // grouped by the locale's decimal pattern
        {"formatAgoMinutes", l.formatAgoMinutes(1500), utf8(u8"1,500m")},
        {"orgsSwitcherBadge", l.orgsSwitcherBadge(1204), utf8(u8"1,204 unread")},
        {"workItemSectionWatchersCount", l.workItemSectionWatchersCount(1234), utf8(u8"1,234 watchers")},
        {"workItemSectionHistorySprintNumbered", l.workItemSectionHistorySprintNumbered(1024), utf8(u8"Sprint 1,024")},
        {"workItemSectionSubtasksProgress", l.workItemSectionSubtasksProgress(1000, 1200),
         utf8(u8"1,000 of 1,200 done")},
        {"workWidgetProgress", l.workWidgetProgress(1234, 2000), utf8(u8"1,234/2,000")},
        {"workSearchCount", l.workSearchCount(1234), utf8(u8"1,234 items on this device")},
        {"workImportRun", l.workImportRun(1234), utf8(u8"Import 1,234 rows")},
        {"adminMembersActiveHeader", l.adminMembersActiveHeader(1234), utf8(u8"1,234 members")},
        {"adminInvitesPendingHeader", l.adminInvitesPendingHeader(1234), utf8(u8"Pending (1,234)")},
        // plain digits
        {"settingsTrustedDomainsCount", l.settingsTrustedDomainsCount(1000),
         utf8(u8"1000 domains open without asking on this device")},
        {"workBacklogDoneCount", l.workBacklogDoneCount(1234, 2000), utf8(u8"1234 of 2000 done")},
        {"workBacklogSprintName", l.workBacklogSprintName(1234), utf8(u8"Sprint 1234")},
        {"workChatInitiativeProgress", l.workChatInitiativeProgress(1234, 2000), utf8(u8"1234 of 2000 done")},
        {"appsCallDuration", l.appsCallDuration(1500), utf8(u8"1500 ms")},
        // fixed numbers the callers always pass
        {"authNewPasswordTooShort", l.authNewPasswordTooShort(10), utf8(u8"Use at least 10 characters.")},
        {"authResetCodeLabel", l.authResetCodeLabel(6), utf8(u8"6-digit code")},
        {"workCreateTitleTooLong", l.workCreateTitleTooLong(255), utf8(u8"Titles are at most 255 characters.")},
        {"adminOfflinePolicyInvalid", l.adminOfflinePolicyInvalid(365), utf8(u8"Use 0 to 365 days.")},
        {"appsErrorInvalidName", l.appsErrorInvalidName(2, 40),
         utf8(u8"Use 2 to 40 characters, without control characters.")},
        {"customEmojiErrorAnimatedTooLarge uses {2} twice", l.customEmojiErrorAnimatedTooLarge(256, 128),
         utf8(u8"An animated emoji can be at most 128 × 128 pixels and 256 KB.")},
        {"agentAccessSetupBody", l.agentAccessSetupBody(QStringLiteral("VANTERY_TOKEN")),
         utf8(u8"Put the token in an environment variable named VANTERY_TOKEN, never in a file in a repository. Then "
              u8"add this to your project's .mcp.json:")},
    });
}

// The English "one" category needs the integer 1 with no fraction digits showing. 1.0 is printed
// as "1" and so takes "1 pt", while 2.5 takes "pts". 1234.5 checks grouping and the decimal point
// in one text.
TEST(EnglishTexts, PluralsOnRealNumbersAndOnAnotherArgument) {
    const auto &l = en();
    // In planningOfItems(3, 1) the two numbers fall in different categories, so the row shows
    // which one picks the noun: following the 3 would give "3 of 1 items". The "one" branch can
    // change more than a noun. workBacklogMovedTo(1, ...) drops the number,
    // workInboxMemberLeftCount turns "need" into "needs", and messagesQuotePhotos(1) is just
    // "Photo". Callers therefore can't build these texts by adding an s.
    expectAll({
        {"workEstimatePointsShort 1", l.workEstimatePointsShort(1), utf8(u8"1 pt")},
        {"workEstimatePointsShort 2.5", l.workEstimatePointsShort(2.5), utf8(u8"2.5 pts")},
        {"workBacklogVelocityPoints 1.0", l.workBacklogVelocityPoints(1.0), utf8(u8"Average velocity: 1 pt")},
        {"workBacklogVelocityPoints 2.5", l.workBacklogVelocityPoints(2.5), utf8(u8"Average velocity: 2.5 pts")},
        {"workBacklogVelocityItems 1234.5", l.workBacklogVelocityItems(1234.5),
         utf8(u8"Average velocity: 1,234.5 items")},
        // the branch follows the total, not the first number
        {"planningOfItems 3 of 1", l.planningOfItems(3, 1), utf8(u8"3 of 1 item")},
        {"workBacklogMovedTo 1", l.workBacklogMovedTo(1, QStringLiteral("Sprint 4")), utf8(u8"Moved to Sprint 4")},
        {"workBacklogMovedTo 3", l.workBacklogMovedTo(3, QStringLiteral("Sprint 4")),
         utf8(u8"Moved 3 items to Sprint 4")},
        {"workInboxMemberLeftCount 1", l.workInboxMemberLeftCount(1), utf8(u8"1 open item needs a new assignee")},
        {"workInboxMemberLeftCount 2", l.workInboxMemberLeftCount(2), utf8(u8"2 open items need a new assignee")},
        {"messagesQuotePhotos 1", l.messagesQuotePhotos(1), utf8(u8"Photo")},
        {"filesPreviewCopied 1", l.filesPreviewCopied(1), utf8(u8"Copied the first line.")},
        {"conversationsMembersRemoveItems 1", l.conversationsMembersRemoveItems(1, QStringLiteral("#web")),
         utf8(u8"They have 1 open item in #web: it will be unassigned.")},
    });
}

// A select message picks its branch by comparing a string with the keys in the table, and a value
// without a key takes "other". A new role, status or field therefore raises no error; it shows the
// fallback until the table gets a branch for it.
TEST(EnglishTexts, SelectsFallBackToOther) {
    const auto &l = en();
    // Fallbacks differ and may read like a real state: an unknown presence is "Offline", an
    // unknown initiative status is "Planned". For a value with a type prefix the part after the
    // dot is compared, so "WorkField.labels" matches the key labels. Keys are data and keep their
    // own spelling: the key is canceled although the text says "Cancelled", and wont_do needs its
    // underscore.
    expectAll({
        {"orgsRole owner", l.orgsRole(QStringLiteral("owner")), utf8(u8"Owner")},
        {"orgsRole guest", l.orgsRole(QStringLiteral("guest")), utf8(u8"Guest")},
        {"orgsRole member", l.orgsRole(QStringLiteral("member")), utf8(u8"Member")},
        {"orgsRole unknown", l.orgsRole(QStringLiteral("billing")), utf8(u8"Member")},
        {"orgsPresence away", l.orgsPresence(QStringLiteral("away")), utf8(u8"Away")},
        {"orgsPresence unknown", l.orgsPresence(QStringLiteral("busy")), utf8(u8"Offline")},
        {"workItemSectionHistoryField dueDate", l.workItemSectionHistoryField(QStringLiteral("dueDate")),
         utf8(u8"the due date")},
        {"workItemSectionHistoryField unknown", l.workItemSectionHistoryField(QStringLiteral("reporter")),
         utf8(u8"a field")},
        {"workItemSectionHistoryField type.value", l.workItemSectionHistoryField(QStringLiteral("WorkField.labels")),
         utf8(u8"the labels")},
        {"workChatInitiativeStatus canceled", l.workChatInitiativeStatus(QStringLiteral("canceled")),
         utf8(u8"Cancelled")},
        {"workChatInitiativeStatus unknown", l.workChatInitiativeStatus(QStringLiteral("paused")), utf8(u8"Planned")},
        {"adminMemberRoleChanged member", l.adminMemberRoleChanged(QStringLiteral("Ana"), QStringLiteral("member")),
         utf8(u8"Ana is now a member.")},
        {"adminThemeColorPreset unknown", l.adminThemeColorPreset(QStringLiteral("mauve")), utf8(u8"Colour")},
        {"gitDevPrState unknown", l.gitDevPrState(QStringLiteral("locked")), utf8(u8"Unknown")},
        {"feedbackStatus underscore", l.feedbackStatus(QStringLiteral("wont_do")), utf8(u8"Won't do")},
        {"feedbackStatus unknown", l.feedbackStatus(QStringLiteral("ended")), utf8(u8"No longer followed")},
        {"agentsSessionStatus revoked", l.agentsSessionStatus(QStringLiteral("revoked")), utf8(u8"Revoked")},
        {"messagesCallEvent completed", l.messagesCallEvent(QStringLiteral("completed")), utf8(u8"Call")},
        {"remoteControlBannerBlocked hostApp", l.remoteControlBannerBlocked(QStringLiteral("hostApp")),
         utf8(u8"Paused while Vantery is in front")},
        {"remoteControlBannerBlocked unknown", l.remoteControlBannerBlocked(QStringLiteral("other")), utf8(u8"Paused")},
    });
}

// Here the plural or select covers just part of the message, and the text and arguments around it
// must come out whichever branch is taken. The unknown format "julian" changes the name to "Date"
// but still prints the example date in brackets.
TEST(EnglishTexts, PartialPluralsAndSelectsKeepTheirSurroundings) {
    const auto &l = en();
    // In messagesTileSemantics the separator goes with the optional part: "edited" adds ",
    // edited", while "none" adds nothing and leaves no comma behind, giving "Ana, Hi".
    // callsMeetingBannerTitle has no zero branch, so 0 gives "0 people".
    expectAll({
        {"workImportDateFormatName iso",
         l.workImportDateFormatName(QStringLiteral("iso"), QStringLiteral("2026-10-20")),
         utf8(u8"Year-month-day (2026-10-20)")},
        {"workImportDateFormatName unknown",
         l.workImportDateFormatName(QStringLiteral("julian"), QStringLiteral("2026-10-20")),
         utf8(u8"Date (2026-10-20)")},
        {"appsRowSubtitle 0", l.appsRowSubtitle(QStringLiteral("Webhook"), 0), utf8(u8"Webhook · in no channel")},
        {"appsRowSubtitle 1234", l.appsRowSubtitle(QStringLiteral("Webhook"), 1234),
         utf8(u8"Webhook · in 1,234 channels")},
        {"gitSettingsAccountLine", l.gitSettingsAccountLine(QStringLiteral("user"), QStringLiteral("ana")),
         utf8(u8"Personal account · ana")},
        {"callsMeetingBannerTitle 0", l.callsMeetingBannerTitle(0), utf8(u8"Meeting in progress · 0 people")},
        {"callsParticipantStatus missed", l.callsParticipantStatus(QStringLiteral("Ana"), QStringLiteral("missed")),
         utf8(u8"Ana: no answer")},
        {"messagesTileSemantics plain",
         l.messagesTileSemantics(QStringLiteral("Ana"), QStringLiteral("Hi"), QStringLiteral("none")),
         utf8(u8"Ana, Hi")},
        {"messagesTileSemantics edited",
         l.messagesTileSemantics(QStringLiteral("Ana"), QStringLiteral("Hi"), QStringLiteral("edited")),
         utf8(u8"Ana, Hi, edited")},
    });
}

// Arguments are placed by their number in the message, so one can appear twice or out of call
// order. filesVideoLabelWithDuration takes the name and then the duration but prints the duration
// first. Both are strings, so the compiler can't notice a swap.
TEST(EnglishTexts, RepeatedAndReorderedArguments) {
    const auto &l = en();
    // The # before a channel name comes from these messages, so callers pass the bare "web";
    // conversationsMembersRemoveItems above is given "#web" with the sign already in it. Passing
    // the wrong form doubles or loses the sign. In the same way workImportSkippedFileName adds
    // ".csv" itself, and the 8 in "PR-8" is fixed wording, not an argument.
    expectAll({
        {"workItemActionMoveThreadWarning", l.workItemActionMoveThreadWarning(QStringLiteral("web")),
         utf8(u8"The item's thread, with its replies and files, moves to #web: everyone in #web can read it.")},
        {"projectEnableKeyCommonToken", l.projectEnableKeyCommonToken(QStringLiteral("PR")),
         utf8(u8"PR is also a common abbreviation, so text such as PR-8 in messages would link to this project's "
              u8"items.")},
        {"filesVideoLabelWithDuration",
         l.filesVideoLabelWithDuration(QStringLiteral("clip.mov"), QStringLiteral("0:42")),
         utf8(u8"Video, 0:42: clip.mov")},
        {"workImportSkippedFileName", l.workImportSkippedFileName(QStringLiteral("Roadmap")),
         utf8(u8"Roadmap (skipped rows).csv")},
        {"conversationsChannelName has a space", l.conversationsChannelName(QStringLiteral("web")), utf8(u8"# web")},
        {"workItemNotInChannel has none", l.workItemNotInChannel(QStringLiteral("web")), utf8(u8"Not in #web")},
    });
}

// These short texts are meant to be joined, so some take finished strings instead of numbers.
// formatDurationPair gets "1 day" and "1 hour" with their plurals already chosen, and
// formatFileSizeKilobytes gets the digits as text, so any grouping or rounding has to happen
// before the call.
TEST(EnglishTexts, FormatterPieces) {
    const auto &l = en();
    // Lists are built from the end: formatListEnd("b", "c") gives "b and c", and
    // formatListMiddle("a", "b and c") puts "a, " in front. Nesting the calls the other way round
    // would put "and" in the wrong place.
    expectAll({
        {"formatAgoHours", l.formatAgoHours(3), utf8(u8"3h")},
        {"formatDurationMinutes 1", l.formatDurationMinutes(1), utf8(u8"1 minute")},
        {"formatDurationSeconds 0", l.formatDurationSeconds(0), utf8(u8"0 seconds")},
        {"formatDurationDays 1", l.formatDurationDays(1), utf8(u8"1 day")},
        {"formatDurationDays 2", l.formatDurationDays(2), utf8(u8"2 days")},
        {"formatDurationHours 1", l.formatDurationHours(1), utf8(u8"1 hour")},
        {"formatDurationHours 1500", l.formatDurationHours(1500), utf8(u8"1,500 hours")},
        {"formatDurationPair", l.formatDurationPair(QStringLiteral("1 day"), QStringLiteral("1 hour")),
         utf8(u8"1 day and 1 hour")},
        {"formatFileSizeKilobytes", l.formatFileSizeKilobytes(QStringLiteral("12")), utf8(u8"12 KB")},
        {"formatListTwo", l.formatListTwo(QStringLiteral("a"), QStringLiteral("b")), utf8(u8"a and b")},
        {"three items",
         l.formatListMiddle(QStringLiteral("a"), l.formatListEnd(QStringLiteral("b"), QStringLiteral("c"))),
         utf8(u8"a, b and c")},
    });
}

}  // namespace
}  // namespace vantery
