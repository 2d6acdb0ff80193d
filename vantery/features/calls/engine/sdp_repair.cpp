/*
 * Repairs retransmission (rtx) entries in a remote SDP whose "apt" parameter names a payload type
 * that their own media section doesn't list. The text is split into session lines and media
 * sections, and each section reports its dangling entries. The codec behind the missing number is
 * looked up in the local description first, then in the other remote sections. The entry is then
 * pointed at the number its section uses for that codec, or removed if there is none or that
 * number already has an rtx entry. Text that needs no repair is returned as it came.
 */
#include "vantery/features/calls/engine/sdp_repair.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <charconv>

// SDP lines are read by hand: a regular-expression engine that recurses can overflow the
// stack on a long line from the far end, and every number is range-checked.

namespace vantery::calls {

namespace {

// A whole decimal number that fits in an int; none for anything else.
std::optional<int> parseInt(QStringView text) {
    // Nine digits reach at most 999999999, which fits in an int; longer input is refused even when
    // it has leading zeros.
    if (text.isEmpty() || text.size() > 9) return std::nullopt;
    const QByteArray latin = text.toLatin1();
    int value = 0;
    const auto [end, ec] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // The end check refuses trailing characters, as in "96a", and the sign check refuses "-1".
    if (ec != std::errc() || end != latin.constData() + latin.size() || value < 0) return std::nullopt;
    return value;
}

// Limited to ASCII, since QChar::isDigit also accepts the digits of other scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// "a=rtpmap:<pt> <rest>" or "a=fmtp:<pt> <rest>": the payload type and the rest. The rest of
// an rtpmap line must not be empty.
std::optional<std::pair<int, QStringView>> attributeLine(QStringView line, QStringView prefix, bool restRequired) {
    if (!line.startsWith(prefix)) return std::nullopt;
    qsizetype i = prefix.size();
    const qsizetype start = i;
    while (i < line.size() && isDigit(line[i])) ++i;
    // Needs at least one digit with a space right after it: "a=fmtp:97 apt=96" gives 97 and
    // "apt=96", while "a=fmtp:97" gives none.
    if (i == start || i >= line.size() || line[i] != u' ') return std::nullopt;
    const std::optional<int> pt = parseInt(line.mid(start, i - start));
    if (!pt) return std::nullopt;
    QStringView rest = line.mid(i + 1);
    if (restRequired && rest.isEmpty()) return std::nullopt;
    // The rest is a view into the caller's line and is valid only while that line is unchanged.
    return std::make_pair(*pt, rest);
}

std::optional<std::pair<int, QStringView>> rtpmap(QStringView line) {
    return attributeLine(line, u"a=rtpmap:", true);
}
std::optional<std::pair<int, QStringView>> fmtp(QStringView line) { return attributeLine(line, u"a=fmtp:", false); }

bool isSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

// The first "apt=<n>" at the start or after a ";" (spaces allowed before it): the position of
// the separator end (where the spaces start), the end of the number, and the number.
struct AptMatch {
    qsizetype from;  // after the separator
    qsizetype to;    // after the digits
    int pt;
};

std::optional<AptMatch> findApt(QStringView params) {
    // Position -1 stands for a separator before the start. In "x=1; apt=96" the ";" at 3 gives
    // from 4, to 11 and number 96; "xapt=96" doesn't match.
    for (qsizetype sep = -1; sep < params.size(); ++sep) {
        if (sep >= 0 && params[sep] != u';') continue;
        qsizetype i = sep + 1;
        while (i < params.size() && isSpace(params[i])) ++i;
        if (!params.mid(i).startsWith(u"apt=")) continue;
        i += 4;
        const qsizetype digits = i;
        while (i < params.size() && isDigit(params[i])) ++i;
        if (i == digits) continue;
        const std::optional<int> pt = parseInt(params.mid(digits, i - digits));
        if (!pt) continue;
        return AptMatch{sep + 1, i, *pt};
    }
    return std::nullopt;
}

// The name is the whole rtpmap value in lower case, clock rate included, such as "vp8/90000";
// equality also compares the normalized parameters.
struct Codec {
    QString name;
    QString params;
    bool operator==(const Codec &) const = default;
};

// Makes parameter lists comparable whatever their order, case and spacing: "Profile=1; Mode=0"
// becomes "mode=0;profile=1".
QString normalize(QStringView params) {
    QStringList parts;
    for (QStringView part : params.split(u';')) {
        const QString p = part.trimmed().toString().toLower();
        if (!p.isEmpty()) parts << p;
    }
    std::sort(parts.begin(), parts.end());
    return parts.join(u';');
}

// The first line is the "m=" line. parse() creates a section with it, and the methods here rely on
// `lines` never being empty.
struct Section {
    QStringList lines;

