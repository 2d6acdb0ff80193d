/*
 * Lays out, paints and hit-tests the stack of link preview cards that belongs to a message.
 * layoutLinkPreviewCards turns previews into boxes and hit areas, paintLinkPreviewCards draws
 * those boxes, and hitLinkPreviewCards with linkPreviewHitLabel turns a point into an action and
 * its spoken name. Card and hit rects are relative to the top left of the stack, while the media,
 * buttons and GitHub pieces inside a box are relative to their card. Web, video and internal texts
 * are wrapped again while painting, so painting needs the font and text widths that layout used,
 * or the text no longer fits the reserved height.
 */
#include "vantery/features/link_previews/presentation/link_preview_cards.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <algorithm>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/link_previews/application/link_preview_images.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/work/presentation/git_components.h"
#include "vantery/features/link_previews/domain/preview_links.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Width of the coloured stripe on a card's left edge. Content starts at kAccent + kPad = 14, and
// the inner width is the card width less 24, so a card of 400 leaves 376 for content.
constexpr int kAccent = 4;
constexpr int kRadius = 8;
constexpr int kPad = 10;
constexpr int kIcon = 16;
constexpr int kThumb = 64;
constexpr int kMaxImageHeight = 280;
constexpr int kMaxPlayerHeight = 400;
constexpr int kBrowserButton = 28;
constexpr QRgb kPosterColor = 0xFF1F2430;

// Falls back to the English texts when the environment carries none, which linkPreviewPaintEnvOf
// alone does not set, so callers here need no null check.
const AppLocalizations &textsOf(const LinkPreviewPaintEnv &env) { return env.texts ? *env.texts : englishL10n(); }

QFont bold(QFont f) {
    f.setWeight(QFont::DemiBold);
    return f;
}
// Shrinks a copy of the font to nine tenths, in whichever unit it was sized with. The floors keep
// tiny fonts readable: 14 px gives 12.6, rounded to 13, while 9 px gives 8.1 and stays at 9.
QFont small(QFont f) {
    // Fonts sized in pixels (the message list's) have no point size to scale.
    if (f.pixelSize() > 0) f.setPixelSize(std::max(9, int(std::lround(f.pixelSize() * 0.9))));
    else f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.9));
    return f;
}

// Up to `maxLines` lines of `text` wrapped at `width`; the last one elided.
QStringList wrap(const QString &text, const QFont &font, int width, int maxLines) {
    // An empty list is the signal for "takes no space": textBlockHeight and paintTextBlock both
    // skip the gap above a text that wraps to nothing.
    QStringList lines;
    if (text.isEmpty() || width <= 0) {
        return lines;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks inside a word when it is wider than the line, so a long address without spaces cannot
    // run out of the card.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The last permitted line takes all the text that is left, not just this line's share, so
        // elidedText can tell whether anything is cut off. With maxLines 2, the first line is kept
        // as wrapped and the second is the elided remainder. simplified() folds line breaks into
        // spaces because the result is drawn as a single line. A maxLines of 0 would never match
        // here and so would set no limit.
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

// The texts of a web or video card, in the order they are painted. An empty title, author or
// description takes no height, but the domain line keeps its row even when empty.
struct TextBlock {
    QString domainLine;
    QString title, author, description;
};

// Used by layout and by painting, so both measure and draw the same strings. The site name is
// added only if it differs from the domain in more than case: "example.org" with site
// "Example.org" stays "example.org", while site "Example News" gives "example.org · Example News".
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
    // The first row holds the site icon and the domain line, so it is as tall as the taller of the
    // two. paintTextBlock computes the same value as `top`.
    int h = std::max(kIcon, lineHeight(small(font)));
    for (const auto &[text, f] : {std::pair{t.title, bold(font)}, std::pair{t.author, small(font)},
                                  std::pair{t.description, font}}) {
        // The fonts, the limit of two lines and the 2 px gap must stay the same as in
        // paintTextBlock, or text is cut off at the card's bottom. With a 16 px first row and a
        // title of two 20 px lines, the height is 16 + 2 + 40 = 58.
        const QStringList lines = wrap(text, f, width, 2);
        if (!lines.isEmpty()) {
            h += 2 + int(lines.size()) * lineHeight(f);
        }
    }
    return h;
}

// Draws nothing for an empty rect, so a web card can pass its playMark without checking whether it
// has one.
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
    // The tip reaches further right than the base does left, which keeps the triangle's weight
    // near the middle of the disc. In a 56 px mark s is 33.6, so it spans about 9.4 px to the left
    // and 12.8 px to the right.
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

// Fills the rect with the image, keeping its proportions and cropping the overhang equally on both
// sides. The crop is worked out in scaled size and then mapped back to image pixels. A 400x200
// image in a 100x100 rect scales to 200x100, so the source is 200x200 starting at x = 50 * 400 /
// 200 = 100. A null image paints nothing and leaves the background visible.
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
        // Intersecting keeps the clip of the card's rounded frame in force. Replacing it would let
        // the image paint over the frame's corners.
        p.setClipPath(clip, Qt::IntersectClip);
    }
    p.drawImage(r, image, source);
    p.restore();
}

