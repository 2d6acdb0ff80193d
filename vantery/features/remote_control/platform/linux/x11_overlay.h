#pragma once

// The border and banner on an X11 desktop: click-through, always-on-top frameless windows
// (the border is a ring mask, so no compositor is needed) and a banner that never takes the
// keyboard; and the stop hot key Ctrl+Alt+Super+X grabbed on the root window.

#include <QtCore/QPointer>
#include <memory>
#include <set>

#include "vantery/features/remote_control/application/remote_control_overlay.h"

class QWidget;
class QLabel;
class QPushButton;
class QTimer;

namespace vantery::remote_input {

class X11RemoteControlOverlay final : public RemoteControlOverlay {
    Q_OBJECT
public:
    X11RemoteControlOverlay();
    ~X11RemoteControlOverlay() override;
    void show(quint32 borderColor, const QRectF &frame, bool isWindow, double scale,
              const OverlayTexts &texts) override;
    void update(std::optional<QRectF> frame, std::optional<bool> isWindow, std::optional<double> scale,
                std::optional<OverlayTexts> texts) override;
    void hide() override;
    bool isOwnWindow(const QString &sourceId) override;
    bool supported() const override { return true; }
    bool onTop() override;

    // For tests: the border ring's window and the banner.
    QWidget *border() const;
    QWidget *banner() const;

    static constexpr int kThickness = 4;
    // Room left around a window for the call's own share border: the ring goes outside it,
    // so that no stacking of the two can hide the ring.
    static constexpr int kShareBorderRoom = 4;

private:
    struct State {
        quint32 color;
        QRectF frame;
        bool isWindow;
        double scale;
        OverlayTexts texts;
    };
    void place();
    void watchPresses(bool on);
    void onPresses();
    struct PressWatch;
    std::unique_ptr<PressWatch> _presses;
    std::optional<State> _current;
    QPointer<QWidget> _border;
    QPointer<QWidget> _banner;
    QPointer<QLabel> _status, _detail, _hint;
    QPointer<QPushButton> _stop;
    QTimer *_keepOnTop = nullptr;
};

class X11RevokeHotkey final : public RevokeHotkey {
    Q_OBJECT
public:
    X11RevokeHotkey();
    ~X11RevokeHotkey() override;
    bool registerHotkey() override;
    void unregisterHotkey() override;
    QString chordLabel() const override { return QStringLiteral("Ctrl+Alt+Super+X"); }
    bool supported() const override { return true; }
    bool registered() const { return _registered; }
    std::set<int> grabbedKeycodes() const;

private:
    void onEvents();
    void regrab();
    // Grabs the chord on `keycodes`, letting go of the keycodes no longer among them; false when
    // another client holds it on one.
    bool grabOn(const std::set<int> &keycodes);
    std::set<int> wantedKeycodes();
    void returnOwnX();
    struct Connection;
    std::unique_ptr<Connection> _x;
    bool _registered = false;
};

}  // namespace vantery::remote_input
