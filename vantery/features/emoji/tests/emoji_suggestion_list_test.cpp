/*
 * Tests the suggestion list for typed emoji names, alone and inside the composer, and the view
 * that draws one custom emoji. Pictures come along one path: links() supplies a link for each id,
 * SquarePictures answers the download, CustomEmojiImages holds the result, and CustomEmojiPlayers
 * hands out frames under a shared animation budget. A frame is empty until its picture has
 * arrived, so tests poll for it before they look at pixels. The two helpers at the top serve the
 * tests in both namespace blocks.
 */
#include "vantery/features/emoji/presentation/emoji_suggestion_list.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "tests/support/task_helpers.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/emoji/application/custom_emoji_images.h"
#include "vantery/features/emoji/application/custom_emoji_players.h"
#include "vantery/features/messages/presentation/composer/composer.h"
#include "vantery/features/messages/presentation/composer/composer_text_field.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::test {
namespace {

// Answers each request with the same solid orange square, whatever the link. Its red of 229 and
// blue of 46 are what the pixel check further down relies on.
class SquarePictures final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        QImage image(44, 44, QImage::Format_ARGB32);
        image.fill(QColor(0xE5, 0x6A, 0x2E));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        HttpResponse r;
        r.status = 200;
        r.body = bytes;
        co_return r;
    }
};

// Takes the ids by value, so the coroutine keeps its own copy. Only the first link is filled in,
// and an empty list of ids gives an empty result.
QCoro::Task<QHash<QString, CustomEmojiUrls>> links(QStringList ids) {
    QHash<QString, CustomEmojiUrls> out;
    for (const QString &id : ids) {
        out.insert(id, CustomEmojiUrls{QUrl(QStringLiteral("https://cdn.invalid/") + id), std::nullopt, std::nullopt});
    }
    co_return out;
}

TEST(EmojiSuggestionListTest, ShowsCustomThenStandardAndPicksARow) {
    CustomEmoji fancy;
    fancy.id = QStringLiteral("c1");
    fancy.name = QStringLiteral("heart_fancy");
    fancy.stillKey = QStringLiteral("k/c1");
    const CustomEmojiCatalog catalog({fancy});
    auto images = std::make_shared<CustomEmojiImages>(links, std::make_shared<SquarePictures>(),
                                                      [] { return QDateTime::currentDateTimeUtc(); });
    auto players = std::make_shared<CustomEmojiPlayers>(images, std::make_shared<GifAnimationBudget>(24), nullptr);
    const QList<EmojiSuggestion> suggestions = emojiSuggestions(QStringLiteral("hea"), catalog);
    // The query matches one custom emoji and seven standard ones. The custom one leads, which puts
    // heart at index 1, the row picked below.
    ASSERT_EQ(suggestions.size(), 8);
    ASSERT_TRUE(std::holds_alternative<CustomEmojiSuggestion>(suggestions.first()));
    EXPECT_EQ(suggestionName(suggestions[1]), QStringLiteral("heart"));

    std::optional<EmojiSuggestion> picked;
    EmojiSuggestionList list(suggestions, 1, [&](const EmojiSuggestion &s) { picked = s; }, catalog, players);
    EXPECT_EQ(list.objectName(), QStringLiteral("emoji-suggestions"));
    // Eight rows want more height than the list allows, so the size hint stops at the maximum.
    EXPECT_EQ(list.sizeHint().height(), EmojiSuggestionList::kMaxHeight);
    list.resize(list.sizeHint());
    list.show();
    list.grab();
    // The grab above paints the list once so that it can ask for its picture. The poll then uses
    // the list's own pixel ratio, so it waits for a frame decoded for this screen, and the next
    // grab can show it.
    ASSERT_TRUE(processUntil([&] {
        return !players->frame(fancy, customEmojiDecodeSize(22, list.devicePixelRatioF()), &list, true, false).isNull();
    }));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    const QImage shot = list.grab().toImage();
    ASSERT_TRUE(shot.save(dir + QStringLiteral("/emoji_suggestions.png")));
    // The custom emoji's picture is drawn in the first row's square.
    const QColor drawn = shot.pixelColor(int(20 * shot.devicePixelRatio()), int(20 * shot.devicePixelRatio()));
    // The sample lies 20 logical pixels in from the left and the top, scaled because the grabbed
    // image counts device pixels: at a ratio of 2 it is read at (40, 40). A light background would
    // fail the limit on blue and a dark one the limit on red.
    EXPECT_GT(drawn.red(), 200);
    EXPECT_LT(drawn.blue(), 120);

    list.pickRow(1);
    ASSERT_TRUE(picked);
    EXPECT_EQ(suggestionName(*picked), QStringLiteral("heart"));
    list.setSuggestions({}, 0);
    // With no suggestions the list shrinks below the height of one row instead of keeping its old
    // size.
    EXPECT_LT(list.sizeHint().height(), EmojiSuggestionList::kRowHeight);
}

