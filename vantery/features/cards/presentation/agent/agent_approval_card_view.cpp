// The approval card: for the owner a small decision form (what the tool call would run, with
// credential-like values, characters that would not show and over-long parts marked; Approve,
// Allow for this session and Deny; a shell command confirmed in a dialog that shows it). Anybody
// else sees whom it waits for and, once settled, the outcome.

#include <QtCore/QSet>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/data/agents_errors.h"
#include "vantery/features/cards/application/agent/agent_card_details.h"
#include "vantery/features/cards/domain/agent/agent_approval.h"
#include "vantery/features/cards/presentation/agent/agent_card_views.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// Applies approvalPlainText first and appLabel to its result. Tool, owner, subagent, rule and
// field key texts take this route before they are put into a label.
QString approvalLabel(const QString &text) { return appLabel(approvalPlainText(text)); }

// The reason matters only for a closed outcome. An absent reason compares unequal to each literal,
// so it needs no check of its own and ends at the general closed text, as an unknown reason does.
QString agentApprovalOutcomeText(const AppLocalizations &t, AgentApprovalOutcome outcome, const QString &agent,
                                 const std::optional<QString> &reason) {
    switch (outcome) {
        case AgentApprovalOutcome::approved: return t.agentsApprovalApproved();
        case AgentApprovalOutcome::approvedSession: return t.agentsApprovalApprovedSession();
        case AgentApprovalOutcome::denied: return t.agentsApprovalDenied();
        case AgentApprovalOutcome::expired: return t.agentsApprovalExpired(agent);
        case AgentApprovalOutcome::answeredElsewhere: return t.agentsApprovalAnsweredElsewhere();
        case AgentApprovalOutcome::stale: return t.agentsApprovalStale();
        case AgentApprovalOutcome::closed:
            if (reason == QLatin1String("session_ended")) return t.agentsApprovalClosedSessionEnded();
            if (reason == QLatin1String("switched_off")) return t.agentsApprovalClosedSwitchedOff();
            if (reason == QLatin1String("unassigned")) return t.agentsApprovalClosedUnassigned(agent);
            return t.agentsApprovalClosed();
    }
    return {};
}

// Accepting edits is one fixed sentence. Added rules give one line each, in their order, so an
// empty rule list gives an empty result.
QStringList agentApprovalRuleText(const AppLocalizations &t, const AgentApprovalRule &rule) {
    if (std::holds_alternative<AgentApprovalAcceptEdits>(rule)) return {t.agentsApprovalRuleEdits()};
    QStringList lines;
    for (const AgentApprovalRuleLine &line : std::get<AgentApprovalAddRules>(rule).rules) {
        const QString tool = approvalLabel(line.toolName);
        if (!line.ruleContent) {
            lines << t.agentsApprovalRuleTool(tool);
        } else if (line.ruleContent->size() > 2 && line.ruleContent->endsWith(QLatin1String(":*"))) {
            // A trailing ":*" marks a prefix rule and is cut off: "git log:*" is shown as the
            // prefix "git log". The size check above keeps a bare ":*" out of this branch, since
            // its prefix would be empty; it is shown as an exact match instead.
            lines << t.agentsApprovalRulePrefix(tool, approvalLabel(line.ruleContent->chopped(2)));
        } else {
            lines << t.agentsApprovalRuleMatch(tool, approvalLabel(*line.ruleContent));
        }
    }
    return lines;
}

// Returns the shortened form of a long value, or nothing when the value fits and can be shown as
// it is. Callers use that difference to decide whether a toggle is needed.
std::optional<QString> foldApprovalValue(const QString &value) {
    const QStringList lines = value.split(QLatin1Char('\n'));
    const QList<uint> points = value.toUcs4();
    // Both limits must hold. Thirteen one-letter lines are folded for their line count, and a
    // single line of 1001 code points for its length.
    if (lines.size() <= 12 && points.size() <= 1000) return std::nullopt;
    QString head = lines.mid(0, 12).join(QLatin1Char('\n'));
    const QList<uint> headPoints = head.toUcs4();
    // The line cut comes first and the length cut only if still needed: 20 lines of 50 characters
    // leave 12 lines with 611 code points, so only the lines are cut. Counting code points rather
    // than UTF-16 units keeps a surrogate pair from being split.
    if (headPoints.size() > 1000) head = QString::fromUcs4(reinterpret_cast<const char32_t *>(headPoints.constData()), 1000);
    return head + QChar(0x2026);
}

