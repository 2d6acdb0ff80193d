/*
 * Decides what a message's card becomes in the timeline and how much room it takes there. For each
 * message the facts about its app and viewer are gathered, a route is chosen, and a row content of
 * fixed size is returned; the row later asks that content for the real widget. Heights are kept by
 * message and width, and live views are remembered so that they can be fed new inputs and asked
 * for their height. When a view rebuilds to another height, or the data behind the routes changes,
 * the changed signal asks for a new layout. An id in that signal means one row, an empty string
 * means no particular one.
 */
#include "vantery/features/cards/presentation/card_slot_rows.h"

#include <QtGui/QPainter>

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using timeline::RowContentPart;
using timeline::RowWidgetSlot;

// The tests run from strongest to weakest and the first match decides. The agent output is written
// only on the agent route and the shown card only on the generic one; both pointers may be null.
CardSlotRoute cardSlotRoute(const Message &message, const CardSlotFacts &facts,
                            std::shared_ptr<const InteractiveCard> *shown, AgentCardInputs *agent) {
    if (message.deletedAt) return CardSlotRoute::none;
    if (message.card.kind() == MessageCard::Kind::unsupported) {
        const std::optional<CardUnsupportedReason> reason = message.card.reason();
        // The notice is kept for the two reasons that point to content this build does not know. A
        // card unsupported for another reason shows nothing here.
        const bool update = reason == CardUnsupportedReason::newerVersion || reason == CardUnsupportedReason::unknownElement;
        return update ? CardSlotRoute::updateNotice : CardSlotRoute::none;
    }
    const InteractiveCard *card = message.card.card();
    if (!card) return CardSlotRoute::none;
    // A poll that carries an app id does not take the poll route and is judged further down like
    // other cards.
    if (card->source() == CardSource::poll && !message.appId) return CardSlotRoute::poll;
    // The agent test needs the texts, so facts without them skip it and an agent's card falls
    // through to the routes below.
    if (facts.texts) {
        AgentCardRoute route = agentCardRouteOf(message, facts.agent, *facts.texts, facts.now);
        if (route.view) {
            if (agent) *agent = std::move(*route.view);
            return CardSlotRoute::agent;
        }
    }
    if (facts.feedback == FeedbackCardRoute::feedback) return CardSlotRoute::feedback;
    // The cuts below work on a copy, as the message's own card is const and may be shared. At most
    // one cut applies, and the feedback verdict is looked at first.
    InteractiveCard copy = *card;
    if (facts.feedback == FeedbackCardRoute::fallback) {
        copy = card->withOnlyFeedbackActions();
    } else if (facts.feedback == FeedbackCardRoute::lookalike) {
        copy = card->withoutFeedbackActions();
    } else if (message.agentSessionId) {
        // Agent cards answer only through their own views, which check who the agent serves;
        // until one takes the card, nobody answers it here.
        copy = card->withoutAgentActions();
    } else if (card->source() == CardSource::agentPlan) {
        copy = card->withoutAgentPlanActions();
    } else if (card->source() == CardSource::agentApproval || card->source() == CardSource::agentHandoff) {
        copy = card->withoutAgentActions();
    }
    if (shown) *shown = std::make_shared<const InteractiveCard>(std::move(copy));
    return CardSlotRoute::generic;
}

namespace {

// Builds the key from message, width and content, so an edited card or a resized row misses the
// cache and is measured again. The state's JSON is hashed on top of the card's by passing the
// first hash on as the seed. The counts are mixed in last: 2 inputs and 3 actions give 2 * 31 + 3
// = 65.
QString cacheKey(const InteractiveCardInputs &in, int width) {
    size_t h = jsonHash(in.card->json());
    if (in.state) h = jsonHash(in.state->json, h);
    h ^= size_t(in.card->inputs().size() * 31 + in.card->actions().size());
    return in.messageId + QLatin1Char('/') + QString::number(width) + QLatin1Char('/') + QString::number(h);
}

// A view that is gone leaves a null entry, dropped here. Watching `destroyed` instead would read
// the pointer while the widget is half destroyed (a downcast of what is no longer the view).
template <typename View>
void dropGoneCardViews(QHash<QString, QPointer<View>> &views) {
    // Erasing already returns the next entry, so the loop advances by itself only when it keeps
    // one.
    for (auto it = views.begin(); it != views.end();) {
        it = it->isNull() ? views.erase(it) : std::next(it);
    }
}

}  // namespace

