/*
 * Runs the lexers through a recording sink and compares what they report with what was put in. A
 * helper lexes one snippet and checks the properties that hold for any input: the tag is known,
 * the scopes are balanced, and the joined text equals the source. The table test then looks for
 * chosen tokens, while the tests on open constructs and random text rely on those properties
 * alone.
 */
#include <gtest/gtest.h>

#include <QtCore/QRandomGenerator>

#include "packages/code_highlight/code_lexers.h"

namespace vantery::code {
namespace {

// Flattens the events into "scope.path:text" pieces (plain text as ":text").
class Collect : public ScopeSink {
public:
    // Copied into an owned string, because the view need not outlive the call while the stack
    // keeps the name until close().
    void open(QStringView scope) override { stack.append(scope.toString()); }
    void text(QStringView t) override {
        joined += t;
        // The path is the whole stack, outermost scope first: with "meta" and "string" open,
        // <vector> is recorded as "meta/string:<vector>". With no scope open the join is empty, so
        // the piece starts with the colon, as in ":a#b".
        pieces.append(stack.join(u'/') + u':' + t.toString());
    }
    void close() override {
        // A fatal assertion returns from this function, so an unmatched close is reported as a
        // test failure and removeLast() is not run on an empty list.
        ASSERT_FALSE(stack.isEmpty());
        stack.removeLast();
    }
    QStringList stack;
    QStringList pieces;
    QString joined;
};

// The checks here are non-fatal, so a failing snippet still returns its pieces and the caller goes
// on to the next case. The tag is streamed to tell which grammar refused.
Collect lexed(const QString &tag, const QString &code) {
    Collect c;
    EXPECT_TRUE(lex(tag, code, c)) << tag.toStdString();
    EXPECT_TRUE(c.stack.isEmpty());
    EXPECT_EQ(c.joined, code);
    return c;
}

struct Case {
    const char *tag;
    const char *code;
    // A subset check: a piece that is not listed, or comes in another order, does not fail the
    // case. Each entry must match one text() call whole, with its full scope path.
    std::vector<const char *> pieces;  // each must be among the lexed pieces
};

TEST(CodeLexers, ColoursTheTokensOfEachGrammar) {
    const std::vector<Case> cases{
        {"dart", "class A extends B { final x = 'hi'; }  // note",
         {"keyword:class", "title.class:A", "keyword:extends", "title.class.inherited:B", "string:'hi'",
          "comment:// note"}},
        {"javascript", "function go(a) { return `t ${a}` + 0x1F; }",
         {"keyword:function", "title.function:go", "string:`t ${a}`", "number:0x1F"}},
        {"typescript", "interface P { n: number } const x: string = null;",
         {"keyword:interface", "title.class:P", "type:number", "type:string", "literal:null"}},
        {"java", "@Override public void run() { /* x */ }", {"meta:@Override", "keyword:void", "comment:/* x */"}},
        {"kotlin", "data class P : Base() { val n: Int = 1 }", {"title.class:P", "type:Int", "title.class.inherited:Base"}},
        {"swift", "struct S: Codable { let s = \"\"\"\nx\n\"\"\" }",
         {"title.class:S", "title.class.inherited:Codable", "string:\"\"\"\nx\n\"\"\""}},
        {"csharp", "var p = @\"C:\\a\"\"b\"; #region R", {"keyword:var", "string:@\"C:\\a\"\"b\""}},
        {"cpp", "#include <vector>\nauto s = R\"x(a)\"b)x\";",
         {"meta:#include ", "meta/string:<vector>", "string:R\"x(a)\"b)x\"", "keyword:auto"}},
        {"python", "@dec\ndef f(self):\n    return f\"{x}\" # c",
         {"meta:@dec", "title.function:f", "variable.language:self", "string:f\"{x}\"", "comment:# c"}},
        {"bash", "if [ -n \"$HOME\" ]; then echo ${X} # c\nfi", {"keyword:if", "string:\"$HOME\"", "variable:${X}",
                                                                   "built_in:echo", "comment:# c", "keyword:fi"}},
        {"bash", "a#b", {":a#b"}},
        {"powershell", "<# b #>\nFunction Get-X { $True; Write-Host $env:PATH }",
         {"comment:<# b #>", "keyword:Function", "title.function:Get-X", "literal:$True", "built_in:Write-Host",
          "variable:$env:PATH"}},
        {"json", "{\"k\" : [1.5e+3, true, \"v\"]}", {"attr:\"k\"", "number:1.5e+3", "literal:true", "string:\"v\""}},
        {"sql", "SELECT count(*) FROM t WHERE n = 'it''s' -- c",
         {"keyword:SELECT", "built_in:count", "keyword:FROM", "string:'it'", "comment:-- c"}},
        {"yaml", "--- \nkey: 12\nlist:\n  - \"q\"\n  - {a: true} # c",
         {"meta:--- ", "attr:key", "number:12", "bullet:-", "string:\"q\"", "attr:a", "literal:true", "comment:# c"}},
        {"markdown", "# Title\n> `c` and **b** or *e* [t](u)\n```\nx\n```\n- item",
         {"section:# Title", "quote:>", "code:`c`", "strong:**b**", "emphasis:*e*", "string:[t]", "link:(u)",
          "code:x", "bullet:-"}},
    };
    for (const Case &c : cases) {
        const Collect got = lexed(QString::fromUtf8(c.tag), QString::fromUtf8(c.code));
        for (const char *piece : c.pieces) {
            // The failure message prints every recorded piece, which shows how the grammar really
            // split the snippet.
            EXPECT_TRUE(got.pieces.contains(QString::fromUtf8(piece)))
                << c.tag << ": missing " << piece << " in " << got.pieces.join(u" | ").toStdString();
        }
    }
}

TEST(CodeLexers, UnterminatedConstructsStillRejoin) {
    // Open strings and comments run to the end (or the line's end) and never lose text.
    const std::vector<std::pair<const char *, const char *>> cases{
        {"cpp", "/* open"},       {"cpp", "R\"x(never"}, {"python", "'''open"}, {"javascript", "`open\nmore"},
        {"json", "\"a"},          {"yaml", "k: \"v"},     {"markdown", "`x **y [z](w"}, {"sql", "'x"},
        {"powershell", "<# x"},   {"bash", "${x"},        {"csharp", "@\"x"},
    };
    // The returned pieces are dropped on purpose: what is tested is the balance and rejoin checks
    // inside lexed(), not how the open construct is coloured.
    for (const auto &[tag, code] : cases) lexed(QString::fromUtf8(tag), QString::fromUtf8(code));
}

TEST(CodeLexers, RandomTextRejoinsInEveryGrammar) {
    // A cheap stand-in for the fuzz target, so every test run checks the property.
    const QString alphabet = QStringLiteral("ab1_ \n\t\"'`\\#/*$@{}[]():-<>.,=R\u201c\u201d\U0001F600~|&!");
    // The fixed seed gives the same sequence on each run, so a failure can be repeated. Adding a
    // grammar before others shifts the texts that the later ones get.
    QRandomGenerator random(48);
    for (const QString &tag : lexerTags()) {
        for (int round = 0; round < 200; ++round) {
            QString code;
            // The bound is exclusive: lengths run from 0 to 79, so empty input is covered too.
            const int length = int(random.bounded(80));
            // Picks single UTF-16 units, so the emoji in the alphabet, which is a surrogate pair,
            // can be split and the lexers also meet lone surrogates.
            for (int i = 0; i < length; ++i) code += alphabet[int(random.bounded(int(alphabet.size())))];
            Collect c;
            ASSERT_TRUE(lex(tag, code, c));
            ASSERT_EQ(c.joined, code) << tag.toStdString();
            ASSERT_TRUE(c.stack.isEmpty());
        }
    }
}

TEST(CodeLexers, UnknownTagReportsNothing) {
    Collect c;
    EXPECT_FALSE(lex(u"cobol", u"x", c));
    EXPECT_TRUE(c.pieces.isEmpty());
    // The count has to be changed along with the table whenever a grammar is added or removed.
    EXPECT_EQ(lexerTags().size(), 15);
    for (const QString &tag : lexerTags()) EXPECT_TRUE(hasLexer(tag));
}

}  // namespace
}  // namespace vantery::code
