/*
 * Puts a poll card inside a row of the message list. contentsFor builds a snapshot for each layout
 * from the message, the member's stored answer and the ticks not sent yet, and files the same
 * snapshot in _stops so that focus stops can be served by message id alone. A press on the painted
 * card or on a stop ends in press, which flips a tick or goes on to vote, and vote hands the
 * answer to sendVote. Nothing here repaints a row itself: a state change emits changed, and the
 * next contentsFor reads the new state.
 */
#include "vantery/features/polls/presentation/poll_row_content.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/cards/application/card_interaction.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/polls/presentation/close_poll.h"
#include "vantery/features/polls/domain/poll_rules.h"
#include "vantery/features/polls/presentation/poll_card.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::polls {

using timeline::RowContentPart;
using timeline::RowWidgetSlot;

namespace {

// Upper bound of the card's width in contentsFor; a narrower bubble or row lowers it, down to a
// floor of 200.
constexpr int kCardMaxWidth = 420;
const QString kCloseKind = QStringLiteral("poll-close");

// Runs on after vote has returned, so everything it needs is taken by value: the shared pointer
// keeps the interaction alive over the wait, and the QPointer tells whether the widget that was
// pressed still exists. Nobody awaits the task, so a failure has to end here: it is logged in any
// case, and shown as a toast only while the host lives.
QCoro::Task<void> sendVote(QPointer<QWidget> host, std::shared_ptr<CardInteraction> interaction, QJsonObject answer,
                           QString messageId) {
    try {
        auto responding = interaction->respond(answer, messageId, std::nullopt);
        co_await std::move(responding);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logSafe(QStringLiteral("polls: answering a poll"), error);
        if (host) {
            if (const std::optional<Toaster> toaster = Toaster::maybeOf(host)) toaster->showError(error);
        }
    }
}

// A keyboard and screen-reader stop over one painted option (or the vote button): the pointer
// goes through to the painted card, Tab, Space and a reader's press come here. Pooled: bound
// to the option it now stands over.
class PollOptionButton final : public QAbstractButton {
public:
    explicit PollOptionButton(QWidget *parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::TabFocus);
        // Without this the button would lie over the painted card and take its clicks and hover.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        connect(this, &QAbstractButton::clicked, this, [this] {
            // The callback is empty until bind has run, as a pooled button is made before it is
            // bound to an option.
            if (_press) _press(this);
        });
    }
    // Bound to a stop: its name and state follow the card's (looked up again each time the card
    // is laid out), and a press runs `press`. The widget keeps its focus across new layouts.
    void bind(PollRowContents *source, const QString &messageId, const QString &key,
              std::function<void(QWidget *)> press) {
        // A pooled button may still follow the option it stood over before; without this cut the
        // old card's layouts would go on renaming it. On the first bind the connection is empty
        // and this does nothing.
        disconnect(_refresh);
        _press = std::move(press);
        // The raw source pointer is fine to capture: refresh runs at once below, and afterwards
        // only from a signal of that same source, whose connections end with it.
        const auto refresh = [this, source, messageId, key] {
            const std::optional<std::pair<QString, bool>> look = source->stopLook(messageId, key);
            if (!look) return;
            // Setting an accessible name notifies screen readers even when the text is the same,
            // so an unchanged name is left alone on each new layout.
            if (accessibleName() != look->first) setAccessibleName(look->first);
            setEnabled(look->second);
        };
        _refresh = connect(source, &PollRowContents::stopsLaidOut, this, [refresh, messageId](const QString &id) {
            if (id == messageId) refresh();
        });
        refresh();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!focusRingVisible(this)) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::resolve(this)->color(ColorRole::primary), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

private:
    std::function<void(QWidget *)> _press;
    QMetaObject::Connection _refresh;
};

const QString kOptionKind = QStringLiteral("poll-option");

}  // namespace

// One laid-out card as a snapshot: it owns its model and layout, so painting, parts and widget
// slots agree with each other even after the source's state has moved on. The source is held
// weakly and the theme as a plain pointer; it owns neither.
class PollRowContent final : public timeline::RowContent {
public:
    PollRowContent(PollRowContents *source, Message message, PollCardModel model, PollCardLayout layout,
                   const Theme *theme, std::vector<CardFooterAction> footer)
        : _source(source), _message(std::move(message)), _model(std::move(model)), _layout(std::move(layout)),
          _theme(theme), _footer(std::move(footer)) {}

    // The card shows the question: the fallback text for places without cards is not repeated.
    timeline::RowContentPlace place() const override { return timeline::RowContentPlace::inBubble; }
    bool replacesBody() const override { return true; }
    QSizeF size() const override { return _layout.size(); }

