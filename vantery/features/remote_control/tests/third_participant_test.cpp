// Three people in one call against the stand-in backend and SFU: Ada hosts Ben's control over
// the call's input link. Carol, in the same call without a grant, publishes the link's channel
// names herself, listens to Ada's host channel to learn the session and sends well-made input
// on both of her channels: nothing of hers reaches Ada's computer, while Ben's input does.

#include <gtest/gtest.h>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/application/input_link.h"
#include "vantery/features/calls/tests/two_people.h"
#include "vantery/features/remote_control/application/call_input_adapter.h"
#include "vantery/features/remote_control/application/remote_input_viewer.h"
#include "vantery/features/remote_control/host/control_session.h"
#include "vantery/features/remote_control/tests/fake_host.h"

namespace vantery::remote_input {
namespace {

using calls::CallController;
using calls::CallInputLink;
using calls::CallInputLinkRole;
using calls::CallPhase;
using calls::RoomVideoCall;
using calls::test::Person;
using namespace std::chrono_literals;
using vantery::test::await;
using vantery::test::processUntil;

const QString kThree = QStringLiteral("dddddddd-dddd-4ddd-8ddd-000000000003");
const QString kCarolId = QStringLiteral("33333333-3333-4333-8333-333333333333");

TEST(ThirdParticipant, InputFromSomeoneWithoutTheGrantIsNeverApplied) {
    vantery::test::WorldBackend world{vantery::test::orgWorldSeed()};
    vantery::test::StandInSfu sfu;
    world.broker().setMediaService(sfu.url(), sfu.secret());
    // The service opens a grant's input channels to its two sides only; here it lets Carol in, as
    // one that did not would, so that the host's own check is what stands between her and Ada.
    world.broker().setChannelCheck({});
    world.world().insert(
        QStringLiteral("org_members"),
        QJsonObject{
            {"org_id", vantery::test::kOrgId}, {"user_id", kCarolId}, {"role", "member"}, {"status", "active"}});
    world.world().insert(
        QStringLiteral("conversations"),
        QJsonObject{{"id", kThree}, {"org_id", vantery::test::kOrgId}, {"kind", "dm"}, {"visibility", "private"}});
    for (const QString &u : {vantery::test::kAliceId, vantery::test::kBobId, kCarolId}) {
        world.world().insert(QStringLiteral("conversation_members"),
                             QJsonObject{{"conversation_id", kThree}, {"user_id", u}, {"role", "member"}});
    }
    auto clock = std::make_shared<vantery::test::FakeTime>(QDateTime::currentDateTimeUtc());
    Person ada(world, vantery::test::aliceEmail(), QStringLiteral("alice-pass-1"), vantery::test::kAliceId,
               QStringLiteral("aaaaaaaa-0000-4000-8000-00000000000a"), 440, clock, clock->nowFn());
    Person ben(world, vantery::test::bobEmail(), QStringLiteral("bob-pass-1"), vantery::test::kBobId,
               QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000b"), 660, clock, clock->nowFn());
    Person carol(world, QStringLiteral("carol@example.test"), QStringLiteral("carol-pass-1"), kCarolId,
                 QStringLiteral("cccccccc-0000-4000-8000-00000000000c"), 880, clock, clock->nowFn());

    const QString id = await(ada.repo->startCall(kThree, false));
    CallController &adaCall = ada.call(id);
    CallController &benCall = ben.call(id);
    CallController &carolCall = carol.call(id);
    ASSERT_TRUE(processUntil([&] {
        return benCall.state().phase == CallPhase::IncomingRinging &&
               carolCall.state().phase == CallPhase::IncomingRinging;
    }));
    await(benCall.accept());
    await(carolCall.accept());
    const auto roomOf = [](CallController &c) {
        auto call = std::dynamic_pointer_cast<RoomVideoCall>(c.videoCall());
        return call ? call->room() : nullptr;
    };
    const auto seesAll = [&](CallController &c) { return roomOf(c) && roomOf(c)->participants().size() == 2; };
    const auto describe = [&](CallController &c) {
        QString d = QStringLiteral("phase %1 media %2").arg(int(c.state().phase)).arg(int(c.state().mediaState));
        if (c.state().mediaError) d += u' ' + safeErrorText(c.state().mediaError);
        if (auto room = roomOf(c)) {
            d += u' ' + roomConnectionStateName(room->connectionState()) + u':';
            for (const auto &p : room->participants()) d += u' ' + p->id();
        } else {
            d += QStringLiteral(" no room");
        }
        return d.toStdString();
    };
    ASSERT_TRUE(processUntil([&] { return seesAll(adaCall) && seesAll(benCall) && seesAll(carolCall); }, 60s))
        << "ada " << describe(adaCall) << "; ben " << describe(benCall) << "; carol " << describe(carolCall);
    const calls::RoomPtr adaRoom = roomOf(adaCall), benRoom = roomOf(benCall), carolRoom = roomOf(carolCall);
    const QString adaId = ada.userId + u':' + ada.device, benId = ben.userId + u':' + ben.device;

    // The grant's key; Carol has it too, as if she had read it off the channel names.
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    auto benLink = await(CallInputLink::open(benRoom, key, CallInputLinkRole::Viewer));
    auto carolLink = await(CallInputLink::open(carolRoom, key, CallInputLinkRole::Viewer));
    auto hostLink = await(CallInputLink::open(adaRoom, key, CallInputLinkRole::Host));
    await(hostLink->attach(benId));
    await(benLink->attach(adaId));
    await(carolLink->attach(adaId));  // she hears the host's greeting, and so the session's tag

    auto platform = std::make_shared<test::FakePlatform>();
    auto session = ControlSession::create(std::make_shared<remote_control::CallInputAdapter>(hostLink, true), {},
                                          HostOptions{}, platform, SharedSurface::display(1));
    RemoteInputViewer viewer(std::make_shared<remote_control::CallInputAdapter>(benLink, false));
    std::optional<int> tag;
    auto overheard = carolLink->current().reliable().inbound.listen([&](const QByteArray &bytes) {
        const DecodeResult r = decodeMessage(bytes);
        if (const auto *d = std::get_if<Decoded>(&r)) tag = d->sessionTag;
    });
    ASSERT_TRUE(processUntil([&] { return viewer.state() == SessionState::active() && tag.has_value(); }, 30s))
        << "viewer " << int(viewer.state().kind) << ", tag " << tag.has_value();
    ASSERT_EQ(*tag, session->sessionTag());

    // Carol: a greeting, keys, clicks and moves, all well-made for this session, on her own
    // reliable and moves channels; Ben: one key.
    ASSERT_TRUE(carolLink->current().reliable().isOpen()) << "Carol's channels are up: what she sends goes out";
    std::int64_t seq = 5000;
    const auto asCarol = [&](const WireMessage &m, bool reliable) {
        auto &channel = reliable ? carolLink->current().reliable() : carolLink->current().unreliable();
        channel.send(encodeMessage(m, *tag));
    };
    asCarol(Hello{1, session->nonce(), PeerPlatform::linuxDesktop, 0}, true);
    for (int i = 0; i < 20; ++i) {
        asCarol(KeyMessage{++seq, 0x70004, KeyAction::down, 0}, true);
        asCarol(KeyMessage{++seq, 0x70004, KeyAction::up, 0}, true);
        asCarol(PointerButtonMessage{++seq, 0, 1000, 1000, PointerButton::left, true, 1}, true);
        asCarol(PointerMove{++seq, 0, 2000 + i, 2000, 0, seq}, false);
    }
    processUntil([] { return false; }, 500ms);
    viewer.key(0x70005, KeyAction::down, 0);
    viewer.key(0x70005, KeyAction::up, 0);
    ASSERT_TRUE(processUntil([&] { return platform->log.contains(QStringLiteral("key 70005 up")); }, 10s))
        << platform->log.join(u'|').toStdString();
    processUntil([] { return false; }, 500ms);
    EXPECT_EQ(platform->log, (QStringList{QStringLiteral("key 70005 down"), QStringLiteral("key 70005 up")}));
    EXPECT_EQ(session->state(), SessionState::active());

    session->stop();
    viewer.close();
    for (const auto &l : {benLink, carolLink, hostLink}) await(l->close());
}

}  // namespace
}  // namespace vantery::remote_input
