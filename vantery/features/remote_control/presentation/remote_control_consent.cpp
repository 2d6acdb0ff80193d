/*
 * Asks the presenter to answer one control request and passes the answer out through two callbacks
 * that carry the request's grant id. setState() brings in each new state: it stores it, resets the
 * choices when the grant id has changed, fills the texts and ends in refreshButtons(), which works
 * out from the stored state and the armed flag which controls are live. disarm() clears that flag
 * and a one-shot timer sets it again, so Allow has to wait after each new request and each return
 * to the window. Closing the dialog or pressing Escape counts as a refusal while the request is
 * still open. A second timer only redraws the bar of remaining time and never ends a request.
 */
#include "vantery/features/remote_control/presentation/remote_control_consent.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleOptionToolButton>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::remote_control {

namespace {

// The part of the request's lifetime that is left, as a thin bar.
class Countdown : public QWidget {
public:
    explicit Countdown(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("rc-consent-countdown"));
        setFixedHeight(3);
    }
    // Share of the lifetime still left, from 0 to 1. It is a plain field, so whoever sets it must
    // also call update().
    double fraction = 0;

protected:
    void paintEvent(QPaintEvent *) override {
        // Nothing is drawn at zero, which is also the value before the first tick. Otherwise the
        // fill is a share of the width: at 0.25 a 400-pixel bar paints 100 pixels.
        if (fraction <= 0) return;
        QPainter p(this);
        p.fillRect(QRectF(0, 0, width() * fraction, height()), AppTheme::resolve(this)->color(ColorRole::primary));
    }
};

