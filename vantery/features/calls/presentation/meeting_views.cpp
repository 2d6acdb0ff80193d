/*
 * Presents live meetings and calls inside a conversation, as a banner above the chat and as a card
 * in the timeline, each with a button to join or return. MeetingBannerHost reads the live meeting
 * and live call, shows one banner at most and gives the remaining height to its child.
 * MeetingBanner also watches the media of the user's own call, so people who left drop out of its
 * count and avatars. MeetingCardRows turns meeting messages into MeetingCardContent objects, which
 * measure themselves once when built and paint from the stored rectangles. Handlers take little
 * from the signals that wake them: they read the providers again and bring the widgets in line.
 */
#include "vantery/features/calls/presentation/meeting_views.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <cmath>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/application/live_calls.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/calls/presentation/call_glyphs.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

using timeline::RowContentPart;
using timeline::RowWidgetSlot;

// Both joiners default to an empty function, which MeetingJoinButton::press() treats as nothing to
// do. Meeting buttons use this one; the banner of a direct call passes callRejoinerProvider
// instead.
const Provider<MeetingJoiner> meetingJoinerProvider(QStringLiteral("meetingJoinerProvider"),
                                                    [](Ref &) { return MeetingJoiner(); }, ProviderLifetime::KeepAlive);
const Provider<MeetingJoiner> callRejoinerProvider(QStringLiteral("callRejoinerProvider"),
                                                   [](Ref &) { return MeetingJoiner(); }, ProviderLifetime::KeepAlive);

namespace {

// Avatars start 18 apart but take up 27, so neighbours overlap by 9. The 27 is the diameter of the
// 12 radius plus its 1.5 ring.
constexpr qreal kAvatarStep = 18;
constexpr qreal kAvatarBox = 27;
constexpr qreal kAvatarRadius = 12;
constexpr int kCardMaxWidth = 480;
constexpr int kCardPad = 12;
constexpr int kIconCircle = 36;
constexpr int kJoinWidth = 96;
constexpr int kJoinHeight = 36;
constexpr int kReplyHeight = 28;
// Compared with the host's height, whereas kBannerStackBelow is compared with the banner's width.
constexpr int kCompactBelow = 320;
constexpr int kBannerStackBelow = 560;

QFont sized(QFont f, qreal points, QFont::Weight weight = QFont::Normal) {
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
}

// The join button's width: room for the wider of its two labels ("Join", "Return") in the
// button's bold face beside its icon and padding, so turning into "Return" never cuts the word.
int joinWidthFor(const QFont &font, const AppLocalizations &l10n) {
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    const QFontMetricsF m(bold);
    const qreal text = std::max(m.horizontalAdvance(l10n.workAccessJoin()), m.horizontalAdvance(l10n.callsMeetingReturn()));
    // The added 78 covers the 18 wide icon, gaps and padding. Text measuring 40.3 rounds up to 41
    // and gives 119; text of 18 or less stays at the minimum of 96.
    return std::max(kJoinWidth, int(std::ceil(text)) + 18 + 8 + 48 + 4);
}

QString nameOf(const AppLocalizations &l10n, const QHash<QString, MemberProfile> &members, const QString &id) {
    // Checked before the directory, so a deleted user is shown as such even if a profile is still
    // listed.
    if (isDeletedUser(id)) return l10n.profileDeletedUser();
    if (const auto it = members.constFind(id); it != members.constEnd()) return it->displayName;
    return l10n.scheduleUnknownPerson();
}

// The same, a member's own name isolated for joining with the app's words.
QString joinableNameOf(const AppLocalizations &l10n, const QHash<QString, MemberProfile> &members, const QString &id) {
    if (const auto it = members.constFind(id); it != members.constEnd() && !isDeletedUser(id)) {
        return isolatedName(it->displayName);
    }
    return nameOf(l10n, members, id);
}

// Gives an empty map without a current organisation or before its directory has loaded. Callers
// then show the unknown-person wording and have to lay out again when the members arrive.
QHash<QString, MemberProfile> membersOf(ProviderContainer &container) {
    const std::optional<QString> org = container.read(currentOrgIdProvider);
    if (!org) return {};
    const auto members = container.read(orgMembersProvider(*org));
    if (!members || !members->state().value) return {};
    return *members->state().value;
}

// A video camera, struck through for a meeting that is over.
void paintCamera(QPainter &p, const QRectF &box, const QColor &color, bool off, bool filled) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The shape is drawn on a 24 unit grid scaled by the box's width alone, so the box should be
    // square. In a 20 wide box one unit is about 0.83 and the body is 10 wide.
    const qreal s = box.width() / 24.0;
    const QRectF body(box.left() + 3 * s, box.top() + 7 * s, 12 * s, 10 * s);
    QPainterPath lens;
    lens.moveTo(box.left() + 15 * s, box.top() + 10.5 * s);
    lens.lineTo(box.left() + 21 * s, box.top() + 7.5 * s);
    lens.lineTo(box.left() + 21 * s, box.top() + 16.5 * s);
    lens.lineTo(box.left() + 15 * s, box.top() + 13.5 * s);
    lens.closeSubpath();
    QPen pen(color, 1.6 * s);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(body, 2 * s, 2 * s);
    p.drawPath(lens);
    if (off) p.drawLine(QPointF(box.left() + 3 * s, box.top() + 4 * s), QPointF(box.left() + 21 * s, box.top() + 20 * s));
    p.restore();
}

}  // namespace

