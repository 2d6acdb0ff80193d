/*
 * Shows one call as a stack of pages: a status page while it loads, rings, connects or has ended,
 * a pre-join page for a meeting not yet chosen, and the in-call page. Changes to the controller,
 * the join choice, the members or the photos all lead to refresh(), which works out the title and
 * then picks the page. The status body is rebuilt on each such pass, while the other two pages are
 * made once and then updated. Buttons start controller tasks without waiting; the state change
 * that follows brings the next refresh.
 */
#include "vantery/features/calls/presentation/call_screen.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/media/rendering.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/call_defaults_controller.h"
#include "vantery/features/calls/presentation/call_glyphs.h"
#include "vantery/features/calls/presentation/in_call_view.h"
#include "vantery/features/calls/presentation/meeting_chat_panel.h"
#include "vantery/features/calls/presentation/pre_join_view.h"
#include "vantery/features/calls/presentation/screen_picker.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

constexpr QRgb kRed = 0xFFF44336;
constexpr QRgb kGreen = 0xFF4CAF50;

// These words are arguments for the callsParticipantStatus text, which picks its wording by them.
// They are identifiers, so they must not be translated or changed on their own.
QString stateName(CallParticipantState state) {
    switch (state) {
        case CallParticipantState::Ringing: return QStringLiteral("ringing");
        case CallParticipantState::Joined: return QStringLiteral("joined");
        case CallParticipantState::Declined: return QStringLiteral("declined");
        case CallParticipantState::Missed: return QStringLiteral("missed");
        case CallParticipantState::Left: return QStringLiteral("left");
    }
    return QStringLiteral("waiting");
}

// A round button with its label 8 below; the label is its tooltip too.
// A round button in its own colour (lighter under the pointer) with a focus ring.
class RoundCallButton final : public QToolButton {
public:
    RoundCallButton(QColor color, QWidget *parent) : QToolButton(parent), _color(color) {
        // Asks Qt for a repaint when the pointer enters or leaves; the lighter colour in
        // paintEvent depends on it.
        setAttribute(Qt::WA_Hover);
        setAutoRaise(true);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by 1 because the focus pen is 2 wide and centred on the outline. On a 56 button
        // the circle runs from 1 to 55 and the ring from 0 to 56, so it is not clipped.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(hasFocus() ? QPen(palette().color(QPalette::Highlight), 2) : QPen(Qt::NoPen));
        p.setBrush(underMouse() ? _color.lighter(115) : _color);
        p.drawEllipse(r);
        const QSize s = iconSize();
        // Centres the icon by hand, as the base class's painting is not used: a 24 icon in a 56
        // button starts at (56 - 24) / 2 = 16.
        icon().paint(&p, QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }

private:
    QColor _color;
};

class RoundButton : public QWidget {
public:
    RoundButton(const QString &key, CallGlyph glyph, const QString &label, QColor color, std::function<void()> action,
                QWidget *parent)
        : QWidget(parent) {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        auto *button = new RoundCallButton(color, this);
        button->setObjectName(key);
        button->setFixedSize(56, 56);
        button->setIcon(callIcon(glyph, Qt::white, 24));
        button->setIconSize(QSize(24, 24));
        button->setToolTip(label);
        button->setAccessibleName(label);
        button->setCursor(Qt::PointingHandCursor);
        // The action is moved into the connection, so it lives as long as this widget's connection
        // does. An empty action makes the click do nothing.
        connect(button, &QToolButton::clicked, this, [action = std::move(action)] {
            if (action) action();
        });
        col->addWidget(button, 0, Qt::AlignHCenter);
        auto *text = new QLabel(label, this);
        text->setAlignment(Qt::AlignCenter);
        col->addWidget(text, 0, Qt::AlignHCenter);
    }
};

// A circle of radius 48 holding the call icon.
class CallIconAvatar : public QWidget {
public:
    explicit CallIconAvatar(QWidget *parent) : QWidget(parent) { setFixedSize(96, 96); }

protected:
    void paintEvent(QPaintEvent *) override {
        const ThemePtr theme = AppTheme::resolve(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::primaryContainer));
        p.drawEllipse(rect());
        // The 48 box starts at 24, so 24 + 48 + 24 fills the widget's 96 and the glyph sits in the
        // middle of the circle.
        paintCallGlyph(p, QRectF(24, 24, 48, 48), CallGlyph::call, theme->color(ColorRole::onPrimaryContainer));
    }
};


}  // namespace

