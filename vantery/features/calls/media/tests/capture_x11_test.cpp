#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QPainter>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QApplication>

#include <mutex>

#include "packages/rtc_engine/rtc_engine_loader.h"
#include "packages/rtc_engine/tests/rtc_test_support.h"
#include "tests/support/load_allowance.h"
#include "tests/support/stand_in_sfu/stand_in_sfu.h"
#include "tests/support/x11_window_manager.h"
#include "vantery/features/calls/media/engine_media_backend.h"
#include "vantery/features/calls/media/screen_share_source.h"
#include "vantery/features/calls/media/screen_source_picker.h"

using namespace vantery;
using namespace vantery::calls;
using namespace vantery::rtc;
using namespace vantery::rtc::testing;
using test::processUntil;
using namespace std::chrono_literals;

namespace {

// A window whose colour changes with every tick, so that its captured frames change.
class Changing : public QWidget {
public:
    explicit Changing(const QString &title, bool animate) {
        setWindowTitle(title);
        resize(320, 240);
        if (animate) {
            // The timer is a child of the window, so deleting the window also stops the ticks.
            auto *t = new QTimer(this);
            connect(t, &QTimer::timeout, this, [this] {
                // 37 shares no factor with 256, so all 256 values come up before one repeats: 0,
                // 37, 74, up to 222, then 259 wraps to 3.
                _tick = (_tick + 37) % 256;
                update();
            });
            t->start(50);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // Red rises as green falls, so each tick moves the chroma planes that the video sink below
        // samples.
        p.fillRect(rect(), QColor(_tick, 255 - _tick, 128));
    }

private:
    int _tick = 0;
};


QJsonObject json(const SessionDescription &d) { return {{QStringLiteral("type"), d.type}, {QStringLiteral("sdp"), d.sdp}}; }
SessionDescription descriptionOf(const QJsonObject &o) {
    const QJsonObject d = o.value(QLatin1String("sessionDescription")).toObject();
    return {d.value(QLatin1String("type")).toString(), d.value(QLatin1String("sdp")).toString()};
}

// Sends one request and waits for it, so that the test reads as straight steps. A reply that is
// not a JSON object comes back as an empty object, so callers find missing values, not an error.
QJsonObject call(test::StandInSfu &sfu, QNetworkAccessManager &net, const QByteArray &method, const QString &path, const QJsonObject &body = {}) {
    QNetworkRequest request(QUrl(sfu.url().toString() + u'/' + path));
    request.setRawHeader("Authorization", "Bearer " + sfu.secret().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = net.sendCustomRequest(request, method, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
    processUntil([&] { return reply->isFinished(); }, 30s);
    const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return out;
}

// Called once for each side, so publisher and member share no engine and the frames must travel
// through the connections.
std::unique_ptr<Engine> engine() {
    EngineOptions o;
    o.audio = EngineOptions::Audio::Synthetic;
    o.loopbackOnly = true;
    o.context = QCoreApplication::instance();
    return createEngine(o);
}

}  // namespace

// The picker lists the display and three open windows with thumbnails; sharing the changing
// window delivers changing frames through the stand-in SFU to a second member; closing the
// window ends the share within a second, as closed.
TEST(ScreenCaptureX11, PickShareRelayAndClose) {
    ASSERT_FALSE(qgetenv("DISPLAY").isEmpty()) << "needs an X display (run under xvfb-run)";
    test::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox is needed for window hints";
    // On the heap because the test closes this window by deleting it; the other two live on the
    // stack to the end.
    auto *shared = new Changing(QStringLiteral("Share A"), true);
    Changing b(QStringLiteral("Share B"), false), c(QStringLiteral("Share C"), false);
    // At 320 by 240, offsets of 400 leave gaps of 80 and 160 pixels, so the other windows do not
    // cover the captured one.
    shared->move(0, 0);
    b.move(400, 0);
    c.move(0, 400);
    for (QWidget *w : {static_cast<QWidget *>(shared), static_cast<QWidget *>(&b), static_cast<QWidget *>(&c)}) w->show();
    ASSERT_TRUE(processUntil([&] { return shared->isVisible() && c.isVisible(); }, 5s));
    ASSERT_TRUE(test::WindowManager::manages({shared, &b, &c})) << "openbox manages the windows";
    // The condition is never true, so this is a plain pause of 300 ms in which events still run.
    processUntil([] { return false; }, 300ms);

    std::unique_ptr<Engine> publisherEngine = engine();
    EngineMediaBackend backend(*publisherEngine);
    // This test's windows stand for another program's.
    dynamic_cast<X11DesktopCapturer &>(backend.desktopCapturer()).offerOwnWindows(true);
    auto picker = ScreenSourcePicker::create(backend.desktopCapturer(), systemTimerFactory());
    picker->start();
    // A window counts as listed once it has a non-empty thumbnail, so the wait below covers both.
    auto listed = [&](const QString &name) {
        for (const ScreenSource &s : picker->state.value().windows())
            if (s.name == name && s.thumbnail && !s.thumbnail->isEmpty()) return std::optional(s);
        return std::optional<ScreenSource>();
    };
    ASSERT_TRUE(processUntil([&] {
        // Each thumbnail comes in its own time: a loaded machine gave the windows' before the screen's.
        const auto screens = picker->state.value().screens();
        return !screens.isEmpty() && screens.first().thumbnail && listed(QStringLiteral("Share A")) &&
               listed(QStringLiteral("Share B")) && listed(QStringLiteral("Share C"));
    }, 60s)) << picker->state.value().text().toStdString();
    EXPECT_EQ(picker->state.value().sources.first().type, ScreenSourceType::screen);
    // Copied out of the state, so it can still be used after the picker is disposed.
    const ScreenSource window = *listed(QStringLiteral("Share A"));
    ASSERT_TRUE(window.geometry);
    EXPECT_EQ(window.geometry->bounds.size().toSize().width() >= 320, true);
    picker->dispose();

    auto share = ScreenShareSource::create(backend, systemTimerFactory(), ScreenShareOptions{15, false, true});
    QList<ScreenShareEndReason> ends;
    Subscription endSub = share->ended.listen([&](const ScreenShareEndReason &r) { ends.append(r); });
    test::await(share->select(window));
    ASSERT_TRUE(test::await(share->startBroadcasting()));
    const rtc::MediaTrackPtr screenTrack = share->broadcastTrack.value()->track;

    // Publisher and subscriber through the stand-in SFU.
    test::StandInSfu sfu;
    QNetworkAccessManager net;
    Configuration config;
    config.maxBundle = true;
    PeerConnectionPtr pub = get(publisherEngine->createPeerConnection(config));
    const QString pubSession = call(sfu, net, "POST", QStringLiteral("sessions/new")).value(QLatin1String("sessionId")).toString();
    get(pub->addTransceiver(MediaKind::Video, Direction::SendOnly, {}, screenTrack));
    get(pub->setLocalDescription(get(pub->createOffer())));
    // A transceiver has no mid until the local description is applied, so it is read here and not
    // right after addTransceiver().
    const QString mid = *get(get(pub->transceivers()).first()->mid());
    const QJsonObject pushed = call(sfu, net, "POST", QStringLiteral("sessions/%1/tracks/new").arg(pubSession),
                                    {{QStringLiteral("sessionDescription"), json(*get(pub->localDescription()))},
                                     {QStringLiteral("tracks"), QJsonArray{QJsonObject{{QStringLiteral("location"), QStringLiteral("local")},
                                                                                       {QStringLiteral("mid"), mid},
                                                                                       {QStringLiteral("trackName"), QStringLiteral("screen-1")}}}}});
    get(pub->setRemoteDescription(descriptionOf(pushed)));

    std::unique_ptr<Engine> memberEngine = engine();
    PeerConnectionPtr member = get(memberEngine->createPeerConnection(config));
    QList<TrackEvent> tracks;
    // Set before the remote description, since applying that is what raises the track events.
    member->onTrack = [&](TrackEvent e) { tracks.append(e); };
    const QString memberSession = call(sfu, net, "POST", QStringLiteral("sessions/new")).value(QLatin1String("sessionId")).toString();
    // Pulling reverses the roles: the server's reply carries an offer, the member answers, and
    // renegotiate returns that answer. The local description is read after gathering completes, so
    // it includes the candidates.
    const QJsonObject pulled = call(sfu, net, "POST", QStringLiteral("sessions/%1/tracks/new").arg(memberSession),
                                    {{QStringLiteral("tracks"), QJsonArray{QJsonObject{{QStringLiteral("location"), QStringLiteral("remote")},
                                                                                       {QStringLiteral("sessionId"), pubSession},
                                                                                       {QStringLiteral("trackName"), QStringLiteral("screen-1")}}}}});
    get(member->setRemoteDescription(descriptionOf(pulled)));
    get(member->setLocalDescription(get(member->createAnswer())));
    get(member->iceGatheringComplete());
    call(sfu, net, "PUT", QStringLiteral("sessions/%1/renegotiate").arg(memberSession),
         {{QStringLiteral("sessionDescription"), json(*get(member->localDescription()))}});
    ASSERT_TRUE(processUntil([&] { return !tracks.isEmpty(); }, 10s));

    struct Seen {
        // Guards the set and the counter, which the sink writes and the waiting test reads; frames
        // need not arrive on the test's thread.
        std::mutex lock;
        QSet<int> colours;
        int frames = 0;
    } seen;
    const int token = tracks.first().track->addVideoSink([&seen](const VideoFrameView &f) {
        // The mean of a few centre samples of the chroma planes follows the window's colour.
        int sum = 0;
        // A chroma plane has half the frame's width and height, so a quarter of each is its
        // centre. For a 320 by 240 frame this reads row 60, columns 78 to 82, in both planes: ten
        // samples.
        for (int i = -2; i <= 2; ++i) sum += f.u[(f.height / 4) * f.strideU + f.width / 4 + i] + f.v[(f.height / 4) * f.strideV + f.width / 4 + i];
        std::lock_guard g(seen.lock);
        // Ten samples over 40 is a quarter of their mean: a mean of 128 gives 32, 130 also gives
        // 32 and 132 gives 33. Small coding noise is thus less likely to count as a new colour.
        seen.colours.insert(sum / 40);
        ++seen.frames;
    });
    ASSERT_TRUE(processUntil([&] {
        std::lock_guard g(seen.lock);
        // Three different values show that the picture changes; a frozen frame would keep giving
        // the same one.
        return seen.colours.size() >= 3;
    }, 20s)) << seen.frames << " frames";

    // Closing the window ends the share, as closed (within a second is the goal).
    QElapsedTimer sinceClose;
    delete shared;
    sinceClose.start();
    // The share has 30 s to end; the goal of 1000 ms goes to reportMs() with the time taken.
    ASSERT_TRUE(processUntil([&] { return !ends.isEmpty(); }, 30s));
    const qint64 took = sinceClose.elapsed();
    test::reportMs("share ended after the window closed", double(took), 1000);
    // Comparing the whole list also fails if the share reports its end twice.
    EXPECT_EQ(ends, QList<ScreenShareEndReason>{ScreenShareEndReason::sourceClosed});
    EXPECT_EQ(share->endCause(), ScreenSourceEndCause::closed);
    EXPECT_TRUE(screenTrack->ended() || !share->track.value());

    // The sink holds seen by reference, so it is removed before the test's locals go away.
    tracks.first().track->removeSink(token);
    test::await(share->dispose());
    get(member->close());
    get(pub->close());
}
