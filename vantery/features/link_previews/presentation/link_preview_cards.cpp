#include "vantery/features/link_previews/presentation/link_preview_cards.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <algorithm>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/link_previews/application/link_preview_images.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/link_previews/domain/preview_links.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

constexpr int kAccent = 4;
constexpr int kRadius = 8;
constexpr int kPad = 10;
constexpr int kIcon = 16;
constexpr int kThumb = 64;
constexpr int kMaxImageHeight = 280;
constexpr int kMaxPlayerHeight = 400;
constexpr int kBrowserButton = 28;
constexpr QRgb kPosterColor = 0xFF1F2430;

const AppLocalizations &textsOf(const LinkPreviewPaintEnv &env) { return env.texts ? *env.texts : englishL10n(); }

QFont bold(QFont f) {
    f.setWeight(QFont::DemiBold);
    return f;
}
QFont small(QFont f) {
    // Fonts sized in pixels (the message list's) have no point size to scale.
    if (f.pixelSize() > 0) f.setPixelSize(std::max(9, int(std::lround(f.pixelSize() * 0.9))));
    else f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.9));
    return f;
}

// Up to `maxLines` lines of `text` wrapped at `width`; the last one elided.
QStringList wrap(const QString &text, const QFont &font, int width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0) {
        return lines;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

struct TextBlock {
    QString domainLine;
    QString title, author, description;
};

TextBlock textsOfWeb(const LinkPreview &p) {
    TextBlock t;
    t.domainLine = p.domain.value_or(QString());
    if (p.site && p.site->compare(t.domainLine, Qt::CaseInsensitive) != 0) {
        t.domainLine += QStringLiteral(" · ") + isolated(*p.site);
    }
    if (p.title) t.title = isolated(*p.title);
    if (p.author) t.author = isolated(*p.author);
    if (p.description) t.description = isolated(*p.description);
    return t;
}

int lineHeight(const QFont &f) { return QFontMetrics(f).height(); }

// Height of the domain line and the wrapped texts at `width`.
int textBlockHeight(const TextBlock &t, const QFont &font, int width) {
    int h = std::max(kIcon, lineHeight(small(font)));
    for (const auto &[text, f] : {std::pair{t.title, bold(font)}, std::pair{t.author, small(font)},
                                  std::pair{t.description, font}}) {
        const QStringList lines = wrap(text, f, width, 2);
        if (!lines.isEmpty()) {
            h += 2 + int(lines.size()) * lineHeight(f);
        }
    }
    return h;
}

void paintPlayMark(QPainter &p, const QRect &r) {
    if (r.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xB3000000));
    p.drawEllipse(r);
    const double s = r.width() * 0.6;
    const QPointF c = QRectF(r).center();
    QPainterPath tri;
    tri.moveTo(c.x() - s * 0.28, c.y() - s * 0.36);
    tri.lineTo(c.x() + s * 0.38, c.y());
    tri.lineTo(c.x() - s * 0.28, c.y() + s * 0.36);
    tri.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(tri);
    p.restore();
}

void paintGlobe(QPainter &p, const QRect &r, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.3));
    p.setBrush(Qt::NoBrush);
    const QRectF b = QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5);
    p.drawEllipse(b);
    p.drawEllipse(QRectF(b.center().x() - b.width() / 4, b.top(), b.width() / 2, b.height()));
    p.drawLine(QPointF(b.left(), b.center().y()), QPointF(b.right(), b.center().y()));
    p.restore();
}

void paintCover(QPainter &p, const QRect &r, const QImage &image, int radius) {
    if (image.isNull() || r.isEmpty()) return;
    const QSize scaled = image.size().scaled(r.size(), Qt::KeepAspectRatioByExpanding);
    const QRect source((scaled.width() - r.width()) / 2 * image.width() / std::max(1, scaled.width()),
                       (scaled.height() - r.height()) / 2 * image.height() / std::max(1, scaled.height()),
                       r.width() * image.width() / std::max(1, scaled.width()),
                       r.height() * image.height() / std::max(1, scaled.height()));
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(r, radius, radius);
        p.setClipPath(clip, Qt::IntersectClip);
    }
    p.drawImage(r, image, source);
    p.restore();
}

QImage imageOf(const LinkPreviewPaintEnv &env, const std::optional<QString> &key, QSize box, bool *failed = nullptr) {
    if (failed) *failed = true;
    if (!key || !env.images) return {};
    return env.images->image(*key, env.messageId, box, failed);
}

