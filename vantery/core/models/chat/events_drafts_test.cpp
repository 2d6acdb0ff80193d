/*
 * Tests channel events from stored JSON through to the English line shown, then message drafts,
 * media counts and the typing notice. Events are built from JSON literals, so the line tests run
 * through the parser as well. Expected lines are compared whole, with the isolate marks around
 * names written out by iso, so a change in wording or in isolation shows up here.
 */
#include <gtest/gtest.h>

#include "vantery/core/models/chat/channel_event.h"
#include "vantery/core/models/chat/channel_event_text.h"
#include "vantery/core/models/chat/chat_test_support.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

using test::iso;
using test::jsonValue;

// Dereferences the result unchecked, so it is only for JSON that gives an event. The cases that
// expect none call fromJson themselves.
ChannelEvent event(const char *json) { return *ChannelEvent::fromJson(jsonValue(json)); }

TEST(ChannelEvents, ReadLeniently) {
    EXPECT_EQ(ChannelEvent::fromJson(jsonValue(R"("joined")")), std::nullopt);
    EXPECT_EQ(ChannelEvent::fromJson(jsonValue(R"({"type": 1})")), std::nullopt);
    // A text type that matches no stored name, here because of its capital letter, still gives an
    // event, with the type unknown. Only a value that is not an object, or a type that is not
    // text, gives none.
    EXPECT_EQ(event(R"({"type": "Joined"})").type, ChannelEventType::unknown);
    EXPECT_EQ(event(R"({"type": "agent_item_handoff_expired"})").type, ChannelEventType::agentItemHandoffExpired);
    // One bad value does not void the event: the numeric actor reads as absent and the numbers
    // drop out of both lists. In `needs` the empty string goes too, while a single space is kept.
    const ChannelEvent e = event(R"({"type":"added","actor":5,"targets":["a",1,"b"],"needs":[" ","gpu",3,""]})");
    EXPECT_EQ(e.actor, std::nullopt);
    EXPECT_EQ(e.targets, (QStringList{"a", "b"}));
    EXPECT_EQ(e.needs, (QStringList{" ", "gpu"}));
}

TEST(ChannelEvents, JsonKeysInStoredOrder) {
    // The dumped text is compared, so key order counts. The first six keys are written even when
    // null or empty; the optional ones are left out.
    EXPECT_EQ(event(R"({"type":"joined"})").toJson().dump(),
              R"({"v":1,"type":"joined","actor":null,"targets":[],"from":null,"to":null})");
    // The input lists its keys in the reverse of the stored order, so the expected order can only
    // come from toJson.
    EXPECT_EQ(event(R"({"reason":"r","needs":["n"],"thread":"t","message":"m","app":"a","to":"2","from":"1","targets":["x"],"actor":"u","type":"message_pinned"})")
                  .toJson()
                  .dump(),
              R"({"v":1,"type":"message_pinned","actor":"u","targets":["x"],"from":"1","to":"2","app":"a","message":"m","thread":"t","needs":["n"],"reason":"r"})");
    const ChannelEvent e = event(R"({"type":"renamed","from":"a","to":"b"})");
    // The round trip goes through text, so the added "v" and the written nulls must read back as
    // an equal event.
    EXPECT_EQ(*ChannelEvent::fromJson(QJsonDocument::fromJson(QByteArray::fromStdString(e.toJson().dump())).object()), e);
}

