/*
 * Picks the links of a message that may get previews and derives what their cards need: a short
 * link text, a post's account name, an embed target and an aspect ratio. previewableLinks gathers
 * candidates from the parsed markdown with their positions, sorts them, then applies the limits.
 * The video and post target functions share targetOf, which tries the preview's stored embed data
 * before falling back to its link.
 */
#include "vantery/features/link_previews/domain/preview_links.h"

#include <QtCore/QUrl>
#include <algorithm>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/message_text.h"

namespace vantery::link_previews {

namespace {

struct Candidate {
    QString link;
    int start = 0;
};

const QStringList kVideoProviders{QStringLiteral("youtube"), QStringLiteral("vimeo"), QStringLiteral("loom"),
                                  QStringLiteral("tiktok")};
const QStringList kPostProviders{QStringLiteral("reddit"), QStringLiteral("threads"), QStringLiteral("instagram"),
                                 QStringLiteral("facebook"), QStringLiteral("x")};

// Gives a target only when the preview's kind and provider match what the caller asks for. Stored
// embed data that is missing or unusable is not final, because the preview's own link gets a
// second try.
std::optional<EmbedTarget> targetOf(const LinkPreview &preview, LinkPreviewKind kind, EmbedKind embedKind,
                                     const QStringList &providers, bool postParams) {
    if (preview.kind != kind || !preview.provider || !providers.contains(*preview.provider)) {
        return std::nullopt;
    }
    // A target must name the same provider as the preview and have the wanted kind, so a link that
    // resolves to a different provider is not embedded under this one's name.
    const auto fits = [&](const std::optional<EmbedTarget> &t) {
        return t && t->provider().name == *preview.provider && t->provider().kind == embedKind;
    };
    if (preview.embed) {
        QMap<QString, QString> params;
        bool usable = true;
        // Posts are rebuilt from the stored url alone; without one, the stored data is passed
        // over. Videos hand on their stored parameters.
        if (postParams) {
            usable = preview.embed->url.has_value();
            if (usable) {
                params.insert(QStringLiteral("url"), *preview.embed->url);
            }
        } else {
            const QHash<QString, QString> all = preview.embed->params();
            for (auto it = all.begin(); it != all.end(); ++it) {
                if (it.key() != QLatin1String("aspect")) {  // the card's shape, not a player parameter
                    params.insert(it.key(), it.value());
                }
            }
        }
        if (usable) {
            const std::optional<EmbedTarget> stored = EmbedTarget::of(*preview.provider, params);
            if (fits(stored)) {
                return stored;
            }
        }
    }
    const std::optional<EmbedTarget> fromLink = EmbedTarget::fromUrl(preview.url);
    if (fits(fromLink)) {
        return fromLink;
    }
    return std::nullopt;
}

}  // namespace

QStringList previewableLinks(const QString &text) {
    const MdDocument doc = parseMarkdown(text);
    QList<Candidate> candidates;
    for (const MaskedLink &m : maskedLinks(doc)) {
        candidates.append({m.url, m.start});
    }
    for (const MdBlock &block : doc.blocks) {
        if (block.kind == MdBlockKind::code) {
            continue;
        }
        for (const MdRun &run : block.runs) {
            // Linked runs are skipped because masked links are collected above, and spoilers
            // because a preview would reveal them.
            if (run.kind != MdRunKind::text || run.link || run.spoiler) {
                continue;
            }
            int offset = run.start;
            for (const LinkSegment &segment : segmentLinks(doc.textOf(run))) {
                if (segment.uri) {
                    QString link = segment.text;
                    if (link.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) {
                        link.prepend(QLatin1String("https://"));
                    }
                    candidates.append({link, offset});
                }
                offset += int(segment.text.size());
            }
        }
    }
    // Masked links were gathered first, so without sorting they would take the limited places
    // ahead of earlier bare links.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.start < b.start; });
    QStringList taken;
    for (const Candidate &c : candidates) {
        // The limit counts accepted links, so duplicates and overlong ones use up no place.
        if (taken.size() >= kMaxPreviewLinks) {
            break;
        }
        if (c.link.size() <= kMaxPreviewLinkLength && !taken.contains(c.link)) {
            taken.append(c.link);
        }
    }
    return taken;
}

QString displayLink(const QString &url) {
    QString out = url;
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")}) {
        if (out.startsWith(scheme, Qt::CaseInsensitive)) {
            out = out.mid(scheme.size());
            break;
        }
    }
    if (out.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) {
        out = out.mid(4);
    }
    if (out.endsWith(QLatin1Char('/'))) {
        out.chop(1);
    }
    return out;
}

std::optional<QString> postHandle(const QString &provider, const QString &url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    // Empty parts are dropped, so "/r/cpp/" gives "r" and "cpp", and a bare host gives no handle.
    const QStringList s = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (s.isEmpty()) {
        return std::nullopt;
    }
    if (provider == QLatin1String("reddit") && s.size() >= 2) {
        if (s[0] == QLatin1String("r")) return QStringLiteral("r/") + s[1];
        if (s[0] == QLatin1String("user")) return QStringLiteral("u/") + s[1];
        return std::nullopt;
    }
    if (provider == QLatin1String("threads")) {
        return s[0].startsWith(QLatin1Char('@')) ? std::optional<QString>(s[0]) : std::nullopt;
    }
    // For "/i/status/1" the first part is not an account name, so it falls through to none.
    if (provider == QLatin1String("x") && s.size() >= 2 && s[1] == QLatin1String("status") && s[0] != QLatin1String("i")) {
        return QStringLiteral("@") + s[0];
    }
    // Other Facebook paths give none, since their first part need not be an account.
    if (provider == QLatin1String("facebook") && s.size() >= 2 &&
        (s[1] == QLatin1String("posts") || s[1] == QLatin1String("videos"))) {
        return s[0];
    }
    return std::nullopt;
}

bool isVideoProvider(const QString &name) { return kVideoProviders.contains(name); }
bool isPostProvider(const QString &name) { return kPostProviders.contains(name); }

std::optional<EmbedTarget> videoEmbedTarget(const LinkPreview &preview) {
    return targetOf(preview, LinkPreviewKind::video, EmbedKind::video, kVideoProviders, false);
}

std::optional<EmbedTarget> postEmbedTarget(const LinkPreview &preview) {
    return targetOf(preview, LinkPreviewKind::post, EmbedKind::post, kPostProviders, true);
}

std::optional<double> embedAspectOf(const LinkPreview &preview) {
    if (!preview.embed || !preview.embed->aspect) {
        return std::nullopt;
    }
    const QString &a = *preview.embed->aspect;
    if (a == QLatin1String("16:9")) return 16.0 / 9.0;
    if (a == QLatin1String("4:3")) return 4.0 / 3.0;
    if (a == QLatin1String("1:1")) return 1.0;
    // 9 / 16 is exactly 0.5625.
    if (a == QLatin1String("9:16")) return 0.5625;
    return std::nullopt;
}

}  // namespace vantery::link_previews
