/*
 * Converts the work enumerations to and from their stored texts. Each table is indexed by the
 * enum's integer value: writing looks up the entry at that index, and reading searches for the
 * text and casts its position back. JSON values and plain strings are searched by separate helpers
 * over the same tables, and the parse functions put a default in place of a text that is not
 * found.
 */
#include "vantery/core/models/work/work_enums.h"

#include <array>

namespace vantery::work {

namespace {

// Entries must stand in the order of the enumerators in the header. Swapping two would silently
// change the meaning of stored data, and an enumerator without an entry would index past the end.
constexpr std::array<const char *, 4> kCategoryWire{"not_started", "started", "done", "canceled"};
// Only the category needs names of its own: "not_started" differs from notStarted, while priority
// and level are spelled alike in both forms.
constexpr std::array<const char *, 4> kCategoryName{"notStarted", "started", "done", "canceled"};
constexpr std::array<const char *, 5> kPriorityWire{"none", "low", "medium", "high", "urgent"};
constexpr std::array<const char *, 3> kLevelWire{"standard", "epic", "subtask"};

// The first value whose wire text equals the input exactly; non-text gives absent.
template <size_t N>
std::optional<int> byWire(const std::array<const char *, N> &wires, const Json &value) {
    // get_ref throws on a value of another type, so null, numbers and objects have to leave here.
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string &text = value.get_ref<const std::string &>();
    for (size_t i = 0; i < N; ++i) {
        if (text == wires[i]) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

template <size_t N>
std::optional<int> byWireText(const std::array<const char *, N> &wires, const QString &text) {
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1StringView(wires[i])) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

}  // namespace

QString wireName(WorkStatusCategory value) { return QString::fromLatin1(kCategoryWire[static_cast<int>(value)]); }
QString wireName(WorkPriority value) { return QString::fromLatin1(kPriorityWire[static_cast<int>(value)]); }
QString wireName(WorkItemLevel value) { return QString::fromLatin1(kLevelWire[static_cast<int>(value)]); }

// "done" is found at index 2 and becomes WorkStatusCategory::done. The absent result lets a caller
// tell an unknown text from a real "not_started".
std::optional<WorkStatusCategory> tryParseWorkStatusCategory(const Json &value) {
    const auto i = byWire(kCategoryWire, value);
    return i ? std::optional(static_cast<WorkStatusCategory>(*i)) : std::nullopt;
}
// An unknown category therefore counts as open, since isClosed holds only for done and canceled.
WorkStatusCategory parseWorkStatusCategory(const Json &value) {
    return tryParseWorkStatusCategory(value).value_or(WorkStatusCategory::notStarted);
}
std::optional<WorkPriority> tryParseWorkPriority(const Json &value) {
    const auto i = byWire(kPriorityWire, value);
    return i ? std::optional(static_cast<WorkPriority>(*i)) : std::nullopt;
}
WorkPriority parseWorkPriority(const Json &value) { return tryParseWorkPriority(value).value_or(WorkPriority::none); }
WorkStatusCategory parseWorkStatusCategoryText(const QString &text) {
    const auto i = byWireText(kCategoryWire, text);
    return i ? static_cast<WorkStatusCategory>(*i) : WorkStatusCategory::notStarted;
}
WorkPriority parseWorkPriorityText(const QString &text) {
    const auto i = byWireText(kPriorityWire, text);
    return i ? static_cast<WorkPriority>(*i) : WorkPriority::none;
}
WorkItemLevel parseWorkItemLevel(const Json &value) {
    const auto i = byWire(kLevelWire, value);
    return i ? static_cast<WorkItemLevel>(*i) : WorkItemLevel::standard;
}

// Gives "WorkStatusCategory.notStarted" where wireName gives "not_started".
QString toString(WorkStatusCategory value) {
    return QStringLiteral("WorkStatusCategory.") + QString::fromLatin1(kCategoryName[static_cast<int>(value)]);
}
QString toString(WorkPriority value) { return QStringLiteral("WorkPriority.") + wireName(value); }
QString toString(WorkItemLevel value) { return QStringLiteral("WorkItemLevel.") + wireName(value); }

}  // namespace vantery::work
