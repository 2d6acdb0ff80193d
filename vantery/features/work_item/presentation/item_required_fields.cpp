/*
 * Edits one field of a work item through the picker that fits its kind, and builds the dialog that
 * gathers the fields needed to move an item to a status. pickItemFieldValue() answers through a
 * callback: none when dismissed, a pick holding a default ItemValue when cleared, otherwise the
 * new value. showItemRequiredFields() stores such picks in a session shared by its handlers,
 * checks the workflow rules again after each one and answers once, with a patch or none.
 * ItemFieldChoicesWatch feeds the dialog the members, sprints and releases as they load.
 */
#include "vantery/features/work_item/presentation/item_required_fields.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/agents/application/agents_providers.h"
#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work/presentation/work_pickers.h"
#include "vantery/features/work_item/presentation/item_pickers.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {
// Doubles ampersands, because a button would otherwise turn one into a shortcut mark: "Q&A"
// becomes "Q&&A" and is drawn as "Q&A".
QString rowText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }
}  // namespace

// Builds the id-to-name lookups used to write field values as text. The result keeps the project
// and config pointers it is given, so both must outlive it; an id missing from the choices has no
// entry.
ItemValueContext itemValueContext(const Project *project, const ProjectConfig *config, const ItemFieldChoices &choices) {
    ItemValueContext c;
    c.project = project;
    c.config = config;
    for (auto it = choices.members.constBegin(); it != choices.members.constEnd(); ++it)
        c.members.insert(it.key(), isolatedName(it->displayName));
    for (const Sprint &s : choices.sprints) c.sprintNames.insert(s.id, s.name);
    for (const Release &r : choices.releases) c.releaseNames.insert(r.id, r.name);
    for (const WorkItemSummary &epic : choices.epics) c.epicTitles.insert(epic.id, epic.title);
    return c;
}

// Takes a snapshot of what the assignee picker needs from the providers. The current assignee, the
// item's needs and the agents' coverage are not set here; pickItemFieldValue() and the coroutine
// below add them.
AssigneePickerInput assigneePickerInput(ProviderContainer &container, const QString &channelId,
                                        const std::optional<QSet<QString>> &inChannel, bool guest, bool mayAdd) {
    AssigneePickerInput input;
    input.inChannel = inChannel;
    input.me = container.read(currentUserIdProvider);
    input.offline = container.read(connectivityProvider) == ConnectivityState::offline;
    // With no current organisation, or while its members are still loading, the member list stays
    // empty.
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider))
        if (const std::optional<MemberMap> members = container.read(orgMembersProvider(*orgId))->state().value)
            for (const MemberProfile &m : *members) input.members << m;
    const auto list = container.read(conversations::conversationListProvider);
    const conversations::ConversationListPtr loaded = list ? list->current() : nullptr;
    const conversations::ConversationSummary *channel = loaded ? loaded->byId(channelId) : nullptr;
    if (channel) input.channelName = channel->conversation.name.value_or(QString());
    // Adding someone to the channel needs the caller's consent, a user who is not a guest, and a
    // channel found in the loaded list that is neither private nor archived. A channel not found
    // there counts as no.
    input.mayAdd = mayAdd && !guest && channel && !channel->conversation.isPrivate && !channel->conversation.isArchived;
    // While the channel's members are unknown the user is taken to be in it; with no current user
    // the answer is no.
    const bool meInChannel = input.me && (!inChannel || inChannel->contains(*input.me));
    input.agents = workAssignableAgents(container.read(appsProvider), guest, meInChannel, input.me);
    return input;
}

