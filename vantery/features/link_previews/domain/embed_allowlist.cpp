/*
 * Parses the compiled-in JSON document into providers and decides from them which links or
 * parameter sets may become an embed target. A link passes through host lookup, path match,
 * template expansion and the provider's parameter patterns; a provider name with ready parameters
 * goes straight to the patterns. Both routes read the same list, built on first use, and end in an
 * EmbedTarget that shares ownership of its provider. The target then supplies a comparison key and
 * the address of the host page. Two free functions derive the embed origin and compare an address
 * with it.
 */
#include "vantery/features/link_previews/domain/embed_allowlist.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrlQuery>

namespace vantery::link_previews {

// The header does not declare this, so its type and namespace have to be kept in step with the
// definition by hand.
extern const char *const kEmbedAllowlistDocument;

namespace {

EmbedFormatError bad(const QString &what) { return EmbedFormatError(QStringLiteral("embed allow-list: ") + what); }

QString textOf(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) {
        throw bad(QLatin1String(key));
    }
    return v.toString();
}

// Checking here makes a broken pattern fail while the document is parsed; an invalid
// QRegularExpression would otherwise just never match.
QRegularExpression compile(const QString &pattern) {
    QRegularExpression re(pattern);
    if (!re.isValid()) {
        throw bad(QStringLiteral("pattern ") + pattern);
    }
    return re;
}

QStringList textList(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    // Only an absent key counts as empty; an explicit null is not an array and raises. The "stub"
    // provider has no "frameHosts", for example, and so gets an empty list.
    if (v.isUndefined()) {
        return {};
    }
    if (!v.isArray()) {
        throw bad(QLatin1String(key));
    }
    QStringList out;
    for (const QJsonValue &e : v.toArray()) {
        if (!e.isString()) {
            throw bad(QLatin1String(key));
        }
        out.append(e.toString());
    }
    return out;
}

QList<std::pair<QString, EmbedParamSpec>> paramRules(const QJsonValue &value, const char *what) {
    // An absent object arrives as undefined and raises too, so "params" and "commonParams" must be
    // present even when they are empty.
    if (!value.isObject()) {
        throw bad(QLatin1String(what));
    }
    QList<std::pair<QString, EmbedParamSpec>> out;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it->isObject()) {
            throw bad(QLatin1String(what));
        }
        const QJsonObject param = it->toObject();
        // Required holds only for a JSON true; a missing key or the text "true" leaves the
        // parameter optional.
        out.append({it.key(), EmbedParamSpec{compile(textOf(param, "pattern")),
                                             param.value(QLatin1String("required")) == QJsonValue(true)}});
    }
    return out;
}

