/*
 * Shows one poll card as a real widget and sends the member's answer. setMessage stores the
 * message and creates the footer widgets, rebuild derives model and layout from the stored state,
 * and painting and mouse handling read those two. Ticks on a multiple choice are kept in `_picked`
 * until submit, while a click on a single choice goes straight to send. The answer runs in a
 * coroutine that may outlast the view and ends with the `answered` signal if the view still lives.
 */
#include "vantery/features/polls/presentation/poll_card_view.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/cards/application/card_interaction.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::polls {

namespace {

// Its parameters are copies that live as long as the coroutine: the shared pointer holds the
// interaction through the wait, while the QPointer only observes the view.
QCoro::Task<void> respondTo(QPointer<PollCardView> view, std::shared_ptr<CardInteraction> interaction,
                            QJsonObject answer, QString messageId) {
    bool ok = true;
    std::exception_ptr error;
    try {
        auto responding = interaction->respond(answer, messageId, std::nullopt);
        co_await std::move(responding);
    } catch (...) {
        ok = false;
        error = std::current_exception();
    }
    // With the view gone there is nobody to signal and no widget to find a toaster from.
    if (!view) {
        co_return;
    }
    if (error) {
        logSafe(QStringLiteral("polls: answering a poll"), error);
        if (const std::optional<Toaster> toaster = Toaster::maybeOf(view)) {
            toaster->showError(error);
        }
    }
    // Sent after success and failure alike, so a listener has to look at the flag.
    Q_EMIT view->answered(ok);
}

}  // namespace

PollCardView::PollCardView(ProviderContainer &container, Message message, std::optional<MyPollAnswer> mine,
                           QWidget *parent)
    : QWidget(parent), _container(container) {
    // Without tracking, move events arrive only while a button is held and hovering would not
    // show.
    setMouseTracking(true);
    setMessage(std::move(message), std::move(mine));
}

void PollCardView::setMessage(Message message, std::optional<MyPollAnswer> mine) {
    _message = std::move(message);
    _mine = std::move(mine);
    setObjectName(QStringLiteral("poll-card-") + _message.id);
    // Footer widgets are made for one message, so the old ones are deleted before the actions are
    // asked again.
    qDeleteAll(_footer);
    _footer.clear();
    const CardFooterActions actions = _container.read(cardFooterActionsProvider);
    if (actions) {
        for (const CardFooterAction &action : actions(_message)) {
            QWidget *widget = action.build ? action.build(this) : nullptr;
            if (widget) {
                // A widget that already has a name keeps it; the others are named after their
                // action's key.
                widget->setObjectName(widget->objectName().isEmpty() ? action.key : widget->objectName());
                _footer.append(widget);
                widget->show();
            }
        }
    }
    rebuild();
}

// Has to follow each change of message, answer, ticks or width. It also tells the parent layout
// that the height may have changed.
void PollCardView::rebuild() {
    const NowFn now = _container.read(clockProvider);
    _model = PollCardModel::from(_message, _mine, now ? now() : QDateTime::currentDateTimeUtc());
    if (_model) {
        // A fresh model has no ticks, so the unsent ones are carried over before the layout is
        // built.
        _model->picked = _picked;
        _layout = PollCardLayout::build(*_model, std::max(200, width()), font(), AppLocalizations::of(this),
                                        AppFormats::of(this));
    }
    placeFooter();
    updateGeometry();
    update();
}

// Lays the widgets out from the right edge with a gap of 4. With the slot ending at 400, a widget
// 120 wide covers 281 to 400 and the next one ends at 276; the +1 is there because QRect::right()
// is the last pixel inside.
void PollCardView::placeFooter() {
    const QRect slot = _layout.footerActionRect();
    int right = slot.right();
    for (QWidget *widget : std::as_const(_footer)) {
        // A widget may be up to 8 pixels higher than the slot; being centred, it then stands out
        // evenly above and below.
        const QSize size = widget->sizeHint().boundedTo(QSize(slot.width(), slot.height() + 8));
        widget->setGeometry(right - size.width() + 1, slot.center().y() - size.height() / 2, size.width(), size.height());
        right -= size.width() + 4;
    }
}

QSize PollCardView::sizeHint() const { return QSize(420, heightForWidth(420)); }

// Builds a separate layout, because the parent may ask about widths other than the current one;
// `_layout` stays as it is. Without a model the view takes no height.
int PollCardView::heightForWidth(int width) const {
    if (!_model) {
        return 0;
    }
    return PollCardLayout::build(*_model, width, font(), AppLocalizations::of(this), AppFormats::of(this)).size().height();
}

void PollCardView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Only the width affects wrapping, so a change of height alone keeps the layout.
    if (_model && _layout.width() != width()) {
        rebuild();
    }
}

void PollCardView::paintEvent(QPaintEvent *) {
    if (!_model) {
        return;
    }
    QPainter painter(this);
    _layout.paint(painter, QPoint(0, 0), *_model, *AppTheme::resolve(this), _hovered);
}

void PollCardView::mouseMoveEvent(QMouseEvent *event) {
    std::optional<int> hovered;
    if (_model && !_model->closed) {
        for (int i = 0; i < _model->options.size(); ++i) {
            if (_layout.optionRect(i).contains(event->position().toPoint())) {
                hovered = i;
            }
        }
    }
    setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints only when the pointer enters or leaves an option, not on each move.
    if (hovered != _hovered) {
        _hovered = hovered;
        update();
    }
}

void PollCardView::leaveEvent(QEvent *) {
    _hovered.reset();
    update();
}

// Acts on release of the left button. On a multiple choice a click on an option only toggles its
// tick and sends nothing.
void PollCardView::mouseReleaseEvent(QMouseEvent *event) {
    if (!_model || event->button() != Qt::LeftButton) {
        return;
    }
    const PollCardHit hit = _layout.hitTest(event->position().toPoint(), *_model);
    if (hit.kind == PollCardHit::Kind::option) {
        if (_model->multiple) {
            if (_picked.contains(hit.optionId)) {
                _picked.remove(hit.optionId);
            } else {
                _picked.insert(hit.optionId);
            }
            rebuild();
        } else {
            send({hit.optionId});
        }
    } else if (hit.kind == PollCardHit::Kind::submit) {
        // `_picked` is an unordered set, so the ids are gathered in the card's option order.
        QList<QString> ids;
        for (const PollCardOption &option : _model->options) {
            if (_picked.contains(option.id)) {
                ids.append(option.id);
            }
        }
        // The ids are already copied, so the ticks can go now; the rebuild after sending clears
        // them from the model and turns the submit button back to its disabled look.
        _picked.clear();
        send(ids);
        rebuild();
    }
}

// Starts the answer and returns at once; the outcome arrives through `answered`. Without an
// interaction or a model nothing is sent and no signal follows.
void PollCardView::send(QList<QString> optionIds) {
    std::shared_ptr<CardInteraction> interaction = _container.read(cardInteractionProvider);
    if (!interaction || !_model) {
        return;
    }
    // The message id is copied, so the answer stays with this poll even if the view is given
    // another message meanwhile.
    auto responding = respondTo(QPointer<PollCardView>(this), interaction, pollAnswer(*_model, optionIds), _message.id);
    Q_UNUSED(responding);
}

}  // namespace vantery::polls
