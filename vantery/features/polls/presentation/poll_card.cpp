/*
 * Turns a message into a poll card that can be measured, hit-tested and painted without a widget.
 * PollCardModel::from reads the card and its counts at a given moment, PollCardLayout::build fixes
 * rectangles and texts for one width, and hitTest and paint then work from both. Model and layout
 * belong together: after a change of answer, counts, closing state or width the layout has to be
 * built again, as it holds finished texts. Rectangles are relative to the card's top left corner.
 * pollAnswer makes the object to send from the option ids.
 */
#include "vantery/features/polls/presentation/poll_card.h"

#include <algorithm>

#include <QtCore/QJsonArray>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>

#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/features/polls/domain/poll_rules.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::polls {

namespace {

constexpr int kOptionGap = 6;
constexpr int kOptionMinHeight = 38;
constexpr int kIndicator = 16;
constexpr int kFooterActionWidth = 120;
constexpr int kLineGap = 6;

// The key under which pollAnswer puts the chosen option or options.
QString choiceInputId() { return QStringLiteral("choice"); }

// Height of `text` wrapped at `width` in `font`.
int wrappedHeight(const QString &text, const QFont &font, int width) {
    // The width is kept at 1 or more for very narrow cards, and the tall rectangle leaves the
    // wrapped text room to grow downwards.
    const QFontMetrics metrics(font);
    return metrics.boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text).height();
}

}  // namespace

std::optional<PollCardModel> PollCardModel::from(const Message &message, std::optional<MyPollAnswer> mine,
                                                 const QDateTime &now) {
    if (!isMemberPoll(message)) {
        return std::nullopt;
    }
    // Used below without a null check, relying on isMemberPoll having accepted the message.
    const InteractiveCard *card = message.card.card();
    const CardInput *input = nullptr;
    // The first choice input is the poll; further inputs on the card are ignored, and a card
    // without one gives no model.
    for (const CardInput &i : card->inputs()) {
        if (i.choice()) {
            input = &i;
            break;
        }
    }
    if (!input) {
        return std::nullopt;
    }
    PollCardModel model;
    model.messageId = message.id;
    // A card without a header falls back to the label of its choice input.
    model.question = card->header() ? card->header()->title : input->label;
    model.multiple = input->choice()->multiple;
    const CardResponses responses = card->responses();
    model.anonymous = responses.visibility == CardVisibility::anonymous;
    model.resultsOnClose = responses.results != CardResults::live;
    model.closesAt = responses.closesAt;
    // Depends on `now`, so a model kept past its closing time still says open until it is made
    // again.
    model.closed = isCardClosed(responses, message.cardState, now.toUTC());
    // Counts are keyed by input id, then by option id. With no card state the map is empty and
    // each option gets 0, as does an option nobody chose.
    const QMap<QString, qint64> counts =
        message.cardState ? message.cardState->optionCounts.value(input->id) : QMap<QString, qint64>();
    model.respondents = message.cardState ? message.cardState->respondents : 0;
    for (const CardChoiceOption &option : input->choice()->options) {
        model.options.append(PollCardOption{option.id, option.label, counts.value(option.id)});
    }
    // Results held back until closing pass this test only once the poll is closed. A live
    // anonymous poll with 2 respondents still shows nothing, with 3 it shows its counts, and after
    // closing it shows them whatever the number.
    const bool countsFree = !model.resultsOnClose || model.closed;
    // Anonymous counts wait for three answers, so a count never points at one person.
    model.resultsShown = countsFree && (!model.anonymous || model.closed || model.respondents >= 3);
    model.mine = std::move(mine);
    return model;
}

// For option "a" a single choice gives {"inputs": {"choice": "a"}}; a multiple choice gives a list
// even for one option, {"inputs": {"choice": ["a"]}}. An empty list on a single choice becomes an
// empty text.
QJsonObject pollAnswer(const PollCardModel &model, const QList<QString> &optionIds) {
    QJsonValue value;
    if (model.multiple) {
        value = QJsonArray::fromStringList(optionIds);
    } else {
        value = optionIds.value(0);
    }
    return QJsonObject{{QStringLiteral("inputs"), QJsonObject{{choiceInputId(), value}}}};
}

