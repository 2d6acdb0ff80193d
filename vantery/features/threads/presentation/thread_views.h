#pragma once

// The small views every thread surface shares: the follow button of a thread panel, the new
// marker and badge, the replier avatars, the in-thread chip and the inbox's load-failed view.
// Painted pieces come as functions so that painted lists (the timeline, the inbox) draw them
// inside their rows; the summary row under a root is a model, a paint function and a menu.

#include <QtCore/QHash>
#include <QtCore/QRectF>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/threads/domain/thread_records.h"

class QPainter;

namespace vantery {
class AppFormats;
class PaintedAvatars;
class Theme;
}  // namespace vantery

namespace vantery::threads {

using MemberProfiles = QHash<QString, MemberProfile>;

// A speech bubble with lines: the forum icon.
void paintForumIcon(QPainter &painter, const QRectF &box, const QColor &color);
// The width of a stack of `count` overlapping 22-pixel avatars: (n - 1) * 44/3 + 22.
double replierStackWidth(int count);
// Paints the stack with its top-left at `at`; later avatars over earlier ones.
// Members with a picture show it once `pictures` has it.
void paintReplierAvatars(QPainter &painter, QPointF at, const QStringList &userIds, const MemberProfiles &members,
                         const Theme &theme, const QString &fallbackName, PaintedAvatars *pictures = nullptr);
// A round avatar of `radius`: `picture` when there is one, else the member's initials on their colour.
void paintMemberAvatar(QPainter &painter, QPointF center, double radius, const QString &userId, const QString &name,
                       const QPixmap &picture = QPixmap());
// The picture of `member` for an avatar of `radius` painted by `painter`, or null (none yet, none at all).
QPixmap memberPictureFor(PaintedAvatars *pictures, const MemberProfile *member, double radius, const QPainter &painter);
// The inbox card's marker: a dot below one unread reply, else a pill "n new". Returns its width.
double newMarkerWidth(const AppFormats &formats, qint64 unread);
void paintNewMarker(QPainter &painter, const QRectF &box, qint64 unread, const AppFormats &formats, const Theme &theme);
// The summary row's pill "n new".
double newBadgeWidth(const AppFormats &formats, qint64 count);
void paintNewBadge(QPainter &painter, const QRectF &box, qint64 count, const AppFormats &formats, const Theme &theme);
// The "In thread" chip of pinned rows.
QSizeF inThreadChipSize(const AppFormats &formats);
void paintInThreadChip(QPainter &painter, QPointF at, const AppFormats &formats, const Theme &theme);

// The chip as a widget, for rows made of widgets (key "pinned-in-thread").
class InThreadChip final : public QWidget {
    Q_OBJECT
public:
    explicit InThreadChip(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Shown when the inbox failed to load and holds nothing earlier ("threads-inbox-error").
class ThreadsLoadFailedView final : public QWidget {
    Q_OBJECT
public:
    ThreadsLoadFailedView(std::function<void()> retry, QWidget *parent = nullptr);
};

// "Follow" or "Following" in a thread panel's header ("thread-follow"); pressing it follows or
// unfollows through the thread store and says so in a toast.
class ThreadFollowButton final : public QPushButton {
    Q_OBJECT
public:
    ThreadFollowButton(ProviderContainer &container, QString conversationId, QString rootId, QWidget *parent = nullptr);
    bool following() const { return _following; }

private:
    void refresh();
    ProviderContainer &_container;
    QString _conversationId;
    QString _rootId;
    bool _following = false;
    ProviderSubscription _sub;
    QMetaObject::Connection _statesChanged;
};

// What the summary row under a root with replies shows.
struct ThreadSummary {
    QString rootId;
    QString conversationId;
    QString text;  // "3 replies · Last reply 5 min ago"
    QStringList repliers;  // at most three; empty draws the forum icon
    ThreadSummaryBadge badge;
    bool mentioned = false;  // highlighted row, "Mentions you"
    bool following = false;
    bool canMarkRead = false;
    friend bool operator==(const ThreadSummary &, const ThreadSummary &) = default;
};
ThreadSummary threadSummaryOf(const AppFormats &formats, const Message &root, const std::optional<ThreadState> &state,
                              const std::function<std::optional<QString>()> &currentUserId);
// The row's height at `width` and its painting; the badge key is "thread-new-<root>" and the
// dot "thread-unread-dot-<root>" for the caller's hit tests.
int threadSummaryHeight(const ThreadSummary &summary, int width, const QFont &font);
void paintThreadSummary(QPainter &painter, const QRect &rect, const ThreadSummary &summary,
                        const MemberProfiles &members, const AppFormats &formats, const Theme &theme,
                        PaintedAvatars *pictures = nullptr);
// The thread menu ("thread-menu-<root>"): follow or unfollow, and mark read when something is
// unread; the choice runs through the shared thread actions with `context`'s toasts.
enum class ThreadMenuAction { follow, unfollow, markRead };
QList<ThreadMenuAction> threadMenuActions(const std::optional<ThreadState> &state);
void openThreadMenu(ProviderContainer &container, QWidget *context, const QString &conversationId,
                    const QString &rootId, QPoint global);
void runThreadMenuAction(ProviderContainer &container, QWidget *context, const QString &conversationId,
                         const QString &rootId, ThreadMenuAction action);

}  // namespace vantery::threads
