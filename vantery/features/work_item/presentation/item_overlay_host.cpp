#include "vantery/features/work_item/presentation/item_overlay_host.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/notifications/open_work_items.h"
#include "vantery/core/router/org_link.h"
#include "vantery/core/router/router.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/web_view_overlays.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/presentation/editor/page_body_editor.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// The scrim under the card: 32 % black over the host's area; a press on it closes the card.
class ItemScrim final : public QWidget {
public:
    ItemScrim(ItemCardHost *host, QWidget *parent) : QWidget(parent), _host(host) {
        setObjectName(QStringLiteral("item-overlay-scrim"));
        setAttribute(Qt::WA_NoSystemBackground);
        setAccessibleName(AppLocalizations::of(parent).commonClose());
        setAccessiblePress(this, [this] { closeHost(); });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 82));
    }
    void mousePressEvent(QMouseEvent *) override { closeHost(); }

private:
    void closeHost() {
        QPointer<ItemCardHost> host(_host);
        QTimer::singleShot(0, host, [host] {
            if (host) host->close();
        });
    }
    ItemCardHost *_host;
};

// A stack reads to a screen reader as its pages only: over one, the card would be out of its
// reach. Such a layer reads as all that lies in it.
void readableLayer(QWidget *layer) {
    if (qobject_cast<QStackedWidget *>(layer) && !accessibleRoleOf(layer))
        setAccessibleRole(layer, QAccessible::LayeredPane);
}

std::optional<QString> nonEmpty(const std::optional<QString> &value) {
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

// Looks a work key up among the items on the device, once: the item's id, or none for a key
// no item has here (an initiative's key included).
void resolveItemKeyOnDevice(ProviderContainer &container, const QString &key, QObject *context,
                            std::function<void(std::optional<QString>)> done) {
    const std::optional<WorkKeyRef> ref = parseWorkKey(key);
    const std::shared_ptr<WorkItemRepository> repository = container.read(workItemRepositoryProvider);
    if (!ref || !repository || !container.read(currentOrgIdProvider)) return done(std::nullopt);
    auto *holder = new QObject(context);
    std::shared_ptr<WorkTablesWatch<WorkKeyResolution>> watch = repository->watchKeysOnDevice({*ref});
    WorkTablesWatch<WorkKeyResolution> *w = watch.get();
    const QString written = ref->toString();
    auto take = [holder, w, watch, written, done] {
        if (!w->hasValue()) return;
        std::optional<QString> id;
        if (w->value()) {
            for (const auto &[k, target] : *w->value())
                if (k.compare(written, Qt::CaseInsensitive) == 0 && target.kind == WorkRefKind::item && target.id)
                    id = *target.id;
        }
        // The watch goes with the holder, after this call returns.
        holder->disconnect();
        w->disconnect(holder);
        QTimer::singleShot(0, holder, [holder, watch] { holder->deleteLater(); });
        done(id);
    };
    QObject::connect(w, &WorkWatchBase::changed, holder, take);
    if (w->hasValue()) take();
}

bool typingIn(const QWidget *w) {
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w))
        return true;
    // The description's editor is a web page: the keys it did not take come back to the card, and
    // a letter typed there must not act on the item.
    for (; w; w = w->parentWidget())
        if (qobject_cast<const pages::PageBodyEditor *>(w)) return true;
    return false;
}

}  // namespace

// ---- the card ----

ItemCard::ItemCard(ItemCardHost *host, QWidget *parent) : QWidget(parent), _host(host) {
    setObjectName(QStringLiteral("item-overlay"));
    setAccessibleRole(this, QAccessible::Dialog);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
}

QList<ItemStackEntry> ItemCard::trail() const { return _host->stack().entries(); }
void ItemCard::back() { _host->back(); }
void ItemCard::close() { _host->close(); }
void ItemCard::jumpTo(const QString &itemId) { _host->jumpTo(itemId); }
void ItemCard::expand() { _host->expand(); }
void ItemCard::copyLink() { _host->copyLink(); }

void ItemCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePtr theme = AppTheme::resolve(this);
    const bool rounded = itemOverlayRounded(parentWidget() ? parentWidget()->size() : size());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), rounded ? 16 : 0, rounded ? 16 : 0);
    p.fillPath(path, theme->color(ColorRole::surface));
}

void ItemCard::mousePressEvent(QMouseEvent *e) { e->accept(); }

void ItemCard::keyPressEvent(QKeyEvent *e) {
    const bool typing = typingIn(QApplication::focusWidget());
    const int key = e->key();
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (key == Qt::Key_Escape) {
        _host->close();
        return;
    }
    if (!typing) {
        if (key == Qt::Key_BracketLeft && (e->modifiers() & Qt::ControlModifier) && _host->stack().entries().size() >= 2) {
            _host->back();
            return;
        }
        if (plain) {
            switch (key) {
            case Qt::Key_J:
            case Qt::Key_Down:
                if (_host->stack().neighbour(_host->order(), 1)) return _host->step(1);
                break;
            case Qt::Key_K:
            case Qt::Key_Up:
                if (_host->stack().neighbour(_host->order(), -1)) return _host->step(-1);
                break;
            case Qt::Key_E: _host->command(WorkItemCommand::editTitle); return;
            case Qt::Key_A: _host->command(WorkItemCommand::assign); return;
            case Qt::Key_S: _host->command(WorkItemCommand::changeStatus); return;
            default: break;
            }
        }
    }
    QWidget::keyPressEvent(e);
}

// ---- the host ----

ItemCardHost::ItemCardHost(ProviderContainer &container, QWidget *owner, ItemRoutePush push)
    : ItemOverlayHost(owner), _container(container), _push(std::move(push)) {
    setObjectName(QStringLiteral("item-overlay-host"));
    owner->installEventFilter(this);
    _openItems = container.read(openWorkItemsProvider);
    // The screen the item was opened from marks the row of the item on top (none once closed).
    connect(this, &ItemCardHost::openChanged, this, [this](const std::optional<QString> &itemId) {
        for (const QWidget *w = _source; w; w = w->parentWidget()) {
            if (w->metaObject()->indexOfMethod("overlayItemChanged(QString)") < 0) continue;
            QMetaObject::invokeMethod(const_cast<QWidget *>(w), "overlayItemChanged", Q_ARG(QString, itemId.value_or(QString())));
            return;
        }
    });
}

ItemCardHost::~ItemCardHost() {
    if (QWidget *o = owner()) o->removeEventFilter(this);
    // The registry was taken at construction: the container may be going away with the window.
    if (_openItems) _openItems->unregisterItem(this);
}

ItemOverlayHost *ItemCardHost::outer() const {
    const QWidget *o = owner();
    return o ? ItemOverlayHost::maybeOf(o->parentWidget()) : nullptr;
}

ItemCardHost *ItemCardHost::rootCard() const {
    ItemOverlayHost *h = outer();
    while (auto *card = qobject_cast<ItemCardHost *>(h)) {
        ItemOverlayHost *up = card->outer();
        if (!up) return card;
        h = up;
    }
    return nullptr;
}

bool ItemCardHost::fits() const {
    if (ItemCardHost *root = rootCard()) return root->fitsCovering(_coverWindow || root->_coverWindow);
    if (ItemOverlayHost *o = outer()) return o->fits();
    return fitsCovering(_coverWindow);
}

void ItemCardHost::markOverlay(QWidget *overlay) { overlay->setProperty("itemCardOverlay", true); }

QWidget *ItemCardHost::overlay() const {
    QWidget *o = owner();
    for (QWidget *w = o; w; w = w->parentWidget())
        if (w->property("itemCardOverlay").toBool()) return w;
    return o ? o->window() : nullptr;
}

bool ItemCardHost::fitsCovering(bool cover) const {
    const QWidget *o = owner();
    if (!o) return false;
    // A host too narrow itself still fits when the overlay is wide.
    const int overlay = this->overlay()->width();
    if (cover) return overlay >= kItemCardMinWidth;
    return o->width() >= kItemCardMinWidth || overlay >= kItemCardMinWidth;
}