int paintLines(QPainter &p, const QStringList &lines, const QFont &font, const QColor &color, int x, int y, int width) {
    p.setFont(font);
    p.setPen(color);
    const int lh = lineHeight(font);
    for (const QString &line : lines) {
        p.drawText(QRect(x, y, width, lh), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lh;
    }
    return y;
}

// Paints the domain line and texts; answers the bottom.
int paintTextBlock(QPainter &p, const TextBlock &t, const LinkPreview &preview, const LinkPreviewPaintEnv &env, int x,
                   int y, int width) {
    const int top = std::max(kIcon, lineHeight(small(env.font)));
    bool iconFailed = true;
    const QImage icon = imageOf(env, preview.iconKey, QSize(kIcon * 2, kIcon * 2), &iconFailed);
    const QRect iconRect(x, y + (top - kIcon) / 2, kIcon, kIcon);
    if (!icon.isNull()) {
        paintCover(p, iconRect, icon, 3);
    } else {
        paintGlobe(p, iconRect, env.onSurfaceVariant);
    }
    p.setFont(small(env.font));
    p.setPen(env.onSurfaceVariant);
    const int textX = x + kIcon + 6;
    p.drawText(QRect(textX, y, width - kIcon - 6, top), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(small(env.font)).elidedText(t.domainLine, Qt::ElideRight, width - kIcon - 6));
    y += top;
    for (const auto &[text, f, color] : {std::tuple{t.title, bold(env.font), env.onSurface},
                                         std::tuple{t.author, small(env.font), env.onSurfaceVariant},
                                         std::tuple{t.description, env.font, env.onSurfaceVariant}}) {
        const QStringList lines = wrap(text, f, width, 2);
        if (!lines.isEmpty()) {
            y = paintLines(p, lines, f, color, x, y + 2, width);
        }
    }
    return y;
}

QString labelOf(const LinkPreviewPaintEnv &env, const LinkPreview &preview) {
    const AppLocalizations &t = textsOf(env);
    const QString domain = preview.domain.value_or(QString());
    if (preview.title) {
        return t.messagesLinkPreviewLabel(*preview.title, domain);
    }
    return t.messagesLinkPreviewLabelNoTitle(domain);
}

QString providerLabelOf(const LinkPreview &preview) {
    if (preview.provider) {
        if (const link_previews::EmbedProvider *p = link_previews::EmbedAllowlist::compiledIn().provider(*preview.provider)) {
            return p->label;
        }
    }
    return preview.domain.value_or(QString());
}

std::optional<QString> handleOf(const LinkPreview &preview) {
    const QString link = preview.embed && preview.embed->url ? *preview.embed->url : preview.url;
    return link_previews::postHandle(preview.provider.value_or(QString()), link);
}

double embedRatio(const LinkPreviewCardBox &box) {
    if (const auto a = link_previews::embedAspectOf(box.preview)) return *a;
    if (box.target && box.target->provider().aspect) return *box.target->provider().aspect;
    return 16.0 / 9.0;
}

QString gitHubTitle(const LinkPreview &p, const LinkPreviewPaintEnv &env) {
    const QString kind = p.gh ? (*p.gh == GitHubRefKind::pull    ? QStringLiteral("pull")
                                 : *p.gh == GitHubRefKind::issue ? QStringLiteral("issue")
                                                                 : QStringLiteral("commit"))
                              : QString();
    QString head = textsOf(env).messagesLinkPreviewGitHubKind(kind);
    if (p.ref) head += (p.gh == GitHubRefKind::commit ? QStringLiteral(" ") : QStringLiteral(" #")) + *p.ref;
    return head;
}

struct Chip {
    QString text;
    QColor background, foreground;
};

std::optional<Chip> stateChip(const LinkPreview &p, const LinkPreviewPaintEnv &env) {
    if (!p.state) return std::nullopt;
    const GitHubState s = *p.state;
    QColor color;
    QString text;
    if (p.gh == GitHubRefKind::issue) {
        color = QColor::fromRgb(s == GitHubState::closed ? 0x8250DF : 0x1A7F37);
        text = textsOf(env).messagesLinkPreviewIssueState(s == GitHubState::open     ? QStringLiteral("open")
                                                          : s == GitHubState::closed ? QStringLiteral("closed")
                                                          : s == GitHubState::draft  ? QStringLiteral("draft")
                                                                                     : QStringLiteral("merged"));
    } else {
        const struct {
            GitHubState state;
            QRgb rgb;
            const char *text;
        } states[] = {{GitHubState::open, 0x1A7F37, "Open"},
                      {GitHubState::draft, 0x59636E, "Draft"},
                      {GitHubState::merged, 0x8250DF, "Merged"},
                      {GitHubState::closed, 0xCF222E, "Closed"}};
        for (const auto &e : states) {
            if (e.state == s) {
                color = QColor::fromRgb(e.rgb);
                text = QString::fromLatin1(e.text);
            }
        }
    }
    QColor bg = color;
    bg.setAlphaF(env.dark ? 0.35 : 0.14);
    return Chip{text, bg, env.dark ? QColor(Qt::white) : color};
}

LinkPreviewCardBox::Form formOf(const LinkPreview &p, const std::optional<link_previews::EmbedTarget> &target) {
    switch (p.kind) {
        case LinkPreviewKind::internal:
            return LinkPreviewCardBox::Form::internal;
        case LinkPreviewKind::github:
            return LinkPreviewCardBox::Form::gitHub;
        case LinkPreviewKind::post:
            return LinkPreviewCardBox::Form::post;
        default:
            return target ? LinkPreviewCardBox::Form::video : LinkPreviewCardBox::Form::web;
    }
}

void addHit(LinkPreviewCardLayout &layout, LinkPreviewHitKind kind, int card, const QRect &rect, const QString &url) {
    layout.hits.append(LinkPreviewHit{kind, card, rect, url});
}

}  // namespace

