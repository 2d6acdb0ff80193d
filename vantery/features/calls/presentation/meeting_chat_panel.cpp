/*
 * Shows a call's meeting thread in a panel docked beside the call or in a modal sheet, and keeps
 * the chat button's open and unread state current. MeetingChatDock chooses between the two by
 * window width at each toggle and hands the view a fresh MeetingChatControl after a change. Both
 * places hold a MeetingChatPanel, which follows the call's meeting card and shows either the
 * thread widget built through meetingThreadViewProvider or an empty label. While a thread is shown
 * the panel reports its replies as seen, and the dock seeds the seen marker from the newest known
 * reply. Work that changes that marker or removes the panel goes through zero timers, so it runs
 * after the current callback has returned.
 */
#include "vantery/features/calls/presentation/meeting_chat_panel.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/calls/application/meeting_chat.h"
#include "vantery/features/calls/presentation/call_glyphs.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/features/calls/presentation/in_call_view.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

// The panel's title as assistive technology reads it: a heading.
class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Heading) {}
    // The name is read from the label at each query, so it follows later text changes. The cast
    // relies on headingFactory, which builds this class for a QLabel and nothing else.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

constexpr const char *kHeadingProperty = "vanteryHeading";

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *headingFactory(const QString &, QObject *object) {
    // A null result leaves the object to Qt's other factories, so unmarked labels keep their
    // ordinary accessible interface.
    auto *label = qobject_cast<QLabel *>(object);
    if (!label || !label->property(kHeadingProperty).toBool()) return nullptr;
    return new HeadingAccessible(label);
}

void markAsHeading(QLabel *label) {
    // A function-local static runs its initializer once, so opening several panels still installs
    // one factory.
    static const bool installed = [] {
        QAccessible::installFactory(headingFactory);
        return true;
    }();
    Q_UNUSED(installed);
    label->setProperty(kHeadingProperty, true);
}

}  // namespace

// The default is an empty function. MeetingChatPanel::refresh() tests for that and keeps the empty
// label until a real builder is bound.
const Provider<MeetingThreadView> meetingThreadViewProvider(QStringLiteral("meetingThreadViewProvider"),
                                                            [](Ref &) { return MeetingThreadView(); });

