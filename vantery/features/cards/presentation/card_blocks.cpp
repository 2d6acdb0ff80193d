/*
 * Builds the small Qt widgets that a card is assembled from, mostly as free functions that fill a
 * new widget from plain data at build time and return it under the given parent. No card state is
 * kept here; clicks leave through the callbacks handed in. Titles, labels and facts pass through
 * isolated() for display and accessibleText() for the accessible name, while markdown texts pass
 * through cardMarkdown into a BodyTextView. The width decision is separate from the building:
 * cardNarrow answers it, and the group and body builders take a narrow flag that switches them
 * between side-by-side and stacked layouts.
 */
#include "vantery/features/cards/presentation/card_blocks.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetricsF>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/flow_layout.h"
#include "vantery/features/messages/presentation/body/body_text_view.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Isolation is left to the caller, since some texts arrive ready to show. A null look keeps the
// label's default appearance.
QLabel *textLabel(const QString &text, const char *look, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // QLabel guesses the format by default and would render text that looks like HTML; plain text
    // shows the markup as typed characters.
    label->setTextFormat(Qt::PlainText);
    if (look) setKitLook(label, look);
    return label;
}

}  // namespace

// Puts a backslash before the hashes only, keeping a quote prefix in front of them: "## Hi"
// becomes "\## Hi" and "> # Hi" becomes "> \# Hi". The pattern wants one to three hashes followed
// by a space, so "#tag" and "#### x" pass through unchanged.
QString cardMarkdown(const QString &text) {
    // Group 2 is the hash run, and its start is where the backslash goes. Without the multiline
    // option ^ would match only at the start of the whole text, and headings on later lines would
    // slip through.
    static const QRegularExpression heading(QStringLiteral("^(>{1,3} ?)?(#{1,3} )"),
                                            QRegularExpression::MultilineOption);
    QString out;
    // Everything before this index is already in the output. It is set to the start of the hashes,
    // not past them, so the hashes themselves are copied by the next round or by the final append.
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = heading.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(done, m.capturedStart(2) - done);
        out += QLatin1Char('\\');
        done = m.capturedStart(2);
    }
    out += QStringView(text).mid(done);
    return out;
}

// Counts calendar days in local time, not spans of 24 hours: at 23:50 a card closing at 00:10 is
// one day away and reads as tomorrow. A closing time earlier today still counts as day 0, and a
// past date gives a negative count and takes the full date form.
QString cardClosesText(const AppFormats &formats, const QDateTime &closesAt, const QDateTime &now) {
    const AppLocalizations &t = formats.l10n();
    const QDateTime local = closesAt.toLocalTime();
    const qint64 days = now.toLocalTime().date().daysTo(local.date());
    if (days == 0) return t.appsCardCloses(formats.time(local));
    if (days == 1) return t.appsCardClosesTomorrow(formats.time(local));
    return t.appsCardCloses(formats.dateTimeShort(local));
}

// The 28 comes off after the clamp. A width of 347 leaves 319 and is narrow, 348 leaves 320 and is
// not; anything above 420 counts as 392, and a negative width counts as 0 before the subtraction.
bool cardNarrow(qreal width) { return std::clamp<qreal>(width, 0, kCardMaxWidth) - 28 < 320; }

QString toString(CardButtonLook look) {
    // Indexed by the enum's value, so the names must stay in the order of CardButtonLook, and a
    // new look needs its entry at the same position.
    static const char *const names[] = {"standard", "primary", "danger", "selected"};
    return QStringLiteral("CardButtonLook.") + QLatin1String(names[int(look)]);
}

// Shows the isolated label but gives the accessible name from the raw one. The look is applied
// once here and has no setter, so a different look needs a new button.
CardButton::CardButton(const QString &label, CardButtonLook look, std::function<void()> onPressed, QWidget *parent)
    : QPushButton(isolated(label), parent), _look(look) {
    setAccessibleName(accessibleText(label));
    switch (look) {
        case CardButtonLook::primary:
            setColorRole(this, RolePart::fill, ColorRole::primary);
            setColorRole(this, RolePart::text, ColorRole::onPrimary);
            break;
        case CardButtonLook::danger:
            setKitLook(this, "danger");
            setThemedKitIcon(this, KitGlyph::close, ColorRole::error, 16);
            break;
        case CardButtonLook::selected:
            setColorRole(this, RolePart::fill, ColorRole::secondaryContainer);
            setColorRole(this, RolePart::text, ColorRole::onSecondaryContainer);
            setThemedKitIcon(this, KitGlyph::check, ColorRole::onSecondaryContainer, 16);
            // Checkable makes the button report itself as checked to the style and to assistive
            // tools. The click handler below uses the same property to recognise this look.
            setCheckable(true);
            setChecked(true);
            break;
        case CardButtonLook::standard:
            setColorRole(this, RolePart::text, ColorRole::primary);
            setColorRole(this, RolePart::edge, ColorRole::outline);
            break;
    }
    // An empty std::function converts to false, so a button without an action is disabled and gets
    // no click connection.
    setEnabled(bool(onPressed));
    if (onPressed) {
        // The action is captured by value and the button is the context object, so the connection
        // ends with the button. Qt has already flipped the checked state when clicked arrives,
        // which is why it is set back before the action runs.
        connect(this, &QPushButton::clicked, this, [this, onPressed] {
            // A selected button stays checked: pressing it changes nothing.
            if (isCheckable()) setChecked(true);
            onPressed();
        });
    }
}

