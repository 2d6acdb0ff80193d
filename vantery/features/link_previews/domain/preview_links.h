#pragma once

// Which links of a message text may get previews, and the small helpers the cards use.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/chat/link_preview.h"
#include "vantery/features/link_previews/domain/embed_allowlist.h"

namespace vantery::link_previews {

constexpr int kMaxPreviewLinks = 5;
constexpr int kMaxPreviewLinkLength = 2048;

// At most five distinct link texts in text order: masked link targets and bare links in
// plain text ("www." links get "https://"), never from code or spoilers, none over 2048 units.
QStringList previewableLinks(const QString &text);
// The link without scheme, leading "www." and one trailing "/".
QString displayLink(const QString &url);
// The account or community a post link names ("r/x", "u/x", "@x", ...).
std::optional<QString> postHandle(const QString &provider, const QString &url);

bool isVideoProvider(const QString &name);
bool isPostProvider(const QString &name);
std::optional<EmbedTarget> videoEmbedTarget(const LinkPreview &preview);
std::optional<EmbedTarget> postEmbedTarget(const LinkPreview &preview);
// The stored aspect text as a ratio: "16:9", "4:3", "1:1", "9:16"; anything else none.
std::optional<double> embedAspectOf(const LinkPreview &preview);

}  // namespace vantery::link_previews
