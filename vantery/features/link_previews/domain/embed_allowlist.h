#pragma once

// Which outside video and post services may play inside a link preview card, which of their
// links are recognised and which parameters reach the embed host page. The document is
// compiled in; targets are validated against it.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vantery::link_previews {

enum class EmbedKind { video, post };

struct EmbedParamSpec {
    QRegularExpression pattern;
    bool required = false;
};

struct EmbedLinkRule {
    QSet<QString> hosts;
    QRegularExpression path;
    QList<std::pair<QString, QString>> params;  // name -> template, in document order
};

struct EmbedProvider {
    QString name;
    QString label;
    EmbedKind kind = EmbedKind::video;
    std::optional<double> aspect;
    QList<std::pair<QString, EmbedParamSpec>> params;
    QList<EmbedLinkRule> links;
    QStringList frameHosts;
    bool testOnly = false;

    const EmbedParamSpec *paramRule(const QString &param) const;
    // The host, lower-cased, is a frame host or a subdomain of one.
    bool allowsFrameHost(const QString &host) const;
};

class EmbedFormatError : public std::runtime_error {
public:
    explicit EmbedFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

class EmbedAllowlist {
public:
    // Raises EmbedFormatError on a malformed document; provider entries that are not objects are skipped.
    static EmbedAllowlist parse(const QJsonObject &document);
    // The compiled-in document, parsed once per process.
    static const EmbedAllowlist &compiledIn();

    const EmbedProvider *provider(const QString &name) const;
    const QList<std::shared_ptr<const EmbedProvider>> &providers() const { return _providers; }

private:
    QList<std::shared_ptr<const EmbedProvider>> _providers;
};

// One provider plus parameters that all match their patterns, every required one present.
class EmbedTarget {
public:
    static std::optional<EmbedTarget> fromUrl(const QString &text);
    static std::optional<EmbedTarget> of(const QString &providerName, const QMap<QString, QString> &params);

    const EmbedProvider &provider() const { return *_provider; }
    const QMap<QString, QString> &params() const { return _params; }
    // The provider's name and the parameters sorted by name: "youtube&id=...".
    QString key() const;
    QUrl hostPageUrl(const QUrl &origin, bool autoplay) const;
    QString debugText() const { return QStringLiteral("EmbedTarget(") + key() + QLatin1Char(')'); }

    friend bool operator==(const EmbedTarget &a, const EmbedTarget &b) { return a.key() == b.key(); }

private:
    EmbedTarget(std::shared_ptr<const EmbedProvider> provider, QMap<QString, QString> params)
        : _provider(std::move(provider)), _params(std::move(params)) {}
    std::shared_ptr<const EmbedProvider> _provider;
    QMap<QString, QString> _params;
};

size_t qHash(const EmbedTarget &target, size_t seed = 0);

// The embed origin derived from the backend's API address: "https://api.x.y" gives
// "https://embed.x.y", "api-eu" gives "embed-eu"; none when it cannot be derived.
std::optional<QUrl> embedOriginFor(const QUrl &apiUrl);
// Same scheme, host (ignoring case) and port (a missing port counts as the scheme's default).
bool isOnOrigin(const QUrl &address, const QUrl &origin);

}  // namespace vantery::link_previews
