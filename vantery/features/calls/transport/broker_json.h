/*
 * Gives the records a small layer over QJsonObject. The scalar readers take a key and return a
 * typed value or throw, and the templates build on them: optEnum goes through optString, while
 * optObject and optList go through object before they call a record's own fromJson. For writing,
 * put and array do the reverse.
 */
#pragma once

// The readers and writers every broker record uses. A reader's failure is a BrokerFormatError
// whose message names the key ("Expected a string for \"sdp\".").

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace vantery::calls::broker {

class BrokerFormatError : public std::runtime_error {
public:
    // The base class gets the text as UTF-8 for what(), while _message keeps the QString so that
    // message() needs no conversion back.
    explicit BrokerFormatError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

namespace json {

[[noreturn]] void fail(const char *text, const QString &key);

QJsonObject object(const QJsonValue &value, const QString &key);
std::optional<QString> optString(const QJsonObject &o, const QString &key);
QString reqString(const QJsonObject &o, const QString &key);
std::optional<bool> optBool(const QJsonObject &o, const QString &key);
std::optional<int> optInt(const QJsonObject &o, const QString &key);
// The value whose name equals the string; a string naming none reads as absent.
template <class E>
std::optional<E> optEnum(const QJsonObject &o, const QString &key, std::optional<E> (*byName)(const QString &)) {
    // A value that is present but not a string still throws here; the lenient part is the name
    // lookup alone.
    const std::optional<QString> s = optString(o, key);
    return s ? byName(*s) : std::nullopt;
}
template <class T>
std::optional<T> optObject(const QJsonObject &o, const QString &key, T (*reader)(const QJsonObject &)) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return reader(object(v, key));
}
template <class T>
QList<T> optList(const QJsonObject &o, const QString &key, T (*reader)(const QJsonObject &)) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isArray()) fail("Expected an array for ", key);
    QList<T> out;
    // One element that is not an object fails the whole list, and the message carries the list's
    // key.
    for (const QJsonValue &e : v.toArray()) out.append(reader(object(e, key)));
    return out;
}

template <class T>
void put(QJsonObject &o, const QString &key, const std::optional<T> &value) {
    // An empty optional leaves the object as it was; a key that is already there is not removed.
    if (value) o.insert(key, *value);
}
template <class T, class F>
QJsonArray array(const QList<T> &items, F toJson) {
    QJsonArray a;
    for (const T &t : items) a.append(toJson(t));
    return a;
}

}  // namespace json

}  // namespace vantery::calls::broker