bool ItemCardHost::isInOverlay(const QWidget *context) const {
    if (ItemOverlayHost *o = outer()) return o->isInOverlay(context);
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (w == _card) return true;
    return false;
}

void ItemCardHost::openedFrom(const QWidget *context) {
    if (ItemOverlayHost *o = outer()) return o->openedFrom(context);
    // Opened from inside the card: the order stays the one of the screen under it.
    if (!isInOverlay(context)) _source = context;
}

QStringList ItemCardHost::order() const {
    if (_sourceHost && _sourceHost->_order) return _sourceHost->_order();
    if (_order) return _order();
    // The screen that opened the item publishes its items' order on itself or a parent.
    for (const QWidget *w = _source; w; w = w->parentWidget()) {
        const QVariant order = w->property("workItemOrder");
        if (order.isValid()) return order.toStringList();
    }
    return {};
}

std::optional<QString> ItemCardHost::itemId() const {
    if (ItemOverlayHost *o = outer()) return o->itemId();
    if (const ItemStackEntry *top = _stack.top()) return top->itemId;
    return std::nullopt;
}

void ItemCardHost::open(const QString &itemId, const std::optional<QString> &channelId,
                        const std::optional<QString> &commentId, bool fromOverlay) {
    if (ItemCardHost *root = rootCard()) return root->openThrough(this, itemId, channelId, commentId, fromOverlay);
    if (ItemOverlayHost *o = outer()) return o->open(itemId, channelId, commentId, fromOverlay);
    openThrough(nullptr, itemId, channelId, commentId, fromOverlay);
}

void ItemCardHost::setSourceHost(ItemCardHost *source) {
    if (_sourceHost == source) return;
    // The screen that opened the stack before no longer has its item on top.
    if (ItemCardHost *old = _sourceHost) Q_EMIT old->openChanged(std::nullopt);
    _sourceHost = source;
}

void ItemCardHost::openThrough(ItemCardHost *source, const QString &itemId, const std::optional<QString> &channelId,
                               const std::optional<QString> &commentId, bool fromOverlay) {
    const bool fresh = !fromOverlay || _stack.isEmpty();
    if (fresh) setSourceHost(source);
    if (_stack.isEmpty()) _focusBefore = QApplication::focusWidget();
    const bool sameItem = _stack.top() && _stack.top()->itemId == itemId;
    if (!_stack.open(itemId, channelId, commentId, fromOverlay)) return;
    if (fresh) _channelId = channelId;
    // A new comment for the shown item keeps its screen.
    if (sameItem && _detail) {
        requestWrite();
        return;
    }
    changed();
}

void ItemCardHost::close() {
    if (ItemOverlayHost *o = outer()) return o->close();
    if (_stack.isEmpty()) return;
    _stack.clear();
    _echoes.clear();
    changed();
    _sourceHost = nullptr;
}

void ItemCardHost::back() {
    if (_stack.back()) changed();
}

void ItemCardHost::jumpTo(const QString &itemId) {
    if (_stack.jumpTo(itemId)) changed();
}

void ItemCardHost::step(int delta) {
    const std::optional<QString> next = _stack.neighbour(order(), delta);
    if (!next) return;
    _stack.open(*next, _channelId, std::nullopt, false);
    changed();
}

void ItemCardHost::expand() {
    const ItemStackEntry *top = _stack.top();
    if (!top || !_push) return;
    _push(itemLocation(top->itemId, top->channelId ? top->channelId : _channelId, top->commentId), kItemFullScreenExtra);
}

void ItemCardHost::copyLink() {
    const ItemStackEntry *top = _stack.top();
    if (!top) return;
    const QString location = top->key ? Routes::workKey(*top->key) : Routes::workItem(top->itemId);
    const QString link = OrgLink::share(location, _container.read(currentOrgIdProvider));
    QGuiApplication::clipboard()->setText(link);
    if (_card) showToast(_card, AppLocalizations::of(_card).workCommonLinkCopied());
}