// The card's place in its row; the view itself is a widget over it while the row is on screen.
class CardSlotContent final : public timeline::RowContent {
public:
    CardSlotContent(CardSlotRows *source, InteractiveCardInputs inputs, QSizeF size)
        : _source(source), _inputs(std::move(inputs)), _size(size) {}
    timeline::RowContentPlace place() const override { return timeline::RowContentPlace::inBubble; }
    bool replacesBody() const override { return true; }
    QSizeF size() const override { return _size; }
    // Describes the widget to be made and does not make it. The callback owns copies of what it
    // needs, because it may run after this content has been replaced by a newer layout.
    std::vector<RowWidgetSlot> widgetSlots() const override {
        RowWidgetSlot slot;
        slot.key = QStringLiteral("card-") + _inputs.messageId;
        slot.kind = QStringLiteral("interactive-card");
        slot.rect = QRectF(QPointF(), _size);
        // The view is built for one message and wired to its id, so it must not be handed to
        // another row.
        slot.reusable = false;
        QPointer<CardSlotRows> source(_source);
        const InteractiveCardInputs inputs = _inputs;
        const int width = int(_size.width());
        slot.make = [source, inputs, width](QWidget *parent) -> QWidget * {
            // The rows object may be gone by the time the row asks; the guarded pointer then
            // yields no widget.
            return source ? source->makeView(inputs, parent, width) : nullptr;
        };
        return {slot};
    }
    void paint(QPainter &, const QRectF &, const timeline::RowContentPaint &) const override {}
    void activate(const QString &, QWidget *) override {}
    // A card without a header has no title to read out and gives an empty text.
    QString accessibleText() const override {
        return _inputs.card && _inputs.card->header() ? _inputs.card->header()->title : QString();
    }

private:
    QPointer<CardSlotRows> _source;
    InteractiveCardInputs _inputs;
    QSizeF _size;
};

// An agent card's place in its row.
class AgentCardSlotContent final : public timeline::RowContent {
public:
    AgentCardSlotContent(CardSlotRows *source, AgentCardInputs inputs, QSizeF size)
        : _source(source), _inputs(std::move(inputs)), _size(size) {}
    timeline::RowContentPlace place() const override { return timeline::RowContentPlace::inBubble; }
    bool replacesBody() const override { return true; }
    QSizeF size() const override { return _size; }
    // Works like the generic card's slot but goes through makeAgentView. The key has the same form
    // for both, while the kind tells the two sorts of view apart.
    std::vector<RowWidgetSlot> widgetSlots() const override {
        RowWidgetSlot slot;
        slot.key = QStringLiteral("card-") + _inputs.messageId;
        slot.kind = QStringLiteral("agent-card");
        slot.rect = QRectF(QPointF(), _size);
        slot.reusable = false;
        QPointer<CardSlotRows> source(_source);
        const AgentCardInputs inputs = _inputs;
        const int width = int(_size.width());
        slot.make = [source, inputs, width](QWidget *parent) -> QWidget * {
            return source ? source->makeAgentView(inputs, parent, width) : nullptr;
        };
        return {slot};
    }
    void paint(QPainter &, const QRectF &, const timeline::RowContentPaint &) const override {}
    void activate(const QString &, QWidget *) override {}
    QString accessibleText() const override {
        return _inputs.card && _inputs.card->header() ? _inputs.card->header()->title : QString();
    }

private:
    QPointer<CardSlotRows> _source;
    AgentCardInputs _inputs;
    QSizeF _size;
};

// "Update Vantery to see this card", painted.
class CardUpdateNoticeContent final : public timeline::RowContent {
public:
    // The theme is kept as a bare pointer and must outlive this content.
    CardUpdateNoticeContent(QString text, QFont font, const Theme *theme, qreal width)
        : _text(std::move(text)), _font(std::move(font)), _theme(theme) {
        const QFontMetricsF m(_font);
        _width = std::min<qreal>(width, kCardMaxWidth);
        // The 32 and 24 are the side and top insets that paint uses, 16 and 12 on each side, so
        // the two places must change together. A text that wraps to 40 pixels gives a height of
        // 64.
        _height = m.boundingRect(QRectF(0, 0, _width - 32, 1000), Qt::TextWordWrap, _text).height() + 24;
    }
    QSizeF size() const override { return {_width, _height}; }
    std::vector<RowContentPart> parts() const override {
        return {RowContentPart{QStringLiteral("card-update-notice"), QRectF(QPointF(), size()), false, _text}};
    }
    void paint(QPainter &p, const QRectF &box, const timeline::RowContentPaint &) const override {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // Without a theme the notice is still drawn, in fixed greys.
        const QColor edge = _theme ? QColor(_theme->scheme()[ColorRole::outlineVariant]) : QColor(Qt::gray);
        const QColor text = _theme ? QColor(_theme->scheme()[ColorRole::onSurfaceVariant]) : QColor(Qt::darkGray);
        p.setPen(edge);
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the one-pixel outline on the pixel grid and keeps it inside
        // the box.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.setPen(text);
        p.setFont(_font);
        p.drawText(box.adjusted(16, 12, -16, -12), Qt::TextWordWrap | Qt::AlignVCenter, _text);
        p.restore();
    }
    void activate(const QString &, QWidget *) override {}
    QString accessibleText() const override { return _text; }

private:
    QString _text;
    QFont _font;
    const Theme *_theme;
    qreal _width = 0, _height = 0;
};

