// The plan card: the summary, the plan's lines, counts and warnings, "Show all" with the preview
// of every item it would create or change, Apply / Replace instead / Cancel (each confirmed but
// Cancel), the plan's status, and once applied the chips of the items it created.

#include <QtCore/QJsonArray>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/models/work/work_enums.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/cards/application/agent/agent_card_details.h"
#include "vantery/features/cards/presentation/agent/agent_card_views.h"
#include "vantery/features/cards/presentation/card_blocks.h"
#include "vantery/features/cards/presentation/card_links.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/messages/presentation/body/body_text_view.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// Shows a plan an agent proposes, lets the owner apply, replace or cancel it, and previews its
// items in a dialog. The card draws itself from the template in its inputs, with _busy as its only
// state, and a press runs a coroutine that confirms, sends the action and unlocks. The preview
// works apart from the card: it watches an entry in the shared details store by message id and
// redraws whenever that entry changes. The helpers before it turn raw JSON values, field names and
// link kinds into readable text.
QString agentPlanTitle(const AppLocalizations &t, const AgentPlanCardTemplate &templ, const InteractiveCard &card) {
    if (!templ.knownAction() && card.header()) return card.header()->title;
    return t.agentsCardTitle(templ.action);
}

namespace {

// Yields a text in every case: an id that can't be resolved among the members becomes the wording
// for an unknown person, so the raw id isn't shown.
QString personName(const AppLocalizations &t, const QHash<QString, MemberProfile> &members, const QString &id) {
    return memberName(t, &members, id).value_or(t.agentAccessUnknownPerson());
}

// Turns one JSON value of a plan field into text. The field's name matters only for strings, where
// it tells a person's id or a priority word from free text. Null, blank text, an empty array and
// an object without a usable name all read as none.
QString valueText(const AppFormats &f, const QString &field, const QJsonValue &value,
                  const QHash<QString, MemberProfile> &members) {
    const AppLocalizations &t = f.l10n();
    if (value.isNull() || value.isUndefined()) return t.agentsPlanDetailsNone();
    if (value.isString()) {
        const QString s = value.toString();
        if (field == QLatin1String("assignee")) return isolated(personName(t, members, s));
        if (field == QLatin1String("priority")) return work::workPriorityName(t, work::parseWorkPriorityText(s));
        if (s.trimmed().isEmpty()) return t.agentsPlanDetailsNone();
        return isolated(s);
    }
    if (value.isDouble()) return f.number(value.toDouble());
    if (value.isArray()) {
        const QJsonArray a = value.toArray();
        if (a.isEmpty()) return t.agentsPlanDetailsNone();
        QStringList parts;
        // Calls itself with the same field name, so an array under "assignee" has each id turned
        // into a person's name. A null element becomes the none text within the list.
        for (const QJsonValue &v : a) parts << valueText(f, field, v, members);
        return f.list(parts);
    }
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        // The order is the preference, and the first key that is present and not null decides.
        // {"name": null, "title": "Beta", "key": "B-1"} gives Beta, while {"name": 5, "title":
        // "Beta"} gives none, because the search stops at name even though it isn't a string.
        for (const char *k : {"name", "title", "key", "label", "ref"}) {
            const QJsonValue v = o.value(QLatin1String(k));
            if (v.isUndefined() || v.isNull()) continue;
            return v.isString() ? isolated(v.toString()) : t.agentsPlanDetailsNone();
        }
        return t.agentsPlanDetailsNone();
    }
    // Only a boolean can get this far, as the other JSON types have returned above.
    return isolated(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
}

// Custom fields are tested first, so one that happens to be called "status" keeps its own name and
// isn't taken for the built-in field. A built-in name without a translation is shown as it came.
QString fieldName(const AppLocalizations &t, const AgentPlanFieldChange &field) {
    if (field.custom) return isolated(field.name);
    const QString &n = field.name;
    if (n == QLatin1String("type")) return t.workCommonFieldType();
    if (n == QLatin1String("parent")) return t.workCommonFieldParent();
    if (n == QLatin1String("status")) return t.workCommonFieldStatus();
    if (n == QLatin1String("priority")) return t.workCommonFieldPriority();
    if (n == QLatin1String("assignee")) return t.workCommonFieldAssignee();
    if (n == QLatin1String("estimate")) return t.workCommonFieldEstimate();
    if (n == QLatin1String("labels")) return t.workCommonFieldLabels();
    if (n == QLatin1String("add_labels")) return t.agentsPlanDetailsLabelsAdded();
    if (n == QLatin1String("remove_labels")) return t.agentsPlanDetailsLabelsRemoved();
    return isolated(n);
}

// A kind that isn't listed reads as a plain relation, so a link is still shown when its kind is
// new to this code.
QString linkReading(const AppLocalizations &t, const QString &kind) {
    if (kind == QLatin1String("blocks")) return t.workLinkBlocks();
    if (kind == QLatin1String("blocked_by")) return t.workLinkBlockedBy();
    if (kind == QLatin1String("duplicates")) return t.workLinkDuplicates();
    if (kind == QLatin1String("duplicated_by")) return t.workLinkDuplicatedBy();
    return t.workLinkRelates();
}

// Plain text format is set because QLabel otherwise guesses, and a title or value containing tags
// would be rendered as rich text. A null look leaves the label's style alone.
QLabel *plainLabel(const QString &key, const QString &text, const char *look, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (look) setKitLook(label, look);
    return label;
}

}  // namespace