// Works from top to bottom, with `y` as the upper edge of the next part; where it ends gives the
// card's height.
PollCardLayout PollCardLayout::build(const PollCardModel &model, int width, const QFont &font,
                                     const AppLocalizations &t, const AppFormats &formats) {
    PollCardLayout l;
    l._font = font;
    l._small = font;
    // Two pixels under the body font but at least 10: 15 gives 13, 11 gives 10. A font sized in
    // points reports a pixel size of -1 and gets 12.
    l._small.setPixelSize(std::max(10, font.pixelSize() > 0 ? font.pixelSize() - 2 : 12));
    l._title = font;
    l._title.setBold(true);
    // A width of 420 leaves 396 between the paddings. The floor of 40 keeps the widths derived
    // from it usable on a tiny card.
    const int inner = std::max(40, width - 2 * kPadding);
    int y = kPadding;

    l._kindText = model.multiple ? t.pollsChooseAny() : t.pollsChooseOne();
    const int smallLine = QFontMetrics(l._small).height();
    l._kindRect = QRect(kPadding, y, inner, smallLine);
    y += smallLine + 2;

    // Drawn as typed: a question or option written reversed or stacked with marks stays in its box.
    l._titleText = isolated(model.question);
    // Measured in the bold title font that paint uses, since bold text can wrap onto more lines
    // than the body font would.
    const int titleHeight = wrappedHeight(l._titleText, l._title, inner);
    l._titleRect = QRect(kPadding, y, inner, titleHeight);
    y += titleHeight + 10;

    // Room for the count is kept even while results are hidden, so labels do not wrap differently
    // once counts appear. The column is four digits wide plus 8 pixels.
    const int countWidth = QFontMetrics(font).horizontalAdvance(QStringLiteral("0000")) + 8;
    for (const PollCardOption &option : model.options) {
        const int textWidth = inner - 12 - kIndicator - 10 - countWidth;
        const QString label = isolated(option.label);
        // The 16 is 8 pixels above and below the label: a label 40 high gives a box of 56, a
        // single short line stays at the minimum.
        const int h = std::max(kOptionMinHeight, wrappedHeight(label, font, textWidth) + 16);
        l._options.append(QRect(kPadding, y, inner, h));
        l._optionTexts.append(label);
        // Hidden counts are stored as empty texts to keep the lists in step with the options;
        // paint skips the empty ones.
        l._countTexts.append(model.resultsShown ? formats.number(option.count) : QString());
        y += h + kOptionGap;
    }
    // A single choice is sent by the click itself and a closed poll takes no answer, so both leave
    // the submit rectangle null, which hitTest and paint test for.
    if (model.multiple && !model.closed) {
        l._submitText = t.pollsBannerVote();
        const int w = QFontMetrics(font).horizontalAdvance(l._submitText) + 32;
        l._submit = QRect(kPadding + inner - w, y + 2, w, 32);
        y += 32 + kLineGap;
    }
    QStringList footer;
    footer << t.pollsVoteCount(model.respondents);
    if (model.mine && !model.mine->options.isEmpty()) {
        footer << (model.mine->failed ? t.appsCardFailed()
                                      : model.mine->pending ? t.pollsYourVotePending() : t.pollsYourVote());
    }
    if (model.closed) {
        footer << t.pollsClosedToast();
    } else if (model.closesAt) {
        // The closing time is shown in the reader's own time zone.
        footer << t.pollsClosesAt(formats.dateTimeShort(model.closesAt->toLocalTime()));
    }
    if (model.anonymous) {
        footer << t.pollsVotersHidden();
    }
    if (model.resultsOnClose && !model.closed) {
        footer << t.pollsResultsOnClose();
    }
    l._footerText = footer.join(QStringLiteral(" · "));
    // The close button's room: its label in the buttons' weight, its lock and its padding, so a
    // longer language is not cut; never less than the usual width, never more than half the card.
    QFont strong = font;
    strong.setWeight(QFont::DemiBold);
    // A label 60 wide needs 116 and gets 120; one 100 wide gets 156. The upper bound is never
    // below the lower one, which std::clamp requires: with an inner width of 200, half is 100, so
    // both bounds are 120.
    const int actionWidth = std::clamp(QFontMetrics(strong).horizontalAdvance(t.pollsActionClose()) + 18 + 8 + 2 * 12 + 6,
                                       kFooterActionWidth, std::max(kFooterActionWidth, inner / 2));
    const int footerTextWidth = inner - actionWidth - 8;
    // At least as high as the 30 pixel action slot. When the text wraps higher, the slot is
    // centred beside it: a footer of 50 puts it 10 pixels lower.
    const int footerHeight = std::max(30, wrappedHeight(l._footerText, l._small, footerTextWidth));
    l._footer = QRect(kPadding, y + 2, footerTextWidth, footerHeight);
    l._footerAction = QRect(kPadding + inner - actionWidth, y + 2 + (footerHeight - 30) / 2, actionWidth, 30);
    y += footerHeight + 2 + kPadding;
    l._size = QSize(width, y);
    return l;
}

// Takes a point relative to the card, and the model the layout was built from, because boxes are
// matched to options by index. A closed poll has no hits.
PollCardHit PollCardLayout::hitTest(const QPoint &at, const PollCardModel &model) const {
    if (model.closed) {
        return {};
    }
    for (int i = 0; i < _options.size(); ++i) {
        if (_options.at(i).contains(at)) {
            return {PollCardHit::Kind::option, model.options.value(i).id};
        }
    }
    // Without a ticked option the button is drawn as disabled and does not count as a hit, so an
    // empty answer is not submitted from here.
    if (!_submit.isNull() && _submit.contains(at) && !model.picked.isEmpty()) {
        return {PollCardHit::Kind::submit, {}};
    }
    return {};
}