// Passing no hint clears both the tooltip and the accessible description, so an old hint does not
// linger when the reason for it is gone.
void CardButton::setHint(const std::optional<QString> &hint) {
    setToolTip(hint.value_or(QString()));
    setAccessibleDescription(hint.value_or(QString()));
}

// Measures the isolated label because that is the string the constructor puts on the button. A
// label 100 wide gives 140, or 166 for danger. Being static, it lets cardButtonGroup choose a
// layout before any button exists.
qreal CardButton::measure(const QFont &font, const QString &label, bool danger) {
    return QFontMetricsF(font).horizontalAdvance(isolated(label)) + 40 + (danger ? 26 : 0);
}

// The widgets come from the build callback, so the caller decides what a button is and does; this
// function decides order and arrangement and passes expand as true only when stacking. The stacked
// and row forms carry different object names.
QWidget *cardButtonGroup(const QList<CardButtonAction> &buttons, bool narrow, qreal width, const QFont &font,
                         const std::function<QWidget *(const CardButtonAction &, bool expand)> &build,
                         QWidget *parent) {
    auto fitsOneRow = [&] {
        // Gaps of 8 between neighbours, matching the row's spacing. The max keeps an empty list at
        // 0 instead of -8. Two buttons measuring 140 and 160 need 308.
        qreal sum = 8.0 * qreal(std::max<qsizetype>(buttons.size() - 1, 0));
        for (const CardButtonAction &b : buttons) {
            sum += CardButton::measure(font, b.label, b.style == CardButtonStyle::danger);
        }
        return sum <= width;
    };
    auto *box = new QWidget(parent);
    // Three or more buttons settle it without measuring. A card that is not narrow takes the row
    // form whatever the widths are.
    if (narrow && (buttons.size() >= 3 || !fitsOneRow())) {
        box->setObjectName(QStringLiteral("card-buttons-stacked"));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto rank = [](CardButtonStyle s) { return s == CardButtonStyle::primary ? 0 : s == CardButtonStyle::standard ? 1 : 2; };
        QList<CardButtonAction> sorted = buttons;
        // The sort must be stable so that buttons of the same style keep the order the card gave
        // them. It works on a copy because the caller's list is const.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const CardButtonAction &a, const CardButtonAction &b) { return rank(a.style) < rank(b.style); });
        for (const CardButtonAction &b : sorted) column->addWidget(build(b, true));
        return box;
    }
    box->setObjectName(QStringLiteral("card-buttons-row"));
    auto *row = new FlowLayout(box, 8, 8);
    for (const CardButtonAction &b : buttons) row->addWidget(build(b, false));
    return box;
}

