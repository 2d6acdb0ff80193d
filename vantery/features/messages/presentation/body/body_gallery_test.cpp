// Renders sample message bodies in light and dark to PNG files under the build folder
// (gallery/) so a person can look at them, and checks what the pictures hold.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>

#include "vantery/core/theme/code_theme.h"
#include "vantery/features/messages/presentation/body/body_test_support.h"

namespace vantery {
namespace {

// The order matters: the rendering test reads the bounds of the sample at index 4, the TypeScript
// one, by its position. New samples belong at the end, or that index has to move with them.
const QStringList &samples() {
    static const QStringList list{
        QStringLiteral("A plain message that is long enough to wrap onto a second line when the bubble is narrow."),
        QStringLiteral("hey [@Ann](mention:") + test::kAnnId + QStringLiteral(") and [@Bo](mention:") + test::kBoId +
            QStringLiteral("), see www.example.com or [the docs](https://docs.example/x) and `inline code`."),
        QStringLiteral("**bold** *italic* __underline__ ~~strike~~ ||hidden spoiler|| with emoji \U0001F600 and "
                       "\u2764\uFE0F and custom [:party:](emoji:") + test::kPartyEmoji + QStringLiteral(") in a line"),
        QStringLiteral("# Heading one\n## Heading two\n-# subtext under it\n- first item\n- second item\n  - nested\n"
                       "1. numbered\n> a quoted line\n> and another"),
        QStringLiteral("Code follows:\n```ts\n// greet someone\nexport function greet(name: string): string {\n"
                       "  return `Hello, ${name}!` + 42;\n}\nclass Dog extends Animal {}\n```\nand after."),
        QStringLiteral("```python\n") + [] {
            QStringList l;
            for (int i = 1; i <= 16; ++i) l << QStringLiteral("print(\u201cline %1\u201d)  # note").arg(i);
            return l.join(u'\n');
        }() + QStringLiteral("\n```"),
        QStringLiteral("\U0001F600\U0001F389\u2764\uFE0F\U0001F44D\U0001F3FD"),
    };
    return list;
}

// Works in two passes, because the image needs its height before anything can be painted: the
// first lays out each body and adds up the heights, the second paints the same bodies. `bounds`,
// when given, receives each body's rectangle in image coordinates, in the order of samples().
QImage render(bool dark, qreal width, std::vector<QRect> *bounds) {
    const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
    std::vector<std::unique_ptr<MessageBodyLayout>> bodies;
    qreal height = 16;
    for (const QString &text : samples()) {
        bodies.push_back(test::bodyOf(text, dark, QStringList{test::kAnnId}));
        bodies.back()->layout(width);
        // 24 is the bubble's padding, 12 above and 12 below, and 16 the gap after it. The painting
        // pass advances y by the same sums, so a change in one place needs the same change in the
        // other.
        height += bodies.back()->size().height() + 24 + 16;
    }
    // The extra 48 is 12 of margin and 12 of padding on each side: bubbles start at 12 and their
    // text at 24.
    QImage image(QSize(int(width) + 48, int(height)), QImage::Format_ARGB32);
    image.fill(theme->color(ColorRole::surface));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    qreal y = 16;
    for (const auto &body : bodies) {
        const QRectF bubble(12, y, body->size().width() + 24, body->size().height() + 24);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::otherBubble(*theme)));
        p.drawRoundedRect(bubble, 12, 12);
        body->paint(p, QPointF(24, y + 12));
        if (bounds) bounds->push_back(QRectF(24, y + 12, body->size().width(), body->size().height()).toRect());
        y += bubble.height() + 16;
    }
    // Ends painting before the image is returned, so no painter is still active on it when it is
    // handed over.
    p.end();
    return image;
}

