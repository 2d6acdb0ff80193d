/*
 * Paints the small git widgets (a rounded badge, a pull request's state chip, a line of elided
 * code text) and carries out two actions on them: opening a link and copying text. The chip reuses
 * the badge's size and painting and replaces only the colours, through the virtual colours() that
 * paintEvent calls. Badge colours are looked up at paint time, so a theme switch needs a repaint
 * and nothing more. The code text keeps the full string beside the shown one and cuts it again
 * whenever its width or font changes. Both actions report to the user by toast.
 */
#include "vantery/features/work/presentation/git_components.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::git {

namespace {
constexpr int kPadX = 6;
constexpr int kPadY = 2;
constexpr int kIconSize = 12;
constexpr int kGap = 4;
}  // namespace

// An empty optional compares unequal to each state, so it falls through to "unknown", as does a
// state that is not listed. The name is more than a caption: GitPrStateChip builds its object name
// from it and passes it to the localised text.
GitPrStateLook gitPrStateLook(std::optional<work::GitRefState> state) {
    using work::GitRefState;
    if (state == GitRefState::open) return {QStringLiteral("open"), 0x1A7F37, KitGlyph::merge};
    if (state == GitRefState::draft) return {QStringLiteral("draft"), 0x59636E, KitGlyph::document};
    if (state == GitRefState::merged) return {QStringLiteral("merged"), 0x8250DF, KitGlyph::merge};
    if (state == GitRefState::closed) return {QStringLiteral("closed"), 0xCF222E, KitGlyph::close};
    return {QStringLiteral("unknown"), 0x59636E, KitGlyph::info};
}

std::pair<QColor, QColor> gitStateColours(QRgb rgb, bool dark) {
    QColor back = QColor::fromRgb(rgb);
    back.setAlphaF(dark ? 0.35 : 0.14);
    return {back, dark ? QColor(Qt::white) : QColor::fromRgb(rgb)};
}

void setGitMonospace(QFont &font) {
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                      QStringLiteral("Courier")});
    font.setStyleHint(QFont::Monospace);
}

// ---------------------------------------------------------------- GitBadge

GitBadge::GitBadge(QString label, std::optional<KitGlyph> icon, std::optional<QColor> background,
                   std::optional<QColor> foreground, QWidget *parent)
    : QWidget(parent), _label(std::move(label)), _icon(icon), _background(background), _foreground(foreground) {
    setAccessibleName(_label);
    setAccessibleRole(this, QAccessible::StaticText);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    followTheme(this, [](QWidget *w) { w->update(); });
}

void GitBadge::setLabel(const QString &label) {
    if (label == _label) return;
    _label = label;
    // The size hint depends on the label's width, so the layout has to ask again; a repaint alone
    // would elide a longer label in the old space.
    updateGeometry();
    update();
}

QFont GitBadge::labelFont() const {
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::Medium);
    return f;
}

QSize GitBadge::sizeHint() const {
    const QFontMetrics m(labelFont());
    const int icon = _icon ? kIconSize + kGap : 0;
    return {kPadX * 2 + icon + m.horizontalAdvance(_label), std::max(m.height(), kIconSize) + kPadY * 2};
}

QSize GitBadge::minimumSizeHint() const {
    const QSize full = sizeHint();
    // The badge may shrink until about 24 px remain for text: 12 + 16 + 24 = 52 px with an icon,
    // 36 px without. A badge that is narrower than that in full keeps its full width as the
    // minimum.
    return {std::min(full.width(), kPadX * 2 + (_icon ? kIconSize + kGap : 0) + 24), full.height()};
}

std::pair<QColor, QColor> GitBadge::colours() const {
    const ThemePtr theme = AppTheme::resolve(this);
    return {_background.value_or(theme->color(ColorRole::surfaceContainerHighest)),
            _foreground.value_or(theme->color(ColorRole::onSurfaceVariant))};
}