    std::vector<RowContentPart> parts() const override {
        std::vector<RowContentPart> parts;
        parts.push_back(RowContentPart{QStringLiteral("poll-card-") + _message.id, QRectF(QPointF(), size()), false,
                                       _model.question});
        for (int i = 0; i < _model.options.size(); ++i) {
            parts.push_back(RowContentPart{optionKey(_model.options.at(i).id), _layout.optionRect(i), !_model.closed,
                                           _model.options.at(i).label, !_model.closed});
        }
        // The layout decides whether there is a vote button; a null rectangle means the card has
        // none. While nothing is ticked the part stays in the list with its last flag off.
        if (!_layout.submitRect().isNull()) {
            parts.push_back(RowContentPart{submitKey(), _layout.submitRect(), true, QString(), !_model.picked.isEmpty()});
        }
        return parts;
    }

    std::vector<RowWidgetSlot> widgetSlots() const override {
        std::vector<RowWidgetSlot> slots;
        // A closed poll takes no presses, so it gets no focus stops; its footer slots below are
        // still made.
        if (!_model.closed && _source) {
            QPointer<PollRowContents> source(_source.data());
            const auto stop = [&](const QString &key, const QRectF &rect) {
                RowWidgetSlot slot;
                slot.key = key + QStringLiteral("-stop");
                slot.kind = kOptionKind;
                slot.rect = rect;
                slot.make = [](QWidget *parent) -> QWidget * { return new PollOptionButton(parent); };
                const QString messageId = _message.id;
                // Captures values and a weak source, not this content: the callbacks may be run
                // after the content was replaced by a newer layout.
                slot.bind = [source, messageId, key](QWidget *widget) {
                    auto *button = dynamic_cast<PollOptionButton *>(widget);
                    if (!button || !source) return;
                    button->bind(source.data(), messageId, key, [source, messageId, key](QWidget *host) {
                        // Looks the card up by id at the time of the press, so a stop bound under
                        // an earlier layout acts on the latest one.
                        if (source) source->pressStop(messageId, key, host);
                    });
                };
                slots.push_back(std::move(slot));
            };
            for (int i = 0; i < _model.options.size(); ++i) stop(optionKey(_model.options.at(i).id), _layout.optionRect(i));
            if (!_layout.submitRect().isNull()) stop(submitKey(), _layout.submitRect());
        }
        const QRect area = _layout.footerActionRect();
        // Footer buttons are placed from the right edge leftwards, 4 apart. QRect::right() is the
        // last column inside, hence the + 1: an area at 300 of width 32 gives right = 332, so the
        // first button starts at 300, right becomes 296 and the second starts at 264.
        int right = area.right() + 1;
        for (const CardFooterAction &action : _footer) {
            RowWidgetSlot slot;
            slot.key = action.key;
            slot.rect = QRectF(right - area.width(), area.top(), area.width(), area.height());
            right -= area.width() + 4;
            if (action.key.startsWith(kCloseKind + QLatin1Char('-')) && _source) {
                // One kind of close button serves every poll: pooled and pointed at the message.
                ProviderContainer *container = &_source->_container;
                const Message message = _message;
                slot.kind = kCloseKind;
                slot.make = [container, message](QWidget *parent) -> QWidget * {
                    return new ClosePollButton(*container, message, parent);
                };
                // The key differs from poll to poll while the kind is shared, so a button built
                // for one message can turn up over another; bind has to point it at this one or it
                // would act on the old poll.
                slot.bind = [message](QWidget *widget) {
                    if (auto *button = qobject_cast<ClosePollButton *>(widget)) button->setMessage(message);
                };
            } else {
                slot.kind = action.key;
                slot.make = action.build;
            }
            slots.push_back(std::move(slot));
        }
        return slots;
    }

    void paint(QPainter &painter, const QRectF &box, const timeline::RowContentPaint &state) const override {
        if (!_theme) return;
        // The list reports hover as a part key while the layout paints by index, so the key is
        // matched back to its option. Hovering the vote button or the card itself matches none and
        // leaves it unset.
        std::optional<int> hovered;
        for (int i = 0; i < _model.options.size(); ++i) {
            if (state.hoverKey == optionKey(_model.options.at(i).id)) hovered = i;
        }
        _layout.paint(painter, box.topLeft().toPoint(), _model, *_theme, hovered);
    }

    void activate(const QString &key, QWidget *host) override {
        if (_source) _source->press(_message, _model, key, host);
    }

    QString accessibleText() const override { return _model.question; }


private:
    // This key format is also built by hand in contentsFor and taken apart in press. All three
    // places have to change together, or stops lose their names and presses match nothing.
    QString optionKey(const QString &optionId) const {
        return QStringLiteral("poll-option-") + _message.id + QLatin1Char('-') + optionId;
    }
    QString submitKey() const { return QStringLiteral("poll-submit-") + _message.id; }

