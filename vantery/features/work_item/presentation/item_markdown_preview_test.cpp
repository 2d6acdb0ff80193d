/*
 * Drives the markdown preview as a real widget in a shown window, with the repository and the key
 * lookup replaced by fakes whose counters the tests read. Tests of a long text count laidOut
 * signals and turn the event loop until the count they expect, so each change has settled before
 * its height is compared. Checks made with no turn in between pin down what has to happen at once.
 * The link opener outlives a fixture, so a test that swaps it puts the previous one back. The last
 * test needs no widget and covers the free functions behind the mentions section.
 */
#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <cmath>
#include <QtWidgets/QLabel>

#include "tests/support/task_helpers.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work_item/presentation/item_markdown_preview.h"
#include "vantery/features/work_item/presentation/item_mentions_section.h"
#include "vantery/features/work_item/presentation/item_preview_fakes.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work {
namespace {

// Records each address it is asked to open and then reports failure, so one object shows both that
// an opening was tried and that its failure reached the user as a toast.
class FailingOpener final : public ExternalLinkOpener {
public:
    bool open(const QUrl &url) override {
        opened.append(url.toString());
        return false;
    }
    QStringList opened;
};

// Joins the texts of the labels in the current toast with "|", so a check looks for a part of the
// result. Empty when the window has no toast host or no toast is up.
QString toastText(QWidget *window) {
    ToastHost *host = ToastHost::of(window);
    if (!host || !host->current()) return {};
    QStringList texts;
    for (QLabel *l : host->current()->findChildren<QLabel *>()) texts.append(l->text());
    return texts.join(QLatin1Char('|'));
}

// The order of the members matters: they are destroyed from last to first, so the window goes
// first and takes its child previews with it while the container they hold by reference is still
// alive.
struct PreviewFixture {
    std::shared_ptr<KeysRepository> repository = std::make_shared<KeysRepository>();
    std::shared_ptr<LiveLookup> lookup = std::make_shared<LiveLookup>();
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    PreviewFixture() {
        std::vector<ProviderOverride> o;
        // The provider deals in the interface, so the fake is upcast here; the fixture keeps the
        // concrete pointer to read its counters.
        o.push_back(workItemRepositoryProvider.overrideWithValue(std::shared_ptr<WorkItemRepository>(repository)));
        o.push_back(workRefLookupProvider.overrideWithValue(std::shared_ptr<WorkRefLookup>(lookup)));
        o.push_back(currentOrgIdProvider.overrideWithValue(std::optional<QString>()));
        o.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
        container = std::make_unique<ProviderContainer>(std::move(o));
        L10nScope::install(&window, ResolvedLocale{});
        window.resize(600, 400);
        // A child made after its window is shown stays hidden until its own show(), so a test
        // decides when a preview first appears.
        window.show();
    }
};

// The text has 202 words but 201 distinct keys. ENG-201 falls past the limit, while the second
// ENG-1 takes no place of its own and still becomes a chip: 200 + 1 = 201 chips.
TEST(ItemMarkdownPreview, AtMost200DistinctKeysAreWatchedAndChipped) {
    PreviewFixture f;
    QStringList words;
    for (int n = 1; n <= 201; ++n) words.append(QStringLiteral("ENG-%1").arg(n));
    words.append(QStringLiteral("ENG-1"));  // a repeat is one key
    auto *preview = new ItemMarkdownPreview(*f.container, words.join(QLatin1Char(' ')), &f.window);
    EXPECT_EQ(preview->watchedKeys().size(), 200);
    // Read with no turn of the event loop since construction: the constructor itself has to start
    // the watch and take the holds.
    EXPECT_EQ(f.repository->asked, 200);
    EXPECT_EQ(f.lookup->held, 200);
    EXPECT_EQ(preview->chipTexts().size(), 201);  // ENG-1 twice, ENG-201 plain
    EXPECT_FALSE(preview->chipTexts().contains("ENG-201"));
    // A line that is exactly one key is a chip too.
    preview->setMarkdown(QStringLiteral("ENG-7"));
    EXPECT_EQ(preview->chipTexts(), QStringList{"ENG-7"});
    preview->setMarkdown(QStringLiteral("no keys"));
    // A text without keys has to give back the holds of the text before it.
    EXPECT_EQ(f.lookup->held, 0);
}

TEST(ItemMarkdownPreview, MentionsLinksAndTheFailingOpener) {
    PreviewFixture f;
    auto opener = std::make_shared<FailingOpener>();
    const std::shared_ptr<ExternalLinkOpener> previous = externalLinkOpener();
    setExternalLinkOpener(opener);
    auto *preview = new ItemMarkdownPreview(
        *f.container, QStringLiteral("[Ada](mention:U1) [bad](javascript:alert) [site](https://example.org/a)"),
        &f.window);
    // The unknown member shows the link text; the unsafe link is an anchor that opens nothing.
    EXPECT_TRUE(preview->plainText().startsWith("Ada bad site"));
    // Three links but two anchors: the mention of an unknown member is plain text, so index 0 is
    // the javascript link and index 1 the site.
    ASSERT_EQ(preview->tapCount(), 2);
    preview->tap(0);
    EXPECT_TRUE(opener->opened.isEmpty());
    preview->tap(1);
    EXPECT_EQ(opener->opened, QStringList{"https://example.org/a"});
    test::drainEvents();
    EXPECT_TRUE(toastText(&f.window).contains("Couldn't open the link."));
    setExternalLinkOpener(previous);
}

TEST(ItemMarkdownPreview, ATextNamingAnotherHostAsksBeforeLeaving) {
    PreviewFixture f;
    auto opener = std::make_shared<FailingOpener>();
    const std::shared_ptr<ExternalLinkOpener> previous = externalLinkOpener();
    setExternalLinkOpener(opener);
    openItemLink(*f.container, &f.window, QStringLiteral("https://evil.example/x"), QStringLiteral("bank.example.com"));
    test::drainEvents();
    EXPECT_TRUE(opener->opened.isEmpty());  // the leave dialog is up instead
    // openItemLink returns no handle to its dialog, so the visible dialogs are found among the
    // top-level windows and rejected, which stands for the user staying.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
    test::drainEvents();
    EXPECT_TRUE(opener->opened.isEmpty());
    // Here the visible text names the target's own host, so the opener is called directly and the
    // check needs no event loop turn.
    openItemLink(*f.container, &f.window, QStringLiteral("https://example.org/x"), QStringLiteral("example.org"));
    EXPECT_EQ(opener->opened, QStringList{"https://example.org/x"});
    setExternalLinkOpener(previous);
}

// Paragraphs far taller than a screen, with a key chip in each.
QString longText(int paragraphs) {
    // The keys run from ENG-1 to ENG-5 and start again: paragraph 399 names ENG-5, as 399 % 5 + 1
    // = 5. The checks for five anchors and for the clipboard text rest on this cycle.
    QString text;
    for (int i = 0; i < paragraphs; ++i)
        text += QStringLiteral("Paragraph %1 with a few words of plain text around ENG-%2 and more words.\n\n")
                    .arg(i)
                    .arg(i % 5 + 1);
    return text;
}

// Sends the key with Ctrl held straight to the widget. sendEvent returns after the event is
// handled, so neither focus nor an event loop turn is needed before the next check.
void press(QWidget *w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(w, &down);
}

TEST(ItemMarkdownPreview, ALongTextShowsItsFirstScreenAtOnceAndGrowsToItsWholeHeight) {
    PreviewFixture f;
    auto *preview = new ItemMarkdownPreview(*f.container, longText(400), &f.window);
    int laidOut = 0;
    // A counter, not a flag: the same preview settles three times here, and each wait names the
    // round it belongs to.
    QObject::connect(preview, &ItemMarkdownPreview::laidOut, preview, [&laidOut] { ++laidOut; });
    preview->resize(560, 300);
    preview->show();
    // What the window shows is there and laid out; the rest is not yet.
    EXPECT_FALSE(preview->settled());
    const int first = preview->height();
    // The preview sets its own height, so the 300 asked for above does not hold; the first part
    // has to fill at least the window.
    EXPECT_GE(first, f.window.height());
    EXPECT_GT(preview->document()->findBlockByNumber(20).layout()->lineCount(), 0);  // below the window
    // The end is missing from the text itself, not only from the layout: the document is built in
    // steps too.
    EXPECT_FALSE(preview->plainText().contains("Paragraph 399"));
    ASSERT_TRUE(test::processUntil([&] { return laidOut == 1; }));
    EXPECT_TRUE(preview->settled());
    const int whole = preview->height();
    EXPECT_GT(whole, first);
    // The document's height is fractional and the widget's is whole; rounding down would cut into
    // the last line.
    EXPECT_EQ(whole, int(std::ceil(preview->document()->size().height())));
    EXPECT_EQ(preview->sizeHint().height(), whole);
    EXPECT_EQ(preview->chipTexts().size(), 400);
    EXPECT_EQ(preview->tapCount(), 5);  // one anchor per key, shared by its chips

    // A new text keeps the one shown, and its height, until it is built and laid out: what is
    // below does not move up and down.
    preview->setMarkdown(longText(400) + QStringLiteral("One more line."));
    EXPECT_FALSE(preview->settled());
    EXPECT_GE(preview->height(), whole);
    ASSERT_TRUE(test::processUntil([&] { return laidOut == 2; }));
    EXPECT_TRUE(preview->plainText().endsWith("One more line."));
    EXPECT_GT(preview->height(), whole);
    EXPECT_EQ(preview->height(), int(std::ceil(preview->document()->size().height())));

    // A narrower view lays the text out again: the height holds until that settles.
    const int wide = preview->height();
    preview->resize(360, preview->height());
    EXPECT_FALSE(preview->settled());
    EXPECT_GE(preview->height(), wide);
    ASSERT_TRUE(test::processUntil([&] { return laidOut == 3; }));
    // At 360 instead of 560 wide the paragraphs wrap into more lines, so the settled height has to
    // be larger.
    EXPECT_GT(preview->height(), wide);
    EXPECT_EQ(preview->height(), int(std::ceil(preview->document()->size().height())));
}

// A description longer than the service keeps, written as one word: shown cut at the limit
// with a note, laid out whole in a few steps (its word broken for the layout, not for the eye).
TEST(ItemMarkdownPreview, AOneWordDescriptionPastTheLimitShowsCutWithANote) {
    PreviewFixture f;
    auto *preview = new ItemMarkdownPreview(*f.container, QString(300000, QLatin1Char('x')), &f.window);
    preview->resize(560, 300);
    preview->show();
    ASSERT_TRUE(test::processUntil([&] { return preview->settled(); }));
    const QString shown = preview->plainText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Cut at the longest a description may be: 37,856 characters not shown")))
        << shown.right(80).toStdString();
    // 300,000 - 262,144 = 37,856, the number in the note. The note has no letter x, so the count
    // covers the description alone.
    EXPECT_EQ(shown.count(QLatin1Char('x')), 262144);
    EXPECT_EQ(preview->markdown().size(), 300000) << "the text itself is kept whole";
}

TEST(ItemMarkdownPreview, SelectAllAndCopyTakeTheWholeTextOfOneStillGrowing) {
    PreviewFixture f;
    auto *preview = new ItemMarkdownPreview(*f.container, longText(400), &f.window);
    preview->resize(560, 300);
    preview->show();
    // Guards the point of the test: with a text already whole, the copy below would prove nothing
    // about one still growing.
    ASSERT_FALSE(preview->settled());
    // No event loop turn comes between the two keys or before the check, so handling them has to
    // finish the build without the idle steps.
    press(preview, Qt::Key_A);
    press(preview, Qt::Key_C);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Paragraph 399 with a few words of plain text around ENG-5"));
    EXPECT_EQ(preview->chipTexts().size(), 400);
}

TEST(ItemMarkdownPreview, AShortTextIsLaidOutWholeWhenShownAndLongCodeFolds) {
    PreviewFixture f;
    QStringList code;
    for (int n = 1; n <= 20; ++n) code.append(QStringLiteral("line %1").arg(n));
    auto *preview = new ItemMarkdownPreview(
        *f.container, QStringLiteral("See ENG-3.\n\n```js\n") + code.join(QLatin1Char('\n')) + QStringLiteral("\n```"),
        &f.window);
    bool laid = false;
    // Connected before show(), because a short text reports its layout during that call.
    QObject::connect(preview, &ItemMarkdownPreview::laidOut, preview, [&laid] { laid = true; });
    preview->resize(560, 100);
    preview->show();
    EXPECT_TRUE(laid);
    EXPECT_TRUE(preview->settled());
    const int folded = preview->height();
    EXPECT_EQ(folded, int(std::ceil(preview->document()->size().height())));
    EXPECT_TRUE(preview->plainText().contains("line 15"));
    EXPECT_FALSE(preview->plainText().contains("line 16"));
    // The fold's toggle is the last anchor, after the chip's.
    ASSERT_EQ(preview->tapCount(), 2);
    laid = false;
    // Unfolding rebuilds the whole document within the tap. The chip list checked below must start
    // afresh, or ENG-3 would stand in it twice.
    preview->tap(1);
    EXPECT_TRUE(preview->plainText().contains("line 20"));
    EXPECT_TRUE(laid);
    EXPECT_GT(preview->height(), folded);
    EXPECT_EQ(preview->chipTexts(), QStringList{"ENG-3"});
}

TEST(ItemMentions, SnippetPiecesAndWatcherNames) {
    const QChar s(0xE000), e(0xE001);
    EXPECT_EQ(snippetPieces(QStringLiteral("a ") + s + "hit" + e + " b"),
              (QList<SnippetPiece>{{"a ", false}, {"hit", true}, {" b", false}}));
    // No end mark follows, so the rest counts as highlighted; the empty text before the start mark
    // yields no piece.
    EXPECT_EQ(snippetPieces(QString(s) + "open"), (QList<SnippetPiece>{{"open", true}}));
    EXPECT_TRUE(snippetPieces({}).isEmpty());
    const AppLocalizations l(QStringLiteral("en"));
    QHash<QString, MemberProfile> members;
    MemberProfile ada;
    ada.userId = "u1";
    ada.displayName = "Ada";
    members.insert("u1", ada);
    EXPECT_EQ(watcherName(l, members, "u1"), "Ada");
    // The id has no entry in the map, which is how someone who left is told from a member.
    EXPECT_EQ(watcherName(l, members, "gone"), "a former member");
    EXPECT_EQ(watcherName(l, members, "00000000-0000-4000-8000-00000000dead"), "Deleted user");
    EXPECT_EQ(l.workItemSectionWatchersCount(1), "1 watcher");
    EXPECT_EQ(l.workItemSectionWatchersCount(3), "3 watchers");
}

}  // namespace
}  // namespace vantery::work
