/*
 * Orders work items by several keys in memory and splits lists of them into groups. A sort turns
 * its keys into extractor functions, fills one table with the values they return for each item,
 * and sorts item positions against that table; the two sortWorkItems overloads then copy or move
 * the records into that order. The table and the lowered titles it points to are scratch memory
 * reused per thread, so nothing from them may outlive the call. Grouping works separately: it
 * fills buckets by value, then emits them in a preset order, followed by values no preset named
 * and items without a value.
 */
#include "vantery/core/models/work/work_sort.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <algorithm>
#include <memory>
#include <variant>

namespace vantery::work {
namespace {

using SortValue = std::variant<std::monostate, double, QString>;
using Extractor = std::function<SortValue(const WorkItemSummary &)>;

const QStringList &sortFields() {
    static const QStringList fields{"rank",       "number",     "title",      "priority",   "status_category",
                                    "due_date",   "start_date", "estimate",   "created_at", "updated_at",
                                    "assignee",   "type",       "sprint",     "fix_release"};
    return fields;
}

// Yields the bare id of a "cf:<uuid>" field name, or nothing for other names. Just lower-case hex
// matches, and \z rather than $ rejects a name with a trailing line break.
std::optional<QString> customFieldId(const QString &field) {
    static const QRegularExpression uuid(
        QStringLiteral("^cf:([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\\z"));
    const auto m = uuid.match(field);
    return m.hasMatch() ? std::optional(m.captured(1)) : std::nullopt;
}

// A well-formed custom field name passes even if no configuration defines the field; its raw
// stored value is then sorted by plainValue.
bool isSortField(const QString &field) { return sortFields().contains(field) || customFieldId(field); }

// Lower-cased texts for one sort, written into large blocks it owns: a sort lowers every title,
// and one allocation per title cost more than the sort itself.
class LoweredTexts {
public:
    // QString::toLower of `text`. A result in a block lives as long as this object.
    QString lower(const QString &text) {
        const QChar *chars = text.constData();
        const qsizetype n = text.size();
        // One pass decides between three outcomes: a non-ASCII character hands the whole text to
        // Qt, a text without capitals is returned as it is, and the rest are lowered into a block.
        // So "fix login" takes no block space, while "Fix login" takes nine characters.
        qsizetype firstUpper = -1;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = chars[i].unicode();
            if (c >= 0x80) {
                return text.toLower();  // plain ASCII only below
            }
            if (firstUpper < 0 && c >= u'A' && c <= u'Z') {
                firstUpper = i;
            }
        }
        if (firstUpper < 0) {
            return text;
        }
        char16_t *w = room(n);
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = chars[i].unicode();
            w[i] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        }
        // fromRawData makes a string that points at the block without owning it. Such a value, and
        // any copy sharing its data, must be gone before reset() lets the block be overwritten or
        // freed.
        return QString::fromRawData(reinterpret_cast<const QChar *>(w), n);
    }

    // Forgets every text given out; keeps up to `keep` blocks for the next sort.
    void reset(size_t keep) {
        // Blocks made larger than kBlock for one very long text are freed here, so a single huge
        // title doesn't stay in memory for the thread's lifetime.
        std::vector<Block> kept;
        for (Block &b : blocks_) {
            if (b.size == kBlock && kept.size() < keep) {
                kept.push_back(std::move(b));
            }
        }
        blocks_ = std::move(kept);
        used_ = 0;
        // With nothing left, the next room() call has to pick a block again, so the stale next_
        // pointer is not used.
        left_ = 0;
    }

private:
    // Counted in UTF-16 units, so a block takes 32 KiB.
    static constexpr qsizetype kBlock = 16 * 1024;
    struct Block {
        std::unique_ptr<char16_t[]> chars;
        qsizetype size = 0;
    };

