/*
 * Turns feedback messages into painted, clickable cards in the conversation, and shows a note
 * above the thread of a report. FeedbackCardRows checks that a message carries a platform feedback
 * card, gathers what the viewer may do, and lets feedbackCardModel turn both into plain lines,
 * buttons and a footer; FeedbackCardContent measures, paints and reports that model. A click goes
 * back from the content to FeedbackCardRows::run, which opens a sheet, follows a link or sends an
 * answer. Cards are not edited in place: state such as the busy set is updated first and changed
 * is emitted after it, so the rebuilt card reads the new state. FeedbackThreadNote works apart
 * from the rows but applies the same platform check.
 */
#include "vantery/features/feedback/presentation/feedback_cards.h"

#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <limits>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/cards/card_state.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/apps/application/app_card_services.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/cards/application/card_interaction.h"
#include "vantery/features/cards/data/card_answers.h"
#include "vantery/features/feedback/presentation/feedback_opening.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::feedback {

using timeline::RowContentPart;

namespace {

// Pixel sizes shared by the constructor's layout and by paint, so both agree on where the text,
// icons and buttons lie.
constexpr int kPad = 14;
constexpr int kGap = 12;
constexpr int kButtonHeight = 32;
constexpr int kIconSize = 18;

// Appends the message id so that parts of two cards on screen have different keys:
// "feedback-plus-one" and message m1 give "feedback-plus-one-m1". The base stays a prefix, which
// run relies on to tell buttons apart.
QString keyed(const char *base, const QString &messageId) { return QLatin1String(base) + QLatin1Char('-') + messageId; }

// Builds the bug or feature button. One optional reason decides both the enabled state and the
// hint, so a button disabled here has a text that explains it. The target is left unset;
// feedbackCardModel fills it for the confirm card, and run takes a set target as a sign that the
// request came from a message.
FeedbackCardButton kindButton(const AppLocalizations &l, FeedbackKind kind, const QString &label, const QString &id,
                              const std::optional<QString> &reason) {
    FeedbackCardButton b;
    b.key = keyed(kind == FeedbackKind::bug ? "feedback-button-bug" : "feedback-button-feature", id);
    b.label = label;
    b.primary = kind == FeedbackKind::bug;
    b.enabled = !reason;
    b.hint = reason.value_or(QString());
    b.action = kind == FeedbackKind::bug ? FeedbackCardAction::bug : FeedbackCardAction::feature;
    Q_UNUSED(l);
    return b;
}

// A link-style button that goes to `target`.
FeedbackCardButton linkButton(const char *base, const QString &id, const QString &label, const QString &target) {
    // The target is either a web address or a message id. The button doesn't record which: run
    // decides by the key's prefix, so a new link base that holds an address also needs a branch
    // there.
    FeedbackCardButton b;
    b.key = keyed(base, id);
    b.label = label;
    b.link = true;
    b.action = FeedbackCardAction::goTo;
    b.target = target;
    return b;
}

// The toast of a +1 that failed, by its answer code.
QString plusOneFailureText(const AppLocalizations &l, const std::exception_ptr &error) {
    // The error must hold an exception, since it is rethrown here to find its type. A
    // CardAnswerException brings its own code, anything else is mapped by cardAnswerCode, and a
    // code not listed below ends in the general failure text.
    QString code;
    try {
        std::rethrow_exception(error);
    } catch (const CardAnswerException &e) {
        code = e.code;
    } catch (...) {
        code = cards::cardAnswerCode(error);
    }
    if (code == QLatin1String("offline")) return l.localDataNeedsConnection();
    if (code == QLatin1String("card_closed")) return l.appsCardReasonClosed();
    if (code == QLatin1String("guests_not_allowed")) return l.appsCardOnlyMembers();
    if (code == QLatin1String("already_answered")) return l.feedbackPlusOneAlready();
    return l.feedbackPlusOneFailed();
}

}  // namespace

// Picks the footer icon for a report's public status. Done and fixed share the check mark, while
// closed and ended leave the switch and get the block icon.
KitGlyph feedbackStatusGlyph(FeedbackPublicStatus status) {
    switch (status) {
        case FeedbackPublicStatus::sent: return KitGlyph::send;
        case FeedbackPublicStatus::accepted: return KitGlyph::thumbUp;
        case FeedbackPublicStatus::inProgress: return KitGlyph::refresh;
        case FeedbackPublicStatus::done:
        case FeedbackPublicStatus::fixed: return KitGlyph::checkCircle;
        case FeedbackPublicStatus::duplicate: return KitGlyph::copy;
        case FeedbackPublicStatus::wontDo: return KitGlyph::doNotDisturb;
        case FeedbackPublicStatus::closed:
        case FeedbackPublicStatus::ended: break;
    }
    return KitGlyph::block;
}

