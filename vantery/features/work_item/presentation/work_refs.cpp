/*
 * Turns references to work items and initiatives in chat messages into something to see and click:
 * dot colours, chips, cards under a message and "created from" markers. What a reference points to
 * comes from the WorkRefLookup that LookupChipSource reads out of the container, and the chips and
 * the cards share that one source. WorkRefCardsSource builds the content of a message's row from
 * the targets known at that moment; clicks go through openWorkRef, joinWorkRefChannel or the item
 * opener. A message's references have to be handed over with show() so that the lookup holds them,
 * and its changes come back as changed signals.
 */
#include "vantery/features/work_item/presentation/work_refs.h"

#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/chat/work_refs.h"
#include "vantery/core/models/work/work_date.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

// Fixed instead of taken from the theme, so it is the same grey in light and dark.
const QColor kNoAccessGrey(0x9E, 0x9E, 0x9E);

// Maps an initiative's status text to a category, so that its dot takes its colour from the same
// palette as an item's. A text other than the three tested here counts as not started.
WorkStatusCategory initiativeCategory(const QString &status) {
    if (status == QLatin1String("active")) return WorkStatusCategory::started;
    if (status == QLatin1String("done")) return WorkStatusCategory::done;
    if (status == QLatin1String("canceled")) return WorkStatusCategory::canceled;
    return WorkStatusCategory::notStarted;
}

}  // namespace

// Deleted and archived targets pass the first test and keep the colour of their status. An item in
// the started category that comes without a status record takes the colour of its category, and a
// target with neither status, item nor initiative ends up grey as well.
QColor workRefDotColor(const std::optional<WorkRefTarget> &target) {
    if (!target || target->access == WorkRefAccess::noAccess || target->access == WorkRefAccess::joinable) {
        return kNoAccessGrey;
    }
    if (target->status) return workStatusColor(&*target->status, target->status->category);
    if (target->item) return workCategoryColor(target->item->statusCategory);
    if (target->initiative) return workCategoryColor(initiativeCategory(target->initiative->status));
    return kNoAccessGrey;
}

WorkRefChipLook workRefChipLook(const WorkRefTarget &target) { return {workRefDotColor(target), target.access}; }

// The order of the tests matters. Joinable comes first because such a target is neither refused
// nor opened, and it needs the peek, which supplies the dialog's texts and the channel to join.
// Refusal comes next, so the code below it can use `target` without another check.
void openWorkRef(QWidget *context, ProviderContainer &container, const WorkRef &ref,
                 const std::optional<WorkRefTarget> &target, const std::optional<QString> &commentId) {
    if (!context) return;
    if (target && target->access == WorkRefAccess::joinable && target->peek) {
        showWorkJoinDialog(context, container, *target->peek);
        return;
    }
    const AppLocalizations l = AppLocalizations::of(context);
    if (!target || target->access == WorkRefAccess::noAccess) {
        showToast(context, l.workChatNoAccessKey(ref.text()));
        return;
    }
    // Decided by the kind of the reference, not by what the target holds, so it also covers an
    // initiative known just by its key. `commentId` plays no part on this path.
    if (ref.kind == WorkRefKind::initiative) {
        // An initiative's screen is a place of the Work area: the chip goes there.
        const std::function<void(QString)> go = container.read(channels::channelGoProvider);
        if (!go) return;
        // The record's id wins when the lookup has it, for example /work/initiatives/i1. Otherwise
        // the key makes the address, as in /work/INIT-1.
        go(target->initiative ? Routes::workInitiative(target->initiative->id) : Routes::workKey(target->currentKey()));
        return;
    }
    // The id from the lookup is preferred over the one in the message. With neither there is
    // nothing to open, and the click ends without a toast.
    const std::optional<QString> itemId = target->item ? std::optional<QString>(target->item->id) : ref.id;
    if (!itemId) return;
    const std::shared_ptr<ItemOpener> opener = container.read(itemOpenerProvider);
    if (!opener) return;
    // The project's channel goes along when the target names a project; the opener has to cope
    // with nullopt for it and for the comment.
    opener->open(context, *itemId,
                 target->project ? std::optional<QString>(target->project->channelId) : std::nullopt, commentId);
}

