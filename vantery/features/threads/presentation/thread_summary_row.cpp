/*
 * Builds the summary line for a thread's root message, with its badge and menu button, and signals
 * when such a line is out of date. contentsFor turns a message into one content object that
 * measures itself once, then serves painting, hit parts, presses and accessibility from that fixed
 * snapshot. On the way it records the thread state the line was made from, in a watch kept per
 * conversation. When the conversation's states change, statesChanged compares those records with
 * the present states and emits changed for the roots that differ. A content is not updated in
 * place: a fresh line takes another contentsFor call.
 */
#include "vantery/features/threads/presentation/thread_summary_row.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "vantery/core/sync/counters/thread_counters.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/threads/application/thread_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::threads {

namespace {

constexpr qreal kMenuSize = 28;
constexpr qreal kMenuGap = 4;

QFont summaryFont() {
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The line's tappable width for its text and badge, at most `available`.
qreal naturalWidth(const ThreadSummary &s, const AppFormats &formats, qreal available) {
    // This sum has to agree with lead(), badgeWidth() and textRect(), which divide the same width
    // again. With no repliers, a text advance of 120 and a dot it gives 8 + 16 + 6 + 121 + 16 + 8
    // = 175, unless `available` is less.
    const qreal lead = s.repliers.isEmpty() ? 16 : replierStackWidth(int(s.repliers.size()));
    qreal badge = 0;
    // A count wins over the dot, and its presence is tested, not its value. The 8 is the gap
    // between text and badge.
    if (s.badge.count) badge = 8 + newBadgeWidth(formats, *s.badge.count);
    else if (s.badge.dot) badge = 16;
    const qreal text = QFontMetricsF(summaryFont()).horizontalAdvance(s.text) + 1;
    return std::min(available, 8 + lead + 6 + text + badge + 8);
}

// One line as a snapshot of its summary, members and formats. The constructor fixes the geometry
// relative to (0, 0), and paint moves it to the box it is given.
class ThreadSummaryContent final : public timeline::RowContent {
public:
    ThreadSummaryContent(ThreadSummaryRows *source, ThreadSummary summary, MemberProfiles members, AppFormats formats,
                         const Theme *theme, qreal width)
        : _source(source), _s(std::move(summary)), _members(std::move(members)), _formats(std::move(formats)),
          _theme(theme) {
        // The menu button and its gap come off first, so a width of 400 leaves 368 for the line.
        // The line may use 80 however narrow the row is.
        const qreal available = std::max<qreal>(80, width - kMenuSize - kMenuGap);
        // The height is computed from the width, so the tap area starts with height 0 and is
        // completed below. The menu is then centred on it: a height of 32 puts its top at (32 -
        // 28) / 2 = 2.
        _tap = QRectF(0, 0, naturalWidth(_s, _formats, available), 0);
        const int h = threadSummaryHeight(_s, int(_tap.width()) + 16 + 40 + 32, summaryFont());
        _tap.setHeight(h);
        _menu = QRectF(_tap.right() + kMenuGap, (h - kMenuSize) / 2, kMenuSize, kMenuSize);
        _size = QSizeF(_menu.right(), h);
    }

    timeline::RowContentPlace place() const override { return timeline::RowContentPlace::threadLine; }
    QSizeF size() const override { return _size; }

    // The flag is true for just the two keys that activateAt acts on. The mention has no box of
    // its own and reports the whole tap area.
    std::vector<timeline::RowContentPart> parts() const override {
        const AppLocalizations &l10n = _formats.l10n();
        std::vector<timeline::RowContentPart> parts;
        const QString &root = _s.rootId;
        parts.push_back({QStringLiteral("thread-summary-") + root, textRect(), false, _s.text});
        if (_s.badge.count) {
            parts.push_back({QStringLiteral("thread-new-") + root, badgeRect(), false,
                             l10n.threadsSummaryNew(int(*_s.badge.count))});
        } else if (_s.badge.dot) {
            parts.push_back({QStringLiteral("thread-unread-dot-") + root, badgeRect(), false, l10n.threadsUnreadSemantics()});
        }
        if (_s.mentioned) parts.push_back({QStringLiteral("thread-mention-") + root, _tap, false, l10n.threadsMentionSemantics()});
        parts.push_back({QStringLiteral("thread-") + root, _tap, true, _s.text});
        parts.push_back({QStringLiteral("thread-menu-") + root, _menu, true, l10n.threadsMenuTooltip()});
        return parts;
    }

    void paint(QPainter &painter, const QRectF &box, const timeline::RowContentPaint &state) const override {
        if (!_theme) return;
        const QRectF tap = _tap.translated(box.topLeft());
        // A mentioned line gets no hover tint here. The save and restore keep this brush and pen
        // out of paintThreadSummary.
        if (state.hoverKey == QStringLiteral("thread-") + _s.rootId && !_s.mentioned) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            QColor hover = _theme->color(ColorRole::primary);
            hover.setAlphaF(0.08);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hover);
            painter.drawRoundedRect(tap, 8, 8);
            painter.restore();
        }
        // The timeline paints its rows again when a picture arrives.
        paintThreadSummary(painter, tap.toAlignedRect(), _s, _members, _formats, *_theme,
                           _source ? _source->pictures() : nullptr);
        // The menu button: three dots, a round tint under the pointer.
        const QRectF menu = _menu.translated(box.topLeft());
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        if (state.hoverKey == QStringLiteral("thread-menu-") + _s.rootId) {
            QColor hover = _theme->color(ColorRole::onSurface);
            hover.setAlphaF(0.08);
            painter.setBrush(hover);
            painter.drawEllipse(menu);
        }
        painter.setBrush(_theme->color(ColorRole::onSurfaceVariant));
        // In the 28 wide button the dots are centred 9, 14 and 19 from its left edge.
        for (int i = -1; i <= 1; ++i) painter.drawEllipse(QPointF(menu.center().x() + i * 5, menu.center().y()), 1.6, 1.6);
        painter.restore();
    }