    // Hands out n characters from the current block. If they don't fit, the block's tail is
    // abandoned and the next block is taken. The caller asks for at least one character, since a
    // text without capitals never gets here.
    char16_t *room(qsizetype n) {
        while (left_ < n) {
            // A kept block that is too small for n is not skipped: a new block goes in at used_,
            // ahead of it, and the loop's next round takes that one. For n = 20000 a block of
            // exactly 20000 is inserted and used up, and the kept block serves a later text.
            // Inserting moves the owning pointers, not the characters, so texts already given out
            // stay valid.
            if (used_ < blocks_.size() && blocks_[used_].size >= n) {
                next_ = blocks_[used_].chars.get();
                left_ = blocks_[used_].size;
                ++used_;
                break;
            }
            const qsizetype size = std::max(n, kBlock);
            // Left uninitialised: every character is written before it is read.
            blocks_.insert(blocks_.begin() + qsizetype(used_),
                           Block{std::unique_ptr<char16_t[]>(new char16_t[size_t(size)]), size});
        }
        char16_t *at = next_;
        next_ += n;
        left_ -= n;
        return at;
    }

    std::vector<Block> blocks_;
    size_t used_ = 0;  // blocks handed out since the last reset
    char16_t *next_ = nullptr;
    qsizetype left_ = 0;
};

// These four helpers turn an absent optional into the empty variant, which compareValues treats as
// "no value" rather than as zero or an empty text.
SortValue text(const std::optional<QString> &t) { return t ? SortValue(*t) : SortValue(); }
SortValue number(const std::optional<double> &n) { return n ? SortValue(*n) : SortValue(); }
SortValue time(const std::optional<WorkTime> &t) { return t ? SortValue(double(*t)) : SortValue(); }
SortValue date(const std::optional<WorkDate> &d) { return d ? SortValue(d->toJson()) : SortValue(); }

// Reads the fields that need no lookup. Names handled by extractorsFor, such as title or assignee,
// don't arrive here, and an unmatched name gives no value.
SortValue plainValue(const WorkItemSummary &item, const QString &field) {
    if (field == QLatin1String("rank")) {
        return item.rank;
    }
    if (field == QLatin1String("number")) {
        return item.number ? SortValue(double(*item.number)) : SortValue();
    }
    if (field == QLatin1String("priority")) {
        // Priority none counts as no value, so those items stay at the end in both directions
        // instead of leading one of them.
        return item.priority == WorkPriority::none ? SortValue() : SortValue(double(int(item.priority)));
    }
    if (field == QLatin1String("status_category")) {
        return double(int(item.statusCategory));
    }
    if (field == QLatin1String("due_date")) {
        return date(item.dueDate);
    }
    if (field == QLatin1String("start_date")) {
        return date(item.startDate);
    }
    if (field == QLatin1String("estimate")) {
        return number(item.estimate);
    }
    if (field == QLatin1String("created_at")) {
        return time(item.createdAt);
    }
    if (field == QLatin1String("updated_at")) {
        return time(item.updatedAt);
    }
    // Also reached for a select field that no configuration in the context defines; its stored
    // string is then compared instead of a label. An empty string counts as no value, whereas
    // false is a real value of 0 and sorts below true.
    if (const auto id = customFieldId(field)) {
        const Json &v = rowValue(item.custom, id->toUtf8().constData());
        if (v.is_number()) {
            return v.get<double>();
        }
        if (v.is_string() && !v.get<std::string>().empty()) {
            return toQString(v);
        }
        if (v.is_boolean()) {
            return v.get<bool>() ? 1.0 : 0.0;
        }
    }
    return {};
}

// Call it with a value present: std::get throws on the empty variant, and compareValues has
// returned for those cases before it gets here. Seventeen significant digits are enough to keep
// different doubles different as text.
QString textForm(const SortValue &v) {
    if (const auto *d = std::get_if<double>(&v)) {
        return QString::number(*d, 'g', 17);
    }
    return std::get<QString>(v);
}