// Returns as soon as the box is shown, so the answer arrives later through buttonClicked. The box
// therefore lives on the heap and deletes itself on closing, and the handler works on its own copy
// of `peek`, because the caller's may be gone by then.
void showWorkJoinDialog(QWidget *context, ProviderContainer &container, const WorkRefPeek &peek) {
    const AppLocalizations l = AppLocalizations::of(context);
    auto *box = new QMessageBox(context);
    box->setObjectName(QStringLiteral("work-join-dialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Titles and channel names are someone else's text: plain, and isolated from ours.
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(windowTitleText(l.workAccessJoinChannel(isolatedName(peek.channelName))));
    box->setText(l.workAccessJoinChannel(isolatedName(peek.channelName)));
    box->setInformativeText(l.workAccessJoinBody(isolatedName(peek.key), isolatedName(peek.title), isolatedName(peek.channelName)));
    box->addButton(l.commonCancel(), QMessageBox::RejectRole);
    QPushButton *join = box->addButton(l.workAccessJoin(), QMessageBox::AcceptRole);
    join->setObjectName(QStringLiteral("work-join-dialog-join"));
    box->setDefaultButton(join);
    // The widget can be destroyed while the question is open; the guarded pointer turns null then,
    // and the handler does nothing.
    QPointer<QWidget> ctx(context);
    ProviderContainer *c = &container;
    // The box is the connection's context object, so the handler goes away with it. Cancel emits
    // buttonClicked too, hence the comparison with `join`.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, join, ctx, c, peek](QAbstractButton *clicked) {
        Q_UNUSED(box);
        if (clicked != join || !ctx) return;
        // Nobody waits for the result: joinWorkRefChannel reports success and failure itself in a
        // toast.
        auto joining = joinWorkRefChannel(ctx, c, peek);
        Q_UNUSED(joining);
    });
    // open() does not block, unlike exec(), so no nested event loop runs while the question is up.
    box->open();
}

// A coroutine that can outlive its caller, so `context` and `peek` are taken by value: a reference
// could dangle after the co_await. `container` is used just before that point. The result is true
// after a join and false when there is no conversation list or something threw.
QCoro::Task<bool> joinWorkRefChannel(QPointer<QWidget> context, ProviderContainer *container, WorkRefPeek peek) {
    try {
        // Kept in the coroutine's frame, this shared pointer holds the controller alive until the
        // join has finished.
        const std::shared_ptr<conversations::ConversationListController> list =
            container->read(conversations::conversationListProvider);
        if (!list) co_return false;
        auto joining = list->join(peek.channelId);
        co_await std::move(joining);
    } catch (...) {
        // The widget may have disappeared during the wait, so it is tested again before a toast is
        // shown on it.
        if (context) showErrorToast(context, std::current_exception());
        co_return false;
    }
    if (context) showToast(context, AppLocalizations::of(context).workAccessJoined(isolatedName(peek.channelName)));
    co_return true;
}

// ---- chips ---------------------------------------------------------------------------------

LookupChipSource::LookupChipSource(ProviderContainer &container) : _container(container) {}

// Gives back the holds under the same addresses show() passed in. That works because std::map
// leaves its entries where they are when others are added; a container that moves its values would
// break the pairing of hold and release.
LookupChipSource::~LookupChipSource() {
    if (_lookup) {
        for (const auto &[id, refs] : _shown) _lookup->release(&refs);
    }
}

// Reads the provider at every use, since the lookup can be replaced during this object's life, and
// moves the signal connection over when it has been. It is const because look() and target() need
// it, which is why the cached members are mutable.
WorkRefLookup *LookupChipSource::lookup() const {
    std::shared_ptr<WorkRefLookup> now;
    try {
        now = _container.read(workRefLookupProvider);
    } catch (...) {
        // A provider that throws counts as no lookup: references stay unresolved, and neither
        // painting nor clicking fails.
        now = nullptr;
    }
    if (now != _lookup) {
        // Cut first, so that a replaced lookup that something else keeps alive can't make these
        // chips refresh any more.
        disconnect(_changed);
        _lookup = now;
        // connect() wants a non-const receiver, while this method is const.
        auto *self = const_cast<LookupChipSource *>(this);
        if (_lookup) {
            _changed = connect(_lookup.get(), &WorkRefLookup::changed, self, &WorkRefChipSource::changed);
            // Another organisation's lookup: the shown messages hold their references there.
            for (const auto &[id, refs] : _shown) _lookup->hold(&refs, refs);
        }
    }
    return _lookup.get();
}

// Showing a message again overwrites its entry in place, so the lookup sees the same address with
// the new references and not a second holder.
void LookupChipSource::show(const QString &messageId, const QList<WorkRef> &refs) {
    QList<WorkRef> &held = _shown[messageId];
    held = refs;
    // The entry is filled before lookup() runs: if that call finds a new lookup, it holds all
    // entries of the map, this one included, and must see the new references.
    if (WorkRefLookup *l = lookup()) l->hold(&held, held);
}

