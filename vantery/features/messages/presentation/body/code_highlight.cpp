/*
 * Splits code into flat tokens with theme classes and keeps recent results in a cache shared by
 * all threads. On a miss highlightCode() straightens typographic quotes, lets the lexer write into
 * a TokenCollector and puts the original characters back. The joined token texts equal the input,
 * which CodeBlockLayout needs to find positions; where the lexer's output does not allow that, the
 * result is one plain token. The cache mutex is held for lookup and store, but not while lexing.
 */
#include "vantery/features/messages/presentation/body/code_highlight.h"

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <list>

#include "packages/code_highlight/code_lexers.h"
#include "vantery/core/theme/code_theme.h"

namespace vantery {
namespace {

// Turns nested scopes into flat tokens: a scope without a theme class takes its parent's.
class TokenCollector : public code::ScopeSink {
public:
    void open(QStringView scope) override {
        const std::optional<QString> cls = themeClassOf(scope.toString());
        // Pushes an entry even when no class is found, so that each close() removes what its own
        // open() added.
        _stack.append(cls ? cls : (_stack.isEmpty() ? std::nullopt : _stack.last()));
    }
    void close() override {
        if (!_stack.isEmpty()) _stack.removeLast();
    }
    void text(QStringView text) override {
        if (text.isEmpty()) return;
        const std::optional<QString> cls = _stack.isEmpty() ? std::nullopt : _stack.last();
        // Neighbouring text of the same class is merged, so two tokens in a row always differ in
        // class.
        if (!tokens.isEmpty() && tokens.last().scope == cls) {
            tokens.last().text += text;
        } else {
            tokens.append(CodeToken{text.toString(), cls});
        }
    }
    QList<CodeToken> tokens;

private:
    QList<std::optional<QString>> _stack;
};

// Puts the unstraightened text back into tokens of the straightened code.
QList<CodeToken> withTextOf(const QList<CodeToken> &tokens, const QString &code) {
    QList<CodeToken> out;
    out.reserve(tokens.size());
    qsizetype at = 0;
    for (const CodeToken &t : tokens) {
        // Straightening swaps one UTF-16 unit for one, so lengths carry over to the original.
        // Tokens that run past the code or stop short of it are replaced by one plain token.
        if (at + t.text.size() > code.size()) return {CodeToken{code, std::nullopt}};
        out.append(CodeToken{code.mid(at, t.text.size()), t.scope});
        at += t.text.size();
    }
    if (at != code.size()) return {CodeToken{code, std::nullopt}};
    return out;
}

struct CacheKey {
    QString tag;
    QString code;
    friend bool operator==(const CacheKey &, const CacheKey &) = default;
};
size_t qHash(const CacheKey &key, size_t seed = 0) { return qHashMulti(seed, key.tag, key.code); }

class HighlightCache {
public:
    std::optional<QList<CodeToken>> take(const CacheKey &key) {
        const auto found = _index.constFind(key);
        if (found == _index.constEnd()) return std::nullopt;
        // splice() moves the node without copying it, so the iterator held in _index stays valid.
        _order.splice(_order.end(), _order, found.value());  // now the newest
        return _order.back().second;
    }
    void put(const CacheKey &key, const QList<CodeToken> &tokens) {
        // Two threads that both missed a key both store it: the later replaces the earlier, so
        // the list never holds an entry the index has lost.
        if (const auto found = _index.constFind(key); found != _index.constEnd()) _order.erase(found.value());
        _order.emplace_back(key, tokens);
        _index.insert(key, std::prev(_order.end()));
        // The front is the entry unused for longest. Its index entry goes first, since the key is
        // read from the list node.
        while (int(_order.size()) > kHighlightCacheSize) {
            _index.remove(_order.front().first);
            _order.pop_front();
        }
    }
    int count() const { return int(_order.size()); }
    bool holds(const CacheKey &key) const { return _index.contains(key); }

private:
    using Entry = std::pair<CacheKey, QList<CodeToken>>;
    std::list<Entry> _order;
    QHash<CacheKey, std::list<Entry>::iterator> _index;
};

// Has no lock of its own: hold cacheLock() around each use.
HighlightCache &cache() {
    static HighlightCache c;
    return c;
}
QMutex &cacheLock() {
    static QMutex m;
    return m;
}

}  // namespace

QString straightenQuotes(const QString &code) {
    qsizetype first = -1;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const char16_t c = code[i].unicode();
        if (c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D) {
            first = i;
            break;
        }
    }
    // Returning the same string keeps its data shared, which highlightCode() checks to skip a full
    // comparison.
    if (first < 0) return code;
    QString out = code;
    for (qsizetype i = first; i < out.size(); ++i) {
        const char16_t c = out[i].unicode();
        if (c == 0x2018 || c == 0x2019) out[i] = u'\'';
        if (c == 0x201C || c == 0x201D) out[i] = u'"';
    }
    return out;
}

std::optional<QString> themeClassOf(const std::optional<QString> &scope) {
    if (!scope || scope->isEmpty() || scope->startsWith(QStringLiteral("language:"))) return std::nullopt;
    const QStringList parts = scope->split(u'.');
    for (qsizetype length = parts.size(); length > 0; --length) {
        QString candidate = parts[0];
        // Tries the longest name first, adding one underscore per level: "a.b.c" is looked up as
        // "a.b_.c__", then "a.b_", then "a".
        for (qsizetype j = 1; j < length; ++j) candidate += u'.' + parts[j] + QString(j, u'_');
        if (CodeTheme::classes().contains(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<QList<CodeToken>> highlightCode(const QString &code, const std::optional<QString> &language) {
    const std::optional<CodeLanguage> lang = codeLanguageOf(language);
    if (!lang || code.size() > kHighlightLimit) return std::nullopt;
    // Keyed by the resolved tag, so names of one language share an entry, and by the code before
    // straightening, because the stored tokens carry its characters.
    const CacheKey key{lang->tag, code};
    {
        QMutexLocker lock(&cacheLock());
        if (auto hit = cache().take(key)) return hit;
    }
    const QString straight = straightenQuotes(code);
    TokenCollector collector;
    QList<CodeToken> tokens;
    if (!code::lex(lang->tag, straight, collector)) {
        tokens = {CodeToken{code, std::nullopt}};
    } else if (straight.isSharedWith(code) || straight == code) {
        tokens = collector.tokens;
        QString joined;
        for (const CodeToken &t : tokens) joined += t.text;
        if (joined != code) tokens = {CodeToken{code, std::nullopt}};
    } else {
        tokens = withTextOf(collector.tokens, code);
    }
    // Empty code gives an empty list, also where a branch above made one empty token.
    if (code.isEmpty()) tokens = {};
    QMutexLocker lock(&cacheLock());
    cache().put(key, tokens);
    return tokens;
}

int highlightCacheCount() {
    QMutexLocker lock(&cacheLock());
    return cache().count();
}

// Expects the resolved tag, as the key stores it, and leaves the order of use unchanged.
bool highlightCacheHolds(const QString &tag, const QString &code) {
    QMutexLocker lock(&cacheLock());
    return cache().holds(CacheKey{tag, code});
}

}  // namespace vantery
