/*
 * Shows one wiki page and swaps a single content widget between loading, error, missing, reader
 * and editor. Without an edit session, refresh() rebuilds that widget from the providers' current
 * values; with one, the editor stays and news reaches it through onPageValue() and onDraftValue().
 * Edits go through the session's autosave into saveOnce(), whose answer moves the base that the
 * next save is compared with. Dialogs, saves and uploads are coroutines that may outlast the view
 * or the edit, so they check a QPointer and the session's serial when they resume. An edit still
 * open when the view is destroyed is handed to detachedSave().
 */
#include "vantery/features/pages/presentation/wiki_page_view.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/local_db/lifecycle/disk_full_state.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/files/application/upload_flow.h"
#include "vantery/features/files/data/attachment_checks.h"
#include "vantery/features/files/data/file_picker_service.h"
#include "vantery/features/files/data/file_repository.h"
#include "vantery/features/files/data/heic_decoding.h"
#include "vantery/features/files/data/intake_errors.h"
#include "vantery/features/files/data/thumbnail_maker.h"
#include "vantery/features/files/domain/file_intake.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/files/presentation/image_tools.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/domain/editor/autosave_run.h"
#include "vantery/features/pages/domain/page_links.h"
#include "vantery/features/pages/presentation/editor/page_body_editor.h"
#include "vantery/features/pages/presentation/editor/work_refs_page_reader.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/features/pages/presentation/page_draft_causes.h"
#include "vantery/features/pages/presentation/page_linked_items.h"
#include "vantery/features/pages/presentation/page_save_status.h"
#include "vantery/features/pages/presentation/page_subpages.h"
#include "vantery/features/pages/presentation/page_watch.h"
#include "vantery/features/pages/presentation/pages_trace.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::pages {

// ---- bodies

bool openPageHref(QWidget *context, const QString &href) {
    // When safeLinkUri() gives no URL for the href, nothing is opened and the caller gets false.
    const std::optional<QUrl> url = safeLinkUri(href);
    if (!url) return false;
    return openExternalLink(context, *url);
}

namespace {

void traceImageShown() {
    // One count for the whole process, shared by the views: the first image writes "1", the next
    // "2", whichever page it is on. It moves only while tracing is on.
    static int shown = 0;
    if (pagesTraceOn()) traceEvent(QStringLiteral("images"), QStringLiteral("page-images"), QString::number(++shown));
}

// Passes the resolver's answer through unchanged and counts it only when there is one. The
// resolver is taken by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<std::optional<QString>> tracedImage(PageImageResolver inner, QString fileId) {
    auto resolving = inner(std::move(fileId));
    std::optional<QString> source = co_await std::move(resolving);
    if (source) traceImageShown();
    co_return source;
}

// The chips a page body last sent its page, as the "workRefs" command carried them.
void traceChips(PageWorkRefs &refs) {
    if (!pagesTraceOn()) return;
    // The refs object is both sender and context, so the connection ends with it and the raw
    // pointer in the lambda cannot be used after it is gone.
    QObject::connect(&refs, &PageWorkRefs::chipsSent, &refs, [r = &refs] {
        traceEvent(QStringLiteral("chips"), QStringLiteral("page-chips"), EditorCommands::workRefs(r->sentChips()));
    });
}

// The app's page images; the pages trace counts those found.
PageImageResolver pageImages(ProviderContainer &container) {
    PageImageResolver inner = container.read(pageImageResolverProvider);
    // An empty resolver is returned as it is. Wrapped in the lambda below it would look callable,
    // and the call would then fail inside tracedImage().
    if (!pagesTraceOn() || !inner) return inner;
    return [inner](QString fileId) { return tracedImage(inner, std::move(fileId)); };
}

}  // namespace

// ---- the edit session

struct WikiPageView::Session {
    // Tells one edit from the next. A coroutine remembers the number it began with; if edit 3 was
    // closed and edit 4 opened meanwhile, isOpen(3) is false and it leaves edit 4 alone.
    int serial = 0;
    // The base of the edit: the page state that the typed text is compared with in dirty() and
    // sent along with in a save. It moves forward in afterSave(), adopt() and resolveOverlap().
    WikiPage page;
    // The page's controller of the session the editing began in: its saves are that account's,
    // in that organisation, never those of whoever is signed in when a save runs.
    std::shared_ptr<WikiPageController> controller;
    // The widget holding the whole editing screen. It is the same object as the view's content_
    // while the edit is open, and it takes over `body` and `refs` when the edit closes.
    QWidget *root = nullptr;
    QLineEdit *title = nullptr;
    // Owned here while the edit is open. On closing it is released to `root`, because the editor
    // widget was built on a reference to it and must be destroyed first.
    std::unique_ptr<PageBodyController> body;
    std::unique_ptr<PageWorkRefs> refs;
    PageBodyEditor *editor = nullptr;
    // The body text last seen, to tell typing from the controller's own news.
    QString seen;
    // A child of the view, not of `root`, so that the destructor can unparent it and let a save in
    // flight finish after the view is gone.
    PageEditAutosave *autosave = nullptr;
    PageSaveStatus *status = nullptr;
    QLabel *deletedBanner = nullptr;
    // Hidden unless an upload is running or has failed; showUpload() and cancelUpload() switch it.
    QWidget *strip = nullptr;
    QLabel *stripText = nullptr;
    QProgressBar *stripBar = nullptr;
    QPushButton *stripRetry = nullptr;
};

namespace {
// The five types a page image may have.
bool acceptedPageImage(const QString &type) {
    // The match is exact and lower case: "image/png" passes, "image/svg+xml" and "IMAGE/PNG" do
    // not.
    static const QSet<QString> types{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                     QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                     QStringLiteral("image/bmp")};
    return types.contains(type);
}

AppException wrongImageType() {
    // The message is given as a function of the localizations, so its language is chosen when the
    // error is shown, not when it is thrown.
    return AppException(std::nullopt, [](const AppLocalizations &l) { return l.pagesImageWrongType(); }, false,
                        QStringLiteral("unsupported_type"));
}
}  // namespace

