#include "vantery/core/widgets/shown_text_paint.h"

#include <gtest/gtest.h>

#include <QtGui/QFont>

#include "vantery/core/models/chat/display_text.h"

namespace vantery {
namespace {

// A file's name cut to a chip's width keeps its real extension in sight, whatever padding or
// stem pushed it right, and always fits the width it was cut to.
TEST(ElidedFileName, TheExtensionStaysInSightAndTheNameFits) {
    QFont font;
    font.setPixelSize(14);
    const QFontMetricsF metrics(font);
    const struct {
        const char *name;
        QString written;
        QString extension;  // what the cut line ends with; empty: nothing to keep
    } rows[] = {
        {"spaces before the real extension", QStringLiteral("scan.png") + QString(60, u' ') + QStringLiteral(".js"),
         QStringLiteral(".js")},
        {"braille blanks", QStringLiteral("notes.txt") + QString(60, QChar(0x2800)) + QStringLiteral(".bat"),
         QStringLiteral(".bat")},
        {"ideographic spaces", QStringLiteral("photo.jpg") + QString(60, QChar(0x3000)) + QStringLiteral(".sh"),
         QStringLiteral(".sh")},
        {"a long stem", QString(300, u'a') + QStringLiteral(".exe"), QStringLiteral(".exe")},
        {"a long stem of wide letters", QString(120, QChar(0x6f22)) + QStringLiteral(".pdf"), QStringLiteral(".pdf")},
        {"no extension", QString(200, u'b'), QString()},
        {"an extension too long to be one", QStringLiteral("report.") + QString(40, u'x'), QString()},
    };
    for (const auto &row : rows) {
        const ShownText line = shownFileLine(MemberText(row.written), u"Attachment");
        EXPECT_LE(line.line().size(), kLongestFileNameUnits) << row.name;
        if (!row.extension.isEmpty()) {
            EXPECT_TRUE(line.line().endsWith(row.extension)) << row.name;
        }
        EXPECT_FALSE(line.line().contains(QStringLiteral("  "))) << row.name;
        for (const qreal width : {90.0, 140.0, 260.0}) {
            const QString cut = elidedFileName(metrics, line, width).line();
            EXPECT_LE(metrics.horizontalAdvance(cut), width) << row.name << " at " << width;
            if (!row.extension.isEmpty()) {
                EXPECT_TRUE(cut.endsWith(row.extension)) << row.name << " at " << width;
            }
        }
    }
    // What fits is drawn whole; a name of only fillers is the app's word for a file.
    const ShownText padded = shownFileLine(
        MemberText(QStringLiteral("scan.png") + QString(60, u' ') + QStringLiteral(".js")), u"Attachment");
    EXPECT_EQ(padded.line(), QStringLiteral("scan.png .js"));
    EXPECT_EQ(elidedFileName(metrics, padded, 400).line(), QStringLiteral("scan.png .js"));
    EXPECT_EQ(shownFileLine(MemberText(QString(12, QChar(0x3164))), u"Attachment").line(),
              QStringLiteral("Attachment"));
    EXPECT_EQ(shownFileLine(MemberText(QStringLiteral("report\u202Efdp.txt")), u"Attachment").line(),
              QStringLiteral("reportfdp.txt"));
}

}  // namespace
}  // namespace vantery
