/*
 * Draws and drives the controls around an open conversation: its notification and pin menu, pinned
 * message count, search and call buttons, and the prompt to join a channel. The widgets read their
 * state from a ProviderContainer, draw it again when a listener or setter reports a change, and
 * pass presses to callbacks or to controllers that answer with a coroutine. Such a coroutine can
 * outlast the widget that started it, so the code after a wait reaches the widget through a
 * QPointer and checks it first. Header glyphs share one icon family, in which each picture needs a
 * number of its own.
 */
#include "vantery/features/conversation/presentation/header_controls.h"

#include <QtCore/QPointer>
#include <QtCore/QUrlQuery>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/features/messages/application/message_pin_providers.h"
#include "vantery/features/messages/data/message_pins.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using namespace conversations;

namespace {

// Runs a task nobody waits for and turns its failure into a toast. Callers drop the returned Task,
// which QCoro allows: the coroutine starts at once and runs on without its handle. Both parameters
// are taken by value so that they live in the coroutine's frame.
QCoro::Task<void> guardedToast(QPointer<QWidget> context, QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // The widget may have been deleted while the task ran; the failure then goes unreported.
        if (context) showErrorToast(context, std::current_exception());
    }
}

// A small line icon drawn for the header's glyphs that the kit has no picture of.
QIcon drawnHeaderIcon(const QString &which, const QColor &color, int size) {
    // Two device pixels for each logical one: a size of 24 gives a 48 by 48 pixmap, while all
    // drawing below still uses coordinates from 0 to 24. The shapes are fractions of the size, so
    // they scale with it, but the pen stays 1.8 wide.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const double s = size;
    if (which == QLatin1String("bell") || which == QLatin1String("bell-off")) {
        QPainterPath bell;
        bell.moveTo(s * 0.25, s * 0.68);
        bell.lineTo(s * 0.25, s * 0.45);
        bell.cubicTo(s * 0.25, s * 0.22, s * 0.75, s * 0.22, s * 0.75, s * 0.45);
        bell.lineTo(s * 0.75, s * 0.68);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawLine(QPointF(s * 0.2, s * 0.68), QPointF(s * 0.8, s * 0.68));
        // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock: starting
        // at 180 degrees and sweeping 180 more draws the lower half of the ellipse, the clapper
        // under the rim.
        p.drawArc(QRectF(s * 0.42, s * 0.68, s * 0.16, s * 0.14), 180 * 16, 180 * 16);
        if (which == QLatin1String("bell-off")) p.drawLine(QPointF(s * 0.18, s * 0.18), QPointF(s * 0.82, s * 0.82));
    } else if (which == QLatin1String("at")) {
        QFont f;
        f.setPixelSize(int(s * 0.8));
        p.setFont(f);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("@"));
    } else if (which == QLatin1String("pin") || which == QLatin1String("pin-filled")) {
        QPainterPath head;
        head.addRoundedRect(QRectF(s * 0.34, s * 0.16, s * 0.32, s * 0.34), 2, 2);
        if (which == QLatin1String("pin-filled")) p.fillPath(head, color);
        p.drawPath(head);
        p.drawLine(QPointF(s * 0.24, s * 0.52), QPointF(s * 0.76, s * 0.52));
        p.drawLine(QPointF(s * 0.5, s * 0.52), QPointF(s * 0.5, s * 0.86));
    }
    return QIcon(pixmap);
}

// Made once per glyph, colour and size: the header is built again each time a conversation opens.
QIcon headerIcon(const QString &which, const QColor &color, int size = 24) {
    // A glyph's place in this list is part of its key in the shared icons, so every name
    // drawnHeaderIcon can draw needs its own entry here. A name not listed is drawn afresh at each
    // call, and comes out blank if drawnHeaderIcon does not know it either.
    static const QStringList glyphs{QStringLiteral("bell"), QStringLiteral("bell-off"), QStringLiteral("at"),
                                    QStringLiteral("pin"), QStringLiteral("pin-filled")};
    const qsizetype glyph = glyphs.indexOf(which);
    if (glyph < 0) return drawnHeaderIcon(which, color, size);
    // One is added because number 0 of this family belongs to phoneIcon: "bell" is 1 and
    // "pin-filled" is 5. Without the shift the bell and the handset would share a key.
    return sharedGlyphIcon(GlyphFamily::header, int(glyph) + 1, color, size,
                           [&] { return drawnHeaderIcon(which, color, size); });
}