// What a meeting message's card says, decided by the first case that holds.
MeetingCardText meetingCardText(const Message &m, const MeetingSummary &summary, const AppLocalizations &l10n,
                           const QHash<QString, MemberProfile> &members) {
    // A message without a sender, or with one the directory does not know, still gets a full
    // sentence with the unknown-person wording.
    QString starter = l10n.scheduleUnknownPerson();
    if (m.senderId) starter = joinableNameOf(l10n, members, *m.senderId);
    MeetingCardText out;
    // Live needs the session id as well, because the card's join button has nothing to join
    // without it. A live summary without an id, or an ended one without a duration, falls through
    // to the unnamed title with no second line.
    if (summary.state == MeetingState::live && m.callSessionId) {
        out.kind = MeetingCardText::Kind::live;
        out.title = l10n.desktopMeetingStartedBody(starter);
        out.second = l10n.callsMeetingCardLivePeople(summary.count);
    } else if (summary.state == MeetingState::ended && summary.durationSeconds()) {
        out.kind = MeetingCardText::Kind::ended;
        const QString length = meetingDurationText(l10n, *summary.durationSeconds());
        out.title = summary.people > 1 ? l10n.callsMeetingCardEnded(length, summary.people)
                                       : l10n.callsMeetingCardEndedAlone(length);
        out.second = l10n.desktopMeetingStartedBody(starter);
    } else {
        out.title = l10n.callsMeetingPillUnnamed();
    }
    return out;
}


// Replaces two known codes with errors that carry a text for the user: P0002 says the meeting has
// ended and 54000 that the call is full. The new error keeps the code and the original error.
// Everything else, including an error that is not an AppException, is returned as it came.
std::exception_ptr meetingJoinError(const std::exception_ptr &error) {
    const std::shared_ptr<const AppException> e = AppException::from(error);
    const QString code = e ? e->code().value_or(QString()) : QString();
    if (code == QLatin1String("P0002")) {
        return std::make_exception_ptr(AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.callsErrorMeetingEnded(); }, false, code, error));
    }
    if (code == QLatin1String("54000")) {
        return std::make_exception_ptr(AppException(
            std::nullopt, [](const AppLocalizations &t) { return t.callsErrorCallFull(); }, false, code, error));
    }
    return error;
}

QString meetingDurationText(const AppLocalizations &l10n, qint64 seconds) {
    // Rounds up to whole minutes and gives at least one, with negative input counted as zero. 0
    // seconds gives 1 minute, 61 gives 2, and 3541 gives 60, which is then worded as one hour
    // without minutes. 5400 seconds become 1 hour 30.
    const qint64 minutes = std::max<qint64>(1, (std::max<qint64>(0, seconds) + 59) / 60);
    if (minutes < 60) return l10n.callsMeetingDurationMinutes(minutes);
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    return rest == 0 ? l10n.callsMeetingDurationHoursOnly(hours) : l10n.callsMeetingDurationHours(hours, rest);
}

// ---------------------------------------------------------------- the avatar strip

int MeetingAvatarStrip::more(int shown) const {
    // The count can exceed the list of joined ids, so the larger of the two is used. With 3 ids, a
    // count of 7 and 3 avatars shown, the label is +4.
    return int(std::max<qint64>(joined.size(), count)) - shown;
}

qreal MeetingAvatarStrip::widthFor(int shown, const QFont &font) const {
    if (shown <= 0) return 0;
    // Three avatars take 2 * 18 + 27 = 63, plus a gap of 4 and the label when people are left
    // over. paint() places the label at the same offset, so the two must change together.
    qreal w = (shown - 1) * kAvatarStep + kAvatarBox;
    if (more(shown) > 0) w += QFontMetricsF(font).horizontalAdvance(QStringLiteral("+%1").arg(more(shown))) + 4;
    return w;
}

int MeetingAvatarStrip::fitting(qreal width, const QFont &font) const {
    // Starts from the most avatars allowed and drops one at a time, measuring again each time
    // because the +N label grows as avatars go. A negative width means no limit. With anyone
    // joined it stops at one avatar, even when that is wider than the space.
    int shown = std::min<int>(joined.size(), maxAvatars);
    if (width < 0) return shown;
    while (shown > 1 && widthFor(shown, font) > width) --shown;
    return shown;
}

QString MeetingAvatarStrip::spoken(const AppLocalizations &l10n, const QHash<QString, MemberProfile> &members) const {
    QStringList names;
    // Names everyone in the list, including those the strip only counts in its +N label.
    for (const QString &id : joined) names << joinableNameOf(l10n, members, id);
    return l10n.callsMeetingBannerPeopleSemantics(names.join(QStringLiteral(", ")));
}

