/*
 * Splits source text of fifteen languages into coloured spans and hands them, with the plain text
 * between, to a ScopeSink in source order. A table built on first use maps a language tag to a
 * Grammar, which holds word sets and switches but no code. lex() looks the tag up and runs a
 * Lexer, which picks a YAML, a Markdown or a generic loop. The loops share a read position and a
 * mark for text already sent, and emit() moves both. In the generic loop, a small expectation
 * state carried from word to word tells class, base class and function names from other words.
 */
#include "packages/code_highlight/code_lexers.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <array>

namespace vantery::code {
namespace {

enum class Family { cLike, python, shell, powershell, json, yaml, sql, markdown };

// Describes a language as data. The default values suit a C-like language, so a grammar states
// only what differs. The family picks the loop in run() and settles a few special cases, such as
// JSON keys or backslashes in shell single quotes.
struct Grammar {
    Family family = Family::cLike;
    QSet<QString> keywords;
    QSet<QString> literals;
    QSet<QString> builtins;
    QSet<QString> types;
    QSet<QString> classIntro;     // the next word names a class
    QSet<QString> inheritIntro;   // the next word names a base class
    QSet<QString> functionIntro;  // the next word names a function
    QSet<QString> selfWords;
    QStringList lineComments;
    QList<std::pair<QString, QString>> blockComments;
    // Checked letter by letter rather than as whole prefixes, so "rb" passes when both r and b are
    // listed, in whatever order they come.
    QString stringPrefixes;  // letters that may stand right before a quote
    // A null character turns escaping off, as the SQL grammar does.
    QChar escape = u'\\';
    // Only the word from the source is lowered before lookup, so the word sets of such a grammar
    // must be written in lower case.
    bool caseInsensitive = false;
    bool dollarInWords = false;
    bool dashInWords = false;  // Verb-Noun command names
    bool tripleQuotes = false;
    bool backtickStrings = false;
    bool annotations = false;
    bool preprocessor = false;
    // When off, an unclosed string stops at the line break, which keeps a stray quote from
    // colouring the rest of the text. Triple-quoted and backtick strings span lines either way.
    bool multilineStrings = false;
    bool sigilVariables = false;
    bool hashNeedsBlank = false;  // "#" opens a comment only at the start of a word
    bool rawStrings = false;      // R"delim( ... )delim"
    bool verbatimStrings = false; // @"..." with "" inside
};

// Splits on single spaces and drops empty parts, so an empty list gives an empty set. Lists
// written as several adjoining literals need a space at each seam, or the two words there would
// merge into one.
QSet<QString> words(const char *list) {
    QSet<QString> set;
    for (const QString &w : QString::fromLatin1(list).split(u' ', Qt::SkipEmptyParts)) set.insert(w);
    return set;
}

// The intro words are a union over several languages. That does no harm, because word() looks at
// them only after the word was coloured as a keyword: "trait" introduces nothing in Java, whose
// keyword list lacks it.
Grammar cFamily(const char *keywords, const char *literals, const char *types, const char *builtins) {
    Grammar g;
    g.keywords = words(keywords);
    g.literals = words(literals);
    g.types = words(types);
    g.builtins = words(builtins);
    g.lineComments = {QStringLiteral("//")};
    g.blockComments = {{QStringLiteral("/*"), QStringLiteral("*/")}};
    g.selfWords = words("this super self");
    g.classIntro = words("class interface struct enum record protocol extension object mixin trait");
    g.inheritIntro = words("extends implements with");
    g.functionIntro = words("function fun func def");
    return g;
}

// The table is a function-local static, so it is built once, on the first call, and stays
// unchanged afterwards. That lets a Lexer keep a plain reference to one of its entries.
const QHash<QString, Grammar> &grammars() {
    static const QHash<QString, Grammar> table = [] {
        QHash<QString, Grammar> t;
        // The first language of the code-language table.
        Grammar dart = cFamily(
            "abstract as assert async await base break case catch class const continue covariant default deferred do "
            "dynamic else enum export extends extension external factory final finally for get hide if implements "
            "import in interface is late library mixin new on operator part required rethrow return sealed set show "
            "static super switch sync this throw try typedef var void when while with yield",
            "true false null", "int double num bool String List Map Set Future Stream Object Iterable void",
            "print identical");
        dart.dollarInWords = true;
        dart.tripleQuotes = true;
        dart.annotations = true;
        dart.stringPrefixes = QStringLiteral("r");
        t.insert(QStringLiteral("dart"), dart);

        Grammar js = cFamily(
            "async await break case catch class const continue debugger default delete do else export extends "
            "finally for from function get if import in instanceof let new of return set static super switch this "
            "throw try typeof var void while with yield",
            "true false null undefined NaN Infinity", "",
            "console window document globalThis Math JSON Promise Array Object String Number Boolean Symbol Map Set "
            "Error require module");
        js.dollarInWords = true;
        js.backtickStrings = true;
        t.insert(QStringLiteral("javascript"), js);

        // Copied after the JavaScript grammar is complete, so TypeScript inherits its dollar
        // words, backtick strings and builtins. A switch set on js further down would not reach
        // it.
        Grammar ts = js;
        ts.keywords += words("abstract as declare enum implements interface keyof namespace private protected public "
                             "readonly type satisfies infer is asserts override");
        ts.types = words("string number boolean any unknown never void object bigint symbol");
        ts.annotations = true;
        t.insert(QStringLiteral("typescript"), ts);

        Grammar java = cFamily(
            "abstract assert break case catch class const continue default do else enum extends final finally for "
            "goto if implements import instanceof interface native new package private protected public record "
            "return sealed permits static strictfp super switch synchronized this throw throws transient try var "
            "void volatile while yield",
            "true false null", "int long short byte char float double boolean String Object Integer Long List Map",
            "System Math");
        java.annotations = true;
        java.tripleQuotes = true;
        t.insert(QStringLiteral("java"), java);

        Grammar kotlin = cFamily(
            "abstract actual annotation as break by catch class companion const constructor continue crossinline "
            "data do else enum expect external final finally for fun get if import in infix init inline inner "
            "interface internal is lateinit noinline object open operator out override package private protected "
            "public reified return sealed set super suspend tailrec this throw try typealias val value var vararg "
            "when where while",
            "true false null", "Int Long Short Byte Char Float Double Boolean String Any Unit Nothing List Map Set",
            "println print listOf mapOf setOf mutableListOf arrayOf lazy require check");
        kotlin.annotations = true;
        kotlin.tripleQuotes = true;
        t.insert(QStringLiteral("kotlin"), kotlin);

        Grammar swift = cFamily(
            "actor as associatedtype async await break case catch class continue convenience default defer deinit "
            "didSet do dynamic else enum extension fallthrough fileprivate final for func get guard if import in "
            "indirect infix init inout internal is lazy let mutating nonmutating open operator override postfix "
            "precedencegroup prefix private protocol public repeat required rethrows return set some static struct "
            "subscript super switch throw throws try typealias unowned var weak where while willSet",
            "true false nil", "Int Double Float Bool String Character Array Dictionary Set Optional Void Any",
            "print debugPrint fatalError precondition assert");
        swift.annotations = true;
        swift.tripleQuotes = true;
        swift.inheritIntro.clear();
        t.insert(QStringLiteral("swift"), swift);

        Grammar csharp = cFamily(
            "abstract as async await base break case catch checked class const continue default delegate do else "
            "enum event explicit extern finally fixed for foreach get goto if implicit in init interface internal is "
            "lock namespace new operator out override params private protected public readonly record ref return "
            "sealed set sizeof stackalloc static struct switch this throw try typeof unchecked unsafe using var "
            "virtual void volatile when where while yield",
            "true false null", "bool byte char decimal double float int long object sbyte short string uint ulong "
            "ushort dynamic",
            "Console Math Task List Dictionary");
        csharp.preprocessor = true;
        csharp.verbatimStrings = true;
        // The dollar sign cannot start a word in this grammar, so word() never meets this prefix.
        // runGeneric() tests for a dollar sign directly before a quote instead.
        csharp.stringPrefixes = QStringLiteral("$");
        t.insert(QStringLiteral("csharp"), csharp);

        Grammar cpp = cFamily(
            "alignas alignof asm auto break case catch class concept const consteval constexpr constinit const_cast "
            "continue co_await co_return co_yield decltype default delete do dynamic_cast else enum explicit export "
            "extern final for friend goto if inline mutable namespace new noexcept operator override private "
            "protected public register reinterpret_cast requires return sizeof static static_assert static_cast "
            "struct switch template this thread_local throw try typedef typeid typename union using virtual "
            "volatile while",
            "true false nullptr NULL", "bool char char8_t char16_t char32_t double float int long short signed "
            "unsigned void wchar_t size_t",
            "std printf malloc free memcpy strlen");
        cpp.preprocessor = true;
        cpp.rawStrings = true;
        // "u8" passes because u and 8 are both listed. R is absent since word() handles raw
        // strings through rawStrings before it looks at the prefix result.
        cpp.stringPrefixes = QStringLiteral("LuU8");
        t.insert(QStringLiteral("cpp"), cpp);

        Grammar py;
        py.family = Family::python;
        py.keywords = words("and as assert async await break class continue def del elif else except finally for "
                            "from global if import in is lambda match case nonlocal not or pass raise return try "
                            "while with yield");
        py.literals = words("True False None");
        py.builtins = words("print len range open int str float list dict set tuple isinstance super enumerate "
                            "zip map filter sorted min max sum abs any all type");
        py.selfWords = words("self cls");
        py.classIntro = words("class");
        py.functionIntro = words("def");
        py.lineComments = {QStringLiteral("#")};
        py.tripleQuotes = true;
        py.annotations = true;
        py.stringPrefixes = QStringLiteral("rRbBuUfF");
        t.insert(QStringLiteral("python"), py);

        Grammar sh;
        sh.family = Family::shell;
        sh.keywords = words("if then else elif fi for while until do done case esac function in select return "
                            "local export readonly declare time");
        sh.builtins = words("echo cd printf read source exit set unset test shift eval exec trap alias cat grep "
                            "sed awk");
        sh.literals = words("true false");
        sh.functionIntro = words("function");
        sh.lineComments = {QStringLiteral("#")};
        // Keeps the "#" in a word such as a#b from turning the rest of the line into a comment.
        sh.hashNeedsBlank = true;
        sh.sigilVariables = true;
        sh.multilineStrings = true;
        t.insert(QStringLiteral("bash"), sh);

        Grammar ps;
        ps.family = Family::powershell;
        ps.keywords = words("begin break catch class continue data do dynamicparam else elseif end enum exit "
                            "filter finally for foreach from function if in param process return switch throw "
                            "trap try until using while");
        // The dollar sign belongs to the entries because variable() looks up the whole text
        // including its sigil. With caseInsensitive set, $True is found too.
        ps.literals = words("$true $false $null");
        ps.functionIntro = words("function filter");
        ps.classIntro = words("class enum");
        ps.lineComments = {QStringLiteral("#")};
        ps.blockComments = {{QStringLiteral("<#"), QStringLiteral("#>")}};
        ps.escape = u'`';
        ps.caseInsensitive = true;
        ps.dashInWords = true;
        ps.sigilVariables = true;
        ps.multilineStrings = true;
        t.insert(QStringLiteral("powershell"), ps);

        Grammar json;
        json.family = Family::json;
        json.literals = words("true false null");
        json.lineComments = {QStringLiteral("//")};
        json.blockComments = {{QStringLiteral("/*"), QStringLiteral("*/")}};
        t.insert(QStringLiteral("json"), json);

        Grammar yaml;
        yaml.family = Family::yaml;
        // The spellings are listed one by one because this grammar compares case exactly: "True"
        // is a literal, while "Yes" is coloured as a string. Comments need no entry here, as
        // runYaml() tests for "#" itself.
        yaml.literals = words("true false null yes no on off ~ True False Null TRUE FALSE NULL");
        t.insert(QStringLiteral("yaml"), yaml);

        Grammar sql;
        sql.family = Family::sql;
        sql.keywords = words(
            "select from where and or not insert into values update set delete create table view index drop alter "
            "add column primary key foreign references join inner left right outer full cross on as group by order "
            "having limit offset union all distinct case when then else end exists in is like between returning "
            "with recursive begin commit rollback transaction default unique check constraint conflict do nothing "
            "asc desc trigger if replace");
        sql.literals = words("null true false");
        sql.types = words("int integer bigint smallint text varchar char boolean real double float numeric "
                          "decimal date time timestamp timestamptz uuid json jsonb blob serial");
        sql.builtins = words("count sum avg min max coalesce nullif lower upper length substr now cast");
        sql.lineComments = {QStringLiteral("--")};
        sql.blockComments = {{QStringLiteral("/*"), QStringLiteral("*/")}};
        sql.caseInsensitive = true;
        sql.multilineStrings = true;
        // A backslash is an ordinary character here, so 'a\' is a complete string. A doubled quote
        // needs no special case: 'it''s' comes out as two adjoining string spans.
        sql.escape = QChar();
        t.insert(QStringLiteral("sql"), sql);

        Grammar md;
        md.family = Family::markdown;
        t.insert(QStringLiteral("markdown"), md);
        return t;
    }();
    return table;
}

// Line breaks are left out on purpose, since the callers use this to stay within one line.
bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }
// ASCII digits only, while isWordPart() accepts letters and numbers of other scripts as well.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isWordStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isWordPart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Finds a delimiter on one line, remembering the last answer so that repeated searches from
// growing positions never rescan the same characters.
class LineFinder {
public:
    // The delimiter is not part of what is remembered, so an instance must be used with one
    // delimiter and one text only. A remembered hit serves while the new start lies between the
    // old start and the hit. A remembered miss serves for the rest of the line, so a line full of
    // unclosed openers is not searched again for each of them.
    int find(QStringView s, int from, int lineEnd, QStringView delim) {
        if (lineEnd == _lineEnd && from >= _from && (_found < 0 || from <= _found)) return _found;
        const qsizetype at = s.mid(from, lineEnd - from).indexOf(delim);
        _lineEnd = lineEnd;
        _from = from;
        _found = at < 0 ? -1 : int(from + at);
        return _found;
    }

private:
    // No real line ends at -1, so the first call always searches.
    int _lineEnd = -1;
    int _from = -1;
    int _found = -1;
};

// Everything before _plain has gone to the sink, and the text from _plain to _i is waiting to go
// out as plain. Since emit() flushes that gap first, the sink receives the whole input once and in
// order. The grammar, the text and the sink are only referenced and must outlive the run.
class Lexer {
public:
    Lexer(const Grammar &g, QStringView s, ScopeSink &sink) : _g(g), _s(s), _n(int(s.size())), _sink(sink) {}

