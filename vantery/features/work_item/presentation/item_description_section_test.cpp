/*
 * Runs ItemDescriptionSection through whole editing sessions against a fake editor page, a clock
 * moved by hand and the fixture's local database. Text goes in through the fake page, time is
 * advanced, and the results are read back as drafts, outbox rows and the autosaver's state. A
 * change from elsewhere is played by updating the item's row and handing the section a fresh view.
 * Saves wait for the page to answer getMarkdown, so most waiting goes through settle(), which
 * pumps events and gives those answers. Later tests check the notice texts and the mention list
 * without a widget, and the gallery renders the reader, the merge dialog and the editor to images
 * in both themes.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/editor/editor_fakes.h"
#include "vantery/features/pages/application/editor/page_autosaver.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/features/pages/application/editor/page_image_resolver.h"
#include "vantery/features/pages/presentation/editor/page_body_editor.h"
#include "vantery/features/pages/presentation/page_save_status.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/features/work/data/work_test_fixture.h"
#include "vantery/features/work_item/presentation/item_description_section.h"

#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/features/work_item/presentation/item_markdown_preview.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {
namespace {

using namespace std::chrono_literals;
using pages::PageSaveState;
using pages::fakes::FakeEditorHost;

// The section keeps a reference to the container, so the section has to go first: the destructor
// deletes it explicitly, and a test that calls open() again deletes it beforehand. Among the
// members, the container is declared before the window and so outlives it.
class DescriptionTest : public WorkDataTest {
protected:
    DescriptionTest() {
        id = create(QStringLiteral("Item"));
        // The fixture owns the repository; the empty deleter lets the providers share it without
        // freeing it.
        open(std::shared_ptr<WorkItemRepository>(repo.get(), [](WorkItemRepository *) {}));
    }
    // The section on a container whose work items are `repository`'s.
    void open(std::shared_ptr<WorkItemRepository> repository) {
        std::vector<ProviderOverride> o;
        o.push_back(workItemRepositoryProvider.overrideWithValue(std::move(repository)));
        // Ownership of each new page passes to the caller, while host keeps a plain pointer to the
        // latest one so that tests can play the page's side.
        o.push_back(pages::editorHostFactoryProvider.overrideWithValue(pages::EditorHostFactory([this] {
            auto h = std::make_unique<FakeEditorHost>();
            host = h.get();
            return std::unique_ptr<pages::EditorHost>(std::move(h));
        })));
        // The autosaver's timers run on the fixture's clock, so advance() decides when they fire.
        o.push_back(timerFactoryProvider.overrideWithValue(std::shared_ptr<TimerFactory>(org.time)));
        o.push_back(pages::pageImageResolverProvider.overrideWithValue(pages::PageImageResolver{}));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(test::kBobId)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(workRefLookupProvider.overrideWithValue(std::shared_ptr<WorkRefLookup>()));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(900, 700);
        section = new ItemDescriptionSection(*container, id, &window);
        // The question is recorded before it is answered. The answer is read at the moment of
        // asking, so a test has to set it before it advances the clock to the save; left empty, it
        // stands for no choice made.
        section->askOverride = [this](QString mine, QString theirs) -> QCoro::Task<std::optional<MergeChoice>> {
            asked.append({mine, theirs});
            return answerWith(answer);
        };
        show();
    }
    ~DescriptionTest() override {
        // Deleting a null section is fine, which the tests that closed it themselves rely on. The
        // events are drained while the container and the repository are still there for any work
        // the closing started.
        delete section;
        test::drainEvents();
    }
    // A coroutine of its own with the choice as a by-value parameter, so the frame owns what it
    // returns and doesn't depend on the lambda that called it.
    static QCoro::Task<std::optional<MergeChoice>> answerWith(std::optional<MergeChoice> choice) { co_return choice; }

    // Reads the row afresh each time, which is how show() passes on a change made by SQL. The item
    // must exist, since the result is dereferenced unchecked.
    WorkItem stored() { return *test::await(repo->item(id)); }
    void show(bool shown = true) {
        ItemDescriptionView view;
        view.item = stored();
        section->setView(view, false, shown);
    }
    // Opens the editor and lets the page answer with its text.
    void edit() {
        // The order matters: host is set when the editor creates its page, so it can't be used
        // before startEditing(), and a second session replaces it with a new page.
        section->startEditing();
        host->ready();
        answerPage();
    }
    // Answers the latest question with the text the controller already holds, so the answer itself
    // changes nothing.
    void answerPage() { host->answer(host->last("getMarkdown").value("id").toInteger(), section->controller()->content().markdown); }
    void type(const QString &text) {
        host->edit(text);
        test::drainEvents();
    }
    // Runs the fake clock and waits for the database work a save does.
    void advance(std::chrono::milliseconds by) {
        // Fires the timers that fall due and runs the events they post. Database work may take
        // longer, so a test that expects a stored result follows this with settle().
        org.time->advance(by);
        test::drainEvents();
    }
    // Waits for a condition while playing the page. Each pass looks at the latest getMarkdown and
    // answers it if its id is higher than the last one answered, so with answered at 4, question 5
    // gets one answer however many passes follow. Without these answers a flush would sit waiting
    // for the page's text.
    bool settle(const std::function<bool()> &done) {
        return test::processUntil([&] {
            if (host && !host->disposed) {
                // An explicit flush asks the page for its exact text first.
                const QJsonObject ask = host->last("getMarkdown");
                const qint64 askId = ask.value("id").toInteger(-1);
                if (ask.contains("id") && askId > answered) {
                    answered = askId;
                    host->answer(askId, section && section->controller() ? section->controller()->content().markdown
                                                                          : QString());
                }
            }
            return done();
        });
    }
    // Reads the stored draft from the repository, not the section's own copy, so it also works
    // after the section is gone.
    std::optional<WorkDescriptionDraft> draft() { return test::await(repo->draft(id)); }
    PageSaveState state() { return section->autosaver()->state(); }

    QString id;
    FakeEditorHost *host = nullptr;
    // The highest getMarkdown id that settle() has answered. It starts below zero so that a first
    // id of 0 still counts as new.
    qint64 answered = -1;
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    ItemDescriptionSection *section = nullptr;
    std::optional<MergeChoice> answer;
    QList<std::pair<QString, QString>> asked;
};

TEST_F(DescriptionTest, SavesTwoSecondsAfterTheLastKeyAndWithinTwentyOfTheFirst) {
    edit();
    type(QStringLiteral("a"));
    advance(1999ms);
    EXPECT_FALSE(draft());
    // The clock now stands at exactly 2000 ms after the key, the point where the pause runs out.
    advance(1ms);
    ASSERT_TRUE(settle([&] { return draft().has_value(); }));
    EXPECT_EQ(draft()->description, "a");
    EXPECT_FALSE(draft()->needsAttention);
    // Offline, the queued text reads as saved on this device.
    ASSERT_TRUE(settle([&] { return state() == PageSaveState::saved; }));
    auto *status = section->findChild<pages::PageSaveStatus *>();
    ASSERT_TRUE(status);
    status->update();
    test::drainEvents();
    EXPECT_EQ(status->text(), "Saved on this device");

    // Typing every 1.5 s never lets the debounce run out; the cap saves at 20 s.
    for (int i = 0; i < 14; ++i) {
        // Key i lands 1.5 s times i after the first, so a13 is typed at 19.5 s. The cap at 20 s
        // therefore stores a13, while the pause after that key would not end before 21.5 s, past
        // the 21 s the loop reaches.
        type(QStringLiteral("a%1").arg(i));
        advance(1500ms);
    }
    // 21 s after the first key, 1.5 s after the last: only the cap can have saved.
    ASSERT_TRUE(settle([&] { return draft()->description == "a13"; }));
}

TEST_F(DescriptionTest, ASyncBumpWhileTypingAsksAndKeepMineSavesOnTheCurrentVersion) {
    edit();
    type(QStringLiteral("mine"));
    // Plays a sync that brings someone else's text with a higher version; show() then hands it to
    // the section while "mine" is still unsaved.
    org.exec(QStringLiteral("UPDATE work_items SET description = 'theirs', description_version = 2 WHERE id = ?"), {id});
    show();
    EXPECT_EQ(section->controller()->content().markdown, "mine");  // unsaved typing is never replaced
    answer = MergeChoice::keepMine;
    advance(2s);
    // Waiting for the question alone isn't enough: the overlapping save first leaves a draft that
    // needs attention, and the answer then turns it into an ordinary one.
    ASSERT_TRUE(settle([&] { return !asked.isEmpty() && draft() && !draft()->needsAttention; }));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), (std::pair<QString, QString>{"mine", "theirs"}));
    EXPECT_EQ(draft()->description, "mine");
    // Keeping mine moves the text onto version 2, the one that was just overruled. The queued
    // write has to carry the same base as the draft, or it would still count as an edit of the
    // older text.
    EXPECT_EQ(draft()->baseVersion, 2);
    EXPECT_EQ(org.text(QStringLiteral("SELECT json_extract(base, '$.description_version') FROM outbox "
                                      "WHERE op = 'saveWorkItemDescription'")),
              "2");
}

// With nothing typed there is nothing to lose, so the editor takes both the new text and its
// version. If the version stayed behind, the next key would start a save that overlaps a change
// the user can already see.
TEST_F(DescriptionTest, WithoutTypingAChangeElsewhereReplacesTheTextSilently) {
    edit();
    org.exec(QStringLiteral("UPDATE work_items SET description = 'theirs', description_version = 3 WHERE id = ?"), {id});
    show();
    EXPECT_EQ(section->controller()->content().markdown, "theirs");
    EXPECT_EQ(section->baseVersion(), 3);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(draft());
}

TEST_F(DescriptionTest, EditMineKeepsTypingAndSavesLaterWithoutAskingAgain) {
    edit();
    type(QStringLiteral("mine"));
    org.exec(QStringLiteral("UPDATE work_items SET description = 'theirs', description_version = 2 WHERE id = ?"), {id});
    show();
    answer = MergeChoice::editMine;
    advance(2s);
    // The question being recorded doesn't mean its answer has been handled, so this waits until
    // the section is no longer asking.
    ASSERT_TRUE(settle([&] { return !asked.isEmpty() && !section->asking(); }));
    EXPECT_TRUE(section->keepingMine());
    EXPECT_TRUE(draft()->needsAttention);  // nothing saved at once
    // No further key is typed after the answer. The autosaver goes back to pending by itself, and
    // the next 2 s are enough to store the text on the version already asked about.
    ASSERT_TRUE(settle([&] { return state() == PageSaveState::pending; }));
    advance(2s);
    ASSERT_TRUE(settle([&] { return draft() && !draft()->needsAttention; }));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(draft()->description, "mine");
}

// While the editor is open the refused text lives there, so no draft is written; the autosaver's
// error holds the reason. Compare the refused save on closing, where the draft is the one place
// left for the text.
TEST_F(DescriptionTest, RefusedTextStaysInTheEditorWithTheReason) {
    edit();
    type(QStringLiteral("see ![shot](https://example.org/a.png)"));
    advance(2s);
    ASSERT_TRUE(settle([&] { return state() == PageSaveState::failed; }));
    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(AppException::from(section->autosaver()->error())->messageIn(l), l.workItemDescriptionLinkedImage());
    EXPECT_FALSE(draft());

    // A second kind of refusal, by length instead of content.
    type(QString(262145, QLatin1Char('x')));
    // The flush is started without being awaited, because settle() has to answer the page's
    // getMarkdown while it runs.
    auto flushing = section->autosaver()->flush(true);
    ASSERT_TRUE(settle([&] { return state() == PageSaveState::failed && draft() == std::nullopt; }));
    try {
        // The stored error is thrown again to check its type, which an exception_ptr doesn't show
        // by itself.
        std::rethrow_exception(section->autosaver()->error());
    } catch (const WorkArgumentError &e) {
        EXPECT_EQ(e.name, "text");
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    EXPECT_EQ(section->controller()->content().markdown.size(), 262145);
}

TEST_F(DescriptionTest, ClosingWithUnsavedTypingSavesOrKeepsTheTextAsADraft) {
    edit();
    type(QStringLiteral("unsaved"));
    delete section;
    // The background save still holds the session and with it the page, so host can answer after
    // the section is deleted. The answer differs from the typed text on purpose: it shows that the
    // page's final text is stored, not the last one it reported.
    section = nullptr;
    // The editor page answers with its text; the text is queued.
    host->answer(host->last("getMarkdown").value("id").toInteger(), QStringLiteral("unsaved, exactly"));
    ASSERT_TRUE(test::processUntil([&] { return draft().has_value(); }));
    EXPECT_EQ(draft()->description, "unsaved, exactly");
    EXPECT_FALSE(draft()->needsAttention);
}

// Every exit (a quit, a sign-out, the session ending) asks the open editor first: the text typed
// a moment ago, its page's exact text, is queued before anything goes, with the editor still open;
// once it is closed the exits have nothing to ask of it.
TEST_F(DescriptionTest, AnExitKeepsTheTypedTextWithTheEditorStillOpen) {
    for (const UnsavedExit exit : {UnsavedExit::quit, UnsavedExit::signOut, UnsavedExit::sessionEnded}) {
        SCOPED_TRACE(int(exit));
        // Each round works on the same item and finds the draft of the round before, so the text
        // carries the exit's number to tell a new draft from an old one.
        const QString typed = QStringLiteral("typed before exit %1").arg(int(exit));
        edit();
        type(typed);
        std::shared_ptr<UnsavedEdits> edits = container->read(unsavedEditsProvider);
        EXPECT_FALSE(edits->empty());
        bool kept = false;
        int notStored = -1;
        // The lambda captures nothing and takes everything as parameters, because its closure may
        // be gone by the time the coroutine resumes. The two pointers lead to locals that stay
        // alive while settle() waits.
        auto keeping = [](std::shared_ptr<UnsavedEdits> e, UnsavedExit x, bool *kept, int *left) -> QCoro::Task<void> {
            *left = co_await e->keepAll(x, kKeepUnsavedLimit);
            *kept = true;
        }(edits, exit, &kept, &notStored);
        ASSERT_TRUE(settle([&] { return kept; }));
        // keepAll() returns how many edits could not be stored.
        EXPECT_EQ(notStored, 0) << "the exit was told the text is not stored";
        ASSERT_TRUE(draft().has_value()) << "the exit went before the text was stored";
        EXPECT_EQ(draft()->description, typed);
        EXPECT_TRUE(section->isEditing());
        section->stopEditing();
        EXPECT_TRUE(edits->empty());
        answered = -1;  // the next editor page counts its questions anew
    }
}

// Two things go wrong at once: the page doesn't answer, and the text it last reported is refused.
// With no editor left to hold it, the text is stored as a draft marked invalid, so that nothing
// typed is lost.
TEST_F(DescriptionTest, ARefusedSaveOnClosingKeepsTheTextNeedingAttention) {
    edit();
    const QString tooLong(262145, QLatin1Char('y'));
    type(tooLong);
    delete section;
    section = nullptr;
    advance(5s);  // the page stays silent: the last text it reported is saved
    ASSERT_TRUE(test::processUntil([&] { return draft().has_value(); }));
    EXPECT_TRUE(draft()->needsAttention);
    EXPECT_EQ(draft()->attentionReason, QStringLiteral("invalid"));
    EXPECT_EQ(draft()->description, tooLong);
    const AppLocalizations l(QStringLiteral("en"));
    EXPECT_EQ(descriptionAttentionText(l, *draft(), std::nullopt), l.workItemDraftInvalid());
}

// The user switches to another of her organisations while the closing editor's page answers
// with its text: the save is held for the item's organisation, not kept as a refused edit ("Your
// description edit couldn't be saved"), and stored there, once, when she is back.
TEST_F(DescriptionTest, AnOrganisationSwitchWhileClosingHoldsTheSaveForItsOwnOrganisation) {
    const local_db::KeptOwner here{test::kBobId, test::kOrgId};
    // Stands for the organisation on screen. The held writes and the repository both look at it
    // through references, so one assignment switches them together.
    std::optional<local_db::KeptOwner> onScreen = here;
    auto writes = std::make_shared<local_db::DiskFullWrites>(std::shared_ptr<TimerFactory>(org.time),
                                                             [&onScreen] { return onScreen; });
    WorkRepositoryDeps d = deps(queue);
    d.diskFull = writes;
    d.owner = here;
    // While another organisation is on screen there is no database to write the item to, which is
    // what makes the save wait.
    d.currentDb = [this, &onScreen, here]() -> std::shared_ptr<local_db::OrgDatabase> {
        return onScreen == here ? org.db : nullptr;
    };
    auto shared = std::make_shared<LocalWorkItemRepository>(std::move(d));
    // open() replaces the container that the old section refers to, so the section has to be
    // deleted first.
    delete section;
    section = nullptr;
    open(shared);
    // Reads the app-wide tally of writes waiting to be stored, for descriptions alone.
    const auto held = [] { return local_db::appUnstoredWrites().countsByKind()[int(local_db::UnstoredKind::description)]; };

    edit();
    type(QStringLiteral("typed in the first"));
    // The switch comes before the page's answer, so the text reaches the repository when its own
    // database is no longer the current one.
    onScreen = local_db::KeptOwner{test::kBobId, QStringLiteral("another-org")};
    delete section;
    section = nullptr;
    host->answer(host->last("getMarkdown").value("id").toInteger(), QStringLiteral("typed in the first"));
    ASSERT_TRUE(test::processUntil([&] { return held() == 1; })) << "the text was neither stored nor held";
    EXPECT_FALSE(draft().has_value()) << "kept as an edit needing attention, though nothing refused it";
    // Time passing must not be enough to store the text while its owner is away.
    advance(10s);
    EXPECT_FALSE(draft().has_value()) << "stored while another organisation is on screen";

    onScreen = here;
    // The owner is back and the clock moves on, after which the held text is stored and leaves the
    // tally.
    advance(4s);
    ASSERT_TRUE(test::processUntil([&] { return draft().has_value() && held() == 0; }));
    EXPECT_EQ(draft()->description, "typed in the first");
    EXPECT_FALSE(draft()->needsAttention);
    // One outbox row shows that holding the write and storing it later didn't queue it twice.
    EXPECT_EQ(org.count(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE entity_id = ? AND op = ?"),
                        {id, QStringLiteral("saveWorkItemDescription")}),
              1);
}

TEST_F(DescriptionTest, TheEditorOfAClosedSessionOutlivesItsControllerHarmlessly) {
    // Done, closing with unsaved typing, and closing the section each free the controller
    // while the editor's view waits for its deferred deletion.
    edit();
    auto *editor = section->findChild<pages::PageBodyEditor *>();
    ASSERT_TRUE(editor);
    QPointer<pages::PageBodyEditor> pending(editor);
    section->stopEditing();
    // The view still exists here and can receive events, so it must have let go of the controller
    // that went with the session.
    EXPECT_FALSE(editor->controller());
    QEvent fontChange(QEvent::FontChange);
    QApplication::sendEvent(editor, &fontChange);  // follows the theme: nothing to tell
    // Deferred deletions aren't run by ordinary event processing at this level, so they are
    // delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pending);

    edit();
    type(QStringLiteral("unsaved"));
    pending = section->findChild<pages::PageBodyEditor *>();
    ASSERT_TRUE(pending);
    delete section;
    section = nullptr;
    host->answer(host->last("getMarkdown").value("id").toInteger(), QStringLiteral("unsaved"));
    ASSERT_TRUE(test::processUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return draft().has_value() && !pending;
    }));
    EXPECT_EQ(draft()->description, "unsaved");
}

// The wording depends on the draft's text as well as its reason: "invalid" with a linked image
// names the image as the cause, while "invalid" with plain text gets the general sentence. A
// missing reason gets the general one too.
TEST(DescriptionTexts, TheNoticeByReason) {
    const AppLocalizations l(QStringLiteral("en"));
    const struct {
        std::optional<QString> reason;
        QString text;
        QString expected;
    } cases[] = {
        {QStringLiteral("overlap"), {}, l.workErrorDescriptionConflict()},
        {QStringLiteral("deleted"), {}, l.workItemDraftDeleted()},
        {QStringLiteral("not_editable"), {}, l.workItemDraftNotEditable()},
        {QStringLiteral("invalid"), QStringLiteral("![a](https://x.org/a.png)"),
         l.workItemDraftRefused(l.workItemDescriptionLinkedImage())},
        {QStringLiteral("invalid"), QStringLiteral("plain"), l.workItemDraftInvalid()},
        {std::nullopt, {}, l.workItemDraftInvalid()},
    };
    for (const auto &c : cases) {
        WorkDescriptionDraft d;
        d.needsAttention = true;
        d.attentionReason = c.reason;
        d.description = c.text;
        EXPECT_EQ(descriptionAttentionText(l, d, std::nullopt), c.expected) << c.reason.value_or("none").toStdString();
    }
    // A work error's code before the colon: its own text after the common start.
    WorkDescriptionDraft guest;
    guest.attentionReason = QStringLiteral("work_guest_field");
    EXPECT_EQ(descriptionAttentionText(l, guest, std::nullopt), l.workItemDraftRefused(l.workErrorGuestField()));
}

TEST(DescriptionTexts, MentionablesAreActiveChannelMembersButMeSortedByName) {
    QHash<QString, MemberProfile> members;
    const auto add = [&](const char *id, const char *name, bool active = true) {
        MemberProfile p;
        p.userId = QString::fromLatin1(id);
        p.displayName = QString::fromLatin1(name);
        p.active = active;
        members.insert(p.userId, p);
    };
    add("u1", "bob");
    add("u2", "Ada");
    add("u3", "Cy", false);
    add("u4", "ada");
    add("me", "Me");
    // Cy is inactive, "me" is the current user and "ghost" has no profile, so three ids drop out.
    // "Ada" and "ada" are equal once lower-cased, so their ids decide, u2 before u4, and bob comes
    // last.
    const QList<pages::EditorMentionable> out =
        descriptionMentionables(QSet<QString>{"u1", "u2", "u3", "u4", "me", "ghost"}, QStringLiteral("me"), members);
    QStringList ids;
    for (const auto &m : out) ids.append(m.id);
    EXPECT_EQ(ids, (QStringList{"u2", "u4", "u1"}));
}

}  // namespace
}  // namespace vantery::work

namespace vantery::work {
namespace {

// The images go to a folder beside the test program, created when missing.
QString descriptionGallery() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    return dir;
}

// The parameter is true for the dark theme.
class DescriptionGallery : public DescriptionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DescriptionGallery, ReaderNoticeEditorAndMergeDialog) {
    // One text with a heading, inline marks, lists, a quote, a table and a code block, so a single
    // picture shows how each is drawn.
    org.exec(QStringLiteral("UPDATE work_items SET description = ? WHERE id = ?"),
             {QStringLiteral("## Plan\n\nShip **this** with `code` and a [link](https://example.org).\n\n"
                             "- [x] done\n- [ ] open\n1) first\n\n> a quote\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                             "```js\nlet a = 1;\n```"),
              id});
    // The draft is written straight into the table, which gives the notice its overlap state
    // without first playing a save that conflicts.
    org.exec(QStringLiteral("INSERT INTO work_drafts (item_id, base_version, description, needs_attention, "
                            "attention_reason, updated_at) VALUES (?, 1, 'My own plan', 1, 'overlap', 1)"),
             {id});
    {
        const bool dark = GetParam();
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.show();
        show();
        // The draft reaches the section through its watch, some time after show() returns.
        ASSERT_TRUE(test::processUntil([&] { return section->notice()->isVisible(); }));
        section->resize(700, 600);
        test::drainEvents();
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_TRUE(section->findChild<QPushButton *>(QStringLiteral("work-item-draft-resolve")));
        // The marks around "this" and "code" must be gone from the text as it is read.
        EXPECT_TRUE(section->reader()->plainText().contains("Ship this with code"));
        ASSERT_TRUE(section->grab().save(descriptionGallery() + QStringLiteral("/work_item_description_read_%1.png").arg(mode)));
        // The merge dialog of "Compare".
        section->askOverride = nullptr;
        // Not awaited: the task stays suspended for as long as the dialog is open, and the test
        // has to find, draw and close that dialog meanwhile.
        auto resolving = section->resolve();
        test::drainEvents();
        QDialog *merge = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == "work-item-merge") merge = d;
        ASSERT_TRUE(merge);
        EXPECT_TRUE(merge->findChild<QWidget *>(QStringLiteral("work-item-merge-keep-mine")));
        ASSERT_TRUE(merge->grab().save(descriptionGallery() + QStringLiteral("/work_item_merge_%1.png").arg(mode)));
        // Ends the wait in resolve() without a choice, so no dialog is left over the editor that
        // opens next.
        merge->reject();
        test::drainEvents();
        // Editing.
        edit();
        test::drainEvents();
        EXPECT_TRUE(section->findChild<QWidget *>(QStringLiteral("work-item-description-editor")));
        ASSERT_TRUE(section->grab().save(descriptionGallery() + QStringLiteral("/work_item_description_edit_%1.png").arg(mode)));
        section->stopEditing();
        test::drainEvents();
    }
}
INSTANTIATE_TEST_SUITE_P(LightAndDark, DescriptionGallery, ::testing::Values(false, true));

}  // namespace
}  // namespace vantery::work
