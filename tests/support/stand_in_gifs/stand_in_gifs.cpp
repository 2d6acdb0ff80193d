#include "tests/support/stand_in_gifs/stand_in_gifs.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QtEndian>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>

namespace vantery::test {

namespace {

constexpr int kPerPageDefault = 24;

// Low byte first, as the WebP container wants: 1023 (0x3FF) is written as FF 03 00. Bits above the
// 24th are dropped.
void put24(QByteArray &out, quint32 v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
    out.append(char((v >> 16) & 0xff));
}
void put32(QByteArray &out, quint32 v) {
    put24(out, v);
    out.append(char((v >> 24) & 0xff));
}
// The length field counts the payload alone, without the eight header bytes or the padding: a
// payload of 5 bytes is written with length 5 and takes 14 bytes in all, because RIFF chunks start
// on even offsets.
QByteArray chunk(const char *fourcc, const QByteArray &payload) {
    QByteArray out(fourcc, 4);
    put32(out, quint32(payload.size()));
    out.append(payload);
    if (payload.size() % 2) out.append('\0');
    return out;
}

// The image chunks (everything after "WEBP") of a still WebP file.
QByteArray frameChunks(const QImage &image) {
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(70);
    writer.write(image);
    // Skips "RIFF", the file length and "WEBP", 4 bytes each. What is left can sit inside an ANMF
    // chunk, which holds a frame's own chunks without a file header.
    return file.mid(12);
}

QImage frame(int width, int height, int hue, int index, int frames) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue % 360, 90, 235));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((hue + 180) % 360, 200, 200));
    const double side = std::min(width, height) * 0.35;
    // The disc travels from the left edge to the right over the frames: at 200x150 with 6 frames
    // its side is 52.5 and it moves 29.5 a frame, from 0 to 147.5. The max keeps a single frame
    // from dividing by zero.
    const double x = (width - side) * double(index) / std::max(1, frames - 1);
    p.drawEllipse(QRectF(x, (height - side) / 2, side, side));
    p.setBrush(QColor(255, 255, 255, 180));
    p.drawRoundedRect(QRectF(width * 0.1, height * 0.78, width * 0.8 * (index + 1) / frames, height * 0.08), 3, 3);
    return image;
}

}  // namespace

// Wraps separately encoded stills in a hand-written animation container: the VP8X header, then
// ANIM, then one ANMF chunk a frame, which is the format's order. The RIFF header is made last
// because its length is known when the body is complete.
QByteArray StandInGifs::animatedWebp(int width, int height, int hue, int frames) {
    QByteArray body("WEBP");
    QByteArray vp8x;
    vp8x.append(char(0x02));  // animation
    vp8x.append(QByteArray(3, '\0'));
    // The format stores dimensions less one, so 200 is written as 199. Width and height must be at
    // least 1, or the subtraction wraps round.
    put24(vp8x, quint32(width - 1));
    put24(vp8x, quint32(height - 1));
    body.append(chunk("VP8X", vp8x));
    QByteArray anim;
    put32(anim, 0xffffffff);
    anim.append(char(0));
    anim.append(char(0));  // loop forever
    body.append(chunk("ANIM", anim));
    for (int i = 0; i < frames; ++i) {
        QByteArray anmf;
        put24(anmf, 0);
        put24(anmf, 0);
        put24(anmf, quint32(width - 1));
        put24(anmf, quint32(height - 1));
        put24(anmf, 120);
        anmf.append(char(0x02));  // no blending
        anmf.append(frameChunks(frame(width, height, hue, i, frames)));
        body.append(chunk("ANMF", anmf));
    }
    QByteArray out("RIFF");
    // Counts what follows this field, "WEBP" included, which is why that tag is the start of the
    // body.
    put32(out, quint32(body.size()));
    out.append(body);
    return out;
}

QByteArray StandInGifs::stillJpeg(int width, int height, int hue) {
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    // Frame 0 of 6, the count animatedWebp uses by default, so the still shows the animation's
    // opening picture.
    writer.write(frame(width, height, hue, 0, 6));
    return file;
}

StandInGifs::StandInGifs(QString key, QStringList mediaHosts) : _key(std::move(key)), _hosts(std::move(mediaHosts)) {
    if (_key.isEmpty()) {
        _key = QStringLiteral("StandInGifKey0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP").left(64);
    }
    if (_hosts.isEmpty()) {
        _hosts = QStringList{QStringLiteral("media.gifs.stand-in.test"), QStringLiteral("media1.gifs.stand-in.test"),
                             QStringLiteral("media2.gifs.stand-in.test")};
    }
    static const char *words[] = {"cat",   "dog",   "party", "wave", "thumbs up", "dance", "coffee", "rain",
                                  "happy", "sleep", "wow",   "clap", "hello",     "yes",   "no",     "thanks"};
    static const QList<QSize> shapes{{200, 150}, {200, 200}, {200, 112}, {200, 260}, {200, 180}, {200, 120}};
    int n = 0;
    for (int round = 0; round < 4; ++round) {
        for (const char *w : words) {
            // Shapes repeat every 6 entries and words every 16, while hues step by 47 degrees:
            // entry 8 ("happy 1") gets shape 2, 200x112, and hue 376 % 360 = 16. Four rounds of 16
            // words make 64 entries.
            const QSize s = shapes[n % shapes.size()];
            QString slug = QString::fromLatin1(w).replace(QLatin1Char(' '), QLatin1Char('-')) + QLatin1Char('-') +
                           QString::number(round + 1);
            _gifs.append(Gif{slug, QString::fromLatin1(w) + QLatin1Char(' ') + QString::number(round + 1), s.width(),
                             s.height(), (n * 47) % 360});
            ++n;
        }
    }
    _http.setFallback([this](const StandInRequest &r) { return handle(r); });
}

