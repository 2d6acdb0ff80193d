/*
 * Turns the page's messages into typed events and the app's commands into JSON text. An incoming
 * text first goes to a quick reader for the two messages that carry the whole markdown; whatever
 * that declines goes through Qt's JSON parser, then the marker check, then the choice by type.
 * EditorTextFrames is a second way to the same two events: it holds the text of the last accepted
 * frame and the next sequence number, so one instance must read a page's frames in order. Commands
 * are joined from members that are already encoded, which is why nested objects go in raw.
 */
#include "vantery/features/pages/domain/editor/editor_protocol.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vantery::pages {

namespace {

// One JSON value as compact text, escaped as JSON writes it.
QString encodeJsonValue(const QJsonValue &value) {
    // A QJsonDocument holds an array or an object, not a bare value, so the value is wrapped in an
    // array and the brackets are cut off: ["a"] becomes "a" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// An object whose members keep the order they were added in (QJsonObject sorts its keys).
class OrderedObject {
public:
    // `json` goes in as it stands and must already be valid JSON; just the key is escaped here.
    OrderedObject &raw(const QString &key, const QString &json) {
        _parts.append(editorJsonString(key) + QLatin1Char(':') + json);
        return *this;
    }
    OrderedObject &text(const QString &key, const QString &value) { return raw(key, editorJsonString(value)); }
    OrderedObject &flag(const QString &key, bool value) {
        return raw(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // Whole numbers come out without a fraction (16, not 16.0), and Qt writes a number that is not
    // finite as null.
    OrderedObject &number(const QString &key, double value) { return raw(key, encodeJsonValue(value)); }
    QString str() const { return QLatin1Char('{') + _parts.join(QLatin1Char(',')) + QLatin1Char('}'); }

private:
    QStringList _parts;
};

// Starts a command with its marker and type as the first two members and returns it open, so the
// caller chains its own fields behind them.
OrderedObject command(const char *type) {
    OrderedObject o;
    o.text(QStringLiteral("vty"), QString::fromLatin1(kEditorMarker)).text(QStringLiteral("type"),
                                                                          QString::fromLatin1(type));
    return o;
}

// The object of a page-editor message, or none.
std::optional<QJsonObject> markedObject(const QJsonValue &message) {
    if (!message.isObject()) {
        return std::nullopt;
    }
    QJsonObject o = message.toObject();
    const QJsonValue marker = o.value(QStringLiteral("vty"));
    if (!marker.isString() || marker.toString() != QLatin1String(kEditorMarker)) {
        return std::nullopt;
    }
    return o;
}

// A failed parse and a top-level array both give Undefined, which markedObject() turns into none.
// The result is an object or Undefined, never a string, so the parse() overloads that call each
// other come to an end.
QJsonValue decodeText(const QString &message) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return QJsonValue(QJsonValue::Undefined);
    }
    return doc.object();
}

// The integer part of a JSON number, held within qint64.
qint64 integerPart(double value) {
    const double t = std::trunc(value);
    // Both tests are negated so that NaN, which fails every comparison, ends here as the minimum.
    // The upper bound turns into 2^63 as a double, one more than qint64 holds, so a value equal to
    // it must be clamped too: casting it would be undefined.
    if (!(t > double(std::numeric_limits<qint64>::min()))) return std::numeric_limits<qint64>::min();
    if (!(t < double(std::numeric_limits<qint64>::max()))) return std::numeric_limits<qint64>::max();
    return qint64(t);
}

int integerPartInt(double value) {
    const qint64 v = integerPart(value);
    // Clamped while still 64 bits wide: 3000000000 becomes 2147483647 instead of wrapping when
    // narrowed.
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Standard base64 with padding (RFC 4648); none for anything else.
std::optional<QByteArray> strictBase64(const QString &text) {
    const QByteArray ascii = text.toLatin1();
    // Qt's decoder accepts text whose padding is left out, so the length is tested here.
    // toLatin1() replaces characters it cannot hold, and the comparison with the original finds
    // those. An empty text passes and gives empty bytes, which is not the same as none.
    if (ascii.size() % 4 != 0 || QString::fromLatin1(ascii) != text) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

// For optional fields: a missing member or one of another type, such as "name":7, reads as empty
// and does not reject the message.
QString stringOrEmpty(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// A missing or non-string type reads as empty and matches no branch, so it ends as none like an
// unknown one. Required fields of the wrong type also give none; extra members are ignored.
std::optional<EditorEvent::Kind> eventOf(const QJsonObject &o) {
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("ready")) {
        const QJsonValue protocol = o.value(QStringLiteral("protocol"));
        // A page that states no protocol counts as 0, below the levels at which "workRefs" (4) and
        // "mentionables" (5) are taken.
        if (protocol.isUndefined() || protocol.isNull()) return EditorReady{0};
        if (!protocol.isDouble()) return std::nullopt;
        return EditorReady{integerPartInt(protocol.toDouble())};
    }
    if (type == QLatin1String("changed")) {
        const QJsonValue markdown = o.value(QStringLiteral("markdown"));
        if (!markdown.isString()) return std::nullopt;
        return EditorChanged{markdown.toString()};
    }
    if (type == QLatin1String("markdown")) {
        const QJsonValue id = o.value(QStringLiteral("id"));
        const QJsonValue markdown = o.value(QStringLiteral("markdown"));
        if (!id.isDouble() || !markdown.isString()) return std::nullopt;
        return EditorMarkdown{integerPart(id.toDouble()), markdown.toString()};
    }
    if (type == QLatin1String("save")) return EditorSaveRequested{};
    if (type == QLatin1String("openLink")) {
        const QJsonValue href = o.value(QStringLiteral("href"));
        if (!href.isString()) return std::nullopt;
        return EditorOpenLink{href.toString()};
    }
    if (type == QLatin1String("requestImage")) return EditorImageRequested{};
    if (type == QLatin1String("resolveImages")) {
        const QJsonValue ids = o.value(QStringLiteral("ids"));
        if (!ids.isArray()) return std::nullopt;
        EditorResolveImages out;
        for (const QJsonValue &id : ids.toArray()) {
            // Entries that are not strings are skipped, not fatal: [1,"a",null,"b"] gives "a" and
            // "b".
            if (id.isString()) out.ids.append(id.toString());
        }
        return out;
    }
    if (type == QLatin1String("imageFile")) {
        const QJsonValue size = o.value(QStringLiteral("size"));
        if (!size.isDouble()) return std::nullopt;
        EditorImageFile out;
        out.name = stringOrEmpty(o, "name");
        out.mimeType = stringOrEmpty(o, "mimeType");
        out.size = integerPart(size.toDouble());
        const QJsonValue data = o.value(QStringLiteral("data"));
        // Missing or invalid data leaves `bytes` none but still yields the event, so the receiver
        // learns the name and size of a file it got no content for.
        if (data.isString()) out.bytes = strictBase64(data.toString());
        return out;
    }
    if (type == QLatin1String("escape")) return EditorEscape{};
    if (type == QLatin1String("focused")) return EditorFocused{};
    if (type == QLatin1String("pointerDown")) return EditorPointerDown{};
    return std::nullopt;
}

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The text of a JSON string literal whose opening quote is just before `from` and whose
// closing quote is the last character of `text` but one (before the object's "}" or the
// array's "]"); none when the literal ends elsewhere or is not strict JSON, so the caller
// parses the whole message.
std::optional<QString> trailingJsonString(QStringView text, qsizetype from, char16_t close = u'}') {
    const qsizetype end = text.size() - 2;
    // `from > end` has to come first: it covers texts too short to index, and a frame that ends in
    // a lone quote and "]", where the opening quote would otherwise pass for the closing one.
    // `from == end` is the empty string.
    if (from > end || text.at(end) != u'"' || text.at(end + 1) != close) return std::nullopt;
    QString out;
    // An escape gives fewer characters than it takes up, so this is enough for the whole result.
    out.reserve(end - from);
    const char16_t *c = text.utf16();
    qsizetype i = from;
    while (i < end) {
        // Plain runs are copied whole.
        qsizetype run = i;
        while (run < end && c[run] != u'"' && c[run] != u'\\' && c[run] >= 0x20) ++run;
        if (run > i) {
            out.append(QStringView(c + i, run - i));
            i = run;
            continue;
        }
        // A raw quote means the literal ended earlier, as in "a","x":"b". A backslash right before
        // `end` would escape the closing quote, so the literal is not closed there.
        if (c[i] != u'\\' || i + 1 >= end) return std::nullopt;  // a quote, a control character
        const char16_t e = c[i + 1];
        i += 2;
        switch (e) {
            case u'"': out.append(QChar(u'"')); break;
            case u'\\': out.append(QChar(u'\\')); break;
            case u'/': out.append(QChar(u'/')); break;
            case u'b': out.append(QChar(u'\b')); break;
            case u'f': out.append(QChar(u'\f')); break;
            case u'n': out.append(QChar(u'\n')); break;
            case u'r': out.append(QChar(u'\r')); break;
            case u't': out.append(QChar(u'\t')); break;
            case u'u': {
                if (i + 4 > end) return std::nullopt;
                int v = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = hexDigit(c[i + k]);
                    if (d < 0) return std::nullopt;
                    v = v * 16 + d;
                }
                out.append(QChar(char16_t(v)));
                i += 4;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

// The page's own shapes of the two messages that carry the whole text, read without building
// a JSON document (a 1 MiB text takes Qt's parser about 20 ms); anything else is none.
std::optional<EditorEvent> quickTextEvent(const QString &message) {
    // The prefixes fix the marker, the member order and the spacing, so a match needs no
    // markedObject() check. Each text prefix ends with the opening quote, as trailingJsonString()
    // expects. None from here does not mean the message is invalid, just that the full parser
    // decides.
    static const QString changed = QStringLiteral(R"({"vty":"page-editor","type":"changed","markdown":")");
    static const QString answer = QStringLiteral(R"({"vty":"page-editor","type":"markdown","id":)");
    static const QString field = QStringLiteral(R"(,"markdown":")");
    if (message.startsWith(changed)) {
        auto text = trailingJsonString(message, changed.size());
        if (!text) return std::nullopt;
        return EditorEvent{EditorChanged{std::move(*text)}};
    }
    if (message.startsWith(answer)) {
        qsizetype i = answer.size();
        const qsizetype digits = i;
        while (i < message.size() && i - digits < 15 && message.at(i).isDigit() && message.at(i).unicode() < 128) ++i;
        // JSON allows no leading zero, so 012 is left to Qt's parser, which refuses it. An id such
        // as 3.5 or one of 16 digits stops at the next test, because the field name does not
        // follow the digits read.
        if (i == digits || (message.at(digits) == u'0' && i - digits > 1)) return std::nullopt;
        if (QStringView(message).mid(i, field.size()) != field) return std::nullopt;
        const qint64 id = QStringView(message).mid(digits, i - digits).toLongLong();
        auto text = trailingJsonString(message, i + field.size());
        if (!text) return std::nullopt;
        return EditorEvent{EditorMarkdown{id, std::move(*text)}};
    }
    return std::nullopt;
}

// A non-negative integer of at most 15 digits at `i`, without a leading zero, then `next`.
std::optional<qint64> frameNumber(QStringView text, qsizetype &i, char16_t next) {
    const qsizetype digits = i;
    while (i < text.size() && i - digits < 15 && text.at(i) >= u'0' && text.at(i) <= u'9') ++i;
    if (i == digits || (text.at(digits) == u'0' && i - digits > 1)) return std::nullopt;
    if (i >= text.size() || text.at(i) != next) return std::nullopt;
    const qint64 value = text.mid(digits, i - digits).toLongLong();
    // Leaves `i` on the next element, so calls can follow one another: in [2,0,5,7,"Hi"] the first
    // call returns 2 and stops at the 0.
    ++i;
    return value;
}

}  // namespace

// Every check comes before the first change to _text or _next, which is what lets a refused frame
// leave the state as it was.
std::optional<EditorEvent> EditorTextFrames::read(const QString &frame) {
    qsizetype i = 1;
    if (!isFrame(frame)) return std::nullopt;
    const auto sequence = frameNumber(frame, i, u',');
    // Each number is read only if the one before it was, so testing `removed` covers all three.
    const auto at = sequence ? frameNumber(frame, i, u',') : std::nullopt;
    const auto removed = at ? frameNumber(frame, i, u',') : std::nullopt;
    if (!removed) return std::nullopt;
    std::optional<qint64> id;
    // A null id makes the frame a "changed" event, a number makes it the "markdown" answer with
    // that id.
    if (QStringView(frame).mid(i, 5) == u"null,") {
        i += 5;
    } else {
        id = frameNumber(frame, i, u',');
        if (!id) return std::nullopt;
    }
    if (i >= frame.size() || frame.at(i) != u'"') return std::nullopt;
    // There is no full parser to fall back on here: a string this reader declines drops the frame.
    auto inserted = trailingJsonString(frame, i + 1, u']');
    if (!inserted) return std::nullopt;
    const qsizetype held = *sequence == 0 ? 0 : _text.size();
    // Sequence 0 edits the empty text, so `at` and `removed` must then be 0. Once `at <= held` is
    // known the subtraction cannot go negative: with 12 held, at 10 and removed 3 fail because 3 >
    // 2. After a refusal _next stays, so frames are accepted again from the expected number or
    // from 0. Positions count UTF-16 units.
    if ((*sequence != 0 && *sequence != _next) || *at > held || *removed > held - *at) return std::nullopt;
    if (*sequence == 0) _text.clear();
    // The text held is shared with the last event's: built afresh in one copy, not detached,
    // grown and moved as replace() would.
    const QStringView kept(_text);
    // The three copies below must fill this exactly, as it starts uninitialized. For "hello,
    // world" with at 0, removed 5 and "Hi" inserted, the size is 12 - 5 + 2 = 9: nothing kept in
    // front, 2 inserted, 7 from the tail.
    QString next(kept.size() - *removed + inserted->size(), Qt::Uninitialized);
    QChar *out = next.data();
    out = std::copy_n(kept.data(), qsizetype(*at), out);
    out = std::copy_n(inserted->constData(), inserted->size(), out);
    std::copy(kept.data() + *at + *removed, kept.data() + kept.size(), out);
    // Must follow the copies, since `kept` views the old text without owning it.
    _text = std::move(next);
    _next = *sequence + 1;
    if (id) return EditorEvent{EditorMarkdown{*id, _text}};
    return EditorEvent{EditorChanged{_text}};
}

QString editorJsonString(const QString &text) { return encodeJsonValue(text); }

std::optional<EditorEvent> EditorEvent::parse(const QString &message) {
    if (auto quick = quickTextEvent(message)) return quick;
    return parse(decodeText(message));
}

// A string value is taken as JSON text, for a message that arrives encoded inside another value.
std::optional<EditorEvent> EditorEvent::parse(const QJsonValue &message) {
    if (message.isString()) {
        return parse(message.toString());
    }
    const auto o = markedObject(message);
    if (!o) return std::nullopt;
    auto kind = eventOf(*o);
    if (!kind) return std::nullopt;
    return EditorEvent{std::move(*kind)};
}

bool isEditorWorkKey(const QString &key) {
    // Two to six capitals or digits, a letter first, then a number without a leading zero. Nine
    // digits at most keep that number (up to 999999999) within a 32-bit int.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z][A-Z0-9]{1,5}-[1-9][0-9]{0,8}$"));
    return pattern.match(key).hasMatch();
}

std::optional<EditorWorkKeyOpened> EditorWorkKeyOpened::parse(const QString &message) {
    return parse(decodeText(message));
}

std::optional<EditorWorkKeyOpened> EditorWorkKeyOpened::parse(const QJsonValue &message) {
    if (message.isString()) {
        return parse(message.toString());
    }
    const auto o = markedObject(message);
    // EditorEvent::parse() gives none for this type, so a message can be offered to both parsers
    // and at most one of them answers.
    if (!o || o->value(QStringLiteral("type")).toString() != QLatin1String("openWorkItem")) return std::nullopt;
    const QJsonValue key = o->value(QStringLiteral("key"));
    if (!key.isString() || !isEditorWorkKey(key.toString())) return std::nullopt;
    return EditorWorkKeyOpened{key.toString()};
}

// Equality and qHash() both work on this text, so a field that is not written here would not count
// when locales are compared. The order of `strings` counts as well.
QString EditorLocale::toJson() const {
    OrderedObject texts;
    for (const auto &[key, text] : strings) texts.text(key, text);
    OrderedObject o;
    o.text(QStringLiteral("lang"), lang)
        .text(QStringLiteral("dir"), rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"))
        .raw(QStringLiteral("strings"), texts.str());
    return o.str();
}

size_t qHash(const EditorLocale &locale, size_t seed) { return ::qHash(locale.toJson(), seed); }

QString EditorTheme::toJson() const {
    OrderedObject o;
    o.flag(QStringLiteral("dark"), dark)
        .text(QStringLiteral("background"), background)
        .text(QStringLiteral("foreground"), foreground)
        .text(QStringLiteral("muted"), muted)
        .text(QStringLiteral("accent"), accent)
        .text(QStringLiteral("border"), border)
        .text(QStringLiteral("surface"), surface)
        .text(QStringLiteral("selection"), selection);
    // Left out when none, not written as null.
    if (fontFamily) o.text(QStringLiteral("fontFamily"), *fontFamily);
    o.number(QStringLiteral("fontSize"), fontSize);
    return o.str();
}

size_t qHash(const EditorTheme &theme, size_t seed) { return ::qHash(theme.toJson(), seed); }

QString EditorMentionable::toJson() const {
    OrderedObject o;
    o.text(QStringLiteral("id"), id).text(QStringLiteral("name"), name);
    return o.str();
}

QString EditorMentionable::debugText() const {
    return QStringLiteral("EditorMentionable(") + id + QStringLiteral(", ") + name + QLatin1Char(')');
}

QString wireName(EditorWorkRefState state) {
    switch (state) {
        case EditorWorkRefState::live: return QStringLiteral("live");
        case EditorWorkRefState::joinable: return QStringLiteral("joinable");
        case EditorWorkRefState::archived: return QStringLiteral("archived");
        case EditorWorkRefState::deleted: return QStringLiteral("deleted");
    }
    // Reached just by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new state is not handled.
    return QStringLiteral("live");
}

QString EditorWorkRef::toJson() const {
    OrderedObject o;
    // The title is a member in every case, null when there is none, whereas a missing category or
    // color leaves its member out.
    o.raw(QStringLiteral("title"), title ? editorJsonString(title->line()) : QStringLiteral("null"));
    o.text(QStringLiteral("status"), status);
    if (category) o.text(QStringLiteral("category"), *category);
    if (color) o.text(QStringLiteral("color"), *color);
    o.text(QStringLiteral("state"), wireName(state));
    return o.str();
}

QString EditorWorkRef::debugText() const { return QStringLiteral("EditorWorkRef(") + toJson() + QLatin1Char(')'); }

// The members are written in their own order, which is not the order of the parameters; three of
// those are adjacent bools, easily swapped in a call.
QString EditorCommands::init(bool autofocus, bool editable, bool keyboardButton, const EditorLocale &locale,
                             const QString &markdown, const EditorTheme &theme) {
    return command("init")
        .text(QStringLiteral("markdown"), markdown)
        .flag(QStringLiteral("editable"), editable)
        .raw(QStringLiteral("theme"), theme.toJson())
        .raw(QStringLiteral("locale"), locale.toJson())
        .flag(QStringLiteral("autofocus"), autofocus)
        .flag(QStringLiteral("keyboardButton"), keyboardButton)
        .str();
}

QString EditorCommands::setMarkdown(const QString &markdown) {
    return command("setMarkdown").text(QStringLiteral("markdown"), markdown).str();
}

QString EditorCommands::getMarkdown(qint64 id) {
    // Written from the integer, because number() goes through a double, which is exact for whole
    // numbers only up to 2^53.
    return command("getMarkdown").raw(QStringLiteral("id"), QString::number(id)).str();
}

QString EditorCommands::typeText(const QString &keys, bool atEnd) {
    return command("typeText").text(QStringLiteral("text"), keys).flag(QStringLiteral("atEnd"), atEnd).str();
}

QString EditorCommands::insertImage(const QString &fileId, const QString &alt, const std::optional<QString> &dataUrl) {
    OrderedObject o = command("insertImage");
    o.text(QStringLiteral("fileId"), fileId).text(QStringLiteral("alt"), alt);
    if (dataUrl) o.text(QStringLiteral("dataUrl"), *dataUrl);
    return o.str();
}

QString EditorCommands::images(const QList<std::pair<QString, std::optional<QString>>> &images) {
    OrderedObject map;
    for (const auto &[id, source] : images) {
        // An id that could not be resolved is sent as null and not skipped, so the page can tell
        // it from one that was not answered.
        map.raw(id, source ? editorJsonString(*source) : QStringLiteral("null"));
    }
    return command("images").raw(QStringLiteral("images"), map.str()).str();
}

QString EditorCommands::mentionables(const QList<EditorMentionable> &people) {
    QStringList parts;
    for (const EditorMentionable &p : people) parts.append(p.toJson());
    // OrderedObject writes objects only, so the array is joined by hand; an empty list gives [].
    return command("mentionables")
        .raw(QStringLiteral("people"), QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']'))
        .str();
}

QString EditorCommands::workRefs(const QList<std::pair<QString, EditorWorkRef>> &refs) {
    OrderedObject map;
    for (const auto &[key, ref] : refs) map.raw(key, ref.toJson());
    return command("workRefs").raw(QStringLiteral("refs"), map.str()).str();
}

QString EditorCommands::setLocale(const EditorLocale &locale) {
    return command("setLocale").raw(QStringLiteral("locale"), locale.toJson()).str();
}

QString EditorCommands::setTheme(const EditorTheme &theme) {
    return command("setTheme").raw(QStringLiteral("theme"), theme.toJson()).str();
}

QString EditorCommands::focus() { return command("focus").str(); }

}  // namespace vantery::pages
