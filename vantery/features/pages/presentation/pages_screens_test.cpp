// The page screens against a real local page store: the tree's rows, filter, drag and keys,
// the reader's menu and links, the dialogs' texts and checks, the edit cycle (autosave, Ctrl+S,
// conflicts, Done, the save when the view goes, the quit flush), and the gallery in light and
// dark (PNGs in gallery/).

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeData>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <deque>

#include "tests/support/signed_in_org.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/pages/presentation/page_subpages.h"
#include "vantery/core/links/external_links.h"
#include "vantery/features/files/data/file_repository.h"
#include <QtCore/QBuffer>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QCoro/QCoroTimer>
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/editor/editor_host.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"
#include "vantery/features/pages/application/page_providers.h"
#include "vantery/features/pages/data/page_save_handler.h"
#include "vantery/features/pages/presentation/editor/work_refs_page_reader.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/features/pages/presentation/page_host.h"
#include "vantery/features/pages/presentation/page_linked_items.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/features/work/data/work_search.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/features/pages/presentation/page_save_status.h"
#include "vantery/features/pages/presentation/page_tree_pane.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/features/pages/presentation/pages_screen.h"
#include "vantery/features/pages/presentation/wiki_page_view.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::pages {
namespace {

const QString kRandom = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000009");
// An id that is not among the channels box() offers, for the case of a filter left on such a
// channel.
const QString kLeft = QStringLiteral("cccccccc-cccc-4ccc-8ccc-00000000000f");

// The title is the word Page followed by the id, and tests look for that text in lists and drafts.
// Position orders siblings. updatedAt counts microseconds, hence the milliseconds times 1000.
PageSummary summary(const QString &id, qint64 position, std::optional<QString> parent = {},
                    const QString &channel = test::kGeneralId) {
    PageSummary s;
    s.id = id;
    s.orgId = test::kOrgId;
    s.conversationId = channel;
    s.parentId = parent;
    s.title = MemberText(QStringLiteral("Page ") + id);
    s.position = position;
    s.version = 1;
    s.createdBy = test::kBobId;
    s.updatedAt = QDateTime::currentMSecsSinceEpoch() * 1000;
    return s;
}

// Plays the server behind LocalPageRepository. Its reads come back empty, so the pages a test sees
// are the rows it stored itself, while creates, moves and reorders are counted or recorded for the
// test to inspect.
class QuietPages final : public PageRepository {
public:
    QCoro::Task<QList<PageSummary>> fetchSummaries(QString) override { co_return QList<PageSummary>{}; }
    QCoro::Task<std::optional<WikiPage>> fetchPage(QString) override { co_return std::nullopt; }
    QCoro::Task<WikiPage> createPage(std::optional<PageContent> content, QString conversationId,
                                     std::optional<QString> parentId, qint64 position, QString title) override {
        WikiPage page;
        // The first created page gets the id new-1 and the second new-2; the save-as-new test
        // expects new-1 in the location it is sent to.
        page.summary = summary(QStringLiteral("new-%1").arg(++creates), position, parentId, conversationId);
        page.summary.title = MemberText(title);
        page.body = content.value_or(PageContent{});
        co_return page;
    }
    QCoro::Task<SaveOutcome> movePage(QString, qint64, std::optional<QString>, qint64) override {
        // Counted before the wait, so moves == 1 tells a test that the move has arrived here and
        // is being held.
        ++moves;
        // Looks at the flag every 10 ms. The co_await gives the event loop back in between,
        // without which the test could not go on to lower the flag.
        while (holdMoves) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(10);
            co_await qCoro(wait).waitForTimeout();
        }
        // A held move and a free one end alike, as if the page had been deleted on the server; the
        // local store then drops its row.
        co_return SaveOutcome(PageGone{});
    }
    QCoro::Task<QHash<QString, qint64>> reorderPage(QString id, int index) override {
        // Keeps what was asked and in which order, so a test can check both the page and the index
        // it was sent with.
        reorders.push_back({id, index});
        co_return QHash<QString, qint64>{};
    }
    QCoro::Task<void> deletePage(QString) override { co_return; }
    QCoro::Task<QList<PageSearchHit>> search(QString, QString) override { co_return QList<PageSearchHit>{}; }
    QList<QPair<QString, int>> reorders;
    int creates = 0;
    int moves = 0;
    bool holdMoves = false;
};

// Uploads that succeed with file ids "file-1", "file-2"... and can be held before the ticket.
class FakeUploads final : public FileRepository {
public:
    bool hold = false;
    int failPuts = 0;
    int tickets = 0;
    QCoro::Task<UploadTicket> requestUpload(QString, QString, QString, std::optional<files::ImageMeta>, qint64,
                                            std::optional<files::ThumbnailUpload>, bool pageImage) override {
        // Counted before the hold, so an upload that is still waiting is already included.
        pageImages += pageImage ? 1 : 0;
        while (hold) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(10);
            co_await qCoro(wait).waitForTimeout();
        }
        UploadTicket t;
        t.url = QUrl(QStringLiteral("https://store.example/put"));
        // The number is given out after the hold ends: a waiting request has no ticket yet, and
        // ids follow the order of release. A test that lowers hold waits for this count to know
        // that the request has come through.
        t.fileId = QStringLiteral("file-") + QString::number(++tickets);
        t.expiresAt = QDateTime::currentDateTimeUtc().addSecs(300);
        co_return t;
    }
    QCoro::Task<void> put(UploadTicket, QByteArray bytes, ProgressFn onProgress) override {
        // Counts down, so with failPuts at 1 the first put throws and the next one goes through.
        if (failPuts > 0) {
            --failPuts;
            throw std::runtime_error("the store refused the bytes");
        }
        // One report of the full size, with no partial steps before it.
        if (onProgress) onProgress(bytes.size());
        co_return;
    }
    QCoro::Task<void> putStream(UploadTicket, ChunkSource, qint64, ProgressFn) override { co_return; }
    QCoro::Task<void> complete(QString, std::optional<qint64>) override { co_return; }
    QCoro::Task<DownloadLink> downloadLink(QString, bool) override { co_return DownloadLink{}; }
    QCoro::Task<QHash<QString, std::optional<QUrl>>> thumbnailLinks(QStringList) override { co_return {}; }
    QCoro::Task<QHash<QString, FileInfo>> fetchInfo(QStringList) override { co_return {}; }
    QCoro::Task<QByteArray> fetchBytes(QString, qint64) override { co_return QByteArray(); }
    int pageImages = 0;
};

// Real encoded PNG bytes, 8 by 8 pixels in one colour, so code that checks or decodes the content
// has a true picture to work on. The buffer writes straight into the array that is returned.
QByteArray pngBytes(QColor colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Reports success without opening anything, so its list holds exactly the addresses that were let
// through to it.
class RecordingOpener final : public ExternalLinkOpener {
public:
    bool open(const QUrl &url) override {
        opened.push_back(url);
        return true;
    }
    QList<QUrl> opened;
};

conversations::Conversation channel(const QString &id, const QString &name) {
    conversations::Conversation c;
    c.id = id;
    c.orgId = test::kOrgId;
    c.name = name;
    return c;
}

// The editor page as a test plays it: keeps the text it was given, answers "getMarkdown"
// with it (in the next turn, as the page does), and types when told.
class TypingEditorHost final : public EditorHost {
public:
    // Takes the commands that the application sends to the editor page as JSON, and does to a
    // plain string what the page would do to its document. A command of another type, or one sent
    // after dispose(), is dropped.
    void send(const QString &command) override {
        if (disposed) return;
        const QJsonObject o = QJsonDocument::fromJson(command.toUtf8()).object();
        const QString type = o.value(QStringLiteral("type")).toString();
        // Text set by the application raises no changed event. That event is kept for what the
        // user does, so loading a page does not look like typing.
        if (type == QLatin1String("init") || type == QLatin1String("setMarkdown")) {
            text = o.value(QStringLiteral("markdown")).toString();
        } else if (type == QLatin1String("insertImage")) {
            // The image is added at the end as a Markdown image and reported as typed text. With
            // alt one.png and id file-1, the text gains an image named one.png that points to
            // file:file-1.
            previews.append(o.value(QStringLiteral("dataUrl")).toString());
            typeText(text + QStringLiteral("![") + o.value(QStringLiteral("alt")).toString() + QStringLiteral("](file:") +
                     o.value(QStringLiteral("fileId")).toString() + QStringLiteral(")"));
        } else if (type == QLatin1String("getMarkdown")) {
            const qint64 id = o.value(QStringLiteral("id")).toInteger();
            // The answer is fixed at the moment of asking: text typed between the question and the
            // reply is not in it. This object is the timer's context, so no reply comes after its
            // destruction.
            QTimer::singleShot(0, this, [this, id, answer = text] {
                page(QStringLiteral(R"({"vty":"page-editor","type":"markdown","id":%1,"markdown":%2})")
                         .arg(id)
                         .arg(editorJsonString(answer)));
            });
        }
    }
    QWidget *build() override {
        // The ready message waits a turn, so the caller of build() has its widget, and can be
        // listening, before the message arrives.
        QTimer::singleShot(0, this, [this] { page(QStringLiteral(R"({"vty":"page-editor","type":"ready","protocol":5})")); });
        auto *w = new QWidget;
        // Can take the keys by click and by Tab, as the tests that follow the focus need.
        w->setFocusPolicy(Qt::StrongFocus);
        return w;
    }
    void dispose() override { disposed = true; }

    // The user's text is now `markdown`.
    void typeText(const QString &markdown) {
        // Set before the event goes out, so a getMarkdown sent in response already reads the new
        // text.
        text = markdown;
        page(QStringLiteral(R"({"vty":"page-editor","type":"changed","markdown":%1})").arg(editorJsonString(markdown)));
    }
    void page(const QString &json) {
        // Covers messages queued before disposal that come due after it, such as a reply to
        // getMarkdown.
        if (disposed) return;
        // A message that does not parse is dropped without an event.
        if (const auto event = EditorEvent::parse(json)) Q_EMIT events(*event);
    }

    QString text;
    // The preview sent with each inserted image.
    QStringList previews;
    bool disposed = false;
};

// Runs the page widgets on a local page repository over a test database, with QuietPages as its
// server and an outbox that is offline from the start. Set offline and readOnlyChannels first,
// then create a widget through pane() or view(); these build the container through box() on first
// use. To change the flags later, delete the widgets and reset the container, so that box() builds
// one with the new values.
class PageScreensTest : public ::testing::Test {
protected:
    PageScreensTest() {
        queue = std::make_shared<outbox::OutboxQueue>(org.db, outbox::OutboxHandlerList{}, test::kOrgId,
                                                      org.time->nowFn(), nullptr, org.time);
        // Taken offline before start(), and given no handlers, so queued edits stay queued and the
        // tests look at the local rows alone.
        queue->setOnline(false);
        test::await(queue->start());
        std::shared_ptr<outbox::Outbox> box = queue;
        // The lambda holds its own shared pointer, so the outbox lives as long as the repository
        // can ask for it.
        store = std::make_shared<LocalPageRepository>(
            LocalPageDeps{org.db, [box] { return box; }, scripted, org.time->nowFn(), nullptr});
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, AppTheme::light());
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        // Wide enough for tree and page side by side; the tests for narrow layouts resize the
        // window themselves.
        window.resize(1100, 720);
    }
    ~PageScreensTest() override {
        // The order matters: open dialogs end first, then the views, then the container the views
        // were built on, and the outbox last, once what the closing views still save has had time
        // to reach it.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w)) d->reject();
        // Direct children only. Deleting one takes its descendants with it, so a list of the whole
        // tree would soon hold pointers to widgets already gone, and delete them twice.
        qDeleteAll(window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        test::drainEvents();
        // The condition is never met, so this simply runs the event loop for 100 ms.
        test::processUntil([] { return false; }, std::chrono::milliseconds(100));
        container.reset();
        test::await(queue->dispose());
    }

    void storeLocally(const PageSummary &s, const QString &body = QStringLiteral("Some text")) {
        // Writes the row as if it had come from the server, past the outbox. Storing the same id
        // again replaces the row, which tests use for a change made elsewhere.
        test::await(local_db::upsertRows(*org.db, QStringLiteral("pages"),
                                         {wikiPageServerRow(WikiPage{s, PageContent{body}})},
                                         QDateTime::currentDateTimeUtc()));
    }

    // Builds the container on the first call and returns the same one until a test resets it. The
    // flags are read at that moment: setting offline to true afterwards has no effect on a
    // container that already exists.
    ProviderContainer &box() {
        if (!container) {
            std::vector<ProviderOverride> o;
            o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>(test::kOrgId)));
            o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(test::kBobId)));
            o.push_back(localPageRepositoryProvider.overrideWithValue(store));
            o.push_back(pageChannelsProvider.overrideWithValue(std::optional<std::vector<conversations::Conversation>>(
                std::vector<conversations::Conversation>{channel(test::kGeneralId, QStringLiteral("general")),
                                                         channel(kRandom, QStringLiteral("random"))})));
            const QSet<QString> readOnly = readOnlyChannels;
            // A channel in the read-only set gives the role of guest, which the widgets treat as
            // reading without editing; other channels give member. The set was copied into the
            // lambda, so later changes to the fixture's set do not reach it.
            o.push_back(pageAccessProvider.overrideWith([readOnly](Ref &, const QString &id) {
                PageAccess a;
                a.role = readOnly.contains(id) ? OrgRole::guest : OrgRole::member;
                a.conversation = channel(id, id == kRandom ? QStringLiteral("random") : QStringLiteral("general"));
                a.userId = test::kBobId;
                return a;
            }));
            o.push_back(pageNeedsConnectionProvider.overrideWithValue(offline));
            // The page search reads this database, and asks the server only when online.
            std::shared_ptr<local_db::OrgDatabase> database = org.db;
            o.push_back(local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }));
            o.push_back(connectivityProvider.overrideWithValue(offline ? ConnectivityState::offline : ConnectivityState::online));
            o.push_back(orgMembersProvider.overrideWith(
                [](Ref &, const QString &) { return std::make_shared<OrgMembersController>(); }));
            o.push_back(prefsStoreProvider.overrideWithValue(std::shared_ptr<PrefsStore>()));
            o.push_back(fileRepositoryProvider.overrideWithValue(std::shared_ptr<FileRepository>(uploads)));
            // A new host for each editor body, and it is a TypingEditorHost, which is what makes
            // the casts in editor() and in the reader tests valid.
            o.push_back(editorHostFactoryProvider.overrideWithValue(
                EditorHostFactory([] { return std::unique_ptr<EditorHost>(new TypingEditorHost); })));
            o.push_back(pageImageResolverProvider.overrideWithValue(PageImageResolver(
                [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; })));
            container = std::make_unique<ProviderContainer>(std::move(o));
            // These subscriptions do nothing on a change. They give the tree and the drafts a
            // listener that stays while the views of a test come and go.
            keep.push_back(container->listen<std::shared_ptr<PageTreeController>>(pageTreeProvider, [](const auto &) {}));
            keep.push_back(container->listen<std::shared_ptr<PageDrafts>>(pageDraftsProvider, [](const auto &) {}));
            // Waits for the first load, because tests read state().value directly afterwards.
            test::processUntil([&] { return container->read(pageTreeProvider)->state().value.has_value(); });
        }
        return *container;
    }

    // Page "a" at version 2 ("Line theirs") and a queued edit of version 1 that the server
    // answered with an overlap.
    void overlapped() {
        // The title is Page a in the base, in the draft and in the stored row, so the text is the
        // one point of conflict: Line one in the base, Line mine in the draft, Line theirs in the
        // row.
        PageSummary theirs = summary(QStringLiteral("a"), 0);
        theirs.version = 2;
        theirs.updatedBy = test::kAliceId;
        storeLocally(theirs, QStringLiteral("Line theirs"));
        org.exec(QStringLiteral("INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, "
                                "title, body, needs_attention, attention_reason, updated_at) VALUES ('a', ?, 1, "
                                "'Page a', 'Line one', 'Page a', 'Line mine', 1, 'overlap', 1)"),
                 {test::kGeneralId});
    }

    PageGo recorder() {
        // Navigation is recorded instead of carried out. A test compares the list with the
        // locations it expects, and the widget stays where it is.
        return [this](QString location) { went.push_back(location); };
    }

    PageTreePane *pane(PageHost host = {}, std::optional<QString> selected = {}) {
        auto *p = new PageTreePane(box(), host, recorder(), selected, &window);
        window.layout()->addWidget(p);
        window.show();
        // Settled twice: once for the redraw that construction asked for, and again for what the
        // drained events brought in.
        p->settle();
        test::drainEvents();
        p->settle();
        return p;
    }

    // The returned view belongs to the window, and a test may delete it earlier to play closing
    // the page. The state holds an optional inside an optional; the wait ends when the outer one
    // is filled, even if the inner one is empty because there is no such page.
    WikiPageView *view(const QString &id, bool edit = false) {
        setPageHostScope(&window, PageHost{}, recorder());
        auto *v = new WikiPageView(box(), id, false, edit, &window);
        window.layout()->addWidget(v);
        window.show();
        test::processUntil([&] {
            const auto s = box().read(wikiPageProvider(id))->state();
            return s.value.has_value();
        });
        test::drainEvents();
        v->settle();
        return v;
    }

    // The editor page of the open edit, once it has answered with its text.
    TypingEditorHost &editor(WikiPageView *v) {
        // The baseline is there once the host has answered with its text. A test that typed before
        // that could lose its words, as the init command replaces the host's text.
        test::processUntil([&] { return v->editorBody() && v->editorBody()->baseline().has_value(); });
        EXPECT_NE(v->editorBody(), nullptr);
        return static_cast<TypingEditorHost &>(v->editorBody()->host());
    }
    // Types at the end of the text.
    void typeInto(WikiPageView *v, const QString &more) {
        // Adds to what the host holds, since typeText() takes the whole new text and not an
        // addition.
        TypingEditorHost &e = editor(v);
        e.typeText(e.text + more);
    }

    // Waits for a visible top-level widget with that object name. Returns null if none comes in
    // time or if it is not a T. The dialogs are opened by tasks, so one may appear some turns
    // after the call that asks for it.
    template <class T = QDialog>
    T *openDialog(const QString &key) {
        T *found = nullptr;
        test::processUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == key && w->isVisible()) found = qobject_cast<T *>(w);
            return found != nullptr;
        });
        return found;
    }

    void click(QDialog *dialog, const QString &key) {
        // A failed assertion leaves just this helper; the test that called it goes on.
        auto *b = dialog->findChild<QPushButton *>(key);
        ASSERT_NE(b, nullptr) << key.toStdString();
        b->click();
    }

    QStringList keysOf(const PageTreePane *p) const {
        QStringList out;
        // Keys in the model's order, with headers, gaps and the rows of empty channels included,
        // so one comparison checks content and order together.
        for (const TreeRow &r : p->model()->rows()) out << r.key();
        return out;
    }

    // Declared first and so destroyed last: the queue, the store and the container all work on its
    // database.
    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<QuietPages> scripted = std::make_shared<QuietPages>();
    std::shared_ptr<FakeUploads> uploads = std::make_shared<FakeUploads>();
    std::shared_ptr<outbox::OutboxQueue> queue;
    std::shared_ptr<LocalPageRepository> store;
    std::unique_ptr<ProviderContainer> container;
    std::vector<ProviderSubscription> keep;
    QSet<QString> readOnlyChannels;
    bool offline = false;
    QWidget window;
    QStringList went;
};