// Reads just the keys needed on this side; "player", "scripts" and "csp" are neither stored nor
// checked. Any malformed part raises and so ends the parse of the whole document.
EmbedProvider providerFrom(const QJsonObject &o) {
    EmbedProvider p;
    p.name = textOf(o, "name");
    p.label = textOf(o, "label");
    const QString kind = textOf(o, "kind");
    if (kind == QLatin1String("video")) {
        p.kind = EmbedKind::video;
    } else if (kind == QLatin1String("post")) {
        p.kind = EmbedKind::post;
    } else {
        throw bad(QStringLiteral("kind ") + kind);
    }
    // Without the key the aspect stays unset, as for the post providers. "16:9" gives 16 / 9,
    // about 1.78, and "9:16" gives 0.5625.
    if (o.contains(QLatin1String("aspect"))) {
        const QString aspect = o.value(QLatin1String("aspect")).toString();
        const QStringList parts = aspect.split(QLatin1Char(':'));
        bool okW = false;
        bool okH = false;
        // The size test guards the indexing: "16" has one part, so both flags stay false and the
        // entry is refused. The check for h == 0 below keeps the division finite.
        const double w = parts.size() == 2 ? parts[0].toDouble(&okW) : 0;
        const double h = parts.size() == 2 ? parts[1].toDouble(&okH) : 0;
        if (!okW || !okH || h == 0) {
            throw EmbedFormatError(QStringLiteral("aspect ") + aspect);
        }
        p.aspect = w / h;
    }
    p.params = paramRules(o.value(QLatin1String("params")), "params");
    const QJsonValue links = o.value(QLatin1String("links"));
    if (!links.isArray()) {
        throw bad(QStringLiteral("links"));
    }
    for (const QJsonValue &l : links.toArray()) {
        if (!l.isObject()) {
            throw bad(QStringLiteral("links"));
        }
        const QJsonObject lo = l.toObject();
        EmbedLinkRule rule;
        // A rule without "hosts" parses, but its empty set matches no link.
        for (const QString &h : textList(lo, "hosts")) {
            rule.hosts.insert(h);
        }
        rule.path = compile(textOf(lo, "path"));
        const QJsonValue params = lo.value(QLatin1String("params"));
        if (!params.isObject()) {
            throw bad(QStringLiteral("link params"));
        }
        const QJsonObject po = params.toObject();
        for (auto it = po.begin(); it != po.end(); ++it) {
            if (!it->isString()) {
                throw bad(QStringLiteral("link params"));
            }
            rule.params.append({it.key(), it->toString()});
        }
        p.links.append(rule);
    }
    p.frameHosts = textList(o, "frameHosts");
    p.testOnly = o.value(QLatin1String("testOnly")) == QJsonValue(true);
    return p;
}

// Expands "{1}" and "{q:name}"; `complete` turns false when a placeholder has no value.
QString expand(const QString &tmpl, const QRegularExpressionMatch &match, const QUrlQuery &query, bool &complete) {
    static const QRegularExpression placeholder(QStringLiteral("\\{(\\d+|q:[A-Za-z0-9_]+)\\}"));
    QString out;
    // End of the last placeholder copied. Each round appends the plain text from here to the next
    // placeholder, then the value, and the tail follows after the loop.
    qsizetype at = 0;
    auto it = placeholder.globalMatch(tmpl);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += tmpl.mid(at, m.capturedStart() - at);
        const QString inner = m.captured(1);
        QString value;
        if (inner.startsWith(QLatin1String("q:"))) {
            const QString name = inner.mid(2);
            if (query.hasQueryItem(name)) {
                value = query.queryItemValue(name, QUrl::FullyDecoded);
            }
        } else {
            const int group = inner.toInt();
            // A group beyond the last one captured leaves the value empty.
            if (group <= match.lastCapturedIndex()) {
                value = match.captured(group);
            }
        }
        // Absent and empty are treated alike, so "?v=" counts as no value. Expansion still runs to
        // the end; the caller has to look at the flag before it uses the text.
        if (value.isEmpty()) {
            complete = false;
        }
        out += value;
        at = m.capturedEnd();
    }
    out += tmpl.mid(at);
    return out;
}

// The search itself is not anchored. The limits come from the ^ and $ written in each pattern; a
// pattern without them would accept any value that merely contains a match.
bool wholeMatch(const QRegularExpression &re, const QString &value) { return re.match(value).hasMatch(); }

// Builds the parameters for one link rule, or nullopt when a required one cannot be had. Take
// /video/12345 on player.vimeo.com: "{1}" gives id 12345, while "{q:h}" finds no query item, and
// since h is optional it is left out and the link still counts.
std::optional<QMap<QString, QString>> fill(const EmbedProvider &provider, const EmbedLinkRule &rule,
                                           const QRegularExpressionMatch &match, const QUrlQuery &query) {
    QMap<QString, QString> kept;
    for (const auto &[name, tmpl] : rule.params) {
        const EmbedParamSpec *param = provider.paramRule(name);
        bool complete = true;
        const QString value = expand(tmpl, match, query, complete);
        // A template for a parameter the provider does not define is ignored, so nothing without a
        // pattern gets through.
        if (!param) {
            continue;
        }
        if (!complete || !wholeMatch(param->pattern, value)) {
            if (param->required) {
                return std::nullopt;
            }
            continue;
        }
        kept.insert(name, value);
    }
    // Catches a required parameter for which the rule has no template at all; the loop above sees
    // only the rule's own names.
    for (const auto &[name, param] : provider.params) {
        if (param.required && !kept.contains(name)) {
            return std::nullopt;
        }
    }
    return kept;
}

}  // namespace