// `byNumber`: the key sorts by item number (unnumbered items go to the end).
int compareValues(const SortValue &a, const SortValue &b, const WorkSortKey &key, bool byNumber) {
    const bool aNone = std::holds_alternative<std::monostate>(a);
    const bool bNone = std::holds_alternative<std::monostate>(b);
    if (aNone && bNone) {
        return 0;
    }
    // The number key is the one case where descending also moves the missing values. It must be
    // tested before the general rule below, which ignores the direction.
    if (byNumber && (aNone || bNone)) {
        // Unnumbered items: last ascending, first descending.
        const int r = aNone ? 1 : -1;
        return key.descending ? -r : r;
    }
    // Returned without looking at key.descending, so items with no value come last both ways. For
    // estimates 3, none, 5 the ascending order is 3, 5, none and the descending order is 5, 3,
    // none.
    if (aNone) {
        return 1;
    }
    if (bNone) {
        return -1;
    }
    int r = 0;
    const auto *da = std::get_if<double>(&a);
    const auto *db = std::get_if<double>(&b);
    const auto *sa = std::get_if<QString>(&a);
    const auto *sb = std::get_if<QString>(&b);
    if (da && db) {
        r = *da < *db ? -1 : (*da > *db ? 1 : 0);
    } else if (sa && sb) {
        // Two texts compare in place: this runs tens of thousands of times per sort.
        const int c = QString::compare(*sa, *sb, Qt::CaseSensitive);
        r = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
        const QString ta = textForm(a);
        const QString tb = textForm(b);
        r = ta < tb ? -1 : (ta > tb ? 1 : 0);
    }
    return key.descending ? -r : r;
}

// Lookups built on first use, once per sort call.
class SortLookup {
public:
    // Both arguments are held by reference, and the extractors in turn capture this object by
    // reference. Context, lowered texts and lookup must therefore outlive the extractors.
    SortLookup(const WorkSortContext &context, LoweredTexts &lowered) : context_(context), lowered_(lowered) {}

    std::optional<QString> memberName(const QString &userId) {
        // The optional tells "not built yet" from "built but empty", so an empty member list isn't
        // walked again for each item. The sprint and release tables work the same way.
        if (!names_) {
            names_.emplace();
            for (auto it = context_.members.begin(); it != context_.members.end(); ++it) {
                names_->insert(it.key(), it->displayName.toLower());
            }
        }
        const auto it = names_->constFind(userId);
        return it == names_->constEnd() ? std::nullopt : std::optional(*it);
    }
    std::optional<double> sprintNumber(const QString &sprintId) {
        if (!sprints_) {
            sprints_.emplace();
            for (const Sprint &s : context_.sprints) {
                sprints_->insert(s.id, double(s.number));
            }
        }
        const auto it = sprints_->constFind(sprintId);
        return it == sprints_->constEnd() ? std::nullopt : std::optional(*it);
    }
    QString lower(const QString &text) { return lowered_.lower(text); }
    const Release *release(const QString &releaseId) {
        if (!releases_) {
            releases_.emplace();
            for (const Release &r : context_.releases) {
                // Stores the address of the context's own record, which is valid as long as the
                // context's release list isn't changed during the sort.
                releases_->insert(r.id, &r);
            }
        }
        return releases_->value(releaseId, nullptr);
    }
    const ProjectConfig *config(const QString &projectId) const {
        const auto it = context_.configs.constFind(projectId);
        return it == context_.configs.constEnd() ? nullptr : &*it;
    }
    // The first select field with this id among the configurations, in order.
    const CustomFieldDef *selectField(const QString &fieldId) const {
        // QMap iterates in key order, so if several projects define the field, the one with the
        // smallest project id supplies the labels for items of all projects.
        for (const ProjectConfig &c : context_.configs) {
            const CustomFieldDef *f = c.field(fieldId);
            if (f && isSelect(f->kind)) {
                return f;
            }
        }
        return nullptr;
    }

private:
    const WorkSortContext &context_;
    LoweredTexts &lowered_;
    std::optional<QHash<QString, QString>> names_;
    std::optional<QHash<QString, double>> sprints_;
    std::optional<QHash<QString, const Release *>> releases_;
};