// An empty host means the pages screen and gives locations under /pages; one with a conversation
// id gives the same forms under that conversation's docs. Editing is a query, edit=1, and not a
// path of its own. Two hosts with the same id are equal.
TEST(PageHostTest, LocationsOfThePagesScreenAndOfAChannel) {
    const PageHost pages;
    EXPECT_EQ(pages.index(), QStringLiteral("/pages"));
    EXPECT_EQ(pages.page(QStringLiteral("p1"), true), QStringLiteral("/pages/p1?edit=1"));
    EXPECT_EQ(pages.page(QStringLiteral("p1")), QStringLiteral("/pages/p1"));
    EXPECT_EQ(pages.debugText(), QStringLiteral("PageHost(pages)"));
    const PageHost channel{QStringLiteral("c1")};
    EXPECT_EQ(channel.index(), QStringLiteral("/conversations/c1/docs"));
    EXPECT_EQ(channel.page(QStringLiteral("p1")), QStringLiteral("/conversations/c1/docs/p1"));
    EXPECT_EQ(channel.page(QStringLiteral("p1"), true), QStringLiteral("/conversations/c1/docs/p1?edit=1"));
    EXPECT_EQ(channel.debugText(), QStringLiteral("PageHost(c1)"));
    EXPECT_FALSE(pages == channel);
    EXPECT_EQ(channel, PageHost{QStringLiteral("c1")});
}

// Four pages in a chain, a over b over c over d, with the deepest one selected. The second channel
// has no pages and gets a row of its own for that.
TEST_F(PageScreensTest, TreeRowsFilterAndExpansionOfTheSelection) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("b"), 1, QStringLiteral("a")));
    storeLocally(summary(QStringLiteral("c"), 0, QStringLiteral("b")));
    storeLocally(summary(QStringLiteral("d"), 0, QStringLiteral("c")));
    PageTreePane *p = pane({}, QStringLiteral("d"));
    // Three levels down: its ancestors are open, the stored expansion gets only the page itself.
    EXPECT_EQ(keysOf(p), (QStringList{"channel-header-" + test::kGeneralId, "page-row-a", "page-row-b", "page-row-c",
                                      "page-row-d", "channel-header-" + kRandom, "tree-empty-" + kRandom, "tree-gap"}));
    // The expansion is stored in a later turn, hence the wait. It holds d alone although a, b and
    // c are drawn open: those are open because they lead to the selection.
    test::processUntil([&] { return !box().read(pageTreeExpansionProvider)->state().isEmpty(); });
    EXPECT_EQ(box().read(pageTreeExpansionProvider)->state(), QSet<QString>{QStringLiteral("d")});
    // The channel header is row 0 and a to d follow as rows 1 to 4. Depth starts at 0 for a, so d
    // is at 3.
    EXPECT_EQ(p->model()->rowAt(4)->depth, 3);

    // A filter naming a channel the user left shows every channel without the bar.
    box().read(pageChannelFilterProvider)->set(kLeft);
    // Brings the pane up to date with the filter before its rows are read.
    p->settle();
    EXPECT_TRUE(keysOf(p).contains("channel-header-" + kRandom));
    EXPECT_FALSE(p->findChild<QWidget *>(QStringLiteral("page-filter-bar"))->isVisible());
    box().read(pageChannelFilterProvider)->set(kRandom);
    p->settle();
    // With a filter on a channel the user has, the other channel's header goes and the bar names
    // the one that is left.
    EXPECT_FALSE(keysOf(p).contains("channel-header-" + test::kGeneralId));
    EXPECT_TRUE(p->findChild<QWidget *>(QStringLiteral("page-filter-bar"))->isVisible());
    EXPECT_EQ(p->findChild<QLabel *>(QStringLiteral("page-filter-label"))->text(), QStringLiteral("Pages of # random"));
}

// Dropping and Alt with an arrow reorder a page among its siblings; neither gives it another
// parent. What the server was asked is the evidence: one reorder in the whole test, for the one
// permitted drop.
TEST_F(PageScreensTest, DropsStayAmongSiblingsAndAltUpOnTheFirstDoesNothing) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("b"), 1));
    storeLocally(summary(QStringLiteral("c"), 2));
    storeLocally(summary(QStringLiteral("k"), 0, QStringLiteral("a")));
    // Opened so that k has a row; while a is closed, its child is not in the model and rowOf()
    // could not find it.
    box().read(pageTreeExpansionProvider)->set({QStringLiteral("a")});
    PageTreePane *p = pane();
    PageTreeModel *m = p->model();
    // The rows are the header at 0, a at 1, k at 2, b at 3 and c at 4.
    const int a = m->rowOf(QStringLiteral("page-row-a"));
    const int c = m->rowOf(QStringLiteral("page-row-c"));
    const int k = m->rowOf(QStringLiteral("page-row-k"));
    PageTreeView *tree = p->tree();
    const QRect last = tree->visualRect(m->index(c));
    // The lower half of the last sibling: after it, so to the end.
    const auto line = tree->dropAt(QStringLiteral("a"), last.center() + QPoint(0, last.height() / 4));
    ASSERT_TRUE(line.has_value());
    // The pair is the row where the line is drawn and whether the drop goes below that row.
    EXPECT_EQ(*line, std::make_pair(c, true));
    // Qt names the target of a move as the row it goes in front of, so the end of the list is one
    // past c, which is row 5.
    EXPECT_TRUE(m->moveRows(QModelIndex(), a, 1, QModelIndex(), c + 1));
    test::processUntil([&] { return !scripted->reorders.isEmpty(); });
    // The index is counted with the moved page taken out: behind b and c, a comes to place 2.
    EXPECT_EQ(scripted->reorders.value(0), (QPair<QString, int>{QStringLiteral("a"), 2}));
    // Another parent: no line, and a row of another parent is no place to drop.
    const QRect child = tree->visualRect(m->index(k));
    // k lies under a while b is a root page, so the row of k offers b no place.
    EXPECT_FALSE(tree->dropAt(QStringLiteral("b"), child.center()).has_value());
    EXPECT_FALSE(m->moveRows(QModelIndex(), k, 1, QModelIndex(), c + 1));
    // Alt+Up on the first sibling changes nothing.
    p->settle();
    // The first sibling is looked up and not assumed to be a, since the drop above may have
    // changed the order.
    const auto before = box().read(pageTreeProvider)->state().value->siblingsOf(QStringLiteral("b"));
    tree->setCurrentIndex(m->index(m->rowOf(QStringLiteral("page-row-") + before.first().id)));
    QTest::keyClick(tree, Qt::Key_Up, Qt::AltModifier);
    test::drainEvents();
    // Still the one reorder from the drop above.
    EXPECT_EQ(scripted->reorders.size(), 1);
    EXPECT_EQ(box().read(pageTreeProvider)->state().value->siblingsOf(QStringLiteral("b")), before);
}

// The set is filled before pane() builds the container, which copies it. Alt+Up is tried on b, the
// second page, where a member could move it up, so the empty list of reorders comes from the role
// and not from the place.
TEST_F(PageScreensTest, ReadOnlyChannelHasNoAddButtonAndNoReorder) {
    readOnlyChannels = {test::kGeneralId};
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("b"), 1));
    PageTreePane *p = pane();
    const TreeRow *header = p->model()->rowAt(p->model()->rowOf("channel-header-" + test::kGeneralId));
    EXPECT_FALSE(header->canCreate);
    const int b = p->model()->rowOf(QStringLiteral("page-row-b"));
    EXPECT_FALSE(p->model()->flags(p->model()->index(b)) & Qt::ItemIsDragEnabled);
    p->tree()->setCurrentIndex(p->model()->index(b));
    QTest::keyClick(p->tree(), Qt::Key_Up, Qt::AltModifier);
    test::drainEvents();
    EXPECT_TRUE(scripted->reorders.isEmpty());
}

TEST_F(PageScreensTest, TwoCharactersWithinTheDebounceSetTheQueryOnce) {
    PageTreePane *p = pane();
    p->findChild<QToolButton *>(QStringLiteral("search-pages"))->click();
    int sets = 0;
    // Counts how often the shared query is set while two letters go in.
    QObject::connect(box().read(pageSearchQueryProvider).get(), &ControllerBase::changed, &window, [&] { ++sets; });
    QTest::keyClicks(p->searchField(), QStringLiteral("ab"));
    // Both letters are in the field and the query is untouched, so the delay is still running.
    EXPECT_EQ(sets, 0);
    test::processUntil([&] { return sets > 0; });
    // Another 400 ms, in which a second set, left over from the first letter, would show up.
    test::processUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(box().read(pageSearchQueryProvider)->state(), std::optional<QString>(QStringLiteral("ab")));
    // Escape closes search and clears the shared query.
    QTest::keyClick(p->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(p->searching());
    EXPECT_FALSE(box().read(pageSearchQueryProvider)->state().has_value());
}

// The tree's search list: a prompt without a letter or digit; hits with their channel, marked
// as the device's when the server was not asked; a row that searches messages for the query.
TEST_F(PageScreensTest, SearchListShowsHitsAndSearchesMessagesForTheQuery) {
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("The roadmap for spring"));
    storeLocally(summary(QStringLiteral("b"), 1), QStringLiteral("Nothing here"));
    // The same steps run online and offline. The expected difference is the row and the note which
    // say that just this device was searched.
    for (const bool away : {false, true}) {
        offline = away;
        // A new container, because box() takes the value of offline when it builds one.
        container.reset();
        went.clear();
        PageTreePane *p = pane();
        p->findChild<QToolButton *>(QStringLiteral("search-pages"))->click();
        auto *list = p->findChild<PageSearchList *>(QStringLiteral("page-search-list"));
        ASSERT_NE(list, nullptr);
        p->searchField()->setText(QStringLiteral("?!"));
        ASSERT_TRUE(test::processUntil([&] { return list->isVisible() && list->prompting(); }));
        p->searchField()->setText(QStringLiteral("roadmap"));
        const auto keys = [&] {
            QStringList out;
            for (const SearchRow &r : list->results()->rows()) out << r.key;
            return out;
        };
        ASSERT_TRUE(test::processUntil([&] { return keys().contains(QStringLiteral("search-hit-a")); })) << away;
        // Hits can arrive in more than one step, so the checks for rows that must be missing wait
        // until the progress has ended.
        ASSERT_TRUE(test::processUntil([&] { return !list->findChild<SearchProgress *>()->active(); }));
        EXPECT_FALSE(keys().contains(QStringLiteral("search-hit-b")));
        EXPECT_EQ(keys().contains(QStringLiteral("page-search-on-device")), away) << "only the device was searched";
        EXPECT_EQ(list->findChild<SearchDeviceNote *>()->isVisible(), away);
        for (const SearchRow &r : list->results()->rows()) {
            if (r.key == QStringLiteral("search-hit-a")) {
                // The channel's name is wrapped in isolating marks, so a name written right to
                // left does not disturb the text around it.
                EXPECT_EQ(r.place, QStringLiteral("# ") + isolatedName(QStringLiteral("general")));
            }
        }
        // The row carries the typed word on to the message search as the q of its address.
        EXPECT_TRUE(list->results()->activate(QStringLiteral("search-messages-for")));
        EXPECT_EQ(went, QStringList{QStringLiteral("/search?q=roadmap")});
        p->searchField()->setText(QStringLiteral("zzzunknown"));
        ASSERT_TRUE(test::processUntil([&] { return keys().contains(QStringLiteral("page-search-none")); }));
        // Deleted here because the next round resets the container this pane was built on.
        delete p;
    }
}

