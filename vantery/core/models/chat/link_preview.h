#pragma once

// The link preview record stored with a message, its JSON form and which previews show as cards.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace vantery {

enum class LinkPreviewKind { link, image, video, internal, github, post, unknown };
enum class InternalTarget { item, page, message };
enum class GitHubRefKind { pull, issue, commit };
enum class GitHubState { open, draft, merged, closed };

// Parameters to play a video or show a post inline.
struct LinkPreviewEmbed {
    std::optional<QString> id;
    std::optional<QString> url;
    std::optional<QString> h;
    std::optional<qint64> start;  // 1 or more
    std::optional<QString> aspect;

    // None unless an object whose "id" or "url" is a text.
    static std::optional<LinkPreviewEmbed> fromJson(const QJsonValue &value);
    nlohmann::ordered_json toJson() const;
    // The player's parameters: id, url, h, start and aspect where present.
    QHash<QString, QString> params() const;
    friend bool operator==(const LinkPreviewEmbed &, const LinkPreviewEmbed &) = default;
};

struct LinkPreview {
    QString url;
    bool removed = false;
    bool pending = false;
    std::optional<QString> domain;
    LinkPreviewKind kind = LinkPreviewKind::link;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> site;
    std::optional<QString> provider;
    std::optional<QString> author;
    std::optional<QString> imageKey;
    std::optional<QString> iconKey;
    std::optional<qint64> w;
    std::optional<qint64> h;
    std::optional<InternalTarget> target;
    std::optional<QString> targetId;
    std::optional<QString> conversationId;
    std::optional<QString> k;
    std::optional<qint64> n;
    std::optional<QString> repo;
    std::optional<GitHubRefKind> gh;
    std::optional<QString> ref;
    std::optional<GitHubState> state;
    std::optional<QDateTime> updated;
    QStringList labels;
    std::optional<LinkPreviewEmbed> embed;

    // One object whose "url" is a text.
    static LinkPreview fromJson(const QJsonObject &map);
    // Keys in their fixed order.
    nlohmann::ordered_json toJson() const;
    // A stored list, as JSON text or decoded; none when it is no list (or no valid JSON).
    static std::optional<QList<LinkPreview>> listFrom(const QJsonValue &value);
    bool isCard() const;
    QString debugText() const;
    friend bool operator==(const LinkPreview &, const LinkPreview &) = default;
};

size_t qHash(const LinkPreview &preview, size_t seed = 0);

// Element-wise equality; an absent list equals only an absent list.
bool sameLinkPreviews(const std::optional<QList<LinkPreview>> &a, const std::optional<QList<LinkPreview>> &b);

}  // namespace vantery
