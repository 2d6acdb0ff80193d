/*
 * Turns the tallies of a card into widgets, either as bars with a painted share or as a row of
 * chips. Both are built once from the values given and keep no link to them, so new counts need a
 * new widget. A bar is a block that holds a text line, a track and, where given, the names of
 * those who chose it. The block takes the click for all of its parts and passes the option's id to
 * the caller's callback. The ids also go into the object names of the parts.
 */
#include "vantery/features/cards/presentation/card_results.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// Members' names, each kept to its own direction.
QStringList isolatedNames(const QStringList &names) {
    // The names are isolated one by one before the list is joined, so a right-to-left name does
    // not pull its neighbours or the separators out of order.
    QStringList out;
    out.reserve(names.size());
    for (const QString &n : names) out << isolatedName(n);
    return out;
}
}  // namespace

namespace {

// The track and its fill, painted in the theme in force.
class ResultTrack final : public QWidget {
public:
    // The share is a percentage from 0 to 100. The pending flag changes the look only together
    // with the viewer's own choice.
    ResultTrack(int share, bool mine, bool pending, QWidget *parent)
        : QWidget(parent), _share(share), _mine(mine), _pending(pending) {
        setFixedHeight(8);
        // The track lies over the block that handles clicks, so it lets the mouse through to it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The palette is read at each paint and not kept, so a theme change needs no more than a
        // repaint.
        const QPalette &pal = palette();
        QColor track = pal.color(QPalette::Mid);
        track.setAlphaF(0.35f);
        const QRectF r = rect();
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(r, 4, 4);
        // A share outside the range is pulled into it: 45 fills 0.45 of the track, which is 90 of
        // 200 pixels, while 130 fills it whole. Zero or less leaves the bare track.
        const qreal part = std::clamp(qreal(_share) / 100.0, 0.0, 1.0);
        if (part <= 0) return;
        QColor fill = pal.color(QPalette::Highlight);
        // The viewer's own bar is solid once counted and 0.6 opaque while pending; the others stay
        // at 0.4 in both cases.
        fill.setAlphaF(_mine ? (_pending ? 0.6f : 1.0f) : 0.4f);
        p.setBrush(fill);
        QRectF f = r;
        f.setWidth(r.width() * part);
        // In a right-to-left layout the fill keeps its width but grows from the right edge.
        if (layoutDirection() == Qt::RightToLeft) f.moveRight(r.right());
        p.drawRoundedRect(f, 4, 4);
    }

private:
    int _share;
    bool _mine, _pending;
};

class BarBlock final : public QWidget {
public:
    // An empty callback makes a plain display block without hand cursor or press action. The
    // parameter has been moved from by the time the body runs, so the body must use the member.
    BarBlock(std::function<void()> tap, QWidget *parent) : QWidget(parent), _tap(std::move(tap)) {
        if (!_tap) return;
        setCursor(Qt::PointingHandCursor);
        // A reader presses the bar as a click does.
        setAccessiblePress(this, _tap);
    }

protected:
    // The press counts on release and only inside the block, so a viewer can still back out by
    // dragging off it.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (_tap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _tap();
    }

private:
    std::function<void()> _tap;
};

}  // namespace