// The moves on offer follow from the place: a is first and can go down, b is last and can go up.
// Offline the same entries stay in the menu, but those that need the server are disabled and say
// why. Rename and the way to the channel stay enabled.
TEST_F(PageScreensTest, MenuEntriesFollowTheSiblingPlaceAndTheConnection) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("b"), 1));
    struct Case {
        bool offline;
        QString page;
        QStringList shown;
        QStringList disabled;
    };
    const Case cases[] = {
        {false, "a", {"menu-subpage", "menu-rename", "menu-move", "menu-move-down", "menu-delete", "menu-channel"}, {}},
        {false, "b", {"menu-subpage", "menu-rename", "menu-move", "menu-move-up", "menu-delete", "menu-channel"}, {}},
        {true, "a", {"menu-subpage", "menu-rename", "menu-move", "menu-move-down", "menu-delete", "menu-channel"},
         {"menu-subpage", "menu-move", "menu-move-down", "menu-delete"}},
    };
    for (const Case &c : cases) {
        offline = c.offline;
        // Makes view() build a container with the connection of this case.
        container.reset();
        WikiPageView *v = view(c.page);
        QMenu *menu = v->buildMenu();
        QStringList shown, disabled;
        for (QAction *a : menu->actions()) {
            shown << a->objectName();
            if (!a->isEnabled()) {
                disabled << a->objectName();
                EXPECT_TRUE(a->text().contains(QStringLiteral("Needs a connection")));
            }
        }
        EXPECT_EQ(shown, c.shown) << c.page.toStdString() << c.offline;
        EXPECT_EQ(disabled, c.disabled) << c.page.toStdString() << c.offline;
        delete menu;
        // The view goes before the next round replaces its container, and so that the window holds
        // one page at a time.
        delete v;
    }
}

TEST_F(PageScreensTest, OnlySafeLinksLeaveTheApp) {
    auto opener = std::make_shared<RecordingOpener>();
    // The opener is shared by the whole program, so the earlier one is kept and put back at the
    // end for the tests that follow.
    const std::shared_ptr<ExternalLinkOpener> previous = externalLinkOpener();
    setExternalLinkOpener(opener);
    // Both calls return false without reaching the opener: its list below holds just the address
    // that was let through.
    EXPECT_FALSE(openPageHref(&window, QStringLiteral("javascript:alert(1)")));
    EXPECT_FALSE(openPageHref(&window, QStringLiteral("file:///etc/passwd")));
    // An address without a scheme is given https before it is opened.
    EXPECT_TRUE(openPageHref(&window, QStringLiteral("example.com/a")));
    EXPECT_EQ(opener->opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/a"))}));
    // The reader's editor page only reports a click; the same rule decides.
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("[b](https://example.com/b)"));
    WikiPageView *v = view(QStringLiteral("a"));
    auto *reader = v->findChild<WorkRefsPageReader *>(QStringLiteral("page-body"));
    ASSERT_NE(reader, nullptr);
    // The reader shows its text through the same kind of editor host as the editor, and its page
    // is ready once the baseline is known.
    test::processUntil([&] { return reader->controller().baseline().has_value(); });
    auto &page = static_cast<TypingEditorHost &>(reader->controller().host());
    EXPECT_EQ(page.text, QStringLiteral("[b](https://example.com/b)"));
    // The raw string has a delimiter of its own here, since its text contains a closing bracket
    // followed by a quote, which would end a plain one too early.
    page.page(QStringLiteral(R"j({"vty":"page-editor","type":"openLink","href":"javascript:alert(1)"})j"));
    page.page(QStringLiteral(R"({"vty":"page-editor","type":"openLink","href":"https://example.com/b"})"));
    // One address more than before: the script link added nothing and the web link was passed on.
    EXPECT_EQ(opener->opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/a")),
                                           QUrl(QStringLiteral("https://example.com/b"))}));
    setExternalLinkOpener(previous);
}

// A page read and no longer shown gives its body's web view back; shown again, it has one with
// the same text. A page being edited keeps its editor while hidden.
TEST_F(PageScreensTest, AHiddenPageGivesItsBodyBackAndHasItAgainWhenShown) {
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("Some **text**"));
    WikiPageView *v = view(QStringLiteral("a"));
    // Turns null when the widget is destroyed, which is what the wait after hiding looks for.
    QPointer<WorkRefsPageReader> reader = v->findChild<WorkRefsPageReader *>(QStringLiteral("page-body"));
    ASSERT_NE(reader, nullptr);
    window.hide();
    EXPECT_TRUE(test::processUntil([&] { return reader.isNull(); }));
    EXPECT_EQ(v->findChild<WorkRefsPageReader *>(QStringLiteral("page-body")), nullptr);
    // A change while hidden builds nothing: the page is built once it is shown.
    storeLocally(summary(QStringLiteral("a"), 1), QStringLiteral("Some **more** text"));
    // The state is a loaded value that may itself be empty, hence the two checks before the text
    // is read. Waiting here makes sure that the change has arrived while the window is still
    // hidden; otherwise the check below would prove nothing.
    ASSERT_TRUE(test::processUntil([&] {
        const auto state = box().read(wikiPageProvider(QStringLiteral("a")))->state();
        return state.value && state.value->has_value() && (**state.value).body.markdown == QStringLiteral("Some **more** text");
    }));
    test::drainEvents();
    EXPECT_EQ(v->findChild<WorkRefsPageReader *>(QStringLiteral("page-body")), nullptr);
    window.show();
    // Found without running the event loop in between, so the body is built while the window is
    // being shown.
    auto *again = v->findChild<WorkRefsPageReader *>(QStringLiteral("page-body"));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    // The new host gets its text some turns after it is built, and it must be the text stored
    // while hidden and not the one read before.
    EXPECT_TRUE(test::processUntil([&] {
        return static_cast<TypingEditorHost &>(again->controller().host()).text == QStringLiteral("Some **more** text");
    }));
}

TEST_F(PageScreensTest, DialogTextsAndTheTitleCheck) {
    window.show();
    PageSummary page = summary(QStringLiteral("a"), 0);
    // The question runs as a task that stays open while the dialog is up. It is kept in a variable
    // and its answer is collected after the click.
    auto del = confirmDeletePage(&window, page, 12);
    QDialog *d = openDialog(QStringLiteral("page-delete-dialog"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("page-delete-body"))->text(),
              QStringLiteral("This can't be undone. Its 12 subpages move up one level."));
    // The confirming button is the last and the default.
    const QList<QPushButton *> buttons = d->findChildren<QPushButton *>();
    EXPECT_EQ(buttons.last()->objectName(), QStringLiteral("confirm-delete-page"));
    EXPECT_TRUE(buttons.last()->isDefault());
    click(d, QStringLiteral("confirm-delete-page"));
    EXPECT_TRUE(test::await(std::move(del)));

    auto ask = askPageTitle(&window, nullptr, QString(), QStringLiteral("New page"), QStringLiteral("Create"));
    d = openDialog(QStringLiteral("page-title-dialog"));
    ASSERT_NE(d, nullptr);
    auto *field = d->findChild<QLineEdit *>();
    // 201 characters are refused, and so are blanks alone: the dialog stays open on both. A title
    // with blanks around it is accepted and comes back trimmed.
    field->setText(QString(201, QLatin1Char('x')));
    click(d, QStringLiteral("page-title-submit"));
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->findChildren<QLabel *>().size() > 0);
    field->setText(QStringLiteral("   "));
    click(d, QStringLiteral("page-title-submit"));
    EXPECT_TRUE(d->isVisible());
    field->setText(QStringLiteral("  Plans  "));
    click(d, QStringLiteral("page-title-submit"));
    // The task ends with the trimmed title, so the caller has no blanks to remove.
    EXPECT_EQ(test::await(std::move(ask)), std::optional<QString>(QStringLiteral("Plans")));

    struct Case {
        MergeConflict conflict;
        std::optional<QString> name;
        QString starts;
    };
    // The first flag of a conflict is the title and the second the text. Without a name the
    // sentence speaks of someone else.
    const Case cases[] = {
        {{true, false}, QStringLiteral("Ben"), "Ben saved a change to the title of this page after you started editing."},
        {{true, true}, std::nullopt, "Someone else saved a change to the title and the text of this page"},
        {{false, true}, std::nullopt, "Someone else saved a change to the text of this page"},
    };
    for (const Case &c : cases) {
        auto conflict = showConflictDialog(&window, c.conflict, c.name);
        d = openDialog(QStringLiteral("page-conflict"));
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->findChild<QLabel *>(QStringLiteral("page-conflict-body"))->text().startsWith(c.starts));
        // Escape does not dismiss it.
        d->reject();
        EXPECT_TRUE(d->isVisible());
        // After the refused Escape a button is the way out, and the task ends with the choice that
        // belongs to it.
        click(d, QStringLiteral("conflict-use-theirs"));
        EXPECT_EQ(test::await(std::move(conflict)), ConflictChoice::useTheirs);
    }
}

// The measure of a save is the body column of the local database, which changes although the
// outbox is offline.
TEST_F(PageScreensTest, EditingSavesAfterTheDebounceAndAtOnceWithCtrlS) {
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("Hello"));
    WikiPageView *v = view(QStringLiteral("a"));
    v->edit();
    ASSERT_TRUE(v->editing());
    typeInto(v, QStringLiteral(" world"));
    // Typing does not save at once; the state is pending until the delay has run out.
    EXPECT_EQ(v->autosaver()->saveState(), PageSaveState::pending);
    // Ten seconds is the limit of the wait and not the length of the delay.
    test::processUntil([&] { return v->autosaver()->saveState() == PageSaveState::saved; }, std::chrono::seconds(10));
    EXPECT_EQ(org.text(QStringLiteral("SELECT body FROM pages WHERE id = 'a'")), QStringLiteral("Hello world"));
    typeInto(v, QStringLiteral("!"));
    // Ctrl+S in the editor page.
    editor(v).page(QStringLiteral(R"({"vty":"page-editor","type":"save"})"));
    // A limit of one second against ten above, since this save is meant to skip the delay.
    test::processUntil([&] { return v->autosaver()->saveState() == PageSaveState::saved; }, std::chrono::seconds(1));
    EXPECT_EQ(org.text(QStringLiteral("SELECT body FROM pages WHERE id = 'a'")), QStringLiteral("Hello world!"));
    auto done = v->done();
    // Nothing is unsaved at this point, so done() ends the edit without a question; a dialog here
    // would leave the task waiting.
    test::await(std::move(done));
    EXPECT_FALSE(v->editing());
}

// Goes through three ways into the conflict question: opening the page, Done and an explicit save.
// Keep editing leads back to the conflict both times it is chosen; use theirs puts the other text
// into the editor and leaves nothing to save.
TEST_F(PageScreensTest, KeepEditingStaysInConflictAndUseTheirsLeavesNothingUnsaved) {
    overlapped();
    // An editor opening the page starts the resolution by itself, once.
    WikiPageView *v = view(QStringLiteral("a"));
    QDialog *d = openDialog(QStringLiteral("page-conflict"));
    ASSERT_NE(d, nullptr);
    // The test did not call edit(): the stored draft with its overlap opened the editor.
    EXPECT_TRUE(v->editing());
    click(d, QStringLiteral("conflict-keep-editing"));
    test::processUntil([&] { return v->autosaver()->saveState() == PageSaveState::conflict; });
    EXPECT_EQ(v->autosaver()->saveState(), PageSaveState::conflict);
    // The editor's text arriving after the draft did not start a second resolution.
    test::drainEvents();
    // If the question had been asked a second time, another visible dialog of that name would be
    // among the top-level widgets.
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == QStringLiteral("page-conflict") && w->isVisible());
    EXPECT_EQ(v->autosaver()->saveState(), PageSaveState::conflict);
    // Done asks again; "Keep editing" keeps the editor open.
    auto done = v->done();
    d = openDialog(QStringLiteral("page-conflict"));
    ASSERT_NE(d, nullptr);
    click(d, QStringLiteral("conflict-keep-editing"));
    // The task ends although the page is still being edited: done() gives up closing when the user
    // chooses to keep editing.
    test::await(std::move(done));
    EXPECT_TRUE(v->editing());
    auto again = v->saveNow();
    d = openDialog(QStringLiteral("page-conflict"));
    ASSERT_NE(d, nullptr);
    click(d, QStringLiteral("conflict-use-theirs"));
    // Taking the other text counts as saved, since the editor then shows what is already stored.
    EXPECT_EQ(test::await(std::move(again)), PageSaveState::saved);
    EXPECT_EQ(v->editorBody()->content().markdown, QStringLiteral("Line theirs"));
    // The draft's own text is given up with that choice, so neither the view nor the autosaver has
    // work left.
    EXPECT_FALSE(v->hasUnsavedEdits());
    EXPECT_FALSE(v->autosaver()->busyOrUnsaved());
}

TEST_F(PageScreensTest, AnInvalidDraftReopensAndSavesAfterTheDebounce) {
    const PageSummary s = summary(QStringLiteral("a"), 0);
    storeLocally(s, QStringLiteral("Base"));
    // The draft is given with its base page, the edited title and text, and the reason it needs
    // attention, as a refused edit would be kept.
    box().read(pageDraftsProvider)->put(QStringLiteral("a"),
                                        PageDraft{WikiPage{s, PageContent{QStringLiteral("Base")}},
                                                  PageEdit{QStringLiteral("Fixed title"), QStringLiteral("Base and more")},
                                                  PageAttention::invalid});
    // Waits until the draft is in the database as well; the provider takes it first.
    test::processUntil([&] { return org.text(QStringLiteral("SELECT title FROM page_drafts")) == "Fixed title"; });
    WikiPageView *v = view(QStringLiteral("a"));
    EXPECT_NE(v->findChild<QWidget *>(QStringLiteral("page-attention")), nullptr);
    v->edit();
    // The editor starts from the draft's title and not from the stored Page a.
    EXPECT_EQ(v->titleField()->text(), QStringLiteral("Fixed title"));
    // Nothing was typed after edit(). The draft differs from its base, and that alone starts the
    // delayed save.
    EXPECT_EQ(v->autosaver()->saveState(), PageSaveState::pending);
    test::processUntil([&] { return v->autosaver()->saveState() == PageSaveState::saved; }, std::chrono::seconds(10));
    EXPECT_EQ(org.text(QStringLiteral("SELECT title FROM pages WHERE id = 'a'")), QStringLiteral("Fixed title"));
}

