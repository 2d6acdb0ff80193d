#include "tests/support/stand_in_backend/input_bounds.h"

#include <vector>

#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

const QList<DeclaredBound> &declaredBounds() {
    using namespace bounds;
    // Built on the first call and kept, so the returned reference stays valid. Each arg call fills
    // the lowest place marker left, so the calls must follow the order of the markers: the
    // password entry reads 10 wrong per account and address, 100 per address, 900 s (15 * 60).
    // Figures typed into the text, such as the boundary of 70, follow no constant.
    static const QList<DeclaredBound> list{
        {QStringLiteral("parser"), QStringLiteral("request head"),
         QStringLiteral("%1 bytes (431)").arg(StandInBackend::kMaxHeadBytes)},
        {QStringLiteral("parser"), QStringLiteral("request body"),
         QStringLiteral("%1 bytes, storage its bucket's largest object (413); announced bodies of an address %2 "
                        "bytes (429)")
             .arg(StandInBackend::kMaxBodyBytes)
             .arg(StandInBackend::kMaxInFlightBytesPerAddress)},
        {QStringLiteral("parser"), QStringLiteral("select"),
         QStringLiteral("%1 levels, %2 items (400)").arg(kSelectDepth).arg(kSelectItems)},
        {QStringLiteral("parser"), QStringLiteral("logic tree"),
         QStringLiteral("%1 levels, %2 items (400)").arg(kLogicDepth).arg(kLogicItems)},
        {QStringLiteral("parser"), QStringLiteral("filter"),
         QStringLiteral("the head's bytes; like patterns matched piece by piece, without backtracking")},
        {QStringLiteral("parser"), QStringLiteral("order"),
         QStringLiteral("its keys among the request cost's list items; keys read once a row")},
        {QStringLiteral("parser"), QStringLiteral("json body"),
         QStringLiteral("the body's bytes, %1 levels (400)").arg(kJsonDepth)},
        {QStringLiteral("parser"), QStringLiteral("websocket message"),
         QStringLiteral("%1 bytes, broadcasts %2 (1009)")
             .arg(StandInBackend::kMaxRealtimeMessage)
             .arg(StandInBackend::kMaxBroadcastBytes)},
        {QStringLiteral("parser"), QStringLiteral("multipart form"),
         QStringLiteral("the body's bytes, %1 parts, a boundary of 70 (400)").arg(kMultipartParts)},
        {QStringLiteral("parser"), QStringLiteral("request cost"),
         QStringLiteral("%1 list items, a procedure's included (400); %2 rows read times predicates, %3 rows written "
                        "or deleted (413); "
                        "%4 rows of a member in a table (400 54000)")
             .arg(kRequestItems)
             .arg(kRowTests)
             .arg(kRowsWritten)
             .arg(kRowsPerMember)},
        {QStringLiteral("parser"), QStringLiteral("user metadata"),
         QStringLiteral("%1 bytes of compact JSON over all its keys (422 validation_failed)").arg(kUserMetadataBytes)},
        {QStringLiteral("answer"), QStringLiteral("table read"),
         QStringLiteral("the table's rows and the server's row cap; embeds %1 objects, %2 bytes, %3 rows read (413)")
             .arg(kAnswerObjects)
             .arg(kAnswerBytes)
             .arg(kRowsExamined)},
        {QStringLiteral("answer"), QStringLiteral("unread answers"),
         QStringLiteral("%1 bytes waiting for a peer (closed)").arg(StandInBackend::kMaxPendingWrite)},
        {QStringLiteral("secret"), QStringLiteral("password"),
         QStringLiteral("%1 wrong per account and address, %2 per address, %3 s")
             .arg(SecretGuesses::kPerAccount)
             .arg(SecretGuesses::kPerAddress)
             .arg(SecretGuesses::kWindowSecs)},
        {QStringLiteral("secret"), QStringLiteral("code"),
         QStringLiteral("as a password, over every code issued: factor, e-mail change, sign-up, reset, recovery")},
        {QStringLiteral("secret"), QStringLiteral("invitation"),
         QStringLiteral("looked up by its hash; wrong ones as a password's per address (none found past it)")},
        {QStringLiteral("secret"), QStringLiteral("connect code"),
         QStringLiteral("5 wrong per member, then 900 s refused (the agent settings' own lock)")},
        {QStringLiteral("secret"), QStringLiteral("token"),
         QStringLiteral("signed (HS256) and checked whole: a guess is a forgery, not a comparison")},
    };
    return list;
}

// One pass over the bytes with a stack of open containers. An array's first value counts one and
// each comma directly in it one more: [] gives 0, [1,2] gives 2, and [[1,2],3] gives 4, two outer
// items and two inner ones. Commas in objects count nothing.
qint64 jsonListItems(const QByteArray &json) {
    qint64 items = 0;
    std::vector<char> open;     // '[' or '{' of each container the scan is in
    std::vector<bool> counted;  // whether the array at that depth has its first item counted
    // Runs at every byte of a bare value, so the flag is what makes the three bytes of 123 one
    // item and not three.
    const auto startsValue = [&] {
        if (!open.empty() && open.back() == '[' && !counted.back()) {
            counted.back() = true;
            ++items;
        }
    };
    for (qsizetype at = 0; at < json.size(); ++at) {
        const char c = json[at];
        switch (c) {
            case '"':
                startsValue();
                // Strings are skipped whole, so brackets and commas inside them count nothing. An
                // escaped character is stepped over with its backslash, or an escaped quote would
                // end the string early.
                for (++at; at < json.size() && json[at] != '"'; ++at) {
                    if (json[at] == '\\') ++at;
                }
                break;
            case '[':
            case '{':
                startsValue();
                open.push_back(c);
                counted.push_back(false);
                break;
            case ']':
            case '}':
                // A closer with nothing open is ignored, since popping an empty vector is
                // undefined.
                if (!open.empty()) {
                    open.pop_back();
                    counted.pop_back();
                }
                break;
            case ',':
                if (!open.empty() && open.back() == '[') ++items;
                break;
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ':':
                break;
            default:
                startsValue();
        }
    }
    return items;
}

bool boundDeclared(const QString &kind, const QString &name) {
    const QList<DeclaredBound> &list = declaredBounds();
    return std::any_of(list.begin(), list.end(),
                       [&](const DeclaredBound &b) { return b.kind == kind && b.name == name; });
}

bool SecretGuesses::blocked(const QString &kind, const QString &account, const QString &peer, qint64 nowMicros) {
    _kinds.insert(kind);
    // Either count is enough to refuse. With an empty account only the address can, as wrong
    // records no pair for it.
    return _pairs.blocked(kind + QLatin1Char('\n') + account + QLatin1Char('\n') + peer, nowMicros) ||
           _addresses.blocked(kind + QLatin1Char('\n') + peer, nowMicros);
}

void SecretGuesses::wrong(const QString &kind, const QString &account, const QString &peer, qint64 nowMicros) {
    _kinds.insert(kind);
    // What names no account counts for the address only: made-up names leave nothing behind.
    if (!account.isEmpty()) _pairs.wrong(kind + QLatin1Char('\n') + account + QLatin1Char('\n') + peer, nowMicros);
    _addresses.wrong(kind + QLatin1Char('\n') + peer, nowMicros);
}

void SecretGuesses::right(const QString &kind, const QString &account, const QString &peer) {
    // Only the pair is forgotten; the address keeps its count, so a right guess for one account
    // gives no new guesses at others.
    _pairs.clear(kind + QLatin1Char('\n') + account + QLatin1Char('\n') + peer);
}

}  // namespace vantery::test
