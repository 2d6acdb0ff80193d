#pragma once

// Remote control on the call screen: the viewer's request button and stage bar over the shared
// screen with the input capture on the picture, and the presenter's consent dialog and bar.

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <set>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/remote_control/application/remote_control_controller.h"

class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace vantery {
class LocalNotifier;
class ProviderContainer;
}

namespace vantery::calls {
class InCallView;
class ScreenStage;
}  // namespace vantery::calls

namespace vantery::remote_control {

class RemoteControlConsentDialog;

// Where a picture of `surface` sits, fitted whole into `area`.
QRectF letterboxed(const QSizeF &surface, const QRectF &area);

// The viewer's hands on the shared picture: pointer, wheel and keyboard to the viewer session.
class RemoteControlCapture : public QWidget {
    Q_OBJECT
public:
    explicit RemoteControlCapture(QWidget *stage);
    void setViewer(remote_input::RemoteInputViewer *viewer, bool keyboard, KeyboardMode mode = KeyboardMode::automatic);
    KeyboardMode mode() const { return _mode; }
    remote_input::RemoteInputViewer *viewer() const { return _viewer; }

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::optional<QPointF> unitAt(QPointF pos, bool clamp) const;
    void flushWheel();
    void releaseEverything();
    void liftCommandModifiers();
    void pressHeldModifiers(Qt::KeyboardModifiers mods);

    remote_input::RemoteInputViewer *_viewer = nullptr;
    bool _keyboard = true;
    KeyboardMode _mode = KeyboardMode::automatic;
    std::set<Qt::MouseButton> _suppressed;
    std::set<Qt::MouseButton> _pressed;
    std::set<std::int64_t> _keysDown;
    QPointF _lastPress;
    QElapsedTimer _sinceLastPress;
    Qt::MouseButton _lastButton = Qt::NoButton;
    int _clickCount = 0;
    QPointF _wheelPixels, _wheelAt;
    QTimer *_wheelTimer;
};

class RemoteControlCallPanel : public QWidget {
    Q_OBJECT
public:
    RemoteControlCallPanel(calls::InCallView &view, std::shared_ptr<RemoteControlController> controller,
                           std::shared_ptr<RevokeHotkey> hotkey);
    ~RemoteControlCallPanel() override;
    RemoteControlController *controller() const { return _controller.get(); }
    // The desktop's parts: the tray's stop entry and the notifier of a consent asked in the background.
    void setDesktop(std::shared_ptr<RemoteControlTray> tray, std::shared_ptr<LocalNotifier> notifier);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place();
    // Isolated: every use puts the name inside the app's words.
    QString nameOf(const QString &userIdOrParticipant) const;
    std::optional<MemberProfile> memberOf(const QString &userIdOrParticipant) const;
    void onViewerEnded(const ViewerState &ended);
    void onPresenterEnded(const PresenterState &ended);
    void refreshMenus(const ViewerState &v);
    void refreshTray(bool controlled);
    void notifyConsent(const RemoteControlGrant &grant);
    void clearConsentNotification();

    calls::InCallView &_view;
    std::shared_ptr<RemoteControlController> _controller;
    std::shared_ptr<RevokeHotkey> _hotkey;
    QPointer<RemoteControlCapture> _capture;
    QPointer<QWidget> _picture;  // the stage's shared picture, watched for its size and place
    QPointer<RemoteControlConsentDialog> _consent;
    QLabel *_status;
    QLabel *_notice;
    QLabel *_other;  // who else controls the screen on the stage
    QPushButton *_request, *_cancel, *_viewerStop, *_presenterStop;
    QPushButton *_keyboardMenu, *_sendKeys;
    QList<RemoteShortcut> _shortcuts;  // what the Send keys menu holds now
    QTimer *_tick;
    QString _noticeFor;  // the participant the notice speaks of
    std::shared_ptr<RemoteControlTray> _tray;
    bool _trayShown = false;
    std::shared_ptr<LocalNotifier> _notifier;
    QString _notificationTag;
};

// The tag of the notification that asks for consent to `grantId`.
QString remoteControlNotificationTag(const QString &grantId);

// Puts remote control into every joined call's view.
void installRemoteControlInCalls(ProviderContainer &container);

}  // namespace vantery::remote_control