// The switch has no default, so a compiler that checks switches can point out a level added later;
// the return after it serves a value outside the enumeration.
QString levelIcon(NotifyLevel level) {
    switch (level) {
        case NotifyLevel::all: return QStringLiteral("bell");
        case NotifyLevel::mentions: return QStringLiteral("at");
        case NotifyLevel::none: return QStringLiteral("bell-off");
    }
    return QStringLiteral("bell");
}

}  // namespace

// Finds the nearest opener by walking up from the widget itself through its parents; null when
// none of them is one, or when the widget is null. The caller gets a borrowed pointer that lives
// only as long as that widget.
ConversationDetailsOpener *ConversationDetailsOpener::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *opener = dynamic_cast<ConversationDetailsOpener *>(const_cast<QWidget *>(w))) return opener;
    }
    return nullptr;
}

// --- notification level -----------------------------------------------------------------------

NotifyLevelButton::NotifyLevelButton(ProviderContainer &container, ConversationSummary summary, QWidget *parent)
    : QToolButton(parent), _container(container), _summary(std::move(summary)) {
    setObjectName(QStringLiteral("notify-level"));
    setAutoRaise(true);
    setIconSize(QSize(22, 22));
    setFixedSize(40, 40);
    // The summary is read at the click, not captured here, so the menu shows what setSummary()
    // last stored.
    connect(this, &QToolButton::clicked, this, [this] { openMenu(this, _container, _summary); });
    refresh();
    // The bell is drawn again in the theme in force: one drawn at construction keeps its tint.
    followTheme(this, [](QWidget *w) { static_cast<NotifyLevelButton *>(w)->refresh(); });
}

void NotifyLevelButton::setSummary(ConversationSummary summary) {
    if (summary == _summary) return;
    _summary = std::move(summary);
    refresh();
}

// Brings tooltip, accessible name and icon in line with the summary. The button has no text, so
// the tooltip doubles as the name a screen reader speaks. The tint is looked up at each call,
// which is why a theme change has to come through here.
void NotifyLevelButton::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    setToolTip(labelOf(t, _summary));
    setAccessibleName(toolTip());
    setIcon(headerIcon(levelIcon(_summary.notifyLevel), AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant)));
}

QString NotifyLevelButton::labelOf(const AppLocalizations &l10n, const ConversationSummary &summary) {
    return l10n.messagesNotifyTooltip(notifyLevelLabel(l10n, summary.notifyLevel));
}

// Builds the menu and fills `values` in step with it: each action's data is the index of its
// value, so the levels get 0, 1 and 2 and the pin entry 3. An entry added here must append its
// value in the same order, or a pick would run another entry's choice.
QMenu *NotifyLevelButton::buildMenu(QWidget *parent, const ConversationSummary &summary,
                                    QList<NotifyMenuValue> &values) {
    const AppLocalizations t = AppLocalizations::of(parent);
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("notify-level-menu"));
    values.clear();
    for (NotifyLevel level : {NotifyLevel::all, NotifyLevel::mentions, NotifyLevel::none}) {
        const QString name = notifyLevelName(level);
        QAction *item = menu->addAction(t.conversationsNotifyLevel(name) + QLatin1Char('\n') +
                                        t.conversationsNotifyLevelDescription(name));
        item->setObjectName(QStringLiteral("notify-") + name);
        item->setCheckable(true);
        item->setChecked(level == summary.notifyLevel);
        item->setData(int(values.size()));
        values.append(level);
    }
    menu->addSeparator();
    // One entry serves both ways: it offers the opposite of the present state, while its icon
    // shows the state itself, filled when pinned.
    const ConversationRowAction action = summary.isPinned() ? ConversationRowAction::unpin : ConversationRowAction::pin;
    QAction *pin = menu->addAction(
        headerIcon(summary.isPinned() ? QStringLiteral("pin-filled") : QStringLiteral("pin"),
                   AppTheme::resolve(parent)->color(ColorRole::onSurface)),
        rowActionLabel(t, action));
    pin->setObjectName(QStringLiteral("conversation-pin"));
    pin->setData(int(values.size()));
    values.append(action);
    return menu;
}

