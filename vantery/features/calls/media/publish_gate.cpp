/*
 * Keeps two call-state flags and, for each source, a choice and a device flag, and works out from
 * them whether a pass may be made. The setters return early when nothing changes; otherwise they
 * store first and then call changed(), so a listener that asks the gate reads the new state. A
 * pass is made on request from the state at that moment, and the gate keeps no record of it, so
 * after a change the gate has to be asked again.
 */
#include "vantery/features/calls/media/publish_gate.h"

#include <QtCore/QDebug>

namespace vantery::calls {

QString gatedMediaName(GatedMedia media) {
    return media == GatedMedia::microphone ? QStringLiteral("microphone") : QStringLiteral("camera");
}

void PublishGate::setJoined(bool joined) {
    if (_joined == joined) return;
    _joined = joined;
    changed();
}

void PublishGate::setAnswered(bool answered) {
    if (_answered == answered) return;
    _answered = answered;
    changed();
}

// The refusal comes before the comparison and leaves the choice as it was. Turning off works even
// while the device is away.
bool PublishGate::choose(GatedMedia media, bool on) {
    Choice &c = of(media);
    if (on && !c.present) return false;
    if (c.on == on) return true;
    c.on = on;
    changed();
    return true;
}

void PublishGate::setChosenDevicePresent(GatedMedia media, bool present) {
    Choice &c = of(media);
    if (c.present == present) return;
    c.present = present;
    // Remembered because the next line clears it. With the microphone on, going away sets present
    // and on to false, runs the change listeners, then the unplugged ones. Coming back sets
    // present alone, so allows() stays false until choose() turns it on.
    const bool wasOn = c.on;
    if (!present) c.on = false;
    changed();
    if (!present && wasOn) {
        for (const auto &weak : QList<std::weak_ptr<Listener>>(_listeners)) {
            if (const auto l = weak.lock(); l && l->unplugged) l->unplugged(media);
        }
    }
}

bool PublishGate::allows(GatedMedia media) const {
    const Choice &c = of(media);
    return _joined && _answered && c.on && c.present;
}

std::optional<PublishGate::Pass> PublishGate::pass(GatedMedia media) const {
    if (!allows(media)) return std::nullopt;
    return Pass(media);
}

// Asks for less than pass(): presence may be announced before anyone has answered.
std::optional<PublishGate::PresencePass> PublishGate::presencePass() const {
    if (!_joined) return std::nullopt;
    return PresencePass();
}

QString PublishGate::text() const {
    const auto one = [](const char *name, const Choice &c) {
        return QStringLiteral("%1: %2%3")
            .arg(QLatin1String(name), c.on ? QStringLiteral("on") : QStringLiteral("off"),
                 c.present ? QString() : QStringLiteral(" (away)"));
    };
    return QStringLiteral("PublishGate(%1, %2, %3, %4)")
        .arg(_joined ? QStringLiteral("joined") : QStringLiteral("not joined"),
             _answered ? QStringLiteral("answered") : QStringLiteral("not answered"), one("microphone", _microphone),
             one("camera", _camera));
}

PublishGate::Listening PublishGate::onChange(std::function<void()> fn) {
    auto l = std::make_shared<Listener>();
    l->changed = std::move(fn);
    return add(std::move(l));
}

PublishGate::Listening PublishGate::onUnplugged(std::function<void(GatedMedia)> fn) {
    auto l = std::make_shared<Listener>();
    l->unplugged = std::move(fn);
    return add(std::move(l));
}

PublishGate::Listening PublishGate::add(std::shared_ptr<Listener> listener) {
    // Handles that were let go leave expired entries, cleared out here on the next registration;
    // until then the loops skip them because lock() gives null.
    _listeners.removeIf([](const std::weak_ptr<Listener> &w) { return w.expired(); });
    _listeners.append(listener);
    return listener;
}

void PublishGate::changed() {
    qDebug().noquote() << QStringLiteral("calls: publish gate: ") + text();
    // A copy: a listener may stop listening, or listen, while this runs.
    for (const auto &weak : QList<std::weak_ptr<Listener>>(_listeners)) {
        if (const auto l = weak.lock(); l && l->changed) l->changed();
    }
}

}  // namespace vantery::calls