// Decides the whole content of a card from its arguments alone: it reads no provider, and the time
// comes from viewer.now. Each template type has its own branch, which sets the label (used as the
// accessible text) and adds lines and buttons in the order they are laid out.
FeedbackCardModel feedbackCardModel(const AppLocalizations &l, const FeedbackTemplate &templ, const QString &id,
                                    const std::optional<CardState> &state, const std::optional<QDateTime> &closesAt,
                                    const std::optional<QString> &headerTitle, const FeedbackCardViewer &viewer) {
    FeedbackCardModel m;
    // Adds one line. A line with an empty key is still painted, but parts() leaves it out, so it
    // has no area of its own for lookup by key.
    const auto line = [&](const QString &key, const QString &text, bool heading = false, bool muted = false,
                          std::optional<KitGlyph> icon = std::nullopt) {
        m.lines.append({key.isEmpty() ? QString() : keyed(key.toLatin1().constData(), id), text, heading, muted, icon});
    };
    const std::optional<KitGlyph> megaphone = KitGlyph::campaign;
    if (std::holds_alternative<FeedbackFormTemplate>(templ)) {
        m.label = l.feedbackFormTitle();
        line(QStringLiteral("card-header"), l.feedbackFormTitle(), true);
        line({}, l.feedbackFormBody());
        // One reason covers both buttons. The guest test comes first, so a guest in an
        // organisation without feedback reads the guest note and not the unavailable text.
        std::optional<QString> reason;
        if (viewer.guest) reason = l.feedbackGuestNote();
        else if (!viewer.feedbackAvailable) reason = l.feedbackErrorUnavailable();
        m.buttons.append(kindButton(l, FeedbackKind::bug, l.feedbackReportBug(), id, reason));
        m.buttons.append(kindButton(l, FeedbackKind::feature, l.feedbackRequestFeature(), id, reason));
        if (viewer.helpUrl) {
            m.buttons.append(linkButton("feedback-help", id, l.feedbackHowItWorks(), *viewer.helpUrl));
        }
    } else if (const auto *c = std::get_if<FeedbackConfirmTemplate>(&templ)) {
        m.label = l.feedbackConfirmTitle();
        line(QStringLiteral("card-header"), l.feedbackConfirmTitle(), true);
        // Closed by the server's card state or by the clock. The closing moment itself counts as
        // closed: with closesAt at 12:00:00 and now at 12:00:00 the card is expired.
        const bool closed = (state && state->closedAt) || (closesAt && *closesAt <= viewer.now);
        // Dismissed and sent are tested before closed, so a confirm card that was dealt with keeps
        // showing its outcome after its closing time instead of turning to the expired text.
        if (c->state == FeedbackConfirmState::dismissed) {
            line(QStringLiteral("feedback-confirm-dismissed"), l.feedbackConfirmNotSent(), false, true);
        } else if (c->state == FeedbackConfirmState::sent) {
            // With the id of the posted report the outcome is a link to it; without the id there
            // is nothing to open, so a plain line with a check mark says the same.
            if (c->submissionMessageId) {
                m.buttons.append(
                    linkButton("feedback-confirm-follow", id, l.feedbackConfirmSent(), *c->submissionMessageId));
            } else {
                line(QStringLiteral("feedback-confirm-sent"), l.feedbackConfirmSentPlain(), false, true,
                     KitGlyph::checkCircle);
            }
        } else if (closed) {
            line(QStringLiteral("feedback-confirm-expired"), l.feedbackConfirmExpired(), false, true);
        } else if (viewer.userId && c->authorId == *viewer.userId) {
            // Reached while the card is open and the viewer is its author. Anyone else, including
            // a viewer without a user id, gets the line naming the author.
            FeedbackCardButton bug = kindButton(l, FeedbackKind::bug, l.feedbackKind(QStringLiteral("bug")), id, {});
            FeedbackCardButton feature =
                kindButton(l, FeedbackKind::feature, l.feedbackKind(QStringLiteral("feature")), id, {});
            // Changes the two locals through pointers before they are copied into m.buttons below.
            // The target is the message the report is about, which makes run open the sheet with
            // the mention source. Being offline doesn't disable these two, as they open a sheet.
            for (FeedbackCardButton *b : {&bug, &feature}) {
                b->target = c->sourceMessageId;
                b->enabled = !viewer.busy;
                if (viewer.busy) b->hint = l.localDataNeedsConnection();
            }
            FeedbackCardButton dismiss;
            dismiss.key = keyed("feedback-button-dismiss", id);
            dismiss.label = l.feedbackConfirmDismiss();
            dismiss.action = FeedbackCardAction::dismiss;
            // Unlike the two kind buttons, dismissing sends its answer at once, so it is also off
            // while offline.
            dismiss.enabled = !viewer.busy && !viewer.offline;
            if (!dismiss.enabled) dismiss.hint = l.localDataNeedsConnection();
            m.buttons = {bug, feature, dismiss};
        } else {
            line(QStringLiteral("feedback-confirm-only-author"), l.feedbackConfirmOnlyAuthor(appLabel(c->authorName)),
                 false, true);
        }
    } else if (const auto *s = std::get_if<FeedbackSubmissionTemplate>(&templ)) {
        m.label = work::feedbackSubmissionTitle(l, s->kind, s->title);
        line(QStringLiteral("card-header"), m.label, true);
        if (s->excerpt) line(QStringLiteral("feedback-excerpt"), isolateAppText(*s->excerpt, false));
        line({}, l.feedbackReportedByLabel() + QStringLiteral(": ") + appLabel(s->reporterName), false, true);
        if (s->severity) {
            const QString kindWire = wireOf(s->kind);
            line({}, l.feedbackSeverityLabel(kindWire) + QStringLiteral(": ") +
                         work::feedbackSeverityText(l, s->kind, wireOf(*s->severity)),
                 false, true);
        }
        // A report stops taking +1 when its card state is closed or when its status is one of
        // these six; sent, accepted and in progress stay open. The status test matters when no
        // card state has arrived or it has no closing time.
        const bool closed = (state && state->closedAt) ||
                            QList<FeedbackPublicStatus>{FeedbackPublicStatus::done, FeedbackPublicStatus::fixed,
                                                        FeedbackPublicStatus::duplicate, FeedbackPublicStatus::wontDo,
                                                        FeedbackPublicStatus::closed, FeedbackPublicStatus::ended}
                                .contains(s->status);
        // A viewer without a user id is not treated as the reporter.
        const bool own = viewer.userId && s->reporterId == viewer.userId;
        const bool answered = viewer.plusOneSent;
        // The first reason that applies wins: own report, guest, closed, offline. Offline is
        // skipped once the +1 is given, since nothing is left to send; a member who answered and
        // then lost the connection sees no hint.
        std::optional<QString> hint;
        if (own) hint = l.feedbackPlusOneOwn();
        else if (viewer.guest) hint = l.appsCardOnlyMembers();
        else if (closed) hint = l.appsCardReasonClosed();
        else if (!answered && viewer.offline) hint = l.localDataNeedsConnection();
        FeedbackCardButton plus;
        plus.key = keyed("feedback-plus-one", id);
        plus.label = l.feedbackPlusOne();
        // Selected means the viewer's +1 counts. The reporter's button stays unselected even if an
        // answer is stored.
        plus.selected = answered && !own;
        plus.hint = hint.value_or(QString());
        // For the reporter the hint is set, so this branch leaves the button disabled. For another
        // member with no hint it is enabled unless an answer is on its way, which keeps a second
        // click from sending a second +1.
        if (!answered || own) {
            plus.enabled = !hint && !viewer.busy;
            plus.action = FeedbackCardAction::plusOne;
        } else {
            // An answered button gets no plusOne action, so clicking it can't send the answer
            // again; it merely looks active while the report is open.
            plus.enabled = !closed;
        }
        m.buttons.append(plus);
        // Without a card state the tally shows zero. The count comes from the state, so a +1 just
        // sent by the viewer isn't added to it here.
        const qint64 count = state ? state->respondents : 0;
        line(QStringLiteral("feedback-plus-one-count"), l.feedbackPlusOneTally(int(count)), false, true);
        m.footer = work::feedbackStatusText(l, wireOf(s->status), s->fixedIn, s->duplicateRef);
        m.footerIcon = feedbackStatusGlyph(s->status);
    } else if (const auto *ln = std::get_if<FeedbackLineTemplate>(&templ)) {
        m.label = work::feedbackLineText(l, ln->line);
        // The wire name is part of the key, so different kinds of status line can be told apart by
        // key.
        line(QStringLiteral("feedback-line-") + wireOf(ln->line), m.label, false, false, megaphone);
    } else if (const auto *q = std::get_if<FeedbackQuestionTemplate>(&templ)) {
        m.label = work::feedbackQuestionTitle(l, q->name);
        line(QStringLiteral("card-header"), m.label, true);
        line(QStringLiteral("feedback-question-text"), isolateAppText(q->text, false));
    } else if (const auto *a = std::get_if<FeedbackAssistantQuestionTemplate>(&templ)) {
        m.label = work::feedbackAssistantQuestionTitle(l);
        line(QStringLiteral("card-header"), m.label, true);
        line(QStringLiteral("feedback-question-text"), isolateAppText(a->text, false));
    } else if (const auto *d = std::get_if<FeedbackDuplicateTemplate>(&templ)) {
        m.label = work::feedbackDuplicateText(l, d->key);
        line(QStringLiteral("feedback-line-duplicate"), m.label, false, false, megaphone);
        if (d->earlierMessageId) {
            m.buttons.append(
                linkButton("feedback-duplicate-earlier", id, l.feedbackLineDuplicateEarlier(), *d->earlierMessageId));
        }
    } else if (const auto *f = std::get_if<FeedbackFixedTemplate>(&templ)) {
        m.label = work::feedbackFixedText(l, f->release);
        line(QStringLiteral("feedback-line-fixed"), m.label, false, false, megaphone);
    } else if (const auto *e = std::get_if<FeedbackEndedTemplate>(&templ)) {
        m.label = work::feedbackEndedText(l, e->org);
        line(QStringLiteral("feedback-line-ended"), m.label, false, false, megaphone);
    } else {
        // Any template not handled above shows its header, or the untitled label as accessible
        // text with no line at all. contentsFor filters out the fallback template before calling,
        // so cards from there don't depend on this for it.
        m.label = headerTitle.value_or(l.cardUntitledLabel());
        if (headerTitle) line(QStringLiteral("card-header"), *headerTitle, true);
    }
    return m;
}