    void run() {
        switch (_g.family) {
        case Family::yaml: runYaml(); break;
        case Family::markdown: runMarkdown(); break;
        default: runGeneric(); break;
        }
        // Sends the plain text after the last coloured span, which no later emit() would pick up.
        flush(_n);
    }

private:
    // Plain text up to `upTo` goes out as it stands.
    void flush(int upTo) {
        if (upTo > _plain) _sink.text(_s.mid(_plain, upTo - _plain));
        if (upTo > _plain) _plain = upTo;
    }
    // Colours a range and moves both positions to its end. An empty range returns without moving
    // _i, so a loop that continues after this call must pass at least one character or it would
    // not advance.
    void emit(QStringView scope, int start, int end) {
        if (end <= start) return;
        flush(start);
        _sink.open(scope);
        _sink.text(_s.mid(start, end - start));
        _sink.close();
        _plain = end;
        _i = end;
    }
    bool at(int i, QStringView what) const { return i >= 0 && _s.mid(i).startsWith(what); }
    // Gives a null character outside the text, so callers can look ahead without a bounds check:
    // the null matches no quote, digit or letter.
    QChar ch(int i) const { return i >= 0 && i < _n ? _s[i] : QChar(); }
    // Returns the position of the line break itself, or the text length on the last line, so a
    // span ending here leaves the break out.
    int lineEnd(int i) const {
        const qsizetype at = _s.mid(i).indexOf(u'\n');
        return at < 0 ? _n : int(i + at);
    }
    // Walks back from i to the line break. It lets an indented "#" open a preprocessor line, but
    // not one that follows code.
    bool onlyBlanksBefore(int i) const {
        for (int j = i - 1; j >= 0; --j) {
            if (_s[j] == u'\n') return true;
            if (!isBlank(_s[j])) return false;
        }
        return true;
    }
    QString key(QStringView word) const { return _g.caseInsensitive ? word.toString().toLower() : word.toString(); }