QRect altBadgeRect(const QRect &photo, const QFont &font, Qt::LayoutDirection direction) {
    const QFont f = bold(small(font));
    const QFontMetrics fm(f);
    const int w = fm.horizontalAdvance(QStringLiteral("ALT")) + 8;
    const int h = fm.height() + 2;
    const int x = direction == Qt::RightToLeft ? photo.right() + 1 - 4 - w : photo.left() + 4;
    return QRect(x, photo.bottom() + 1 - 4 - h, w, h);
}

void paintAltBadge(QPainter &painter, const QRect &photo, const QFont &font, Qt::LayoutDirection direction) {
    const QRect r = altBadgeRect(photo, font, direction);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(0.54 * 255)));
    painter.drawRoundedRect(r, 4, 4);
    painter.setPen(Qt::white);
    painter.setFont(bold(small(font)));
    painter.drawText(r, Qt::AlignCenter, englishL10n().messagesPhotosAltBadge());
    painter.restore();
}

double linkPreviewImageRatio(const LinkPreview &preview) {
    if (preview.kind == LinkPreviewKind::video) return 16.0 / 9.0;
    const double w = preview.w.value_or(16);
    const double h = preview.h.value_or(9);
    if (w <= 0 || h <= 0) return 16.0 / 9.0;
    return std::clamp(w / h, 0.5, 3.0);
}

