/*
 * Reads a filter from JSON, writes it back and compares, hashes and inspects it. Reading goes from
 * the whole object through the label and custom conditions down to small readers for one value,
 * which either skip what they can't use or throw WorkFormatException. A condition that ends up
 * empty is left absent, so the writer and the emptiness checks see just what was really set. Keys
 * outside the known list travel through unknownKeys and come out last when writing. Equality and
 * hashing work on the read values, with custom conditions matched by field id instead of position.
 */
#include "vantery/core/models/work/work_filter.h"

#include <algorithm>

namespace vantery::work {
namespace {

// Has to stay in step with the keys fromJson reads. A key that is read but not listed here would
// also land in unknownKeys, and the last loop of WorkFilter::toJson would then overwrite the
// current value with the one first read.
const char *const kKnownKeys[] = {"projects", "types",  "status_categories", "statuses", "assignees",
                                  "reporters", "watching", "labels",         "priority", "sprint",
                                  "release",  "due",     "updated",           "custom",   "text"};

// Gives a shared null for a missing key or a map that is no object, so the readers treat "absent"
// and an explicit null alike. The result is a reference into map and must not outlive it.
const Json &at(const Json &map, const char *key) {
    static const Json null;
    if (!map.is_object()) {
        return null;
    }
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

// Texts of an array, in order, duplicates kept; any other value gives none.
QStringList textList(const Json &value) {
    QStringList out;
    if (value.is_array()) {
        for (const Json &e : value) {
            if (e.is_string()) {
                out.append(toQString(e));
            }
        }
    }
    return out;
}

// Null, which is also what at() gives for a missing key, means not set. Any other non-boolean
// throws, numbers included: {"checked": 1} fails the read. The key serves only the message.
std::optional<bool> optionalBool(const Json &value, const char *key) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_boolean()) {
        throw WorkFormatException(QString::fromLatin1(key) + QStringLiteral(": expected a boolean, got ") +
                                  jsonTextForm(value));
    }
    return value.get<bool>();
}

std::optional<QString> optionalText(const Json &value, const char *key) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        throw WorkFormatException(QString::fromLatin1(key) + QStringLiteral(": expected text, got ") +
                                  jsonTextForm(value));
    }
    return toQString(value);
}

// Integers and fractions both pass and are held as double, so 3 and 3.0 read the same. A number
// written as text, such as "3", throws.
std::optional<double> optionalNumber(const Json &value, const char *key) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_number()) {
        throw WorkFormatException(QString::fromLatin1(key) + QStringLiteral(": expected a number, got ") +
                                  jsonTextForm(value));
    }
    return value.get<double>();
}

// Unlike the scalar readers above, a bound never throws for a wrong type: a value that is no text,
// or a text tryParse rejects, counts as no bound.
std::optional<WorkDateBound> optionalBound(const Json &value) {
    return value.is_string() ? WorkDateBound::tryParse(value) : std::nullopt;
}

// A range can be present with neither bound; toJson uses this test to leave such a range out.
bool rangeSet(const std::optional<WorkDateRange> &range) { return range && (range->after || range->before); }

bool relativeBound(const std::optional<WorkDateBound> &bound) { return bound && bound->relative(); }

bool relativeRange(const std::optional<WorkDateRange> &range) {
    return range && (relativeBound(range->after) || relativeBound(range->before));
}

}  // namespace

std::optional<WorkLabelCondition> WorkLabelCondition::fromJson(const Json &value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    // Filled by position, so the order here must match the declaration order of any and all. Since
    // textList skips non-texts, {"any": [3]} leaves both lists empty and the condition absent,
    // just like {"any": []}.
    WorkLabelCondition c{textList(at(value, "any")), textList(at(value, "all"))};
    if (c.isEmpty()) {
        return std::nullopt;
    }
    return c;
}