    // A quoted text from `start` (its opening quote at `quote`); returns its end.
    int stringEnd(int quote, bool multiline) const {
        // The result is one past the closing quote. For an unclosed string it is the line break,
        // which stays outside the string, or the end of the text when lines may be crossed.
        const QChar q = _s[quote];
        // Must come before the single-quote scan, which would read three quotes as an empty string
        // followed by a new opening quote.
        if (_g.tripleQuotes && (q == u'"' || q == u'\'') && at(quote, QString(3, q))) {
            const QString closing(3, q);
            for (int j = quote + 3; j < _n; ++j) {
                if (_s[j] == _g.escape && !_g.escape.isNull()) {
                    // Skips the escaped character, so an escaped quote is not counted towards the
                    // closing three.
                    ++j;
                } else if (at(j, closing)) {
                    return j + 3;
                }
            }
            return _n;
        }
        const bool anyLines = multiline || q == u'`';
        for (int j = quote + 1; j < _n; ++j) {
            const QChar c = _s[j];
            // In shell single quotes a backslash is an ordinary character, so 'a\' ends at the
            // second quote.
            if (!_g.escape.isNull() && c == _g.escape && !(q == u'\'' && _g.family == Family::shell)) {
                // Without this stop the jump over the escaped character would pass the line break
                // and carry a one-line string into the next line.
                if (!anyLines && ch(j + 1) == u'\n') return j + 1;
                ++j;
            } else if (c == q) {
                return j + 1;
            } else if (c == u'\n' && !anyLines) {
                return j;
            }
        }
        return _n;
    }

