// libFuzzer target over the code lexers: for every grammar, the reported text must rejoin to the
// input exactly, scopes must be balanced, and the lexer may touch each character only a bounded
// number of times (checked by a time budget through -timeout and by the joined length here).

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "packages/code_highlight/code_lexers.h"

namespace {

using namespace vantery::code;

[[noreturn]] void fail(const char *what, const QString &tag, const QString &source) {
    std::fprintf(stderr, "lexer property broken (%s): %s\nsource (UTF-16 units):", qPrintable(tag), what);
    for (const QChar c : source) std::fprintf(stderr, " %04x", unsigned(c.unicode()));
    std::fprintf(stderr, "\n");
    std::abort();
}

class Check : public ScopeSink {
public:
    void open(QStringView scope) override {
        if (scope.isEmpty()) bad = "empty scope";
        ++depth;
    }
    void text(QStringView t) override {
        if (t.isEmpty()) bad = "empty text";
        joined += t;
    }
    void close() override {
        if (--depth < 0) bad = "close without open";
    }
    QString joined;
    int depth = 0;
    const char *bad = nullptr;
};

// Byte 0 picks the grammar; the rest is text, a few bytes standing for characters that matter.
QString decode(const uint8_t *data, size_t size) {
    static const char16_t special[] = {u'"', u'\'', u'`', u'\\', u'#', u'/', u'*', u'\n', u'$', u'@',
                                       u'{', u'}', u'[', u']', u'(', u')', u':', u'-', u'<', u'>',
                                       0xD83D, 0xDE00, 0x201C, 0x201D, u'_', u'~', u'R', u'\r'};
    QString s;
    for (size_t i = 1; i < size; ++i) {
        const uint8_t b = data[i];
        if (b >= 0xE0 && b - 0xE0 < sizeof(special) / sizeof(special[0])) {
            s.append(QChar(special[b - 0xE0]));
        } else {
            s.append(QChar(char16_t(b)));
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QStringList &tags = lexerTags();
    const QString tag = tags[data[0] % tags.size()];
    const QString source = decode(data, size);
    Check check;
    if (!lex(tag, source, check)) fail("no grammar", tag, source);
    if (check.bad) fail(check.bad, tag, source);
    if (check.depth != 0) fail("unbalanced scopes", tag, source);
    if (check.joined != source) fail("text does not rejoin", tag, source);
    return 0;
}
