// Prints the blocks of each input line (UTF-16 units as hex, separated by spaces), one line per
// input, for compare_blocks.py (CTest chat_grammar_blocks_differential builds and runs it).
#include <cstdio>
#include <iostream>
#include <string>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/markdown_test_support.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        QString s;
        for (const QString &unit : QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            s.append(QChar(char16_t(unit.toUShort(nullptr, 16))));
        }
        QString out = vantery::test::describe(vantery::parseMarkdown(s));
        out.replace(QChar(0), QStringLiteral("\\0")).replace(QChar(0x0A), QStringLiteral("\\n")).replace(QChar(0x0D), QStringLiteral("\\r"));
        std::printf("%s\n", out.toUtf8().constData());
    }
}
