/*
 * Drives a real composer widget through its states in light and dark themes, checks what the user
 * would see or hear, and saves PNG screenshots beside the test binary. Cases mostly build a
 * ComposerWindow, fill its RecordingHost with data, type text, then let events and the fake clock
 * run before reading list rows, cards or pixels. That order matters: host data must be in place
 * before the typing that queries it, and pending work must finish before anything is read. Small
 * coroutines stand in for the preview and picture services, with flat colours that pixel checks
 * can recognise.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "vantery/features/messages/presentation/composer/composer_test_support.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"

namespace vantery::composer {
namespace {

using namespace std::chrono_literals;
using test_support::ComposerWindow;

// Answers each URL in the order given, with no network and no waiting. A URL containing
// code.example becomes a pull request card without images; any other becomes a general card with a
// picture and a site icon.
class CardFetcher final : public ComposerPreviewFetcher {
public:
    QCoro::Task<QList<ComposerLinkPreview>> fetch(QString, QStringList urls) override {
        QList<ComposerLinkPreview> out;
        for (const QString &url : urls) {
            LinkPreview card;
            card.url = url;
            if (url.contains(QStringLiteral("code.example"))) {
                card.kind = LinkPreviewKind::github;
                card.domain = QStringLiteral("code.example");
                card.repo = QStringLiteral("acme/app");
                card.n = 12;
                card.ref = QStringLiteral("12");
                card.gh = GitHubRefKind::pull;
                card.title = QStringLiteral("Fix the sign-in loop");
                // Both image URLs stay empty and the card has no image keys, which is why the
                // previews case expects no picture label on this card.
                out.append(ComposerLinkPreview{url, ComposerPreviewStatus::ok, card, QUrl(), QUrl(), std::nullopt});
                continue;
            }
            card.domain = QStringLiteral("docs.example.org");
            card.site = QStringLiteral("Example Docs");
            card.title = QStringLiteral("Release checklist for the spring update");
            card.description = QStringLiteral("Everything that has to happen before we ship, in order.");
            // The previews case tells the two images apart by these keys: it counts one request
            // for each and gives icon-1 a colour of its own.
            card.imageKey = QStringLiteral("img-1");
            card.iconKey = QStringLiteral("icon-1");
            out.append(ComposerLinkPreview{url, ComposerPreviewStatus::ok, card,
                                           QUrl(QStringLiteral("https://cdn.example/img-1.png")),
                                           QUrl(QStringLiteral("https://cdn.example/icon-1.png")), std::nullopt});
        }
        co_return out;
    }
};

// The colour is taken by value, so it lives in the coroutine frame and cannot dangle if the task
// outlives the caller's expression.
QCoro::Task<QByteArray> pictureBytes(QColor colour) {
    const QByteArray bytes = test_support::imageBytes(colour, QSize(64, 64));
    co_return bytes;
}

// The sender u1 is Ann Lee in ComposerWindow's member list, and the reply bar check depends on
// that name. The edit case replaces both sender and body.
Message quoted() {
    Message m;
    m.id = QStringLiteral("m7");
    m.senderId = QStringLiteral("u1");
    m.body = QStringLiteral("Can we move the **review** to Thursday?");
    return m;
}

// Writes one screenshot: the name "plain" with dark set gives gallery/composer_plain_dark.png. A
// failed save is recorded as a fatal failure, but ASSERT_TRUE returns only from this helper, so
// the calling test carries on.
void shoot(ComposerWindow &w, const QString &name, bool dark) {
    // Layout and paint events still in the queue must run first, else the grab could show the
    // state before the last change.
    test::drainEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/composer_%1_%2.png").arg(name, dark ? QStringLiteral("dark")
                                                                                   : QStringLiteral("light"));
    ASSERT_TRUE(w.window->grab().save(file)) << file.toStdString();
}

// The mention list: members and the channel's app with avatars, the app's name with its badge;
// the work-key list with its headings, key and title.
TEST(ComposerGallery, MentionAndWorkKeyListsLightAndDark) {
    // Each pass opens fresh windows inside their own braces, so text, focus and open lists from
    // one state or theme cannot leak into the next.
    for (const bool dark : {false, true}) {
        {
            ComposerWindow w(dark);
            // The app's own direction override cannot turn the badge after it around.
            w.host.apps = {ComposerApp{QStringLiteral("app1"), QStringLiteral("Bot\u202Eout")},
                           ComposerApp{QStringLiteral("app2"), QStringLiteral("Build bot")}};
            w.composer->field()->setFocus();
            // The query "b" fits Bo Diaz, Botout and Build bot but not Ann Lee, so the list should
            // hold three rows.
            w.composer->typeFromTimeline(QStringLiteral("@b"));
            test::drainEvents();
            auto *list = w.composer->findChild<QListWidget *>(QStringLiteral("mention-list"));
            ASSERT_NE(list, nullptr);
            ASSERT_TRUE(list->isVisible());
            QStringList keys, texts;
            for (int i = 0; i < list->count(); ++i) {
                // The row's identity sits in UserRole, apart from its display text, so keys can be
                // compared without the invisible direction marks.
                keys << list->item(i)->data(Qt::UserRole).toString();
                texts << list->item(i)->text();
                EXPECT_FALSE(list->item(i)->icon().isNull()) << i;
            }
            // Members come before apps, and the apps keep the order the host gave them.
            EXPECT_EQ(keys, (QStringList{"mention-u2", "mention-app-app1", "mention-app-app2"}));
            // U+2068 and U+2069 isolate the name, so its writing direction cannot affect what
            // follows in the row. The accessible text carries the bare name, without these marks.
            EXPECT_EQ(texts[0], QStringLiteral("\u2068Bo Diaz\u2069"));
            EXPECT_EQ(list->item(0)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Bo Diaz"));
            EXPECT_EQ(texts[1], QStringLiteral("\u2068Botout\u2069  APP"));
            shoot(w, QStringLiteral("mention_list"), dark);
        }
        {
            ComposerWindow w(dark);
            ComposerWorkKeys keys;
            // This flag accounts for the "On this device (offline)" heading, which pushes every
            // later row down by one compared with the marks test below.
            keys.fromDevice = true;
            keys.keys = {
                ComposerWorkKey{QStringLiteral("w1"), QStringLiteral("ENG-12"), QStringLiteral("Fix login"), false},
                ComposerWorkKey{QStringLiteral("w2"), QStringLiteral("ENG-1"), QStringLiteral("Ship it"), false},
                ComposerWorkKey{QStringLiteral("i1"), QStringLiteral("INIT-3"), QStringLiteral("Revamp"), true}};
            w.host.workKeys = keys;
            w.composer->field()->setFocus();
            w.composer->typeFromTimeline(QStringLiteral("see ENG-1"));
            // The lookup waits on a fake timer, so nothing opens until the clock is moved by the
            // full delay. The answer then arrives through the event loop, hence the wait on
            // workOpen().
            w.time->advance(ComposerState::kWorkKeyDelay);
            ASSERT_TRUE(test::processUntil([&] { return w.composer->state().workOpen(); }));
            test::drainEvents();
            auto *list = w.composer->findChild<QListWidget *>(QStringLiteral("work-key-picker"));
            ASSERT_NE(list, nullptr);
            QStringList rows;
            for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
            // RecordingHost ignores the query and returns all its keys, so INIT-3 is listed
            // although "ENG-1" was typed. Rows 0, 1 and 4 are headings; rows 2, 3 and 5 are keys.
            EXPECT_EQ(rows, (QStringList{"On this device (offline)", "Items", "ENG-12  Fix login", "ENG-1  Ship it",
                                         "Initiatives", "INIT-3  Revamp"}));
            // The initial selection passes over the two headings and lands on row 2, the first one
            // that can be picked.
            EXPECT_EQ(list->currentItem()->text(), QStringLiteral("ENG-12  Fix login"));
            shoot(w, QStringLiteral("work_keys"), dark);
            // A click on a heading picks nothing; on a row, that row's key.
            Q_EMIT list->itemClicked(list->item(1));
            EXPECT_EQ(w.composer->state().controller().text(), QStringLiteral("see ENG-1"));
            Q_EMIT list->itemClicked(list->item(5));
            // The pick replaces only the typed key: "see " stays, "ENG-1" becomes "INIT-3", and a
            // space is added so that typing can go on.
            EXPECT_EQ(w.composer->state().controller().text(), QStringLiteral("see INIT-3 "));
        }
    }
}

QCoro::Task<QImage> solidPicture(QColor colour) {
    QImage image(QSize(40, 40), QImage::Format_RGB32);
    image.fill(colour);
    co_return image;
}

// The colour of the pixel at the middle of a list row's icon.
QColor iconMiddle(QListWidget *list, int row) {
    const QIcon icon = list->item(row)->icon();
    // The pixmap may hold more pixels than iconSize on a dense screen, so the middle is worked out
    // from the image's own width and height.
    const QImage image = icon.pixmap(list->iconSize()).toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Whether a row's leading 30 pixels (at the start of the line of reading) hold `colour`.
bool leadingHolds(QListWidget *list, int row, QColor colour) {
    // The rectangle is in viewport coordinates, so the grab has to be made from the viewport and
    // not from the list itself.
    const QRect rect = list->visualItemRect(list->item(row));
    const QImage shot = list->viewport()->grab(rect).toImage();
    const bool rtl = list->layoutDirection() == Qt::RightToLeft;
    // Looks at 36 columns of the grabbed image over the full row height, so the row has to be at
    // least that wide.
    for (int x = 0; x < 36; ++x) {
        for (int y = 0; y < shot.height(); ++y) {
            // In a right-to-left window the scan runs inward from the right edge: for a 300 pixel
            // wide shot, x = 0 reads column 299 and x = 35 reads column 264.
            const QColor p = shot.pixelColor(rtl ? shot.width() - 1 - x : x, y);
            // The three channel differences are added up, and 20 leaves room for slight blending.
            // The blue and green dots used below differ by 15 + 64 + 161 = 240, so one cannot pass
            // for the other.
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) <= 20) {
                return true;
            }
        }
    }
    return false;
}

// Mention rows show the member's or app's picture once it is loaded (initials before and
// without one); work-key rows lead with the status dot of the item or an initiative's flag,
// at the right in a right-to-left window.
// Where agents may be mentioned: the member's own agent is a row like an app's; another member's
// is a disabled row saying whose it is, and a click on it inserts nothing.
TEST(ComposerGallery, AnotherMembersAgentIsShownAsTheirsLightAndDark) {
    for (const bool dark : {false, true}) {
        // The last argument turns on agent mentions; without it ComposerWindow leaves them off.
        // The root id makes this a thread composer.
        ComposerWindow w(dark, {}, QStringLiteral("item-1"), true);
        // The owners cover three cases: "me" is the current user, u2 is the member Bo Diaz, and
        // the long id belongs to nobody in the member list.
        w.host.agents = {ComposerAgent{QStringLiteral("mine"), QStringLiteral("Build helper"), std::nullopt, QStringLiteral("me"), false},
                         ComposerAgent{QStringLiteral("bolt"), QStringLiteral("Bolt"), std::nullopt, QStringLiteral("u2"), false},
                         ComposerAgent{QStringLiteral("bee"), QStringLiteral("Beetle"), std::nullopt,
                                       QStringLiteral("00000000-0000-4000-8000-00000000dead"), false}};
        w.composer->field()->setFocus();
        // "bo" fits Bo Diaz and Bolt but neither Build helper nor Beetle, which leaves one member
        // row and one row for another member's agent.
        w.composer->typeFromTimeline(QStringLiteral("@bo"));
        test::drainEvents();
        auto *list = w.composer->findChild<QListWidget *>(QStringLiteral("mention-list"));
        ASSERT_NE(list, nullptr);
        QStringList keys;
        for (int i = 0; i < list->count(); ++i) keys << list->item(i)->data(Qt::UserRole).toString();
        // Fatal on a mismatch, because the lines below read row 1 and would otherwise work on a
        // missing or wrong item.
        ASSERT_EQ(keys, (QStringList{"mention-u2", "mention-agent-not-yours-bolt"}));
        QListWidgetItem *theirs = list->item(1);
        EXPECT_EQ(theirs->flags(), Qt::NoItemFlags);
        // Only the end of the text is compared, as the agent's name comes first. Both names in the
        // sentence are isolated, like the names in the mention list.
        EXPECT_TRUE(theirs->text().endsWith(
            QStringLiteral("Only \u2068Bo Diaz\u2069 can direct \u2068Bolt\u2069; it sees this as context.")))
            << theirs->text().toStdString();
        shoot(w, QStringLiteral("mention_not_yours"), dark);
        // Sending the signal directly gets past the item's disabled state, so the unchanged "@bo"
        // shows that the click handler itself refuses the row.
        Q_EMIT list->itemClicked(theirs);
        EXPECT_EQ(w.composer->state().controller().text(), QStringLiteral("@bo"));
        // A deleted owner is named so; the member's own agent is offered as a mention.
        w.composer->state().controller().setValue(ComposerValue::caretAt(QStringLiteral("@b"), 2));
        test::drainEvents();
        keys.clear();
        QString beetle;
        for (int i = 0; i < list->count(); ++i) {
            keys << list->item(i)->data(Qt::UserRole).toString();
            // Remembers Beetle's text by the end of its key, so that the check on its wording does
            // not depend on the row's position.
            if (keys.last().endsWith(QStringLiteral("bee"))) beetle = list->item(i)->text();
        }
        // The member's own agent has the same key prefix as an app, while an agent owned by
        // someone else has the not-yours prefix.
        EXPECT_EQ(keys, (QStringList{"mention-u2", "mention-app-mine", "mention-agent-not-yours-bee"}));
        EXPECT_TRUE(beetle.contains(QStringLiteral("Only Deleted user can direct"))) << beetle.toStdString();
    }
}

// Builds its window by hand because ComposerWindow passes no ComposerParts, and the picture loader
// is handed over there. Flat red and blue pictures show which loader answer reached which row. The
// second half covers the marks on work-key rows in both layout directions.
TEST(ComposerGallery, MentionPicturesAndWorkKeyMarks) {
    for (const bool dark : {false, true}) {
        auto time = std::make_shared<test::FakeTime>();
        // Declared before the window, so it is destroyed after it: the composer keeps a pointer to
        // this host and must go first.
        test_support::RecordingHost host;
        host.apps = {ComposerApp{QStringLiteral("app1"), QStringLiteral("Build bot"), QStringLiteral("app-pic")}};
        QWidget window;
        // The scope and the theme go onto the window before the composer exists, since its text
        // field resolves the theme while being constructed.
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        ComposerServices services;
        services.timers = time;
        services.toast = [](const QString &) {};
        services.errorToast = [](std::exception_ptr) {};
        ComposerConfig config;
        config.conversationId = QStringLiteral("c1");
        // Ann has a picture key and Bo has none, so one row must load a picture and the other must
        // fall back to initials.
        config.members = {ComposerMember{QStringLiteral("u1"), QStringLiteral("Ann Lee"), true, QStringLiteral("ann-pic")},
                          ComposerMember{QStringLiteral("u2"), QStringLiteral("Bo Diaz"), true, std::nullopt}};
        config.currentUserId = QStringLiteral("me");
        ComposerParts parts;
        QStringList asked;
        // Logs every request as kind, id and key, for example "app:app1:app-pic", so both the
        // order and the number of loads can be checked afterwards.
        parts.mentionPicture = [&asked](bool app, QString id, QString key) {
            asked << (app ? QStringLiteral("app:") : QStringLiteral("member:")) + id + QLatin1Char(':') + key;
            return solidPicture(app ? QColor(0, 0, 255) : QColor(255, 0, 0));
        };
        auto *column = new QVBoxLayout(&window);
        column->addStretch();
        auto *composer = new Composer(config, services, &host, &window, parts);
        column->addWidget(composer);
        window.resize(560, 360);
        window.show();
        test::drainEvents();
        composer->field()->setFocus();
        composer->typeFromTimeline(QStringLiteral("@"));
        test::drainEvents();
        auto *list = composer->findChild<QListWidget *>(QStringLiteral("mention-list"));
        ASSERT_NE(list, nullptr);
        const auto row = [&](const QString &key) {
            for (int i = 0; i < list->count(); ++i) {
                if (list->item(i)->data(Qt::UserRole).toString() == key) return i;
            }
            return -1;
        };
        // A missing row gives -1, for which the list has no item, and iconMiddle would then
        // dereference null. These checks end the test before that.
        ASSERT_GE(row(QStringLiteral("mention-u1")), 0);
        ASSERT_GE(row(QStringLiteral("mention-u2")), 0);
        ASSERT_GE(row(QStringLiteral("mention-app-app1")), 0);
        EXPECT_EQ(iconMiddle(list, row(QStringLiteral("mention-u1"))), QColor(255, 0, 0)) << "Ann's picture";
        EXPECT_NE(iconMiddle(list, row(QStringLiteral("mention-u2"))), QColor(255, 0, 0)) << "Bo has none: initials";
        EXPECT_EQ(iconMiddle(list, row(QStringLiteral("mention-app-app1"))), QColor(0, 0, 255)) << "the app's picture";
        // Bo is absent because a member without a picture key causes no request.
        EXPECT_EQ(asked, (QStringList{"member:u1:ann-pic", "app:app1:app-pic"}));
        // The query becomes "@A", which Ann still fits. A second load for her row would raise the
        // count to 3.
        composer->typeFromTimeline(QStringLiteral("A"));
        test::drainEvents();
        EXPECT_EQ(asked.size(), 2) << "a loaded picture is not asked for again";
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dir);
        EXPECT_TRUE(window.grab().save(
            dir + QStringLiteral("/composer_mention_pictures_%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }
    for (const bool rtl : {false, true}) {
        ComposerWindow w(false);
        // Set on the window after the composer is built; Qt passes the direction down to child
        // widgets that have not set their own.
        if (rtl) w.window->setLayoutDirection(Qt::RightToLeft);
        ComposerWorkKeys keys;
        // The colours are written as 0xAARRGGBB, so 0xFF2563EB is opaque with red 0x25, green 0x63
        // and blue 0xEB, the same values the pixel check looks for. The initiative has no colour
        // and gets a flag instead.
        keys.keys = {ComposerWorkKey{QStringLiteral("w1"), QStringLiteral("ENG-12"), QStringLiteral("Fix login"), false,
                                     0xFF2563EB},
                     ComposerWorkKey{QStringLiteral("w2"), QStringLiteral("ENG-1"), QStringLiteral("Ship it"), false,
                                     0xFF16A34A},
                     ComposerWorkKey{QStringLiteral("i1"), QStringLiteral("INIT-3"), QStringLiteral("Revamp"), true,
                                     std::nullopt}};
        w.host.workKeys = keys;
        w.composer->field()->setFocus();
        w.composer->typeFromTimeline(QStringLiteral("see ENG-1"));
        w.time->advance(ComposerState::kWorkKeyDelay);
        ASSERT_TRUE(test::processUntil([&] { return w.composer->state().workOpen(); }));
        test::drainEvents();
        auto *list = w.composer->findChild<QListWidget *>(QStringLiteral("work-key-picker"));
        ASSERT_NE(list, nullptr);
        QStringList rows;
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        ASSERT_EQ(list->count(), 5) << rows.join(QLatin1Char('|')).toStdString();  // "Items", two items, "Initiatives", one initiative
        // With no offline heading, row 0 is "Items", rows 1 and 2 are the items, row 3 is
        // "Initiatives" and row 4 is the initiative.
        EXPECT_TRUE(leadingHolds(list, 1, QColor(0x25, 0x63, 0xEB))) << "the started item's blue dot";
        EXPECT_TRUE(leadingHolds(list, 2, QColor(0x16, 0xA3, 0x4A))) << "the done item's green dot";
        EXPECT_FALSE(leadingHolds(list, 4, QColor(0x25, 0x63, 0xEB)));
        // Must come from the theme the window was built with, which is the light one in both
        // passes.
        const QColor ink = AppTheme::light()->color(ColorRole::onSurface);
        EXPECT_TRUE(leadingHolds(list, 4, ink)) << "the initiative's flag";
        shoot(w, rtl ? QStringLiteral("work_key_marks_rtl") : QStringLiteral("work_key_marks"), false);
    }
}

TEST(ComposerGallery, EveryModeLightAndDark) {
    for (const bool dark : {false, true}) {
        {
            ComposerWindow w(dark);
            EXPECT_EQ(w.composer->field()->placeholderText(), QStringLiteral("Message"));
            // The hint reads at 4.5:1 at least against the field it is drawn on.
            // The field is transparent: what is under it is the composer's own surface.
            const QImage composer = w.composer->grab().toImage();
            // Samples 3 pixels inside the right edge at half height, far from the start of the
            // line where the hint is drawn, so the pixel shows bare ground.
            const QPoint under =
                w.composer->field()->mapTo(w.composer, QPoint(w.composer->field()->width() - 3, w.composer->field()->height() / 2));
            // Relative luminance as WCAG defines it: each channel is made linear, then weighted.
            // The weights add up to 1, so a grey of 0.5 gives about 0.214.
            const auto luminance = [](QColor c) {
                const auto channel = [](double v) {
                    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
                };
                return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
            };
            // The grab is in device pixels while the point is in widget units: at a ratio of 2,
            // (500, 20) becomes (1000, 40).
            const QColor groundColour = composer.pixelColor(under * composer.devicePixelRatio());
            const QColor hintColour = w.composer->field()->palette().color(QPalette::PlaceholderText);
            // As drawn: the hint's colour laid over the ground at its own opacity.
            const auto over = [&](double f, double g) { return f * hintColour.alphaF() + g * (1 - hintColour.alphaF()); };
            // Each channel is mixed by the hint's alpha: 0 over 1 at an alpha of 0.6 gives 0.4.
            // Using the raw colour would overstate the contrast of a translucent hint.
            const double hint = luminance(QColor::fromRgbF(float(over(hintColour.redF(), groundColour.redF())),
                                                           float(over(hintColour.greenF(), groundColour.greenF())),
                                                           float(over(hintColour.blueF(), groundColour.blueF()))));
            const double ground = luminance(groundColour);
            // Taking the larger luminance on top makes one formula serve both themes. Black on
            // white gives 1.05 / 0.05 = 21.
            EXPECT_GE((std::max(hint, ground) + 0.05) / (std::min(hint, ground) + 0.05), 4.5) << (dark ? "dark " : "light ") << w.composer->field()->palette().color(QPalette::PlaceholderText).name().toStdString() << " on " << composer.pixelColor(under * composer.devicePixelRatio()).name().toStdString();
            // With no text and no attachment there is nothing to send.
            EXPECT_FALSE(w.composer->findChild<QWidget *>(QStringLiteral("send"))->isEnabled());
            shoot(w, QStringLiteral("plain"), dark);
        }
        {
            ComposerWindow w(dark);
            w.composer->startReply(quoted());
            w.composer->typeFromTimeline(QStringLiteral("Sure, ## works for me\n> quoted *line* and `code`"));
            QWidget *bar = w.composer->findChild<QWidget *>(QStringLiteral("reply-bar"));
            ASSERT_NE(bar, nullptr);
            EXPECT_TRUE(bar->isVisible());
            bool named = false;
            // The label has no object name to search by, so every label in the bar is compared
            // with the expected text.
            for (QLabel *l : bar->findChildren<QLabel *>())
                named = named || l->text() == QStringLiteral("Replying to \u2068Ann Lee\u2069");
            EXPECT_TRUE(named);
            shoot(w, QStringLiteral("reply"), dark);
        }
        {
            ComposerWindow w(dark);
            Message m = quoted();
            // Makes the message the current user's own, matching the "me" in ComposerWindow's
            // config, as fits an edit.
            m.senderId = QStringLiteral("me");
            m.body = QStringLiteral("# Agenda\n- **budget** review\n- ||surprise||");
            w.composer->startEdit(m);
            EXPECT_NE(w.composer->findChild<QWidget *>(QStringLiteral("editing-bar")), nullptr);
            EXPECT_EQ(w.composer->findChild<QWidget *>(QStringLiteral("send"))->toolTip(), QStringLiteral("Save"));
            shoot(w, QStringLiteral("edit"), dark);
        }
        {
            ComposerWindow w(dark);
            ComposerTextField *field = w.composer->field();
            field->setFocus();
            w.composer->typeFromTimeline(QStringLiteral("Thanks @Ann"));
            // "@Ann" leaves Ann Lee as the first candidate, and picking her turns the query into a
            // chip. "@Bo" is typed next but not picked, so the list is open while the mention
            // count stays at 1.
            w.composer->state().pickMention(w.composer->state().mentionCandidates().first());
            w.composer->typeFromTimeline(QStringLiteral("and @Bo"));
            test::drainEvents();
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("mention-list"))->isVisible());
            shoot(w, QStringLiteral("chips"), dark);
            EXPECT_EQ(w.composer->state().controller().mentions().size(), 1);
        }
        {
            ComposerWindow w(dark);
            QList<OfferedFile> photos;
            const QList<QColor> colours{QColor(0xE5, 0x73, 0x73), QColor(0x64, 0xB5, 0xF6), QColor(0x81, 0xC7, 0x84)};
            for (int i = 0; i < 3; ++i) {
                photos.append(OfferedFile{QStringLiteral("p%1.png").arg(i), std::nullopt,
                                          test_support::imageBytes(colours[i]), std::nullopt});
            }
            test::await(w.composer->state().takeFiles(photos));
            // Index 1 is the blue image in the colours above; only this photo gets a description,
            // so the strip shows both kinds.
            w.composer->state().describePhoto(w.composer->state().photos()[1], QStringLiteral("A blue square"));
            test::drainEvents();
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("composer-photo-strip"))->isVisible());
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("media-quality"))->isVisible());
            // No text has been typed, so photos alone are enough to enable sending.
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("send"))->isEnabled());
            shoot(w, QStringLiteral("photos"), dark);
        }
        {
            // Giving a root id also sets showAlsoToChannel in the window's config, which the
            // also-to-channel check below relies on.
            ComposerWindow w(dark, {}, QStringLiteral("root1"));
            test::await(w.composer->state().takeFiles(
                {OfferedFile{QStringLiteral("quarterly-report-final.pdf"), std::nullopt, QByteArray(48'000, 'x'),
                             std::nullopt}}));
            test::drainEvents();
            auto *status = w.composer->findChild<QLabel *>(QStringLiteral("attachment-status"));
            ASSERT_NE(status, nullptr);
            EXPECT_FALSE(status->text().isEmpty());
            EXPECT_TRUE(w.composer->findChild<QWidget *>(QStringLiteral("also-to-channel"))->isVisible());
            shoot(w, QStringLiteral("file_in_thread"), dark);
        }
        {
            // ComposerWindow overwrites the timers and toast callbacks but leaves the two preview
            // members set here as they are.
            ComposerServices services;
            services.previews = std::make_shared<CardFetcher>();
            QStringList asked;
            services.previewImages = [&asked](QString key, std::optional<QString>, std::optional<QUrl>) {
                asked << key;
                // Icon and picture get different colours, so the screenshot shows at once if they
                // are swapped.
                return pictureBytes(key == QStringLiteral("icon-1") ? QColor(0x1E88E5) : QColor(0xF4511E));
            };
            ComposerWindow w(dark, services);
            w.composer->typeFromTimeline(QStringLiteral(
                "Checklist: https://docs.example.org/release and https://code.example/acme/app/pull/12"));
            // Link lookups wait on the fake clock, so time has to be moved before the cards can
            // appear.
            w.time->advance(500ms);
            ASSERT_TRUE(test::processUntil([&] { return w.composer->state().linkPreviews().visible().size() == 2; }));
            test::drainEvents();
            QWidget *general = w.composer->findChild<QWidget *>(
                QStringLiteral("composer-link-preview-https://docs.example.org/release"));
            QWidget *code = w.composer->findChild<QWidget *>(
                QStringLiteral("composer-link-preview-https://code.example/acme/app/pull/12"));
            ASSERT_NE(general, nullptr);
            ASSERT_NE(code, nullptr);
            // The general card shows its picture and site icon; both cards open and remove.
            auto *picture = general->findChild<QLabel *>(QStringLiteral("composer-link-preview-picture"));
            ASSERT_NE(picture, nullptr);
            // The picture arrives after the card itself, so the label can exist for a while with
            // an empty pixmap.
            EXPECT_TRUE(test::processUntil([&] { return !picture->pixmap().isNull(); }));
            EXPECT_NE(general->findChild<QLabel *>(QStringLiteral("composer-link-preview-icon")), nullptr);
            // One request for img-1 and one for icon-1, both from the general card; the pull
            // request card has no keys to ask with.
            EXPECT_EQ(asked.size(), 2);
            EXPECT_EQ(code->findChild<QLabel *>(QStringLiteral("composer-link-preview-picture")), nullptr);
            // The code-host card opens as a whole; it has no open button.
            EXPECT_EQ(code->findChild<QWidget *>(QStringLiteral("composer-link-preview-open")), nullptr);
            // The spoken name is put together from the card's fields: kind, repository with
            // number, title and domain.
            EXPECT_EQ(code->accessibleName(),
                      QStringLiteral("Link preview: Pull request, acme/app #12, Fix the sign-in loop, code.example"));
            EXPECT_NE(general->findChild<QWidget *>(QStringLiteral("composer-link-preview-open")), nullptr);
            auto *strip = w.composer->findChild<QScrollArea *>(QStringLiteral("composer-link-previews"));
            ASSERT_NE(strip, nullptr);
            EXPECT_LE(strip->height(), 220);
            shoot(w, QStringLiteral("previews"), dark);
            // Removing a card drops its link from what the message keeps.
            auto *remove = qobject_cast<QToolButton *>(
                code->findChild<QWidget *>(QStringLiteral("link-preview-remove-https://code.example/acme/app/pull/12")));
            ASSERT_NE(remove, nullptr);
            EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove preview"));
            remove->click();
            test::drainEvents();
            EXPECT_EQ(w.composer->state().linkPreviews().visible().size(), 1);
            // The body is passed in again, so this checks the links worked out for the message and
            // not just that the card has gone from view.
            EXPECT_FALSE(w.composer->state()
                             .linkPreviews()
                             .kept(w.composer->state().body())
                             .contains(QStringLiteral("https://code.example/acme/app/pull/12")));
        }
    }
}

}  // namespace
}  // namespace vantery::composer
