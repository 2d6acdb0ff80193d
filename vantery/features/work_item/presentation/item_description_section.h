#pragma once

// The description of an item: read as markdown, edited in place in the page editor, saved while
// typing (2 s after the last key, at most 20 s after the first) through the repository's local
// draft. A save that overlaps someone else's change asks which text to keep; a refused save
// stays a draft that needs attention, with a notice, until the user resolves it. Nothing typed
// is dropped: leaving with unsaved text saves it in the background or keeps it as a draft.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/features/pages/domain/editor/autosave_run.h"
#include "vantery/features/pages/domain/editor/editor_protocol.h"
#include "vantery/features/work_item/application/item_fields.h"
#include "vantery/core/edits/unsaved_edits.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace vantery {
class ProviderContainer;
}
namespace vantery::pages {
class PageBodyController;
class PageAutosaver;
}  // namespace vantery::pages

namespace vantery::work {

class WorkItemRepository;
template <class T>
class WorkRowWatch;
class ItemMarkdownPreview;

inline constexpr int kDescriptionEditorHeight = 360;
inline constexpr int kMergeSideBySideFrom = 760;

enum class MergeChoice { keepMine, useTheirs, editMine };

// What the detail screen gives the section.
struct ItemDescriptionView {
    WorkItem item;
    QString channelId;
    std::optional<QSet<QString>> channelMemberIds;
    std::optional<ProjectConfig> config;
    WorkItemAccess access;
};

// Active channel members with a profile, without the current user, by lower-cased name then id.
QList<pages::EditorMentionable> descriptionMentionables(const std::optional<QSet<QString>> &channelMemberIds,
                                                        const std::optional<QString> &currentUserId,
                                                        const QHash<QString, MemberProfile> &members);

// The notice text of a draft that needs attention.
QString descriptionAttentionText(const AppLocalizations &l, const WorkDescriptionDraft &draft,
                                 const std::optional<ProjectConfig> &config);

// Nobody in an archived project; a guest only on an item they reported.
bool descriptionEditable(const WorkItemAccess &access);

class ItemDescriptionSection final : public QWidget {
    Q_OBJECT
public:
    struct Session;

    ItemDescriptionSection(ProviderContainer &container, QString itemId, QWidget *parent = nullptr);
    ~ItemDescriptionSection() override;

    void setView(const ItemDescriptionView &view, bool compact, bool shown);
    const QString &itemId() const { return _itemId; }

    bool isEditing() const { return _session != nullptr; }
    // Opens the editor; `text` replaces the item's description, `saved` is what counts as saved.
    void startEditing(std::optional<QString> text = std::nullopt, std::optional<QString> saved = std::nullopt);
    // Saves now; closes the editor when saved.
    QCoro::Task<void> done();
    void stopEditing();
    // Resolving the draft that needs attention.
    QCoro::Task<void> resolve();
    QCoro::Task<void> discard();
    void copyDraft();

    // For tests and the journeys.
    pages::PageBodyController *controller() const;
    pages::PageAutosaver *autosaver() const;
    qint64 baseVersion() const;
    bool keepingMine() const;
    bool asking() const;
    const std::optional<WorkDescriptionDraft> &draft() const { return _draft; }
    QWidget *notice() const { return _notice; }
    ItemMarkdownPreview *reader() const { return _reader; }
    // Replaces the merge dialog (tests): given mine and theirs, answers a choice.
    std::function<QCoro::Task<std::optional<MergeChoice>>(QString mine, QString theirs)> askOverride;

Q_SIGNALS:
    void editingChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<pages::AutosaveRun> saveRun(QPointer<ItemDescriptionSection> self,
                                                   std::shared_ptr<Session> session);
    QCoro::Task<std::optional<MergeChoice>> ask(WorkDescriptionDraft draft, std::optional<QString> mine);
    QCoro::Task<void> useTheirs();
    QCoro::Task<std::optional<MergeChoice>> showMergeDialog(QString mine, QString theirs);
    void followItem();
    void rebuild();
    void rebuildNotice();
    void rebuildBody();
    bool canEdit() const;
    void watchDraft();
    void saveInBackground(std::shared_ptr<Session> session);
    static QCoro::Task<void> keepForExit(std::shared_ptr<Session> session);
    bool same(const std::shared_ptr<Session> &session) const { return _session == session; }

    ProviderContainer &_container;
    QString _itemId;
    ItemDescriptionView _view;
    bool _hasView = false;
    bool _compact = false;
    bool _shown = true;
    std::shared_ptr<Session> _session;
    // Every exit (quit, sign-out, the session ending) saves the open editor's text first.
    UnsavedEditRegistration _unsaved;
    std::shared_ptr<WorkItemRepository> _repository;
    std::unique_ptr<WorkRowWatch<WorkDescriptionDraft>> _draftWatch;
    std::optional<WorkDescriptionDraft> _draft;
    qint64 _lastPress = -1;
    QPointF _lastPressAt;

    QVBoxLayout *_column = nullptr;
    QHBoxLayout *_header = nullptr;
    QWidget *_headerActions = nullptr;
    QWidget *_notice = nullptr;
    QWidget *_body = nullptr;
    ItemMarkdownPreview *_reader = nullptr;
    QLabel *_empty = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work