MeetingChatPanel::MeetingChatPanel(ProviderContainer &container, QString callId, std::function<void()> onClose,
                                   QWidget *parent)
    : QWidget(parent), _container(container), _callId(std::move(callId)) {
    setObjectName(QStringLiteral("call-chat-panel"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 8, 8);
    auto *title = new QLabel(this);
    // Marked before the text is set: changing the text can make Qt create and cache the label's
    // accessible interface, and one cached without the mark would not be a heading.
    markAsHeading(title);
    title->setText(t.callsMeetingChatTitle());
    title->setObjectName(QStringLiteral("call-chat-title"));
    title->setTextFormat(Qt::PlainText);
    title->setAccessibleName(t.callsMeetingChatTitle());
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    // With a zero minimum and an ignored width hint, a long translated title gives way instead of
    // widening the panel or pushing the close button out.
    title->setMinimumWidth(0);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(title, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("call-chat-close"));
    close->setAutoRaise(true);
    close->setFixedSize(36, 36);
    close->setIcon(callIcon(CallGlyph::close, AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant), 20));
    close->setIconSize(QSize(20, 20));
    close->setToolTip(t.callsViewChatClose());
    close->setAccessibleName(t.callsViewChatClose());
    connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    header->addWidget(close);
    column->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    _body = new QStackedWidget(this);
    _empty = new QLabel(t.callsMeetingChatEmpty(), _body);
    _empty->setObjectName(QStringLiteral("call-chat-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setContentsMargins(24, 24, 24, 24);
    _body->addWidget(_empty);
    column->addWidget(_body, 1);

    QPointer<MeetingChatPanel> self(this);
    _card = _container.listen<std::shared_ptr<MeetingCardStream>>(
        meetingCardForCallProvider(_callId), [self](const std::shared_ptr<MeetingCardStream> &) {
            if (self) self->refresh();
        },
        false);
    refresh();
}

// Rebuilds the thread when the meeting message's id changes and does nothing otherwise, so a card
// update with the same id keeps the thread widget and what it holds. On the first call with no
// card both ids are empty and it returns at once; _empty is then already showing, as the first
// page added to the stack.
void MeetingChatPanel::refresh() {
    const std::optional<MeetingCard> card = currentMeetingCard(_container.read(meetingCardForCallProvider(_callId)));
    const std::optional<QString> root = card ? std::optional<QString>(card->message.id) : std::nullopt;
    if (root == _rootId) return;
    // A new meeting message is a new thread.
    _rootId = root;
    // The old root's replies are let go before the early return below, so a call that loses its
    // card is not left listening to its former thread.
    _replies = {};
    if (_thread) {
        _body->removeWidget(_thread);
        // removeWidget() takes the page out of the stack without deleting it. Deletion waits for
        // the event loop, since this can run inside a callback the thread is still part of.
        _thread->deleteLater();
        _thread = nullptr;
    }
    const MeetingThreadView view = _container.read(meetingThreadViewProvider);
    if (!card || !view) {
        _body->setCurrentWidget(_empty);
        return;
    }
    _thread = view(_container, MeetingThreadInputs{_callId, card->message.conversationId, card->message.id}, _body);
    _body->addWidget(_thread);
    _body->setCurrentWidget(_thread);
    // While the thread shows, every reply is seen as it arrives.
    QPointer<MeetingChatPanel> self(this);
    const auto seen = _container.read(meetingChatSeenProvider(_callId));
    _replies = _container.listen<std::shared_ptr<LatestMeetingReplyStream>>(
        meetingChatLatestReplyProvider(*root), [self, seen](const std::shared_ptr<LatestMeetingReplyStream> &stream) {
            const MeetingChatLatest latest = latestOf(stream);
            // The latest value is doubly optional: the outer level is empty while it is unknown,
            // the inner one when there is no reply. Both become an empty time here. The timer's
            // lambda holds the shared pointer, so the marker outlives the wait.
            QTimer::singleShot(0, seen.get(), [latest, seen] { seen->seen(latest.value_or(std::nullopt)); });
            Q_UNUSED(self);
        },
        true);
    traceCallKeys(this);
}

void MeetingChatPanel::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    traceCallKeys(this);
}

void showMeetingChatSheet(ProviderContainer &container, QWidget *context, const QString &callId,
                          std::function<void()> closed) {
    QWidget *window = context ? context->window() : nullptr;
    auto *sheet = new QDialog(window);
    sheet->setObjectName(QStringLiteral("call-chat-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    // A dialog is a window of its own and does not inherit its parent's palette, so the call's
    // colours are copied over.
    sheet->setPalette(context ? context->palette() : sheet->palette());
    sheet->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    QPointer<QDialog> guard(sheet);
    column->addWidget(new MeetingChatPanel(container, callId, [guard] {
        if (guard) guard->close();
    }, sheet));
    if (window) {
        const QRect frame = window->geometry();
        // The sheet spans the window's width and meets its bottom edge. For a window at y 100 and
        // 800 high, the sheet is 680 high and starts at 220.
        const int height = qRound(frame.height() * 0.85);
        sheet->setGeometry(frame.x(), frame.y() + frame.height() - height, frame.width(), height);
    }
    QObject::connect(sheet, &QDialog::finished, sheet, [closed = std::move(closed)] {
        if (closed) closed();
    });
    sheet->show();
    traceCallKeys(sheet);
}

MeetingChatDock::MeetingChatDock(ProviderContainer &container, QString callId, InCallView *view)
    : QObject(view), _container(container), _callId(std::move(callId)), _view(view) {
    QPointer<MeetingChatDock> self(this);
    // The baseline: the newest reply known when the call came on screen (0 when there was none).
    const auto seen = _container.read(meetingChatSeenProvider(_callId));
    _seed = _container.listen<MeetingChatLatest>(
        meetingChatLatestForCallProvider(_callId), [seen](const MeetingChatLatest &latest) {
            // An unknown latest reply sets no baseline; a known absence of replies does, as an
            // empty time.
            if (!latest) return;
            const std::optional<qint64> time = *latest;
            QTimer::singleShot(0, seen.get(), [seen, time] { seen->seed(time); });
        },
        true);
    _unreadSub = _container.listen<bool>(
        meetingChatUnreadProvider(_callId), [self](const bool &unread) {
            if (!self) return;
            self->_unread = unread;
            self->apply();
        },
        true);
    view->installEventFilter(this);
    apply();
}

// The limit itself counts as wide: 760 docks the panel, 759 opens the sheet.
bool MeetingChatDock::wide() const { return _view->window()->width() >= kWideWidth; }

void MeetingChatDock::toggle() {
    if (wide()) {
        setDocked(!_panel);
        return;
    }
    setDocked(false);
    // Set before the sheet is shown, so the button already reads as open; the callback below
    // clears it once the sheet has closed.
    _sheetOpen = true;
    apply();
    QPointer<MeetingChatDock> self(this);
    showMeetingChatSheet(_container, _view, _callId, [self] {
        if (!self) return;
        self->_sheetOpen = false;
        self->apply();
    });
}

void MeetingChatDock::setDocked(bool docked) {
    // Repeated requests end here, which lets the deferred close run after the panel has already
    // gone.
    if (docked == static_cast<bool>(_panel)) return;
    if (docked) {
        QPointer<MeetingChatDock> self(this);
        _panel = new MeetingChatPanel(_container, _callId, [self] {
            // After the click: the panel holds the button.
            if (self) QTimer::singleShot(0, self, [self] {
                if (self) self->setDocked(false);
            });
        });
        _panel->setFixedWidth(kPanelWidth);
        _view->setSidePanel(_panel);
    } else {
        _view->setSidePanel(nullptr);
        _panel = nullptr;
    }
    // Comes after _panel has changed, because open() reads it.
    apply();
}

void MeetingChatDock::apply() {
    QPointer<MeetingChatDock> self(this);
    // The view keeps this callback, so it holds the dock weakly and does nothing once the dock is
    // gone.
    _view->setChatControl(MeetingChatControl{[self] {
                                                 if (self) self->toggle();
                                             },
                                             open(), _unread});
    traceCallKeys(_view);
}

bool MeetingChatDock::eventFilter(QObject *watched, QEvent *event) {
    // The side panel closes when the window narrows, and stays closed when it widens again.
    if (watched == _view && event->type() == QEvent::Resize && _panel && !wide()) {
        // The check is repeated when the timer fires: by then the window may be wide again or the
        // panel closed. Waiting also keeps the side panel from being removed in the middle of the
        // view's own resize.
        QTimer::singleShot(0, this, [this] {
            if (_panel && !wide()) setDocked(false);
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vantery::calls
