// Prints the inline runs of each file (decoded as the fuzz target does), one line per file, for
// compare_inline.py. Build it by hand:
//   g++ -std=c++20 -O1 -DQT_NO_KEYWORDS -I. -I/usr/include/x86_64-linux-gnu/qt6{,/QtCore} \
//     tools/chat_grammar/dump_inline_runs.cpp vantery/core/models/chat/markdown.cpp -lQt6Core -o dump_inline_runs
#include <QtCore/QFile>
#include <cstdio>
#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/markdown_test_support.h"
int main(int argc, char **argv) {
    static const char16_t special[] = {0x0085, 0xD83D, 0xDE00, 0xD800, 0xDC00, 0x00A0, 0x3000, 0xFEFF,
                                       0x2028, 0x00E9, 0x4E2D, 0x200B, 0x0000, 0x000D, 0x2066, 0xFF01};
    for (int a = 1; a < argc; ++a) {
        QFile f(QString::fromLocal8Bit(argv[a]));
        f.open(QIODevice::ReadOnly);
        const QByteArray d = f.readAll();
        QString s;
        if (!d.isEmpty()) {
            if (uchar(d[0]) & 1) {
                for (int i = 1; i + 1 < d.size(); i += 2) s.append(QChar(char16_t(uchar(d[i]) | (uchar(d[i + 1]) << 8))));
            } else {
                for (int i = 1; i < d.size(); ++i) { uchar b = uchar(d[i]); s.append(QChar(b >= 0xF0 ? special[b - 0xF0] : char16_t(b))); }
            }
        }
        std::printf("%s\t%s\n", argv[a], vantery::test::describe(vantery::parseInlineRuns(s)).replace(QChar(0), QStringLiteral("\\0")).toUtf8().constData());
    }
}
