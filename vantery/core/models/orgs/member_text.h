#pragma once

// A member's text as written: the type of every record field that holds what others wrote and the
// app draws (an item's or page's title, a file's, holiday's or initiative's name), so that it
// reaches a painter, a reader or a file's name only through the one helper (display_text.h).

#include <QtCore/QString>
#include <concepts>
#include <utility>

namespace vantery {

// A member's text (a name or a title from a row others write), kept as written. Nothing draws it
// but the helper: it does not turn into a QString by itself. Any text may become one (a record is
// filled from a row or a test), which leaves the helper's way the one way out.
class MemberText {
public:
    MemberText() = default;
    MemberText(QString written) : _written(std::move(written)) {}              // NOLINT(google-explicit-constructor)
    MemberText(const char *written) : _written(QString::fromUtf8(written)) {}  // NOLINT(google-explicit-constructor)
    // As written: to compare, sort, match, store and send, never to draw.
    const QString &written() const { return _written; }
    bool isEmpty() const { return _written.isEmpty(); }
    bool operator==(const MemberText &other) const = default;

private:
    QString _written;
};

// The helper's overloads for a member's text are templates of this, so that a plain QString still
// picks the QStringView overload (a QString becomes a MemberText only where one is asked for).
template <class T>
concept MemberTextType = std::same_as<T, MemberText>;

}  // namespace vantery
