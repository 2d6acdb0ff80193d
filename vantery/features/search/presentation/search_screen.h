#pragma once

#include "vantery/features/search/application/found_pages.h"

// The search screen at "/search": a query field, the scope of one conversation when given, and
// every match in sections (messages, pages, work items) in one painted list, with a progress
// strip while the server answers and a note when only the device's copy could be searched.

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/search/highlighted_text.h"
#include "vantery/core/search/local_search.h"
#include "vantery/features/work/data/work_search.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vantery {

class ProviderContainer;
class MessageSearch;
class DeviceCopySince;
class SearchProgress;
class SearchDeviceNote;
class SearchResultsView;

struct SearchScreenArgs {
    std::optional<QString> orgId;
    std::optional<QString> conversationId;
    std::optional<QString> query;
    // "org" and "conversation" only when they are UUIDs; "q" trimmed, only when not empty.
    static SearchScreenArgs fromQuery(const std::vector<std::pair<QString, QString>> &query);
};

class SearchScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 250;
    using Go = std::function<void(const QString &location)>;
    // `back` goes back when there is somewhere to go; false otherwise.
    SearchScreen(ProviderContainer &container, SearchScreenArgs args, Go go, std::function<bool()> back,
                 QWidget *parent = nullptr);
    ~SearchScreen() override;

    const QString &query() const { return _query; }
    std::optional<QString> conversationId() const { return _conversationId; }
    SearchResultsView *results() const { return _results; }
    bool searching() const;
    // Commits the field's text at once (as Enter does).
    void setQuery(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void close();
    void clear();
    void restart();
    void rebuild();
    std::optional<QString> orgId() const;
    bool pagesSearched() const;

    ProviderContainer &_container;
    SearchScreenArgs _args;
    Go _go;
    std::function<bool()> _back;
    QString _query;
    std::optional<QString> _conversationId;
    QTimer _debounce;
    QLineEdit *_field = nullptr;
    QToolButton *_clear = nullptr;
    QWidget *_scope = nullptr;
    QLabel *_scopeLabel = nullptr;
    QLabel *_hint = nullptr;
    SearchProgress *_progress = nullptr;
    SearchDeviceNote *_note = nullptr;
    SearchResultsView *_results = nullptr;
    class SearchItemKeys *_itemKeys = nullptr;
    std::unique_ptr<MessageSearch> _messages;
    std::unique_ptr<DeviceCopySince> _since;
    std::shared_ptr<FoundPages> _pageSearch;
    QList<work::WorkSearchHit> _items;
    bool _itemsDone = true;
    bool _itemsDeviceOnly = false;
    int _generation = 0;
};

}  // namespace vantery
