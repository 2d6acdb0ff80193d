#pragma once

// The Development section of an item: the git host's pull requests, branches and commits that
// name its key, read online while shown and again when the app comes back to the front or the
// project's topic says the item's references changed. Hidden for guests and without the
// organisation's "git" feature; the first five commits, then "Show all N commits".

#include <QCoroTask>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/data/git_refs.h"

class QPushButton;

namespace vantery::sync {
struct GitRefsPing;
}

namespace vantery::work {

class ItemSectionFrame;
template <class T>
class WorkRowWatch;

enum class GitCopy { link, sha, branch };
// The row's copy actions, in order: link always, SHA of a commit, branch of a branch or of a
// pull request that has a head branch.
QList<GitCopy> gitCopiesFor(const GitRef &ref);
QString gitNotMovedText(const AppLocalizations &l, const AppFormats &formats, const GitMoveSkipped &skipped);
QString gitRequiredFieldName(const AppLocalizations &l, const GitMoveSkippedField &field);
// "1 pull request · 2 branches · 6 commits"; empty when all are 0.
QString gitCountText(const AppLocalizations &l, const GitRefCounts &counts);

class ItemDevelopmentSection final : public QWidget {
    Q_OBJECT
public:
    ItemDevelopmentSection(ProviderContainer &container, QString itemId, QString projectId, QWidget *parent = nullptr);
    ~ItemDevelopmentSection() override;
    // `key`: none while the item has no number.
    void setItem(std::optional<QString> key, QString title, bool guest);
    void refresh();
    const std::optional<GitItemRefs> &refs() const { return _refs; }
    int reads() const { return _reads; }
    bool showAll() const { return _showAll; }
    void setShowAll(bool on);
    void copy(const GitRef &ref, GitCopy what);
    void open(const GitRef &ref);

private:
    void rebuild();
    void onPing(const sync::GitRefsPing &ping);
    QCoro::Task<void> read(int serial);
    QCoro::Task<void> readAllCommits(int serial);
    QWidget *refRow(const GitRef &ref);
    bool featureOn() const;

    ProviderContainer &_container;
    QString _itemId;
    QString _projectId;
    std::optional<QString> _key;
    QString _title;
    bool _guest = true;
    bool _showAll = false;
    std::unique_ptr<WorkRowWatch<bool>> _feature;
    std::optional<GitItemRefs> _refs;
    std::optional<QList<GitRef>> _allCommits;
    std::exception_ptr _error;
    int _serial = 0;
    int _reads = 0;
    bool _askedAll = false;
    ItemSectionFrame *_frame = nullptr;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _connections;
};

}  // namespace vantery::work
