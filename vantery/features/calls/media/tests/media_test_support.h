/*
 * Replaces the capture platform in tests with objects whose answers the test sets beforehand.
 * FakeBackend records each capture request, then awaits whatever future its replaceable answer
 * function returns, so a test can answer at once, fail, or hold the request open with Pending. The
 * streams it returns by default carry FakeTrack objects, which remember being stopped and pass
 * hand-made frames to their sinks. Counters and lists are public and are read or changed directly
 * between steps.
 */
#pragma once

#include <QtCore/QPromise>
#include <QtCore/QUuid>
#include <QCoroFuture>
#include <QCoroTimer>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/calls/media/constraints.h"
#include "vantery/features/calls/media/media_capture_backend.h"

namespace vantery::calls::test {

class FakeTrack final : public rtc::MediaTrack {
public:
    explicit FakeTrack(rtc::MediaKind kind) : _kind(kind), _id(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}
    rtc::MediaKind kind() const override { return _kind; }
    QString id() const override { return _id; }
    bool enabled() const override { return true; }
    void setEnabled(bool) override {}
    // Mirrors the flag set by stop(), so a test can also end a track by setting that flag itself.
    bool ended() const override { return stopped; }
    int addVideoSink(rtc::VideoSink sink) override {
        sinks.append(std::move(sink));
        // The token is the sink's index in the list, so the first sink gets 0.
        return int(sinks.size()) - 1;
    }
    // No audio is delivered; removeSink() ignores the -1 because it accepts only tokens from 0 up.
    int addAudioSink(rtc::AudioSink) override { return -1; }
    void removeSink(int token) override {
        // The slot is emptied, not erased, so the tokens of later sinks keep pointing at their own
        // entries; pushFrame() skips empty slots.
        if (token >= 0 && token < sinks.size()) sinks[token] = {};
    }
    void stop() override { stopped = true; }
    // Sends one grey frame of the given size to every sink.
    void pushFrame(int w, int h, uint8_t luma = 128) {
        std::vector<uint8_t> y(size_t(w * h), luma), u(size_t((w / 2) * (h / 2)), 128), v(u);
        // The view points into the local vectors, so a sink must copy whatever it keeps after
        // returning. A 4×2 frame has 8 luma bytes and 2 bytes in each chroma plane.
        rtc::VideoFrameView f{w, h, 0, 0, y.data(), u.data(), v.data(), w, w / 2, w / 2};
        for (const auto &s : sinks)
            if (s) s(f);
    }
    bool stopped = false;
    QList<rtc::VideoSink> sinks;

private:
    rtc::MediaKind _kind;
    QString _id;
};

inline MediaStreamPtr streamOf(std::initializer_list<rtc::MediaKind> kinds, const QString &deviceId = {}) {
    auto s = std::make_shared<MediaStream>();
    for (rtc::MediaKind k : kinds) {
        auto t = std::make_shared<FakeTrack>(k);
        s->tracks.append(t);
        // All tracks of the stream share the one device id; with an empty id the map stays empty.
        if (!deviceId.isEmpty()) s->deviceIds.insert(t->id(), deviceId);
    }
    return s;
}

// True only when every track has been stopped, and also for a stream without tracks. The cast
// requires that the tracks are FakeTrack, as those from streamOf() are.
inline bool stopped(const MediaStreamPtr &s) {
    for (const auto &t : s->tracks)
        if (!static_cast<FakeTrack *>(t.get())->stopped) return false;
    return true;
}

inline MediaDevice device(MediaDeviceKind kind, const QString &id, const QString &label) {
    MediaDevice d;
    d.kind = kind;
    d.deviceId = id;
    d.label = label;
    return d;
}

// A pending platform answer that the test completes.
struct Pending {
    // Shared, so copies of a Pending complete the same request.
    std::shared_ptr<QPromise<MediaStreamPtr>> promise = std::make_shared<QPromise<MediaStreamPtr>>();
    Pending() { promise->start(); }
    void resolve(MediaStreamPtr s) {
        promise->addResult(s);
        promise->finish();
    }
    void reject(std::exception_ptr e) {
        promise->setException(e);
        promise->finish();
    }
};

class FakeDesktopCapturer final : public DesktopCapturer {
public:
    QCoro::Task<QList<ScreenSource>> getSources(QSet<ScreenSourceType>, std::optional<QSize> size) override {
        ++listings;
        lastSize = size;
        // A failing listing still counts in listings. With failListings at 2, the next two calls
        // throw into their tasks and the third returns the sources.
        if (failListings > 0) {
            --failListings;
            throw std::runtime_error("listing failed");
        }
        QList<ScreenSource> copy = sources;  // g++ 12 moves a member named in co_return
        co_return copy;
    }
    QCoro::Task<void> updateSources(QSet<ScreenSourceType>, bool) override {
        ++updates;
        co_return;
    }
    std::optional<ScreenSourceEndCause> endCauseOf(const ScreenSource &s) override {
        // A source counts as closed as soon as its id has no geometry, even if it is still in
        // sources; a test must fill both.
        return geometries.contains(s.id) ? std::nullopt : std::optional(ScreenSourceEndCause::closed);
    }
    std::optional<ScreenGeometry> geometryOf(const ScreenSource &s) override {
        ++geometryReads;
        if (!geometries.contains(s.id)) return std::nullopt;
        return geometries.value(s.id);
    }
    QList<ScreenSource> sources;
    QHash<QString, ScreenGeometry> geometries;
    int listings = 0, updates = 0, geometryReads = 0, failListings = 0;
    std::optional<QSize> lastSize;
};

class FakeBackend final : public MediaCaptureBackend {
public:
    using Answer = std::function<QFuture<MediaStreamPtr>(const QJsonObject &)>;