// Without a key or an image source the answer is a null image and `failed` is true. Otherwise the
// image source is handed the flag and decides. Callers treat a null image as "paint the fallback
// or nothing".
QImage imageOf(const LinkPreviewPaintEnv &env, const std::optional<QString> &key, QSize box, bool *failed = nullptr) {
    if (failed) *failed = true;
    if (!key || !env.images) return {};
    return env.images->image(*key, env.messageId, box, failed);
}

// Draws the lines one below the other and returns the y under the last one, so that blocks can be
// stacked. It neither wraps nor elides, so callers shorten texts that may be too long beforehand.
// The painter's font and pen stay changed afterwards.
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
    // Asked for at twice the drawn size, so the icon has pixels to spare on a dense display.
    const QImage icon = imageOf(env, preview.iconKey, QSize(kIcon * 2, kIcon * 2), &iconFailed);
    // Centres the icon in the first row when the text is taller than it: with a row of 20 the icon
    // starts 2 px lower.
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
        // Mirrors the measuring loop in textBlockHeight. A change to the fonts, the line limit or
        // the gap has to be made in both.
        const QStringList lines = wrap(text, f, width, 2);
        if (!lines.isEmpty()) {
            y = paintLines(p, lines, f, color, x, y + 2, width);
        }
    }
    return y;
}

// The name announced for web and video cards. A separate text is used without a title, so that no
// empty slot is read out.
QString labelOf(const LinkPreviewPaintEnv &env, const LinkPreview &preview) {
    const AppLocalizations &t = textsOf(env);
    const QString domain = preview.domain.value_or(QString());
    if (preview.title) {
        return t.messagesLinkPreviewLabel(isolatedName(*preview.title), domain);
    }
    return t.messagesLinkPreviewLabelNoTitle(domain);
}

// Prefers the label from the compiled-in allowlist. A provider id that the list does not know, or
// no provider at all, falls back to the domain, which may itself be empty.
QString providerLabelOf(const LinkPreview &preview) {
    if (preview.provider) {
        if (const link_previews::EmbedProvider *p = link_previews::EmbedAllowlist::compiledIn().provider(*preview.provider)) {
            return p->label;
        }
    }
    return preview.domain.value_or(QString());
}

// The embed's own link wins over the preview's link as the source of the handle. Without a handle,
// the post card centres the provider label on its mark instead.
std::optional<QString> handleOf(const LinkPreview &preview) {
    const QString link = preview.embed && preview.embed->url ? *preview.embed->url : preview.url;
    return link_previews::postHandle(preview.provider.value_or(QString()), link);
}

// Takes the first aspect ratio available: the one derived from the preview, then the provider's
// default, then 16:9. Layout divides the card width by the result to get the player height.
double embedRatio(const LinkPreviewCardBox &box) {
    if (const auto a = link_previews::embedAspectOf(box.preview)) return *a;
    if (box.target && box.target->provider().aspect) return *box.target->provider().aspect;
    return 16.0 / 9.0;
}

// A preview without a kind counts as a pull request. The string is more than a text key: it is
// also stored in the icon piece and compared in paintGitHubIcon, so the spellings must agree.
QString gitHubKindWire(const LinkPreview &p) {
    if (!p.gh || *p.gh == GitHubRefKind::pull) return QStringLiteral("pull");
    return *p.gh == GitHubRefKind::issue ? QStringLiteral("issue") : QStringLiteral("commit");
}

// Comparing an optional with a value is false when it is empty, so a missing kind is not a commit,
// in line with gitHubKindWire.
bool isCommit(const LinkPreview &p) { return p.gh == GitHubRefKind::commit; }

