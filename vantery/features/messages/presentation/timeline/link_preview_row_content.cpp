#include "vantery/features/messages/presentation/timeline/link_preview_row_content.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>

#include "vantery/core/theme/theme.h"
#include "vantery/features/link_previews/presentation/link_preview_cards.h"
#include "vantery/features/link_previews/presentation/link_preview_cards_context.h"
#include "vantery/l10n/app_formats.h"

namespace vantery::timeline {

namespace {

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

class LinkPreviewContent final : public RowContent {
public:
    LinkPreviewContent(const LinkPreviewRowContents *source, LinkPreviewCardLayout layout, LinkPreviewPaintEnv env)
        : _source(source), _layout(std::move(layout)), _env(std::move(env)) {}

    QSizeF size() const override { return _layout.size; }

    std::vector<RowContentPart> parts() const override {
        std::vector<RowContentPart> parts;
        for (const LinkPreviewCardBox &card : _layout.cards) {
            parts.push_back(RowContentPart{card.key + QStringLiteral("-card"), card.rect, false, card.accessibleName});
        }
        // Later hits sit over earlier ones (buttons over the card they are on).
        for (const LinkPreviewHit &hit : _layout.hits) {
            parts.push_back(RowContentPart{keyOf(hit), hit.rect, true, hit.url});
        }
        return parts;
    }

    void paint(QPainter &painter, const QRectF &box, const RowContentPaint &) const override {
        paintLinkPreviewCards(painter, box.topLeft().toPoint(), _layout, _env);
    }

    void activate(const QString &key, QWidget *host) override {
        for (const LinkPreviewHit &hit : _layout.hits) {
            if (keyOf(hit) != key) continue;
            // Playing inside the card needs the web engine; without it the link opens outside.
            if (_source) _source->open(host, hit);
            return;
        }
    }

    QString accessibleText() const override {
        QStringList names;
        for (const LinkPreviewCardBox &card : _layout.cards) names << card.accessibleName;
        return names.join(QStringLiteral(", "));
    }

private:
    QString keyOf(const LinkPreviewHit &hit) const {
        const QString base = hit.card >= 0 && hit.card < _layout.cards.size() ? _layout.cards.at(hit.card).key
                                                                               : QStringLiteral("link-preview");
        return base + suffixOf(hit.kind);
    }

    QPointer<const LinkPreviewRowContents> _source;
    LinkPreviewCardLayout _layout;
    LinkPreviewPaintEnv _env;
};

}  // namespace

LinkPreviewRowContents::LinkPreviewRowContents(ProviderContainer &container)
    : _cards(std::make_unique<LinkPreviewCardsContext>(container)) {
    LinkPreviewCardsContext *cards = _cards.get();
    _env = [cards](const Theme &theme, const QFont &font, const QString &id) -> std::optional<LinkPreviewPaintEnv> {
        if (!cards->showPreviews()) return std::nullopt;
        return cards->env(theme, font, id);
    };
    _open = [cards](QWidget *host, const LinkPreviewHit &hit) { cards->open(host, hit); };
    connect(_cards.get(), &LinkPreviewCardsContext::changed, this, [this] { Q_EMIT changed(QString()); });
}

LinkPreviewRowContents::LinkPreviewRowContents(EnvFn env, OpenFn open) : _env(std::move(env)), _open(std::move(open)) {}

LinkPreviewRowContents::~LinkPreviewRowContents() = default;

std::vector<std::shared_ptr<RowContent>> LinkPreviewRowContents::contentsFor(const Message &message, qreal width,
                                                                           const RowContentEnv &env) {
    if (!message.linkPreviews || message.linkPreviews->isEmpty() || message.deletedAt || !env.theme) return {};
    if (!_env) return {};
    std::optional<LinkPreviewPaintEnv> made = _env(*env.theme, env.font, message.id);
    if (!made || !made->show) return {};
    LinkPreviewPaintEnv paint = std::move(*made);
    if (env.formats) paint.texts = &env.formats->l10n();
    LinkPreviewCardLayout layout =
        layoutLinkPreviewCards(*message.linkPreviews, std::min(int(width), kLinkPreviewCardMaxWidth), paint);
    if (layout.isEmpty()) return {};
    return {std::make_shared<LinkPreviewContent>(this, std::move(layout), std::move(paint))};
}

}  // namespace vantery::timeline