void MeetingAvatarStrip::paint(QPainter &p, QPointF topLeft, int shown, const QHash<QString, MemberProfile> &members,
                               const QColor &ring, const QColor &text, const QFont &font,
                               const AppLocalizations &l10n) const {
    // Indexes joined directly, so shown must not exceed its size; fitting() keeps to that.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn last first, so each avatar overlaps the one after it as the strip reads.
    for (int i = shown - 1; i >= 0; --i) {
        const QString &id = joined.at(i);
        const QPointF centre(topLeft.x() + i * kAvatarStep + kAvatarBox / 2, topLeft.y() + kAvatarBox / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        // The ring takes the background's colour and reaches 1.5 past the avatar, which leaves a
        // visible gap where two avatars overlap.
        p.drawEllipse(centre, kAvatarRadius + 1.5, kAvatarRadius + 1.5);
        p.setBrush(QColor::fromRgb(InitialsAvatar::colorFor(id)));
        p.drawEllipse(centre, kAvatarRadius, kAvatarRadius);
        p.setPen(Qt::white);
        p.setFont(sized(font, 8, QFont::DemiBold));
        p.drawText(QRectF(centre.x() - kAvatarRadius, centre.y() - kAvatarRadius, 2 * kAvatarRadius, 2 * kAvatarRadius),
                   Qt::AlignCenter, initialsOf(nameOf(l10n, members, id)));
    }
    if (const int rest = more(shown); rest > 0) {
        p.setPen(text);
        p.setFont(font);
        const qreal x = topLeft.x() + (shown - 1) * kAvatarStep + kAvatarBox + 4;
        p.drawText(QRectF(x, topLeft.y(), 200, kAvatarBox), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("+%1").arg(rest));
    }
    p.restore();
}

// ---------------------------------------------------------------- the join button

MeetingJoinButton::MeetingJoinButton(ProviderContainer &container, QString callId, bool compact, QWidget *parent,
                                     const Provider<MeetingJoiner> *joiner, bool video)
    : QPushButton(parent), _container(container), _callId(std::move(callId)), _compact(compact), _joiner(joiner),
      _video(video) {
    setCursor(Qt::PointingHandCursor);
    setProperty("variant", QStringLiteral("filled"));
    if (_compact) setFixedHeight(28);
    _calls = _container.listen<std::shared_ptr<MyCallsController>>(myCallsProvider, [this](const auto &) { refresh(); });
    if (auto calls = _container.read(myCallsProvider)) {
        // Joining or leaving a call changes the controller's state while the controller itself
        // stays the same, so its own signal is followed besides the provider.
        connect(calls.get(), &ControllerBase::changed, this, &MeetingJoinButton::refresh);
    }
    connect(this, &QPushButton::clicked, this, &MeetingJoinButton::press);
    refresh();
}

// Lets one button serve another call. Timeline cards depend on this: they create the button with
// an empty id and set the real one afterwards.
void MeetingJoinButton::setCallId(const QString &callId) {
    if (callId == _callId) return;
    _callId = callId;
    refresh();
}

void MeetingJoinButton::refresh() {
    const auto calls = _container.read(myCallsProvider);
    // The wording depends on whether the user is already in this call, not on whether this button
    // was pressed, so joining from elsewhere turns it to the return label too.
    const bool in = calls && calls->state().contains(_callId);
    const AppLocalizations l10n = AppLocalizations::of(this);
    setText(in ? l10n.callsMeetingReturn() : l10n.workAccessJoin());
    if (_video) {
        setIcon(themedKitIcon(this, KitGlyph::video, ColorRole::onPrimary, 18));
    } else {
        setIcon(callIcon(CallGlyph::call, AppTheme::resolve(this)->color(ColorRole::onPrimary), 18));
    }
    setEnabled(!_busy);
}

void MeetingJoinButton::press() {
    if (_busy) return;
    // Read at each press, so a joiner bound after the button was built is used. An empty one
    // returns before _busy is set and leaves the button enabled.
    const MeetingJoiner join = _container.read(*_joiner);
    if (!join) return;
    _busy = true;
    refresh();
    QPointer<MeetingJoinButton> self(this);
    // The lambda takes parameters instead of captures because it is a coroutine: parameters are
    // copied into its frame, while captures would go with the temporary lambda at the first
    // suspension.
    [](QPointer<MeetingJoinButton> self, MeetingJoiner join, QString callId) -> QCoro::Task<void> {
        auto joining = join(self, std::move(callId));
        co_await std::move(joining);
        // The button may have been deleted while joining was under way, for example when its
        // banner was replaced.
        if (!self) co_return;
        self->_busy = false;
        self->refresh();
    }(self, join, _callId);
}

// ---------------------------------------------------------------- the banner

MeetingBanner::MeetingBanner(ProviderContainer &container, LiveMeeting meeting, bool compact, QWidget *parent)
    : QWidget(parent), _container(container), _meeting(std::move(meeting)), _compact(compact) {
    setObjectName(QStringLiteral("meeting-banner-") + _meeting.conversationId);
    setAttribute(Qt::WA_Hover);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("meeting-banner-title"));
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    setColorRole(_title, RolePart::text, ColorRole::onPrimaryContainer);
    _join = new MeetingJoinButton(_container, _meeting.call, _compact, this);
    _join->setObjectName(QStringLiteral("meeting-banner-join"));
    followTheme(this, [](QWidget *w) { w->update(); });
    if (const std::optional<QString> org = _container.read(currentOrgIdProvider)) {
        auto members = _container.read(orgMembersProvider(*org));
        if (members) {
            // A loaded directory changes the initials and the spoken names. relayout() refreshes
            // the description that is read out, and update() repaints the initials.
            connect(members.get(), &ControllerBase::changed, this, [this] {
                relayout();
                update();
            });
        }
    }
    _subs.push_back(
        _container.listen<std::shared_ptr<MyCallsController>>(myCallsProvider, [this](const auto &) { watchCall(); }));
    if (auto calls = _container.read(myCallsProvider)) {
        connect(calls.get(), &ControllerBase::changed, this, &MeetingBanner::watchCall);
    }
    // Passes the banner its own values, so that the first title, layout and call watch take the
    // same path as later updates.
    setMeeting(_meeting, _compact);
}

QHash<QString, MemberProfile> MeetingBanner::members() const { return membersOf(_container); }

