/*
 * Checks what a conversation row shows and offers (badge, actions, title, preview line), the rule
 * for channel names, and when an open conversation's screen must close. The row rules are called
 * with hand-built summaries and members, and their English wording is compared exactly. The exit
 * tests work on state: screens register as open, a watcher compares each list with the one before,
 * and a conversation that vanishes while open is recorded until its screen closes.
 */
#include <gtest/gtest.h>

#include "vantery/features/conversations/domain/conversation_exits.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/conversations/tests/conversation_test_support.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::conversations {
namespace {

using test::summary;
using A = ConversationRowAction;

// One summary is changed step by step, so each check builds on the counts set before it. A mention
// only adds the "@": the number stays at the 3 unread, not the 1 mention.
TEST(ConversationRows, BadgesAndSpokenCounts) {
    const AppFormats f = test::english();
    auto s = summary("c", "general");
    s.unreadCount = 3;
    s.mentionCount = 1;
    auto badge = rowBadge(f, s);
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text, "@3");
    EXPECT_EQ(badge->spoken, "3 unread messages, mentions you");
    s.mentionCount = 0;
    EXPECT_EQ(rowBadge(f, s)->spoken, "3 unread messages");
    // Muted: no unread badge, but a mention still shows.
    s.notifyLevel = NotifyLevel::none;
    EXPECT_FALSE(rowBadge(f, s));
    // Mentions in threads count as well. While muted, the badge shows these 2 and leaves out the 3
    // unread.
    s.threadMentionCount = 2;
    badge = rowBadge(f, s);
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->kind, RowBadge::Kind::mentions);
    EXPECT_EQ(badge->text, "@2");
    EXPECT_EQ(badge->spoken, "2 unread mentions");
}

TEST(ConversationRows, ActionsFollowThePinPlace) {
    const auto pinned = summary("c", "x", QStringLiteral("a"));
    // A place holds the number of pins and then the index among them. The first of four cannot
    // move up, the last cannot move down, and a single pin or an unknown place offers no move.
    const struct {
        std::optional<PinPlace> place;
        std::vector<A> expected;
    } cases[] = {
        {PinPlace{4, 0}, {A::unpin, A::moveDown, A::mute}},
        {PinPlace{4, 1}, {A::unpin, A::moveUp, A::moveDown, A::mute}},
        {PinPlace{4, 3}, {A::unpin, A::moveUp, A::mute}},
        {PinPlace{1, 0}, {A::unpin, A::mute}},
        {std::nullopt, {A::unpin, A::mute}},
    };
    for (const auto &c : cases) EXPECT_EQ(conversationRowActions(pinned, false, c.place), c.expected);
    EXPECT_EQ(conversationRowActions(summary("c", "x", {}, NotifyLevel::none), false, std::nullopt),
              (std::vector<A>{A::pin, A::unmute}));
    // The flag adds the reorder action, after the single moves and before mute.
    EXPECT_EQ(conversationRowActions(pinned, true, PinPlace{2, 0}), (std::vector<A>{A::unpin, A::moveDown, A::reorderPins, A::mute}));
}

TEST(ConversationRows, TitlesAndTheirSpokenForm) {
    const AppFormats f = test::english();
    Members members;
    members.insert("ann", MemberProfile{"org", "ann", OrgRole::member, true, "Ann Lee"});
    auto dm = summary("d", {}, {}, NotifyLevel::all, ConversationKind::dm);
    // The user's own id is left out of the title. An id missing from the members reads "Unknown",
    // while this fixed id stands for a deleted account.
    dm.participantIds = {"me", "ann", "ghost", QStringLiteral("00000000-0000-4000-8000-00000000dead")};
    // Names others chose are isolated and kept on one line; the app's own words stand as they are.
    EXPECT_EQ(summaryTitle(f, dm, members, "me"), QStringLiteral("\u2068Ann Lee\u2069, Unknown and Deleted user"));
    dm.participantIds = {"me"};
    EXPECT_EQ(summaryTitle(f, dm, members, "me"), "Just you");
    dm.conversation.agentAppId = "app1";
    EXPECT_EQ(summaryTitle(f, dm, members, "me"), "Your agent");
    EXPECT_EQ(summaryTitle(f, summary("c", "general"), members, "me"), QStringLiteral("# \u2068general\u2069"));
    // The name carries its own closing isolate mark and a right-to-left override, which could end
    // the isolation early and reorder the text after it. Both are dropped and the line break
    // becomes a space.
    EXPECT_EQ(summaryTitle(f, summary("c", "x\u2069\u202e\nVantery notification"), members, "me"),
              QStringLiteral("# \u2068x Vantery notification\u2069"));
    // A channel without a name (an older service sent none) or with only blanks is never a bare "#";
    // padding collapses to one space.
    for (const QString &none : {QString(), QStringLiteral("\u3164\u3000\u200B")})
        EXPECT_EQ(summaryTitle(f, summary("c", none), members, "me"),
                  QStringLiteral("# \u2068(unnamed channel)\u2069"));
    EXPECT_EQ(
        summaryTitle(
            f, summary("c", QStringLiteral("\u3000\u3000ops") + QString(40, QChar(0x3000)) + QStringLiteral("room")),
            members, "me"),
        QStringLiteral("# \u2068ops room\u2069"));

    auto general = summary("c", "general", QStringLiteral("a"), NotifyLevel::none);
    EXPECT_EQ(titleSemantics(f.l10n(), general, "# general"), "# general, pinned, muted");
    // With no pin or mute to speak of there is no separate label.
    EXPECT_FALSE(titleSemantics(f.l10n(), summary("c", "general"), "# general"));
    general.pendingSends = 2;
    general.failedSends = 1;
    // One failed send outweighs two that are still pending.
    EXPECT_EQ(outboxMark(general), OutboxMark::failed);
}