namespace {
// Asks first which agents cover the needs, then opens the picker. The arguments are held by value
// or as pointers because they are used after the wait, when the caller has already returned.
QCoro::Task<void> showAssigneePickerWithCoverage(QPointer<QWidget> context, ProviderContainer *container,
                                                 AssigneePickerInput input,
                                                 std::function<void(std::optional<ItemValue>)> done) {
    auto covering = agents::myAgentsCoveringNeeds(*container, input.needs);
    input.coverage = co_await std::move(covering);
    // The widget may have been destroyed during the wait; the QPointer is then null and no picker
    // is opened.
    if (!context) co_return;
    showAssigneePicker(context, input, done);
}

// The suggestions are the fixed tags and, online, those of the user's live sessions.
QCoro::Task<void> editItemNeeds(QPointer<QWidget> context, ProviderContainer *online, QStringList current,
                                std::function<void(std::optional<ItemPick>)> done) {
    QStringList suggestions = agents::itemNeedsSuggestions();
    // A null container stands for offline: the session tags are not asked for and the editor opens
    // with the fixed suggestions alone.
    if (online) {
        auto reading = agents::myAgentSessionTags(*online);
        suggestions << co_await std::move(reading);
    }
    if (!context) co_return;
    showItemNeedsEditor(context, current, suggestions, [done](std::optional<QStringList> needs) {
        if (!needs) return done(std::nullopt);
        // Removing the last tag gives an empty array, which differs from the default ItemValue
        // that means cleared in the single-choice pickers.
        Json list = Json::array();
        for (const QString &tag : *needs) list.push_back(tag.toStdString());
        done(ItemPick{ItemValue(list)});
    });
}
}  // namespace