namespace {

// Saves the last edit of a view that is being destroyed. Everything it needs comes by value, since
// no member can be reached after the first wait; the container is held by a QPointer because it
// may go too. It has no editor to ask in, so an edit that meets a conflict or an error becomes a
// draft and a toast leads back to the page.
QCoro::Task<void> detachedSave(QPointer<ProviderContainer> container, std::shared_ptr<WikiPageController> page,
                               QString pageId, QString location, WikiPage base, PageEdit edit, QString baseline,
                               // await-safe: unparented before this starts, and only this lets it go
                               PageEditAutosave *autosave, PageGo go, AppLocalizations l) {
    {
        // A save already on its way is waited for before another is sent, so the two do not run
        // side by side for one page. Only after that may the autosave object be deleted.
        auto wait = autosave->waitInFlight();
        co_await std::move(wait);
    }
    autosave->deleteLater();
    // With the container gone, or the page's controller no longer on screen, it ends here: no
    // save, no draft and no toast.
    if (!container || !page->onScreen()) co_return;
    // Nothing to save. Titles are compared trimmed and bodies exactly, so "Notes " against "Notes"
    // is no edit, while one extra space in the body is.
    if (edit.title.trimmed() == base.summary.title.written().trimmed() && edit.body == baseline) co_return;
    const QString baseTitle = base.summary.title.written();  // merged with one's own edit, never drawn
    std::optional<Toaster> toaster = Toaster::app();
    auto toast = [&](const QString &text, bool open) {
        // The trace line is written before the toaster is looked at, so it appears even where no
        // toast can be shown.
        traceEvent(QStringLiteral("detached"), QStringLiteral("page-detached-toast"), text);
        if (!toaster) return;
        ToastOptions options;
        options.duration = std::chrono::milliseconds(8000);
        options.key = QStringLiteral("page-detached-toast");
        // `go` and `location` are copied into the action, because the toast can be clicked after
        // this coroutine has ended.
        if (open) options.action = ToastAction{l.pagesOpen(), [go, location] { go(location); }, QStringLiteral("page-detached-open")};
        toaster->show(text, options);
    };
    auto keepDraft = [&](PageAttention attention) {
        // The container is checked at each call, since it may have been destroyed while the save
        // was waited on.
        if (container) container->read(pageDraftsProvider)->put(pageId, PageDraft{base, edit, attention});
    };
    // An emptied or too long title cannot be queued: the edit is kept as a draft to fix.
    if (checkPageTitle(edit.title)) {
        keepDraft(PageAttention::invalid);
        toast(l.pagesDetachedFailed(isolatedName(baseTitle)), true);
        co_return;
    }
    try {
        // The editing session's own controller: a view torn down by a sign-out saves nothing
        // for the next account (its kept save, if any, waits for its own).
        auto save = page->save(base, edit);
        const PageSaveResult result = co_await std::move(save);
        // A save that went through matches neither branch and says nothing. For a page that is
        // gone the toast has no open action and no draft is stored, as there is no page left to
        // return to.
        if (std::holds_alternative<SaveGone>(result)) {
            toast(l.pagesDetachedGone(isolatedName(baseTitle)), false);
        } else if (std::holds_alternative<SaveNeedsChoice>(result)) {
            // Marked as an overlap, the draft makes attentionCheck() take up the question again
            // the next time the page is opened by someone who can edit it.
            keepDraft(PageAttention::overlap);
            toast(l.pagesDetachedConflict(isolatedName(baseTitle)), true);
        }
    } catch (const local_db::KeptWriteWaits &) {
        // Its session ended meanwhile: nothing of it goes to the next account's store.
    } catch (...) {
        // Named by its true cause: a full disk is not an unreachable server.
        const DetachedCause cause = detachedCauseOf(std::current_exception());
        // The draft is stored before the toast appears, so its open action finds the edit already
        // there.
        keepDraft(attentionOf(cause));
        toast(detachedSaveText(l, cause, isolatedName(baseTitle)), true);
    }
}

// Runs a task nobody waits for and turns its failure into a toast. The widget is held by a
// QPointer, so an error that arrives after it is gone is dropped.
QCoro::Task<void> runGuarded(QPointer<QWidget> context, QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

}  // namespace

// ---- the view

WikiPageView::WikiPageView(ProviderContainer &container, QString pageId, bool standalone, bool editOnOpen,
                           QWidget *parent)
    : QWidget(parent), container_(container), pageId_(std::move(pageId)), standalone_(standalone),
      editOnOpen_(editOnOpen) {
    setObjectName(QStringLiteral("wiki-page-view"));
    // The host and the navigation come from the parent chain. They are read again in showEvent(),
    // because the view may have been moved to another parent by then.
    host_ = PageHost::of(parent);
    go_ = pageGoOf(parent);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // These subscriptions only redraw. What must act on a new value, such as opening the editor or
    // adopting a newer version, hangs on the direct connections below.
    refresh_ = new PageRefresh(this, [this] { refresh(); });
    refresh_->controller(container_, wikiPageProvider(pageId_));
    refresh_->controller(container_, pageDraftsProvider);
    refresh_->controller(container_, pageTreeProvider);
    refresh_->value(container_, pageNeedsConnectionProvider);
    refresh_->value(container_, pageChannelsProvider);
    // Page and draft values drive the once-only checks and the editor's answers.
    auto pageLink = std::make_shared<QMetaObject::Connection>();
    auto page = container_.read(wikiPageProvider(pageId_));
    connect(page.get(), &ControllerBase::changed, this, [this] { onPageValue(); });
    auto drafts = container_.read(pageDraftsProvider);
    connect(drafts.get(), &ControllerBase::changed, this, [this] { onDraftValue(); });
    refresh();
    // Values that were already loaded send no change, so both handlers are run once by hand. The
    // zero timer puts that off until the constructor and its caller are done.
    QTimer::singleShot(0, this, [this] {
        onPageValue();
        onDraftValue();
    });
}

// With an edit open, the order matters: the guard is cleared so nobody flushes through a dying
// view, the autosave is stopped, the text is copied, and only then are the controllers disposed.
WikiPageView::~WikiPageView() {
    *alive_ = false;
    if (uploadFlow_) uploadFlow_->cancel();
    if (!session_) return;
    // The last edit is saved after the view is gone.
    std::unique_ptr<Session> s = std::move(session_);
    unsaved_.reset();
    container_.read(pageEditGuardProvider)->clear(pageId_);
    s->autosave->dispose();
    // Without this the autosave would be deleted with the view's children, while detachedSave()
    // still waits on it.
    s->autosave->setParent(nullptr);
    // Read before the body controller is disposed below; the copies are what detachedSave() works
    // with.
    const PageEdit edit{s->title->text(), s->body->content().markdown};
    // Until the editor has answered with its baseline, the text of the base page takes its place,
    // so an untouched edit is normally seen as unchanged.
    const QString baseline = s->body->baseline().value_or(s->page.body).markdown;
    s->refs->dispose();
    s->body->dispose();
    // The session object ends with this function, but the editor widget lives until the view's
    // children are deleted. Handing both controllers to the root keeps them alive for it.
    s->refs.release()->setParent(s->root);
    s->body.release()->setParent(s->root);
    if (keptAtQuit_) {
        // The quit kept the edit already (saved or as a draft); the app is going, with its toasts.
        s->autosave->deleteLater();
        return;
    }
    // The task is not kept: it runs up to its first wait here and carries on by itself. The
    // location and the localizations are taken now, since the view can no longer give them later.
    detachedSave(&container_, s->controller, pageId_, host_.page(pageId_), s->page, edit, baseline, s->autosave, go_,
                 AppLocalizations::of(this));
}

// Null while nothing is being edited, as are the two getters below. The pointers are good only
// until the edit closes.
PageEditAutosave *WikiPageView::autosaver() const {
    return session_ ? session_->autosave : nullptr;
}
PageBodyController *WikiPageView::editorBody() const {
    return session_ ? session_->body.get() : nullptr;
}
QLineEdit *WikiPageView::titleField() const {
    return session_ ? session_->title : nullptr;
}

void WikiPageView::setStandalone(bool standalone) {
    if (standalone == standalone_) return;
    standalone_ = standalone;
    // An open editor keeps the bar it was built with. The new value is stored all the same, and
    // endEditing() rebuilds the reader with it.
    if (!session_) refresh();
}

QString WikiPageView::conversationId() const {
    // While editing, the channel comes from the page itself, so it is known even where the host
    // has none. Otherwise it may be an empty string.
    if (session_) return session_->page.summary.conversationId;
    return host_.conversationId.value_or(QString());
}

void WikiPageView::focusEditor() {
    if (session_ && session_->editor) session_->editor->setFocus(Qt::OtherFocusReason);
}

void WikiPageView::settle() {
    refresh_->settle();
}

void WikiPageView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    const PageHost host = PageHost::of(parentWidget());
    // With no parent there is nothing to read from, so the earlier host and navigation are kept.
    if (parentWidget()) {
        host_ = host;
        go_ = pageGoOf(parentWidget());
    }
    if (readerReleased_) {
        // Cleared before refresh(), which skips its work for a hidden view as long as the flag is
        // set. The reader was deleted on hiding, so the rebuild makes a new one.
        readerReleased_ = false;
        refresh();
    }
    traceKeyedLater(this, QStringLiteral("page"));
}

void WikiPageView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Hidden (another tab, another section): the edit is saved now.
    if (session_) {
        // The save is started and not waited for; hiding goes on at once.
        auto flush = session_->autosave->flush(false);
        Q_UNUSED(flush);
    } else if (reader_ && !event->spontaneous()) {
        // A page read and no longer shown gives its web view back, and with it what the engine
        // holds for it; it is made again when the page is shown. A minimised window keeps it.
        reader_->hide();
        reader_->deleteLater();
        // buildReader() reuses whatever reader_ points to, so it must be emptied here, before the
        // deferred deletion runs.
        reader_ = nullptr;
        readerReleased_ = true;
    }
}

// The state holds an optional within an optional: the outer one is empty until the page has
// loaded, the inner one when it loaded and there is no such page. Both come back as nullopt here;
// refresh() and onPageValue() look at the state itself to tell them apart.
std::optional<WikiPage> WikiPageView::currentPage() const {
    const auto state = container_.read(wikiPageProvider(pageId_))->state();
    if (state.value) return *state.value;
    return std::nullopt;
}

// Gives a copy as of now. Code that runs after a timer, a click or a wait calls it again, because
// the draft may have been settled or replaced since.
std::optional<PageDraft> WikiPageView::draft() const {
    const QMap<QString, PageDraft> drafts = container_.read(pageDraftsProvider)->state();
    const auto it = drafts.find(pageId_);
    if (it == drafts.end()) return std::nullopt;
    return *it;
}

std::optional<QString> WikiPageView::nameOf(const std::optional<QString> &userId) const {
    const std::optional<QString> orgId = container_.read(currentOrgIdProvider);
    // Without an organisation or a user there is no name to look up. Members that have not loaded
    // yet are treated as an empty list.
    if (!orgId || !userId) return std::nullopt;
    const auto members = container_.read(orgMembersProvider(*orgId))->state();
    const QHash<QString, MemberProfile> map = members.value.value_or(QHash<QString, MemberProfile>());
    return memberName(AppLocalizations::of(this), &map, userId);
}

void WikiPageView::onPageValue() {
    const auto state = container_.read(wikiPageProvider(pageId_))->state();
    // A first load that has brought nothing yet is skipped; the change that ends it calls this
    // again.
    if (state.isLoading() && !state.value) return;
    if (editOnOpen_ && !editOnOpenHandled_ && state.value && state.value->has_value()) {
        // Set before the timer is started, so further page changes in the same turn do not queue a
        // second opening. It stays set, so the editor opens by itself at most once per view.
        editOnOpenHandled_ = true;
        const WikiPage page = **state.value;
        QPointer<WikiPageView> self(this);
        QTimer::singleShot(0, this, [self, page] {
            // By the time the timer runs an edit may already be open, and starting again would end
            // it. The right to edit is also read at this moment, not when the page arrived.
            if (!self || self->session_) return;
            if (self->container_.read(pageAccessProvider(page.summary.conversationId)).canEdit())
                self->startEditing(page);
        });
    }
    attentionCheck();
    if (session_) {
        if (state.value && state.value->has_value()) onServerVersion(**state.value);
        // The banner needs a loaded state without a page. A state with no value at all, as during
        // a reload, hides it.
        if (session_->deletedBanner) session_->deletedBanner->setVisible(state.value && !state.value->has_value());
    }
}

void WikiPageView::onDraftValue() {
    attentionCheck();
    if (!session_) return;
    // "Saved on this device" turns into "Saved" once the draft is settled.
    Q_EMIT session_->autosave->saveStateChanged();
    const std::optional<PageDraft> d = draft();
    if (!d || d->attention != PageAttention::overlap) return;
    // A resolution already waiting for the editor's text starts by itself.
    if (pendingOverlap_) return;
    // The question starts by itself only from a settled editor. With unsaved typing in it,
    // resolveOverlap() would move the base under text the user is still changing.
    if (session_->autosave->saveState() != PageSaveState::saved || dirty()) return;
    const int serial = session_->serial;
    QPointer<WikiPageView> self(this);
    QTimer::singleShot(0, this, [self, serial] {
        // Everything tested above is tested again, since typing, a save or the end of the edit may
        // have come between the signal and this turn.
        if (!self || !self->isOpen(serial) || self->pendingOverlap_ || self->dirty() ||
            self->session_->autosave->saveState() != PageSaveState::saved)
            return;
        if (const auto again = self->draft(); again && again->attention == PageAttention::overlap)
            self->resolveOverlap(*again);
    });
}