std::optional<WorkRefTarget> LookupChipSource::target(const WorkRef &ref) const {
    WorkRefLookup *l = lookup();
    return l ? l->target(ref.target()) : std::nullopt;
}

// nullopt means unresolved, which differs from no access: the caller chooses the look of a chip
// whose target isn't known yet.
std::optional<WorkRefChipLook> LookupChipSource::look(const WorkRef &ref) const {
    const std::optional<WorkRefTarget> t = target(ref);
    if (!t) return std::nullopt;
    return workRefChipLook(*t);
}

// The target is looked up at the click, so the access that counts is the current one and not that
// of the last paint.
void LookupChipSource::open(const WorkRef &ref, QWidget *host) { openWorkRef(host, _container, ref, target(ref)); }

// A joinable, deleted or archived target still yields its key; no access or an unresolved
// reference yields nullopt.
std::optional<QString> LookupChipSource::openableKey(const WorkRef &ref) const {
    const std::optional<WorkRefTarget> t = target(ref);
    if (!t || t->access == WorkRefAccess::noAccess) return std::nullopt;
    const QString key = t->currentKey();
    // An empty key or "-0" names nothing a reader could use, so the caller is told there is no
    // key.
    if (key.isEmpty() || key == QLatin1String("-0")) return std::nullopt;
    return key;
}

void LookupChipSource::openComment(const WorkRef &ref, const QString &commentId, QWidget *host) {
    openWorkRef(host, _container, ref, target(ref), commentId);
}

// ---- cards ---------------------------------------------------------------------------------

namespace {

// Both text lines are placed by fixed offsets inside this height: the first spans 8 to 26, the
// second 28 to 46, and the join button 27 to 47. A smaller card needs those offsets in paint() and
// joinRect() changed too.
constexpr qreal kCardHeight = 52;
constexpr qreal kCardGap = 6;
constexpr qreal kMarkerHeight = 26;

// What one card shows, worked out in contentsFor() so that painting needs neither the lookup nor
// the translations. It is a snapshot: a change of the target shows up when the content is built
// anew.
struct CardLine {
    WorkRef ref;
    WorkRefTarget target;
    QString key;
    QString title;
    QString second;
    QColor secondColor;
    bool strike = false;
    bool lock = false;
    QString join;  // the join button's text, when joinable
};

// Does its layout once, in the constructor, for the given width. size(), parts() and paint() read
// the same rectangles, so what is painted and what can be clicked stay in step. Coordinates start
// at the content's own top left corner.
class WorkRefCardsContent final : public timeline::RowContent {
public:
    WorkRefCardsContent(WorkRefCardsSource &source, QList<CardLine> cards, QList<WorkItemMarker> markers, qreal width,
                        const timeline::RowContentEnv &env)
        : _source(&source), _cards(std::move(cards)), _markers(std::move(markers)), _env(env) {
        // The label says what the marker means, while the painted text is just the key. It needs
        // env.formats, which contentsFor() has checked.
        for (const WorkItemMarker &m : _markers) _markerLabels.append(env.formats->l10n().workChatCreatedFrom(markerText(m)));
        _width = std::min<qreal>(width, kWorkRefCardsWidth);
        _theme = env.theme;
        _font = env.font;
        qreal y = 0;
        for (int i = 0; i < _cards.size(); ++i) {
            _cardRects.append(QRectF(0, y, _width, kCardHeight));
            // The gap is added after the last card too. It separates the cards from the markers,
            // or is taken off again below when there are none: two cards alone give 2 * 58 - 6 =
            // 110.
            y += kCardHeight + kCardGap;
        }
        if (!_markers.isEmpty()) {
            QFont f = _font;
            // Has to be the size paint() draws markers with, or the measured widths won't fit the
            // text.
            f.setPixelSize(12);
            const QFontMetricsF fm(f);
            qreal x = 0;
            for (const WorkItemMarker &m : _markers) {
                // 20 pixels for the arrow in front of the text and 6 behind it.
                const qreal w = 26 + fm.horizontalAdvance(markerText(m));
                // Wraps like words. At 420 wide, three markers of 150 go to x = 0 and 156; the
                // third would end at 312 + 150 = 462 and starts a new row. The test x > 0 keeps a
                // marker wider than the row from leaving an empty row above it.
                if (x > 0 && x + w > _width) {
                    x = 0;
                    y += kMarkerHeight;
                }
                _markerRects.append(QRectF(x, y, w, kMarkerHeight - 4));
                x += w + 6;
            }
            // Adds the last marker row, which the loop has placed but not counted. One card with
            // two marker rows is 58 + 26 + 26 = 110 high.
            y += kMarkerHeight;
        } else if (y > 0) {
            y -= kCardGap;
        }
        _height = y;
    }

