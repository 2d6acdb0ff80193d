#pragma once

// Item keys ("ENG-42"): the grammar, finding keys in free text, parsing typed keys, suggesting a
// project key; and the compact reference to an item or initiative that messages and pages store.

#include <QtCore/QList>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

const QRegularExpression &projectKeyPattern();
const QRegularExpression &workKeyInTextPattern();

struct WorkKeyRef {
    QString projectKey;
    qint64 number = 0;
    QString toString() const { return projectKey + QLatin1Char('-') + QString::number(number); }
    friend bool operator==(const WorkKeyRef &, const WorkKeyRef &) = default;
};

struct WorkKeyMatch {
    WorkKeyRef ref;
    qsizetype start = 0;  // UTF-16 offsets of the whole match, end exclusive
    qsizetype end = 0;
    friend bool operator==(const WorkKeyMatch &, const WorkKeyMatch &) = default;
};

std::optional<QString> formatWorkKey(const QString &projectKey, std::optional<qint64> number);
bool isValidProjectKey(const QString &key);
bool keyCollidesWithCommonToken(const QString &key);
// Trimmed and upper-cased, the whole text must be a key.
std::optional<WorkKeyRef> parseWorkKey(const QString &text);
// Keys in free text, left to right, not overlapping; case-sensitive.
QList<WorkKeyMatch> findWorkKeys(const QString &text);
QString suggestProjectKey(const QString &name, const QSet<QString> &taken = {});

enum class WorkRefKind { item, initiative };
WorkRefKind parseWorkRefKind(const Json &value);

// A reference as stored inside a message or page: {"k", "n", "id", "t"}.
struct WorkRef {
    QString key;
    qint64 number = 0;
    std::optional<QString> id;
    WorkRefKind kind = WorkRefKind::item;

    // "k" must be text and "n" a number, "id" text or absent; otherwise WorkTypeException.
    static WorkRef fromJson(const Json &map);
    Json toJson() const;
    // A work_refs column (list or JSON text of one); malformed entries are skipped, a value that
    // is no list gives absent.
    static std::optional<QList<WorkRef>> listFrom(const Json &value);
    QString text() const { return key + QLatin1Char('-') + QString::number(number); }
    // "initiative:4" for an initiative, else the item id when known, else the key text.
    QString target() const;
    friend bool operator==(const WorkRef &, const WorkRef &) = default;
};

// What the backend reveals about a reference the viewer cannot open.
struct WorkRefPeek {
    QString ref;
    QString key;
    QString title;
    QString channelId;
    QString channelName;
    static WorkRefPeek fromRow(const WorkRow &row);
    friend bool operator==(const WorkRefPeek &, const WorkRefPeek &) = default;
};

enum class WorkRefAccess { live, archived, deleted, noAccess, joinable };

// A piece of text split at item keys.
struct WorkRefSegment {
    QString text;
    std::optional<WorkRef> ref;
    friend bool operator==(const WorkRefSegment &, const WorkRefSegment &) = default;
};

}  // namespace vantery::work
