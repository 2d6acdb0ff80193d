/*
 * Builds the service's request URLs, sends them with a time limit and turns the JSON answers into
 * GIF records. The operations assemble parameters, pass them through uri() and wait on send(),
 * which checks status and envelope and hands back the "data" value. Each operation then reads its
 * own shape out of that value, skipping entries it cannot use. Transport, status and envelope
 * problems leave send() as a GifException, whose rateLimited kind GifRepository turns into its
 * pause.
 */
#include "vantery/features/gifs/data/klipy_gif_provider.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "vantery/core/connectivity/abort_signal.h"
#include "vantery/core/supabase/http_client.h"

namespace vantery::gifs {

// Works on UTF-8 bytes, so one character can give several escapes: "é" becomes "%C3%A9" and "a b"
// becomes "a%20b". The dot is deliberately absent from the plain set, so "a.b" becomes "a%2Eb".
QString encodePathSegment(const QString &text) {
    QString out;
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        // Bytes from 0x80 up would be negative in a signed char and give wrong hex digits.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '~';
        if (plain) {
            out.append(QLatin1Char(char(c)));
        } else {
            // The first percent sign stays as it is and "%1" is replaced by two hex digits, padded
            // with a zero: byte 10 gives "%0A".
            out.append(QStringLiteral("%%1").arg(int(c), 2, 16, QLatin1Char('0')).toUpper());
        }
    }
    return out;
}

namespace {

QString encodeQueryPart(const QString &text) { return encodePathSegment(text); }

// QUrl turns "%2E" back into ".", so a segment of only "." or ".." would travel as a dot
// segment that the server resolves to another path: such a segment is never sent.
bool isDotSegment(const QString &segment) {
    return segment == QLatin1String(".") || segment == QLatin1String("..");
}

QList<QPair<QString, QString>> common(const GifQuery &query) {
    return {{QStringLiteral("content_filter"), gifRatingValue(query.rating)}, {QStringLiteral("locale"), query.locale}};
}

// Throws when "data" is not an object, but treats a missing or non-array inner list as an empty
// page. Entries that do not parse are skipped, so a page may hold fewer than kPerPage items and
// still have a next one; judge the end by hasNext, not by the count.
GifPage pageOf(const QJsonValue &data) {
    if (!data.isObject()) throw GifException(GifFailure::failed);
    GifPage page;
    const QJsonValue list = data.toObject().value(QLatin1String("data"));
    if (list.isArray()) {
        for (const QJsonValue &v : list.toArray()) {
            if (auto item = parseKlipyItem(v)) page.items.append(*item);
        }
    }
    // Just a JSON true counts; a missing field, 1 or "true" means there is no next page.
    page.hasNext = data.toObject().value(QLatin1String("has_next")) == QJsonValue(true);
    return page;
}

}  // namespace

KlipyGifProvider::KlipyGifProvider(QString apiBase, QString key, std::shared_ptr<HttpClient> http,
                                   std::chrono::milliseconds timeout)
    : _apiBase(std::move(apiBase)), _key(std::move(key)), _http(std::move(http)), _timeout(timeout) {
    while (_apiBase.endsWith(QLatin1Char('/'))) _apiBase.chop(1);
}

// Encodes parameter values but not their names, which must therefore be plain ASCII, as must
// `encodedPath`. The key is a path segment, so the resulting URL contains it.
QUrl KlipyGifProvider::uri(const QString &encodedPath, const QList<QPair<QString, QString>> &params) const {
    QString text = _apiBase + QStringLiteral("/api/v1/") + encodePathSegment(_key) + QLatin1Char('/') + encodedPath;
    if (!params.isEmpty()) {
        QStringList parts;
        for (const auto &[name, value] : params) parts.append(name + QLatin1Char('=') + encodeQueryPart(value));
        text += QLatin1Char('?') + parts.join(QLatin1Char('&'));
    }
    return QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode);
}

QCoro::Task<QJsonValue> KlipyGifProvider::send(QByteArray method, QUrl url, std::optional<QByteArray> body) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    if (body) {
        request.body = body;
        request.setHeader("Content-Type", "application/json");
    }
    // The request holds a bare pointer to this signal, so it has to live in the coroutine frame
    // until the response is in. The timer is declared later and is thus destroyed first.
    auto abort = std::make_unique<AbortSignal>();
    request.abort = abort.get();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, abort.get(), &AbortSignal::abort);
    timer.start(_timeout);
    HttpResponse response;
    try {
        auto sending = _http->send(request);
        response = co_await std::move(sending);
    } catch (...) {
        throw GifException(GifFailure::offline);
    }
    timer.stop();
    if (response.status == 429) throw GifException(GifFailure::rateLimited);
    // Other success codes such as 204 count as failures too, since an answer must carry a JSON
    // body with "result" set to true.
    if (response.status != 200) throw GifException(GifFailure::failed);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        doc.object().value(QLatin1String("result")) != QJsonValue(true)) {
        throw GifException(GifFailure::failed);
    }
    // May be undefined when the field is absent; the callers handle that themselves.
    const QJsonValue data = doc.object().value(QLatin1String("data"));
    co_return data;
}

