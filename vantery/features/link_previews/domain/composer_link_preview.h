#pragma once

// One entry of the preview service's answer for a draft's links.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <optional>

#include "vantery/core/models/chat/link_preview.h"

namespace vantery {

enum class ComposerPreviewStatus { none, pending, ok };

struct ComposerLinkPreview {
    QString url;
    ComposerPreviewStatus status = ComposerPreviewStatus::none;
    std::optional<LinkPreview> card;
    QUrl imageUrl;
    QUrl iconUrl;
    std::optional<QString> messageId;

    // "ok" without a "card" object reads as none; the card gets the entry's "url".
    static ComposerLinkPreview fromJson(const QJsonObject &entry);
    friend bool operator==(const ComposerLinkPreview &, const ComposerLinkPreview &) = default;
};

}  // namespace vantery