StandInGifs::~StandInGifs() = default;

void StandInGifs::fault(const QString &operation, Fault f) { _faults.insert(operation, f); }

// Gives the operation's name, or an empty text for an unknown path, and fills rest for media,
// autocomplete and report paths alone. Media is matched before the key prefix, so picture URLs
// carry no key.
QString StandInGifs::operationOf(const QString &path, QString *rest) const {
    const QString prefix = QStringLiteral("/api/v1/") + _key + QLatin1Char('/');
    if (path.startsWith(QLatin1String("/media/"))) {
        *rest = path.mid(7);
        return QStringLiteral("media");
    }
    if (!path.startsWith(prefix)) return {};
    const QString op = path.mid(prefix.size());
    for (const char *exact : {"gifs/categories", "gifs/search", "gifs/trending", "gifs/items"}) {
        if (op == QLatin1String(exact)) return op;
    }
    for (const char *withRest : {"autocomplete/", "gifs/report/"}) {
        if (op.startsWith(QLatin1String(withRest))) {
            *rest = op.mid(int(qstrlen(withRest)));
            // Drops the slash: for "autocomplete/ca" the operation is "autocomplete" and rest is
            // "ca".
            return op.left(int(qstrlen(withRest)) - 1);
        }
    }
    return {};
}

QList<StandInRequest> StandInGifs::requests(const QString &operation) const {
    QList<StandInRequest> out;
    for (const StandInRequest &r : _http.requests()) {
        QString rest;
        if (operationOf(r.path, &rest) == operation) out.append(r);
    }
    return out;
}

QJsonObject StandInGifs::itemJson(const Gif &gif) const {
    auto size = [&](const QString &name, double scale, int index) {
        const int w = int(gif.width * scale);
        const int h = int(gif.height * scale);
        // Spreads the three sizes over the hosts; the modulo lets a list of one or two hosts serve
        // them too. The list is not empty, as the constructor fills in defaults.
        const QString host = _hosts.value(index % _hosts.size());
        const QString base = QStringLiteral("https://") + host + QStringLiteral("/media/") + gif.slug +
                             QLatin1Char('/') + name + QLatin1Char('-') + QString::number(w) + QLatin1Char('x') +
                             QString::number(h);
        return QJsonObject{
            {QStringLiteral("webp"), QJsonObject{{QStringLiteral("url"), base + QStringLiteral(".webp")},
                                                 {QStringLiteral("width"), w},
                                                 {QStringLiteral("height"), h},
                                                 {QStringLiteral("size"), w * h}}},
            {QStringLiteral("jpg"), QJsonObject{{QStringLiteral("url"), base + QStringLiteral(".jpg")},
                                                {QStringLiteral("width"), w},
                                                {QStringLiteral("height"), h}}}};
    };
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("gif")},
                       {QStringLiteral("slug"), gif.slug},
                       {QStringLiteral("title"), gif.title},
                       {QStringLiteral("file"), QJsonObject{{QStringLiteral("sm"), size(QStringLiteral("sm"), 1.0, 0)},
                                                            {QStringLiteral("md"), size(QStringLiteral("md"), 1.6, 1)},
                                                            {QStringLiteral("hd"), size(QStringLiteral("hd"), 2.0, 2)}}}};
}

StandInReply StandInGifs::handle(const StandInRequest &request) {
    QString rest;
    const QString op = operationOf(request.path, &rest);
    if (op.isEmpty()) {
        return StandInReply::json(404, QJsonObject{{QStringLiteral("result"), false}});
    }
    // The normal answer is built even when a fault waits, so a fault with just a delay, drop or
    // cut acts on the usual content. If a fault sets both a status and resultFalse, the false
    // envelope with status 200 wins, being applied last.
    StandInReply reply = answer(op, rest, request);
    if (auto it = _faults.find(op); it != _faults.end()) {
        // Copied before the erase, which ends the entry's life. With times 1 the count falls to 0
        // and the entry goes at its first use; with 3 it lasts three requests.
        const Fault f = *it;
        if (--it->times <= 0) _faults.erase(it);
        if (f.status) reply = StandInReply::json(f.status, QJsonObject{{QStringLiteral("result"), false}});
        if (f.resultFalse) reply = StandInReply::json(200, QJsonObject{{QStringLiteral("result"), false}});
        reply.delayMs = f.delayMs;
        reply.drop = f.drop;
        reply.cutBody = f.cutBody;
    }
    return reply;
}

