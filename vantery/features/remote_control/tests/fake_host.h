/*
 * Stands in for both sides of a control session: the link delivers frames and open changes that a
 * test emits and keeps every frame sent back, while the platform logs each injected action as a
 * line of text and answers questions from plain fields. A test sets the fields, feeds the link or
 * fires a watch, then reads log, texts or sentOf. One platform object plays all its roles, so a
 * key injected through one of them changes what another query reports. The clock at the end ties
 * session time to the same fake time the test advances.
 */
#pragma once

// A host platform and an input link that record what a session does, for session tests.

#include <QtCore/QDateTime>
#include <QtCore/QStringList>
#include <functional>
#include <vector>

#include "tests/support/fake_time.h"
#include "vantery/features/remote_control/host/control_session.h"

namespace vantery::remote_input::test {

class FakeLink : public InputLink {
public:
    // Both callbacks go into the public reliable member, through which a test delivers frames to
    // the session.
    Subscription listenReliable(std::function<void(const QByteArray &)> onFrame, std::function<void()> onEnd) override {
        return reliable.listen(std::move(onFrame), std::move(onEnd));
    }
    bool hasUnreliable() const override { return true; }
    Subscription listenUnreliable(std::function<void(const QByteArray &)> onFrame) override {
        return unreliable.listen(std::move(onFrame));
    }
    bool isOpen() const override { return open; }
    bool isEnded() const override { return ended; }
    Subscription listenOpen(std::function<void(bool)> onOpen) override { return openChanges.listen(std::move(onOpen)); }
    void send(const QByteArray &frame) override { sent.push_back(frame); }

    // The field changes before the listeners run, so one that calls isOpen() from its callback
    // sees the new value.
    void setOpen(bool o) {
        open = o;
        openChanges.emit(o);
    }
    // Keeps sending order but skips frames that do not decode: with three sent and one unreadable
    // it returns two. Check sent itself when the number of frames matters.
    std::vector<WireMessage> sentMessages() const {
        std::vector<WireMessage> out;
        for (const QByteArray &f : sent) {
            DecodeResult r = decodeMessage(f);
            if (auto *d = std::get_if<Decoded>(&r)) out.push_back(d->message);
        }
        return out;
    }
    template <class M>
    std::vector<M> sentOf() const {
        std::vector<M> out;
        for (const WireMessage &m : sentMessages())
            if (auto *x = std::get_if<M>(&m)) out.push_back(*x);
        return out;
    }

    Listeners<QByteArray> reliable, unreliable;
    Listeners<bool> openChanges;
    bool open = false;
    bool ended = false;
    std::vector<QByteArray> sent;
};

// Only HostPlatform is a public base. Code outside gets at the other roles through the accessors,
// which all return this same object.
class FakePlatform : public HostPlatform, InputInjector, SurfaceResolver, LocalActivityMonitor, SecureContextProbe {
public:
    InputInjector &injector() override { return *this; }
    SurfaceResolver &surfaces() override { return *this; }
    LocalActivityMonitor &localActivity() override { return *this; }
    SecureContextProbe &secureContext() override { return *this; }
    std::optional<HostUnavailableReason> checkAvailable() override { return unavailable; }
    PeerPlatform platform() const override { return hostPlatform; }

    // nextResult is not used up: it answers every later call until a test changes it. The line is
    // logged whatever the result, so log shows attempts, not successes.
    InjectResult record(QString what) {
        log << what;
        return nextResult;
    }
    InjectResult movePointer(QPointF p, const std::set<PointerButton> &) override {
        return record(QStringLiteral("move %1,%2").arg(p.x()).arg(p.y()));
    }
    InjectResult pointerButton(QPointF p, PointerButton b, int clicks, bool down) override {
        // The comma operator throws away record's result and returns failed, whatever nextResult
        // says. Presses are not affected by failReleases.
        if (!down && failReleases)
            return record(QStringLiteral("release-failed %1").arg(codeOf(b))), InjectResult::failed;
        return record(QStringLiteral("button %1 %2 x%3 at %4,%5")
                          .arg(codeOf(b))
                          .arg(down ? "down" : "up")
                          .arg(clicks)
                          .arg(p.x())
                          .arg(p.y()));
    }
    InjectResult wheel(QPointF, int dx, int dy, WheelUnit unit) override {
        return record(QStringLiteral("wheel %1 %2 %3").arg(dx).arg(dy).arg(unit == WheelUnit::line ? "lines" : "px"));
    }
    // The usage is logged in hex without a prefix: 225 going down gives "key e1 down". A failed
    // release returns before modifiersDown is updated, so a modifier that could not be released
    // still counts as held.
    InjectResult key(std::int64_t usage, bool down, bool repeat) override {
        if (!down && failReleases)
            return record(QStringLiteral("release-failed %1").arg(usage, 0, 16)), InjectResult::failed;
        if (isModifierUsage(usage) && down) modifiersDown.insert(usage);
        if (isModifierUsage(usage) && !down) modifiersDown.erase(usage);
        return record(QStringLiteral("key %1 %2").arg(usage, 0, 16).arg(down ? (repeat ? "repeat" : "down") : "up"));
    }
    InjectResult text(const QString &t) override {
        texts << t;
        return record(QStringLiteral("text ") + t);
    }
    // Another program's grabs here are of keys with a modifier.
    bool chordTaken(std::int64_t usage) override {
        // A key in takenChords counts as taken only while some modifier is down, injected or the
        // presenter's own; pressed alone it is free.
        return takenChords.count(usage) > 0 && (!modifiersDown.empty() || presenterModifiers != 0);
    }
    // Combines the presenter's bits with those of injected keys. They are joined with OR, so a
    // modifier held on both sides appears once.
    int modifiersHeld() override {
        int m = presenterModifiers;
        for (std::int64_t k : modifiersDown) m |= modifierBitOfUsage(k);
        return m;
    }

