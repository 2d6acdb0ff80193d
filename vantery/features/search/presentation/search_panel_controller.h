#pragma once

// What the search field's dropdown shows and the keyboard does in it: the query (committed
// 200 ms after typing stops), the scope, the highlighted row, and the rows' targets.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <functional>
#include <optional>
#include <variant>

#include "vantery/features/search/domain/message_search_hit.h"
#include "vantery/features/work/data/work_search.h"

class QKeyEvent;

namespace vantery {

enum class SearchPanelScope { everywhere, conversation };

struct SearchAllTarget {
    QString query;
    std::optional<QString> conversationId;
};
struct SearchConversationTarget {
    QString conversationId;
    bool isDirect = false;
};
struct SearchMessageTarget {
    MessageSearchHit hit;
};
struct SearchPageTarget {
    QString pageId;
};
struct SearchWorkTarget {
    work::WorkSearchHit hit;
};
using SearchTarget =
    std::variant<SearchAllTarget, SearchConversationTarget, SearchMessageTarget, SearchPageTarget, SearchWorkTarget>;

class SearchPanelController : public QObject {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 200;
    using Row = std::function<std::optional<SearchTarget>()>;

    explicit SearchPanelController(QObject *parent = nullptr);

    // The field's text changed (typing): the query follows once typing pauses.
    void textEdited(const QString &text);
    const QString &text() const { return _text; }
    const QString &query() const { return _query; }
    void setQuery(const QString &text);
    // Puts `text` in the field and searches it at once.
    void fill(const QString &text);
    void clear() { fill(QString()); }

    int highlight() const { return _highlight; }
    void setHighlight(int row);
    SearchPanelScope scope() const { return _scope; }
    void setScope(SearchPanelScope scope);

    // Arrows move (no wrap), Enter opens the highlighted row once per press; true when handled.
    bool handleKey(QKeyEvent *event);
    void move(int delta);
    bool activate();

    // Set by the panel on every build.
    void setRows(QList<Row> rows, std::function<void(const SearchTarget &)> open);
    qsizetype rowCount() const { return _rows.size(); }

Q_SIGNALS:
    void changed();
    // The field should show `text` (after fill or clear).
    void fieldTextSet(const QString &text);

private:
    QString _text;
    QString _query;
    SearchPanelScope _scope = SearchPanelScope::everywhere;
    int _highlight = 0;
    QList<Row> _rows;
    std::function<void(const SearchTarget &)> _open;
    QTimer _debounce;
};

}  // namespace vantery
