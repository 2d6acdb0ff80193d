/*
 * Turns Qt's application states into AppLifecycleState values and passes them to listeners through
 * stateChanged. QtAppLifecycleSource stores each state before it emits, so a listener that calls
 * current() sees the state it was just told. appLifecycleSource() creates that source on first
 * use, unless setAppLifecycleSource() has put another in the slot.
 */
#include "vantery/core/supabase/app_lifecycle.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>

namespace vantery {

std::function<void()> AppLifecycleSource::listen(std::function<void(AppLifecycleState)> onChange) {
    // The source is also the context object, so destroying it drops the listener.
    auto connection = connect(this, &AppLifecycleSource::stateChanged, this,
                              [cb = std::move(onChange)](AppLifecycleState s) { cb(s); });
    return [connection] { QObject::disconnect(connection); };
}

namespace {
std::optional<AppLifecycleState> fromQt(Qt::ApplicationState s) {
    switch (s) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // A value outside the four cases gives none, and the caller then neither stores nor emits.
    return std::nullopt;
}
}  // namespace

QtAppLifecycleSource::QtAppLifecycleSource(QObject *parent) : AppLifecycleSource(parent) {
    // Without a QGuiApplication the cast gives null, and this source never reports a state.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (auto state = fromQt(s)) {
                _current = state;
                Q_EMIT stateChanged(*state);
            }
        });
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            _current = AppLifecycleState::detached;
            Q_EMIT stateChanged(AppLifecycleState::detached);
        });
    }
}

namespace {
AppLifecycleSource *&sourceSlot() {
    static AppLifecycleSource *source = nullptr;
    return source;
}
}  // namespace

AppLifecycleSource &appLifecycleSource() {
    if (!sourceSlot()) {
        sourceSlot() = new QtAppLifecycleSource(QCoreApplication::instance());
    }
    return *sourceSlot();
}

void setAppLifecycleSource(AppLifecycleSource *source) { sourceSlot() = source; }

}  // namespace vantery