// Finds the user's own controller for this meeting's call and follows its media. It runs again
// whenever that controller changes, so the previous connection is dropped first; otherwise each
// run would add another.
void MeetingBanner::watchCall() {
    std::shared_ptr<VideoCall> call;
    disconnect(_controller);
    if (auto live = _container.read(liveCallControllersProvider)) {
        for (const QPointer<CallController> &c : live->all()) {
            if (!c || c->callId() != _meeting.call) continue;
            // The media joins after the call does.
            _controller = connect(c.data(), &ControllerBase::changed, this, &MeetingBanner::watchCall);
            call = c->videoCall();
            break;
        }
    }
    // With the same media still running, _seen must survive, since clearing it would bring back
    // people already known to have left. Without media the code goes on and resets everything.
    if (call && call == _watched.lock()) return;
    disconnect(_participants);
    disconnect(_connection);
    _seen.clear();
    _watched = call;
    if (call) {
        _participants = connect(call.get(), &VideoCall::participantsChanged, this, &MeetingBanner::onParticipants);
        _connection = connect(call.get(), &VideoCall::connectionStateChanged, this, &MeetingBanner::onParticipants);
    }
    onParticipants();
}

// Works out who left as those seen earlier in this connection but not present now. If the user, A
// and B were seen and only the user and A remain, B is gone; when B returns, the set is empty
// again. Someone the media has not shown yet is not counted as gone.
void MeetingBanner::onParticipants() {
    const std::shared_ptr<VideoCall> call = _watched.lock();
    QSet<QString> gone;
    if (call && call->connectionState() == VideoConnectionState::Connected) {
        QSet<QString> present{call->local().userId};
        for (const VideoParticipant &p : call->participants()) present.insert(p.userId);
        _seen.unite(present);
        gone = _seen - present;
    } else {
        _seen.clear();  // a call that is not up tells nothing of who left
    }
    // Participant events that change nobody's presence stop here, without a new layout or signal.
    if (gone == _gone) return;
    _gone = gone;
    retitle();
    relayout();
    updateGeometry();
    update();
    Q_EMIT peopleChanged();
}

// _meeting itself stays as it was given, so a person who comes back reappears. Title, size, layout
// and painting all go through this, which keeps their counts equal.
LiveMeeting MeetingBanner::shown() const { return _gone.isEmpty() ? _meeting : withoutThoseGone(_meeting, _gone); }