StandInReply StandInGifs::answer(const QString &op, const QString &rest, const StandInRequest &request) {
    auto ok = [](const QJsonValue &data) {
        return StandInReply::json(200, QJsonObject{{QStringLiteral("result"), true}, {QStringLiteral("data"), data}});
    };
    if (op == QLatin1String("media")) {
        if (const auto cached = _media.constFind(rest); cached != _media.constEnd()) {
            const bool webp = rest.endsWith(QLatin1String(".webp"));
            return StandInReply::text(200, *cached, webp ? "image/webp" : "image/jpeg");
        }
        // "<slug>/<size>-<w>x<h>.<ext>"
        const QString slug = rest.section(QLatin1Char('/'), 0, 0);
        const QString file = rest.section(QLatin1Char('/'), 1, 1);
        // For "cat-1/sm-200x150.webp" the slug is "cat-1", the file "sm-200x150.webp" and dims
        // "200x150". A width or height that is missing or not a number becomes 0 and is refused
        // below.
        const QString dims = file.section(QLatin1Char('-'), 1).section(QLatin1Char('.'), 0, 0);
        const int w = dims.section(QLatin1Char('x'), 0, 0).toInt();
        const int h = dims.section(QLatin1Char('x'), 1, 1).toInt();
        int hue = -1;
        for (const Gif &g : _gifs) {
            if (g.slug == slug) hue = g.hue;
        }
        if (hue < 0 || w <= 0 || h <= 0 || w > 1024 || h > 1024) return StandInReply::text(404, "no such picture");
        const bool webp = file.endsWith(QLatin1String(".webp"));
        const QByteArray bytes = webp ? animatedWebp(w, h, hue) : stillJpeg(w, h, hue);
        _media.insert(rest, bytes);
        return StandInReply::text(200, bytes, webp ? "image/webp" : "image/jpeg");
    }
    if (op == QLatin1String("gifs/categories")) {
        QJsonArray list;
        for (const char *c : {"cat", "dance", "coffee", "thanks", "wow", "hello"}) {
            QString name = QString::fromLatin1(c);
            name[0] = name[0].toUpper();
            list.append(QJsonObject{{QStringLiteral("category"), name}, {QStringLiteral("query"), QString::fromLatin1(c)}});
        }
        return ok(QJsonObject{{QStringLiteral("categories"), list}});
    }
    if (op == QLatin1String("gifs/search") || op == QLatin1String("gifs/trending")) {
        const QString q = request.queryValue(QStringLiteral("q")).toLower();
        const int page = std::max(1, request.queryValue(QStringLiteral("page")).toInt());
        int perPage = request.queryValue(QStringLiteral("per_page")).toInt();
        if (perPage <= 0) perPage = kPerPageDefault;
        QList<Gif> matching;
        for (const Gif &g : _gifs) {
            // Matches both ways: "ca" is part of "cat 1", and "happy cat" contains the first word
            // of the happy and the cat GIFs, which gives eight. An empty query, as in a plain
            // trending request, takes all 64.
            if (q.isEmpty() || g.title.toLower().contains(q) || q.contains(g.title.section(QLatin1Char(' '), 0, 0)))
                matching.append(g);
        }
        QJsonArray data;
        // With 64 matches and 24 a page, page 3 runs from 48 to 63 and has_next is false, as 72 <
        // 64 fails. A page past the end gives an empty list.
        const int from = (page - 1) * perPage;
        for (int i = from; i < std::min<int>(int(matching.size()), from + perPage); ++i) data.append(itemJson(matching[i]));
        return ok(QJsonObject{{QStringLiteral("data"), data},
                              {QStringLiteral("has_next"), from + perPage < matching.size()}});
    }
    if (op == QLatin1String("gifs/items")) {
        const QStringList slugs = request.queryValue(QStringLiteral("slugs")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        QJsonArray data;
        // The reply follows the order asked for; an unknown slug is left out and a repeated one is
        // answered again.
        for (const QString &s : slugs) {
            for (const Gif &g : _gifs) {
                if (g.slug == s) data.append(itemJson(g));
            }
        }
        return ok(QJsonObject{{QStringLiteral("data"), data}});
    }
    if (op == QLatin1String("autocomplete")) {
        const QString typed = rest.toLower().trimmed();
        QJsonArray data;
        QStringList seen;
        for (const Gif &g : _gifs) {
            const QString word = g.title.section(QLatin1Char(' '), 0, -2);
            // The first two letters typed are what counts, so "thanx" offers "thumbs up" and
            // "thanks". seen folds the four numbered titles of a word into one, and with nothing
            // typed the first six words come back.
            if (word.startsWith(typed.left(2)) && !seen.contains(word) && data.size() < 6) {
                seen.append(word);
                data.append(word);
            }
        }
        return ok(data);
    }
    if (op == QLatin1String("gifs/report")) {
        return ok(QJsonValue());
    }
    return StandInReply::json(404, QJsonObject{{QStringLiteral("result"), false}});
}

}  // namespace vantery::test