    QCoro::Task<MediaStreamPtr> getUserMedia(QJsonObject constraints) override {
        // Recorded before the answer is asked for, so failed and unanswered requests are listed
        // too.
        requests.append(constraints);
        QFuture<MediaStreamPtr> f = userMedia(constraints);
        MediaStreamPtr s = co_await f;
        co_return s;
    }
    QCoro::Task<MediaStreamPtr> getDisplayMedia(QJsonObject constraints) override {
        displayRequests.append(constraints);
        QFuture<MediaStreamPtr> f = displayMedia(constraints);
        MediaStreamPtr s = co_await f;
        co_return s;
    }
    QCoro::Task<QList<MediaDevice>> enumerateDevices() override {
        ++enumerations;
        QCoro::Task<void> later = QCoro::sleepFor(std::chrono::milliseconds(0));  // platforms answer later
        co_await std::move(later);
        // Checked before the failure count: a held enumeration uses up a failure only once the
        // promise is finished.
        if (enumerateHang) {
            QFuture<void> never = enumerateHang->future();
            co_await never;
        }
        if (failEnumerations > 0) {
            --failEnumerations;
            throw std::runtime_error("the devices cannot be listed");
        }
        QList<MediaDevice> copy = devices;  // g++ 12 moves a member named in co_return
        co_return copy;
    }
    Subscription watchDeviceChanges(std::function<void()> fn) override { return changes.listen([fn](const int &) { fn(); }); }
    DesktopCapturer &desktopCapturer() override { return desktop; }
    bool usesSystemPicker() const override { return systemPicker; }

    static QFuture<MediaStreamPtr> ready(MediaStreamPtr s) { return QtFuture::makeReadyFuture(s); }
    static QFuture<MediaStreamPtr> failing(std::exception_ptr e) {
        QPromise<MediaStreamPtr> p;
        p.start();
        p.setException(e);
        // Finished before the local promise is destroyed, since a QPromise destroyed unfinished
        // cancels its future.
        p.finish();
        return p.future();
    }

    // The default ignores the constraints and gives one video track even when audio was asked for.
    Answer userMedia = [](const QJsonObject &) { return ready(streamOf({rtc::MediaKind::Video})); };
    Answer displayMedia = [](const QJsonObject &) { return ready(streamOf({rtc::MediaKind::Video})); };
    QList<MediaDevice> devices;
    std::shared_ptr<QPromise<void>> enumerateHang;
    QList<QJsonObject> requests, displayRequests;
    int enumerations = 0;
    int failEnumerations = 0;  // the next ones fail
    bool systemPicker = false;  // the desktop's picker chooses (Wayland)
    Broadcast<int> changes;
    FakeDesktopCapturer desktop;
};

inline QString requestedId(const QJsonObject &c) {
    // Video wins when its constraints are an object; with "video": true or no video at all, the
    // audio section is read. The result is empty when no source id is selected.
    const QString section = c.value(QStringLiteral("video")).isObject() ? QStringLiteral("video") : QStringLiteral("audio");
    return selectedSourceId(c.value(section)).value_or(QString());
}

}  // namespace vantery::calls::test
