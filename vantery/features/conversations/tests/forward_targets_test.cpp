/*
 * Feeds one hand-built conversation list, holding a candidate of each sort, to the function that
 * picks forward targets, then checks which ones come back, in what order and under which label.
 */
#include "vantery/features/conversations/application/forward_targets.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::conversations {
namespace {

// A direct conversation gets the participants "me" and "u1", as its label has to come from the
// other member.
ConversationSummary summary(const QString &id, const QString &name, bool dm = false, bool archived = false) {
    ConversationSummary s;
    s.conversation.id = id;
    s.conversation.name = name;
    s.conversation.kind = dm ? ConversationKind::dm : ConversationKind::channel;
    s.conversation.isArchived = archived;
    if (dm) s.participantIds = {QStringLiteral("me"), QStringLiteral("u1")};
    return s;
}

TEST(ForwardTargets, MemberChannelsThenDirectConversationsWithoutArchivedOrJoinable) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    QHash<QString, MemberProfile> members;
    MemberProfile ann;
    ann.userId = QStringLiteral("u1");
    ann.displayName = QStringLiteral("Ann Lee");
    members.insert(ann.userId, ann);
    ConversationListData data;
    data.channels = {summary(QStringLiteral("c1"), QStringLiteral("general")),
                     summary(QStringLiteral("c2"), QStringLiteral("old"), false, true),
                     summary(QStringLiteral("c3"), QStringLiteral("design"))};
    data.dms = {summary(QStringLiteral("d1"), QString(), true)};
    Conversation joinable;
    joinable.id = QStringLiteral("j1");
    joinable.name = QStringLiteral("random");
    data.joinable = {joinable};
    data.archived = {summary(QStringLiteral("a1"), QStringLiteral("gone"), false, true).conversation};
    const QList<composer::ForwardTarget> targets =
        forwardTargets(AppFormats::of(&window), &data, members, QStringLiteral("me"));
    ASSERT_EQ(targets.size(), 3);
    // U+2068 and U+2069 isolate the name, so its text direction cannot disturb the "# " before it.
    EXPECT_EQ(targets[0],
              (composer::ForwardTarget{QStringLiteral("c1"), QStringLiteral("# \u2068general\u2069"), true, false}));
    EXPECT_EQ(targets[1].id, QStringLiteral("c3"));
    // d1 has no name: "Ann Lee" is found through u1, the participant who is not "me".
    EXPECT_EQ(targets[2],
              (composer::ForwardTarget{QStringLiteral("d1"), QStringLiteral("\u2068Ann Lee\u2069"), false, false}));
    // Without data, an empty list comes back.
    EXPECT_TRUE(forwardTargets(AppFormats::of(&window), nullptr, members, QStringLiteral("me")).isEmpty());
}

}  // namespace
}  // namespace vantery::conversations
