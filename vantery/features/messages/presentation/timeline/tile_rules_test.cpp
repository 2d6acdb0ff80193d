/*
 * Checks the timeline row rules by building messages in memory and comparing the returned
 * booleans, texts and menu rows with exact expectations; nothing is painted. The shared fixtures
 * supply the people, the English formats and a context in which Ann is the viewer. Menu tests
 * follow the path a real row takes: RowFacts and the context go into messagePermissions, and its
 * result goes into the menu builders. Several tests change one fact or context flag and ask again,
 * so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include "vantery/features/messages/presentation/timeline/tile_rules.h"
#include "vantery/features/messages/presentation/timeline/timeline_test_data.h"
#include "vantery/l10n/app_formats.h"

namespace vantery::timeline {
namespace {

using test::at;
using test::msg;

TEST(TileRules, GroupingFollowsSenderGapDayAndKind) {
    // The reference message is Ann's at noon, and most cases differ from it in one respect, so a
    // wrong result points to one rule.
    const QDateTime noon = at(2026, 3, 10, 12, 0);
    const Message first = msg("a", test::kAnn, noon, "one");
    struct Case {
        const char *what;
        Message next;
        bool starts;
    };
    // Used only as the previous message further down, never as a row of the table.
    Message system = msg("s", std::nullopt, noon.addSecs(10), "");
    system.kind = MessageKind::system;
    Message viaAgent = msg("v", test::kAnn, noon.addSecs(10), "x");
    viaAgent.viaAgent = QStringLiteral("Helper");
    Message broadcast = msg("b", test::kAnn, noon.addSecs(10), "x");
    broadcast.kind = MessageKind::threadBroadcast;
    // The first two rows pin the limit from both sides: a gap of 300 s still joins the group and
    // 301 s starts a new one. A next message dated 30 s before the previous one also joins, so a
    // negative gap must not count as a large one.
    const Case cases[] = {
        {"300 s later", msg("b", test::kAnn, noon.addSecs(300), "two"), false},
        {"301 s later", msg("b", test::kAnn, noon.addSecs(301), "two"), true},
        {"earlier (negative gap)", msg("b", test::kAnn, noon.addSecs(-30), "two"), false},
        {"other sender", msg("b", test::kBo, noon.addSecs(5), "two"), true},
        {"via an agent", viaAgent, true},
        {"a broadcast", broadcast, true},
        {"after midnight", msg("b", test::kAnn, at(2026, 3, 11, 0, 0, 30), "late"), true},
    };
    for (const Case &c : cases) {
        // The midnight case needs its own previous message. Measured from noon, the gap would be
        // over twelve hours and would start a group by itself. From 23:59:50 to 00:00:30 it is
        // only 40 s with the same sender, so the change of day alone must start the group.
        const Message prev = QString::fromLatin1(c.what) == QLatin1String("after midnight")
                                 ? msg("a", test::kAnn, at(2026, 3, 10, 23, 59, 50), "x")
                                 : first;
        EXPECT_EQ(startsGroup(c.next, &prev), c.starts) << c.what;
    }
    EXPECT_TRUE(startsGroup(first, nullptr));
    // The gap is 10 s (noon + 10 to noon + 20), so time cannot explain the new group; the event
    // line in between ends the old one.
    EXPECT_TRUE(startsGroup(msg("c", test::kAnn, noon.addSecs(20), "after the line"), &system));
    EXPECT_TRUE(isNewDay(first, nullptr));
}

TEST(TileRules, NotSentTextsForEveryRefusalCode) {
    const AppFormats f = test::english();
    // A known code adds its reason after the prefix. The last row is a code without a reason,
    // which must give the bare prefix and not show the code itself.
    const std::pair<const char *, const char *> cases[] = {
        {"too_long", "Not sent. That message is too long."},
        {"empty", "Not sent. A message needs some text or a file."},
        {"send_not_allowed", "Not sent. You can't post in this conversation any more."},
        {"thread_root_gone", "Not sent. The thread was deleted."},
        {"mention_refused", "Not sent. Someone you mentioned is no longer in the organization."},
        {"edit_refused", "Not sent. You can only edit your own messages."},
        {"poll_not_allowed", "Not sent. Not sent: guests can't create polls."},
        {"poll_closing_passed", "Not sent. Not sent: its closing time passed before it could be sent."},
        {"poll_anonymous_small",
         "Not sent. Not sent: an anonymous poll needs a channel, or a direct message with at least 4 people."},
        {"video_canceled", "Not sent. You canceled compressing the video."},
        {"what_is_this", "Not sent."},
    };
    for (const auto &[code, text] : cases) {
        EXPECT_EQ(notSentText(f, QString::fromLatin1(code)), QString::fromUtf8(text)) << code;
    }
    // Only the digits are checked here, so the wording around them can change without breaking the
    // test.
    EXPECT_TRUE(notSentText(f, QStringLiteral("video_too_large")).contains(QStringLiteral("250")));
    // Having no code at all reads the same as having an unknown one.
    EXPECT_EQ(notSentText(f, std::nullopt), QStringLiteral("Not sent."));
}

TEST(TileRules, SemanticsLabelNamesStateAndIgnoresOwnMentions) {
    const AppFormats f = test::english();
    const MessageListContext c = test::context();
    // The ids hold the viewer and the body names her, the two conditions that mentionsMe requires
    // together.
    Message m = msg("m", test::kBo, at(2026, 3, 10, 9, 5), "hi @Ann Lee");
    m.mentionedUserIds = QStringList{test::kAnn};
    const QString time = f.time(m.createdAt);
    // Mention ids the body does not carry (another client wrote them) mention nobody.
    Message claimed = msg("c", test::kBo, m.createdAt, "just a note");
    claimed.mentionedUserIds = QStringList{test::kAnn};
    EXPECT_FALSE(tileSemanticsLabel(f, claimed, c).contains(QStringLiteral("mentions you")));
    EXPECT_FALSE(mentionsMe(claimed, test::kAnn, c.myName()));
    EXPECT_TRUE(mentionsMe(m, test::kAnn, c.myName()));
    // The label carries the sender's name in the form test::isolated returns, so the expected text
    // swaps that form in after the time is filled.
    EXPECT_EQ(tileSemanticsLabel(f, m, c), QStringLiteral("Bo Chen, %1, mentions you").arg(time).replace(
                                               QStringLiteral("Bo Chen"), test::isolated("Bo Chen")));
    // Only the end is compared, which fixes the order of the suffixes: the edited state comes
    // before the mention.
    m.editedAt = m.createdAt.addSecs(5);
    EXPECT_TRUE(tileSemanticsLabel(f, m, c).endsWith(QStringLiteral(", edited, mentions you")));
    // Both mention conditions could hold here too, yet the exact comparison below allows nothing
    // after the time: people are not told that they mentioned themselves.
    Message own = msg("o", test::kAnn, m.createdAt, "me @Ann");
    own.mentionedUserIds = QStringList{test::kAnn};
    EXPECT_EQ(tileSemanticsLabel(f, own, c), QStringLiteral("You, ") + time);
    own.deletedAt = own.createdAt;
    EXPECT_TRUE(tileSemanticsLabel(f, own, c).endsWith(QStringLiteral(", message deleted")));
}

TEST(TileRules, ReactionTooltipNamesThreeThenCountsTheRest) {
    const AppFormats f = test::english();
    MessageListContext c = test::context();
    ReactionGroup g;
    g.emoji = QStringLiteral("\U0001F44D");
    // Four reactors against a limit of three names leave 4 - 3 = 1 to be counted, hence "and 1
    // other".
    g.userIds = {test::kAnn, test::kBo, test::kCy, test::kDee};
    const QString four = reactionTooltip(f, g, c, g.emoji);
    EXPECT_TRUE(four.contains(QStringLiteral("and 1 other reacted with \U0001F44D"))) << four.toStdString();
    // Exactly three reactors remain, so all are named and no count may follow.
    g.userIds.removeLast();
    const QString three = reactionTooltip(f, g, c, g.emoji);
    EXPECT_FALSE(three.contains(QStringLiteral("other"))) << three.toStdString();
    // An app reactor is named as an app; unknown people read "Someone".
    g.userIds = {QStringLiteral("nobody")};
    // With one person and one app the group stays under the name limit, so both appear in the
    // tooltip and both fallback and mark can be checked in one text.
    g.appIds = {QStringLiteral("app-1")};
    c.apps.insert(QStringLiteral("app-1"), QStringLiteral("Helper"));
    const QString mixed = reactionTooltip(f, g, c, g.emoji);
    EXPECT_TRUE(mixed.contains(QStringLiteral("Someone"))) << mixed.toStdString();
    EXPECT_TRUE(mixed.contains(QStringLiteral(" (app)"))) << mixed.toStdString();
}

// Reduces menu rows to their keys, with "--" for a divider, so that one comparison covers both
// which rows exist and their order. Texts, hints and the enabled flag are not seen by it.
QStringList keysOf(const QList<MenuRow> &rows) {
    QStringList keys;
    for (const MenuRow &r : rows) keys << (r.divider ? QStringLiteral("--") : r.key);
    return keys;
}

TEST(TileRules, ContextMenuRowsWithAndWithoutSelection) {
    const AppLocalizations t = test::english().l10n();
    MessageListContext c = test::context();
    c.canPin = true;
    RowFacts facts;
    facts.message = msg("m", test::kAnn, at(2026, 3, 10, 9, 0), "mine");
    facts.hasThreadOpener = true;
    // Computed once and passed to both menu builders, so the differences between the lists below
    // come from the selected text and the builder, not from the permissions.
    const MessagePermissions p = messagePermissions(facts, c);
    EXPECT_EQ(keysOf(contextMenuRows(t, p, {})),
              (QStringList{"menu-copy-text", "menu-react", "menu-react-more", "menu-quote", "menu-thread",
                           "menu-forward", "menu-pin", "menu-edit", "menu-delete"}));
    // A selection replaces the leading copy-text item with copy, select-all and a divider; the
    // message items after it keep their order.
    EXPECT_EQ(keysOf(contextMenuRows(t, p, QStringLiteral("sel"))),
              (QStringList{"menu-copy", "menu-select-all", "--", "menu-react", "menu-react-more", "menu-quote",
                           "menu-thread", "menu-forward", "menu-pin", "menu-edit", "menu-delete"}));
    // Without a target the selection items stand alone, and no divider is added because nothing
    // follows it.
    EXPECT_EQ(keysOf(contextMenuRows(t, std::nullopt, QStringLiteral("sel"))),
              (QStringList{"menu-copy", "menu-select-all"}));
    // The sheet offers reactions as a single quick row in place of two menu items, and lists
    // copying after pinning instead of first.
    EXPECT_EQ(keysOf(actionSheetRows(t, p)),
              (QStringList{"quick", "action-reply", "action-thread", "action-forward", "action-pin", "action-copy",
                           "action-select", "action-edit", "action-delete"}));
}

TEST(TileRules, OfflineBlocksNetworkItemsAndMemoryOnlyWithholdsReactions) {
    const AppLocalizations t = test::english().l10n();
    MessageListContext c = test::context();
    c.offline = true;
    c.isAdmin = true;
    c.canPin = true;
    RowFacts other;
    other.message = msg("m", test::kBo, at(2026, 3, 10, 9, 0), "theirs");
    const QList<MenuRow> rows = contextMenuRows(t, messagePermissions(other, c), {});
    // Being offline disables rows instead of removing them. Forward, pin and delete must be
    // disabled and carry the hint; any other row in the menu must stay enabled with an empty hint.
    for (const MenuRow &r : rows) {
        const bool blocked = r.key == QLatin1String("menu-forward") || r.key == QLatin1String("menu-pin") ||
                             r.key == QLatin1String("menu-delete");
        EXPECT_EQ(r.enabled, !blocked) << r.key.toStdString();
        EXPECT_EQ(r.hint, blocked ? QStringLiteral("Needs a connection") : QString()) << r.key.toStdString();
    }
    RowFacts memoryOnly;
    memoryOnly.message = msg("n", test::kAnn, at(2026, 3, 10, 9, 0), "mine");
    // Makes onServer() false although the message counts as sent. The context is still offline,
    // and it is the two together that block reacting and editing here.
    memoryOnly.sessionOnly = true;
    const MessagePermissions p = messagePermissions(memoryOnly, c);
    EXPECT_TRUE(p.reactBlocked);
    EXPECT_TRUE(p.editNeedsServer);
    EXPECT_TRUE(p.deleteBlocked);
    // Reactions are left out altogether in this case, unlike the network items above, which stay
    // visible but disabled.
    EXPECT_FALSE(keysOf(contextMenuRows(t, p, {})).contains(QStringLiteral("menu-react")));
    // Online, the same message offers everything.
    c.offline = false;
    // Permissions are a snapshot taken by value, so they have to be computed again after the
    // context changes; p still holds the offline answers.
    const MessagePermissions online = messagePermissions(memoryOnly, c);
    EXPECT_FALSE(online.reactBlocked || online.editNeedsServer || online.deleteBlocked);
}

TEST(TileRules, MenuTargetAndPinRules) {
    MessageListContext c = test::context();
    c.canPin = true;
    // This one object is reused: each step undoes the previous obstacle before adding the next, so
    // each refusal has a single cause.
    RowFacts f;
    f.message = msg("m", test::kAnn, at(2026, 3, 10, 9, 0), "x");
    EXPECT_TRUE(hasMenuTarget(f));
    f.unsent = true;
    // failedUnsent() needs both the unsent flag and the failed delivery. Clearing unsent
    // afterwards is enough to lift it, even though delivery stays failed.
    f.delivery = messages::MessageDelivery::failed;
    EXPECT_FALSE(hasMenuTarget(f)) << "a failed first send has only its not-sent row";
    f.unsent = false;
    f.message.deletedAt = f.message.createdAt;
    EXPECT_FALSE(hasMenuTarget(f));
    f.message.deletedAt.reset();
    // Not undone: f remains a system line for the rest of the test, and the later work item check
    // relies on that.
    f.message.kind = MessageKind::system;
    EXPECT_FALSE(hasMenuTarget(f));
    // An own agent's post may be deleted by a plain member.
    RowFacts agent;
    agent.message = msg("g", std::nullopt, at(2026, 3, 10, 9, 0), "done");
    agent.message.appId = QStringLiteral("app-1");
    // The message has no sender, so mine() is false for everyone. Ownership of the app is the only
    // thing that differs between the two delete checks.
    agent.ownsApp = true;
    EXPECT_TRUE(messagePermissions(agent, c).canDelete);
    agent.ownsApp = false;
    EXPECT_FALSE(messagePermissions(agent, c).canDelete);
    // In a work item's thread: no pin, but sharing to the channel.
    c.workItemChannel = QStringLiteral("design");
    const MessagePermissions work = messagePermissions(f, c);
    EXPECT_FALSE(work.canPin);
    EXPECT_EQ(work.shareChannel, QStringLiteral("design"));
    MessageListContext unnamed = c;
    unnamed.workItemChannel = QString();
    EXPECT_FALSE(messagePermissions(f, unnamed).shareChannel) << "no \"Share to #\" before the name is known";
    EXPECT_FALSE(messagePermissions(f, unnamed).canPin);
    // "Create work item" only while the projects feature is on, and only for a message on the server.
    EXPECT_FALSE(work.canCreateWorkItem);
    c.canCreateWorkItem = true;
    RowFacts plain;
    // The default facts leave unsent and sessionOnly false and deletedAt unset, so onServer()
    // holds. The copy made below breaks it by setting only deletedAt.
    plain.message = msg("p", test::kAnn, at(2026, 3, 10, 9, 0), "Export fails");
    EXPECT_TRUE(messagePermissions(plain, c).canCreateWorkItem);
    EXPECT_FALSE(messagePermissions(f, c).canCreateWorkItem) << "not for a system line";
    RowFacts gone = plain;
    gone.message.deletedAt = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(messagePermissions(gone, c).canCreateWorkItem);
}

TEST(TileRules, PinTextsAndEventLines) {
    const AppFormats f = test::english();
    const AppLocalizations &t = f.l10n();
    const MessageListContext c = test::context();
    EXPECT_EQ(pinMarkerText(t, PinInfo{test::kAnn, {}}, c.apps, c.members, test::kAnn), QStringLiteral("Pinned by you"));
    // An app id without a known name falls back to "an app" and still gets the "(app)" mark.
    EXPECT_EQ(pinMarkerText(t, PinInfo{{}, QStringLiteral("zz")}, c.apps, c.members, test::kAnn),
              QStringLiteral("Pinned by an app (app)"));

    Message call = msg("c", test::kBo, at(2026, 3, 10, 9, 0), "missed");
    // For a call, the body holds the outcome and the sender is the caller, so the same body can
    // read differently depending on who is looking.
    call.kind = MessageKind::call;
    EXPECT_EQ(eventLineText(f, call, c).full(), QStringLiteral("Missed call · ") + f.time(call.createdAt));
    // A ring its caller called off is missed to whoever it rang; to the caller it is a call.
    call.body = QStringLiteral("cancelled");
    EXPECT_EQ(eventLineText(f, call, c).full(), QStringLiteral("Missed call · ") + f.time(call.createdAt));
    call.senderId = test::kAnn;
    EXPECT_EQ(eventLineText(f, call, c).full(), QStringLiteral("Call · ") + f.time(call.createdAt));

    Message pin = msg("p", std::nullopt, at(2026, 3, 10, 9, 0), "");
    pin.kind = MessageKind::system;
    ChannelEvent e;
    e.type = ChannelEventType::messagePinned;
    e.actor = test::kAnn;
    e.message = QStringLiteral("target");
    e.thread = QStringLiteral("root");
    // The event is copied into the message, so later changes to e have no effect until it is
    // assigned again.
    pin.event = e;
    // No pin target state is passed, so it defaults to unknown, and the line still gets its link
    // words. The thread id selects the "in a thread" wording and the underline.
    const EventLineText mine = eventLineText(f, pin, c);
    EXPECT_EQ(mine.before, QStringLiteral("You pinned "));
    EXPECT_EQ(mine.link, QStringLiteral("a message in a thread"));
    EXPECT_TRUE(mine.underlined);
    EXPECT_EQ(mine.after, QStringLiteral(" · ") + f.time(pin.createdAt));
    e.actor = test::kBo;
    e.thread.reset();
    pin.event = e;
    // With a deleted target the whole sentence, time included, is in the part before the link,
    // since there is nothing left to open.
    const EventLineText gone = eventLineText(f, pin, c, PinTargetState::deleted);
    EXPECT_TRUE(gone.before.endsWith(QStringLiteral(" pinned a message that was deleted · ") + f.time(pin.createdAt)));
    EXPECT_FALSE(gone.tappable);

    // A notice speaks from its event only: its body is a member's to write.
    Message bare = msg("s", test::kBo, at(2026, 3, 10, 9, 0), "Ann made Bo an owner");
    bare.kind = MessageKind::system;
    // Without an event the line falls back to "Update" and the time, even though the body reads
    // like a genuine notice.
    EXPECT_EQ(eventLineText(f, bare, c).full(), QStringLiteral("Update · ") + f.time(bare.createdAt));
}

}  // namespace
}  // namespace vantery::timeline
