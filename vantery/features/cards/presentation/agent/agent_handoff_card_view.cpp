// The handoff card: for the owner the request, the sessions that could take the subtask as a
// radio list with their online state, what handing over does, Hand over (confirmed) and Cancel;
// for anybody else the request and targets read-only. Settled, it shows the outcome.

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/application/agents_actions.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/features/cards/presentation/agent/agent_card_views.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/features/cards/presentation/card_links.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// Builds the card on which one agent's session offers a subtask to other sessions, and sends the
// owner's decision. Each build parses the template from the card again and folds it with the live
// sessions, the stored answer and the local flags into one Derived value, from which the request,
// targets, buttons and footer are drawn. A press runs the answering coroutine, which confirms a
// handover, sends the action and reports failure as a toast. Changes to the local flags or to a
// watched session call scheduleRebuild() instead of editing widgets in place. The free functions
// hold the wording for targets and outcomes.
QString agentHandoffTags(const AppFormats &f, const QStringList &tags) {
    QStringList shown;
    for (const QString &tag : tags) shown << isolateAppText(tag, true);
    return f.list(shown);
}

// A target with a label is a concrete session and reads as agent joined with label. Without a
// label only the agent is known, so the needed tags describe it instead; that is why callers must
// pass the needs even when the label usually wins.
QString agentHandoffTargetName(const AppFormats &f, const AgentHandoffTarget &target, const QStringList &needs) {
    if (target.label) return f.l10n().planningJoined(appLabel(target.agent), appLabel(*target.label));
    return f.l10n().agentsHandoffAgentTarget(appLabel(target.agent), agentHandoffTags(f, needs));
}

// Turns a settled outcome into its sentence. The asker is passed in ready made because only the
// withdrawn text uses it and working it out needs the card's inputs. The empty string after the
// switch covers a value outside the listed cases.
QString agentHandoffOutcomeText(const AppFormats &f, const AgentHandoffCardTemplate &templ, AgentHandoffOutcome outcome,
                                const QString &asker) {
    const AppLocalizations &t = f.l10n();
    const QString item = appLabel(templ.item);
    switch (outcome) {
        case AgentHandoffOutcome::applied:
            // Falls back from the most exact source to the least: the chosen target if it can be
            // found in the template, then the bare label stored with the outcome, then a sentence
            // that names nobody.
            if (const AgentHandoffTarget *chosen = templ.chosen()) return t.agentsHandoffApplied(agentHandoffTargetName(f, *chosen, templ.needs));
            if (const std::optional<QString> label = templ.toLabel()) return t.agentsHandoffApplied(appLabel(*label));
            return t.agentsHandoffAppliedSomeone();
        case AgentHandoffOutcome::cancelled: return t.agentsHandoffCancelled();
        case AgentHandoffOutcome::expired: return t.agentsHandoffExpired();
        case AgentHandoffOutcome::stale:
            // The reason is a code, and "no_target" has its own sentence. Any other code is handed
            // to the general stale text, with an empty string standing in when there is no reason.
            if (templ.reason == QLatin1String("no_target")) return t.agentsHandoffStaleNoTarget(item);
            return t.agentsHandoffStale(item, templ.reason.value_or(QString()));
        case AgentHandoffOutcome::withdrawn: return t.agentsHandoffWithdrawn(asker);
        case AgentHandoffOutcome::closed: return t.agentsHandoffClosed();
    }
    return {};
}

namespace {

// Keeps only three pieces of state of its own: which target was picked, whether a send is running
// and whether that send is a handover. Everything else is worked out again from _inputs and the
// sessions at each build, so a new display rule belongs in derive() rather than in another member.
class AgentHandoffCardView final : public AgentCardView {
public:
    AgentHandoffCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width)
        : AgentCardView(container, std::move(inputs), parent, width) {
        // Only the owner is shown online state, so other viewers subscribe to nothing and
        // sessions() stays empty for them.
        if (owner()) watchSessions();
        start();
    }

private:
    // Called from the constructor alone, so the set of watched controllers is fixed for the life
    // of the view. What changes afterwards is the state inside each controller, and that arrives
    // through the changed signal.
    void watchSessions() {
        QList<OrgApp> agentsOfMine;
        // A provider that throws must not stop the card from being built. The list then stays
        // empty, and the targets are drawn without any online state.
        try {
            agentsOfMine = _container.read(agents::myAgentsProvider);
        } catch (...) {
        }
        for (const OrgApp &app : agentsOfMine) {
            std::shared_ptr<agents::AgentSessionsController> c;
            // Caught per agent, so one failing controller leaves the others watched; its pointer
            // stays null and the loop moves on.
            try {
                c = _container.read(agents::agentSessionsProvider(app.id));
            } catch (...) {
            }
            if (!c) continue;
            // The view is the context object, so Qt drops the connection when the view is
            // destroyed and the lambda can't run on a dead card.
            connect(c.get(), &ControllerBase::changed, this, [this] { scheduleRebuild(); });
            // Holding the shared pointer keeps the controller, and with it the signal and the
            // state read by sessions(), alive as long as the view.
            _sessionSources << c;
        }
    }

