/*
 * Converts link previews between JSON and the typed record, and decides which of them can show as
 * a card. Reading runs from listFrom through LinkPreview::fromJson to LinkPreviewEmbed::fromJson,
 * and an optional field of the wrong type is treated as absent, so one odd value does not lose the
 * whole preview. Writing leaves absent values out instead of writing null, and the order of the
 * statements in toJson is the order of the keys in the output. Both directions share text tables
 * that are indexed by enum value.
 */
#include "vantery/core/models/chat/link_preview.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace vantery {

namespace {

// Indexed by LinkPreviewKind, so the texts must stay in the order of the enumerators. The
// enumerator unknown has the value 6, one past the end of this table, and must not be used as an
// index.
constexpr const char *kKindTexts[] = {"link", "image", "video", "internal", "github", "post"};
// Written for a kind this build does not know, so that it reads back as unknown.
constexpr const char *kUnknownKindText = "other";
// Like the two tables below, indexed by its enum: a new enumerator needs its text at the same
// position.
constexpr const char *kTargetTexts[] = {"item", "page", "message"};
constexpr const char *kGhTexts[] = {"pull", "issue", "commit"};
constexpr const char *kStateTexts[] = {"open", "draft", "merged", "closed"};

// Searches the table for an exact, case-sensitive match and turns the position found into the
// enumerator. With kKindTexts, "video" is found at index 2 and gives LinkPreviewKind::video; a
// value that is no text, or a text not in the table, gives none.
template <typename E, size_t N>
std::optional<E> enumOf(const QJsonValue &v, const char *const (&texts)[N]) {
    if (!v.isString()) {
        return std::nullopt;
    }
    const QString s = v.toString();
    for (size_t i = 0; i < N; ++i) {
        if (s == QLatin1String(texts[i])) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

// A number, null or missing key gives none, while an empty text counts as present.
std::optional<QString> previewTextOf(const QJsonObject &map, const char *key) {
    const QJsonValue v = map.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// JSON numbers arrive as doubles, and the cast drops the fraction: 12.9 becomes 12.
std::optional<qint64> intOf(const QJsonObject &map, const char *key) {
    const QJsonValue v = map.value(QLatin1String(key));
    return v.isDouble() ? std::optional<qint64>(qint64(v.toDouble())) : std::nullopt;
}

// An absent value adds no key at all, which previewTextOf reads back as none.
void put(nlohmann::ordered_json &out, const char *key, const std::optional<QString> &v) {
    if (v) {
        out[key] = v->toStdString();
    }
}

void put(nlohmann::ordered_json &out, const char *key, const std::optional<qint64> &v) {
    if (v) {
        out[key] = *v;
    }
}

}  // namespace

std::optional<LinkPreviewEmbed> LinkPreviewEmbed::fromJson(const QJsonValue &value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject map = value.toObject();
    LinkPreviewEmbed e;
    e.id = previewTextOf(map, "id");
    e.url = previewTextOf(map, "url");
    // One of the two is enough, but an embed with neither is dropped whole, even when its other
    // fields are filled.
    if (!e.id && !e.url) {
        return std::nullopt;
    }
    e.h = previewTextOf(map, "h");
    const QJsonValue start = map.value(QLatin1String("start"));
    // The limit is tested before the fraction is cut, so 0.5 is dropped and 1.9 is stored as 1.
    // The other fields are kept either way.
    if (start.isDouble() && start.toDouble() >= 1) {
        e.start = qint64(start.toDouble());
    }
    e.aspect = previewTextOf(map, "aspect");
    return e;
}

nlohmann::ordered_json LinkPreviewEmbed::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    put(out, "id", id);
    put(out, "url", url);
    put(out, "h", h);
    put(out, "start", start);
    put(out, "aspect", aspect);
    return out;
}

QHash<QString, QString> LinkPreviewEmbed::params() const {
    QHash<QString, QString> out;
    if (id) {
        out.insert(QStringLiteral("id"), *id);
    }
    if (url) {
        out.insert(QStringLiteral("url"), *url);
    }
    if (h) {
        out.insert(QStringLiteral("h"), *h);
    }
    if (start) {
        out.insert(QStringLiteral("start"), QString::number(*start));
    }
    if (aspect) {
        out.insert(QStringLiteral("aspect"), *aspect);
    }
    return out;
}

// Does not fail: without a text under "url" the url is simply empty. listFrom makes that check
// before it calls this.
LinkPreview LinkPreview::fromJson(const QJsonObject &map) {
    LinkPreview p;
    p.url = map.value(QLatin1String("url")).toString();
    // Compared with a JSON true, so 1 or the text "true" leaves the flag false.
    p.removed = map.value(QLatin1String("removed")) == QJsonValue(true);
    p.pending = map.value(QLatin1String("pending")) == QJsonValue(true);
    p.domain = previewTextOf(map, "domain");
    const QJsonValue kind = map.value(QLatin1String("kind"));
    // A missing or null kind means an ordinary link, which differs from a kind that is present but
    // not in the table: that one becomes unknown and does not show as a card.
    if (kind.isNull() || kind.isUndefined()) {
        p.kind = LinkPreviewKind::link;
    } else {
        p.kind = enumOf<LinkPreviewKind>(kind, kKindTexts).value_or(LinkPreviewKind::unknown);
    }
    p.title = previewTextOf(map, "title");
    p.description = previewTextOf(map, "description");
    p.site = previewTextOf(map, "site");
    p.provider = previewTextOf(map, "provider");
    p.author = previewTextOf(map, "author");
    p.imageKey = previewTextOf(map, "image_key");
    p.iconKey = previewTextOf(map, "icon_key");
    p.w = intOf(map, "w");
    p.h = intOf(map, "h");
    p.target = enumOf<InternalTarget>(map.value(QLatin1String("target")), kTargetTexts);
    p.targetId = previewTextOf(map, "target_id");
    p.conversationId = previewTextOf(map, "conversation_id");
    p.k = previewTextOf(map, "k");
    p.n = intOf(map, "n");
    p.repo = previewTextOf(map, "repo");
    p.gh = enumOf<GitHubRefKind>(map.value(QLatin1String("gh")), kGhTexts);
    p.ref = previewTextOf(map, "ref");
    p.state = enumOf<GitHubState>(map.value(QLatin1String("state")), kStateTexts);
    if (const std::optional<QString> updated = previewTextOf(map, "updated")) {
        const QDateTime t = QDateTime::fromString(*updated, Qt::ISODateWithMs);
        // A time that can't be parsed is left out. A valid one is held in UTC, so 12:00 at offset
        // +02:00 is stored as 10:00.
        if (t.isValid()) {
            p.updated = t.toUTC();
        }
    }
    for (const QJsonValue &label : map.value(QLatin1String("labels")).toArray()) {
        if (label.isString()) {
            p.labels.append(label.toString());
        }
    }
    p.embed = LinkPreviewEmbed::fromJson(map.value(QLatin1String("embed")));
    return p;
}

nlohmann::ordered_json LinkPreview::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["url"] = url.toStdString();
    if (removed) {
        out["removed"] = true;
    }
    if (pending) {
        out["pending"] = true;
    }
    put(out, "domain", domain);
    // Removed and pending previews are written without a kind, and fromJson then gives them the
    // default, link.
    if (!removed && !pending) {
        // The test for unknown must come before the lookup, because its value lies outside
        // kKindTexts.
        out["kind"] = kind == LinkPreviewKind::unknown ? kUnknownKindText : kKindTexts[int(kind)];
    }
    put(out, "title", title);
    put(out, "description", description);
    put(out, "site", site);
    put(out, "provider", provider);
    put(out, "author", author);
    put(out, "image_key", imageKey);
    put(out, "icon_key", iconKey);
    put(out, "w", w);
    put(out, "h", h);
    if (target) {
        out["target"] = kTargetTexts[int(*target)];
    }
    put(out, "target_id", targetId);
    put(out, "conversation_id", conversationId);
    put(out, "k", k);
    put(out, "n", n);
    put(out, "repo", repo);
    if (gh) {
        out["gh"] = kGhTexts[int(*gh)];
    }
    put(out, "ref", ref);
    if (state) {
        out["state"] = kStateTexts[int(*state)];
    }
    if (updated) {
        out["updated"] = updated->toUTC().toString(Qt::ISODateWithMs).toStdString();
    }
    if (!labels.isEmpty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString &label : labels) {
            list.push_back(label.toStdString());
        }
        out["labels"] = list;
    }
    if (embed) {
        out["embed"] = embed->toJson();
    }
    return out;
}

