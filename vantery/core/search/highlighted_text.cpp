/*
 * Walks marked text once, gathering characters until a marker ends the run, and stores each run
 * with the flag that held while it was gathered.
 */
#include "vantery/core/search/highlighted_text.h"

#include "vantery/core/search/search_query.h"

namespace vantery::search {

HighlightedText HighlightedText::parse(const QString &marked) {
    HighlightedText out;
    bool match = false;
    QString buffer;
    auto close = [&] {
        // Two markers in a row leave the buffer empty, so nothing is stored between them.
        if (!buffer.isEmpty()) out.segments.append(Segment{match, buffer});
        buffer.clear();
    };
    for (QChar c : marked) {
        if (c == kMatchStart) {
            close();
            match = true;
        } else if (c == kMatchEnd) {
            close();
            match = false;
        } else {
            buffer.append(c);
        }
    }
    // Text after the last marker still waits in the buffer here.
    close();
    return out;
}

QString HighlightedText::plain() const {
    QString out;
    for (const Segment &s : segments) out += s.text;
    return out;
}

bool HighlightedText::isEmpty() const { return plain().trimmed().isEmpty(); }

}  // namespace vantery::search
