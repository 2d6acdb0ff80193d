/*
 * Reads backend rows into page values and converts a draft's attention to text and back. A missing
 * required id throws PageRowError, while other fields fall back to a default or to no value, so a
 * sparse row still loads. A whole page is its summary plus the body taken from the same row.
 */
#include "vantery/features/pages/domain/page_models.h"

#include "vantery/core/models/time/timestamps.h"

namespace vantery::pages {

namespace {

QString requiredText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    // An empty string passes; a missing key, null or any other JSON type throws.
    if (!v.isString()) {
        throw PageRowError(QString::fromLatin1(key));
    }
    return v.toString();
}

std::optional<QString> optionalText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

qint64 integerOr(const QJsonObject &row, const char *key, qint64 fallback) {
    const QJsonValue v = row.value(QLatin1String(key));
    // A fraction is cut off, so 2.7 gives 2, and a number sent as text gives the fallback.
    return v.isDouble() ? static_cast<qint64>(v.toDouble()) : fallback;
}

std::optional<qint64> timeOf(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    // Empty text means no time and is not handed to the parser.
    if (!v.isString() || v.toString().isEmpty()) {
        return std::nullopt;
    }
    return local_db::parseTimestampMicros(v.toString());
}

}  // namespace

PageSummary PageSummary::fromRow(const QJsonObject &row) {
    PageSummary s;
    s.id = requiredText(row, "id");
    s.orgId = requiredText(row, "org_id");
    s.conversationId = requiredText(row, "conversation_id");
    s.parentId = optionalText(row, "parent_id");
    s.title = MemberText(optionalText(row, "title").value_or(QString()));
    s.position = integerOr(row, "position", 0);
    s.version = integerOr(row, "version", 1);
    s.createdBy = optionalText(row, "created_by");
    s.updatedBy = optionalText(row, "updated_by");
    s.updatedViaAgent = optionalText(row, "updated_via_agent");
    s.createdAt = timeOf(row, "created_at");
    s.updatedAt = timeOf(row, "updated_at");
    // Only the JSON value true counts: the text "true", the number 1 and a missing key all give
    // false.
    s.isHome = row.value(QLatin1String("is_home")) == QJsonValue(true);
    return s;
}

WikiPage WikiPage::fromRow(const QJsonObject &row) {
    return WikiPage{PageSummary::fromRow(row), PageContent::fromStored(row.value(QLatin1String("body")))};
}

QString attentionText(PageAttention attention) {
    switch (attention) {
    case PageAttention::overlap:
        return QStringLiteral("overlap");
    case PageAttention::deleted:
        return QStringLiteral("deleted");
    case PageAttention::notEditable:
        return QStringLiteral("not_editable");
    case PageAttention::invalid:
        return QStringLiteral("invalid");
    case PageAttention::unsaved:
        return QStringLiteral("unsaved");
    case PageAttention::diskFull:
        return QStringLiteral("disk_full");
    }
    // Reached only by a value outside the enum, which parseAttention then reads back as invalid.
    return QStringLiteral("invalid");
}

PageAttention parseAttention(const QString &text) {
    if (text == QLatin1String("overlap")) {
        return PageAttention::overlap;
    }
    if (text == QLatin1String("deleted")) {
        return PageAttention::deleted;
    }
    if (text == QLatin1String("not_editable")) {
        return PageAttention::notEditable;
    }
    if (text == QLatin1String("unsaved")) {
        return PageAttention::unsaved;
    }
    if (text == QLatin1String("disk_full")) {
        return PageAttention::diskFull;
    }
    // Also takes the text "invalid" itself, so all six values survive the trip through
    // attentionText and back.
    return PageAttention::invalid;
}

}  // namespace vantery::pages
