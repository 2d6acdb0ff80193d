/*
 * Shows one waiting card at a time above its conversation, with buttons to open it, step to the
 * next one or hide it. Three things lead to render: a new card list through update, a change in
 * the app directory and a change of language. render takes its card from shown, which looks up
 * _shownId in _cards, and then stores that card's id again, so the banner stays on the same card
 * while the list around it changes. The background and the glyph are painted by hand; the rest is
 * child widgets.
 */
#include "vantery/features/polls/presentation/awaiting_banner.h"

#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/apps/application/app_directory_providers.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/pending_glyph.h"
#include "vantery/features/polls/application/poll_providers.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::polls {

namespace {

// Used by both the layout margin and paintEvent, which must agree on the glyph's size.
constexpr int kGlyph = 20;

// A label that cuts its text to the width it has. It keeps the whole text apart, because QLabel
// holds only the cut one and could not restore it when the label grows wider.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString &text) {
        _full = text;
        setToolTip(text);
        relayout();
    }
    // QLabel would ask for the width of its present text and keep the row from shrinking; 40
    // pixels let the layout squeeze it, and the text is cut to match.
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        relayout();
    }

private:
    void relayout() { QLabel::setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(0, width()))); }
    QString _full;
};

}  // namespace

AwaitingCardsBanner::AwaitingCardsBanner(ProviderContainer &container, QString conversationId,
                                         std::function<void(const QString &)> onOpen, QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)), _onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("awaiting-banner-") + _conversationId);
    setAccessibleName(QStringLiteral("awaiting-banner"));
    auto *row = new QHBoxLayout(this);
    // The left margin is 12 + 20 + 10 = 42: the glyph's offset, its size and the gap before the
    // text. No widget sits there, since paintEvent draws the glyph into that space.
    row->setContentsMargins(12 + kGlyph + 10, 8, 8, 8);
    row->setSpacing(8);
    auto *column = new QVBoxLayout();
    column->setSpacing(0);
    _count = new QLabel(this);
    _count->setObjectName(QStringLiteral("awaiting-banner-count"));
    QFont small = _count->font();
    small.setPixelSize(12);
    _count->setFont(small);
    setColorRole(_count, RolePart::text, ColorRole::onSurfaceVariant);
    auto *text = new ElidedLabel(this);
    text->setObjectName(QStringLiteral("awaiting-banner-text"));
    // render casts _text back to ElidedLabel, so no other kind of label may be stored in it.
    _text = text;
    column->addWidget(_count);
    column->addWidget(_text);
    row->addLayout(column, 1);

    _next = new QToolButton(this);
    _next->setObjectName(QStringLiteral("awaiting-banner-next"));
    _next->setText(QStringLiteral("→"));
    _next->setAutoRaise(true);
    {
        QFont f = _next->font();
        f.setPixelSize(16);
        _next->setFont(f);
    }
    setColorRole(_next, RolePart::text, ColorRole::onSurfaceVariant);
    row->addWidget(_next);
    _open = new QPushButton(this);
    _open->setObjectName(QStringLiteral("awaiting-banner-open"));
    setKitLook(_open, "tonal-pill");
    row->addWidget(_open);
    _hide = new QToolButton(this);
    _hide->setObjectName(QStringLiteral("awaiting-banner-hide"));
    setThemedKitIcon(_hide, KitGlyph::close, ColorRole::onSurfaceVariant, 18);
    _hide->setAutoRaise(true);
    row->addWidget(_hide);

    connect(_next, &QToolButton::clicked, this, &AwaitingCardsBanner::next);
    connect(_hide, &QToolButton::clicked, this, &AwaitingCardsBanner::hideShown);
    connect(_open, &QPushButton::clicked, this, [this] {
        // The card is looked up at the click, not remembered from the last drawing, and an empty
        // list or a missing handler makes the click do nothing.
        if (const auto card = shown(); card && _onOpen) {
            _onOpen(card->id);
        }
    });
    // The banner is often made before it has its place on screen: its texts are composed when it
    // shows and again in each new language, not from the defaults at construction.
    followLanguage(this, [this] { render(); });
    // Subscribed only after all the child widgets exist, because render touches each of them.
    _subscription = _container.listen(cardsAwaitingMeInProvider(_conversationId),
                                      std::function<void(const QList<AwaitingCard> &)>(
                                          [this](const QList<AwaitingCard> &cards) { update(cards); }),
                                      true);
    // The name of an app can become known after its card has arrived, so the text is composed
    // again when the directory changes.
    _appsSubscription = _container.listen<AppDirectory>(appsProvider, [this](const AppDirectory &) { render(); });
}

