/*
 * Reads WebRTC statistics reports to learn what a published video track really sends, and watches
 * a screen share until its first frames leave. The two readers are plain functions over a JSON
 * array and keep nothing between calls. The watchdog polls on a timer: follow() starts it for a
 * track, and poll() feeds the reports to framesFlowing() and adds up the time without frames. Its
 * state is shared with running polls, so a poll waiting for statistics can outlive the watchdog
 * and then find it disposed.
 */
#include "vantery/features/calls/room/publish_watchers.h"

#include <QtCore/QJsonObject>

#include <cmath>

namespace vantery::calls {

namespace {

// Accepts a number or a numeric string. The range test comes before the rounding, so infinite,
// negative or huge values do not reach the cast to int.
std::optional<int> sizeValue(const QJsonValue &v) {
    double d = 0;
    if (v.isDouble()) {
        d = v.toDouble();
    } else if (v.isString()) {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d) || d <= 0 || d > kMaxPictureSide) return std::nullopt;
    return int(std::lround(d));
}

std::optional<double> counter(const QJsonValue &v) {
    if (v.isDouble()) return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok) return d;
    }
    return std::nullopt;
}

QString textOf(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : v.isDouble() ? QString::number(v.toDouble()) : QString();
}

}  // namespace

std::optional<std::pair<int, int>> sentSizeOf(const QJsonArray &reports, const QString &trackId, const SimulcastInfo &hint) {
    // The scale of a layer, found by the position of its rid in the hint. Without an explicit
    // factor, position i means 2 to the power i: 1, 2, 4. A rid that the hint does not list has no
    // factor, and its layer is passed over.
    auto factorOf = [&hint](const QString &rid) -> std::optional<double> {
        const qsizetype i = hint.rids.indexOf(rid);
        if (i < 0) return std::nullopt;
        return hint.scaleDownBy && i < hint.scaleDownBy->size() ? (*hint.scaleDownBy)[i] : std::pow(2.0, double(i));
    };
    for (const QJsonValue &v : reports) {
        const QJsonObject src = v.toObject();
        if (textOf(src, "type") != QLatin1String("media-source") || textOf(src, "kind") != QLatin1String("video") ||
            textOf(src, "trackIdentifier") != trackId)
            continue;
        const QString sourceId = textOf(src, "id");
        std::optional<std::pair<double, std::pair<int, int>>> best, largest;
        for (const QJsonValue &ov : reports) {
            const QJsonObject o = ov.toObject();
            if (textOf(o, "type") != QLatin1String("outbound-rtp") || textOf(o, "mediaSourceId") != sourceId) continue;
            // Only an explicit false excludes a layer; a report without the field counts as
            // active.
            if (o.value(QLatin1String("active")) == QJsonValue(false)) continue;
            const std::optional<double> f = factorOf(textOf(o, "rid"));
            const std::optional<int> fw = sizeValue(o.value(QLatin1String("frameWidth")));
            const std::optional<int> fh = sizeValue(o.value(QLatin1String("frameHeight")));
            if (!f || !fw || !fh) continue;
            // Taken before the bandwidth test, so a layer that is held back can still show below
            // which way the picture is turned.
            if (!largest || *f > largest->first) largest = {*f, {*fw, *fh}};
            if (textOf(o, "qualityLimitationReason") == QLatin1String("bandwidth")) continue;
            if (!best || *f < best->first) best = {*f, {*fw, *fh}};
        }
        if (best) {
            // Scaling the layer back up gives the full size: 640x360 at factor 2 is 1280x720.
            return std::pair{int(std::lround(best->second.first * best->first)), int(std::lround(best->second.second * best->first))};
        }
        const std::optional<int> sw = sizeValue(src.value(QLatin1String("width")));
        const std::optional<int> sh = sizeValue(src.value(QLatin1String("height")));
        if (!sw || !sh) continue;
        if (largest) {
            const auto [lw, lh] = largest->second;
            // The source may be reported unturned while the layers are sent turned. A source of
            // 1280x720 with a layer of 180x320 gives 720x1280. Square pictures tell nothing about
            // the turn and are left alone.
            if (lw != lh && *sw != *sh && ((lw > lh) != (*sw > *sh))) return std::pair{*sh, *sw};
        }
        return std::pair{*sw, *sh};
    }
    return std::nullopt;
}