// The title label is there even for an empty title, while a missing subtitle or hint adds no label
// and so no extra spacing. The hint is shown as passed in, without isolation.
QWidget *cardHeaderView(const CardHeader &header, const std::optional<QString> &hint, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("card-header"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel *title = textLabel(isolated(header.title), "section-title", box);
    title->setObjectName(QStringLiteral("card-title"));
    title->setAccessibleName(accessibleText(header.title));
    column->addWidget(title);
    if (header.subtitle) column->addWidget(textLabel(isolated(*header.subtitle), "caption", box));
    if (hint) {
        QLabel *h = textLabel(*hint, "caption", box);
        h->setObjectName(QStringLiteral("card-hint"));
        column->addWidget(h);
    }
    return box;
}

// Tries the element kinds in turn; what is none of text, context or facts ends as the divider at
// the bottom, so a new kind needs its own branch before that. In plain mode the raw text goes into
// a label and skips cardMarkdown, whose backslashes would otherwise be visible.
QWidget *cardBodyElementView(const CardBodyElement &element, bool plain, bool narrow, QWidget *parent,
                             const MessageListContext &context) {
    // Card texts are the chat's own markdown, never Qt's rich text: no HTML, no picture from
    // the viewer's disk, no style; direction controls stay inside their own run.
    if (const auto *text = std::get_if<CardTextElement>(&element)) {
        if (plain) return textLabel(isolated(text->text), nullptr, parent);
        auto *view = new BodyTextView(cardMarkdown(text->text), false, context, parent);
        view->setObjectName(QStringLiteral("card-text"));
        return view;
    }
    if (const auto *line = std::get_if<CardContextElement>(&element)) {
        if (plain) return textLabel(isolated(line->text), "caption", parent);
        auto *view = new BodyTextView(cardMarkdown(line->text), true, context, parent);
        view->setObjectName(QStringLiteral("card-context"));
        setKitLook(view, "caption");
        return view;
    }
    if (const auto *facts = std::get_if<CardFactsElement>(&element)) {
        auto *box = new QWidget(parent);
        box->setObjectName(narrow ? QStringLiteral("card-facts-stacked") : QStringLiteral("card-facts"));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(narrow ? 6 : 2);
        for (const CardFact &fact : facts->facts) {
            QLabel *label = textLabel(isolated(fact.label), "caption", box);
            QLabel *value = textLabel(isolated(fact.value), nullptr, box);
            // Narrow cards put the value under its label, and each pair gets a block of its own so
            // that the 6 of spacing separates facts and not a label from its value.
            if (narrow) {
                auto *block = new QWidget(box);
                auto *b = new QVBoxLayout(block);
                b->setContentsMargins(0, 0, 0, 0);
                b->setSpacing(0);
                label->setParent(block);
                value->setParent(block);
                b->addWidget(label);
                b->addWidget(value);
                // The block names the pair as one phrase, such as "Owner: Kim", so label and value
                // are read together.
                block->setAccessibleName(accessibleText(fact.label + QStringLiteral(": ") + fact.value));
                column->addWidget(block);
            } else {
                auto *line = new QHBoxLayout();
                line->setSpacing(12);
                // The label column takes at most 40 % of the row.
                line->addWidget(label, 2, Qt::AlignTop);
                // With stretches 2 and 3 the value gets three fifths of the space to share, and
                // both cells align to the top so a wrapped value does not push its label to the
                // middle.
                line->addWidget(value, 3, Qt::AlignTop);
                column->addLayout(line);
            }
        }
        return box;
    }
    auto *divider = new QWidget(parent);
    divider->setObjectName(QStringLiteral("card-divider"));
    setKitLook(divider, "divider");
    divider->setFixedHeight(1);
    return divider;
}

// Error outranks strong when choosing the colour, and busy outranks the icon, so an item has at
// most one symbol before its text. The spinner keeps the primary colour whatever the role is.
QWidget *cardFooterItem(const CardFooterItemSpec &item, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(item.key);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const ColorRole role = item.error ? ColorRole::error : item.strong ? ColorRole::onSurface : ColorRole::onSurfaceVariant;
    if (item.busy) {
        auto *spinner = new QLabel(box);
        spinner->setObjectName(QStringLiteral("card-waiting-spinner"));
        setThemedKitIcon(spinner, KitGlyph::refresh, ColorRole::primary, 14);
        row->addWidget(spinner);
    } else if (item.icon) {
        auto *icon = new QLabel(box);
        setThemedKitIcon(icon, *item.icon, role, 14);
        row->addWidget(icon);
    }
    QLabel *text = textLabel(item.text, "caption", box);
    // A short status reads on one line; the row wraps between items instead.
    text->setWordWrap(false);
    text->setObjectName(item.key + QStringLiteral("-text"));
    setColorRole(text, RolePart::text, role);
    if (item.strong) {
        // The font is a copy and has to be set back on the label to take effect.
        QFont f = text->font();
        f.setWeight(QFont::Medium);
        text->setFont(f);
    }
    row->addWidget(text);
    if (item.tooltip) box->setToolTip(*item.tooltip);
    box->setAccessibleName(accessibleText(item.text));
    return box;
}

// The caller's label is used as given, with no isolation here. The action is held by value and its
// connection ends with the button.
QPushButton *cardFooterButton(const QString &key, const QString &label, std::optional<KitGlyph> icon,
                              std::function<void()> onPressed, QWidget *parent) {
    auto *button = new QPushButton(label, parent);
    button->setObjectName(key);
    button->setFlat(true);
    setKitLook(button, "link-button");
    if (icon) setThemedKitIcon(button, *icon, ColorRole::primary, 16);
    QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

QWidget *cardNote(const QString &title, const std::optional<QString> &detail, bool rejected, const QString &onlyYou,
                  QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(rejected ? QStringLiteral("card-note-rejected") : QStringLiteral("card-note-accepted"));
    // A plain QWidget does not paint a style sheet background by itself; this attribute lets the
    // style draw it.
    box->setAttribute(Qt::WA_StyledBackground, true);
    setColorRole(box, RolePart::fill, ColorRole::surfaceContainerHighest);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 10, 8);
    auto *icon = new QLabel(box);
    setThemedKitIcon(icon, rejected ? KitGlyph::warning : KitGlyph::check, rejected ? ColorRole::error : ColorRole::primary,
                     18);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    QLabel *t = textLabel(title, nullptr, box);
    QFont f = t->font();
    f.setWeight(QFont::Medium);
    t->setFont(f);
    column->addWidget(t);
    if (detail) column->addWidget(textLabel(*detail, nullptr, box));
    column->addWidget(textLabel(onlyYou, "caption", box));
    // The stretch of 1 hands the text column all width left beside the icon, which the
    // word-wrapped labels need to wrap late.
    row->addLayout(column, 1);
    return box;
}

// Takes the children over: each is moved under the new box and is destroyed with it. The entries
// must not be null, and their order is the order in the row.
QWidget *cardFlowRow(const QList<QWidget *> &children, QWidget *parent, int spacing) {
    auto *box = new QWidget(parent);
    auto *flow = new FlowLayout(box, spacing, 4);
    for (QWidget *w : children) {
        w->setParent(box);
        flow->addWidget(w);
    }
    return box;
}

}  // namespace vantery