// ---- the painted card ---------------------------------------------------------------------------

class FeedbackCardContent final : public timeline::RowContent {
public:
    // Does the whole layout once, in coordinates relative to the card's top left corner. Lines go
    // from top to bottom, then the buttons flow in rows, then the footer. paint and parts reuse
    // the stored rectangles, so a change of width, font or model needs a new object.
    FeedbackCardContent(FeedbackCardRows *source, QString messageId, FeedbackCardModel model, qreal width,
                        const timeline::RowContentEnv &env)
        : _source(source), _id(std::move(messageId)), _model(std::move(model)), _theme(env.theme), _font(env.font) {
        // The card is capped at 420 pixels, but the narrow test looks at the full width offered.
        // At the cap the inner width is 420 - 2 * 14 = 392.
        _width = std::min<qreal>(width, 420);
        const bool narrow = feedbackCardNarrow(width);
        const int inner = int(_width) - 2 * kPad;
        qreal y = kPad;
        QFont heading = _font;
        heading.setWeight(QFont::DemiBold);
        for (const FeedbackCardLine &line : _model.lines) {
            const QFontMetrics fm(line.heading ? heading : _font);
            // An icon takes 18 pixels plus a gap of 8, so at an inner width of 392 its text wraps
            // at 366. The measuring font must match the one paint uses, or the wrapped text would
            // not fit its rectangle.
            const int indent = line.icon ? kIconSize + 8 : 0;
            const QRect r = fm.boundingRect(QRect(0, 0, inner - indent, 100000), Qt::TextWordWrap, line.text);
            // A one-line text in a small font may be lower than its icon; the line then takes the
            // icon's 18 pixels so that the icon doesn't run into the next line.
            const qreal h = std::max<qreal>(r.height(), line.icon ? kIconSize : 0);
            _lineRects.append(QRectF(kPad + indent, y, inner - indent, h));
            y += h + kGap / 2;
        }
        qreal x = kPad;
        qreal rowTop = y + kGap / 2;
        const QFontMetrics fm(_font);
        for (const FeedbackCardButton &b : _model.buttons) {
            const qreal w = b.link ? fm.horizontalAdvance(b.label) + 8 : fm.horizontalAdvance(b.label) + 28;
            // On a narrow card the ordinary buttons take the full inner width, which puts them one
            // under another. The +1 button and links keep their natural width.
            const bool fill = narrow && b.action != FeedbackCardAction::plusOne && !b.link;
            // A label wider than the card is limited to the inner width, so the button stays
            // inside the frame.
            const qreal bw = fill ? inner : std::min<qreal>(w, inner);
            // Wraps to a new row when the button would cross the right padding. With an inner
            // width of 392 and two buttons of 200, the second would run from 222 to 422, past 406,
            // so it moves 40 pixels down. The x > kPad test keeps the first button of a row in
            // place, which avoids an empty row before a full-width button.
            if (x > kPad && x + bw > kPad + inner) {
                x = kPad;
                rowTop += kButtonHeight + 8;
            }
            _buttonRects.append(QRectF(x, rowTop, bw, kButtonHeight));
            x += bw + 8;
        }
        // rowTop is the top of the last button row, so its height is added here. Without buttons y
        // already stands below the lines and the row is not counted.
        y = _model.buttons.isEmpty() ? y : rowTop + kButtonHeight + kGap;
        if (_model.footer) {
            _footerRect = QRectF(kPad, y, inner, fm.height() + 4);
            y += fm.height() + 4 + kGap / 2;
        }
        _height = y + kPad / 2;
    }