void MeetingBanner::retitle() {
    const QString title = AppLocalizations::of(this).callsMeetingBannerTitle(shown().count);
    // Compared first because this runs on every update, and an unchanged title should not be read
    // out again.
    if (_title->text() != title) {
        _title->setText(title);
        // The count changing is read out.
        QAccessibleEvent changed(_title, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    _title->setAccessibleName(title);
}

void MeetingBanner::setMeeting(const LiveMeeting &meeting, bool compact) {
    const bool compactChanged = compact != _compact;
    _meeting = meeting;
    _compact = compact;
    if (compactChanged) {
        // The button fixes its height for compact mode in its constructor, so a change of mode
        // needs a new one. A child added to a visible parent starts hidden, hence the show()
        // below.
        delete _join;
        _join = new MeetingJoinButton(_container, _meeting.call, _compact, this);
        _join->setObjectName(QStringLiteral("meeting-banner-join"));
        _join->show();
    }
    _join->setCallId(_meeting.call);
    // Needs the new _meeting in place, because it looks for the controller by the meeting's call
    // id.
    watchCall();
    retitle();
    relayout();
    updateGeometry();
    update();
}

QSize MeetingBanner::sizeHint() const {
    if (_compact) return {400, 40};
    // Must match the stacked case in relayout(). A width of 0 means the banner has not been laid
    // out yet and counts as unstacked. At 500 wide with people joined the height is 76, and it
    // falls to 56 once the last of them is gone.
    const bool stacked = width() > 0 && width() < kBannerStackBelow && !shown().joined.isEmpty();
    return {560, stacked ? 76 : 56};
}

void MeetingBanner::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Places the button at the right edge, then picks one of three arrangements: title alone when
// compact or with nobody listed, title above the avatars when narrow, or title and avatars side by
// side. At 600 wide with a 96 wide button, the content runs from 42 to 480.
void MeetingBanner::relayout() {
    const int w = width();
    const int h = height();
    const QFont small = sized(font(), 9);
    const int joinW = std::max(joinWidthFor(_join->font(), AppLocalizations::of(this)), _join->sizeHint().width());
    const int joinH = _compact ? 28 : kJoinHeight;
    _join->setGeometry(w - 12 - joinW, (h - joinH) / 2, joinW, joinH);
    const int left = 12 + 20 + 10;
    const int right = w - 12 - joinW - 12;
    const LiveMeeting meeting = shown();
    MeetingAvatarStrip strip{meeting.joined, meeting.count, 3};
    // Cleared first, so the arrangement without avatars leaves nothing for paintEvent() to draw.
    _strip = {};
    _shown = 0;
    const int line = QFontMetrics(_title->font()).height();
    // The title wraps to two lines at most (one when compact), centred in its space.
    const auto placeTitle = [this, line](int x, int top, int width, int height) {
        const int lines = _compact ? 1 : 2;
        // Keeps the height between one line and the most allowed. With lines of 16 and text that
        // needs three, the label gets 32 in the normal banner and 16 in the compact one.
        const int wanted = std::min(lines * line, std::max(line, _title->heightForWidth(std::max(1, width))));
        _title->setGeometry(x, top + (height - wanted) / 2, std::max(0, width), wanted);
    };
    _title->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    if (_compact || meeting.joined.isEmpty()) {
        placeTitle(left, 0, right - left, h);
    } else if (w < kBannerStackBelow) {
        _shown = strip.fitting(right - left, small);
        // Centres title, gap and strip as one block. At a height of 76 with a line of 16, (76 - 16
        // - 4 - 27) / 2 puts the top at 14.
        const int top = (h - line - 4 - int(kAvatarBox)) / 2;
        placeTitle(left, top, right - left, line);
        _strip = QRectF(left, top + line + 4, strip.widthFor(_shown, small), kAvatarBox);
    } else {
        // The negative width lifts the limit: a wide banner shows up to three avatars first and
        // leaves the title what remains.
        _shown = strip.fitting(-1, small);
        const qreal stripW = strip.widthFor(_shown, small);
        _strip = QRectF(right - stripW, (h - kAvatarBox) / 2, stripW, kAvatarBox);
        placeTitle(left, 0, int(_strip.left()) - 12 - left, h);
    }
    const QHash<QString, MemberProfile> known = members();
    setAccessibleDescription(meeting.joined.isEmpty() ? QString()
                                                      : strip.spoken(AppLocalizations::of(this), known));
}

void MeetingBanner::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::resolve(this);
    QPainter p(this);
    p.fillRect(rect(), theme->color(ColorRole::primaryContainer));
    const QColor fore = theme->color(ColorRole::onPrimaryContainer);
    paintCamera(p, QRectF(12, (height() - 20) / 2.0, 20, 20), fore, false, false);
    // _shown and _strip come from the last relayout(), while the people are read afresh. Whatever
    // shortens the list must therefore lay out again before the next paint, as onParticipants()
    // does.
    if (_shown > 0) {
        const LiveMeeting meeting = shown();
        MeetingAvatarStrip strip{meeting.joined, meeting.count, 3};
        strip.paint(p, _strip.topLeft(), _shown, members(), theme->color(ColorRole::primaryContainer), fore,
                    sized(font(), 9), AppLocalizations::of(this));
    }
}

// ---------------------------------------------------------------- a DM's live call

LiveCallBanner::LiveCallBanner(ProviderContainer &container, LiveCall call, QWidget *parent)
    : QWidget(parent), _call(std::move(call)) {
    setObjectName(QStringLiteral("live-call-banner"));
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("live-call-banner-title"));
    _title->setTextFormat(Qt::PlainText);
    setColorRole(_title, RolePart::text, ColorRole::onPrimaryContainer);
    const QString title = AppLocalizations::of(parent ? parent : this).callsLiveCallBannerTitle();
    _title->setText(title);
    _title->setAccessibleName(title);
    _join = new MeetingJoinButton(container, _call.callId, false, this, &callRejoinerProvider, _call.withVideo);
    _join->setObjectName(QStringLiteral("live-call-banner-join"));
    followTheme(this, [](QWidget *w) { w->update(); });
}

void LiveCallBanner::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int joinW = std::max(joinWidthFor(_join->font(), AppLocalizations::of(this)), _join->sizeHint().width());
    // Unlike the meeting banner there is one arrangement: icon, title, button. The title takes
    // what is left, down to zero on a very narrow banner.
    _join->setGeometry(width() - 12 - joinW, (height() - kJoinHeight) / 2, joinW, kJoinHeight);
    const int left = 12 + 20 + 10;
    _title->setGeometry(left, 0, std::max(0, width() - 12 - joinW - 12 - left), height());
}

void LiveCallBanner::paintEvent(QPaintEvent *) {
    const ThemePtr theme = AppTheme::resolve(this);
    QPainter p(this);
    p.fillRect(rect(), theme->color(ColorRole::primaryContainer));
    const QColor fore = theme->color(ColorRole::onPrimaryContainer);
    const QRectF icon(12, (height() - 20) / 2.0, 20, 20);
    if (_call.withVideo) {
        paintCamera(p, icon, fore, false, false);
    } else {
        paintCallGlyph(p, icon, CallGlyph::call, fore);
    }
}

// ---------------------------------------------------------------- the banner's host

MeetingBannerHost::MeetingBannerHost(ProviderContainer &container, QString conversationId, QWidget *child,
                                     bool enabled, QWidget *parent, bool directCalls)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)), _enabled(enabled),
      _child(child), _directCalls(directCalls) {
    setObjectName(QStringLiteral("meeting-banner-host"));
    // The host becomes the child's parent and from then on sets its geometry in refresh().
    _child->setParent(this);
    if (_directCalls) {
        _liveCall = _container.listen<std::optional<LiveCall>>(liveCallProvider(_conversationId),
                                                               [this](const auto &) { refresh(); });
    }
    if (_enabled) {
        _meeting = _container.listen<std::optional<LiveMeeting>>(liveMeetingProvider(_conversationId),
                                                                  [this](const auto &) { refresh(); });
    }
    if (_enabled || _directCalls) {
        // The join button turns "Return" once the user is in the call: traced again then.
        if (auto calls = _container.read(myCallsProvider)) {
            connect(calls.get(), &ControllerBase::changed, this, [this] {
                // Deferred until the signal's other receivers have run, so the trace sees the
                // button's new label.
                QTimer::singleShot(0, this, &MeetingBannerHost::trace);
            });
        }
    }
    refresh();
}

