/*
 * Turns hand-written JSON into link preview cards and checks their geometry, texts and hit areas,
 * saving a light and a dark PNG in a gallery folder beside the test program. The JSON goes through
 * LinkPreview::fromJson into layoutLinkPreviewCards, and the layout is then measured, hit-tested
 * or painted with one paint environment. Pictures come from a store that loads them on the event
 * loop, so a first paint starts the loads and a second one, after the waits, shows them. Two of
 * the tests index into one shared list of previews and depend on its order.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include "tests/support/task_helpers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/link_previews/application/link_preview_images.h"
#include "vantery/features/link_previews/data/link_preview_repository.h"
#include "vantery/features/link_previews/presentation/link_preview_cards.h"

namespace vantery::test {
namespace {

LinkPreview previewFrom(const char *json) {
    return LinkPreview::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

// Gives PNG bytes and not a QImage, so the download callback hands over data that still has to be
// decoded. The fill covers the whole image, whose pixels are undefined until then.
QByteArray picture(QColor a, QColor b, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers each image lookup with the same three addresses whatever ids are asked, so the keys
// photo, thumb and icon resolve for any message.
class NoRepository final : public LinkPreviewRepository {
public:
    QCoro::Task<QList<ComposerLinkPreview>> preview(QString, QStringList) override { co_return {}; }
    QCoro::Task<std::optional<QList<LinkPreview>>> remove(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<GitHubCards> gitHubCards(QStringList) override { co_return {}; }
    QCoro::Task<QHash<QString, QUrl>> imageLinks(QStringList) override {
        co_return QHash<QString, QUrl>{{QStringLiteral("photo"), QUrl(QStringLiteral("https://i.test/photo"))},
                                       {QStringLiteral("thumb"), QUrl(QStringLiteral("https://i.test/thumb"))},
                                       {QStringLiteral("icon"), QUrl(QStringLiteral("https://i.test/icon"))}};
    }
};

// The environment only points at the store, so the store must outlive it. Tests that lay cards out
// without painting pass nullptr.
LinkPreviewPaintEnv envFor(bool dark, LinkPreviewImageStore *store) {
    const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
    LinkPreviewPaintEnv env = linkPreviewPaintEnvOf(*theme, QFont());
    env.messageId = QStringLiteral("m1");
    env.images = store;
    // The gallery's internal preview has a target and an id but no title, so the title and icon
    // come from this callback. Its target is a page, which makes the card locked.
    env.internal = [](const LinkPreview &p) {
        InternalCardView v;
        v.icon = InternalCardView::Icon::article;
        v.title = QStringLiteral("Page");
        v.subtitle = QStringLiteral("No access");
        v.locked = p.target == InternalTarget::page;
        return v;
    };
    return env;
}

// Built once and shared by reference. The second entry is removed and gets no card, so the later
// ones move up by one: the image at index 2 becomes cards[1], the video cards[2] and the post
// cards[3].
const QList<LinkPreview> &gallery() {
    static const QList<LinkPreview> previews{
        previewFrom(R"({"url":"https://news.example.com/a","domain":"news.example.com","site":"News.Example.com","title":"A rather long headline about link previews that wraps onto a second line and then is cut","description":"What the page says about itself, shown in two lines at most.","image_key":"thumb","icon_key":"icon"})"),
        previewFrom(R"({"url":"https://a.org/removed","removed":true})"),
        previewFrom(R"({"url":"https://photos.example.com/p","domain":"photos.example.com","kind":"image","title":"A panorama","image_key":"photo","w":4000,"h":100})"),
        previewFrom(R"({"url":"https://youtu.be/dQw4w9WgXcQ","domain":"youtu.be","kind":"video","provider":"youtube","title":"A video that plays in its card","site":"YouTube","image_key":"photo"})"),
        previewFrom(R"({"url":"https://x.com/ann/status/12345","domain":"x.com","kind":"post","provider":"x","embed":{"url":"https://x.com/ann/status/12345"}})"),
        previewFrom(R"({"url":"https://github.com/o/r/issues/7","domain":"github.com","kind":"github","repo":"o/r","gh":"issue","ref":"7","state":"closed","title":"Crash when the list is empty","author":"ann","labels":["bug"]})"),
        previewFrom(R"({"url":"https://app.vantery.app/pages/11111111-1111-4111-8111-111111111111","domain":"app.vantery.app","kind":"internal","target":"page","target_id":"11111111-1111-4111-8111-111111111111"})"),
    };
    return previews;
}

TEST(LinkPreviewCardsGallery, PaintsEveryFormLightAndDark) {
    auto images = std::make_shared<LinkPreviewImages>(
        QStringLiteral("org"), std::make_shared<NoRepository>(),
        [](QUrl url) -> QCoro::Task<QByteArray> {
            // Only the icon address gets the small red to orange square. The photo and the
            // thumbnail both get the blue to green picture, which the pixel check at the end
            // relies on.
            if (url.path() == QLatin1String("/icon")) co_return picture(QColor(0xE5, 0x39, 0x35), QColor(0xFB, 0x8C, 0x00), {32, 32});
            co_return picture(QColor(0x1E, 0x88, 0xE5), QColor(0x43, 0xA0, 0x47), {800, 400});
        },
        nullptr);
    LinkPreviewImageStore store(images);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        const LinkPreviewPaintEnv env = envFor(dark, &store);
        LinkPreviewCardLayout layout = layoutLinkPreviewCards(gallery(), 460, env);
        // The removed preview leaves no gap in the positions.
        ASSERT_EQ(layout.cards.size(), 6);
        // The key joins the message id and the position among the cards shown, so the photo gets 1
        // although it is third in the list.
        EXPECT_EQ(layout.cards[1].key, QStringLiteral("link-preview-m1-1"));
        EXPECT_EQ(layout.size.width(), kLinkPreviewCardMaxWidth);
        EXPECT_EQ(layout.cards[0].thumbnail.size(), QSize(64, 64));
        // 4000 by 100 is a ratio of 40, which is held to 3.0, and 420 / 3.0 is 140.
        EXPECT_EQ(layout.cards[1].media.height(), 140);  // ratio 3.0 at 420
        EXPECT_EQ(layout.cards[2].form, LinkPreviewCardBox::Form::video);
        EXPECT_EQ(layout.cards[3].form, LinkPreviewCardBox::Form::post);
        // A media rectangle is relative to its card while the hit test takes a point in the
        // layout, so the card's top left corner is added.
        const auto play = hitLinkPreviewCards(layout, layout.cards[2].media.center() + layout.cards[2].rect.topLeft());
        ASSERT_TRUE(play);
        EXPECT_EQ(play->kind, LinkPreviewHitKind::play);
        auto render = [&] {
            // The 20 extra units leave a margin of 10 above and below, matching the offset of (10,
            // 10) used for painting.
            QImage image(QSize(460, layout.size.height() + 20), QImage::Format_ARGB32);
            image.fill(dark ? AppTheme::dark()->color(ColorRole::surface) : AppTheme::light()->color(ColorRole::surface));
            QPainter painter(&image);
            paintLinkPreviewCards(painter, QPoint(10, 10), layout, env);
            painter.end();
            return image;
        };
        render();  // starts the image loads
        // A null image means that the load has not ended yet. Loads finish on the event loop, so
        // the test has to let it run before painting again.
        processUntil([&] {
            bool failed = false;
            return !store.image(QStringLiteral("photo"), env.messageId, layout.cards[1].media.size(), &failed).isNull();
        });
        processUntil([&] {
            bool failed = false;
            return !store.image(QStringLiteral("thumb"), env.messageId, QSize(128, 128), &failed).isNull();
        });
        const QImage image = render();
        // The accent bar is the primary colour; the image area shows the picture.
        EXPECT_EQ(image.pixelColor(11, 30), env.primary);
        const QPoint inPhoto = layout.cards[1].media.center() + layout.cards[1].rect.topLeft() + QPoint(10, 10);
        // Blue plus green runs from 365 at one end of the gradient to 231 at the other, so any
        // part of the picture clears 150.
        EXPECT_GT(image.pixelColor(inPhoto).blue() + image.pixelColor(inPhoto).green(), 150);
        const QString file = dir + (dark ? QStringLiteral("/link_preview_cards_dark.png") : QStringLiteral("/link_preview_cards_light.png"));
        ASSERT_TRUE(image.save(file)) << file.toStdString();
    }
}

// Compares the pieces of a GitHub card with a table, without painting. Each label lists kind,
// reference, title, state and domain in that order, leaving out what the preview lacks.
TEST(LinkPreviewCardsGallery, CodeHostCardsShowTheirReferenceStateAndLabels) {
    using Kind = LinkPreviewGitHubPiece::Kind;
    // Keeps the layout order and any repeats, so a match with a one-element list also proves that
    // the piece occurs exactly once.
    auto pieces = [](const LinkPreviewCardBox &box, Kind kind) {
        QStringList texts;
        for (const LinkPreviewGitHubPiece &piece : box.gitHub)
            if (piece.kind == kind) texts << piece.text;
        return texts;
    };
    // An empty state means that no chip is expected. A commit reference is cut to seven
    // characters, so 0123456789ab reads 0123456, while issues and pull requests show their number
    // after a #.
    const struct {
        const char *json;
        const char *kindText, *reference, *state, *label;
        int badges;
    } cases[] = {
        {R"({"url":"https://github.com/o/r/pull/12","domain":"github.com","kind":"github","repo":"o/r","gh":"pull","ref":"12","state":"merged","title":"Fix login","labels":["bug","ui"]})",
         "Pull request", "o/r #12", "Merged", "Link preview: Pull request, o/r #12, Fix login, Merged, github.com", 2},
        {R"({"url":"https://github.com/o/r/commit/0123456789ab","domain":"github.com","kind":"github","repo":"o/r","gh":"commit","ref":"0123456789ab","title":"Tidy"})",
         "Commit", "o/r 0123456", "", "Link preview: Commit, o/r 0123456, Tidy, github.com", 0},
        // A short sha stays whole; without a title there is no title part.
        {R"({"url":"https://github.com/o/r/commit/abc","domain":"github.com","kind":"github","repo":"o/r","gh":"commit","ref":"abc"})",
         "Commit", "o/r abc", "", "Link preview: Commit, o/r abc, github.com", 0},
        // An issue with a pull request's state reads Unknown.
        {R"({"url":"https://github.com/o/r/issues/7","domain":"github.com","kind":"github","repo":"o/r","gh":"issue","ref":"7","state":"draft","title":"Crash"})",
         "Issue", "o/r #7", "Unknown", "Link preview: Issue, o/r #7, Crash, Unknown, github.com", 0},
    };
    for (const auto &c : cases) {
        const LinkPreviewPaintEnv env = envFor(false, nullptr);
        const LinkPreviewCardLayout layout = layoutLinkPreviewCards({previewFrom(c.json)}, 460, env);
        ASSERT_EQ(layout.cards.size(), 1) << c.json;
        const LinkPreviewCardBox &box = layout.cards.first();
        EXPECT_EQ(box.form, LinkPreviewCardBox::Form::gitHub);
        EXPECT_EQ(pieces(box, Kind::kind), QStringList{QString::fromUtf8(c.kindText)}) << c.json;
        EXPECT_EQ(pieces(box, Kind::reference), QStringList{QString::fromUtf8(c.reference)}) << c.json;
        EXPECT_EQ(pieces(box, Kind::chip), *c.state ? QStringList{QString::fromUtf8(c.state)} : QStringList{}) << c.json;
        EXPECT_EQ(pieces(box, Kind::badge).size(), c.badges) << c.json;
        EXPECT_EQ(pieces(box, Kind::title).isEmpty(), QByteArray(c.json).contains("\"title\"") == false) << c.json;
        EXPECT_EQ(box.accessibleName, QString::fromUtf8(c.label));
        // Every piece stays inside the card.
        for (const LinkPreviewGitHubPiece &piece : box.gitHub)
            EXPECT_TRUE(QRect(QPoint(0, 0), box.rect.size()).contains(piece.rect)) << c.json << " " << piece.text.toStdString();
    }
    // A composer card keeps room for its remove button at the end edge.
    LinkPreviewPaintEnv removable = envFor(false, nullptr);
    removable.removable = true;
    const LinkPreviewCardLayout withButton = layoutLinkPreviewCards({previewFrom(cases[0].json)}, 460, removable);
    // In a card 420 wide, for example, no piece may end beyond x = 396, which keeps text out from
    // under the button.
    for (const LinkPreviewGitHubPiece &piece : withButton.cards.first().gitHub)
        EXPECT_LE(piece.rect.right(), withButton.cards.first().rect.width() - 24);
}

TEST(LinkPreviewCardsGallery, ImageRatiosAndEmbedsOff) {
    // The ratio is width over height, held between 0.5 and 3.0: 4000 / 100 is 40 and becomes 3.0,
    // 100 / 4000 is 0.025 and becomes 0.5. A size of zero by zero falls back to 16:9.
    EXPECT_DOUBLE_EQ(linkPreviewImageRatio(previewFrom(R"({"url":"u","kind":"image","w":4000,"h":100})")), 3.0);
    EXPECT_DOUBLE_EQ(linkPreviewImageRatio(previewFrom(R"({"url":"u","kind":"image","w":100,"h":4000})")), 0.5);
    EXPECT_DOUBLE_EQ(linkPreviewImageRatio(previewFrom(R"({"url":"u","kind":"image","w":0,"h":0})")), 16.0 / 9.0);
    LinkPreviewPaintEnv env = envFor(false, nullptr);
    env.embedsEnabled = false;
    const LinkPreviewCardLayout layout = layoutLinkPreviewCards(gallery(), 300, env);
    EXPECT_EQ(layout.cards[2].form, LinkPreviewCardBox::Form::web);  // video without embeds: a web card
    EXPECT_FALSE(layout.cards[2].playMark.isEmpty());
    EXPECT_FALSE(layout.cards[3].target);  // post without embeds: no load button
    EXPECT_EQ(layout.size.width(), 300);
    // A pending preview gets no card, so a list with nothing else lays out as empty.
    EXPECT_TRUE(layoutLinkPreviewCards({previewFrom(R"({"url":"u","pending":true,"domain":"d"})")}, 300, env).isEmpty());
    env.show = false;  // the user turned previews off
    EXPECT_TRUE(layoutLinkPreviewCards(gallery(), 300, env).isEmpty());
    // The ALT badge sits 4 units from the photo's bottom start corner.
    const QRect photo(10, 10, 200, 100);
    EXPECT_EQ(altBadgeRect(photo, QFont(), Qt::LeftToRight).left(), 14);
    // QRect::bottom() is top + height - 1, here 109, so the badge ends at 105. In the same way
    // right() is 209, and the right-to-left badge ends at 205.
    EXPECT_EQ(altBadgeRect(photo, QFont(), Qt::LeftToRight).bottom(), photo.bottom() - 4);
    EXPECT_EQ(altBadgeRect(photo, QFont(), Qt::RightToLeft).right(), photo.right() - 4);
}

}  // namespace
}  // namespace vantery::test
