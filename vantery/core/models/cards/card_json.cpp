/*
 * Compares, hashes and measures decoded JSON by walking the value tree recursively. Equality and
 * hashing are a pair: whatever jsonEquals treats as equal must feed the same input to jsonHash, so
 * a change to one usually needs a change to the other. Measuring adds up byte counts without
 * building the JSON text, except that numbers are formatted to learn their length.
 * compactJsonBytes and valueBytes call each other for nested objects, so the stack depth follows
 * the nesting of the input.
 */
#include "vantery/core/models/cards/card_json.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonArray>
#include <QtCore/QVariant>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vantery {

namespace {

bool isNone(const QJsonValue &value) { return value.isNull() || value.isUndefined(); }

// The result depends on the order of the arguments and of successive calls, which is what makes
// array hashes sensitive to position.
size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

// Bytes of a string literal: escapes as a JSON writer emits them, everything else as UTF-8.
qsizetype stringBytes(const QString &text) {
    const char16_t *c = QStringView(text).utf16();
    const char16_t *const end = c + text.size();
    // Starts at 2 for the enclosing quotation marks.
    qsizetype bytes = 2;
    for (; c != end; ++c) {
        if (*c >= 0x20 && *c < 0x80) {
            // DEL (0x7f) falls in this range and counts as one plain byte.
            bytes += (*c == u'"' || *c == u'\\') ? 2 : 1;
        } else if (*c < 0x20) {
            const bool shortEscape = *c == u'\b' || *c == u'\t' || *c == u'\n' || *c == u'\f' || *c == u'\r';
            bytes += shortEscape ? 2 : 6;  // \n or \u00XX
        } else if (*c < 0x800) {
            // Two UTF-8 bytes, as for é. The C1 controls from 0x80 also land here, since they are
            // not escaped.
            bytes += 2;
        } else if (QChar::isHighSurrogate(*c) && c + 1 != end && QChar::isLowSurrogate(c[1])) {
            bytes += 4;
            ++c;
        } else if (QChar::isSurrogate(*c)) {
            bytes += 3;  // a lone surrogate cannot be UTF-8: written as U+FFFD
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// The shortest text that reads back as the same double: digits in plain notation for decimal exponents from
// -6 to 20, else with an exponent; an integral value keeps a ".0".
std::string doubleText(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    if (value == 0) {
        return "0.0";
    }
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same value,
    // for example 1.5e+00 for 1.5.
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, done.ptr);
    const auto e = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    // For 150 the digits are "15" and the exponent is 2, so k is 2 and n is 3: one zero is padded
    // and the text is "150.0". For 0.000001 n is -5, giving "0.", five zeros and "1", eight bytes.
    // For 1e-7 n is -6, which falls through to the exponent form "1e-7".
    const int n = exponent + 1;  // position of the decimal point after the first digit
    const int k = int(digits.size());
    std::string out = negative ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits + std::string(size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(size_t(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += "." + digits.substr(1);
        }
        // A negative exponent brings its own minus sign from to_string; a positive one needs the
        // plus added, as in 1e+21.
        out += (n - 1 < 0 ? "e" : "e+") + std::to_string(n - 1);
    }
    return out;
}

qsizetype numberBytes(const QJsonValue &value) {
    const QVariant variant = value.toVariant();
    // A number held as an integer is counted without a fraction, so 12 takes two bytes; others go
    // through doubleText.
    if (variant.userType() == QMetaType::LongLong) {
        return qsizetype(std::to_string(variant.toLongLong()).size());
    }
    return qsizetype(doubleText(value.toDouble()).size());
}

qsizetype valueBytes(const QJsonValue &value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool() ? 4 : 5;
        case QJsonValue::Double:
            return numberBytes(value);
        case QJsonValue::String:
            return stringBytes(value.toString());
        case QJsonValue::Array: {
            const QJsonArray array = value.toArray();
            // Two brackets plus one comma between neighbours; the empty case is separate because
            // size() - 1 would be -1.
            qsizetype bytes = 2 + (array.isEmpty() ? 0 : array.size() - 1);
            for (const QJsonValue &element : array) {
                bytes += valueBytes(element);
            }
            return bytes;
        }
        case QJsonValue::Object:
            return compactJsonBytes(value.toObject());
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    // The length of "null", used for undefined too.
    return 4;
}

}  // namespace

bool jsonEquals(const QJsonValue &a, const QJsonValue &b) {
    // Settled before the type check, which would otherwise tell null and undefined apart.
    if (isNone(a) || isNone(b)) {
        return isNone(a) && isNone(b);
    }
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case QJsonValue::Double:
            // Both sides are compared as doubles, and jsonHash hashes the double too, so equal
            // numbers hash alike.
            return a.toDouble() == b.toDouble();
        case QJsonValue::Object: {
            const QJsonObject x = a.toObject();
            const QJsonObject y = b.toObject();
            if (x.size() != y.size()) {
                return false;
            }
            // With equal sizes and unique keys, finding each key of x in y is enough; no second
            // pass over y is needed. A key holding null still counts as a key, so {"a": null}
            // differs from {}.
            for (auto it = x.constBegin(); it != x.constEnd(); ++it) {
                const auto other = y.constFind(it.key());
                if (other == y.constEnd() || !jsonEquals(it.value(), other.value())) {
                    return false;
                }
            }
            return true;
        }
        case QJsonValue::Array: {
            const QJsonArray x = a.toArray();
            const QJsonArray y = b.toArray();
            if (x.size() != y.size()) {
                return false;
            }
            for (qsizetype i = 0; i < x.size(); ++i) {
                if (!jsonEquals(x.at(i), y.at(i))) {
                    return false;
                }
            }
            return true;
        }
        default:
            return a == b;
    }
}

size_t jsonHash(const QJsonValue &value, size_t seed) {
    switch (value.type()) {
        case QJsonValue::Object: {
            // Entries are summed so that the hash does not depend on their order.
            size_t sum = 0;
            const QJsonObject object = value.toObject();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                // The key is mixed with its value before summing; otherwise {"a": 1, "b": 2} and
                // {"a": 2, "b": 1} would give the same sum.
                sum += mix(qHash(it.key()), jsonHash(it.value()));
            }
            return mix(seed, mix(size_t(QJsonValue::Object), sum));
        }
        case QJsonValue::Array: {
            size_t hash = size_t(QJsonValue::Array);
            for (const QJsonValue &element : value.toArray()) {
                hash = mix(hash, jsonHash(element));
            }
            return mix(seed, hash);
        }
        case QJsonValue::Double: {
            const double number = value.toDouble();
            // Turns -0.0 into 0.0, because jsonEquals finds the two equal.
            return mix(seed, qHash(number == 0 ? 0.0 : number));
        }
        case QJsonValue::String:
            return mix(seed, qHash(value.toString()));
        case QJsonValue::Bool:
            return mix(seed, value.toBool() ? 1231 : 1237);
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    return mix(seed, 0);
}

qsizetype compactJsonBytes(const QJsonObject &object) {
    // For {"a":"b"} this is 2 for the braces and no comma; the loop adds 3 for the key, 1 for the
    // colon and 3 for the value, 9 in total.
    qsizetype bytes = 2 + (object.isEmpty() ? 0 : object.size() - 1);
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        bytes += stringBytes(it.key()) + 1 + valueBytes(it.value());
    }
    return bytes;
}

}  // namespace vantery