// Acts once per view on a draft that needs attention. It returns without using up its one turn
// until the page has loaded and such a draft exists.
void WikiPageView::attentionCheck() {
    if (attentionChecked_) return;
    const auto state = container_.read(wikiPageProvider(pageId_))->state();
    if (!state.value) return;
    const std::optional<PageDraft> d = draft();
    if (!d || !d->attention) return;
    // Used up by a draft of any attention kind, not just an overlap. One marked `invalid`, say,
    // sets the flag and opens nothing; the reader shows it as a notice instead.
    attentionChecked_ = true;
    if (*d->attention != PageAttention::overlap || !state.value->has_value()) return;
    const QString channel = (*state.value)->summary.conversationId;
    QPointer<WikiPageView> self(this);
    QTimer::singleShot(0, this, [self, channel] {
        if (!self || self->session_) return;
        if (!self->container_.read(pageAccessProvider(channel)).canEdit()) return;
        if (const auto again = self->draft(); again && again->attention == PageAttention::overlap)
            self->resolveOverlap(*again);
    });
}

void WikiPageView::clearBody() {
    if (content_) {
        // Hidden at once but deleted later, for two reasons: the call may come from a button
        // inside this widget, and buildReader() still has to move the kept reader out of it before
        // it dies.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
}

// The bar becomes a child of content_, so content_ must be the new widget before this is called.
ShellAppBar *WikiPageView::makeBar(const QString &title) {
    auto *bar = new ShellAppBar(title, content_);
    bar->setObjectName(QStringLiteral("page-app-bar"));
    // Three cases: a standalone view inside a channel goes back to that channel's page list, an
    // embedded view has no leading button, and a standalone view with no channel keeps the bar's
    // own behaviour.
    if (host_.conversationId && standalone_) {
        const QString index = host_.index();
        PageGo go = go_;
        bar->setBackButton([go, index] { go(index); }, false, QStringLiteral("page-back"));
    } else if (!standalone_) {
        bar->setAutomaticallyImplyLeading(false);
    }
    return bar;
}

// Rebuilds the whole content from the providers' current values, so it can be called at any time
// and any number of times. While an edit is open it must not touch the content, as the typed text
// lives there.
void WikiPageView::refresh() {
    if (session_) {
        // The editor stays; only its banner follows the page.
        const auto state = container_.read(wikiPageProvider(pageId_))->state();
        if (session_->deletedBanner) session_->deletedBanner->setVisible(state.value && !state.value->has_value());
        return;
    }
    // Out of sight with its web view given back: built when shown, not for every change meanwhile.
    if (readerReleased_ && !isVisible()) return;
    const AppLocalizations l = AppLocalizations::of(this);
    clearBody();
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("page-content"));
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column_->addWidget(content_);
    const auto state = container_.read(wikiPageProvider(pageId_))->state();
    if (!state.value) {
        // The error screen is for a page that never loaded. If a later load fails while a value is
        // still held, the branches below go on showing that value.
        if (state.hasError()) {
            column->addWidget(makeBar(l.pagesPage()));
            auto *error = bodyText(AppException::from(state.error)->messageIn(l), content_, true);
            error->setObjectName(QStringLiteral("page-error"));
            column->addWidget(error, 1);
            auto *retry = textButton(l.commonTryAgain(), content_, QStringLiteral("page-retry"));
            // Dropping the provider's value makes the page load again, and the refresh
            // subscription then replaces this screen.
            connect(retry, &QPushButton::clicked, this, [this] { container_.invalidate(wikiPageProvider(pageId_)); });
            column->addWidget(retry, 0, Qt::AlignCenter);
        } else {
            column->addWidget(makeBar(QString()));
            auto *loading = bodyText(QStringLiteral("…"), content_, true);
            loading->setObjectName(QStringLiteral("page-loading"));
            column->addWidget(loading, 1);
        }
    } else if (!state.value->has_value()) {
        column->addWidget(makeBar(l.pagesPage()));
        buildMissing(column);
    } else {
        buildReader(column, **state.value);
    }
    content_->show();
    traceKeyedLater(this, QStringLiteral("page"));
}

void WikiPageView::buildMissing(QVBoxLayout *column) {
    const AppLocalizations l = AppLocalizations::of(this);
    // There is no page left to merge with, so the notice comes without its resolve button. Copying
    // the text and discarding the draft are still offered.
    if (const std::optional<PageDraft> d = draft(); d && d->attention) column->addWidget(attentionNotice(*d, false));
    column->addStretch(1);
    auto *icon = new QLabel(content_);
    setThemedKitIcon(icon, KitGlyph::document, ColorRole::onSurfaceVariant, 40);
    column->addWidget(icon, 0, Qt::AlignCenter);
    auto *text = bodyText(l.pagesMissing(), content_, true);
    text->setObjectName(QStringLiteral("page-missing"));
    // The full width, centred inside: a wrapped label placed by alignment gets the height of
    // another width and loses its last line.
    text->setContentsMargins(24, 0, 24, 0);
    column->addWidget(text);
    auto *all = textButton(l.pagesAllPages(), content_, QStringLiteral("page-all-pages"));
    const QString index = host_.index();
    PageGo go = go_;
    connect(all, &QPushButton::clicked, this, [go, index] { go(index); });
    column->addWidget(all, 0, Qt::AlignCenter);
    column->addStretch(1);
}

// The draft must have its attention set, as it is read without a check; both callers test it
// first.
QWidget *WikiPageView::attentionNotice(const PageDraft &d, bool canResolve) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *notice = new QWidget(content_);
    notice->setObjectName(QStringLiteral("page-attention"));
    auto *col = new QVBoxLayout(notice);
    col->setContentsMargins(16, 12, 16, 8);
    auto *heading = new QLabel(l.localDataNeedsAttention(), notice);
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    QPalette p = heading->palette();
    p.setColor(QPalette::WindowText, AppTheme::resolve(this)->color(ColorRole::error));
    heading->setPalette(p);
    col->addWidget(heading);
    const QString reason = attentionReason(l, *d.attention);
    auto *text = bodyText(reason, notice);
    text->setObjectName(QStringLiteral("page-attention-text"));
    text->setWordWrap(true);
    col->addWidget(text);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Resolving ends in a save, so the button needs an overlap and the right to edit.
    if (*d.attention == PageAttention::overlap && canResolve) {
        auto *resolve = textButton(l.pagesAttentionResolve(), notice, QStringLiteral("attention-resolve"));
        connect(resolve, &QPushButton::clicked, this, [this] {
            // The notice may have been on screen for a while, so the draft is read again at the
            // click instead of being captured.
            if (const auto again = draft(); again && again->attention) resolveOverlap(*again);
        });
        row->addWidget(resolve);
    }
    auto *copy = textButton(l.pagesAttentionCopy(), notice, QStringLiteral("attention-copy"));
    connect(copy, &QPushButton::clicked, this, [this] {
        const auto again = draft();
        if (!again) return;
        // The title, an empty line and the body: "Plan" with "Step one" gives "Plan", a blank
        // line, "Step one".
        QGuiApplication::clipboard()->setText(again->edit.title.trimmed() + QStringLiteral("\n\n") + again->edit.body);
        showToast(this, AppLocalizations::of(this).pagesAttentionCopied());
    });
    row->addWidget(copy);
    auto *discardButton = textButton(l.pagesAttentionDiscard(), notice, QStringLiteral("attention-discard"));
    connect(discardButton, &QPushButton::clicked, this, [this] { discardDraftRun(); });
    row->addWidget(discardButton);
    col->addLayout(row);
    return notice;
}

