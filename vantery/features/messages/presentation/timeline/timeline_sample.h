/*
 * Builds one ConversationViewState by hand, with fourteen messages and six reactions that between
 * them take the various row forms. The times hang on today's local date, so the rows fall on
 * yesterday and today whenever the code runs. Reactions, replies, forwards and the failed, unsent
 * and pending sets point to messages by id, so changing an id means changing each place that names
 * it.
 */
#pragma once

// A conversation holding every row form, for the gallery, the view tests and the benchmark.

#include "vantery/features/messages/application/timeline/conversation_view_state.h"
#include "vantery/features/messages/presentation/timeline/timeline_test_data.h"

namespace vantery::timeline::test {

inline Reaction reaction(const QString &id, const QString &message, const QString &user, const QString &emoji) {
    Reaction r;
    r.id = id;
    r.messageId = message;
    r.userId = user;
    r.emoji = emoji;
    // The time comes from the length of the id, so "r1" to "r6" all get the same second,
    // 1,700,000,002. Order among them cannot come from the time.
    r.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + id.size());
    return r;
}

// Takes a wall-clock time in the machine's zone and returns it in UTC, so rows show the hour
// written here wherever the sample runs.
inline QDateTime todayAt(int h, int m) { return QDateTime(QDate::currentDate(), QTime(h, m), Qt::LocalTime).toUTC(); }

inline messages::ConversationViewState sampleConversation() {
    const QDateTime yesterday = todayAt(17, 40).addDays(-1);
    QList<Message> list;
    list << msg("m00", kBo, yesterday, "Morning! Did anyone get a chance to read the release notes?");
    list << msg("m01", kBo, yesterday.addSecs(120), "They're in the shared folder.");
    Message m02 = msg("m02", kBo, todayAt(9, 2),
                      "Hey [@Ann Lee](mention:11111111-1111-4111-8111-111111111111), the **build** is green again. "
                      "Can you check the *installer* on your machine before lunch?");
    // msg() does not read mentions out of the body, so the list is set by hand and must name the
    // same id as the link in the text.
    m02.mentionedUserIds = QStringList{kAnn};
    list << m02;
    list << msg("m03", kAnn, todayAt(9, 4), "On it \U0001F44D");
    // A system row has no sender and no text; who did what is in the event.
    Message joined = msg("m04", std::nullopt, todayAt(9, 10), "");
    joined.kind = MessageKind::system;
    ChannelEvent e;
    e.type = ChannelEventType::joined;
    e.actor = kCy;
    joined.event = e;
    list << joined;
    list << msg("m05", kCy, todayAt(9, 12), "Hi all, happy to be here. Where do we keep the design docs?");
    Message reply = msg("m06", kAnn, todayAt(9, 15), "Installer works fine here, no warnings this time.");
    reply.replyToId = QStringLiteral("m02");
    list << reply;
    Message pinned = msg("m07", kBo, todayAt(9, 20), "Release checklist for Thursday:\n- tag the build\n- update the notes");
    list << pinned;
    Message forwarded = msg("m08", kDee, todayAt(9, 31), "Design docs live in the wiki under Product.");
    // The source message m05 is in the same list, so the view can look it up and name its sender.
    forwarded.forwardedFromId = QStringLiteral("m05");
    list << forwarded;
    list << msg("m09", kAnn, todayAt(9, 40), "Here is the full log of the failed run, pasted in one go");
    Message deleted = msg("m10", kBo, todayAt(9, 41), "");
    deleted.deletedAt = todayAt(9, 42);
    list << deleted;
    Message call = msg("m11", kCy, todayAt(9, 50), "missed");
    call.kind = MessageKind::call;
    list << call;
    Message edited = msg("m12", kBo, todayAt(9, 55), "Standup moved to 10:30 today.");
    edited.editedAt = todayAt(9, 56);
    list << edited;
    list << msg("m13", kAnn, todayAt(9, 57), "Thanks, see you there");

    messages::ConversationViewState s;
    s.timeline = MessageTimeline::of(list, false, std::nullopt);
    s.reactions = ReactionIndex().upsertAll({
        reaction("r1", "m05", kAnn, QStringLiteral("\U0001F44B")),
        reaction("r2", "m05", kBo, QStringLiteral("\U0001F44B")),
        reaction("r3", "m05", kDee, QStringLiteral("\U0001F44B")),
        reaction("r4", "m05", kCy, QStringLiteral("\U0001F44B")),
        reaction("r5", "m05", kBo, QStringLiteral("\u2764\uFE0F")),
        reaction("r6", "m12", kAnn, QStringLiteral("\U0001F44D")),
    });
    // Two kinds of unsent message: m09 has failed and carries a reason code, m13 is still pending.
    // Both are in the unsent set.
    s.failed.insert(QStringLiteral("m09"), QStringLiteral("too_long"));
    s.unsent = {QStringLiteral("m09"), QStringLiteral("m13")};
    s.pending = {QStringLiteral("m13")};
    return s;
}

}  // namespace vantery::timeline::test
