/*
 * Pins the rules of push data with fixed inputs: which keys a payload needs, how tags and numeric
 * ids come about, and which link and tag spellings are read. Most payload cases start from base(),
 * the smallest valid message, and add pairs to it. Round trips through dataJson() and toString()
 * check that what is written can be read back unchanged. The last test covers the escaping of
 * notification bodies.
 */
#include "vantery/core/notifications/push_payload.h"

#include <gtest/gtest.h>

#include "vantery/core/notifications/freedesktop_notifier.h"

namespace vantery {
namespace {

const QString kOrg = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kConv = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000001");
const QString kMsg = QStringLiteral("11111111-1111-1111-1111-111111111111");

// The extra pairs go behind the three required ones. Lookups take the first match, so an extra
// pair cannot override a base key.
PushData base(std::initializer_list<std::pair<QString, QString>> extra) {
    PushData d{{QStringLiteral("kind"), QStringLiteral("message")},
               {QStringLiteral("org_id"), kOrg},
               {QStringLiteral("conversation_id"), kConv}};
    for (const auto &e : extra) d.push_back(e);
    return d;
}

TEST(NotificationIds, AreFnv1aOverUtf16UnitsIn31Bits) {
    struct Case {
        const char16_t *key;
        quint32 id;
    };
    // The second key has the form of notificationKey(): the tag, "#" and a message id.
    const Case cases[] = {
        {u"conv:00000000-0000-0000-0000-000000000001", 1682178240u},
        {u"conv:00000000-0000-0000-0000-000000000001#11111111-1111-1111-1111-111111111111", 372326677u},
        {u"work:/work/inbox", 1469900041u},
        {u"\u20ac", 691940427u},
    };
    for (const Case &c : cases) EXPECT_EQ(notificationIdOf(QString::fromUtf16(c.key)), c.id);
}

TEST(PushPayload, ParsesTheRequiredKeysAndTheFlagRules) {
    EXPECT_TRUE(PushPayload::tryParse(base({})));
    PushData noConversation = base({});
    // conversation_id is the last pair of base(), so this removes exactly that key.
    noConversation.pop_back();
    EXPECT_FALSE(PushPayload::tryParse(noConversation));
    // A work item needs no conversation; it is refused because "/inbox" is not a work path.
    EXPECT_FALSE(PushPayload::tryParse(PushData{{QStringLiteral("kind"), QStringLiteral("work_item")},
                                                {QStringLiteral("org_id"), kOrg},
                                                {QStringLiteral("path"), QStringLiteral("/inbox")}}));
    // Refused for want of a call_id, which this kind needs although it is not a call kind.
    EXPECT_FALSE(PushPayload::tryParse(PushData{{QStringLiteral("kind"), QStringLiteral("meeting_started")},
                                                {QStringLiteral("org_id"), kOrg},
                                                {QStringLiteral("conversation_id"), kConv}}));
    const auto p = PushPayload::tryParse(base({{QStringLiteral("broadcast"), QStringLiteral("true")},
                                               {QStringLiteral("with_video"), QStringLiteral("true")},
                                               {QStringLiteral("badge"), QStringLiteral("7")}}));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->broadcast);
    // "true" counts for broadcast, while with_video accepts only "1".
    EXPECT_FALSE(p->withVideo);
    EXPECT_EQ(p->badge, 7);
    EXPECT_EQ(p->tag(), QStringLiteral("conv:") + kConv);
    const auto expired =
        PushPayload::tryParse(base({{QStringLiteral("expires_at"), QStringLiteral("2026-01-02T03:04:05Z")}}));
    // Asked at the very second of expiry, which already counts as expired.
    EXPECT_TRUE(expired->isExpired(QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05Z"), Qt::ISODate)));
}

TEST(PushPayload, TagsAndIdsReplaceOnlyWithoutAMessageId) {
    const auto work = PushPayload::tryParse(PushData{{QStringLiteral("kind"), QStringLiteral("work_item")},
                                                     {QStringLiteral("org_id"), kOrg},
                                                     {QStringLiteral("path"), QStringLiteral("/work/Inbox")}});
    ASSERT_TRUE(work);
    // With no work_item_id the path becomes the tag, and its capital letter is kept.
    EXPECT_EQ(work->tag(), QStringLiteral("work:/work/Inbox"));
    EXPECT_FALSE(work->clearTarget());
    // "/work/" has 6 characters: with 195 more the path is 201 long and refused, with 194 it meets
    // the limit of 200.
    EXPECT_FALSE(PushLink::isWorkPath(QStringLiteral("/work/") + QString(195, QLatin1Char('a'))));
    EXPECT_TRUE(PushLink::isWorkPath(QStringLiteral("/work/") + QString(194, QLatin1Char('a'))));
    const auto a = PushPayload::tryParse(base({{QStringLiteral("message_id"), kMsg}}));
    const auto b = PushPayload::tryParse(base({}));
    EXPECT_EQ(a->tag(), b->tag());
    // The keys are "conv:<id>#<message id>" and "conv:<id>", so the same tag still gives two ids.
    EXPECT_NE(a->notificationId(), b->notificationId());
    const auto thread = PushPayload::tryParse(base({{QStringLiteral("thread_id"), kMsg}}));
    EXPECT_EQ(thread->tag(), QStringLiteral("thread:") + kMsg);
    // The payload's target also names the conversation and the parsed one does not, yet they are
    // equal.
    EXPECT_EQ(*thread->clearTarget(), *ClearTarget::parse(QStringLiteral("thread:") + kMsg));
    const auto round = PushPayload::fromJson(a->dataJson());
    ASSERT_TRUE(round);
    // Compares order as well as content: sorted keys would put conversation_id ahead of kind and
    // fail here.
    EXPECT_EQ(round->data, a->data);
}

TEST(PushLink, ParsesAndPrintsItsForms) {
    // The org is in upper case and "files" is not an accepted details value: the first is lowered,
    // the second dropped, and the link still parses.
    const auto link = PushLink::tryParse(QStringLiteral("vantery://AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA/channel/") +
                                         kConv + QStringLiteral("?details=files&message=") + kMsg);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->orgId(), kOrg);
    EXPECT_FALSE(link->details());
    EXPECT_EQ(link->location(), QStringLiteral("/conversations/") + kConv + QStringLiteral("?message=") + kMsg);
    // A query makes a work link invalid, and so does a third segment on a conversation link.
    EXPECT_FALSE(PushLink::tryParse(QStringLiteral("vantery://") + kOrg + QStringLiteral("/work/inbox?x=1")));
    EXPECT_FALSE(PushLink::tryParse(QStringLiteral("vantery://") + kOrg + QStringLiteral("/dm/") + kConv + "/x"));
    const PushLink dm = PushLink::conversation(kConv, kOrg, true).withMessage(kMsg, std::nullopt);
    // Equal because both ids are lower-case UUIDs, which tryParse returns as they were.
    EXPECT_EQ(PushLink::tryParse(dm.toString()), dm);
    EXPECT_EQ(dm.location(), QStringLiteral("/dms/") + kConv + QStringLiteral("?message=") + kMsg);
}

TEST(ClearTarget, ParsesTagsAndListsItsOwn) {
    EXPECT_FALSE(ClearTarget::parse(QString()));
    // A bare UUID without a prefix reads as a conversation, in either case.
    EXPECT_EQ(ClearTarget::parse(kConv.toUpper()), ClearTarget::conversation(kConv));
    EXPECT_EQ(ClearTarget::parse(QStringLiteral("conv:") + kConv),
              ClearTarget::parse(QStringLiteral("conversation:") + kConv));
    EXPECT_EQ(ClearTarget::parse(QStringLiteral("work:") + kMsg), ClearTarget::workItem(kMsg));
    EXPECT_FALSE(ClearTarget::parse(QStringLiteral("call:") + kMsg));
    EXPECT_FALSE(ClearTarget::parse(QStringLiteral("conv:nope")));
    // A conversation lists the spellings it may have been tagged with: "conv:", the bare id and
    // "conversation:".
    EXPECT_EQ(ClearTarget::conversation(kConv).tags(),
              (QStringList{QStringLiteral("conv:") + kConv, kConv, QStringLiteral("conversation:") + kConv}));
}

TEST(FreedesktopNotifier, EscapesMarkupInBodies) {
    // The ampersand must be escaped before the angle brackets, or "&lt;" would turn into
    // "&amp;lt;".
    EXPECT_EQ(escapeNotificationBody(QStringLiteral("<b>a</b> & <a href=x>")),
              QStringLiteral("&lt;b&gt;a&lt;/b&gt; &amp; &lt;a href=x&gt;"));
}

}  // namespace
}  // namespace vantery