    // An item whose number isn't known reads like "ENG-…" in place of "ENG-7".
    static QString markerText(const WorkItemMarker &m) {
        return m.projectKey + QLatin1Char('-') + (m.number ? QString::number(*m.number) : QStringLiteral("…"));
    }

    QSizeF size() const override { return {_width, _height}; }

    // The keys made here are the ones activate() and the hover test in paint() compare with, so a
    // changed prefix has to change in all three places. A join button lies inside its card's
    // rectangle and follows it in the list.
    std::vector<timeline::RowContentPart> parts() const override {
        std::vector<timeline::RowContentPart> out;
        for (int i = 0; i < _cards.size(); ++i) {
            out.push_back({QStringLiteral("work-ref-card-") + _cards[i].ref.target(), _cardRects[i], true,
                           _cards[i].key});
            if (!_cards[i].join.isEmpty()) {
                out.push_back({QStringLiteral("work-ref-join-") + _cards[i].ref.target(), joinRect(i), true,
                               _cards[i].join});
            }
        }
        for (int i = 0; i < _markers.size(); ++i) {
            out.push_back({QStringLiteral("work-marker-") + _markers[i].itemId, _markerRects[i], true,
                           _markerLabels[i]});
        }
        return out;
    }

    // Computed from the button's text, with 10 pixels of padding on both sides and 10 to the
    // card's edge. A text 60 wide on a card of 420 gives a button from 330 to 410.
    QRectF joinRect(int i) const {
        QFont f = _font;
        f.setPixelSize(12);
        const qreal w = QFontMetricsF(f).horizontalAdvance(_cards[i].join) + 20;
        const QRectF card = _cardRects[i];
        return QRectF(card.right() - 10 - w, card.top() + 27, w, 20);
    }