    QList<int> payloadTypes() const {
        QList<int> out;
        const QStringList fields = lines.first().split(u' ');
        // The first three fields are media, port and protocol, so "m=video 9 UDP/TLS/RTP/SAVPF 96
        // 97" gives 96 and 97. Fields that aren't numbers are skipped.
        for (qsizetype i = 3; i < fields.size(); ++i) {
            if (const std::optional<int> pt = parseInt(fields[i])) out << *pt;
        }
        return out;
    }

    std::optional<QString> mid() const {
        for (const QString &l : lines) {
            if (l.startsWith(QLatin1String("a=mid:"))) return l.mid(6).trimmed();
        }
        return std::nullopt;
    }

    // A number without an rtpmap line has no codec here, even if it has an fmtp line. When lines
    // repeat for a number, the last one wins.
    std::optional<Codec> codec(int pt) const {
        std::optional<QString> name;
        QString params;
        for (const QString &l : lines) {
            if (auto r = rtpmap(l); r && r->first == pt) name = r->second.trimmed().toString().toLower();
            if (auto f = fmtp(l); f && f->first == pt) params = normalize(f->second);
        }
        if (!name) return std::nullopt;
        return Codec{*name, params};
    }

    // Prefers an entry with equal parameters and falls back to the first with the same name, which
    // matters when a section lists one codec several times with different profiles.
    std::optional<int> payloadTypeFor(const Codec &c) const {
        std::optional<int> first;
        for (int pt : payloadTypes()) {
            const std::optional<Codec> mine = codec(pt);
            if (!mine || mine->name != c.name) continue;
            if (mine->params == c.params) return pt;
            if (!first) first = pt;
        }
        return first;
    }

    bool hasRtxFor(int pt) const {
        const QList<int> listed = payloadTypes();
        for (const QString &l : lines) {
            const auto f = fmtp(l);
            // An fmtp line whose own number isn't in the "m=" line doesn't count as an rtx entry.
            if (!f || !listed.contains(f->first)) continue;
            if (const auto apt = findApt(f->second); apt && apt->pt == pt) return true;
        }
        return false;
    }

    // Each pair holds the rtx number and the unlisted number it points at. The result is a
    // separate list, so the caller can edit `lines` while going through it.
    QList<std::pair<int, int>> danglingRtx() const {
        QList<std::pair<int, int>> out;
        const QList<int> listed = payloadTypes();
        for (const QString &l : lines) {
            const auto f = fmtp(l);
            if (!f) continue;
            const auto apt = findApt(f->second);
            if (!apt) continue;
            if (listed.contains(f->first) && !listed.contains(apt->pt)) out.append({f->first, apt->pt});
        }
        return out;
    }

    void removePayloadType(int pt) {
        const QString text = QString::number(pt);
        const QStringList fields = lines.first().split(u' ');
        QStringList kept = fields.mid(0, 3);
        // Starts after the fixed fields, so a port that happens to equal the payload type is kept.
        for (qsizetype i = 3; i < fields.size(); ++i) {
            if (fields[i] != text) kept << fields[i];
        }
        lines.first() = kept.join(u' ');
        // The closing space keeps number 9 from matching "a=rtpmap:96 ".
        const QString rtpmapPrefix = QStringLiteral("a=rtpmap:") + text + u' ';
        const QString fmtpPrefix = QStringLiteral("a=fmtp:") + text + u' ';
        const QString fbPrefix = QStringLiteral("a=rtcp-fb:") + text + u' ';
        // Runs backwards because a removal shifts the later lines, and stops at 1 to leave the
        // "m=" line alone.
        for (qsizetype i = lines.size() - 1; i >= 1; --i) {
            const QString &l = lines[i];
            if (l.startsWith(rtpmapPrefix) || l.startsWith(fmtpPrefix) || l.startsWith(fbPrefix)) lines.removeAt(i);
        }
    }