    QSizeF size() const override { return {_width, _height}; }
    // In the bubble as the other cards are: below it, the bubble kept nothing but the time.
    timeline::RowContentPlace place() const override { return timeline::RowContentPlace::inBubble; }
    // The card stands in for the message's text, which is not shown beside it.
    bool replacesBody() const override { return true; }

    // Lists the areas the row can address by key: the whole card first, then keyed lines, then
    // buttons. The rectangles are matched to the model by index. A button with a hint reports the
    // hint instead of its label, so the reason for a disabled button can be read.
    std::vector<RowContentPart> parts() const override {
        std::vector<RowContentPart> out;
        out.push_back(RowContentPart{keyed("feedback-card", _id), QRectF(QPointF(), size()), false, _model.label});
        for (int i = 0; i < _model.lines.size(); ++i) {
            if (!_model.lines[i].key.isEmpty()) {
                out.push_back(RowContentPart{_model.lines[i].key, _lineRects[i], false, _model.lines[i].text});
            }
        }
        for (int i = 0; i < _model.buttons.size(); ++i) {
            const FeedbackCardButton &b = _model.buttons[i];
            out.push_back(RowContentPart{b.key, _buttonRects[i], true, b.hint.isEmpty() ? b.label : b.hint, b.enabled});
        }
        return out;
    }