    // Letters and underscores count as part of the number, which covers hex digits, suffixes and
    // separators without a rule for each. A dot is taken only before a digit, so "1.5" is one
    // number while "1.x" ends after the 1.
    int numberEnd(int i) const {
        int j = i;
        while (j < _n) {
            const QChar c = _s[j];
            if (isWordPart(c)) {
                ++j;
            } else if (c == u'.' && isDigit(ch(j + 1))) {
                // A sign joins only after an exponent letter and before a digit: "1.5e-3" is one
                // number. In "0x1e-3" the e is a hex digit, so the x in second place stops the
                // number before the minus.
                ++j;
            } else if ((c == u'+' || c == u'-') && j > i && (_s[j - 1] == u'e' || _s[j - 1] == u'E') &&
                       isDigit(ch(j + 1)) && !(j - i > 1 && (_s[i + 1] == u'x' || _s[i + 1] == u'X'))) {
                ++j;
            } else {
                break;
            }
        }
        return j;
    }

    bool lineComment() {
        for (const QString &open : _g.lineComments) {
            if (!at(_i, open)) continue;
            // Where this applies, the opener counts only at the start of the text, after white
            // space or after a semicolon.
            if (_g.hashNeedsBlank && _i > 0 && !_s[_i - 1].isSpace() && _s[_i - 1] != u';') return false;
            emit(u"comment", _i, lineEnd(_i));
            return true;
        }
        return false;
    }

    bool blockComment() {
        for (const auto &[open, close] : _g.blockComments) {
            if (!at(_i, open)) continue;
            const qsizetype found = _s.mid(_i + open.size()).indexOf(close);
            emit(u"comment", _i, found < 0 ? _n : int(_i + open.size() + found + close.size()));
            return true;
        }
        return false;
    }