CardSlotRows::CardSlotRows(ProviderContainer &container) : _container(container) {
    auto again = [this](const auto &) {
        // The app directory, feedback route and user are not part of the height keys, so a change
        // in them would leave stale heights behind. All are dropped before the signal asks for a
        // new layout.
        _heights.clear();
        Q_EMIT changed(QString());
    };
    _subs.push_back(_container.listen<AppDirectory>(appsProvider, again));
    _subs.push_back(_container.listen<FeedbackCardRouter>(feedbackCardRouteProvider, again));
    _subs.push_back(_container.listen<std::optional<QString>>(currentUserIdProvider, again));
    _subs.push_back(_container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider, [this](const auto &) { watchConversations(); }));
    // The remembered list and apps belong to the organization being left and must not vouch for
    // cards of the next one. Clearing the text of direct conversations also makes the next loaded
    // list count as a change, since that text starts with "loaded" and so is not empty.
    _subs.push_back(_container.listen<std::optional<QString>>(currentOrgIdProvider, [this](const auto &) {
        _lastConversations.reset();
        _lastApps = AppDirectory();
        _agentDms.clear();
    }));
    // Attaches to a list that may exist already; the listener above handles a later replacement.
    watchConversations();
}

void CardSlotRows::watchConversations() {
    std::shared_ptr<conversations::ConversationListController> list;
    try {
        // A read that throws counts as having no list, which also detaches from the former one.
        list = _container.read(conversations::conversationListProvider);
    } catch (...) {
    }
    // The same controller again is left alone, as a second connection would run the handler twice
    // per change.
    if (_conversations == list.get()) return;
    if (_conversations) _conversations->disconnect(this);
    _conversations = list.get();
    if (!list) return;
    // Only what the trust test reads lays the cards out again: whether the list is loaded and
    // which conversations are agents' direct ones.
    connect(list.get(), &ControllerBase::changed, this, [this, weak = std::weak_ptr(list)] {
        const std::shared_ptr<conversations::ConversationListController> l = weak.lock();
        if (!l) return;
        if (!l->state().value) return;
        // A text stands for what matters in the list, for example "loaded c1=a7" for one agent
        // conversation. The first word tells a loaded list without agents from one not loaded yet,
        // and new messages in the list leave the text as it was.
        QString dms = QStringLiteral("loaded");
        if (l->state().value && *l->state().value) {
            for (const conversations::ConversationSummary &c : (*l->state().value)->dms)
                if (c.conversation.agentAppId) dms += QLatin1Char(' ') + c.id() + QLatin1Char('=') + *c.conversation.agentAppId;
        }
        if (dms == _agentDms) return;
        _agentDms = dms;
        _heights.clear();
        Q_EMIT changed(QString());
    });
}

CardSlotFacts CardSlotRows::factsFor(const Message &message) {
    CardSlotFacts facts;
    if (const FeedbackCardRouter route = _container.read(feedbackCardRouteProvider)) facts.feedback = route(message);
    // The rest is needed only to judge an agent's card, so other messages leave with just the
    // feedback verdict and without a time.
    if (!message.appId || !message.agentSessionId) return facts;
    facts.agent.me = _container.read(currentUserIdProvider);
    try {
        _lastApps = _container.read(appsProvider);
    } catch (...) {
        // The directory is being read again: the last one holds meanwhile.
    }
    facts.agent.apps = _lastApps;
    try {
        if (auto list = _container.read(conversations::conversationListProvider); list && list->state().value)
            _lastConversations = *list->state().value;
    } catch (...) {
    }
    // A list built again starts empty until its first rows: the cards keep the last loaded one
    // meanwhile instead of turning untrusted for a moment.
    facts.agent.conversations = _lastConversations;
    // Members are filled in only once their list has loaded; until then the field keeps its
    // default.
    if (const std::optional<QString> org = _container.read(currentOrgIdProvider)) {
        if (auto controller = _container.read(orgMembersProvider(*org)); controller && controller->state().value)
            facts.agent.members = *controller->state().value;
    }
    const NowFn clock = _container.read(clockProvider);
    // The app's clock goes first, so that time can be replaced from outside; the system's UTC time
    // is the fallback.
    facts.now = clock ? clock() : QDateTime::currentDateTimeUtc();
    return facts;
}