std::optional<QList<LinkPreview>> LinkPreview::listFrom(const QJsonValue &value) {
    QJsonValue decoded = value;
    if (value.isString()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            return std::nullopt;
        }
        // Valid JSON text holding an object is passed on as an object, so the array test below
        // rejects it in the same way as a decoded value that is no list.
        decoded = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    if (!decoded.isArray()) {
        return std::nullopt;
    }
    QList<LinkPreview> out;
    for (const QJsonValue &e : decoded.toArray()) {
        // Entries that are no object or lack a text url are skipped and the rest kept: a list of
        // one good preview and the number 3 gives one preview, not none.
        if (e.isObject() && e.toObject().value(QLatin1String("url")).isString()) {
            out.append(fromJson(e.toObject()));
        }
    }
    return out;
}

// A card needs a domain and must be neither removed nor pending; after that the kind decides which
// further fields have to be present.
bool LinkPreview::isCard() const {
    if (removed || pending || !domain) {
        return false;
    }
    switch (kind) {
    case LinkPreviewKind::unknown:
        return false;
    case LinkPreviewKind::internal:
        return target.has_value();
    case LinkPreviewKind::github:
        return repo && gh && ref;
    case LinkPreviewKind::post:
        return provider.has_value();
    case LinkPreviewKind::link:
    case LinkPreviewKind::image:
    case LinkPreviewKind::video:
        return true;
    }
    return false;
}

QString LinkPreview::debugText() const {
    QString out = QStringLiteral("LinkPreview(") + url;
    if (removed) {
        out += QStringLiteral(", removed");
    } else if (pending) {
        out += QStringLiteral(", pending");
    }
    return out + QLatin1Char(')');
}

// Covers a subset of the fields that operator== compares, so equal previews get equal hashes. An
// absent title and an empty one hash alike here, and the comparison tells them apart.
size_t qHash(const LinkPreview &p, size_t seed) {
    return qHashMulti(seed, p.url, p.removed, p.pending, p.domain.value_or(QString()), int(p.kind),
                      p.title.value_or(QString()), p.targetId.value_or(QString()), p.ref.value_or(QString()));
}

bool sameLinkPreviews(const std::optional<QList<LinkPreview>> &a, const std::optional<QList<LinkPreview>> &b) {
    if (!a || !b) {
        return !a && !b;
    }
    return *a == *b;
}

}  // namespace vantery
