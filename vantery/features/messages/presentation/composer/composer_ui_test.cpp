/*
 * Drives the composer and its neighbouring widgets through Qt key events, clicks and mime data,
 * then checks the visible text, the caret, the mention list, the toasts and what the recording
 * host was asked to send. Most tests start from a ComposerWindow; the others build a bare QWidget
 * and install the locale and theme on it before creating the widget under test. Key clicks are
 * delivered synchronously, so their effects are checked straight away, while anything that arrives
 * through the event loop is awaited with processUntil or drainEvents. The toolbar and attachment
 * tests also write pictures into a gallery folder beside the test binary.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "tests/support/hostile_reader.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/reader_gate.h"
#include "vantery/features/files/data/clipboard_intake.h"
#include "vantery/features/messages/data/message_forwarding.h"
#include "vantery/features/messages/presentation/composer/composer_test_support.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"
#include "vantery/features/messages/presentation/composer/composer_views.h"
#include "vantery/features/messages/presentation/composer/forward_message_dialog.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::composer {
namespace {

using test_support::ComposerWindow;

TEST(ComposerField, TypingBackspaceIntoAChipAndEnterToSend) {
    ComposerWindow w;
    ComposerTextField *field = w.composer->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("hi @An"));
    // With one candidate there is no doubt about which member Tab picks.
    ASSERT_EQ(w.composer->state().mentionCandidates().size(), 1);
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("hi @Ann Lee "));
    ASSERT_EQ(w.composer->state().controller().mentions().size(), 1);
    // Backspace over the space, then one more into the chip takes the whole chip.
    QTest::keyClick(field, Qt::Key_Backspace);
    // The text is now "hi @Ann Lee" and the chip covers positions 3 to 11. One Backspace at 11
    // removes all 8 characters, which leaves the caret at 3.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("hi "));
    EXPECT_EQ(field->textCursor().position(), 3);
    // Pasting the label back at its place brings the chip back.
    QMimeData back;
    back.setText(QStringLiteral("@Ann Lee"));
    field->insertFromMimeData(&back);
    // The text alone would look right even if the label had come back as plain characters. The
    // mention entry is what puts u1 on the sent message below.
    EXPECT_EQ(w.composer->state().controller().mentions().size(), 1);
    // Shift+Enter breaks the line; Enter sends.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, QStringLiteral("**bold**"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(w.host.sent.size(), 1);
    // The body keeps its markdown markers, and there is no space before the line break because the
    // pasted label had none.
    EXPECT_EQ(w.host.sent.first().body, QStringLiteral("hi @Ann Lee\n**bold**"));
    EXPECT_EQ(w.host.sent.first().mentions, QStringList{QStringLiteral("u1")});
    EXPECT_TRUE(field->toPlainText().isEmpty());
}

// Counts the style changes a widget receives.
class StyleChanges final : public QObject {
public:
    int count = 0;
    // Counts and passes the event on: the base class returns false, so the watched widget still
    // handles its own style change and behaves as it would without the filter.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::StyleChange) ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Each keystroke and the clear after Enter sync the composer: that must not restyle the box,
// the field and its buttons, nor draw the send icon again, or a send waits behind the work.
// The emoji picker put away by Escape (the host answers with no emoji) gives the keys back to the
// text: a line typed next goes on the message, not into a Return on the Emoji button.
TEST(ComposerField, TheEmojiPickerPutAwayGivesTheKeysBackToTheText) {
    ComposerWindow w;
    // hasFocus() is true only inside the active window, so the focus checks below mean nothing
    // until activation has gone through.
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    auto *emoji = w.composer->findChild<QToolButton *>(QStringLiteral("composer-emoji"));
    ASSERT_NE(emoji, nullptr);
    // Focus is moved to the button first, and seen there, so that finding it on the field
    // afterwards proves it was handed back and had not simply stayed.
    emoji->setFocus();
    ASSERT_TRUE(test::processUntil([&] { return emoji->hasFocus(); }));
    emoji->click();
    EXPECT_TRUE(test::processUntil([&] { return w.composer->field()->hasFocus(); }));
}

TEST(ComposerField, TypingAndSendingRestyleNothing) {
    ComposerWindow w;
    ComposerTextField *field = w.composer->field();
    field->setFocus();
    // Lets the events left over from showing the window run now, so they can't be counted as
    // restyling caused by typing.
    test::drainEvents();
    auto *send = w.composer->findChild<QToolButton *>(QStringLiteral("send"));
    ASSERT_NE(send, nullptr);
    QTest::keyClick(field, Qt::Key_A);  // the send button lights up once
    // QIcon's cache key changes when another icon is set, so an equal key after more typing shows
    // that the icon was not drawn again. It is read after the first letter because going from
    // empty to non-empty text may change the button.
    const qint64 icon = send->icon().cacheKey();
    // Declared after the window, so it is destroyed first; Qt drops an event filter when the
    // filter object goes away.
    StyleChanges changes;
    field->installEventFilter(&changes);
    send->installEventFilter(&changes);
    QTest::keyClicks(field, QStringLiteral("bc the pier lights"));
    EXPECT_EQ(send->icon().cacheKey(), icon);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(w.host.sent.size(), 1);
    EXPECT_TRUE(field->toPlainText().isEmpty());
    // A first letter after the send takes the composer from empty to filled once more, so the
    // count covers that change as well as plain typing and the clear.
    QTest::keyClick(field, Qt::Key_D);
    EXPECT_EQ(changes.count, 0);
}

// The field's height, its scroll bar and its wrap width depend on each other: once the bar appears
// the viewport narrows, and the text must be laid out again for the smaller width.
TEST(ComposerField, ALongTextWrapsShortOfTheScrollBarAndKeepsTheStartOfItsLines) {
    ComposerWindow w;
    ComposerTextField *field = w.composer->field();
    field->setFocus();
    test::drainEvents();
    QString text;
    // Gives 710 characters, enough to outgrow the field's height yet far below the sent-length
    // limit, so nothing is cut.
    for (int i = 0; i < 40; ++i) text += QStringLiteral("harbour lights %1 ").arg(i);
    QTest::keyClicks(field, text);
    test::drainEvents();
    // Without a visible bar the width check below would pass without testing anything.
    ASSERT_TRUE(field->verticalScrollBar()->isVisible());
    // A document wider than the viewport would run its line ends past the visible edge, and
    // following the caret could then scroll the line starts out of view.
    EXPECT_LE(field->document()->textWidth(), field->viewport()->width());
    EXPECT_EQ(field->horizontalScrollBar()->value(), 0);
}

TEST(ComposerField, OneUndoBringsBackAChipTheKeyTookWhole) {
    ComposerWindow w;
    ComposerTextField *field = w.composer->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("hi @Bo"));
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_EQ(field->toPlainText(), QStringLiteral("hi @Bo Diaz "));
    QTest::keyClick(field, Qt::Key_Backspace);  // the space
    QTest::keyClick(field, Qt::Key_Backspace);  // the chip, whole
    ASSERT_EQ(field->toPlainText(), QStringLiteral("hi "));
    ASSERT_TRUE(w.composer->state().controller().mentions().isEmpty());
    // Undo restores just the last step. The chip comes back whole, while the space deleted before
    // it stays deleted, hence no trailing space in the expected text.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("hi @Bo Diaz"));
    // Undo in a text document brings back characters; the mention has to return with them, or the
    // message would go out with the label but without u2.
    ASSERT_EQ(w.composer->state().controller().mentions().size(), 1);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(w.host.sent.size(), 1);
    EXPECT_EQ(w.host.sent.first().mentions, QStringList{QStringLiteral("u2")});
}

// Checks the seam through which other features supply widgets: each factory returns a recognisable
// stand-alone widget or records its call, and the test looks for those results inside the
// composer.
TEST(ComposerParts, TheGifChipButtonAndEmojiListOfTheFeaturesAboveAreUsed) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    AppTheme::applyTo(&window, AppTheme::light());
    test_support::RecordingHost host;
    ComposerServices services;
    services.timers = std::make_shared<test::FakeTime>();
    services.toast = [](const QString &) {};
    ComposerParts parts;
    int chips = 0;
    QList<EmojiSuggestion> shown;
    parts.gifButton = [](QWidget *parent, std::function<void(QRect)>) -> QWidget * {
        return new QLabel(QStringLiteral("GIF button"), parent);
    };
    parts.gifChip = [&](const MessageGif &gif, QWidget *parent, std::function<void()> remove) -> QWidget * {
        ++chips;
        auto *chip = new QPushButton(gif.title, parent);
        // The callback is captured by value because the click comes long after the factory has
        // returned. Using the chip as context ends the connection with it.
        QObject::connect(chip, &QPushButton::clicked, chip, [remove] { remove(); });
        return chip;
    };
    parts.emojiList = [](QWidget *parent, std::function<void(const EmojiSuggestion &)>) -> QWidget * {
        return new QLabel(parent);
    };
    parts.showEmoji = [&](QWidget *, const QList<EmojiSuggestion> &suggestions, int) { shown = suggestions; };
    ComposerConfig config;
    config.conversationId = QStringLiteral("c1");
    auto *composer = new Composer(config, services, &host, &window, parts);
    window.resize(560, 360);
    window.show();
    // The factory sets no object name, so finding a QLabel under "composer-gif" shows both that
    // the composer used the supplied widget and that it named it.
    EXPECT_NE(qobject_cast<QLabel *>(composer->findChild<QWidget *>(QStringLiteral("composer-gif"))), nullptr);
    MessageGif gif;
    gif.id = QStringLiteral("g1");
    gif.title = QStringLiteral("Dancing cat");
    composer->state().setGif(gif);
    test::drainEvents();
    auto *chip = qobject_cast<QPushButton *>(composer->findChild<QWidget *>(QStringLiteral("composer-gif-chip")));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), QStringLiteral("Dancing cat"));
    // One GIF must build one chip; a higher count would mean that a later sync made the widget
    // again.
    EXPECT_EQ(chips, 1);
    chip->click();
    test::drainEvents();
    // The click reaches the state only through the remove callback handed to the factory, so an
    // empty GIF here proves that the callback is wired.
    EXPECT_FALSE(composer->state().gif());
    QTest::keyClicks(composer->field(), QStringLiteral(":smil"));
    // The list widget is an empty label. The suggestions reach the test through showEmoji, while
    // making the widget visible is left to the composer.
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(composer->findChild<QWidget *>(QStringLiteral("emoji-suggestions"))->isVisible());
}

TEST(ComposerField, CaretStepsOverAChipAndCtrlBBolds) {
    ComposerWindow w;
    ComposerTextField *field = w.composer->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("@Bo"));
    // While mention suggestions are open, Return picks from them and does not send, so the text
    // stays in the field.
    QTest::keyClick(field, Qt::Key_Return);  // picks the mention
    EXPECT_EQ(field->toPlainText(), QStringLiteral("@Bo Diaz "));
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Right);
    // "@Bo Diaz" is 8 characters long, so a single Right from 0 must land at 8. Any position
    // between would put the caret inside the chip.
    EXPECT_EQ(field->textCursor().position(), 8);
    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_EQ(field->textCursor().position(), 0);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("word"));
    QTextCursor c = field->textCursor();
    // The text is now "@Bo Diaz word": the selection runs from 13 back to 9 and so covers the word
    // without touching the chip.
    c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 4);
    field->setTextCursor(c);
    QTest::keyClick(field, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("@Bo Diaz **word**"));
}

TEST(ComposerField, PasteIsCutAtTheSentLengthLimit) {
    ComposerWindow w;
    ComposerTextField *field = w.composer->field();
    field->setFocus();
    QMimeData mime;
    // One character over the limit is the smallest paste that has to be cut, and plain letters
    // without chips keep the sent length equal to the visible length.
    mime.setText(QString(kMaxSentLength + 1, QLatin1Char('a')));
    field->insertFromMimeData(&mime);
    EXPECT_EQ(field->toPlainText().size(), kMaxSentLength);
    // Comparing the whole list also checks that the cut is announced once, not once per sync.
    EXPECT_EQ(w.toasts, QStringList{QStringLiteral("The paste was cut: a message holds at most 20,000 characters.")});
    // Deleting is always allowed.
    QTest::keyClick(field, Qt::Key_Backspace);
    // A field that is exactly full must still accept an edit that shortens it, or the user could
    // not get back under the limit.
    EXPECT_EQ(field->toPlainText().size(), kMaxSentLength - 1);
}

TEST(ComposerField, DroppedLocalFilesAttachAndTypingFromTheTimelineInserts) {
    ComposerWindow w;
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QStringLiteral("p%1.png").arg(i));
        QFile f(path);
        // The file object goes out of scope at the end of each pass, which flushes and closes the
        // file before anything tries to read it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test_support::imageBytes(Qt::blue));
        paths << path;
    }
    // Two local files and one web address: only the local ones may become photos, so the expected
    // count is 2 and not 3.
    QList<QUrl> urls{QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1]),
                     QUrl(QStringLiteral("https://example.com/remote.png"))};
    QMimeData dropped;
    dropped.setUrls(urls);
    w.composer->takeDropped(files::offerOfMimeData(&dropped, false)->files);
    // The photos are not expected to be there as soon as takeDropped returns, so the test runs the
    // event loop until both have arrived.
    ASSERT_TRUE(test::processUntil([&] { return w.composer->state().photos().size() == 2; }));
    EXPECT_NE(w.composer->findChild<QWidget *>(QStringLiteral("composer-photo-1")), nullptr);
    w.composer->typeFromTimeline(QStringLiteral("k"));
    EXPECT_EQ(w.composer->field()->toPlainText(), QStringLiteral("k"));
    w.composer->setComposerEnabled(false);
    // A disabled composer ignores keys passed on from the timeline, so the text stays "k" and does
    // not become "kz".
    w.composer->typeFromTimeline(QStringLiteral("z"));
    EXPECT_EQ(w.composer->field()->toPlainText(), QStringLiteral("k"));
}

class FakeForwarding final : public messages::MessageForwarding {
public:
    QStringList calls;
    std::optional<QString> note;
    QCoro::Task<QString> forward(QString conversationId, QString copyId, QString messageId,
                                 std::optional<QString> n) override {
        // The three ids go into one flat list in a fixed order, so a size of 3 means one forward,
        // and the test reads the ids by index.
        calls << conversationId << copyId << messageId;
        note = n;
        // Nothing is awaited before this, so the call finishes at once and the test needs no
        // network or timer.
        co_return copyId;
    }
    QCoro::Task<QHash<QString, messages::ForwardOrigin>> origins(QStringList) override { co_return {}; }
};

TEST(ForwardMessage, SearchEnterAndTheRequest) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    AppTheme::applyTo(&window, AppTheme::light());
    QHash<QString, MemberProfile> members;
    MemberProfile ann;
    ann.userId = QStringLiteral("u1");
    ann.displayName = QStringLiteral("Ann Lee");
    members.insert(ann.userId, ann);
    const QList<ForwardTarget> targets{{QStringLiteral("c1"), QStringLiteral("# general"), true, false},
                                       {QStringLiteral("c3"), QStringLiteral("# design"), true, true},
                                       {QStringLiteral("d1"), QStringLiteral("Ann Lee"), false, false}};
    auto forwarding = std::make_shared<FakeForwarding>();
    QStringList toasts;
    int pulls = 0;
    ForwardServices services;
    services.forwarding = forwarding;
    services.pullNow = [&] { ++pulls; };
    services.toast = [&](const QString &t) { toasts << t; };
    Message m;
    m.id = QStringLiteral("m1");
    m.senderId = QStringLiteral("stranger");
    m.body = QStringLiteral("hello **there**");
    bool done = false;
    // This lambda is a coroutine that captures by reference. Its captures live in the lambda
    // object and not in the coroutine frame, so flow must outlive the task, as must the locals it
    // refers to.
    auto flow = [&]() -> QCoro::Task<void> {
        auto run = forwardMessage(&window, services, m, members, targets);
        co_await std::move(run);
        done = true;
    };
    auto task = flow();
    ForwardMessageDialog *dialog = nullptr;
    // The dialog is created inside the running coroutine, so its pointer can be fetched only once
    // the event loop has let it appear.
    ASSERT_TRUE(test::processUntil([&] {
        dialog = window.findChild<ForwardMessageDialog *>(QStringLiteral("forward-dialog"));
        return dialog && dialog->isVisible();
    }));
    auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("forward-search"));
    auto *submit = dialog->findChild<QPushButton *>(QStringLiteral("forward-submit"));
    auto *empty = dialog->findChild<QLabel *>(QStringLiteral("forward-empty"));
    EXPECT_FALSE(submit->isEnabled());
    search->setText(QStringLiteral("zzz"));
    EXPECT_EQ(empty->text(), QStringLiteral("No conversations match"));
    // Enter with two matches selects nothing; with one it selects it and keeps the dialog open.
    search->setText(QStringLiteral("e"));
    // The letter e occurs in "# general", "# design" and "Ann Lee" alike, so Enter has no single
    // match to take.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(dialog->selectedId());
    search->setText(QStringLiteral("DES"));
    QTest::keyClick(search, Qt::Key_Return);
    // Only "# design" contains "des", and the upper-case search shows that matching ignores case.
    EXPECT_EQ(dialog->selectedId(), QStringLiteral("c3"));
    EXPECT_TRUE(dialog->isVisible());
    // Hidden by a later search, the choice still holds.
    search->setText(QStringLiteral("general"));
    EXPECT_TRUE(submit->isEnabled());
    // A note made of blanks counts as no note: the request must carry nullopt, not three spaces.
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("forward-note"))->setPlainText(QStringLiteral("   "));
    submit->click();
    ASSERT_TRUE(test::processUntil([&] { return done; }));
    ASSERT_EQ(forwarding->calls.size(), 3);
    EXPECT_EQ(forwarding->calls[0], QStringLiteral("c3"));
    // The copy's id must be a freshly made random UUID. A string that doesn't parse gives a null
    // QUuid, whose version is not Random, so this rejects malformed ids too.
    EXPECT_EQ(QUuid(forwarding->calls[1]).version(), QUuid::Random);
    EXPECT_EQ(forwarding->calls[2], QStringLiteral("m1"));
    EXPECT_FALSE(forwarding->note);
    EXPECT_EQ(pulls, 1);
    // The expected name goes through the same isolatedName helper as the app's text, so the
    // comparison doesn't depend on how the name is wrapped.
    EXPECT_EQ(toasts, QStringList{"Forwarded to " + isolatedName(QStringLiteral("# design"))});
}

TEST(ForwardMessage, NoTargetsAndUnknownAuthor) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    Message m;
    m.id = QStringLiteral("m1");
    m.senderId = QStringLiteral("nobody");
    m.body = QStringLiteral("x");
    // Built directly, without the forwarding flow, because only its first look matters: no
    // targets, and a sender who is missing from the empty member map.
    ForwardMessageDialog dialog(m, {}, {}, &window);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("forward-empty"))->text(),
              QStringLiteral("No conversations to forward to"));
    bool unknown = false;
    // Searches the text of every label, so the test doesn't depend on which label shows the
    // author.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        unknown = unknown || label->text() == QStringLiteral("Unknown");
    EXPECT_TRUE(unknown);
}

}  // namespace
}  // namespace vantery::composer

namespace vantery::composer {
namespace {

TEST(ComposerFormatToolbar, FollowsTheSelectionAndAsksForAWebAddress) {
    test_support::ComposerWindow w;
    ComposerTextField *field = w.composer->field();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("make this a link"));
    auto *toolbar = w.window->findChild<ComposerFormatToolbar *>(QStringLiteral("composer-format-toolbar"));
    ASSERT_NE(toolbar, nullptr);
    EXPECT_FALSE(toolbar->isVisible());
    QTextCursor c = field->textCursor();
    c.setPosition(10);
    // In "make this a link" the positions 10 to 16 hold "a link", which later becomes the label of
    // the link.
    c.setPosition(16, QTextCursor::KeepAnchor);
    field->setTextCursor(c);
    ASSERT_TRUE(test::processUntil([&] { return toolbar->isVisible(); }));
    EXPECT_EQ(toolbar->findChild<QToolButton *>(QStringLiteral("composer-format-bold"))->toolTip(),
              QStringLiteral("Bold (Ctrl+B)"));
    EXPECT_EQ(toolbar->findChild<QToolButton *>(QStringLiteral("composer-format-quote"))->toolTip(),
              QStringLiteral("Quote"));
    toolbar->findChild<QToolButton *>(QStringLiteral("composer-format-link"))->click();
    EXPECT_TRUE(toolbar->editingLink());
    auto *url = toolbar->findChild<QLineEdit *>(QStringLiteral("composer-link-url"));
    // Three ways to be refused: no scheme, a space inside the host, and a scheme other than http
    // or https. Each must leave the link face open so that the address can be corrected.
    for (const char *bad : {"word", "https://a b.example", "ftp://files.example"}) {
        url->setText(QString::fromLatin1(bad));
        toolbar->findChild<QToolButton *>(QStringLiteral("composer-link-add"))->click();
        EXPECT_EQ(toolbar->errorText(), QStringLiteral("Enter an address that starts with http:// or https://."))
            << bad;
        EXPECT_TRUE(toolbar->editingLink());
    }
    url->setText(QStringLiteral("https://example.com/x"));
    toolbar->findChild<QToolButton *>(QStringLiteral("composer-link-add"))->click();
    EXPECT_FALSE(toolbar->editingLink());
    // The selection has to survive the time spent in the address field, since the link wraps the
    // text that was selected before the link face opened.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("make this [a link](https://example.com/x)"));
    // Back to the link face: an empty field and no error.
    c = field->textCursor();
    c.setPosition(0);
    // Selects "make" because the toolbar follows the selection and needs a new one to show again.
    c.setPosition(4, QTextCursor::KeepAnchor);
    field->setTextCursor(c);
    ASSERT_TRUE(test::processUntil([&] { return toolbar->isVisible(); }));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    // Taken before the link button is clicked, so the picture shows the formatting buttons and not
    // the address field.
    EXPECT_TRUE(w.window->grab().save(dir + QStringLiteral("/composer_format_toolbar_light.png")));
    toolbar->findChild<QToolButton *>(QStringLiteral("composer-format-link"))->click();
    EXPECT_TRUE(url->text().isEmpty());
    EXPECT_TRUE(toolbar->errorText().isEmpty());
}

}  // namespace
}  // namespace vantery::composer

namespace vantery::composer {
namespace {

// A theme switch while the composer is shown recolours the box it paints itself.
TEST(ComposerTheme, ASwitchRecoloursTheBox) {
    QWidget window;
    L10nScope::install(&window, ResolvedLocale{});
    AppTheme::applyTo(&window, AppTheme::light());
    test_support::RecordingHost host;
    ComposerServices services;
    services.timers = std::make_shared<test::FakeTime>();
    services.toast = [](const QString &) {};
    ComposerConfig config;
    config.conversationId = QStringLiteral("c1");
    auto *composer = new Composer(config, services, &host, &window, ComposerParts{});
    window.resize(560, 200);
    window.show();
    test::drainEvents();
    auto *box = composer->findChild<QFrame *>(QStringLiteral("composer-box"));
    ASSERT_NE(box, nullptr);
    // The colour that fills most of the box as it is painted.
    const auto fillOf = [box] {
        // grab() has the widget paint itself into a pixmap, so the colours measured are those
        // really drawn and not those held in a palette.
        const QImage image = box->grab().toImage();
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y) {
            // Forcing the alpha byte to opaque makes pixels that differ only in alpha count as one
            // colour.
            for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
        }
        // No counted key can be 0, as each has its alpha byte set. The lookup of 0 therefore gives
        // 0, and the first colour met replaces it.
        QRgb best = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > counts.value(best)) best = it.key();
        }
        return QColor::fromRgb(best).name();
    };
    const QString lightFill = AppTheme::light()->color(ColorRole::surfaceContainerLowest).name();
    const QString darkFill = AppTheme::dark()->color(ColorRole::surfaceContainerLowest).name();
    EXPECT_EQ(fillOf(), lightFill);
    // The box has already been painted once, so a colour remembered from that first paint would
    // show up here. Switching back afterwards checks the same in the other direction.
    AppTheme::applyTo(&window, AppTheme::dark());
    test::drainEvents();
    EXPECT_EQ(fillOf(), darkFill);
    AppTheme::applyTo(&window, AppTheme::light());
    test::drainEvents();
    EXPECT_EQ(fillOf(), lightFill);
}

}  // namespace
}  // namespace vantery::composer

namespace vantery::composer {
namespace {

// A program, script or desktop entry attached: the chip says the others can only download it,
// by its name or by its first bytes; any other file says nothing of the kind.
TEST(ComposerAttachment, ProgramsSayTheyCanOnlyBeDownloaded) {
    QTemporaryDir dir;
    const QString elf = dir.filePath(QStringLiteral("tool"));
    {
        // The inner scope closes the file, so its bytes are on disk before the chip is given the
        // path.
        QFile f(elf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The literal is split because a hex escape takes in all the hex digits that follow, and E
        // is one. Joined, "\x7fE" would be read as a single oversized escape. There is no zero
        // byte among the 7, so the plain string write stores them all.
        f.write(
            "\x7f"
            "ELF\x02\x01\x01");
    }
    QWidget host;
    L10nScope::install(&host, ResolvedLocale{});
    auto *chip = new QueuedAttachmentChip(&host);
    host.show();
    auto *hint = chip->findChild<QLabel *>(QStringLiteral("attachment-download-only"));
    ASSERT_TRUE(hint);
    const auto picked = [](QString name, QByteArray bytes, std::optional<QString> path = std::nullopt) {
        PickedFile f;
        f.name = std::move(name);
        // For a file on disk the bytes are left empty, so the size is given as 7, the length
        // written above. The size is read before bytes is moved from.
        f.size = path ? 7 : bytes.size();
        f.bytes = std::move(bytes);
        f.path = std::move(path);
        return f;
    };
    // The first three cases are told by their names alone, "tool" only by the bytes on disk, and
    // "notes.txt" by its "#!" start despite a plain name. The PDF matches on neither count.
    struct Case {
        PickedFile file;
        bool downloadOnly;
    } cases[] = {
        {picked(QStringLiteral("deploy.sh"), "echo hi\n"), true},
        {picked(QStringLiteral("Tools.desktop"), "[Desktop Entry]\n"), true},
        {picked(QStringLiteral("App.AppImage"), "x"), true},
        {picked(QStringLiteral("tool"), QByteArray(), elf), true},
        {picked(QStringLiteral("notes.txt"), "#!/bin/sh\n"), true},
        {picked(QStringLiteral("plan.pdf"), "%PDF-1.4"), false},
    };
    for (const Case &c : cases) {
        chip->setFile(c.file);
        // One chip is reused for all cases, so the PDF at the end also proves that a hint shown
        // for an earlier file is taken away again. isVisible() needs the host to be shown, as it
        // is above.
        EXPECT_EQ(hint->isVisible(), c.downloadOnly) << c.file.name.toStdString();
    }
    EXPECT_EQ(hint->text(), AppLocalizations::of(&host).messagesAttachmentDownloadOnly());
    // As it looks in both themes.
    chip->setFile(cases[0].file);
    // A widget outside a layout isn't resized by itself, so the height is taken from the size hint
    // after the file has been set.
    chip->resize(420, chip->sizeHint().height());
    const QString gallery = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(gallery);
    for (const bool dark : {false, true}) {
        AppTheme::applyTo(&host, dark ? AppTheme::dark() : AppTheme::light());
        test::drainEvents();
        chip->grab().save(gallery + QStringLiteral("/composer_download_only_%1.png").arg(dark ? "dark" : "light"));
    }
}

// Under a screen reader's bus, with the toolkit's own bridge behind the gate, the composer takes a
// reader's writing as it takes a paste: cut at the sent length, however long the text or the
// length asked, and every call out of range is answered within a second.
TEST(ComposerReaderOnTheBus, AReadersWritingIsCutAsAPasteAndAnsweredWithinASecond) {
    // Without the bus there is nothing to talk to, so the test is skipped and not failed when it
    // runs in an ordinary session.
    if (!vantery::test::HostileReader::gateOnTheBus())
        GTEST_SKIP() << "no screen reader's bus: run as messages_composer_reader_tests";
    vantery::test::HostileReader reader;
    ASSERT_TRUE(reader.ready());
    ComposerWindow w;
    ComposerTextField *field = w.composer->field();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.get()));
    // The interface belongs to Qt's accessibility cache and must not be deleted here.
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(field);
    ASSERT_TRUE(node);
    const QString editable = QStringLiteral("org.a11y.atspi.EditableText");
    const auto sent = [&](const char *name, const char *member, QList<QVariant> args) {
        // A failed ASSERT inside this lambda leaves only the lambda and not the test, and it
        // compiles only because the lambda returns void.
        const QList<vantery::test::ReaderAnswer> answers =
            reader.send(node, {{QString::fromLatin1(name), editable, QString::fromLatin1(member), std::move(args)}});
        ASSERT_EQ(answers.size(), 1);
        vantery::test::expectAnswered(answers[0], QStringLiteral("the composer"));
        // An error reply would also be an answer in time, so the type is checked separately: these
        // calls must succeed.
        EXPECT_EQ(answers[0].reply.type(), QDBusMessage::ReplyMessage)
            << name << ": " << answers[0].reply.errorName().toStdString();
    };
    // The length asked is of the text given, never more.
    sent("insert 2^20 of 3", "InsertText", {0, QStringLiteral("zzq"), 1 << 20});
    // The call asks for 1,048,576 characters but supplies 3, so just those 3 may be inserted.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("zzq"));
    sent("write 1 MB", "SetTextContents", {QString(1 << 20, QLatin1Char('w'))});
    // The write replaces "zzq" entirely, and of its 1,048,576 letters only the first
    // kMaxSentLength stay.
    EXPECT_EQ(field->toPlainText(), QString(kMaxSentLength, QLatin1Char('w')));
    vantery::test::expectAnsweredInTime(reader.send(node, vantery::test::outOfRangeCalls(node->childCount(), true)),
                                        QStringLiteral("the composer"));
    // Some of these calls may change the text, so the test fixes no exact content and checks just
    // the rule that must survive them, the length limit.
    EXPECT_LE(field->toPlainText().size(), kMaxSentLength);
}

}  // namespace
}  // namespace vantery::composer