// A command of exactly 500 code points comes back unchanged; one of 501 becomes its first 500 and
// an ellipsis. As in foldApprovalValue, the cut cannot fall inside a surrogate pair.
QString cutApprovalCommand(const QString &command) {
    const QList<uint> points = command.toUcs4();
    if (points.size() <= 500) return command;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), 500) + QChar(0x2026);
}

namespace {

// Why the approving buttons are withheld from the owner. An empty optional of this type means
// there is no such reason.
enum class Unchecked { hidden, tooLong };

// Event handlers change a flag, a set or the details and then call scheduleRebuild; they don't
// edit the widgets in place. What has to survive a rebuild must therefore live in the members at
// the end of the class, not in a widget.
class AgentApprovalCardView final : public AgentCardView {
public:
    AgentApprovalCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width)
        : AgentCardView(container, std::move(inputs), parent, width) {
        // Called in this body rather than left to the base constructor, because only here are the
        // members below initialised and virtual calls dispatched to this class's overrides.
        start();
    }

private:
    // Empty when the card has no approval template or holds another kind of it, so callers must
    // check before use. It is derived from the current card at each call, and _inputs.card must be
    // set.
    std::optional<AgentApprovalCardTemplate> templ() const {
        const std::optional<AgentApprovalTemplate> t = agentApprovalTemplateOf(*_inputs.card);
        if (!t || !std::holds_alternative<AgentApprovalCardTemplate>(*t)) return std::nullopt;
        return std::get<AgentApprovalCardTemplate>(*t);
    }

    // Empty means the card is still open. A recorded outcome wins over anything the clock says;
    // without one, a closed state, a missing closing time or a passed one counts as expired.
    std::optional<AgentApprovalOutcome> outcome(const AgentApprovalCardTemplate &t) const {
        if (t.outcome) return t.outcome;
        const std::optional<QDateTime> closesAt = _inputs.card->responses().closesAt;
        if ((_inputs.state && _inputs.state->closedAt) || !closesAt) return AgentApprovalOutcome::expired;
        // The comparison is strict: with a closing time of 12:00:00 the card is open at 11:59:59
        // and expired at 12:00:00 sharp.
        return *closesAt > now() ? std::nullopt : std::optional(AgentApprovalOutcome::expired);
    }

    // The action the owner has already picked, reported only while the card is open. A settled
    // card and a viewer who isn't the owner get nothing.
    std::optional<QString> chosen(const std::optional<AgentApprovalOutcome> &o) const {
        if (o || !owner()) return std::nullopt;
        return chosenAction();
    }

    // Covers more than the running request: once _sending is cleared, a chosen action without an
    // outcome still counts as sending, so the card doesn't fall back to looking open in between.
    bool sending(const std::optional<AgentApprovalOutcome> &o) const { return !o && (_sending || chosen(o)); }

    // The details, watched while the owner's card needs them.
    void watchDetails() {
        // Every rebuild of an open card comes through here. Returning early keeps one watch and
        // one signal connection instead of adding another each time.
        if (_details) return;
        // Without a store _details stays null, which loaded reports as neither value nor error, so
        // the section shows its loading text.
        if (const std::shared_ptr<AgentCardDetailsStore> store = _container.read(agentCardDetailsStoreProvider)) {
            _details = store->watch(AgentCardDetailsKind::approval, _inputs.messageId);
            connect(_details.get(), &AgentCardDetails::changed, this, [this] { scheduleRebuild(); });
        }
    }
    // Goes to the store by kind and message id, so it doesn't depend on _details having been set
    // by this view.
    void dropDetails() {
        if (const std::shared_ptr<AgentCardDetailsStore> store = _container.read(agentCardDetailsStoreProvider))
            store->drop(AgentCardDetailsKind::approval, _inputs.messageId);
    }

    // Loaded details, or the reason they are not: none while loading or failed.
    std::optional<AgentApprovalDetails> loaded(std::exception_ptr *error) const {
        if (!_details) return std::nullopt;
        // A value is used as soon as there is one, even if a reload is running, so details already
        // on screen aren't replaced by the loading text.
        if (_details->value()) {
            try {
                return AgentApprovalDetails::fromJson(*_details->value());
            } catch (...) {
                // Details that can't be parsed are reported like a failed load, so the owner gets
                // the error row with its retry button.
                if (error) *error = std::current_exception();
                return std::nullopt;
            }
        }
        // An error is held back while loading. After a retry the section therefore shows the
        // loading text and not the previous failure.
        if (error && !_details->loading()) *error = _details->error();
        return std::nullopt;
    }

