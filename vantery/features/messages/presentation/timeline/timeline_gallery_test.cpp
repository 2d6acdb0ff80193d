// Renders a conversation of every row form in the list and bubble layouts, light and dark, at
// 600 and 1200 px, to PNG files under the build folder (gallery/), and checks what they hold.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QImage>

#include "vantery/core/theme/app_theme.h"
#include "vantery/features/messages/presentation/timeline/timeline_sample.h"
#include "vantery/features/messages/presentation/timeline/timeline_view.h"

namespace vantery::timeline {
namespace {

// Two layouts, two themes and two widths give eight images. Each combination gets a new view, so
// no layout or scroll position carries over from the last.
TEST(TimelineGallery, EveryRowFormInBothLayoutsAndThemes) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    // Creates missing parent folders too and accepts an existing one; saving an image would not
    // create the folder.
    QDir().mkpath(dir);
    const messages::ConversationViewState state = test::sampleConversation();
    for (const MessageLayout layout : {MessageLayout::bubbles, MessageLayout::list}) {
        for (const bool dark : {false, true}) {
            for (const int width : {600, 1200}) {
                TimelineView view;
                view.setTheme(dark ? AppTheme::dark() : AppTheme::light());
                view.setFormats(test::english());
                MessageListContext context = test::context();
                context.canPin = true;
                view.setContext(context);
                view.setThreadOpener(true);
                // This pin is what makes the "pinned-m07" key below appear, so the two ids have to
                // match.
                view.setPins({{QStringLiteral("m07"), PinInfo{test::kBo, {}}}});
                view.setLayoutMode(layout);
                // The height has to fit the whole sample, since the checks below ask for keys from
                // its first rows to its last.
                view.resize(width, 2600);
                view.setState(state);
                view.show();
                const QImage image = view.viewport()->grab().toImage();
                // Gives names such as timeline_bubbles_dark_600.png; the three texts are filled in
                // together and the width takes the remaining place.
                const QString name = QStringLiteral("%1/timeline_%2_%3_%4.png")
                                         .arg(dir, layout == MessageLayout::list ? "list" : "bubbles",
                                              dark ? "dark" : "light")
                                         .arg(width);
                // A failed save ends the test at once, while the key checks below carry on and
                // report each missing key with its image.
                ASSERT_TRUE(image.save(name)) << name.toStdString();
                // Every message of the sample is on screen, and its painted parts with it.
                for (const QString &key : {QStringLiteral("message-m01"), QStringLiteral("retry-m09"),
                                           QStringLiteral("discard-m09"), QStringLiteral("copy-m09"),
                                           QStringLiteral("deleted-m10"), QStringLiteral("quote-m02"),
                                           QStringLiteral("forwarded-m08"), QStringLiteral("pinned-m07"),
                                           QStringLiteral("system-line-m04")}) {
                    EXPECT_TRUE(view.keyRect(key).has_value()) << key.toStdString() << " " << name.toStdString();
                }
                const QRect own = *view.keyRect(QStringLiteral("bubble-m03"));
                const QRect other = *view.keyRect(QStringLiteral("bubble-m02"));
                if (layout == MessageLayout::bubbles) {
                    // At width 600 the user's own bubble must reach past 560, and the other
                    // sender's must start before 80.
                    EXPECT_GT(own.right(), width - 40) << "own bubbles sit at the end";
                    EXPECT_LT(other.left(), 80);
                    // The bubble is painted in its colour; the row around it in the surface colour.
                    const QColor inside = image.pixelColor(other.left() + 4, other.center().y());
                    const QColor surface = (dark ? AppTheme::dark() : AppTheme::light())->color(ColorRole::surface);
                    // Only a difference is required, not a particular colour, so the check holds
                    // for both themes and survives a change of palette.
                    EXPECT_NE(inside.rgb(), surface.rgb());
                } else {
                    EXPECT_LT(own.left(), 80) << "the list layout puts every message under its sender";
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantery::timeline
