#pragma once

// Table-driven, linear-time lexers for the languages code blocks colour. A lexer reports nested
// scopes (open, text, close) in dotted names such as "keyword", "string" or "title.class.inherited";
// the text it reports, joined, is exactly the input.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

namespace vantery::code {

class ScopeSink {
public:
    virtual ~ScopeSink() = default;
    virtual void open(QStringView scope) = 0;
    virtual void text(QStringView text) = 0;
    virtual void close() = 0;
};

// The tags with a grammar, one per tag.
const QStringList &lexerTags();
bool hasLexer(QStringView tag);
// Lexes `code` with the grammar of `tag` (lower case); false, with nothing reported, for an
// unknown tag.
bool lex(QStringView tag, QStringView code, ScopeSink &sink);

}  // namespace vantery::code
