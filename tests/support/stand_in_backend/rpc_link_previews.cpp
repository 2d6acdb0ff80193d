// Link previews on the stand-in: the "link-preview" function (previews of a draft's links,
// image download addresses, fresh code-host cards), "remove_link_preview" and
// "set_link_preview_blocklist". Image addresses come from the table "link_preview_images"
// (id = storage key, "url"), else they are signed links to a picture this server draws into
// its "link-previews" bucket; fresh code-host cards from "github_cards" (id = message id,
// "cards": link -> card), else the message's stored code-host previews.

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/world.h"
#include "vantery/features/link_previews/domain/preview_links.h"

namespace vantery::test {

namespace {
// The app previews at most this many links a message, and asks for the pictures of at most
// this many messages a request: what a call draws and signs is bounded by them.
constexpr int kMaxCards = link_previews::kMaxPreviewLinks;
constexpr int kMaxImageMessages = 50;
}  // namespace

// Builds a card from the text of the link alone, with no request made and no stored state, so the
// same link gives the same card in each call. images() relies on this: it builds the card again to
// check a stored picture key. A link that does not parse or has no host, such as a mailto link or
// an empty string, gives nullopt.
std::optional<QJsonObject> standInLinkCard(const QString &link) {
    const QUrl url(link);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString host = url.host().toLower();
    // The git host's pull requests, issues and commits come back as its own kind of card.
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Exactly four path parts are needed. /o/r/pull/7 splits into o, r, pull, 7 and gives repo
    // "o/r" and ref "7". /o/r/pull/7/files has five parts and falls through to the ordinary link
    // card, as does the same path over http.
    if (host == QLatin1String("github.com") && url.scheme() == QLatin1String("https") && parts.size() == 4) {
        const QString what = parts[2];
        const QString gh = what == QLatin1String("pull") ? QStringLiteral("pull")
                           : what == QLatin1String("issues") ? QStringLiteral("issue")
                           : what == QLatin1String("commit") ? QStringLiteral("commit")
                                                             : QString();
        // An unknown third part, as in /o/r/wiki/Home, leaves gh empty, so the link still gets the
        // ordinary card below rather than none.
        if (!gh.isEmpty()) {
            QJsonObject card{{QStringLiteral("domain"), host},
                             {QStringLiteral("kind"), QStringLiteral("github")},
                             {QStringLiteral("gh"), gh},
                             {QStringLiteral("repo"), parts[0] + QLatin1Char('/') + parts[1]},
                             {QStringLiteral("ref"), parts[3]}};
            // A commit has no open or closed state, so its card goes without the field. For a pull
            // request this is a starting value that followGitHost() may replace.
            if (gh != QLatin1String("commit")) card.insert(QStringLiteral("state"), QStringLiteral("open"));
            return card;
        }
    }
    // The picture key depends on the host alone, so two pages of one site share one key and one
    // drawn picture.
    return QJsonObject{{QStringLiteral("domain"), host},
                       {QStringLiteral("kind"), QStringLiteral("link")},
                       {QStringLiteral("title"), QStringLiteral("Page on ") + host},
                       {QStringLiteral("image_key"), QStringLiteral("img/") + host}};
}

// Turns the links sent with a message into the card array kept on its row. The result keeps the
// order of the links, and duplicates are not merged. An empty array stays an empty array, which is
// distinct from the null that clears.
QJsonValue storedLinkPreviews(const QJsonValue &links) {
    if (!links.isArray()) {
        return links;  // null clears, undefined leaves what is stored
    }
    // The count is taken before unusable links are dropped, so a list over the limit fails as a
    // whole even if some entries would have been skipped.
    if (links.toArray().size() > kMaxCards) {
        throw PgError(400, QStringLiteral("22023"), QStringLiteral("too_many_link_previews"));
    }
    QJsonArray stored;
    for (const QJsonValue &l : links.toArray()) {
        // The service makes each card, its picture's key among them, from the link alone.
        if (!l.isString() || l.toString().size() > link_previews::kMaxPreviewLinkLength) {
            continue;
        }
        if (std::optional<QJsonObject> card = standInLinkCard(l.toString())) {
            // The link is kept exactly as sent. The other functions use this "url" to find an
            // entry for removal, to rebuild its card and to key the code-host cards.
            card->insert(QStringLiteral("url"), l.toString());
            stored.append(*card);
        }
    }
    return stored;
}

namespace {

const QString kPreviewBucket = QStringLiteral("link-previews");
constexpr int kPreviewLinkSecs = 3600;

// A card picture drawn for `key` (one colour per key, with a band), stored on first use. Two
// colours of a palette: a few kilobytes, drawn and packed in well under a millisecond.
QUrl previewImageUrl(FunctionCall &call, const QString &key) {
    // The picture is a pure function of the key, so an object already in the bucket can be reused.
    // The link, in contrast, is signed again on each call and has its full lifetime from then.
    if (!call.storage->object(kPreviewBucket, key)) {
        // The hash spreads similar keys over different colours and gives the same ones on every
        // run. SHA-1 yields 20 bytes, of which the first six make two RGB colours.
        const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1);
        QImage image(600, 315, QImage::Format_Indexed8);
        image.setColorTable({qRgb(quint8(digest[0]), quint8(digest[1]), quint8(digest[2])),
                             qRgb(quint8(digest[3]), quint8(digest[4]), quint8(digest[5]))});
        // A new QImage has undefined pixels, so the fill must come before the band. In this format
        // each pixel is one byte that indexes the colour table: 0 is the background, and rows 220
        // to 314 get index 1.
        image.fill(0);
        for (int y = 220; y < image.height(); ++y) std::fill_n(image.scanLine(y), image.width(), uchar(1));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        call.storage->putObject(kPreviewBucket, key, png, QStringLiteral("image/png"));
    }
    return call.storage->signedDownloadUrl(kPreviewBucket, key, Storage::serviceRight(), kPreviewLinkSecs);
}

// The column may hold a JSON array or the same array as text, and both are read here. Null, a
// missing field and text that does not parse to an array all give an empty array, so callers can
// loop without a check.
QJsonArray previewsOf(const QJsonObject &message) {
    const QJsonValue stored = message.value(QLatin1String("link_previews"));
    if (stored.isArray()) {
        return stored.toArray();
    }
    if (stored.isString()) {
        return QJsonDocument::fromJson(stored.toString().toUtf8()).array();
    }
    return {};
}

// A message that does not exist and one the user may not read give the same nullopt, so callers
// answer both alike.
std::optional<QJsonObject> visibleMessage(World &world, const QString &userId, const QString &id) {
    const auto message = world.row(QStringLiteral("messages"), id);
    if (!message || !world.canRead(userId, QStringLiteral("messages"), *message)) {
        return std::nullopt;
    }
    return message;
}

QJsonValue preview(FunctionCall &call) {
    QJsonArray out;
    // The limit is checked before the loop, so a refused request has drawn and stored nothing.
    if (call.body.value(QLatin1String("urls")).toArray().size() > kMaxCards) {
        throw FunctionRefusal(400, QStringLiteral("too_many_urls"));
    }
    for (const QJsonValue &u : call.body.value(QLatin1String("urls")).toArray()) {
        // An entry that is not a string reads as an empty string and gets status "none". Each
        // entry sent has one entry in the answer, in the same order.
        const std::optional<QJsonObject> card = standInLinkCard(u.toString());
        if (!card) {
            out.append(QJsonObject{{QStringLiteral("url"), u.toString()}, {QStringLiteral("status"), QStringLiteral("none")}});
            continue;
        }
        out.append(QJsonObject{{QStringLiteral("url"), u.toString()},
                               {QStringLiteral("status"), QStringLiteral("ok")},
                               {QStringLiteral("card"), *card},
                               {QStringLiteral("image_url"),
                                previewImageUrl(call, card->value(QLatin1String("image_key")).toString()).toString()}});
    }
    return QJsonObject{{QStringLiteral("previews"), out}};
}

// At most the app's batch of message ids a request.
QJsonArray messageIdsOf(const FunctionCall &call) {
    const QJsonArray ids = call.body.value(QLatin1String("message_ids")).toArray();
    if (ids.size() > kMaxImageMessages) {
        throw FunctionRefusal(400, QStringLiteral("too_many_messages"));
    }
    return ids;
}

// Collects picture addresses for the messages the caller can read. The answer is keyed by storage
// key, so a picture used by several messages appears once. Unreadable messages are skipped without
// an error.
QJsonValue images(FunctionCall &call) {
    QJsonObject links;
    for (const QJsonValue &id : messageIdsOf(call)) {
        const auto message = visibleMessage(call.world, call.caller.userId, id.toString());
        if (!message) {
            continue;
        }
        const QJsonArray previews = previewsOf(*message);
        // The stored array may come from rows written some other way than storedLinkPreviews(), so
        // the card limit is applied again here.
        for (qsizetype i = 0; i < std::min<qsizetype>(previews.size(), kMaxCards); ++i) {
            const QJsonObject p = previews.at(i).toObject();
            // The picture the service would draw for the card's link: a key stored under any
            // other name is one only the service's own table holds.
            const std::optional<QJsonObject> made = standInLinkCard(p.value(QLatin1String("url")).toString());
            for (const char *k : {"image_key", "icon_key"}) {
                const QString key = p.value(QLatin1String(k)).toString();
                // Removed entries hold just "url" and "removed", so they stop here and no picture
                // is given out for them.
                if (key.isEmpty()) {
                    continue;
                }
                QString url;
                // A table row takes precedence over a drawn picture. Failing that, the key must
                // equal the one standInLinkCard() makes from the entry's own link. Its cards have
                // no icon_key, so an icon is answered solely from the table.
                if (const auto image = call.world.row(QStringLiteral("link_preview_images"), key)) {
                    url = image->value(QLatin1String("url")).toString();
                } else if (made && made->value(QLatin1String(k)).toString() == key) {
                    url = previewImageUrl(call, key).toString();
                } else {
                    continue;
                }
                links.insert(key, QJsonObject{{QStringLiteral("url"), url}});
            }
        }
    }
    return QJsonObject{{QStringLiteral("links"), links}};
}

// A pull request's card as the stand-in's own git host last reported it: its state and title
// follow the pushes ("stand-in-git-host"), as the service reads the host when asked again.
void followGitHost(World &world, QJsonObject &card) {
    if (card.value(QLatin1String("gh")).toString() != QLatin1String("pull")) return;
    const QString repo = card.value(QLatin1String("repo")).toString();
    const QString ref = card.value(QLatin1String("ref")).toString();
    QString newest;
    for (const QJsonObject &r : world.rows(QStringLiteral("work_item_git_refs"))) {
        if (r.value(QLatin1String("kind")).toString() != QLatin1String("pull_request") ||
            r.value(QLatin1String("ref")).toString() != ref ||
            r.value(QLatin1String("repo")).toObject().value(QLatin1String("full_name")).toString() != repo)
            continue;
        const QString at = r.value(QLatin1String("occurred_at")).toString();
        // Rows may come in any order, so the latest time seen so far is kept and older rows are
        // skipped. The times are compared as text, which relies on one sortable format. With equal
        // times the row visited later wins.
        if (!newest.isEmpty() && at < newest) continue;
        newest = at;
        if (r.contains(QLatin1String("state"))) card.insert(QStringLiteral("state"), r.value(QLatin1String("state")));
        // A row without a title leaves the title already on the card, rather than blanking it.
        if (!r.value(QLatin1String("title")).toString().isEmpty())
            card.insert(QStringLiteral("title"), r.value(QLatin1String("title")));
    }
}

QJsonValue github(FunctionCall &call) {
    QJsonObject cards;
    for (const QJsonValue &id : messageIdsOf(call)) {
        const auto message = visibleMessage(call.world, call.caller.userId, id.toString());
        if (!message) {
            continue;
        }
        // A row in this table replaces the whole answer for the message: its stored previews are
        // not read or merged in.
        if (const auto fresh = call.world.row(QStringLiteral("github_cards"), id.toString())) {
            cards.insert(id.toString(), fresh->value(QLatin1String("cards")));
            continue;
        }
        QJsonObject byLink;
        for (const QJsonValue &p : previewsOf(*message)) {
            QJsonObject card = p.toObject();
            if (card.value(QLatin1String("kind")).toString() != QLatin1String("github")) {
                continue;
            }
            // take() reads the link and also removes it from the card, since the link becomes the
            // key in the answer.
            const QString link = card.take(QStringLiteral("url")).toString();
            followGitHost(call.world, card);
            byLink.insert(link, card);
        }
        // A readable message with no code-host cards still gets an entry, an empty object, while
        // an unreadable one is absent from the answer.
        cards.insert(id.toString(), byLink);
    }
    return QJsonObject{{QStringLiteral("cards"), cards}};
}

QJsonValue linkPreview(FunctionCall &call) {
    if (call.caller.userId.isEmpty()) {
        throw FunctionRefusal(401, QStringLiteral("unauthorized"));
    }
    const QString action = call.text(QStringLiteral("action"));
    if (action == QLatin1String("preview")) return preview(call);
    if (action == QLatin1String("images")) return images(call);
    if (action == QLatin1String("github")) return github(call);
    throw FunctionRefusal(400, QStringLiteral("bad_action"));
}

// Replaces the matching preview with a marker and returns the new array. The sender may do this,
// and so may an owner or admin of the message's organisation.
QJsonValue removeLinkPreview(RpcCall &call) {
    const QString id = call.text(QStringLiteral("p_message_id"));
    const auto message = call.world.row(QStringLiteral("messages"), id);
    // This comes before the role check, so someone who cannot read the message is told it was not
    // found, not that it is forbidden.
    if (!message || !call.world.canRead(call.me(), QStringLiteral("messages"), *message)) {
        throw PgError(400, QStringLiteral("P0001"), QStringLiteral("message_not_found"));
    }
    const QString orgId = message->value(QLatin1String("org_id")).toString();
    const QString role = call.roleIn(orgId);
    if (message->value(QLatin1String("sender_id")).toString() != call.me() && role != QLatin1String("owner") &&
        role != QLatin1String("admin")) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("forbidden"));
    }
    const QString url = call.text(QStringLiteral("p_url"));
    QJsonArray kept;
    bool any = false;
    for (const QJsonValue &p : previewsOf(*message)) {
        QJsonObject o = p.toObject();
        if (o.value(QLatin1String("url")).toString() == url) {
            // The entry is overwritten, not dropped: the array keeps its length and order and
            // records that this link was removed, while card and picture keys go. Repeating the
            // call gives the same array, and a url that matches nothing leaves the entries alone.
            o = QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("removed"), true}};
        }
        any = any || !o.value(QLatin1String("removed")).toBool();
        kept.append(o);
    }
    const QJsonValue stored = kept.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(kept);
    // The row is written even when nothing matched, so updated_at moves on each successful call.
    // Previews held as text are written back as an array.
    call.world.update(QStringLiteral("messages"), id,
                      QJsonObject{{QStringLiteral("link_previews"), stored},
                                  {QStringLiteral("updated_at"), World::timestampText(call.world.nowMicros())}});
    Q_UNUSED(any);
    return stored;
}