// The sha's first 7 characters for a commit, "#" and the number otherwise.
QString gitHubRefText(const LinkPreview &p, const LinkPreviewPaintEnv &env) {
    const QString ref = p.ref.value_or(QString());
    if (isCommit(p)) return ref.left(7);
    return textsOf(env).gitRefNumber(ref);
}

// The switch has no default branch, so compilers can warn when a state is added. The return after
// it only serves values outside the enumeration.
QString gitHubStateWire(GitHubState s) {
    switch (s) {
        case GitHubState::open: return QStringLiteral("open");
        case GitHubState::draft: return QStringLiteral("draft");
        case GitHubState::merged: return QStringLiteral("merged");
        case GitHubState::closed: return QStringLiteral("closed");
    }
    return QString();
}

work::GitRefState refStateOf(GitHubState s) {
    switch (s) {
        case GitHubState::open: return work::GitRefState::open;
        case GitHubState::draft: return work::GitRefState::draft;
        case GitHubState::merged: return work::GitRefState::merged;
        case GitHubState::closed: return work::GitRefState::closed;
    }
    return work::GitRefState::open;
}

// Gives the state's text and base colour, or nothing when the state is unknown, in which case the
// card has no chip. Issues pick from colours given here, where a state other than open or closed
// gets the last one. Pull requests and commits take their colour from gitPrStateLook. The issue
// colours carry no alpha, and painting passes the colour through gitStateColours first.
std::optional<std::pair<QString, QRgb>> gitHubStateChip(const LinkPreview &p, const LinkPreviewPaintEnv &env) {
    if (!p.state) return std::nullopt;
    const QString wire = gitHubStateWire(*p.state);
    if (p.gh == GitHubRefKind::issue) {
        return std::make_pair(textsOf(env).messagesLinkPreviewIssueState(wire),
                              QRgb(*p.state == GitHubState::closed ? 0x8250DF : *p.state == GitHubState::open ? 0x1A7F37 : 0x59636E));
    }
    const auto look = git::gitPrStateLook(refStateOf(*p.state));
    return std::make_pair(textsOf(env).gitDevPrState(wire), look.rgb);
}

// Repository and reference with a space between: "a/b" with ref "42" reads "a/b #42", and for a
// commit the short sha takes the place of the number.
QString gitHubReferenceLine(const LinkPreview &p, const LinkPreviewPaintEnv &env) {
    return p.repo.value_or(QString()) + QLatin1Char(' ') + gitHubRefText(p, env);
}

// Joins kind, reference, title and state with commas and passes the result as the title of the
// general card label, so a GitHub card is announced in the same pattern as the others. Missing
// parts are left out and leave no stray comma.
QString gitHubLabel(const LinkPreview &p, const LinkPreviewPaintEnv &env) {
    QStringList summary{textsOf(env).messagesLinkPreviewGitHubKind(gitHubKindWire(p)), gitHubReferenceLine(p, env)};
    if (p.title && !p.title->isEmpty()) summary << shownLine(*p.title, kLongestShownColumns);
    if (const auto chip = gitHubStateChip(p, env)) summary << chip->first;
    return textsOf(env).messagesLinkPreviewLabel(summary.join(QStringLiteral(", ")), p.domain.value_or(QString()));
}

QFont codeFont(QFont f, bool monospace) {
    if (monospace) git::setGitMonospace(f);
    return f;
}

constexpr int kChipHeight = 20;
constexpr int kChipIcon = 12;