// Returns the extractors for one key in tie-breaking order: a later one decides only when the
// earlier ones compare equal. They share the key's direction, so descending reverses the
// tie-breakers too.
QList<Extractor> extractorsFor(const QString &field, SortLookup &lookup) {
    if (field == QLatin1String("assignee")) {
        return {[&lookup](const WorkItemSummary &i) {
            return i.assigneeId ? text(lookup.memberName(*i.assigneeId)) : SortValue();
        }};
    }
    if (field == QLatin1String("title")) {
        return {[&lookup](const WorkItemSummary &i) -> SortValue { return lookup.lower(i.title.written()); }};
    }
    if (field == QLatin1String("type")) {
        return {[&lookup](const WorkItemSummary &i) -> SortValue {
                    // The position comes from the item's own project, so one type can rank
                    // differently in two projects. Items whose project or type isn't configured
                    // get no position and go last, where the type id extractor below still keeps
                    // equal types together.
                    const ProjectConfig *c = lookup.config(i.projectId);
                    if (!c) {
                        return {};
                    }
                    for (const ProjectType &pt : c->projectTypes) {
                        if (pt.typeId == i.typeId) {
                            return double(pt.position);
                        }
                    }
                    return {};
                },
                [](const WorkItemSummary &i) -> SortValue { return i.typeId; }};
    }
    if (field == QLatin1String("sprint")) {
        return {[&lookup](const WorkItemSummary &i) {
            return i.sprintId ? number(lookup.sprintNumber(*i.sprintId)) : SortValue();
        }};
    }
    if (field == QLatin1String("fix_release")) {
        // Releases order by target date, then lower-cased name, then id. The id keeps items of two
        // releases with the same date and name from mixing, and it still gathers items whose
        // release isn't in the context, since the first two extractors give those no value.
        return {[&lookup](const WorkItemSummary &i) -> SortValue {
                    const Release *r = i.fixReleaseId ? lookup.release(*i.fixReleaseId) : nullptr;
                    return r ? date(r->targetDate) : SortValue();
                },
                [&lookup](const WorkItemSummary &i) -> SortValue {
                    const Release *r = i.fixReleaseId ? lookup.release(*i.fixReleaseId) : nullptr;
                    return r ? SortValue(r->name.toLower()) : SortValue();
                },
                [](const WorkItemSummary &i) { return text(i.fixReleaseId); }};
    }
    if (const auto id = customFieldId(field)) {
        if (const CustomFieldDef *f = lookup.selectField(*id)) {
            // The key is copied into the lambdas because they run after this function has
            // returned; f points at a definition reached through the context, which outlives them.
            const std::string key = id->toStdString();
            if (f->kind == CustomFieldKind::singleSelect) {
                return {[f, key](const WorkItemSummary &i) -> SortValue {
                    const Json &v = rowValue(i.custom, key.c_str());
                    // Sorts by the option's label, not by its place in the option list. An unknown
                    // option or an empty label counts as no value.
                    const CustomFieldOption *o = v.is_string() ? f->option(toQString(v)) : nullptr;
                    return o && !o->label.isEmpty() ? SortValue(o->label.toLower()) : SortValue();
                }};
            }
            return {[f, key](const WorkItemSummary &i) -> SortValue {
                const Json &v = rowValue(i.custom, key.c_str());
                if (!v.is_array()) {
                    return {};
                }
                QStringList labels;
                for (const Json &e : v) {
                    const CustomFieldOption *o = e.is_string() ? f->option(toQString(e)) : nullptr;
                    if (o && !o->label.isEmpty()) {
                        labels.append(o->label.toLower());
                    }
                }
                // Sorting the labels makes the order in which options were picked irrelevant:
                // Beta, Alpha and Alpha, Beta both become "alpha", separator, "beta". The
                // separator, character 1, is lower than any printable one, so the set "a", "z"
                // comes before the single label "ab".
                labels.sort();
                const QString joined = labels.join(QChar(1));
                return joined.isEmpty() ? SortValue() : SortValue(joined);
            }};
        }
    }
    return {[field](const WorkItemSummary &i) { return plainValue(i, field); }};
}

}  // namespace

