#pragma once

// The views every list of search results shares: matched words emphasised, a thin progress
// strip, the note that only the device's copy was searched, and a painted list of section
// headers and hit rows (messages, pages, work items) with their markers.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/search/highlighted_text.h"
#include "vantery/features/search/domain/message_search_hit.h"

class QProgressBar;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery {

class Theme;
class AppLocalizations;

// Who wrote a message hit, for one line: an app's name isolated before " (app)" is added, so
// its text cannot reorder or break the line it sits in; else the member's name as the helper makes
// it, "?" unknown.
ShownText searchSenderName(const AppLocalizations &t, const MessageSearchHit &hit,
                           const QHash<QString, MemberProfile> &members, const AppDirectory &apps);

// The plain text of `text` (line breaks as spaces) and the ranges that show its matches.
struct HighlightSpans {
    QString text;
    QList<QTextLayout::FormatRange> formats;
};
HighlightSpans highlightSpans(const Theme &theme, const search::HighlightedText &text);

// A hit's title with its matches: the marked text when it marks any (the device's hits), else
// the query's words found in the plain title (the server's hits carry none).
search::HighlightedText hitTitle(const std::optional<QString> &marked, const QString &title, const QString &query);

// 2 px high whether or not it runs, so the content below never moves.
class SearchProgress final : public QWidget {
    Q_OBJECT
public:
    explicit SearchProgress(QWidget *parent = nullptr);
    void setActive(bool active);
    bool active() const;

private:
    QProgressBar *_bar = nullptr;
};

// "Searching this device's copy, since …" (or "On this device" without a known date).
class SearchDeviceNote final : public QWidget {
    Q_OBJECT
public:
    explicit SearchDeviceNote(QWidget *parent = nullptr);
    void setSince(std::optional<QDateTime> since);
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    std::optional<QDateTime> _since;
    QString _text;
};

// The bar of a search page: back, the query field and its clear button, keyed `prefix` +
// "-back", "-field" and "-clear".
struct SearchFieldBar {
    QWidget *bar = nullptr;
    QToolButton *back = nullptr;
    QLineEdit *field = nullptr;
    QToolButton *clear = nullptr;
};
SearchFieldBar makeSearchFieldBar(QWidget *parent, const QString &prefix, const AppLocalizations &t);

// The progress strip and, below it, the hidden device note, added to `column`.
std::pair<SearchProgress *, SearchDeviceNote *> addSearchStatus(QVBoxLayout *column, QWidget *parent);

// One row of a results list.
struct SearchRow {
    // action: a row with a divider above it that does something else with the query.
    enum class Kind { header, message, page, work, empty, action };
    Kind kind = Kind::message;
    QString key;
    QString title;                   // header title, sender, or empty-state text
    search::HighlightedText heading;  // page or work title
    QString leading;                 // a letter or mark in the leading slot
    QString place;                   // the line above a message's snippet, a page's channel
    search::HighlightedText snippet;
    QString time;
    bool sectionOnDevice = false;  // header: marked; row: its section is
    bool fromDevice = false;
    bool pending = false;
    bool muted = false;  // done or canceled work
    std::function<void()> open;
    std::optional<QRgb> dot;  // work: the status dot that takes the leading slot instead
    QString keyText;          // work: the item's key, before its title
};

// The rows painted in one scrolling view (no widget per row).
class SearchResultsView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit SearchResultsView(QWidget *parent = nullptr);
    void setRows(QList<SearchRow> rows);
    const QList<SearchRow> &rows() const { return _rows; }
    // Where the row of `key` is in the viewport; empty when there is none.
    QRect rectOfKey(const QString &key) const;
    bool activate(const QString &key);
    // The indexes of the rows on screen, top to bottom.
    QList<int> shownRows() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int heightOf(const SearchRow &row) const;
    int rowAt(QPoint viewportPoint) const;
    void relayout();
    QList<SearchRow> _rows;
    QList<int> _tops;
    int _total = 0;
    int _hover = -1;
};

// The keys (project key, "-", number) of the work items that message hits comment on, read
// from the device copy in one query per turn; an item or project not on the device has none.
class SearchItemKeys final : public QObject {
    Q_OBJECT
public:
    explicit SearchItemKeys(QObject *parent = nullptr) : QObject(parent) {}
    void setDatabase(std::shared_ptr<local_db::OrgDatabase> db);
    // The key once read; asks for it otherwise (changed() follows when it is known).
    std::optional<QString> keyOf(const QString &itemId);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> read(QPointer<SearchItemKeys> self, std::shared_ptr<local_db::OrgDatabase> db,
                                  QStringList ids);
    std::shared_ptr<local_db::OrgDatabase> _db;
    QHash<QString, std::optional<QString>> _keys;
    QSet<QString> _asked;
    QStringList _pending;
};

// The page tree's list while its search field holds a query: a prompt for a query without a
// letter or digit; else the page search's hits with its progress and device marks, and a row
// that searches messages for the query instead.
class PageSearchList final : public QWidget {
    Q_OBJECT
public:
    enum class Stage { device, deviceOnly, done };
    struct Hit {
        QString id;
        QString channelName;
        search::HighlightedText title;
        search::HighlightedText snippet;
    };
    explicit PageSearchList(QWidget *parent = nullptr);
    void showPrompt();
    void showResults(const QString &query, Stage stage, const QList<Hit> &hits, std::optional<QDateTime> since);
    SearchResultsView *results() const { return _results; }
    bool prompting() const;

    std::function<void(const QString &pageId)> onOpenPage;
    std::function<void(const QString &query)> onSearchMessages;

private:
    SearchProgress *_progress = nullptr;
    SearchDeviceNote *_note = nullptr;
    QLabel *_prompt = nullptr;
    SearchResultsView *_results = nullptr;
};

}  // namespace vantery
