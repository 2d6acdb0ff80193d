/*
 * Drives a ComposerState end to end against a fake host and a fake draft store, and checks what
 * reaches them: saved drafts, sent messages, edits, toasts and errors. A Rig wires the fakes to
 * the composer and waits for the first draft restore, so a test starts from a settled state. Text
 * goes in through the controller, the draft and work key delays run on a fake clock moved by hand,
 * and photo preparation, slow saves and held loads need real events to be processed. The
 * registries DraftSaves and appUnstoredWrites are shared by the whole process, so a test that
 * leaves something in them would disturb the ones after it.
 */
#include "vantery/features/messages/application/composer/composer_state.h"

#include <gtest/gtest.h>

#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>

#include <QCoroTimer>
#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtGui/QImage>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/l10n/l10n_scope.h"
#include <QtWidgets/QWidget>

namespace vantery::composer {
namespace {

using namespace std::chrono_literals;

// Keeps drafts in memory in two separate places: saves are appended to `saved`, while loads read
// `local`, which a test fills itself. A saved draft therefore does not come back on a rebuild
// unless the test seeds it. Edit drafts are different: `edits` is both written and read, so they
// survive a rebuild.
class FakeDrafts final : public ComposerDraftStore {
public:
    struct Saved {
        QString conversationId;
        MessageDraft draft;
    };
    // In the order the writes finished, not the order they were asked for, because the entry is
    // added after `saveDelay`. A cleared draft also shows up here, as an entry with an empty body.
    QList<Saved> saved;
    // The slash is there even without a thread: the conversation c1 itself is "c1/", and its
    // thread root1 is "c1/root1". A seed under plain "c1" would not be found.
    QHash<QString, MessageDraft> local;  // conversation id + "/" + root id
    std::optional<QJsonObject> server;
    // When set, loads wait until released.
    bool hold = false;
    // Set by a load once it is held, so a test first waits until it is non-empty and then calls
    // it. Each further held load overwrites it, which leaves just the latest one within reach.
    std::function<void()> release;

    // A save that takes this long (real time), as a database write does.
    std::chrono::milliseconds saveDelay{0};

    bool diskFull = false;  // saves throw as a full disk does
    QCoro::Task<void> saveDraft(QString conversationId, MessageDraft draft) override {
        // Thrown inside a coroutine, so the exception is kept in the task and comes out where the
        // task is awaited, not at the call itself.
        if (diskFull) throw AppException(ErrorTextKey::DiskFull, QStringLiteral("disk_full"));
        // Without a delay the coroutine runs to its end without suspending, so the entry is
        // already in `saved` when the call returns. That is why many tests can look at `saved`
        // right after moving the clock.
        if (saveDelay.count() > 0) {
            auto pause = QCoro::sleepFor(saveDelay);
            co_await std::move(pause);
        }
        saved.append(Saved{conversationId, draft});
    }
    QCoro::Task<std::optional<MessageDraft>> localDraft(QString conversationId,
                                                        std::optional<QString> rootId) override {
        const QString key = conversationId + QLatin1Char('/') + rootId.value_or(QString());
        if (hold) {
            auto open = std::make_shared<bool>(false);
            release = [open] { *open = true; };
            // Polls in real time, so the load goes on only while the test processes events; moving
            // the fake clock does nothing for it. The flag is shared with `release`, which keeps
            // it alive on both sides.
            while (!*open) {
                auto pause = QCoro::sleepFor(std::chrono::milliseconds(1));
                co_await std::move(pause);
            }
        }
        // Looked up after the wait, so a draft put into `local` while the load is held is still
        // found. No entry gives none, which is different from a draft with an empty body.
        std::optional<MessageDraft> d;
        if (local.contains(key)) d = local.value(key);
        co_return d;
    }
    // Gives the same map for whatever conversation is asked. A test that expects no server draft
    // in a thread therefore relies on the composer's own rule, not on this store.
    QCoro::Task<std::optional<QJsonObject>> serverDraftMap(QString) override {
        std::optional<QJsonObject> s = server;
        co_return s;
    }
    QHash<QString, MessageEditDraft> edits;  // conversation id + "/" + root id
    // An edit replaces the one kept for the same conversation and thread; none removes it. With a
    // full disk both fail, the removal too.
    QCoro::Task<void> saveEditDraft(QString conversationId, std::optional<QString> rootId,
                                    std::optional<MessageEditDraft> edit) override {
        if (diskFull) throw AppException(ErrorTextKey::DiskFull, QStringLiteral("disk_full"));
        const QString key = conversationId + QLatin1Char('/') + rootId.value_or(QString());
        if (edit) {
            edits.insert(key, *edit);
        } else {
            edits.remove(key);
        }
        co_return;
    }
    QCoro::Task<std::optional<MessageEditDraft>> editDraft(QString conversationId,
                                                           std::optional<QString> rootId) override {
        const QString key = conversationId + QLatin1Char('/') + rootId.value_or(QString());
        std::optional<MessageEditDraft> e;
        if (edits.contains(key)) e = edits.value(key);
        co_return e;
    }
};

// Records what the composer hands over and answers from flags that a test can flip between two
// calls, for example to refuse an edit first and accept the retry.
class FakeHost final : public ComposerHost {
public:
    QList<ComposerSend> sent;
    QList<QStringList> edits;  // id, body
    bool refuseEdit = false;
    bool editFindsDiskFull = false;  // the edit is kept until there is room
    bool polls = true;
    QStringList pollQuestions;
    bool pollAnswer = true;
    int typingStops = 0;
    QList<MessageGif> gifsNoted;

    QList<ComposerApp> apps;
    QList<ComposerApp> mentionableApps() const override { return apps; }
    QList<ComposerAgent> agents;
    QList<ComposerAgent> personalAgents() const override { return agents; }
    bool refuseSend = false;
    // A refused message is not recorded, so an empty `sent` means that nothing was accepted, not
    // that the composer never tried.
    bool send(ComposerSend message) override {
        if (refuseSend) return false;
        sent.append(message);
        return true;
    }
    // Recorded before the failure is thrown, so `edits` also counts refused attempts: after a
    // refusal and a retry it has two entries, the refused one first.
    QCoro::Task<void> edit(QString id, QString body, QStringList, std::optional<QStringList>) override {
        edits.append({id, body});
        if (refuseEdit) throw std::runtime_error("refused");
        if (editFindsDiskFull) throw AppException(ErrorTextKey::DiskFull, QStringLiteral("disk_full"));
        co_return;
    }
    void typingStopped() override { ++typingStops; }
    bool pollsAvailable() const override { return polls; }
    QCoro::Task<bool> openPoll(QString question) override {
        pollQuestions.append(question);
        const bool answer = pollAnswer;
        co_return answer;
    }
    void noteGifSent(const MessageGif &gif) override { gifsNoted.append(gif); }
    bool previewsOn() const override { return false; }

