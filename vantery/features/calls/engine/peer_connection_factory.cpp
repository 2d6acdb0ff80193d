/*
 * Builds native peer connections from JSON configuration maps, either for a session under a time
 * limit or ahead of time as a warm-up. Both paths go through createNativeWebrtcPeerConnection,
 * which translates the map, awaits the engine and attaches the adapter. A session creation races a
 * timer over a shared state in which the first to set `settled` decides the outcome. The warm-up
 * keeps one process-wide state, and its generation number tells a running creation whether it was
 * released in the meantime. The flags and that state have no lock, so this code relies on its
 * callbacks and resumptions not running concurrently.
 */
#include "vantery/features/calls/engine/peer_connection_factory.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QPromise>
#include <QCoroFuture>

namespace vantery::calls {

using namespace std::chrono_literals;

QJsonObject sessionConfiguration(const QJsonArray &iceServers) {
    return QJsonObject{{QStringLiteral("iceServers"), iceServers},
                       {QStringLiteral("bundlePolicy"), QStringLiteral("max-bundle")},
                       {QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}};
}

// Without a bundlePolicy key, rtcConfiguration leaves maxBundle false for this connection.
QJsonObject warmupConfiguration() {
    return QJsonObject{{QStringLiteral("iceServers"), QJsonArray{}},
                       {QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}};
}

QJsonObject platformConfiguration(const QJsonObject &configuration) { return configuration; }

rtc::Configuration rtcConfiguration(const QJsonObject &configuration) {
    rtc::Configuration out;
    // A camera joins with a key frame of 720p: from the library's 300 kbit/s it is paced out over
    // a few hundred milliseconds before anything shows; the estimate soon follows the network.
    out.startBitrateBps = kCallStartBitrateBps;
    // The room waits 5 s of disconnection before it replaces the session; counting starts when the
    // service stops answering, not some 5 s later.
    out.unansweredLimitMs = kCallUnansweredLimitMs;
    out.maxBundle = configuration.value(QLatin1String("bundlePolicy")).toString() == QLatin1String("max-bundle");
    // A missing "iceServers" key reads as an empty array, so the loop simply doesn't run.
    for (const QJsonValue &v : configuration.value(QLatin1String("iceServers")).toArray()) {
        const QJsonObject o = v.toObject();
        rtc::IceServer server;
        const QJsonValue urls = o.value(QLatin1String("urls"));
        // "urls" may be one string or an array. A string yields an empty array in the loop below,
        // so it is added just once; ["a", "b"] adds two.
        if (urls.isString()) server.urls << urls.toString();
        for (const QJsonValue &u : urls.toArray()) server.urls << u.toString();
        server.username = o.value(QLatin1String("username")).toString();
        server.credential = o.value(QLatin1String("credential")).toString();
        // An entry that gave no URL is dropped, even if it carries credentials.
        if (!server.urls.isEmpty()) out.iceServers.append(server);
    }
    return out;
}

// The engine is held by reference across the await, so it must outlive the creation. The map and
// the timer factory are owned by the coroutine frame.
QCoro::Task<std::shared_ptr<NativeWebrtcPeerConnection>> createNativeWebrtcPeerConnection(
    rtc::Engine &engine, QJsonObject configuration, std::shared_ptr<TimerFactory> timers) {
    const rtc::Configuration native_ = rtcConfiguration(platformConfiguration(configuration));
    QFuture<rtc::PeerConnectionPtr> creating = engine.createPeerConnection(native_);
    rtc::PeerConnectionPtr native = co_await creating;
    auto pc = std::make_shared<NativeWebrtcPeerConnection>(engine, std::move(native), std::move(timers));
    pc->attach();
    co_return pc;
}

namespace {

// Shared by the creation and its timer, so that whichever loses can still read `settled` after the
// waiting caller has gone.
struct CreationRace {
    std::shared_ptr<QPromise<void>> done = std::make_shared<QPromise<void>>();
    bool settled = false;
    bool timedOut = false;
    std::shared_ptr<NativeWebrtcPeerConnection> pc;
    std::exception_ptr error;
};

// Callers may drop the returned task: the by-value pointer keeps the connection alive in the
// coroutine frame until closing ends, and no failure gets out.
QCoro::Task<void> closeQuietly(std::shared_ptr<NativeWebrtcPeerConnection> pc) {
    try {
        QCoro::Task<void> closing = pc->close();
        co_await std::move(closing);
    } catch (...) {
    }
}

QCoro::Task<void> runCreation(rtc::Engine &engine, QJsonObject configuration, std::shared_ptr<TimerFactory> timers,
                              std::shared_ptr<CreationRace> race) {
    try {
        QCoro::Task<std::shared_ptr<NativeWebrtcPeerConnection>> creating =
            createNativeWebrtcPeerConnection(engine, configuration, timers);
        auto pc = co_await std::move(creating);
        if (race->settled) {
            closeQuietly(pc);  // the connect gave up on it
            co_return;
        }
        race->settled = true;
        race->pc = std::move(pc);
    } catch (...) {
        if (race->settled) co_return;
        race->settled = true;
        race->error = std::current_exception();
    }
    // Reached just by the winner, with either `pc` or `error` set; the late paths return earlier,
    // so the promise isn't finished twice.
    race->done->finish();
}

}  // namespace

QCoro::Task<std::shared_ptr<NativeWebrtcPeerConnection>> createSessionPeerConnection(
    rtc::Engine &engine, QJsonArray iceServers, std::shared_ptr<TimerFactory> timers, std::chrono::milliseconds limit) {
    auto race = std::make_shared<CreationRace>();
    race->done->start();
    // The task is dropped on purpose, as a QCoro task starts at once and runs on by itself. With a
    // 60000 ms limit and a creation that takes 61 s, the timer settles the race at 60 s and the
    // caller gets the time-out error; at 61 s runCreation finds `settled` true and closes the
    // connection.
    runCreation(engine, sessionConfiguration(iceServers), timers, race);
    std::unique_ptr<Timer> timer = timers->oneShot(limit, [race] {
        if (race->settled) return;
        race->settled = true;
        race->timedOut = true;
        race->done->finish();
    });
    QFuture<void> settled = race->done->future();
    co_await settled;
    if (race->timedOut) throw PeerConnectionTimeoutError();
    if (race->error) std::rethrow_exception(race->error);
    co_return race->pc;
}

namespace {

// `warmup` stays set after a success, so later warm() calls share it. `connection` is filled only
// once the creation has succeeded.
struct WarmupState {
    std::optional<QFuture<void>> warmup;
    std::shared_ptr<NativeWebrtcPeerConnection> connection;
    int generation = 0;
};

WarmupState &warmupState() {
    static WarmupState s;
    return s;
}

QCoro::Task<void> runWarm(rtc::Engine &engine, std::shared_ptr<TimerFactory> timers, int generation,
                          std::shared_ptr<QPromise<void>> promise) {
    WarmupState &s = warmupState();  // await-safe: the process's one warm-up state (a function's static)
    try {
        const QJsonObject configuration = warmupConfiguration();
        QCoro::Task<std::shared_ptr<NativeWebrtcPeerConnection>> creating =
            createNativeWebrtcPeerConnection(engine, configuration, timers);
        auto pc = co_await std::move(creating);
        // If warm() started at generation 0 and release() has since raised it to 1, the new
        // connection belongs to nobody and is closed instead of stored.
        if (s.generation == generation) {
            s.connection = pc;
        } else {
            closeQuietly(pc);  // released meanwhile
        }
    } catch (...) {
        RealtimeLog::warning(QStringLiteral("prewarm failed"), std::current_exception());
        // Clearing lets a later warm() try again. The check keeps an outdated failure from erasing
        // the future of a newer warm-up.
        if (s.generation == generation) s.warmup.reset();
    }
    // Finishes after a failure too, so waiters are let go and the future carries no error.
    promise->finish();
}

}  // namespace

QFuture<void> PeerConnectionWarmup::warm(rtc::Engine &engine, std::shared_ptr<TimerFactory> timers) {
    WarmupState &s = warmupState();
    if (s.warmup) return *s.warmup;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    s.warmup = promise->future();
    // Copied before runWarm starts: a creation that fails without suspending resets s.warmup, and
    // reading it afterwards would dereference an empty optional.
    QFuture<void> future = *s.warmup;
    runWarm(engine, std::move(timers), s.generation, promise);
    return future;
}

QCoro::Task<void> PeerConnectionWarmup::whenDone(std::shared_ptr<TimerFactory> timers) {
    WarmupState &s = warmupState();
    if (!s.warmup || s.warmup->isFinished()) co_return;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto settled = std::make_shared<bool>(false);
    std::unique_ptr<Timer> timer = timers->oneShot(60s, [done, settled] {
        // Timer and watcher share this flag; the first to flip it finishes the promise and the
        // other does nothing.
        if (std::exchange(*settled, true)) return;
        done->finish();
    });
    // A future keeps one continuation only: a second waiter's `then` would drop the first's,
    // which then waited out the limit. A watcher each.
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &watcher, [done, settled] {
        if (std::exchange(*settled, true)) return;
        done->finish();
    });
    // Set after connecting, so that the finished signal of a future that completes at this moment
    // isn't missed.
    watcher.setFuture(*s.warmup);
    QFuture<void> finished = done->future();
    co_await finished;
}

QCoro::Task<void> PeerConnectionWarmup::release() {
    WarmupState &s = warmupState();
    // Raised before anything is awaited, so a creation still under way sees the mismatch. Its
    // promise is finished all the same, which frees those already waiting.
    s.generation++;
    s.warmup.reset();
    // Taken out of the state before the await, so a second release() or a warm() during the
    // closing doesn't meet a connection that is on its way out.
    if (auto pc = std::exchange(s.connection, nullptr)) {
        QCoro::Task<void> closing = closeQuietly(pc);
        co_await std::move(closing);
    }
}

// False while a warm-up is still running, as well as after a failure or a release.
bool PeerConnectionWarmup::warmed() { return warmupState().connection != nullptr; }

}  // namespace vantery::calls