    // Flattens the sessions of all watched controllers into one table by session id. A controller
    // whose list isn't loaded yet adds nothing, and if an id occurs twice the later controller's
    // entry replaces the earlier one.
    QHash<QString, agents::AgentSession> sessions() const {
        QHash<QString, agents::AgentSession> out;
        for (const auto &c : _sessionSources)
            if (c->state().sessions)
                for (const agents::AgentSession &s : *c->state().sessions) out.insert(s.id, s);
        return out;
    }

    // Empty when the card has no handoff template or holds another alternative of the variant. It
    // returns a fresh copy each time, so pointers to targets are valid only while the caller keeps
    // that copy.
    std::optional<AgentHandoffCardTemplate> templ() const {
        const std::optional<AgentHandoffTemplate> t = agentHandoffTemplateOf(*_inputs.card);
        if (!t || !std::holds_alternative<AgentHandoffCardTemplate>(*t)) return std::nullopt;
        return std::get<AgentHandoffCardTemplate>(*t);
    }

    // An outcome in the template wins over anything local. Otherwise a closed state or a passed
    // deadline counts as expired. The deadline itself is already too late: with closesAt at 12:00
    // the card is open at 11:59 and expired at 12:00. A card without closesAt stays open.
    std::optional<AgentHandoffOutcome> outcome(const AgentHandoffCardTemplate &t) const {
        if (t.outcome) return t.outcome;
        if (_inputs.state && _inputs.state->closedAt) return AgentHandoffOutcome::expired;
        const std::optional<QDateTime> closesAt = _inputs.card->responses().closesAt;
        if (closesAt && *closesAt <= now()) return AgentHandoffOutcome::expired;
        return std::nullopt;
    }

    // Picks the agent's name from the template, then from the app, then a text for an unknown
    // agent. The session part is chosen separately, so a name from the app can be joined with a
    // session label from the template. Without a session the name stands alone.
    QString asker(const AgentHandoffCardTemplate &t) const {
        const AppFormats f = AppFormats::of(this);
        QString name = t.fromAgent ? *t.fromAgent
                       : _inputs.app && _inputs.app->name ? *_inputs.app->name
                                                           : f.l10n().agentsDmUnknownAgent();
        const std::optional<QString> from = t.from ? t.from : _inputs.sessionLabel;
        return from ? f.l10n().planningJoined(appLabel(name), appLabel(*from)) : appLabel(name);
    }

    // A snapshot for one build. The selected pointer refers into the targets of the template given
    // to derive(), so it must not outlive that template or be captured by a callback.
    struct Derived {
        std::optional<AgentHandoffOutcome> outcome;
        std::optional<MyCardAnswer> answer;
        bool answered = false, unavailable = false, locked = false, handing = false;
        std::optional<QString> chosen;
        const AgentHandoffTarget *selected = nullptr;
    };