TEST(ChannelEventText, Lines) {
    const AppFormats en = test::englishFormats();
    // "zz" is left out of both this map and the app directory; rows that use it check the fallback
    // words.
    const MemberNames members{{"a", "Ann"}, {"b", "Bo"}, {"c", "Cy"}, {"d", "Di"}, {"e", "Ed"}};
    // Covers a named app, one listed without a name and one with an empty name. The last must read
    // as "Your agent" in an agent line, and the nameless one as "an app" in a notes line.
    const AppNames apps{{"bot", QStringLiteral("Helper")}, {"nameless", std::nullopt}, {"empty", QString()}};
    const QString ann = iso("Ann");
    const struct {
        const char *json;
        QString line;
    } rows[] = {
        {R"({"type":"joined"})", "Unknown joined"},
        {R"({"type":"joined","actor":"00000000-0000-4000-8000-00000000dead"})", "Deleted user joined"},
        {R"({"type":"joined","actor":"a"})", ann + " joined"},
        {R"({"type":"added","actor":"a","targets":["b","c","d","e","zz"]})",
         ann + " added " + iso("Bo") + ", " + iso("Cy") + ", " + iso("Di") + " and 2 others"},
        {R"({"type":"added","actor":"a","targets":["b","c","d","e"]})",
         ann + " added " + iso("Bo") + ", " + iso("Cy") + ", " + iso("Di") + " and 1 other"},
        {R"({"type":"added","actor":"a","targets":["b","zz"]})", ann + " added " + iso("Bo") + " and Unknown"},
        {R"({"type":"added","actor":"a"})", ann + " added "},
        {R"({"type":"removed","actor":"a"})", ann + " removed Unknown"},
        {R"({"type":"renamed","actor":"a","to":"new"})", ann + " renamed the channel from # to #new"},
        {R"({"type":"app_added","actor":"a","app":"zz"})", ann + " added an app"},
        {R"({"type":"app_added","actor":"a","app":"bot"})", ann + " added Helper"},
        {R"({"type":"message_pinned","actor":"a","thread":"t"})", ann + " pinned a message in a thread"},
        {R"({"type":"message_pinned","app":"bot"})", iso("Helper") + " pinned a message"},
        {R"({"type":"pin_policy_changed","actor":"a","to":"Managers"})", ann + " let everyone pin messages"},
        {R"({"type":"pin_policy_changed","actor":"a","to":"managers"})", ann + " let only managers pin messages"},
        {R"({"type":"agent_item_waiting","app":"empty"})", "Your agent is waiting for a session to connect"},
        {R"({"type":"agent_item_waiting","app":"bot","needs":["gpu","a\u202Eb"]})",
         iso("Helper") + " is waiting for a session with " + iso("gpu") + " and " + iso("ab")},
        {R"({"type":"agent_item_handed_off","actor":"a","app":"bot","to":"s1"})",
         ann + " handed this to " + iso("Helper") + " · " + iso("s1")},
        {R"({"type":"agent_item_handed_back","app":"bot"})", iso("Helper") + " handed this back"},
        {R"({"type":"agent_item_handoff_expired"})", "Nobody picked this up in 7 days"},
        {R"({"type":"notes_started","actor":"a","app":"nameless"})", ann + " turned on notes by an app"},
        {R"({"type":"notes_stopped","actor":"zz","reason":"stopped"})", "Unknown stopped notes"},
        {R"({"type":"notes_stopped","reason":"stopped"})", "Notes stopped"},
        {R"({"type":"notes_stopped","reason":"call_ended"})", "Notes stopped: the call ended"},
        {R"({"type":"notes_stopped","reason":"weird"})", "Notes stopped"},
        {R"({"type":"notes_failed","reason":"no_audio"})", "Notes ended with nothing heard. No transcript will be posted."},
        {R"({"type":"notes_failed"})", "Notes failed. No transcript will be posted."},
        {R"({"type":"something_new","actor":"a"})", "Update"},
    };
    for (const auto &r : rows) {
        // The row's JSON is printed on failure, since the line number is the same for the whole
        // table.
        EXPECT_EQ(channelEventText(en, event(r.json), members, apps), r.line) << r.json;
    }
}

TEST(ChannelEventText, PinLines) {
    const AppLocalizations &t = test::englishFormats().l10n();
    // The three flags are inThread, deleted and mine, in that order. The name passed in must not
    // appear when `mine` is set.
    EXPECT_EQ(pinEventText(t, QStringLiteral("Bo"), false, true, true), QStringLiteral("You pinned a message that was deleted"));
    EXPECT_EQ(pinEventText(t, QStringLiteral("Bo"), false, true), QStringLiteral("Bo pinned a message that was deleted"));
    EXPECT_EQ(pinEventText(t, QStringLiteral("Bo"), true, false, true), QStringLiteral("You pinned a message in a thread"));
    // With no members and an empty directory, an app event still reads "an app", not the
    // unknown-member word.
    EXPECT_EQ(pinEventActor(t, event(R"({"type":"message_pinned","app":"zz"})"), std::nullopt, {}), QStringLiteral("an app"));
}

TEST(MessageDrafts, ContentEqualityAndText) {
    // Text made only of spaces, tabs and line breaks does not count as content.
    MessageDraft blank{QStringLiteral("  \n\t ")};
    EXPECT_FALSE(blank.hasContent());
    EXPECT_TRUE(blank.isEmptyDraft());
    // A reply target alone is enough for the draft to stop being empty, though its text is still
    // blank.
    blank.replyToId = QStringLiteral("q");
    EXPECT_FALSE(blank.isEmptyDraft());
    MessageDraft a{QStringLiteral("hi")};
    a.poll = std::make_shared<QJsonObject>(QJsonObject{{"q", 1}});
    // The copy shares the poll pointer, and that is what makes the two drafts equal.
    MessageDraft b = a;
    EXPECT_EQ(a, b);
    b.poll = std::make_shared<QJsonObject>(*a.poll);
    EXPECT_NE(a, b);  // an equal but different poll object
    // The text form gives the length of the message, 2 for "hi", and not the words themselves.
    EXPECT_EQ(a.toString(), QStringLiteral("MessageDraft(2 chars, parent: null, replyTo: null, mentions: [], broadcast: null)"));
}

