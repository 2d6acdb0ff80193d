/*
 * Reads the records that surround a work item from rows and JSON maps: links, history events,
 * attached pages, description drafts and backlinks. Unknown link and event kinds fall back to a
 * default, whereas text of the wrong type or a missing required time throws, so a reader gets a
 * full record or an exception. Links can also be written back, put in a uniform order and read
 * from either end. The last two functions recognise and add the marker that addresses a comment to
 * the reporter.
 */
#include "vantery/core/models/work/work_satellites.h"

#include <QtCore/QRegularExpression>

namespace vantery::work {

namespace {

// Keeps null apart from empty text: null gives an absent value and "" stays "". Callers that do
// not need the difference add an empty default themselves.
std::optional<QString> rawText(const WorkRow &row, const char *key) {
    const Json &v = rowValue(row, key);
    if (v.is_null()) {
        return std::nullopt;
    }
    if (!v.is_string()) {
        throw WorkTypeException(QString::fromUtf8(key) + QStringLiteral(": expected text or null, got ") + jsonTextForm(v));
    }
    return toQString(v);
}

// For times a record cannot do without. Columns that may lack a time call rowTimeOrNull directly.
WorkTime requiredTime(const WorkRow &row, const char *key) {
    const auto t = rowTimeOrNull(row, key);
    if (!t) {
        throw WorkFormatException(QString::fromUtf8(key) + QStringLiteral(": expected a timestamp, got null"));
    }
    return *t;
}

}  // namespace

WorkLinkKind parseWorkLinkKind(const Json &value) {
    // The type is checked first because get_ref throws on a value that is not a string. The match
    // is exact, so "Blocks" also ends as relates.
    if (value.is_string()) {
        const auto &t = value.get_ref<const std::string &>();
        if (t == "blocks") {
            return WorkLinkKind::blocks;
        }
        if (t == "duplicates") {
            return WorkLinkKind::duplicates;
        }
    }
    return WorkLinkKind::relates;
}

QString wireName(WorkLinkKind kind) {
    switch (kind) {
        case WorkLinkKind::blocks:
            return QStringLiteral("blocks");
        case WorkLinkKind::duplicates:
            return QStringLiteral("duplicates");
        default:
            return QStringLiteral("relates");
    }
}

WorkLink WorkLink::fromRow(const WorkRow &row) {
    // The values are passed by position, so their order here must follow the order of WorkLink's
    // members.
    return WorkLink{rowString(row, "id"),          rowString(row, "org_id"),
                    rowString(row, "from_item_id"), rowString(row, "to_item_id"),
                    parseWorkLinkKind(rowValue(row, "kind")), rowStringOrNull(row, "created_by"),
                    rowTimeOrNull(row, "created_at")};
}

// Uses the column names fromRow reads, so the two must change together. A link read with an
// unknown kind is written back as relates.
WorkRow WorkLink::toRow() const {
    WorkRow r = Json::object();
    r["id"] = id.toStdString();
    r["org_id"] = orgId.toStdString();
    r["from_item_id"] = fromItemId.toStdString();
    r["to_item_id"] = toItemId.toStdString();
    r["kind"] = wireName(kind).toStdString();
    r["created_by"] = fromOptional(createdBy);
    r["created_at"] = writeWorkTime(createdAt);
    return r;
}

// If item 1 blocks item 2, the link reads as blocks from 1 and as isBlockedBy from 2. An id that
// is not the from end is taken as the other end without a check, so pass one of the link's two
// items.
WorkLinkReading WorkLink::readingFrom(const QString &itemId) const {
    const bool from = fromItemId == itemId;
    switch (kind) {
        case WorkLinkKind::blocks:
            return from ? WorkLinkReading::blocks : WorkLinkReading::isBlockedBy;
        case WorkLinkKind::duplicates:
            return from ? WorkLinkReading::duplicates : WorkLinkReading::isDuplicatedBy;
        default:
            return WorkLinkReading::relatesTo;
    }
}

std::pair<QString, QString> normalizedLinkEnds(const QString &from, const QString &to, WorkLinkKind kind) {
    // A relates link means the same in both directions, so its ends are sorted: "b" to "a" and "a"
    // to "b" both give "a", "b", and the same link made twice can be recognised. The other kinds
    // keep their order, because swapping would reverse their meaning.
    if (kind == WorkLinkKind::relates && QString::compare(from, to, Qt::CaseSensitive) > 0) {
        return {to, from};
    }
    return {from, to};
}

WorkEventKind parseWorkEventKind(const Json &value) {
    // The position in this list is cast to the enum value, so names and enumerators must keep the
    // same order, and the loop's limit must follow the length of the list.
    static const char *names[] = {"unknown", "created", "changed", "moved", "linked", "unlinked", "deleted", "imported"};
    if (value.is_string()) {
        const auto &t = value.get_ref<const std::string &>();
        for (int i = 0; i < 8; ++i) {
            if (t == names[i]) {
                return static_cast<WorkEventKind>(i);
            }
        }
    }
    return WorkEventKind::unknown;
}

WorkEvent WorkEvent::fromRow(const WorkRow &row) {
    WorkEvent e;
    e.id = rowInt(row, "id", 0);
    e.orgId = rowString(row, "org_id");
    e.projectId = rowString(row, "project_id");
    e.workItemId = rowString(row, "work_item_id");
    e.actorId = rowStringOrNull(row, "actor_id");
    e.at = requiredTime(row, "at");
    e.kind = parseWorkEventKind(rowValue(row, "kind"));
    e.field = rowStringOrNull(row, "field");
    // The old and new values stay JSON of whatever type the row holds, which is why equality
    // compares them with deepEquals.
    e.oldValue = rowValue(row, "old");
    e.newValue = rowValue(row, "new");
    e.viaAgent = rowStringOrNull(row, "via_agent");
    // Details of another type are left absent instead of failing the event.
    if (const Json &d = rowValue(row, "details"); d.is_object()) {
        e.details = d;
    }
    return e;
}

bool operator==(const WorkEvent &a, const WorkEvent &b) {
    return a.id == b.id && a.orgId == b.orgId && a.projectId == b.projectId && a.workItemId == b.workItemId &&
           a.actorId == b.actorId && a.at == b.at && a.kind == b.kind && a.field == b.field &&
           deepEquals(a.oldValue, b.oldValue) && deepEquals(a.newValue, b.newValue) && a.viaAgent == b.viaAgent &&
           a.details.has_value() == b.details.has_value() && (!a.details || deepEquals(*a.details, *b.details));
}

WorkItemPage WorkItemPage::fromRow(const WorkRow &row) {
    return WorkItemPage{rowString(row, "org_id"), rowString(row, "work_item_id"), rowString(row, "page_id"),
                        rowStringOrNull(row, "created_by"), rowTimeOrNull(row, "created_at")};
}

WorkDescriptionBase WorkDescriptionBase::fromJson(const Json &map) {
    WorkDescriptionBase base;
    const Json &version = rowValue(map, "description_version");
    if (!version.is_null()) {
        if (!version.is_number()) {
            throw WorkTypeException(QStringLiteral("description_version: expected a number, got ") + jsonTextForm(version));
        }
        // A number with a decimal part is accepted and cut toward zero: 3.0 and 3.7 both read as
        // 3. A null version skips this and keeps the member's default.
        base.descriptionVersion = version.is_number_integer() ? version.get<qint64>()
                                                              : static_cast<qint64>(version.get<double>());
    }
    base.description = rawText(map, "description").value_or(QString());
    return base;
}

Json WorkDescriptionBase::toJson() const {
    Json out = Json::object();
    out["description_version"] = descriptionVersion;
    out["description"] = description.toStdString();
    return out;
}

WorkDescriptionDraft WorkDescriptionDraft::fromRow(const WorkRow &row) {
    WorkDescriptionDraft d;
    d.itemId = rowString(row, "item_id");
    d.baseVersion = rowInt(row, "base_version", 1);
    d.description = rawText(row, "description").value_or(QString());
    // A draft without its update time is refused, while a null description reads as empty text.
    d.updatedAt = requiredTime(row, "updated_at");
    d.needsAttention = rowBool(row, "needs_attention", false);
    d.attentionReason = rowStringOrNull(row, "attention_reason");
    return d;
}

WorkBacklinks WorkBacklinks::fromJson(const Json &map) {
    WorkBacklinks out;
    // Returns the list by value, so a null entry can stand in as an empty array; the loops below
    // keep that temporary alive while they run. Any other type that is not a list throws.
    const auto list = [&map](const char *key) -> Json {
        const Json &v = rowValue(map, key);
        if (v.is_null()) {
            return Json::array();
        }
        if (!v.is_array()) {
            throw WorkTypeException(QString::fromUtf8(key) + QStringLiteral(": expected a list, got ") + jsonTextForm(v));
        }
        return v;
    };
    for (const Json &e : list("messages")) {
        // One malformed entry fails the whole read, so no shortened list of backlinks is returned.
        if (!e.is_object()) {
            throw WorkTypeException(QStringLiteral("messages: expected a map, got ") + jsonTextForm(e));
        }
        out.messages.push_back(WorkMessageBacklink{rowString(e, "message_id"), rowString(e, "conversation_id"),
                                                   rowStringOrNull(e, "sender_id"), rowStringOrNull(e, "parent_id"),
                                                   requiredTime(e, "created_at"),
                                                   rawText(e, "snippet").value_or(QString())});
    }
    for (const Json &e : list("pages")) {
        if (!e.is_object()) {
            throw WorkTypeException(QStringLiteral("pages: expected a map, got ") + jsonTextForm(e));
        }
        // Unlike a message, a page may lack its time, and a null title reads as empty.
        out.pages.push_back(WorkPageBacklink{rowString(e, "page_id"), rowString(e, "conversation_id"),
                                             rawText(e, "title").value_or(QString()), rowTimeOrNull(e, "updated_at")});
    }
    return out;
}

bool isFeedbackQuestion(const QString &text) {
    // The marker must come first apart from white space, in any letter case, and end at a space,
    // tab, colon, line break or the end of the text. So "@Reporter: why?" counts and "@reporters"
    // does not. The pattern is static, so it is built once.
    static const QRegularExpression prefix(QStringLiteral("^[ \\t\\r\\n\\f\\v]*@reporter(?=[ \\t:]|\\r?\\n|$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    return prefix.match(text).hasMatch();
}

QString withFeedbackQuestionPrefix(const QString &text) {
    // Marked text comes back unchanged, so applying this twice adds no second marker.
    if (isFeedbackQuestion(text)) {
        return text;
    }
    // Leading white space is dropped so that one space follows the marker: "  why?" becomes
    // "@reporter why?". Empty text gives the marker and a space, which isFeedbackQuestion also
    // accepts.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    return QStringLiteral("@reporter ") + text.mid(i);
}

}  // namespace vantery::work
