/*
 * Talks to the backend for link previews and stores a message's previews in the local database.
 * Draft previews, image links and GitHub cards go through one shared function call that adds the
 * language header, while removal uses a database procedure. Answers are read with two degrees of
 * strictness: a list or map of the wrong type fails the whole call, but a single entry of the
 * wrong type is skipped. The public methods of the repository turn exceptions into the app's error
 * type before they leave.
 */
#include "vantery/features/link_previews/data/link_preview_repository.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <nlohmann/json.hpp>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery {

namespace {

// Marks an answer whose shape is wrong. It is thrown inside the callers' try blocks, so raiseApp()
// converts it like a network failure.
class BadAnswer : public std::runtime_error {
public:
    explicit BadAnswer(const char *what) : std::runtime_error(what) {}
};

// Must be called from a catch block, since it converts the exception being handled. Being
// noreturn, it also tells the compiler that the coroutines below do not run off their end without
// a value.
[[noreturn]] void raiseApp() { throw *AppException::from(std::current_exception()); }

}  // namespace

SupabaseLinkPreviewRepository::SupabaseLinkPreviewRepository(SupabaseClient *client, LanguageFn language)
    : _client(client), _language(std::move(language)) {}

QCoro::Task<QJsonObject> SupabaseLinkPreviewRepository::call(QJsonObject body) {
    QMap<QString, QString> headers;
    // The language is asked for on each call; without a language function the header falls back to
    // "en".
    headers.insert(QStringLiteral("Accept-Language"), _language ? _language() : QStringLiteral("en"));
    auto calling = _client->invokeFunction(kFunction, body, headers);
    const QJsonValue answer = co_await std::move(calling);
    // Null, lists and plain values are refused here, so callers can look up fields without
    // checking the outer type.
    if (!answer.isObject()) {
        throw BadAnswer("link previews: the answer is not an object");
    }
    co_return answer.toObject();
}

QCoro::Task<QList<ComposerLinkPreview>> SupabaseLinkPreviewRepository::preview(QString conversationId,
                                                                              QStringList urls) {
    try {
        const QJsonObject body{{QStringLiteral("action"), QStringLiteral("preview")},
                               {QStringLiteral("conversation_id"), conversationId},
                               {QStringLiteral("urls"), QJsonArray::fromStringList(urls)}};
        auto calling = call(body);
        const QJsonObject answer = co_await std::move(calling);
        const QJsonValue previews = answer.value(QLatin1String("previews"));
        // A missing or null field is accepted and reads as an empty list through toArray(); a text
        // or an object there is an error.
        if (!previews.isUndefined() && !previews.isNull() && !previews.isArray()) {
            throw BadAnswer("link previews: previews is not a list");
        }
        QList<ComposerLinkPreview> out;
        for (const QJsonValue &e : previews.toArray()) {
            // Entries that are not objects or that fromJson() rejects are dropped, so the result
            // can be shorter than urls and must not be matched to it by position.
            if (!e.isObject()) continue;
            if (std::optional<ComposerLinkPreview> p = ComposerLinkPreview::fromJson(e.toObject())) out.append(*p);
        }
        co_return out;
    } catch (...) {
        raiseApp();
    }
}

QCoro::Task<std::optional<QList<LinkPreview>>> SupabaseLinkPreviewRepository::remove(QString messageId, QString url) {
    try {
        const QJsonObject params{{QStringLiteral("p_message_id"), messageId}, {QStringLiteral("p_url"), url}};
        auto calling = _client->rpc(QStringLiteral("remove_link_preview"), params);
        const QJsonValue answer = co_await std::move(calling);
        // The parsed list is what removeLinkPreview() hands to writeMessageLinkPreviews() as the
        // message's new previews.
        co_return LinkPreview::listFrom(answer);
    } catch (...) {
        raiseApp();
    }
}

