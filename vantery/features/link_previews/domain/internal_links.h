#pragma once

// Links into this app's own web pages: recognised on the device, never sent to the preview
// service, shown with a card that reads its target locally.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <optional>

#include "vantery/core/models/chat/link_preview.h"

namespace vantery {

// What an in-app link card shows, resolved from the device's records and the access check.
struct InternalCardView {
    enum class Icon { task, article, chat };
    Icon icon = Icon::task;
    QString title;
    std::optional<QString> subtitle;
    bool locked = false;
    bool tappable = false;
    bool hidden = false;  // nothing is shown
};
using InternalCardResolver = std::function<InternalCardView(const LinkPreview &)>;

}  // namespace vantery

namespace vantery::link_previews {

// None: not an in-app link. A preview (with or without a target): an in-app link.
std::optional<LinkPreview> internalLinkPreview(const QString &url, const QSet<QString> &hosts,
                                               const std::optional<QString> &orgId);

// The backend table the access check of a target reads.
QString internalTargetTable(InternalTarget target);

}  // namespace vantery::link_previews