// Rows of `area` holding pixels that match.
std::pair<int, int> rowsWhere(const QImage &image, const QRect &area, const std::function<bool(QColor)> &match) {
    // Both stay -1 when no pixel matches, which is why callers test the top row before using the
    // result. Rows between the two need not match: hits in rows 12, 13 and 20 give {12, 20}.
    int top = -1;
    int bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (match(image.pixelColor(x, y))) {
                if (top < 0) top = y;
                bottom = y;
                // One hit settles a row, so the rest of it is skipped.
                break;
            }
        }
    }
    return {top, bottom};
}

TEST(BodyGallery, RendersEverySampleLightAndDark) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // Saving an image does not create missing folders, so the folder has to exist first.
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        for (const qreal width : {320.0, 520.0}) {
            std::vector<QRect> bounds;
            const QImage image = render(dark, width, &bounds);
            const QString name =
                dir + QStringLiteral("/message_bodies_%1_%2.png").arg(dark ? "dark" : "light").arg(int(width));
            ASSERT_TRUE(image.save(name)) << name.toStdString();
            // The code sample shows the keyword colour of its theme.
            const QColor keyword = QColor::fromRgba(CodeTheme::forDark(dark).colorOf(QStringLiteral("keyword")));
            // Compares each channel with a tolerance of less than 20, because antialiased glyph
            // edges blend the keyword colour with the background. Only the top row is used: 0 or
            // more means that the colour was found somewhere in the code sample.
            const auto [kTop, kBottom] = rowsWhere(image, bounds[4], [&](QColor c) {
                return std::abs(c.red() - keyword.red()) < 20 && std::abs(c.green() - keyword.green()) < 20 &&
                       std::abs(c.blue() - keyword.blue()) < 20;
            });
            EXPECT_GE(kTop, 0) << "no keyword colour in " << name.toStdString();
        }
    }
}

TEST(BodyGallery, MaskedLinkHover) {
    for (const bool dark : {false, true}) {
        const ThemePtr theme = dark ? AppTheme::dark() : AppTheme::light();
        auto body = test::bodyOf(QStringLiteral("read [the docs](https://docs.example/a/very/long/path?q=1) now"), dark);
        body->layout(400);
        // The width of "read th" leads to a point two letters into the link, whatever the font's
        // exact measures are.
        const qreal x = QFontMetricsF(test::bodyFont()).horizontalAdvance(QStringLiteral("read th"));
        const auto target = body->hoverTargetAt(QPointF(x, 8));
        ASSERT_TRUE(target);
        EXPECT_EQ(*target, QStringLiteral("https://docs.example/a/very/long/path?q=1"));
        // Two pixels in lies on the plain word "read", which has no target.
        EXPECT_FALSE(body->hoverTargetAt(QPointF(2, 8)));
        QImage image(QSize(420, 80), QImage::Format_ARGB32);
        image.fill(theme->color(ColorRole::surface));
        QPainter p(&image);
        body->paint(p, QPointF(10, 10));
        // The hover point is given in image coordinates: the body is painted at (10, 10), so its
        // own point (x, 8) becomes (10 + x, 18). The image's rectangle is passed as the area, and
        // the checks below expect the box to stay inside it.
        const QRectF box = paintLinkHover(p, QPointF(10 + x, 18), *target, *theme, QRectF(image.rect()));
        p.end();
        // The file is for viewing; the checks below read the image in memory and do not depend on
        // it.
        image.save(QCoreApplication::applicationDirPath() +
                   QStringLiteral("/gallery/link_hover_%1.png").arg(dark ? "dark" : "light"));
        EXPECT_LE(box.width(), 420);
        EXPECT_TRUE(QRectF(image.rect()).contains(box));
        // Samples 3 pixels in from the left edge at half height, where the box should show its
        // plain fill and not a letter.
        EXPECT_EQ(image.pixelColor((box.topLeft() + QPointF(3, box.height() / 2)).toPoint()),
                  theme->color(ColorRole::inverseSurface));
    }
}