// Opens the picker for the field's kind and returns before the user has answered. The fixed
// choices share the single() and many() adapters, while dates, the assignee, needs and typed text
// convert their own answers. The callbacks hold copies of what they need, because the locals here
// are gone by the time they run.
void pickItemFieldValue(QWidget *context, const WorkItemView &view, const ItemFieldChoices &choices,
                        const ItemField &field, const std::optional<ItemValue> &currentValue, bool addToChannel,
                        std::function<void(std::optional<ItemPick>)> done) {
    const AppLocalizations l = AppLocalizations::of(context);
    const ProjectConfig &config = view.config;
    const Project &project = view.project;
    // A value handed in wins over the saved one, so a field already picked in the dialog reopens
    // with that pick.
    const ItemValue current = currentValue.value_or(field.valueOn(view.item));
    // Gives text only for a string or an agent pick, where it is the agent's user id; numbers and
    // lists give none and are read in their own cases. It refers to the local value, so it must
    // not be kept in a callback.
    auto currentText = [&current]() -> std::optional<QString> {
        if (const Json *j = std::get_if<Json>(&current); j && j->is_string())
            return QString::fromStdString(j->get<std::string>());
        if (const auto *a = std::get_if<ItemAgentPick>(&current)) return a->userId;
        return std::nullopt;
    };
    // Pickers answer later, when the widget may be gone; the answer is then none.
    QPointer<QWidget> self(context);
    // Wraps a picker that answers one id. Dismissed gives none, the empty id gives a cleared
    // field, and another id goes through convert: "s1" with asText becomes the JSON string "s1".
    auto single = [self, done](std::function<ItemValue(const QString &)> convert) {
        return [self, done, convert](std::optional<QString> picked) {
            if (!self || !picked) return done(std::nullopt);
            done(ItemPick{picked->isEmpty() ? ItemValue() : convert(*picked)});
        };
    };
    auto asText = [](const QString &v) -> ItemValue { return Json(v.toStdString()); };
    // Several choices: the ticked ids as a list.
    auto many = [self, done](std::optional<QStringList> picked) {
        if (!self || !picked) return done(std::nullopt);
        // With nothing ticked the answer is still a pick, holding an empty array, so it can be
        // told from a dismissed picker.
        Json list = Json::array();
        for (const QString &id : *picked) list.push_back(id.toStdString());
        done(ItemPick{ItemValue(list)});
    };
    ItemPickerSpec spec;
    spec.title = field.label(l);
    spec.selected = currentText();
    switch (field.kind) {
    case ItemFieldKind::assignee: {
        AssigneePickerInput input;
        // The container gives the full input, with agents and the right to add people. Without it
        // the picker gets just the members and channel ids from the choices, and no agents.
        if (choices.container) {
            input = assigneePickerInput(*choices.container, project.channelId, choices.channelMemberIds, view.access.guest,
                                        addToChannel);
        } else {
            input.members = choices.members.values();
            input.inChannel = choices.channelMemberIds;
        }
        // For an agent this is its user id, and the app id is set beside it on the next line.
        input.assigneeId = currentText();
        if (const auto *agent = std::get_if<ItemAgentPick>(&current)) input.agentAppId = agent->appId;
        input.needs = view.item.needs;
        // The picker already answers an ItemValue, which may be a person or an agent, so it is
        // passed on unchanged instead of going through single().
        auto answer = [self, done](std::optional<ItemValue> picked) {
            if (!self || !picked) return done(std::nullopt);
            done(ItemPick{*picked});
        };
        // Whether the agents can take the item is asked only online, and only when it has needs.
        if (choices.container && !input.agents.isEmpty() && !input.needs.isEmpty() && !input.offline) {
            // A QCoro task starts running at the call and carries on after the returned object is
            // dropped; its result comes through the callback, so nothing waits for it here.
            auto asking = showAssigneePickerWithCoverage(self, choices.container, input, answer);
            Q_UNUSED(asking);
            return;
        }
        showAssigneePicker(context, input, answer);
        return;
    }
    case ItemFieldKind::needs: {
        // Having no container counts as offline, which keeps the editor usable with the fixed
        // suggestions.
        const bool online = choices.container &&
                            choices.container->read(connectivityProvider) != ConnectivityState::offline;
        auto editing = editItemNeeds(self, online ? choices.container : nullptr, view.item.needs, done);
        Q_UNUSED(editing);
        return;
    }
    case ItemFieldKind::priority: {
        spec.key = QStringLiteral("work-item-priority-picker");
        spec.searchable = false;
        for (WorkPriority p : {WorkPriority::urgent, WorkPriority::high, WorkPriority::medium, WorkPriority::low,
                               WorkPriority::none})
            spec.options.push_back({wireName(p), workPriorityName(l, p), {}, {}, QStringLiteral("work-item-priority-") + wireName(p)});
        // "none" is a priority, not a cleared field.
        spec.options.last().value = wireName(WorkPriority::none);
        showItemPicker(context, spec, single(asText));
        return;
    }
    case ItemFieldKind::dueDate:
    case ItemFieldKind::startDate: {
        // A missing value or a text that does not parse as a date opens the picker without one.
        const std::optional<WorkDate> date = currentText() ? WorkDate::tryParse(*currentText()) : std::nullopt;
        // Two levels of none: no pick at all means dismissed and changes nothing, while a pick
        // without a date clears the field.
        pickItemDate(context, field.label(l), date, [self, done](std::optional<ItemDatePick> picked) {
            if (!self || !picked) return done(std::nullopt);
            done(ItemPick{picked->date ? ItemValue(Json(picked->date->toJson().toStdString())) : ItemValue()});
        });
        return;
    }
    case ItemFieldKind::epic: {
        spec.key = QStringLiteral("work-item-epic-picker");
        // The row with the empty id is "no value"; single() turns that id into a cleared field.
        // The sprint, release, estimate and single-choice custom lists below use the same row.
        spec.options.push_back({QString(), l.workListNoValue(), {}, {}, QStringLiteral("work-item-epic-none")});
        // The item itself is skipped so that it cannot become its own epic, and deleted epics are
        // left out.
        for (const WorkItemSummary &epic : choices.epics) {
            // Only epics the server numbered can be named.
            if (epic.deletedAt || epic.id == view.item.id || !epic.number) continue;
            spec.options.push_back({epic.id,
                                    isolatedName(epic.title, l.workItemUntitled()),
                                    workKeyLabelText(l, project.key, epic.number),
                                    {},
                                    QStringLiteral("work-item-epic-") + epic.id});
        }
        showItemPicker(context, spec, single(asText));
        return;
    }
    case ItemFieldKind::sprint: {
        spec.key = QStringLiteral("work-item-sprint-picker");
        spec.options.push_back({QString(), l.workListNoValue(), {}, {}, QStringLiteral("work-item-sprint-none")});
        // Completed sprints are not offered, and the active one carries a note to tell it from
        // those not started.
        for (const Sprint &s : choices.sprints)
            if (s.state != SprintState::completed)
                    spec.options.push_back({s.id, s.name,
                                            s.state == SprintState::active ? l.workBacklogActive() : QString(), {},
                                            QStringLiteral("work-item-sprint-") + s.id});
        showItemPicker(context, spec, single(asText));
        return;
    }
    case ItemFieldKind::fixRelease: {
        spec.key = QStringLiteral("work-item-release-picker");
        // Kept so that a release which is no longer unreleased still appears when it is the one
        // selected.
        const QString currentRelease = currentText().value_or(QString());
        spec.options.push_back({QString(), l.workListNoValue(), {}, {}, QStringLiteral("work-item-release-none")});
        for (const Release &r : choices.releases)
            // Unreleased ones, and the item's own whatever its state.
            if (r.status == ReleaseStatus::unreleased || r.id == currentRelease)
                    spec.options.push_back({r.id, r.name, {}, {}, QStringLiteral("work-item-release-") + r.id});
        showItemPicker(context, spec, single(asText));
        return;
    }
    case ItemFieldKind::labels: {
        spec.key = QStringLiteral("work-item-labels-picker");
        if (const Json *j = std::get_if<Json>(&current); j && j->is_array())
            for (const Json &v : *j) spec.selectedMany << QString::fromStdString(v.get<std::string>());
        // A colour that does not parse becomes an invalid QColor, and the label is still listed.
        for (const Label &label : config.labels)
            spec.options.push_back({label.id, label.name, {}, parseWorkColor(label.color).value_or(QColor()),
                                    QStringLiteral("work-item-label-") + label.id});
        showItemMultiPicker(context, spec, many);
        return;
    }
    case ItemFieldKind::estimate: {
        // A project with fixed estimate choices gets a list; an empty list falls through to the
        // typed number below. Inside this block the name hides the parameter of the same name.
        if (const QList<double> choices = estimateChoices(project); !choices.isEmpty()) {
            spec.key = QStringLiteral("work-item-estimate-picker");
            spec.searchable = false;
            spec.options.push_back({QString(), l.workListNoValue(), {}, {}, QStringLiteral("work-item-estimate-none")});
            for (double v : choices)
                spec.options.push_back({QString::number(v), workEstimateText(l, v, project.estimateScale).value_or(QString::number(v)),
                                        {}, {}, QStringLiteral("work-item-estimate-") + QString::number(v)});
            // currentText() gives none for a number, so the selection is set here, formatted just
            // like the option ids: 0.5 becomes "0.5" in both and they match. The callback turns
            // "0.5" back into the number 0.5.
            if (const Json *j = std::get_if<Json>(&current); j && j->is_number())
                spec.selected = QString::number(j->get<double>());
            showItemPicker(context, spec, single([](const QString &v) -> ItemValue { return Json(v.toDouble()); }));
            return;
        }
        [[fallthrough]];
    }
    // Takes an estimate without fixed choices and the kinds that have no case above. Custom dates,
    // selections and members are handled first and return; what remains is typed as text, a number
    // or a web address.
    default: {
        // Texts and numbers typed in.
        const bool number = field.kind == ItemFieldKind::estimate ||
                            (field.customField && field.customField->kind == CustomFieldKind::number);
        const bool url = field.customField && field.customField->kind == CustomFieldKind::url;
        if (field.customField) {
            const CustomFieldDef &def = *field.customField;
            if (def.kind == CustomFieldKind::date) {
                const std::optional<WorkDate> date = currentText() ? WorkDate::tryParse(*currentText()) : std::nullopt;
                pickItemDate(context, def.name, date, [self, done](std::optional<ItemDatePick> picked) {
                    if (!self || !picked) return done(std::nullopt);
                    done(ItemPick{picked->date ? ItemValue(Json(picked->date->toJson().toStdString())) : ItemValue()});
                });
                return;
            }
            // Both kinds hold a single id as a string, so they share one picker and differ only in
            // where the options come from.
            if (def.kind == CustomFieldKind::singleSelect || def.kind == CustomFieldKind::member) {
                spec.key = QStringLiteral("work-item-custom-picker");
                spec.options.push_back({QString(), l.workListNoValue(), {}, {}, QStringLiteral("work-item-custom-none")});
                if (def.kind == CustomFieldKind::singleSelect) {
                    for (const CustomFieldOption &o : def.options)
                        spec.options.push_back({o.id, o.label, {}, {}, QStringLiteral("work-item-custom-option-") + o.id});
                } else {
                    // Inactive members are not offered as a new value.
                    for (const MemberProfile &m : choices.members)
                        if (m.active)
                            spec.options.push_back({m.userId, isolatedName(m.displayName), {}, {}, QStringLiteral("work-item-custom-member-") + m.userId});
                }
                showItemPicker(context, spec, single(asText));
                return;
            }
            if (def.kind == CustomFieldKind::multiSelect || def.kind == CustomFieldKind::multiMember) {
                spec.key = QStringLiteral("work-item-custom-picker");
                // There is no "no value" row here: unticking everything clears the choice, as an
                // empty array.
                if (def.kind == CustomFieldKind::multiSelect) {
                    for (const CustomFieldOption &o : def.options)
                        spec.options.push_back({o.id, o.label, {}, {}, QStringLiteral("work-item-custom-option-") + o.id});
                } else {
                    // Only the member list sets a limit on the ticks, here 20; the option list
                    // keeps the picker's own default.
                    spec.max = 20;
                    for (const MemberProfile &m : choices.members)
                            if (m.active)
                                spec.options.push_back({m.userId, isolatedName(m.displayName), {}, {}, QStringLiteral("work-item-custom-member-") + m.userId});
                }
                // Entries that are not strings are skipped, since reading them as a string would
                // throw.
                if (const Json *j = std::get_if<Json>(&current); j && j->is_array())
                    for (const Json &v : *j)
                        if (v.is_string()) spec.selectedMany << QString::fromStdString(v.get<std::string>());
                showItemMultiPicker(context, spec, many);
                return;
            }
        }
        ItemTextInputSpec input;
        input.key = QStringLiteral("work-item-text-input");
        input.title = field.label(l);
        input.label = field.label(l);
        if (const Json *j = std::get_if<Json>(&current)) {
            if (j->is_string()) input.initial = QString::fromStdString(j->get<std::string>());
            else if (j->is_number()) input.initial = QString::number(j->get<double>());
        }
        const QString localeName = AppFormats::of(context).localeDataName();
        // Returns the message to show, or none when the text is acceptable. Empty text passes for
        // numbers and addresses too, because it is how a field is cleared. The captures are
        // copies, as the check runs while the user types, after this function has returned.
        input.check = [number, url, localeName, l](const QString &text) -> std::optional<QString> {
            if (text.isEmpty()) return std::nullopt;
            if (number && !parseItemNumber(text, localeName)) return l.workItemInvalidNumber();
            if (url && !isItemWebAddress(text)) return l.workItemInvalidUrl();
            return std::nullopt;
        };
        if (ProviderContainer *c = choices.container) {
            input.keepTyped = [c, key = QStringLiteral("item-field.") + view.item.id + QLatin1Char('.') + input.key](QWidget *form) {
                keepTypedFields(form, *c, key);
            };
        }
        showItemTextInput(context, input, [self, done, number, localeName](std::optional<QString> typed) {
            if (!self || !typed) return done(std::nullopt);
            // Tested before the number is read, since empty text is accepted by the check but is
            // not a number.
            if (typed->isEmpty()) return done(ItemPick{ItemValue()});
            // The result is used without a test because the check above refuses text that does not
            // parse, with the same locale name. Both must keep using the same parser and locale.
            if (number) return done(ItemPick{ItemValue(Json(*parseItemNumber(*typed, localeName)))});
            done(ItemPick{ItemValue(Json(typed->toStdString()))});
        });
        return;
    }
    }
}