Json WorkLabelCondition::toJson() const {
    Json out = Json::object();
    if (!any.isEmpty()) {
        out["any"] = fromStrings(any);
    }
    if (!all.isEmpty()) {
        out["all"] = fromStrings(all);
    }
    return out;
}

// The lists and date bounds drop what they can't use, while min, max and checked throw on a wrong
// type. The throw comes before the emptiness check, so {"min": "3"} fails the whole filter instead
// of vanishing as an empty condition.
std::optional<WorkCustomCondition> WorkCustomCondition::fromJson(const Json &value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    WorkCustomCondition c;
    c.inValues = textList(at(value, "in"));
    c.isValues = textList(at(value, "is"));
    c.contains = textList(at(value, "contains"));
    c.min = optionalNumber(at(value, "min"), "min");
    c.max = optionalNumber(at(value, "max"), "max");
    c.after = optionalBound(at(value, "after"));
    c.before = optionalBound(at(value, "before"));
    c.checked = optionalBool(at(value, "checked"), "checked");
    if (c.isEmpty()) {
        return std::nullopt;
    }
    return c;
}

Json WorkCustomCondition::toJson() const {
    Json out = Json::object();
    if (!inValues.isEmpty()) {
        out["in"] = fromStrings(inValues);
    }
    if (!isValues.isEmpty()) {
        out["is"] = fromStrings(isValues);
    }
    if (!contains.isEmpty()) {
        out["contains"] = fromStrings(contains);
    }
    if (min) {
        out["min"] = writeNumber(*min);
    }
    if (max) {
        out["max"] = writeNumber(*max);
    }
    if (after) {
        out["after"] = after->toJson().toStdString();
    }
    if (before) {
        out["before"] = before->toJson().toStdString();
    }
    if (checked) {
        out["checked"] = *checked;
    }
    return out;
}

// The optionals are tested for presence, not for their value: a min of 0 or a checked of false is
// a real condition.
bool WorkCustomCondition::isEmpty() const {
    return inValues.isEmpty() && isValues.isEmpty() && contains.isEmpty() && !min && !max && !after && !before &&
           !checked;
}

// A linear search. The pointer leads into entries_ and holds only until the list changes, as a
// later set() may move the entries.
const WorkCustomCondition *WorkCustomConditions::find(const QString &fieldId) const {
    for (const Entry &e : entries_) {
        if (e.first == fieldId) {
            return &e.second;
        }
    }
    return nullptr;
}

// The only writer of entries_, so each field id occurs at most once; operator== relies on that.
void WorkCustomConditions::set(const QString &fieldId, WorkCustomCondition condition) {
    for (Entry &e : entries_) {
        if (e.first == fieldId) {
            e.second = std::move(condition);
            return;
        }
    }
    entries_.append({fieldId, std::move(condition)});
}

bool operator==(const WorkCustomConditions &a, const WorkCustomConditions &b) {
    if (a.entries_.size() != b.entries_.size()) {
        return false;
    }
    // With equal sizes and unique ids, looking up each entry of a in b is enough, and no second
    // pass is needed. For ids {a, b} against {a, c} the sizes match, but b is not found, so they
    // differ.
    return std::all_of(a.entries_.begin(), a.entries_.end(), [&b](const WorkCustomConditions::Entry &e) {
        const WorkCustomCondition *other = b.find(e.first);
        return other && *other == e.second;
    });
}

