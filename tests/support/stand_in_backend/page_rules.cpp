/*
 * Decides who may write or delete a page, and turns an insert or a patch into the row the table
 * would store, or throws the database error it would answer with. Inserts are filled in first and
 * then checked; patches are checked as merged with the current row, but only the changed fields
 * are returned. Both go through the same content and place checks, and the place check reads the
 * other pages from the world without changing it.
 */
#include "tests/support/stand_in_backend/page_rules.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {

constexpr int kTitleMax = 200;          // characters, as char_length counts them
constexpr qsizetype kBodyMax = 1048576;  // bytes, as octet_length counts them
constexpr int kDepthMax = 32;

// A missing, null or non-string value reads as an empty string, so callers that must tell these
// apart look at the QJsonValue itself.
QString text(const QJsonObject &row, const char *key) { return row.value(QLatin1String(key)).toString(); }

PgError checkViolation(const QString &constraint) {
    return PgError(400, QStringLiteral("23514"),
                   QStringLiteral("new row for relation \"pages\" violates check constraint \"%1\"").arg(constraint));
}

PgError triggerViolation(const QString &message) { return PgError(400, QStringLiteral("23514"), message); }

// An image whose destination is not an uploaded file (the table's own pattern, simpler than the app's).
bool linksAnImage(const QString &body) {
    // Matches an image with the destination x.png, but not one whose destination starts directly
    // with file: and a hyphenated hex id, in either letter case. The lookahead checks only that
    // start, not what follows the id.
    static const QRegularExpression re(
        QStringLiteral("!\\[[^\\]]*\\]\\(\\s*<?\\s*(?!file:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(body).hasMatch();
}

void checkContent(const QJsonObject &row) {
    const QString title = text(row, "title").trimmed();
    // Counted in code points, since QString's own size counts an emoji outside the basic plane as
    // two. Trimming is for the check alone: a title of spaces counts 0 and is refused, while the
    // row keeps its text as sent.
    const qsizetype characters = title.toUcs4().size();
    if (characters < 1 || characters > kTitleMax) {
        throw checkViolation(QStringLiteral("pages_title_check"));
    }
    const QString body = text(row, "body");
    if (body.toUtf8().size() > kBodyMax) {
        throw checkViolation(QStringLiteral("pages_body_size"));
    }
    if (linksAnImage(body)) {
        throw checkViolation(QStringLiteral("pages_body_no_image_urls"));
    }
}

// Whether the page has more than `limit` levels below it: its subtree read level by level through
// the parent index, no deeper than the limit (a page and its 10,000 children read each page once).
bool deeperThan(const World &world, const QString &id, int limit) {
    QSet<QString> seen{id};
    QStringList level{id};
    // Height 0 is the page itself. With a limit of 0, a page without children ends the loop and
    // gives false; one child makes a level at height 1 and gives true.
    for (int height = 0; !level.isEmpty(); ++height) {
        if (height > limit) return true;
        QStringList next;
        for (const QString &parent : level) {
            for (const QJsonObject &r : world.rowsHolding(QStringLiteral("pages"), QStringLiteral("parent_id"), parent)
                                            .value_or(QList<QJsonObject>{})) {
                const QString child = text(r, "id");
                // Skipping pages already seen keeps a cycle in the stored rows from looping
                // forever.
                if (text(r, "parent_id") != parent || seen.contains(child)) continue;
                seen.insert(child);
                next.append(child);
            }
        }
        level = std::move(next);
    }
    return false;
}

void checkPlace(const World &world, const QJsonObject &row) {
    const auto conversation = world.row(QStringLiteral("conversations"), text(row, "conversation_id"));
    if (!conversation || text(*conversation, "kind") == QLatin1String("dm")) {
        throw triggerViolation(QStringLiteral("pages can only belong to channels"));
    }
    const QJsonValue parentValue = row.value(QLatin1String("parent_id"));
    // A top-level page is done here: it has no ancestors to walk, and the depth check below is not
    // run for it.
    if (!parentValue.isString()) {
        return;
    }
    const QString id = text(row, "id");
    const auto parent = world.row(QStringLiteral("pages"), parentValue.toString());
    if (!parent) {
        throw PgError(409, QStringLiteral("23503"),
                      QStringLiteral("insert or update on table \"pages\" violates foreign key constraint "
                                     "\"pages_parent_id_fkey\""));
    }
    if (text(*parent, "conversation_id") != text(row, "conversation_id")) {
        throw triggerViolation(QStringLiteral("parent page must be in the same channel"));
    }
    // A parent at the top leaves this at 1, and each further ancestor adds one. Meeting the page's
    // own id on the way up means the move would close a cycle; a page named as its own parent is
    // caught on the first step.
    int depth = 1;  // the parent's level, counted from 1 at the top
    QSet<QString> visited;
    for (std::optional<QJsonObject> up = parent; up; up = world.row(QStringLiteral("pages"), text(*up, "parent_id"))) {
        if (text(*up, "id") == id) {
            throw triggerViolation(QStringLiteral("a page cannot be its own ancestor"));
        }
        // The visited set ends the walk if the stored ancestors already form a cycle without this
        // page.
        if (visited.contains(text(*up, "id")) || !up->value(QLatin1String("parent_id")).isString()) {
            break;
        }
        visited.insert(text(*up, "id"));
        ++depth;
    }
    // The page lands at depth + 1, and its subtree must fit in what remains: under a parent at
    // level 30 it takes level 31 and may have one level below it. The first test also keeps the
    // limit passed on from going negative.
    if (depth + 1 > kDepthMax || (!id.isEmpty() && deeperThan(world, id, kDepthMax - depth - 1))) {
        throw triggerViolation(QStringLiteral("pages can be nested at most %1 levels deep").arg(kDepthMax));
    }
}

}  // namespace

bool mayWritePages(const World &world, const QString &userId, const QString &conversationId) {
    const auto conversation = world.row(QStringLiteral("conversations"), conversationId);
    if (!conversation || conversation->value(QLatin1String("is_archived")).toBool()) {
        return false;
    }
    const QString role = world.orgRole(userId, text(*conversation, "org_id"));
    if (role.isEmpty() || role == QLatin1String("guest")) {
        return false;
    }
    return world
        .findRow(QStringLiteral("conversation_members"),
                 QJsonObject{{QStringLiteral("conversation_id"), conversationId}, {QStringLiteral("user_id"), userId}})
        .has_value();
}

bool mayDeletePage(const World &world, const QString &userId, const QJsonObject &page) {
    // The writer's conditions come first, so an organisation owner who is not a member of the
    // channel, or any user once it is archived, cannot delete either.
    if (!mayWritePages(world, userId, text(page, "conversation_id"))) {
        return false;
    }
    const QString role = world.orgRole(userId, text(page, "org_id"));
    return text(page, "created_by") == userId || role == QLatin1String("owner") || role == QLatin1String("admin");
}

void completePageInsert(const World &world, const QString &userId, QJsonObject &row) {
    // The conversation's organisation replaces one sent with the row. An unknown conversation is
    // passed over here and refused by checkPlace at the end.
    if (const auto conversation = world.row(QStringLiteral("conversations"), text(row, "conversation_id"))) {
        row.insert(QStringLiteral("org_id"), conversation->value(QLatin1String("org_id")));
    }
    for (const char *key : {"title", "body"}) {
        if (!row.value(QLatin1String(key)).isString()) {
            row.insert(QLatin1String(key), QString());
        }
    }
    if (!row.value(QLatin1String("position")).isDouble()) {
        row.insert(QStringLiteral("position"), 0);
    }
    if (!row.contains(QLatin1String("parent_id"))) {
        row.insert(QStringLiteral("parent_id"), QJsonValue::Null);
    }
    row.insert(QStringLiteral("version"), 1);
    row.insert(QStringLiteral("is_home"), row.value(QLatin1String("is_home")).toBool());
    if (!userId.isEmpty()) {
        row.insert(QStringLiteral("created_by"), userId);
        row.insert(QStringLiteral("updated_by"), userId);
    }
    if (!row.contains(QLatin1String("updated_via_agent"))) {
        row.insert(QStringLiteral("updated_via_agent"), QJsonValue::Null);
    }
    // Must follow the defaults: a missing title has become an empty string by now and fails the
    // title check.
    checkContent(row);
    checkPlace(world, row);
}

QJsonObject pageUpdate(const World &world, const QString &userId, const QString &table, const QJsonObject &current,
                       const QJsonObject &patch) {
    if (table != QLatin1String("pages")) {
        return patch;
    }
    QJsonObject out = patch;
    out.remove(QStringLiteral("version"));
    out.remove(QStringLiteral("created_by"));
    // The checks need the whole row as it would stand, since a patch may hold only a new parent
    // and no title.
    QJsonObject merged = current;
    for (auto it = out.begin(); it != out.end(); ++it) {
        merged.insert(it.key(), it.value());
    }
    checkContent(merged);
    if (patch.contains(QLatin1String("parent_id")) || patch.contains(QLatin1String("conversation_id"))) {
        checkPlace(world, merged);
    }
    // Raised by one for any patch, even an empty one, whatever version was sent; a row without a
    // version counts as 1 and becomes 2.
    out.insert(QStringLiteral("version"), current.value(QLatin1String("version")).toInteger(1) + 1);
    if (!userId.isEmpty()) {
        out.insert(QStringLiteral("updated_by"), userId);
        out.insert(QStringLiteral("updated_via_agent"), QJsonValue::Null);
    }
    return out;
}

}  // namespace vantery::test
