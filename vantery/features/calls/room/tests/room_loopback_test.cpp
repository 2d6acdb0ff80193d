#include <gtest/gtest.h>

#include "tests/support/load_allowance.h"
#include "vantery/features/calls/room/tests/room_test_support.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::calls::test_support;
using namespace std::chrono_literals;
using test::processUntil;

namespace {

RemoteTrackPublicationPtr trackOf(Member &m, const QString &participantId, TrackSource source) {
    RemoteParticipantPtr p = m.room->participant(participantId);
    return p ? p->first(source) : nullptr;
}

bool hasTrack(const RemoteTrackPublicationPtr &pub) { return pub && pub->track().value().has_value(); }

// Each of `members` sees every other with both tracks, receives the other's video frames (a lease
// held) and audio, and returns the leases.
std::vector<RemoteTrackLeasePtr> expectFullMesh(std::vector<Member *> members, std::vector<std::unique_ptr<FrameCounter>> &counters) {
    std::vector<RemoteTrackLeasePtr> leases;
    for (Member *m : members) {
        for (Member *other : members) {
            if (m == other) continue;
            EXPECT_TRUE(processUntil([&] { return trackOf(*m, other->participantId, TrackSource::camera) &&
                                                  trackOf(*m, other->participantId, TrackSource::microphone); },
                                     20s))
                << m->user.toStdString() << " does not see " << other->user.toStdString();
            RemoteTrackPublicationPtr video = trackOf(*m, other->participantId, TrackSource::camera);
            RemoteTrackPublicationPtr audio = trackOf(*m, other->participantId, TrackSource::microphone);
            if (!video || !audio) continue;
            leases.push_back(video->retain());
            EXPECT_TRUE(processUntil([&] { return hasTrack(video) && hasTrack(audio); }, 20s))
                << m->user.toStdString() << " gets no track of " << other->user.toStdString();
            if (!hasTrack(video)) continue;
            counters.push_back(std::make_unique<FrameCounter>());
            counters.back()->watch(video->track().value()->track);
            auto *c = counters.back().get();
            EXPECT_TRUE(processUntil([&] { return *c->frames > 3; }, 20s)) << m->user.toStdString() << " gets no frames";
        }
    }
    return leases;
}

}  // namespace

