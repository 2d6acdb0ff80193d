/*
 * Turns a link's target into the icon, title and subtitle of its card. The view looks the target
 * up through a record cache; the first ask for a row starts a followed local query, and each
 * result replaces the cached record and emits changed, after which asking for the view again gives
 * the new content. For pages and messages that the finished query did not find, the access cache
 * supplies the subtitle and the lock.
 */
#include "vantery/features/link_previews/application/internal_link_cards.h"

#include <QtCore/QRegularExpression>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/orgs/data/local_query.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Empty for a missing column and also for a value that is not text, so the NULL and 0 filler
// columns of the queries below both read as no value.
std::optional<QString> textAt(const std::vector<local_db::SqlValue> &row, size_t i) {
    if (i < row.size()) {
        if (const auto *s = std::get_if<QString>(&row[i])) return *s;
    }
    return std::nullopt;
}

}  // namespace

InternalLinkCards::InternalLinkCards(std::shared_ptr<local_db::OrgDatabase> db,
                                     std::shared_ptr<InternalLinkAccessCache> access, MemberName memberName,
                                     QObject *parent)
    : QObject(parent), _db(std::move(db)), _access(std::move(access)), _memberName(std::move(memberName)) {
    if (_access) {
        connect(_access.get(), &InternalLinkAccessCache::changed, this, &InternalLinkCards::changed);
    }
}

InternalLinkCards::~InternalLinkCards() = default;

const AppLocalizations &InternalLinkCards::texts() const { return _texts ? *_texts : englishL10n(); }

// Returns a reference into the hash. Use it before asking for another record, because an insert
// can move the entries.
const InternalLinkCards::Record &InternalLinkCards::record(const QString &table, const QString &id) {
    const QString key = table + QLatin1Char('/') + id;
    if (!_records.contains(key)) {
        // The placeholder goes in before the query starts, so further asks for this key find it
        // and start no second query. Until a result arrives it reads as neither loaded nor
        // present.
        _records.insert(key, Record{});
        if (_db) {
            QString sql;
            // Lists the tables the SQL reads. Pages and messages join conversations; the work item
            // query does not, so its branch narrows the set.
            QSet<QString> tables{table, QStringLiteral("conversations")};
            if (table == QLatin1String("pages")) {
                sql = QStringLiteral("SELECT p.title, c.name, 0 FROM pages p LEFT JOIN conversations c ON c.id = "
                                     "p.conversation_id WHERE p.id = ?1");
            } else if (table == QLatin1String("messages")) {
                // A deleted message yields no row and so looks the same as one that is not on the
                // device. The LEFT JOIN keeps a message whose conversation row is absent.
                sql = QStringLiteral("SELECT m.body, m.sender_id, c.kind FROM messages m LEFT JOIN conversations c ON "
                                     "c.id = m.conversation_id WHERE m.id = ?1 AND m.deleted_at IS NULL");
            } else {
                sql = QStringLiteral("SELECT title, NULL, 0 FROM work_items WHERE id = ?1");
                tables = {table};
            }
            const LocalQuery<std::optional<Record>> query(
                _db, sql, {id}, tables,
                [](const local_db::SqlResultSet &rs) -> std::optional<Record> {
                    // An empty result still counts as loaded. That separates "not on the device"
                    // from "still reading", and the view consults the access cache only in the
                    // first case.
                    Record r;
                    r.loaded = true;
                    if (!rs.rows.empty()) {
                        const auto &row = rs.rows.front();
                        r.present = true;
                        r.title = textAt(row, 0).value_or(QString());
                        r.extra = textAt(row, 1);
                        r.inDm = textAt(row, 2) == QStringLiteral("dm");
                    }
                    return r;
                },
                false);
            QPointer<InternalLinkCards> self(this);
            std::unique_ptr<QObject> follower = query.follow(
                [self, key](const std::optional<Record> &r) {
                    if (!self || !r) return;
                    self->_records.insert(key, *r);
                    Q_EMIT self->changed();
                },
                [self, key](std::exception_ptr) {
                    if (!self) return;
                    // A failed query is stored as loaded but not present, so the card moves on to
                    // the access answer instead of staying in its reading state. A title read
                    // earlier is dropped.
                    Record failed;
                    failed.loaded = true;
                    self->_records.insert(key, failed);
                    Q_EMIT self->changed();
                });
            // Kept under the record's key for as long as this object lives. It becomes a shared
            // pointer because QHash needs values it can copy.
            _followers.insert(key, std::shared_ptr<QObject>(std::move(follower)));
        }
    }
    return _records[key];
}