    // Paints from the stored rectangles after moving the origin to the box, so nothing is measured
    // here. Without a theme there are no colours and nothing is drawn.
    void paint(QPainter &p, const QRectF &box, const timeline::RowContentPaint &state) const override {
        if (!_theme) return;
        p.save();
        p.translate(box.topLeft());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(_theme->color(ColorRole::outlineVariant), 1));
        p.setBrush(_theme->color(ColorRole::surfaceContainerLow));
        // The half-pixel inset keeps the one-pixel outline inside the card's size and on whole
        // pixels.
        p.drawRoundedRect(QRectF(0.5, 0.5, _width - 1, _height - 1), 12, 12);
        QFont heading = _font;
        heading.setWeight(QFont::DemiBold);
        for (int i = 0; i < _model.lines.size(); ++i) {
            const FeedbackCardLine &line = _model.lines[i];
            p.setFont(line.heading ? heading : _font);
            p.setPen(_theme->color(line.muted ? ColorRole::onSurfaceVariant : ColorRole::onSurface));
            const QRectF r = _lineRects[i];
            if (line.icon) {
                // The icon sits at the left padding, in the indent that the line's text rectangle
                // already leaves free.
                paintKitGlyph(p, QRectF(kPad, r.top(), kIconSize, kIconSize), *line.icon,
                              _theme->color(ColorRole::primary));
            }
            p.drawText(r, Qt::TextWordWrap | (line.icon ? Qt::AlignVCenter : Qt::AlignTop), line.text);
        }
        p.setFont(_font);
        for (int i = 0; i < _model.buttons.size(); ++i) {
            const FeedbackCardButton &b = _model.buttons[i];
            const QRectF r = _buttonRects[i];
            // A disabled button gets no hover effect, matching activate, which ignores it.
            const bool hover = state.hoverKey == b.key && b.enabled;
            QColor fill = b.primary || b.selected ? _theme->color(ColorRole::primary)
                                                  : _theme->color(ColorRole::surfaceContainerHighest);
            QColor text = b.primary || b.selected ? _theme->color(ColorRole::onPrimary) : _theme->color(ColorRole::onSurface);
            // Links have no background and show hover by an underline. The plain font is put back
            // before continue, otherwise the next button would inherit the underline.
            if (b.link) {
                p.setPen(_theme->color(ColorRole::primary));
                QFont f = _font;
                f.setUnderline(hover);
                p.setFont(f);
                p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, b.label);
                p.setFont(_font);
                continue;
            }
            if (!b.enabled) {
                // Fades the theme colours instead of choosing others, so a disabled primary button
                // still differs from a disabled plain one.
                fill.setAlphaF(0.12);
                text.setAlphaF(0.38);
            } else if (hover) {
                fill = fill.lighter(110);
            }
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(r, kButtonHeight / 2.0, kButtonHeight / 2.0);
            p.setPen(text);
            p.drawText(r, Qt::AlignCenter, b.label);
        }
        if (_model.footer) {
            p.setPen(QPen(_theme->color(ColorRole::outlineVariant), 1));
            // The divider lies 4 pixels above the footer. The layout leaves 12 under the last
            // button row, so 8 remain between the buttons and the line.
            p.drawLine(QPointF(kPad, _footerRect.top() - 4), QPointF(_width - kPad, _footerRect.top() - 4));
            const QColor muted = _theme->color(ColorRole::onSurfaceVariant);
            QRectF text = _footerRect;
            if (_model.footerIcon) {
                const qreal side = 16;
                paintKitGlyph(p, QRectF(text.left(), text.center().y() - side / 2, side, side), *_model.footerIcon, muted);
                // Moves the text 22 pixels right, past the 16-pixel icon and a gap of 6, so that
                // the two don't overlap.
                text.setLeft(text.left() + side + 6);
            }
            p.setPen(muted);
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, *_model.footer);
        }
        p.restore();
    }

    // Takes a key from parts() and runs the matching button. Enabled is tested here again, as
    // disabled buttons are listed in parts() too. When the source is already gone the click does
    // nothing.
    void activate(const QString &key, QWidget *host) override {
        if (!_source) return;
        for (const FeedbackCardButton &b : _model.buttons) {
            if (b.key == key && b.enabled) _source->run(_id, b, host);
        }
    }

    QString accessibleText() const override { return _model.label; }

