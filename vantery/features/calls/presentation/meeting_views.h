#pragma once

// How meetings show outside the call screen: the card of a meeting message in the timeline, the
// banner above a channel's tabs while a meeting is live there, and the button that joins it.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/domain/live_calls.h"
#include "vantery/features/calls/domain/meeting_summary.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"

class QLabel;
class QPainter;

namespace vantery {
class AppLocalizations;
class Theme;
}  // namespace vantery

namespace vantery::calls {

class VideoCall;

// Joins a meeting's call when needed and puts it on screen; reports its own failures. Bound at
// composition; unbound, meetings can be seen but not joined.
using MeetingJoiner = std::function<QCoro::Task<void>(QWidget *context, QString callId)>;
extern const Provider<MeetingJoiner> meetingJoinerProvider;
// Puts a live 1:1 call on screen, taking this device back into it first when it does not run
// it; reports its own failures. Bound at composition.
extern const Provider<MeetingJoiner> callRejoinerProvider;

// What a failed join shows: the meeting's end ("P0002") and a full call ("54000") in their own
// words, anything else as it is.
std::exception_ptr meetingJoinError(const std::exception_ptr &error);

// A meeting's length, whole seconds rounded up to the minute: "12 min", "1 h", "1 h 5 min".
QString meetingDurationText(const AppLocalizations &l10n, qint64 seconds);

// What a meeting message's card says, decided by the first case that holds: live (with a call
// to join), ended (with a known length), else the plain "Meeting".
struct MeetingCardText {
    enum class Kind { live, ended, plain } kind = Kind::plain;
    QString title;
    QString second;
};
MeetingCardText meetingCardText(const Message &message, const MeetingSummary &summary, const AppLocalizations &l10n,
                                const QHash<QString, MemberProfile> &members);

// The overlapping avatars of the people in a meeting and "+N" for the rest.
struct MeetingAvatarStrip {
    QStringList joined;
    qint64 count = 0;
    int maxAvatars = 5;
    // How many avatars fit in `width` (negative: no limit) beside the "+N" they leave.
    int fitting(qreal width, const QFont &font) const;
    int more(int shown) const;
    qreal widthFor(int shown, const QFont &font) const;
    // "In the meeting: Ada, Ben": who the strip stands for.
    QString spoken(const AppLocalizations &l10n, const QHash<QString, MemberProfile> &members) const;
    void paint(QPainter &painter, QPointF topLeft, int shown, const QHash<QString, MemberProfile> &members,
               const QColor &ring, const QColor &text, const QFont &font, const AppLocalizations &l10n) const;
};

// "Join", or "Return" once the user is in the call; disabled while a join runs, so a double
// press starts one join. `joiner` joins (a meeting's, or a 1:1 call's); a voice call shows a phone.
class MeetingJoinButton final : public QPushButton {
    Q_OBJECT
public:
    MeetingJoinButton(ProviderContainer &container, QString callId, bool compact, QWidget *parent = nullptr,
                      const Provider<MeetingJoiner> *joiner = &meetingJoinerProvider, bool video = true);
    void setCallId(const QString &callId);
    bool busy() const { return _busy; }

private:
    void refresh();
    void press();
    ProviderContainer &_container;
    QString _callId;
    bool _compact;
    const Provider<MeetingJoiner> *_joiner;
    bool _video;
    bool _busy = false;
    ProviderSubscription _calls;
};

// "Call in progress" and the button back into it, above a DM while the user's 1:1 call there lasts.
class LiveCallBanner final : public QWidget {
    Q_OBJECT
public:
    LiveCallBanner(ProviderContainer &container, LiveCall call, QWidget *parent = nullptr);
    const LiveCall &call() const { return _call; }
    QSize sizeHint() const override { return {400, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    LiveCall _call;
    QLabel *_title;
    MeetingJoinButton *_join;
};

// "Meeting in progress · 2 people", the avatars and the join button, on the primary container.
class MeetingBanner final : public QWidget {
    Q_OBJECT
public:
    MeetingBanner(ProviderContainer &container, LiveMeeting meeting, bool compact, QWidget *parent = nullptr);
    void setMeeting(const LiveMeeting &meeting, bool compact);
    const LiveMeeting &meeting() const { return _meeting; }
    bool compact() const { return _compact; }
    QSize sizeHint() const override;

Q_SIGNALS:
    // Who it shows changed without a new meeting: its call lost or found someone.
    void peopleChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void retitle();
    // The meeting's call on this device, once it runs here: who it has lost since.
    void watchCall();
    void onParticipants();
    LiveMeeting shown() const;
    QHash<QString, MemberProfile> members() const;
    ProviderContainer &_container;
    LiveMeeting _meeting;
    QSet<QString> _seen, _gone;
    std::weak_ptr<VideoCall> _watched;
    QMetaObject::Connection _participants, _connection, _controller;
    bool _compact;
    QLabel *_title;
    MeetingJoinButton *_join;
    QRectF _strip;
    int _shown = 0;
    std::vector<ProviderSubscription> _subs;
};

// Puts the live meeting's banner above a channel's content (`child`), compact under 320 high;
// with `directCalls`, the user's live 1:1 call of the conversation shows its banner there too.
class MeetingBannerHost final : public QWidget {
    Q_OBJECT
public:
    MeetingBannerHost(ProviderContainer &container, QString conversationId, QWidget *child, bool enabled,
                      QWidget *parent = nullptr, bool directCalls = false);
    MeetingBanner *banner() const { return _banner; }
    LiveCallBanner *callBanner() const { return _callBanner; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void trace();
    ProviderContainer &_container;
    QString _conversationId;
    bool _enabled;
    QWidget *_child;
    bool _directCalls;
    QPointer<MeetingBanner> _banner;
    QPointer<LiveCallBanner> _callBanner;
    ProviderSubscription _meeting;
    ProviderSubscription _liveCall;
};

// The meeting card of a message of kind "meeting" in the timeline.
class MeetingCardRows final : public timeline::RowContentSource {
    Q_OBJECT
public:
    explicit MeetingCardRows(ProviderContainer &container);
    std::vector<std::shared_ptr<timeline::RowContent>> contentsFor(const Message &message, qreal width,
                                                                   const timeline::RowContentEnv &env) override;
    ProviderContainer &container() { return _container; }
    void openThread(const QString &messageId);

private:
    QHash<QString, MemberProfile> members() const;
    // A member function, so that the connection to each organisation's members is made once.
    void membersChanged();
    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::calls