    // The surface asked about is ignored. Clearing geometry makes every surface unresolvable and
    // leaves display 1 with an empty rectangle.
    std::optional<SurfaceGeometry> resolve(const SharedSurface &) override { return geometry; }
    QList<DisplayInfo> displays() override { return {DisplayInfo{1, geometry ? geometry->rect : QRectF(), 1, true}}; }
    bool hasKeyboardFocus(const SharedSurface &) override { return focus; }
    bool isOwnAppInFront() override { return ownAppInFront; }
    bool isOwnWindowAt(QPointF) override { return ownWindowAt; }
    bool isOnSurface(const SharedSurface &, QPointF) override { return onSurface; }
    void refreshWindows() override {}
    bool selectionIsShared(const SharedSurface &, Selection s) override { return !othersSelections.count(s); }
    Subscription watchWindow(const SharedSurface &, std::function<void()> onGone) override {
        // The callback is stored here and the returned Subscription is empty, so dropping that
        // does not remove it. It stays until destroyWindow takes it.
        windowWatches.push_back(std::move(onGone));
        return {};
    }
    Subscription watchShare(const SharedSurface &, std::function<void(ShareChange)> onChange) override {
        shareWatches.push_back(std::move(onChange));
        return {};
    }
    void shareChanged(ShareChange change) {
        for (const auto &fn : shareWatches) fn(change);
    }
    // What a destroy notice of the watched window does; the id still resolves, as when the
    // system gave it to a new window.
    void destroyWindow() {
        // The list is emptied before the calls, so each callback runs once, and one that starts a
        // new watch adds to the fresh list instead of the one being walked.
        for (const auto &gone : std::exchange(windowWatches, {})) gone();
    }

    Subscription listenActivity(std::function<void()> fn) override {
        // The int is only there because Listeners needs a value type; the wrapper drops it.
        return activity.listen([fn](const int &) { fn(); });
    }
    Subscription listenDevicesLost(std::function<void()> fn) override {
        return lost.listen([fn](const int &) { fn(); });
    }
    // Reports local input once: the first call after localNow is set returns true and clears it.
    bool checkNow() override { return std::exchange(localNow, false); }
    bool armed() override { return isArmed; }
    std::optional<BlockReason> check(InputKind kind) override {
        // Secure input blocks the keyboard alone and is tested first. With locked set too, a
        // keyboard check gives secureInput and other kinds give sessionInactive.
        if (kind == InputKind::keyboard && secureInput) return BlockReason::secureInput;
        return locked ? std::optional(BlockReason::sessionInactive) : std::nullopt;
    }

    QStringList log;
    QStringList texts;
    InjectResult nextResult = InjectResult::injected;
    bool failReleases = false;
    std::optional<HostUnavailableReason> unavailable;
    PeerPlatform hostPlatform = PeerPlatform::linuxDesktop;
    std::optional<SurfaceGeometry> geometry = SurfaceGeometry{QRectF(0, 0, 1000, 500), QSizeF(1000, 500), false};
    bool focus = true, ownAppInFront = false, ownWindowAt = false, onSurface = true;
    bool localNow = false, isArmed = true, secureInput = false, locked = false;
    Listeners<int> activity, lost;
    std::vector<std::function<void()>> windowWatches;
    std::vector<std::function<void(ShareChange)>> shareWatches;
    std::set<std::int64_t> takenChords;  // keys another program holds with the modifiers down
    std::set<std::int64_t> modifiersDown;
    int presenterModifiers = 0;  // the presenter's own keys held on the display
    std::set<Selection> othersSelections;  // owned by a program other than the shared one
};

// Both readings come from one FakeTime, so advancing it moves them together. The first is in
// microseconds made from whole milliseconds: 1500 ms reads as 1500000. The lambdas hold the shared
// pointer by value, which keeps the time alive as long as the clock.
inline SessionClock fakeClock(const std::shared_ptr<vantery::test::FakeTime> &time) {
    return {
        [time] { return time->now().toMSecsSinceEpoch() * 1000; },
        [time] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(time->now().toMSecsSinceEpoch()));
        },
        time};
}

}  // namespace vantery::remote_input::test
