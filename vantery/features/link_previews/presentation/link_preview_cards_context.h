#pragma once

// What the message list needs to paint link preview cards for the current organisation: the
// user's switch, the embed switch, images, fresh code-host cards and in-app link cards. It
// announces changed() whenever painted cards may look different (an image arrived, a switch
// moved, an in-app target came to the device).

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/link_previews/presentation/link_preview_cards.h"

class QWidget;

namespace vantery {

class InternalLinkCards;
class Theme;

class LinkPreviewCardsContext : public QObject {
    Q_OBJECT
public:
    explicit LinkPreviewCardsContext(ProviderContainer &container, QObject *parent = nullptr);
    ~LinkPreviewCardsContext() override;

    // False while the user has turned link previews off: the list shows no cards.
    bool showPreviews() const;
    LinkPreviewPaintEnv env(const Theme &theme, const QFont &font, const QString &messageId) const;
    // Runs a hit: opens the link outside ("Couldn't open the link." on failure). Play and
    // "Load post" are the list's to handle (it places an InlineEmbed over the card).
    void open(QWidget *context, const LinkPreviewHit &hit) const;

Q_SIGNALS:
    void changed();

private:
    void rebind();
    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subs;
    std::unique_ptr<InternalLinkCards> _internal;
    QList<QMetaObject::Connection> _connections;
};

}  // namespace vantery