    // Takes the whole line as meta with the quoted or bracketed name nested inside as a string.
    // emit() can only write flat spans, so this method flushes, opens and closes scopes and moves
    // both positions itself.
    void preprocessorLine() {
        const int end = lineEnd(_i);
        int j = _i + 1;
        while (j < end && isBlank(_s[j])) ++j;
        while (j < end && isWordPart(_s[j])) ++j;
        while (j < end && isBlank(_s[j])) ++j;
        flush(_i);
        _sink.open(u"meta");
        // Only a quote or angle bracket right after the directive word and its blanks counts. In
        // #include "a.h" the name becomes a string, while in #define A "x" the A comes first and
        // the line stays plain meta.
        if (j < end && (_s[j] == u'<' || _s[j] == u'"')) {
            const QChar close = _s[j] == u'<' ? u'>' : u'"';
            const qsizetype found = _s.mid(j + 1, end - j - 1).indexOf(close);
            const int stringEnd = found < 0 ? end : int(j + 1 + found + 1);
            _sink.text(_s.mid(_i, j - _i));
            _sink.open(u"string");
            _sink.text(_s.mid(j, stringEnd - j));
            _sink.close();
            if (end > stringEnd) _sink.text(_s.mid(stringEnd, end - stringEnd));
        } else {
            _sink.text(_s.mid(_i, end - _i));
        }
        _sink.close();
        // Both positions must move together here, or the next flush would send the line a second
        // time.
        _plain = end;
        _i = end;
    }

    // Expects a character that can start a word at _i and does not test it. The word is measured
    // first, then tried as a string prefix, then classified by what was expected and by the word
    // sets.
    void word() {
        const int start = _i;
        int j = _i + 1;
        while (j < _n) {
            const QChar c = _s[j];
            if (isWordPart(c) || (_g.dollarInWords && c == u'$')) {
                ++j;
            } else if (_g.dashInWords && c == u'-' && isWordStart(ch(j + 1))) {
                j += 2;
            } else {
                break;
            }
        }
        const QStringView w = _s.mid(start, j - start);
        const QChar next = ch(j);
        // A string prefix such as r"", f'' or u8"".
        if ((next == u'"' || next == u'\'') && !_g.stringPrefixes.isEmpty()) {
            bool prefix = w.size() <= 3;
            for (const QChar c : w) prefix = prefix && _g.stringPrefixes.contains(c);
            // Tested before the ordinary prefixes because a raw string ends at its own delimiter
            // and ignores backslashes. Testing the end of the word also covers u8R and LR.
            if (_g.rawStrings && w.endsWith(u'R') && next == u'"') {
                emit(u"string", start, rawStringEnd(j));
                return;
            }
            if (prefix) {
                emit(u"string", start, stringEnd(j, _g.multilineStrings));
                return;
            }
        }
        const QString k = key(w);
        QStringView scope;
        // The order of these tests decides ties. An expected class or function name wins over the
        // keyword list, so "get" in the JavaScript text "function get()" is a function title. An
        // expected base name gives way to keywords, which leaves "public" in "class A : public B"
        // a keyword. Keywords in turn win over literals, self words, types and builtins.
        if (_expect == Expect::className) {
            scope = u"title.class";
        } else if (_expect == Expect::baseName && !_g.keywords.contains(k)) {
            scope = u"title.class.inherited";
        } else if (_expect == Expect::functionName) {
            scope = u"title.function";
        } else if (_g.keywords.contains(k)) {
            scope = u"keyword";
        } else if (_g.literals.contains(k)) {
            scope = u"literal";
        } else if (_g.selfWords.contains(k)) {
            scope = u"variable.language";
        } else if (_g.types.contains(k)) {
            scope = u"type";
        } else if (_g.builtins.contains(k) || (_g.dashInWords && w.contains(u'-'))) {
            scope = u"built_in";
        }
        const Expect was = _expect;
        _expect = Expect::none;
        // Remembers that a class name was just read, so that runGeneric() can tell a colon that
        // opens a base list from other colons.
        _afterClassName = was == Expect::className;
        if (scope == u"keyword") {
            if (_g.classIntro.contains(k)) _expect = Expect::className;
            if (_g.inheritIntro.contains(k)) _expect = Expect::baseName;
            if (_g.functionIntro.contains(k)) _expect = Expect::functionName;
            // An access word before a base must not use up the expectation. In "class A : public
            // B" the colon sets baseName, "public" keeps it, and B is coloured as the inherited
            // class.
            if (was == Expect::baseName) _expect = Expect::baseName;  // "public Base"
        }
        if (scope.isEmpty()) {
            // The word is only stepped over. It stays in the gap after _plain and goes out
            // together with the plain text around it.
            _i = j;
        } else {
            emit(scope, start, j);
        }
    }