// The header of a list that starts closed: its glyph, its title, and an arrow at its end that
// turns half a turn as the list opens.
class SectionHeader : public QToolButton {
public:
    SectionHeader(KitGlyph glyph, ColorRole role, QWidget *parent) : QToolButton(parent) {
        setIcon(themedKitIcon(this, glyph, role, 18));
        setIconSize(QSize(18, 18));
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setAutoRaise(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleDisclosure(this);
        _turn.setDuration(150);
        connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // A toggle in mid-turn starts from the angle on screen, so the arrow does not jump:
        // closing at 90 degrees runs from 90 to 0. On the first toggle there is no current value
        // yet, so the start is the resting angle of the state being left, 0 when opening and 180
        // when closing.
        connect(this, &QToolButton::toggled, this, [this](bool open) {
            _turn.stop();
            _turn.setStartValue(_turn.currentValue().isValid() ? _turn.currentValue().toDouble() : (open ? 0.0 : 180.0));
            _turn.setEndValue(open ? 180.0 : 0.0);
            _turn.start();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        // Open is shown by the arrow, not by a pressed-in look.
        QStylePainter p(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.state &= ~QStyle::State_On;
        // A title on the dialog's ground, in the theme in force now.
        option.palette.setColor(QPalette::ButtonText, AppTheme::resolve(this)->color(ColorRole::onSurface));
        p.drawComplexControl(QStyle::CC_ToolButton, option);
        p.setRenderHint(QPainter::Antialiasing);
        // At rest the angle comes from the checked state rather than the animation, so it is right
        // even before the first toggle has given the animation a value.
        const double turn = _turn.state() == QAbstractAnimation::Running ? _turn.currentValue().toDouble()
                                                                         : (isChecked() ? 180.0 : 0.0);
        // A 20-pixel square, 4 pixels in from the end of the line: in a header 300 wide it spans
        // 276 to 296, and in a right-to-left layout 4 to 24.
        const QRectF box(layoutDirection() == Qt::RightToLeft ? 4 : width() - 24, (height() - 20) / 2.0, 20, 20);
        // The chevron points along the line; a quarter turn sets it pointing down while closed.
        p.translate(box.center());
        // Closed gives 90 degrees, open gives 270, so the open arrow points up. The translations
        // around this line make it turn about the centre of its box instead of the widget's
        // corner.
        p.rotate(90 + turn);
        p.translate(-box.center());
        paintKitGlyph(p, box, KitGlyph::chevron, AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant));
    }
    // Reserves the arrow's 20 pixels with 4 on either side, since the base class knows nothing of
    // the arrow and would let the title run under it.
    QSize sizeHint() const override { return QToolButton::sizeHint() + QSize(28, 0); }

private:
    QVariantAnimation _turn;
};

// A small rounded tag beside the asker's name.
class Chip : public QLabel {
public:
    explicit Chip(QWidget *parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setContentsMargins(8, 2, 8, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // Replaces QLabel's own painting, so the text has to be drawn here too. The fill covers the
    // whole widget with a radius of half its height, which rounds the ends fully, while the text
    // is centred inside the contents margins.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto theme = AppTheme::resolve(this);
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::secondaryContainer));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(theme->color(ColorRole::onSecondaryContainer));
        p.drawText(contentsRect(), Qt::AlignCenter, text());
    }
};

}  // namespace

// The switch has no default, so a compiler can warn when a new limitation lacks a text here. A
// value outside the enumerators falls through to an empty string.
QString RemoteControlConsentDialog::limitationText(const AppLocalizations &t, remote_input::HostLimitation l) {
    using L = remote_input::HostLimitation;
    switch (l) {
        case L::elevatedHost: return t.remoteControlLimitElevatedHost();
        case L::elevatedApps: return t.remoteControlLimitElevatedApps();
        case L::secureDesktop: return t.remoteControlLimitSecureDesktop();
        case L::ctrlAltDel: return t.remoteControlLimitCtrlAltDel();
        case L::someGames: return t.remoteControlLimitSomeGames();
        case L::systemKeys: return t.remoteControlLimitSystemKeys();
        case L::passwordFields: return t.remoteControlLimitPasswordFields();
        case L::lockScreen: return t.remoteControlLimitLockScreen();
        case L::accessibilityPermission: return t.remoteControlLimitAccessibility();
        case L::unsupported: return t.remoteControlLimitUnsupported();
        case L::pointerTyping: return t.remoteControlLimitPointerTyping();
    }
    return {};
}

// Only two kinds have a text of their own, and `name` is used for wrongState alone. The rest are
// listed by name and leave the switch for the generic text, so a new kind has to be placed on
// purpose.
QString RemoteControlConsentDialog::errorText(const AppLocalizations &t, ErrorKind kind, const QString &name) {
    switch (kind) {
        case ErrorKind::wrongState: return t.remoteControlErrorNotSharing(name);
        case ErrorKind::tooSoon: return t.remoteControlRequestTooSoon();
        case ErrorKind::notAllowed:
        case ErrorKind::notFound:
        case ErrorKind::invalidArgument:
        case ErrorKind::network:
        case ErrorKind::other: break;
    }
    return t.remoteControlErrorGeneric();
}

// Builds the header and its hidden list but gives them no words: fillSection() does that on each
// setState(). `prefix` becomes the header's object name and, with "-list" added, the list's.
// `gaps` picks only the glyph and its colour.
RemoteControlConsentDialog::Section RemoteControlConsentDialog::makeSection(QVBoxLayout *into, const char *prefix,
                                                                            bool gaps) {
    Section s;
    s.box = new QWidget(this);
    auto *column = new QVBoxLayout(s.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *header = new SectionHeader(gaps ? KitGlyph::warning : KitGlyph::block,
                                     gaps ? ColorRole::error : ColorRole::onSurfaceVariant, s.box);
    header->setObjectName(QLatin1String(prefix));
    s.header = header;
    s.list = new QLabel(s.box);
    s.list->setObjectName(QLatin1String(prefix) + QStringLiteral("-list"));
    s.list->setTextFormat(Qt::PlainText);
    s.list->setWordWrap(true);
    // Indents the lines past the header's 18-pixel icon, so that they read as belonging to the
    // title.
    s.list->setContentsMargins(28, 0, 0, 0);
    s.list->hide();
    // The label pointer is captured by itself because `s` is a local that is gone once this method
    // returns.
    connect(header, &QToolButton::toggled, this, [this, list = s.list](bool open) {
        list->setVisible(open);
        // The dialog grows with what opened (and gives the room back), within the screen.
        layout()->activate();
        // The width is kept and the height asked for anew at that width, since the wrapped labels
        // need more or less height depending on it. Layout activation comes first, so the answer
        // already counts the list just shown or hidden.
        resize(width(), std::max(minimumHeight(), heightForWidth(width())));
        trace();
    });
    column->addWidget(header);
    column->addWidget(s.list);
    into->addWidget(s.box);
    return s;
}

// Replaces the section's content, so it can run on each state change without lines piling up: two
// texts a and b become two bulleted lines. With no texts the whole box is hidden, header included.
// Whether the list is open is left as the user set it.
void RemoteControlConsentDialog::fillSection(Section &section, const QString &subtree, const QString &title,
                                             const QStringList &texts) {
    section.box->setObjectName(subtree);
    section.header->setText(title);
    QStringList lines;
    for (const QString &text : texts) lines << QStringLiteral("\u2022 ") + text;
    section.list->setText(lines.join(QLatin1Char('\n')));
    section.box->setVisible(!texts.isEmpty());
}

RemoteControlConsentDialog::RemoteControlConsentDialog(Actions actions, QWidget *parent,
                                                       QList<remote_input::HostLimitation> limitations)
    : QDialog(parent), _actions(std::move(actions)), _limitations(std::move(limitations)) {
    setObjectName(QStringLiteral("rc-consent"));
    setMaximumWidth(460);
    setMinimumWidth(380);
    // A dialog is a window of its own: it takes the theme of the window it speaks for.
    if (parent) AppTheme::applyTo(this, AppTheme::resolve(parent));
    setAutoFillBackground(true);
    // Strings come from the parent's localizations when there is one, the same choice setState()
    // makes, so fixed and changing texts agree.
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 20);
    box->setSpacing(0);
    _countdown = new Countdown(this);
    box->addWidget(_countdown);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(24, 18, 24, 0);
    body->setSpacing(10);
    box->addLayout(body);
    const auto label = [&](const char *key, bool heading = false) {
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(key));
        // Names chosen by other people end up in these labels. Plain text shows them literally,
        // where QLabel's default would detect and render markup.
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        if (heading) {
            QFont f = l->font();
            f.setPointSizeF(f.pointSizeF() * 1.25);
            f.setBold(true);
            l->setFont(f);
        }
        body->addWidget(l);
        return l;
    };
    _title = label("rc-consent-title", true);
    auto *who = new QHBoxLayout;
    who->setSpacing(8);
    _guest = new Chip(this);
    _guest->setObjectName(QStringLiteral("rc-consent-guest"));
    _email = new QLabel(this);
    _email->setObjectName(QStringLiteral("rc-consent-email"));
    _email->setTextFormat(Qt::PlainText);
    who->addWidget(_guest);
    who->addWidget(_email, 1);
    body->addLayout(who);
    _more = label("rc-consent-more");
    _scope = label("rc-consent-window");
    _hint = label("rc-consent-hint");
    _caution = label("rc-consent-caution");
    _notice = label("rc-consent-notice");
    auto *choices = new QHBoxLayout;
    auto *duration = new QLabel(t.remoteControlConsentDuration(), this);
    _minutes = new QComboBox(this);
    _minutes->setObjectName(QStringLiteral("rc-consent-minutes"));
    // The minutes travel as item data, so Allow reads a number and not a translated label. Items
    // follow the order of kGrantMinuteChoices, which setState() relies on when it selects by
    // index.
    for (int m : kGrantMinuteChoices) _minutes->addItem(t.remoteControlConsentMinutes(m), m);
    duration->setBuddy(_minutes);
    choices->addWidget(duration);
    choices->addWidget(_minutes, 1);
    body->addLayout(choices);
    _keyboard = new QCheckBox(t.remoteControlConsentKeyboard(), this);
    _keyboard->setObjectName(QStringLiteral("rc-consent-keyboard"));
    body->addWidget(_keyboard);
    _cannotControl = makeSection(body, "rc-consent-limits", false);
    _cannotPrevent = makeSection(body, "rc-consent-gaps", true);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _deny = new QPushButton(t.remoteControlConsentDeny(), this);
    _deny->setObjectName(QStringLiteral("rc-consent-deny"));
    _allow = new QPushButton(t.remoteControlConsentAllow(), this);
    _allow->setObjectName(QStringLiteral("rc-consent-allow"));
    // A QPushButton inside a QDialog is auto-default unless told otherwise, so both flags have to
    // be cleared explicitly.
    for (QPushButton *b : {_deny, _allow}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        buttons->addWidget(b);
    }
    // Room a taller first layout left over goes below the choices, not between the texts.
    body->addStretch(1);
    body->addSpacing(6);
    body->addLayout(buttons);
    _armTimer = new QTimer(this);
    _armTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: Allow must never arm before its time.
    _armTimer->setTimerType(Qt::PreciseTimer);
    _armTimer->setInterval(kArmMs);
    // The only place that arms Allow. The flag alone changes nothing on screen; refreshButtons()
    // still weighs it against the request's state.
    connect(_armTimer, &QTimer::timeout, this, [this] {
        _armed = true;
        refreshButtons();
    });
    _countdownTimer = new QTimer(this);
    _countdownTimer->setInterval(1000);
    // Measures from the moment setState() first showed this request. With a lifetime of 60000 ms
    // and 15000 gone, the fraction is 0.75. A lifetime below 1 is ruled out before the division,
    // and a result below zero is clamped, so an overdue request shows an empty bar.
    connect(_countdownTimer, &QTimer::timeout, this, [this] {
        auto *c = static_cast<Countdown *>(_countdown);
        const qint64 left = _lifetimeMs - (QDateTime::currentMSecsSinceEpoch() - _openedAtMs);
        c->fraction = _state.requestEnded || _lifetimeMs < 1 ? 0 : std::max(0.0, double(left) / double(_lifetimeMs));
        c->update();
    });
    _countdownTimer->start();
    connect(_deny, &QPushButton::clicked, this, [this] {
        if (!_grantId.isEmpty() && _actions.deny) _actions.deny(_grantId);
    });
    connect(_allow, &QPushButton::clicked, this, [this] {
        // No answer can leave without a grant id, which is empty until setState() has brought a
        // grant. The dialog does not close itself here; it shows whatever state comes back next.
        if (!_allow->isEnabled() || _grantId.isEmpty() || !_actions.allow) return;
        _actions.allow(_grantId, _keyboard->isChecked(), _minutes->currentData().toInt());
    });
    // Focus given to the dialog as a whole lands on the refusing button.
    setFocusProxy(_deny);
}