WorkSortContext WorkSortContext::project(const std::optional<ProjectConfig> &config,
                                         QHash<QString, MemberProfile> members, QList<Release> releases,
                                         QList<Sprint> sprints) {
    WorkSortContext c;
    // Without a configuration the map stays empty: type positions and option labels are then
    // unavailable, and sorting falls back to type ids and stored values.
    if (config) {
        c.configs.insert(config->projectId, *config);
    }
    c.members = std::move(members);
    c.releases = std::move(releases);
    c.sprints = std::move(sprints);
    return c;
}

namespace {

// The positions of the items in sorted order.
std::vector<qsizetype> sortOrder(const QList<WorkItemSummary> &items, const WorkSort &sort,
                                 const WorkSortContext &context) {
    QList<WorkSortKey> keys;
    for (const WorkSortKey &k : sort.keys) {
        // Unknown fields are skipped without using up a place. Of seven keys with an unknown
        // second one, the first, third, fourth, fifth and sixth are used.
        if (isSortField(k.field) && keys.size() < 5) {
            keys.append(k);
        }
    }
    if (keys.isEmpty()) {
        keys = WorkSort::rank().keys;
    }
    // The value table and the lowered texts are kept per thread between sorts: allocating and
    // returning them each time made the allocator grow and trim the heap on every sort, and the
    // page faults cost more than the sort itself. A nested sort (none today) gets its own.
    struct Scratch {
        std::vector<SortValue> values;
        LoweredTexts lowered;
        bool busy = false;
    };
    // The busy flag guards the shared table: a sort started while another runs on this thread
    // would otherwise append to rows in use and reset texts still being compared.
    thread_local Scratch kept;
    Scratch own;
    Scratch &scratch = kept.busy ? own : kept;
    scratch.busy = true;
    // A destructor does the cleanup so that it also runs when an exception leaves the function.
    // Being declared before lookup and plan, it runs after both are destroyed.
    struct Release {
        Scratch &s;
        ~Release() {
            // Clearing first leaves no string in the table that points into the blocks reset() is
            // about to recycle. clear() keeps the vector's capacity, which is why a large table
            // needs the swap below to give its memory back.
            s.values.clear();
            // Up to about 2 MiB of values and 512 KiB of texts stay for the next sort.
            if (s.values.capacity() > 64 * 1024) {
                std::vector<SortValue>().swap(s.values);
            }
            s.lowered.reset(16);
            s.busy = false;
        }
    } release{scratch};
    SortLookup lookup(context, scratch.lowered);
    struct Step {
        WorkSortKey key;
        QList<Extractor> extractors;
        bool byNumber;
    };
    std::vector<Step> plan;
    for (const WorkSortKey &k : keys) {
        plan.push_back(Step{k, extractorsFor(k.field, lookup), k.field == QLatin1String("number")});
    }
    // Each value is extracted once per item, not once per comparison, into one table (a row of
    // `width` values per item); positions are sorted, not the values.
    size_t width = 0;
    // A key can have several extractors, so the width is their sum. Sorting by title and then
    // fix_release gives 1 + 3 = 4 values per item, and the item at position 2 has its row at
    // values[8] to values[11].
    for (const Step &step : plan) {
        width += size_t(step.extractors.size());
    }
    std::vector<SortValue> &values = scratch.values;
    // Indexing rows by position relies on the table starting empty and on each extractor pushing
    // exactly one value, even for an item that has none.
    values.reserve(size_t(items.size()) * width);
    for (const WorkItemSummary &item : items) {
        for (const Step &step : plan) {
            for (const Extractor &e : step.extractors) {
                values.push_back(e(item));
            }
        }
    }
    std::vector<qsizetype> order(size_t(items.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = qsizetype(i);
    }
    // v runs on across the keys while e restarts for each one, which keeps the comparison aligned
    // with the order in which the row was filled.
    const auto compare = [&](qsizetype a, qsizetype b) {
        const SortValue *va = values.data() + size_t(a) * width;
        const SortValue *vb = values.data() + size_t(b) * width;
        size_t v = 0;
        for (const Step &step : plan) {
            for (size_t e = 0; e < size_t(step.extractors.size()); ++e, ++v) {
                if (const int r = compareValues(va[v], vb[v], step.key, step.byNumber)) {
                    return r;
                }
            }
        }
        // The id tie-break is ascending whatever the keys' directions, so the result doesn't
        // depend on the input order unless two items share an id.
        const QString &ia = items[a].id;
        const QString &ib = items[b].id;
        return ia < ib ? -1 : (ia > ib ? 1 : 0);
    };
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return compare(a, b) < 0; });
    return order;
}

}  // namespace

