#pragma once

// One entry of the preview service's answer for a draft's links, as the composer keeps it.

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
    // The addresses the service gave; none when the one given is not a valid address.
    std::optional<QUrl> imageUrl;
    std::optional<QUrl> iconUrl;
    std::optional<QString> messageId;  // an edited message's previews

    // None without a text "url"; "ok" without a "card" object reads as none; the card gets the
    // entry's "url".
    static std::optional<ComposerLinkPreview> fromJson(const QJsonObject &entry);
    friend bool operator==(const ComposerLinkPreview &, const ComposerLinkPreview &) = default;
};

}  // namespace vantery
