#pragma once

// The field layer of the item screen: which fields an item has, their values on an item, the
// patch a new value writes, which field a transition's required name means, and the texts of
// values and of failed writes.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <exception>
#include <optional>
#include <variant>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_query.h"

namespace vantery {
class AppLocalizations;
class AppFormats;
}  // namespace vantery

namespace vantery::work {

enum class ItemFieldKind { assignee, priority, dueDate, startDate, estimate, epic, sprint, fixRelease, labels, needs, custom };

QString itemFieldKindName(ItemFieldKind kind);

// An agent picked as assignee: the agent app and the member it acts for.
struct ItemAgentPick {
    QString appId;
    QString userId;
    friend bool operator==(const ItemAgentPick &, const ItemAgentPick &) = default;
};

// A person picked who is not yet in the project's channel.
struct ItemAddMember {
    QString userId;
    friend bool operator==(const ItemAddMember &, const ItemAddMember &) = default;
};

// A field value: none, a plain value (user id, priority's wire text, "YYYY-MM-DD", number,
// list, custom value), an agent or a person still to be added.
using ItemValue = std::variant<std::monostate, Json, ItemAgentPick, ItemAddMember>;

bool itemValueIsNone(const ItemValue &value);

// What a picker gave: absent when dismissed; a pick whose value is none clears the field.
struct ItemPick {
    ItemValue value;
};

class ItemField {
public:
    ItemFieldKind kind = ItemFieldKind::assignee;
    std::optional<CustomFieldDef> customField;

    static ItemField of(ItemFieldKind kind) { return ItemField{kind, std::nullopt}; }
    static ItemField ofCustom(const CustomFieldDef &field) { return ItemField{ItemFieldKind::custom, field}; }

    ItemValue valueOn(const WorkItemSummary &item) const;
    QString label(const AppLocalizations &l) const;
    // The patch of the item's row for a new value (the whole custom map for a custom field).
    WorkRow patch(const WorkItemSummary &item, const ItemValue &value) const;
    // The field a transition's required name means, or none (archived and unknown fields).
    static std::optional<ItemField> ofRequired(const QString &name, const ProjectConfig &config);

    friend bool operator==(const ItemField &a, const ItemField &b) {
        return a.kind == b.kind && (a.customField ? a.customField->id : QString()) == (b.customField ? b.customField->id : QString());
    }
};

inline size_t qHash(const ItemField &f, size_t seed = 0) {
    return qHashMulti(seed, int(f.kind), f.customField ? f.customField->id : QString());
}

// None, blank text and an empty list are empty custom values.
bool isEmptyCustomValue(const Json &value);

// A typed number: one comma with anything but three digits after it is a decimal comma
// ("1,5"); otherwise the locale's parser decides ("1,000" is 1000 in English). None when
// neither reads the text.
std::optional<double> parseItemNumber(const QString &text, const QString &localeName);

// Fields, status and assignee are edited by members of a live project.
inline bool itemCanEdit(const WorkItemAccess &access) { return !access.guest && !access.projectArchived; }

WorkItemAccess workItemAccess(const ProjectConfig &config, const WorkItemSummary &item, const Project &project,
                              std::optional<OrgRole> role, const std::optional<QString> &userId);

// The user text of a failed item write. `generalText` is the app's general error text of it.
QString itemWriteErrorText(const AppLocalizations &l, const std::exception_ptr &error, const ProjectConfig &config,
                           const QString &generalText);

// The estimate values offered: the sizes XS, S, M, L and XL (1, 2, 3, 5, 8) on the t-shirt scale,
// the project's own values on the points scale, none without a scale.
QList<double> estimateChoices(const Project &project);

// Names of members for value texts.
using ItemMemberNames = QHash<QString, QString>;

// The display text of a custom value, none for an empty one.
std::optional<QString> customValueText(const AppFormats &formats, const CustomFieldDef &field, const Json &value,
                                       const ItemMemberNames &members);

// The display text of a field value, none for no value.
struct ItemValueContext {
    const Project *project = nullptr;
    const ProjectConfig *config = nullptr;
    ItemMemberNames members;
    QHash<QString, QString> sprintNames;
    QHash<QString, QString> releaseNames;
    QHash<QString, MemberText> epicTitles;  // as written
};
std::optional<QString> itemFieldValueText(const AppFormats &formats, const ItemValueContext &context,
                                          const ItemField &field, const ItemValue &value);

// The statuses a status change offers (current first, then the allowed ones in order).
struct ItemStatusChoice {
    WorkflowStatus status;
    bool current = false;
    QStringList needs;  // required names of the transition
};
QList<ItemStatusChoice> itemStatusChoices(const ProjectConfig &config, const std::optional<Project> &project,
                                          const WorkItemSummary &item, const WorkItemAccess &access);

// The patch of the entered values of the required-fields dialog, in entry order; custom
// values gather in one "custom" map.
WorkRow requiredFieldsPatch(const WorkItemSummary &item, const QList<std::pair<ItemField, ItemValue>> &entries);

}  // namespace vantery::work