QWidget *cardResultBars(const CardResultBarsSpec &spec, const AppFormats &formats, QWidget *parent) {
    const AppLocalizations &t = formats.l10n();
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const CardTally &tally : spec.tallies) {
        std::function<void()> tap;
        // Choosing wins over toggling when both callbacks are set; with neither the bar is display
        // only. The lambdas copy the callback and the id because the spec need not outlive this
        // call, while the bars do.
        if (spec.onChoose) {
            tap = [f = spec.onChoose, id = tally.id] { f(id); };
        } else if (spec.onToggle) {
            tap = [f = spec.onToggle, id = tally.id] { f(id); };
        }
        auto *block = new BarBlock(tap, box);
        block->setObjectName(QStringLiteral("card-result-") + tally.id);
        block->setAccessibleName(spec.poll ? t.pollsResultBar(tally.label, int(tally.count), formats.number(tally.share))
                                           : t.appsCardResultBar(tally.label, int(tally.count), formats.number(tally.share)));
        auto *b = new QVBoxLayout(block);
        b->setContentsMargins(0, 0, 0, 0);
        b->setSpacing(3);
        auto *line = new QHBoxLayout();
        line->setSpacing(6);
        // A set that is present but empty still gives each bar an "add" icon, as the options can
        // be ticked; no set at all means no tick column. These ticks are separate from the chosen
        // mark below, which comes with the tally.
        if (spec.selected) {
            auto *check = new QLabel(block);
            check->setObjectName(QStringLiteral("card-result-check-") + tally.id);
            const bool on = spec.selected->contains(tally.id);
            setThemedKitIcon(check, on ? KitGlyph::check : KitGlyph::add,
                             on ? ColorRole::primary : ColorRole::onSurfaceVariant, 14);
            check->setProperty("checked", on);
            line->addWidget(check);
        }
        if (tally.chosen) {
            auto *icon = new QLabel(block);
            setThemedKitIcon(icon, spec.pending ? KitGlyph::monthCalendar : KitGlyph::check, ColorRole::primary, 14);
            line->addWidget(icon);
        }
        auto *label = new QLabel(isolated(tally.label), block);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        if (tally.chosen) {
            QFont f = label->font();
            f.setWeight(QFont::Medium);
            label->setFont(f);
        }
        line->addWidget(label, 1);
        if (tally.chosen) {
            // Only polls have a wording for a pending vote. A pending answer on another card
            // differs by its icon and its paler fill, not by this text.
            auto *mine = new QLabel(spec.poll ? (spec.pending ? t.pollsYourVotePending() : t.pollsYourVote())
                                              : t.appsCardYourAnswer(),
                                    block);
            mine->setObjectName(QStringLiteral("card-result-mine"));
            setKitLook(mine, "caption");
            line->addWidget(mine);
        }
        // The percent format takes a fraction, so a share of 45 is passed as 0.45, whereas the
        // accessible name above takes the whole number 45.
        auto *count = new QLabel(formats.number(tally.count) + QStringLiteral(" · ") + formats.percent(tally.share / 100.0),
                                 block);
        count->setObjectName(QStringLiteral("card-result-count-") + tally.id);
        setKitLook(count, "caption");
        line->addWidget(count);
        b->addLayout(line);
        auto *track = new ResultTrack(tally.share, tally.chosen, spec.pending, block);
        track->setObjectName(QStringLiteral("card-result-fill-") + tally.id);
        b->addWidget(track);
        // An id missing from the names reads as an empty list, so it gets no line, just like an
        // option nobody chose.
        if (spec.names && !spec.names->value(tally.id).isEmpty()) {
            auto *names = new QLabel(formats.list(isolatedNames(spec.names->value(tally.id))), block);
            names->setObjectName(QStringLiteral("card-result-names-") + tally.id);
            names->setWordWrap(true);
            setKitLook(names, "caption");
            b->addWidget(names);
        }
        column->addWidget(block);
    }
    if (spec.error) {
        auto *error = new QLabel(*spec.error, box);
        error->setObjectName(QStringLiteral("card-input-error"));
        setColorRole(error, RolePart::text, ColorRole::error);
        setKitLook(error, "caption");
        column->addWidget(error);
    }
    return box;
}

// Lays the chips out in one wrapping row and puts the names below it in a second pass, so long
// name lists do not stretch the chips.
QWidget *cardResultChips(const QList<CardTally> &tallies, const std::optional<QHash<QString, QStringList>> &names,
                         const AppFormats &formats, QWidget *parent) {
    const AppLocalizations &t = formats.l10n();
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("card-result-chips"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QList<QWidget *> chips;
    for (const CardTally &tally : tallies) {
        // The bold count needs rich text, so the label has to be escaped: one like "a<b" would
        // otherwise be read as markup and lose characters.
        auto *chip =
            new QLabel((tally.chosen ? QStringLiteral("\u2713 ") : QString()) + isolated(tally.label).toHtmlEscaped() +
                           QStringLiteral("  <b>") + formats.number(tally.count) + QStringLiteral("</b>"),
                       box);
        chip->setTextFormat(Qt::RichText);
        chip->setObjectName(QStringLiteral("card-result-") + tally.id);
        chip->setAccessibleName(t.appsCardResultChip(tally.label, int(tally.count)));
        setKitLook(chip, "chip");
        chips << chip;
    }
    column->addWidget(cardFlowRow(chips, box, 6));
    if (names) {
        for (const CardTally &tally : tallies) {
            const QStringList who = names->value(tally.id);
            if (who.isEmpty()) continue;
            auto *line = new QLabel(t.cardPairText(isolated(tally.label), formats.list(isolatedNames(who))), box);
            line->setObjectName(QStringLiteral("card-result-names-") + tally.id);
            // Plain text here, so the label goes in without the escaping the chips need.
            line->setTextFormat(Qt::PlainText);
            line->setWordWrap(true);
            setKitLook(line, "caption");
            column->addWidget(line);
        }
    }
    return box;
}

}  // namespace vantery
