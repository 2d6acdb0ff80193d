// Wiki pages on the stand-in: the procedures that reorder, delete and search pages. The table
// rules of page writes are in page_rules.cpp, asked by the REST path and these alike.

#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <algorithm>

#include "tests/support/stand_in_backend/page_rules.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

// Answers three page calls over the rows of the shared world. Each handler first settles what the
// caller may see, through visiblePage or canRead, then works on copies of the rows. Reordering and
// deletion ask the page rules before they write back, and a refusal is thrown as a PgError before
// the first write. Search writes nothing: it cuts query and page text into words with the same
// splitter, so both sides are compared in the same form. The handlers are reached by the names
// given to the registry at the end.
QString pageText(const QJsonObject &row, const char *key) { return row.value(QLatin1String(key)).toString(); }

PgError pageGone() { return PgError(404, QStringLiteral("P0002"), QStringLiteral("page not found")); }

PgError pageRefused() {
    return PgError(403, QStringLiteral("42501"), QStringLiteral("permission denied for page"));
}

// A page that does not exist and one the caller may not read give the same 404, so the answer does
// not reveal that a hidden page exists.
QJsonObject visiblePage(RpcCall &call, const QString &id) {
    const auto page = call.world.row(QStringLiteral("pages"), id);
    if (!page || !call.world.canRead(call.me(), QStringLiteral("pages"), *page)) {
        throw pageGone();
    }
    return *page;
}

// Ties on position fall to created_at, compared as text, then to the title without regard to case.
// Rows equal in all three compare as neither before the other, and the stable sort leaves them in
// row order.
bool siblingBefore(const QJsonObject &a, const QJsonObject &b) {
    const qint64 pa = a.value(QLatin1String("position")).toInteger();
    const qint64 pb = b.value(QLatin1String("position")).toInteger();
    if (pa != pb) {
        return pa < pb;
    }
    if (pageText(a, "created_at") != pageText(b, "created_at")) {
        return pageText(a, "created_at") < pageText(b, "created_at");
    }
    return pageText(a, "title").toLower() < pageText(b, "title").toLower();
}

QJsonValue reorderPage(RpcCall &call) {
    const QJsonObject page = visiblePage(call, call.text(QStringLiteral("p_page_id")));
    if (!mayWritePages(call.world, call.me(), pageText(page, "conversation_id"))) {
        throw pageRefused();
    }
    QList<QJsonObject> siblings;
    for (const QJsonObject &r : call.world.rows(QStringLiteral("pages"))) {
        // The page itself is left out, because it is put back at its new index below. parent_id is
        // compared as a JSON value, so top-level pages with a null parent form a group of their
        // own.
        if (pageText(r, "conversation_id") == pageText(page, "conversation_id") &&
            r.value(QLatin1String("parent_id")) == page.value(QLatin1String("parent_id")) &&
            pageText(r, "id") != pageText(page, "id")) {
            siblings.push_back(r);
        }
    }
    std::stable_sort(siblings.begin(), siblings.end(), siblingBefore);
    // The list lacks the moved page, so its size is a valid index and means last. With two
    // siblings, index 9 becomes 2 and index -1 becomes 0.
    const qsizetype index = std::clamp<qsizetype>(call.param(QStringLiteral("p_index")).toInteger(), 0, siblings.size());
    siblings.insert(index, page);
    QJsonArray out;
    for (qsizetype i = 0; i < siblings.size(); ++i) {
        const QJsonObject &s = siblings.at(i);
        // Positions become 0, 1, 2 and so on, and rows already in place are not written. Moving C
        // to index 0 in A0 B1 C2 writes C0, A1 and B2; moving it to index 1 leaves A alone.
        if (s.value(QLatin1String("position")).toInteger() != i) {
            call.world.update(QStringLiteral("pages"), pageText(s, "id"),
                              pageUpdate(call.world, call.me(), QStringLiteral("pages"), s,
                                         QJsonObject{{QStringLiteral("position"), i}}));
        }
        out.append(QJsonObject{{QStringLiteral("page_id"), pageText(s, "id")}, {QStringLiteral("page_position"), i}});
    }
    return out;
}

QJsonValue deletePage(RpcCall &call) {
    const QJsonObject page = visiblePage(call, call.text(QStringLiteral("p_page_id")));
    const QString me = call.me();
    if (!mayDeletePage(call.world, me, page)) {
        throw pageRefused();
    }
    // Its children move up to its parent, as the trigger moves them: one level up in the same
    // channel makes no cycle and no deeper tree, and their content is as it was.
    const QString id = pageText(page, "id");
    for (const QJsonObject &child :
         call.world.rowsHolding(QStringLiteral("pages"), QStringLiteral("parent_id"), id).value_or(QList<QJsonObject>{})) {
        // A null parent_id reads as empty text, so without the test for an empty id a page lacking
        // an id would claim the top-level pages as its children.
        if (pageText(child, "parent_id") != id || id.isEmpty()) continue;
        // Position is not touched, so a moved child can share one with its new siblings;
        // siblingBefore then decides their order. The version goes up by one, and a child without
        // a version counts as 1 and becomes 2.
        call.world.update(QStringLiteral("pages"), pageText(child, "id"),
                          QJsonObject{{QStringLiteral("parent_id"), page.value(QLatin1String("parent_id"))},
                                      {QStringLiteral("version"), child.value(QLatin1String("version")).toInteger(1) + 1},
                                      {QStringLiteral("updated_by"), me},
                                      {QStringLiteral("updated_via_agent"), QJsonValue::Null}});
    }
    call.world.remove(QStringLiteral("pages"), pageText(page, "id"));
    return QJsonValue::Null;
}

