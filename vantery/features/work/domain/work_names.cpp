/*
 * Turns the stored keys of work items into words in the language of the AppLocalizations passed
 * in. Statuses and types try the member's own name first, then the built-in word for the system
 * key, then a general word. The lookup tables pair a key with a pointer to an AppLocalizations
 * method, so they hold no text themselves and serve every language. Field names go through one
 * shared table, and group titles combine these helpers with the project's configuration, members,
 * releases and sprints.
 */
#include "vantery/features/work/domain/work_names.h"

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {
namespace {

// A name a member gave, as the one helper draws it (one line, blanks collapsed); none when nothing
// of it shows, so the built-in word stands in.
std::optional<QString> blankToNone(const QString &text) {
    // The shortened line is both tested and returned, so "  Shipping  " comes out as "Shipping"
    // and a lone blank as none.
    const QString t = shownLine(text, kLongestShownColumns);
    return hasVisibleText(t) ? std::optional(t) : std::nullopt;
}

// The label of a field shared by the three view-bar lists; absent when the list has no entry.
std::optional<QString> fieldLabel(const AppLocalizations &l, const QString &f, int list) {
    // One bit per list, so an entry can belong to several. The enum is local to this function, so
    // callers pass the plain numbers 1, 2 and 4, which must stay in step with it. "due_date" has 1
    // | 2 = 3, and 3 & 4 is 0, so it has a label as a column and as a sort field but none for
    // grouping.
    enum { column = 1, sort = 2, group = 4 };
    struct Entry {
        const char *name;
        int lists;
        QString (AppLocalizations::*text)() const;
    };
    // The status label stands behind two keys: "status" for columns and grouping,
    // "status_category" for sorting. Each key appears once, so the order of the entries does not
    // affect the result.
    static const Entry entries[] = {
        {"rank", sort, &AppLocalizations::workViewBarSortRank},
        {"number", sort, &AppLocalizations::workExportHeaderKey},
        {"title", sort, &AppLocalizations::workCommonFieldTitle},
        {"type", column | sort | group, &AppLocalizations::workCommonFieldType},
        {"status", column | group, &AppLocalizations::workCommonFieldStatus},
        {"status_category", sort, &AppLocalizations::workCommonFieldStatus},
        {"priority", column | sort | group, &AppLocalizations::workCommonFieldPriority},
        {"assignee", column | sort | group, &AppLocalizations::workCommonFieldAssignee},
        {"due_date", column | sort, &AppLocalizations::workCommonFieldDueDate},
        {"start_date", column | sort, &AppLocalizations::initiativeFormStart},
        {"estimate", column | sort, &AppLocalizations::workCommonFieldEstimate},
        {"labels", column, &AppLocalizations::workCommonFieldLabels},
        {"sprint", column | sort | group, &AppLocalizations::workCommonFieldSprint},
        {"fix_release", column | sort | group, &AppLocalizations::workCommonFieldFixVersion},
        {"created_at", sort, &AppLocalizations::workViewBarSortCreated},
        {"updated_at", column | sort, &AppLocalizations::workViewBarUpdated},
        {"git", column, &AppLocalizations::workCommonFieldGit},
        {"comments", column, &AppLocalizations::workCommonFieldComments},
    };
    for (const Entry &e : entries) {
        // A key that matches but lacks the list's bit does not end the loop; it runs on and
        // finishes with no label.
        if (f == QLatin1String(e.name) && (e.lists & list)) {
            return (l.*e.text)();
        }
    }
    return std::nullopt;
}

// Names the fields that have no built-in label. The part after "cf:" is the custom field's id, so
// "cf:x" looks up "x". Without a configuration, or when it has no such field, the whole key comes
// back with its prefix, so the caller always has something to show.
QString otherField(const QString &field, const std::optional<ProjectConfig> &config) {
    if (field.startsWith(QLatin1String("cf:")) && config) {
        if (const CustomFieldDef *f = config->field(field.mid(3))) {
            return f->name;
        }
    }
    return field;
}

QString personTitle(const AppLocalizations &l, const QString &userId, const QHash<QString, MemberProfile> &members) {
    // Checked before the member list, so a deleted user gets this word even if an entry for the id
    // is still there.
    if (isDeletedUser(userId)) {
        return l.profileDeletedUser();
    }
    const auto it = members.constFind(userId);
    // An id missing from the list is shown as a general word, never as the raw id.
    return it != members.constEnd() ? it->displayName : l.workListUnknownPerson();
}

}  // namespace

// Keys are compared exactly, including case. An unknown key gives none instead of a word, which
// leaves the choice of fallback to the caller.
std::optional<QString> workStatusSystemName(const AppLocalizations &l, const QString &key) {
    static const std::pair<const char *, QString (AppLocalizations::*)() const> names[] = {
        {"backlog", &AppLocalizations::workBacklogSectionBacklog},
        {"todo", &AppLocalizations::workHubMyWorkGroupToDo},
        {"in_progress", &AppLocalizations::workHubMyWorkGroupInProgress},
        {"in_review", &AppLocalizations::workStatusInReview},
        {"done", &AppLocalizations::workCategoryDone},
        {"canceled", &AppLocalizations::workCategoryCanceled},
        {"triage", &AppLocalizations::workStatusTriage},
        {"wont_fix", &AppLocalizations::workStatusWontFix},
        {"requested", &AppLocalizations::workStatusRequested},
        {"briefed", &AppLocalizations::workStatusBriefed},
        {"changes_requested", &AppLocalizations::workStatusChangesRequested},
        {"approved", &AppLocalizations::workStatusApproved},
        {"new", &AppLocalizations::workStatusNew},
        {"triaged", &AppLocalizations::workStatusTriaged},
        {"waiting_on_requester", &AppLocalizations::workStatusWaitingOnRequester},
        {"resolved", &AppLocalizations::workStatusResolved},
        {"wont_do", &AppLocalizations::workStatusWontDo},
        {"waiting", &AppLocalizations::workStatusWaiting},
        {"reported", &AppLocalizations::workStatusReported},
        {"investigating", &AppLocalizations::workStatusInvestigating},
        {"mitigated", &AppLocalizations::workStatusMitigated}};
    for (const auto &[name, text] : names) {
        if (key == QLatin1String(name)) {
            return (l.*text)();
        }
    }
    return std::nullopt;
}

QString workCategoryName(const AppLocalizations &l, WorkStatusCategory category) {
    switch (category) {
    case WorkStatusCategory::started: return l.workCategoryStarted();
    case WorkStatusCategory::done: return l.workCategoryDone();
    case WorkStatusCategory::canceled: return l.workCategoryCanceled();
    // Leaves the switch for the return below, which also catches a value outside the named ones,
    // so every path returns a word. With no default branch, a compiler that checks switches can
    // point out a newly added category.
    case WorkStatusCategory::notStarted: break;
    }
    return l.workCategoryNotStarted();
}

// Always yields a word. A blank name with the key "in_review" gives the built-in "In review"; a
// blank name with an unknown key ends at the category's word.
QString workStatusName(const AppLocalizations &l, const WorkflowStatus &status) {
    if (const auto own = blankToNone(status.name)) {
        return *own;
    }
    if (status.systemKey) {
        if (const auto system = workStatusSystemName(l, *status.systemKey)) {
            return *system;
        }
    }
    return workCategoryName(l, status.category);
}

// Works as workStatusSystemName does: exact comparison, and none for a key outside the table.
std::optional<QString> workTypeSystemName(const AppLocalizations &l, const QString &key) {
    static const std::pair<const char *, QString (AppLocalizations::*)() const> names[] = {
        {"epic", &AppLocalizations::workTypeEpic},         {"story", &AppLocalizations::workTypeStory},
        {"task", &AppLocalizations::workTypeTask},         {"bug", &AppLocalizations::workTypeBug},
        {"chore", &AppLocalizations::workTypeChore},       {"subtask", &AppLocalizations::workTypeSubtask},
        {"request", &AppLocalizations::workTypeRequest},   {"incident", &AppLocalizations::workTypeIncident},
        {"deliverable", &AppLocalizations::workTypeDeliverable}, {"campaign", &AppLocalizations::workTypeCampaign}};
    for (const auto &[name, text] : names) {
        if (key == QLatin1String(name)) {
            return (l.*text)();
        }
    }
    return std::nullopt;
}

QString workTypeName(const AppLocalizations &l, const WorkItemType &type) {
    if (const auto own = blankToNone(type.name)) {
        return *own;
    }
    if (type.systemKey) {
        if (const auto system = workTypeSystemName(l, *type.systemKey)) {
            return *system;
        }
    }
    // A type has no category to fall back on, so the field's own label stands in.
    return l.workCommonFieldType();
}

QString workPriorityName(const AppLocalizations &l, WorkPriority priority) {
    switch (priority) {
    case WorkPriority::low: return l.workPriorityLow();
    case WorkPriority::medium: return l.workPriorityMedium();
    case WorkPriority::high: return l.workPriorityHigh();
    case WorkPriority::urgent: return l.workPriorityUrgent();
    case WorkPriority::none: break;
    }
    return l.workPriorityNone();
}

QString workTshirtSizeName(const AppLocalizations &l, const QString &size) {
    if (size == QLatin1String("XS")) {
        return l.workEstimateSizeXs();
    }
    if (size == QLatin1String("S")) {
        return l.workEstimateSizeS();
    }
    if (size == QLatin1String("M")) {
        return l.workEstimateSizeM();
    }
    if (size == QLatin1String("L")) {
        return l.workEstimateSizeL();
    }
    if (size == QLatin1String("XL")) {
        return l.workEstimateSizeXl();
    }
    // A size outside the five is shown as it was given: "XXL" stays "XXL".
    return size;
}

// None means there is nothing to show, either because no estimate is set or because the scale is
// none; the number is then ignored.
std::optional<QString> workEstimateText(const AppLocalizations &l, const std::optional<double> &estimate,
                                        EstimateScale scale) {
    if (!estimate || scale == EstimateScale::none) {
        return std::nullopt;
    }
    if (scale == EstimateScale::tshirt) {
        // T-shirt sizes are stored as numbers. The exact comparison works because small whole
        // numbers have exact double values. 3 gives "M", while 4 matches no size and falls through
        // to the points text, "4 pts".
        static const std::pair<const char *, double> sizes[] = {{"XS", 1}, {"S", 2}, {"M", 3}, {"L", 5}, {"XL", 8}};
        for (const auto &[size, value] : sizes) {
            if (*estimate == value) {
                return workTshirtSizeName(l, QString::fromLatin1(size));
            }
        }
    }
    return l.workEstimatePointsShort(*estimate);
}

QString workColumnName(const AppLocalizations &l, const QString &field, const std::optional<ProjectConfig> &config) {
    // The built-in label wins over a custom field's name. value_or takes a finished value, so
    // otherField runs even when a label was found. The 1 is the column bit in fieldLabel.
    return fieldLabel(l, field, 1).value_or(otherField(field, config));
}

QString workSortFieldName(const AppLocalizations &l, const QString &field, const std::optional<ProjectConfig> &config) {
    // 2 is the sort bit: "created_at" has a label here, but as a column it would come back as the
    // bare key.
    return fieldLabel(l, field, 2).value_or(otherField(field, config));
}

QString workGroupByName(const AppLocalizations &l, const QString &field, const std::optional<ProjectConfig> &config) {
    // 4 is the group bit: "due_date" lacks it and is returned unchanged.
    return fieldLabel(l, field, 4).value_or(otherField(field, config));
}

QString workGroupTitle(const AppLocalizations &l, const WorkItemGroup &group, const std::optional<ProjectConfig> &config,
                       const QHash<QString, MemberProfile> &members, const QList<Release> &releases,
                       const QList<Sprint> &sprints) {
    // Null when the group's value is not a string, which the branches below, apart from priority,
    // take as the group of items without a value.
    const auto *text = std::get_if<QString>(&group.value);
    const QString &by = group.by;
    // An empty key means the items are not grouped, so the title is empty.
    if (by.isEmpty()) {
        return {};
    }
    if (by == QLatin1String("status")) {
        // Without a configuration, or with a status it does not hold, the title falls back to the
        // group's category, and to not started when that is absent too.
        const WorkflowStatus *s = text && config ? config->status(*text) : nullptr;
        return s ? workStatusName(l, *s)
                 : workCategoryName(l, group.category.value_or(WorkStatusCategory::notStarted));
    }
    if (by == QLatin1String("assignee")) {
        return text ? personTitle(l, *text, members) : l.workCommonUnassigned();
    }
    if (by == QLatin1String("priority")) {
        // A priority is held as the enum and not as a string, so text is of no use here; any other
        // value counts as no priority.
        const auto *p = std::get_if<WorkPriority>(&group.value);
        return workPriorityName(l, p ? *p : WorkPriority::none);
    }
    if (by == QLatin1String("type")) {
        const WorkItemType *t = text && config ? config->type(*text) : nullptr;
        return t ? workTypeName(l, *t) : l.workListNoValue();
    }
    if (by == QLatin1String("sprint")) {
        // Two different cases: no id at all gives "No sprint", while an id that is not in the list
        // gives the general no-value word. Releases below follow the same pattern.
        if (!text) {
            return l.workFilterNoSprint();
        }
        for (const Sprint &s : sprints) {
            if (s.id == *text) {
                return s.name;
            }
        }
        return l.workListNoValue();
    }
    if (by == QLatin1String("fix_release")) {
        if (!text) {
            return l.workFilterNoRelease();
        }
        for (const Release &r : releases) {
            if (r.id == *text) {
                return r.name;
            }
        }
        return l.workListNoValue();
    }
    if (!text) {
        return l.workListNoValue();
    }
    // From here on the key is none of the built-in ones above. A select field's text is an option
    // id and is shown by the option's label.
    const CustomFieldDef *f = config && by.startsWith(QLatin1String("cf:")) ? config->field(by.mid(3)) : nullptr;
    if (f && isSelect(f->kind)) {
        const CustomFieldOption *o = f->option(*text);
        return o ? o->label : l.workListNoValue();
    }
    // Other text is read as a user id, as a member field holds one.
    return personTitle(l, *text, members);
}

QString initiativeName(const AppLocalizations &l, const Initiative &initiative) {
    return isolatedName(initiative.name.written(), l.initiativeUntitled());
}

}  // namespace vantery::work