TEST_F(PageScreensTest, ClosingWithTheTitleEmptiedKeepsTheEditAsADraftToFix) {
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("Body"));
    WikiPageView *v = view(QStringLiteral("a"));
    v->edit();
    // A page needs a title, so the edit cannot end in an ordinary save once this is empty.
    v->titleField()->setText(QString());
    editor(v).typeText(QStringLiteral("Body with edits"));
    // Deleting the view plays closing the page while its text is still waiting to be saved.
    delete v;
    test::processUntil([&] { return box().read(pageDraftsProvider)->state().contains(QStringLiteral("a")); });
    const PageDraft d = box().read(pageDraftsProvider)->state().value(QStringLiteral("a"));
    // The reason is kept with the draft, so the page can say later why the edit was not saved.
    EXPECT_EQ(d.attention, std::optional<PageAttention>(PageAttention::invalid));
    EXPECT_EQ(d.edit.body, QStringLiteral("Body with edits"));
    // The provider and the database are waited for separately, as the row is written some turns
    // after the draft appears in memory.
    test::processUntil([&] { return org.text(QStringLiteral("SELECT attention_reason FROM page_drafts")) == "invalid"; });
    EXPECT_EQ(org.text(QStringLiteral("SELECT body FROM page_drafts")), QStringLiteral("Body with edits"));
}

TEST_F(PageScreensTest, ClosingOfflineQueuesTheLastEditOnTheDevice) {
    // Saves are local first: offline, the closed view's last edit is queued like any other, so
    // nothing needs opening again (no draft needing attention).
    offline = true;
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("Body"));
    WikiPageView *v = view(QStringLiteral("a"));
    v->edit();
    editor(v).typeText(QStringLiteral("Body typed offline"));
    delete v;
    // The row in pages itself gets the new text, so the edit was saved the ordinary way and not
    // put aside as a draft to fix.
    ASSERT_TRUE(test::processUntil(
        [&] { return org.text(QStringLiteral("SELECT body FROM pages WHERE id = 'a'")) == "Body typed offline"; }));
    test::drainEvents();
    // value() gives a default draft when there is none for the page, so the check holds with and
    // without an entry.
    EXPECT_FALSE(box().read(pageDraftsProvider)->state().value(QStringLiteral("a")).attention.has_value());
}

TEST_F(PageScreensTest, AMergedSaveShowsTheMergedBodyWhenNothingWasTypedSince) {
    // Mine renamed the page, theirs changed the text: the store keeps both.
    PageSummary theirs = summary(QStringLiteral("a"), 0);
    // The row is at version 2 while the draft below was made from version 1, so the two have to be
    // merged.
    theirs.version = 2;
    storeLocally(theirs, QStringLiteral("one, theirs"));
    // Field by field: the title is Page a in base and row but Page a, mine in the draft, so the
    // draft's is kept. The text is one in base and draft but one, theirs in the row, so the row's
    // is kept. No field changed on both sides, and no question is asked.
    org.exec(QStringLiteral("INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, "
                            "title, body, needs_attention, attention_reason, updated_at) VALUES ('a', ?, 1, "
                            "'Page a', 'one', 'Page a, mine', 'one', 1, 'overlap', 1)"),
             {test::kGeneralId});
    // The editor opens on the draft by itself and saves it; the merged text replaces the body.
    WikiPageView *v = view(QStringLiteral("a"));
    test::processUntil([&] { return v->editing() && v->editorBody()->content().markdown == QStringLiteral("one, theirs"); });
    ASSERT_TRUE(v->editing());
    EXPECT_EQ(v->editorBody()->content().markdown, QStringLiteral("one, theirs"));
    EXPECT_EQ(v->titleField()->text(), QStringLiteral("Page a, mine"));
    test::processUntil([&] { return v->autosaver()->saveState() == PageSaveState::saved; });
    // The merged title and text are what is stored, so the editor holds nothing beyond them.
    EXPECT_FALSE(v->hasUnsavedEdits());
}

TEST_F(PageScreensTest, AQuitInConflictKeepsTheEditAsADraft) {
    overlapped();
    WikiPageView *v = view(QStringLiteral("a"));
    QDialog *d = openDialog(QStringLiteral("page-conflict"));
    ASSERT_NE(d, nullptr);
    // Leaves an open editor with an edit that cannot be saved, which is the state the quit then
    // meets.
    click(d, QStringLiteral("conflict-keep-editing"));
    test::processUntil([&] { return v->autosaver()->saveState() == PageSaveState::conflict; });
    editor(v).typeText(QStringLiteral("Line mine, more"));
    // The guard is available while a page is being edited, and lets a quit reach the edit without
    // knowing the view.
    const std::optional<PageEditGuard> guard = box().read(pageEditGuardProvider)->state();
    ASSERT_TRUE(guard.has_value());
    // The flush does not claim a save: it reports the conflict. The words typed last still go to
    // the draft row, with overlap as the reason.
    EXPECT_EQ(test::await(guard->flushForQuit()), PageSaveState::conflict);
    test::processUntil([&] { return org.text(QStringLiteral("SELECT body FROM page_drafts")) == "Line mine, more"; });
    EXPECT_EQ(org.text(QStringLiteral("SELECT body FROM page_drafts")), QStringLiteral("Line mine, more"));
    EXPECT_EQ(org.text(QStringLiteral("SELECT attention_reason FROM page_drafts")), QStringLiteral("overlap"));
}

TEST_F(PageScreensTest, AnExitKeepsTheEditOnTheDeviceWhileItsSaveNeverAnswers) {
    // The save in flight waits on the overlap's question, which no one answers: the exit's limit
    // passes with the save still running, and the typed words are on the device all the same.
    overlapped();
    WikiPageView *v = view(QStringLiteral("a"));
    ASSERT_NE(openDialog(QStringLiteral("page-conflict")), nullptr);
    // Typed after the save had started, so these words are not part of the text that the waiting
    // save carries.
    editor(v).typeText(QStringLiteral("Line mine, typed at the exit"));
    const std::shared_ptr<UnsavedEdits> edits = box().read(unsavedEditsProvider);
    // The result counts the edits kept, here one. The second argument limits how long the call
    // waits for the save.
    EXPECT_EQ(test::await(edits->keepAll(UnsavedExit::sessionEnded, std::chrono::milliseconds(300))), 1);
    // The draft is in the provider by the time keepAll() returns; the database row follows some
    // turns later and is waited for.
    EXPECT_EQ(box().read(pageDraftsProvider)->state().value(QStringLiteral("a")).edit.body,
              QStringLiteral("Line mine, typed at the exit"));
    ASSERT_TRUE(test::processUntil(
        [&] { return org.text(QStringLiteral("SELECT body FROM page_drafts")) == "Line mine, typed at the exit"; }));
}

TEST_F(PageScreensTest, APageDeletedWhileEditedOffersSaveAsNew) {
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("Body"));
    WikiPageView *v = view(QStringLiteral("a"));
    v->edit();
    editor(v).typeText(QStringLiteral("Body, kept"));
    // The banner is part of the editor from the start and hidden, so the test can take hold of it
    // now and watch it appear.
    auto *banner = v->findChild<QLabel *>(QStringLiteral("page-deleted-banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    // Removes the row from under the open editor, as a deletion made elsewhere would.
    test::await(local_db::deleteRows(*org.db, QStringLiteral("pages"), QStringList{QStringLiteral("a")}));
    test::processUntil([&] { return banner->isVisible(); });
    EXPECT_TRUE(banner->isVisible());
    // There is no page left to save to, so this save asks whether to make a new one, and its task
    // stays open until the dialog is answered.
    auto save = v->saveNow();
    QDialog *d = openDialog(QStringLiteral("page-save-as-new-dialog"));
    ASSERT_NE(d, nullptr);
    // Not dismissed by Escape.
    d->reject();
    EXPECT_TRUE(d->isVisible());
    // Saves go on while it is open: they do not ask again.
    editor(v).typeText(QStringLiteral("Body, kept again"));
    auto again = v->saveNow();
    // Ends while the first dialog is still open, so this save neither waits for that answer nor
    // asks a question of its own.
    test::await(std::move(again));
    int asking = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        asking += w->isVisible() && w->objectName() == QStringLiteral("page-save-as-new-dialog") ? 1 : 0;
    }
    EXPECT_EQ(asking, 1);
    click(d, QStringLiteral("save-as-new"));
    test::await(std::move(save));
    test::processUntil([&] { return !went.isEmpty(); });
    // new-1 is the id QuietPages gives to the first page it creates. Together with creates == 1 it
    // shows that two saves made one page, and that the user is taken to it.
    EXPECT_EQ(went, QStringList{QStringLiteral("/pages/new-1")});
    EXPECT_EQ(scripted->creates, 1);
    EXPECT_FALSE(v->editing());
}

TEST_F(PageScreensTest, AReaderSeesTheOverlapNoticeWithoutChooseAVersion) {
    // The draft is the one that opens the editor by itself for a member in the tests above. A
    // guest cannot write, so here it must not.
    readOnlyChannels = {test::kGeneralId};
    overlapped();
    WikiPageView *v = view(QStringLiteral("a"));
    test::processUntil([&] { return v->findChild<QWidget *>(QStringLiteral("page-attention")) != nullptr; });
    // Gives an editor time to open by mistake before its absence is checked.
    test::drainEvents();
    v->settle();
    EXPECT_FALSE(v->editing());
    ASSERT_NE(v->findChild<QWidget *>(QStringLiteral("page-attention")), nullptr);
    // Choosing a version would be a write and is not offered, while copying the own text out
    // remains possible.
    EXPECT_EQ(v->findChild<QWidget *>(QStringLiteral("attention-resolve")), nullptr);
    EXPECT_NE(v->findChild<QWidget *>(QStringLiteral("attention-copy")), nullptr);
    EXPECT_EQ(v->findChild<QLabel *>(QStringLiteral("page-meta"))->text().endsWith(QStringLiteral("Read only")), true);
}

TEST_F(PageScreensTest, ThePagesButtonOfANarrowDocsTabOpensTheFilteredPagesScreen) {
    storeLocally(summary(QStringLiteral("a"), 0));
    box();
    // Below 640 pixels the docs view shows the tree alone, and this is the layout whose button is
    // tried.
    window.resize(500, 600);
    auto *docs = new ChannelDocsView(box(), test::kGeneralId, std::nullopt, false, recorder(), &window);
    window.layout()->addWidget(docs);
    window.show();
    test::processUntil([&] { return docs->findChild<QToolButton *>(QStringLiteral("channel-pages")) != nullptr; });
    docs->findChild<QToolButton *>(QStringLiteral("channel-pages"))->click();
    test::processUntil([&] { return !went.isEmpty(); });
    // The location names no channel; the channel travels in the shared filter, which is checked
    // next.
    EXPECT_EQ(went, QStringList{QStringLiteral("/pages")});
    EXPECT_EQ(box().read(pageChannelFilterProvider)->state(), std::optional<QString>(test::kGeneralId));
}

// The Docs tab's route is made anew for each page opened; a page opened from its tree with the
// keys leaves them on the new tree, on the page's row, and one opened by a click elsewhere does
// not take them.
TEST_F(PageScreensTest, APageOpenedFromTheTreeWithTheKeysLeavesTheKeysOnItsRow) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("b"), 1));
    box();
    window.resize(1100, 600);
    auto *elsewhere = new QLineEdit(&window);
    window.layout()->addWidget(elsewhere);
    QPointer<ChannelDocsView> docs;
    // Declared first and assigned afterwards, because the callback created inside it has to call
    // it again.
    std::function<void(std::optional<QString>)> show;
    show = [&](std::optional<QString> pageId) {
        // The old view goes before the new one is made, as when one route replaces another. The
        // focus therefore cannot simply stay on a widget.
        delete docs.data();
        docs = new ChannelDocsView(box(), test::kGeneralId, pageId, false, [&](QString location) {
            went.push_back(location);
            // The last part of the path is the page id: a location that ends in /docs/b gives b.
            const QString id = location.section(QLatin1Char('/'), -1);
            // Waits a turn, because the location arrives from inside the view that show() is about
            // to delete.
            QTimer::singleShot(0, &window, [&show, id] { show(id); });
        }, &window);
        window.layout()->addWidget(docs);
        docs->show();
    };
    show(std::nullopt);
    window.show();
    window.activateWindow();
    // Qt gives the keys to widgets of the active window, so the focus checks below depend on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto rowOf = [&](const QString &id) {
        // Goes through docs on each call, as the pane and its model are replaced together with the
        // view.
        return docs->pane()->model()->index(docs->pane()->model()->rowOf(QStringLiteral("page-row-") + id), 0);
    };
    ASSERT_TRUE(test::processUntil([&] { return docs && docs->pane() && rowOf(QStringLiteral("b")).isValid(); }));
    docs->pane()->tree()->setFocus();
    docs->pane()->tree()->setCurrentIndex(rowOf(QStringLiteral("b")));
    QTest::keyClick(docs->pane()->tree(), Qt::Key_Return);
    ASSERT_TRUE(test::processUntil([&] { return docs && docs->shownPageId() == QStringLiteral("b"); }));
    // The focus has to land on a tree that did not exist when Return was pressed, with b as its
    // current row again.
    EXPECT_TRUE(test::processUntil([&] { return docs->pane()->tree()->hasFocus(); }));
    EXPECT_EQ(docs->pane()->tree()->currentIndex(), rowOf(QStringLiteral("b")));

    // Opened while the keys are elsewhere: they stay there.
    elsewhere->setFocus();
    // Opens the page through the pane while the line edit has the keys, so the new tree has no
    // claim to them.
    docs->pane()->openPage(QStringLiteral("a"));
    ASSERT_TRUE(test::processUntil([&] { return docs && docs->shownPageId() == QStringLiteral("a"); }));
    test::drainEvents();
    EXPECT_TRUE(elsewhere->hasFocus());
    // The view's callback refers to locals of this test, so the view is deleted while they still
    // exist.
    delete docs.data();
}