AgentCardView *CardSlotRows::makeAgentView(const AgentCardInputs &inputs, QWidget *parent, int width) {
    // The slot captured its inputs when the row was laid out. Newer ones recorded since then win,
    // or a view made late would show an old card.
    const AgentCardInputs latest = _agentLatest.value(inputs.messageId, inputs);
    AgentCardView *view = makeAgentCardView(_container, latest, parent, width);
    const QString id = inputs.messageId;
    dropGoneCardViews(_agentViews);
    _agentViews.insert(id, view);
    connect(view, &AgentCardView::rebuilt, this, [this, view, id] {
        // Another view may have taken this message's place while the old one still exists. Only
        // the registered view may report a height.
        if (_agentViews.value(id) != view) return;
        const int w = std::max(view->width(), 1);
        const QString key = QStringLiteral("agent/") + id + QLatin1Char('/') + QString::number(w);
        const int h = view->heightForWidth(w);
        // -1 stands for "no height yet" and differs from a real one. An unchanged height sends
        // nothing: contentsFor passes inputs to the live view on each layout, and answering each
        // rebuild with a signal could go round without end.
        if (_heights.value(key, -1) != h) {
            _heights.insert(key, h);
            Q_EMIT changed(id);
        }
    });
    return view;
}

int CardSlotRows::agentHeightOf(const AgentCardInputs &inputs, int width) {
    // A live view knows its height (its details, answers and drafts change it); a card not yet
    // placed is measured once.
    const QString key = QStringLiteral("agent/") + inputs.messageId + QLatin1Char('/') + QString::number(width);
    // The live view comes before the cache here because this key holds no content, only id and
    // width. Its answer also refreshes the cache for when the view is gone.
    if (AgentCardView *live = _agentViews.value(inputs.messageId)) {
        const int h = live->heightForWidth(width);
        _heights.insert(key, h);
        return h;
    }
    if (const auto it = _heights.constFind(key); it != _heights.constEnd()) return *it;
    // A throwaway view without a parent, built only to be measured and deleted on return.
    std::unique_ptr<AgentCardView> measure(makeAgentCardView(_container, inputs, nullptr, width));
    const int h = measure->heightForWidth(width);
    _heights.insert(key, h);
    return h;
}

// The views belong to their rows and can outlive this object. Its maps are destroyed before the
// QObject base drops the connections, so a rebuild reported in between would reach maps that no
// longer exist.
CardSlotRows::~CardSlotRows() {
    for (const QPointer<InteractiveCardView> &v : std::as_const(_views)) {
        if (v) v->disconnect(this);
    }
    for (const QPointer<AgentCardView> &v : std::as_const(_agentViews)) {
        if (v) v->disconnect(this);
    }
}

InteractiveCardInputs CardSlotRows::inputsFor(const Message &message, std::shared_ptr<const InteractiveCard> shown) {
    InteractiveCardInputs in;
    in.messageId = message.id;
    in.card = std::move(shown);
    in.state = message.cardState;
    in.appId = message.appId;
    AppDirectory apps;
    try {
        // Unlike factsFor, a failed read leaves an empty directory here, so the app is worked out
        // from the message alone.
        apps = _container.read(appsProvider);
    } catch (...) {
    }
    in.app = cardAppOf(message, apps);
    if (const CardFooterActions actions = _container.read(cardFooterActionsProvider)) in.footerActions = actions(message);
    // Only a card on the feedback fallback gets its own action runner; for others the callback
    // stays null. The lambda turns the arguments round, as the runner takes the host first.
    if (const FeedbackCardRouter route = _container.read(feedbackCardRouteProvider);
        route && route(message) == FeedbackCardRoute::fallback) {
        if (const FeedbackCardActionRunner run = _container.read(feedbackCardActionProvider)) {
            in.runAction = [run](const QString &action, QWidget *host) { run(host, action); };
        }
    }
    return in;
}