// Carries out one menu choice. A row action is handled first, and only pin and unpin do anything;
// what is not a row action is read as a level. The requests run on after this returns, and their
// failures show as toasts while the context lives.
void NotifyLevelButton::picked(QWidget *context, ProviderContainer &container, const ConversationSummary &summary,
                               const NotifyMenuValue &value) {
    auto list = container.read(conversationListProvider);
    QPointer<QWidget> guard(context);
    if (const auto *action = std::get_if<ConversationRowAction>(&value)) {
        if (*action == ConversationRowAction::pin) guardedToast(guard, list->pin(summary.id()));
        if (*action == ConversationRowAction::unpin) guardedToast(guard, list->setPin(summary.id(), std::nullopt));
        return;
    }
    const NotifyLevel level = std::get<NotifyLevel>(value);
    // Choosing the level already ticked sends nothing.
    if (level == summary.notifyLevel) return;
    guardedToast(guard, list->setNotifyLevel(summary.id(), level));
}

void NotifyLevelButton::openMenu(QWidget *context, ProviderContainer &container, const ConversationSummary &summary) {
    // popup() returns at once and the pick comes later, so the values are shared with the handler
    // instead of living on this stack frame.
    auto values = std::make_shared<QList<NotifyMenuValue>>();
    QMenu *menu = buildMenu(context, summary, *values);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard(context);
    // The handler keeps a plain pointer, so the container must outlive the open menu. The summary
    // is copied: a pick is judged against the state the menu showed, even if the button has been
    // given a newer one since.
    ProviderContainer *c = &container;
    QObject::connect(menu, &QMenu::triggered, context, [guard, c, summary, values](QAction *a) {
        const int i = a->data().toInt();
        if (guard && i >= 0 && i < values->size()) picked(guard, *c, summary, (*values)[i]);
    });
    menu->popup(popupInsideWindow(context, context->mapToGlobal(QPoint(0, context->height())), menu->sizeHint()));
}

// --- pinned messages ----------------------------------------------------------------------------

struct PinnedMessagesButton::Watch {
    std::unique_ptr<messages::ConversationPinsValue> pins;
    ProviderSubscription source;
    ProviderSubscription user;
    // A QMetaObject::Connection does not disconnect when it is destroyed or overwritten, so this
    // one is cut by hand wherever `pins` is replaced or the button goes.
    QMetaObject::Connection changed;
};