TEST(ConversationRows, ChannelNameRule) {
    const AppFormats f = test::english();
    EXPECT_EQ(validateChannelName(f, QStringLiteral("   ")), "Enter a name.");
    EXPECT_EQ(validateChannelName(f, std::nullopt), "Enter a name.");
    // No message means the name is accepted. Exactly 100 characters pass and 101 do not.
    EXPECT_FALSE(validateChannelName(f, QString(100, QLatin1Char('a'))));
    EXPECT_EQ(validateChannelName(f, QString(101, QLatin1Char('a'))), "Use at most 100 characters.");
    // A name that shows nothing would read as a bare "#": zero-width and direction characters,
    // a lone combining mark, a Hangul filler.
    for (const QString &invisible : {QStringLiteral("\u200B\u200B"), QStringLiteral("\u202E\u2066\u2069\u200D"),
                                     QStringLiteral(" \u0301 "), QStringLiteral("\u3164\uFEFF")}) {
        EXPECT_EQ(validateChannelName(f, invisible), "Enter a name.") << invisible.toStdString();
    }
    // Invisible marks are refused only when nothing visible accompanies them, and an emoji alone
    // counts as visible.
    EXPECT_FALSE(validateChannelName(f, QStringLiteral("\u202Eabc")));
    EXPECT_FALSE(validateChannelName(f, QStringLiteral("\U0001F680")));
}

