#pragma once

#include "vantery/core/providers/provider.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>

#include <functional>

class QWidget;

namespace vantery {

// The current-time function every time-dependent rule reads.
using NowFn = std::function<QDateTime()>;

// The system's current local time.
QDateTime systemNow();

// The provider of the current-time function; tests override it to fix time.
extern const Provider<NowFn> clockProvider;

// Carries a `now` function to every widget below the one it is installed on.
class AppClock : public QObject {
    Q_OBJECT
public:
    // Installs (or replaces) the clock on `host`.
    static AppClock *install(QWidget *host, NowFn now);
    // The `now` function of the nearest AppClock at or above `context`, else the system time.
    // Reading it does not subscribe the reader to later changes.
    static NowFn of(const QObject *context);

    const NowFn &now() const { return _now; }
    void setNow(NowFn now);
    // True when a new function is not the same function as the old one.
    static bool updateShouldNotify(const NowFn &oldNow, const NowFn &newNow);

private:
    explicit AppClock(NowFn now, QObject *parent) : QObject(parent), _now(std::move(now)) {}
    NowFn _now;
};

}  // namespace vantery
