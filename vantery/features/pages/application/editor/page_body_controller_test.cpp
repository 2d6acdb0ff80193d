/*
 * Exercises the controller against a fake host and a fake clock, so page messages, answers and the
 * passing of time happen when a test asks for them. Body wires the three together, and start()
 * takes a controller through ready and the baseline answer. After that the tests inject page
 * events or answers and compare the recorded commands and the controller's state. Request numbers
 * start at 0 with the first baseline request, and several tests depend on that.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/features/pages/application/editor/editor_fakes.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"

using namespace vantery;
using namespace vantery::pages;
using namespace std::chrono_literals;

namespace {

// Stands in for the image lookup: ids beginning with "missing" have no source, and others get a
// data URL ending in the id, so a test can tell which id an answer belongs to. The id is taken by
// value because a coroutine keeps its own copy of value parameters, while a reference could
// outlive its string.
QCoro::Task<std::optional<QString>> sourceOf(QString id) {
    if (id.startsWith(QLatin1String("missing"))) co_return std::nullopt;
    co_return QStringLiteral("data:image/png;base64,") + id;
}

// A controller with its fakes. The controller owns the host, so the raw `host` pointer is usable
// only as long as `controller` lives. `time` is shared with the controller, which lets a test move
// the clock its timers run on.
struct Body {
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    fakes::FakeEditorHost *host = nullptr;
    std::unique_ptr<PageBodyController> controller;
    int notes = 0;

    explicit Body(bool editable = true, QString markdown = QStringLiteral("# Page\n"),
                  std::optional<PageContent> saved = std::nullopt) {
        auto h = std::make_unique<fakes::FakeEditorHost>();
        // Read before the pointer is moved into the controller, since `h` is empty afterwards.
        host = h.get();
        controller = std::make_unique<PageBodyController>(
            editable, std::move(h), PageContent{markdown}, [](QString id) { return sourceOf(id); }, false,
            std::move(saved), time);
        QObject::connect(controller.get(), &PageBodyController::changed, [this] { ++notes; });
    }
    // "ready", then the page answers the baseline request with its own text.
    void start(int protocol = 5, const QString &pageText = QStringLiteral("# Page\n")) {
        host->ready(protocol);
        // The number is read from the request itself, so this works whatever number the baseline
        // request got. With no keys typed ahead, this answer also makes the controller
        // initialised.
        host->answer(host->last("getMarkdown").value("id").toInteger(), pageText);
    }
};

}  // namespace

// People and theme are set before ready on purpose: they must be kept without sending anything.
// The theme then travels inside init, while the people follow as a message of their own, because
// whether they are sent depends on the protocol that ready reports.
TEST(PageBodyController, ReadySendsInitThenTheBaselineRequest) {
    Body b(false, QStringLiteral("hello"));
    b.controller->setMentionables({{"u1", "Ada"}});
    b.controller->setTheme(EditorTheme{.dark = true});
    ASSERT_TRUE(b.host->sent.isEmpty());  // nothing before the page is ready
    b.host->ready(5);
    EXPECT_EQ(b.host->types(), (QStringList{"init", "mentionables", "getMarkdown"}));
    const QJsonObject init = b.host->last("init");
    EXPECT_EQ(init.value("markdown").toString(), "hello");
    EXPECT_FALSE(init.value("editable").toBool());
    EXPECT_FALSE(init.value("keyboardButton").toBool());
    EXPECT_TRUE(init.value("theme").toObject().value("dark").toBool());
    // No locale was set, so init carries the default one.
    EXPECT_EQ(init.value("locale").toObject().value("lang").toString(), "en");
    EXPECT_EQ(b.host->last("getMarkdown").value("id").toInteger(), 0);
    // The baseline request is still unanswered, and without a baseline nothing counts as dirty.
    EXPECT_FALSE(b.controller->dirty());
}

TEST(PageBodyController, TheBaselineIsThePagesFirstAnswerOrTheSavedOverride) {
    {
        Body b;
        b.host->ready();
        // An edit reported between ready and the baseline answer has to be dropped, otherwise the
        // page's own first rendering would show up as a user's change.
        b.host->edit("ignored before the baseline");
        EXPECT_EQ(b.controller->content().markdown, "# Page\n");
        EXPECT_FALSE(b.controller->dirty());
        b.host->answer(0, "# Page\n");
        EXPECT_EQ(b.controller->baseline(), PageContent{"# Page\n"});
        b.host->edit("# Page\nmore");
        EXPECT_TRUE(b.controller->dirty());
        // Saving moves the baseline to the edited text; the content was equal to it already, so
        // the two match again.
        b.controller->markSaved(PageContent{"# Page\nmore"});
        EXPECT_FALSE(b.controller->dirty());
    }
    {
        // The page is opened with a local draft while the server holds another text. The baseline
        // comes from the override and the content from the page, so the body is dirty from the
        // start.
        Body b(true, QStringLiteral("draft text"), PageContent{"server text"});
        b.start(5, QStringLiteral("draft text"));
        EXPECT_EQ(b.controller->baseline(), PageContent{"server text"});
        EXPECT_EQ(b.controller->content(), PageContent{"draft text"});
        EXPECT_TRUE(b.controller->dirty());
        b.controller->replace(PageContent{"other"});  // the override is used once only
        b.host->answer(b.host->last("getMarkdown").value("id").toInteger(), "other");
        EXPECT_EQ(b.controller->baseline(), PageContent{"other"});
    }
}

// Covers the ways current() can end: at once before ready, by the timeout, and by the matching
// answer.
TEST(PageBodyController, CurrentAsksThePageAndFallsBackAfterFiveSeconds) {
    Body b;
    b.controller->setTheme(EditorTheme{});
    EXPECT_EQ(test::await(b.controller->current()), PageContent{"# Page\n"});
    EXPECT_TRUE(b.host->sent.isEmpty());  // before ready nothing is asked

    b.start();
    b.host->sent.clear();
    std::optional<PageContent> answer;
    // The captures live in the lambda object, not in the coroutine, so `asking` has to outlive the
    // tasks it starts. The local task keeps each wait in one coroutine whose result lands in
    // `answer`.
    auto asking = [&]() -> QCoro::Task<void> {
        auto t = b.controller->current();
        answer = co_await std::move(t);
    };
    auto task = asking();
    // The coroutine runs up to its first wait inside the call, so the request is already out here.
    ASSERT_EQ(b.host->types(), QStringList{"getMarkdown"});
    // The limit is 5000 ms: at 4900 the call still waits, and at 5100 it has fallen back to the
    // last known content.
    b.time->advance(4900ms);
    EXPECT_FALSE(answer);
    b.time->advance(200ms);
    EXPECT_EQ(answer, PageContent{"# Page\n"});

    // An answer matched by its number; a stale one changes nothing.
    answer.reset();
    auto second = asking();
    const qint64 id = b.host->last("getMarkdown").value("id").toInteger();
    // After the baseline took 0, the timed-out call had number 1 and this one has 2. Number 1 has
    // already left the table, so its late answer wakes nobody and leaves the content alone.
    b.host->answer(id - 1, "stale");
    EXPECT_FALSE(answer);
    b.host->answer(id, "# Page\nexact");
    EXPECT_EQ(answer, PageContent{"# Page\nexact"});
    EXPECT_EQ(b.controller->content(), PageContent{"# Page\n"});  // current() does not change content

    // catchUp with a silent page falls back and changes nothing.
    auto catching = b.controller->catchUp();
    // The fallback returns the content the controller already has, so catchUp() finds no
    // difference and ends without a change.
    b.time->advance(5s);
    EXPECT_TRUE(catching.isReady());
    EXPECT_FALSE(b.controller->dirty());
}

// In contrast to current(), the fetched text becomes the content here. The baseline stays at "#
// Page\n", which is why the body is dirty afterwards.
TEST(PageBodyController, CatchUpTakesThePagesExactText) {
    Body b;
    b.start();
    std::optional<bool> done;
    auto catching = [&]() -> QCoro::Task<void> {
        auto t = b.controller->catchUp();
        co_await std::move(t);
        done = true;
    };
    auto task = catching();
    b.host->answer(b.host->last("getMarkdown").value("id").toInteger(), "# Page\ntyped");
    EXPECT_TRUE(done);
    EXPECT_EQ(b.controller->content(), PageContent{"# Page\ntyped"});
    EXPECT_TRUE(b.controller->dirty());
}

// The text must be sent before the question, or the page would answer with what it held before.
// The earlier edit makes sure that dirtiness is really cleared by the replacement.
TEST(PageBodyController, ReplaceSendsTheTextAndAsksANewBaseline) {
    Body b;
    b.start();
    b.host->edit("# Page\nedited");
    b.host->sent.clear();
    b.controller->replace(PageContent{"server"});
    EXPECT_EQ(b.host->types(), (QStringList{"setMarkdown", "getMarkdown"}));
    // The first baseline request was 0, so the one after replace() is 1.
    EXPECT_EQ(b.host->last("getMarkdown").value("id").toInteger(), 1);
    // Not dirty because there is no baseline to compare with, not because the texts agree.
    EXPECT_FALSE(b.controller->dirty());
    EXPECT_FALSE(b.controller->baseline());
    b.host->answer(1, "server");
    EXPECT_EQ(b.controller->baseline(), PageContent{"server"});
}

// Without this a caller waiting in current() would never resume once the controller is disposed.
TEST(PageBodyController, DisposingCompletesOpenRequestsWithTheContent) {
    Body b;
    b.start();
    std::vector<PageContent> answers;
    auto asking = [&]() -> QCoro::Task<void> {
        auto t = b.controller->current();
        answers.push_back(co_await std::move(t));
    };
    // Two calls at the same time get separate numbers and separate entries, and dispose() has to
    // wake both.
    auto one = asking();
    auto two = asking();
    b.controller->dispose();
    EXPECT_EQ(answers, (std::vector<PageContent>{PageContent{"# Page\n"}, PageContent{"# Page\n"}}));
    EXPECT_TRUE(b.host->disposed);
    // Each open request had a five-second timer, and these must go together with the requests.
    EXPECT_EQ(b.time->pendingTimers(), 0);
}

TEST(PageBodyController, ImagesAreResolvedFiftyAtATime) {
    Body b;
    b.start();
    QJsonArray ids;
    // Sixty ids, with the one at index 3 having no source. The cut keeps indices 0 to 49, that is
    // "missing" and 49 others, so f49 is the last id looked up and f50 falls outside.
    for (int i = 0; i < 60; ++i) ids.append(i == 3 ? QStringLiteral("missing") : QStringLiteral("f%1").arg(i));
    b.host->page(QStringLiteral(R"({"vty":"page-editor","type":"resolveImages","ids":%1})")
                     .arg(QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))));
    // Lets the lookups and the gathering coroutine finish before the reply is read.
    test::drainEvents();
    const QJsonObject images = b.host->last("images").value("images").toObject();
    EXPECT_EQ(images.size(), 50);
    // An id without a source is still answered, with null, so it can be told apart from an id that
    // was not looked up.
    EXPECT_TRUE(images.value("missing").isNull());
    EXPECT_EQ(images.value("f0").toString(), "data:image/png;base64,f0");
    EXPECT_FALSE(images.contains("f50"));
}

// Runs the same events against an editable and a read-only page. Saving, escape and links reach
// the owner in both, while the two image events are passed on only when the page is editable.
TEST(PageBodyController, CallbacksFollowTheEventsAndEditability) {
    for (const bool editable : {true, false}) {
        SCOPED_TRACE(editable);
        Body b(editable);
        int saves = 0, images = 0, files = 0, escapes = 0;
        QStringList links;
        b.controller->onSave = [&] { ++saves; };
        b.controller->onRequestImage = [&] { ++images; };
        b.controller->onImageFile = [&](const EditorImageFile &) { ++files; };
        b.controller->onEscape = [&] { ++escapes; };
        b.controller->onOpenLink = [&](const QString &href) { links.append(href); };
        b.start();
        for (const char *type : {"save", "requestImage", "escape"}) {
            b.host->page(QStringLiteral(R"({"vty":"page-editor","type":"%1"})").arg(QLatin1String(type)));
        }
        b.host->page(R"({"vty":"page-editor","type":"imageFile","name":"a.png","mimeType":"image/png","size":1})");
        b.host->page(R"({"vty":"page-editor","type":"openLink","href":"https://example.org/"})");
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(escapes, 1);
        EXPECT_EQ(images, editable ? 1 : 0);
        EXPECT_EQ(files, editable ? 1 : 0);
        EXPECT_EQ(links, QStringList{"https://example.org/"});
    }
}

// Repeating a value must not send it again, and people go only to a page whose protocol knows
// them: 4 gets none, 5 does.
TEST(PageBodyController, MentionablesThemeAndLocaleAreSentOnlyWhenTheyChange) {
    Body b;
    b.start(4);
    b.host->sent.clear();
    b.controller->setMentionables({{"u1", "Ada"}});
    EXPECT_TRUE(b.host->sent.isEmpty());  // protocol 4 never gets mentionables

    Body c;
    c.start(5);
    c.host->sent.clear();
    c.controller->setMentionables({{"u1", "Ada"}});
    c.controller->setMentionables({{"u1", "Ada"}});
    EditorLocale fr;
    fr.lang = "fr";
    c.controller->setLocale(fr);
    c.controller->setLocale(fr);
    // A default theme still goes out the first time, because no theme had been set before; the
    // second call finds an equal one and sends nothing. The same holds for the locale above.
    c.controller->setTheme(EditorTheme{});
    c.controller->setTheme(EditorTheme{});
    EXPECT_EQ(c.host->types(), (QStringList{"mentionables", "setLocale", "setTheme"}));
}

TEST(PageBodyController, FocusIsGivenBackAfterANativeFieldLetGo) {
    Body b;
    b.start();
    bool fieldHadFocus = true;
    // Says true once and false from then on, like a text field that gives up its focus and then no
    // longer has it.
    b.controller->releaseNativeFocus = [&] { return std::exchange(fieldHadFocus, false); };
    b.host->sent.clear();
    b.host->page(R"({"vty":"page-editor","type":"focused"})");
    EXPECT_TRUE(b.host->sent.isEmpty());
    // The focus command waits 16 ms for the next frame, so nothing is sent with the event itself
    // and 20 ms is enough to see it.
    b.time->advance(20ms);
    EXPECT_EQ(b.host->types(), QStringList{"focus"});
    b.host->page(R"({"vty":"page-editor","type":"focused"})");
    b.time->advance(20ms);
    EXPECT_EQ(b.host->types(), QStringList{"focus"});  // nothing was released the second time
}

// Keys typed while the page opened are typed into it once it holds its content, at the end
// and as the user typed them (markdown included); keys typed meanwhile follow in order, and
// only when the page has typed them all may keys go to it directly. The content it opened
// with stays the baseline. A page that does not edit takes none.
TEST(PageBodyController, KeysTypedBeforeThePageHoldsItsContentAreTypedIntoItInOrder) {
    Body b(true, QStringLiteral("# Page\n"));
    b.controller->setTypedAhead(QStringLiteral("ship **this**"));
    b.host->ready(5);
    EXPECT_EQ(b.host->last("init").value("markdown").toString(), "# Page\n") << "the content as it was";
    EXPECT_FALSE(b.host->types().contains("typeText")) << "not before the page holds its content";
    // Still before the baseline answer, so this longer text replaces the earlier one and
    // everything goes out as a single batch.
    b.controller->setTypedAhead(QStringLiteral("ship **this**\n"));
    b.host->answer(b.host->last("getMarkdown").value("id").toInteger(), "# Page\n");
    QJsonObject typed = b.host->last("typeText");
    EXPECT_EQ(typed.value("text").toString(), "ship **this**\n");
    EXPECT_TRUE(typed.value("atEnd").toBool());
    EXPECT_FALSE(b.controller->initialised()) << "until the page shows it typed them";

    // Typed while the first batch was on its way: the rest only, where the caret is.
    b.controller->setTypedAhead(QStringLiteral("ship **this**\nx\b"));
    EXPECT_EQ(b.host->types().count("typeText"), 1) << "one batch at a time";
    b.host->edit("# Page\nship **this**\n");
    // This answers the request sent behind the first batch. The controller then finds the text
    // longer than what was sent and types the remaining "x\b".
    b.host->answer(b.host->last("getMarkdown").value("id").toInteger(), "# Page\nship **this**\n");
    typed = b.host->last("typeText");
    EXPECT_EQ(typed.value("text").toString(), "x\b");
    EXPECT_FALSE(typed.value("atEnd").toBool());
    EXPECT_FALSE(b.controller->initialised());
    // The x and the Backspace cancel out, so the page's text is the same as before. What counts is
    // the number of the answer, not a difference in the text.
    b.host->answer(b.host->last("getMarkdown").value("id").toInteger(), "# Page\nship **this**\n");
    EXPECT_TRUE(b.controller->initialised());
    EXPECT_TRUE(b.controller->typedAhead().isEmpty());
    // The typed keys reached the content but not the baseline, so they show as an unsaved edit.
    EXPECT_EQ(b.controller->baseline(), PageContent{"# Page\n"});
    EXPECT_TRUE(b.controller->dirty());
    b.controller->setTypedAhead(QStringLiteral("late"));
    EXPECT_EQ(b.host->types().count("typeText"), 2) << "keys go to the page itself now";

    // With nothing typed, the baseline answer alone completes the opening and no typing command is
    // sent.
    Body nothingTyped(true, QStringLiteral("text"));
    nothingTyped.start(5, QStringLiteral("text"));
    EXPECT_TRUE(nothingTyped.controller->initialised());
    EXPECT_FALSE(nothingTyped.host->types().contains("typeText"));

    // On a read-only page the keys are refused when they are set, so none are left to type once
    // the baseline arrives.
    Body reader(false, QStringLiteral("read only"));
    reader.controller->setTypedAhead(QStringLiteral("typed"));
    reader.start(5, QStringLiteral("read only"));
    EXPECT_FALSE(reader.host->types().contains("typeText"));
}
