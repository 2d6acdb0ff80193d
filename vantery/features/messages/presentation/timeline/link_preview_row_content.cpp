/*
 * Turns a message's link previews into one row content that holds the finished card layout, paints
 * it and answers clicks by key. The source builds that content in contentsFor() and keeps the one
 * thing that outlasts it, the key of the card now playing. A click on a play area goes back to the
 * source, which records the card and emits changed(); the row is then laid out again, and its new
 * content offers a widget slot for the player. When the slot is released, the source forgets the
 * card and asks for another layout. Other clicks go to the source's open function.
 */
#include "vantery/features/messages/presentation/timeline/link_preview_row_content.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>

#include "vantery/core/theme/theme.h"
#include "vantery/features/link_previews/presentation/link_preview_cards.h"
#include "vantery/features/link_previews/presentation/link_preview_cards_context.h"
#include "vantery/l10n/app_formats.h"

namespace vantery::timeline {

namespace {

// The suffix tells apart the areas of one card, and a plain open adds none, so its key is the
// card's own. The return after the switch covers a value outside the enumerators.
QString suffixOf(LinkPreviewHitKind kind) {
    switch (kind) {
        case LinkPreviewHitKind::open: return {};
        case LinkPreviewHitKind::openInBrowser: return QStringLiteral("-browser");
        case LinkPreviewHitKind::play: return QStringLiteral("-play");
        case LinkPreviewHitKind::loadPost: return QStringLiteral("-load-post");
        case LinkPreviewHitKind::openInternal: return QStringLiteral("-internal");
        case LinkPreviewHitKind::remove: return QStringLiteral("-remove");
    }
    return {};
}

// A snapshot of one layout and the environment it was measured with; it does not change after
// construction. What can change, such as which card plays, is asked of the source each time.
class LinkPreviewContent final : public RowContent {
public:
    LinkPreviewContent(LinkPreviewRowContents *source, LinkPreviewCardLayout layout, LinkPreviewPaintEnv env)
        : _source(source), _layout(std::move(layout)), _env(std::move(env)) {}

    QSizeF size() const override { return _layout.size; }

    std::vector<RowContentPart> parts() const override {
        std::vector<RowContentPart> parts;
        // Card boxes go in first, so any area added after them wins where they overlap. Hits
        // listed as play, open come out as open, play, and a click on the play button finds play.
        for (const LinkPreviewCardBox &card : _layout.cards) {
            parts.push_back(RowContentPart{card.key + QStringLiteral("-card"), card.rect, false, card.accessibleName});
        }
        // The cards list their specific areas before the whole card; the row takes the last part
        // under the pointer, so they go in reverse.
        for (auto it = _layout.hits.crbegin(); it != _layout.hits.crend(); ++it) {
            parts.push_back(RowContentPart{keyOf(*it), it->rect, true, it->url});
        }
        return parts;
    }

    void paint(QPainter &painter, const QRectF &box, const RowContentPaint &) const override {
        paintLinkPreviewCards(painter, box.topLeft().toPoint(), _layout, _env);
    }

    // Finds the hit by building its key again with keyOf(), so the keys must match those given out
    // by parts(); the first match wins and an unknown key does nothing. Play and load-post start a
    // player in the card only if the card has a target and the source has an embed factory;
    // otherwise they open the link like any other hit.
    void activate(const QString &key, QWidget *host) override {
        for (const LinkPreviewHit &hit : _layout.hits) {
            if (keyOf(hit) != key || !_source) continue;
            const bool inCard = hit.kind == LinkPreviewHitKind::play || hit.kind == LinkPreviewHitKind::loadPost;
            const LinkPreviewCardBox *card = hit.card >= 0 && hit.card < _layout.cards.size() ? &_layout.cards[hit.card] : nullptr;
            if (inCard && card && card->target && _source->embedFactory()) {
                _source->play(_env.messageId, card->key);
                return;
            }
            _source->open(host, hit);
            return;
        }
    }

    // Offers a slot only for a card that is marked as playing and has a target. The player covers
    // the card's media area, or the whole card if that is empty: a card at (0, 100) with media at
    // (12, 8) puts the player at (12, 108).
    std::vector<RowWidgetSlot> widgetSlots() const override {
        std::vector<RowWidgetSlot> slots;
        if (!_source || !_source->embedFactory()) return slots;
        for (const LinkPreviewCardBox &card : _layout.cards) {
            if (!card.target || !_source->playing(card.key)) continue;
            RowWidgetSlot slot;
            slot.key = card.key + QStringLiteral("-player");
            slot.kind = slot.key;  // a player is made for its card and never handed to another
            slot.reusable = false;
            // A card's media rectangle is relative to the card.
            slot.rect = card.media.isEmpty() ? card.rect : card.media.translated(card.rect.topLeft());
            // The two callbacks below capture copies and a guarded pointer, not this content,
            // because a new layout can replace the content while its player widget still exists.
            const auto factory = _source->embedFactory();
            const link_previews::EmbedTarget target = *card.target;
            const LinkPreview preview = card.preview;
            slot.make = [factory, target, preview](QWidget *parent) { return factory(parent, target, preview); };
            QPointer<LinkPreviewRowContents> source = _source;
            const QString messageId = _env.messageId, cardKey = card.key;
            slot.released = [source, messageId, cardKey] {
                if (source) source->stop(messageId, cardKey);
            };
            slots.push_back(std::move(slot));
        }
        return slots;
    }