    // The empty rectangle makes the menu open at the centre of the host, or at (0, 0) when there
    // is no host.
    void activate(const QString &key, QWidget *host) override { activateAt(key, host, QRect()); }

    // The menu opens below its button, however it was pressed (a click, a key, a reader).
    void activateAt(const QString &key, QWidget *host, const QRect &globalPart) override {
        // The content can outlive its source; the QPointer is null by then and a press does
        // nothing.
        if (!_source) return;
        // Keys are compared whole, since every key of this line begins with "thread-". Those of
        // the text, badge and mention match neither branch and are ignored.
        if (key == QStringLiteral("thread-menu-") + _s.rootId) {
            // QRect::bottomLeft lies on the last pixel row inside the rectangle, hence the extra
            // 1: a button with top 100 and height 28 has its bottom at 127, and the menu goes to
            // 128.
            const QPoint below = !globalPart.isEmpty() ? globalPart.bottomLeft() + QPoint(0, 1)
                                 : host                ? host->mapToGlobal(host->rect().center())
                                                       : QPoint();
            openThreadMenu(_source->container(), host, _s.conversationId, _s.rootId, below);
        } else if (key == QStringLiteral("thread-") + _s.rootId) {
            _source->open(_s.rootId);
        }
    }

    QString accessibleText() const override {
        const AppLocalizations &l10n = _formats.l10n();
        QStringList parts{_s.text};
        if (_s.badge.count) parts << l10n.threadsSummaryNew(int(*_s.badge.count));
        else if (_s.badge.dot) parts << l10n.threadsUnreadSemantics();
        if (_s.mentioned) parts << l10n.threadsMentionSemantics();
        return parts.join(QStringLiteral(", "));
    }

    // The line reads as it says with its badge ("2 replies · Last reply…, 1 new") and opens the
    // thread; its menu button is the next stop.
    std::vector<timeline::RowContentAccessiblePart> accessibleParts() const override {
        return {{QStringLiteral("thread-") + _s.rootId, accessibleText()},
                {QStringLiteral("thread-menu-") + _s.rootId, _formats.l10n().threadsMenuTooltip()}};
    }

private:
    qreal lead() const { return _s.repliers.isEmpty() ? 16 : replierStackWidth(int(_s.repliers.size())); }
    qreal badgeWidth() const {
        if (_s.badge.count) return 8 + newBadgeWidth(_formats, *_s.badge.count);
        return _s.badge.dot ? 16 : 0;
    }
    QRectF textRect() const {
        const qreal x = 8 + lead() + 6;
        // When `available` cuts the line short, the text gives up the room and the badge keeps its
        // width, until the text is down to 20. In the 175 wide example this is 175 - 8 - 16 - 30 =
        // 121.
        const qreal w = std::max<qreal>(20, _tap.right() - 8 - badgeWidth() - x);
        return QRectF(x, 6, w, _tap.height() - 12);
    }
    QRectF badgeRect() const {
        const QRectF text = textRect();
        // The badge follows the end of the text, or the edge of the text box when the text is
        // longer than that. With the text at 30 and an advance of 120, the dot starts at 158.
        const qreal end = text.left() + std::min(text.width(), QFontMetricsF(summaryFont()).horizontalAdvance(_s.text));
        const qreal mid = _tap.height() / 2;
        if (_s.badge.count) return QRectF(end + 8, mid - 8, newBadgeWidth(_formats, *_s.badge.count), 16);
        return QRectF(end + 8, mid - 4, 8, 8);
    }

    QPointer<ThreadSummaryRows> _source;
    ThreadSummary _s;
    MemberProfiles _members;
    AppFormats _formats;
    // Not owned, and may be null: paint then draws nothing, while size() still reports the full
    // room.
    const Theme *_theme;
    QRectF _tap;
    QRectF _menu;
    QSizeF _size;
};

}  // namespace

