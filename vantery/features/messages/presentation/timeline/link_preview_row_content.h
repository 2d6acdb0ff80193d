#pragma once

// The link preview cards under a message, as a row content of the painted list: laid out with
// the row, painted by it, and their clicks opening the link through the app's link opener.

#include <QtCore/QSet>
#include <functional>
#include <memory>

#include "vantery/features/link_previews/presentation/link_preview_cards.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"

namespace vantery {
class LinkPreviewCardsContext;
struct LinkPreviewPaintEnv;
struct LinkPreviewHit;
}

namespace vantery::timeline {

class LinkPreviewRowContents final : public RowContentSource {
    Q_OBJECT
public:
    // What the cards are painted with (none: no cards) and how a click opens its link.
    using EnvFn = std::function<std::optional<LinkPreviewPaintEnv>(const Theme &, const QFont &, const QString &)>;
    using OpenFn = std::function<void(QWidget *host, const LinkPreviewHit &hit)>;
    // Makes the player a card plays in (a real widget, placed over the card while its row shows).
    using EmbedFactory = std::function<QWidget *(QWidget *parent, const link_previews::EmbedTarget &target,
                                                 const LinkPreview &preview)>;

    // The app's: the user's switch, images, code-host and in-app cards of the current organisation.
    explicit LinkPreviewRowContents(ProviderContainer &container);
    LinkPreviewRowContents(EnvFn env, OpenFn open);
    ~LinkPreviewRowContents() override;
    void open(QWidget *host, const LinkPreviewHit &hit) const {
        if (_open) _open(host, hit);
    }
    // Without a factory, play and "Load post" open the link outside like any other click.
    void setEmbedFactory(EmbedFactory factory) { _embeds = std::move(factory); }
    const EmbedFactory &embedFactory() const { return _embeds; }
    // Cards playing now, by card key; a player scrolled away stops and its card shows again.
    bool playing(const QString &cardKey) const { return _playing.contains(cardKey); }
    void play(const QString &messageId, const QString &cardKey);
    void stop(const QString &messageId, const QString &cardKey);
    std::vector<std::shared_ptr<RowContent>> contentsFor(const Message &message, qreal width,
                                                         const RowContentEnv &env) override;

private:
    std::unique_ptr<LinkPreviewCardsContext> _cards;
    EnvFn _env;
    OpenFn _open;
    EmbedFactory _embeds;
    QSet<QString> _playing;
};

}  // namespace vantery::timeline