TEST(BodyGallery, EmojiSitOnTheTextLine) {
    // One line of text with an emoji: the emoji's colour must be centred on the text, not hang
    // above or below it.
    auto body = test::bodyOf(QStringLiteral("Hxg \U0001F600 xgH"));
    body->layout(400);
    // Stops here if the text wrapped, since rows from two lines would make both middles
    // meaningless.
    ASSERT_LT(body->size().height(), 24) << "one line";
    // Ten spare rows above and ten below leave room for an emoji that sits too high or too low, so
    // it would be measured and not cut off.
    QImage image(QSize(400, int(body->size().height()) + 20), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    body->paint(p, QPointF(0, 10));
    p.end();
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/gallery/emoji_line.png"));
    const auto [eTop, eBottom] = rowsWhere(image, image.rect(), [](QColor c) {
        return c.saturation() > 120 && c.value() > 120;  // the yellow face
    });
    const auto [tTop, tBottom] = rowsWhere(image, image.rect(), [](QColor c) { return c.value() < 100; });
    ASSERT_GE(eTop, 0);
    ASSERT_GE(tTop, 0);
    const double emojiMiddle = (eTop + eBottom) / 2.0;
    const double textMiddle = (tTop + tBottom) / 2.0;
    // Compares middles and not edges, as the emoji and the letters may differ in height. Emoji
    // rows 12 to 26 (middle 19) and text rows 13 to 28 (middle 20.5) would pass with a difference
    // of 1.5.
    EXPECT_NEAR(emojiMiddle, textMiddle, 2.5) << "emoji rows " << eTop << "-" << eBottom << ", text " << tTop << "-"
                                              << tBottom;
}

TEST(BodyGallery, SelectionSpansTheSelectedCharactersOfEachLine) {
    // A selection across a wrapped line: painted behind the selected words only, on both lines,
    // and it copies as the markdown written.
    auto body = test::bodyOf(QStringLiteral("first **bold** words wrap onto the next line here"));
    body->layout(150);
    ASSERT_EQ(body->lineCount(), 3);
    const QString shown = body->sections()[0].doc->toPlainText();
    // Offsets count in the shown text, where the asterisks are gone, and the end is one past the
    // last letter. "first bold words wrap onto the next line here" gives 6 and 35; in the
    // markdown, "bold" would start at 8.
    const int from = int(shown.indexOf(QStringLiteral("bold")));
    const int to = int(shown.indexOf(QStringLiteral("next"))) + 4;
    const QColor selection(0, 200, 255);
    QImage image(QSize(170, int(body->size().height()) + 20), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    body->paint(p, QPointF(10, 10), {{0, from, to}}, selection);
    p.end();
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/gallery/selection.png"));
    // Counts pixels of exactly the selection colour in one row, from x0 up to but not including
    // x1. Pixels covered or blended by letters do not count, so the tests ask for a modest minimum
    // and not for the full width.
    auto selectedIn = [&](int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += image.pixelColor(x, y) == selection;
        return n;
    };
    // Rows are sampled at mid-line, shifted by the 10 pixels at which the body is painted: 18, 35
    // and 52 for the three lines.
    const int line = 17;  // a line of 14 px text
    // "first " is not selected, "bold …" is; the second line is selected from its start.
    EXPECT_EQ(selectedIn(10 + line / 2, 10, 40), 0);
    EXPECT_GT(selectedIn(10 + line / 2, 60, 150), 20);
    EXPECT_GT(selectedIn(10 + line + line / 2, 10, 40), 5);
    // The third line holds nothing selected.
    EXPECT_EQ(selectedIn(10 + 2 * line + line / 2, 10, 160), 0);
    // The opening asterisks lie before the selection and are left out, while the closing pair lies
    // inside it and is copied.
    EXPECT_EQ(body->copyText(0, from, to), QStringLiteral("bold** words wrap onto the next"));
}

}  // namespace
}  // namespace vantery