QString callParticipantLine(const AppLocalizations &t, const QString &name, CallParticipantState state) {
    return t.callsParticipantStatus(name, stateName(state));
}

QString callTitle(const AppLocalizations &t, const std::optional<CallSnapshot> &snapshot, const QString &me,
                  const CallPeople &people, const std::optional<QString> &channelName, bool memberForm) {
    if (!snapshot) return t.callsTitleFallback();
    const CallSession &s = snapshot->session;
    // Names others chose: isolated, so one cannot turn the title around it.
    if (s.isMeeting) return channelName ? isolatedName(*channelName) : t.callsTitleFallback();
    auto named = [&](const QString &userId) {
        if (!memberForm) return people.isolatedNameOf(userId);
        // Someone who is not a member is passed as an empty name, not as the people's fallback, so
        // personInNotification decides how to word an unknown person.
        return personInNotification(people.member(userId) ? people.nameOf(userId) : QString(), t);
    };
    if (s.startedBy == me) {
        QStringList names;
        for (const auto &p : snapshot->others(me)) names << named(p.userId);
        // The names are joined by English list rules whatever the system's locale: three names a,
        // b and c become "a, b, and c", and a single name stands alone.
        return names.isEmpty() ? t.callsTitleFallback() : QLocale(QLocale::English).createSeparatedList(names);
    }
    if (!s.startedBy) return t.callsTitleFallback();
    return named(*s.startedBy);
}

const Provider<CallScreenWrap> callScreenWrapProvider(QStringLiteral("callScreenWrapProvider"),
                                                     [](Ref &) { return CallScreenWrap(); });

namespace {
// One factory shared by all call screens. As a local static it is built at first use, so it can be
// set before any screen exists without depending on the order of static initialisation.
CallScreen::PreJoinBanners &preJoinBanners() {
    static CallScreen::PreJoinBanners make;
    return make;
}
}  // namespace

// Takes effect for pre-join pages made afterwards; a page already built keeps the banners it was
// given.
void CallScreen::setPreJoinBanners(PreJoinBanners make) { preJoinBanners() = std::move(make); }