    // An exception_ptr can only be inspected by rethrowing it, so the code is read in a catch
    // block. No error, or one that agentsErrorOf doesn't turn into an AgentsException, gives an
    // empty result.
    static std::optional<agents::AgentsErrorCode> agentsCode(const std::exception_ptr &error) {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(agents::agentsErrorOf(error));
        } catch (const agents::AgentsException &e) {
            return e.agentsCode();
        } catch (...) {
        }
        return std::nullopt;
    }

    // Drops the owner's details when the card's outcome changes or it becomes closed or open
    // again. Other input updates leave them alone, which avoids loading them anew for an unrelated
    // change.
    void inputsChanged(const AgentCardInputs &old) override {
        if (!owner() || !old.card) return;
        const auto was = agentApprovalTemplateOf(*old.card);
        const auto now = agentApprovalTemplateOf(*_inputs.card);
        // A card without an approval card template counts as having no outcome, so a change
        // between two such cards drops nothing.
        const auto outcomeOf = [](const std::optional<AgentApprovalTemplate> &t) {
            return t && std::holds_alternative<AgentApprovalCardTemplate>(*t) ? std::get<AgentApprovalCardTemplate>(*t).outcome
                                                                             : std::nullopt;
        };
        // Only whether closedAt is set is compared; a different closing moment on an already
        // closed state is no change.
        if (outcomeOf(was) != outcomeOf(now) || bool(old.state && old.state->closedAt) != bool(_inputs.state && _inputs.state->closedAt))
            dropDetails();
    }

    // Picks the status in the same order as the footer in build: sending, then open, then the
    // outcome. Someone who isn't the owner hears whom an open card waits for, which build says in
    // the title.
    QString accessibleLabel() const override {
        const AppLocalizations t = AppLocalizations::of(this);
        const std::optional<AgentApprovalCardTemplate> tp = templ();
        if (!tp) return {};
        const std::optional<AgentApprovalOutcome> o = outcome(*tp);
        QString status;
        if (sending(o)) status = t.agentsApprovalSending();
        else if (!o) status = owner() ? t.agentsCardOpen() : t.workAgentCardWaitingFor(approvalLabel(*_inputs.ownerName));
        else status = agentApprovalOutcomeText(t, *o, agentName(), tp->reason);
        return t.agentsApprovalSemantics(agentName(), approvalLabel(tp->tool), status);
    }

    // Lays out header, subagent line, the owner's part and the footer, top to bottom. The outcome
    // is computed once and handed on, so that the parts of one build agree even if the closing
    // time passes meanwhile.
    QWidget *build(QWidget *parent, bool narrow, qreal width) override {
        const AppFormats formats = AppFormats::of(this);
        const AppLocalizations &t = formats.l10n();
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("agent-approval-card-") + _inputs.messageId);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        const std::optional<AgentApprovalCardTemplate> tp = templ();
        // The named but empty box is still returned, so the caller gets a widget in this case too.
        if (!tp) return box;
        const std::optional<AgentApprovalOutcome> o = outcome(*tp);
        const QString agent = agentName();
        const QString tool = approvalLabel(tp->tool);
        CardHeader header;
        header.title = owner() ? t.agentsApprovalTitle(agent, tool) : t.agentsApprovalTitleFor(agent, approvalLabel(*_inputs.ownerName), tool);
        // The session label takes precedence, and the card's own subtitle is only the fallback.
        if (_inputs.sessionLabel) header.subtitle = approvalPlainText(*_inputs.sessionLabel);
        else if (_inputs.card->header() && _inputs.card->header()->subtitle) header.subtitle = approvalPlainText(*_inputs.card->header()->subtitle);
        column->addWidget(cardHeaderView(header, std::nullopt, box));
        if (tp->subagent) column->addWidget(text(QStringLiteral("agent-approval-subagent"), t.agentsApprovalSubagent(approvalLabel(*tp->subagent)), "caption", box));
        // Only the owner gets the form or the details toggle. For anybody else no details are
        // watched or requested here.
        if (owner()) {
            if (!o) buildOpen(column, box, *tp, narrow, width);
            else buildSettled(column, box);
        }
        // Somebody else's open card has no footer, because its title already names the person it
        // waits for.
        if (owner() || o) {
            CardFooterItemSpec item{QStringLiteral("agent-approval-status"), QString(), std::nullopt, true};
            // Sending is tested before open, since a card being answered has no outcome yet and
            // would otherwise be shown as open.
            if (sending(o)) {
                item.text = t.agentsApprovalSending();
                item.busy = true;
            } else if (!o) {
                item.text = t.agentsCardOpen();
                item.icon = KitGlyph::notifications;
            } else {
                item.text = agentApprovalOutcomeText(t, *o, agent, tp->reason);
                // Both kinds of approval share the check mark. Closed, stale and answered
                // elsewhere fall through to the info icon.
                item.icon = *o == AgentApprovalOutcome::approved || *o == AgentApprovalOutcome::approvedSession ? KitGlyph::check
                            : *o == AgentApprovalOutcome::denied                                                 ? KitGlyph::close
                            : *o == AgentApprovalOutcome::expired                                                ? KitGlyph::monthCalendar
                                                                                                                 : KitGlyph::info;
            }
            QWidget *footer = cardFlowRow({cardFooterItem(item, box)}, box, 10);
            footer->setObjectName(QStringLiteral("card-footer"));
            column->addWidget(footer);
        }
        return box;
    }

    // Decides first whether the call can be shown in full, then which buttons follow from that. It
    // runs only while the card has no outcome, which is why chosen is asked with an empty one
    // below.
    void buildOpen(QVBoxLayout *column, QWidget *box, const AgentApprovalCardTemplate &tp, bool narrow, qreal width) {
        const AppLocalizations t = AppLocalizations::of(this);
        const QString agent = agentName();
        // Returns before watchDetails, so an offline card neither asks for details nor offers any
        // button.
        if (offline()) {
            column->addWidget(text(QStringLiteral("agent-approval-offline"), t.agentsApprovalOffline(agent), nullptr, box));
            return;
        }
        watchDetails();
        std::exception_ptr error;
        const std::optional<AgentApprovalDetails> details = loaded(&error);
        // Read from the load error: an owner who may not see the details isn't offered Deny
        // either, which leaves the card without buttons.
        const bool notAllowed = agentsCode(error) == agents::AgentsErrorCode::notAllowed;
        std::optional<Unchecked> unchecked;
        // Hidden content is tested first and wins over length. A cut matters only for a shell
        // call; other tools can still be approved with shortened fields. The last case relies on
        // the template alone, so it applies even before details arrive: a shell card without
        // approval is then called too long, another one hidden.
        if (details && details->hidden()) unchecked = Unchecked::hidden;
        else if (tp.shell() && details && details->cut()) unchecked = Unchecked::tooLong;
        else if (!tp.hasApprove) unchecked = tp.shell() ? Unchecked::tooLong : Unchecked::hidden;
        std::optional<AgentApprovalRule> rule;
        // The rule is shown under the same conditions as the session button, so that button never
        // appears without the text of what it would allow.
        if (details && tp.hasApproveSession && !unchecked) rule = details->suggestion;
        column->addWidget(detailsSection(box, details, error));
        if (unchecked == Unchecked::hidden) {
            // Said for what it is: a credential kept out of sight, or characters that don't show.
            const bool invisibleOnly = details && details->invisible() && !details->masked();
            column->addWidget(text(QStringLiteral("agent-approval-hidden"),
                                   invisibleOnly ? t.agentsApprovalInvisible() : t.agentsApprovalHidden(), nullptr,
                                   box));
            // With both causes present the text above speaks of the hidden values, so the
            // characters that don't show need a line of their own.
            if (details && details->invisible() && details->masked()) {
                column->addWidget(
                    text(QStringLiteral("agent-approval-invisible"), t.agentsApprovalInvisible(), nullptr, box));
            }
        }
        if (unchecked == Unchecked::tooLong)
            column->addWidget(text(QStringLiteral("agent-approval-too-long"), t.agentsApprovalTooLong(agent), nullptr, box));
        if (rule) {
            auto *rules = new QWidget(box);
            rules->setObjectName(QStringLiteral("agent-approval-rule"));
            auto *lines = new QVBoxLayout(rules);
            lines->setContentsMargins(0, 0, 0, 0);
            for (const QString &line : agentApprovalRuleText(t, *rule)) lines->addWidget(text(QString(), line, "caption", rules));
            column->addWidget(rules);
        }
        QList<CardButtonAction> actions;
        // Approving needs loaded details, so that nobody approves a call they haven't been shown.
        // While details load, or after most failures, Deny is the only button.
        if (details && tp.hasApprove && !unchecked)
            actions << CardButtonAction{QStringLiteral("approve"), t.agentsApprovalApprove(), CardButtonStyle::primary};
        if (details && rule)
            actions << CardButtonAction{QStringLiteral("approve_session"), t.agentsApprovalAllowSession(), CardButtonStyle::standard};
        if (!notAllowed) actions << CardButtonAction{QStringLiteral("deny"), t.agentsApprovalDeny(), CardButtonStyle::danger};
        // Reached when details are not allowed; returning here avoids an empty button group.
        if (actions.isEmpty()) return;
        const std::optional<QString> chosenId = chosen(std::nullopt);
        const bool busy = _sending;
        // The buttons keep a copy of the details they were built with, so the confirmation shows
        // the command the owner saw even if the details are reloaded before the press.
        const std::optional<AgentApprovalDetails> forAnswer = details;
        column->addWidget(cardButtonGroup(actions, narrow, width, font(), [this, box, chosenId, busy, forAnswer](
                                                                               const CardButtonAction &a, bool expand) {
            const bool isChosen = chosenId == a.id;
            const CardButtonLook look = isChosen                               ? CardButtonLook::selected
                                        : a.style == CardButtonStyle::primary ? CardButtonLook::primary
                                        : a.style == CardButtonStyle::danger  ? CardButtonLook::danger
                                                                              : CardButtonLook::standard;
            std::function<void()> press;
            // The chosen button gets a handler that does nothing, and the others get none once a
            // choice exists or a request runs. Only an untouched card can thus start an answer,
            // which prevents a second one.
            if (isChosen) press = [] {};
            else if (!busy && !chosenId) press = [this, id = a.id, forAnswer] { answer(id, forAnswer); };
            auto *button = new CardButton(a.label, look, press, box);
            button->setObjectName(QStringLiteral("agent-approval-") + a.id);
            if (expand) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            return static_cast<QWidget *>(button);
        }, box));
    }

    void buildSettled(QVBoxLayout *column, QWidget *box) {
        const AppLocalizations t = AppLocalizations::of(this);
        // Details of a settled card are requested only after the owner opens them, so a long
        // history of cards doesn't load them all.
        if (_showDetails) {
            if (offline()) {
                column->addWidget(text(QStringLiteral("agent-approval-offline"), t.agentsApprovalOffline(agentName()), nullptr, box));
            } else {
                watchDetails();
                std::exception_ptr error;
                const std::optional<AgentApprovalDetails> details = loaded(&error);
                column->addWidget(detailsSection(box, details, error));
            }
        }
        auto *toggle = new QPushButton(_showDetails ? t.messagesCodeShowLess() : t.agentsPlanDetailsShowAll(), box);
        // The object name changes along with the label, so a lookup by name also tells which state
        // the toggle is in.
        toggle->setObjectName(_showDetails ? QStringLiteral("agent-approval-hide-details") : QStringLiteral("agent-approval-show-details"));
        setKitLook(toggle, "text-button");
        connect(toggle, &QPushButton::clicked, this, [this] {
            _showDetails = !_showDetails;
            scheduleRebuild();
        });
        column->addWidget(toggle, 0, Qt::AlignLeading);
    }

    // Three cases share this section: neither details nor error means loading, an error alone
    // gives a message, and details give the fields. Both the open and the settled card use it.
    QWidget *detailsSection(QWidget *parent, const std::optional<AgentApprovalDetails> &details, const std::exception_ptr &error) {
        const AppFormats formats = AppFormats::of(this);
        const AppLocalizations &t = formats.l10n();
        auto *section = new QWidget(parent);
        auto *column = new QVBoxLayout(section);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        const QString agent = agentName();
        if (!details && !error) {
            column->addWidget(text(QStringLiteral("agent-approval-loading"), t.agentsApprovalLoading(agent), "caption", section));
            return section;
        }
        if (!details) {
            const std::optional<agents::AgentsErrorCode> code = agentsCode(error);
            // The empty section is intended: the details are not this person's to see, so there is
            // neither a message nor a retry.
            if (code == agents::AgentsErrorCode::notAllowed) return section;
            // Details that are gone won't come back by asking again, so this message has no retry
            // button.
            if (code == agents::AgentsErrorCode::detailsGone) {
                column->addWidget(text(QStringLiteral("agent-approval-details-gone"), t.agentsApprovalDetailsGone(), nullptr, section));
                return section;
            }
            auto *row = new QWidget(section);
            row->setObjectName(QStringLiteral("agent-approval-details-error"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            // The general message stands unless the code allows a more precise one. An error
            // without a known code keeps it.
            QString message = t.agentsApprovalDetailsError(agent);
            if (code == agents::AgentsErrorCode::rateLimited) message = t.agentsApprovalTooMany();
            if (code == agents::AgentsErrorCode::twoFactorRequired) message = L10nContext(t, &_container).errorText(error);
            QLabel *label = text(QStringLiteral("agent-approval-details-error-text"), message, nullptr, row);
            setColorRole(label, RolePart::text, ColorRole::error);
            line->addWidget(label, 1);
            auto *retry = new QPushButton(t.commonTryAgain(), row);
            retry->setObjectName(QStringLiteral("agent-approval-details-retry"));
            setKitLook(retry, "text-button");
            connect(retry, &QPushButton::clicked, this, [this] { retryDetails(); });
            line->addWidget(retry);
            column->addWidget(row);
            return section;
        }
        column->addWidget(text(QStringLiteral("agent-approval-owner-only"), t.agentsApprovalOwnerOnly(), "caption", section));
        if (details->description) {
            column->addWidget(text(QStringLiteral("agent-approval-description"), isolated(*details->description), nullptr, section));
            if (details->descriptionMasked > 0)
                column->addWidget(text(QStringLiteral("agent-approval-description-masked"), t.agentsApprovalMasked(details->descriptionMasked), "caption", section));
        }
        // The position in the list serves as the field's identity, both in its object name and in
        // _expanded. If the fields changed order, an expanded state would move to another field.
        for (int i = 0; i < details->fields.size(); ++i) column->addWidget(field(section, i, details->fields[i]));
        if (details->moreFields > 0)
            column->addWidget(text(QStringLiteral("agent-approval-more-fields"), t.agentsApprovalMoreFields(details->moreFields), "caption", section));
        return section;
    }

    QWidget *field(QWidget *parent, int index, const AgentApprovalField &f) {
        const AppLocalizations t = AppLocalizations::of(this);
        const QString key = QStringLiteral("agent-approval-field-") + QString::number(index);
        auto *block = new QWidget(parent);
        block->setObjectName(key);
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(text(key + QStringLiteral("-key"), approvalLabel(f.key), "caption", block));
        const std::optional<QString> folded = foldApprovalValue(f.value);
        // True when the value is short enough or the owner has expanded it. The label then shows
        // f.value, otherwise the folded text.
        const bool whole = !folded || _expanded.contains(index);
        QLabel *value = text(key + QStringLiteral("-value"), whole ? f.value : *folded, nullptr, block);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Values keep left-to-right layout under a right-to-left interface too, so paths and
        // commands don't get reordered.
        value->setLayoutDirection(Qt::LeftToRight);
        QFont mono(QStringLiteral("monospace"));
        // The hint makes Qt look for another fixed-width font where no family is called
        // "monospace".
        mono.setStyleHint(QFont::Monospace);
        value->setFont(mono);
        value->setAttribute(Qt::WA_StyledBackground, true);
        setColorRole(value, RolePart::fill, ColorRole::surfaceContainerHigh);
        value->setContentsMargins(8, 6, 8, 6);
        column->addWidget(value);
        if (f.masked > 0) column->addWidget(text(key + QStringLiteral("-masked"), t.agentsApprovalMasked(f.masked), "caption", block));
        if (f.cut > 0) column->addWidget(text(key + QStringLiteral("-cut"), t.agentsApprovalFieldCut(f.cut), "caption", block));
        // Only a value that can be folded gets a toggle, so here whole can only mean expanded.
        if (folded) {
            auto *toggle = new QPushButton(whole ? t.messagesCodeShowLess() : t.agentsPlanDetailsShowAll(), block);
            toggle->setObjectName(key + QStringLiteral("-toggle"));
            setKitLook(toggle, "text-button");
            connect(toggle, &QPushButton::clicked, this, [this, index] {
                // QSet::remove returns whether the index was present, so one call either collapses
                // the field or reveals that it must be expanded.
                if (!_expanded.remove(index)) _expanded.insert(index);
                scheduleRebuild();
            });
            column->addWidget(toggle, 0, Qt::AlignLeading);
        }
        return block;
    }

    void retryDetails() {
        // There is nothing to reload if no store was available when the details were first wanted.
        if (!_details) return;
        // The result is not awaited. The view learns of new details through the changed signal
        // connected in watchDetails.
        auto reloading = _details->reload();
        Q_UNUSED(reloading);
    }

    void answer(const QString &actionId, const std::optional<AgentApprovalDetails> &details) {
        // The press handler can't wait, so the coroutine is started and its task let go; QCoro
        // runs it on to its end. Failures are handled inside it, as nobody looks at the task.
        auto running = answering(QPointer<AgentApprovalCardView>(this), actionId, details);
        Q_UNUSED(running);
    }

    // Static, with a QPointer instead of this, because the view may be destroyed while a dialog or
    // request is pending. The other parameters are taken by value, since the coroutine outlives
    // the caller's arguments.
    static QCoro::Task<void> answering(QPointer<AgentApprovalCardView> self, QString actionId,
                                       std::optional<AgentApprovalDetails> details) {
        const std::optional<AgentApprovalCardTemplate> tp = self->templ();
        if (!tp) co_return;
        // Deny goes out at once. Approve and Allow for this session ask for confirmation, but only
        // for a shell call.
        if (actionId != QLatin1String("deny") && tp->shell()) {
            const QString command = details ? details->command().value_or(QString()) : QString();
            auto asking = self->confirmCommand(command);
            const bool yes = co_await std::move(asking);
            // The view may have gone while the dialog was open, so self is tested again before
            // anything is sent.
            if (!yes || !self) co_return;
        }
        // Toaster and texts are looked up while the view is known to exist, ahead of the next
        // suspension.
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        const AppLocalizations t = AppLocalizations::of(self.data());
        // Set before the request starts, so that the rebuild shows the footer as busy and takes
        // the handlers off the buttons.
        self->_sending = true;
        self->scheduleRebuild();
        std::exception_ptr failure;
        try {
            auto sending = respondToAgentCard(QPointer<QWidget>(self.data()), &self->_container,
                                              QJsonObject{{QStringLiteral("action"), actionId}}, self->_inputs.messageId);
            co_await std::move(sending);
        } catch (...) {
            // The exception is kept rather than handled here, so success and failure both pass
            // through the reset of _sending below.
            failure = std::current_exception();
        }
        // Must precede every use of self after the request; if the view is gone, there is no state
        // to reset and no toast to show.
        if (!self) co_return;
        self->_sending = false;
        self->scheduleRebuild();
        // Success needs no message: the footer goes on from the chosen action or the outcome.
        if (!failure) co_return;
        if (const std::optional<QString> code = cardAnswerCode(failure)) {
            // All three codes mean that this card can't take an answer any more, so they share one
            // message and the refresh below.
            const bool closed = *code == QLatin1String("card_closed") || *code == QLatin1String("already_answered") ||
                                *code == QLatin1String("no_card");
            QString message = t.appsCardFailed();
            if (*code == QLatin1String("offline")) message = t.localDataNeedsConnection();
            else if (closed) message = t.agentsApprovalAlreadyClosed();
            else if (*code == QLatin1String("not_allowed")) message = t.agentsApprovalNotAllowed();
            if (toaster) toaster->show(message, ToastOptions{{}, {}, {}, QStringLiteral("agent-approval-toast")});
            // What this view holds is out of date in that case, so the details are dropped and the
            // agent cards pulled again. After other failures the card stays as it was and can be
            // answered again.
            if (closed) {
                self->dropDetails();
                pullAgentCards(self->_container);
            }
            co_return;
        }
        // Failures without a card answer code get the general error toast.
        showErrorToast(self, failure);
    }

    // Resolves to true only if the dialog is confirmed. The command is taken by value because it
    // must stay valid in the coroutine while the dialog is open.
    QCoro::Task<bool> confirmCommand(QString command) {
        const AppLocalizations t = AppLocalizations::of(this);
        // Parented to the window rather than the card, so a rebuild or removal of the card doesn't
        // take the open dialog with it.
        QPointer<QDialog> dialog = new QDialog(window());
        dialog->setObjectName(QStringLiteral("agent-approval-confirm"));
        dialog->setModal(true);
        dialog->setWindowTitle(t.agentsApprovalConfirmTitle());
        auto *column = new QVBoxLayout(dialog);
        column->setContentsMargins(24, 24, 24, 16);
        column->setSpacing(12);
        const QString name = _inputs.app && _inputs.app->name ? *_inputs.app->name : t.agentsDmUnknownAgent();
        QString session = _inputs.sessionLabel.value_or(QString());
        // An empty session label counts as missing here, so the card's subtitle can fill the gap
        // in the body text.
        if (session.isEmpty() && _inputs.card->header() && _inputs.card->header()->subtitle) session = *_inputs.card->header()->subtitle;
        auto *from = new QLabel(appLabel(name), dialog);
        from->setObjectName(QStringLiteral("agent-approval-confirm-from"));
        from->setTextFormat(Qt::PlainText);
        QFont bold = from->font();
        bold.setBold(true);
        from->setFont(bold);
        column->addWidget(from);
        auto *title = new QLabel(t.agentsApprovalConfirmTitle(), dialog);
        setKitLook(title, "section-title");
        column->addWidget(title);
        // Without a command in the details the dialog still asks, just without the command box.
        if (!command.isEmpty()) {
            auto *box = new QLabel(cutApprovalCommand(command), dialog);
            box->setObjectName(QStringLiteral("agent-approval-confirm-command"));
            // Plain text keeps QLabel from interpreting markup, so a command containing tags is
            // shown as it is written.
            box->setTextFormat(Qt::PlainText);
            box->setWordWrap(true);
            box->setTextInteractionFlags(Qt::TextSelectableByMouse);
            box->setLayoutDirection(Qt::LeftToRight);
            QFont mono(QStringLiteral("monospace"));
            mono.setStyleHint(QFont::Monospace);
            box->setFont(mono);
            box->setAttribute(Qt::WA_StyledBackground, true);
            setColorRole(box, RolePart::fill, ColorRole::surfaceContainerHigh);
            box->setContentsMargins(8, 6, 8, 6);
            auto *scroll = new QScrollArea(dialog);
            // Lets the label follow the width of the scroll area and wrap there, while the height
            // limit makes a long command scroll instead of pushing the buttons away.
            scroll->setWidgetResizable(true);
            scroll->setWidget(box);
            scroll->setMaximumHeight(240);
            scroll->setMinimumWidth(360);
            column->addWidget(scroll);
        }
        auto *body = new QLabel(t.agentsApprovalConfirmBody(appLabel(name), approvalLabel(session)), dialog);
        body->setWordWrap(true);
        setKitLook(body, "caption");
        column->addWidget(body);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        auto *no = new QPushButton(t.commonCancel(), dialog);
        no->setObjectName(QStringLiteral("agent-approval-confirm-no"));
        auto *yes = new QPushButton(t.agentsApprovalConfirmRun(), dialog);
        yes->setObjectName(QStringLiteral("agent-approval-confirm-yes"));
        buttons->addWidget(no);
        buttons->addWidget(yes);
        column->addLayout(buttons);
        // The dialog is started first and awaited only after the trace call, which would otherwise
        // run when it is already over.
        auto asking = runConfirmDialog(dialog, yes, no);
        traceAgentCardDialog(dialog);
        // Nothing of the view or the dialog is read after this point, since either may be gone by
        // then.
        const bool run = co_await std::move(asking);
        co_return run;
    }

    // Null until watchDetails finds a store. Shared ownership keeps the object alive while this
    // view reads it.
    std::shared_ptr<AgentCardDetails> _details;
    // True only while a request runs; the confirmation dialog comes before it and doesn't count.
    bool _sending = false;
    bool _showDetails = false;
    // Indexes of the fields shown in full. Kept here because the field widgets are created anew on
    // each rebuild.
    QSet<int> _expanded;
};

}  // namespace

// The class sits in an unnamed namespace, so other code creates the view through this function and
// sees only the base type.
AgentCardView *makeAgentApprovalCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width) {
    return new AgentApprovalCardView(container, std::move(inputs), parent, width);
}

}  // namespace vantery