PinnedMessagesButton::PinnedMessagesButton(ProviderContainer &container, QString conversationId,
                                           std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)), _onTap(std::move(onTap)),
      _watch(std::make_unique<Watch>()) {
    setObjectName(QStringLiteral("pinned-messages-button"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A reader presses it as it is clicked.
    setAccessiblePress(this, [this] {
        if (_onTap) _onTap();
    });
    // Moves the button onto the pin source now in force. The old connection is cut before the old
    // value is dropped, and a missing source leaves `pins` null, which refresh() shows as a count
    // of 0, hiding the button.
    auto follow = [this] {
        QObject::disconnect(_watch->changed);
        _watch->pins.reset();
        if (auto source = _container.read(messages::messagePinSourceProvider)) {
            _watch->pins = source->watch(_conversationId);
            _watch->changed = connect(_watch->pins.get(), &messages::LiveValueBase::valueChanged, this,
                                      [this] { refresh(); });
        }
        refresh();
    };
    _watch->source = _container.listen<std::shared_ptr<messages::MessagePinSource>>(
        messages::messagePinSourceProvider, [follow](const auto &) { follow(); }, false);
    // Another user changes only whether the pins count as new, so the same pins are kept and just
    // read again.
    _watch->user = _container.listen<std::optional<QString>>(
        currentUserIdProvider, [this](const auto &) { refresh(); }, false);
    follow();
}

// Cut before the members go, so that no valueChanged can run refresh() on a button already partly
// destroyed.
PinnedMessagesButton::~PinnedMessagesButton() {
    if (_watch) QObject::disconnect(_watch->changed);
}

// Derives everything shown from the watched pins. Until a value has arrived the count is 0 and the
// button is hidden, so it never shows a zero. The count and the new flag must be set before text()
// is called, since the label is built from both.
void PinnedMessagesButton::refresh() {
    const bool has = _watch->pins && _watch->pins->hasValue();
    _count = has ? _watch->pins->value().count() : 0;
    const QString me = _container.read(currentUserIdProvider).value_or(QString());
    _new = has && _watch->pins->value().hasNew(me);
    setVisible(_count > 0);
    setToolTip(text());
    setAccessibleName(text());
    // The width depends on the digits, so going from 9 to 10 pins needs a new layout as well as a
    // repaint.
    updateGeometry();
    update();
}

QString PinnedMessagesButton::text() const {
    const AppLocalizations t = AppLocalizations::of(this);
    return _new ? t.messagesPinButtonNew(_count) : t.messagesPinButton(_count);
}

void PinnedMessagesButton::setActive(bool active) {
    if (active == _active) return;
    _active = active;
    update();
}

// Left margin 12, icon 20, gap 6, the number, right margin 12: a number 8 pixels wide gives 58 by
// 36. paintEvent() places its parts by the same figures, so the two must change together.
QSize PinnedMessagesButton::sizeHint() const {
    if (_count == 0) return {0, 0};
    const QString count = AppFormats::of(this).number(_count);
    return {12 + 20 + 6 + fontMetrics().horizontalAdvance(count) + 12, 36};
}

void PinnedMessagesButton::paintEvent(QPaintEvent *) {
    if (_count == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePtr theme = AppTheme::resolve(this);
    const QRectF pill = QRectF(rect()).adjusted(0, 2, 0, -2);
    // Active wins over hovered: the full container colour is used when both hold, and the faint 8
    // percent tint only for hover alone.
    if (_active || _hovered) {
        QColor fill = _active ? theme->color(ColorRole::secondaryContainer) : theme->color(ColorRole::onSurface);
        if (!_active) fill.setAlphaF(0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    }
    const QColor ink = theme->color(ColorRole::onSurfaceVariant);
    const QRectF icon(12, (height() - 20) / 2.0, 20, 20);
    headerIcon(QStringLiteral("pin"), ink, 20).paint(&p, icon.toRect());
    if (_new) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(ColorRole::primary));
        // With the icon spanning x 12 to 32, the dot covers 27 to 35: it overlaps the icon's
        // corner and ends before the number, which starts at 38.
        p.drawEllipse(QRectF(icon.right() + 3 - 8, icon.top() - 2, 8, 8));
    }
    p.setPen(ink);
    p.drawText(QRectF(icon.right() + 6, 0, width() - icon.right() - 6, height()), Qt::AlignVCenter | Qt::AlignLeft,
               AppFormats::of(this).number(_count));
    if (hasFocus()) {
        p.setPen(QPen(theme->color(ColorRole::primary), 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide reaches 1 pixel to each side of its path, so the path is inset by 1 to keep
        // the ring within the pill; the radius shrinks by the same 1 to stay parallel to the edge.
        p.drawRoundedRect(pill.adjusted(1, 1, -1, -1), pill.height() / 2 - 1, pill.height() / 2 - 1);
    }
}

// QWidget has no clicked signal, so a left release inside the button counts as the click. Dragging
// off before letting go cancels it.
void PinnedMessagesButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

void PinnedMessagesButton::keyPressEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && _onTap) {
        _onTap();
        return;
    }
    // Keys not used here go to QWidget, which leaves them unaccepted so that a parent can still
    // handle them.
    QWidget::keyPressEvent(event);
}

void PinnedMessagesButton::enterEvent(QEnterEvent *) {
    _hovered = true;
    update();
}

void PinnedMessagesButton::leaveEvent(QEvent *) {
    _hovered = false;
    update();
}

// --- search -------------------------------------------------------------------------------------

QString conversationSearchLocation(const QString &conversationId, const QString &orgId) {
    return searchLocation(std::nullopt, conversationId, orgId);
}

ConversationSearchButton::ConversationSearchButton(QString orgId, QString conversationId, NavigateTo go,
                                                   QWidget *parent)
    : QToolButton(parent) {
    setObjectName(QStringLiteral("conversation-search"));
    setAutoRaise(true);
    setFixedSize(40, 40);
    setIconSize(QSize(22, 22));
    setThemedKitIcon(this, KitGlyph::search, ColorRole::onSurfaceVariant, 22);
    setToolTip(AppLocalizations::of(parent ? parent : this).messagesSearchInConversation());
    setAccessibleName(toolTip());
    // The ids and the callback are copied into the handler, so the button always searches the
    // conversation it was built for.
    connect(this, &QToolButton::clicked, this, [orgId, conversationId, go] {
        if (go) go(conversationSearchLocation(conversationId, orgId));
    });
}

// --- pin actions --------------------------------------------------------------------------------

void openPinnedMessages(const QString &conversationId, bool isDm, ConversationDetailsOpener *opener,
                        const NavigateTo &go) {
    // A details panel within reach is preferred to navigation; the route is used only without one.
    // With neither an opener nor a callback, nothing happens.
    if (opener) {
        opener->openDetails(DetailsSection::pinned);
        return;
    }
    if (go) {
        Routes::ChatOptions options;
        options.details = QStringLiteral("pinned");
        go(Routes::chat(conversationId, isDm, options));
    }
}

// Pins or unpins a message and reports only failure, as a toast. `container` is a reference that
// may be gone once the coroutine has waited, so it is read before the wait and not touched
// afterwards.
QCoro::Task<void> setMessagePinned(QWidget *context, ProviderContainer &container, Message message,
                                   bool isDm, bool pinned, NavigateTo go) {
    // Everything the answer needs is taken before waiting.
    std::optional<Toaster> toaster = context ? Toaster::maybeOf(context) : std::nullopt;
    const AppFormats formats = AppFormats::of(context);
    QPointer<QWidget> openerWidget;
    ConversationDetailsOpener *opener = ConversationDetailsOpener::of(context);
    // The opener is a bare pointer that cannot tell when it dies. Its widget is tracked instead,
    // because the toast's action may be pressed long after the panel has closed.
    if (opener) openerWidget = dynamic_cast<QWidget *>(opener);
    std::shared_ptr<messages::MessagePinRepository> repo = container.read(messages::messagePinRepositoryProvider);
    const QString conversationId = message.conversationId;
    const QString messageId = message.id;
    // The pin waits for the backend: the pointer says so until the answer (or the failure) comes.
    struct BusyPointer {
        // Override cursors form a stack, so each one set needs exactly one restore; tying the pair
        // to a scope keeps that true when the wait ends in an exception, and when two pins
        // overlap.
        BusyPointer() { QApplication::setOverrideCursor(Qt::BusyCursor); }
        ~BusyPointer() { QApplication::restoreOverrideCursor(); }
    };
    try {
        // Thrown inside the try so that a missing repository is reported in the same way as a
        // request that failed.
        if (!repo) throw messages::needsConnectionError();
        auto setting = repo->setPinned(conversationId, messageId, pinned);
        // Lives only inside the try block, so the normal pointer is back before the handler below
        // shows its toast.
        const BusyPointer busy;
        co_await std::move(setting);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const auto app = AppException::from(error);
        if (!toaster) co_return;
        // Reaching the pin limit is something the user can resolve, so this code gets its own text
        // and an action that opens the pinned list. Every other failure takes the general error
        // toast.
        if (app && app->code() == QStringLiteral("message_pin_limit")) {
            const QString text = isDm ? formats.l10n().messagesPinErrorLimitDm(messages::kPinLimit)
                                      : formats.l10n().messagesPinErrorLimit(messages::kPinLimit);
            ToastOptions options;
            options.key = QStringLiteral("pin-limit-toast");
            options.action = ToastAction{formats.l10n().messagesPinListTitle(),
                                         [conversationId, isDm, openerWidget, go] {
                                             // Looked up again at the press: if the panel's widget
                                             // has gone, the null opener makes
                                             // openPinnedMessages() navigate with `go` instead.
                                             auto *o = openerWidget
                                                           ? dynamic_cast<ConversationDetailsOpener *>(
                                                                 openerWidget.data())
                                                           : nullptr;
                                             openPinnedMessages(conversationId, isDm, o, go);
                                         },
                                         QStringLiteral("pin-limit-open")};
            toaster->show(text, options);
        } else {
            toaster->showError(error);
        }
    }
}

// --- join bar -----------------------------------------------------------------------------------

NotJoinedBar::NotJoinedBar(ProviderContainer &container, Conversation channel, QWidget *parent)
    : QWidget(parent), _container(container), _channel(std::move(channel)) {
    setObjectName(QStringLiteral("not-joined"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto *prompt = new QLabel(t.messagesJoinPrompt(t.conversationsChannelName(
                                  isolatedName(_channel.name.value_or(QString()), t.conversationsUnnamedChannel()))),
                              this);
    prompt->setObjectName(QStringLiteral("join-prompt"));
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    outer->addWidget(prompt, 0, Qt::AlignHCenter);
    outer->addSpacing(12);
    _button = new QPushButton(t.messagesJoinChannel(), this);
    _button->setObjectName(QStringLiteral("join-channel"));
    _button->setDefault(true);
    _needs = new NeedsConnection(_button, NeedsConnectionHint::tooltip, this);
    outer->addWidget(_needs, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    connect(_button, &QPushButton::clicked, this, &NotJoinedBar::join);
    // Must come after the button and its wrapper are made, since the handler uses both. It stores
    // the offline flag before calling refresh(), which reads it.
    _sub = _container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &state) {
            _offline = state == ConnectivityState::offline;
            _needs->setConnectivity(state);
            refresh();
        },
        true);
}

NotJoinedBar::~NotJoinedBar() = default;

// The one place that enables the button, so neither condition can undo the other: a join that ends
// while offline clears `_busy`, yet the button stays disabled.
void NotJoinedBar::refresh() { _button->setEnabled(!_offline && !_busy); }

namespace {
// Joins and then clears the busy state, after success and failure alike, so the button can be
// pressed again. The coroutine holds its own share of the controller, which therefore lives until
// the join ends even if the bar is gone.
QCoro::Task<void> runJoin(QPointer<NotJoinedBar> bar, std::shared_ptr<ConversationListController> list, QString id,
                          std::function<void(bool)> setBusy) {
    try {
        auto joining = list->join(id);
        co_await std::move(joining);
    } catch (...) {
        if (bar) showErrorToast(bar, std::current_exception());
    }
    if (bar) setBusy(false);
}
}  // namespace

void NotJoinedBar::join() {
    if (_busy || _offline) return;
    // Set before the coroutine starts, because it runs at once up to its first wait and may
    // already have finished, clearing the flag, when runJoin() returns.
    _busy = true;
    refresh();
    QPointer<NotJoinedBar> self(this);
    auto setBusy = [self](bool busy) {
        if (!self) return;
        self->_busy = busy;
        self->refresh();
    };
    runJoin(self, _container.read(conversationListProvider), _channel.id, setBusy);
}

namespace {
// A handset in the kit's thin line.
QIcon drawnPhoneIcon(const QColor &ink, qreal dpr) {
    // 20 logical pixels at the screen's density: a ratio of 1.5 gives 30 by 30 device pixels.
    QPixmap pixmap(QSize(20, 20) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline below is laid out on a 24 unit grid and shrunk to 20; the pen shrinks with it,
    // from 1.8 to 1.5.
    p.scale(20.0 / 24.0, 20.0 / 24.0);
    p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath h;
    h.moveTo(5, 3.5);
    h.lineTo(9, 3.5);
    h.lineTo(10.5, 8);
    h.lineTo(8, 10);
    h.cubicTo(9.2, 12.6, 11.4, 14.8, 14, 16);
    h.lineTo(16, 13.5);
    h.lineTo(20.5, 15);
    h.lineTo(20.5, 19);
    h.cubicTo(11, 20, 4, 13, 5, 3.5);
    h.closeSubpath();
    p.drawPath(h);
    return QIcon(pixmap);
}

QIcon phoneIcon(const QColor &ink, qreal dpr) {
    // Glyph 0 of the header's own; sized in device pixels, so each density has its own.
    return sharedGlyphIcon(GlyphFamily::header, 0, ink, qRound(20 * dpr), [&] { return drawnPhoneIcon(ink, dpr); });
}
}  // namespace

// The default is an empty starter, with which press() returns without doing anything.
const Provider<ConversationCallStarter> conversationCallStarterProvider(
    QStringLiteral("conversationCallStarterProvider"), [](Ref &) { return ConversationCallStarter(); },
    ProviderLifetime::KeepAlive);

ConversationCallButton::ConversationCallButton(ConversationCallStarter start, QString conversationId, QWidget *parent)
    : QToolButton(parent), _start(std::move(start)), _conversationId(std::move(conversationId)) {
    setObjectName(QStringLiteral("dm-call"));
    const QString label = AppLocalizations::of(parent ? parent : this).callsButtonTooltip();
    setToolTip(label);
    setAccessibleName(label);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    // A DM's call starts with cameras off: the phone says so.
    followTheme(this, [](QWidget *w) {
        // The channel constructor delegates to this one and then renames the button, so the name
        // is checked at each theme change; otherwise the phone would replace the channel's video
        // icon.
        if (w->objectName() == QLatin1String("dm-call")) {
            static_cast<QToolButton *>(w)->setIcon(
                phoneIcon(AppTheme::resolve(w)->color(ColorRole::onSurfaceVariant), w->devicePixelRatioF()));
        }
    });
    setIconSize(QSize(20, 20));
    connect(this, &QToolButton::clicked, this, &ConversationCallButton::press);
}

// The delegated constructor has already set the direct message's name and label; these are
// replaced here, and followMeeting() then sets the label according to whether a meeting is live.
ConversationCallButton::ConversationCallButton(ProviderContainer &container, ConversationCallStarter start,
                                               QString conversationId, QWidget *parent)
    : ConversationCallButton(std::move(start), std::move(conversationId), parent) {
    setObjectName(QStringLiteral("channel-meeting"));
    setIcon(themedKitIcon(this, KitGlyph::video, ColorRole::onSurfaceVariant, 20));
    followMeeting(container);
}

// Keeps label and badge in step with the conversation's live meeting. The handler reads the
// provider itself instead of using the value passed to it, so the first call at the end and every
// later one take the same path.
void ConversationCallButton::followMeeting(ProviderContainer &container) {
    ProviderContainer *c = &container;
    auto apply = [this, c] {
        const std::optional<calls::LiveMeeting> live = c->read(calls::liveMeetingProvider(_conversationId));
        const AppLocalizations l10n = AppLocalizations::of(this);
        const QString label = live ? l10n.callsMeetingButtonJoinTooltip() : l10n.callsMeetingButtonTooltip();
        setToolTip(label);
        setAccessibleName(label);
        setText(label);  // an icon-only button: the text is only what it stands for
        std::optional<QString> badge;
        // Three states: no value means no meeting and no badge, an empty string means a live
        // meeting with no count to show, drawn as a plain dot, and otherwise the text is the
        // number, such as "3".
        if (live) badge = live->count >= 1 ? AppFormats::of(this).number(live->count) : QString();
        // Repaints and traces only when the badge really changes; the label above is set each
        // time.
        if (badge != _badge) {
            _badge = badge;
            update();
            trace();
        }
    };
    _meeting = container.listen<std::optional<calls::LiveMeeting>>(calls::liveMeetingProvider(_conversationId),
                                                                  [apply](const auto &) { apply(); });
    apply();
}

// Starts a call at most once at a time: the busy flag and the disabled button hold until the
// starter's task is done.
void ConversationCallButton::press() {
    if (_busy || !_start) return;
    _busy = true;
    setEnabled(false);
    QPointer<ConversationCallButton> self(this);
    // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
    // parameters into its frame, whereas captures would stay in this temporary closure, which is
    // gone by the time the wait ends.
    [](QPointer<ConversationCallButton> self, ConversationCallStarter start, QString id) -> QCoro::Task<void> {
        auto starting = start(self, std::move(id));
        co_await std::move(starting);
        // Starting a call can take long enough for the header to be rebuilt and this button
        // deleted.
        if (!self) co_return;
        self->_busy = false;
        self->setEnabled(true);
    }(self, _start, _conversationId);
}

void ConversationCallButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    if (!_badge) return;
    const ThemePtr theme = AppTheme::resolve(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = font();
    f.setPointSizeF(7.5);
    f.setBold(true);
    // A number gets 3 pixels of room on each side but never less than 14 in all: a digit 6 wide
    // gives 14, a circle, and a text 12 wide gives 18, a pill. The empty badge is an 8 pixel dot.
    const qreal w = _badge->isEmpty() ? 8 : std::max<qreal>(14, QFontMetricsF(f).horizontalAdvance(*_badge) + 6);
    const qreal h = _badge->isEmpty() ? 8 : 14;
    const QRectF box(width() - w - 1, 1, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(theme->color(ColorRole::primary));
    p.drawRoundedRect(box, h / 2, h / 2);
    if (!_badge->isEmpty()) {
        p.setPen(theme->color(ColorRole::onPrimary));
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, *_badge);
    }
}

// Called after the badge changes and whenever the button is shown or moved, so that what is traced
// follows the button. The filter accepts just the two object names the constructors set; renaming
// one there means changing it here too.
void ConversationCallButton::trace() {
    traceKeys(window(), QStringLiteral("header"), "VANTERY_CALL_TRACE", [](const QString &key) {
        return key == QLatin1String("dm-call") || key == QLatin1String("channel-meeting");
    });
}

void ConversationCallButton::showEvent(QShowEvent *event) {
    QToolButton::showEvent(event);
    trace();
}

void ConversationCallButton::moveEvent(QMoveEvent *event) {
    QToolButton::moveEvent(event);
    trace();
}

}  // namespace vantery
