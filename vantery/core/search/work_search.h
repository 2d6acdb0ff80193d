#pragma once

// The device's search of work items: by key ("ENG-12", "#ENG-12") and by text over the full-text
// index the local schema keeps (work_items_fts), hits with the title and an excerpt marked. The
// store is reached through a select function, so this code knows no database type.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <functional>
#include <optional>
#include <utility>

namespace vantery::search {

enum class LocalWorkMatch { key, text };

struct LocalWorkHit {
    QString id;
    QString projectId;
    std::optional<qint64> number;
    QString titleHighlight;
    QString snippet;  // empty when no word of the description matched
    double score = 0;  // 1000.0 for the key match, else the negated bm25 score
    std::optional<qint64> updatedAt;  // microseconds
    bool pending = false;
    QString title;
    std::optional<QString> projectKey;
    std::optional<QString> statusCategory;
    LocalWorkMatch match = LocalWorkMatch::text;
    friend bool operator==(const LocalWorkHit &, const LocalWorkHit &) = default;
};

// An optional "#", a key of a letter and 1 to 5 letters or digits, "-", a number without a
// leading zero: the key in upper case and the number.
std::optional<std::pair<QString, qint64>> parseWorkKeyQuery(const QString &text);
std::optional<qint64> parseWorkNumberQuery(const QString &text);

// One statement's rows as column maps; values are null, integers, reals or texts.
using SearchSelect = std::function<QCoro::Task<QList<QVariantMap>>(QString sql, QVariantList args)>;

class SqlLocalWorkSearch {
public:
    static constexpr int kLimit = 30;
    explicit SqlLocalWorkSearch(SearchSelect select) : select_(std::move(select)) {}
    // The key match first, then text matches best first; at most 30, each id once. No terms and
    // no key: nothing, without a statement.
    QCoro::Task<QList<LocalWorkHit>> items(QString text) const;

private:
    SearchSelect select_;
};

}  // namespace vantery::search