// The pointer leads into the params list, so it holds only while the provider lives and that list
// is unchanged.
const EmbedParamSpec *EmbedProvider::paramRule(const QString &param) const {
    for (const auto &[name, entry] : params) {
        if (name == param) {
            return &entry;
        }
    }
    return nullptr;
}

bool EmbedProvider::allowsFrameHost(const QString &host) const {
    const QString h = host.toLower();
    for (const QString &f : frameHosts) {
        if (h == f || h.endsWith(QLatin1Char('.') + f)) {
            return true;
        }
    }
    return false;
}

EmbedAllowlist EmbedAllowlist::parse(const QJsonObject &document) {
    // These results are thrown away on purpose: the calls only make a document with a wrong shape
    // raise.
    textList(document, "events");
    textList(document, "commands");
    textList(document, "errors");
    paramRules(document.value(QLatin1String("commonParams")), "commonParams");
    const QJsonValue providers = document.value(QLatin1String("providers"));
    if (!providers.isArray()) {
        throw bad(QStringLiteral("providers"));
    }
    EmbedAllowlist list;
    for (const QJsonValue &p : providers.toArray()) {
        if (p.isObject()) {
            // Shared ownership lets an EmbedTarget keep its provider independently of the list.
            list._providers.append(std::make_shared<const EmbedProvider>(providerFrom(p.toObject())));
        }
    }
    return list;
}

const EmbedAllowlist &EmbedAllowlist::compiledIn() {
    // Initialised on the first call, and by the language rules only once even with several
    // threads. If the text were not valid JSON, the document would be an empty object and parse
    // would raise at "commonParams"; the static then stays unset and the next call tries again.
    static const EmbedAllowlist list =
        parse(QJsonDocument::fromJson(QByteArray(kEmbedAllowlistDocument)).object());
    return list;
}

// Finds test-only providers as well, unlike the two ways of making a target. The raw pointer is
// borrowed from the list.
const EmbedProvider *EmbedAllowlist::provider(const QString &name) const {
    for (const auto &p : _providers) {
        if (p->name == name) {
            return p.get();
        }
    }
    return nullptr;
}

std::optional<EmbedTarget> EmbedTarget::fromUrl(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return std::nullopt;
    }
    // The second test reads the raw text between the second and third slash, where an "@" with
    // nothing before it shows even though userInfo() is empty. An "@" later in the path, as in
    // TikTok links, is not affected.
    if (!url.userInfo().isEmpty() || text.trimmed().section(QLatin1Char('/'), 2, 2).contains(QLatin1Char('@'))) {
        return std::nullopt;
    }
    const QString host = url.host().toLower();
    const QString path = url.path();
    const QUrlQuery query(url);
    for (const auto &provider : EmbedAllowlist::compiledIn().providers()) {
        if (provider->testOnly) {
            continue;
        }
        // Rules are tried in document order and the first that can be filled wins; a path match
        // whose parameters fail goes on to the next rule.
        for (const EmbedLinkRule &rule : provider->links) {
            if (!rule.hosts.contains(host)) {
                continue;
            }
            const QRegularExpressionMatch match = rule.path.match(path);
            if (!match.hasMatch()) {
                continue;
            }
            if (auto params = fill(*provider, rule, match, query)) {
                return EmbedTarget(provider, *params);
            }
        }
    }
    return std::nullopt;
}