CallScreen::CallScreen(Env env, QString callId, bool answer, QWidget *parent)
    : QWidget(parent), _env(std::move(env)), _callId(std::move(callId)), _answer(answer) {
    setObjectName(QStringLiteral("call-screen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    // The wrap gets the page stack and returns the widget that goes into the layout in its place,
    // so it has to put the stack somewhere inside that widget. Without a wrap the stack is laid
    // out directly.
    const CallScreenWrap wrap = _env.container->read(callScreenWrapProvider);
    outer->addWidget(wrap ? wrap(*_env.container, _pages) : _pages);
    _status = new QWidget(_pages);
    _status->setObjectName(QStringLiteral("call-status-view"));
    auto *centre = new QHBoxLayout(_status);
    auto *column = new QWidget(_status);
    column->setMaximumWidth(480);
    centre->addStretch(1);
    // The stretch of 100 against 1 on both sides lets the column take nearly all of a narrow
    // window. Once it reaches its maximum of 480 the sides share the rest: about 240 each in a
    // window 960 wide.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    _statusColumn = new QVBoxLayout(column);
    _pages->addWidget(_status);

    ProviderContainer &c = *_env.container;
    // Watching keeps the call's controller while the screen shows it.
    _keep = c.listen<std::shared_ptr<CallController>>(callControllerProvider(_callId),
                                                       [this](const std::shared_ptr<CallController> &) { refresh(); });
    _controller = c.read(callControllerProvider(_callId));
    _pictures = c.listen<std::shared_ptr<PaintedAvatars>>(paintedAvatarsProvider, [this](const auto &) { refresh(); },
                                                          false);
    // State changes happen inside the controller object, so its changed signal is needed beside
    // the provider's listener.
    connect(_controller.get(), &ControllerBase::changed, this, [this] { refresh(); });
    auto signals_ = c.read(callSignalsProvider);
    connect(signals_.get(), &CallSignals::choiceChanged, this, [this](const QString &id) {
        // The signals object serves other calls as well, so a choice made for another call id must
        // not redraw this screen.
        if (id == _callId) refresh();
    });
    // Back goes by the desktop's keys and the mouse's back button; the window's shortcut, as
    // this screen is all its window shows.
    auto *back = new QShortcut(QKeySequence::Back, this);
    back->setContext(Qt::WindowShortcut);
    connect(back, &QShortcut::activated, this, [this] { goBack(); });
    if (_answer) {
        // After the first frame: accept now when it rings here, else when the ring arrives.
        QPointer<CallScreen> self = this;
        QTimer::singleShot(0, this, [self] {
            if (self && self->_controller) self->_controller->answerWhenRinging();
        });
    }
    // The first refresh comes last: it uses the page stack, the status column and the controller,
    // which all have to be set by then.
    refresh();
}

CallScreen::~CallScreen() = default;

// Back is refused while the call rings, connects or runs, so a stray key or mouse button cannot
// leave a live call. Those phases are left through their own buttons.
bool CallScreen::allowsBack() const {
    const CallPhase phase = _controller->state().phase;
    return phase == CallPhase::Loading || phase == CallPhase::Ended;
}

// Returns whether Back was carried out; false means either that the phase forbids it or that the
// surroundings gave no way back.
bool CallScreen::goBack() {
    if (!allowsBack() || !_env.back) return false;
    _env.back();
    return true;
}

void CallScreen::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::BackButton) {
        goBack();
        // Accepted even when goBack() refused, so the press is not handed on to a parent widget
        // that might act on it.
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CallScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The screen was made before its window: traced where it now is, and again wherever the
    // window manager places that window.
    traceCallKeys(this);
    QPointer<CallScreen> self = this;
    retraceWhenMoved(window(), QStringLiteral("call"), "VANTERY_CALL_TRACE", [self] {
        if (self) traceCallKeys(self);
    });
}

// Built afresh from the current member list at each call. Until the call's organisation is known
// and its members have loaded, the map is empty and everyone gets the unknown-person name; the
// refresh that follows the loading puts the real names in.
CallPeople CallScreen::people() const {
    const auto &snapshot = _controller->state().snapshot;
    QHash<QString, MemberProfile> members;
    if (snapshot && !snapshot->session.orgId.isEmpty()) {
        const auto state = _env.container->read(orgMembersProvider(snapshot->session.orgId))->state();
        if (state.value) members = *state.value;
    }
    CallPeople people(members, AppLocalizations::of(this).scheduleUnknownPerson());
    people.setPictures(_env.container->read(paintedAvatarsProvider));
    return people;
}

void CallScreen::refresh() {
    const CallState state = _controller->state();
    // Follow the members of the call's organisation once it is known.
    if (state.snapshot && state.snapshot->session.orgId != _membersOrg) {
        // Set before the listener is made, so a refresh that runs during the listen call finds the
        // organisation already followed and does not subscribe again.
        _membersOrg = state.snapshot->session.orgId;
        _members = _env.container->listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(_membersOrg), [this](const std::shared_ptr<OrgMembersController> &) { refresh(); });
        connect(_env.container->read(orgMembersProvider(_membersOrg)).get(), &ControllerBase::changed, this,
                [this] { refresh(); });
    }
    const AppLocalizations t = AppLocalizations::of(this);
    const QString me = _env.container->read(currentUserIdProvider).value_or(QString());
    // Stays empty for a direct call, or when no channel lookup was given; callTitle then uses its
    // fallback for a meeting.
    std::optional<QString> channel;
    if (state.snapshot && state.snapshot->session.isMeeting && _env.channelName) {
        channel = _env.channelName(state.snapshot->session.conversationId);
    }
    const CallPeople who = people();
    _title = callTitle(t, state.snapshot, me, who, channel);
    if (_env.setWindowTitle) {
        const QString windowTitle = t.callsPopoutWindowTitle(callTitle(t, state.snapshot, me, who, channel, true));
        // Refreshes are frequent and mostly leave the title alone, so the window is told only when
        // the text differs from the last one sent.
        if (windowTitle != _lastWindowTitle) {
            _lastWindowTitle = windowTitle;
            _env.setWindowTitle(windowTitleText(windowTitle));
        }
    }
    // _title has to be up to date before this point, because the status page and both meeting
    // pages read it from the member.
    if (state.phase == CallPhase::InCall) {
        showInCall(state);
    } else {
        refreshStatus(state);
        _pages->setCurrentWidget(_status);
    }
    traceCallKeys(this);
}