WorkFilter WorkFilter::fromJson(const Json &map) {
    WorkFilter f;
    if (!map.is_object()) {
        return f;
    }
    f.projects = textList(at(map, "projects"));
    f.types = textList(at(map, "types"));
    // Two sieves: textList drops non-texts, then the parser drops unknown names. ["started", "x",
    // 3] leaves just started. Priorities below are read the same way.
    for (const QString &name : textList(at(map, "status_categories"))) {
        if (const auto c = tryParseWorkStatusCategory(fromQString(name))) {
            f.statusCategories.append(*c);
        }
    }
    f.statuses = textList(at(map, "statuses"));
    f.assignees = textList(at(map, "assignees"));
    f.reporters = textList(at(map, "reporters"));
    f.watching = optionalBool(at(map, "watching"), "watching");
    f.labels = WorkLabelCondition::fromJson(at(map, "labels"));
    for (const QString &name : textList(at(map, "priority"))) {
        if (const auto p = tryParseWorkPriority(fromQString(name))) {
            f.priorities.append(*p);
        }
    }
    f.sprint = optionalText(at(map, "sprint"), "sprint");
    f.release = optionalText(at(map, "release"), "release");
    f.due = WorkDateRange::fromJson(at(map, "due"));
    f.updated = WorkDateRange::fromJson(at(map, "updated"));
    const Json &custom = at(map, "custom");
    if (custom.is_object()) {
        for (auto it = custom.begin(); it != custom.end(); ++it) {
            // An entry without a usable condition, such as "f1": {}, is not stored, so
            // custom.isEmpty() tells whether a real condition was read.
            if (auto c = WorkCustomCondition::fromJson(it.value())) {
                f.custom.set(QString::fromStdString(it.key()), std::move(*c));
            }
        }
    }
    const Json &text = at(map, "text");
    if (text.is_string()) {
        // Stored trimmed, and blank text counts as no text: "  word  " becomes "word", "   " stays
        // absent. A value that is no text is ignored here, whereas sprint and release throw.
        const QString trimmed = toQString(text).trimmed();
        if (!trimmed.isEmpty()) {
            f.text = trimmed;
        }
    }
    // Keeps foreign keys with their values, null included. A known key whose value was unusable is
    // not kept: "priority": "high" disappears on the next write.
    for (auto it = map.begin(); it != map.end(); ++it) {
        const bool known = std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys),
                                       [&it](const char *k) { return it.key() == k; });
        if (!known) {
            f.unknownKeys[it.key()] = it.value();
        }
    }
    return f;
}

WorkFilter WorkFilter::fromStored(const Json &value) {
    // Stored filters may be held as a JSON text or as an object, so the value is decoded before
    // its type is checked. Broken JSON such as "{broken" throws here instead of giving the empty
    // filter.
    const Json decoded = decodeJsonText(value);
    return decoded.is_object() ? fromJson(decoded) : WorkFilter{};
}

// Keys are added in a fixed order, which shows in the dumped text, so moving a block changes the
// stored form even where the meaning is the same.
Json WorkFilter::toJson() const {
    Json out = Json::object();
    if (!projects.isEmpty()) {
        out["projects"] = fromStrings(projects);
    }
    if (!types.isEmpty()) {
        out["types"] = fromStrings(types);
    }
    if (!statusCategories.isEmpty()) {
        Json list = Json::array();
        for (WorkStatusCategory c : statusCategories) {
            list.push_back(wireName(c).toStdString());
        }
        out["status_categories"] = list;
    }
    if (!statuses.isEmpty()) {
        out["statuses"] = fromStrings(statuses);
    }
    if (!assignees.isEmpty()) {
        out["assignees"] = fromStrings(assignees);
    }
    if (!reporters.isEmpty()) {
        out["reporters"] = fromStrings(reporters);
    }
    if (watching) {
        out["watching"] = *watching;
    }
    if (labels && !labels->isEmpty()) {
        out["labels"] = labels->toJson();
    }
    if (!priorities.isEmpty()) {
        Json list = Json::array();
        for (WorkPriority p : priorities) {
            list.push_back(wireName(p).toStdString());
        }
        out["priority"] = list;
    }
    if (sprint) {
        out["sprint"] = sprint->toStdString();
    }
    if (release) {
        out["release"] = release->toStdString();
    }
    if (rangeSet(due)) {
        out["due"] = due->toJson();
    }
    if (rangeSet(updated)) {
        out["updated"] = updated->toJson();
    }
    if (!custom.isEmpty()) {
        Json map = Json::object();
        for (const auto &[id, condition] : custom.entries()) {
            // set() accepts an empty condition, so it is skipped here; the reader would drop it as
            // well.
            if (!condition.isEmpty()) {
                map[id.toStdString()] = condition.toJson();
            }
        }
        out["custom"] = map;
    }
    if (text && !text->isEmpty()) {
        out["text"] = text->toStdString();
    }
    // Runs last so that foreign keys follow the known ones. They can't collide with them as long
    // as unknownKeys was filled by fromJson.
    for (auto it = unknownKeys.begin(); it != unknownKeys.end(); ++it) {
        out[it.key()] = it.value();
    }
    return out;
}