std::optional<bool> framesFlowing(const QJsonArray &reports, const QString &trackId, const std::optional<QString> &mid) {
    bool matched = false;
    for (const QJsonValue &v : reports) {
        const QJsonObject r = v.toObject();
        const QString type = textOf(r, "type");
        QList<const char *> keys;
        // The source is matched by track id and the sender by mid. Without a mid, before one is
        // known, just the source can match.
        if (type == QLatin1String("media-source") && textOf(r, "trackIdentifier") == trackId) {
            keys = {"frames", "framesPerSecond"};
        } else if (type == QLatin1String("outbound-rtp") && mid && textOf(r, "mid") == *mid) {
            keys = {"framesEncoded", "framesSent"};
        } else {
            continue;
        }
        matched = true;
        for (const char *k : keys) {
            // One counter above zero settles it, whatever the other reports say.
            if (const std::optional<double> c = counter(r.value(QLatin1String(k))); c && *c > 0) return true;
        }
    }
    if (matched) return false;
    return std::nullopt;
}

// Held by a shared pointer: the watchdog owns it, a running poll keeps it alive, and the timer
// callback refers to it weakly.
struct ScreenShareWatchdog::State {
    std::shared_ptr<TimerFactory> timers;
    std::chrono::milliseconds limit, interval;
    Hooks hooks;
    rtc::MediaTrackPtr track;
    std::unique_ptr<Timer> timer;
    std::chrono::milliseconds stalled{0};
    bool polling = false;
    bool disposed = false;
};

ScreenShareWatchdog::ScreenShareWatchdog(std::shared_ptr<TimerFactory> timers, std::chrono::milliseconds limit,
                                         std::chrono::milliseconds interval, Hooks hooks)
    : _state(std::make_shared<State>()) {
    _state->timers = std::move(timers);
    _state->limit = limit;
    _state->interval = interval;
    _state->hooks = std::move(hooks);
}

ScreenShareWatchdog::~ScreenShareWatchdog() { dispose(); }

bool ScreenShareWatchdog::disposed() const { return _state->disposed; }

void ScreenShareWatchdog::dispose() {
    _state->disposed = true;
    _state->timer.reset();
}

void ScreenShareWatchdog::follow(rtc::MediaTrackPtr track) {
    // Following the same track again must not restart the count or revive a timer that has done
    // its work.
    if (track == _state->track) return;
    _state->timer.reset();
    _state->track = std::move(track);
    _state->stalled = std::chrono::milliseconds(0);
    if (!_state->track || _state->disposed) return;
    std::weak_ptr<State> weak = _state;
    // The weak reference keeps the timer, which the state owns, from keeping that state alive in a
    // circle.
    _state->timer = _state->timers->periodic(_state->interval, [weak] {
        if (std::shared_ptr<State> s = weak.lock()) poll(s);
    });
}

QCoro::Task<void> ScreenShareWatchdog::poll(std::shared_ptr<State> s) {
    // Statistics can take longer than one interval; without this test slow polls would overlap and
    // count the same time twice.
    if (s->polling || s->disposed) co_return;
    if (!s->hooks.stillOn()) {
        s->disposed = true;
        s->timer.reset();
        co_return;
    }
    // Ticks skipped here add nothing to the stalled time.
    if (!s->hooks.mayCheck()) co_return;
    s->polling = true;
    const rtc::MediaTrackPtr track = s->track;
    std::optional<bool> flowing;
    try {
        QCoro::Task<QJsonArray> reading = s->hooks.stats();
        const QJsonArray reports = co_await std::move(reading);
        flowing = framesFlowing(reports, track ? track->id() : QString(), s->hooks.mid());
    } catch (...) {
        flowing.reset();  // unknown
    }
    s->polling = false;
    // The track may have changed during the wait, and this answer would then be about the old one.
    // An unknown answer counts neither for nor against the share.
    if (s->disposed || s->track != track || !flowing) co_return;
    if (*flowing) {
        s->timer.reset();  // this track is good for the rest of its life
        co_return;
    }
    // Counts intervals of polls that saw no frame, not wall time. With an interval of 1 s and a
    // limit of 5 s, the fifth such poll reports the stall.
    s->stalled += s->interval;
    if (s->stalled >= s->limit) {
        // Stopped before the report, so a stall is reported once for the followed track.
        s->timer.reset();
        s->hooks.onStalled();
    }
}

}  // namespace vantery::calls
