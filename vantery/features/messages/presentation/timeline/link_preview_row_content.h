#pragma once

// The link preview cards under a message, as a row content of the painted list: laid out with
// the row, painted by it, and their clicks opening the link through the app's link opener.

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

    // The app's: the user's switch, images, code-host and in-app cards of the current organisation.
    explicit LinkPreviewRowContents(ProviderContainer &container);
    LinkPreviewRowContents(EnvFn env, OpenFn open);
    ~LinkPreviewRowContents() override;
    void open(QWidget *host, const LinkPreviewHit &hit) const {
        if (_open) _open(host, hit);
    }
    std::vector<std::shared_ptr<RowContent>> contentsFor(const Message &message, qreal width,
                                                         const RowContentEnv &env) override;

private:
    std::unique_ptr<LinkPreviewCardsContext> _cards;
    EnvFn _env;
    OpenFn _open;
};

}  // namespace vantery::timeline