// A page being edited in the Docs tab stays open, the same editor with its text and the keys, as
// the window narrows to the tree-or-page width and widens back: the home page shown by default as
// well as one opened on its own route.
TEST_F(PageScreensTest, APageBeingEditedStaysOpenWithItsKeysAcrossWidths) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("b"), 1));
    box();
    // Each case edits a page of its own: the one before leaves its edit queued.
    for (const auto &[route, shown] : {std::pair{std::optional<QString>(), QStringLiteral("a")},
                                       std::pair{std::optional(QStringLiteral("b")), QStringLiteral("b")}}) {
        SCOPED_TRACE(route.value_or(QStringLiteral("the home page")).toStdString());
        window.resize(1100, 600);
        auto *docs = new ChannelDocsView(box(), test::kGeneralId, route, false, recorder(), &window);
        window.layout()->addWidget(docs);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // With an empty route this waits for the home page, which is a, the first page of the
        // channel.
        ASSERT_TRUE(test::processUntil([&] { return docs->page() && docs->page()->pageId() == shown; }));
        ASSERT_TRUE(test::processUntil([&] { return box().read(wikiPageProvider(shown))->state().value.has_value(); }));
        test::drainEvents();
        // The same object is followed from here on. A page that was deleted and built anew at some
        // width would leave this pointer null.
        QPointer<WikiPageView> page = docs->page();
        ASSERT_TRUE(page);
        page->settle();
        page->edit();
        typeInto(page, QStringLiteral(" and more"));
        // Title, text and focus now differ from what a freshly opened page would have, so losing
        // the editor at any step would show.
        page->titleField()->setText(QStringLiteral("Handbook typed"));
        page->titleField()->setFocus();
        ASSERT_TRUE(test::processUntil([&] { return page->titleField()->hasFocus(); }));
        // Counts editors closed by a change of width. The value is compared before and after,
        // since earlier tests may have left it above zero.
        const int closed = editorsClosedByWidth();
        // The window starts at 1100 and the limit is 640, so each of the four steps crosses it.
        for (int width : {500, 1100, 500, 1100}) {
            window.resize(width, 600);
            test::drainEvents();
            // Beside the tree when wide, alone when narrow.
            const bool split = width == 1100;
            // These must hold together: the same page object in the view, the tree present just
            // when wide, and the title field with the keys. Layout and focus may take some turns
            // to settle, hence the wait.
            ASSERT_TRUE(test::processUntil([&] {
                return page && docs->page() == page.data() && (docs->pane() != nullptr) == split && page->isVisible() &&
                       page->titleField() && page->titleField()->hasFocus();
            })) << "at " << width << " px the editor is " << (page ? (page->editing() ? "open" : "closed") : "gone")
                << ", the tree " << (docs->pane() ? "shown" : "not shown");
            EXPECT_TRUE(page->editing());
            EXPECT_EQ(page->titleField()->text(), QStringLiteral("Handbook typed"));
            EXPECT_TRUE(editor(page).text.endsWith(QStringLiteral(" and more")));
        }
        EXPECT_EQ(editorsClosedByWidth(), closed);
        // Closes the view before the next case adds its own to the same window.
        delete docs;
        test::drainEvents();
    }
}

TEST_F(PageScreensTest, WithoutLinksAnEditorIsOfferedLinkItemAndAReaderNothing) {
    box();
    struct Case {
        bool canEdit;
        bool offline;
        bool shown;
        bool enabled;
    };
    // Two users and a page without links: an editor gets the button that links an item, a reader
    // sees nothing of the widget. In both cases the count stays hidden, as there is nothing to
    // count.
    for (const Case &c : {Case{true, false, true, true}, Case{false, false, false, false}}) {
        std::vector<ProviderOverride> o;
        o.push_back(work::workItemRepositoryProvider.overrideWithValue(work::LocalWorkItemRepository::noWorkItems()));
        o.push_back(connectivityProvider.overrideWithValue(c.offline ? ConnectivityState::offline
                                                                     : ConnectivityState::online));
        // A container apart from box(), with just the overrides this button is tested with.
        ProviderContainer links(std::move(o));
        auto *button = new PageLinkedItemsButton(links, QStringLiteral("a"), c.canEdit, recorder(), &window);
        window.layout()->addWidget(button);
        window.show();
        test::drainEvents();
        EXPECT_EQ(button->isVisible(), c.shown) << c.canEdit;
        auto *link = button->findChild<QToolButton *>(QStringLiteral("page-link-item"));
        ASSERT_NE(link, nullptr);
        // isVisibleTo() tells whether the button would be seen with the window shown, so a hidden
        // parent counts as hidden.
        EXPECT_EQ(link->isVisibleTo(&window) && link->isEnabled(), c.enabled) << c.canEdit;
        EXPECT_FALSE(button->findChild<QToolButton *>(QStringLiteral("page-linked-items-button"))->isVisibleTo(&window));
        // The button was built on the container of this round and has to go before it.
        delete button;
    }
}

// Answers every held reference from a table, as the organisation's lookup would once resolved.
class TableLookup final : public work::WorkRefLookup {
public:
    // The base gets null; the three methods overridden here answer from the two maps and do not
    // call it.
    TableLookup() : work::WorkRefLookup(nullptr) {}
    // The holder's address is the key, so holding again replaces the earlier references of the
    // same widget.
    void hold(const void *holder, const QList<work::WorkRef> &refs) override { held[holder] = refs; }
    void release(const void *holder) override { held.erase(holder); }
    std::optional<work::WorkRefTarget> target(const QString &key) const override {
        // A key that is not in the table gives no target, which the list shows as No access.
        const auto it = targets.find(key);
        return it == targets.end() ? std::nullopt : std::optional<work::WorkRefTarget>(it->second);
    }
    std::map<QString, work::WorkRefTarget> targets;
    std::map<const void *, QList<work::WorkRef>> held;
};