bool ItemCardHost::command(WorkItemCommand command) {
    if (ItemOverlayHost *o = outer()) return o->command(command);
    if (!_detail) return false;
    _detail->command(command);
    return true;
}

void ItemCardHost::changed(bool write) {
    QWidget *o = owner();
    const ItemStackEntry *top = _stack.top();
    if (write) requestWrite();
    // Notifications about the item shown here are held back.
    if (_openItems) _openItems->registerItem(this, top ? std::optional<QString>(top->itemId) : std::nullopt);
    if (!top) {
        if (_scrim) {
            _scrim->hide();
            _scrim->deleteLater();
        }
        _scrim = nullptr;
        _card = nullptr;
        _detail = nullptr;
        Q_EMIT openChanged(std::nullopt);
        if (_sourceHost) Q_EMIT _sourceHost->openChanged(std::nullopt);
        QPointer<QWidget> focus = _focusBefore;
        _focusBefore = nullptr;
        QTimer::singleShot(0, this, [focus] {
            if (focus && focus->isVisible() && focus->focusPolicy() != Qt::NoFocus) focus->setFocus();
        });
        return;
    }
    if (!_scrim) {
        readableLayer(o);
        _scrim = new ItemScrim(this, o);
        _card = new ItemCard(this, _scrim);
        // Modal for the reader as for the mouse: what lies under the scrim is disabled, not
        // only dimmed, while the card is up.
        QPointer<ItemCard> card(_card);
        CoverOptions cover;
        cover.kind = CoverKind::modal;
        cover.focus = [card]() -> QWidget * { return card.data(); };
        makeCover(_scrim, std::move(cover));
    }
    if (_detail && _detail->itemId() == top->itemId) {
        _detail->refreshTrail();
    } else {
        if (_detail) {
            _detail->hide();
            _detail->deleteLater();
        }
        const int index = int(_stack.entries().size()) - 1;
        const QString readId = _unreadable.contains(top->itemId) ? QString() : top->itemId;
        _detail = new WorkItemDetail(_container, readId, WorkItemLayout::fullPanel, top->commentId, _card,
                                     {}, _card);
        _card->layout()->addWidget(_detail);
        QPointer<ItemCardHost> self(this);
        // The card takes the focus: a reader hears which item it holds.
        _card->setAccessibleName(_detail->key().value_or(AppLocalizations::of(_card).messagesLinkPreviewWorkItem()));
        connect(_detail, &WorkItemDetail::keyKnown, this, [self, index](const QString &itemId, const QString &key) {
            if (self && self->_detail && self->_detail->itemId() == itemId) self->nameCard();
            if (!self || index >= self->_stack.entries().size() || self->_stack.entries()[index].itemId != itemId)
                return;
            if (self->_stack.entries()[index].key == key) return;
            self->_stack.setKey(index, key);
            // The address names the item by its key once it is known, also when it named the id.
            if (index == self->_stack.entries().size() - 1 && (self->_writeDeferred || self->_lastValue))
                self->requestWrite();
        });
        connect(_detail, &WorkItemDetail::loadedChanged, this, [self] {
            if (!self) return;
            self->nameCard();
            if (self->_writeDeferred) self->requestWrite();
        });
        // The detail may know its key from its first build already.
        if (const std::optional<QString> key = _detail->key()) {
            _stack.setKey(index, *key);
            // An address that named the item by its id now names it by its key.
            if (!write && _lastValue && _lastValue->compare(top->itemId, Qt::CaseInsensitive) == 0) requestWrite();
        }
    }
    layoutCard();
    nameCard();
    _scrim->show();
    _scrim->raise();
    _card->show();
    _card->setFocus();
    // The click that opened the card may still hand the focus to the screen under it.
    QPointer<ItemCard> card(_card);
    QTimer::singleShot(0, _card, [card] {
        if (card && !card->isAncestorOf(QApplication::focusWidget())) card->setFocus();
    });
    Q_EMIT openChanged(top->itemId);
    if (_sourceHost) Q_EMIT _sourceHost->openChanged(top->itemId);
    traceItemKeysLater(_scrim, QStringLiteral("work-item-card"));
}

