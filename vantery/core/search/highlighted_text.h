#pragma once

// Marked text (U+E000 opens a match, U+E001 closes it), as the device and the server give
// snippets, read into runs of matched and plain text for display.

#include <QtCore/QList>
#include <QtCore/QString>

namespace vantery::search {

struct HighlightedText {
    struct Segment {
        bool match = false;
        QString text;  // never empty
        friend bool operator==(const Segment &, const Segment &) = default;
    };
    QList<Segment> segments;

    // Unbalanced or repeated markers only split runs; markers never reach a segment.
    static HighlightedText parse(const QString &marked);
    QString plain() const;
    // True when the plain text is empty or only white space.
    bool isEmpty() const;
    friend bool operator==(const HighlightedText &, const HighlightedText &) = default;
};

}  // namespace vantery::search