    // The single place where outcome, stored answer and local flags are combined, used for both
    // the visible card and its accessible label so that the two agree.
    Derived derive(const AgentHandoffCardTemplate &t, const QHash<QString, agents::AgentSession> &sessions) const {
        Derived d;
        d.outcome = outcome(t);
        // The stored answer is looked up only for the owner of an open card. In every other case
        // it stays empty, which also keeps answered, unavailable and chosen at their defaults.
        if (owner() && !d.outcome) d.answer = mine();
        // A failed or rejected answer doesn't count as given, so the buttons unlock and the owner
        // can try again, for instance with another target.
        d.answered = d.answer && d.answer->status != MyCardAnswerStatus::failed && d.answer->status != MyCardAnswerStatus::rejected;
        d.unavailable = d.answer && d.answer->status == MyCardAnswerStatus::rejected && d.answer->note == QLatin1String("target_unavailable");
        if (d.answered) {
            const QJsonValue a = d.answer->answer.value(QLatin1String("action"));
            if (a.isString()) d.chosen = a.toString();
        }
        d.locked = !d.outcome && (_sending || d.answered);
        // Narrower than locked: a cancel in flight locks the card but isn't a handover. Once the
        // send has ended, a stored action that parses as a target keeps this true until an outcome
        // arrives.
        d.handing = !d.outcome && ((_sending && _sendingHand) || (d.chosen && agentHandoffTargetOf(*d.chosen)));
        const AgentHandoffTarget *preselected = nullptr;
        // Preselects the first online target in list order, or simply the first if none is online.
        // With target 0 offline and 1 and 2 online it picks 1; if the owner has clicked 2, the
        // last loop replaces that with 2.
        for (const AgentHandoffTarget &target : t.targets)
            if (target.sid && sessions.value(*target.sid).online) {
                preselected = &target;
                break;
            }
        if (!preselected && !t.targets.isEmpty()) preselected = &t.targets.first();
        d.selected = preselected;
        for (const AgentHandoffTarget &target : t.targets)
            if (_selected && target.i == *_selected) d.selected = &target;
        return d;
    }

    // Used under the radio list and again in the confirmation, so both describe the same effect.
    // The label test comes first because a target without one is addressed as an agent, whatever
    // its scopes are.
    QString whatHappens(const AgentHandoffCardTemplate &t, const AgentHandoffTarget &target) const {
        const AppFormats f = AppFormats::of(this);
        const QString item = appLabel(t.item), project = appLabel(t.projectKey());
        if (!target.label) return f.l10n().agentsHandoffWhatAgent(appLabel(target.agent), item, project, agentHandoffTags(f, t.needs));
        if (!target.scopes.isEmpty())
            return f.l10n().agentsHandoffWhat(agentHandoffTargetName(f, target, t.needs), item, project, agents::agentScopesText(f, target.scopes));
        return f.l10n().agentsHandoffWhatNoScopes(agentHandoffTargetName(f, target, t.needs), item, project);
    }

    // Handing is tested first because such a card has no outcome yet and would otherwise read as
    // open. For a viewer who isn't the owner the open text relies on ownerName holding a value.
    QString statusText(const AgentHandoffCardTemplate &t, const Derived &d) const {
        const AppFormats f = AppFormats::of(this);
        if (d.handing) return f.l10n().agentsHandoffSending();
        if (!d.outcome) return owner() ? f.l10n().agentsHandoffOpen() : f.l10n().workAgentCardWaitingFor(appLabel(*_inputs.ownerName));
        return agentHandoffOutcomeText(f, t, *d.outcome, asker(t));
    }

    QString title(const AgentHandoffCardTemplate &t) const { return AppLocalizations::of(this).agentsHandoffTitle(appLabel(t.item)); }

    QString accessibleLabel() const override {
        const std::optional<AgentHandoffCardTemplate> t = templ();
        if (!t) return {};
        return AppLocalizations::of(this).cardPairText(title(*t), statusText(*t, derive(*t, sessions())));
    }

    // Forgets the picked target when the updated card no longer lists it, so that derive() goes
    // back to its preselection. The check reads _inputs, not the parameter, and a template that
    // can't be read leaves the pick alone.
    void inputsChanged(const AgentCardInputs &) override {
        const std::optional<AgentHandoffCardTemplate> t = templ();
        if (!_selected || !t) return;
        bool still = false;
        for (const AgentHandoffTarget &target : t->targets) still = still || target.i == *_selected;
        if (!still) _selected.reset();
    }