void ItemCardHost::nameCard() {
    // A reader that lands on the card hears which item it shows, as its header says.
    if (!_card || !_detail) return;
    const auto *header = _detail->findChild<QLabel *>(QStringLiteral("work-item-header"));
    if (header && !header->text().isEmpty()) {
        _card->setAccessibleName(header->text());
    } else if (const std::optional<QString> key = _detail->key()) {
        _card->setAccessibleName(*key);
    }
}

void ItemCardHost::layoutCard() {
    QWidget *o = owner();
    if (!_scrim || !o) return;
    QWidget *window = overlay();
    if (_overlay != window) {
        if (_overlay && _overlay != o) _overlay->removeEventFilter(this);
        _overlay = window;
        if (window != o) window->installEventFilter(this);
    }
    // The card covers the host's own area when that is wide enough, else (or for the
    // conversation view) the whole overlay; there it stays below the window's top bar.
    const QRect hostRect(o->mapTo(window, QPoint(0, 0)), o->size());
    const QRect area = itemOverlayArea(hostRect, window->size(), coversWindow());
    QWidget *layer = area == hostRect ? o : window;
    if (_scrim->parentWidget() != layer) {
        const bool focused = _card->isAncestorOf(QApplication::focusWidget());
        // Over the whole overlay the card is no child of the owner: links inside it find this
        // host through the scrim.
        _scrim->setProperty("itemOverlayHost", layer == o ? QVariant() : QVariant::fromValue<QObject *>(this));
        readableLayer(layer);
        _scrim->setParent(layer);
        _scrim->show();
        _scrim->raise();
        if (focused) _card->setFocus();
    }
    _scrim->setGeometry(layer == o ? QRect(QPoint(0, 0), area.size()) : area);
    int barBottom = 0;  // the top bar's lower edge in the overlay
    if (const TopBarInset *bar = TopBarInset::find(o); bar && bar->parent() && bar->parent()->isWidgetType()) {
        const auto *frame = static_cast<const QWidget *>(bar->parent());
        barBottom = frame->mapTo(frame->window(), QPoint(0, int(bar->height()))).y() -
                    window->mapTo(window->window(), QPoint(0, 0)).y();
    }
    const int inset = std::max(0, barBottom - area.top());
    const QSize size = itemOverlaySize(QSize(area.width(), std::max(0, area.height() - inset)));
    _card->setGeometry(
        QRect(QPoint((area.width() - size.width()) / 2, inset + (area.height() - inset - size.height()) / 2), size));
    if (_detail) traceItemKeysLater(_detail, QStringLiteral("work-item"));
}

// ---- the address ----

void ItemCardHost::setRouter(Router *router) {
    _router = router;
    if (!router) return;
    _routePath = router->currentMatch().parsed.path;
    connect(router, &Router::navigated, this, &ItemCardHost::navigated);
    // The address the app started at may name an item already.
    QPointer<ItemCardHost> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->_router) self->navigated(self->_router->currentMatch());
    });
}

void ItemCardHost::navigated(const RouteMatch &match) {
    // The outer host keeps the address for a nested one.
    if (outer()) return;
    QPointer<QWidget> o = owner();
    const QString location = match.location;
    QTimer::singleShot(0, this, [o, location] { traceItemAddress(location, o); });
    if (match.parsed.path != _routePath) {
        // A card belongs to the screen it was opened over: going elsewhere closes it, writing nothing.
        _routePath = match.parsed.path;
        _lastRead.reset();
        if (!_stack.isEmpty()) {
            _stack.clear();
            _echoes.clear();
            changed(false);
            _sourceHost = nullptr;
        }
    }
    const std::optional<QString> item = nonEmpty(match.query(QStringLiteral("item")));
    if (item == _lastRead) return;
    _lastRead = item;
    const std::optional<QString> comment = nonEmpty(match.query(QStringLiteral("comment")));
    const QString path = match.parsed.path;
    QPointer<ItemCardHost> self(this);
    QTimer::singleShot(0, this, [self, item, comment, path] {
        if (self) self->addressChanged(item, comment, path);
    });
}

