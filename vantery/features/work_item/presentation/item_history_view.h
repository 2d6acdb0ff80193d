#pragma once

// The History tab of an item: its events read from the server page by page (50, newest first,
// older pages before the last id held), one sentence each; read again from the newest page when
// the item's update time changes. Online only: offline it says it needs a connection.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QUrl>
#include <functional>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_satellites.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_item/application/item_actions.h"

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

namespace vantery::work {

class LocalInitiativeRepository;
class WorkItemsWatch;

// The "pull request merged" note of an event the git integration wrote: "#12", who merged it
// (the trimmed login, when known) and the pull request's page (none for a malformed repository).
struct GitMergeNote {
    QString label;
    std::optional<QString> mergedBy;
    std::optional<QUrl> url;
    friend bool operator==(const GitMergeNote &, const GitMergeNote &) = default;
};
// Only for a system event via GitHub whose details name the github provider and a pull request
// number above 0 (an integer, a number without a fraction or numeric text).
std::optional<GitMergeNote> gitMergeNote(const WorkEvent &event);
// "PR \uE000 merged by login": the marker stands where the label goes.
QString gitMergeNoteText(const AppLocalizations &l10n, const GitMergeNote &note);
// The row's text: the sentence, " · " and the merge text with its label in place.
QString historyRowText(const QString &sentence, const AppLocalizations &l10n, const std::optional<GitMergeNote> &note);

class ItemHistoryView final : public QWidget {
    Q_OBJECT
public:
    ItemHistoryView(ProviderContainer &container, QString itemId, QWidget *parent = nullptr);
    ~ItemHistoryView() override;
    // The item as the screen has it now; a new update time reloads from the newest page.
    void setContext(const std::optional<ItemSectionContext> &context);
    void reload();
    QCoro::Task<void> loadMore();
    const QList<WorkEvent> &events() const { return _events; }
    bool hasMore() const { return _hasMore; }
    QStringList sentences() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> read(int serial, std::optional<qint64> before);
    void watchReferences();
    std::shared_ptr<LocalInitiativeRepository> initiatives();
    // Keeps the controller of `key` and refreshes on its changes; the held one when known.
    template <class C>
    std::shared_ptr<C> named(const QString &key, const std::function<std::shared_ptr<C>()> &make);
    void refresh();
    bool offline() const;

    ProviderContainer &_container;
    QString _itemId;
    std::optional<ItemSectionContext> _context;
    std::optional<std::optional<WorkTime>> _updatedAt;
    QList<WorkEvent> _events;
    bool _hasMore = false;
    bool _loading = false;
    bool _loaded = false;
    std::exception_ptr _error;      // of the first page
    std::exception_ptr _moreError;  // of the last older page
    int _serial = 0;
    std::unique_ptr<WorkItemsWatch> _referenced;
    QStringList _referencedIds;
    // What the names of the loaded events are read from, each kept while the view lives.
    QHash<QString, std::shared_ptr<ControllerBase>> _named;
    std::shared_ptr<LocalInitiativeRepository> _initiatives;  // made when an initiative is named
    QLabel *_note = nullptr;
    QListView *_list = nullptr;
    QStandardItemModel *_model = nullptr;
    QPushButton *_more = nullptr;
    QPushButton *_retry = nullptr;
    QLabel *_moreNote = nullptr;
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work