    QPointer<PollRowContents> _source;
    Message _message;
    PollCardModel _model;
    PollCardLayout _layout;
    const Theme *_theme;
    std::vector<CardFooterAction> _footer;
};

PollRowContents::PollRowContents(ProviderContainer &container) : _container(container) {
    // Answers belong to one user within one org, so a change of either id starts the watch afresh.
    auto again = [this](const auto &) { rewatch(); };
    _subs.push_back(_container.listen<std::optional<QString>>(currentOrgIdProvider, again));
    _subs.push_back(_container.listen<std::optional<QString>>(currentUserIdProvider, again));
    rewatch();
}

PollRowContents::~PollRowContents() = default;

// Drops the old watch before anything else: destroying the live value ends its connection, so a
// late update for the previous user or org cannot land in _answers. Without an org, a user or a
// database the answers stay empty, and changed is emitted all the same because earlier cards may
// have shown a vote.
void PollRowContents::rewatch() {
    _mine.reset();
    _answers.clear();
    const std::optional<QString> org = _container.read(currentOrgIdProvider);
    const std::optional<QString> user = _container.read(currentUserIdProvider);
    if (org && user) {
        if (std::shared_ptr<local_db::OrgDatabase> db = _container.read(local_db::orgDbProvider(*org))) {
            _mine = watchMyPollAnswers(*db, *user);
            MyPollAnswersValue *value = _mine.get();
            // Compares the new answers with the held ones so that only rows whose answer differs
            // are announced. With A and B held, and A unchanged, B altered and C new in the
            // update, just B and C are emitted.
            connect(value, &messages::LiveValueBase::valueChanged, this, [this, value] {
                const QHash<QString, MyPollAnswer> next = value->value();
                QSet<QString> touched;
                for (auto it = next.constBegin(); it != next.constEnd(); ++it) {
                    // value() gives a default answer for a missing key, so the contains test is
                    // what catches a new answer that happens to equal the default.
                    if (_answers.value(it.key()) != *it || !_answers.contains(it.key())) touched.insert(it.key());
                }
                for (auto it = _answers.constBegin(); it != _answers.constEnd(); ++it) {
                    if (!next.contains(it.key())) touched.insert(it.key());
                }
                // Stored before the signals go out, because a listener may ask for the row at once
                // and contentsFor reads _answers.
                _answers = next;
                for (const QString &id : std::as_const(touched)) Q_EMIT changed(id);
            });
            if (value->hasValue()) _answers = value->value();
        }
    }
    Q_EMIT changed(QString());
}

std::vector<std::shared_ptr<timeline::RowContent>> PollRowContents::contentsFor(const Message &message, qreal width,
                                                                              const timeline::RowContentEnv &env) {
    if (message.deletedAt || !message.card.card() || !env.formats) return {};
    const NowFn now = _container.read(clockProvider);
    std::optional<MyPollAnswer> mine;
    if (const auto it = _answers.constFind(message.id); it != _answers.constEnd()) mine = *it;
    std::optional<PollCardModel> model =
        PollCardModel::from(message, mine, now ? now() : QDateTime::currentDateTimeUtc());
    if (!model) return {};
    model->picked = _picked.value(message.id);
    const qreal available = env.bubbleWidth > 0 ? std::min(env.bubbleWidth, width) : width;
    // A bubble width of 0 or less counts as not given and the row width is used. With a bubble of
    // 600 and a row of 500 the card is capped at 420; with a row of 150 the floor wins and the
    // card is 200 wide, more than the row.
    const int cardWidth = std::max(200, std::min(int(available), kCardMaxWidth));
    PollCardLayout layout = PollCardLayout::build(*model, cardWidth, env.font, env.formats->l10n(), *env.formats);
    std::vector<CardFooterAction> footer;
    if (const CardFooterActions actions = _container.read(cardFooterActionsProvider)) footer = actions(message);
    const AppLocalizations &t = env.formats->l10n();
    QStringList names;
    for (const PollCardOption &option : model->options) {
        const bool mine = model->mine && model->mine->options.contains(option.id);
        QString name = option.label;
        // Counts are spoken only when the card shows results too, and the respondents test keeps
        // the division below from dividing by zero. 2 votes from 3 respondents read as 67 percent;
        // where several choices are allowed the shares can add up to more than 100.
        if (model->resultsShown && model->respondents > 0) {
            name = t.pollsResultBar(option.label, int(option.count),
                                    env.formats->number(qRound(100.0 * double(option.count) / double(model->respondents))));
        }
        if (mine) name += QStringLiteral(", ") + t.pollsYourVote();
        else if (model->picked.contains(option.id)) name += QStringLiteral(", ") + t.workFilterChecked();
        // Heard as written: no direction controls in what a reader is given.
        names << accessibleText(name);
    }
    Stops &stops = _stops[message.id];
    // Has to come before the model is moved into the content below. The copy is shared and
    // constant, so a press in progress can hold on to it while a later layout puts another in its
    // place.
    stops.model = std::make_shared<const PollCardModel>(*model);
    stops.looks.clear();
    const QString prefix = QStringLiteral("poll-option-") + message.id + QLatin1Char('-');
    for (int i = 0; i < model->options.size(); ++i) stops.looks.insert(prefix + model->options.at(i).id, {names.value(i), true});
    stops.looks.insert(QStringLiteral("poll-submit-") + message.id, {t.pollsBannerVote(), !model->picked.isEmpty()});
    auto content = std::make_shared<PollRowContent>(this, message, std::move(*model), std::move(layout), env.theme,
                                                    std::move(footer));
    // The stops placed over the card take their new names once the list has its new layout.
    QMetaObject::invokeMethod(
        this, [this, id = message.id] { Q_EMIT stopsLaidOut(id); }, Qt::QueuedConnection);
    return {content};
}