    int rawStringEnd(int quote) const {
        const int end = lineEnd(quote);
        // A C++ raw string delimiter has at most 16 characters, so the parenthesis must lie within
        // the next 17. If it does not, the text is read as an ordinary string.
        const qsizetype paren = _s.mid(quote + 1, std::min(end - quote - 1, 17)).indexOf(u'(');
        if (paren < 0) return stringEnd(quote, false);
        const QString closing =
            QStringLiteral(")") + _s.mid(quote + 1, paren).toString() + QStringLiteral("\"");
        // In R"x(a)x" the quote is at 1 and paren is 1, so the closing text )x" is sought from
        // position 4. It is found one further on, which gives 1 + 2 + 1 + 1 + 3 = 8, the full
        // length.
        const qsizetype found = _s.mid(quote + 2 + paren).indexOf(closing);
        return found < 0 ? _n : int(quote + 2 + paren + found + closing.size());
    }

    // Reads a name in braces, a bare name, or a single sign or digit after the dollar sign.
    // PowerShell names may hold a colon, as in $env:PATH. A dollar sign followed by something else
    // stays plain.
    void variable() {
        int j = _i + 1;
        if (ch(j) == u'{') {
            // The closing brace is sought on this line only, so an unclosed one colours no further
            // than the line end.
            const int end = lineEnd(j);
            const qsizetype close = _s.mid(j, end - j).indexOf(u'}');
            j = close < 0 ? end : int(j + close + 1);
        } else if (isWordStart(ch(j))) {
            while (j < _n && (isWordPart(_s[j]) || (_g.family == Family::powershell && _s[j] == u':'))) ++j;
        } else if (ch(j) == u'?' || ch(j) == u'@' || ch(j) == u'#' || isDigit(ch(j))) {
            // Takes one character only, so in $12 the variable is $1 and the 2 is read as a number
            // afterwards.
            ++j;
        } else {
            ++_i;
            return;
        }
        const QStringView w = _s.mid(_i, j - _i);
        emit(_g.literals.contains(key(w)) ? u"literal" : u"variable", _i, j);
    }

    // Each branch consumes its whole token before the loop goes on, so a comment mark inside a
    // string, or a quote inside a comment, is never tested. White space leaves the expectation
    // alone, which lets a name stand some blanks or a line break after its keyword.
    void runGeneric() {
        while (_i < _n) {
            const QChar c = _s[_i];
            if (c.isSpace()) {
                ++_i;
                continue;
            }
            if (blockComment() || lineComment()) continue;
            if (_g.preprocessor && c == u'#' && onlyBlanksBefore(_i)) {
                preprocessorLine();
                continue;
            }
            if (c == u'"' || c == u'\'' || (c == u'`' && _g.backtickStrings)) {
                const int end = stringEnd(_i, _g.multilineStrings);
                if (_g.family == Family::json) {
                    // A JSON string is a key when the next character after white space is a colon.
                    // j only peeks, so the white space stays outside the span.
                    int j = end;
                    while (j < _n && _s[j].isSpace()) ++j;
                    emit(ch(j) == u':' ? u"attr" : u"string", _i, end);
                } else {
                    emit(u"string", _i, end);
                }
                continue;
            }
            if (_g.verbatimStrings && c == u'@' && ch(_i + 1) == u'"') {
                int j = _i + 2;
                while (j < _n) {
                    // A doubled quote stands for a quote inside the string, so both are skipped:
                    // @"a""b" is one span. A backslash has no meaning here, which is why
                    // stringEnd() cannot be used.
                    if (_s[j] == u'"' && ch(j + 1) == u'"') {
                        j += 2;
                    } else if (_s[j] == u'"') {
                        ++j;
                        break;
                    } else {
                        ++j;
                    }
                }
                emit(u"string", _i, j);
                continue;
            }
            if (_g.stringPrefixes.contains(u'$') && c == u'$' && ch(_i + 1) == u'"') {
                emit(u"string", _i, stringEnd(_i + 1, false));
                continue;
            }
            if (isDigit(c) || (c == u'.' && isDigit(ch(_i + 1)))) {
                emit(u"number", _i, numberEnd(_i));
                // A number cannot be the awaited name, so the next word must not be taken for it.
                _expect = Expect::none;
                continue;
            }
            if (_g.sigilVariables && c == u'$') {
                variable();
                continue;
            }
            if (_g.annotations && c == u'@' && isWordStart(ch(_i + 1))) {
                // A dot joins only before a further name, so @a.b is one annotation and a trailing
                // dot is left out.
                int j = _i + 2;
                while (j < _n && (isWordPart(_s[j]) || (_s[j] == u'.' && isWordStart(ch(j + 1))))) ++j;
                emit(u"meta", _i, j);
                continue;
            }
            if (isWordStart(c) || (_g.dollarInWords && c == u'$')) {
                word();
                continue;
            }
            // In Python the parenthesis after a class name opens the base list, as in "class
            // A(B)". In the other families it falls through and clears the expectation.
            if (_afterClassName && (c == u':' || (c == u'(' && _g.family == Family::python))) {
                _expect = Expect::baseName;
            } else if (c != u',' || _expect != Expect::baseName) {
                // Signs end a pending expectation. In "function (a)" the parenthesis clears it, so
                // the parameter is not coloured as the function name.
                _expect = Expect::none;
            }
            _afterClassName = false;
            ++_i;
        }
    }