namespace {
// Follows the organisation's members, the project channel's members and the project's sprints
// and releases while the dialog is open, so that its texts follow them.
class ItemFieldChoicesWatch final : public QObject {
public:
    ItemFieldChoicesWatch(ProviderContainer &container, const Project &project, QObject *parent)
        : QObject(parent), _container(&container) {
        // Each source is held while the watch lives and tells it when it changes.
        auto follow = [this](auto &slot) {
            // Makes the listener for one source. The slot is a member held by reference, so the
            // listener must not outlive this object. A replaced source is disconnected first, so
            // that it no longer reports changes here.
            return [this, &slot](const auto &source) {
                if (slot) disconnect(slot.get(), nullptr, this, nullptr);
                slot = source;
                if (source) connect(source.get(), &ControllerBase::changed, this, [this] { changed(); });
                changed();
            };
        };
        // An empty organisation or channel id is not listened to; the members or channel ids then
        // stay unloaded in choices(). Sprints and releases need only the project's id.
        if (!project.orgId.isEmpty())
            _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
                orgMembersProvider(project.orgId), follow(_members), true));
        if (!project.channelId.isEmpty())
            _subs.push_back(container.listen<std::shared_ptr<channels::ChannelMembersStream>>(
                channels::conversationMembersProvider(project.channelId), follow(_channel), true));
        _subs.push_back(container.listen<std::shared_ptr<WorkListController<Sprint>>>(
            workSprintsProvider(project.id), follow(_sprints), true));
        _subs.push_back(container.listen<std::shared_ptr<WorkListController<Release>>>(
            workReleasesProvider(project.id), follow(_releases), true));
    }

    // A snapshot of what has loaded at this moment, so it is called again for each refresh and
    // each picker. Lists still loading come back empty.
    ItemFieldChoices choices() const {
        ItemFieldChoices c;
        c.container = _container;
        if (_members && _members->state().value) c.members = *_members->state().value;
        c.channelMemberIds = channels::loadedMemberIds(_channel);
        if (_sprints) c.sprints = _sprints->state();
        if (_releases) c.releases = _releases->state();
        return c;
    }

    // Set by the owner after construction. Changes that arrive before that are not announced, but
    // choices() already includes them.
    std::function<void()> onChange;