// Unknown keys don't count: {"foreign": 1} is empty although toJson still writes that key.
// Optionals count by presence, so watching set to false makes the filter non-empty.
bool WorkFilter::isEmpty() const {
    return projects.isEmpty() && types.isEmpty() && statuses.isEmpty() && assignees.isEmpty() &&
           reporters.isEmpty() && statusCategories.isEmpty() && priorities.isEmpty() && custom.isEmpty() &&
           !watching && !labels && !sprint && !release && !due && !updated && !text;
}

// Narrower than workFilterUsesDates: a fixed date such as "2024-01-02" gives false here and true
// there, while "today" or "-1w" gives true in both.
bool WorkFilter::usesRelativeDates() const {
    if (relativeRange(due) || relativeRange(updated)) {
        return true;
    }
    return std::any_of(custom.entries().begin(), custom.entries().end(), [](const WorkCustomConditions::Entry &e) {
        return relativeBound(e.second.after) || relativeBound(e.second.before);
    });
}

// Lists compare by position, so projects ["1", "2"] and ["2", "1"] are different filters. Custom
// conditions alone ignore their order.
bool operator==(const WorkFilter &a, const WorkFilter &b) {
    return a.projects == b.projects && a.types == b.types && a.statusCategories == b.statusCategories &&
           a.statuses == b.statuses && a.assignees == b.assignees && a.reporters == b.reporters &&
           a.watching == b.watching && a.labels == b.labels && a.priorities == b.priorities && a.sprint == b.sprint &&
           a.release == b.release && a.due == b.due && a.updated == b.updated && a.custom == b.custom &&
           a.text == b.text && deepEquals(a.unknownKeys, b.unknownKeys);
}

// Works on its own copy, so the caller's filter is unchanged. Only the optional fields can be
// cleared; names of list fields, "custom" and unknown names have no effect.
WorkFilter clearFields(WorkFilter filter, const QSet<QString> &names) {
    if (names.contains(QStringLiteral("watching"))) {
        filter.watching.reset();
    }
    if (names.contains(QStringLiteral("labels"))) {
        filter.labels.reset();
    }
    if (names.contains(QStringLiteral("sprint"))) {
        filter.sprint.reset();
    }
    if (names.contains(QStringLiteral("release"))) {
        filter.release.reset();
    }
    if (names.contains(QStringLiteral("due"))) {
        filter.due.reset();
    }
    if (names.contains(QStringLiteral("updated"))) {
        filter.updated.reset();
    }
    if (names.contains(QStringLiteral("text"))) {
        filter.text.reset();
    }
    return filter;
}

bool workFilterUsesDates(const WorkFilter &filter) {
    // Tests presence only, so a range without bounds counts too, though toJson would not write it.
    if (filter.due || filter.updated) {
        return true;
    }
    return std::any_of(filter.custom.entries().begin(), filter.custom.entries().end(),
                       [](const WorkCustomConditions::Entry &e) { return e.second.after || e.second.before; });
}

// Equal hashes don't imply equal filters: one with a boundless due range and one without due write
// the same JSON but compare unequal.
size_t qHash(const WorkFilter &filter, size_t seed) {
    // The JSON form holds every field; custom conditions hash by key, so their order is ignored.
    return deepHash(filter.toJson()) ^ seed;
}

}  // namespace vantery::work