// The card's pieces top to bottom: header, title, details, labels. Returns the bottom edge.
int layoutGitHub(LinkPreviewCardBox &box, const LinkPreviewPaintEnv &env, int x0, int inner) {
    using Piece = LinkPreviewGitHubPiece;
    // Positions are relative to the card, because paintLinkPreviewCards moves the painter to the
    // card's corner before it draws the pieces.
    const LinkPreview &p = box.preview;
    const QFont s = small(env.font);
    const QFontMetrics sm(s);
    int y = kPad;
    const int headerH = std::max(kIcon, lineHeight(s));
    // The text of an icon piece is not shown. It holds the kind string from which paintGitHubIcon
    // chooses the drawing.
    box.gitHub.append(Piece{Piece::Kind::icon, QRect(x0, y + (headerH - kIcon) / 2, kIcon, kIcon), gitHubKindWire(p)});
    const QString kind = textsOf(env).messagesLinkPreviewGitHubKind(gitHubKindWire(p));
    // The kind gets the room it needs first and the reference takes what remains, down to zero.
    // With x0 = 14, inner = 376 and a kind 80 px wide, the kind starts at 36, the reference at
    // 124, and 390 - 124 = 266 px are left for it.
    const int kindW = std::min(sm.horizontalAdvance(kind), std::max(0, inner - kIcon - 6));
    box.gitHub.append(Piece{Piece::Kind::kind, QRect(x0 + kIcon + 6, y, kindW, headerH), kind});
    const int refX = x0 + kIcon + 6 + kindW + 8;
    // Commits use the monospace font here and again in paintGitHub. The text is elided for this
    // font's widths, so drawing it in another could overrun the rect.
    const QFont rf = codeFont(s, isCommit(p));
    box.gitHub.append(Piece{Piece::Kind::reference, QRect(refX, y, std::max(0, x0 + inner - refX), headerH),
                            QFontMetrics(rf).elidedText(gitHubReferenceLine(p, env), Qt::ElideRight,
                                                        std::max(0, x0 + inner - refX))});
    y += headerH + 2;
    const QFont b = bold(env.font);
    const QString title = p.title.value_or(QString());
    // One piece per wrapped line, so painting does not have to wrap the title again.
    for (const QString &line : title.isEmpty() ? QStringList() : wrap(isolated(title), b, inner, 2)) {
        box.gitHub.append(Piece{Piece::Kind::title, QRect(x0, y, inner, lineHeight(b)), line});
        y += lineHeight(b);
    }
    // A wrapping row of entries.
    int cx = x0;
    int rowY = y + 4;
    bool rowUsed = false;
    // Places one entry at the cursor and moves the cursor on by its width plus 8. With a right
    // edge of 390, an entry of 98 becomes 100 wide, and at cx = 300 it would end at 400, so it
    // moves to the next row 24 px lower. The variables are captured by reference, which lets the
    // labels restart the row by resetting them.
    auto place = [&](Piece piece, int width) {
        // A little slack: advances are rounded, drawn text is not.
        width = std::min(width + 2, inner);
        // The rowUsed test keeps the first entry on the first row, so an entry as wide as the card
        // leaves no blank row above it.
        if (rowUsed && cx + width > x0 + inner) {
            cx = x0;
            rowY += kChipHeight + 4;
        }
        piece.rect = QRect(cx, rowY, width, kChipHeight);
        box.gitHub.append(piece);
        cx += width + 8;
        rowUsed = true;
    };
    if (const auto chip = gitHubStateChip(p, env)) {
        // 6 px padding, icon, 4 px gap, text and 6 px padding: 28 px around the text. Painting
        // takes the same amounts off the rect, so a change here must be repeated there.
        place(Piece{Piece::Kind::chip, {}, chip->first, chip->second}, 6 + kChipIcon + 4 + sm.horizontalAdvance(chip->first) + 6);
    }
    if (p.author) place(Piece{Piece::Kind::detail, {}, isolated(*p.author)}, sm.horizontalAdvance(isolated(*p.author)));
    // The age needs a formatter. Without one it is left out.
    if (p.updated && env.formats) {
        const QString ago = env.formats->ago(*p.updated);
        place(Piece{Piece::Kind::detail, {}, ago}, sm.horizontalAdvance(ago));
    }
    if (p.domain && !p.domain->isEmpty()) place(Piece{Piece::Kind::detail, {}, *p.domain}, sm.horizontalAdvance(*p.domain));
    // If nothing was placed, y stays right below the title and no empty row is added.
    if (rowUsed) y = rowY + kChipHeight;
    if (!p.labels.isEmpty()) {
        // Labels start a row group of their own below the details, using the same placing function
        // with its cursor set back to the left edge.
        cx = x0;
        rowY = y + 4;
        rowUsed = false;
        for (const QString &label : p.labels) {
            // The extra 12 px are the 6 px on either side that painting keeps free inside the
            // badge.
            place(Piece{Piece::Kind::badge, {}, isolated(label)}, 12 + sm.horizontalAdvance(isolated(label)));
        }
        y = rowY + kChipHeight;
    }
    // y started at the card's top padding, so the bottom edge plus padding is the height of the
    // whole card.
    return y + kPad;
}