    bool projects = false;
    std::optional<QString> project;
    QList<WorkKeyQuery> workAsked;
    bool projectsOn() const override { return projects; }
    std::optional<QString> channelProjectId() const override { return project; }
    // The answer is the same for every query, item first and initiative second, so it says nothing
    // about what was asked. Tests look in `workAsked` for the query text and its trigger.
    QCoro::Task<ComposerWorkKeys> suggestWorkKeys(WorkKeyQuery query, std::optional<QString>) override {
        workAsked.append(query);
        ComposerWorkKeys keys;
        keys.fromDevice = true;
        keys.keys = {ComposerWorkKey{QStringLiteral("w12"), QStringLiteral("ENG-12"), QStringLiteral("Ship"), false},
                     ComposerWorkKey{QStringLiteral("i3"), QStringLiteral("INIT-3"), QStringLiteral("Plan"), true}};
        co_return keys;
    }
};

// The 4 by 3 size matters: the test of an attachment sent with an empty body expects exactly this
// width and height in the photo's metadata.
QByteArray pngBytes() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Wide enough that making its smaller version takes a while.
OfferedFile widePhoto() {
    // Fitted to a width of 2560, the factor is 2560 / 4000 = 0.64 and the height becomes 3000 *
    // 0.64 = 1920. The test of photos sent across a switch expects these two numbers, so a change
    // of size here has to be followed there.
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The pixels vary from one to the next, so the JPEG is not one flat colour. The masks wrap
        // each channel into 0 to 255: at x = 40 the red is 280 & 255 = 24.
        for (int x = 0; x < image.width(); ++x) row[x] = qRgb((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return OfferedFile{QStringLiteral("wide.jpg"), std::nullopt, bytes, std::nullopt};
}

OfferedFile photo(int i) { return OfferedFile{QStringLiteral("p%1.png").arg(i), std::nullopt, pngBytes(), std::nullopt}; }
// The bytes start as a PDF whatever the name says. As "a.pdf" is accepted and "setup.exe" refused
// with equal contents, the name alone makes the difference.
OfferedFile document(const QString &name) {
    return OfferedFile{name, std::nullopt, QByteArray("%PDF-1.4 body"), std::nullopt};
}

struct Rig {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<FakeDrafts> drafts = std::make_shared<FakeDrafts>();
    FakeHost host;
    std::unique_ptr<QWidget> screen = std::make_unique<QWidget>();
    QStringList toasts;
    QList<std::exception_ptr> errors;
    // Declared after the host, the screen, the toasts and the errors, so it is destroyed before
    // them. The composer keeps a plain pointer to the host, and the screen is its QObject parent:
    // a screen destroyed first would delete the composer, and this pointer would then delete it
    // again.
    std::unique_ptr<ComposerState> state;
    CustomEmojiCatalog emoji;

    ComposerServices services;
    ComposerConfig config;

    // The callbacks capture `this`, so a Rig has to stay where it was constructed. `services` and
    // `config` remain as members because `rebuild` passes them again: a test can change `config`
    // and rebuild to get, for instance, another account's composer.
    explicit Rig(std::optional<QString> rootId = std::nullopt, bool withDrafts = true, bool allowAgents = false) {
        services.timers = time;
        services.emojiCatalog = [this] { return emoji; };
        // Without drafts the service stays null, while the `drafts` member still exists so that
        // tests can read its empty list.
        if (withDrafts) services.drafts = drafts;
        services.toast = [this](const QString &t) { toasts.append(t); };
        services.errorToast = [this](std::exception_ptr e) { errors.append(e); };
        config.conversationId = QStringLiteral("c1");
        config.rootId = rootId;
        config.members = {ComposerMember{QStringLiteral("u1"), QStringLiteral("Ann Lee"), true},
                          ComposerMember{QStringLiteral("u2"), QStringLiteral("Bo"), true}};
        config.currentUserId = QStringLiteral("me");
        config.allowAgentMentions = allowAgents;
        // Has to be in place on the parent widget before the composer is built. The toast tests
        // compare whole English sentences, which is what the default locale gives.
        L10nScope::install(screen.get(), ResolvedLocale{});
        rebuild();
    }
    // The composer built again (a width change, the conversation opened again).
    void rebuild() {
        // The old composer goes first, so its closing save has started before the new one reads
        // the drafts. Assigning directly would build the new one while the old one still lives, a
        // case with its own rules and its own test.
        state.reset();
        state = std::make_unique<ComposerState>(config, services, &host, screen.get());
        // Waits for the restore that construction starts, so the counter is already 1 when a test
        // begins. That is why tests that call `switchTo` wait for a value above 1.
        test::processUntil([&] { return state->restoresDone() > 0; });
    }
    // Appends at the end wherever the caret was and leaves the caret behind the new text. The
    // whole string is one change for the controller, so "hi @An" opens the mention query in one
    // step, and five single letters count as five keys.
    void type(const QString &text) {
        const ComposerValue v = state->controller().value();
        const QString next = v.text + text;
        state->controller().setValue(ComposerValue::caretAt(next, int(next.size())));
    }
};

Message message(const QString &id, const QString &body) {
    Message m;
    m.id = id;
    m.conversationId = QStringLiteral("c1");
    m.body = body;
    m.senderId = QStringLiteral("u2");
    return m;
}

// The keys fall at 0, 100, 200, 300 and 400 ms, and the loop ends at 500 ms, just 100 ms after the
// last one. The next 300 ms complete the 400 ms delay. All of it stays under the 2 s cap, so there
// is one save and not two.
TEST(ComposerDrafts, TypingSavesOnce400msAfterTheLastKey) {
    Rig rig;
    for (const char *c : {"h", "e", "l", "l", "o"}) {
        rig.type(QString::fromLatin1(c));
        rig.time->advance(100ms);
    }
    EXPECT_TRUE(rig.drafts->saved.isEmpty());
    rig.time->advance(300ms);
    ASSERT_EQ(rig.drafts->saved.size(), 1);
    EXPECT_EQ(rig.drafts->saved.first().draft.body, QStringLiteral("hello"));
}

TEST(ComposerDrafts, SwitchingWithinTheDelaySavesUnderTheOldIds) {
    Rig rig(QStringLiteral("root1"));
    rig.type(QStringLiteral("abc"));
    rig.state->switchTo(QStringLiteral("c2"), std::nullopt);
    // Checked without moving the clock: the switch itself has to write the pending draft, since
    // afterwards the composer holds the new ids and the text is gone.
    ASSERT_EQ(rig.drafts->saved.size(), 1);
    EXPECT_EQ(rig.drafts->saved.first().conversationId, QStringLiteral("c1"));
    EXPECT_EQ(rig.drafts->saved.first().draft.parentId, QStringLiteral("root1"));
    EXPECT_EQ(rig.drafts->saved.first().draft.body, QStringLiteral("abc"));
    EXPECT_TRUE(rig.state->controller().text().isEmpty());
    // Well past the delay, nothing more is saved: the old timer no longer fires, and clearing the
    // text for c2 does not count as typing there.
    rig.time->advance(1s);
    EXPECT_EQ(rig.drafts->saved.size(), 1);
}

TEST(ComposerDrafts, ClosingSavesAtOnceAndTheExitWaitsForTheWrite) {
    // Typed 150 ms before the composer goes: the save starts at once and is waited for.
    {
        Rig rig;
        rig.drafts->saveDelay = 50ms;
        rig.type(QStringLiteral("last words"));
        rig.time->advance(150ms);
        rig.state.reset();
        // The composer is already gone and its write is still sleeping, so the running save must
        // not depend on the composer. It is counted until it finishes, and settling waits for it
        // in real time.
        EXPECT_EQ(DraftSaves::instance().running(), 1);
        EXPECT_TRUE(settleDraftSaves(10s));
        ASSERT_EQ(rig.drafts->saved.size(), 1);
        EXPECT_EQ(rig.drafts->saved.first().draft.body, QStringLiteral("last words"));
    }
    // A composer still open saves its pending draft when the app closes.
    {
        Rig rig;
        rig.drafts->saveDelay = 20ms;
        rig.type(QStringLiteral("still open"));
        // Here nobody destroyed the composer or moved the clock, so settling has two jobs: to
        // start the save that was still waiting for its timer, and then to wait for the write.
        EXPECT_TRUE(settleDraftSaves(10s));
        ASSERT_EQ(rig.drafts->saved.size(), 1);
        EXPECT_EQ(rig.drafts->saved.first().draft.body, QStringLiteral("still open"));
        EXPECT_FALSE(rig.state->draftSavePending());
    }
    // The wait is bounded.
    {
        Rig rig;
        rig.drafts->saveDelay = 5s;
        rig.type(QStringLiteral("slow"));
        EXPECT_FALSE(settleDraftSaves(30ms));
        rig.state.reset();
        // The 5 s write outlives the 30 ms wait and is still counted in the process-wide registry.
        // It has to finish here, or a later test would find a running save that is not its own.
        test::processUntil([] { return DraftSaves::instance().running() == 0; }, 20s);
    }
}

TEST(ComposerDrafts, AKeptBurstIsSavedEveryTwoSeconds) {
    Rig rig;
    for (int i = 0; i < 50; ++i) {
        rig.type(QStringLiteral("x"));
        rig.time->advance(100ms);
    }
    // 5 s of keys 100 ms apart: saved at 2 s and 4 s, then 400 ms after the last.
    ASSERT_EQ(rig.drafts->saved.size(), 2);
    // Keys 1 to 20 fall at 0 to 1900 ms, and the cap counted from the first key fires at 2000 ms,
    // before key 21. Each key restarts the 400 ms delay, so without the cap nothing would be
    // written during the burst. The final save holds all 50.
    EXPECT_EQ(rig.drafts->saved.first().draft.body.size(), 20);
    rig.time->advance(400ms);
    ASSERT_EQ(rig.drafts->saved.size(), 3);
    EXPECT_EQ(rig.drafts->saved.last().draft.body.size(), 50);
}

// An edit of a sent message is kept as an edit: the composer built again is back in it, with
// the words typed, while the conversation's own draft waits untouched for the edit's end.
TEST(ComposerDrafts, AnEditIsKeptAsAnEditAndEndsWithTheEdit) {
    Rig rig;
    MessageDraft own;
    own.body = QStringLiteral("my own draft");
    rig.drafts->local.insert(QStringLiteral("c1/"), own);
    // The Rig's first composer had read the store before this draft was put in, so it takes a
    // second one to restore it.
    rig.rebuild();
    ASSERT_EQ(rig.state->controller().text(), QStringLiteral("my own draft"));
    rig.state->controller().setValue(ComposerValue::caretAt(QString(), 0));
    rig.state->startEdit(message(QStringLiteral("m1"), QStringLiteral("old")));
    rig.type(QStringLiteral(" new"));
    // Gone before the save's delay: kept at once, as every exit's closing of it does.
    rig.rebuild();
    // The store still offers "my own draft", because saves do not write to `local`. Finding the
    // edit here shows that a kept edit goes before the conversation's own draft.
    ASSERT_TRUE(rig.state->editing());
    EXPECT_EQ(rig.state->editing()->id, QStringLiteral("m1"));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("old new"));
    // Keeping an edit is not sending it: the text went to the edit drafts and the host was not
    // asked to change the message.
    EXPECT_TRUE(rig.host.edits.isEmpty());
    EXPECT_TRUE(rig.drafts->edits.contains(QStringLiteral("c1/")));
    // The edit's text must not have been saved as an ordinary draft either, or it would come back
    // later as a new message waiting to be sent.
    for (const FakeDrafts::Saved &saved : rig.drafts->saved) {
        EXPECT_FALSE(saved.draft.body.contains(QStringLiteral("new"))) << saved.draft.body.toStdString();
    }

    struct Case {
        const char *name;
        std::function<void(Rig &)> end;
        bool sent;
    };
    const QList<Case> ends{
        {"Escape", [](Rig &r) { r.state->cancelMode(); }, false},
        {"Enter", [](Rig &r) { r.state->submit(); }, true},
        {"a reply", [](Rig &r) { r.state->startReply(message(QStringLiteral("m2"), QStringLiteral("hi"))); }, false},
    };
    for (const Case &c : ends) {
        // The composer is closed before the edit is seeded, because whatever it writes while
        // closing could otherwise change the seeded entry. The reset inside `rebuild` then has
        // nothing left to do.
        rig.state.reset();
        rig.drafts->edits.insert(QStringLiteral("c1/"), MessageEditDraft{QStringLiteral("m1"), QStringLiteral("again"), {}});
        rig.rebuild();
        EXPECT_EQ(rig.state->controller().text(), QStringLiteral("again")) << c.name;
        ASSERT_TRUE(rig.state->editing()) << c.name;
        rig.host.edits.clear();
        c.end(rig);
        ASSERT_TRUE(test::processUntil([&] { return !rig.state->editing(); })) << c.name;
        test::drainEvents();
        // All three ways out have to remove the kept edit, not just leave the mode. If the entry
        // stayed, the rebuild below would put the user back into an edit that was already over.
        EXPECT_FALSE(rig.drafts->edits.contains(QStringLiteral("c1/"))) << c.name;
        EXPECT_EQ(rig.host.edits.size(), c.sent ? 1 : 0) << c.name;
        rig.rebuild();
        EXPECT_FALSE(rig.state->editing()) << c.name;
    }
}

// Each kind of composer text the full disk can keep in memory: a draft, a reply, an edit.
struct UnstoredCase {
    const char *name;
    std::optional<QString> root;
    bool edit;
    local_db::UnstoredKind kind;
};
std::vector<UnstoredCase> unstoredCases() {
    return {
        {"a draft", std::nullopt, false, local_db::UnstoredKind::draft},
        {"a reply", QStringLiteral("root1"), false, local_db::UnstoredKind::reply},
        {"an edit", std::nullopt, true, local_db::UnstoredKind::messageEdit},
    };
}

// A draft the full disk keeps from being stored is counted by its kind with what an exit would
// lose, and named; a later save that stores it lets it go.
TEST(ComposerDrafts, ADraftTheDiskCannotStoreIsCountedByItsKindUntilStored) {
    for (const UnstoredCase &c : unstoredCases()) {
        SCOPED_TRACE(c.name);
        Rig rig(c.root);
        // The account has to be the one in the composer's config, "me", since the held text
        // belongs to an owner. It is taken away at the end of each case because the registry
        // outlives the Rig.
        local_db::appUnstoredWrites().setAccount(QStringLiteral("me"));
        rig.drafts->diskFull = true;
        if (c.edit) rig.state->startEdit(message(QStringLiteral("m1"), QStringLiteral("old")));
        rig.type(QStringLiteral(" words"));
        rig.time->advance(400ms);
        test::drainEvents();
        // The counts are indexed by the kind's number, so this shows both that something is held
        // and that it is filed as a draft, a reply or an edit as the case says. Draining the
        // events first lets the failed save report itself.
        EXPECT_EQ(local_db::appUnstoredWrites().countsByKind()[int(c.kind)], 1);
        EXPECT_TRUE(local_db::appUnstoredWrites().texts().join(QString()).contains(QStringLiteral("words")));
        rig.drafts->diskFull = false;
        // One more key is what starts the next save. When it succeeds, the held text is dropped,
        // and the count of 0 covers all kinds.
        rig.type(QStringLiteral(" more"));
        rig.time->advance(400ms);
        test::drainEvents();
        EXPECT_EQ(local_db::appUnstoredWrites().count(), 0);
        local_db::appUnstoredWrites().setAccount(std::nullopt);
    }
}

// What the full disk held in memory comes back where it was typed in a composer built again (the
// session that typed it ended, the conversation opened again), is saved again and stored once
// there is room; never in another account's composer, nor once let go of.
TEST(ComposerDrafts, AComposerBuiltAgainTakesBackWhatTheFullDiskHeldAndStoresIt) {
    for (const UnstoredCase &c : unstoredCases()) {
        SCOPED_TRACE(c.name);
        const QString key = QStringLiteral("c1/") + c.root.value_or(QString());
        Rig rig(c.root);
        local_db::appUnstoredWrites().setAccount(QStringLiteral("me"));
        rig.drafts->diskFull = true;
        if (c.edit) rig.state->startEdit(message(QStringLiteral("m1"), QStringLiteral("old")));
        rig.type(QStringLiteral(" held words"));
        rig.time->advance(400ms);
        test::drainEvents();
        ASSERT_EQ(local_db::appUnstoredWrites().countsByKind()[int(c.kind)], 1);
        const QString typed = rig.state->controller().text();

        // Built again while the disk is still full: back, and still held.
        rig.rebuild();
        EXPECT_EQ(rig.state->controller().text(), typed);
        EXPECT_EQ(rig.state->editing().has_value(), c.edit);
        if (c.edit) {
            EXPECT_EQ(rig.state->editing()->id, QStringLiteral("m1"));
        }
        // Nothing is typed after the rebuild, yet the delay is let run out with the disk still
        // full. The count stays at 1: the same text held again replaces its entry instead of
        // adding a second.
        rig.time->advance(400ms);
        test::drainEvents();
        EXPECT_EQ(local_db::appUnstoredWrites().count(), 1);

        // Another account's composer of the same conversation takes nothing of it.
        rig.config.currentUserId = QStringLiteral("someone else");
        rig.rebuild();
        EXPECT_TRUE(rig.state->controller().text().isEmpty());
        EXPECT_FALSE(rig.state->editing());

        // Back with room: the composer built again saves it, and the store has it.
        rig.config.currentUserId = QStringLiteral("me");
        rig.rebuild();
        EXPECT_EQ(rig.state->controller().text(), typed);
        rig.drafts->diskFull = false;
        // Again without a key: taking back held text has to schedule a save by itself, or the
        // words would stay in memory until the user happened to type.
        rig.time->advance(400ms);
        test::drainEvents();
        EXPECT_EQ(local_db::appUnstoredWrites().count(), 0);
        if (c.edit) {
            ASSERT_TRUE(rig.drafts->edits.contains(key));
            EXPECT_EQ(rig.drafts->edits.value(key).body, typed);
        } else {
            ASSERT_FALSE(rig.drafts->saved.isEmpty());
            EXPECT_EQ(rig.drafts->saved.last().draft.body, typed);
        }

        // Let go of (another account signed in): a composer built later does not bring it back.
        rig.drafts->diskFull = true;
        rig.state->controller().setValue(ComposerValue::caretAt(typed + QStringLiteral("!"), int(typed.size()) + 1));
        rig.time->advance(400ms);
        test::drainEvents();
        ASSERT_EQ(local_db::appUnstoredWrites().count(), 1);
        local_db::appUnstoredWrites().releaseAllBut(QStringLiteral("someone else"));
        // What was stored is emptied as well, so that if the text came back after the rebuild, it
        // could come only from the held writes that were just let go.
        rig.drafts->edits.clear();
        rig.drafts->saved.clear();
        rig.rebuild();
        EXPECT_NE(rig.state->controller().text(), typed + QStringLiteral("!"));
        // Leaves nothing for the next case: with room on the disk, the text is emptied, an edit is
        // ended and the delay runs out before the account is taken away.
        rig.drafts->diskFull = false;
        rig.state->controller().setValue(ComposerValue::caretAt(QString(), 0));
        rig.state->cancelMode();
        rig.time->advance(400ms);
        test::drainEvents();
        local_db::appUnstoredWrites().setAccount(std::nullopt);
    }
}

TEST(ComposerDrafts, RestoreRules) {
    // A reply-only draft restores the reply bar.
    {
        FakeDrafts seed;
        Rig rig;
        MessageDraft d;
        // The body stays empty, so the reply alone has to be enough for the draft to count as one.
        d.replyToId = QStringLiteral("m9");
        rig.drafts->local.insert(QStringLiteral("c2/"), d);
        rig.state->switchTo(QStringLiteral("c2"), std::nullopt);
        test::processUntil([&] { return rig.state->restoresDone() > 1; });
        EXPECT_EQ(rig.state->replyToId(), QStringLiteral("m9"));
    }
    // The server draft only at conversation level, with its member chips back.
    for (const bool thread : {false, true}) {
        Rig rig;
        // The mention is stored as an id, u1, and the body has just the name. The chip comes back
        // because the member u1 is called "Ann Lee" and "@Ann Lee" stands in the text.
        rig.drafts->server = QJsonObject{{QStringLiteral("body"), QStringLiteral("hi @Ann Lee")},
                                         {QStringLiteral("mentions"), QJsonArray{QStringLiteral("u1")}}};
        rig.state->switchTo(QStringLiteral("c3"), thread ? std::optional<QString>(QStringLiteral("r")) : std::nullopt);
        test::processUntil([&] { return rig.state->restoresDone() > 1; });
        EXPECT_EQ(rig.state->controller().text(), thread ? QString() : QStringLiteral("hi @Ann Lee")) << thread;
        EXPECT_EQ(rig.state->controller().mentions().size(), thread ? 0 : 1) << thread;
    }
    // A draft arriving after the user typed is ignored.
    {
        Rig rig;
        MessageDraft d;
        d.body = QStringLiteral("stale");
        rig.drafts->local.insert(QStringLiteral("c4/"), d);
        // Set once the Rig is built, so its first restore has run freely and just the load started
        // by the switch is held. "fresh" is then typed while "stale" is still on its way.
        rig.drafts->hold = true;
        rig.state->switchTo(QStringLiteral("c4"), std::nullopt);
        rig.type(QStringLiteral("fresh"));
        ASSERT_TRUE(test::processUntil([&] { return bool(rig.drafts->release); }));
        rig.drafts->release();
        test::processUntil([&] { return rig.state->restoresDone() > 1; });
        EXPECT_EQ(rig.state->controller().text(), QStringLiteral("fresh"));
    }
}

// A width change builds the thread's screen again: its new composer is made while the old one
// still shows, and keys typed at once go into the new one before its read of the drafts returns.
TEST(ComposerDrafts, AComposerMadeBesideOneOfTheSameThreadGoesOnWithWhatItHolds) {
    // Each case fills the old composer through `start`, then says what the new one must hold. The
    // first three share thread and store and are carried over. The last two differ in one of
    // these, so the new composer starts empty and ends with " more" alone.
    struct Case {
        const char *name;
        std::function<void(Rig &)> start;
        std::optional<QString> rootId;  // of the new composer
        bool ownDrafts;                 // the new composer's drafts are another store's
        QString text;                   // the new composer's after " more" is typed into it
        std::optional<QString> replyTo;
        std::optional<QString> editing;
    };
    const QString root = QStringLiteral("root1");
    const QList<Case> cases{
        {"typed", [](Rig &r) { r.type(QStringLiteral("hello")); }, root, false, QStringLiteral("hello more")},
        {"a reply",
         [](Rig &r) {
             r.state->startReply(message(QStringLiteral("m2"), QStringLiteral("hi")));
             r.type(QStringLiteral("yes"));
         },
         root, false, QStringLiteral("yes more"), QStringLiteral("m2")},
        {"an edit",
         [](Rig &r) {
             r.state->startEdit(message(QStringLiteral("m1"), QStringLiteral("old")));
             r.type(QStringLiteral(" new"));
         },
         root, false, QStringLiteral("old new more"), std::nullopt, QStringLiteral("m1")},
        {"another thread's", [](Rig &r) { r.type(QStringLiteral("hello")); }, QStringLiteral("root2"), false,
         QStringLiteral(" more")},
        {"other drafts'", [](Rig &r) { r.type(QStringLiteral("hello")); }, root, true, QStringLiteral(" more")},
    };
    for (const Case &c : cases) {
        Rig rig(root);
        c.start(rig);
        // What the screen going holds is saved before the new one is built, as a width change does.
        DraftSaves::instance().flushAll();
        ASSERT_TRUE(test::processUntil([] { return DraftSaves::instance().running() == 0; })) << c.name;
        // Keeps the new composer's read of the store open, so what it shows before the release
        // cannot come from there.
        rig.drafts->hold = true;
        ComposerServices services = rig.services;
        // This second store does not hold its loads, so `release` on the first one may stay empty
        // in this case. The loop below checks for that before it calls it.
        if (c.ownDrafts) services.drafts = std::make_shared<FakeDrafts>();
        ComposerConfig config = rig.config;
        config.rootId = c.rootId;
        auto next = std::make_unique<ComposerState>(config, services, &rig.host, rig.screen.get());
        // Read right after construction, with no events processed in between: "hello" has to be
        // there already. The 5 added to the caret is the length of " more".
        const ComposerValue v = next->controller().value();
        next->controller().setValue(ComposerValue::caretAt(v.text + QStringLiteral(" more"), int(v.text.size()) + 5));
        rig.state.reset();
        // The read returns once the keys are in.
        ASSERT_TRUE(test::processUntil([&] {
            // The callback is taken out as it is called, so each held load is released once. If
            // another load then installs its own callback, a later pass of the loop finds it.
            if (rig.drafts->release) std::exchange(rig.drafts->release, nullptr)();
            return next->restoresDone() > 0;
        })) << c.name;
        EXPECT_EQ(next->controller().text().toStdString(), c.text.toStdString()) << c.name;
        EXPECT_EQ(next->replyToId(), c.replyTo) << c.name;
        EXPECT_EQ(next->editing() ? std::optional(next->editing()->id) : std::nullopt, c.editing) << c.name;
        next.reset();
    }
}

// The fake store is never handed to the composer, so the telling check is that no save is pending
// after a key: without a store no timer is started.
TEST(ComposerDrafts, NoStoreMeansNoDrafts) {
    Rig rig(std::nullopt, false);
    rig.type(QStringLiteral("x"));
    rig.time->advance(1s);
    EXPECT_FALSE(rig.state->draftSavePending());
    EXPECT_TRUE(rig.drafts->saved.isEmpty());
}

TEST(ComposerSubmit, AttachmentsGoWithAnEmptyBody) {
    Rig rig;
    test::await(rig.state->takeFiles({photo(1)}));
    ASSERT_EQ(rig.state->photos().size(), 1);
    rig.state->submit();
    // Photos are prepared in the background, so the send arrives later and has to be waited for.
    // The GIF and the document below need no such step and are in `sent` as soon as `submit`
    // returns.
    ASSERT_TRUE(test::processUntil([&] { return !rig.host.sent.isEmpty(); }));
    EXPECT_EQ(rig.host.sent.first().body, QString());
    ASSERT_TRUE(rig.host.sent.first().photos);
    ASSERT_EQ(rig.host.sent.first().photos->size(), 1);
    EXPECT_TRUE(rig.state->photos().isEmpty());
    // The photo carries its size and a blurhash for the receivers' placeholder.
    const std::optional<ImageMeta> &meta = rig.host.sent.first().photos->first().meta;
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->width, 4);
    EXPECT_EQ(meta->height, 3);
    ASSERT_TRUE(meta->blurhash);
    // A blurhash spends 1 character on the component counts, 1 on the largest AC value, 4 on the
    // average colour and 2 on each further component. With 12 components this is 1 + 1 + 4 + 2 *
    // 11 = 28.
    EXPECT_EQ(meta->blurhash->size(), 28);

    MessageGif gif;
    gif.id = QStringLiteral("g1");
    rig.state->setGif(gif);
    rig.state->submit();
    ASSERT_EQ(rig.host.sent.size(), 2);
    EXPECT_EQ(rig.host.sent[1].gif, gif);
    EXPECT_EQ(rig.host.gifsNoted.size(), 1);

    test::await(rig.state->takeFiles({document(QStringLiteral("a.pdf"))}));
    rig.state->submit();
    ASSERT_EQ(rig.host.sent.size(), 3);
    ASSERT_TRUE(rig.host.sent[2].file);
    EXPECT_EQ(rig.host.sent[2].file->name, QStringLiteral("a.pdf"));
    EXPECT_FALSE(rig.host.sent[2].gif);
    // Sending cleared the draft.
    EXPECT_TRUE(rig.drafts->saved.last().draft.body.isEmpty());
}

// A Return pressed again, while the photos are prepared or once the composer is empty, sends
// nothing more.
TEST(ComposerSubmit, EnterAgainSendsNothingMore) {
    Rig rig;
    test::await(rig.state->takeFiles({photo(1)}));
    EXPECT_TRUE(rig.state->onKey(ComposerKey::enter, false));
    // Still true, meaning handled: Enter that sends nothing must not reach the field either, where
    // it could break the line. The first press has started the preparation, and the second one
    // must not start another.
    EXPECT_TRUE(rig.state->onKey(ComposerKey::enter, false));
    ASSERT_TRUE(test::processUntil([&] { return !rig.host.sent.isEmpty(); }));
    EXPECT_TRUE(rig.state->photos().isEmpty());
    test::await(rig.state->takeFiles({document(QStringLiteral("a.pdf"))}));
    EXPECT_TRUE(rig.state->onKey(ComposerKey::enter, false));
    EXPECT_TRUE(rig.state->onKey(ComposerKey::enter, false));
    // One message with the photo and one with the document: four presses of Enter, two sends.
    ASSERT_EQ(rig.host.sent.size(), 2);
    ASSERT_TRUE(rig.host.sent[1].file);
    EXPECT_EQ(rig.host.sent[1].file->name, QStringLiteral("a.pdf"));
    EXPECT_FALSE(rig.state->canSend());
}

TEST(ComposerSubmit, PhotosPreparedAcrossASwitchGoWhereTheyWereWritten) {
    Rig rig;
    // The photo is still being prepared when the composer moves on: the preparation waits
    // behind a job that holds every worker of the pool until the switch is made.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int workers = pool->maxThreadCount();
    // With one worker, a single blocking job is enough to keep the preparation waiting in the
    // queue. The pool is shared by the process, so its old limit is put back below.
    pool->setMaxThreadCount(1);
    QSemaphore gate;
    QSemaphore holding;
    pool->start([&] {
        holding.release();
        gate.acquire();
    });
    // Returns once the blocking job really occupies the worker. Without this the photo's job might
    // be taken first and be done before the switch.
    holding.acquire();
    test::await(rig.state->takeFiles({widePhoto()}));
    rig.type(QStringLiteral("for c1"));
    rig.state->submit();
    const bool busy = rig.state->busy();
    rig.state->switchTo(QStringLiteral("c2"), std::nullopt);
    gate.release();
    pool->setMaxThreadCount(workers);
    // Read before the switch but asserted only here, after the gate is open and the pool restored.
    // A failed ASSERT leaves the test at once, and the job would still be waiting on a semaphore
    // that no longer exists.
    ASSERT_TRUE(busy);
    test::processUntil([&] { return rig.state->restoresDone() > 1; });
    rig.type(QStringLiteral("c2 text"));
    ASSERT_TRUE(test::processUntil([&] { return !rig.host.sent.isEmpty(); }));
    EXPECT_EQ(rig.host.sent.first().body, QStringLiteral("for c1"));
    ASSERT_TRUE(rig.host.sent.first().photos);
    // Its smaller version, made by the photo downscaler, is what goes.
    const OutgoingPhoto &sent = rig.host.sent.first().photos->first();
    ASSERT_TRUE(sent.meta);
    EXPECT_EQ(sent.meta->width, 2560);
    EXPECT_EQ(sent.meta->height, 1920);
    EXPECT_EQ(sent.file.contentType, QStringLiteral("image/jpeg"));
    // c2's text stays; the draft cleared is c1's, never c2's.
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("c2 text"));
    ASSERT_FALSE(rig.drafts->saved.isEmpty());
    for (const FakeDrafts::Saved &saved : rig.drafts->saved) {
        // Sending clears a draft by saving an empty body. Such an entry for c2 would mean that the
        // late send wiped the conversation the user had moved to.
        if (saved.draft.body.isEmpty()) {
            EXPECT_EQ(saved.conversationId, QStringLiteral("c1"));
        }
    }
    // The loop above would also pass if no draft had been cleared at all, so this makes sure that
    // c1's was.
    EXPECT_TRUE(std::any_of(rig.drafts->saved.cbegin(), rig.drafts->saved.cend(), [](const FakeDrafts::Saved &d) {
        return d.conversationId == QStringLiteral("c1") && d.draft.body.isEmpty();
    }));
}

TEST(ComposerSubmit, SendsMentionsOfLiveMemberChipsAndClears) {
    Rig rig;
    rig.type(QStringLiteral("hi @An"));
    ASSERT_EQ(rig.state->mentionCandidates().size(), 1);
    rig.state->pickMention(rig.state->mentionCandidates().first());
    rig.type(QStringLiteral("and @Bo"));
    rig.state->pickMention(rig.state->mentionCandidates().first());
    // Bo's chip is broken by a letter in place of its space: only Ann's id goes.
    rig.state->controller().setValue(ComposerValue::caretAt(QStringLiteral("hi @Ann Lee and @Box"), 20));
    // The replaced text is 20 characters long, with the caret at its end. "@Ann Lee" still stands
    // where it was picked, but "@Bo" now runs on into "x" and no longer names a member, although
    // the body keeps the letters as typed.
    EXPECT_TRUE(rig.state->onKey(ComposerKey::enter, false));
    ASSERT_EQ(rig.host.sent.size(), 1);
    EXPECT_EQ(rig.host.sent.first().body, QStringLiteral("hi @Ann Lee and @Box"));
    EXPECT_EQ(rig.host.sent.first().mentions, QStringList{QStringLiteral("u1")});
    EXPECT_TRUE(rig.state->controller().text().isEmpty());
    EXPECT_EQ(rig.host.typingStops, 1);
}

CustomEmoji partyEmoji() {
    CustomEmoji party;
    // The 36 characters of the id are what make the token long: "[:party:](emoji:" has 16, the id
    // 36 and the bracket 1, so 53 characters are sent for a shortcode of 7. The limit tests are
    // built on this difference.
    party.id = QStringLiteral("0b7c6a1e-3f44-4c1a-9d7e-5a2b8c9d0e1f");
    party.orgId = QStringLiteral("org");
    party.name = QStringLiteral("party");
    return party;
}

TEST(ComposerSubmit, ABodyOverTheLimitOnceEmojiAreTokensIsRefusedWithEverythingKept) {
    Rig rig;
    rig.emoji = CustomEmojiCatalog({partyEmoji()});
    // In the field this is 19980 + 16 = 19996 characters. Sent, each shortcode becomes a token of
    // 53, which gives 19980 + 2 + 106 = 20088, over the limit. The shortcodes are typed, not
    // picked, so the field counts them at their short length.
    const QString text = QString(19980, QLatin1Char('a')) + QStringLiteral(" :party: :party:");
    rig.type(text);
    // The length check of the field passes: the shortcodes are short until they are sent.
    ASSERT_LE(rig.state->controller().sentLength(), kMaxSentLength);
    rig.state->submit();
    test::drainEvents();
    EXPECT_TRUE(rig.host.sent.isEmpty());
    EXPECT_EQ(rig.toasts, QStringList{QStringLiteral("That message is too long.")});
    EXPECT_EQ(rig.state->controller().text(), text);
    // The draft is kept, not cleared.
    rig.time->advance(1s);
    ASSERT_FALSE(rig.drafts->saved.isEmpty());
    EXPECT_EQ(rig.drafts->saved.last().draft.body, text);

    // With one emoji the body fits and goes as tokens.
    rig.state->controller().setValue(
        ComposerValue::caretAt(QString(19900, QLatin1Char('a')) + QStringLiteral(" :party:"), 19908));
    rig.state->submit();
    // 19900 characters, a space and one token make 19954, which fits.
    ASSERT_EQ(rig.host.sent.size(), 1);
    EXPECT_TRUE(
        rig.host.sent.first().body.endsWith(QStringLiteral("[:party:](emoji:") + partyEmoji().id + QLatin1Char(')')));
}

TEST(ComposerSubmit, ASendTheHostRefusesKeepsTextAndDraft) {
    Rig rig;
    rig.host.refuseSend = true;
    rig.type(QStringLiteral("keep me"));
    rig.state->submit();
    // The host answered false, so the composer must not clear anything: the text stays, and the
    // save that follows writes it instead of an empty body.
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("keep me"));
    rig.time->advance(1s);
    ASSERT_FALSE(rig.drafts->saved.isEmpty());
    EXPECT_EQ(rig.drafts->saved.last().draft.body, QStringLiteral("keep me"));
}