QCoro::Task<QList<GifCategory>> KlipyGifProvider::categories(GifQuery query) {
    auto sending = send("GET", uri(QStringLiteral("gifs/categories"), common(query)), std::nullopt);
    const QJsonValue data = co_await std::move(sending);
    QList<GifCategory> out;
    // Unlike pageOf(), an unexpected shape gives an empty list here and no exception.
    const QJsonValue list = data.toObject().value(QLatin1String("categories"));
    if (data.isObject() && list.isArray()) {
        for (const QJsonValue &v : list.toArray()) {
            const QJsonValue name = v.toObject().value(QLatin1String("category"));
            const QJsonValue q = v.toObject().value(QLatin1String("query"));
            if (v.isObject() && name.isString() && q.isString()) out.append(GifCategory{name.toString(), q.toString()});
        }
    }
    co_return out;
}

QCoro::Task<GifPage> KlipyGifProvider::search(GifQuery query, QString text, int page) {
    auto params = common(query);
    params.append({QStringLiteral("q"), text.trimmed()});
    params.append({QStringLiteral("page"), QString::number(page)});
    params.append({QStringLiteral("per_page"), QString::number(kPerPage)});
    auto sending = send("GET", uri(QStringLiteral("gifs/search"), params), std::nullopt);
    const QJsonValue data = co_await std::move(sending);
    GifPage out = pageOf(data);
    co_return out;
}

QCoro::Task<GifPage> KlipyGifProvider::trending(GifQuery query, int page) {
    auto params = common(query);
    params.append({QStringLiteral("page"), QString::number(page)});
    params.append({QStringLiteral("per_page"), QString::number(kPerPage)});
    auto sending = send("GET", uri(QStringLiteral("gifs/trending"), params), std::nullopt);
    const QJsonValue data = co_await std::move(sending);
    GifPage out = pageOf(data);
    co_return out;
}

QCoro::Task<QList<GifItem>> KlipyGifProvider::items(GifQuery query, QStringList ids) {
    QList<GifItem> out;
    // An empty list is answered without a request. Ids past kMaxIds are cut off below, so longer
    // lists must be split by the caller, as GifRepository::items does.
    if (ids.isEmpty()) co_return out;
    auto params = common(query);
    params.append({QStringLiteral("slugs"), ids.mid(0, kMaxIds).join(QLatin1Char(','))});
    auto sending = send("GET", uri(QStringLiteral("gifs/items"), params), std::nullopt);
    const QJsonValue data = co_await std::move(sending);
    for (const QJsonValue &v : data.toObject().value(QLatin1String("data")).toArray()) {
        if (auto item = parseKlipyItem(v)) out.append(*item);
    }
    co_return out;
}

QCoro::Task<QStringList> KlipyGifProvider::autocomplete(GifQuery query, QString text) {
    QString typed = text;
    // The text becomes one path segment, so "cat/dog" is sent as "cat%20dog".
    typed.replace(QLatin1Char('/'), QLatin1Char(' '));
    if (isDotSegment(typed) || typed.isEmpty()) {
        co_return QStringList{};
    }
    const QList<QPair<QString, QString>> params{{QStringLiteral("limit"), QStringLiteral("6")},
                                                {QStringLiteral("locale"), query.locale}};
    auto sending = send("GET", uri(QStringLiteral("autocomplete/") + encodePathSegment(typed), params), std::nullopt);
    const QJsonValue data = co_await std::move(sending);
    QStringList out;
    // Here "data" is itself the array of suggestions; blank or non-string entries are dropped.
    for (const QJsonValue &v : data.toArray()) {
        if (v.isString() && !v.toString().trimmed().isEmpty()) out.append(v.toString());
    }
    co_return out;
}

QCoro::Task<void> KlipyGifProvider::report(QString id, QString reason) {
    // An empty id would address the report path itself, and a dot segment another path, so both
    // fail before anything is sent.
    if (isDotSegment(id) || id.isEmpty()) {
        throw GifException(GifFailure::failed);
    }
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("reason"), reason}}).toJson(QJsonDocument::Compact);
    auto sending = send("POST", uri(QStringLiteral("gifs/report/") + encodePathSegment(id), {}), body);
    // The returned value is ignored, but the wait still matters: it is where a refused or failed
    // report throws.
    co_await std::move(sending);
}

}  // namespace vantery::gifs