    void paint(QPainter &p, const QRectF &box, const timeline::RowContentPaint &state) const override {
        if (!_theme) return;
        p.save();
        // The rectangles are relative to the content, so the painter moves to where the row has
        // put it.
        p.translate(box.topLeft());
        p.setRenderHint(QPainter::Antialiasing);
        QFont bold = _font;
        bold.setPixelSize(13);
        bold.setWeight(QFont::Bold);
        QFont normal = _font;
        normal.setPixelSize(13);
        QFont small = _font;
        small.setPixelSize(12);
        const QColor onSurface = _theme->color(ColorRole::onSurface);
        for (int i = 0; i < _cards.size(); ++i) {
            const CardLine &c = _cards[i];
            const QRectF r = _cardRects[i];
            // Over the join button the hover key is the button's, so the card isn't highlighted
            // then.
            const bool hover = state.hoverKey == QStringLiteral("work-ref-card-") + c.ref.target();
            p.setPen(QPen(_theme->color(ColorRole::outlineVariant), 1));
            p.setBrush(_theme->color(hover ? ColorRole::surfaceContainerHighest : ColorRole::surfaceContainerHigh));
            // Half a pixel inwards puts the 1 pixel outline on whole pixels and keeps it inside
            // the card.
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            qreal x = r.left() + 10;
            const qreal line1 = r.top() + 8;
            if (c.lock) {
                p.setPen(QPen(_theme->color(ColorRole::onSurfaceVariant), 1.4));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(QRectF(x + 1, line1 + 7, 10, 8), 1.5, 1.5);
                // The shackle of the lock. Qt counts arc angles in sixteenths of a degree, so this
                // is the upper half circle.
                p.drawArc(QRectF(x + 3, line1 + 2, 6, 9), 0, 180 * 16);
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(workRefDotColor(c.target));
                p.drawEllipse(QRectF(x + 2, line1 + 5, 8, 8));
            }
            // Brings the text to 28 from the card's left edge, where the second line starts as
            // well.
            x += 18;
            p.setFont(bold);
            p.setPen(onSurface);
            const qreal keyW = QFontMetricsF(bold).horizontalAdvance(c.key);
            p.drawText(QRectF(x, line1, keyW + 1, 18), Qt::AlignLeft | Qt::AlignVCenter, c.key);
            x += keyW + 8;
            QFont titleFont = normal;
            titleFont.setStrikeOut(c.strike);
            p.setFont(titleFont);
            // The key is drawn whole and the title gets what is left up to the right padding,
            // shortened with an ellipsis.
            const QString title = QFontMetricsF(titleFont).elidedText(c.title, Qt::ElideRight, r.right() - 10 - x);
            p.drawText(QRectF(x, line1, r.right() - 10 - x, 18), Qt::AlignLeft | Qt::AlignVCenter, title);
            p.setFont(small);
            p.setPen(c.secondColor);
            const qreal line2 = r.top() + 28;
            // The second line stops 8 pixels before the join button. With a button starting at
            // 330, the text has 322 - 28 = 294 pixels.
            const qreal secondRight = c.join.isEmpty() ? r.right() - 10 : joinRect(i).left() - 8;
            p.drawText(QRectF(r.left() + 28, line2, secondRight - r.left() - 28, 18), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(small).elidedText(c.second, Qt::ElideRight, secondRight - r.left() - 28));
            if (!c.join.isEmpty()) {
                const QRectF j = joinRect(i);
                p.setPen(Qt::NoPen);
                p.setBrush(_theme->color(ColorRole::secondaryContainer));
                p.drawRoundedRect(j, 10, 10);
                p.setPen(_theme->color(ColorRole::onSecondaryContainer));
                p.drawText(j, Qt::AlignCenter, c.join);
            }
        }
        for (int i = 0; i < _markers.size(); ++i) {
            const QRectF r = _markerRects[i];
            const QColor primary = _theme->color(ColorRole::primary);
            p.setPen(QPen(primary, 1.4));
            const qreal cy = r.center().y();
            p.drawLine(QPointF(r.left() + 4, cy), QPointF(r.left() + 14, cy));
            p.drawLine(QPointF(r.left() + 10, cy - 4), QPointF(r.left() + 14, cy));
            p.drawLine(QPointF(r.left() + 10, cy + 4), QPointF(r.left() + 14, cy));
            p.setFont(small);
            p.drawText(QRectF(r.left() + 20, r.top(), r.width() - 20, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       markerText(_markers[i]));
        }
        p.restore();
    }

    // `key` is one of those from parts(). The join button joins at once, whereas a click on a
    // joinable card goes through openWorkRef and asks first.
    void activate(const QString &key, QWidget *host) override {
        // The row's content is shared and can outlive its source, which also provides the
        // container.
        if (!_source) return;
        ProviderContainer &container = _source->container();
        for (const CardLine &c : _cards) {
            if (key == QStringLiteral("work-ref-join-") + c.ref.target() && c.target.peek) {
                auto joining = joinWorkRefChannel(host, &container, *c.target.peek);
                Q_UNUSED(joining);
                return;
            }
            if (key == QStringLiteral("work-ref-card-") + c.ref.target()) {
                // Asks for the target again and leaves the card's copy aside, because the access
                // may have changed since the layout.
                openWorkRef(host, container, c.ref, _source->chips().target(c.ref));
                return;
            }
        }
        for (const WorkItemMarker &m : _markers) {
            if (key != QStringLiteral("work-marker-") + m.itemId) continue;
            if (const std::shared_ptr<ItemOpener> opener = container.read(itemOpenerProvider)) {
                opener->open(host, m.itemId, m.channelId);
            }
            return;
        }
    }

    QString accessibleText() const override {
        QStringList out;
        for (const CardLine &c : _cards) out << c.key + QLatin1Char(' ') + isolatedName(c.title);
        return out.join(QStringLiteral(", "));
    }

private:
    QPointer<WorkRefCardsSource> _source;
    QList<CardLine> _cards;
    QList<WorkItemMarker> _markers;
    timeline::RowContentEnv _env;
    // Borrowed from the env, not owned: the theme has to live as long as this content is painted.
    const Theme *_theme = nullptr;
    QFont _font;
    qreal _width = 0;
    qreal _height = 0;
    // Runs parallel to _cards, as _markerRects and _markerLabels do to _markers; the same index is
    // used across them.
    QList<QRectF> _cardRects;
    QList<QRectF> _markerRects;
    QStringList _markerLabels;
};

}  // namespace

// `chips` must not be null, as contentsFor() and chips() use it unchecked. A change in the lookup
// or in the markers is passed on as this source's own signal.
WorkRefCardsSource::WorkRefCardsSource(ProviderContainer &container, std::shared_ptr<LookupChipSource> chips)
    : _container(container), _chips(std::move(chips)) {
    connect(_chips.get(), &WorkRefChipSource::changed, this, [this] { Q_EMIT changed(QString()); });
    try {
        _markers = _container.read(workItemMarkersProvider);
    } catch (...) {
        // Without the markers provider the cards still work, and there are simply no markers.
        _markers = nullptr;
    }
    if (_markers) connect(_markers.get(), &WorkItemMarkersWatch::changed, this, [this] { Q_EMIT changed(QString()); });
}

WorkRefCardsSource::~WorkRefCardsSource() = default;

// Builds the content anew from the current targets at every call and returns nothing when there is
// neither a card nor a marker, so no empty block appears under the message.
std::vector<std::shared_ptr<timeline::RowContent>> WorkRefCardsSource::contentsFor(const Message &message, qreal width,
                                                                                    const timeline::RowContentEnv &env) {
    // Theme and formats are dereferenced below and in the content's constructor without another
    // check.
    if (env.deleted || message.deletedAt || !env.theme || !env.formats) return {};
    const AppLocalizations l = env.formats->l10n();
    QList<CardLine> cards;
    const QList<WorkRef> refs = workRefCards(message.workRefs);
    // All references of the message are held, not just those that get a card, and before the
    // targets are asked for. `workRefs` can be dereferenced here because the cards were taken from
    // it.
    if (!refs.isEmpty()) _chips->show(message.id, *message.workRefs);
    const QColor secondary = env.theme->color(ColorRole::onSurfaceVariant);
    // The day by the app clock in local time, so an item becomes overdue at the reader's midnight
    // and tests can set the clock.
    const WorkDate today = WorkDate::fromDateTime(_container.read(clockProvider)().toLocalTime());
    for (const WorkRef &r : refs) {
        const std::optional<WorkRefTarget> t = _chips->target(r);
        // Unresolved references get no card for now; once the lookup reports a change, the content
        // can be asked for again.
        if (!t || t->access == WorkRefAccess::noAccess) continue;
        CardLine c;
        c.ref = r;
        c.target = *t;
        c.key = t->currentKey();
        c.secondColor = secondary;
        // Comes first because a joinable target is described by its peek and may carry neither
        // item nor initiative.
        if (t->access == WorkRefAccess::joinable && t->peek) {
            c.lock = true;
            // Someone else's texts: isolated from the card's own.
            c.title = isolatedName(t->peek->title);
            c.second = l.workAccessInChannel(isolatedName(t->peek->channelName));
            c.join = l.workAccessJoinChannel(isolatedName(t->peek->channelName));
        } else if (t->initiative) {
            // Titles are typed by people: their own direction controls stay inside them.
            c.title = isolatedName(t->initiative->name.written(), l.initiativeUntitled());
            c.second = t->access == WorkRefAccess::archived ? l.workAccessArchived()
                                                             : l.workChatInitiativeStatus(t->initiative->status);
        } else if (t->item) {
            c.title = isolatedName(t->item->title, l.workItemUntitled());
            if (t->access == WorkRefAccess::deleted) {
                c.strike = true;
                c.second = l.workAccessDeleted();
            } else if (t->access == WorkRefAccess::archived) {
                c.second = l.workAccessArchived();
            } else {
                // The project's own status name is preferred; the category's general name stands
                // in when the status isn't known.
                c.second = t->status ? workStatusName(l, *t->status) : workCategoryName(l, t->item->statusCategory);
                // Reached just for items that are neither deleted nor archived. The date is
                // dereferenced on the strength of this answer, so overdue has to imply that a due
                // date exists.
                if (workDueState(t->item->dueDate, today, t->item->statusCategory) == WorkDueState::overdue) {
                    c.second += QStringLiteral("  ·  ") +
                                l.workChatCardOverdue(env.formats->date(t->item->dueDate->toUtc()));
                    c.secondColor = env.theme->color(ColorRole::error);
                }
            }
        } else {
            // A target without item, initiative or peek has no title to put on a card; its chip
            // remains.
            continue;
        }
        cards.append(c);
    }
    QList<WorkItemMarker> markers = _markers ? _markers->of(message.id) : QList<WorkItemMarker>{};
    if (cards.isEmpty() && markers.isEmpty()) return {};
    return {std::make_shared<WorkRefCardsContent>(*this, std::move(cards), std::move(markers), width, env)};
}

}  // namespace vantery::work