    // Each card one link named by its label, then its own buttons; the order the cards are read in.
    std::vector<RowContentAccessiblePart> accessibleParts() const override {
        std::vector<RowContentAccessiblePart> out;
        // Goes over the hits twice for each card, so the link comes before the buttons whatever
        // order the layout lists them in. A hit that belongs to no card is not listed here, though
        // parts() still includes it.
        for (int card = 0; card < _layout.cards.size(); ++card) {
            const auto ofCard = [&](bool whole) {
                bool any = false;
                for (const LinkPreviewHit &hit : _layout.hits) {
                    if (hit.card != card) continue;
                    const bool isWhole =
                        hit.kind == LinkPreviewHitKind::open || hit.kind == LinkPreviewHitKind::openInternal;
                    if (isWhole != whole) continue;
                    out.push_back(RowContentAccessiblePart{keyOf(hit), linkPreviewHitLabel(_layout, hit, _env), whole});
                    any = true;
                }
                return any;
            };
            // A card that opens nothing is still read, as text.
            const LinkPreviewCardBox &box = _layout.cards.at(card);
            // The fallback uses the same key as the card's box in parts(), so both name the same
            // area.
            if (!ofCard(true))
                out.push_back(
                    RowContentAccessiblePart{box.key + QStringLiteral("-card"), box.accessibleName, false, false});
            ofCard(false);
        }
        return out;
    }

    QString accessibleText() const override {
        QStringList names;
        for (const LinkPreviewCardBox &card : _layout.cards) names << card.accessibleName;
        return names.join(QStringLiteral(", "));
    }

private:
    // The one place where hit keys are made; parts(), activate() and accessibleParts() all rely on
    // it agreeing with itself. A card with key "c" gives "c-remove" for its remove button, and a
    // hit with a card index out of range gives "link-preview-remove".
    QString keyOf(const LinkPreviewHit &hit) const {
        const QString base = hit.card >= 0 && hit.card < _layout.cards.size() ? _layout.cards.at(hit.card).key
                                                                               : QStringLiteral("link-preview");
        return base + suffixOf(hit.kind);
    }

    // Contents are handed out as shared pointers and can outlive the source; this then reads as
    // null, and clicks and player slots do nothing.
    QPointer<LinkPreviewRowContents> _source;
    LinkPreviewCardLayout _layout;
    LinkPreviewPaintEnv _env;
};

}  // namespace

LinkPreviewRowContents::LinkPreviewRowContents(ProviderContainer &container)
    : _cards(std::make_unique<LinkPreviewCardsContext>(container)) {
    // The callbacks use a plain pointer to the context, which this object owns through _cards, so
    // they must not be copied to anything that lives longer.
    LinkPreviewCardsContext *cards = _cards.get();
    _env = [cards](const Theme &theme, const QFont &font, const QString &id) -> std::optional<LinkPreviewPaintEnv> {
        if (!cards->showPreviews()) return std::nullopt;
        return cards->env(theme, font, id);
    };
    _open = [cards](QWidget *host, const LinkPreviewHit &hit) { cards->open(host, hit); };
    // The empty id names no single message, as a change in the context can affect the cards of
    // many rows.
    connect(_cards.get(), &LinkPreviewCardsContext::changed, this, [this] { Q_EMIT changed(QString()); });
}

// Leaves _cards null, so nothing here emits changed() for a change in settings. Either function
// may be empty: without env there are no cards, and without open a click does nothing.
LinkPreviewRowContents::LinkPreviewRowContents(EnvFn env, OpenFn open) : _env(std::move(env)), _open(std::move(open)) {}

// Defined here because the header only forward-declares LinkPreviewCardsContext, and the
// unique_ptr needs the complete type to delete it.
LinkPreviewRowContents::~LinkPreviewRowContents() = default;

void LinkPreviewRowContents::play(const QString &messageId, const QString &cardKey) {
    // One card plays at a time; the row lays out again with its player slot.
    const QSet<QString> before = _playing;
    // Only card keys are kept, not their messages. If nothing was playing, just this message's row
    // changes; if a card in another message was, its row must drop the player too, so the signal
    // goes out with an empty id.
    _playing = {cardKey};
    Q_EMIT changed(before.isEmpty() ? messageId : QString());
}

void LinkPreviewRowContents::stop(const QString &messageId, const QString &cardKey) {
    // When play() has moved on to another card, the old player's release finds its key already
    // gone and stops here, so the new card keeps playing.
    if (!_playing.remove(cardKey)) return;
    // Told while the list places its widgets: lay the row out after that.
    QPointer<LinkPreviewRowContents> self(this);
    QMetaObject::invokeMethod(
        this, [self, messageId] { if (self) Q_EMIT self->changed(messageId); }, Qt::QueuedConnection);
}

std::vector<std::shared_ptr<RowContent>> LinkPreviewRowContents::contentsFor(const Message &message, qreal width,
                                                                           const RowContentEnv &env) {
    // A deleted message shows no cards even if its previews are still attached.
    if (!message.linkPreviews || message.linkPreviews->isEmpty() || message.deletedAt || !env.theme) return {};
    if (!_env) return {};
    std::optional<LinkPreviewPaintEnv> made = _env(*env.theme, env.font, message.id);
    if (!made || !made->show) return {};
    LinkPreviewPaintEnv paint = std::move(*made);
    // These are pointers into the row's formats, kept by the content for painting, so the formats
    // must live as long as the content does.
    if (env.formats) {
        paint.texts = &env.formats->l10n();
        paint.formats = env.formats;
    }
    // The width is cut to whole pixels and capped at the card maximum. The same environment is
    // used to measure here and to paint later, so the two agree.
    LinkPreviewCardLayout layout =
        layoutLinkPreviewCards(*message.linkPreviews, std::min(int(width), kLinkPreviewCardMaxWidth), paint);
    if (layout.isEmpty()) return {};
    return {std::make_shared<LinkPreviewContent>(this, std::move(layout), std::move(paint))};
}

}  // namespace vantery::timeline