// Gives the remembered card if it is still in the list, otherwise the first. With a, b, c waiting
// and b shown, the loss of b leads back to a.
std::optional<AwaitingCard> AwaitingCardsBanner::shown() const {
    if (_cards.isEmpty()) {
        return std::nullopt;
    }
    for (const AwaitingCard &card : _cards) {
        if (_shownId && card.id == *_shownId) {
            return card;
        }
    }
    return _cards.first();
}

void AwaitingCardsBanner::update(QList<AwaitingCard> cards) {
    _cards = std::move(cards);
    render();
}

void AwaitingCardsBanner::render() {
    const std::optional<AwaitingCard> card = shown();
    setVisible(card.has_value());
    if (!card) {
        return;
    }
    // Remembers the fallback too, so a card that later arrives ahead of it does not take its
    // place.
    _shownId = card->id;
    const AppLocalizations t = AppLocalizations::of(this);
    _next->setToolTip(t.workCalendarNext());
    _hide->setToolTip(t.pollsBannerDismiss());
    _hide->setAccessibleName(t.pollsBannerDismiss());
    // With a single card there is nothing to count or step to, so both widgets go.
    const bool many = _cards.size() > 1;
    _count->setVisible(many);
    _next->setVisible(many);
    _count->setText(t.pollsAwaitingMany(int(_cards.size())));
    // An app that the directory does not know (or no directory yet) is named as unknown.
    QString app = t.appsUnknownApp();
    if (card->appId) {
        // A read or lookup that throws leaves the name as unknown, and the banner is still drawn.
        try {
            if (const std::optional<OrgApp> known = _container.read(appsProvider).app(card->appId)) {
                if (!known->name.isEmpty()) app = known->name;
            }
        } catch (...) {
        }
    }
    // The title is its writer's: isolated, it cannot turn the banner's own words around.
    const QString title = isolateAppText(card->title, true);
    const QString text = card->appId ? t.pollsAwaitingAppAsks(appLabel(app), title) : t.pollsBannerOne(title);
    static_cast<ElidedLabel *>(_text)->setFullText(text);
    _open->setText(card->appId ? t.callsAnswer() : t.pollsBannerVote());
    // Qualified because this class's own update, which takes a card list, hides the one of QWidget
    // that asks for a repaint.
    QWidget::update();
}

void AwaitingCardsBanner::next() {
    const std::optional<AwaitingCard> card = shown();
    if (!card || _cards.size() < 2) {
        return;
    }
    const qsizetype at = _cards.indexOf(*card);
    // Wraps around at the end: with three cards, position 2 leads to (2 + 1) % 3 = 0. The position
    // is always found, as shown returns a copy of an element of _cards.
    _shownId = _cards.at((at + 1) % _cards.size()).id;
    render();
}

// Hands the id to the shared hidden list and leaves _cards as it is; the banner moves on only when
// a new list arrives through update.
void AwaitingCardsBanner::hideShown() {
    const std::optional<AwaitingCard> card = shown();
    if (!card) {
        return;
    }
    std::shared_ptr<HiddenAwaitingCards> hidden = _container.read(hiddenAwaitingCardsProvider);
    auto hiding = hidden->hide(card->id);
    Q_UNUSED(hiding);
}

void AwaitingCardsBanner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const ThemePtr theme = AppTheme::resolve(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme->color(ColorRole::surfaceContainerHigh));
    // The half-pixel inset keeps the smoothed edge inside the widget, where it is not clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // Starts at 12, the first part of the layout's left margin. Dividing by 2.0 keeps the half
    // pixel: a height of 45 puts the top at 12.5.
    paintPendingGlyph(painter, QRectF(12, (height() - kGlyph) / 2.0, kGlyph, kGlyph),
                      theme->color(ColorRole::primary));
}

}  // namespace vantery::polls