InteractiveCardView *CardSlotRows::makeView(const InteractiveCardInputs &inputs, QWidget *parent, int width) {
    // Prefers the inputs contentsFor recorded last over those captured with the slot.
    const InteractiveCardInputs latest = _latest.value(inputs.messageId, inputs);
    auto *view = new InteractiveCardView(_container, latest, parent, width);
    const QString id = inputs.messageId;
    dropGoneCardViews(_views);
    _views.insert(id, view);
    connect(view, &InteractiveCardView::rebuilt, this, [this, view, id] {
        if (_views.value(id) != view) return;
        // A new height (an error line, a note, results) lays the row out again.
        const int w = std::max(view->width(), 1);
        // The key is taken from the view's present inputs, since setInputs may have changed them
        // after this connection was made. It has to equal the key heightOf builds, or the next
        // layout would miss this height.
        const QString key = cacheKey(view->inputs(), w);
        const int h = view->heightForWidth(w);
        if (_heights.value(key, -1) != h) {
            _heights.insert(key, h);
            Q_EMIT changed(id);
        }
    });
    return view;
}

int CardSlotRows::heightOf(const InteractiveCardInputs &inputs, int width) {
    const QString key = cacheKey(inputs, width);
    // The cache can be asked first because its key covers the content. On a miss a live view is
    // measured in place, which spares building a second one.
    if (const auto it = _heights.constFind(key); it != _heights.constEnd()) return *it;
    int h = 0;
    if (InteractiveCardView *live = _views.value(inputs.messageId)) {
        h = live->heightForWidth(width);
    } else {
        InteractiveCardView measure(_container, inputs, nullptr, width);
        h = measure.heightForWidth(width);
    }
    _heights.insert(key, h);
    return h;
}

// Runs once per layout of a message: facts, route, inputs, live view, height, content. The newest
// inputs are recorded before the content is returned, so a view made from its slot finds them.
std::vector<std::shared_ptr<timeline::RowContent>> CardSlotRows::contentsFor(const Message &message, qreal width,
                                                                           const timeline::RowContentEnv &env) {
    if (!env.formats) return {};
    CardSlotFacts facts = factsFor(message);
    facts.texts = &env.formats->l10n();
    std::shared_ptr<const InteractiveCard> shown;
    AgentCardInputs agent;
    // A bubble width of zero or less means none was given. With a row of 600 and a bubble of 420
    // the card gets 420.
    const qreal available = env.bubbleWidth > 0 ? std::min(env.bubbleWidth, width) : width;
    switch (cardSlotRoute(message, facts, &shown, &agent)) {
        case CardSlotRoute::updateNotice:
            return {std::make_shared<CardUpdateNoticeContent>(env.formats->l10n().appsCardUpdate(), env.font, env.theme,
                                                              available)};
        case CardSlotRoute::generic: break;
        case CardSlotRoute::agent: {
            // The lower bound is applied last and so wins: 150 available pixels still give a card
            // 200 wide.
            const int cardWidth = std::max(200, std::min(int(available), kCardMaxWidth));
            _agentLatest.insert(message.id, agent);
            if (AgentCardView *live = _agentViews.value(message.id)) {
                // A live view takes new inputs only of its own kind; with another kind it keeps
                // what it has.
                if (live->inputs().kind == agent.kind) live->setInputs(agent);
            }
            // Measured after the live view got its inputs, so the height belongs to the new
            // content, and before the inputs are moved into the slot.
            const int height = agentHeightOf(agent, cardWidth);
            return {std::make_shared<AgentCardSlotContent>(this, std::move(agent), QSizeF(cardWidth, height))};
        }
        // Polls, feedback cards and messages without a card to show get no content from this
        // source.
        default: return {};
    }
    InteractiveCardInputs inputs = inputsFor(message, std::move(shown));
    const int cardWidth = std::max(200, std::min(int(available), kCardMaxWidth));
    _latest.insert(message.id, inputs);
    if (InteractiveCardView *live = _views.value(message.id)) {
        const InteractiveCardInputs &was = live->inputs();
        // The cards are compared by content because cardSlotRoute makes a new copy on each call,
        // so their pointers would differ each time and the view would be given its inputs again on
        // every layout.
        if (!jsonEquals(was.card->json(), inputs.card->json()) || was.state != inputs.state || was.app != inputs.app) {
            live->setInputs(inputs);
        }
    }
    const int height = heightOf(inputs, cardWidth);
    return {std::make_shared<CardSlotContent>(this, std::move(inputs), QSizeF(cardWidth, height))};
}

}  // namespace vantery
