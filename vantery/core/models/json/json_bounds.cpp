/*
 * Bounds how deep JSON may nest, in raw text and in parsed values, and converts between Qt's and
 * nlohmann's value types under the same bound. Depth counts containers: a scalar has 0, "[]" has 1
 * and "[[]]" has 2. The text scan runs before any parser and decides in parseServerJson whether
 * Qt's parser can take the document. Deeper text goes through nlohmann's parser, which drops what
 * lies past a cut, and is then converted to Qt values. Failures come back as false or an empty
 * optional.
 */
#include "vantery/core/models/json/json_bounds.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace vantery {

namespace {

// Qt's parser refuses a document nested deeper than this.
constexpr int kQtParserDepth = 1024;
// Room above kMaxJsonDepth for the answer around a value: rows, a frame's payload and record.
constexpr int kEnvelopeDepth = 32;

using Json = nlohmann::ordered_json;

bool isContainer(const QJsonValue &value) { return value.isArray() || value.isObject(); }

// Recursion bounded by `maxDepth`: the walk stops at the first container past it.
bool toQt(const Json &value, int depth, int maxDepth, QJsonValue &out) {
    // `depth` is the number of containers around the value, so a container itself sits at depth +
    // 1. With maxDepth 1, "[1]" converts and "[[1]]" fails at the inner array. On failure `out` is
    // left untouched.
    switch (value.type()) {
        case Json::value_t::boolean:
            out = value.get<bool>();
            return true;
        case Json::value_t::number_integer:
            out = QJsonValue(qint64(value.get<std::int64_t>()));
            return true;
        case Json::value_t::number_unsigned: {
            // Qt keeps whole numbers as signed 64-bit. A larger one becomes a double and may lose
            // its low digits: 18446744073709551615 turns into 18446744073709551616.
            const std::uint64_t whole = value.get<std::uint64_t>();
            out = whole <= std::uint64_t(std::numeric_limits<qint64>::max()) ? QJsonValue(qint64(whole))
                                                                             : QJsonValue(double(whole));
            return true;
        }
        case Json::value_t::number_float:
            out = value.get<double>();
            return true;
        case Json::value_t::string:
            out = QString::fromStdString(value.get_ref<const std::string &>());
            return true;
        case Json::value_t::array: {
            if (depth + 1 > maxDepth) {
                return false;
            }
            QJsonArray array;
            for (const Json &element : value) {
                QJsonValue converted;
                if (!toQt(element, depth + 1, maxDepth, converted)) {
                    return false;
                }
                array.append(converted);
            }
            out = array;
            return true;
        }
        case Json::value_t::object: {
            if (depth + 1 > maxDepth) {
                return false;
            }
            QJsonObject object;
            for (auto it = value.begin(); it != value.end(); ++it) {
                QJsonValue converted;
                if (!toQt(it.value(), depth + 1, maxDepth, converted)) {
                    return false;
                }
                // Qt's object sorts its keys, so the member order that ordered_json kept ends
                // here.
                object.insert(QString::fromStdString(it.key()), converted);
            }
            out = object;
            return true;
        }
        default:
            // Takes null, and also the binary and discarded kinds, which have no counterpart in
            // Qt's type.
            out = QJsonValue(QJsonValue::Null);
            return true;
    }
}

bool toOrdered(const QJsonValue &value, int depth, int maxDepth, Json &out) {
    // Counts depth as toQt does, but fills containers in place: after a false return `out` may
    // hold part of the value and must be dropped.
    switch (value.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            out = nullptr;
            return true;
        case QJsonValue::Bool:
            out = value.toBool();
            return true;
        case QJsonValue::Double: {
            // toInteger returns this marker when the number has a fraction or does not fit, so 2.0
            // becomes the integer 2 and 1.5 stays a double. A real value equal to the marker also
            // takes the double branch, which holds it exactly, as it is a power of two.
            constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
            const qint64 whole = value.toInteger(notWhole);
            if (whole != notWhole) {
                out = whole;
            } else {
                out = value.toDouble();
            }
            return true;
        }
        case QJsonValue::String:
            out = value.toString().toStdString();
            return true;
        case QJsonValue::Array: {
            if (depth + 1 > maxDepth) {
                return false;
            }
            // Set before the loop, because a fresh Json is null and an empty array would otherwise
            // come out as null.
            out = Json::array();
            for (const QJsonValue &element : value.toArray()) {
                Json converted;
                if (!toOrdered(element, depth + 1, maxDepth, converted)) {
                    return false;
                }
                out.push_back(std::move(converted));
            }
            return true;
        }
        case QJsonValue::Object: {
            if (depth + 1 > maxDepth) {
                return false;
            }
            out = Json::object();
            // One named copy for the whole loop: begin() and end() taken from two separate
            // toObject() results would belong to different objects.
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                Json converted;
                if (!toOrdered(it.value(), depth + 1, maxDepth, converted)) {
                    return false;
                }
                out[it.key().toStdString()] = std::move(converted);
            }
            return true;
        }
    }
    out = nullptr;
    return true;
}

// Skips the four blanks JSON allows. A result of 0 stands for empty or blank text.
char firstNonSpace(const QByteArray &text) {
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return c;
        }
    }
    return 0;
}

}  // namespace

