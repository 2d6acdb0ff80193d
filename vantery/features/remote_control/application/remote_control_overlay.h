#pragma once

// The presenter's signs of being controlled, and the stop they can always reach: a border
// around what is shared with a banner (state, time left, stop button), and a system-wide
// stop hot key. Where the platform offers neither, the no-op stand-ins answer `supported`
// false.

#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {

struct OverlayTexts {
    QString status;
    QString stop;
    std::optional<QString> hotkey;
    std::optional<QString> timeLeft;
    bool operator==(const OverlayTexts &) const = default;
};

class RemoteControlOverlay : public QObject {
    Q_OBJECT
public:
    // `frame` in global points; a window's border goes around it, a display's inside it.
    virtual void show(quint32 borderColor, const QRectF &frame, bool isWindow, double scale,
                      const OverlayTexts &texts) = 0;
    // Only while shown; what is not given stays.
    virtual void update(std::optional<QRectF> frame, std::optional<bool> isWindow, std::optional<double> scale,
                        std::optional<OverlayTexts> texts) = 0;
    virtual void hide() = 0;
    // Whether a screen-share source id names a window of this app.
    virtual bool isOwnWindow(const QString &sourceId) = 0;
    virtual bool supported() const = 0;
    // Whether, while shown, the ring, banner and Stop are on screen with nothing over them,
    // brought back on top first if something went over.
    virtual bool onTop() = 0;

Q_SIGNALS:
    void stopPressed();
};

class RevokeHotkey : public QObject {
    Q_OBJECT
public:
    virtual bool registerHotkey() = 0;
    virtual void unregisterHotkey() = 0;
    virtual QString chordLabel() const = 0;
    virtual bool supported() const = 0;

Q_SIGNALS:
    // Only while registered.
    void pressed();
    // Only while registered: the keymap changed and no key can carry the chord any more, or
    // one can again.
    void availabilityChanged(bool available);
};

class NoopRemoteControlOverlay final : public RemoteControlOverlay {
public:
    void show(quint32, const QRectF &, bool, double, const OverlayTexts &) override {}
    void update(std::optional<QRectF>, std::optional<bool>, std::optional<double>,
                std::optional<OverlayTexts>) override {}
    void hide() override {}
    bool isOwnWindow(const QString &) override { return false; }
    bool supported() const override { return false; }
    bool onTop() override { return false; }
};

class NoopRevokeHotkey final : public RevokeHotkey {
public:
    bool registerHotkey() override { return false; }
    void unregisterHotkey() override {}
    QString chordLabel() const override { return {}; }
    bool supported() const override { return false; }
};

// The chord every screen names: the hot key's own label, else the default one.
QString remoteControlChord(const RevokeHotkey &hotkey);

extern const Provider<std::shared_ptr<RemoteControlOverlay>> remoteControlOverlayProvider;
extern const Provider<std::shared_ptr<RevokeHotkey>> revokeHotkeyProvider;

// The tray menu's "Stop remote control" entry while this device is controlled; the desktop
// shell binds it when it has a tray, and without one the entry is simply not there.
class RemoteControlTray {
public:
    using Backend = std::function<void(std::optional<QString> label, std::function<void()> onStop)>;
    void bind(Backend backend) { _backend = std::move(backend); }
    // With a label the entry shows (or takes the new label) and calls `onStop`; without, it goes.
    void setRemoteControlStop(std::optional<QString> label, std::function<void()> onStop = {}) {
        if (_backend) _backend(std::move(label), std::move(onStop));
    }

private:
    Backend _backend;
};
extern const Provider<std::shared_ptr<RemoteControlTray>> remoteControlTrayProvider;

}  // namespace vantery