// Takes the strings of gitHubKindWire. Whatever is neither "pull" nor "issue" is drawn as a
// commit.
void paintGitHubIcon(QPainter &painter, const QRect &box, const QString &kind, const QColor &colour) {
    if (kind == QLatin1String("pull")) {
        paintKitGlyph(painter, box, KitGlyph::merge, colour);
        return;
    }
    painter.save();
    painter.setPen(QPen(colour, 1.6));
    painter.setBrush(Qt::NoBrush);
    const QRectF r = QRectF(box).adjusted(2, 2, -2, -2);
    if (kind == QLatin1String("issue")) {
        painter.drawEllipse(r);
        painter.setBrush(colour);
        painter.drawEllipse(r.center(), 1.6, 1.6);
    } else {
        const QPointF c = r.center();
        // The two strokes stop 3.5 px from the centre, where the ring begins, so the line does not
        // cross the open circle.
        painter.drawLine(QPointF(box.left(), c.y()), QPointF(c.x() - 3.5, c.y()));
        painter.drawLine(QPointF(c.x() + 3.5, c.y()), QPointF(box.right(), c.y()));
        painter.drawEllipse(c, 3.5, 3.5);
    }
    painter.restore();
}

// Draws the pieces where layoutGitHub put them, and expects the painter to stand at the card's top
// left. Its only measuring is to elide entries that were clamped to the card's width.
void paintGitHub(QPainter &painter, const LinkPreviewCardBox &box, const LinkPreviewPaintEnv &env) {
    using Kind = LinkPreviewGitHubPiece::Kind;
    const QFont s = small(env.font);
    for (const LinkPreviewGitHubPiece &piece : box.gitHub) {
        switch (piece.kind) {
            case Kind::icon:
                paintGitHubIcon(painter, piece.rect, piece.text, env.onSurfaceVariant);
                break;
            case Kind::kind:
                paintLines(painter, {piece.text}, s, env.onSurfaceVariant, piece.rect.x(), piece.rect.y(), piece.rect.width());
                break;
            case Kind::reference:
                painter.save();
                // Keeps repository and number in left-to-right order in a right-to-left interface.
                // The surrounding save and restore confine the direction to this one piece.
                painter.setLayoutDirection(Qt::LeftToRight);
                paintLines(painter, {piece.text}, codeFont(s, isCommit(box.preview)), env.onSurface, piece.rect.x(),
                           piece.rect.y(), piece.rect.width());
                painter.restore();
                break;
            case Kind::title:
                paintLines(painter, {piece.text}, bold(env.font), env.onSurface, piece.rect.x(), piece.rect.y(),
                           piece.rect.width());
                break;
            case Kind::chip: {
                const auto [back, fore] = git::gitStateColours(piece.colour, env.dark);
                painter.setPen(Qt::NoPen);
                painter.setBrush(back);
                painter.drawRoundedRect(piece.rect, kChipHeight / 2, kChipHeight / 2);
                const QRect icon(piece.rect.x() + 6, piece.rect.y() + (kChipHeight - kChipIcon) / 2, kChipIcon, kChipIcon);
                if (box.preview.gh == GitHubRefKind::issue) {
                    paintGitHubIcon(painter, icon, QStringLiteral("issue"), fore);
                } else {
                    // Reading the state without a check is valid here, since layoutGitHub adds a
                    // chip only when gitHubStateChip found a state in this same preview.
                    paintKitGlyph(painter, icon, git::gitPrStateLook(refStateOf(*box.preview.state)).icon, fore);
                }
                painter.setPen(fore);
                painter.setFont(s);
                // The text starts after padding, icon and gap. The elision width takes off the
                // same 28 px: 16 for both paddings and the gap, plus 12 for the icon.
                painter.drawText(piece.rect.adjusted(6 + kChipIcon + 4, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                                 QFontMetrics(s).elidedText(piece.text, Qt::ElideRight,
                                                            std::max(0, piece.rect.width() - 16 - kChipIcon)));
                break;
            }
            case Kind::detail:
                painter.setPen(env.onSurfaceVariant);
                painter.setFont(s);
                painter.drawText(piece.rect, Qt::AlignVCenter | Qt::AlignLeft,
                                 QFontMetrics(s).elidedText(piece.text, Qt::ElideRight, piece.rect.width()));
                break;
            case Kind::badge:
                painter.setPen(Qt::NoPen);
                painter.setBrush(env.muted);
                painter.drawRoundedRect(piece.rect, kChipHeight / 2, kChipHeight / 2);
                painter.setPen(env.onSurfaceVariant);
                painter.setFont(s);
                painter.drawText(piece.rect.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                                 QFontMetrics(s).elidedText(piece.text, Qt::ElideRight, std::max(0, piece.rect.width() - 12)));
                break;
        }
    }
}

// A post keeps its form with or without an embed target, and layout then decides whether to offer
// loading it. The remaining kinds become a player only with a target, so with embeds turned off a
// video preview is a web card whose click opens the link.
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

// Places the badge 4 px inside the photo's bottom corner, on the side where reading starts.
// QRect's right() and bottom() name the last pixel inside, hence the + 1. For a 200x100 photo at
// the origin and a 30x16 badge, y is 99 + 1 - 4 - 16 = 80, and x is 4 left to right or 166 right
// to left.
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
    // Taken from the English texts in any locale, because altBadgeRect measures a fixed literal
    // and a longer translation would not fit the badge.
    painter.drawText(r, Qt::AlignCenter, englishL10n().messagesPhotosAltBadge());
    painter.restore();
}