// May be called any number of times for the same request. Only a changed grant id resets the
// choices, the clock and the arming, so an update such as a new count of waiting requests keeps
// what the user has already picked. `_state` is stored first because disarm() and refreshButtons()
// read it.
void RemoteControlConsentDialog::setState(const PresenterState &state, const QString &controllerName,
                                          bool sharesWindow, const QString &chord, qint64 requestLifetimeMs,
                                          const QString &presenterName, const std::optional<MemberProfile> &controller) {
    const AppLocalizations t = AppLocalizations::of(parentWidget() ? parentWidget() : this);
    _state = state;
    const QString id = state.grant ? state.grant->id : QString();
    // A state without a grant gives an empty id. Coming after a request, that also counts as a
    // change, and from then on neither callback is called.
    if (id != _grantId) {
        // A new request: its own fresh choices, and Allow waits again.
        if (!_grantId.isEmpty()) disarm();
        _grantId = id;
        // Selection is by position, so 15 must be among the choices: indexOf() returns -1 for a
        // missing value, and that would leave the box with nothing selected.
        _minutes->setCurrentIndex(int(kGrantMinuteChoices.indexOf(15)));
        _keyboard->setChecked(true);
        _openedAtMs = QDateTime::currentMSecsSinceEpoch();
        _lifetimeMs = requestLifetimeMs;
        disarm();
        _deny->setFocus();
    }
    setWindowTitle(windowTitleText(t.remoteControlConsentTitle(controllerName)));
    _title->setText(t.remoteControlConsentTitle(controllerName));
    // Without a profile both the tag and the address stay hidden, and an address of nothing but
    // spaces is trimmed to empty and hidden as well.
    const bool guest = controller && controller->role == OrgRole::guest;
    const QString email = controller && controller->email ? controller->email->trimmed() : QString();
    _guest->setText(t.orgsRole(QStringLiteral("guest")));
    _guest->setVisible(guest);
    _email->setText(email);
    _email->setVisible(!email.isEmpty());
    _more->setText(state.moreRequests > 0 ? t.remoteControlConsentMore(state.moreRequests) : QString());
    _more->setVisible(state.moreRequests > 0);
    _scope->setObjectName(sharesWindow ? QStringLiteral("rc-consent-window") : QStringLiteral("rc-consent-display"));
    _scope->setText(sharesWindow ? t.remoteControlConsentScopeWindow(controllerName)
                                 : t.remoteControlConsentScopeDisplay(controllerName));
    _hint->setText(t.remoteControlConsentStopHint(chord));
    _caution->setText(t.remoteControlConsentCaution(controllerName));
    QString notice;
    QString noticeKey = QStringLiteral("rc-consent-notice");
    // One notice at most, by rank: the own window first, then an ended request, then an error. A
    // request that has ended and also carries an error therefore shows the expired text.
    if (state.ownWindow) {
        notice = t.remoteControlConsentOwnWindow();
        noticeKey = QStringLiteral("rc-consent-own-window");
    } else if (state.requestEnded) {
        notice = t.remoteControlConsentExpired();
        noticeKey = QStringLiteral("rc-consent-expired");
    } else if (state.error) {
        notice = errorText(t, *state.error, presenterName);
        noticeKey = QStringLiteral("rc-consent-error");
    }
    _notice->setObjectName(noticeKey);
    _notice->setText(notice);
    _notice->setVisible(!notice.isEmpty());
    QStringList cannotControl, cannotPrevent;
    // Each limitation lands in exactly one of the two lists, in its given order.
    for (remote_input::HostLimitation l : std::as_const(_limitations)) {
        (remote_input::isGap(l) ? cannotPrevent : cannotControl) << limitationText(t, l);
    }
    fillSection(_cannotControl, QStringLiteral("rc-limits-of-") + id, t.remoteControlConsentLimitsTitle(), cannotControl);
    fillSection(_cannotPrevent, QStringLiteral("rc-gaps-of-") + id, t.remoteControlConsentGapsTitle(), cannotPrevent);
    refreshButtons();
}