TEST_F(PageScreensTest, LinkedItemsReadTheirAccessAndOnlyAnOnlineEditorUnlinks) {
    box();
    // Four links to page a, one for each kind of row: an item the user can open, a deleted one,
    // one in a channel that can be joined, and one that the lookup below has no entry for.
    org.exec(QStringLiteral("INSERT INTO work_item_pages (id, work_item_id, page_id, created_at) VALUES "
                            "('l1', 'live', 'a', 1), ('l2', 'gone', 'a', 2), ('l3', 'peeked', 'a', 3), "
                            "('l4', 'hidden', 'a', 4)"));
    auto lookup = std::make_shared<TableLookup>();
    // The prefix ENG and the number form the key that is shown, so number 2 reads ENG-2; the id is
    // what the links refer to.
    auto targetOf = [](const QString &id, qint64 number, work::WorkRefAccess access) {
        work::WorkRefTarget t;
        t.ref = work::WorkRef{QStringLiteral("ENG"), number, id};
        t.access = access;
        return t;
    };
    lookup->targets[QStringLiteral("live")] = targetOf(QStringLiteral("live"), 1, work::WorkRefAccess::live);
    lookup->targets[QStringLiteral("live")].item = work::WorkItemSummary{};
    lookup->targets[QStringLiteral("live")].item->title = QStringLiteral("Ship the beta");
    lookup->targets[QStringLiteral("gone")] = targetOf(QStringLiteral("gone"), 2, work::WorkRefAccess::deleted);
    // This target carries no item but a peek, from which the row takes its title and the name of
    // the channel.
    lookup->targets[QStringLiteral("peeked")] =
        targetOf(QStringLiteral("peeked"), 3, work::WorkRefAccess::joinable)
            .withPeek(work::WorkRefPeek{QStringLiteral("ENG-3"), QStringLiteral("ENG-3"), QStringLiteral("Secret plan"),
                                        QStringLiteral("c9"), QStringLiteral("design")});
    // Captured by reference in the override below, so changing it and then invalidating the
    // provider switches a living container between online and offline.
    bool linksOffline = false;
    auto linksBox = [&] {
        std::vector<ProviderOverride> o;
        o.push_back(work::workItemRepositoryProvider.overrideWithValue(std::shared_ptr<work::WorkItemRepository>(
            std::make_shared<work::LocalWorkItemRepository>(work::WorkRepositoryDeps{org.db}))));
        o.push_back(work::workRefLookupProvider.overrideWithValue(std::shared_ptr<work::WorkRefLookup>(lookup)));
        o.push_back(connectivityProvider.overrideWith([&linksOffline](Ref &) {
            return linksOffline ? ConnectivityState::offline : ConnectivityState::online;
        }));
        return std::make_unique<ProviderContainer>(std::move(o));
    };
    const auto texts = [](QMenu *menu) {
        QStringList out;
        for (auto *b : menu->findChildren<QToolButton *>())
            if (b->objectName().startsWith(QStringLiteral("page-linked-item-"))) out << b->toolTip();
        return out;
    };
    const auto unlinks = [](QMenu *menu) {
        int n = 0;
        // startsWith() gives a bool that counts as 0 or 1.
        for (auto *b : menu->findChildren<QToolButton *>()) n += b->objectName().startsWith(QStringLiteral("page-unlink-"));
        return n;
    };
    // The return type is written out because the body returns a QAction pointer in one place and
    // nullptr in another, from which no single type can be deduced.
    const auto linkEntry = [](QMenu *menu) -> QAction * {
        for (QAction *a : menu->actions())
            if (a->objectName() == QStringLiteral("page-link-item")) return a;
        return nullptr;
    };
    {
        // A reader sees the count and the rows, no unlink and no link row.
        auto links = linksBox();
        auto *button = new PageLinkedItemsButton(*links, QStringLiteral("a"), false, recorder(), &window);
        window.layout()->addWidget(button);
        window.show();
        // The links are read from the database after construction, so the count is complete some
        // turns later.
        ASSERT_TRUE(test::processUntil([&] { return button->refs().size() == 4; }));
        // References are held for the four links, the one without an answer included: what may be
        // shown is left to the lookup.
        EXPECT_EQ(lookup->held[button].size(), 4);
        EXPECT_EQ(button->findChild<QToolButton *>(QStringLiteral("page-linked-items-button"))->text(),
                  QStringLiteral("4 linked items"));
        std::unique_ptr<QMenu> menu(button->buildList());
        // A left-to-right isolate and its end. They keep a key such as ENG-1 in order inside a
        // line that runs the other way.
        const QString lri = QString(QChar(0x2066)), pdi = QString(QChar(0x2069));
        // In turn: the key and title of the open item, the key and Deleted, the key with title and
        // channel for the joinable one, and no key at all where the lookup had no answer.
        EXPECT_EQ(texts(menu.get()), (QStringList{lri + "ENG-1" + pdi + "  " + isolatedName(QStringLiteral("Ship the beta")),
                                                  lri + "ENG-2" + pdi + "  Deleted",
                                                  lri + "ENG-3" + pdi + "  " + isolatedName(QStringLiteral("Secret plan")) +
                                                      "  in #" + isolatedName(QStringLiteral("design")),
                                                  "No access"}));
        EXPECT_TRUE(menu->findChild<QToolButton *>(QStringLiteral("page-linked-item-gone"))->font().strikeOut());
        EXPECT_EQ(unlinks(menu.get()), 0);
        EXPECT_EQ(linkEntry(menu.get()), nullptr);
        menu.reset();
        // The list as it shows, in both themes.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        for (const bool dark : {false, true}) {
            AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
            // Built after the theme is applied, so the picture shows this theme.
            std::unique_ptr<QMenu> shown(button->buildList());
            shown->adjustSize();
            shown->show();
            test::drainEvents();
            EXPECT_TRUE(shown->grab().save(
                QStringLiteral("%1/pages_linked_items_%2.png").arg(dir, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        AppTheme::applyTo(&window, AppTheme::light());
        delete button;
        // Destroying the button released its references. The address serves as a map key here and
        // is not followed.
        EXPECT_EQ(lookup->held.count(button), 0u);
    }
    {
        // An editor online unlinks every row and links more; offline, the open list drops both at once.
        auto links = linksBox();
        auto *button = new PageLinkedItemsButton(*links, QStringLiteral("a"), true, recorder(), &window);
        window.layout()->addWidget(button);
        ASSERT_TRUE(test::processUntil([&] { return button->refs().size() == 4; }));
        // This one list stays open through the change to offline, to see that it changes in place.
        QPointer<QMenu> menu = button->buildList();
        EXPECT_EQ(unlinks(menu), 4);
        ASSERT_NE(linkEntry(menu), nullptr);
        EXPECT_TRUE(linkEntry(menu)->isEnabled());
        // The flag alone changes nothing; invalidating makes the provider read it again and tell
        // its listeners.
        linksOffline = true;
        links->invalidate(connectivityProvider);
        ASSERT_TRUE(test::processUntil([&] { return unlinks(menu) == 0; }));
        EXPECT_FALSE(linkEntry(menu)->isEnabled());
        // The rows stay readable offline; just the ways to change the links go.
        EXPECT_EQ(texts(menu).size(), 4);
        delete menu.data();
        delete button;
        // Back online, as the next block builds its container around the same flag.
        linksOffline = false;
    }
    {
        // A narrow window opens the list as a sheet along its bottom: the count as its heading,
        // titles on up to two lines; offline, the unlink buttons go and the link row is disabled.
        lookup->targets[QStringLiteral("live")].item->title =
            QStringLiteral("Ship the beta to every tester in the three regions once the crash fixes are in and the "
                           "release notes are written, reviewed and translated");
        auto links = linksBox();
        // At 500 pixels the button opens a sheet in place of the menu; the end of this block
        // widens the window and gets the menu back.
        window.resize(500, 700);
        auto *button = new PageLinkedItemsButton(*links, QStringLiteral("a"), true, recorder(), &window);
        window.layout()->addWidget(button);
        window.show();
        ASSERT_TRUE(test::processUntil([&] { return button->refs().size() == 4; }));
        button->findChild<QToolButton *>(QStringLiteral("page-linked-items-button"))->click();
        ASSERT_TRUE(test::processUntil([&] { return button->openSheet() && button->openSheet()->isVisible(); }));
        QPointer<QDialog> sheet = button->openSheet();
        // The two ways to show the list exclude each other: with the sheet open there is no popup.
        EXPECT_EQ(button->openList(), nullptr);
        EXPECT_EQ(sheet->objectName(), QStringLiteral("page-linked-items-sheet"));
        EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("page-linked-items-sheet-header"))->text(),
                  QStringLiteral("4 linked items"));
        EXPECT_NE(sheet->findChild<QWidget *>(QStringLiteral("page-linked-items-list")), nullptr);
        // The sheet may take seven tenths of the window, which is 490 of 700 pixels.
        EXPECT_LE(sheet->height(), window.height() * 7 / 10);
        const QString live = sheet->findChild<QToolButton *>(QStringLiteral("page-linked-item-live"))->text();
        // One line break makes two lines. The title set above is too long for them and has to be
        // cut.
        EXPECT_EQ(live.count(QLatin1Char('\n')), 1) << live.toStdString();
        // Cut inside the title's isolate, which still closes after the ellipsis.
        EXPECT_TRUE(live.endsWith(QString(QChar(0x2026)) + QChar(0x2069))) << live.toStdString();
        const auto sheetUnlinks = [&] {
            int n = 0;
            for (auto *b : sheet->findChildren<QToolButton *>()) n += b->objectName().startsWith(QStringLiteral("page-unlink-"));
            return n;
        };
        const auto sheetLink = [&] { return sheet->findChild<QToolButton *>(QStringLiteral("page-link-item")); };
        EXPECT_EQ(sheetUnlinks(), 4);
        ASSERT_NE(sheetLink(), nullptr);
        EXPECT_TRUE(sheetLink()->isEnabled());
        // The sheet as it opens in either theme (it takes the page's theme when built).
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        for (const bool dark : {false, true}) {
            AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
            // A sheet of its own for the picture, built after the theme is set and deleted at the
            // end of the round; it is not the one the button has open.
            std::unique_ptr<QDialog> shown(button->buildSheet());
            shown->resize(500, 300);
            shown->show();
            test::drainEvents();
            EXPECT_TRUE(shown->grab().save(QStringLiteral("%1/pages_linked_items_sheet_%2.png")
                                               .arg(dir, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        AppTheme::applyTo(&window, AppTheme::light());
        // Opened through the button once more, and the pointer is fetched again afterwards, since
        // the sheet may be a new one.
        button->findChild<QToolButton *>(QStringLiteral("page-linked-items-button"))->click();
        ASSERT_TRUE(test::processUntil([&] { return button->openSheet() && button->openSheet()->isVisible(); }));
        sheet = button->openSheet();
        linksOffline = true;
        links->invalidate(connectivityProvider);
        ASSERT_TRUE(test::processUntil([&] { return sheetUnlinks() == 0; }));
        ASSERT_NE(sheetLink(), nullptr);
        EXPECT_FALSE(sheetLink()->isEnabled());
        // Closed and drained before the window widens, so the next click starts with no sheet
        // open.
        sheet->close();
        test::drainEvents();
        // A wide window keeps the popup menu.
        linksOffline = false;
        // Invalidated again so that the button sees the connection return before the menu is
        // opened.
        links->invalidate(connectivityProvider);
        window.resize(1000, 700);
        test::drainEvents();
        button->findChild<QToolButton *>(QStringLiteral("page-linked-items-button"))->click();
        ASSERT_TRUE(test::processUntil([&] { return button->openList() && button->openList()->isVisible(); }));
        button->openList()->close();
        test::drainEvents();
        delete button;
    }
}

// A coroutine that takes its arguments by value, so they live in its own frame. It notes the text
// asked for and finds nothing for zz. Otherwise it gives hits 1 to 40, of which 8, 16, 24, 32 and
// 40 are initiatives and the other 35 are items.
QCoro::Task<QList<work::WorkSearchHit>> fortyHits(std::shared_ptr<QStringList> asked, QString text) {
    asked->append(text);
    QList<work::WorkSearchHit> hits;
    if (text == QStringLiteral("zz")) co_return hits;
    for (int i = 1; i <= 40; ++i) {
        work::WorkSearchHit hit;
        hit.id = QStringLiteral("item-%1").arg(i);
        hit.kind = i % 8 == 0 ? work::WorkRefKind::initiative : work::WorkRefKind::item;
        hit.key = QStringLiteral("ENG");
        hit.number = i;
        hit.title = QStringLiteral("Item %1").arg(i);
        hits.append(hit);
    }
    co_return hits;
}

TEST_F(PageScreensTest, TheItemSearchListsAtMostThirtyUnlinkedItemsOneSearchAfterTyping) {
    auto asked = std::make_shared<QStringList>();
    work::WorkSearchDeps deps;
    deps.orgId = test::kOrgId;
    deps.terms = [](const QString &t) { return t.split(QLatin1Char(' '), Qt::SkipEmptyParts); };
    // The shared list records each text that is searched for. With offline answering true, the
    // hits come from this function and no server is involved.
    deps.deviceHits = [asked](QString text) { return fortyHits(asked, std::move(text)); };
    deps.offline = [] { return true; };
    std::vector<ProviderOverride> o;
    o.push_back(work::workSearchRepositoryProvider.overrideWithValue(std::make_shared<work::LocalWorkSearchRepository>(deps)));
    ProviderContainer search(std::move(o));
    window.show();
    // The two ids play items already linked to the page, which the dialog has to leave out.
    WorkItemSearchDialog dialog(search, {QStringLiteral("item-1"), QStringLiteral("item-2")}, &window);
    dialog.show();
    auto *empty = dialog.findChild<QLabel *>(QStringLiteral("page-link-item-empty"));
    const auto shownIds = [&] {
        QStringList ids;
        // The id of a hit is kept in the list item's user role, apart from the text that is shown.
        for (int i = 0; i < dialog.hits()->count(); ++i) ids << dialog.hits()->item(i)->data(Qt::UserRole).toString();
        return ids;
    };
    // Two characters within the debounce: one search, 250 ms after the last.
    dialog.field()->setText(QStringLiteral("E"));
    dialog.field()->setText(QStringLiteral("EN"));
    // Still empty after the second change, so setting the first letter did not search on the spot.
    EXPECT_TRUE(asked->isEmpty());
    ASSERT_TRUE(test::processUntil([&] { return dialog.hits()->count() > 0; }));
    EXPECT_EQ(*asked, QStringList{QStringLiteral("EN")});
    const QStringList ids = shownIds();
    // Of the 40 hits, 5 are initiatives and 2 are already linked, which leaves 33 items for the
    // limit to cut. The first one left is item-3.
    EXPECT_EQ(ids.size(), WorkItemSearchDialog::kMaxHits);
    EXPECT_FALSE(ids.contains(QStringLiteral("item-1")) || ids.contains(QStringLiteral("item-2")));
    EXPECT_FALSE(ids.contains(QStringLiteral("item-8")));  // an initiative
    EXPECT_EQ(ids.first(), QStringLiteral("item-3"));
    // Enter runs at once; nothing found says so; a cleared field shows nothing at all.
    dialog.field()->setText(QStringLiteral("zz"));
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    ASSERT_TRUE(test::processUntil([&] { return empty->isVisibleTo(&dialog); }));
    // EN and zz make two searches so far, and zz was asked for without waiting for the delay.
    EXPECT_EQ(asked->size(), 2);
    EXPECT_EQ(empty->text(), QStringLiteral("No matching items"));
    dialog.field()->clear();
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_FALSE(empty->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.hits()->count(), 0);
    // The cleared field has added no search, even with Return pressed on it.
    EXPECT_EQ(asked->size(), 2);
    // A hit closes the dialog with its id.
    dialog.field()->setText(QStringLiteral("EN"));
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    ASSERT_TRUE(test::processUntil([&] { return dialog.hits()->count() > 0; }));
    // The signal is raised directly, which does for a click on the first hit without having to
    // find its position.
    Q_EMIT dialog.hits()->itemClicked(dialog.hits()->item(0));
    EXPECT_EQ(dialog.chosen(), std::optional<QString>(QStringLiteral("item-3")));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(PageScreensTest, ImagesUploadOneAfterAnotherAndCancelInsertsNothing) {
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("Text"));
    WikiPageView *v = view(QStringLiteral("a"));
    v->edit();
    // Waits until the editor page holds its text, to which the images are then added.
    editor(v);
    // Three at once: each uploads as a page image and is inserted in turn.
    v->imageFile(QStringLiteral("one.png"), QStringLiteral("image/png"), pngBytes(Qt::red));
    v->imageFile(QStringLiteral("two.png"), QStringLiteral("image/png"), pngBytes(Qt::green));
    v->imageFile(QStringLiteral("three.png"), QStringLiteral("image/png"), pngBytes(Qt::blue));
    // Waits for the third insertion. The ids file-1 to file-3 then match the order in which the
    // files were given, so no upload overtook another.
    test::processUntil([&] { return v->editorBody()->content().markdown.count(QStringLiteral("](file:")) == 3; });
    EXPECT_EQ(v->editorBody()->content().markdown, QStringLiteral("Text![one.png](file:file-1)![two.png](file:file-2)"
                                                         "![three.png](file:file-3)"));
    EXPECT_EQ(uploads->pageImages, 3);
    // Each shows at once from its own bytes.
    const QStringList previews = editor(v).previews;
    ASSERT_EQ(previews.size(), 3);
    for (const QString &p : previews) EXPECT_TRUE(p.startsWith(QStringLiteral("data:image/png;base64,"))) << p.left(40).toStdString();
    // With the last image inserted there is nothing left to report, and the strip goes by itself.
    EXPECT_FALSE(v->uploadStrip()->isVisible());
    // A file that is no picture is refused before anything is sent.
    v->imageFile(QStringLiteral("notes.txt"), QStringLiteral("text/plain"), QByteArray("hello"));
    test::drainEvents();
    // The count is still three, so no ticket was asked for on behalf of the text file.
    EXPECT_EQ(uploads->tickets, 3);
    // Cancelled during the upload: the strip goes, nothing is inserted.
    uploads->hold = true;
    // With hold set the request stops short of its ticket, which leaves time to press cancel.
    v->imageFile(QStringLiteral("four.png"), QStringLiteral("image/png"), pngBytes(Qt::black));
    test::processUntil([&] { return v->uploadStrip()->isVisible(); });
    v->uploadStrip()->findChild<QToolButton *>(QStringLiteral("upload-cancel"))->click();
    EXPECT_FALSE(v->uploadStrip()->isVisible());
    uploads->hold = false;
    // The request itself is not broken off: once released it still takes the fourth ticket. The
    // wait makes sure it has come through before the text is checked for a late insertion.
    test::processUntil([&] { return uploads->tickets == 4; });
    test::drainEvents();
    EXPECT_EQ(v->editorBody()->content().markdown.count(QStringLiteral("](file:")), 3);
}

TEST_F(PageScreensTest, ARetriedUploadIsInsertedWithoutAltAndClosingTheEditorCancelsOne) {
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("Text"));
    WikiPageView *v = view(QStringLiteral("a"));
    v->edit();
    editor(v);
    uploads->failPuts = 1;
    v->imageFile(QStringLiteral("one.png"), QStringLiteral("image/png"), pngBytes(Qt::red));
    // The retry button is part of the strip before it is needed, so it can be found now and its
    // appearance waited for.
    auto *retry = v->uploadStrip()->findChild<QPushButton *>(QStringLiteral("upload-retry"));
    ASSERT_TRUE(test::processUntil([&] { return retry->isVisible(); }));
    // A failed upload leaves the text alone; there is no half-made image to clean up.
    EXPECT_EQ(v->editorBody()->content().markdown, QStringLiteral("Text"));
    retry->click();
    ASSERT_TRUE(test::processUntil([&] { return v->editorBody()->content().markdown.contains(QStringLiteral("](file:")); }));
    // The id is file-1, so the retry went on with the ticket it already had. The alt text is
    // empty, where an upload that succeeds at once puts the file name.
    EXPECT_EQ(v->editorBody()->content().markdown, QStringLiteral("Text![](file:file-1)"));
    EXPECT_FALSE(v->uploadStrip()->isVisible());

    // The editor closes (Done, then Discard, as this device is offline) while a second one waits
    // for its ticket: the upload ends with it and nothing more is inserted anywhere.
    uploads->hold = true;
    v->imageFile(QStringLiteral("two.png"), QStringLiteral("image/png"), pngBytes(Qt::green));
    ASSERT_TRUE(test::processUntil([&] { return v->uploadStrip()->isVisible(); }));
    // Started and not awaited yet, because the task waits for the dialog that the next lines
    // answer.
    auto closing = v->done();
    QDialog *d = openDialog(QStringLiteral("page-discard-dialog"));
    ASSERT_NE(d, nullptr);
    click(d, QStringLiteral("discard-edits"));
    test::await(std::move(closing));
    EXPECT_FALSE(v->editing());
    uploads->hold = false;
    // The second ticket is given out after the editor has closed. Draining the events then leaves
    // room for a late insertion to show.
    ASSERT_TRUE(test::processUntil([&] { return uploads->tickets == 2; }));
    test::drainEvents();
    const auto saved = box().read(wikiPageProvider(QStringLiteral("a")))->state();
    ASSERT_TRUE(saved.value.has_value() && saved.value->has_value());
    // Checked in the stored page, as there is no editor left to look into.
    EXPECT_FALSE((*saved.value)->body.markdown.contains(QStringLiteral("file-2")));
}

TEST_F(PageScreensTest, DeletingAPageGoesToItsParentOrTheIndex) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("k"), 0, QStringLiteral("a")));
    // The child is deleted first, while its parent is still there: k leads to page a, and a, which
    // has no parent, to the list of pages.
    for (const auto &[page, to] : {std::pair{QStringLiteral("k"), PageHost{}.page(QStringLiteral("a"))},
                                   std::pair{QStringLiteral("a"), PageHost{}.index()}}) {
        went.clear();
        WikiPageView *v = view(page);
        QMenu *menu = v->buildMenu();
        for (QAction *a : menu->actions())
            if (a->objectName() == QStringLiteral("menu-delete")) a->trigger();
        QDialog *d = openDialog(QStringLiteral("page-delete-dialog"));
        ASSERT_NE(d, nullptr);
        click(d, QStringLiteral("confirm-delete-page"));
        // The user is moved on after the deletion has gone through, some turns after the click.
        ASSERT_TRUE(test::processUntil([&] { return !went.isEmpty(); })) << page.toStdString();
        EXPECT_EQ(went, QStringList{to}) << page.toStdString();
        delete menu;
        delete v;
    }
}

// A view closed while its move waits on the server reads nothing of itself when the move ends
// (the expansion of the new parent goes through the view's container).
TEST_F(PageScreensTest, AViewClosedWhileItsMoveWaitsReadsNothingOfItselfAfter) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("k"), 1));
    // The test's own listener on the expansion, which stays when the view of a round is gone.
    keep.push_back(box().listen<std::shared_ptr<PageTreeExpansion>>(pageTreeExpansionProvider, [](const auto &) {}));
    for (const bool closed : {false, true}) {
        // Stored again for each round, because the move of the first one ends with the page being
        // removed.
        storeLocally(summary(QStringLiteral("k"), 1));
        // Emptied so that a filled expansion at the end can come from this round alone.
        box().read(pageTreeExpansionProvider)->set({});
        scripted->moves = 0;
        WikiPageView *v = view(QStringLiteral("k"));
        QMenu *menu = v->buildMenu();
        // Held before the move starts, so it cannot finish ahead of the point where the view is
        // closed.
        scripted->holdMoves = true;
        for (QAction *a : menu->actions())
            if (a->objectName() == QStringLiteral("menu-move")) a->trigger();
        QDialog *d = openDialog(QStringLiteral("page-move-dialog"));
        ASSERT_NE(d, nullptr);
        auto *list = d->findChild<QListWidget *>(QStringLiteral("page-move-list"));
        ASSERT_NE(list, nullptr);
        // An exact match picks page a as the new parent, and the count makes sure that there is
        // just one such entry.
        const QList<QListWidgetItem *> under = list->findItems(QStringLiteral("Page a"), Qt::MatchExactly);
        ASSERT_EQ(under.size(), 1);
        Q_EMIT list->itemClicked(under.front());
        // Once counted, the move is waiting inside movePage(), and the view can be closed in the
        // middle of it.
        ASSERT_TRUE(test::processUntil([&] { return scripted->moves == 1; }));
        delete menu;
        // In the second round the view goes now, and what follows the wait runs without it.
        if (closed) delete v;
        scripted->holdMoves = false;
        // The server says the page is gone: the move ends by taking it off the device.
        ASSERT_TRUE(test::processUntil([&] {
            return org.count(QStringLiteral("SELECT count(*) FROM pages WHERE id = ?"), {QStringLiteral("k")}) == 0;
        }));
        if (!closed) {
            // With the view still there the expansion is filled; this is the step that must be
            // left out for a closed view.
            EXPECT_TRUE(test::processUntil([&] { return !box().read(pageTreeExpansionProvider)->state().isEmpty(); }));
            delete v;
        } else {
            test::drainEvents();
            // Still empty after the events are drained, so nothing went through the closed view.
            EXPECT_TRUE(box().read(pageTreeExpansionProvider)->state().isEmpty());
        }
    }
}