TEST(ComposerText, PickedCustomEmojiCountAtTheirTokenLengthAndProgrammaticInsertsKeepTheLimit) {
    Rig rig;
    rig.emoji = CustomEmojiCatalog({partyEmoji()});
    const QString token = QStringLiteral("[:party:](emoji:") + partyEmoji().id + QLatin1Char(')');
    rig.state->insertPickedEmoji(token);
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral(":party:"));
    EXPECT_EQ(rig.state->controller().sentLength(), token.size());

    // Text typed up to the limit is cut so that the sent body fits.
    rig.state->insertText(QString(kMaxSentLength, QLatin1Char('b')));
    EXPECT_EQ(rig.state->controller().sentLength(), kMaxSentLength);

    // At the limit, a picked emoji, a code block, a format and a link go in whole or not at all.
    const QString full = rig.state->controller().text();
    rig.state->insertPickedEmoji(token);
    rig.state->insertCodeBlock(std::nullopt);
    rig.state->controller().setValue(ComposerValue{full, 10, 20});
    // Bold would add two asterisks on each side of the selected letters, 4 in all, and the link
    // even more. At the limit both are dropped as a whole, since half a format would leave broken
    // markup.
    rig.state->format(MdFormat::bold);
    rig.state->applyLink(QStringLiteral("https://example.com"));
    EXPECT_EQ(rig.state->controller().text(), full);
}