LinkPreviewCardLayout layoutLinkPreviewCards(const QList<LinkPreview> &previews, int width,
                                             const LinkPreviewPaintEnv &env) {
    LinkPreviewCardLayout layout;
    layout.width = width;
    if (!env.show) {
        return layout;
    }
    const int cardWidth = std::min(width, kLinkPreviewCardMaxWidth);
    const int inner = cardWidth - kAccent - 2 * kPad;
    int y = 0;
    int position = 0;
    for (const LinkPreview &stored : previews) {
        if (!stored.isCard()) {
            continue;
        }
        LinkPreviewCardBox box;
        box.preview = stored;
        if (stored.kind == LinkPreviewKind::github && env.gitHub && !env.messageId.isEmpty()) {
            box.preview = env.gitHub->freshOf(env.messageId, stored);
        }
        const LinkPreview &p = box.preview;
        if (env.embedsEnabled) {
            box.target = link_previews::videoEmbedTarget(p);
            if (!box.target) box.target = link_previews::postEmbedTarget(p);
        }
        box.form = formOf(p, box.target);
        box.key = QStringLiteral("link-preview-") + env.messageId + QLatin1Char('-') + QString::number(position);
        const int x0 = kAccent + kPad;
        int h = 0;
        switch (box.form) {
            case LinkPreviewCardBox::Form::web: {
                const TextBlock t = textsOfWeb(p);
                const bool large = (p.kind == LinkPreviewKind::image || p.kind == LinkPreviewKind::video) && p.imageKey;
                if (large) {
                    const int ih = std::min(kMaxImageHeight, int(std::lround(cardWidth / linkPreviewImageRatio(p))));
                    box.media = QRect(0, 0, cardWidth, ih);
                    if (p.kind == LinkPreviewKind::video) {
                        box.playMark = QRect(box.media.center().x() - 28, box.media.center().y() - 28, 56, 56);
                    }
                    h = ih + kPad + textBlockHeight(t, env.font, inner) + kPad;
                } else {
                    int side = 0;
                    const bool smallPlay = p.kind == LinkPreviewKind::video;
                    const bool thumb = p.kind == LinkPreviewKind::link && p.imageKey;
                    side += smallPlay ? 40 + 8 : 0;
                    side += thumb ? kThumb + 8 : 0;
                    const int th = textBlockHeight(t, env.font, inner - side);
                    h = kPad + std::max({th, smallPlay ? 40 : 0, thumb ? kThumb : 0}) + kPad;
                    int right = cardWidth - kPad;
                    if (thumb) {
                        box.thumbnail = QRect(right - kThumb, kPad, kThumb, kThumb);
                        right -= kThumb + 8;
                    }
                    if (smallPlay) {
                        box.playMark = QRect(right - 40, kPad, 40, 40);
                    }
                }
                box.accessibleName = labelOf(env, p);
                break;
            }
            case LinkPreviewCardBox::Form::video: {
                const int ph = std::min(kMaxPlayerHeight, int(std::lround(cardWidth / embedRatio(box))));
                box.media = QRect(0, 0, cardWidth, ph);
                box.playMark = QRect(box.media.center().x() - 28, box.media.center().y() - 28, 56, 56);
                const TextBlock t = textsOfWeb(p);
                const int th = textBlockHeight(t, env.font, inner - kBrowserButton - 8);
                box.button = QRect(cardWidth - kPad - kBrowserButton, ph + kPad, kBrowserButton, kBrowserButton);
                h = ph + kPad + std::max(th, kBrowserButton) + kPad;
                box.accessibleName = labelOf(env, p);
                break;
            }
            case LinkPreviewCardBox::Form::post: {
                const int header = 32;
                const int link = lineHeight(env.font);
                if (box.target) {
                    const int buttonH = 32;
                    box.media = QRect(0, 0, cardWidth, kPad + header + 8 + buttonH + kPad);
                    box.button = QRect(x0, kPad + header + 8, std::min(inner, 140), buttonH);
                    h = box.media.height() + std::max(link, kBrowserButton) + kPad;
                } else {
                    h = kPad + header + 6 + link + kPad;
                }
                box.accessibleName = textsOf(env).messagesLinkPreviewPostLabel(providerLabelOf(p), p.domain.value_or(QString()));
                break;
            }
            case LinkPreviewCardBox::Form::gitHub: {
                const int lines = 1 + int(wrap(p.title.value_or(QString()), bold(env.font), inner, 2).size());
                h = kPad + std::max(kIcon, lineHeight(small(env.font))) + 2 + lines * lineHeight(bold(env.font)) + 4 +
                    22 + kPad;
                box.accessibleName = labelOf(env, p);
                break;
            }
            case LinkPreviewCardBox::Form::internal: {
                const InternalCardView view = env.internal ? env.internal(p) : InternalCardView{.hidden = true};
                if (view.hidden) {
                    ++position;
                    continue;
                }
                const int textW = inner - 20 - 10;
                int th = int(wrap(view.title, bold(env.font), textW, 2).size()) * lineHeight(bold(env.font));
                if (view.subtitle) th += int(wrap(*view.subtitle, env.font, textW, 2).size()) * lineHeight(env.font);
                th += lineHeight(small(env.font));
                h = kPad + std::max(th, 20) + kPad;
                QString label = view.title;
                if (view.subtitle) label += QStringLiteral(", ") + *view.subtitle;
                box.accessibleName = textsOf(env).messagesLinkPreviewLabel(label, p.domain.value_or(QString()));
                break;
            }
        }
        box.rect = QRect(0, y, cardWidth, h);
        const int index = int(layout.cards.size());
        const auto at = [&](const QRect &r) { return r.translated(0, y); };
        switch (box.form) {
            case LinkPreviewCardBox::Form::video:
                addHit(layout, LinkPreviewHitKind::play, index, at(box.media), p.url);
                addHit(layout, LinkPreviewHitKind::openInBrowser, index, at(box.button), p.url);
                addHit(layout, LinkPreviewHitKind::open, index, box.rect, p.url);
                break;
            case LinkPreviewCardBox::Form::post:
                if (box.target) {
                    addHit(layout, LinkPreviewHitKind::loadPost, index, at(box.media), p.url);
                    box.button.setWidth(box.button.width());
                    addHit(layout, LinkPreviewHitKind::openInBrowser, index,
                           QRect(cardWidth - kPad - kBrowserButton, y + box.media.height(), kBrowserButton, kBrowserButton),
                           p.url);
                }
                addHit(layout, LinkPreviewHitKind::open, index, box.rect, p.url);
                break;
            case LinkPreviewCardBox::Form::internal: {
                const InternalCardView view = env.internal(p);
                if (view.tappable) addHit(layout, LinkPreviewHitKind::openInternal, index, box.rect, p.url);
                break;
            }
            default:
                addHit(layout, LinkPreviewHitKind::open, index, box.rect, p.url);
        }
        layout.cards.append(box);
        y += h + kLinkPreviewCardGap;
        ++position;
    }
    layout.size = layout.cards.isEmpty() ? QSize() : QSize(cardWidth, y - kLinkPreviewCardGap);
    return layout;
}