    // A plain YAML scalar from _i up to the end of its value; coloured by what it holds.
    void yamlScalar(int end, bool flow) {
        int j = _i;
        while (j < end) {
            const QChar c = _s[j];
            // A "#" ends the value only after a blank: "a#b" is one value, while "a #b" ends after
            // the a.
            if (c == u'#' && j > _i && isBlank(_s[j - 1])) break;
            // Commas and closing brackets end a value only inside brackets. Elsewhere "a, b" is a
            // single value.
            if (flow && (c == u',' || c == u']' || c == u'}')) break;
            ++j;
        }
        int last = j;
        while (last > _i && isBlank(_s[last - 1])) --last;
        const QStringView v = _s.mid(_i, last - _i);
        if (v.isEmpty()) return;
        // The whole value is compared, so "true" is a literal and "true story" a string.
        if (_g.literals.contains(v.toString())) {
            emit(u"literal", _i, last);
        } else if (isDigit(v[0]) || ((v[0] == u'-' || v[0] == u'.') && v.size() > 1 && isDigit(v[1]))) {
            // After a numeric start, the whole value must consist of letters, digits and a few
            // joining signs. Thus 12:30, 1.2.3 and 0x1F count as numbers, while "10 km" becomes a
            // string because of its blank.
            bool numeric = true;
            for (const QChar c : v) numeric = numeric && (c.isLetterOrNumber() || c == u'.' || c == u'_' ||
                                                          c == u'-' || c == u'+' || c == u':');
            if (numeric) {
                emit(u"number", _i, last);
            } else {
                emit(u"string", _i, last);
            }
        } else {
            emit(u"string", _i, last);
        }
        _i = last;
    }

    // Works line by line, with the bracket depth and the key mark starting afresh on each line.
    // Within a line, the first character of a token selects the branch, and what no sign claims is
    // read as a key or a value.
    void runYaml() {
        while (_i < _n) {
            const int end = lineEnd(_i);
            // Document marks count only at the very start of a line. The span takes the whole
            // line, so the inner loop finds nothing left to do.
            if (at(_i, u"---") || at(_i, u"...")) {
                emit(u"meta", _i, end);
            }
            int flow = 0;
            bool keyDone = false;
            while (_i < end) {
                const QChar c = _s[_i];
                if (isBlank(c) || c == u'\r') {
                    ++_i;
                } else if (c == u'#' && (_i == 0 || _s[_i - 1].isSpace())) {
                    emit(u"comment", _i, end);
                } else if (c == u'-' && !keyDone && (ch(_i + 1) == u' ' || _i + 1 == end)) {
                    emit(u"bullet", _i, _i + 1);
                } else if (c == u'[' || c == u'{') {
                    ++flow;
                    ++_i;
                } else if ((c == u']' || c == u'}' || c == u',' || c == u':') && (flow > 0 || c == u':')) {
                    if (c == u']' || c == u'}') flow = std::max(0, flow - 1);
                    ++_i;
                } else if (c == u'"' || c == u'\'') {
                    // With multiline off the string cannot pass the line end, so _i stays within
                    // this line.
                    const int stop = stringEnd(_i, false);
                    emit(ch(stop) == u':' && !keyDone ? u"attr" : u"string", _i, stop);
                } else if (c == u'&' || c == u'*') {
                    int j = _i + 1;
                    while (j < end && !_s[j].isSpace() && _s[j] != u',') ++j;
                    emit(u"variable", _i, j);
                } else if (c == u'!') {
                    int j = _i + 1;
                    while (j < end && !_s[j].isSpace()) ++j;
                    emit(u"type", _i, j);
                } else if (c == u'|' || c == u'>') {
                    ++_i;
                } else {
                    // A key ends at ": " or a ":" closing the line.
                    int j = _i;
                    int colon = -1;
                    while (!keyDone && j < end) {
                        // A colon inside a word does not end the key: in "a:b: 1" the first colon
                        // is followed by b, so the key is "a:b".
                        if (_s[j] == u':' && (j + 1 == end || _s[j + 1].isSpace())) {
                            colon = j;
                            break;
                        }
                        if (_s[j] == u'#' && j > _i && isBlank(_s[j - 1])) break;
                        if (flow > 0 && (_s[j] == u',' || _s[j] == u']' || _s[j] == u'}')) break;
                        ++j;
                    }
                    if (colon >= 0) {
                        emit(u"attr", _i, colon);
                        keyDone = true;
                    } else {
                        yamlScalar(end, flow > 0);
                        if (_i < end && _s[_i] != u'#' && !(flow > 0)) _i = std::max(_i, end);
                    }
                }
            }
            _i = std::max(_i, end + 1);
        }
    }