TEST(ComposerSubmit, AConversationsAppIsMentionedAsALinkAndNeverAsAMemberId) {
    Rig rig;
    // A name with a line break and a direction override is shown safely.
    rig.host.apps = {ComposerApp{QStringLiteral("app-1"), QStringLiteral("Release\u202E bot")},
                     ComposerApp{QStringLiteral("app-2"), QStringLiteral("Weather")}};
    // "re" finds "Release" whatever the case, and not "Weather". The direction override is gone
    // from the name offered, so it does not get into the message either.
    rig.type(QStringLiteral("ship it @re"));
    const QList<ComposerState::MentionEntry> offered = rig.state->mentionCandidates();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first().kind, ComposerState::MentionEntry::Kind::app);
    EXPECT_EQ(offered.first().name, QStringLiteral("Release bot"));
    rig.state->pickMention(offered.first());
    rig.type(QStringLiteral("and @An"));
    rig.state->pickMention(rig.state->mentionCandidates().first());
    rig.state->submit();
    ASSERT_EQ(rig.host.sent.size(), 1);
    EXPECT_EQ(rig.host.sent.first().body, QStringLiteral("ship it [@Release bot](mention:app-1) and @Ann Lee"));
    EXPECT_EQ(rig.host.sent.first().mentions, QStringList{QStringLiteral("u1")});
}