void ItemCardHost::addressChanged(const std::optional<QString> &item, const std::optional<QString> &comment,
                                  const QString &path) {
    // The card's own write coming back.
    if (item && _echoes.cameBack(*item)) return;
    _echoes.clear();
    _lastValue = item;
    ++_resolving;
    if (!item) {
        if (!_stack.isEmpty()) {
            _stack.clear();
            changed(false);
            _sourceHost = nullptr;
        }
        return;
    }
    // Back to an item lower in the stack pops the stack to it.
    if (const int at = _stack.matching(*item); at >= 0) {
        if (_stack.popTo(at)) changed(false);
        return;
    }
    const std::optional<ItemAddressValue> parsed = parseItemAddressValue(*item);
    if (!parsed) {
        // Neither an id nor a key: the card shows that no such item exists, and nothing reads it.
        _unreadable.insert(item->toLower());
        openFromAddress(item->toLower(), comment, path);
        return;
    }
    if (!parsed->isKey) {
        openFromAddress(parsed->value, comment, path);
        return;
    }
    QPointer<ItemCardHost> self(this);
    const int generation = _resolving;
    const QString value = *item;
    resolveItemKeyOnDevice(_container, parsed->value, this,
                           [self, generation, value, comment, path](std::optional<QString> id) {
                               // The address named another item meanwhile.
                               if (!self || self->_resolving != generation || self->_lastValue != value) return;
                               if (!id) {
                                   qWarning("work: the item in the address not resolved");
                                   return;
                               }
                               self->openFromAddress(*id, comment, path);
                           });
}

ItemCardHost *ItemCardHost::coverHostShown() const {
    const QWidget *o = owner();
    if (!o) return nullptr;
    for (ItemCardHost *h : o->findChildren<ItemCardHost *>())
        if (h != this && h->_coverWindow && h->owner() && h->owner()->isVisible()) return h;
    return nullptr;
}

void ItemCardHost::openFromAddress(const QString &itemId, const std::optional<QString> &comment, const QString &path) {
    // An address naming an item over the conversation view opens it as one opened there would.
    ItemCardHost *cover = _stack.isEmpty() ? coverHostShown() : nullptr;
    if (!fitsCovering(coversWindow() || cover)) {
        if (_push) _push(itemLocation(itemId, itemAddressChannel(path), comment), kItemFullScreenExtra);
        return;
    }
    const bool fromOverlay = !_stack.isEmpty();
    if (_stack.isEmpty()) {
        _focusBefore = QApplication::focusWidget();
        setSourceHost(cover);
    }
    const bool sameItem = _stack.top() && _stack.top()->itemId == itemId;
    if (!_stack.open(itemId, fromOverlay ? _channelId : std::nullopt, comment, fromOverlay)) return;
    if (sameItem && _detail) return;
    changed(false);
}

void ItemCardHost::requestWrite() {
    if (_writeQueued) return;
    _writeQueued = true;
    QPointer<ItemCardHost> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->_writeQueued = false;
        self->writeAddress();
    });
}

void ItemCardHost::writeAddress() {
    if (!_router) return;
    const RouteMatch &current = _router->currentMatch();
    // A card under a route pushed over its screen leaves the address alone.
    if (current.parsed.path != _routePath) return;
    const ItemStackEntry *top = _stack.top();
    if (top && !top->key && _detail && _detail->isLoading()) {
        _writeDeferred = true;
        return;
    }
    _writeDeferred = false;
    const std::optional<QString> location = itemAddressLocation(current.location, top);
    if (!location) return;
    if (top) {
        const QString value = itemAddressValueOf(*top);
        _echoes.wrote(value);
        _lastValue = value;
    } else {
        _lastValue.reset();
    }
    _router->go(*location);
}

bool ItemCardHost::eventFilter(QObject *watched, QEvent *event) {
    if ((watched == owner() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) ||
        (watched == _overlay && event->type() == QEvent::Resize))
        layoutCard();
    return ItemOverlayHost::eventFilter(watched, event);
}

}  // namespace vantery::work