private:
    void changed() {
        if (onChange) onChange();
    }
    ProviderContainer *_container;
    std::shared_ptr<OrgMembersController> _members;
    std::shared_ptr<channels::ChannelMembersStream> _channel;
    std::shared_ptr<WorkListController<Sprint>> _sprints;
    std::shared_ptr<WorkListController<Release>> _releases;
    // Declared after the slots so that it is destroyed before them, as its listeners hold
    // references to them.
    std::vector<ProviderSubscription> _subs;
};
}  // namespace

// Bundles the item with its project, config and the user's access. The access is worked out once
// from the current role and user, so a change of role needs a new view; without a current
// organisation the role is none.
WorkItemView workItemViewFor(ProviderContainer &container, const WorkItemSummary &item, const Project &project,
                             const ProjectConfig &config) {
    WorkItemView view;
    view.item = item;
    view.project = project;
    view.config = config;
    const std::optional<OrgMembership> org = container.read(currentOrgProvider);
    view.access = workItemAccess(config, item, project, org ? std::optional<OrgRole>(org->role) : std::nullopt,
                                 container.read(currentUserIdProvider));
    return view;
}

// Shows one row per required field and a button that moves the item, enabled only while the rules
// allow the move with the values entered. Returns at once; done is called later with the patch, or
// with none if the user backs out. Nothing is saved here.
void showItemRequiredFields(QWidget *context, ProviderContainer &container, const WorkItemView &view,
                            const WorkflowStatus &status, const QStringList &names,
                            std::function<void(std::optional<WorkRow>)> done) {
    const AppLocalizations l = AppLocalizations::of(context);
    QList<ItemField> fields;
    // Names that match no field in this config are dropped, and a name listed twice gives one row.
    for (const QString &name : names)
        if (const std::optional<ItemField> f = ItemField::ofRequired(name, view.config); f && !fields.contains(*f))
            fields << *f;

    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("work-item-required-fields"));
    // The dialog deletes itself when closed, so the handlers reach it through a QPointer or are
    // tied to it as their context object.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(windowTitleText(l.workItemRequiredTitle(workStatusName(l, status))));
    dialog->setMinimumWidth(400);
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(l.workItemRequiredTitle(workStatusName(l, status)), dialog);
    title->setTextFormat(Qt::PlainText);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    column->addWidget(title);
    auto *body = new QLabel(l.workItemRequiredBody(), dialog);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    column->addWidget(body);
    column->addSpacing(8);
    // Kept in the same order as the fields: refresh() and the click handlers pair rows[i] with
    // fields[i].
    QList<QPushButton *> rows;
    for (const ItemField &f : fields) {
        auto *row = new QPushButton(dialog);
        row->setObjectName(QStringLiteral("work-item-required-") + itemFieldKindName(f.kind));
        setKitLook(row, "left-aligned");
        column->addWidget(row);
        rows << row;
    }
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    QPushButton *move = buttons->addButton(l.workItemActionMoveSubmit(), QDialogButtonBox::AcceptRole);
    move->setObjectName(QStringLiteral("work-item-required-move"));
    column->addWidget(buttons);

    // Shared by the dialog's handlers; the answer is given once.
    struct Session {
        WorkItemView view;
        QList<ItemField> fields;
        // Holds at most one value per field. A cleared field stays here as a default ItemValue, so
        // it still overrides the item's saved value.
        QList<std::pair<ItemField, ItemValue>> entries;
        std::function<void(std::optional<WorkRow>)> done;
        // Owned by the dialog as its parent; the session only points at it.
        ItemFieldChoicesWatch *choices = nullptr;
        void answer(std::optional<WorkRow> patch) {
            if (!done) return;
            // Moved out and emptied before the call, so a second answer, even one made from inside
            // the callback, finds nothing to call.
            auto d = std::move(done);
            done = nullptr;
            d(std::move(patch));
        }
        // None means the user has not touched the field, which is different from having cleared
        // it.
        std::optional<ItemValue> entered(const ItemField &field) const {
            for (const auto &[f, v] : entries)
                if (f == field) return v;
            return std::nullopt;
        }
    };
    auto session = std::make_shared<Session>();
    session->view = view;
    session->fields = fields;
    session->done = std::move(done);
    session->choices = new ItemFieldChoicesWatch(container, view.project, dialog);
    const QString statusId = status.id;
    QPointer<QDialog> guard(dialog);
    // Rewrites every row and decides again whether the move is allowed. It runs after each pick,
    // when the watched lists change, and once at the end of this function.
    auto refresh = [guard, session, rows, move, statusId] {
        if (!guard) return;
        const AppLocalizations l = AppLocalizations::of(guard);
        const AppFormats formats = AppFormats::of(guard);
        const ItemValueContext values = itemValueContext(&session->view.project, &session->view.config, session->choices->choices());
        for (int i = 0; i < session->fields.size(); ++i) {
            const ItemField &field = session->fields[i];
            // What the user picked comes first, then the item's saved value; if neither can be
            // written as text the row says it is not set.
            const ItemValue value = session->entered(field).value_or(field.valueOn(session->view.item));
            const QString text = itemFieldValueText(formats, values, field, value).value_or(l.workItemNotSet());
            rows[i]->setText(rowText(field.label(l) + QStringLiteral("\n") + text + QStringLiteral("  ✎")));
        }
        const WorkflowRules rules(session->view.config, session->view.project);
        const WorkRow patch = requiredFieldsPatch(session->view.item, session->entries);
        // The rules judge the item together with the pending patch, so the button follows picks
        // that are not saved yet. Any result other than TransitionAllowed disables it.
        move->setEnabled(std::holds_alternative<TransitionAllowed>(
            rules.check(session->view.item, statusId, session->view.access.admin, patch)));
        traceItemKeysLater(guard, QStringLiteral("work-item-dialog"));
    };
    session->choices->onChange = refresh;
    for (int i = 0; i < fields.size(); ++i) {
        // Copied for each row because the handler runs long after the loop has ended.
        const ItemField field = fields[i];
        QObject::connect(rows[i], &QPushButton::clicked, dialog, [guard, session, field, refresh] {
            if (!guard) return;
            // People outside the channel are not offered here: adding them is the item screen's.
            pickItemFieldValue(guard, session->view, session->choices->choices(), field, session->entered(field), false,
                               [guard, session, field, refresh](std::optional<ItemPick> pick) {
                                   // A dismissed picker leaves the earlier entry as it was.
                                   if (!guard || !pick) return;
                                   bool replaced = false;
                                   // Picking one value and then another for the same field
                                   // replaces the first, so the patch is built from a single entry
                                   // for it.
                                   for (auto &[f, v] : session->entries)
                                       if (f == field) {
                                           v = pick->value;
                                           replaced = true;
                                       }
                                   if (!replaced) session->entries.push_back({field, pick->value});
                                   refresh();
                               });
        });
    }
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, session] {
        const WorkRow patch = requiredFieldsPatch(session->view.item, session->entries);
        // The patch must be answered before accept(), which emits finished: its handler answers
        // none, and by then that has no effect. In the other order the move would be reported as
        // cancelled.
        session->answer(patch);
        dialog->accept();
    });
    // Cancel, Escape and closing the window answer none.
    QObject::connect(dialog, &QDialog::finished, dialog, [session] { session->answer(std::nullopt); });
    // Unlike exec(), this does not wait for the user; the handlers above do the rest.
    dialog->open();
    // The rows were created without text, so this first call fills them and sets the state of the
    // move button.
    refresh();
}

}  // namespace vantery::work