// Stricter than fromUrl: an unknown name or a value that fails its pattern refuses the whole
// target, even for an optional parameter. With "youtube", a start of "1234567" has 7 digits where
// 6 are allowed, so the result is nullopt and the start is not just dropped.
std::optional<EmbedTarget> EmbedTarget::of(const QString &providerName, const QMap<QString, QString> &params) {
    std::shared_ptr<const EmbedProvider> provider;
    // Searches the list itself because the target needs the shared pointer, which provider() does
    // not hand out.
    for (const auto &p : EmbedAllowlist::compiledIn().providers()) {
        if (p->name == providerName) {
            provider = p;
            break;
        }
    }
    if (!provider || provider->testOnly) {
        return std::nullopt;
    }
    for (auto it = params.begin(); it != params.end(); ++it) {
        const EmbedParamSpec *param = provider->paramRule(it.key());
        if (!param || !wholeMatch(param->pattern, it.value())) {
            return std::nullopt;
        }
    }
    for (const auto &[name, param] : provider->params) {
        if (param.required && !params.contains(name)) {
            return std::nullopt;
        }
    }
    return EmbedTarget(provider, params);
}

// Equality and qHash both rest on this text, so equal targets hash alike. A change to its form
// changes what counts as the same embed.
QString EmbedTarget::key() const {
    QStringList parts{_provider->name};
    for (auto it = _params.begin(); it != _params.end(); ++it) {  // QMap: sorted by name
        parts.append(it.key() + QLatin1Char('=') + it.value());
    }
    return parts.join(QLatin1Char('&'));
}

// Takes only scheme, host and port from the origin; any path or query it carries is left behind.
// The provider's parameters share the query with "p" and "autoplay", so a document parameter with
// one of those names would add a second item.
QUrl EmbedTarget::hostPageUrl(const QUrl &origin, bool autoplay) const {
    QUrl url;
    url.setScheme(origin.scheme());
    url.setHost(origin.host());
    if (origin.port() != -1) {
        url.setPort(origin.port());
    }
    url.setPath(QStringLiteral("/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("p"), _provider->name);
    for (auto it = _params.begin(); it != _params.end(); ++it) {
        // Encoded first, so that an "&", "=" or "%" in a value cannot split or alter the query;
        // the post providers pass a whole address as one value.
        query.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    }
    if (autoplay) {
        query.addQueryItem(QStringLiteral("autoplay"), QStringLiteral("1"));
    }
    url.setQuery(query);
    return url;
}

size_t qHash(const EmbedTarget &target, size_t seed) { return qHash(target.key(), seed); }

std::optional<QUrl> embedOriginFor(const QUrl &apiUrl) {
    if (!apiUrl.isValid() || apiUrl.scheme() != QLatin1String("https") || apiUrl.host().isEmpty()) {
        return std::nullopt;
    }
    QStringList labels = apiUrl.host().toLower().split(QLatin1Char('.'));
    // At least three labels are needed: from "api.com" the swap would make "embed.com", a
    // different registered domain.
    if (labels.size() < 3) {
        return std::nullopt;
    }
    const QString first = labels.first();
    if (first != QLatin1String("api") && !first.startsWith(QLatin1String("api-"))) {
        return std::nullopt;
    }
    // mid(3) drops "api" and keeps the rest: "api" leaves nothing, "api-eu" leaves "-eu". Port and
    // path of the API address are not carried over.
    labels[0] = QStringLiteral("embed") + first.mid(3);
    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(labels.join(QLatin1Char('.')));
    return origin;
}

bool isOnOrigin(const QUrl &address, const QUrl &origin) {
    if (address.scheme() != origin.scheme()) {
        return false;
    }
    if (address.host().compare(origin.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const auto defaultPort = [](const QString &scheme) {
        return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    };
    // On https a missing port and an explicit 443 both give 443 and match, while 8443 does not.
    // For schemes other than http and https the default is -1, so two addresses without a port
    // still compare equal.
    return address.port(defaultPort(address.scheme())) == origin.port(defaultPort(origin.scheme()));
}

}  // namespace vantery::link_previews