// What is followed for one conversation: the provider subscription, the stream it last delivered
// and the connection to that stream. Holding the stream here keeps it alive while it is connected.
struct ThreadSummaryRows::Watch {
    ProviderSubscription sub;
    QMetaObject::Connection changed;
    std::shared_ptr<sync::ThreadStatesStream> states;
    // The state each laid-out root's line was made from.
    QHash<QString, std::optional<ThreadState>> shown;
};

ThreadSummaryRows::ThreadSummaryRows(ProviderContainer &container, QObject *parent)
    : RowContentSource(parent), _container(container) {
    try {
        _pictures = container.read(paintedAvatarsProvider);
    } catch (...) {
        // No pictures bound: the initials stay.
    }
    QPointer<ThreadSummaryRows> self(this);
    // A member change names no root, because it is not tied to a single line.
    _members = _container.listen<conversations::Members>(
        conversations::conversationMembersProvider,
        [self](const auto &) {
            if (self) Q_EMIT self->changed(QString());
        },
        false);
}

ThreadSummaryRows::~ThreadSummaryRows() {
    // The QPointer in the slots is cleared only in the QObject destructor, after _watches is gone.
    // Disconnecting here stops a late signal from reaching statesChanged in between.
    for (const std::shared_ptr<Watch> &w : std::as_const(_watches)) disconnect(w->changed);
}

ThreadSummaryRows::Watch &ThreadSummaryRows::watchOf(const QString &conversationId) {
    if (const auto it = _watches.constFind(conversationId); it != _watches.constEnd()) return **it;
    auto watch = std::make_shared<Watch>();
    // Inserted before listen is called, so a callback made during that call already finds the
    // watch in statesChanged; `shown` is still empty then and nothing is emitted.
    _watches.insert(conversationId, watch);
    // The callback takes a plain pointer because the watch owns the subscription; a shared one
    // could keep the watch alive through its own callback. The heap allocation also keeps the
    // address stable when the hash grows.
    Watch *w = watch.get();
    QPointer<ThreadSummaryRows> self(this);
    w->sub = _container.listen<std::shared_ptr<sync::ThreadStatesStream>>(
        threadStatesProvider(conversationId),
        [self, w, conversationId](const std::shared_ptr<sync::ThreadStatesStream> &states) {
            if (!self) return;
            // The former stream may live on elsewhere, so its connection is dropped before the new
            // one replaces the handle.
            disconnect(w->changed);
            w->states = states;
            if (states) {
                w->changed = connect(states.get(), &ControllerBase::changed, self.data(),
                                     [self, conversationId] {
                                         if (self) self->statesChanged(conversationId);
                                     });
            }
            // Runs for a null stream too, since swapping the stream can by itself alter the states
            // that lines were made from.
            self->statesChanged(conversationId);
        },
        true);
    return *w;
}

// Finds the stale lines by comparing each recorded state with the present one; a state that
// appears or disappears counts as a difference. The records are left alone, so a root is reported
// again on later changes until contentsFor records its new state.
void ThreadSummaryRows::statesChanged(const QString &conversationId) {
    const auto it = _watches.constFind(conversationId);
    if (it == _watches.constEnd()) return;
    Watch &w = **it;
    QStringList changedRoots;
    for (auto s = w.shown.cbegin(); s != w.shown.cend(); ++s) {
        if (myThreadState(_container, conversationId, s.key()) != s.value()) changedRoots << s.key();
    }
    // Emitted after the loop over `shown` has ended, as a slot may call contentsFor, which inserts
    // into that hash and would invalidate its iterators.
    for (const QString &root : changedRoots) Q_EMIT changed(root);
}

ThreadSummary ThreadSummaryRows::summaryOf(const Message &root, const AppFormats &formats) {
    const std::optional<ThreadState> state = myThreadState(_container, root.conversationId, root.id);
    ProviderContainer *c = &_container;
    // The user id is passed as a function, so the provider is read only if threadSummaryOf asks
    // for it.
    return threadSummaryOf(formats, root, state, [c] { return c->read(currentUserIdProvider); });
}

std::vector<std::shared_ptr<timeline::RowContent>> ThreadSummaryRows::contentsFor(const Message &message, qreal width,
                                                                                  const timeline::RowContentEnv &env) {
    // A missing reply count is taken as 0 and gives no line. A message with a parent gets none
    // either, whatever its count.
    if (!env.threadOpener || !env.formats || message.replyCount.value_or(0) <= 0 || message.parentId) return {};
    Watch &w = watchOf(message.conversationId);
    // Replaces the root's earlier record, so statesChanged measures later changes against the line
    // being built now.
    w.shown.insert(message.id, myThreadState(_container, message.conversationId, message.id));
    ThreadSummary summary = summaryOf(message, *env.formats);
    return {std::make_shared<ThreadSummaryContent>(this, std::move(summary),
                                                   _container.read(conversations::conversationMembersProvider),
                                                   *env.formats, env.theme, width)};
}

}  // namespace vantery::threads