// Builds the reading view for a loaded page: bar, notice, title, meta line, buttons and body. All
// of it is made anew on each refresh except the body's reader, which is moved over from the last
// build.
void WikiPageView::buildReader(QVBoxLayout *column, const WikiPage &page) {
    const AppLocalizations l = AppLocalizations::of(this);
    const PageAccess access = container_.read(pageAccessProvider(page.summary.conversationId));
    const bool canEdit = access.canEdit();
    const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
    // The breadcrumb: "# channel / ancestors / title".
    QStringList crumbs;
    // For a page "Setup" under "Guides" in a channel "general" this gives "# general / Guides /
    // Setup". Without access to the conversation the first part is missing, and until the tree has
    // loaded so are the ancestors.
    if (access.conversation) crumbs << QStringLiteral("# ") + isolatedName(access.conversation->name.value_or(QString()));
    if (forest.value)
        for (const PageSummary &a : forest.value->ancestorsOf(page.id())) crumbs << isolatedName(a.title.written(), l.pagesUntitled());
    crumbs << isolatedName(page.summary.title.written(), l.pagesUntitled());
    const QString breadcrumb = crumbs.join(QStringLiteral(" / "));
    ShellAppBar *bar = makeBar(breadcrumb);
    // The bar makes its title label itself, so the label is found by its text and named for the
    // trace.
    for (QLabel *label : bar->findChildren<QLabel *>())
        if (label->text() == breadcrumb) label->setObjectName(QStringLiteral("page-breadcrumbs"));
    if (canEdit) {
        auto *editButton = new QToolButton(bar);
        editButton->setObjectName(QStringLiteral("edit-page"));
        editButton->setText(l.pagesEdit());
        editButton->setToolTip(l.pagesEdit());
        editButton->setAutoRaise(true);
        QPalette ep = editButton->palette();
        ep.setColor(QPalette::ButtonText, AppTheme::resolve(this)->color(ColorRole::primary));
        editButton->setPalette(ep);
        connect(editButton, &QToolButton::clicked, this, [this] { edit(); });
        bar->addAction(editButton);
    }
    auto *menuButton = new QToolButton(bar);
    menuButton->setObjectName(QStringLiteral("page-menu"));
    menuButton->setText(QStringLiteral("⋮"));
    menuButton->setToolTip(l.pagesMore());
    menuButton->setAccessibleName(l.pagesMore());
    menuButton->setAutoRaise(true);
    QPalette mp = menuButton->palette();
    mp.setColor(QPalette::ButtonText, AppTheme::resolve(this)->color(ColorRole::onSurface));
    menuButton->setPalette(mp);
    connect(menuButton, &QToolButton::clicked, this, [this, menuButton] {
        // Built at each click, so the entries follow the page's current place, rights and
        // connection. It is a child of the view, and without the attribute below each click would
        // leave one more menu behind.
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        popupUnder(menu, menuButton);
        traceMenuLater(menu, QStringLiteral("menu"));
    });
    bar->addAction(menuButton);
    column->addWidget(bar);

    auto *reader = new QWidget(content_);
    reader->setObjectName(QStringLiteral("page-reader"));
    auto *col = new QVBoxLayout(reader);
    col->setContentsMargins(24, 8, 24, 8);
    col->setSpacing(6);
    if (const std::optional<PageDraft> d = draft(); d && d->attention) col->addWidget(attentionNotice(*d, canEdit));
    // The title and the editor's name as written, whatever direction controls they hold; the
    // title stands alone on its line, so it needs no isolate around it.
    auto *title = titleText(withFewMarks(accessibleText(page.summary.title.written())), reader, 24);
    title->setAccessibleName(readerName(page.summary.title.written()));
    title->setObjectName(QStringLiteral("page-title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(title);
    // The meta line.
    QString line;
    // The stored time is in microseconds and Qt wants milliseconds: 5 000 000 becomes 5 000, five
    // seconds after the epoch.
    const std::optional<QString> time =
        page.summary.updatedAt ? std::optional<QString>(AppFormats::of(this).listTime(
                                     QDateTime::fromMSecsSinceEpoch(*page.summary.updatedAt / 1000)))
                               : std::nullopt;
    std::optional<QString> name = nameOf(page.summary.updatedBy);
    if (name) name = isolatedName(*name);
    if (name && page.summary.updatedViaAgent) {
        name = *name + QStringLiteral(" (via ") + isolatedName(*page.summary.updatedViaAgent) + QStringLiteral(")");
    }
    // Time and name may each be missing, so there are three wordings. With neither, the line stays
    // empty.
    if (time && name) line = l.pagesMetaEditedBy(*time, *name);
    else if (time) line = l.pagesMetaEdited(*time);
    else if (name) line = l.pagesMetaEditedByOnly(*name);
    auto *meta = bodyText(line, reader, false, true);
    meta->setObjectName(QStringLiteral("page-meta"));
    meta->setTextFormat(Qt::PlainText);
    if (!canEdit) {
        if (const auto reason = access.readOnlyReason()) {
            // The read-only remark is joined to the meta line, or stands alone when that is empty.
            // The reason itself goes into the tooltip.
            meta->setText(line.isEmpty() ? l.pagesReadOnly() : l.pagesMetaReadOnly(line));
            meta->setToolTip(readOnlyText(l, *reason));
        }
    }
    col->addWidget(meta);
    // Subpages and linked work items.
    const std::optional<QString> orgId = container_.read(currentOrgIdProvider);
    // Until the feature's state is known it counts as off, and the linked items button is left
    // out.
    const bool projects = orgId && container_.read(work::projectsFeatureProvider(*orgId))->state().value_or(false);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    if (forest.value) {
        const QList<PageSummary> children = forest.value->childrenOf(page.id());
        if (!children.isEmpty()) {
            // The callbacks keep their own copy of the tree, so the counts shown for the subpages
            // belong to the tree this button was built from.
            const PageForest tree = *forest.value;
            const PageHost host = host_;
            PageGo go = go_;
            QPointer<WikiPageView> self(this);
            ProviderContainer *container = &container_;
            auto *subpages = new PageSubpagesButton(
                children,
                [self, host, go, container](PageSummary child) {
                    if (!self) return;
                    // The coroutine captures nothing and gets everything as parameters. Captures
                    // live in the lambda object, which is gone once this callback returns, while
                    // parameters are kept with the coroutine across the wait.
                    auto leave = [](QPointer<WikiPageView> view, ProviderContainer *c, PageHost h, PageGo g,
                                    QString id) -> QCoro::Task<void> {
                        auto ask = confirmLeaveUnsaved(view.data(), c, id);
                        const bool may = co_await std::move(ask);
                        // Goes on only if the question was answered with yes and the view is still
                        // there.
                        if (may && view) g(h.page(id));
                    };
                    auto run = leave(self, container, host, go, child.id);
                    Q_UNUSED(run);
                },
                [tree](const PageSummary &child) { return int(tree.childrenOf(child.id).size()); }, reader);
            buttons->addWidget(subpages);
        }
    }
    if (projects) buttons->addWidget(new PageLinkedItemsButton(container_, page.id(), canEdit, go_, reader));
    buttons->addStretch(1);
    // The stretch is always one item, so more than one means that a button was added. A layout
    // that was never put into another has no owner and is deleted by hand.
    if (buttons->count() > 1) col->addLayout(buttons);
    else delete buttons;
    if (page.body.isEmpty()) {
        auto *empty = bodyText(canEdit ? l.pagesEmptyEditable() : l.pagesEmpty(), reader);
        empty->setObjectName(QStringLiteral("page-empty"));
        col->addWidget(empty);
        col->addStretch(1);
    } else {
        // The reader's web page is kept from one refresh to the next: only a changed text is sent.
        if (reader_) {
            // Moves the reader out of the old content, whose deletion is still pending, before it
            // would be destroyed along with it.
            reader_->setParent(reader);
            reader_->setContent(page.body);
        } else {
            QPointer<WikiPageView> self(this);
            reader_ = new WorkRefsPageReader(
                container_, page.body,
                [self](QString href) {
                    if (self) openPageHref(self, href);
                },
                [self](const work::WorkRef &ref, const std::optional<work::WorkRefTarget> &target) {
                    if (self) openPageWorkRef(self, self->container_, self->go_, ref, target);
                },
                reader, pageImages(container_));
            reader_->setObjectName(QStringLiteral("page-body"));
            traceChips(reader_->refs());
            // Connected where the reader is made, not on each refresh; a kept reader would
            // otherwise write one more trace line per refresh for every change.
            connect(&reader_->controller(), &PageBodyController::changed, this,
                    [this] { traceKeyedLater(this, QStringLiteral("page")); });
        }
        col->addWidget(reader_, 1);
        // Changing a widget's parent hides it, so a reader taken over from the last build has to
        // be shown again.
        reader_->show();
    }
    column->addWidget(reader, 1);
}

QMenu *WikiPageView::buildMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("page-menu-list"));
    menu->setToolTipsVisible(true);
    const std::optional<WikiPage> page = currentPage();
    // The page may have gone since the button was drawn; the menu is then empty.
    if (!page) return menu;
    const PageAccess access = container_.read(pageAccessProvider(page->summary.conversationId));
    const bool canEdit = access.canEdit();
    const bool offline = container_.read(pageNeedsConnectionProvider);
    const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
    // Stays -1 when the tree has not loaded or does not list the page, and then neither move entry
    // is offered.
    int index = -1;
    int count = 0;
    if (forest.value) {
        const QList<PageSummary> siblings = forest.value->siblingsOf(page->id());
        count = int(siblings.size());
        for (int i = 0; i < count; ++i)
            if (siblings[i].id == page->id()) index = i;
    }
    // Entries marked as online need a connection. Without one they stay in the menu, disabled,
    // with the reason in both label and tooltip.
    auto add = [&](const QString &key, const QString &label, bool online, auto action) {
        QAction *a = menu->addAction(online && offline ? label + QStringLiteral(" — ") + l.localDataNeedsConnection() : label);
        a->setObjectName(key);
        if (online && offline) {
            a->setEnabled(false);
            a->setToolTip(l.localDataNeedsConnection());
        }
        connect(a, &QAction::triggered, this, action);
    };
    // The actions capture this copy, so they work on the page the menu was opened for.
    const WikiPage p = *page;
    if (canEdit) {
        add(QStringLiteral("menu-subpage"), l.pagesMenuNewSubpage(), true,
            [this, p] { createPageFlow(this, &container_, p.summary.conversationId, p.id()); });
        add(QStringLiteral("menu-rename"), l.pagesMenuRename(), false, [this] { renameRun(); });
        add(QStringLiteral("menu-move"), l.pagesMenuMove(), true, [this] { moveRun(); });
        // Of three siblings, the first (index 0) can only move down, the last (index 2) fails 2 <
        // 2 and can only move up, and the middle one gets both entries.
        if (index > 0) {
            add(QStringLiteral("menu-move-up"), l.pagesMenuMoveUp(), true, [this, p] {
                auto run = container_.read(pageTreeProvider)->moveBy(p.id(), -1);
                runGuarded(this, std::move(run));
            });
        }
        if (index >= 0 && index < count - 1) {
            add(QStringLiteral("menu-move-down"), l.pagesMenuMoveDown(), true, [this, p] {
                auto run = container_.read(pageTreeProvider)->moveBy(p.id(), 1);
                runGuarded(this, std::move(run));
            });
        }
    }
    if (access.canDelete(p.summary)) add(QStringLiteral("menu-delete"), l.pagesMenuDelete(), true, [this] { deleteRun(); });
    // Offered only where the view is not already shown inside a channel.
    if (!host_.conversationId) {
        const QString channel = p.summary.conversationId;
        add(QStringLiteral("menu-channel"), l.pagesMenuOpenChannel(), false, [this, channel] { go_(Routes::conversation(channel)); });
    }
    return menu;
}