QList<WorkItemSummary> sortWorkItems(const QList<WorkItemSummary> &items, const WorkSort &sort,
                                     const WorkSortContext &context) {
    QList<WorkItemSummary> out;
    out.reserve(items.size());
    for (const qsizetype i : sortOrder(items, sort, context)) {
        out.append(items[i]);
    }
    return out;
}

// Reorders the caller's records in place. If the list shares its data with another QList, data()
// detaches it first, so the other list keeps its order but the records are copied once.
QList<WorkItemSummary> sortWorkItems(QList<WorkItemSummary> &&items, const WorkSort &sort,
                                     const WorkSortContext &context) {
    std::vector<qsizetype> order = sortOrder(items, sort, context);
    // The order is applied in place, one cycle of the permutation at a time: no second list of
    // thousands of records is allocated and no moved-from records are destroyed.
    WorkItemSummary *data = items.data();
    for (qsizetype start = 0; start < qsizetype(order.size()); ++start) {
        // Either the item was in the right place from the start or an earlier cycle has put it
        // there; finished places are marked by setting order[at] to at.
        if (order[size_t(start)] == start) {
            continue;
        }
        // Holding the first record frees its place, and each step fills the free place from where
        // its record lies. With order {2, 0, 1}: record 0 is held, 2 moves to place 0, 1 moves to
        // place 2, and the held record goes to place 1, giving records 2, 0, 1.
        WorkItemSummary held = std::move(data[start]);
        qsizetype at = start;
        while (true) {
            const qsizetype from = order[size_t(at)];
            order[size_t(at)] = at;
            if (from == start) {
                data[at] = std::move(held);
                break;
            }
            data[at] = std::move(data[from]);
            at = from;
        }
    }
    return std::move(items);
}

namespace {

// Accepts just single select and member fields, which hold one value per item. The result is found
// through config, so it must not be used after config is gone.
const CustomFieldDef *groupField(const QString &groupBy, const std::optional<ProjectConfig> &config) {
    if (!config || !groupBy.startsWith(QLatin1String("cf:"))) {
        return nullptr;
    }
    const CustomFieldDef *f = config->field(groupBy.mid(3));
    return f && (f->kind == CustomFieldKind::singleSelect || f->kind == CustomFieldKind::member) ? f : nullptr;
}

// A group value as a hashable key: "" for no value.
QString keyOf(const WorkGroupValue &v) {
    // The prefix makes an empty string's key "s:" rather than "", so it isn't taken for "no
    // value", and it keeps texts apart from priorities with the same spelling.
    if (const auto *s = std::get_if<QString>(&v)) {
        return QStringLiteral("s:") + *s;
    }
    if (const auto *p = std::get_if<WorkPriority>(&v)) {
        return QStringLiteral("p:") + wireName(*p);
    }
    return {};
}

}  // namespace

// The fixed names need no configuration; a custom field can be grouped by only when the given
// project defines it with a suitable kind.
bool canGroupBy(const QString &groupBy, const std::optional<ProjectConfig> &config) {
    static const QStringList fixed{"status", "assignee", "priority", "type", "sprint", "fix_release"};
    return fixed.contains(groupBy) || groupField(groupBy, config);
}