// Where agent mentions are allowed: the member's own live agents are mentioned like apps, and one
// other member's agent is shown as theirs but never inserted; elsewhere neither is offered.
TEST(ComposerSubmit, OwnAgentsAreMentionedAndAnotherMembersIsOnlyShown) {
    // Every name starts with "An", so the query matches all five and the rest is decided by owner
    // and state: one own live agent, one own but disabled, two of other members and one without an
    // owner.
    const QList<ComposerAgent> agents{
        ComposerAgent{QStringLiteral("a-mine"), QStringLiteral("Ann's helper"), std::nullopt, QStringLiteral("me"), false},
        ComposerAgent{QStringLiteral("a-off"), QStringLiteral("Anchor"), std::nullopt, QStringLiteral("me"), true},
        ComposerAgent{QStringLiteral("a-bo"), QStringLiteral("Andy"), std::nullopt, QStringLiteral("u2"), false},
        ComposerAgent{QStringLiteral("a-ann"), QStringLiteral("Anna bot"), std::nullopt, QStringLiteral("u1"), false},
        ComposerAgent{QStringLiteral("a-none"), QStringLiteral("Anyone"), std::nullopt, std::nullopt, false}};
    using Kind = ComposerState::MentionEntry::Kind;
    {
        Rig rig(std::nullopt, true, true);
        rig.host.agents = agents;
        rig.type(QStringLiteral("ask @An"));
        const QList<ComposerState::MentionEntry> offered = rig.state->mentionCandidates();
        // Ann Lee, the own agent and a single one of the other members' two. The disabled agent
        // and the one without an owner are left out.
        ASSERT_EQ(offered.size(), 3);
        EXPECT_EQ(offered[0].kind, Kind::member);
        EXPECT_EQ(offered[1].kind, Kind::app);
        EXPECT_EQ(offered[1].id, QStringLiteral("a-mine"));
        EXPECT_EQ(offered[2].kind, Kind::agentNotYours);
        EXPECT_EQ(offered[2].id, QStringLiteral("a-bo")) << "one of another member's, the best ranked";
        EXPECT_EQ(offered[2].ownerUserId, std::optional<QString>(QStringLiteral("u2")));
        rig.state->pickMention(offered[2]);
        EXPECT_EQ(rig.state->controller().text(), QStringLiteral("ask @An")) << "another member's agent is never inserted";
        // Works because the refused pick before it changed neither the text nor the open query.
        rig.state->pickMention(offered[1]);
        rig.state->submit();
        ASSERT_EQ(rig.host.sent.size(), 1);
        EXPECT_EQ(rig.host.sent.first().body, QStringLiteral("ask [@Ann's helper](mention:a-mine)"));
        EXPECT_TRUE(rig.host.sent.first().mentions.isEmpty());
    }
    Rig plain;
    plain.host.agents = agents;
    plain.type(QStringLiteral("ask @An"));
    // The same agents and the same query, but the config does not allow agent mentions, so the
    // member alone is left.
    ASSERT_EQ(plain.state->mentionCandidates().size(), 1);
    EXPECT_EQ(plain.state->mentionCandidates().first().kind, Kind::member);
}