int jsonTextDepth(std::string_view text, int stopAbove) {
    // Only brackets and strings are looked at, so this is a measure and not a check of syntax:
    // "[}" gives 1. Both bracket kinds count alike, and `[{"a":"]"}]` gives 2 because the bracket
    // in the string is skipped.
    int depth = 0;
    int deepest = 0;
    const char *c = text.data();
    const char *const end = c + text.size();
    while (c != end) {
        switch (*c) {
            case '"':
                // Skip the string: a backslash takes the next byte with it.
                for (++c; c != end && *c != '"'; ++c) {
                    // Without this, an escaped quote would end the string early and brackets after
                    // it would be counted. The test against `end` covers a backslash as the last
                    // byte.
                    if (*c == '\\' && c + 1 != end) {
                        ++c;
                    }
                }
                // The string never closed. Returning here matters, since the step at the bottom of
                // the loop would move past `end` and the loop condition would not catch it.
                if (c == end) {
                    return deepest;
                }
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    // One level too many settles the question, so the result is at most stopAbove
                    // + 1 when the bound is not negative, and the rest of the text is not read.
                    if (deepest > stopAbove) {
                        return deepest;
                    }
                }
                break;
            case ']':
            case '}':
                // Stray closers must not push the count below zero, or they would hide later
                // nesting: "]][[" is 2, not 0.
                if (depth > 0) {
                    --depth;
                }
                break;
            default:
                break;
        }
        ++c;
    }
    return deepest;
}

bool jsonTextWithin(std::string_view text, int maxDepth, std::optional<qsizetype> maxBytes) {
    // The size test needs no scan, so it goes first. A text of exactly maxBytes passes.
    if (maxBytes && qsizetype(text.size()) > *maxBytes) {
        return false;
    }
    return jsonTextDepth(text, maxDepth) <= maxDepth;
}

bool jsonWithin(const QJsonValue &value, int maxDepth) {
    if (!isContainer(value)) {
        return true;
    }
    // A list of waiting containers replaces recursion, so deep nesting costs heap memory and not
    // call stack. The outermost container has depth 1; scalars are never queued.
    std::vector<std::pair<QJsonValue, int>> pending{{value, 1}};
    while (!pending.empty()) {
        // Moved into locals before pop_back destroys the entry. The emplace_back calls below may
        // also reallocate the list.
        const auto [container, depth] = std::move(pending.back());
        pending.pop_back();
        if (depth > maxDepth) {
            return false;
        }
        if (container.isArray()) {
            for (const QJsonValue &element : container.toArray()) {
                if (isContainer(element)) {
                    pending.emplace_back(element, depth + 1);
                }
            }
        } else {
            const QJsonObject object = container.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                const QJsonValue element = it.value();
                if (isContainer(element)) {
                    pending.emplace_back(element, depth + 1);
                }
            }
        }
    }
    return true;
}

bool jsonWithin(const Json &value, int maxDepth) {
    if (!value.is_structured()) {
        return true;
    }
    // Holds pointers into `value`, so nothing is copied; they stay valid because the walk does not
    // change the tree.
    std::vector<std::pair<const Json *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        // The pair is copied out, since pop_back and later growth would invalidate a reference to
        // it.
        const auto [container, depth] = pending.back();
        pending.pop_back();
        if (depth > maxDepth) {
            return false;
        }
        for (const Json &element : *container) {
            if (element.is_structured()) {
                pending.emplace_back(&element, depth + 1);
            }
        }
    }
    return true;
}

// Starts at depth 0, as nothing surrounds the value yet. A value too deep gives none, not a
// shortened tree.
std::optional<QJsonValue> qtJsonWithin(const Json &value, int maxDepth) {
    QJsonValue out;
    if (!toQt(value, 0, maxDepth, out)) {
        return std::nullopt;
    }
    return out;
}

// Any partly built result is discarded on failure, so callers see the complete value or none.
std::optional<Json> orderedJsonWithin(const QJsonValue &value, int maxDepth) {
    Json out;
    if (!toOrdered(value, 0, maxDepth, out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<QJsonValue> parseServerJson(const QByteArray &text) {
    const std::string_view view(text.constData(), size_t(text.size()));
    // The first character picks the route, as Qt's document type is read here for arrays and
    // objects, while a bare scalar needs wrapping.
    const char first = firstNonSpace(text);
    if (first == 0) {
        return std::nullopt;
    }
    const bool container = first == '[' || first == '{';
    // A scalar is parsed inside an array of its own, which takes one level.
    if (jsonTextDepth(view, kQtParserDepth) <= (container ? kQtParserDepth : kQtParserDepth - 1)) {
        QJsonParseError error;
        if (container) {
            const QJsonDocument document = QJsonDocument::fromJson(text, &error);
            if (error.error != QJsonParseError::NoError) {
                return std::nullopt;
            }
            return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
        }
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
        // The wrapper could make a list out of bad input: "1,2" becomes "[1,2]", which parses.
        // Requiring exactly one element refuses it, while "5" becomes "[5]" and passes.
        if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
            return std::nullopt;
        }
        return document.array().first();
    }
    // Deeper than Qt's parser goes: nlohmann's parser keeps its own stack, and leaves out every
    // container that opens past the cut (its callback counts the containers around one from 0).
    constexpr int cut = kMaxJsonDepth + kEnvelopeDepth;
    // Returning false drops the container that is opening. One with `cut` - 1 containers around it
    // is itself at level `cut` and stays; the next one inside goes.
    const auto keep = [](int depth, Json::parse_event_t event, Json &) {
        return !((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                 depth >= cut);
    };
    // The last argument turns exceptions off, so malformed text yields a discarded value, tested
    // below.
    const Json parsed = Json::parse(view.begin(), view.end(), keep, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    // The bound equals the cut, so whatever the callback kept also fits the conversion, and its
    // recursion stays within `cut` levels.
    return qtJsonWithin(parsed, cut);
}

}  // namespace vantery