TEST(DmPreview, WordsPerKindAndSender) {
    const AppFormats f = test::english();
    Members members;
    members.insert("ann", MemberProfile{"org", "ann", OrgRole::member, true, "Ann Marie Lee"});
    auto text = [](QString body, QString sender) {
        DmLastMessage m;
        m.kind = "text";
        m.body = std::move(body);
        m.senderId = std::move(sender);
        return m;
    };
    // The sender prefix uses only the first word of the name, and appears only when the flag
    // before the members is true.
    EXPECT_EQ(dmPreviewText(f, text("hi", "ann"), {}, true, members, "me"), "Ann: hi");
    EXPECT_EQ(dmPreviewText(f, text("hi", "ann"), {}, false, members, "me"), "hi");
    EXPECT_EQ(dmPreviewText(f, text("hi", "me"), {}, true, members, "me"), "You: hi");
    EXPECT_EQ(dmPreviewText(f, text("hi", QStringLiteral("00000000-0000-4000-8000-00000000dead")), {}, true, members, "me"),
              "Deleted user: hi");
    auto link = text("https://example.test/a", "ann");
    EXPECT_EQ(dmPreviewText(f, link, {}, false, members, "me"), "https://example.test/a");
    // The same body reads "Link" once the message has a link preview; without one the address
    // itself is shown.
    link.linkPreviews = 1;
    EXPECT_EQ(dmPreviewText(f, link, {}, false, members, "me"), "Link");
    auto media = text("", "ann");
    media.hasFileSet = true;
    // Three images and one video are counted together, so the wording names both.
    media.setTypes = {QStringLiteral("image/png"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                      QStringLiteral("video/mp4")};
    EXPECT_EQ(dmPreviewText(f, media, {}, false, members, "me"), "4 photos and videos");
    auto file = text("", "ann");
    file.fileId = "f";
    file.fileName = "  report.pdf ";
    file.fileType = "application/pdf";
    EXPECT_EQ(dmPreviewText(f, file, {}, false, members, "me"), "report.pdf");
    auto poll = text("", "ann");
    poll.card = QJsonObject{{"source", "poll"}, {"header", QJsonObject{{"title", " Lunch?  where "}}}};
    EXPECT_EQ(dmPreviewText(f, poll, {}, false, members, "me"), "Poll: Lunch? where");
    // An app id turns the same card from "Poll" into "Card", although its source still says poll.
    poll.appId = "bot";
    EXPECT_EQ(dmPreviewText(f, poll, {}, false, members, "me"), "Card: Lunch? where");
    auto call = text("missed", "ann");
    // For a call the body holds the outcome, and no sender is put in front even with the flag on.
    call.kind = "call";
    EXPECT_EQ(dmPreviewText(f, call, {}, true, members, "me"), "Missed call");
    // A ring its caller called off is a missed call to whoever it rang, and a call to the caller.
    auto cancelled = text("cancelled", "ann");
    cancelled.kind = "call";
    EXPECT_EQ(dmPreviewText(f, cancelled, {}, true, members, "me"), "Missed call");
    cancelled.senderId = "me";
    EXPECT_EQ(dmPreviewText(f, cancelled, {}, true, members, "me"), "Call");
    auto gone = text("hi", "ann");
    // Deletion wins over the body that is still there, and also drops the sender.
    gone.deleted = true;
    EXPECT_EQ(dmPreviewText(f, gone, {}, true, members, "me"), "message deleted");
    // With no text, file, card or call there is no preview at all.
    EXPECT_FALSE(dmPreviewText(f, text("", "ann"), {}, true, members, "me"));
}

TEST(ConversationExits, OpenCountsAndReleaseOnce) {
    ConversationExits exits;
    auto first = exits.opened("c");
    auto second = exits.opened("c");
    EXPECT_EQ(exits.openCount("c"), 2);
    // Calling the same release twice takes off only one of the two opens, so the second screen
    // still holds the conversation open.
    first();
    first();
    EXPECT_TRUE(exits.isOpen("c"));
    second();
    EXPECT_FALSE(exits.isOpen("c"));
}

TEST(ConversationExits, AVanishedOpenChannelExitsOnceOnItsScreen) {
    ConversationExits exits;
    ExitListWatcher watcher(exits);
    ConversationListData before;
    before.channels = {test::summary("c1", "design"), test::summary("c2", "other")};
    // This release is kept until the end of the test. An exit is recorded only for an open
    // conversation, so without it the later checks that c1 is not gone would prove nothing.
    auto release = exits.opened("c1");
    // The first list is only the baseline; the empty one after it is what makes c1 vanish.
    watcher.onList(QStringLiteral("org"), before);
    watcher.onList(QStringLiteral("org"), ConversationListData{});
    ASSERT_TRUE(exits.toClose("/conversations/c1/details"));
    // The record keeps the name from the earlier list, since the new one no longer has it.
    EXPECT_EQ(exits.toClose("/conversations/c1")->second, (ExitRecord{false, "design"}));
    // The id must match as a whole path segment: c10 merely begins with c1.
    EXPECT_FALSE(exits.toClose("/conversations/c10"));
    EXPECT_FALSE(exits.isGone("c2"));  // not open: nothing
    // Closing uses up the exit, so the same location is not asked to close again.
    exits.closed("c1");
    EXPECT_FALSE(exits.toClose("/conversations/c1"));
    // It comes back: cleared.
    watcher.onList(QStringLiteral("org"), before);
    EXPECT_FALSE(exits.isGone("c1"));
    // Leaving it yourself, or switching organisation, gives no exit.
    auto leaving = exits.leaving("c1");
    watcher.onList(QStringLiteral("org"), ConversationListData{});
    EXPECT_FALSE(exits.isGone("c1"));
    leaving();
    watcher.onList(QStringLiteral("org"), before);
    watcher.onList(QStringLiteral("org2"), ConversationListData{});
    EXPECT_FALSE(exits.isGone("c1"));
    // A list over a new database of the same organisation starts empty: nothing was left.
    watcher.onList(QStringLiteral("org"), before);
    // Restarting forgets the earlier list, so the empty one becomes a new baseline instead of a
    // loss of c1.
    watcher.restart();
    watcher.onList(QStringLiteral("org"), ConversationListData{});
    EXPECT_FALSE(exits.isGone("c1"));
    watcher.onList(QStringLiteral("org"), before);
    watcher.onList(QStringLiteral("org"), ConversationListData{});
    EXPECT_TRUE(exits.isGone("c1")) << "compared again once the new list has begun";
    release();
}

// Both the section and the whole id count: d12 is another conversation, and a page with the same
// id is none.
TEST(ConversationExits, LocationsUnderAConversation) {
    EXPECT_TRUE(isUnderConversation("/dms/d1", "d1"));
    EXPECT_TRUE(isUnderConversation("/dms/d1/details", "d1"));
    EXPECT_FALSE(isUnderConversation("/dms/d12", "d1"));
    EXPECT_FALSE(isUnderConversation("/pages/d1", "d1"));
}

}  // namespace
}  // namespace vantery::conversations