TEST(ComposerSubmit, RefusedEditKeepsTextAndMode) {
    Rig rig;
    rig.host.refuseEdit = true;
    rig.state->startEdit(message(QStringLiteral("m1"), QStringLiteral("old")));
    rig.state->controller().setValue(ComposerValue::caretAt(QString(), 0));
    // In an edit an empty text may be sent, unlike an empty new message. The host gets the empty
    // body and decides, here by refusing it.
    EXPECT_TRUE(rig.state->canSend());
    rig.state->submit();
    ASSERT_TRUE(test::processUntil([&] { return !rig.errors.isEmpty(); }));
    EXPECT_EQ(rig.host.edits.first(), (QStringList{QStringLiteral("m1"), QString()}));
    EXPECT_TRUE(rig.state->editing());
    EXPECT_FALSE(rig.state->busy());

    // The retry shows that the failure left the composer usable: still in the edit of m1, not
    // busy, and ready to send the text typed since.
    rig.host.refuseEdit = false;
    rig.type(QStringLiteral("new"));
    rig.state->submit();
    ASSERT_TRUE(test::processUntil([&] { return !rig.state->editing(); }));
    EXPECT_EQ(rig.host.edits.last(), (QStringList{QStringLiteral("m1"), QStringLiteral("new")}));
    EXPECT_TRUE(rig.state->controller().text().isEmpty());
}

