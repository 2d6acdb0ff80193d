// The app's engine is never deleted: its threads run on after the application object is gone,
// while the process exits, and a connection closed then reports its closed states from the
// signaling thread. None of that may reach the gone application. Its memory is kept poisoned
// here, so a post to it reads a wild pointer and crashes at once.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include <cstring>
#include <memory>

#include "packages/rtc_engine/rtc_engine.h"

extern "C" vantery::rtc::Engine *vantery_rtc_create_engine(const vantery::rtc::EngineOptions *options);

using namespace vantery::rtc;

TEST(EngineAfterTheApplication, ConnectionsClosedAfterTheApplicationWentTellItNothing) {
    alignas(QCoreApplication) static unsigned char storage[sizeof(QCoreApplication)];
    int argc = 1;
    char name[] = "engine_outlives_app_test";
    char *argv[] = {name, nullptr};
    auto *app = new (storage) QCoreApplication(argc, argv);

    EngineOptions o;
    o.audio = EngineOptions::Audio::Synthetic;
    o.loopbackOnly = true;
    o.context = app;
    std::unique_ptr<Engine> engine(vantery_rtc_create_engine(&o));
    ASSERT_TRUE(engine);
    // No event loop needed: the futures complete on the engine's threads.
    PeerConnectionPtr pc = engine->createPeerConnection({}).result();
    DataChannelInit init;
    init.negotiated = true;
    init.id = 1;
    DataChannelPtr channel = pc->createDataChannel(QStringLiteral("events"), init).result();
    pc->onConnectionState = [](PeerConnectionState) { ADD_FAILURE() << "delivered after the application"; };

    app->~QCoreApplication();
    std::memset(storage, 0xA5, sizeof storage);
    channel.reset();
    pc.reset();     // closes on the signaling thread: connection, ICE and channel states change
    engine.reset(); // after every close it had queued
}