// Cuts at whatever is neither letter nor digit in Unicode and lowers the case: "Road-map, Q3"
// gives road, map, q3. Text of punctuation alone gives an empty list.
QStringList searchTerms(const QString &query) {
    static const QRegularExpression split(QStringLiteral("[^\\p{L}\\p{N}]+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    for (const QString &t : query.toLower().split(split, Qt::SkipEmptyParts)) {
        out.push_back(t);
    }
    return out;
}

// Words that start with a term are wrapped in U+E000 ... U+E001.
QString marked(const QString &text, const QStringList &terms, bool *any) {
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QString out;
    qsizetype at = 0;
    // Copies the text between words unchanged and moves on by the end of the match, so dropping
    // the two marks gives back the input. With the term "ro", "Road map" gets its marks around
    // "Road" alone.
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        const QString w = m.captured();
        const bool hit = std::any_of(terms.begin(), terms.end(), [&](const QString &t) { return w.toLower().startsWith(t); });
        out += hit ? QString(QChar(0xE000)) + w + QChar(0xE001) : w;
        *any = *any || hit;
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

QJsonValue searchPages(RpcCall &call) {
    const QString org = call.text(QStringLiteral("p_org_id"));
    call.roleIn(org);
    const QStringList terms = searchTerms(call.text(QStringLiteral("p_query")));
    const qint64 limit = call.param(QStringLiteral("p_limit")).toInteger(20);
    QList<QJsonObject> hits;
    for (const QJsonObject &page : call.world.rows(QStringLiteral("pages"))) {
        // Without the test for empty terms, a query with no words would match every readable page,
        // since all_of is true for an empty list.
        if (terms.isEmpty() || pageText(page, "org_id") != org ||
            !call.world.canRead(call.me(), QStringLiteral("pages"), page)) {
            continue;
        }
        const QString all = (pageText(page, "title") + QLatin1Char(' ') + pageText(page, "body")).toLower();
        const QStringList words = searchTerms(all);
        // Each term must begin some word of title or body, in whatever order: "ma ro" finds "Road
        // map", while "oad" does not.
        const bool every = std::all_of(terms.begin(), terms.end(), [&](const QString &t) {
            return std::any_of(words.begin(), words.end(), [&](const QString &w) { return w.startsWith(t); });
        });
        if (!every) {
            continue;
        }
        bool inTitle = false;
        bool inBody = false;
        const QString title = marked(pageText(page, "title"), terms, &inTitle);
        QString body = pageText(page, "body");
        const qsizetype first = body.toLower().indexOf(terms.first());
        // The window starts 40 characters before the first term and is at most 160 long: found at
        // 100, it starts at 60; found at 10, or not found, it starts at 0.
        body = body.mid(std::max<qsizetype>(0, first - 40), 160);
        const QString snippet = marked(body, terms, &inBody);
        hits.push_back(QJsonObject{{QStringLiteral("id"), pageText(page, "id")},
                                   {QStringLiteral("conversation_id"), pageText(page, "conversation_id")},
                                   {QStringLiteral("parent_id"), page.value(QLatin1String("parent_id"))},
                                   {QStringLiteral("title"), pageText(page, "title")},
                                   {QStringLiteral("title_highlight"), title},
                                   {QStringLiteral("snippet"), inBody ? snippet : QString()},
                                   {QStringLiteral("updated_at"), page.value(QLatin1String("updated_at"))}});
    }
    // Newest first, by comparing the timestamps as text, which works while they share one format.
    std::stable_sort(hits.begin(), hits.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return pageText(a, "updated_at") > pageText(b, "updated_at");
    });
    QJsonArray out;
    for (const QJsonObject &h : hits.mid(0, limit)) {
        out.append(h);
    }
    return out;
}

}  // namespace

void registerPageRpcs(RpcRegistry &registry) {
    registry.add(QStringLiteral("reorder_page"), {QStringLiteral("p_page_id"), QStringLiteral("p_index")}, reorderPage);
    registry.add(QStringLiteral("delete_page"), {QStringLiteral("p_page_id")}, deletePage);
    registry.add(QStringLiteral("search_pages"),
                 {QStringLiteral("p_org_id"), QStringLiteral("p_query"), QStringLiteral("p_limit")}, searchPages);
}

}  // namespace vantery::test