// Brings both banners in line with the providers and then splits the height. It can be called at
// any time and in any number, because it compares what is shown with what should be.
void MeetingBannerHost::refresh() {
    const std::optional<LiveMeeting> meeting =
        _enabled ? _container.read(liveMeetingProvider(_conversationId)) : std::nullopt;
    // A height of 0 means the host has no layout yet and does not count as small. At 319 the
    // banner is compact, at 320 it is not.
    const bool compact = height() > 0 && height() < kCompactBelow;
    if (!meeting) {
        if (_banner) {
            _banner->hide();
            // Hidden at once but deleted later, since the banner may still be handling an event
            // further up the stack.
            _banner->deleteLater();
            _banner = nullptr;
        }
    } else if (!_banner) {
        _banner = new MeetingBanner(_container, *meeting, compact, this);
        // Queued because setMeeting(), called from this method, can emit the signal itself, and a
        // direct call would enter refresh() again halfway through. The host listens at all because
        // people leaving can change the banner's height.
        connect(_banner, &MeetingBanner::peopleChanged, this, &MeetingBannerHost::refresh, Qt::QueuedConnection);
        _banner->show();
    } else if (!(_banner->meeting() == *meeting) || _banner->compact() != compact) {
        _banner->setMeeting(*meeting, compact);
    }
    // A meeting's banner comes first; a DM has no meeting.
    std::optional<LiveCall> call;
    if (_directCalls && !meeting) {
        try {
            call = _container.read(liveCallProvider(_conversationId));
        } catch (...) {
            // No backend to ask yet: no live call is known, and the listen brings it once there is.
        }
    }
    // A call banner cannot be updated, so any difference replaces it. A meeting that appears
    // removes it too, because call then stays empty.
    if (_callBanner && !(call && _callBanner->call() == *call)) {
        _callBanner->hide();
        _callBanner->deleteLater();
        _callBanner = nullptr;
    }
    if (call && !_callBanner) {
        _callBanner = new LiveCallBanner(_container, *call, this);
        _callBanner->show();
    }
    QWidget *shown = _banner ? static_cast<QWidget *>(_banner.data()) : _callBanner.data();
    const int bannerH = shown ? shown->sizeHint().height() : 0;
    if (shown) shown->setGeometry(0, 0, width(), bannerH);
    // With a height of 600 and a 56 high banner, the child starts at 56 and gets 544. In a host
    // lower than its banner it gets 0 and not a negative height.
    _child->setGeometry(0, bannerH, width(), std::max(0, height() - bannerH));
    trace();
}

void MeetingBannerHost::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { refresh(); });
}

void MeetingBannerHost::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    trace();
}

// For the outside-in tests: where the banner, its title and its join button are, and what they say.
void MeetingBannerHost::trace() {
    traceKeys(this, QStringLiteral("meeting-") + _conversationId, "VANTERY_CALL_TRACE",
              [](const QString &key) {
                  // The host's own name has the same prefix as the banners, so it is excluded by
                  // name.
                  return (key.startsWith(QLatin1String("meeting-banner-")) && key != QLatin1String("meeting-banner-host")) ||
                         key.startsWith(QLatin1String("live-call-banner"));
              });
}

// ---------------------------------------------------------------- the card in the timeline

class MeetingCardContent final : public timeline::RowContent {
public:
    MeetingCardContent(MeetingCardRows *source, Message message, MeetingSummary summary, MeetingCardText text,
                       QHash<QString, MemberProfile> members, qreal width, const timeline::RowContentEnv &env)
        : _source(source), _message(std::move(message)), _summary(std::move(summary)), _text(std::move(text)),
          _members(std::move(members)), _theme(env.theme), _font(env.font) {
        // Without formats there is neither a time nor localized text. The parts that need words
        // check _l10n and are then left out.
        _time = env.formats ? env.formats->time(_message.createdAt.toLocalTime()) : QString();
        _l10n = env.formats ? std::optional<AppLocalizations>(env.formats->l10n()) : std::nullopt;
        // All measuring happens here, with the card's top left corner at 0,0; paint() moves the
        // painter to the real place. The width stays between 220 and 480, so 100 becomes 220 and
        // 900 becomes 480.
        const qreal w = std::min<qreal>(kCardMaxWidth, std::max<qreal>(220, width));
        const QFont titleF = sized(_font, 10.5, QFont::DemiBold);
        const QFont secondF = sized(_font, 9);
        const qreal textLeft = kCardPad + kIconCircle + 10;
        const qreal timeW = QFontMetricsF(secondF).horizontalAdvance(_time) + 8;
        const qreal textW = std::max<qreal>(40, w - textLeft - kCardPad - timeW);
        // Measured with the same font and wrapping that paint() uses. A difference between them
        // would cut the title or leave a gap. The 1000 is just more height than a title is
        // expected to need.
        const QRectF titleBox = QFontMetricsF(titleF).boundingRect(QRectF(0, 0, textW, 1000), Qt::TextWordWrap, _text.title);
        _title = QRectF(textLeft, kCardPad, textW, titleBox.height());
        qreal y = _title.bottom();
        if (!_text.second.isEmpty()) {
            _second = QRectF(textLeft, y + 2, textW, QFontMetricsF(secondF).height());
            y = _second.bottom();
        }
        // The next row starts below the icon even when the text is shorter; the icon ends at 12 +
        // 36 = 48.
        y = std::max<qreal>(y, kCardPad + kIconCircle);
        _icon = QRectF(kCardPad, kCardPad, kIconCircle, kIconCircle);
        _timeRect = QRectF(w - kCardPad - timeW, kCardPad, timeW, QFontMetricsF(secondF).height());
        if (_text.kind == MeetingCardText::Kind::live) {
            const qreal joinW = _l10n ? joinWidthFor(_font, *_l10n) : kJoinWidth;
            // A live card gets an extra row. If the text and icon end at 48, the button covers 58
            // to 94 and the box is 106 high with its padding.
            _join = QRectF(w - kCardPad - joinW, y + 10, joinW, kJoinHeight);
            const MeetingAvatarStrip strip{_summary.joined, _summary.count, 5};
            // The avatars get the space left of the button minus an 8 gap, and what does not fit
            // goes into the +N label.
            _shown = strip.fitting(_join.left() - kCardPad - 8, secondF);
            _strip = QRectF(kCardPad, _join.center().y() - kAvatarBox / 2, strip.widthFor(_shown, secondF), kAvatarBox);
            y = _join.bottom();
        }
        _box = QRectF(0, 0, w, y + kCardPad);
        // Without replies a root offers "Reply in thread"; with replies the list's thread line shows them.
        if (env.threadOpener && _message.replyCount.value_or(0) == 0 && _l10n) {
            const QFont replyF = sized(_font, 9, QFont::DemiBold);
            // The width is the text plus 30: paint() uses 26 before the text for the inset, the 16
            // wide icon and a gap, and 4 remain after it.
            _reply = QRectF(4, _box.bottom() + 4,
                            QFontMetricsF(replyF).horizontalAdvance(_l10n->messagesActionThread()) + 8 + 16 + 6,
                            kReplyHeight);
        }
        // The reply row lies below the box but belongs to the content's size. A box 60 high with a
        // reply row gives 92 in total.
        _size = QSizeF(w, _reply.isNull() ? _box.bottom() : _reply.bottom());
    }