    void markdownInline(int end) {
        // Each index is tied to one delimiter, because a LineFinder does not notice a change of
        // delimiter. The array is local, so nothing is remembered from one line to the next.
        std::array<LineFinder, 6> finders;
        while (_i < end) {
            const QChar c = _s[_i];
            if (c == u'`') {
                const int close = finders[0].find(_s, _i + 1, end, u"`");
                if (close >= 0) {
                    emit(u"code", _i, close + 1);
                    continue;
                }
            } else if ((c == u'*' || c == u'_') && ch(_i + 1) == c) {
                const int close = finders[c == u'*' ? 1 : 2].find(_s, _i + 2, end, c == u'*' ? u"**" : u"__");
                // Demands at least one character between the marks. In "****" the closing pair is
                // found at _i + 2, so nothing is emitted. For "**a**" at 0 the hit is 3 and the
                // span is 0 to 5.
                if (close > _i + 2) {
                    emit(u"strong", _i, close + 2);
                    continue;
                }
            } else if (c == u'*' || c == u'_') {
                const int close = finders[c == u'*' ? 3 : 4].find(_s, _i + 1, end, c == u'*' ? u"*" : u"_");
                if (close > _i + 1) {
                    emit(u"emphasis", _i, close + 1);
                    continue;
                }
            } else if (c == u'[') {
                const int close = finders[5].find(_s, _i + 1, end, u"]");
                // Only a bracket directly followed by a parenthesis forms a link. In "[a](b)"
                // close is 2, paren is 1 and linkEnd is 6, which gives the spans "[a]" and "(b)".
                // Otherwise the bracket stays plain.
                if (close >= 0 && ch(close + 1) == u'(') {
                    const qsizetype paren = _s.mid(close + 2, end - close - 2).indexOf(u')');
                    if (paren >= 0) {
                        const int linkEnd = int(close + 2 + paren + 1);
                        emit(u"string", _i, close + 1);
                        emit(u"link", close + 1, linkEnd);
                        continue;
                    }
                }
            }
            ++_i;
        }
    }

    void runMarkdown() {
        // Holds the three characters that opened a code block and is empty outside one. It lives
        // across lines, so a block without a closing fence colours the rest of the text as code.
        QString fence;
        while (_i < _n) {
            const int end = lineEnd(_i);
            int j = _i;
            while (j < end && j - _i < 4 && _s[j] == u' ') ++j;
            const QStringView line = _s.mid(j, end - j);
            if (!fence.isEmpty()) {
                // The closing line must start with the same three characters, so a block opened
                // with tildes is not ended by backticks. The closing line is itself coloured as
                // code.
                if (line.startsWith(fence)) fence.clear();
                emit(u"code", _i, end);
            } else if (line.startsWith(u"```") || line.startsWith(u"~~~")) {
                fence = line.left(3).toString();
                emit(u"code", _i, end);
            } else if (line.startsWith(u'#')) {
                emit(u"section", _i, end);
            } else {
                _i = j;
                if (line.startsWith(u'>')) {
                    emit(u"quote", j, j + 1);
                } else if ((line.startsWith(u"- ") || line.startsWith(u"* ") || line.startsWith(u"+ "))) {
                    emit(u"bullet", j, j + 1);
                } else {
                    int k = j;
                    while (k < end && isDigit(_s[k])) ++k;
                    // The digits need a dot or parenthesis and then a blank. "12. x" gives the
                    // bullet "12.", while "1.5" gives none.
                    if (k > j && (ch(k) == u'.' || ch(k) == u')') && ch(k + 1) == u' ') emit(u"bullet", j, k + 1);
                }
                markdownInline(end);
            }
            // Steps over the line break, which stays in the plain gap and goes out with the next
            // flush.
            _i = std::max(_i, end + 1);
        }
    }

    // Says what the next word names. word() sets it from the intro words and uses it up on the
    // following word, while runGeneric() sets it at a base list and clears it at numbers and other
    // signs.
    enum class Expect { none, className, baseName, functionName };

    const Grammar &_g;
    QStringView _s;
    int _n;
    ScopeSink &_sink;
    int _i = 0;
    int _plain = 0;
    Expect _expect = Expect::none;
    bool _afterClassName = false;
};

}  // namespace

// Kept as a separate list because the hash has no dependable order. It must match the tags
// inserted in grammars(): a tag added only here would be listed while hasLexer() denies it.
const QStringList &lexerTags() {
    static const QStringList tags{"dart", "javascript", "typescript", "json",   "sql",  "bash",
                                  "powershell", "python", "kotlin",   "swift", "csharp", "cpp",
                                  "java",  "yaml",       "markdown"};
    return tags;
}

// Tags are compared exactly, so "json" is known and "JSON" is not.
bool hasLexer(QStringView tag) { return grammars().contains(tag.toString()); }

// Returns false for an unknown tag before touching the sink, so the caller can still write the
// text in another way. Empty code with a known tag returns true and sends nothing.
bool lex(QStringView tag, QStringView code, ScopeSink &sink) {
    const auto found = grammars().constFind(tag.toString());
    if (found == grammars().constEnd()) return false;
    Lexer(found.value(), code, sink).run();
    return true;
}

}  // namespace vantery::code