QList<WorkItemGroup> groupWorkItems(const QList<WorkItemSummary> &items, const std::optional<QString> &groupBy,
                                    const std::optional<ProjectConfig> &config, const QString &userId,
                                    const WorkUserNameFn &displayName, const WorkGroupOptions &options) {
    if (!groupBy) {
        return {WorkItemGroup{QString(), std::monostate{}, std::nullopt, {}, items}};
    }
    const QString by = *groupBy;
    const CustomFieldDef *field = groupField(by, config);
    const bool known = QStringList{"status", "assignee", "priority", "type", "sprint", "fix_release"}.contains(by);
    // A field that can't be grouped by still returns all items, in one group that carries the
    // requested name, so no item disappears from the result.
    if (!known && !field) {
        return {WorkItemGroup{by, std::monostate{}, std::nullopt, {}, items}};
    }

    QList<WorkStatusSlot> slots;
    QHash<QString, int> slotOf;
    if (by == QLatin1String("status") && config) {
        // The statuses in use are collected first because workStatusSlots takes them as an input.
        // slotOf then maps each status id of a slot to the slot's index, so several statuses can
        // land in one group.
        QSet<QString> held;
        for (const WorkItemSummary &i : items) {
            held.insert(i.statusId);
        }
        slots = workStatusSlots(*config, options.statusName, held);
        for (int s = 0; s < slots.size(); ++s) {
            for (const QString &id : slots[s].ids()) {
                slotOf.insert(id, s);
            }
        }
    }

    QHash<QString, QList<WorkItemSummary>> buckets;
    QHash<QString, std::optional<WorkStatusCategory>> categoryOf;
    QList<WorkGroupValue> seen;
    QList<WorkItemSummary> noValue;
    for (const WorkItemSummary &i : items) {
        WorkGroupValue value;
        if (by == QLatin1String("status")) {
            const auto slot = slotOf.constFind(i.statusId);
            // Items are grouped under their slot's id. A status outside the slots, or any status
            // when there is no configuration, forms a group under its own id.
            value = slot != slotOf.constEnd() ? slots[*slot].id() : i.statusId;
        } else if (by == QLatin1String("assignee")) {
            value = i.assigneeId ? WorkGroupValue(*i.assigneeId) : WorkGroupValue();
        } else if (by == QLatin1String("priority")) {
            // Unlike in sorting, none is a real value here and gets a group of its own instead of
            // joining the items without a value.
            value = i.priority;
        } else if (by == QLatin1String("type")) {
            value = i.typeId;
        } else if (by == QLatin1String("sprint")) {
            value = i.sprintId ? WorkGroupValue(*i.sprintId) : WorkGroupValue();
        } else if (by == QLatin1String("fix_release")) {
            value = i.fixReleaseId ? WorkGroupValue(*i.fixReleaseId) : WorkGroupValue();
        } else {
            // field can't be null here: the fixed names are handled above, and any other name
            // without a usable field has already returned.
            const Json &v = rowValue(i.custom, field->id.toUtf8().constData());
            value = v.is_string() && !v.get<std::string>().empty() ? WorkGroupValue(toQString(v)) : WorkGroupValue();
        }
        const QString key = keyOf(value);
        if (key.isEmpty()) {
            noValue.append(i);
            continue;
        }
        // seen records values in the order they first appear, and the category is taken from the
        // first item of the bucket. It is needed later for statuses that have no slot.
        if (!buckets.contains(key)) {
            seen.append(value);
            categoryOf.insert(key, i.statusCategory);
        }
        buckets[key].append(i);
    }

    QList<WorkGroupValue> presets;
    if (by == QLatin1String("status")) {
        for (const WorkStatusSlot &s : slots) {
            presets.append(s.id());
        }
    } else if (by == QLatin1String("priority")) {
        for (WorkPriority p : {WorkPriority::urgent, WorkPriority::high, WorkPriority::medium, WorkPriority::low,
                               WorkPriority::none}) {
            presets.append(p);
        }
    } else if (by == QLatin1String("type")) {
        if (config) {
            for (const WorkItemType &t : config->types) {
                presets.append(t.id);
            }
        }
    } else if (by == QLatin1String("sprint")) {
        for (const Sprint &s : options.sprints) {
            presets.append(s.id);
        }
    } else if (by == QLatin1String("fix_release")) {
        for (const Release &r : options.releases) {
            presets.append(r.id);
        }
    } else if (field && field->kind == CustomFieldKind::singleSelect) {
        for (const CustomFieldOption &o : field->options) {
            presets.append(o.id);
        }
    } else {
        // Assignees and member fields: the people seen, by name (the signed-in user first for assignees).
        QStringList people;
        for (const WorkGroupValue &v : seen) {
            people.append(std::get<QString>(v));
        }
        const bool meFirst = by == QLatin1String("assignee");
        std::stable_sort(people.begin(), people.end(), [&](const QString &a, const QString &b) {
            // True when exactly one of the two is the signed-in user, who then goes first. With
            // userId "u2", assignees u1 "Ann" and u2 "Zed" come out as u2, u1; for a member field
            // the names decide and u1 leads.
            if (meFirst && (a == userId) != (b == userId)) {
                return a == userId;
            }
            const QString na = displayName ? displayName(a).toLower() : QString();
            const QString nb = displayName ? displayName(b).toLower() : QString();
            if (na != nb) {
                return na < nb;
            }
            // Assignees with equal names, or with no name function given, fall back to their ids.
            // For member fields this returns false, and the stable sort keeps them in the order
            // they were first seen.
            return meFirst && a < b;
        });
        for (const QString &p : people) {
            presets.append(p);
        }
    }

    QList<WorkItemGroup> groups;
    QSet<QString> emitted;
    const auto emitGroup = [&](const WorkGroupValue &value, bool preset) {
        const QString key = keyOf(value);
        // The emitted set lets the two loops below overlap: a value that is both a preset and seen
        // produces one group, at its preset place.
        if (key.isEmpty() || emitted.contains(key)) {
            return;
        }
        const QList<WorkItemSummary> bucket = buckets.value(key);
        // An empty group is kept just for a preset and only when includeEmpty is set. People
        // presets are built from the items, so they don't produce empty groups.
        if (bucket.isEmpty() && !(preset && options.includeEmpty)) {
            return;
        }
        emitted.insert(key);
        groups.append(WorkItemGroup{by, value, std::nullopt, {}, bucket});
    };
    for (const WorkGroupValue &v : presets) {
        emitGroup(v, true);
    }
    // Catches values the presets lack, such as a sprint missing from options.sprints or a type
    // missing from the configuration. Their groups follow the presets in the order first seen.
    for (const WorkGroupValue &v : seen) {
        emitGroup(v, false);
    }
    if (!noValue.isEmpty()) {
        groups.append(WorkItemGroup{by, std::monostate{}, std::nullopt, {}, noValue});
    }

    if (by == QLatin1String("status")) {
        for (WorkItemGroup &g : groups) {
            const auto *id = std::get_if<QString>(&g.value);
            if (!id) {
                continue;
            }
            const auto slot = slotOf.constFind(*id);
            if (slot != slotOf.constEnd()) {
                g.category = slots[*slot].category();
                g.statusIds = slots[*slot].ids();
            } else {
                g.category = categoryOf.value(keyOf(g.value));
                g.statusIds = {*id};
            }
        }
        // Groups line up by category, with an absent one counted as notStarted. The sort must be
        // stable: slots keep their order within a category, and a status without a slot, appended
        // at the end earlier, moves up to its category but stays behind the slots there.
        std::stable_sort(groups.begin(), groups.end(), [](const WorkItemGroup &a, const WorkItemGroup &b) {
            return int(a.category.value_or(WorkStatusCategory::notStarted)) <
                   int(b.category.value_or(WorkStatusCategory::notStarted));
        });
    }
    return groups;
}

}  // namespace vantery::work
