#include "vantery/core/models/time/local_offset.h"

#include <QtCore/QHash>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vantery {

namespace {

constexpr qint64 kHourMs = 3'600'000;

qint64 hourOf(qint64 ms) { return ms >= 0 ? ms / kHourMs : (ms - (kHourMs - 1)) / kHourMs; }

int systemOffsetAt(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc(); }

qint64 systemNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

std::atomic<qint64 (*)()> nowMs{&systemNowMs};

struct Offsets {
    std::mutex mutex;
    QHash<qint64, int> byHour;  // offset valid through the whole hour
    qint64 filledInHour = 0;    // the clock's hour when the entries were asked
    std::string tz;             // TZ when the entries were asked
    bool tzSet = false;
};

Offsets &offsets() {
    static Offsets o;
    return o;
}

// Empties the table when the clock has entered another hour or TZ no longer reads the same.
// Under the mutex.
void dropIfStale(Offsets &o) {
    const qint64 nowHour = hourOf(nowMs.load()());
    const char *tz = std::getenv("TZ");
    const bool tzSet = tz != nullptr;
    if (nowHour == o.filledInHour && tzSet == o.tzSet && (!tzSet || o.tz == tz)) return;
    o.byHour.clear();
    o.filledInHour = nowHour;
    o.tzSet = tzSet;
    o.tz = tzSet ? tz : "";
}

}  // namespace

namespace {

int offsetAtMs(qint64 ms) {
    const qint64 hour = hourOf(ms);
    Offsets &o = offsets();
    {
        std::lock_guard lock(o.mutex);
        dropIfStale(o);
        if (const auto it = o.byHour.constFind(hour); it != o.byHour.constEnd()) return *it;
    }
    // Asked outside the lock: the system's answer is the slow part.
    const qint64 start = hour * kHourMs;
    const int first = systemOffsetAt(start);
    const int last = systemOffsetAt(start + kHourMs - 1);
    // A change inside this hour (zones whose changes fall on half hours): not one answer for
    // the hour, ask for this time alone.
    if (first != last) return systemOffsetAt(ms);
    std::lock_guard lock(o.mutex);
    if (o.byHour.size() > 8192) o.byHour.clear();
    o.byHour.insert(hour, first);
    return first;
}

}  // namespace

// A time already in local time keeps its own reading: reaching its instant would ask the
// system again.
int localOffsetAt(const QDateTime &t) {
    if (t.timeSpec() == Qt::LocalTime) return t.offsetFromUtc();
    return offsetAtMs(t.toMSecsSinceEpoch());
}

QDateTime toLocalWall(const QDateTime &t) {
    if (!t.isValid() || t.timeSpec() == Qt::LocalTime) return t.toLocalTime();
    const qint64 ms = t.toMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offsetAtMs(ms));
}

QDate localDateOf(const QDateTime &t) {
    if (!t.isValid()) return {};
    if (t.timeSpec() == Qt::LocalTime) return t.date();
    const qint64 ms = t.toMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(ms + qint64(offsetAtMs(ms)) * 1000, Qt::UTC).date();
}

void forgetLocalOffsets() {
    Offsets &o = offsets();
    std::lock_guard lock(o.mutex);
    o.byHour.clear();
}

void setLocalOffsetClock(qint64 (*now)()) { nowMs.store(now ? now : &systemNowMs); }

}  // namespace vantery
