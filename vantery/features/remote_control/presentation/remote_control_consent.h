#pragma once

// The presenter's answer to one request for control: for how long, with or without the keyboard,
// or not at all. No button is default: Enter does nothing, focus rests on "Don't allow", and
// Allow arms only 750 ms after the dialog opens, a new request shows, or the window comes back
// to the front, so typing that was meant for something else cannot allow control.

#include <QtWidgets/QDialog>

#include <functional>

#include "vantery/features/remote_control/application/remote_control_controller.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/remote_control/host/host_types.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vantery {
class AppLocalizations;
}

namespace vantery::remote_control {

class RemoteControlConsentDialog : public QDialog {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &grantId, bool allowKeyboard, int minutes)> allow;
        std::function<void(const QString &grantId)> deny;
    };
    static constexpr int kArmMs = 750;

    // `limitations`: what this host cannot control or prevent, listed under two closed sections.
    RemoteControlConsentDialog(Actions actions, QWidget *parent = nullptr,
                               QList<remote_input::HostLimitation> limitations = remote_input::linuxHostLimitations());
    static QString limitationText(const AppLocalizations &t, remote_input::HostLimitation l);
    // What went wrong, in words: `name` is whose sharing a wrong state speaks of.
    static QString errorText(const AppLocalizations &t, ErrorKind kind, const QString &name);
    // The presenter state to show, with the controller's name and whether a window is shared.
    void setState(const PresenterState &state, const QString &controllerName, bool sharesWindow,
                  const QString &chord, qint64 requestLifetimeMs, const QString &presenterName = {},
                  const std::optional<MemberProfile> &controller = std::nullopt);
    bool armed() const { return _armed; }
    const QString &grantId() const { return _grantId; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    struct Section {
        QWidget *box = nullptr;
        QToolButton *header = nullptr;
        QLabel *list = nullptr;
    };
    Section makeSection(QVBoxLayout *into, const char *prefix, bool gaps);
    static void fillSection(Section &section, const QString &subtree, const QString &title, const QStringList &texts);
    void disarm();
    void refreshButtons();
    void trace();

    Actions _actions;
    QList<remote_input::HostLimitation> _limitations;
    Section _cannotControl, _cannotPrevent;
    PresenterState _state;
    QString _grantId;
    bool _armed = false;
    bool _wasActive = true;
    qint64 _lifetimeMs = 0;
    qint64 _openedAtMs = 0;
    QTimer *_armTimer;
    QTimer *_countdownTimer;
    QWidget *_countdown;
    QLabel *_guest, *_email;
    QLabel *_title, *_more, *_scope, *_hint, *_caution, *_notice;
    QComboBox *_minutes;
    QCheckBox *_keyboard;
    QPushButton *_deny, *_allow;
};

}  // namespace vantery::remote_control