void GitBadge::paintEvent(QPaintEvent *) {
    const auto [back, fore] = colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    // Half a pixel inwards keeps the antialiased edge inside the widget; a radius of half the
    // height makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    int x = kPadX;
    if (_icon) {
        paintKitGlyph(p, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), *_icon, fore);
        x += kIconSize + kGap;
    }
    const QFont f = labelFont();
    p.setFont(f);
    p.setPen(fore);
    const QRect text(x, 0, std::max(0, width() - x - kPadX), height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(_label, Qt::ElideRight, text.width()));
}

// ---------------------------------------------------------------- GitPrStateChip

GitPrStateChip::GitPrStateChip(std::optional<work::GitRefState> state, QWidget *parent)
    : GitBadge(AppLocalizations::of(parent).gitDevPrState(gitPrStateLook(state).name), gitPrStateLook(state).icon,
               std::nullopt, std::nullopt, parent),
      _rgb(gitPrStateLook(state).rgb) {
    setObjectName(QStringLiteral("git-pr-state-") + gitPrStateLook(state).name);
    // The state's name is chosen from a list, which a live switch of language cannot match.
    followLanguage(this, [this, state] {
        setLabel(AppLocalizations::of(this).gitDevPrState(gitPrStateLook(state).name));
        // setLabel leaves the accessible name alone, so a screen reader would keep the old
        // language without this.
        setAccessibleName(label());
    });
}

std::pair<QColor, QColor> GitPrStateChip::colours() const {
    return gitStateColours(_rgb, AppTheme::resolve(this)->isDark());
}

// ---------------------------------------------------------------- GitCodeText

GitCodeText::GitCodeText(QString text, bool monospace, QWidget *parent) : QLabel(parent), _full(std::move(text)) {
    // QLabel guesses the format by default and would render a text that looks like markup as rich
    // text.
    setTextFormat(Qt::PlainText);
    setLayoutDirection(Qt::LeftToRight);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (monospace) {
        QFont f = font();
        setGitMonospace(f);
        setFont(f);
    }
    setToolTip(_full);
    setAccessibleName(_full);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(_full);
}

QSize GitCodeText::sizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics fm = fontMetrics();
    // Measures the full text, not the shown one. From the elided text the hint would shrink with
    // each cut and the label could never grow back.
    return {fm.horizontalAdvance(_full) + m.left() + m.right() + 2, fm.height() + m.top() + m.bottom()};
}

QSize GitCodeText::minimumSizeHint() const { return {std::min(sizeHint().width(), 24), sizeHint().height()}; }

void GitCodeText::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    elide();
}

void GitCodeText::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    // A new font changes the text's width without any resize, so the cut is worked out again here.
    if (event->type() == QEvent::FontChange) elide();
}

void GitCodeText::elide() {
    // Outside text never reorders the line around it.
    const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, std::max(0, width()));
    // setText asks for a new layout, which may resize the label and come back here; skipping an
    // unchanged text ends that round.
    if (shown != text()) setText(shown);
}

// ---------------------------------------------------------------- links and copies

void openGitLink(QWidget *context, const QString &link) {
    const std::optional<QUrl> safe = work::gitSafeUri(link);
    if (!safe) {
        showErrorToast(context, std::make_exception_ptr(work::gitUnsafeLink()));
        return;
    }
    // Turns null if the widget is destroyed while openExternalLink runs, so that no toast is shown
    // on a deleted widget.
    QPointer<QWidget> screen(context);
    bool opened = false;
    try {
        opened = openExternalLink(context, *safe);
    } catch (...) {
        if (screen) showErrorToast(screen, std::current_exception());
        return;
    }
    // A launch can also fail without an exception, by returning false; that case gets its own
    // localised error.
    if (!opened && screen) {
        showErrorToast(screen, std::make_exception_ptr(AppException(
                                   std::nullopt, [](const AppLocalizations &l) { return l.gitErrorLinkOpen(); },
                                   false, std::nullopt)));
    }
}

void copyGitText(QWidget *context, const QString &text, const QString &toast) {
    QGuiApplication::clipboard()->setText(text);
    // The copy itself needs no widget: with a null context the text still reaches the clipboard,
    // only the toast is left out.
    if (context) showToast(context, toast);
}

}  // namespace vantery::git