    void setApt(int rtx, int apt) {
        for (QString &l : lines) {
            const auto f = fmtp(l);
            if (!f || f->first != rtx) continue;
            // A copy, because the match positions index into it while `l`, which f->second views,
            // is being overwritten.
            const QString params = f->second.toString();
            const auto match = findApt(params);
            if (!match) continue;
            // Replaces just the matched stretch and keeps other parameters: with 100 as the new
            // number, "x=1; apt=96" becomes "x=1;apt=100".
            l = QStringLiteral("a=fmtp:") + QString::number(rtx) + u' ' + params.left(match->from) +
                QStringLiteral("apt=") + QString::number(apt) + params.mid(match->to);
        }
    }
};

struct Sdp {
    QStringList session;
    QList<Section> sections;
    QString lineEnd;
    bool trailing = false;

    static Sdp parse(const QString &text) {
        Sdp sdp;
        sdp.lineEnd = text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
        sdp.trailing = text.endsWith(u'\n');
        QStringList pieces = text.split(u'\n');
        // Text ending in a line feed splits into one extra empty piece; it is dropped here and
        // render() puts the ending back from `trailing`.
        if (sdp.trailing) pieces.removeLast();
        for (QString &piece : pieces) {
            piece.remove(u'\r');
            if (piece.startsWith(QLatin1String("m="))) {
                sdp.sections.append(Section{{piece}});
            } else if (!sdp.sections.isEmpty()) {
                sdp.sections.last().lines << piece;
            } else {
                sdp.session << piece;
            }
        }
        return sdp;
    }

    // Uses one line ending throughout, so text with mixed endings comes out uniform.
    QString render() const {
        QStringList all = session;
        for (const Section &s : sections) all << s.lines;
        QString out = all.join(lineEnd);
        if (trailing) out += lineEnd;
        return out;
    }

    std::optional<Codec> codecInSection(const std::optional<QString> &mid, int pt) const {
        if (!mid) return std::nullopt;
        for (const Section &s : sections) {
            // The first section with this mid decides: if it has no usable codec for the number,
            // later sections aren't tried.
            if (s.mid() != mid) continue;
            const std::optional<Codec> c = s.codec(pt);
            if (c && !c->name.startsWith(QLatin1String("rtx/"))) return c;
            return std::nullopt;
        }
        return std::nullopt;
    }
};

std::optional<Codec> firstNonRtx(const QList<Section> &sections, int pt, const Section *skip) {
    for (const Section &s : sections) {
        // Compared by address, so `skip` must point into this same list; null skips nothing.
        if (&s == skip) continue;
        const std::optional<Codec> c = s.codec(pt);
        if (c && !c->name.startsWith(QLatin1String("rtx/"))) return c;
    }
    return std::nullopt;
}

}  // namespace

QString repairRtxAssociations(const QString &remoteSdp, const std::optional<QString> &localSdp) {
    Sdp remote = Sdp::parse(remoteSdp);
    std::optional<Sdp> local;
    if (localSdp) local = Sdp::parse(*localSdp);
    bool changed = false;
    for (Section &s : remote.sections) {
        const QList<std::pair<int, int>> dangling = s.danglingRtx();
        for (const auto &[rtx, apt] : dangling) {
            changed = true;
            std::optional<Codec> codec;
            if (local) {
                // The same number can mean different codecs in different sections, so the local
                // section with the same mid is asked before the others.
                codec = local->codecInSection(s.mid(), apt);
                if (!codec) codec = firstNonRtx(local->sections, apt, nullptr);
            }
            if (!codec) codec = firstNonRtx(remote.sections, apt, &s);
            const std::optional<int> target = codec ? s.payloadTypeFor(*codec) : std::nullopt;
            // Suppose the section lists 100 and 101, with 101 pointing at 96, and the local side
            // knows 96 as vp8/90000. If 100 is vp8/90000 here, 101 is set to apt=100. This check
            // sees earlier repairs, so a second dangling entry that leads to 100 is removed.
            if (!target || s.hasRtxFor(*target)) {
                s.removePayloadType(rtx);
            } else {
                s.setApt(rtx, *target);
            }
        }
    }
    // The original string is returned when nothing dangled, as rendering could alter its line
    // endings.
    return changed ? remote.render() : remoteSdp;
}

}  // namespace vantery::calls