QJsonValue setBlocklist(RpcCall &call) {
    const QString orgId = call.text(QStringLiteral("p_org_id"));
    const QString role = call.roleIn(orgId);
    if (role != QLatin1String("owner") && role != QLatin1String("admin")) {
        throw PgError(403, QStringLiteral("42501"), QStringLiteral("forbidden"));
    }
    QJsonArray saved;
    for (const QJsonValue &d : call.param(QStringLiteral("p_domains")).toArray()) {
        QString host = d.toString().trimmed().toLower();
        host = QUrl(host.contains(QLatin1String("://")) ? host : QStringLiteral("https://") + host).host();
        if (host.startsWith(QLatin1String("www."))) {
            host = host.mid(4);
        }
        if (host.isEmpty() || !host.contains(QLatin1Char('.')) || host.contains(QLatin1Char('_'))) {
            throw PgError(400, QStringLiteral("22023"), QStringLiteral("invalid_blocked_domain"));
        }
        // Compared in normalised form, so different spellings of one domain are saved once, at the
        // place of the first.
        if (!saved.contains(host)) {
            saved.append(host);
        }
    }
    // The new list replaces the old one entirely. An empty or non-array parameter therefore clears
    // the blocklist.
    call.world.update(QStringLiteral("orgs"), orgId, QJsonObject{{QStringLiteral("link_preview_blocked_domains"), saved}});
    return saved;
}

}  // namespace

void registerLinkPreviewCalls(RpcRegistry &rpcs, FunctionRegistry &functions) {
    functions.add(QStringLiteral("link-preview"), FunctionCaller::SignedIn, linkPreview);
    rpcs.add(QStringLiteral("remove_link_preview"), {QStringLiteral("p_message_id"), QStringLiteral("p_url")},
             removeLinkPreview);
    rpcs.add(QStringLiteral("set_link_preview_blocklist"), {QStringLiteral("p_org_id"), QStringLiteral("p_domains")},
             setBlocklist);
}

}  // namespace vantery::test