// The composer as the app builds it, with the emoji list of this feature: typing ":hea" shows the
// organisation's custom emoji with its picture first.
TEST(EmojiSuggestionListTest, TheComposerShowsCustomEmojiSuggestionsWithTheirPictures) {
    CustomEmoji fancy;
    fancy.id = QStringLiteral("c1");
    fancy.name = QStringLiteral("heart_fancy");
    fancy.stillKey = QStringLiteral("k/c1");
    const CustomEmojiCatalog catalog({fancy});
    auto images = std::make_shared<CustomEmojiImages>(links, std::make_shared<SquarePictures>(),
                                                      [] { return QDateTime::currentDateTimeUtc(); });
    auto players = std::make_shared<CustomEmojiPlayers>(images, std::make_shared<GifAnimationBudget>(24), nullptr);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        QWidget window;
        L10nScope::install(&window, ResolvedLocale{});
        AppTheme::applyTo(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.setAutoFillBackground(true);
        window.resize(560, 420);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        composer::ComposerParts parts;
        // The list starts empty and is filled later through showEmoji. It captures the catalog and
        // players by reference, which works because both are declared outside the loop and outlive
        // each window.
        parts.emojiList = [&](QWidget *parent, std::function<void(const EmojiSuggestion &)> pick) -> QWidget * {
            return new EmojiSuggestionList({}, 0, std::move(pick), catalog, players, parent);
        };
        parts.showEmoji = [](QWidget *list, const QList<EmojiSuggestion> &suggestions, int selected) {
            // The cast is valid because the composer is given back the widget that emojiList made.
            // The suggestions are set before the selection, since the index refers to the new
            // rows.
            auto *shown = static_cast<EmojiSuggestionList *>(list);
            shown->setSuggestions(suggestions, selected);
            shown->setSelected(selected);
        };
        struct Host final : composer::ComposerHost {
            bool send(composer::ComposerSend) override { return true; }
            QCoro::Task<void> edit(QString, QString, QStringList, std::optional<QStringList>) override { co_return; }
        } host;
        composer::ComposerServices services;
        services.emojiCatalog = [catalog] { return catalog; };
        composer::ComposerConfig config;
        config.conversationId = QStringLiteral("c1");
        auto *box = new composer::Composer(config, services, &host, &window, parts);
        column->addWidget(box);
        window.show();
        box->field()->setFocus();
        // Real key events go through the field, so the composer has to recognise the colon and the
        // letters itself, open the list and fill it.
        QTest::keyClicks(box->field(), QStringLiteral(":hea"));
        auto *list = box->findChild<EmojiSuggestionList *>();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible());
        ASSERT_TRUE(std::holds_alternative<CustomEmojiSuggestion>(list->suggestions().first()));
        ASSERT_TRUE(processUntil([&] {
            return !players->frame(fancy, customEmojiDecodeSize(22, list->devicePixelRatioF()), list, true, false)
                        .isNull();
        }));
        drainEvents();
        const QImage shot = window.grab().toImage();
        EXPECT_TRUE(shot.save(dir + (dark ? QStringLiteral("/composer_emoji_suggestions_dark.png")
                                          : QStringLiteral("/composer_emoji_suggestions_light.png"))));
        // Enter picks the highlighted custom emoji as its shortcode.
        QTest::keyClick(box->field(), Qt::Key_Return);
        // Return goes to the open list instead of sending the message. The typed :hea is replaced
        // as a whole, and a space follows the shortcode so that typing can go on.
        EXPECT_EQ(box->state().controller().text(), QStringLiteral(":heart_fancy: "));
    }
}

}  // namespace
}  // namespace vantery::test

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/features/emoji/presentation/custom_emoji_image.h"

namespace vantery::test {
namespace {

TEST(CustomEmojiImageTest, AViewScrolledOutOfSightGivesItsSlotBack) {
    auto images = std::make_shared<CustomEmojiImages>(links, std::make_shared<SquarePictures>(),
                                                      [] { return QDateTime::currentDateTimeUtc(); });
    // Kept in a variable of its own so that the test can read how many slots are held while the
    // players use the same budget.
    auto budget = std::make_shared<GifAnimationBudget>(24);
    auto players = std::make_shared<CustomEmojiPlayers>(images, budget, nullptr);
    CustomEmoji party;
    party.id = QStringLiteral("p");
    party.name = QStringLiteral("party_parrot");
    party.animated = true;
    party.stillKey = QStringLiteral("k/p.png");
    party.animKey = QStringLiteral("k/p.gif");

    QScrollArea area;
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    auto *top = new CustomEmojiImage(party, 32, true, players);
    col->addWidget(top);
    // The gap is ten times the height of the 200 pixel area, so the two views are never in sight
    // together.
    col->addSpacing(2000);
    auto *still = new CustomEmojiImage(party, 32, false, players);
    col->addWidget(still);
    // The layout and its views are in place before setWidget(), because Qt does not show a widget
    // whose layout is added afterwards. The area then owns the content.
    area.setWidget(content);
    area.resize(200, 200);
    area.show();
    EXPECT_EQ(top->accessibleName(), QStringLiteral("party parrot"));
    ASSERT_TRUE(processUntil([&] { return budget->held() == 1; }));
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    // At the bottom the second view is in sight, yet no slot is held: it was made with false and
    // takes none, although its emoji is animated. Scrolling back must win the slot again, so
    // giving it up is not final.
    ASSERT_TRUE(processUntil([&] { return budget->held() == 0; }));
    area.verticalScrollBar()->setValue(0);
    ASSERT_TRUE(processUntil([&] { return budget->held() == 1; }));
}

}  // namespace
}  // namespace vantery::test