private:
    // Guarded because the content is held through a shared pointer by its row and may outlive the
    // source.
    QPointer<FeedbackCardRows> _source;
    QString _id;
    FeedbackCardModel _model;
    // Borrowed from the row's environment and not owned; it has to stay valid as long as this
    // content can be painted.
    const Theme *_theme;
    QFont _font;
    qreal _width = 0, _height = 0;
    // Parallel to _model.lines and _model.buttons: entry i belongs to line or button i. The model
    // must not change after the constructor has filled these.
    QList<QRectF> _lineRects, _buttonRects;
    QRectF _footerRect;
};

// ---- the source -----------------------------------------------------------------------------------

FeedbackCardRows::FeedbackCardRows(ProviderContainer &container) : _container(container) {
    // The organisation, membership, connection and app directory feed the viewer facts of many
    // cards, so the signal carries no message id.
    auto again = [this](const auto &) { Q_EMIT changed(QString()); };
    _subs.push_back(_container.listen<std::optional<FeedbackOrg>>(feedbackOrgProvider, again));
    _subs.push_back(_container.listen<std::optional<OrgMembership>>(currentOrgProvider, again));
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, again));
    _subs.push_back(_container.listen<AppDirectory>(appsProvider, again));
    _subs.push_back(_container.listen<std::shared_ptr<CardInteraction>>(cardInteractionProvider, [this](const auto &) {
        // The watches follow answers under the previous interaction. Dropping them makes
        // storedPlusOne create new ones at the next build instead of reading old answers.
        _answers.clear();
        Q_EMIT changed(QString());
    }));
}

FeedbackCardRows::~FeedbackCardRows() = default;

// The member's own stored +1 of a report: an answer neither refused nor failed.
bool FeedbackCardRows::storedPlusOne(const QString &messageId) {
    // One watch per message, created at the first question and kept, so rebuilding a card doesn't
    // subscribe again. When the stored answer changes, the signal has that single card rebuilt.
    auto &watch = _answers[messageId];
    if (!watch) {
        watch = watchMyCardAnswer(_container, messageId);
        connect(watch.get(), &MyCardAnswerWatch::changed, this, [this, messageId] { Q_EMIT changed(messageId); });
    }
    // An answer still waiting to be sent counts as given, so the button shows as selected before
    // the server has confirmed it. The action is compared too, as another answer to the card is
    // not a +1.
    const std::optional<MyCardAnswer> &mine = watch->value();
    return mine && mine->status != MyCardAnswerStatus::rejected && mine->status != MyCardAnswerStatus::failed &&
           mine->answer.value(QLatin1String("action")).toString() == QLatin1String("plus_one");
}

std::vector<std::shared_ptr<timeline::RowContent>> FeedbackCardRows::contentsFor(const Message &message, qreal width,
                                                                                const timeline::RowContentEnv &env) {
    // An empty result means this source has nothing for the message. The formats are required
    // because the texts come from their localisation.
    if (message.deletedAt || !message.card.card() || !env.formats) return {};
    const InteractiveCard &card = *message.card.card();
    const std::optional<FeedbackTemplate> templ = feedbackTemplateOf(card);
    // A card whose template this version can't use shows as a generic card, without its
    // feedback actions (the card slot builds it).
    if (!templ || std::holds_alternative<FeedbackFallbackTemplate>(*templ)) return {};
    const std::optional<FeedbackOrg> org = _container.read(feedbackOrgProvider);
    AppDirectory apps;
    // The directory read can throw; the check below then works with an empty directory and the
    // organisation's configuration, and the row is still built.
    try {
        apps = _container.read(appsProvider);
    } catch (...) {
    }
    // A feedback-looking card from an app of the organisation's own is not ours to act on.
    if (!isPlatformFeedbackMessage(message, org, apps)) return {};
    // Kept for run, which gets a message id and a button but needs the conversation to build a
    // route. It must be filled before the card can be clicked.
    _conversations.insert(message.id, message.conversationId);
    const NowFn now = _container.read(clockProvider);
    FeedbackCardViewer viewer;
    viewer.userId = _container.read(currentUserIdProvider);
    const std::optional<OrgMembership> membership = _container.read(currentOrgProvider);
    viewer.guest = membership && membership->role == OrgRole::guest;
    viewer.offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    viewer.busy = _busy.contains(message.id);
    // Either a +1 that succeeded through this object or a stored one. The first covers the moment
    // between the reply and the arrival of the stored answer.
    viewer.plusOneSent = _plusOneSent.contains(message.id) || storedPlusOne(message.id);
    // A configuration that isn't known yet counts as available, so the form's buttons are not
    // disabled while it is loading.
    viewer.feedbackAvailable = !org || org->usable();
    viewer.helpUrl = _container.read(feedbackHelpUrlProvider);
    viewer.now = now ? now() : QDateTime::currentDateTimeUtc();
    const std::optional<QDateTime> closesAt = card.responses().closesAt;
    // A card that has already closed needs no timer. Each build of a card still open arms it
    // again, and armClose replaces the earlier timer.
    if (closesAt && *closesAt >= viewer.now) armClose(message.id, *closesAt);
    std::optional<QString> header;
    if (card.header()) header = card.header()->title;
    FeedbackCardModel model =
        feedbackCardModel(env.formats->l10n(), *templ, message.id, message.cardState, closesAt, header, viewer);
    // A bubble width of zero or less means none was given, and the row's width applies; otherwise
    // the smaller of the two.
    const qreal available = env.bubbleWidth > 0 ? std::min(env.bubbleWidth, width) : width;
    return {std::make_shared<FeedbackCardContent>(this, message.id, std::move(model), available, env)};
}