    // Makes a complete new widget tree at each call. The object names are built from the message
    // id and target numbers, so they stay the same across rebuilds.
    QWidget *build(QWidget *parent, bool narrow, qreal width) override {
        const AppFormats f = AppFormats::of(this);
        const AppLocalizations &t = f.l10n();
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("agent-handoff-card-") + _inputs.messageId);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        const std::optional<AgentHandoffCardTemplate> tp = templ();
        if (!tp) return box;
        const QHash<QString, agents::AgentSession> sess = owner() ? sessions() : QHash<QString, agents::AgentSession>();
        // The selected pointer in this value refers into tp, which lives until build() returns.
        // Callbacks run later and therefore take copies.
        const Derived d = derive(*tp, sess);
        CardHeader header{title(*tp), _inputs.sessionLabel ? std::optional(appLabel(*_inputs.sessionLabel)) : std::nullopt};
        column->addWidget(cardHeaderView(header, std::nullopt, box));
        const QString ask = asker(*tp), parentItem = appLabel(tp->parent), needs = agentHandoffTags(f, tp->needs);
        const std::optional<QString> session = tp->from ? tp->from : _inputs.sessionLabel;
        // The longer sentence names both the tags the asking session has and that session. If
        // either is absent the short form is used, which is also what makes reading the session
        // below valid.
        const bool noHas = tp->has.isEmpty() || !session;
        QString request;
        if (owner()) {
            request = noHas ? t.agentsHandoffAsksNoHas(ask, parentItem, needs)
                            : t.agentsHandoffAsks(ask, parentItem, needs, appLabel(*session), agentHandoffTags(f, tp->has));
        } else {
            const QString who = appLabel(*_inputs.ownerName);
            request = noHas ? t.agentsHandoffAsksForNoHas(ask, parentItem, who, needs)
                            : t.agentsHandoffAsksFor(ask, parentItem, who, needs, appLabel(*session), agentHandoffTags(f, tp->has));
        }
        column->addWidget(text(QStringLiteral("agent-handoff-asks"), request, nullptr, box));
        // Settled cards drop the list, since the footer then tells where the subtask went.
        if (!d.outcome && !tp->targets.isEmpty()) {
            auto *targets = new QWidget(box);
            targets->setObjectName(QStringLiteral("agent-handoff-targets"));
            auto *tc = new QVBoxLayout(targets);
            tc->setContentsMargins(0, 0, 0, 0);
            tc->addWidget(text(QString(), t.agentsHandoffTargetsTitle(), "caption", targets));
            auto *group = new QButtonGroup(targets);
            const bool enabled = owner() && !d.locked;
            for (const AgentHandoffTarget &target : tp->targets) {
                QStringList sub;
                if (!target.caps.isEmpty()) sub << agentHandoffTags(f, target.caps);
                // A target without a session id, or whose session isn't loaded, gets neither a
                // mark nor a last seen line. Unknown is kept apart from offline this way.
                const bool known = target.sid && sess.contains(*target.sid);
                if (owner() && known) {
                    const agents::AgentSession &s = sess.value(*target.sid);
                    sub << (s.online ? t.agentsSessionOnline()
                            : !s.lastSeenAt ? t.agentsSessionNeverSeen()
                                            : t.agentsSessionLastSeen(f.dateTimeShort(s.lastSeenAt->toLocalTime())));
                }
                const QString key = QStringLiteral("agent-handoff-target-") + QString::number(target.i);
                QString name = agentHandoffTargetName(f, target, tp->needs);
                // A filled circle means online and a hollow one offline, in step with the text on
                // the line below.
                if (owner() && known) name = (sess.value(*target.sid).online ? QStringLiteral("\u25CF ") : QStringLiteral("\u25CB ")) + name;
                if (owner()) {
                    auto *radio = new QRadioButton(name, targets);
                    radio->setObjectName(key);
                    radio->setChecked(d.selected && d.selected->i == target.i);
                    radio->setEnabled(enabled);
                    group->addButton(radio);
                    // Qt emits clicked for a user's press but not for setChecked(), so setting the
                    // initial state can't start a rebuild. The number is captured by value because
                    // the target belongs to this build's template.
                    connect(radio, &QRadioButton::clicked, this, [this, i = target.i] {
                        _selected = i;
                        scheduleRebuild();
                    });
                    tc->addWidget(radio);
                } else {
                    tc->addWidget(text(key, name, nullptr, targets));
                }
                if (!sub.isEmpty()) tc->addWidget(text(key + QStringLiteral("-sub"), sub.join(QStringLiteral(" \u00B7 ")), "caption", targets));
            }
            column->addWidget(targets);
        }
        if (!d.outcome && owner() && d.selected)
            column->addWidget(text(QStringLiteral("agent-handoff-what"), whatHappens(*tp, *d.selected), "caption", box));
        // Tells the owner why the last handover didn't go through. While a new attempt is being
        // sent the card is locked and the line is hidden, so it doesn't seem to describe that
        // attempt.
        if (!d.outcome && d.unavailable && !d.locked) {
            QLabel *line = text(QStringLiteral("agent-handoff-unavailable"), t.agentsHandoffTargetUnavailable(), nullptr, box);
            setColorRole(line, RolePart::text, ColorRole::error);
            column->addWidget(line);
        }
        if (!d.outcome && owner()) {
            QList<CardButtonAction> actions;
            // The target's number is encoded in the button's id, and this id is what gets sent as
            // the action. With no targets there is nothing to select, so only Cancel can remain,
            // and that only if the template allows it.
            if (d.selected) actions << CardButtonAction{agentHandoffAnswer(d.selected->i), t.agentsHandoffHandOver(), CardButtonStyle::primary};
            if (tp->cancellable) actions << CardButtonAction{QStringLiteral("cancel"), t.commonCancel(), CardButtonStyle::standard};
            if (!actions.isEmpty()) {
                const bool off = offline();
                const std::optional<QString> chosen = d.chosen;
                const bool locked = d.locked;
                // Copied out of the derived value and the template because the press callback runs
                // after both are gone.
                const std::optional<AgentHandoffTarget> target = d.selected ? std::optional(*d.selected) : std::nullopt;
                const AgentHandoffCardTemplate plan = *tp;
                column->addWidget(cardButtonGroup(actions, narrow, width, font(), [this, box, chosen, locked, off, target, plan](
                                                                                       const CardButtonAction &a, bool expand) {
                    const bool hand = a.id != QLatin1String("cancel");
                    // The hand over button counts as chosen for any stored handover, whichever
                    // target it names; comparing ids would miss an answer that names a target
                    // other than the selected one.
                    const bool isChosen = chosen && (hand ? bool(agentHandoffTargetOf(*chosen)) : *chosen == QLatin1String("cancel"));
                    const CardButtonLook look = isChosen ? CardButtonLook::selected
                                                : hand   ? CardButtonLook::primary
                                                         : CardButtonLook::standard;
                    std::function<void()> press;
                    // The chosen button gets a handler that does nothing, while the others get one
                    // only if the card is unlocked, unanswered and online. In the remaining cases
                    // press stays an empty function.
                    if (isChosen) press = [] {};
                    else if (!locked && !chosen && !off) press = [this, id = a.id, target, plan] { answer(id, target, plan); };
                    auto *button = new CardButton(a.label, look, press, box);
                    button->setObjectName(hand ? QStringLiteral("agent-handoff-hand") : QStringLiteral("agent-handoff-cancel"));
                    if (off && !chosen) button->setHint(AppLocalizations::of(this).localDataNeedsConnection());
                    if (expand) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                    return static_cast<QWidget *>(button);
                }, box));
            }
        }
        QList<QWidget *> items;
        CardFooterItemSpec status{QStringLiteral("agent-handoff-status"), statusText(*tp, d), std::nullopt, true, d.handing};
        // Left empty on purpose: a handover in progress keeps the status without an icon, and the
        // flag passed when the item was made marks it instead.
        if (d.handing) {
        } else if (!d.outcome) {
            if (!owner())
                items << cardFooterItem({QStringLiteral("agent-handoff-only-owner"), t.agentsHandoffOnlyOwner(appLabel(*_inputs.ownerName))}, box);
            status.icon = KitGlyph::notifications;
        } else {
            // Cancelled, withdrawn and closed have no icon of their own and share the last one.
            status.icon = *d.outcome == AgentHandoffOutcome::applied ? KitGlyph::check
                          : *d.outcome == AgentHandoffOutcome::expired ? KitGlyph::monthCalendar
                          : *d.outcome == AgentHandoffOutcome::stale   ? KitGlyph::refresh
                                                                       : KitGlyph::close;
        }
        items << cardFooterItem(status, box);
        // Applied and queued can hold together: the handover is accepted but still waiting. The
        // agent wording needs a chosen target without a label; if the target can't be found, the
        // general wording is used.
        if (d.outcome == AgentHandoffOutcome::applied && tp->queued) {
            const AgentHandoffTarget *chosen = tp->chosen();
            items << cardFooterItem({QStringLiteral("agent-handoff-queued"), chosen && !chosen->label
                                                                                  ? t.agentsHandoffQueuedAgent(agentHandoffTags(f, tp->needs))
                                                                                  : t.agentsHandoffQueued()}, box);
        }
        QWidget *footer = cardFlowRow(items, box, 10);
        footer->setObjectName(QStringLiteral("card-footer"));
        column->addWidget(footer);
        return box;
    }

    // Starts the coroutine and doesn't wait for it. The guard keeps a second send from starting
    // while one is running.
    void answer(const QString &id, const std::optional<AgentHandoffTarget> &target, const AgentHandoffCardTemplate &plan) {
        if (_sending) return;
        auto running = answering(QPointer<AgentHandoffCardView>(this), id, target, plan);
        Q_UNUSED(running);
    }

    // Static, with a guarded pointer and parameters by value, because the card may be destroyed
    // while the coroutine is suspended. The frame then owns its copies, and self has to be tested
    // after each wait before it is used.
    static QCoro::Task<void> answering(QPointer<AgentHandoffCardView> self, QString id, std::optional<AgentHandoffTarget> target,
                                       AgentHandoffCardTemplate plan) {
        const AppFormats f = AppFormats::of(self.data());
        const AppLocalizations &t = f.l10n();  // await-safe: into `f`, this frame's own
        const bool hand = id != QLatin1String("cancel");
        if (hand) {
            if (!target) co_return;
            // Built from the target and template captured at the press. If the card is rebuilt
            // while the dialog is open, the question still matches the id that will be sent.
            const CardConfirm confirm{t.agentsHandoffConfirmTitle(appLabel(plan.item), agentHandoffTargetName(f, *target, plan.needs)),
                                      self->whatHappens(plan, *target), t.agentsHandoffHandOver(), t.commonCancel()};
            auto asking = showCardConfirm(self, self->_inputs.app, t.agentsHandoffHandOver(), confirm, false);
            // The task is started first and awaited afterwards, which leaves room to find the
            // dialog by name while the question is open.
            if (QWidget *w = self->window()) traceAgentCardDialog(w->findChild<QDialog *>(QStringLiteral("card-confirm-dialog")));
            const bool yes = co_await std::move(asking);
            if (!yes || !self) co_return;
        }
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        // Set only after the confirmation, so declining has nothing to undo. Both flags are set
        // before the rebuild because derive() reads them together.
        self->_sending = true;
        self->_sendingHand = hand;
        self->scheduleRebuild();
        std::exception_ptr failure;
        try {
            auto sending = respondToAgentCard(QPointer<QWidget>(self.data()), &self->_container,
                                              QJsonObject{{QStringLiteral("action"), id}}, self->_inputs.messageId);
            co_await std::move(sending);
        } catch (...) {
            // Stored instead of handled here, so that success and failure share the same path:
            // test self, unlock, rebuild, and only then report.
            failure = std::current_exception();
        }
        if (!self) co_return;
        // From here the lock depends on the stored answer alone: one that stands keeps the buttons
        // locked, while a failed or rejected one frees them.
        self->_sending = false;
        self->scheduleRebuild();
        if (!failure) co_return;
        // Known answer codes get a sentence of their own, with three of them sharing the one for a
        // closed card. An unknown code gets the general failure text, and an error without a code
        // goes to showErrorToast().
        if (const std::optional<QString> code = cardAnswerCode(failure)) {
            QString message = t.agentsHandoffFailed();
            if (*code == QLatin1String("offline")) message = t.localDataNeedsConnection();
            else if (*code == QLatin1String("card_closed") || *code == QLatin1String("already_answered") || *code == QLatin1String("no_card"))
                message = t.agentsHandoffAlreadyClosed();
            else if (*code == QLatin1String("not_allowed")) message = t.agentsHandoffNotAllowed();
            if (toaster) toaster->show(message, ToastOptions{{}, {}, {}, QStringLiteral("agent-handoff-toast")});
            co_return;
        }
        showErrorToast(self, failure);
    }

    QList<std::shared_ptr<agents::AgentSessionsController>> _sessionSources;
    bool _sending = false;
    // Has meaning only while _sending is true; it isn't reset after a send.
    bool _sendingHand = false;
    // Holds the target's own number, not its place in the list, so it survives reordering. Empty
    // means the owner hasn't picked and the preselection applies.
    std::optional<int> _selected;
};

}  // namespace

AgentCardView *makeAgentHandoffCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width) {
    return new AgentHandoffCardView(container, std::move(inputs), parent, width);
}

}  // namespace vantery