    timeline::RowContentPlace place() const override { return timeline::RowContentPlace::inBubble; }
    bool replacesBody() const override { return true; }
    QSizeF size() const override { return _size; }

    std::vector<RowContentPart> parts() const override {
        std::vector<RowContentPart> parts;
        parts.push_back({QStringLiteral("meeting-card-") + _message.id, _box, false, accessibleText()});
        parts.push_back({QStringLiteral("meeting-title-") + _message.id, _title.united(_second.isNull() ? _title : _second),
                         false, _text.second.isEmpty() ? _text.title : _text.title + QLatin1Char('\n') + _text.second});
        if (!_reply.isNull() && _l10n) {
            // paint() compares this key with the hovered one and activate() with the pressed one,
            // so all three must build it the same way.
            parts.push_back({QStringLiteral("meeting-replies-") + _message.id, _reply, true, _l10n->messagesActionThread()});
        }
        return parts;
    }

    std::vector<RowWidgetSlot> widgetSlots() const override {
        // _join is set for live cards only, so other cards have no button. The source is checked
        // too, because the button takes its container from there.
        if (_join.isNull() || !_source || !_message.callSessionId) return {};
        RowWidgetSlot slot;
        slot.key = QStringLiteral("meeting-card-join-") + _message.id;
        slot.kind = QStringLiteral("meeting-join");
        slot.rect = _join;
        MeetingCardRows *source = _source;
        // Copied out so that make and bind hold no reference to this content, which may be
        // replaced while the slot is still in use.
        const QString call = *_message.callSessionId;
        slot.make = [source](QWidget *parent) -> QWidget * {
            // Built without a call id; bind supplies it. The button's creation then does not
            // depend on which card it serves.
            return new MeetingJoinButton(source->container(), QString(), false, parent);
        };
        slot.bind = [call](QWidget *widget) {
            if (auto *button = qobject_cast<MeetingJoinButton *>(widget)) button->setCallId(call);
        };
        return {slot};
    }