TEST_F(PageScreensTest, ANarrowPagesScreenShowsOnlyTheTree) {
    storeLocally(summary(QStringLiteral("a"), 0));
    // At 500 the tree stands alone. At 1100, with no page selected, the hint to pick one fills the
    // other side.
    for (const auto &[width, split] : {std::pair{500, false}, std::pair{1100, true}}) {
        window.resize(width, 700);
        auto *screen = new PagesScreen(box(), recorder(), nullptr, std::nullopt, false, &window);
        window.layout()->addWidget(screen);
        window.show();
        test::drainEvents();
        ASSERT_NE(screen->pane(), nullptr) << width;
        EXPECT_EQ(screen->findChild<QWidget *>(QStringLiteral("pages-nothing-selected")) != nullptr, split) << width;
        delete screen;
    }
}

TEST_F(PageScreensTest, AConflictInTheTitleOnlyNamesTheTitle) {
    window.show();
    struct Case {
        MergeConflict conflict;
        std::optional<QString> name;
        QString statement;
    };
    // The sentence is checked up to the word editing for the three kinds of conflict: title, text
    // and both. Two of them come with a name and one without.
    const Case cases[] = {
        {{true, false}, QStringLiteral("Ben Ortiz"), "Ben Ortiz saved a change to the title of this page after you started editing."},
        {{false, true}, std::nullopt, "Someone else saved a change to the text of this page after you started editing."},
        {{true, true}, QStringLiteral("Ada"), "Ada saved a change to the title and the text of this page after you started editing."},
    };
    for (const Case &c : cases) {
        auto shown = showConflictDialog(&window, c.conflict, c.name);
        QDialog *d = openDialog(QStringLiteral("page-conflict"));
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->findChild<QLabel *>(QStringLiteral("page-conflict-body"))->text().startsWith(c.statement))
            << d->findChild<QLabel *>(QStringLiteral("page-conflict-body"))->text().toStdString();
        click(d, QStringLiteral("conflict-keep-editing"));
        EXPECT_EQ(test::await(std::move(shown)), ConflictChoice::keepEditing);
        // Lets the answered dialog go, as the next round looks for one with the same name.
        test::drainEvents();
    }
}

TEST_F(PageScreensTest, DocsTabShowsTheHomePageInTheReaderFrom640) {
    storeLocally(summary(QStringLiteral("a"), 0));
    storeLocally(summary(QStringLiteral("b"), 1));
    box();
    // Asks for editing but names no page. The home page is shown, and the request must not apply
    // to it.
    auto *docs = new ChannelDocsView(box(), test::kGeneralId, std::nullopt, true, recorder(), &window);
    window.layout()->addWidget(docs);
    // Exactly the split width, which already counts as wide.
    window.resize(640, 600);
    window.show();
    test::processUntil([&] { return docs->page() != nullptr; });
    ASSERT_NE(docs->page(), nullptr);
    EXPECT_EQ(docs->page()->pageId(), QStringLiteral("a"));
    test::drainEvents();
    EXPECT_FALSE(docs->page()->editing());
    // Below the limit, and with no page in the route, the tree is what stays. The home page was
    // not being edited, so it is not kept.
    window.resize(500, 600);
    test::processUntil([&] { return docs->page() == nullptr && docs->pane() != nullptr; });
    EXPECT_EQ(docs->pane(), docs->findChild<PageTreePane *>());
}

// Not a check of speed: prints how long a fresh pane takes from construction to its first
// painted frame with 5,000 pages in 50 channels already loaded.
TEST_F(PageScreensTest, AFreshTreeOf5000PagesPaints) {
    QList<local_db::ServerRow> rows;
    for (int c = 0; c < 50; ++c) {
        // Batch 0 goes to general and batches 1 to 49 to random: 100 pages in the one and 4,900 in
        // the other.
        const QString channelId = c == 0 ? test::kGeneralId : kRandom;
        for (int n = 0; n < 100; ++n) {
            // Each batch has four root pages. From 4 on, page n hangs under page n / 4, so 4 to 7
            // lie under 1 and 99 lies under 24.
            PageSummary s = summary(QStringLiteral("p-%1-%2").arg(c).arg(n), n,
                                    n >= 4 ? std::optional<QString>(QStringLiteral("p-%1-%2").arg(c).arg(n / 4))
                                           : std::nullopt,
                                    channelId);
            rows.push_back(wikiPageServerRow(WikiPage{s, PageContent{QStringLiteral("text")}}));
        }
    }
    test::await(local_db::upsertRows(*org.db, QStringLiteral("pages"), rows, QDateTime::currentDateTimeUtc()));
    // box() waits for the first load; this waits until the 5,000 rows are in, with a longer limit
    // for so many.
    test::processUntil([&] { return box().read(pageTreeProvider)->state().value->summaries().size() == 5000; },
                       std::chrono::seconds(30));
    ASSERT_EQ(box().read(pageTreeProvider)->state().value->summaries().size(), 5000);
    std::vector<double> ms;
    // A new pane for each of seven runs on the same loaded data, so loading is not part of the
    // time.
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto *p = new PageTreePane(box(), PageHost{}, recorder(), std::nullopt, &window);
        window.layout()->addWidget(p);
        window.show();
        // repaint() draws before it returns, so the painting is included; an update() would leave
        // it to the event loop, after the clock is read.
        p->tree()->viewport()->repaint();
        ms.push_back(timer.nsecsElapsed() / 1e6);
        // Fifty batches with four roots make 200 rows before any page is opened, so passing 50
        // shows that the tree was filled and not empty when it was painted.
        EXPECT_GT(p->model()->rowCount(), 50);
        // Deleted after the clock is read, so taking the pane down is not counted.
        delete p;
        test::drainEvents();
    }
    std::sort(ms.begin(), ms.end());
    // With seven sorted values, index 7 / 2 = 3 is the middle one and the last is the slowest.
    // Nothing is asserted about either.
    std::printf("fresh tree of 5,000 pages to its first paint: p50 %.1f ms, max %.1f ms\n", ms[ms.size() / 2],
                ms.back());
}

// ---- gallery

TEST_F(PageScreensTest, GalleryInLightAndDark) {
    // The folder lies next to the test program, so the pictures land in the same place whatever
    // the working directory is.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    storeLocally(summary(QStringLiteral("a"), 0), QStringLiteral("# Handbook\n\nHow we work. See [the guide](https://example.com).\n\n- one\n- two"));
    storeLocally(summary(QStringLiteral("b"), 0, QStringLiteral("a")));
    storeLocally(summary(QStringLiteral("c"), 1, QStringLiteral("a")));
    storeLocally(summary(QStringLiteral("d"), 1));
    storeLocally(summary(QStringLiteral("e"), 0, std::nullopt, kRandom));
    // Opened so that b and c show in the pictures of the tree.
    box().read(pageTreeExpansionProvider)->set({QStringLiteral("a")});
    for (const bool dark : {false, true}) {
        // A window of its own per theme, as the app's windows get theirs.
        QWidget frame;
        L10nScope::install(&frame, ResolvedLocale{});
        AppTheme::applyTo(&frame, dark ? AppTheme::dark() : AppTheme::light());
        frame.setAutoFillBackground(true);
        new QVBoxLayout(&frame);
        frame.layout()->setContentsMargins(0, 0, 0, 0);
        const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Drains first, so the picture shows a settled state. The name is made of view and theme,
        // as in pages_read_dark.png.
        auto shoot = [&](const QString &name) {
            test::drainEvents();
            const QString file = QStringLiteral("%1/pages_%2_%3.png").arg(dir, name, suffix);
            EXPECT_TRUE(frame.grab().save(file)) << file.toStdString();
        };
        frame.resize(1100, 700);
        auto *screen = new PagesScreen(box(), recorder(), nullptr, QStringLiteral("a"), false, &frame);
        frame.layout()->addWidget(screen);
        frame.show();
        // Waits for the reader inside the page. Tree and page are then settled, because the checks
        // that follow look for parts created by the redraw.
        test::processUntil([&] { return screen->page() && screen->page()->findChild<QWidget *>("page-reader"); });
        screen->pane()->settle();
        screen->page()->settle();
        EXPECT_NE(screen->page()->findChild<QWidget *>(QStringLiteral("page-meta")), nullptr);
        EXPECT_NE(screen->page()->findChild<QWidget *>(QStringLiteral("page-subpages")), nullptr);
        // U+2068 and U+2069 are isolating marks around the two names; the hash sign and the slash
        // stay outside them.
        EXPECT_EQ(screen->page()->findChild<QLabel *>(QStringLiteral("page-breadcrumbs"))->text(),
                  QStringLiteral("# \u2068general\u2069 / \u2068Page a\u2069"));
        shoot(QStringLiteral("read"));
        screen->pane()->findChild<QToolButton *>(QStringLiteral("search-pages"))->click();
        test::drainEvents();
        shoot(QStringLiteral("search"));
        screen->pane()->searchField()->setText(QStringLiteral("Page"));
        auto *found = screen->pane()->findChild<PageSearchList *>(QStringLiteral("page-search-list"));
        // The picture is taken once a page stands first and the search has ended. Until then the
        // list could still change.
        EXPECT_TRUE(test::processUntil([&] {
            return !found->results()->rows().isEmpty() && found->results()->rows().first().kind == SearchRow::Kind::page &&
                   !found->findChild<SearchProgress *>()->active();
        }));
        shoot(QStringLiteral("search_results"));
        screen->pane()->closeSearch();
        screen->page()->edit();
        // Typed right before the picture, so the status still shows the change as unsaved; after
        // the delay it would read otherwise.
        typeInto(screen->page(), QStringLiteral("\nMore"));
        test::drainEvents();
        EXPECT_EQ(screen->page()->findChild<PageSaveStatus *>()->text(), QStringLiteral("Unsaved changes"));
        shoot(QStringLiteral("editor"));
        // Shown for its looks: there is no conflict behind it, and the answer is not used.
        auto conflict = showConflictDialog(&frame, MergeConflict{false, true}, QStringLiteral("Ada Park"));
        QDialog *d = openDialog(QStringLiteral("page-conflict"));
        ASSERT_NE(d, nullptr);
        test::drainEvents();
        EXPECT_TRUE(d->grab().save(QStringLiteral("%1/pages_conflict_%2.png").arg(dir, suffix)));
        click(d, QStringLiteral("conflict-keep-editing"));
        test::await(std::move(conflict));
        // The picker gets the whole forest and page b, the one to be moved. Rejecting the dialog
        // ends the task without a target.
        auto move = pickMoveTarget(&frame, *box().read(pageTreeProvider)->state().value,
                                   *box().read(pageTreeProvider)->state().value->find(QStringLiteral("b")));
        d = openDialog(QStringLiteral("page-move-dialog"));
        ASSERT_NE(d, nullptr);
        test::drainEvents();
        EXPECT_TRUE(d->grab().save(QStringLiteral("%1/pages_move_%2.png").arg(dir, suffix)));
        d->reject();
        EXPECT_FALSE(test::await(std::move(move)).has_value());
        auto done = screen->page()->done();
        // Ends the edit, with the typed line saved, before the screen goes. The second theme
        // therefore starts from a page that is one line longer.
        test::await(std::move(done));
        delete screen;
        test::drainEvents();
        // The smallest width at which the docs view puts tree and page side by side.
        frame.resize(640, 600);
        auto *docs = new ChannelDocsView(box(), test::kGeneralId, std::nullopt, false, recorder(), &frame);
        frame.layout()->addWidget(docs);
        test::processUntil([&] { return docs->page() && docs->page()->findChild<QWidget *>("page-reader"); });
        shoot(QStringLiteral("docs_640"));
        delete docs;
        test::drainEvents();
    }
}


// One row of a page tree in channel c1.
TreeRow treeRow(TreeRowKind kind, const QString &id, const QString &title, bool children = false) {
    TreeRow r;
    r.kind = kind;
    r.id = id;
    r.channelId = QStringLiteral("c1");
    r.title = title;
    r.hasChildren = children;
    return r;
}

// The tree reads as its drawn rows: the channel's header a heading, each page a tree item named
// as it reads, open or closed when it has subpages, the gap between channels not at all; the
// keyboard's row claims the focus only while the tree has it, and a page's press opens it.
TEST(PageTreeReader, RowsReadAsDrawnAndOnlyTheFocusedTreesRowClaimsTheFocus) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    auto *column = new QVBoxLayout(&window);
    auto *tree = new PageTreeView(&window);
    auto *elsewhere = new QLineEdit(&window);
    column->addWidget(tree);
    column->addWidget(elsewhere);
    TreeRow general = treeRow(TreeRowKind::channelHeader, QStringLiteral("c1"), QStringLiteral("general"));
    // New pages are allowed in general and not in design, so the two headings differ in what they
    // contain.
    general.canCreate = true;
    // Five rows for the model. The gap has neither id nor title and is there for the drawing.
    tree->pageModel()->setRows({general,
                                treeRow(TreeRowKind::page, QStringLiteral("p1"), QStringLiteral("Team handbook"), true),
                                treeRow(TreeRowKind::page, QStringLiteral("p2"), QStringLiteral("Onboarding")),
                                treeRow(TreeRowKind::gap, QString(), QString()),
                                treeRow(TreeRowKind::channelHeader, QStringLiteral("c2"), QStringLiteral("design"))});
    std::vector<QString> opened;
    tree->onOpen = [&](const TreeRow &r) { opened.push_back(r.id); };
    window.resize(320, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(tree);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->role(), QAccessible::Tree);
    // Four children for five rows. Behind the gap the reader's index is one less than the model's:
    // design is row 4 and child 3.
    ASSERT_EQ(reader->childCount(), 4);
    QStringList names;
    for (int i = 0; i < reader->childCount(); ++i) {
        names << reader->child(i)->text(QAccessible::Name);
        // An empty rectangle would leave a reader with nothing to point at, though the row is on
        // screen.
        EXPECT_FALSE(reader->child(i)->rect().isEmpty()) << i;
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("general"), QStringLiteral("Team handbook"),
                                  QStringLiteral("Onboarding"), QStringLiteral("design")}));
    EXPECT_EQ(reader->child(0)->role(), QAccessible::Heading);
    EXPECT_EQ(reader->child(1)->role(), QAccessible::TreeItem);
    // p1 has subpages and is closed, p2 has none. A reader can tell the two apart, as p2 does not
    // claim to be expandable.
    EXPECT_TRUE(reader->child(1)->state().collapsed);
    EXPECT_FALSE(reader->child(2)->state().expandable);
    // The heading itself cannot be pressed; its button further down can.
    EXPECT_EQ(reader->child(0)->actionInterface(), nullptr);

    // Row 2 is p2, and it is child 2 as well, since the gap comes after it.
    tree->setCurrentIndex(tree->model()->index(2, 0));
    elsewhere->setFocus();
    ASSERT_TRUE(vantery::test::processUntil([&] { return elsewhere->hasFocus(); }));
    // A current row alone is not enough: with the keys in the line edit, a row that claimed the
    // focus would mislead a reader.
    for (int i = 0; i < reader->childCount(); ++i) EXPECT_FALSE(reader->child(i)->state().focused) << i;
    tree->setFocus();
    ASSERT_TRUE(vantery::test::processUntil([&] { return tree->hasFocus(); }));
    EXPECT_TRUE(reader->child(2)->state().focused);
    // The tree must not claim the focus beside its row, or there would be two focused nodes.
    EXPECT_FALSE(reader->state().focused);

    reader->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press may take effect in a later turn, so the result is waited for.
    ASSERT_TRUE(vantery::test::processUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("p2")});

    // The "+" painted in a heading the user may add to is a button there, pressed as clicked;
    // offline it is greyed, as its click does nothing.
    std::vector<QString> created;
    tree->onCreate = [&](const TreeRow &r) { created.push_back(r.id); };
    QAccessibleInterface *heading = reader->child(0);
    ASSERT_EQ(heading->childCount(), 1);
    EXPECT_EQ(reader->child(3)->childCount(), 0) << "design takes no new page here";
    QAccessibleInterface *add = heading->child(0);
    EXPECT_EQ(add->role(), QAccessible::Button);
    EXPECT_EQ(add->text(QAccessible::Name), QStringLiteral("New page in #general"));
    EXPECT_FALSE(add->rect().isEmpty());
    add->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(vantery::test::processUntil([&] { return !created.empty(); }));
    EXPECT_EQ(created, std::vector<QString>{QStringLiteral("c1")});
    tree->offline = true;
    // The button is fetched through the heading again, and its state has to follow the flag set
    // just before.
    EXPECT_TRUE(reader->child(0)->child(0)->state().disabled);
}