QCoro::Task<QHash<QString, QUrl>> SupabaseLinkPreviewRepository::imageLinks(QStringList messageIds) {
    // An empty request is answered locally, without a call to the backend.
    if (messageIds.isEmpty()) {
        co_return QHash<QString, QUrl>{};
    }
    try {
        const QJsonObject body{{QStringLiteral("action"), QStringLiteral("images")},
                               {QStringLiteral("message_ids"), QJsonArray::fromStringList(messageIds)}};
        auto calling = call(body);
        const QJsonObject answer = co_await std::move(calling);
        const QJsonValue links = answer.value(QLatin1String("links"));
        if (!links.isUndefined() && !links.isNull() && !links.isObject()) {
            throw BadAnswer("link previews: links is not an object");
        }
        QHash<QString, QUrl> out;
        const QJsonObject o = links.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // Reading before the type check works because toObject() on another type gives an
            // empty object, whose "url" is undefined.
            const QJsonValue url = it->toObject().value(QLatin1String("url"));
            if (!it->isObject() || !url.isString()) {
                continue;
            }
            const QUrl parsed(url.toString(), QUrl::StrictMode);
            // An entry without a url text is skipped, but a text that does not parse strictly, the
            // empty one included, fails the whole call.
            if (!parsed.isValid()) {
                throw BadAnswer("link previews: an image address does not parse");
            }
            out.insert(it.key(), parsed);
        }
        co_return out;
    } catch (...) {
        raiseApp();
    }
}

QCoro::Task<GitHubCards> SupabaseLinkPreviewRepository::gitHubCards(QStringList messageIds) {
    if (messageIds.isEmpty()) {
        co_return GitHubCards{};
    }
    try {
        const QJsonObject body{{QStringLiteral("action"), QStringLiteral("github")},
                               {QStringLiteral("message_ids"), QJsonArray::fromStringList(messageIds)}};
        auto calling = call(body);
        const QJsonObject answer = co_await std::move(calling);
        const QJsonValue cards = answer.value(QLatin1String("cards"));
        if (!cards.isUndefined() && !cards.isNull() && !cards.isObject()) {
            throw BadAnswer("link previews: cards is not an object");
        }
        GitHubCards out;
        const QJsonObject byMessage = cards.toObject();
        // Walks two levels, message id and then link. A message whose links are all skipped still
        // gets an entry with an empty map.
        for (auto m = byMessage.begin(); m != byMessage.end(); ++m) {
            if (!m->isObject()) {
                continue;
            }
            QHash<QString, LinkPreview> previews;
            const QJsonObject byLink = m->toObject();
            for (auto l = byLink.begin(); l != byLink.end(); ++l) {
                if (!l->isObject()) {
                    continue;
                }
                QJsonObject entry = l->toObject();
                // The link used as key overwrites any url inside the entry, so a preview's url and
                // its key agree; freshOf() finds a card by that key.
                entry.insert(QStringLiteral("url"), l.key());
                previews.insert(l.key(), LinkPreview::fromJson(entry));
            }
            out.insert(m.key(), previews);
        }
        co_return out;
    } catch (...) {
        raiseApp();
    }
}

QCoro::Task<void> writeMessageLinkPreviews(std::shared_ptr<local_db::OrgDatabase> db, QString messageId,
                                           std::optional<QList<LinkPreview>> previews) {
    local_db::SqlValue value;  // NULL
    if (previews && !previews->isEmpty()) {
        // The ordered type keeps fields in the order they were inserted instead of sorting them by
        // name.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const LinkPreview &p : *previews) {
            list.push_back(p.toJson());
        }
        value = QString::fromStdString(list.dump());
    }
    // The value replaces the whole column, so the caller must pass the full remaining list. An id
    // without a local row updates nothing.
    auto writing = db->customUpdate(QStringLiteral("UPDATE messages SET link_previews = ?1 WHERE id = ?2"),
                                    {value, messageId});
    co_await std::move(writing);
}

}  // namespace vantery
