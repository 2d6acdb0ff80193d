#pragma once

// A member's text as written: the type of every record field that holds what others wrote and the
// app draws (a file's, holiday's or initiative's name), so that it reaches a painter, a reader or
// a file's name only through the one helper (display_text.h).

#include <QtCore/QString>
#include <utility>

namespace vantery {

// A member's text (a name or a title from a row others write), kept as written. Nothing draws it
// but memberLine(): it does not turn into a QString by itself.
class MemberText {
public:
    MemberText() = default;
    explicit MemberText(QString written) : _written(std::move(written)) {}
    // As written: to compare, store and send, never to draw.
    const QString &written() const { return _written; }
    bool operator==(const MemberText &other) const = default;

private:
    QString _written;
};

}  // namespace vantery