void PollCardLayout::paint(QPainter &painter, const QPoint &origin, const PollCardModel &model, const Theme &theme,
                           std::optional<int> hoveredOption) const {
    // The outer save and restore give the host its painter back with the old origin, fonts and
    // pens.
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor outline = theme.color(ColorRole::outlineVariant);
    const QColor onSurface = theme.color(ColorRole::onSurface);
    const QColor muted = theme.color(ColorRole::onSurfaceVariant);
    const QColor primary = theme.color(ColorRole::primary);

    painter.setPen(QPen(outline, 1));
    painter.setBrush(theme.color(ColorRole::surfaceContainerLow));
    // The half pixel offset centres the 1 pixel outline on the pixel grid and keeps it within the
    // card.
    painter.drawRoundedRect(QRectF(0.5, 0.5, _size.width() - 1, _size.height() - 1), 12, 12);

    painter.setFont(_small);
    painter.setPen(muted);
    painter.drawText(_kindRect, Qt::AlignLeft | Qt::AlignVCenter, _kindText);
    painter.setFont(_title);
    painter.setPen(onSurface);
    painter.drawText(_titleRect, Qt::TextWordWrap, _titleText);

    // Holds the largest single count, not the sum. It serves as a lower limit for the divisor
    // below, so a bar cannot outgrow its box when the counts run ahead of the respondents: 5 votes
    // with 3 respondents divide by 5.
    qint64 total = 0;
    for (const PollCardOption &option : model.options) {
        total = std::max(total, option.count);
    }
    painter.setFont(_font);
    for (int i = 0; i < _options.size() && i < model.options.size(); ++i) {
        const QRect box = _options.at(i);
        const PollCardOption &option = model.options.at(i);
        // A sent answer and an unsent tick look the same in outline and indicator; only the sent
        // one changes the bar's colour and makes the count bold.
        const bool mine = model.mine && model.mine->options.contains(option.id);
        const bool ticked = mine || model.picked.contains(option.id);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hoveredOption == i && !model.closed ? theme.color(ColorRole::surfaceContainerHighest)
                                                             : theme.color(ColorRole::surfaceContainerLowest));
        painter.drawPath(shape);
        if (model.resultsShown && model.respondents > 0 && option.count > 0) {
            // The bar is the share of everyone who answered.
            const qreal share = qreal(option.count) / qreal(std::max<qint64>(model.respondents, total));
            // The clip gives the bar the box's rounded corners and must end before the outline is
            // drawn. With 3 votes from 12 respondents it fills a quarter; on a multiple choice the
            // shares can add up to more than the whole.
            painter.save();
            painter.setClipPath(shape);
            painter.setBrush(mine ? theme.color(ColorRole::primaryContainer) : theme.color(ColorRole::secondaryContainer));
            painter.drawRect(QRectF(box.left(), box.top(), box.width() * share, box.height()));
            painter.restore();
        }
        // The outline comes after the bar, which would otherwise cover its inner edge.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ticked ? primary : outline, ticked ? 1.5 : 1));
        painter.drawPath(shape);

        const QRectF indicator(box.left() + 12, box.center().y() - kIndicator / 2.0 + 1, kIndicator, kIndicator);
        painter.setPen(QPen(ticked ? primary : muted, 1.5));
        // Square marks stand for several choices, round ones for a single choice.
        if (model.multiple) {
            painter.drawRoundedRect(indicator, 3, 3);
        } else {
            painter.drawEllipse(indicator);
        }
        if (ticked) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(primary);
            if (model.multiple) {
                painter.drawRoundedRect(indicator.adjusted(3, 3, -3, -3), 1.5, 1.5);
            } else {
                painter.drawEllipse(indicator.adjusted(4, 4, -4, -4));
            }
            painter.setBrush(Qt::NoBrush);
        }
        // Has to stay the same formula as in build, which reserves this column when it measures
        // the labels.
        const int countWidth = QFontMetrics(_font).horizontalAdvance(QStringLiteral("0000")) + 8;
        const QRect text(int(indicator.right()) + 10, box.top() + 8, box.right() - int(indicator.right()) - 20 - countWidth,
                         box.height() - 16);
        painter.setPen(model.closed && !ticked ? muted : onSurface);
        painter.drawText(text, Qt::AlignVCenter | Qt::TextWordWrap, _optionTexts.value(i));
        if (!_countTexts.value(i).isEmpty()) {
            QFont bold = _font;
            bold.setBold(mine);
            painter.setFont(bold);
            painter.setPen(onSurface);
            painter.drawText(QRect(box.right() - countWidth - 8, box.top(), countWidth, box.height()),
                             Qt::AlignRight | Qt::AlignVCenter, _countTexts.value(i));
            // Puts the body font back for the next option's label and the submit text.
            painter.setFont(_font);
        }
    }
    if (!_submit.isNull()) {
        const bool enabled = !model.picked.isEmpty();
        painter.setPen(Qt::NoPen);
        painter.setBrush(enabled ? primary : theme.color(ColorRole::surfaceContainerHighest));
        painter.drawRoundedRect(QRectF(_submit), 16, 16);
        painter.setPen(enabled ? theme.color(ColorRole::onPrimary) : muted);
        painter.drawText(_submit, Qt::AlignCenter, _submitText);
    }
    painter.setFont(_small);
    painter.setPen(muted);
    painter.drawText(_footer, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, _footerText);
    painter.restore();
}

}  // namespace vantery::polls