// The preview of one plan: a block per item with its fields, links and description.
class AgentPlanDetailsView final : public QWidget {
public:
    // Draws once straight away, since the entry may already hold a value and the changed signal
    // only reports later changes. Without a store _details stays null, which rebuild() shows as
    // the error state.
    AgentPlanDetailsView(ProviderContainer &container, QString messageId, QWidget *parent)
        : QWidget(parent), _container(container), _messageId(std::move(messageId)) {
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        if (const std::shared_ptr<AgentCardDetailsStore> store = _container.read(agentCardDetailsStoreProvider)) {
            // Kept as a member so that the entry lives as long as the view; the connection below
            // gets its signals from this object.
            _details = store->watch(AgentCardDetailsKind::plan, _messageId);
            connect(_details.get(), &AgentCardDetails::changed, this, [this] { rebuild(); });
        }
        rebuild();
    }

private:
    // Replaces the whole content for one of three states: error, loading or loaded. It runs from
    // the constructor and on each change of the entry.
    void rebuild() {
        // Deleted later rather than at once, because the retry button sits inside the old content
        // and its click may be what leads to this call. Deleting a button within its own signal
        // would crash.
        if (_content) _content->deleteLater();
        _content = new QWidget(this);
        auto *column = new QVBoxLayout(_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        const AppFormats f = AppFormats::of(this);
        const AppLocalizations &t = f.l10n();
        // An error is shown only if there is no value and nothing is loading. A value already
        // received therefore stays visible when a later load fails, and a retry shows the loading
        // mark instead of the old error.
        if (!_details || (!_details->value() && _details->error() && !_details->loading())) {
            _content->setObjectName(QStringLiteral("agent-plan-details-error"));
            column->addWidget(plainLabel(QStringLiteral("agent-plan-details-error-text"),
                                         _details ? L10nContext(t, &_container).errorText(_details->error()) : t.errorGeneric(),
                                         nullptr, _content));
            auto *retry = new QPushButton(t.commonTryAgain(), _content);
            retry->setObjectName(QStringLiteral("agent-plan-details-retry"));
            setKitLook(retry, "text-button");
            // Only drops the entry in the store and doesn't redraw here. The view follows when the
            // entry it watches signals a change.
            connect(retry, &QPushButton::clicked, this, [this] {
                if (const std::shared_ptr<AgentCardDetailsStore> store = _container.read(agentCardDetailsStoreProvider))
                    store->drop(AgentCardDetailsKind::plan, _messageId);
            });
            column->addWidget(retry, 0, Qt::AlignLeading);
        } else if (!_details->value()) {
            column->addWidget(plainLabel(QStringLiteral("agent-plan-details-loading"), QStringLiteral("…"), "caption", _content));
        } else {
            _content->setObjectName(QStringLiteral("agent-plan-details"));
            const AgentPlanDetails d = AgentPlanDetails::fromJson(*_details->value());
            // Needed to show people by name instead of id. If there is no current organisation or
            // its members aren't loaded, the table stays empty and the preview is drawn all the
            // same.
            QHash<QString, MemberProfile> members;
            if (const std::optional<QString> org = _container.read(currentOrgIdProvider)) {
                if (auto controller = _container.read(orgMembersProvider(*org)); controller && controller->state().value)
                    members = *controller->state().value;
            }
            if (d.items.isEmpty())
                column->addWidget(plainLabel(QStringLiteral("agent-plan-details-empty"), t.agentsPlanDetailsEmpty(), "caption", _content));
            for (int i = 0; i < d.items.size(); ++i) column->addWidget(block(d.items[i], i, members));
            // The details may carry fewer items than the plan has; the remainder is given as a
            // number under the last block.
            if (d.more > 0)
                column->addWidget(plainLabel(QStringLiteral("agent-plan-details-more"), t.agentsCardMore(d.more), "caption", _content));
            if (!d.warnings.isEmpty())
                column->addWidget(plainLabel(QStringLiteral("agent-plan-details-warnings"), isolated(d.warnings.join(QLatin1Char('\n'))),
                                             "caption", _content));
        }
        // Added once it is filled, for every state alike, so each branch above only has to fill
        // the column.
        _layout->addWidget(_content);
    }

    // Draws one item: title, changed fields, links and description. The box is parented to
    // _content, so rebuild() must have put the new content there before it calls this.
    QWidget *block(const AgentPlanItemBlock &b, int index, const QHash<QString, MemberProfile> &members) {
        const AppFormats f = AppFormats::of(this);
        const AppLocalizations &t = f.l10n();
        auto *box = new QWidget(_content);
        box->setObjectName(QStringLiteral("agent-plan-details-item-") + QString::number(index));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *head = new QHBoxLayout;
        if (b.change == AgentPlanItemChange::create) {
            QLabel *badge = plainLabel(QStringLiteral("agent-plan-details-new"), t.workStatusNew(), "caption", box);
            badge->setAttribute(Qt::WA_StyledBackground, true);
            setColorRole(badge, RolePart::fill, ColorRole::secondaryContainer);
            badge->setContentsMargins(6, 1, 6, 1);
            // Undoes the wrapping set by plainLabel(), so the badge stays on one line beside a
            // long title.
            badge->setWordWrap(false);
            head->addWidget(badge);
        }
        // The stretch gives the title the rest of the row and keeps the badge at its natural
        // width.
        head->addWidget(plainLabel(QString(), isolated(b.title), "section-title", box), 1);
        column->addLayout(head);
        for (const AgentPlanFieldChange &field : b.fields) {
            const QString after = valueText(f, field.name, field.after, members);
            // Whether there was an earlier value is a flag of its own, because that value may
            // itself be null. An estimate going from null to 5 with the flag set reads as a change
            // from none to 5; without the flag only 5 is shown.
            const QString value = field.hadBefore
                                      ? t.agentsPlanDetailsChange(valueText(f, field.name, field.before, members), after)
                                      : after;
            column->addWidget(plainLabel(QString(), t.cardPairText(fieldName(t, field), value), nullptr, box));
        }
        for (const AgentPlanLinkChange &link : b.links)
            column->addWidget(plainLabel(QString(), t.cardPairText(linkReading(t, link.kind), isolated(link.target)), nullptr, box));
        if (b.description) {
            // Says whether the text is added to the present description or takes its place. Any
            // other mode gets the neutral label.
            const QString mode = b.description->mode == AgentPlanDescriptionMode::append    ? t.agentsPlanDetailsDescriptionAppend()
                                 : b.description->mode == AgentPlanDescriptionMode::replace ? t.agentsPlanDetailsDescriptionReplace()
                                                                                             : t.conversationsSettingsDescriptionLabel();
            column->addWidget(plainLabel(QString(), mode, "caption", box));
            // The one part of a block rendered as markdown; titles, values and links go through
            // plain labels.
            auto *text = new BodyTextView(cardMarkdown(b.description->text), false, {}, box);
            text->setObjectName(QStringLiteral("agent-plan-details-description"));
            setKitLook(text, "outlined-card");
            text->setContentsMargins(8, 6, 8, 6);
            column->addWidget(text);
        }
        return box;
    }

    // Held by reference, so the container has to outlive the view. The retry button and each
    // rebuild read from it again.
    ProviderContainer &_container;
    QString _messageId;
    std::shared_ptr<AgentCardDetails> _details;
    QVBoxLayout *_layout = nullptr;
    // A guarded pointer that becomes null when the widget is destroyed. It is null on the first
    // rebuild, where there is nothing to replace.
    QPointer<QWidget> _content;
};

// Opens the preview over the window the context belongs to and returns without waiting for it to
// close. The dialog is parented to that window and not to the card, so a rebuild of the card
// doesn't take it down.
void showAgentPlanDetails(QWidget *context, ProviderContainer &container, const QString &messageId,
                          const std::optional<QString> &projects, const QString &title) {
    const AppLocalizations t = AppLocalizations::of(context);
    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("agent-plan-details-dialog"));
    dialog->setWindowTitle(windowTitleText(title));
    // Nobody keeps a pointer to the dialog, so closing it must also free it, along with the view
    // and its hold on the details entry.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(plainLabel(QString(), title, "section-title", dialog));
    if (projects) column->addWidget(plainLabel(QString(), isolated(*projects), "caption", dialog));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(420, 320);
    // The scroll area takes ownership of the view, and since it is resizable the view follows its
    // width, which lets the labels wrap.
    scroll->setWidget(new AgentPlanDetailsView(container, messageId, scroll));
    column->addWidget(scroll, 1);
    auto *close = new QPushButton(t.searchPanelKeyClose(), dialog);
    close->setObjectName(QStringLiteral("agent-plan-details-close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    // open() shows the dialog modal to its window and returns at once, unlike exec(), so no nested
    // event loop runs here. Tracing comes after it, when the dialog is already open.
    dialog->open();
    traceAgentCardDialog(dialog);
}

namespace {

// Holds a single flag. Outcome, chosen action and texts are derived from _inputs at each build, so
// an updated card needs nothing copied or reset here.
class AgentPlanCardView final : public AgentCardView {
public:
    AgentPlanCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width)
        : AgentCardView(container, std::move(inputs), parent, width) {
        start();
    }

private:
    // Empty if the card carries no plan template or another alternative of the variant; build()
    // then returns a bare box and the accessible label is empty.
    std::optional<AgentPlanCardTemplate> templ() const {
        const std::optional<AgentPlanTemplate> t = agentPlanTemplateOf(*_inputs.card);
        if (!t || !std::holds_alternative<AgentPlanCardTemplate>(*t)) return std::nullopt;
        return std::get<AgentPlanCardTemplate>(*t);
    }

    // A stored outcome wins. After that the card is open only if it has a deadline that still lies
    // ahead and its state isn't closed. With closesAt at 12:00 it is open at 11:59 and expired at
    // 12:00, and a card without a deadline counts as expired.
    std::optional<AgentPlanOutcome> outcome(const AgentPlanCardTemplate &t) const {
        if (t.outcome) return t.outcome;
        const std::optional<QDateTime> closesAt = _inputs.card->responses().closesAt;
        if ((_inputs.state && _inputs.state->closedAt) || !closesAt) return AgentPlanOutcome::expired;
        return *closesAt > now() ? std::nullopt : std::optional(AgentPlanOutcome::expired);
    }

    QString accessibleLabel() const override {
        const std::optional<AgentPlanCardTemplate> tp = templ();
        return tp ? agentPlanTitle(AppLocalizations::of(this), *tp, *_inputs.card) : QString();
    }

    // Draws everything from the template and the outcome; an empty outcome means the plan is still
    // open. Only the owner of an open plan gets the details button and the answer buttons.
    QWidget *build(QWidget *parent, bool narrow, qreal width) override {
        const AppFormats f = AppFormats::of(this);
        const AppLocalizations &t = f.l10n();
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("agent-plan-card-") + _inputs.messageId);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        const std::optional<AgentPlanCardTemplate> tp = templ();
        if (!tp) return box;
        const std::optional<AgentPlanOutcome> o = outcome(*tp);
        const QString title = agentPlanTitle(t, *tp, *_inputs.card);
        column->addWidget(cardHeaderView(CardHeader{title, tp->projects}, std::nullopt, box));
        column->addWidget(text(QStringLiteral("agent-plan-summary"), isolated(tp->summary), nullptr, box));
        if (!tp->lines.isEmpty()) {
            auto *lines = new QWidget(box);
            lines->setObjectName(QStringLiteral("agent-plan-items"));
            auto *list = new QVBoxLayout(lines);
            list->setContentsMargins(0, 0, 0, 0);
            list->setSpacing(2);
            for (int i = 0; i < tp->lines.size(); ++i)
                list->addWidget(text(QStringLiteral("agent-plan-line-") + QString::number(i),
                                     QStringLiteral("\u2022 ") + isolated(tp->lines[i]), nullptr, lines));
            // The template may list only some of the lines; this counts the ones left out.
            if (tp->more > 0) list->addWidget(text(QStringLiteral("agent-plan-more"), t.agentsCardMore(tp->more), "caption", lines));
            column->addWidget(lines);
        }
        if (tp->itemCount) column->addWidget(text(QStringLiteral("agent-plan-count"), t.workBacklogItemCount(*tp->itemCount), "caption", box));
        if (tp->warnings) column->addWidget(text(QStringLiteral("agent-plan-warnings"), QStringLiteral("\u26A0 ") + isolated(*tp->warnings), "caption", box));
        const bool off = offline();
        if (!o && owner() && tp->hasDetails()) {
            auto *show = new QPushButton(t.agentsPlanDetailsShowAll(), box);
            show->setObjectName(QStringLiteral("agent-plan-show-all"));
            setKitLook(show, "text-button");
            // Offline the button stays in place but disabled, with the reason under it, so the
            // layout doesn't lose it when the connection drops.
            show->setEnabled(!off);
            // Copied for the click handler, which runs after the template of this build is gone.
            // The message id, by contrast, is read from _inputs at the click.
            const std::optional<QString> projects = tp->projects;
            connect(show, &QPushButton::clicked, this, [this, projects, title] {
                showAgentPlanDetails(this, _container, _inputs.messageId, projects, title);
            });
            column->addWidget(show, 0, Qt::AlignLeading);
            if (off) column->addWidget(text(QStringLiteral("needs-connection"), t.localDataNeedsConnection(), "caption", box));
        }
        // Both are left empty for other viewers and for settled plans, so the button and status
        // code below needs no further test for those cases.
        const std::optional<MyCardAnswer> myAnswer = owner() && !o ? mine() : std::nullopt;
        const std::optional<QString> chosen = owner() && !o ? chosenAction() : std::nullopt;
        if (!o && owner()) {
            QList<CardButtonAction> actions{CardButtonAction{QStringLiteral("apply"), t.workFilterApply(), CardButtonStyle::primary}};
            // Apply and Cancel are offered on each open plan, Replace only if the template allows
            // it. The ids are the very words sent as the action.
            if (tp->replace) actions << CardButtonAction{QStringLiteral("apply_replace"), t.agentsPlanReplace(), CardButtonStyle::standard};
            actions << CardButtonAction{QStringLiteral("cancel"), t.commonCancel(), CardButtonStyle::standard};
            // Locked while a request is in flight and once an answer stands: one answer per card.
            const bool canAnswer = !_busy && !off && !chosen;
            // The handler keeps its own copy, as the confirmation shows the summary of the plan
            // that was on screen when the button was made.
            const AgentPlanCardTemplate plan = *tp;
            column->addWidget(cardButtonGroup(actions, narrow, width, font(), [this, box, chosen, canAnswer, off, plan](
                                                                                   const CardButtonAction &a, bool expand) {
                // Compares an optional with a string, so it is false for every button while there
                // is no answer.
                const bool isChosen = chosen == a.id;
                const CardButtonLook look = isChosen ? CardButtonLook::selected
                                            : a.style == CardButtonStyle::primary ? CardButtonLook::primary
                                                                                  : CardButtonLook::standard;
                std::function<void()> press;
                // The chosen button takes a press and does nothing. The others get a handler only
                // while an answer can be given; otherwise press stays empty.
                if (isChosen) press = [] {};
                else if (canAnswer) press = [this, id = a.id, plan] { this->answer(id, plan); };
                auto *button = new CardButton(a.label, look, press, box);
                button->setObjectName(QStringLiteral("agent-plan-") + a.id);
                if (off && !chosen) button->setHint(AppLocalizations::of(this).localDataNeedsConnection());
                if (expand) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                return static_cast<QWidget *>(button);
            }, box));
        }
        // An empty outcome is unequal to any value, so an open plan never gets this row, even if
        // the template already lists created items.
        if (o == AgentPlanOutcome::applied && !tp->created.isEmpty()) {
            QList<QWidget *> chips;
            for (const QString &key : tp->created) {
                auto *chip = new QPushButton(isolated(key), box);
                chip->setObjectName(QStringLiteral("agent-plan-created-") + key);
                setKitLook(chip, "text-button");
                const std::function<void(QString)> go = _container.read(channels::channelGoProvider);
                // A chip can be pressed only if navigation is available and the key has the form
                // of an item key. Otherwise it still shows the key, but disabled.
                chip->setEnabled(go && isAgentPlanItemKey(key));
                if (go) connect(chip, &QPushButton::clicked, this, [go, key] { go(Routes::workKey(key)); });
                chips << chip;
            }
            if (tp->createdMore > 0) chips << text(QStringLiteral("agent-plan-created-more"), t.agentsCardMore(tp->createdMore), "caption", box);
            QWidget *row = cardFlowRow(chips, box, 6);
            row->setObjectName(QStringLiteral("agent-plan-created"));
            column->addWidget(row);
        }
        // The footer: the plan's status, and for a stale or failed plan what happened.
        QList<QWidget *> items;
        CardFooterItemSpec status{QStringLiteral("agent-plan-status"), QString(), std::nullopt, true};
        // Between the owner's answer and the outcome the plan already counts as being applied. A
        // chosen "cancel" is left out, as the busy text would be wrong for it.
        const bool applyingAnswer = myAnswer && chosen &&
                                    (*chosen == QLatin1String("apply") || *chosen == QLatin1String("apply_replace"));
        // Covers two sources of the same state: the template says so, which everybody sees, or the
        // owner's own answer says so before the template does.
        if (o == AgentPlanOutcome::applying || (!o && owner() && applyingAnswer)) {
            status.text = t.agentsCardOutcome(QStringLiteral("applying"));
            status.busy = true;
        } else if (!o) {
            // For other viewers this relies on ownerName holding a value.
            status.text = owner() ? t.agentsCardOpen() : t.agentsCardWaitingForApproval(appLabel(*_inputs.ownerName));
            status.icon = KitGlyph::notifications;
        } else {
            status.text = t.agentsCardOutcome(agentPlanOutcomeWire(*o));
            // Outcomes without an icon of their own share the last one. Only a failure is also
            // marked as an error.
            status.icon = *o == AgentPlanOutcome::applied ? KitGlyph::check
                          : *o == AgentPlanOutcome::failed ? KitGlyph::warning
                          : *o == AgentPlanOutcome::stale  ? KitGlyph::refresh
                          : *o == AgentPlanOutcome::unknown ? KitGlyph::info
                                                            : KitGlyph::close;
            status.error = *o == AgentPlanOutcome::failed;
        }
        items << cardFooterItem(status, box);
        if (o == AgentPlanOutcome::stale && tp->changed)
            items << cardFooterItem({QStringLiteral("agent-plan-changed"), t.agentsCardChanged(isolated(*tp->changed))}, box);
        // The error codes that are passed on for a sentence of their own. With "interrupted" the
        // footer gets that sentence and the code appears beneath it; an error outside the list
        // appears only beneath the footer, as it came.
        static const QStringList reasons{QStringLiteral("session_ended"), QStringLiteral("card_deleted"),
                                         QStringLiteral("interrupted"), QStringLiteral("unavailable")};
        if (o == AgentPlanOutcome::failed && tp->error && reasons.contains(*tp->error))
            items << cardFooterItem({QStringLiteral("agent-plan-reason"), t.agentsCardFailedReason(*tp->error)}, box);
        QWidget *footer = cardFlowRow(items, box, 10);
        footer->setObjectName(QStringLiteral("card-footer"));
        column->addWidget(footer);
        if (o == AgentPlanOutcome::failed && tp->error) column->addWidget(text(QStringLiteral("agent-plan-error"), isolated(*tp->error), "caption", box));
        return box;
    }

    // Starts the coroutine without waiting for it. The flag is checked here and set at the start
    // of answering(), before anything there suspends, so two quick presses can't both get through.
    void answer(const QString &actionId, const AgentPlanCardTemplate &plan) {
        if (_busy) return;
        auto running = answering(QPointer<AgentPlanCardView>(this), actionId, plan);
        Q_UNUSED(running);
    }

    // Static and with parameters by value, since the card can be destroyed while a dialog or
    // request is pending. The frame keeps its own copies, and self is tested after each wait
    // before use.
    static QCoro::Task<void> answering(QPointer<AgentPlanCardView> self, QString actionId, AgentPlanCardTemplate plan) {
        // A copy rather than a reference, because it is used after the waits, when the card it
        // came from may have been rebuilt.
        const AppLocalizations t = AppLocalizations::of(self.data());
        // Locked from the first press: a second press while the confirmation is open sends nothing.
        self->_busy = true;
        self->scheduleRebuild();
        // Cancel is sent without a question. Both ways of applying have to be confirmed first.
        if (actionId != QLatin1String("cancel")) {
            const bool replace = actionId == QLatin1String("apply_replace");
            // Replacing has a fixed title and body of its own, while a plain apply repeats the
            // plan's summary so the owner sees what is being approved. The same flag is passed on
            // to showCardConfirm().
            const CardConfirm confirm = replace ? CardConfirm{t.agentsPlanReplaceConfirmTitle(), t.agentsPlanReplaceConfirmBody(),
                                                              t.agentsPlanReplace(), t.commonCancel()}
                                                : CardConfirm{t.agentsCardConfirmTitle(), plan.summary, t.workFilterApply(),
                                                              t.commonCancel()};
            auto asking = showCardConfirm(self, self->_inputs.app, replace ? t.agentsPlanReplace() : t.workFilterApply(),
                                          confirm, replace);
            // Done between starting the task and awaiting it, while the dialog is open and can be
            // found by its name.
            if (QWidget *w = self->window()) traceAgentCardDialog(w->findChild<QDialog *>(QStringLiteral("card-confirm-dialog")));
            const bool yes = co_await std::move(asking);
            // Tested before the answer is looked at, because declining has to clear the flag on
            // the card, and the card may be gone by then.
            if (!self) co_return;
            if (!yes) {
                // The flag was set before the question, so declining must clear it; otherwise the
                // buttons would stay locked for good.
                self->_busy = false;
                self->scheduleRebuild();
                co_return;
            }
        }
        const std::optional<Toaster> toaster = Toaster::maybeOf(self);
        std::exception_ptr failure;
        try {
            auto sending = respondToAgentCard(QPointer<QWidget>(self.data()), &self->_container,
                                              QJsonObject{{QStringLiteral("action"), actionId}}, self->_inputs.messageId);
            co_await std::move(sending);
        } catch (...) {
            // Kept for later, so that unlocking and rebuilding happen once for success and failure
            // alike before anything is reported.
            failure = std::current_exception();
        }
        if (!self) co_return;
        // Cleared after a success as well. What keeps the buttons locked then is the chosen action
        // that build() reads.
        self->_busy = false;
        self->scheduleRebuild();
        if (!failure) co_return;
        // An error with a known answer code becomes a short toast, with the general failure text
        // for codes not listed. One without a code is left to showErrorToast().
        if (const std::optional<QString> code = cardAnswerCode(failure)) {
            QString message = t.agentsCardApplyFailed();
            if (*code == QLatin1String("offline")) message = t.localDataNeedsConnection();
            else if (*code == QLatin1String("card_closed") || *code == QLatin1String("already_answered")) message = t.appsCardReasonClosed();
            else if (*code == QLatin1String("not_allowed")) message = t.agentsCardNotAllowed();
            if (toaster) toaster->show(message, ToastOptions{{}, {}, {}, QStringLiteral("agent-plan-toast")});
            co_return;
        }
        showErrorToast(self, failure);
    }

    // True from the press until the question is declined or the send has ended, so it covers the
    // open dialog as well as the request.
    bool _busy = false;
};

}  // namespace

// Returns the base type because the class itself is local to this file; callers reach it only
// through AgentCardView.
AgentCardView *makeAgentPlanCardView(ProviderContainer &container, AgentCardInputs inputs, QWidget *parent, int width) {
    return new AgentPlanCardView(container, std::move(inputs), parent, width);
}

}  // namespace vantery
