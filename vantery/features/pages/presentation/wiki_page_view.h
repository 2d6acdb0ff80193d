#pragma once

// One wiki page: the reader (breadcrumbs, meta line, subpages, the rendered body, the page
// menu, the attention notice, the missing-page body) and the editor with its save cycle
// (autosave, conflicts, a page deleted meanwhile, Done, Ctrl+S, the save when the view goes).

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "vantery/features/files/application/upload_state.h"
#include "vantery/features/files/domain/picked_file.h"
#include "vantery/features/pages/domain/page_models.h"
#include "vantery/features/pages/presentation/page_edit_autosave.h"
#include "vantery/features/pages/presentation/page_host.h"
#include "vantery/core/edits/unsaved_edits.h"

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace vantery {
class ProviderContainer;
class ShellAppBar;
}  // namespace vantery

namespace vantery::files {
class UploadFlow;
}  // namespace vantery::files

namespace vantery::pages {

class PageBodyController;
class PageBodyEditor;
class WorkRefsPageReader;
class PageRefresh;
class PageSaveStatus;

// Opens a page's link when the safe-link rule allows it; refused links do nothing.
bool openPageHref(QWidget *context, const QString &href);

class WikiPageView final : public QWidget {
    Q_OBJECT
public:
    WikiPageView(ProviderContainer &container, QString pageId, bool standalone, bool editOnOpen,
                 QWidget *parent = nullptr);
    ~WikiPageView() override;

    const QString &pageId() const { return pageId_; }
    bool editing() const { return session_ != nullptr; }
    // Shown alone on its route (a bar with Back) or beside the tree; an open edit stays open.
    void setStandalone(bool standalone);
    // The channel the page is in, as its host says; empty when none.
    QString conversationId() const;
    // The keys in the open edit's body.
    void focusEditor();
    bool hasUnsavedEdits() const { return hasUnsavedEdits_; }
    PageEditAutosave *autosaver() const;
    // The editor page of the open edit.
    PageBodyController *editorBody() const;
    QLineEdit *titleField() const;
    // Runs the pending redraw now.
    void settle();

    // The Edit action.
    void edit();
    QCoro::Task<void> done();
    QCoro::Task<PageSaveState> saveNow();
    // The page menu as it is now (not shown).
    QMenu *buildMenu();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Session;
    void refresh();
    void buildReader(QVBoxLayout *column, const WikiPage &page);
    void buildMissing(QVBoxLayout *column);
    QWidget *attentionNotice(const PageDraft &draft, bool canResolve);
    void clearBody();
    ShellAppBar *makeBar(const QString &title);
    void onPageValue();
    void onDraftValue();
    void attentionCheck();

    void startEditing(const WikiPage &page, std::optional<PageEdit> edit = {});
    void endEditing();
    void discard(int serial);
    bool isOpen(int serial) const;
    bool dirty() const;
    PageEdit currentEdit() const;
    void onEditChanged();
    void onBodyChanged();
    QCoro::Task<EditSaveRun> saveOnce(int serial, bool overwrite);
    void afterSave(const WikiPage &page, const PageEdit &sent);
    void adopt(const WikiPage &page);
    void onServerVersion(const WikiPage &page);
    void resolveOverlap(const PageDraft &draft);
    QCoro::Task<void> offerSaveAsNew(int serial);
    bool offeringSaveAsNew_ = false;
    QCoro::Task<PageSaveState> flushForQuit(int serial);
    // Saves the open edit now; what does not reach the server stays a draft.
    QCoro::Task<PageSaveState> keepForExit(int serial, bool quitting);
    static QCoro::Task<void> keptForExit(QPointer<WikiPageView> self, int serial, UnsavedExit exit);
    std::optional<QString> nameOf(const std::optional<QString> &userId) const;
    std::optional<PageDraft> draft() const;
    std::optional<WikiPage> currentPage() const;

public:
    // Page images: the picker, files from the editor (one at a time, in order), the upload.
    QCoro::Task<void> insertImage();
    void imageFile(QString name, QString type, QByteArray bytes);
    QCoro::Task<void> uploadImage(files::PickedFile file);
    QCoro::Task<void> retryUpload();
    void cancelUpload();
    QWidget *uploadStrip() const;

private:
    void showUpload(const files::UploadState &state);
    QCoro::Task<void> imageStep(QString name, QString type, QByteArray bytes);
    QCoro::Task<void> renameRun();
    QCoro::Task<void> moveRun();
    QCoro::Task<void> deleteRun();
    QCoro::Task<void> discardDraftRun();

    ProviderContainer &container_;
    QString pageId_;
    bool standalone_;
    bool editOnOpen_;
    PageHost host_;
    PageGo go_;
    QVBoxLayout *column_;
    QWidget *content_ = nullptr;
    // The body of the page read, kept across refreshes.
    QPointer<WorkRefsPageReader> reader_;
    // The reader was given back while hidden: made again when shown.
    bool readerReleased_ = false;
    PageRefresh *refresh_;
    std::unique_ptr<Session> session_;
    int serial_ = 0;
    bool hasUnsavedEdits_ = false;
    // The full disk was told of since the last save that went through.
    bool toldDiskFull_ = false;
    bool pendingOverlap_ = false;
    bool editOnOpenHandled_ = false;
    bool attentionChecked_ = false;
    std::optional<qint64> lastVersion_;
    std::shared_ptr<files::UploadFlow> uploadFlow_;
    std::optional<files::UploadState> uploadState_;
    QList<std::tuple<QString, QString, QByteArray>> pendingImages_;
    bool imageRunning_ = false;
    bool keptAtQuit_ = false;  // the quit's flush kept the edit: the view goes without saving again
    // Every exit asks this while an edit is open.
    UnsavedEditRegistration unsaved_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantery::pages