// Three members of one call: each sees the others with their tracks, receives their media and
// their room data; one is cut off and comes back as itself; one leaves and the others see it go.
TEST(RoomLoopback, ThreeMembersMeetLoseOneAndSeeOneLeave) {
    Service s;
    const QString call = QStringLiteral("call-three");
    Member alice(s, QStringLiteral("alice"), call), bob(s, QStringLiteral("bob"), call, systemTimerFactory(), 660),
        carol(s, QStringLiteral("carol"), call, systemTimerFactory(), 880);
    for (Member *m : {&alice, &bob, &carol}) {
        m->publishVideo();
        m->publishAudio();
    }
    std::vector<std::unique_ptr<FrameCounter>> counters;
    std::vector<RemoteTrackLeasePtr> leases = expectFullMesh({&alice, &bob, &carol}, counters);

    // Join order: a participant's joined event comes before its track events.
    const QStringList texts = alice.texts();
    const qsizetype joined = texts.indexOf(QStringLiteral("ParticipantJoinedEvent(%1)").arg(bob.participantId));
    ASSERT_GE(joined, 0);
    for (qsizetype i = 0; i < joined; ++i)
        EXPECT_FALSE(texts[i].startsWith(QStringLiteral("TrackPublishedEvent(%1/").arg(bob.participantId)));

    // Room data: each publishes "chat", the others subscribe and hear it, from the right sender.
    std::map<QString, LocalDataChannelPtr> channels;
    for (Member *m : {&alice, &bob, &carol}) channels[m->user] = test::await(m->room->data().publish(QStringLiteral("chat")));
    std::vector<RemoteDataSubscriptionPtr> subs;
    std::map<QString, QStringList> heard;
    std::vector<Subscription> listening;
    for (Member *m : {&alice, &bob, &carol}) {
        for (Member *other : {&alice, &bob, &carol}) {
            if (m == other) continue;
            RemoteDataSubscriptionPtr sub = test::await(m->room->data().subscribe(m->room->participant(other->participantId), QStringLiteral("chat")));
            const QString who = m->user;
            listening.push_back(sub->messages().listen([&heard, who](const RoomDataMessage &msg) {
                heard[who] << msg.from.value_or(QStringLiteral("?")) + u'=' + QString::fromUtf8(std::get<QByteArray>(msg.message.payload));
            }));
            subs.push_back(sub);
        }
    }
    ASSERT_TRUE(processUntil([&] {
        for (auto &[name, c] : channels) {
            if (!c->isOpen()) return false;
        }
        for (auto &sub : subs) {
            if (!sub->isOpen()) return false;
        }
        return true;
    }, 20s));
    for (auto &[name, c] : channels) EXPECT_TRUE(c->send(("hello from " + name).toUtf8()));
    EXPECT_TRUE(processUntil([&] { return heard[QStringLiteral("alice")].size() == 2 && heard[QStringLiteral("bob")].size() == 2 &&
                                          heard[QStringLiteral("carol")].size() == 2; }, 10s));
    EXPECT_TRUE(heard[QStringLiteral("alice")].contains(bob.participantId + QStringLiteral("=hello from bob")));
    EXPECT_TRUE(heard[QStringLiteral("carol")].contains(alice.participantId + QStringLiteral("=hello from alice")));

    // Carol is cut off for 8 s: she reconnects within the budget, as herself, her tracks on the
    // new session and her pulls resumed.
    const QString oldSession = carol.room->session()->sessionId();
    s.sfu.cutOff(oldSession, 8000);
    ASSERT_TRUE(processUntil([&] { return carol.count(QStringLiteral("RoomReconnectedEvent(")) == 1; }, 120s)) << carol.texts().join(u'\n').toStdString();
    EXPECT_NE(carol.room->session()->sessionId(), oldSession);
    EXPECT_EQ(carol.room->connectionState(), RoomConnectionState::connected);
    for (const LocalMediaPublicationPtr &p : carol.room->localParticipant().trackPublications()) {
        EXPECT_EQ(p->sfuPublication()->session, carol.room->session().get());
    }
    for (Member *m : {&alice, &bob}) {
        EXPECT_TRUE(processUntil([&] {
            RemoteParticipantPtr p = m->room->participant(carol.participantId);
            return p && p->sessionId() == carol.room->session()->sessionId();
        }, 20s));
    }
    // Frames flow again both ways.
    counters.clear();
    leases.clear();
    leases = expectFullMesh({&alice, &bob, &carol}, counters);
    // Her data channel comes back on the new session, and others hear her again.
    heard.clear();
    EXPECT_TRUE(processUntil([&] { return channels[QStringLiteral("carol")]->isOpen(); }, 20s));
    EXPECT_TRUE(processUntil([&] {
        channels[QStringLiteral("carol")]->send(QByteArrayLiteral("back"));
        return heard[QStringLiteral("alice")].contains(carol.participantId + QStringLiteral("=back"));
    }, 20s));

    // Alice stops her camera: the others' pulls of it end, each with its unpublished event.
    LocalMediaPublicationPtr aliceCamera = alice.room->localParticipant().camera();
    const QString cameraId = alice.participantId + u'/' + aliceCamera->trackName();
    RemoteTrackSubscriptionPtr bobsPull = trackOf(bob, alice.participantId, TrackSource::camera)->subscription();
    ASSERT_TRUE(bobsPull);
    test::await(aliceCamera->unpublish());
    EXPECT_TRUE(processUntil([&] { return alice.count(QStringLiteral("LocalTrackUnpublishedEvent(") + aliceCamera->trackName() + u')') == 1; }));
    for (Member *m : {&bob, &carol}) {
        EXPECT_TRUE(processUntil([&] { return m->count(QStringLiteral("TrackUnpublishedEvent(") + cameraId + u')') == 1; }, 10s));
    }
    EXPECT_TRUE(processUntil([&] { return bobsPull->state.value() == SfuTrackState::closed; }, 10s));
    EXPECT_FALSE(trackOf(bob, alice.participantId, TrackSource::camera));

    // Bob leaves: the others see him go (within a second is the goal).
    QElapsedTimer t;
    test::await(bob.room->leave());
    t.start();
    for (Member *m : {&alice, &carol}) {
        EXPECT_TRUE(processUntil(
            [&] { return m->count(QStringLiteral("ParticipantLeftEvent(%1)").arg(bob.participantId)) == 1; }, 30s));
    }
    test::reportMs("leave seen by the others", double(t.elapsed()), 1000);
    listening.clear();
    subs.clear();
    counters.clear();
    leases.clear();
}
