/*
 * Copies outbox rows of one organisation into the user database's exported_outbox table, leaving
 * out those stored there earlier. The rows come as an untyped result set, so columns are found by
 * name and each value goes through a tolerant converter that yields a fallback or nothing instead
 * of rejecting the row. The stored rows are read first, and the new ones are then written as one
 * batch.
 */
#include "vantery/core/local_db/lifecycle/outbox_export.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <optional>

#include "vantery/core/local_db/schema/enums_tables.h"
#include "vantery/core/local_db/schema/outbox_tables.h"
#include "vantery/core/local_db/schema/user_database.h"

namespace vantery::local_db {

namespace {

std::optional<QString> textOf(const SqlValue &value) {
    if (std::holds_alternative<std::nullptr_t>(value)) {
        return std::nullopt;
    }
    if (const auto *text = std::get_if<QString>(&value)) {
        return *text;
    }
    if (const auto *n = std::get_if<qint64>(&value)) {
        return QString::number(*n);
    }
    if (const auto *d = std::get_if<double>(&value)) {
        // Seventeen significant digits are enough for a double to be read back unchanged.
        return QString::number(*d, 'g', 17);
    }
    return QString::fromUtf8(std::get<QByteArray>(value));
}

// An integer, a truncated real, or a text holding a decimal or 0x-hexadecimal literal.
std::optional<qint64> integerOf(const SqlValue &value) {
    if (const auto *n = std::get_if<qint64>(&value)) {
        return *n;
    }
    if (const auto *d = std::get_if<double>(&value)) {
        return qint64(*d);
    }
    // Null and blob values end here without a result.
    const auto *text = std::get_if<QString>(&value);
    if (!text) {
        return std::nullopt;
    }
    // Group 1 is the sign, group 2 hexadecimal digits, group 3 decimal ones: "-0x1F" gives "-",
    // "1F" and nothing, hence -31. Spaces or a fraction, as in "1.5", do not match.
    static const QRegularExpression literal(QStringLiteral("^([+-]?)(?:0[xX]([0-9a-fA-F]+)|([0-9]+))$"));
    const QRegularExpressionMatch m = literal.match(*text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 magnitude =
        m.capturedLength(2) > 0 ? m.captured(2).toLongLong(&ok, 16) : m.captured(3).toLongLong(&ok, 10);
    // The digits matched but exceed the qint64 range, as 9223372036854775808 does.
    if (!ok) {
        return std::nullopt;
    }
    return m.captured(1) == QStringLiteral("-") ? -magnitude : magnitude;
}

// A JSON object; text that is not one is kept under "raw".
std::optional<JsonMap> jsonOf(const SqlValue &value) {
    const std::optional<QString> text = textOf(value);
    if (!text) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // check catches together with arrays and bare scalars.
    JsonMap parsed = JsonMap::parse(text->toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        JsonMap raw = JsonMap::object();
        raw["raw"] = text->toStdString();
        return raw;
    }
    return parsed;
}

// Matches the stored text against the known state names; null or an unknown name becomes failed,
// so the row is still exported.
OutboxState stateOf(const SqlValue &value) {
    const std::optional<QString> text = textOf(value);
    for (OutboxState s : {OutboxState::queued, OutboxState::inflight, OutboxState::failed, OutboxState::blocked}) {
        if (text && toName(s) == *text) {
            return s;
        }
    }
    return OutboxState::failed;
}

// Identifies a row by number and creation time, so a reused seq with another time counts as a new
// row. The slash keeps 1/23 and 12/3 apart.
QString stampOf(qint64 seq, qint64 createdAt) {
    return QString::number(seq) + QLatin1Char('/') + QString::number(createdAt);
}

}  // namespace

// The task holds userDb by reference, so the database must outlive it; the rows are its own copy.
QCoro::Task<void> exportOutboxRows(UserDatabase &userDb, QString orgId, SqlResultSet rows, qint64 exportedAtMicros) {
    if (rows.rows.empty()) {
        co_return;
    }
    const QString storedSql = QStringLiteral("SELECT seq, created_at FROM exported_outbox WHERE org_id = ?");
    SqlArgs storedArgs{orgId};
    auto reading = userDb.customSelect(storedSql, storedArgs);
    const SqlResultSet stored = co_await std::move(reading);
    QSet<QString> already;
    for (const auto &row : stored.rows) {
        already.insert(stampOf(integerOf(row[0]).value_or(0), integerOf(row[1]).value_or(0)));
    }

    // Gives -1 for a column the result set lacks, which the at lambda below turns into null.
    const auto column = [&rows](const char *name) { return rows.columns.indexOf(QLatin1String(name)); };
    const int seqAt = column("seq"), opAt = column("op"), tableAt = column("entity_table"),
              entityAt = column("entity_id"), conversationAt = column("conversation_id"),
              dependsAt = column("depends_on"), payloadAt = column("payload"), baseAt = column("base"),
              stateAt = column("state"), attemptsAt = column("attempts"), errorAt = column("error_code"),
              progressAt = column("progress"), createdAt = column("created_at");
    // Must live outside the lambda, which returns a reference to it.
    const SqlValue none = nullptr;
    Batch batch;
    for (const auto &row : rows.rows) {
        const auto at = [&row, &none](int index) -> const SqlValue & { return index < 0 ? none : row[index]; };
        const qint64 seq = integerOf(at(seqAt)).value_or(0);
        // A row without a readable creation time takes the export time, in its stamp as well.
        const qint64 created = integerOf(at(createdAt)).value_or(exportedAtMicros);
        // Makes a repeated export harmless: if seq 7 created at 1000 is stored, "7/1000" is found
        // and the row skipped.
        if (already.contains(stampOf(seq, created))) {
            continue;
        }
        // Required fields fall back to empty text, an empty object or 0, while the conversation,
        // dependency, base, error and progress stay absent when null.
        batch.insert(userDb.exportedOutbox(),
                     ExportedOutboxCompanion::insert(
                         orgId, exportedAtMicros, seq, textOf(at(opAt)).value_or(QString()),
                         textOf(at(tableAt)).value_or(QString()), textOf(at(entityAt)).value_or(QString()),
                         jsonOf(at(payloadAt)).value_or(JsonMap::object()), stateOf(at(stateAt)), created,
                         textOf(at(conversationAt)), integerOf(at(dependsAt)), jsonOf(at(baseAt)),
                         integerOf(at(attemptsAt)).value_or(0), textOf(at(errorAt)), jsonOf(at(progressAt))));
    }
    // Every row was exported before, so there is nothing to write.
    if (batch.isEmpty()) {
        co_return;
    }
    auto writing = userDb.runBatch(std::move(batch));
    co_await std::move(writing);
}

}  // namespace vantery::local_db
