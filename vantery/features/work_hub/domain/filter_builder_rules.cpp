/*
 * Pure functions behind the filter builder: each takes values and returns a new one, leaving the
 * filter it was given untouched. One group adapts a filter to a new project list, clears it or
 * sets its text. The other turns field texts into date bounds, ranges and numbers and back,
 * keeping an empty field apart from an unreadable one.
 */
#include "vantery/features/work_hub/domain/filter_builder_rules.h"

#include <cmath>

#include <QtCore/QLocale>
#include <QtCore/QSet>

#include "vantery/core/models/work/work_values.h"

namespace vantery::work_hub {

using namespace vantery::work;

WorkFilter workBuilderWithProjects(const WorkFilter &filter, const QStringList &projects,
                                   const QHash<QString, ProjectConfig> &configs) {
    WorkFilter next = filter;
    next.projects = projects;
    QStringList kept = projects;
    // No named project means all of them, so every loaded configuration counts.
    if (kept.isEmpty()) kept = configs.keys();
    QSet<QString> statuses;
    QSet<QString> labels;
    for (const QString &id : kept) {
        const auto config = configs.constFind(id);
        // A project without a loaded configuration adds no ids. If it is the sole one chosen, all
        // status and label ids are dropped.
        if (config == configs.constEnd()) continue;
        for (const WorkflowStatus &s : config->statuses) statuses.insert(s.id);
        for (const Label &l : config->labels) labels.insert(l.id);
    }
    QStringList keptStatuses;
    for (const QString &id : next.statuses)
        if (statuses.contains(id)) keptStatuses << id;
    next.statuses = keptStatuses;
    if (next.labels) {
        WorkLabelCondition c;
        for (const QString &id : next.labels->any)
            if (labels.contains(id)) c.any << id;
        for (const QString &id : next.labels->all)
            if (labels.contains(id)) c.all << id;
        // Two empty lists become no condition at all, so the filter does not carry a label
        // condition that names nothing.
        if (c.any.isEmpty() && c.all.isEmpty()) next.labels.reset();
        else next.labels = c;
    }
    // Exactly one project is named and its configuration is loaded. An empty list does not count,
    // even when just one configuration is loaded.
    const bool single = projects.size() == 1 && configs.contains(projects.first());
    const auto keepPlan = [single](std::optional<QString> &value, bool allowActive) {
        // These words are not ids of one project's plan, so they hold for any project list.
        // "active" is accepted for sprints but not for releases.
        if (!value || *value == QLatin1String("none") || (allowActive && *value == QLatin1String("active"))) return;
        if (!single) value.reset();
    };
    keepPlan(next.sprint, true);
    keepPlan(next.release, false);
    WorkCustomConditions custom;
    if (single) {
        // value() returns a copy; binding it to a const reference keeps that copy alive for the
        // loop.
        const ProjectConfig &config = configs.value(projects.first());
        for (const auto &[fieldId, condition] : next.custom.entries())
            if (config.field(fieldId)) custom.set(fieldId, condition);
    }
    next.custom = custom;
    return next;
}

WorkFilter workBuilderCleared(const WorkFilter &filter) {
    WorkFilter cleared;
    cleared.unknownKeys = filter.unknownKeys;
    return cleared;
}

WorkFilter workBuilderApplied(const WorkFilter &filter, const QString &text) {
    WorkFilter out = filter;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) out.text.reset();
    else out.text = trimmed;
    return out;
}

WorkDateRange workUpdatedChoiceRange(WorkUpdatedChoice choice) {
    // From that many days ago on; the "before" bound stays open.
    const int days = choice == WorkUpdatedChoice::week ? -7 : -30;
    return WorkDateRange{WorkDateBound(WorkRelativeDate{days, WorkDateUnit::day}), std::nullopt};
}

QString workUpdatedChoiceName(WorkUpdatedChoice choice) {
    return choice == WorkUpdatedChoice::week ? QStringLiteral("week") : QStringLiteral("month");
}

// Compares whole ranges, so a shortcut matches only in its exact form: -7 days with no "before"
// bound is week, but -1 week, or -7 days with a "before" bound, is no shortcut.
std::optional<WorkUpdatedChoice> workUpdatedChoiceOf(const std::optional<WorkDateRange> &range) {
    if (!range) return std::nullopt;
    for (const WorkUpdatedChoice c : {WorkUpdatedChoice::week, WorkUpdatedChoice::month})
        if (workUpdatedChoiceRange(c) == *range) return c;
    return std::nullopt;
}

std::optional<WorkDateBound> workBuilderReadBound(const QString &text, bool *valid) {
    *valid = true;
    if (text.trimmed().isEmpty()) return std::nullopt;
    try {
        return WorkDateBound::parse(text);
    } catch (const WorkFormatException &) {
        *valid = false;
        return std::nullopt;
    }
}

// The outer optional tells whether both texts could be read, the inner one whether there is a
// range. Test the outer first: ("", "") gives a filled outer with an empty inner, while one bad
// text gives an empty outer.
std::optional<std::optional<WorkDateRange>> workBuilderReadRange(const QString &after, const QString &before) {
    bool afterValid = true;
    bool beforeValid = true;
    const auto a = workBuilderReadBound(after, &afterValid);
    const auto b = workBuilderReadBound(before, &beforeValid);
    if (!afterValid || !beforeValid) return std::nullopt;
    if (!a && !b) return std::optional<WorkDateRange>{};
    return std::optional<WorkDateRange>{WorkDateRange{a, b}};
}

QString workBuilderBoundText(const std::optional<WorkDateBound> &bound) {
    if (!bound) return {};
    // Zero is the same day in any unit, so an amount of 0 is written as the word the field also
    // reads.
    if (const WorkRelativeDate *r = bound->relative(); r && r->amount == 0) return QStringLiteral("today");
    return bound->toJson();
}

std::optional<double> workBuilderReadNumber(const QString &text, bool *valid) {
    *valid = true;
    QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = t.toDouble(&ok);
    // Only finite numbers: "inf" and "nan" are no numbers a user means here.
    if (!ok || !std::isfinite(value)) {
        *valid = false;
        return std::nullopt;
    }
    return value;
}

QString workBuilderNumberText(const std::optional<double> &value) {
    if (!value) return {};
    // The limit keeps the cast to qint64 in range and the digits exact, since doubles hold whole
    // numbers exactly up to 2^53, about 9e15. Larger values take the general form below, which may
    // use an exponent.
    if (std::floor(*value) == *value && std::abs(*value) < 1e15) return QString::number(qint64(*value));
    return QString::number(*value, 'g', QLocale::FloatingPointShortest);
}

}  // namespace vantery::work_hub
