#pragma once

// The link preview cards under a message, painted (no widgets): layout once per width, paint,
// and hit areas for the message list's pointer handling. Web, image and video cards, post
// cards, code-host cards and in-app link cards share the frame: a 4-unit accent bar, corners
// rounded by 8, at most 420 wide.

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <functional>
#include <optional>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/link_preview.h"
#include "vantery/features/link_previews/domain/embed_allowlist.h"
#include "vantery/features/link_previews/domain/internal_links.h"

class QPainter;

namespace vantery {

class LinkPreviewImageStore;
class GitHubFreshCards;
class AppLocalizations;
class AppFormats;
class Theme;

constexpr int kLinkPreviewCardMaxWidth = 420;
constexpr int kLinkPreviewCardGap = 4;


struct LinkPreviewPaintEnv {
    bool show = true;  // the user's "show link previews": off lays out nothing
    bool dark = false;
    QColor primary{0x6750A4};
    QColor surface{0xF3EDF7};      // the card
    QColor onSurface{0x1D1B20};
    QColor onSurfaceVariant{0x49454F};
    QColor muted{0xE6E0E9};        // marks and chips
    QFont font;
    QString messageId;
    bool embedsEnabled = true;
    LinkPreviewImageStore *images = nullptr;    // none: no images or icons
    GitHubFreshCards *gitHub = nullptr;         // none: stored code-host previews
    InternalCardResolver internal;              // none: in-app cards show nothing
    const AppLocalizations *texts = nullptr;    // none: English
    const AppFormats *formats = nullptr;        // none: no relative times
    bool removable = false;                     // a remove button sits in the cards' top end corner
};

enum class LinkPreviewHitKind { open, openInBrowser, play, loadPost, openInternal, remove };

struct LinkPreviewHit {
    LinkPreviewHitKind kind = LinkPreviewHitKind::open;
    int card = 0;  // position among the shown cards
    QRect rect;
    QString url;
};

// A placed piece of a code-host card, relative to the card's top-left corner.
struct LinkPreviewGitHubPiece {
    enum class Kind { icon, kind, reference, title, chip, detail, badge };
    Kind kind = Kind::detail;
    QRect rect;
    QString text;
    QRgb colour = 0;  // a chip's state colour
};

// One laid-out card; rectangles are relative to the cards' top-left corner.
struct LinkPreviewCardBox {
    enum class Form { web, video, post, gitHub, internal };
    Form form = Form::web;
    LinkPreview preview;
    std::optional<link_previews::EmbedTarget> target;
    QRect rect;
    QRect media;      // large image or poster; empty when none
    QRect thumbnail;  // 64 x 64; empty when none
    QRect playMark;   // empty when none
    QRect button;     // "Load post" or "Open in browser"; empty when none
    QString key;      // "link-preview-<message>-<position>"
    QString accessibleName;
    QList<LinkPreviewGitHubPiece> gitHub;  // the code-host card's pieces; empty for other forms
};

struct LinkPreviewCardLayout {
    int width = 0;
    QSize size;
    QList<LinkPreviewCardBox> cards;
    QList<LinkPreviewHit> hits;
    bool isEmpty() const { return cards.isEmpty(); }
};

// The theme's colours and the font, everything else at its default.
LinkPreviewPaintEnv linkPreviewPaintEnvOf(const Theme &theme, const QFont &font);

// `previews` are the message's stored previews; only those that show as cards are laid out.
LinkPreviewCardLayout layoutLinkPreviewCards(const QList<LinkPreview> &previews, int width,
                                             const LinkPreviewPaintEnv &env);
void paintLinkPreviewCards(QPainter &painter, QPoint origin, const LinkPreviewCardLayout &layout,
                           const LinkPreviewPaintEnv &env);
std::optional<LinkPreviewHit> hitLinkPreviewCards(const LinkPreviewCardLayout &layout, QPoint local);
// What a screen reader calls a hit area: the whole card by its label, a button by what it does.
QString linkPreviewHitLabel(const LinkPreviewCardLayout &layout, const LinkPreviewHit &hit,
                            const LinkPreviewPaintEnv &env);

// The image ratio of a large image: 16:9 for videos; "w"/"h" clamped to 0.5..3.0 for images.
double linkPreviewImageRatio(const LinkPreview &preview);
// The "ALT" badge of a photo with alternative text: bold white small letters on black at 54%,
// 4 units from the photo's bottom start corner.
QRect altBadgeRect(const QRect &photo, const QFont &font, Qt::LayoutDirection direction = Qt::LeftToRight);
void paintAltBadge(QPainter &painter, const QRect &photo, const QFont &font, Qt::LayoutDirection direction = Qt::LeftToRight);


}  // namespace vantery