// Width divided by height for the large image of a card. Videos get 16:9 whatever their stated
// size, and sizes of zero or less are caught before the division. The clamp tames extreme images:
// 400x2000 gives 0.2, which becomes 0.5.
double linkPreviewImageRatio(const LinkPreview &preview) {
    if (preview.kind == LinkPreviewKind::video) return 16.0 / 9.0;
    const double w = preview.w.value_or(16);
    const double h = preview.h.value_or(9);
    if (w <= 0 || h <= 0) return 16.0 / 9.0;
    return std::clamp(w / h, 0.5, 3.0);
}

// Fills in only the colours, the dark flag and the font. Whatever else layout or painting reads,
// such as texts, images, formats, the message id and the internal card callback, is left for the
// caller to set.
LinkPreviewPaintEnv linkPreviewPaintEnvOf(const Theme &theme, const QFont &font) {
    LinkPreviewPaintEnv env;
    env.dark = theme.isDark();
    env.primary = theme.color(ColorRole::primary);
    env.surface = theme.color(ColorRole::surfaceContainerHigh);
    env.onSurface = theme.color(ColorRole::onSurface);
    env.onSurfaceVariant = theme.color(ColorRole::onSurfaceVariant);
    env.muted = theme.color(ColorRole::surfaceContainerHighest);
    env.font = font;
    return env;
}