    void paint(QPainter &p, const QRectF &box, const timeline::RowContentPaint &state) const override {
        // Nothing is drawn without a theme. The state matters only for the reply row's hover wash;
        // live, ended and unnamed looks come from the stored kind.
        if (!_theme) return;
        const Theme &t = *_theme;
        const bool live = _text.kind == MeetingCardText::Kind::live;
        p.save();
        p.translate(box.topLeft());
        p.setRenderHint(QPainter::Antialiasing);
        QColor back = live ? t.color(ColorRole::primaryContainer) : t.color(ColorRole::surfaceContainerHigh);
        if (live) back.setAlphaF(0.45);
        QColor border = live ? t.color(ColorRole::primary) : t.color(ColorRole::outlineVariant);
        if (live) border.setAlphaF(0.40);
        p.setPen(QPen(border, 1));
        p.setBrush(back);
        // Drawing the 1 wide border half a pixel inside keeps the whole line within the box.
        p.drawRoundedRect(_box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(live ? t.color(ColorRole::primary) : t.color(ColorRole::surfaceContainerHighest));
        p.drawEllipse(_icon);
        const QColor iconColor = live ? t.color(ColorRole::onPrimary) : t.color(ColorRole::onSurfaceVariant);
        // The camera is filled for a live meeting and struck through for an ended one. An unnamed
        // card gets the plain outline.
        paintCamera(p, _icon.adjusted(8, 8, -8, -8), iconColor, _text.kind == MeetingCardText::Kind::ended, live);
        p.setPen(t.color(ColorRole::onSurface));
        p.setFont(sized(_font, 10.5, QFont::DemiBold));
        p.drawText(_title, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, _text.title);
        const QFont secondF = sized(_font, 9);
        p.setFont(secondF);
        p.setPen(t.color(ColorRole::onSurfaceVariant));
        if (!_second.isNull()) p.drawText(_second, Qt::AlignLeft | Qt::AlignTop, _text.second);
        p.drawText(_timeRect, Qt::AlignRight | Qt::AlignTop, _time);
        if (live && _shown > 0 && _l10n) {
            // Must describe the same people as the strip in the constructor, because _shown was
            // worked out from it.
            const MeetingAvatarStrip strip{_summary.joined, _summary.count, 5};
            strip.paint(p, _strip.topLeft(), _shown, _members, t.color(ColorRole::surface),
                        t.color(ColorRole::onSurfaceVariant), secondF, *_l10n);
        }
        if (!_reply.isNull() && _l10n) {
            const bool hover = state.hoverKey == QStringLiteral("meeting-replies-") + _message.id;
            if (hover) {
                QColor wash = t.color(ColorRole::primary);
                wash.setAlphaF(0.08);
                p.setPen(Qt::NoPen);
                p.setBrush(wash);
                p.drawRoundedRect(_reply, 6, 6);
            }
            paintKitGlyph(p, QRectF(_reply.left() + 4, _reply.center().y() - 8, 16, 16), KitGlyph::chatBubble,
                          t.color(ColorRole::primary));
            p.setPen(t.color(ColorRole::primary));
            p.setFont(sized(_font, 9, QFont::DemiBold));
            p.drawText(_reply.adjusted(4 + 16 + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       _l10n->messagesActionThread());
        }
        p.restore();
    }

    void activate(const QString &key, QWidget *) override {
        // The reply row is the one part that acts here. Joining is handled by the button widget
        // placed over the card.
        if (key == QStringLiteral("meeting-replies-") + _message.id && _source) _source->openThread(_message.id);
    }

    QString accessibleText() const override {
        QString s = _text.title;
        if (!_text.second.isEmpty()) s += QStringLiteral(", ") + _text.second;
        // For a live card the names are added, since the avatars themselves carry no text that
        // could be read out.
        if (_text.kind == MeetingCardText::Kind::live && _l10n && !_summary.joined.isEmpty()) {
            s += QStringLiteral(", ") + MeetingAvatarStrip{_summary.joined, _summary.count, 5}.spoken(*_l10n, _members);
        }
        return s;
    }

private:
    // Held weakly: contents are handed out as shared pointers and may outlive the object that made
    // them.
    QPointer<MeetingCardRows> _source;
    Message _message;
    MeetingSummary _summary;
    MeetingCardText _text;
    QHash<QString, MemberProfile> _members;
    // Not owned. The theme passed in has to last as long as this content paints with it.
    const Theme *_theme;
    QFont _font;
    QString _time;
    std::optional<AppLocalizations> _l10n;
    QRectF _box, _icon, _title, _second, _timeRect, _join, _strip, _reply;
    int _shown = 0;
    QSizeF _size;
};

MeetingCardRows::MeetingCardRows(ProviderContainer &container) : _container(container) {
    // Names and avatars come with the member directory: lay the cards out again when it arrives.
    _subs.push_back(_container.listen<std::optional<QString>>(currentOrgIdProvider, [this](const auto &org) {
        if (!org) return;
        if (auto members = _container.read(orgMembersProvider(*org))) {
            // The listener and the read after it can meet the same controller. The unique
            // connection keeps one change of the directory from being announced twice.
            connect(members.get(), &ControllerBase::changed, this, &MeetingCardRows::membersChanged,
                    Qt::UniqueConnection);
        }
    }));
    if (const std::optional<QString> org = _container.read(currentOrgIdProvider)) {
        if (auto members = _container.read(orgMembersProvider(*org))) {
            connect(members.get(), &ControllerBase::changed, this, &MeetingCardRows::membersChanged,
                    Qt::UniqueConnection);
        }
    }
}

QHash<QString, MemberProfile> MeetingCardRows::members() const { return membersOf(_container); }

// Sent without a message id, because a change in the directory can alter the names on any card.
void MeetingCardRows::membersChanged() { Q_EMIT changed(QString()); }

void MeetingCardRows::openThread(const QString &messageId) {
    Q_EMIT actionWanted(messageId, timeline::MessageAction{timeline::MessageActionKind::thread, QString()});
}

std::vector<std::shared_ptr<timeline::RowContent>> MeetingCardRows::contentsFor(const Message &message, qreal width,
                                                                                const timeline::RowContentEnv &env) {
    // Deleted messages and other kinds get no card, and neither does a call without formats or
    // theme, since both the text and the drawing depend on them.
    if (message.kind != MessageKind::meeting || message.deletedAt || !env.formats || !env.theme) return {};
    const QHash<QString, MemberProfile> known = members();
    MeetingSummary summary = MeetingSummary::parse(message.body);
    // Has to come before the summary is moved into the content below.
    MeetingCardText text = meetingCardText(message, summary, env.formats->l10n(), known);
    // A bubble width of 0 means no limit from the bubble. With a bubble of 300 in a 600 wide row
    // the card gets 300; the card then applies its own limits.
    const qreal available = env.bubbleWidth > 0 ? std::min(env.bubbleWidth, width) : width;
    return {std::make_shared<MeetingCardContent>(this, message, std::move(summary), std::move(text), known, available,
                                                 env)};
}

}  // namespace vantery::calls