// An edit the full disk refused is kept and stored once there is room: the composer is done
// with it, and the user hears why it waits.
TEST(ComposerSubmit, AnEditKeptForAFullDiskEndsTheEditAndSaysWhy) {
    Rig rig;
    rig.host.editFindsDiskFull = true;
    rig.state->startEdit(message(QStringLiteral("m1"), QStringLiteral("old")));
    rig.type(QStringLiteral(" new"));
    rig.state->submit();
    ASSERT_TRUE(test::processUntil([&] { return !rig.errors.isEmpty(); }));
    EXPECT_EQ(rig.host.edits.size(), 1);
    // The host threw here just as for a refused edit, but the code "disk_full" means that the edit
    // is kept for later, so the mode ends. The error still goes to the user, while any other
    // failure leaves the edit open.
    EXPECT_FALSE(rig.state->editing());
    EXPECT_FALSE(rig.state->busy());
    EXPECT_EQ(AppException::from(rig.errors.first())->code(), QStringLiteral("disk_full"));
}

TEST(ComposerSubmit, PollCommand) {
    struct Case {
        QString text;
        std::optional<QString> question;  // none: sent as text
        bool thread = false;
    };
    // The command is found whatever its case, and the spaces after it are dropped: "/POLL  Lunch?"
    // asks "Lunch?". Alone it opens with an empty question, and further lines stay part of it.
    // "/pollx" is a different word, and in a thread the command is not taken, so both go out as
    // text.
    const QList<Case> cases{
        {QStringLiteral("/POLL  Lunch?"), QStringLiteral("Lunch?")},
        {QStringLiteral("/poll"), QString()},
        {QStringLiteral("/poll Where?\nHere or there"), QStringLiteral("Where?\nHere or there")},
        {QStringLiteral("/pollx"), std::nullopt},
        {QStringLiteral("/poll Lunch?"), std::nullopt, true},
    };
    for (const Case &k : cases) {
        Rig rig(k.thread ? std::optional<QString>(QStringLiteral("r")) : std::nullopt);
        rig.type(k.text);
        rig.state->submit();
        test::drainEvents();
        if (k.question) {
            EXPECT_EQ(rig.host.pollQuestions, QStringList{*k.question}) << k.text.toStdString();
            EXPECT_TRUE(rig.host.sent.isEmpty());
            EXPECT_TRUE(rig.state->controller().text().isEmpty());
        } else {
            EXPECT_TRUE(rig.host.pollQuestions.isEmpty()) << k.text.toStdString();
            ASSERT_EQ(rig.host.sent.size(), 1);
            EXPECT_EQ(rig.host.sent.first().body, k.text);
        }
    }
    // A dismissed sheet leaves the text.
    Rig rig;
    rig.host.pollAnswer = false;
    rig.type(QStringLiteral("/poll Tea?"));
    rig.state->submit();
    test::drainEvents();
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("/poll Tea?"));
}

TEST(ComposerFiles, IntakeRulesAndTexts) {
    // Three images and a PDF: the images, and the "only photos" toast.
    {
        Rig rig;
        test::await(rig.state->takeFiles({photo(1), photo(2), photo(3), document(QStringLiteral("a.pdf"))}));
        EXPECT_EQ(rig.state->photos().size(), 3);
        EXPECT_EQ(rig.toasts,
                  QStringList{QStringLiteral("Only photos go together in a message: the other files weren't added.")});
    }
    // 8 + 4: ten, and the "up to 10" toast.
    {
        Rig rig;
        QList<OfferedFile> eight;
        for (int i = 0; i < 8; ++i) eight.append(photo(i));
        test::await(rig.state->takeFiles(eight));
        test::await(rig.state->takeFiles({photo(8), photo(9), photo(10), photo(11)}));
        // Two of the second four still fit, 8 + 2 = 10. The batch is filled up rather than refused
        // as a whole, and one toast covers both photos left out.
        EXPECT_EQ(rig.state->photos().size(), 10);
        EXPECT_EQ(rig.toasts,
                  QStringList{QStringLiteral("Up to 10 photos and videos per message: the others weren't added.")});
    }
    // A GIF then a paste.
    {
        Rig rig;
        // Even a GIF without any details counts as an attachment, and it shuts out photos and
        // documents alike, each attempt with its own toast.
        rig.state->setGif(MessageGif{});
        test::await(rig.state->takeFiles({photo(1)}));
        test::await(rig.state->takeFiles({document(QStringLiteral("b.txt"))}));
        EXPECT_EQ(rig.toasts, (QStringList{QStringLiteral("Send or remove the attached file first."),
                                           QStringLiteral("Send or remove the attached file first.")}));
        EXPECT_TRUE(rig.state->photos().isEmpty());
    }
    // Two documents: the first, and the "one file" toast with its name.
    {
        Rig rig;
        test::await(rig.state->takeFiles({document(QStringLiteral("one.pdf")), document(QStringLiteral("two.pdf"))}));
        ASSERT_TRUE(rig.state->file());
        EXPECT_EQ(rig.state->file()->name, QStringLiteral("one.pdf"));
        // The name stands between a first strong isolate and a pop directional isolate, so that a
        // right-to-left file name cannot reorder the words around it.
        EXPECT_EQ(rig.toasts, QStringList{QStringLiteral("One file per message: \u2068one.pdf\u2069 is attached.")});
    }
    // A blocked program is refused with an error and nothing attached.
    {
        Rig rig;
        test::await(rig.state->takeFiles({document(QStringLiteral("setup.exe"))}));
        EXPECT_FALSE(rig.state->file());
        ASSERT_EQ(rig.errors.size(), 1);
    }
}

TEST(ComposerFiles, OversizedVideoIsRefusedAtSendAndNothingIsCleared) {
    Rig rig;
    PickedFile video;
    video.name = QStringLiteral("v.mp4");
    video.contentType = QStringLiteral("video/mp4");
    video.path = QStringLiteral("/tmp/v.mp4");
    // One byte over the limit. Attaching it succeeds, and the size is checked when the message is
    // sent, so the refusal has to leave both the file and the text in place.
    video.size = kMaxVideoBytes + 1;
    test::await(rig.state->startUpload(video));
    rig.type(QStringLiteral("look"));
    rig.state->submit();
    test::drainEvents();
    EXPECT_TRUE(rig.host.sent.isEmpty());
    EXPECT_EQ(rig.toasts, QStringList{QStringLiteral("Files can be at most 250 MB.")});
    EXPECT_TRUE(rig.state->file());
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("look"));

    // At the limit it goes, never compressed.
    video.size = kMaxVideoBytes;
    // Takes the place of the oversized file still attached: had that one stayed, this submit would
    // be refused as well.
    test::await(rig.state->startUpload(video));
    rig.state->submit();
    ASSERT_EQ(rig.host.sent.size(), 1);
    EXPECT_FALSE(rig.host.sent.first().file->compress);
}