// Rebuilds the card 50 ms after its answers close, so an open confirm card turns to its
// expired text without new data.
void FeedbackCardRows::armClose(const QString &messageId, const QDateTime &closesAt) {
    // At most one timer per message: the earlier one is taken out of the map before the new one
    // goes in, so repeated builds don't pile up timers.
    if (QTimer *old = _closeTimers.take(messageId)) old->deleteLater();
    const NowFn now = _container.read(clockProvider);
    const int left = cardTimerDelay(now ? now() : QDateTime::currentDateTimeUtc(), closesAt, 50);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, messageId, timer] {
        // Removes the entry only if it is still this timer's own. A replaced timer that fires
        // before its deferred deletion would otherwise drop its successor from the map.
        if (_closeTimers.value(messageId) == timer) _closeTimers.remove(messageId);
        timer->deleteLater();
        Q_EMIT changed(messageId);
    });
    // At most a day ahead: the rebuild when it fires arms the next step.
    timer->start(left);
    _closeTimers.insert(messageId, timer);
}

// Carries out a button's action for a message. Dismiss and +1 wait for a reply, during which the
// window or this object may go away, so the code after the wait reaches them through guarded
// pointers.
void FeedbackCardRows::run(const QString &messageId, const FeedbackCardButton &button, QWidget *host) {
    QPointer<QWidget> guard(host);
    QPointer<FeedbackCardRows> self(this);
    switch (button.action) {
        case FeedbackCardAction::bug:
        case FeedbackCardAction::feature: {
            const FeedbackKind kind = button.action == FeedbackCardAction::bug ? FeedbackKind::bug : FeedbackKind::feature;
            // The form card and the confirm card use the same button keys, so the target tells
            // them apart: set by the confirm card, absent on the form card, which opens the sheet
            // without a source message.
            const bool mention = button.key.startsWith(QLatin1String("feedback-button")) && button.target;
            runFeedbackStep(openFeedbackSheet(_container, host, kind,
                                              mention ? FeedbackSource::mention : FeedbackSource::form,
                                              mention ? button.target : std::nullopt));
            return;
        }
        case FeedbackCardAction::goTo: {
            if (!button.target) return;
            const AppCardGoTo go = _container.read(appCardGoToProvider);
            // "feedback-help-m1" holds a web address and opens outside the app. The other links,
            // such as "feedback-confirm-follow-m1", hold a message id and lead to that message in
            // the card's own conversation.
            if (button.link && button.key.startsWith(QLatin1String("feedback-help"))) {
                openLinkOutside(QUrl(*button.target));
                return;
            }
            if (go) go(Routes::conversation(_conversations.value(messageId), {button.target, std::nullopt}));
            return;
        }
        case FeedbackCardAction::dismiss: {
            // Marked busy before the signal, so the card is rebuilt with its buttons disabled
            // while the request runs.
            _busy.insert(messageId);
            Q_EMIT changed(messageId);
            // await-safe: `c` is read after the wait only once `guard` (in the window, let go before it) lives
            [](QPointer<FeedbackCardRows> self, QPointer<QWidget> guard, ProviderContainer *c,
               QString id) -> QCoro::Task<void> {
                try {
                    co_await c->read(feedbackSenderProvider)->dismiss(id);
                } catch (...) {
                    // The exception is stored at once because it is used for the toast after the
                    // window is checked; with the window gone the failure is not shown.
                    const std::exception_ptr error = std::current_exception();
                    if (guard) {
                        if (const auto toaster = Toaster::maybeOf(guard)) {
                            toaster->show(feedbackErrorFor(*c, error, AppLocalizations::of(guard)));
                        }
                    }
                }
                if (self) {
                    // Runs after success and failure alike. The busy mark must go before the
                    // signal, or the rebuilt card would stay disabled.
                    self->_busy.remove(id);
                    Q_EMIT self->changed(id);
                }
            }(self, guard, &_container, messageId);
            return;
        }
        case FeedbackCardAction::plusOne: {
            _busy.insert(messageId);
            Q_EMIT changed(messageId);
            const QJsonObject answer{{QStringLiteral("action"), QStringLiteral("plus_one")}};
            // The lambda captures nothing and takes its values as parameters: those are copied
            // into the coroutine and live across the wait, while captures would die with the
            // temporary lambda. The shared pointer also keeps the interaction alive if its
            // provider replaces it meanwhile.
            [](QPointer<FeedbackCardRows> self, QPointer<QWidget> guard, std::shared_ptr<CardInteraction> interaction,
               QJsonObject answer, QString id) -> QCoro::Task<void> {
                try {
                    co_await interaction->respond(answer, id, std::nullopt);
                    // Recorded on success alone and before the signal below, so the rebuilt card
                    // shows the +1 as given. After a failure the button is offered again.
                    if (self) self->_plusOneSent.insert(id);
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    if (guard) {
                        if (const auto toaster = Toaster::maybeOf(guard)) {
                            toaster->show(plusOneFailureText(AppLocalizations::of(guard), error));
                        }
                    }
                }
                if (self) {
                    self->_busy.remove(id);
                    Q_EMIT self->changed(id);
                }
            }(self, guard, _container.read(cardInteractionProvider), answer, messageId);
            return;
        }
        case FeedbackCardAction::none: return;
    }
}