// A tree of two channels, a gap between them, in a window beside a line edit.
struct TwoChannelTree {
    QWidget window;
    // The children are created with the window as their parent, so the window has to be declared
    // before them. It also deletes them.
    PageTreeView *tree = new PageTreeView(&window);
    QLineEdit *elsewhere = new QLineEdit(&window);
    TwoChannelTree() {
        auto *column = new QVBoxLayout(&window);
        elsewhere->setAccessibleName(QStringLiteral("elsewhere"));
        tree->setAccessibleName(QStringLiteral("Pages"));
        column->addWidget(tree);
        column->addWidget(elsewhere);
        // The model's rows are 0 general, 1 Team handbook, 2 the gap, 3 design and 4 Brand. The
        // tests make rows current by these numbers.
        tree->pageModel()->setRows({treeRow(TreeRowKind::channelHeader, QStringLiteral("c1"), QStringLiteral("general")),
                                    treeRow(TreeRowKind::page, QStringLiteral("p1"), QStringLiteral("Team handbook")),
                                    treeRow(TreeRowKind::gap, QString(), QString()),
                                    treeRow(TreeRowKind::channelHeader, QStringLiteral("c2"), QStringLiteral("design")),
                                    treeRow(TreeRowKind::page, QStringLiteral("p2"), QStringLiteral("Brand"))});
        window.resize(320, 400);
        window.show();
        window.activateWindow();
    }
    // The names of the rows that say they have the focus.
    QStringList focusedRows() const {
        // Gives a list and not a single name, so two rows that claim the focus at once would show.
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(tree);
        QStringList focused;
        for (int i = 0; i < reader->childCount(); ++i)
            if (reader->child(i)->state().focused) focused << reader->child(i)->text(QAccessible::Name);
        return focused;
    }
};

// Tab goes through the tree as drawn: general's "New page in #general", the keyboard's page in
// its place, design's "+", and on out of the tree; each the one node a reader hears focused, the
// "+" ringed; Return and Space press the "+" Tab is on, and Down goes on to the rows under its
// heading. Offline the greyed "+" is no stop.
TEST(PageTreeReader, TabReachesEachNewPageButtonAndReturnAndSpacePressIt) {
    installFocusRings();  // the keys tell the rings to show, as in the app
    TwoChannelTree t;
    L10nScope::install(&t.window, ResolvedLocale{});
    ASSERT_TRUE(QTest::qWaitForWindowActive(&t.window));
    // Works on a copy of the rows and sets it as a whole, with the button turned on in the two
    // headings, rows 0 and 3.
    std::vector<TreeRow> rows = t.tree->pageModel()->rows();
    rows[0].canCreate = true;
    rows[3].canCreate = true;
    t.tree->pageModel()->setRows(rows);
    std::vector<QString> created;
    t.tree->onCreate = [&](const TreeRow &r) { created.push_back(r.id); };
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(t.tree);
    // The names of the nodes that say they have the focus, or "out".
    const auto focused = [&]() -> QString {
        if (!t.tree->hasFocus()) return QStringLiteral("out");
        // Rows and the buttons inside them are gathered together. Two nodes claiming the focus
        // would give two names with a comma and fail the comparison.
        QStringList heard;
        for (int i = 0; i < reader->childCount(); ++i) {
            if (reader->child(i)->state().focused) heard << reader->child(i)->text(QAccessible::Name);
            for (int b = 0; b < reader->child(i)->childCount(); ++b)
                if (reader->child(i)->child(b)->state().focused) heard << reader->child(i)->child(b)->text(QAccessible::Name);
        }
        // With a button focused, its ring is looked for in the painted picture. The probe lies on
        // the button's centre line near its top edge, and the differences in red, green and blue
        // to the primary colour are added up: 30, 30 and 29 make 89 and pass, a sum of 90 fails.
        if (t.tree->focusedAdd() >= 0) {
            const QRect add = PageTreeView::addButtonRect(t.tree->visualRect(t.tree->model()->index(t.tree->focusedAdd(), 0)));
            const QImage shot = t.tree->viewport()->grab().toImage();
            const QColor primary = AppTheme::resolve(t.tree)->color(ColorRole::primary);
            const QColor edge = shot.pixelColor(add.center().x(), add.top() + 4);
            EXPECT_LT(std::abs(edge.red() - primary.red()) + std::abs(edge.green() - primary.green()) +
                          std::abs(edge.blue() - primary.blue()),
                      90)
                << "no ring on the focused +";
        }
        return heard.join(u',');
    };
    const auto walk = [&] {
        // Begins with the stop the keys are on already, then notes one entry for each Tab.
        QStringList passed{focused()};
        // Ends after eight steps even if the keys do not leave the tree, so a trap fails the test
        // and does not hang it.
        for (int i = 0; i < 8 && passed.last() != QStringLiteral("out"); ++i) {
            // Sent to whichever widget has the focus, since Tab may have moved it on.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            passed << focused();
        }
        return passed;
    };
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        t.tree->offline = offline;
        // Team handbook is the keyboard's row and so the tree's own stop, between the buttons of
        // the two headings.
        t.tree->setCurrentIndex(t.tree->model()->index(1, 0));
        t.elsewhere->setFocus();
        QTest::keyClick(t.elsewhere, Qt::Key_Tab);  // round into the tree
        ASSERT_TRUE(vantery::test::processUntil([&] { return t.tree->hasFocus(); }));
        const QStringList passed = walk();
        EXPECT_EQ(passed, offline ? QStringList({"Team handbook", "out"})
                                  : QStringList({"New page in #general", "Team handbook", "New page in #design", "out"}))
            << passed.join(u' ').toStdString();
    }
    t.tree->offline = false;
    // Going backwards from the line edit enters the tree at its end, on design's button and not on
    // the current row.
    QTest::keyClick(t.elsewhere, Qt::Key_Backtab);
    ASSERT_EQ(focused(), QStringLiteral("New page in #design"));
    QTest::keyClick(t.tree, Qt::Key_Return);
    QTest::keyClick(t.tree, Qt::Key_Space);
    // One entry from Return and one from Space. The first press did not take the focus off the
    // button, or the second would have had no effect.
    EXPECT_EQ(created, (std::vector<QString>{QStringLiteral("c2"), QStringLiteral("c2")}));
    QTest::keyClick(t.tree, Qt::Key_Down);
    EXPECT_EQ(focused(), QStringLiteral("Brand"));
}

// The arrows go row by row over what a reader lists, passing the gap between channels, and the
// row they reach is the one node that says it has the focus.
TEST(PageTreeReader, TheArrowsPassTheGapsAndTheirRowIsTheOneFocusedNode) {
    TwoChannelTree t;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&t.window));
    // Row 4 is Brand, the last one; the walk goes from there to the top and part of the way back.
    t.tree->setCurrentIndex(t.tree->model()->index(4, 0));
    t.tree->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(vantery::test::processUntil([&] { return t.tree->hasFocus(); }));
    EXPECT_EQ(t.focusedRows(), QStringList{QStringLiteral("Brand")});
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(t.tree)->state().focused);
    // From row 4 up to 3, past the gap at 2 to 1, then to 0; down again to 1, and past the gap to
    // 3.
    for (const auto &[key, name] : std::vector<std::pair<int, QString>>{{Qt::Key_Up, QStringLiteral("design")},
                                                                         {Qt::Key_Up, QStringLiteral("Team handbook")},
                                                                         {Qt::Key_Up, QStringLiteral("general")},
                                                                         {Qt::Key_Down, QStringLiteral("Team handbook")},
                                                                         {Qt::Key_Down, QStringLiteral("design")}}) {
        QTest::keyClick(t.tree, Qt::Key(key));
        // One name for each step, so the row just left has given up the focus.
        EXPECT_EQ(t.focusedRows(), QStringList{name});
    }
}

// With a screen reader on (the toolkit sends its reader events only then: the test run
// pages_tree_reader_tests has one), each move of the arrows tells it the row reached, as the
// reader lists it (no header, no gaps counted), a row made current while the focus is elsewhere
// tells it nothing, the tree taking the focus names its row last, and the toolkit never asks for
// a row the reader does not have.
TEST(PageTreeReader, EveryReaderEventNamesTheRowAsTheReaderListsIt) {
    // Under the reader's bus the toolkit turns its reader on once it has found the bus.
    if (qEnvironmentVariableIsSet("VANTERY_READER_BUS")) {
        ASSERT_TRUE(vantery::test::processUntil([] { return QAccessible::isActive(); }));
    }
    if (!QAccessible::isActive()) GTEST_SKIP() << "no screen reader's bus: run as pages_tree_reader_tests";
    // Static because both handlers are plain function pointers, whose lambdas cannot capture
    // locals. Cleared by hand, since statics keep their content if the test is repeated.
    static QStringList warnings;
    static std::vector<std::pair<QAccessible::Event, QString>> events;
    warnings.clear();
    events.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        // Keeps the toolkit's complaints about rows it could not make a node for. Other messages
        // are dropped while this handler is in place.
        if (m.contains(QLatin1String("Cannot create accessible"))) warnings << m;
    });
    QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
        // An event that comes without a node is kept with an empty name, so a comparison fails and
        // the test does not crash.
        QAccessibleInterface *named = event->accessibleInterface();
        if (event->type() == QAccessible::Focus || event->type() == QAccessible::SelectionAdd)
            events.emplace_back(event->type(), named ? named->text(QAccessible::Name) : QString());
    });
    // Both handlers belong to the whole program. The guard puts them back when the scope ends,
    // also when an assertion leaves the test early.
    const auto restore = qScopeGuard([previous] {
        QAccessible::installUpdateHandler(nullptr);
        qInstallMessageHandler(previous);
    });
    const auto focusEvents = [] {
        QStringList names;
        for (const auto &[type, name] : events)
            if (type == QAccessible::Focus) names << name;
        return names;
    };

    TwoChannelTree t;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&t.window));
    t.elsewhere->setFocus();
    ASSERT_TRUE(vantery::test::processUntil([&] { return t.elsewhere->hasFocus(); }));

    // Made current while the line edit has the keys: no reader hears the tree's row.
    events.clear();
    t.tree->setCurrentIndex(t.tree->model()->index(4, 0));
    vantery::test::drainEvents();
    EXPECT_EQ(focusEvents(), QStringList());
    // A selection event may still come, and then it has to name the row just made current.
    for (const auto &[type, name] : events) EXPECT_EQ(name, QStringLiteral("Brand"));

    // Taking the focus: the row is the last word.
    events.clear();
    t.tree->setFocus(Qt::TabFocusReason);
    // Other focus events may come first, such as one for the tree itself. What a user is left with
    // is the last one, so that is the one compared.
    EXPECT_TRUE(vantery::test::processUntil([&] { return !focusEvents().isEmpty() && focusEvents().last() == "Brand"; }))
        << focusEvents().join(QLatin1String(", ")).toStdString();

    for (const auto &[key, name] : std::vector<std::pair<int, QString>>{{Qt::Key_Up, QStringLiteral("design")},
                                                                         {Qt::Key_Up, QStringLiteral("Team handbook")},
                                                                         {Qt::Key_Up, QStringLiteral("general")},
                                                                         {Qt::Key_Down, QStringLiteral("Team handbook")}}) {
        // Emptied before each key, so the list holds what this key alone caused.
        events.clear();
        QTest::keyClick(t.tree, Qt::Key(key));
        vantery::test::drainEvents();
        // Exactly one focus event: a second one would make a reader speak twice for one key.
        EXPECT_EQ(focusEvents(), QStringList{name});
    }
    // Down onto a page selects it: the reader hears that very row selected.
    events.clear();
    // From Team handbook the first Down reaches design and the second Brand.
    QTest::keyClick(t.tree, Qt::Key_Down);
    QTest::keyClick(t.tree, Qt::Key_Down);
    vantery::test::drainEvents();
    EXPECT_EQ(focusEvents(), (QStringList{QStringLiteral("design"), QStringLiteral("Brand")}));
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(QAccessible::SelectionAdd, QStringLiteral("Brand"))),
              events.end());
    // Empty when the toolkit found a node for each row it asked about.
    EXPECT_EQ(warnings, QStringList());
}

// A subpage's title is its writer's: the list and the sheet draw it as one line the helper made,
// and a title that shows nothing reads "Untitled".
TEST(PageSubpages, TheListDrawsEachTitleAsOneLine) {
    QList<PageSummary> subpages;
    // Case by case: a line separator and a line break each become a space; a direction override
    // and the wide spaces at the end go; tags stay as plain characters while two tabs shrink to
    // one space; a filler and a zero-width space leave nothing to see, hence Untitled.
    const struct {
        QString title;
        QString shown;
    } cases[] = {
        {QStringLiteral("Plans\u2028for\nspring"), QStringLiteral("Plans for spring")},
        {QStringLiteral("\u202Etxt.exe\u3000\u3000\u3000 "), QStringLiteral("txt.exe")},
        {QStringLiteral("<b>bold</b>\t\tnotes"), QStringLiteral("<b>bold</b> notes")},
        {QStringLiteral("\u3164 \u200B"), QStringLiteral("Untitled")},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        PageSummary s;
        s.id = QStringLiteral("s%1").arg(i);
        s.title = MemberText(cases[i].title);
        subpages.append(s);
    }
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *button = new PageSubpagesButton(subpages, {}, [](const PageSummary &) { return 0; }, &host);
    // A wide and a narrow value, which have to give the same texts.
    for (const double width : {1200.0, 400.0}) {
        std::unique_ptr<QMenu> menu(button->buildList(width));
        for (int i = 0; i < int(std::size(cases)); ++i) {
            // Entries are found by page id, so the check does not depend on their order in the
            // menu.
            const auto *action = menu->findChild<QAction *>(QStringLiteral("subpage-s%1").arg(i));
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->text(), cases[i].shown) << width;
        }
    }
}

}  // namespace
}  // namespace vantery::pages