// The subtitle for a target the local database lacks. Only a definite "no" sets the lock; a failed
// check, or having no access cache, gives the offline text and leaves the card unlocked.
std::optional<QString> InternalLinkCards::absentText(InternalTarget target, const QString &id, bool *locked) {
    *locked = false;
    if (!_access) {
        return texts().messagesLinkPreviewOffline();
    }
    switch (_access->state(target, id)) {
        // Nothing to report yet: either the check is still running, or access is granted and the
        // row has not reached the device.
        case InternalLinkAccessCache::State::running:
        case InternalLinkAccessCache::State::yes:
            return std::nullopt;
        case InternalLinkAccessCache::State::no:
            *locked = true;
            return texts().workAccessNoAccess();
        case InternalLinkAccessCache::State::failed:
            break;
    }
    return texts().messagesLinkPreviewOffline();
}

InternalCardView InternalLinkCards::view(const LinkPreview &p) {
    const AppLocalizations &t = texts();
    InternalCardView v;
    if (!p.target) {
        v.hidden = true;
        return v;
    }
    switch (*p.target) {
        case InternalTarget::item: {
            v.icon = InternalCardView::Icon::task;
            if (!p.targetId) {
                // Without an id there is no row to look up, so the title comes from the link
                // alone: "AB" and 12 give "AB-12".
                v.title = p.k.value_or(QString()) + QLatin1Char('-') + QString::number(p.n.value_or(0));
                v.subtitle = t.messagesLinkPreviewWorkItem();
                return v;
            }
            // An item by id shows only while it is on the device and visible.
            const Record &r = record(QStringLiteral("work_items"), *p.targetId);
            // Also true while the first read is running, so an item card starts hidden and appears
            // with the changed signal that brings its row.
            if (!r.present) {
                v.hidden = true;
                return v;
            }
            // With both parts in the link, "AB", 12 and the title "Fix login" give "AB-12 Fix
            // login". If either is missing, the stored title stands alone.
            v.title = p.k && p.n ? *p.k + QLatin1Char('-') + QString::number(*p.n) + QStringLiteral(" ") + r.title : r.title;
            v.subtitle = t.messagesLinkPreviewWorkItem();
            return v;
        }
        case InternalTarget::page: {
            v.icon = InternalCardView::Icon::article;
            if (!p.targetId) {
                v.hidden = true;
                return v;
            }
            const Record &r = record(QStringLiteral("pages"), *p.targetId);
            if (r.present) {
                v.title = r.title;
                v.subtitle = r.extra && !r.extra->isEmpty() ? t.initiativeMentionedPage(*r.extra) : t.messagesLinkPreviewPage();
                v.tappable = true;
                return v;
            }
            v.title = t.messagesLinkPreviewPage();
            // Before the local read ends, the card shows just its general title, so a page that is
            // on the device does not flash an offline or no-access text.
            if (r.loaded) v.subtitle = absentText(InternalTarget::page, *p.targetId, &v.locked);
            return v;
        }
        case InternalTarget::message: {
            v.icon = InternalCardView::Icon::chat;
            if (!p.targetId) {
                v.hidden = true;
                return v;
            }
            const Record &r = record(QStringLiteral("messages"), *p.targetId);
            if (r.present) {
                // No name results when the sender is NULL, when no lookup was supplied, or when
                // the lookup does not know the member; the general title is used then.
                const std::optional<QString> name = r.extra && _memberName ? _memberName(*r.extra) : std::nullopt;
                v.title = name ? t.messagesLinkPreviewMessageFrom(*name) : t.messagesComposerHint();
                static const QRegularExpression space(QStringLiteral("\\s+"));
                // Runs of whitespace, line breaks included, become one space so the body fits a
                // single line: "Hi", two line breaks and "there" give "Hi there". A body with
                // nothing left sets no subtitle.
                const QString plain = messagePlainText(r.title).replace(space, QStringLiteral(" ")).trimmed();
                if (!plain.isEmpty()) v.subtitle = plain;
                // Having the message on the device is not enough: the link must also carry its
                // conversation for the card to be tappable.
                v.tappable = p.conversationId.has_value();
                return v;
            }
            v.title = t.messagesComposerHint();
            if (r.loaded) v.subtitle = absentText(InternalTarget::message, *p.targetId, &v.locked);
            return v;
        }
    }
    return v;
}

}  // namespace vantery