TEST(ComposerModes, ReplyAndEditExcludeEachOtherAndEscapeLeaves) {
    Rig rig;
    rig.type(QStringLiteral("draft text"));
    rig.state->startEdit(message(QStringLiteral("m1"), QStringLiteral("old body")));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("old body"));
    // Replying while editing keeps the text and makes it a reply draft.
    rig.state->startReply(message(QStringLiteral("m2"), QStringLiteral("quoted")));
    EXPECT_FALSE(rig.state->editing());
    EXPECT_EQ(rig.state->replyToId(), QStringLiteral("m2"));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("old body"));
    // The text that began as an edit is now saved as an ordinary draft with the reply's id, the
    // edit mode having ended with `startReply`.
    rig.time->advance(400ms);
    ASSERT_FALSE(rig.drafts->saved.isEmpty());
    EXPECT_EQ(rig.drafts->saved.last().draft.replyToId, QStringLiteral("m2"));
    EXPECT_TRUE(rig.state->onKey(ComposerKey::escape, false));
    EXPECT_FALSE(rig.state->replyToId());
    // With no mode and no popup left there is nothing to leave, so the key is passed on for others
    // to use.
    EXPECT_FALSE(rig.state->onKey(ComposerKey::escape, false));
}

TEST(ComposerKeys, PopupsTakeArrowsTabAndEnterFirst) {
    Rig rig;
    rig.type(QStringLiteral("@"));
    ASSERT_EQ(rig.state->mentionCandidates().size(), 2);
    EXPECT_TRUE(rig.state->onKey(ComposerKey::up, false));
    // Up from entry 0 of 2 goes to 1, and Down from there is back at 0.
    EXPECT_EQ(rig.state->mentionIndex(), 1);  // wraps to the last
    EXPECT_TRUE(rig.state->onKey(ComposerKey::down, false));
    EXPECT_EQ(rig.state->mentionIndex(), 0);
    // Shift+Enter with an open popup breaks the line instead of picking.
    EXPECT_TRUE(rig.state->onKey(ComposerKey::enter, true));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("@\n"));
    rig.state->controller().setValue(ComposerValue::caretAt(QStringLiteral("@B"), 2));
    EXPECT_TRUE(rig.state->onKey(ComposerKey::tab, false));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("@Bo "));
    // Typing "@" inside a chip opens nothing.
    rig.state->controller().setValue(ComposerValue::caretAt(rig.state->controller().text(), 2));
    EXPECT_TRUE(rig.state->mentionCandidates().isEmpty());
    // Escape drops the query.
    rig.state->controller().setValue(ComposerValue::caretAt(QStringLiteral("@A"), 2));
    EXPECT_TRUE(rig.state->onKey(ComposerKey::escape, false));
    EXPECT_TRUE(rig.state->mentionCandidates().isEmpty());
    // Emoji after a colon.
    rig.state->controller().setValue(ComposerValue::caretAt(QStringLiteral("hi :smil"), 8));
    ASSERT_FALSE(rig.state->emojiSuggestionsNow().isEmpty());
    EXPECT_TRUE(rig.state->onKey(ComposerKey::enter, false));
    EXPECT_FALSE(rig.state->controller().text().contains(QStringLiteral(":smil")));
    // None of the keys above, Enter included, sent anything: an open popup takes them before the
    // composer thinks of submitting.
    EXPECT_TRUE(rig.host.sent.isEmpty());
}

TEST(ComposerKeys, TheWorkKeyPopupAsksAfterAPauseAndTabInsertsTheKey) {
    Rig rig;
    // The projects feature off: no query at all.
    rig.type(QStringLiteral("see ENG-"));
    rig.time->advance(ComposerState::kWorkKeyDelay);
    EXPECT_TRUE(rig.host.workAsked.isEmpty());
    EXPECT_FALSE(rig.state->workOpen());

    rig.host.projects = true;
    // Emptied first, because the text typed while the feature was off had already been looked at.
    // Typing it again gives the composer a query with the feature on.
    rig.state->controller().setValue(ComposerValue::caretAt(QString(), 0));
    rig.type(QStringLiteral("see EN"));
    rig.type(QStringLiteral("G-"));
    rig.time->advance(ComposerState::kWorkKeyDelay - std::chrono::milliseconds(1));
    EXPECT_TRUE(rig.host.workAsked.isEmpty());
    rig.time->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::processUntil([&] { return rig.state->workOpen(); }));
    // Two changes within the 200 ms led to one question, for the text as it stood at the end,
    // "ENG-". The check 1 ms earlier pins the delay to its exact length.
    ASSERT_EQ(rig.host.workAsked.size(), 1);
    EXPECT_EQ(rig.host.workAsked[0].text, QStringLiteral("ENG-"));
    EXPECT_TRUE(rig.state->workFromDevice());
    EXPECT_EQ(rig.state->workSuggestions().size(), 2);
    // The work list goes before the emoji list and wraps.
    EXPECT_TRUE(rig.state->onKey(ComposerKey::up, false));
    EXPECT_EQ(rig.state->workIndex(), 1);
    EXPECT_TRUE(rig.state->onKey(ComposerKey::down, false));
    EXPECT_TRUE(rig.state->onKey(ComposerKey::tab, false));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("see ENG-12 "));
    EXPECT_FALSE(rig.state->workOpen());

    // "#" only in a channel with a project; Escape hides the list until the query changes.
    rig.type(QStringLiteral("#log"));
    rig.time->advance(ComposerState::kWorkKeyDelay);
    test::drainEvents();
    EXPECT_FALSE(rig.state->workOpen());
    rig.host.project = QStringLiteral("p1");
    // The project appears without a signal to the composer, so it takes a further key for it to
    // look again. The query is then "#logi".
    rig.type(QStringLiteral("i"));
    rig.time->advance(ComposerState::kWorkKeyDelay);
    ASSERT_TRUE(test::processUntil([&] { return rig.state->workOpen(); }));
    EXPECT_EQ(rig.host.workAsked.last().trigger, WorkKeyTrigger::hash);
    EXPECT_TRUE(rig.state->onKey(ComposerKey::escape, false));
    EXPECT_FALSE(rig.state->workOpen());
    // Escape dismissed the list for the query as it was. One more letter makes it a different
    // query, and the list may open again.
    rig.type(QStringLiteral("n"));
    rig.time->advance(ComposerState::kWorkKeyDelay);
    ASSERT_TRUE(test::processUntil([&] { return rig.state->workOpen(); }));
    EXPECT_TRUE(rig.host.sent.isEmpty());
}

TEST(ComposerKeys, ShiftEnterAtTheLimitDoesNothing) {
    Rig rig;
    rig.state->controller().setValue(ComposerValue::caretAt(QString(kMaxSentLength, QLatin1Char('a')), kMaxSentLength));
    rig.state->insertNewline();
    EXPECT_EQ(rig.state->controller().text().size(), kMaxSentLength);
}

TEST(ComposerText, TypeFromTimelineOnlyWhenEnabled) {
    Rig rig;
    rig.state->typeFromTimeline(QStringLiteral("x"));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("x"));
    rig.state->setEnabled(false);
    rig.state->typeFromTimeline(QStringLiteral("y"));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("x"));
}

TEST(ComposerText, FormatShortcutsAndCodeBlocks) {
    Rig rig;
    rig.state->controller().setValue(ComposerValue{QStringLiteral("***b***"), 3, 4});
    EXPECT_TRUE(rig.state->onFormatKey(Qt::Key_I, Qt::ControlModifier, false));
    EXPECT_EQ(rig.state->controller().text(), QStringLiteral("**b**"));
    // A key held down repeats, and each repeat would switch the format on and off again, so
    // repeats are not handled.
    EXPECT_FALSE(rig.state->onFormatKey(Qt::Key_B, Qt::ControlModifier, true));
    // The selection 0 to 9 is the whole text, which has fences of three backticks itself. The new
    // fence needs one more, four, or the inner one would close the block early.
    rig.state->controller().setValue(ComposerValue{QStringLiteral("```\nx\n```"), 0, 9});
    rig.state->insertCodeBlock(QString());
    EXPECT_TRUE(rig.state->controller().text().startsWith(QStringLiteral("````\n")));
}

}  // namespace
}  // namespace vantery::composer