// Starting a running QTimer restarts it, so the wait counts from the latest call: disarmed at 0 ms
// and again at 500 ms, Allow arms at 1250 ms and not at 750.
void RemoteControlConsentDialog::disarm() {
    _armed = false;
    _armTimer->start();
    refreshButtons();
}

// An ended request or one being granted locks all the choices. Allow needs more: the wait must be
// over, the phase must be consent and the own-window flag clear. Deny does not depend on arming,
// so refusing is possible at once.
void RemoteControlConsentDialog::refreshButtons() {
    const bool busy = _state.requestEnded || _state.phase == PresenterPhase::granting;
    _allow->setEnabled(_armed && !busy && !_state.ownWindow && _state.phase == PresenterPhase::consent);
    _deny->setEnabled(!busy);
    _minutes->setEnabled(!busy);
    _keyboard->setEnabled(!busy);
    trace();
}

void RemoteControlConsentDialog::trace() {
    retraceWhenMoved(this, QStringLiteral("rc"), "VANTERY_CALL_TRACE", [this] { trace(); });
    traceKeys(this, QStringLiteral("rc"), "VANTERY_CALL_TRACE",
              [](const QString &key) { return key.startsWith(QLatin1String("rc-")); });
}

void RemoteControlConsentDialog::keyPressEvent(QKeyEvent *event) {
    // Enter never answers: only a click or Space on a focused button does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the event here keeps it from QDialog, whose own handling of Enter would look
        // for a default button to press.
        event->accept();
        return;
    }
    // Other keys keep QDialog's behaviour, so Escape arrives in reject() and refuses.
    QDialog::keyPressEvent(event);
}

void RemoteControlConsentDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::ActivationChange) {
        const bool active = isActiveWindow();
        // The event comes both on gaining and on losing activation, and only the step from
        // inactive to active starts the wait again. `_wasActive` begins as true, so the first
        // activation adds no second wait to the one setState() starts.
        if (active && !_wasActive) disarm();
        _wasActive = active;
    }
    QDialog::changeEvent(event);
}

void RemoteControlConsentDialog::closeEvent(QCloseEvent *event) {
    // Closing is refusing.
    if (!_grantId.isEmpty() && _actions.deny && !_state.requestEnded && _state.phase == PresenterPhase::consent) {
        _actions.deny(_grantId);
    }
    QDialog::closeEvent(event);
}

void RemoteControlConsentDialog::reject() {
    // The same test as in closeEvent(). QDialog::reject() is not called, so this sends the refusal
    // but does not hide the dialog.
    if (!_grantId.isEmpty() && _actions.deny && !_state.requestEnded && _state.phase == PresenterPhase::consent) {
        _actions.deny(_grantId);
    }
}

}  // namespace vantery::remote_control