// Handles one preview at a time: choose the form, compute the inner rects and height, then set the
// card's rect, add its hit areas and move y down. Painting relies on the sizes fixed here, so a
// new layout is needed after a change of width, font or previews.
LinkPreviewCardLayout layoutLinkPreviewCards(const QList<LinkPreview> &previews, int width,
                                             const LinkPreviewPaintEnv &env) {
    LinkPreviewCardLayout layout;
    layout.width = width;
    // The result then has its width but no cards, no hits and an invalid size.
    if (!env.show) {
        return layout;
    }
    const int cardWidth = std::min(width, kLinkPreviewCardMaxWidth);
    const int inner = cardWidth - kAccent - 2 * kPad;
    int y = 0;
    // Counts card previews including hidden internal ones, while the index into layout.cards skips
    // those. The key is built from this number, so the keys of later cards stay the same when an
    // internal card appears or disappears.
    int position = 0;
    for (const LinkPreview &stored : previews) {
        if (!stored.isCard()) {
            continue;
        }
        LinkPreviewCardBox box;
        box.preview = stored;
        // Swaps in the refreshed copy before anything is measured, so form, height, label and
        // painting all use the same data. The lookup goes by message, so without a message id the
        // stored preview is used.
        if (stored.kind == LinkPreviewKind::github && env.gitHub && !env.messageId.isEmpty()) {
            box.preview = env.gitHub->freshOf(env.messageId, stored);
        }
        // Bound only after the swap above, so it sees the refreshed preview. It refers to the
        // local box, which lives until the end of this pass.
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
                // An image or video gets the full-width form only if it has an image key.
                // Otherwise it falls through to the compact form, where a video still shows a
                // small play mark.
                const bool large = (p.kind == LinkPreviewKind::image || p.kind == LinkPreviewKind::video) && p.imageKey;
                if (large) {
                    // A card of 400 with a 16:9 image gives 225 px. A square image would give 400,
                    // is capped at 280, and paintCover crops the rest.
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
                    // Width kept free beside the text: 48 for the small play mark or 72 for the
                    // thumbnail. The two belong to different preview kinds, so only one applies.
                    // Painting narrows its text by the same amounts.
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
                // The cap matters for upright videos: at 9:16 a card of 400 would need a player of
                // 711 px and gets 400.
                const int ph = std::min(kMaxPlayerHeight, int(std::lround(cardWidth / embedRatio(box))));
                box.media = QRect(0, 0, cardWidth, ph);
                box.playMark = QRect(box.media.center().x() - 28, box.media.center().y() - 28, 56, 56);
                const TextBlock t = textsOfWeb(p);
                // The browser button sits right of the text, so its width and an 8 px gap are
                // taken off, as in painting.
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
                    // The media area covers header and load button: 10 + 32 + 8 + 32 + 10 = 92 px.
                    // All of it loads the post when clicked, not just the button. The row with the
                    // link and the browser button follows below.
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
                // The remove button of a composer card covers none of the content.
                h = layoutGitHub(box, env, x0, inner - (env.removable ? 24 : 0));
                box.accessibleName = gitHubLabel(p, env);
                break;
            }
            case LinkPreviewCardBox::Form::internal: {
                // Without a callback the card counts as hidden. The later direct calls to
                // env.internal depend on this, as no internal card gets past this point unless the
                // callback exists.
                const InternalCardView view = env.internal ? env.internal(p) : InternalCardView{.hidden = true};
                if (view.hidden) {
                    ++position;
                    // Continues the loop over the previews, not the switch: a hidden card gets no
                    // box, no hit area and no gap.
                    continue;
                }
                // 20 px for the icon and 10 px for the gap after it, the same 30 that painting
                // subtracts.
                const int textW = inner - 20 - 10;
                int th = int(wrap(view.title, bold(env.font), textW, 2).size()) * lineHeight(bold(env.font));
                if (view.subtitle) th += int(wrap(*view.subtitle, env.font, textW, 2).size()) * lineHeight(env.font);
                // One small line for the domain, reserved even if there is none, because painting
                // draws that row in any case.
                th += lineHeight(small(env.font));
                h = kPad + std::max(th, 20) + kPad;
                QString label = view.title;
                if (view.subtitle) label += QStringLiteral(", ") + *view.subtitle;
                box.accessibleName = textsOf(env).messagesLinkPreviewLabel(label, p.domain.value_or(QString()));
                break;
            }
        }
        box.rect = QRect(0, y, cardWidth, h);
        // Taken before the box is appended, so it is the index the box is about to get.
        // linkPreviewHitLabel uses it to find the card again.
        const int index = int(layout.cards.size());
        // Moves a rect from card to stack coordinates: a button at y = 10 in a card that starts at
        // 200 is hit at 210.
        const auto at = [&](const QRect &r) { return r.translated(0, y); };
        switch (box.form) {
            case LinkPreviewCardBox::Form::video:
                // Order matters from here on, since hitLinkPreviewCards takes the first match. The
                // play area and the button lie inside the card's rect, so adding the whole card
                // first would swallow their clicks.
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
                // A card that is not tappable gets no hit area at all, so a click on it finds
                // nothing.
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
    // y has moved one gap past the last card, and that gap is taken off again. Without cards the
    // size is invalid rather than zero high.
    layout.size = layout.cards.isEmpty() ? QSize() : QSize(cardWidth, y - kLinkPreviewCardGap);
    return layout;
}

// Draws the boxes of an earlier layout at `origin`. The environment should be the one used for
// layout, because wrapped texts, images and internal card contents are fetched from it again.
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
        // Everything in the card is clipped to the rounded frame, which rounds the corners of the
        // plain fills, the stripe and the media.
        painter.setClipPath(frame);
        painter.fillRect(r, env.surface);
        painter.fillRect(QRect(r.left(), r.top(), kAccent, r.height()), env.primary);
        // From here on coordinates are relative to the card, as the inner rects are. The two fills
        // above use the stack rect and therefore have to come first.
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
                    // The image has just covered the stripe, so this part of it is painted again
                    // on top.
                    painter.fillRect(QRect(0, 0, kAccent, box.media.height()), env.primary);
                    y = box.media.bottom() + 1 + kPad;
                }
                int textWidth = inner;
                if (!box.thumbnail.isEmpty()) {
                    const QImage thumb = imageOf(env, p.imageKey, QSize(kThumb * 2, kThumb * 2));
                    paintCover(painter, box.thumbnail, thumb, 6);
                    textWidth -= kThumb + 8;
                }
                // Only the compact form gives up text width for the play mark (40 px and a gap of
                // 8). In the large form the mark lies on the image.
                if (box.media.isEmpty() && !box.playMark.isEmpty()) textWidth -= 48;
                paintPlayMark(painter, box.playMark);
                paintTextBlock(painter, texts, p, env, x0, y, textWidth);
                break;
            }
            case LinkPreviewCardBox::Form::video: {
                // Shows as the player's background for as long as there is no poster image, since
                // paintCover skips a null one.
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
                // For an empty label the finder has no next boundary and gives -1, hence the test
                // before taking the prefix. Cutting at a grapheme keeps a letter and its combining
                // marks together.
                const qsizetype next = finder.toNextBoundary();
                painter.drawText(mark, Qt::AlignCenter, next > 0 ? label.left(next) : QString());
                const int tx = mark.right() + 1 + 8;
                const std::optional<QString> handle = handleOf(p);
                const int lh = lineHeight(env.font);
                // With a handle the two lines start level with the mark. Without one the label is
                // centred on the 32 px mark: a line of 18 starts at 10 + 7 = 17.
                const int top = kPad + (handle ? 0 : (32 - lh) / 2);
                paintLines(painter, {QFontMetrics(bold(env.font)).elidedText(label, Qt::ElideRight, inner - 40)},
                           bold(env.font), env.onSurface, tx, top, inner - 40);
                if (handle) {
                    paintLines(painter, {isolated(*handle)}, small(env.font), env.onSurfaceVariant, tx, top + lh,
                               inner - 40);
                }
                // Keeps the link in left-to-right order in a right-to-left interface. The setting
                // also covers the load button's text and ends with the card's restore.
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
            case LinkPreviewCardBox::Form::gitHub:
                paintGitHub(painter, box, env);
                break;
            case LinkPreviewCardBox::Form::internal: {
                // The callback is asked again at paint time, so it should answer as it did during
                // layout. A longer title could need more lines than the height allows for.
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
        // Drops this card's clip, offset and text direction, so the next card starts again from
        // the stack's origin.
        painter.restore();
    }
    painter.restore();
}