void paintLinkPreviewCards(QPainter &painter, QPoint origin, const LinkPreviewCardLayout &layout,
                           const LinkPreviewPaintEnv &env) {
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppLocalizations &t = textsOf(env);
    for (const LinkPreviewCardBox &box : layout.cards) {
        const LinkPreview &p = box.preview;
        const QRect r = box.rect;
        painter.save();
        QPainterPath frame;
        frame.addRoundedRect(r, kRadius, kRadius);
        painter.setClipPath(frame);
        painter.fillRect(r, env.surface);
        painter.fillRect(QRect(r.left(), r.top(), kAccent, r.height()), env.primary);
        painter.translate(r.topLeft());
        const int x0 = kAccent + kPad;
        const int inner = r.width() - kAccent - 2 * kPad;
        switch (box.form) {
            case LinkPreviewCardBox::Form::web: {
                const TextBlock texts = textsOfWeb(p);
                int y = kPad;
                if (!box.media.isEmpty()) {
                    const QImage image = imageOf(env, p.imageKey, box.media.size());
                    paintCover(painter, box.media, image, 0);
                    painter.fillRect(QRect(0, 0, kAccent, box.media.height()), env.primary);
                    y = box.media.bottom() + 1 + kPad;
                }
                int textWidth = inner;
                if (!box.thumbnail.isEmpty()) {
                    const QImage thumb = imageOf(env, p.imageKey, QSize(kThumb * 2, kThumb * 2));
                    paintCover(painter, box.thumbnail, thumb, 6);
                    textWidth -= kThumb + 8;
                }
                if (box.media.isEmpty() && !box.playMark.isEmpty()) textWidth -= 48;
                paintPlayMark(painter, box.playMark);
                paintTextBlock(painter, texts, p, env, x0, y, textWidth);
                break;
            }
            case LinkPreviewCardBox::Form::video: {
                painter.fillRect(box.media, QColor::fromRgba(kPosterColor));
                paintCover(painter, box.media, imageOf(env, p.imageKey, box.media.size()), 0);
                painter.fillRect(QRect(0, 0, kAccent, box.media.height()), env.primary);
                paintPlayMark(painter, box.playMark);
                paintTextBlock(painter, textsOfWeb(p), p, env, x0, box.media.bottom() + 1 + kPad,
                               inner - kBrowserButton - 8);
                paintKitGlyph(painter, QRectF(box.button).adjusted(4, 4, -4, -4), KitGlyph::openInNew, env.onSurfaceVariant);
                break;
            }
            case LinkPreviewCardBox::Form::post: {
                const QString label = providerLabelOf(p);
                const QRect mark(x0, kPad, 32, 32);
                painter.setPen(Qt::NoPen);
                painter.setBrush(env.muted);
                painter.drawEllipse(mark);
                painter.setPen(env.onSurface);
                painter.setFont(bold(env.font));
                // A letter mark: the first grapheme of the label.
                QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, label);
                const qsizetype next = finder.toNextBoundary();
                painter.drawText(mark, Qt::AlignCenter, next > 0 ? label.left(next) : QString());
                const int tx = mark.right() + 1 + 8;
                const std::optional<QString> handle = handleOf(p);
                const int lh = lineHeight(env.font);
                const int top = kPad + (handle ? 0 : (32 - lh) / 2);
                paintLines(painter, {QFontMetrics(bold(env.font)).elidedText(label, Qt::ElideRight, inner - 40)},
                           bold(env.font), env.onSurface, tx, top, inner - 40);
                if (handle) {
                    paintLines(painter, {isolated(*handle)}, small(env.font), env.onSurfaceVariant, tx, top + lh,
                               inner - 40);
                }
                painter.setLayoutDirection(Qt::LeftToRight);
                const QString link = link_previews::displayLink(p.url);
                if (box.target) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(env.muted);
                    painter.drawRoundedRect(box.button, 16, 16);
                    paintKitGlyph(painter, QRectF(box.button.left() + 10, box.button.top() + 7, 18, 18),
                                  KitGlyph::document, env.onSurface);
                    painter.setPen(env.onSurface);
                    painter.setFont(env.font);
                    painter.drawText(box.button.adjusted(32, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                                     t.messagesLinkPreviewLoadPost());
                    const int ly = box.media.bottom() + 1;
                    paintLines(painter, {QFontMetrics(env.font).elidedText(link, Qt::ElideRight, inner - kBrowserButton - 8)},
                               env.font, env.primary, x0, ly + (kBrowserButton - lh) / 2, inner - kBrowserButton - 8);
                    paintKitGlyph(painter, QRectF(r.width() - kPad - kBrowserButton + 4, ly + 4, 20, 20),
                                  KitGlyph::openInNew, env.onSurfaceVariant);
                } else {
                    paintLines(painter, {QFontMetrics(env.font).elidedText(link, Qt::ElideRight, inner)}, env.font,
                               env.primary, x0, kPad + 32 + 6, inner);
                }
                break;
            }
            case LinkPreviewCardBox::Form::gitHub: {
                int y = kPad;
                TextBlock line;
                line.domainLine = p.repo.value_or(p.domain.value_or(QString()));
                y = paintTextBlock(painter, line, p, env, x0, y, inner);
                y = paintLines(painter, {gitHubTitle(p, env)}, small(env.font), env.onSurfaceVariant, x0, y + 2, inner);
                y = paintLines(painter, wrap(isolated(p.title.value_or(QString())), bold(env.font), inner, 2),
                               bold(env.font), env.onSurface, x0, y, inner);
                int cx = x0;
                if (const auto chip = stateChip(p, env)) {
                    const QFont f = small(env.font);
                    const int w = QFontMetrics(f).horizontalAdvance(chip->text) + 16;
                    const QRect c(cx, y + 4, w, 20);
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(chip->background);
                    painter.drawRoundedRect(c, 10, 10);
                    painter.setPen(chip->foreground);
                    painter.setFont(f);
                    painter.drawText(c, Qt::AlignCenter, chip->text);
                    cx = c.right() + 8;
                }
                QStringList extras;
                if (p.author) extras << isolated(*p.author);
                extras << p.labels;
                paintLines(painter, {QFontMetrics(small(env.font)).elidedText(extras.join(QStringLiteral(" · ")), Qt::ElideRight,
                                                                            std::max(0, x0 + inner - cx))},
                           small(env.font), env.onSurfaceVariant, cx, y + 4 + (20 - lineHeight(small(env.font))) / 2,
                           std::max(0, x0 + inner - cx));
                break;
            }
            case LinkPreviewCardBox::Form::internal: {
                const InternalCardView view = env.internal(p);
                const QRect icon(x0, kPad, 20, 20);
                if (view.locked) {
                    paintKitGlyph(painter, icon, KitGlyph::lock, env.onSurfaceVariant);
                } else {
                    paintKitGlyph(painter, icon,
                                  view.icon == InternalCardView::Icon::article ? KitGlyph::document
                                  : view.icon == InternalCardView::Icon::chat  ? KitGlyph::mail
                                                                               : KitGlyph::check,
                                  env.primary);
                }
                const int tx = icon.right() + 1 + 10;
                const int tw = inner - 30;
                int y = paintLines(painter, wrap(view.title, bold(env.font), tw, 2), bold(env.font), env.onSurface, tx,
                                   kPad, tw);
                if (view.subtitle) {
                    y = paintLines(painter, wrap(*view.subtitle, env.font, tw, 2), env.font, env.onSurfaceVariant, tx, y, tw);
                }
                paintLines(painter, {p.domain.value_or(QString())}, small(env.font), env.onSurfaceVariant, tx, y, tw);
                break;
            }
        }
        painter.restore();
    }
    painter.restore();
}

std::optional<LinkPreviewHit> hitLinkPreviewCards(const LinkPreviewCardLayout &layout, QPoint local) {
    for (const LinkPreviewHit &hit : layout.hits) {  // specific areas come before the whole card
        if (hit.rect.contains(local)) {
            return hit;
        }
    }
    return std::nullopt;
}

}  // namespace vantery