QCoro::Task<void> WikiPageView::renameRun() {
    QPointer<WikiPageView> self(this);
    const std::optional<WikiPage> page = currentPage();
    if (!page) co_return;
    const AppLocalizations l = AppLocalizations::of(this);
    auto ask = askPageTitle(this, &container_, QStringLiteral("rename.") + page->summary.id, l.pagesRenameTitle(),
                            l.pagesRename(), page->summary.title.written());
    const std::optional<QString> title = co_await std::move(ask);
    // Stops when the dialog was dismissed or the title is the one it opened with, so no request is
    // sent for an unchanged name.
    if (!self || !title || *title == page->summary.title.written()) co_return;
    try {
        auto rename = container_.read(wikiPageProvider(pageId_))->rename(*title);
        const PageSaveResult result = co_await std::move(rename);
        // A rename that meets another change asks nothing; the user is told by a toast.
        if (self && std::holds_alternative<SaveNeedsChoice>(result))
            showToast(self, AppLocalizations::of(self).pagesRenamedMeanwhile());
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

QCoro::Task<void> WikiPageView::moveRun() {
    QPointer<WikiPageView> self(this);
    const std::optional<WikiPage> page = currentPage();
    const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
    if (!page || !forest.value) co_return;
    auto pick = pickMoveTarget(this, *forest.value, page->summary);
    const std::optional<MoveAnswer> answer = co_await std::move(pick);
    // A missing answer means the dialog was dismissed. An answer without a parent is still an
    // answer and is passed on to move() as it is.
    if (!self || !answer) co_return;
    try {
        auto move = container_.read(wikiPageProvider(pageId_))->move(answer->parentId);
        co_await std::move(move);
        // The view may close while the move waits on the server.
        if (self && answer->parentId) container_.read(pageTreeExpansionProvider)->expandAll({*answer->parentId});
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

QCoro::Task<void> WikiPageView::deleteRun() {
    QPointer<WikiPageView> self(this);
    const std::optional<WikiPage> page = currentPage();
    if (!page) co_return;
    const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
    // Zero while the tree has not loaded, so the dialog may then not mention subpages that exist.
    const int children = forest.value ? int(forest.value->childrenOf(page->id()).size()) : 0;
    auto ask = confirmDeletePage(this, page->summary, children);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !self) co_return;
    // Copied before the removal is waited on, together with the page above, since the provider may
    // no longer have the page afterwards.
    const PageHost host = host_;
    const PageGo go = go_;
    try {
        auto remove = container_.read(wikiPageProvider(pageId_))->remove();
        co_await std::move(remove);
        // A subpage leads back to its parent, a page without one to the page list.
        if (self) go(page->summary.parentId ? host.page(*page->summary.parentId) : host.index());
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

QCoro::Task<void> WikiPageView::discardDraftRun() {
    QPointer<WikiPageView> self(this);
    auto ask = confirmDiscardEdits(this, false);
    const bool confirmed = co_await std::move(ask);
    if (confirmed && self) container_.read(pageDraftsProvider)->drop(pageId_);
}

// Chooses what the editor opens with. An overlap goes to the conflict question. Other drafts
// needing attention reopen with their own base and text, so the save is compared with the page
// they were typed on. Drafts marked `deleted` or `notEditable`, drafts that need no attention, and
// no draft at all open the current page.
void WikiPageView::edit() {
    const std::optional<WikiPage> page = currentPage();
    if (!page) return;
    const std::optional<PageDraft> d = draft();
    if (d && d->attention == PageAttention::overlap) {
        resolveOverlap(*d);
    } else if (d && d->attention && *d->attention != PageAttention::deleted &&
               *d->attention != PageAttention::notEditable) {
        startEditing(d->base, d->edit);
    } else {
        startEditing(*page);
    }
}

// ---- editing

bool WikiPageView::isOpen(int serial) const {
    // False when the edit has ended and also when another has begun since, so one test after a
    // wait covers both.
    return session_ && session_->serial == serial;
}

bool WikiPageView::dirty() const {
    if (!session_) return false;
    // The title is compared trimmed, as in the save, so a space typed at its end does not count.
    // The body controller judges its own text against its baseline.
    return session_->body->dirty() || session_->title->text().trimmed() != session_->page.summary.title.written().trimmed();
}

PageEdit WikiPageView::currentEdit() const {
    // Needs an open session; callers check for one first.
    return PageEdit{session_->title->text(), session_->body->content().markdown};
}

// Replaces the content with an editor for `page`. With `edit` given, the fields start with that
// text while `page` remains the base, so it counts as unsaved. The session is put together in a
// local and becomes session_ near the end, so handlers called in between find no session and do
// nothing.
void WikiPageView::startEditing(const WikiPage &page, std::optional<PageEdit> edit) {
    // Ends the earlier edit without saving it; a caller that wants it kept flushes first.
    if (session_) endEditing();
    const AppLocalizations l = AppLocalizations::of(this);
    clearBody();
    auto session = std::make_unique<Session>();
    session->serial = ++serial_;
    session->page = page;
    // Held for the whole edit, so a save still goes through this controller even if the provider
    // gives out another one later.
    session->controller = container_.read(wikiPageProvider(pageId_));
    const int serial = session->serial;
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("page-edit"));
    session->root = content_;
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    ShellAppBar *bar = makeBar(l.pagesEditTitle());
    auto *doneButton = new QToolButton(bar);
    doneButton->setObjectName(QStringLiteral("done-editing"));
    setThemedKitIcon(doneButton, KitGlyph::check, ColorRole::onSurface, 20);
    doneButton->setToolTip(l.pagesDone());
    doneButton->setAccessibleName(l.pagesDone());
    doneButton->setAutoRaise(true);
    doneButton->setFixedSize(40, 40);
    connect(doneButton, &QToolButton::clicked, this, [this] { done(); });
    bar->setLeading(doneButton, 56);
    column->addWidget(bar);
    session->deletedBanner = bodyText(l.pagesDeletedBanner(), content_);
    session->deletedBanner->setObjectName(QStringLiteral("page-deleted-banner"));
    session->deletedBanner->setContentsMargins(24, 8, 24, 8);
    session->deletedBanner->hide();
    column->addWidget(session->deletedBanner);
    // The upload strip: progress, or the failure with Retry; always Cancel.
    session->strip = new QWidget(content_);
    session->strip->setObjectName(QStringLiteral("page-upload-strip"));
    auto *stripRow = new QHBoxLayout(session->strip);
    stripRow->setContentsMargins(24, 4, 16, 4);
    auto *stripColumn = new QVBoxLayout;
    session->stripText = bodyText(QString(), session->strip, false, true);
    session->stripText->setObjectName(QStringLiteral("page-upload-text"));
    session->stripText->setWordWrap(true);
    session->stripText->setTextFormat(Qt::PlainText);
    stripColumn->addWidget(session->stripText);
    session->stripBar = new QProgressBar(session->strip);
    session->stripBar->setObjectName(QStringLiteral("page-upload-progress"));
    // A scale of 1000 steps; showUpload() multiplies the progress, a fraction of one, to fit it.
    session->stripBar->setRange(0, 1000);
    session->stripBar->setTextVisible(false);
    session->stripBar->setFixedHeight(4);
    stripColumn->addWidget(session->stripBar);
    stripRow->addLayout(stripColumn, 1);
    session->stripRetry = textButton(l.pagesUploadRetry(), session->strip, QStringLiteral("upload-retry"));
    connect(session->stripRetry, &QPushButton::clicked, this, [this] { retryUpload(); });
    stripRow->addWidget(session->stripRetry);
    auto *stripCancel = new QToolButton(session->strip);
    stripCancel->setObjectName(QStringLiteral("upload-cancel"));
    setThemedKitIcon(stripCancel, KitGlyph::close, ColorRole::onSurfaceVariant, 18);
    stripCancel->setToolTip(l.pagesUploadCancel());
    stripCancel->setAutoRaise(true);
    connect(stripCancel, &QToolButton::clicked, this, [this] { cancelUpload(); });
    stripRow->addWidget(stripCancel);
    session->strip->hide();
    column->addWidget(session->strip);
    session->title = new QLineEdit(edit ? edit->title : page.summary.title.written(), content_);
    session->title->setObjectName(QStringLiteral("page-title-input"));
    session->title->setPlaceholderText(l.pagesEditorTitle());
    session->title->setAccessibleName(l.pagesEditorTitle());  // a reader reads no placeholder
    limitCharacters(session->title, kPageTitleMaxLength);
    session->title->setFrame(false);
    QFont tf = session->title->font();
    tf.setPixelSize(24);
    tf.setWeight(QFont::DemiBold);
    session->title->setFont(tf);
    session->title->setContentsMargins(20, 8, 20, 0);
    column->addWidget(session->title);
    // Restored edits count as unsaved against the page's own text.
    session->body = std::make_unique<PageBodyController>(
        true, container_.read(editorHostFactoryProvider)(), edit ? PageContent{edit->body} : page.body,
        pageImages(container_), true, edit ? std::optional<PageContent>(page.body) : std::nullopt);
    // The body's callbacks hold the view by a QPointer, because the controller is handed to the
    // root on closing and can live a little longer than the view's interest in it. An image that
    // comes without bytes is ignored.
    session->body->onImageFile = [self = QPointer<WikiPageView>(this)](const EditorImageFile &file) {
        if (self && file.bytes) self->imageFile(file.name, file.mimeType, *file.bytes);
    };
    session->body->onSave = [self = QPointer<WikiPageView>(this)] {
        if (self) self->saveNow();
    };
    session->body->onRequestImage = [self = QPointer<WikiPageView>(this)] {
        if (self) self->insertImage();
    };
    session->body->onOpenLink = [self = QPointer<WikiPageView>(this)](const QString &href) {
        if (self) openPageHref(self, href);
    };
    session->refs = PageWorkRefs::of(
        container_, *session->body,
        [self = QPointer<WikiPageView>(this)](const work::WorkRef &ref, const std::optional<work::WorkRefTarget> &target) {
            if (self) openPageWorkRef(self, self->container_, self->go_, ref, target);
        });
    session->refs->setL10n(l);
    traceChips(*session->refs);
    session->editor = new PageBodyEditor(*session->body, content_);
    session->editor->setObjectName(QStringLiteral("page-editor"));
    // Keys typed while a width change moves the editor wait for it, as for the other fields.
    setFieldIdentity(session->editor, QStringLiteral("page.") + page.summary.id + QStringLiteral("#body"));
    setFieldIdentity(session->title, QStringLiteral("page.") + page.summary.id + QStringLiteral("#title"));
    session->editor->setContentsMargins(20, 0, 20, 0);
    column->addWidget(session->editor, 1);
    QPointer<WikiPageView> self(this);
    // The autosave is given three callbacks: one lets the body's text catch up, one says whether
    // anything is unsaved, and one makes a single save. The last is bound to this edit's serial,
    // so a late run cannot save a newer edit.
    session->autosave = new PageEditAutosave(
        [self]() -> QCoro::Task<void> {
            // With no edit left, a coroutine that ends at once gives the caller a task it can wait
            // on as usual.
            if (!self || !self->session_) return []() -> QCoro::Task<void> { co_return; }();
            return self->session_->body->catchUp();
        },
        [self] { return self && self->dirty(); },
        [self, serial]() -> QCoro::Task<EditSaveRun> {
            if (!self) return []() -> QCoro::Task<EditSaveRun> { co_return EditSaveRun{}; }();
            return self->saveOnce(serial, false);
        },
        this);
    session->status = new PageSaveStatus(
        session->autosave,
        [self] {
            if (!self) return false;
            const auto d = self->draft();
            // A draft that needs no attention is an edit kept on this device and waiting to be
            // sent. The status uses this to tell it from a save that has arrived.
            return d.has_value() && !d->attention;
        },
        [self] {
            if (self) self->saveNow();
        },
        bar);
    bar->addAction(session->status);
    auto *imageButton = new QToolButton(bar);
    imageButton->setObjectName(QStringLiteral("page-insert-image"));
    setThemedKitIcon(imageButton, KitGlyph::upload, ColorRole::onSurfaceVariant, 20);
    imageButton->setToolTip(l.pagesEditorInsertImage());
    imageButton->setAccessibleName(l.pagesEditorInsertImage());
    imageButton->setAutoRaise(true);
    imageButton->setFixedSize(40, 40);
    connect(imageButton, &QToolButton::clicked, this, [this] { insertImage(); });
    bar->addAction(imageButton);
    connect(session->autosave, &PageSaveStateSource::saveStateChanged, this, [self] {
        if (self) traceKeyedLater(self, QStringLiteral("page"));
    });
    // Taken before the connection below, so a change signal that brings no new text is not
    // mistaken for typing.
    session->seen = session->body->content().markdown;
    connect(session->body.get(), &PageBodyController::changed, this, [this] { onBodyChanged(); });
    connect(session->title, &QLineEdit::textChanged, this, [this] { onEditChanged(); });
    auto *save = new QShortcut(QKeySequence::Save, content_);
    // The shortcut works only while the focus is inside the editing screen.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] { saveNow(); });
    PageEditGuard guard;
    guard.pageId = pageId_;
    // When the view or the edit is gone there is nothing left to lose, so the answer is `saved`
    // and leaving is not held up.
    guard.flushForLeave = [self]() -> QCoro::Task<PageSaveState> {
        if (!self || !self->session_) return []() -> QCoro::Task<PageSaveState> { co_return PageSaveState::saved; }();
        return self->session_->autosave->flush(true);
    };
    // Unlike leaving, quitting goes through keepForExit(), which stores a draft before it waits
    // for the save.
    guard.flushForQuit = [self, serial]() -> QCoro::Task<PageSaveState> {
        if (!self) return []() -> QCoro::Task<PageSaveState> { co_return PageSaveState::saved; }();
        return self->flushForQuit(serial);
    };
    guard.discard = [self, serial] {
        if (self) self->discard(serial);
    };
    container_.read(pageEditGuardProvider)->set(guard);
    // This object is the registration itself: endEditing() and the destructor reset it to withdraw
    // the edit.
    unsaved_ = UnsavedEditRegistration(
        container_.read(unsavedEditsProvider), QStringLiteral("page"),
        [self, serial](UnsavedExit exit) -> QCoro::Task<void> { return keptForExit(self, serial, exit); });
    markTypedFieldKept(session->editor);
    session_ = std::move(session);
    markOpenEditor(this, true);
    // Set from the argument rather than from dirty(), which may not count a restored edit until
    // the editor has answered with its baseline.
    hasUnsavedEdits_ = edit.has_value();
    const auto state = container_.read(wikiPageProvider(pageId_))->state();
    session_->deletedBanner->setVisible(state.value && !state.value->has_value());
    column_->addWidget(content_);
    content_->show();
    session_->editor->setFocus();
    // Nobody typed a restored edit in this session, so the autosave has to be told of it.
    if (edit) session_->autosave->changed();
    traceKeyedLater(this, QStringLiteral("page"));
}

// Closes the editor and goes back to the reader. Nothing is saved here: a caller that wants the
// text kept must have flushed it first.
void WikiPageView::endEditing() {
    if (!session_) return;
    // Done while session_ is still set, because it hides the strip of the open session.
    cancelUpload();
    pendingImages_.clear();
    // From here on session_ is empty, so signals sent while the parts are taken down find no edit,
    // and refresh() at the end builds the reader.
    std::unique_ptr<Session> old = std::move(session_);
    markOpenEditor(this, false);
    hasUnsavedEdits_ = false;
    pendingOverlap_ = false;
    unsaved_.reset();
    container_.read(pageEditGuardProvider)->clear(pageId_);
    old->autosave->dispose();
    old->autosave->deleteLater();
    // The editor view goes with its root; the controller goes after it.
    old->refs->dispose();
    old->body->dispose();
    // The root deletes its children in the order they were added. The editor was added when the
    // edit began and the controllers only now, so the editor goes first.
    old->refs.release()->setParent(old->root);
    old->body.release()->setParent(old->root);
    // The old root is deleted below. If content_ still pointed to it, clearBody() would handle it
    // a second time.
    content_ = nullptr;
    old->root->hide();
    // Deleted later, since the call may come from the done button inside it.
    old->root->deleteLater();
    refresh();
}

void WikiPageView::discard(int serial) {
    // An answer given to a question about an earlier edit cannot close the one open now.
    if (!isOpen(serial)) return;
    session_->autosave->reset();
    endEditing();
}

void WikiPageView::onEditChanged() {
    if (!session_) return;
    const bool d = dirty();
    hasUnsavedEdits_ = d;
    session_->autosave->changed();
    // The edit of an overlap draft has just become visible as unsaved, so its save can start. The
    // flag is cleared before the flush, so changes during the save do not start another.
    if (pendingOverlap_ && d) {
        pendingOverlap_ = false;
        auto flush = session_->autosave->flush(true);
        Q_UNUSED(flush);
    }
}

// The controller sends one signal for typing, for the baseline's arrival and for a settled save.
// Comparing the text with `seen` separates them: "A" turned to "AB" is an edit, "AB" again is not.
void WikiPageView::onBodyChanged() {
    if (!session_) return;
    traceKeyedLater(this, QStringLiteral("page"));
    const QString now = session_->body->content().markdown;
    if (now != session_->seen) {
        session_->seen = now;
        onEditChanged();
        return;
    }
    // The page answered with its baseline, or a save settled: no edit, but restored edits may
    // only now count as unsaved.
    hasUnsavedEdits_ = dirty();
    // This is where an overlap that resolveOverlap() left waiting goes on: the baseline has
    // arrived and the restored text now differs from it.
    if (pendingOverlap_ && hasUnsavedEdits_) {
        pendingOverlap_ = false;
        auto flush = session_->autosave->flush(true);
        Q_UNUSED(flush);
    }
}

QCoro::Task<PageSaveState> WikiPageView::saveNow() {
    // Without an edit there is nothing unsaved, so the answer is `saved`.
    if (!session_) co_return PageSaveState::saved;
    auto flush = session_->autosave->flush(true);
    const PageSaveState state = co_await std::move(flush);
    co_return state;
}

// Flushes and then acts on the outcome: `saved` closes the editor, `offline` and `failed` ask
// whether to discard, and other states, such as a conflict, leave it open.
QCoro::Task<void> WikiPageView::done() {
    if (!session_) co_return;
    QPointer<WikiPageView> self(this);
    const int serial = session_->serial;
    auto flush = session_->autosave->flush(true);
    const PageSaveState state = co_await std::move(flush);
    if (!self || !isOpen(serial)) co_return;
    if (state == PageSaveState::saved) {
        endEditing();
    } else if (state == PageSaveState::offline || state == PageSaveState::failed) {
        auto ask = confirmDiscardEdits(this, state == PageSaveState::offline);
        const bool confirmed = co_await std::move(ask);
        // The question may stay open for long; discard() checks the serial again and does nothing
        // if that edit has ended.
        if (confirmed && self) discard(serial);
    }
}

// One save of the edit `serial`, run by the autosave. The answer is one of three: saved, possibly
// merged; a choice for the user, asked here; or a page that is gone, for which a new page is
// offered. Errors are passed on to the autosave.
QCoro::Task<EditSaveRun> WikiPageView::saveOnce(int serial, bool overwrite) {
    QPointer<WikiPageView> self(this);
    // An edit that has been closed has nothing more to save, so this counts as done.
    if (!isOpen(serial)) co_return EditSaveRun{EditSaveRunKind::saved, {}};
    const PageEdit edit = currentEdit();
    // A title that cannot be stored is turned down before anything is sent, and reaches the
    // autosave as a failed run.
    if (const auto problem = checkPageTitle(edit.title))
        co_return EditSaveRun{EditSaveRunKind::failed, std::make_exception_ptr(problemException(*problem))};
    // Base, text and controller are copied before the wait. The session may be closed by the time
    // the answer comes, and the user may have typed on.
    const WikiPage base = session_->page;
    const std::shared_ptr<WikiPageController> controller = session_->controller;
    auto save = controller->save(base, edit, overwrite);
    std::optional<PageSaveResult> answer;
    try {
        answer = co_await std::move(save);
    } catch (...) {
        // Said once, as for a message: the page waits for room and is saved by itself then.
        if (self && isDiskFullSaveError(std::current_exception()) && !std::exchange(toldDiskFull_, true))
            showErrorToast(this, std::current_exception());
        // Passed on whether or not a toast was shown, so that the autosave learns the save did not
        // succeed.
        throw;
    }
    const PageSaveResult &result = *answer;
    // A save got an answer, so the disk has room again; the next time it is full the user is told
    // anew.
    if (self) toldDiskFull_ = false;
    if (const auto *ok = std::get_if<SaveDone>(&result)) {
        if (self && isOpen(serial)) {
            // Gets the text that was sent, not what is in the fields now, so typing done during
            // the save can be told apart.
            afterSave(ok->page, edit);
            if (ok->merged) showToast(this, AppLocalizations::of(this).pagesSavedMerged());
        }
        co_return EditSaveRun{EditSaveRunKind::saved, {}};
    }
    if (const auto *choice = std::get_if<SaveNeedsChoice>(&result)) {
        if (!self || !isOpen(serial)) co_return EditSaveRun{EditSaveRunKind::conflict, {}};
        const WikiPage theirs = choice->theirs;
        auto ask = showConflictDialog(this, choice->conflict, nameOf(theirs.summary.updatedBy));
        const ConflictChoice picked = co_await std::move(ask);
        // The dialog may have been open for long. If the view, the edit or the signed-in session
        // has ended, the choice is not acted on.
        if (!self || !isOpen(serial) || !controller->onScreen()) co_return EditSaveRun{EditSaveRunKind::conflict, {}};
        if (picked == ConflictChoice::saveMine) {
            // Runs the save again with overwriting allowed. It reads the fields anew, so text that
            // changed while the dialog was open goes along.
            auto again = saveOnce(serial, true);
            const EditSaveRun run = co_await std::move(again);
            co_return run;
        }
        if (picked == ConflictChoice::useTheirs) {
            // The draft goes first; otherwise it would still ask for attention after the other
            // version has been taken over.
            container_.read(pageDraftsProvider)->drop(pageId_);
            adopt(theirs);
            co_return EditSaveRun{EditSaveRunKind::saved, {}};
        }
        // Closing the dialog without a choice leaves the text in the editor and the state as a
        // conflict.
        co_return EditSaveRun{EditSaveRunKind::conflict, {}};
    }
    // The question is started and not waited on, so this run can end while it is open.
    if (self && isOpen(serial)) offerSaveAsNew(serial);
    co_return EditSaveRun{EditSaveRunKind::saved, {}};
}

// Brings the editor in line with what was stored, without losing what was typed since sending.
// Title and body are judged apart: stored as sent, stored differently with the field untouched
// since, or stored differently with the field changed again.
void WikiPageView::afterSave(const WikiPage &page, const PageEdit &sent) {
    bool titleSettled = false;
    if (page.summary.title.written() == sent.title.trimmed()) {
        titleSettled = true;
    } else if (session_->title->text().trimmed() == sent.title.trimmed()) {
        // Without the blocker, setting the text would call onEditChanged() and the stored title
        // would be taken for typing.
        const QSignalBlocker block(session_->title);
        session_->title->setText(page.summary.title.written());
        titleSettled = true;
    }
    if (page.body.markdown == sent.body) {
        // With "A" sent and stored while the editor already holds "AB", the baseline becomes "A"
        // and "AB" stays unsaved.
        session_->body->markSaved(page.body);
        // The base moves only when both parts are settled. Otherwise the old base stays, and the
        // next save is compared with the page the remaining text was typed on.
        if (titleSettled) session_->page = page;
    } else if (session_->body->content().markdown == sent.body) {
        // The stored body differs from the sent one, as after a merge, and the editor still holds
        // the sent text, so it can be replaced.
        const QSignalBlocker block(session_->body.get());
        session_->body->replace(page.body);
        // Kept in step by hand because the change signal is blocked; the next signal would
        // otherwise look like typing.
        session_->seen = page.body.markdown;
        if (titleSettled) session_->page = page;
    }
    hasUnsavedEdits_ = dirty();
}

// Takes over a page as it stands, for both fields and the base. Text that differs is overwritten,
// so this is for a clean editor or for a user who chose the other version. It needs an open
// session.
void WikiPageView::adopt(const WikiPage &page) {
    if (session_->title->text().trimmed() != page.summary.title.written().trimmed()) {
        const QSignalBlocker block(session_->title);
        session_->title->setText(page.summary.title.written());
    }
    if (session_->body->content() == page.body) {
        // With equal text only the baseline moves, and the editor's content is not replaced.
        session_->body->markSaved(page.body);
    } else {
        const QSignalBlocker block(session_->body.get());
        session_->body->replace(page.body);
        session_->seen = page.body.markdown;
    }
    session_->page = page;
    hasUnsavedEdits_ = dirty();
}

void WikiPageView::onServerVersion(const WikiPage &page) {
    // Only a higher version counts: with version 7 as the base, 6 and 7 are ignored and 8 goes on
    // to the checks below.
    if (!session_ || page.summary.version <= session_->page.summary.version) return;
    // Unsaved text or a save in progress is left alone; that save will meet the newer version
    // itself.
    if (dirty() || session_->autosave->busyOrUnsaved()) return;
    // A stored draft means the store and the outbox settle the difference.
    if (draft()) return;
    if (session_->body->dirty()) return;
    adopt(page);
}

// Sends a conflicting draft through the save path again, so that saveOnce() can put the question
// to the user. With no editor open it opens one with the draft's text; with one open it only moves
// the base back to the draft's.
void WikiPageView::resolveOverlap(const PageDraft &d) {
    if (!session_) {
        startEditing(d.base, d.edit);
        // Straight after opening, the body may not know its baseline yet and the restored text
        // does not count as unsaved. The flag lets onBodyChanged() start the save once it does.
        if (!dirty()) {
            pendingOverlap_ = true;
        } else {
            auto flush = session_->autosave->flush(true);
            Q_UNUSED(flush);
        }
        return;
    }
    // Marking the base saved announces a change; the flush below is the only one.
    pendingOverlap_ = false;
    // Back on the draft's base, the editor's text counts as an edit again and the save compares it
    // with the page it was typed on.
    session_->page = d.base;
    session_->body->markSaved(d.base.body);
    auto flush = session_->autosave->flush(true);
    Q_UNUSED(flush);
}

QCoro::Task<void> WikiPageView::offerSaveAsNew(int serial) {
    // Saves go on while the question is open; each would ask again, and the answer to the
    // first leaves the others standing over a closed edit.
    if (offeringSaveAsNew_) co_return;
    offeringSaveAsNew_ = true;
    QPointer<WikiPageView> self(this);
    auto ask = askSaveAsNew(this);
    const bool accepted = co_await std::move(ask);
    if (self) offeringSaveAsNew_ = false;
    // Closed by a sign-out: the answer is no one's to act on.
    if (!self || !isOpen(serial) || !session_->controller->onScreen()) co_return;
    // Declining gives the text up: the stored draft and the open edit both go, and the reader
    // comes back.
    if (!accepted) {
        container_.read(pageDraftsProvider)->drop(pageId_);
        discard(serial);
        co_return;
    }
    const WikiPage base = session_->page;
    const AsyncValue<PageForest> forest = container_.read(pageTreeProvider)->state();
    // The old parent is kept only if the tree still lists it; it may have gone as well. In that
    // case, or while the tree is not loaded, the new page gets no parent.
    const std::optional<QString> parent =
        forest.value && base.summary.parentId && forest.value->find(*base.summary.parentId) ? base.summary.parentId
                                                                                            : std::nullopt;
    const PageEdit edit = currentEdit();
    // A title of only spaces falls back to the base page's title, so the new page does not start
    // unnamed for that reason.
    const QString title = edit.title.trimmed().isEmpty() ? base.summary.title.written() : edit.title;
    const PageHost host = host_;
    const PageGo go = go_;
    try {
        const std::optional<PageContent> content = PageContent{edit.body};
        auto create = container_.read(pageTreeProvider)->create(base.summary.conversationId, title, content, parent);
        const WikiPage created = co_await std::move(create);
        if (!self) co_return;
        // Dropped only once the new page exists. If creating it fails, the catch below shows the
        // error and both the draft and the open edit remain.
        container_.read(pageDraftsProvider)->drop(pageId_);
        if (isOpen(serial)) {
            // Tells the autosave to forget the edit before the editor closes, as its text now
            // lives in the new page.
            session_->autosave->reset();
            endEditing();
        }
        go(host.page(created.id()));
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

// Takes the view, the serial and the exit as parameters, which stay with the coroutine while it
// waits; the lambda that calls it may be gone by then.
QCoro::Task<void> WikiPageView::keptForExit(QPointer<WikiPageView> self, int serial, UnsavedExit exit) {
    if (!self) co_return;
    auto keeping = self->keepForExit(serial, exit == UnsavedExit::quit);
    co_await std::move(keeping);
}

QCoro::Task<PageSaveState> WikiPageView::flushForQuit(int serial) { return keepForExit(serial, true); }

// Keeps the edit through a quit or another exit: first as a draft, then by a normal save, and as a
// draft with its cause if that save does not succeed.
QCoro::Task<PageSaveState> WikiPageView::keepForExit(int serial, bool quitting) {
    QPointer<WikiPageView> self(this);
    if (!isOpen(serial)) co_return PageSaveState::saved;
    // On the device before the save is waited on: an exit that cuts the save off (its limit, a
    // loaded machine) still leaves the edit kept, shown the next time the page opens. A save
    // that ends replaces it with its own pending copy.
    if (dirty()) {
        const std::shared_ptr<PageDrafts> drafts = container_.read(pageDraftsProvider);
        drafts->put(pageId_, PageDraft{session_->page, currentEdit(), PageAttention::unsaved});
        auto written = drafts->written();
        // Waits until the draft is written, not merely handed over, since the process may end soon
        // after.
        co_await std::move(written);
        // The edit was closed while the draft was being written, so there is nothing left to flush
        // here.
        if (!self || !isOpen(serial)) co_return PageSaveState::pending;
    }
    auto flush = session_->autosave->flush(false);
    const PageSaveState state = co_await std::move(flush);
    // A sign-out the user then declines leaves the editor open: its later teardown still saves.
    if (self && quitting) keptAtQuit_ = true;
    // Not saved: the edit stays on the device as a draft, and the next start shows it.
    if (state != PageSaveState::saved && self && isOpen(serial)) {
        // The true cause: a conflict, a disk with no room, a refusal, or no save that ended.
        const PageAttention attention = state == PageSaveState::conflict      ? PageAttention::overlap
                                        : local_db::appDiskFullState().full() ? PageAttention::diskFull
                                        : state == PageSaveState::failed      ? PageAttention::invalid
                                                                              : PageAttention::unsaved;
        // The cause is chosen in order: a conflict first, then a full disk, and only then a failed
        // save, which would otherwise be marked `invalid` although just the room was missing. The
        // fields are read again, so text typed during the flush is in the draft.
        container_.read(pageDraftsProvider)->put(pageId_, PageDraft{session_->page, currentEdit(), attention});
    }
    co_return state;
}

// ---- page images

QWidget *WikiPageView::uploadStrip() const {
    return session_ ? session_->strip : nullptr;
}

// Lets the user pick an image and uploads it. uploadImage() throws for a type a page cannot hold,
// and the catch here shows that as a toast.
QCoro::Task<void> WikiPageView::insertImage() {
    QPointer<WikiPageView> self(this);
    try {
        auto picking = files::filePickerService().pickAttachment(window(), false, true);
        const std::optional<files::PickedFile> file = co_await std::move(picking);
        // No file means the picker was closed without a choice, and nothing happens.
        if (file && self) {
            auto upload = uploadImage(*file);
            co_await std::move(upload);
        }
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

void WikiPageView::imageFile(QString name, QString type, QByteArray bytes) {
    // One at a time, in the order they came.
    pendingImages_.append({std::move(name), std::move(type), std::move(bytes)});
    // The loop already running looks at the list again after each image and will take this one
    // too.
    if (imageRunning_) return;
    // As a coroutine it captures nothing and gets the view as a parameter, which stays valid
    // across the waits.
    auto run = [](QPointer<WikiPageView> self) -> QCoro::Task<void> {
        self->imageRunning_ = true;
        while (self && !self->pendingImages_.isEmpty()) {
            // Taken off the list before the wait, because endEditing() may clear the list
            // meanwhile.
            auto [name, type, bytes] = self->pendingImages_.takeFirst();
            auto step = self->imageStep(name, type, bytes);
            co_await std::move(step);
        }
        if (self) self->imageRunning_ = false;
    };
    auto started = run(QPointer<WikiPageView>(this));
    Q_UNUSED(started);
}

// Prepares one image that came from the editor and uploads it. Errors end here as a toast, so one
// bad image does not stop the loop in imageFile() from taking the next.
QCoro::Task<void> WikiPageView::imageStep(QString name, QString type, QByteArray bytes) {
    QPointer<WikiPageView> self(this);
    try {
        const std::optional<QString> taken =
            files::attachmentNameFor(name.isEmpty() ? std::nullopt : std::optional<QString>(name), type,
                                     QDateTime::currentDateTime());
        if (!taken) throw wrongImageType();
        const qint64 limit = files::maxFileBytesFor(files::contentTypeFor(*taken));
        // Empty data is answered with the same error as data over the limit. Exactly the limit is
        // still accepted.
        if (bytes.isEmpty() || bytes.size() > limit) throw files::fileTooLargeException(limit);
        auto converter = container_.read(files::imageConverterProvider);
        auto preparing = files::preparedAttachment(bytes, *converter, *taken, false);
        const files::PickedFile prepared = co_await std::move(preparing);
        if (!self) co_return;
        auto upload = uploadImage(prepared);
        co_await std::move(upload);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

// Uploads an image and puts it into the body of the edit it was started in. After each wait it
// stops if the view or that edit is gone; once the upload is under way, also if another has taken
// its place. It throws for a wrong type, so callers need a catch.
QCoro::Task<void> WikiPageView::uploadImage(files::PickedFile file) {
    QPointer<WikiPageView> self(this);
    if (!session_) co_return;
    const int serial = session_->serial;
    if (!acceptedPageImage(file.contentType)) throw wrongImageType();
    auto inspecting = files::inspectImage(file.bytes);
    const std::optional<files::ImageMeta> meta = co_await std::move(inspecting);
    if (!self || !isOpen(serial)) co_return;
    // One upload per view: a newer one cancels the one before.
    if (uploadFlow_) uploadFlow_->cancel();
    // The callback has to know its flow, which does not exist yet, so it gets a holder that is
    // filled afterwards. The pointer inside is weak; a strong one would let the flow keep itself
    // alive through its own callback.
    auto holder = std::make_shared<std::weak_ptr<files::UploadFlow>>();
    auto onState = [self, holder](const files::UploadState &state) {
        if (!self) return;
        const std::shared_ptr<files::UploadFlow> flow = holder->lock();
        // News from a flow that has been replaced or cancelled no longer reaches the strip.
        if (flow && flow == self->uploadFlow_) self->showUpload(state);
    };
    auto flow = std::make_shared<files::UploadFlow>(
        session_->page.summary.conversationId, file, meta, onState, container_.read(fileRepositoryProvider),
        std::make_shared<files::PlatformThumbnailMaker>(), [] { return QDateTime::currentDateTimeUtc(); }, true);
    *holder = flow;
    uploadFlow_ = flow;
    // The first state is shown by hand, because the callback ignores a flow until it is stored in
    // uploadFlow_.
    showUpload(flow->state());
    auto running = flow->run();
    const std::optional<QString> fileId = co_await std::move(running);
    // No file id means the upload failed or was cancelled. After a failure uploadFlow_ is left
    // set, so retryUpload() can go on with the same flow.
    if (!self || uploadFlow_ != flow || !fileId || !isOpen(serial)) co_return;
    // The file name as alt text, with the picture itself as the preview.
    auto previewing = pageImagePreview(file.bytes, file.contentType);
    const QString preview = co_await std::move(previewing);
    // Making the preview is one more wait in which the user may have cancelled or closed the
    // editor.
    if (!self || uploadFlow_ != flow || !isOpen(serial)) co_return;
    session_->body->insertImage(*fileId, file.name, preview);
    traceImageShown();
    uploadFlow_.reset();
    uploadState_.reset();
    session_->strip->hide();
}

QCoro::Task<void> WikiPageView::retryUpload() {
    QPointer<WikiPageView> self(this);
    if (!uploadFlow_ || !session_) co_return;
    const int serial = session_->serial;
    // A copy to compare with after the wait: if uploadFlow_ then holds another flow or none, this
    // result is no longer wanted.
    const std::shared_ptr<files::UploadFlow> flow = uploadFlow_;
    auto retrying = flow->retry();
    const std::optional<QString> fileId = co_await std::move(retrying);
    if (!self || uploadFlow_ != flow || !fileId || !isOpen(serial)) co_return;
    session_->body->insertImage(*fileId, QString());
    uploadFlow_.reset();
    uploadState_.reset();
    session_->strip->hide();
}

// Emptying uploadFlow_ also stops the waiting coroutine: uploadImage() or retryUpload() then finds
// a different flow and inserts nothing, even if the upload still finishes. With no upload running
// it does nothing but hide the strip.
void WikiPageView::cancelUpload() {
    if (uploadFlow_) uploadFlow_->cancel();
    uploadFlow_.reset();
    uploadState_.reset();
    if (session_) session_->strip->hide();
}

void WikiPageView::showUpload(const files::UploadState &state) {
    uploadState_ = state;
    if (!session_) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const bool failed = state.stage() == files::UploadStage::failed;
    // Visible while the upload is running and after a failure, hidden once it is ready or
    // cancelled.
    session_->strip->setVisible(state.stage() != files::UploadStage::ready &&
                                state.stage() != files::UploadStage::cancelled);
    if (failed) {
        const QString reason = state.error() ? state.error()->messageIn(l) : QString();
        session_->stripText->setText(l.pagesUploadFailed(state.fileName(), reason));
    } else {
        session_->stripText->setText(l.pagesUploading(state.fileName()));
    }
    session_->stripBar->setVisible(!failed);
    // A progress of 0.25 becomes 250 of the bar's 1000 steps.
    session_->stripBar->setValue(int(state.progress() * 1000));
    session_->stripRetry->setVisible(failed);
    traceKeyedLater(this, QStringLiteral("page"));
}

}  // namespace vantery::pages
