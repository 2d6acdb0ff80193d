/*
 * Builds the screen shown before a meeting is joined and keeps the user's microphone and camera
 * choices until a button is pressed. The constructor lays out the whole view once. After that, a
 * toggled switch stores its value in _mic or _camera and calls refresh(), which derives the hint
 * and both icons from those two members. Join hands the same two values to the callback in Setup,
 * and Cancel calls the other one. The view never closes itself, so whoever supplied the callbacks
 * decides what follows.
 */
#include "vantery/features/calls/presentation/pre_join_view.h"

#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/features/calls/presentation/call_glyphs.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

// 16:9, rounded, with the avatar in its middle and the hint along its bottom.
class PreviewBox : public QWidget {
public:
    PreviewBox(const QString &name, const QString &userId, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("call-prejoin-preview"));
        _avatar = new InitialsAvatar(name, 20, this);
        _avatar->setColorKey(userId);
        setMinimumHeight(120);
    }
    // Null until the owner sets it: the label is a child of this box, so the box has to exist
    // first. resizeEvent() skips it until then.
    QLabel *hint = nullptr;
    bool hasHeightForWidth() const override { return true; }
    // Integer 16:9, so 480 wide gives 270 high. Below 214 wide the result drops under the minimum
    // height of 120, and the layout uses the minimum instead.
    int heightForWidth(int w) const override { return w * 9 / 16; }
    QSize sizeHint() const override { return {480, 270}; }

protected:
    void resizeEvent(QResizeEvent *) override {
        _avatar->setGeometry(width() / 2 - 20, height() / 2 - 20, 40, 40);
        // Placed by hand, as the box has no layout: in a 480 wide box the hint is 464 wide and
        // ends 8 above the lower edge.
        if (hint) hint->setGeometry(8, height() - 8 - hint->sizeHint().height(), width() - 16, hint->sizeHint().height());
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::resolve(this)->color(ColorRole::surfaceContainerHighest));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    InitialsAvatar *_avatar;
};

}  // namespace

PreJoinView::PreJoinView(Setup setup, QWidget *parent) : QWidget(parent), _setup(std::move(setup)) {
    setObjectName(QStringLiteral("call-prejoin"));
    // Read from _setup, because the parameter has already been moved from.
    _mic = _setup.initialMic;
    // The call's own look, whatever the app's theme.
    AppTheme::applyTo(this, AppTheme::dark(AppTheme::seedOf(parent)));
    setAutoFillBackground(true);
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);

    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Clear down to this view's dark fill: under a style sheet the scroll area and its page
    // would take the application's light palette.
    scroll->setProperty("look", QStringLiteral("clear-scroll"));
    outer->addWidget(scroll);
    auto *page = new QWidget;
    scroll->setWidget(page);
    auto *centre = new QHBoxLayout(page);
    auto *column = new QWidget(page);
    column->setMaximumWidth(480);
    // The column's stretch of 100 against 1 and 1 gives it nearly all the width until it reaches
    // its maximum of 480. Beyond that the two sides share the rest equally, which keeps it
    // centred.
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    auto *col = new QVBoxLayout(column);
    col->setSpacing(12);
    col->addStretch(1);

    auto *title = new QLabel(_setup.title, column);
    _title = title;
    title->setObjectName(QStringLiteral("call-title"));
    title->setAlignment(Qt::AlignCenter);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.5);
    title->setFont(tf);
    col->addWidget(title);
    auto *subtitle = new QLabel(t.callsPreJoinSubtitle(), column);
    subtitle->setAlignment(Qt::AlignCenter);
    col->addWidget(subtitle);
    // Adding the banners makes them children of the column, so they are deleted with this view.
    if (_setup.banners) col->addWidget(_setup.banners);

    auto *preview = new PreviewBox(_setup.displayName, _setup.userId, column);
    _hint = new QLabel(preview);
    _hint->setObjectName(QStringLiteral("call-prejoin-hint"));
    preview->hint = _hint;
    col->addWidget(preview);

    const QColor ink = AppTheme::resolve(this)->color(ColorRole::onSurface);
    _micSwitch = new QCheckBox(t.callsViewDevicesMicrophone(), column);
    _micSwitch->setObjectName(QStringLiteral("call-prejoin-mic"));
    // Set before toggled is connected: setChecked(true) on a connected switch would run refresh()
    // while _cameraSwitch does not exist yet.
    _micSwitch->setChecked(_mic);
    _cameraSwitch = new QCheckBox(t.callsViewDevicesCamera(), column);
    _cameraSwitch->setObjectName(QStringLiteral("call-prejoin-camera"));
    _cameraSwitch->setChecked(false);
    col->addWidget(_micSwitch);
    col->addWidget(_cameraSwitch);
    connect(_micSwitch, &QCheckBox::toggled, this, [this, ink](bool on) {
        _mic = on;
        refresh();
        traceCallKeys(this);
    });
    connect(_cameraSwitch, &QCheckBox::toggled, this, [this](bool on) {
        _camera = on;
        refresh();
        traceCallKeys(this);
    });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(t.commonCancel(), column);
    cancel->setObjectName(QStringLiteral("call-prejoin-cancel"));
    auto *join = new QPushButton(callIcon(CallGlyph::camera, AppTheme::resolve(this)->color(ColorRole::onPrimary), 18),
                                 t.workAccessJoin(), column);
    join->setObjectName(QStringLiteral("call-prejoin-join"));
    _join = join;
    join->setDefault(true);
    join->setProperty("variant", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(join);
    buttons->addStretch(1);
    col->addLayout(buttons);
    col->addStretch(1);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (_setup.cancel) _setup.cancel();
    });
    connect(join, &QPushButton::clicked, this, [this] {
        // Passes the choices as they stand at the press: microphone left on and camera untouched
        // gives join(true, false). Without a callback the press does nothing.
        if (_setup.join) _setup.join(_mic, _camera);
    });
    refresh();
}

void PreJoinView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // In place of the screen that loaded the call: the keys start on Join, the window's default,
    // rather than on nothing. A window not active yet gets them when it is.
    const QWidget *focused = window()->focusWidget();
    // Focus already on a visible widget inside this view is left alone, so showing the view again
    // does not pull the user off a switch.
    if (!focused || !focused->isVisible() || !isAncestorOf(focused)) _join->setFocus(Qt::OtherFocusReason);
}

QString PreJoinView::hint() const { return _hint->text(); }

void PreJoinView::setTitle(const QString &title) { _title->setText(title); }

// Reads the members, not the switches, so a handler must store its new value before calling this.
// All three controls must exist by then.
void PreJoinView::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    const QColor ink = AppTheme::resolve(this)->color(ColorRole::onSurface);
    _hint->setText(_camera ? t.callsPreJoinCameraOnHint() : t.callsPreJoinCameraOffHint());
    _micSwitch->setIcon(callIcon(_mic ? CallGlyph::microphone : CallGlyph::microphoneOff, ink, 18));
    _cameraSwitch->setIcon(callIcon(_camera ? CallGlyph::camera : CallGlyph::cameraOff, ink, 18));
}

}  // namespace vantery::calls