// ---- the thread note -----------------------------------------------------------------------------

std::optional<FeedbackSubmissionTemplate> FeedbackThreadNote::reportOf(const Message &message) {
    // Gives the report's template when the message was posted by an app, isn't deleted and carries
    // a submission card. Other feedback cards give nothing. Whether the app is the platform's own
    // is not tested here; refresh does that.
    if (!message.appId || message.deletedAt || !message.card.card()) return std::nullopt;
    const std::optional<FeedbackTemplate> templ = feedbackTemplateOf(*message.card.card());
    if (!templ) return std::nullopt;
    if (const auto *report = std::get_if<FeedbackSubmissionTemplate>(&*templ)) return *report;
    return std::nullopt;
}

// Builds both icons up front and lets refresh show one of them. The note starts hidden and stays
// so until setMessage brings a report. Changes of the organisation or the app directory run
// refresh again.
FeedbackThreadNote::FeedbackThreadNote(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("feedback-thread-note"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 4);
    _forwarded = new KitGlyphIcon(KitGlyph::forwardToInbox, ColorRole::onSurfaceVariant, 16, this);
    _ended = new KitGlyphIcon(KitGlyph::linkOff, ColorRole::onSurfaceVariant, 16, this);
    row->addWidget(_forwarded, 0, Qt::AlignTop);
    row->addWidget(_ended, 0, Qt::AlignTop);
    _text = new QLabel(this);
    _text->setWordWrap(true);
    setColorRole(_text, RolePart::text, ColorRole::onSurfaceVariant);
    row->addWidget(_text, 1);
    auto again = [this](const auto &) { refresh(); };
    _subs.push_back(_container.listen<std::optional<FeedbackOrg>>(feedbackOrgProvider, again));
    _subs.push_back(_container.listen<AppDirectory>(appsProvider, again));
    hide();
}

void FeedbackThreadNote::setMessage(const std::optional<Message> &root) {
    // Kept so that refresh can judge the same message again when a provider changes.
    _root = root;
    refresh();
}

// Works out the note from scratch on each call, so it may run at any time and in any order with
// setMessage.
void FeedbackThreadNote::refresh() {
    const std::optional<FeedbackSubmissionTemplate> report = _root ? reportOf(*_root) : std::nullopt;
    const std::optional<FeedbackOrg> org = _container.read(feedbackOrgProvider);
    AppDirectory apps;
    try {
        apps = _container.read(appsProvider);
    } catch (...) {
    }
    // The order matters: a report exists only if _root has a value, so the test on the left
    // protects the dereference on the right.
    if (!report || !isPlatformFeedbackMessage(*_root, org, apps)) {
        hide();
        return;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    // Ended means the exchange is over: the report is closed or ended, or the organisation's
    // feedback is known to be unusable. Done and fixed don't count here, although the card stops
    // taking +1 for them, and an unknown organisation doesn't end the note.
    const bool ended = report->status == FeedbackPublicStatus::closed || report->status == FeedbackPublicStatus::ended ||
                       (org && !org->usable());
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    _forwarded->setVisible(!ended);
    _ended->setVisible(ended);
    // The ended text goes before the personal one, so a reporter whose report has ended reads that
    // and not the reporter's note. Other members see the reporter's name.
    _text->setText(ended                          ? l.feedbackThreadNoteEnded()
                   : me && report->reporterId == me ? l.feedbackThreadNoteReporter()
                                                    : l.feedbackThreadNoteOthers(appLabel(report->reporterName)));
    show();
}

}  // namespace vantery::feedback