// The point must be relative to the stack, meaning the painting origin has been subtracted. On a
// video card's browser button both the button and the whole card match, and the earlier entry
// wins. A point in the gap between two cards matches nothing.
std::optional<LinkPreviewHit> hitLinkPreviewCards(const LinkPreviewCardLayout &layout, QPoint local) {
    for (const LinkPreviewHit &hit : layout.hits) {  // specific areas come before the whole card
        if (hit.rect.contains(local)) {
            return hit;
        }
    }
    return std::nullopt;
}

QString linkPreviewHitLabel(const LinkPreviewCardLayout &layout, const LinkPreviewHit &hit,
                            const LinkPreviewPaintEnv &env) {
    // A hit carries just an index, which may not fit if it came from another layout, for example
    // one with more cards. The answer is then an empty label instead of a read past the end.
    if (hit.card < 0 || hit.card >= layout.cards.size()) return {};
    const LinkPreviewCardBox &card = layout.cards.at(hit.card);
    const AppLocalizations &t = textsOf(env);
    switch (hit.kind) {
        case LinkPreviewHitKind::open:
        case LinkPreviewHitKind::openInternal:
            return card.accessibleName;
        case LinkPreviewHitKind::openInBrowser:
            return t.messagesEmbedOpenInBrowser();
        case LinkPreviewHitKind::play:
            return t.messagesEmbedPlay(providerLabelOf(card.preview));
        case LinkPreviewHitKind::loadPost:
            return t.messagesEmbedLoadPost(providerLabelOf(card.preview));
        // layoutLinkPreviewCards adds no hit of this kind. One built elsewhere still needs a valid
        // card index to get its label.
        case LinkPreviewHitKind::remove:
            return t.messagesLinkPreviewRemove();
    }
    return {};
}

}  // namespace vantery