TEST(MediaCounts, CountsAndLabels) {
    const AppLocalizations &t = test::englishFormats().l10n();
    // Stands in for the file type lookup, keyed by id. The leading space and capitals in the video
    // type check that the match tolerates both.
    auto types = [](const QString &id) -> std::optional<QString> {
        if (id.startsWith(QLatin1Char('v'))) {
            return QStringLiteral(" Video/MP4");
        }
        if (id == QLatin1String("pdf")) {
            return QStringLiteral("application/pdf");
        }
        return id == QLatin1String("unknown") ? std::nullopt : std::optional(QStringLiteral("image/png"));
    };
    Message three;
    three.photos = {{"p1"}, {"v1"}, {"p2"}};
    // p1 and p2 are images and v1 is a video, which gives 2 and 1. The label then adds them up to
    // 3 and uses the mixed wording.
    EXPECT_EQ(MediaCount::of(three, types), (MediaCount{2, 1}));
    EXPECT_EQ(MediaCount::of(three, types).label(t), QStringLiteral("3 photos and videos"));
    EXPECT_EQ(MediaCount::of(three, types).sentLabel(t), QStringLiteral("Sent 3 photos and videos"));
    Message video;
    // A lone attachment is set through `fileId` instead of `photos`, and must be counted as well.
    video.fileId = QStringLiteral("v2");
    EXPECT_EQ(MediaCount::of(video, types).label(t), QStringLiteral("Video"));
    Message pdf;
    pdf.fileId = QStringLiteral("pdf");
    // A file that is neither image nor video counts as nothing and has no label at all, rather
    // than an empty one.
    EXPECT_EQ(MediaCount::of(pdf, types), (MediaCount{0, 0}));
    EXPECT_EQ(MediaCount::of(pdf, types).label(t), std::nullopt);
    Message one;
    // The lookup has no type for this id, and an entry in `photos` is then still counted as a
    // photo.
    one.photos = {{"unknown"}};
    EXPECT_EQ(MediaCount::of(one, types).label(t), QStringLiteral("Photo"));
    EXPECT_EQ(MediaCount::of(one, types).sentLabel(t), QStringLiteral("Sent a photo"));
    EXPECT_EQ((MediaCount{1, 2}).toString(), QStringLiteral("MediaCount(1 photos, 2 videos)"));
    EXPECT_EQ(MessageMediaKey::of(three), (MessageMediaKey{true, {"p1", "v1", "p2"}}));
}

TEST(Typing, ThrottleAndLabel) {
    // The throttle is given the time with each call, so the test steps a fixed clock and never
    // waits.
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1000000, Qt::UTC);
    TypingThrottle throttle;
    EXPECT_TRUE(throttle.onInput(t0));
    // Refused 1 ms short of three seconds, then accepted at exactly three. The refused call did
    // not restart the wait.
    EXPECT_FALSE(throttle.onInput(t0.addMSecs(2999)));
    EXPECT_TRUE(throttle.onInput(t0.addMSecs(3000)));
    // The wait now counts from the input accepted at 3000 ms, so 5900 is only 2900 ms later and is
    // refused. lastSent stays at 3000.
    EXPECT_FALSE(throttle.onInput(t0.addMSecs(5900)));
    EXPECT_EQ(throttle.lastSent(), t0.addMSecs(3000));

    const AppFormats en = test::englishFormats();
    // With nobody typing the label is empty.
    EXPECT_EQ(typingLabel(en, {}), QString());
    EXPECT_EQ(typingLabel(en, {"Ann"}), iso("Ann") + QString::fromUtf8(" is typing…"));
    EXPECT_EQ(typingLabel(en, {"Ann", "Bo"}), iso("Ann") + " and " + iso("Bo") + QString::fromUtf8(" are typing…"));
    // Five names shorten to the first two and a count of the other three.
    EXPECT_EQ(typingLabel(en, {"Ann", "Bo", "Cy", "Di", "Ed"}),
              iso("Ann") + ", " + iso("Bo") + " and 3 others" + QString::fromUtf8(" are typing…"));
    // Bidi controls in a name are dropped and the name is isolated.
    EXPECT_EQ(typingLabel(en, {QString::fromUtf8("\u202Enna\u2066")}), iso("nna") + QString::fromUtf8(" is typing…"));
}

}  // namespace
}  // namespace vantery