// Rebuilds the whole status body from the given state. Nothing typed, focused or scrolled in it
// survives a refresh, so lasting state belongs in the controller or the screen.
void CallScreen::refreshStatus(const CallState &state) {
    const AppLocalizations t = AppLocalizations::of(this);
    const QString me = _env.container->read(currentUserIdProvider).value_or(QString());
    const CallPeople folks = people();
    const auto &snapshot = state.snapshot;
    const bool meeting = snapshot && snapshot->session.isMeeting;
    const bool iStarted = snapshot && snapshot->session.startedBy == me;
    const QList<CallParticipant> others = snapshot ? snapshot->others(me) : QList<CallParticipant>{};

    // Later: a button of the old body may be running the click that brought this change.
    if (_statusBody) {
        // Hidden at once because the deletion waits for the event loop; otherwise the old and new
        // bodies would both take room in the column for a moment.
        _statusBody->hide();
        _statusBody->deleteLater();
    }
    _statusBody = new QWidget(_status);
    auto *col = new QVBoxLayout(_statusBody);
    col->setSpacing(12);
    col->addStretch(1);

    // The avatar.
    QWidget *avatar = nullptr;
    std::optional<QString> person;
    if (!meeting && snapshot) {
        if (iStarted) {
            if (others.size() == 1) person = others.first().userId;
        } else {
            person = snapshot->session.startedBy;
        }
    }
    if (meeting) {
        avatar = new ChannelAvatar(false, _statusBody);
    } else if (person) {
        auto *a = new InitialsAvatar(folks.nameOf(*person), 48, _statusBody);
        // The colour follows the user id, so two people with the same name can still be told
        // apart.
        a->setColorKey(*person);
        // The caller's photo, as the chat shows it, once it has loaded.
        if (const auto member = folks.member(*person); member && member->avatarKey && folks.pictures()) {
            const QPixmap photo = folks.pictures()->memberPicture(member->orgId, member->userId, member->avatarKey, 48,
                                                                  devicePixelRatioF());
            if (!photo.isNull()) a->setImage(photo.toImage());
            // A null photo has not arrived yet. The watched pointer makes sure one pictures object
            // is connected once: without it, five refreshes while waiting would leave five
            // connections, and each arrival would then refresh five times.
            if (photo.isNull() && _picturesWatched != folks.pictures().get()) {
                _picturesWatched = folks.pictures().get();
                connect(static_cast<PaintedAvatars *>(_picturesWatched), &PaintedAvatars::arrived, this,
                        [this] { refresh(); });
            }
        }
        avatar = a;
    } else if (snapshot && iStarted && others.size() >= 2) {
        avatar = new GroupAvatar(48, _statusBody);
    } else {
        avatar = new CallIconAvatar(_statusBody);
    }
    avatar->setObjectName(QStringLiteral("call-avatar"));
    col->addWidget(avatar, 0, Qt::AlignHCenter);

    auto *title = new QLabel(_title, _statusBody);
    title->setObjectName(QStringLiteral("call-title"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.6);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    col->addWidget(title);

    QString status;
    struct Button {
        const char *key;
        CallGlyph glyph;
        QString label;
        QColor color;
        std::function<void()> action;
    };
    QList<Button> buttons;
    const QColor themeColor = AppTheme::resolve(this)->color(ColorRole::primary);
    // The button actions capture this plain pointer; the screen's own shared pointer keeps the
    // controller alive while the buttons can be clicked.
    CallController *controller = _controller.get();
    // Sets the status text and the buttons for the phase. The actions do not touch the page
    // themselves: they act on the controller, and the new phase rebuilds the body.
    switch (state.phase) {
        case CallPhase::Loading:
            status = state.error ? t.callsLoadFailed() : t.localDataConnecting();
            // A failed load is told by the status text with a retry button, which is why the error
            // banner further down leaves out the Loading phase.
            if (state.error) {
                buttons << Button{"call-retry", CallGlyph::sync, t.callsRetry(), themeColor,
                                  [controller] { runDetached(controller->reload()); }};
            }
            break;
        case CallPhase::OutgoingRinging:
            status = snapshot && snapshot->session.withVideo ? t.callsRingingVideo() : t.callsRinging();
            buttons << Button{"call-cancel", CallGlyph::callEnd, t.commonCancel(), QColor::fromRgba(kRed),
                              [controller] { runDetached(controller->hangUp()); }};
            break;
        case CallPhase::IncomingRinging:
            status = snapshot && snapshot->session.withVideo ? t.callsIncomingVideo() : t.callsIncoming();
            buttons << Button{"call-decline", CallGlyph::callEnd, t.callsDecline(), QColor::fromRgba(kRed),
                              [controller] { runDetached(controller->decline()); }};
            buttons << Button{"call-accept", CallGlyph::call, t.callsAnswer(), QColor::fromRgba(kGreen),
                              [controller] { runDetached(controller->accept()); }};
            break;
        case CallPhase::Connecting: status = t.localDataConnecting(); break;
        case CallPhase::Ended:
            // An ended call without a recorded outcome is labelled as completed.
            status = outcomeLabel(t, state.outcome.value_or(CallOutcome::Completed));
            buttons << Button{"call-close", CallGlyph::close, t.callsClose(), themeColor, [this] { close(); }};
            break;
        // refresh() shows another page for this phase; the case is here so that the switch names
        // every phase.
        case CallPhase::InCall: break;
    }
    auto *statusLabel = new QLabel(status, _statusBody);
    statusLabel->setObjectName(QStringLiteral("call-status"));
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setAccessibleName(status);
    col->addWidget(statusLabel);

    // One line per person, for the starter of a group call that has not ended. Calling three
    // people gives three lines, each with its own state; a call to one person has none, as the
    // status text already covers it.
    if (iStarted && others.size() >= 2 && state.phase != CallPhase::Ended) {
        for (const auto &p : others) {
            const QString name = folks.isolatedNameOf(p.userId);
            auto *line = new QLabel(callParticipantLine(t, name, p.state), _statusBody);
            line->setObjectName(QStringLiteral("call-participant-") + p.userId);
            line->setAlignment(Qt::AlignCenter);
            col->addWidget(line);
        }
    }
    if (state.error && state.phase != CallPhase::Loading) {
        auto *banner = new ErrorBanner(callErrorText(this, state.error), _statusBody);
        banner->setObjectName(QStringLiteral("call-error"));
        col->addWidget(banner);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(48);
    row->addStretch(1);
    for (const auto &b : buttons) {
        row->addWidget(new RoundButton(QString::fromLatin1(b.key), b.glyph, b.label, b.color, b.action, _statusBody));
    }
    row->addStretch(1);
    col->addSpacing(16);
    col->addLayout(row);
    col->addStretch(1);
    _statusColumn->addWidget(_statusBody);
}

void CallScreen::showInCall(const CallState &state) {
    const bool meeting = state.snapshot && state.snapshot->session.isMeeting;
    auto signals_ = _env.container->read(callSignalsProvider);
    // The pre-join page is for a meeting with no join choice recorded and none made on this
    // screen. A direct call skips it, and so does a meeting whose choice was made elsewhere.
    if (meeting && !signals_->choice(_callId) && !_joinedFromHere) {
        if (!_preJoin) {
            const QString me = _env.container->read(currentUserIdProvider).value_or(QString());
            const CallPeople folks = people();
            PreJoinView::Setup setup;
            setup.title = _title;
            setup.displayName = folks.nameOf(me);
            setup.userId = me;
            // The setting is stored the other way round: joinWithMicOff true gives initialMic
            // false. It is read when the page is made, so a later change of the default does not
            // move a switch the user may have set.
            setup.initialMic = !_env.container->read(callDefaultsProvider)->state().joinWithMicOff;
            QPointer<CallScreen> self = this;
            setup.join = [self](bool mic, bool camera) {
                if (!self) return;
                // Set before choose(), so a refresh set off by the choice already passes the check
                // above and goes on to the in-call page.
                self->_joinedFromHere = true;
                self->_env.container->read(callSignalsProvider)->choose(self->_callId, CallJoinChoice{mic, camera});
            };
            setup.cancel = [self] {
                if (!self) return;
                // The pointer is a parameter of the coroutine, so it is kept in its frame across
                // the wait; a captured one would be lost with the lambda.
                runDetached([](QPointer<CallScreen> self) -> QCoro::Task<void> {
                    auto hangUp = self->_controller->hangUp();
                    co_await std::move(hangUp);
                    // The screen may have been destroyed during the hang-up, so the pointer is
                    // tested again before it is used.
                    if (self) self->close();
                }(self));
            };
            if (preJoinBanners()) setup.banners = preJoinBanners()(*_env.container, _callId);
            _preJoin = new PreJoinView(setup, _pages);
            _pages->addWidget(_preJoin);
        }
        _preJoin->setTitle(_title);
        _pages->setCurrentWidget(_preJoin);
        // Returns before the in-call view is made, so that view does not exist until the user has
        // chosen to join.
        return;
    }
    // Made once and kept for the screen's life. Later refreshes push new values into it through
    // the setters below, so whatever the view itself holds is not reset by a change of members or
    // photos.
    if (!_inCall) {
        InCallView::Actions actions;
        CallController *controller = _controller.get();
        actions.hangUp = [controller] { runDetached(controller->hangUp()); };
        actions.retryMedia = [controller] { runDetached(controller->joinMedia()); };
        actions.go = _env.go;
        actions.pickScreen = pickScreenSource;
        // Without a timer factory from the surroundings, the view gets the system's timers.
        _inCall = new InCallView(_callId, _env.container->read(videoProviderProvider), actions,
                                 _env.timers ? _env.timers : systemTimerFactory(), _pages);
        _pages->addWidget(_inCall);
    }
    // The chat is for meetings alone. It is created after the in-call view because that view is
    // its parent and so owns it.
    if (meeting && !_chatDock) _chatDock = new MeetingChatDock(*_env.container, _callId, _inCall);
    _inCall->setTitle(_title);
    _inCall->setPeople(people());
    _inCall->setVideoDrawn(_env.container->read(videoDrawnProvider));
    _inCall->setConnecting({state.mediaState == CallMediaState::Failed, state.mediaError});
    // Handed over after the title, people and drawing guard, so the view already has these when it
    // receives the call.
    _inCall->setCall(_controller->videoCall());
    _pages->setCurrentWidget(_inCall);
}

// In a window of its own the call closes that window and navigates nowhere. In the main window it
// goes to the call's conversation, or to the conversation list when no snapshot was loaded and the
// conversation is unknown.
void CallScreen::close() {
    if (_env.closeWindow) {
        _env.closeWindow();
        return;
    }
    const auto &snapshot = _controller->state().snapshot;
    if (!_env.go) return;
    if (!snapshot) {
        _env.go(QStringLiteral("/conversations"));
        return;
    }
    const CallSession &session = snapshot->session;
    const std::optional<QString> currentOrg = _env.container->read(currentOrgIdProvider);
    // A call of another organisation cannot be reached by a plain route, so the organisation is
    // handed over too; the last argument is true for a direct conversation and false for a
    // meeting. If either organisation is unknown, the plain route below is used.
    if (_env.openInOrg && !session.orgId.isEmpty() && currentOrg && session.orgId != *currentOrg) {
        _env.openInOrg(session.orgId, session.conversationId, !session.isMeeting);
        return;
    }
    _env.go(session.isMeeting ? Routes::conversation(session.conversationId) : Routes::dm(session.conversationId));
}

}  // namespace vantery::calls
