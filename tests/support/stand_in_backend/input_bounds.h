#pragma once

// The bounds of what anyone may send and be answered, in one place: every parser of outside
// input, every answer and every secret's guesses names its bound here, and the stand-in's walk
// reads this list (a parser, answer or secret missing from it has no bound the walk knows of).

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace vantery::test {

namespace bounds {
// A select list: parentheses nested (an embed's list is one level), items in all, its text.
constexpr int kSelectDepth = 6;
constexpr int kSelectItems = 400;
// An or/and group: groups nested, conditions in all.
constexpr int kLogicDepth = 8;
constexpr int kLogicItems = 4000;  // an in-list's items among them
// One request's cost, counted before the work: the items of all its lists (select, filters'
// in. and cs. lists, or/and trees, order keys), the rows it reads times the predicates each is
// tested against (filters, embeds' filters, order keys at four a key), the rows one request writes or deletes,
// and the rows a member keeps in one table. Past any of them the request is refused untouched.
constexpr qint64 kRequestItems = 4000;
constexpr qint64 kRowTests = 500000;
// A like pattern's piece holding '_' is compared position by position: this many characters
// compared are one test.
constexpr qint64 kComparisonsPerTest = 16;
constexpr qint64 kRowsWritten = 2000;
constexpr qint64 kRowsPerMember = 20000;
// What one project (or another row named in `column`) keeps in a table, held at the table's
// write (World::checkRowCaps) as the per-member bound is, whoever writes: past it P0001 `refusal`.
struct RowCap {
    const char *table;
    const char *column;
    qint64 cap;
    const char *refusal;
};
constexpr RowCap kRowCaps[] = {
    {"labels", "project_id", 100, "work_limit_reached:labels"},
    {"workflows", "project_id", 10, "work_limit_reached:workflows"},
};
// One answer of a table read: the objects it holds (embedded ones included), their bytes, and the
// rows read to find them; past any of them the read is refused before more is built (413).
constexpr qint64 kAnswerObjects = 20000;
constexpr qint64 kAnswerBytes = 16LL * 1024 * 1024;
constexpr qint64 kRowsExamined = 200000;
// The rows one request visits, whatever code reads them (World::Visits): table walks, index
// reads and lookups, the rows an index is built from. Within it a request keeps the server for
// less than a tenth of a second.
constexpr qint64 kRowVisits = 1000000;
// The item keys a message's body is read for (work_refs): past them, keys stay text.
constexpr qsizetype kWorkRefsPerMessage = 100;
// An account's user metadata, all its keys together as compact JSON (each sign-in answer holds it).
constexpr qsizetype kUserMetadataBytes = 64 * 1024;
// A JSON body: its bytes are the transport's body bound; its nesting is Qt's parser's.
constexpr int kJsonDepth = 1024;
// A multipart form: the parts read before its file.
constexpr int kMultipartParts = 16;
}  // namespace bounds

// The items of every array a JSON text holds, however deep, read from its bytes without parsing
// it (a request past its list bound is refused before its body is parsed).
qint64 jsonListItems(const QByteArray &json);

// Wrong guesses per key (an account, an address, the two together) within a window: a key past
// its allowance is refused until its oldest guess leaves the window. Keys whose window passed
// are forgotten, so that many made-up keys cost nothing lasting.
class GuessBound {
public:
    GuessBound(int allowed, qint64 windowSecs) : _allowed(allowed), _windowMicros(windowSecs * 1000000) {}
    bool blocked(const QString &key, qint64 nowMicros);
    void wrong(const QString &key, qint64 nowMicros);
    void clear(const QString &key) { _wrong.remove(key); }
    int left(const QString &key, qint64 nowMicros);

private:
    void forgetOld(const QString &key, qint64 nowMicros);
    int _allowed;
    qint64 _windowMicros;
    qint64 _lastSweep = 0;
    QHash<QString, QList<qint64>> _wrong;
};

// The one bound of every comparison with a secret: wrong guesses of a kind ("password", "code",
// ... as declaredBounds() names them) per account from one address and per address, however many
// times the secret was issued again. A right guess clears its account's count from that address.
class SecretGuesses {
public:
    static constexpr int kPerAccount = 10;
    static constexpr int kPerAddress = 100;
    static constexpr qint64 kWindowSecs = 15 * 60;
    bool blocked(const QString &kind, const QString &account, const QString &peer, qint64 nowMicros);
    void wrong(const QString &kind, const QString &account, const QString &peer, qint64 nowMicros);
    void right(const QString &kind, const QString &account, const QString &peer);
    // The kinds compared so far, for the walk.
    const QSet<QString> &kinds() const { return _kinds; }

private:
    GuessBound _pairs{kPerAccount, kWindowSecs};
    GuessBound _addresses{kPerAddress, kWindowSecs};
    QSet<QString> _kinds;
};

// What the walk knows of: a kind ("parser", "answer", "secret"), a name and its bound in words.
struct DeclaredBound {
    QString kind;
    QString name;
    QString bound;
};
const QList<DeclaredBound> &declaredBounds();
// Whether `kind` / `name` is declared.
bool boundDeclared(const QString &kind, const QString &name);

}  // namespace vantery::test