void PollRowContents::addPermissions(const Message &message, timeline::MessagePermissions &p) const {
    const NowFn now = _container.read(clockProvider);
    p.canClosePoll = canClosePoll(message, _container.read(currentUserIdProvider),
                                  now ? now() : QDateTime::currentDateTimeUtc());
}

bool PollRowContents::runAction(const Message &message, const timeline::MessageAction &action, QWidget *host) {
    if (action.kind != timeline::MessageActionKind::closePoll) return false;
    if (host) {
        auto closing = confirmClosePoll(host, &_container, message);
        Q_UNUSED(closing);
    }
    return true;
}

std::optional<std::pair<QString, bool>> PollRowContents::stopLook(const QString &messageId, const QString &key) const {
    const auto stops = _stops.constFind(messageId);
    if (stops == _stops.constEnd()) return std::nullopt;
    const auto look = stops->looks.constFind(key);
    if (look == stops->looks.constEnd()) return std::nullopt;
    return *look;
}

void PollRowContents::pressStop(const QString &messageId, const QString &key, QWidget *host) {
    const auto stops = _stops.constFind(messageId);
    if (stops == _stops.constEnd() || !stops->model) return;
    Message message;
    // press reads only the id of the message, so a message with nothing else set is enough here.
    // Code added to press that reads other fields would find them empty when the press came from a
    // stop.
    message.id = messageId;
    // Holding the shared pointer matters: press can emit changed, and a layout done in answer to
    // it replaces stops->model while press still reads the model it was given.
    const std::shared_ptr<const PollCardModel> model = stops->model;
    press(message, *model, key, host);
}

void PollRowContents::press(const Message &message, const PollCardModel &model, const QString &key, QWidget *host) {
    if (model.closed) return;
    const QString prefix = QStringLiteral("poll-option-") + message.id + QLatin1Char('-');
    if (key == QStringLiteral("poll-submit-") + message.id) {
        const QSet<QString> picked = _picked.value(message.id);
        QList<QString> ids;
        // Walks the options rather than the ticks: the ids go out in the poll's order, and a tick
        // whose option is no longer in the poll is left out. Options a, b, c with c and a ticked
        // give a, c.
        for (const PollCardOption &option : model.options) {
            if (picked.contains(option.id)) ids.append(option.id);
        }
        if (ids.isEmpty()) return;
        // Cleared before vote emits changed, so a layout that follows no longer shows these as
        // waiting ticks.
        _picked.remove(message.id);
        vote(message.id, model, ids, host);
        return;
    }
    if (!key.startsWith(prefix)) return;
    const QString optionId = key.mid(prefix.size());
    for (const PollCardOption &option : model.options) {
        if (option.id != optionId) continue;
        // With several choices a press only flips a local tick, and the vote button sends them
        // together later; with one choice the press is itself the vote.
        if (model.multiple) {
            QSet<QString> &picked = _picked[message.id];
            if (picked.contains(option.id)) picked.remove(option.id);
            else picked.insert(option.id);
            Q_EMIT changed(message.id);
        } else {
            vote(message.id, model, {option.id}, host);
        }
        return;
    }
}

// Does not put the new choice into _answers: that map is filled only from the watched value, so a
// card shows a vote as the member's own once it has arrived there.
void PollRowContents::vote(const QString &messageId, const PollCardModel &model, QList<QString> optionIds,
                           QWidget *host) {
    std::shared_ptr<CardInteraction> interaction = _container.read(cardInteractionProvider);
    if (!interaction) return;
    Q_EMIT changed(messageId);
    auto sending = sendVote(QPointer<QWidget>(host), interaction, pollAnswer(model, optionIds), messageId);
    Q_UNUSED(sending);
}

}  // namespace vantery::polls
