/*
 * Draws search results and the small status widgets around them, and looks up the keys of work
 * items for the rows. Data enters as SearchRow lists through setRows, which measures the rows into
 * _tops; painting, hit testing, scrolling and the screen reader parts then read _rows and _tops by
 * the same index. Presses by mouse or reader end in a row's open callback, which may itself bring
 * in new rows. PageSearchList turns page hits and a stage into such rows, while SearchItemKeys
 * answers from memory at once and signals when a batched database read has brought more keys.
 */
#include "vantery/features/search/presentation/search_widgets.h"

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/search/search_query.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <tuple>

#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// An app's hit is named by the app even when a senderId is present as well. An app that is not in
// the directory, or whose name is only spaces, gets the generic app name, still wrapped in the
// same "app" wording. A member who is not in `members` goes to shownText as an empty name, with
// "?" beside it.
ShownText searchSenderName(const AppLocalizations &t, const MessageSearchHit &hit,
                           const QHash<QString, MemberProfile> &members, const AppDirectory &apps) {
    if (hit.appId) {
        const auto app = apps.apps.constFind(*hit.appId);
        const QString name = app != apps.apps.constEnd() && !app->name.trimmed().isEmpty() ? app->name : t.appsSomeApp();
        return ShownText::appWords(t.messagesReactionAppName(appLabel(name)));
    }
    const auto member = hit.senderId ? members.constFind(*hit.senderId) : members.constEnd();
    return shownText(member != members.constEnd() ? member->displayName : QString(), u"?", kLongestShownColumns);
}

// The prefix keeps object names apart when several screens use the bar: "x" gives "x-back",
// "x-field" and "x-clear". The widgets belong to `parent` through the bar, and the returned struct
// only points at them. No signal is connected here, so the caller wires the field and the clear
// button.
SearchFieldBar makeSearchFieldBar(QWidget *parent, const QString &prefix, const AppLocalizations &t) {
    SearchFieldBar out;
    out.bar = new QWidget(parent);
    auto *row = new QHBoxLayout(out.bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    const auto button = [&](const QString &key, const QString &glyph, const QString &label) {
        auto *b = new QToolButton(out.bar);
        b->setObjectName(prefix + key);
        b->setText(glyph);
        b->setAutoRaise(true);
        b->setToolTip(label);
        b->setAccessibleName(label);
        return b;
    };
    // The back button starts without a label, since makeBack is handed the translated one on the
    // next line.
    out.back = button(QStringLiteral("-back"), QStringLiteral("←"), QString());
    makeBack(out.back, t.commonBack());
    row->addWidget(out.back);
    out.field = new QLineEdit(out.bar);
    fieldNeedNotKeep(out.field, "a search box: what it looks for is typed again, nothing written is lost");
    out.field->setObjectName(prefix + QStringLiteral("-field"));
    out.field->setFrame(false);
    row->addWidget(out.field, 1);
    out.clear = button(QStringLiteral("-clear"), QStringLiteral("✕"), t.searchClear());
    row->addWidget(out.clear);
    return out;
}

// Adds the strip first and the note under it. The note starts hidden, so it takes no room in the
// column until someone shows it; the strip keeps its own height even when idle.
std::pair<SearchProgress *, SearchDeviceNote *> addSearchStatus(QVBoxLayout *column, QWidget *parent) {
    auto *progress = new SearchProgress(parent);
    column->addWidget(progress);
    auto *note = new SearchDeviceNote(parent);
    note->setFixedHeight(36);
    note->hide();
    column->addWidget(note);
    return {progress, note};
}

namespace {

// Sizes are in points, so heightOf and paintEvent must ask for the same sizes or the measured rows
// will not fit what is drawn.
QFont widgetFont(const QFont &base, int points, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPointSize(points);
    f.setWeight(weight);
    return f;
}

// The margin at both sides of each row and of the device note.
constexpr int kPad = 16;

// Draws `spans` on at most `lines` lines from `top`, eliding the last; returns the height used.
int drawSpans(QPainter &p, const HighlightSpans &spans, const QFont &font, QRect box, int lines, bool rtl) {
    QTextLayout layout(spans.text, font);
    QTextOption option(rtl ? Qt::AlignRight : Qt::AlignLeft);
    option.setWrapMode(lines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFormats(spans.formats);
    layout.beginLayout();
    qreal y = 0;
    int made = 0;
    int lastStart = 0;
    while (made < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y));
        lastStart = line.textStart();
        y += line.height();
        ++made;
    }
    // Asks for one line more than allowed: it is valid only when text is left over, so this tells
    // a text that just fits from one that must be elided. It has to come before endLayout, as
    // lines can be created only while the layout is open.
    const bool cut = layout.createLine().isValid();
    layout.endLayout();
    if (!cut) {
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
        layout.draw(&p, box.topLeft());
        p.restore();
        return int(y);
    }
    // Everything but the last line as laid out; the last line elided.
    p.save();
    // The clip ends where the last allowed line begins, so the uncut form of that line does not
    // show under the elided one. With one allowed line the clip has no height, and the elided text
    // below is all that appears.
    p.setClipRect(QRect(box.left(), box.top(), box.width(), int(layout.lineAt(made - 1).y())), Qt::IntersectClip);
    layout.draw(&p, box.topLeft());
    p.restore();
    const QFontMetrics m(font);
    // Takes everything from the start of the last line to the end of the text, so the ellipsis
    // stands for all that is missing. This part is drawn as a plain string in the painter's pen,
    // without the spans' bold and background.
    const QString rest = m.elidedText(spans.text.mid(lastStart), Qt::ElideRight, box.width());
    p.setFont(font);
    p.drawText(QRect(box.left(), box.top() + int(layout.lineAt(made - 1).y()), box.width(), m.height()),
               (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, rest);
    return int(y);
}

}  // namespace

// The marked form is used only when at least one of its segments is a match. Marked text without a
// match falls through, and the plain title is then highlighted here from the query's own terms.
search::HighlightedText hitTitle(const std::optional<QString> &marked, const QString &title, const QString &query) {
    if (marked) {
        search::HighlightedText text = search::HighlightedText::parse(*marked);
        for (const auto &segment : text.segments) {
            if (segment.match) return text;
        }
    }
    return search::HighlightedText::parse(search::SearchQuery::parse(query).highlight(title));
}

HighlightSpans highlightSpans(const Theme &theme, const search::HighlightedText &text) {
    HighlightSpans out;
    // What others wrote reads as typed and stays on its lines: in one isolate, without direction
    // controls of its own or stacks of marks.
    // The pieces go inside the isolate's ends, each cleaned on its own so the spans hold.
    out.text = isolatedName(QString());
    // Index of the isolate's closing character, where the joined pieces go in. Span starts count
    // from here, because that is where the inserted text will begin. With a one-character opening,
    // close is 1; the pieces "re" and a matching "port" give a span at 1 + 2 = 3, 4 long.
    const qsizetype close = out.text.size() - 1;
    QString inside;
    for (const auto &segment : text.segments) {
        const QString piece = singleLineText(segment.text);
        if (segment.match) {
            QTextCharFormat f;
            f.setFontWeight(QFont::Bold);
            f.setForeground(QColor(theme.color(ColorRole::onPrimaryContainer)));
            f.setBackground(QColor(theme.color(ColorRole::primaryContainer)));
            // Uses the size of the cleaned piece, not of the segment, since cleaning may change
            // the length and later spans would then slip.
            out.formats.append({int(close + inside.size()), int(piece.size()), f});
        }
        inside += piece;
    }
    out.text.insert(close, inside);
    return out;
}

// The outer widget holds the 2 pixels whether or not the bar inside is shown, so results below do
// not jump when a search starts or ends. The range 0 to 0 makes Qt show a busy bar without a
// percentage.
SearchProgress::SearchProgress(QWidget *parent) : QWidget(parent) {
    setFixedHeight(2);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("search-progress"));
    _bar->setRange(0, 0);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(2);
    _bar->hide();
    column->addWidget(_bar);
}

void SearchProgress::setActive(bool active) { _bar->setVisible(active); }
// Asks for the hidden flag and not isVisible, which would be false as long as a parent is not on
// screen, even with the strip switched on.
bool SearchProgress::active() const { return !_bar->isHidden(); }

SearchDeviceNote::SearchDeviceNote(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("search-device-note"));
    setMinimumHeight(36);
    // Fills in the text at once, so the note has words to paint and to read out before anyone sets
    // a time.
    setSince(std::nullopt);
}

// Keeps the time as well as the finished text, because the text depends on the language and must
// be built again from the time. Without a time the note falls back to the general "on this device"
// wording.
void SearchDeviceNote::setSince(std::optional<QDateTime> since) {
    _since = std::move(since);
    const AppFormats formats = AppFormats::of(this);
    _text = _since ? formats.l10n().localDataSearchingSince(formats.date(_since->toLocalTime()))
                   : formats.l10n().searchOnThisDevice();
    setAccessibleName(_text);
    update();
}

void SearchDeviceNote::changeEvent(QEvent *event) {
    // The sentence and its date are stored ready-made, so a new language or locale needs them
    // formatted again; a repaint alone would show the old words.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) setSince(_since);
    QWidget::changeEvent(event);
}

void SearchDeviceNote::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto theme = AppTheme::resolve(this);
    p.fillRect(rect(), QColor(theme->color(ColorRole::secondaryContainer)));
    const QColor ink(theme->color(ColorRole::onSecondaryContainer));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // A cloud with a stroke through it: the server was not reached.
    const QRect icon = rtl ? QRect(width() - kPad - 18, (height() - 18) / 2, 18, 18)
                           : QRect(kPad, (height() - 18) / 2, 18, 18);
    QPen pen(ink, 1.6);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath cloud;
    cloud.addEllipse(QRectF(icon.left() + 1, icon.top() + 7, 8, 8));
    cloud.addEllipse(QRectF(icon.left() + 5, icon.top() + 3, 10, 10));
    cloud.addEllipse(QRectF(icon.left() + 10, icon.top() + 7, 7, 7));
    // Merges the three overlapping circles into one outline; without this the arcs inside the
    // cloud would be stroked too.
    p.drawPath(cloud.simplified());
    p.drawLine(QPointF(icon.left() + 1, icon.top() + 1), QPointF(icon.right() - 1, icon.bottom() - 1));
    p.setFont(widgetFont(font(), 9));
    // QRect::right() is the last pixel inside, so 9 here leaves the same gap of 8 as the mirrored
    // case. The icon starts at 16 and is 18 wide: right() is 33 and the text starts at 42, 8 past
    // the icon's edge at 34.
    const int textLeft = rtl ? kPad : icon.right() + 9;
    const int textRight = rtl ? icon.left() - 8 : width() - kPad;
    // A very narrow note would give a negative width, so it stops at zero.
    const QRect box(textLeft, 0, std::max(0, textRight - textLeft), height());
    p.drawText(box, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(_text, Qt::ElideRight, box.width()));
}

namespace {

// A reader meets the rows on screen: the section headings, each hit read as it is painted and
// opened by its press as by a click, and the "no match" text.
void registerResultsForReaders() {
    // Part numbers count the rows on screen, not all rows: part 0 is the topmost visible one,
    // whatever its place in rows(). Each callback looks the row up afresh, because scrolling or
    // new rows can change what a number means between two calls. A number past the end gives no
    // row, and the callbacks then answer with an empty name, an empty rectangle or no press.
    const auto view = [](const QWidget &w) -> const SearchResultsView & {
        return static_cast<const SearchResultsView &>(w);
    };
    const auto row = [view](const QWidget &w, int i) -> const SearchRow * {
        const QList<int> shown = view(w).shownRows();
        return i < shown.size() ? &view(w).rows()[shown[i]] : nullptr;
    };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [view](const QWidget &w) { return int(view(w).shownRows().size()); };
    parts.name = [row](const QWidget &w, int i) {
        const SearchRow *r = row(w, i);
        if (!r) return QString();
        QStringList said;
        // Joins what the row has in a fixed order and leaves out empty parts, so a row with only a
        // title is read without stray commas.
        for (const QString &part : {r->keyText, r->title, r->heading.plain(), r->place, r->snippet.plain(), r->time})
            if (!part.isEmpty()) said << part;
        return said.join(QStringLiteral(", "));
    };
    parts.rect = [view, row](const QWidget &w, int i) {
        const SearchRow *r = row(w, i);
        const QRect at = r ? view(w).rectOfKey(r->key) : QRect();
        // rectOfKey answers in viewport coordinates, while the parts are placed in the widget's
        // own, so the corner is mapped.
        return QRect(view(w).viewport()->mapTo(&w, at.topLeft()), at.size());
    };
    parts.partRole = [row](const QWidget &w, int i) {
        const SearchRow *r = row(w, i);
        if (!r || r->kind == SearchRow::Kind::empty) return QAccessible::StaticText;
        if (r->kind == SearchRow::Kind::header) return QAccessible::Heading;
        if (r->kind == SearchRow::Kind::action) return QAccessible::Button;
        return QAccessible::ListItem;
    };
    parts.pressable = [row](const QWidget &w, int i) {
        const SearchRow *r = row(w, i);
        return r && bool(r->open);
    };
    parts.press = [row](QWidget &w, int i) {
        // Goes through the key so that a press takes the same path as any other activation,
        // including its care for rows replaced meanwhile.
        if (const SearchRow *r = row(w, i)) static_cast<SearchResultsView &>(w).activate(r->key);
    };
    registerPaintedParts("vantery::SearchResultsView", std::move(parts));
}

}  // namespace

// Indexes of the rows with at least one pixel in the viewport, top to bottom. A row that only
// touches the edge is left out: with a scroll of 36, a header at 0 that is 36 high ends exactly at
// 0 and is not counted.
QList<int> SearchResultsView::shownRows() const {
    QList<int> out;
    const int scroll = verticalScrollBar()->value();
    for (qsizetype i = 0; i < _rows.size() && i < _tops.size(); ++i) {
        const int top = _tops.at(i) - scroll;
        if (top + heightOf(_rows.at(i)) > 0 && top < viewport()->height()) out << int(i);
    }
    return out;
}

SearchResultsView::SearchResultsView(QWidget *parent) : QAbstractScrollArea(parent) {
    // A static initialiser, so the parts are registered once per process, when the first view is
    // made, and not again for later views.
    static const bool readable = [] {
        registerResultsForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    setObjectName(QStringLiteral("search-results"));
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and the hover highlight
    // would not follow the pointer.
    viewport()->setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void SearchResultsView::setRows(QList<SearchRow> rows) {
    _rows = std::move(rows);
    // The hover is an index into the old rows and could point at another row or past the end, so
    // it is dropped until the mouse moves again.
    _hover = -1;
    // Must follow the new rows directly, since lookups index _tops by row. The scroll position is
    // not reset, only held within the new range.
    relayout();
    viewport()->update();
}

// These sums mirror the steps paintEvent takes down each kind of row. A change of padding, font
// size or line count in one place must be made in the other, or text is clipped and clicks land on
// the wrong row.
int SearchResultsView::heightOf(const SearchRow &row) const {
    const QFontMetrics small(widgetFont(font(), 9));
    const QFontMetrics body(widgetFont(font(), 10));
    switch (row.kind) {
    case SearchRow::Kind::header: return 36;
    case SearchRow::Kind::empty: return 40;
    case SearchRow::Kind::action: return 48;
    case SearchRow::Kind::message: {
        // The number of snippet lines is estimated from the length of the text, not from its
        // wrapping, so a height does not depend on the width: 70 characters give 1 line, 71 give
        // 2, 140 still 2 and 141 give 3. paintEvent repeats the same test.
        const int lines = row.snippet.plain().size() > 70 ? (row.snippet.plain().size() > 140 ? 3 : 2) : 1;
        return 12 + body.height() + (row.place.isEmpty() ? 0 : small.height() + 2) + lines * body.height() + 12;
    }
    case SearchRow::Kind::page:
    case SearchRow::Kind::work: return 12 + body.height() + 4 + small.height() + 12;
    }
    return 40;
}

// Gives _tops one entry per row, then sets the scroll range. A header, an empty row and an action
// are 36, 40 and 48 high: their tops are 0, 36 and 76, and _total is 124 + 24 = 148. In a viewport
// 100 high the bar then runs from 0 to 48. The extra 24 is free space under the last row.
void SearchResultsView::relayout() {
    _tops.clear();
    int y = 0;
    for (const SearchRow &row : _rows) {
        _tops.append(y);
        y += heightOf(row);
    }
    _total = y + 24;
    verticalScrollBar()->setRange(0, std::max(0, _total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(24);
}

void SearchResultsView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    // Row heights do not change with the size, but the scroll range and page step depend on the
    // viewport's height.
    relayout();
}

// The rectangle is in viewport coordinates and may lie off screen when the row is scrolled away.
// The first row with the key wins, so keys should be unique in a list; an unknown key gives a null
// rectangle.
QRect SearchResultsView::rectOfKey(const QString &key) const {
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i).key == key) {
            return QRect(0, _tops.at(i) - verticalScrollBar()->value(), viewport()->width(), heightOf(_rows.at(i)));
        }
    }
    return {};
}

// Takes a viewport point and adds the scroll to compare it with _tops. The top edge belongs to a
// row and the bottom edge to the next one, so a point never hits two rows. The space under the
// last row gives -1.
int SearchResultsView::rowAt(QPoint point) const {
    const int y = point.y() + verticalScrollBar()->value();
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        if (y >= _tops.at(i) && y < _tops.at(i) + heightOf(_rows.at(i))) return int(i);
    }
    return -1;
}

// Returns false when no row has the key or when the row has nothing to open, as with headings.
bool SearchResultsView::activate(const QString &key) {
    for (const SearchRow &row : _rows) {
        if (row.key == key && row.open) {
            // The copy keeps the callback alive if it calls setRows, which would destroy the row
            // holding it. For the same reason the loop is left straight after the call and `row`
            // is not touched again.
            const auto open = row.open;
            open();
            return true;
        }
    }
    return false;
}

void SearchResultsView::mouseMoveEvent(QMouseEvent *event) {
    const int at = rowAt(event->position().toPoint());
    // Rows without an open callback count as no hover, so headings and the "no match" text get
    // neither highlight nor hand cursor. The repaint happens only when the hovered row changes,
    // not on each move.
    const int next = at >= 0 && _rows.at(at).open ? at : -1;
    if (next != _hover) {
        _hover = next;
        viewport()->setCursor(next >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
}

void SearchResultsView::leaveEvent(QEvent *event) {
    _hover = -1;
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

void SearchResultsView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const int at = rowAt(event->position().toPoint());
    if (at < 0 || !_rows.at(at).open) return;
    const auto open = _rows.at(at).open;  // may replace the rows
    open();
}

void SearchResultsView::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const auto theme = AppTheme::resolve(this);
    const AppFormats formats = AppFormats::of(this);
    const QString onDevice = formats.l10n().searchOnThisDevice();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = viewport()->width();
    const int scroll = verticalScrollBar()->value();
    p.fillRect(viewport()->rect(), QColor(theme->color(ColorRole::surface)));
    const QColor subdued(theme->color(ColorRole::onSurfaceVariant));
    const QColor ink(theme->color(ColorRole::onSurface));
    const QFont small = widgetFont(font(), 9);
    const QFont body = widgetFont(font(), 10);
    const QFont strong = widgetFont(font(), 10, QFont::DemiBold);
    const QFontMetrics sm(small);
    const QFontMetrics bm(body);
    const auto align = [&](Qt::Alignment a) { return (rtl ? Qt::AlignRight : Qt::AlignLeft) | a; };
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        const SearchRow &row = _rows.at(i);
        const int top = _tops.at(i) - scroll;
        const int h = heightOf(row);
        // Rows outside the viewport are skipped before any text is laid out, which keeps painting
        // cheap for long lists.
        if (top > viewport()->height() || top + h < 0) continue;
        const QRect r(0, top, w, h);
        // Each row's text stays in its row.
        p.setClipRect(r);
        if (int(i) == _hover) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(theme->color(ColorRole::surfaceContainerHighest)));
            p.drawRoundedRect(QRectF(r).adjusted(6, 1, -6, -1), 8, 8);
        }
        if (row.kind == SearchRow::Kind::header) {
            p.setFont(widgetFont(font(), 10, QFont::DemiBold));
            p.setPen(subdued);
            int right = w - kPad;
            if (row.sectionOnDevice) {
                p.save();
                p.setFont(widgetFont(font(), 8));
                const int lw = QFontMetrics(p.font()).horizontalAdvance(onDevice);
                p.drawText(rtl ? QRect(kPad, top, lw, h) : QRect(w - kPad - lw, top + 4, lw, h - 4),
                           Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), onDevice);
                p.restore();
                // The title gives up the label's width and a gap of 12. In a view 400 wide with a
                // label of 80, right goes from 384 to 292 and the title is 276 wide, starting at
                // 16, or at 108 when mirrored. The restore above brings back the heading's font
                // for the title.
                right -= lw + 12;
            }
            const QRect title = rtl ? QRect(w - right, top + 4, right - kPad, h - 4) : QRect(kPad, top + 4, right - kPad, h - 4);
            p.drawText(title, align(Qt::AlignVCenter),
                       QFontMetrics(p.font()).elidedText(isolatedName(row.title), Qt::ElideRight, title.width()));
            continue;
        }
        if (row.kind == SearchRow::Kind::action) {
            p.setPen(QColor(theme->color(ColorRole::outlineVariant)));
            p.drawLine(kPad, top, w - kPad, top);
            const QRect icon = rtl ? QRect(w - kPad - 20, top + (h - 20) / 2, 20, 20) : QRect(kPad, top + (h - 20) / 2, 20, 20);
            // Two speech bubbles: the messages.
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(subdued, 1.4));
            p.drawRoundedRect(QRectF(icon.left() + 1, icon.top() + 2, 12, 9), 3, 3);
            p.drawRoundedRect(QRectF(icon.left() + 6, icon.top() + 8, 12, 9), 3, 3);
            p.setFont(body);
            p.setPen(ink);
            const QRect text = rtl ? QRect(kPad, top, icon.left() - 12 - kPad, h) : QRect(icon.right() + 12, top, w - kPad - icon.right() - 12, h);
            p.drawText(text, align(Qt::AlignVCenter), bm.elidedText(isolatedName(row.title), Qt::ElideRight, text.width()));
            continue;
        }
        if (row.kind == SearchRow::Kind::empty) {
            p.setFont(body);
            p.setPen(subdued);
            p.drawText(r.adjusted(kPad, 0, -kPad, 0), align(Qt::AlignVCenter), bm.elidedText(isolatedName(row.title), Qt::ElideRight, w - 2 * kPad));
            continue;
        }
        // Leading slot.
        const int lead = 28;
        const QRect leadBox = rtl ? QRect(w - kPad - lead, top + 10, lead, lead) : QRect(kPad, top + 10, lead, lead);
        p.setPen(Qt::NoPen);
        if (row.dot) {
            // A work item: its status dot, 8 across, in the slot.
            p.setBrush(QColor(*row.dot));
            p.drawEllipse(QRectF(leadBox.center().x() - 3.5, leadBox.center().y() - 3.5, 8, 8));
        } else {
            p.setBrush(QColor(theme->color(row.kind == SearchRow::Kind::message ? ColorRole::secondaryContainer
                                                                              : ColorRole::surfaceContainerHigh)));
            p.drawEllipse(leadBox);
            p.setPen(QColor(theme->color(row.kind == SearchRow::Kind::message ? ColorRole::onSecondaryContainer
                                                                            : ColorRole::onSurfaceVariant)));
            // Leading text longer than two characters gets a smaller font to fit the 28-pixel
            // circle.
            p.setFont(widgetFont(font(), row.leading.size() > 2 ? 7 : 10, QFont::DemiBold));
            p.drawText(leadBox, Qt::AlignCenter, row.leading);
        }
        // Trailing markers: the time, the pending clock, "On this device".
        const bool deviceMark = row.fromDevice && !row.sectionOnDevice;
        int markersWidth = 0;
        QStringList marks;
        if (!row.time.isEmpty()) marks << row.time;
        if (deviceMark) marks << onDevice;
        // The markers are stacked in one column, as wide as the widest of them: a time of 40 and a
        // label of 90 give 90, a clock alone gives 16. With no markers the width stays 0 and the
        // text runs to the margin.
        for (const QString &m : marks) markersWidth = std::max(markersWidth, sm.horizontalAdvance(m));
        if (row.pending) markersWidth = std::max(markersWidth, 16);
        const int markersLeft = rtl ? kPad : w - kPad - markersWidth;
        int my = top + 12;
        p.setFont(small);
        p.setPen(subdued);
        if (!row.time.isEmpty()) {
            p.drawText(QRect(markersLeft, my, markersWidth, sm.height()), Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), row.time);
            my += sm.height() + 2;
        }
        if (row.pending) {
            // A small clock: pending changes not yet sent.
            const QRectF c(rtl ? markersLeft : markersLeft + markersWidth - 14, my + 1, 12, 12);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(subdued, 1.3));
            p.drawEllipse(c);
            p.drawLine(c.center(), c.center() + QPointF(0, -4));
            p.drawLine(c.center(), c.center() + QPointF(3, 0));
            my += 16;
        }
        if (deviceMark) {
            p.setFont(widgetFont(font(), 8));
            p.drawText(QRect(markersLeft, my, markersWidth, sm.height()), Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), onDevice);
        }
        // The gap of 12 beside the markers is left only when there are markers. Left to right in a
        // view 400 wide with markers of 60: the circle's right() is 43, so the text runs from 55
        // to 400 - 16 - 60 - 12 = 312, which makes tw 257.
        const int textLeft = rtl ? kPad + markersWidth + (markersWidth ? 12 : 0) : leadBox.right() + 12;
        const int textRight = rtl ? leadBox.left() - 12 : w - kPad - markersWidth - (markersWidth ? 12 : 0);
        // At least 10, so a very narrow view does not hand a negative width to eliding and layout.
        const int tw = std::max(10, textRight - textLeft);
        int y = top + 12;
        if (row.kind == SearchRow::Kind::message) {
            p.setFont(strong);
            p.setPen(ink);
            p.drawText(QRect(textLeft, y, tw, bm.height()), align(Qt::AlignVCenter), QFontMetrics(strong).elidedText(isolatedName(row.title), Qt::ElideRight, tw));
            y += bm.height();
            if (!row.place.isEmpty()) {
                p.setFont(small);
                p.setPen(subdued);
                p.drawText(QRect(textLeft, y + 1, tw, sm.height()), align(Qt::AlignVCenter), sm.elidedText(isolatedName(row.place), Qt::ElideRight, tw));
                y += sm.height() + 2;
            }
            p.setPen(ink);
            // Must give the same count as in heightOf, which reserved the row's height from it.
            const int lines = row.snippet.plain().size() > 70 ? (row.snippet.plain().size() > 140 ? 3 : 2) : 1;
            drawSpans(p, highlightSpans(*theme, row.snippet), body, QRect(textLeft, y, tw, lines * bm.height()), lines, rtl);
            continue;
        }
        // Page and work rows: a highlighted title, then the place or status and the snippet.
        int headingLeft = textLeft;
        int headingWidth = tw;
        if (!row.keyText.isEmpty()) {
            // The key, left to right whatever the language, then 8 before the title.
            const QFont keyFont = widgetFont(font(), 10, QFont::DemiBold);
            const QFontMetrics km(keyFont);
            // A long key may take at most half of the text width and is elided beyond that, so the
            // title keeps room. With tw 200 and a key of 50, the title gets 200 - 50 - 8 = 142 and
            // starts 58 further in; mirrored, the key sits at the right end and the title's left
            // stays put.
            const int kw = std::min(km.horizontalAdvance(row.keyText), tw / 2);
            const QRect keyBox = rtl ? QRect(textLeft + tw - kw, y, kw, bm.height()) : QRect(textLeft, y, kw, bm.height());
            p.setFont(keyFont);
            p.setPen(subdued);
            p.save();
            p.setLayoutDirection(Qt::LeftToRight);
            p.drawText(keyBox, Qt::AlignLeft | Qt::AlignVCenter, km.elidedText(row.keyText, Qt::ElideRight, kw));
            p.restore();
            headingWidth = std::max(10, tw - kw - 8);
            if (!rtl) headingLeft = textLeft + kw + 8;
        }
        // The pen colours the unmatched text in drawSpans; matches bring their own colour from the
        // spans, so they stand out in muted rows too.
        p.setPen(row.muted ? subdued : ink);
        HighlightSpans title = highlightSpans(*theme, row.heading);
        drawSpans(p, title, body, QRect(headingLeft, y, headingWidth, bm.height()), 1, rtl);
        y += bm.height() + 4;
        search::HighlightedText sub;
        if (!row.place.isEmpty()) sub.segments.append({false, row.place});
        if (!row.snippet.isEmpty()) {
            // The separator appears only between a place and a snippet, not before a lone snippet
            // or after a lone place. It is added as an unmatched segment, so it stays plain.
            if (!sub.segments.isEmpty()) sub.segments.append({false, QStringLiteral(" · ")});
            sub.segments += row.snippet.segments;
        }
        p.setPen(subdued);
        drawSpans(p, highlightSpans(*theme, sub), small, QRect(textLeft, y, tw, sm.height()), 1, rtl);
    }
}

PageSearchList::PageSearchList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page-search-list"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Both must exist before showPrompt runs at the end of the constructor, as it switches them
    // off; the same holds for the prompt and the results.
    std::tie(_progress, _note) = addSearchStatus(column, this);
    _prompt = new QLabel(this);
    _prompt->setObjectName(QStringLiteral("page-search-prompt"));
    _prompt->setTextFormat(Qt::PlainText);
    _prompt->setAlignment(Qt::AlignCenter);
    _prompt->setWordWrap(true);
    _prompt->setContentsMargins(24, 24, 24, 24);
    setColorRole(_prompt, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(_prompt, 1);
    _results = new SearchResultsView(this);
    _results->setObjectName(QStringLiteral("page-search-results"));
    _results->setAccessibleName(AppLocalizations::of(parent ? parent : this).searchGroupPages());
    // The prompt and the results both take the stretch, but one of them is hidden at a time, so
    // the other fills the space.
    column->addWidget(_results, 1);
    showPrompt();
}

bool PageSearchList::prompting() const { return !_prompt->isHidden(); }

// Also empties the rows, so hits of an earlier query do not linger in the hidden list or flash up
// when it is shown again.
void PageSearchList::showPrompt() {
    _prompt->setText(AppFormats::of(this).l10n().pagesSearchPrompt());
    _prompt->show();
    _results->hide();
    _results->setRows({});
    _progress->setActive(false);
    _note->hide();
}

// The stage decides what surrounds the hits. `device` runs the strip and marks the rows as the
// device's, `deviceOnly` shows the note with `since` and marks them too, and `done` shows the hits
// alone. The whole list is rebuilt on each call, so a later stage replaces the rows of the one
// before.
void PageSearchList::showResults(const QString &query, Stage stage, const QList<Hit> &hits,
                                 std::optional<QDateTime> since) {
    const AppLocalizations &t = AppFormats::of(this).l10n();
    _prompt->hide();
    _results->show();
    _progress->setActive(stage == Stage::device);
    _note->setVisible(stage == Stage::deviceOnly);
    _note->setSince(since);
    const bool onDevice = stage != Stage::done;
    QList<SearchRow> rows;
    // The rows' callbacks hold this guarded pointer, so one that runs after the list is gone does
    // nothing. They read onOpenPage and onSearchMessages when pressed, so a handler set after this
    // call still takes effect.
    QPointer<PageSearchList> self(this);
    if (onDevice) {
        // A heading without a title: all it shows is the "on this device" label.
        SearchRow mark;
        mark.kind = SearchRow::Kind::header;
        mark.key = QStringLiteral("page-search-on-device");
        mark.sectionOnDevice = true;
        rows.append(mark);
    }
    // While the strip is still running, an empty list says nothing yet; "no results" appears only
    // once the stage is `done` or `deviceOnly`.
    if (hits.isEmpty() && stage != Stage::device) {
        rows.append({SearchRow::Kind::empty, QStringLiteral("page-search-none"), t.pagesSearchNoResults(query)});
    }
    for (const Hit &hit : hits) {
        SearchRow row;
        row.kind = SearchRow::Kind::page;
        row.key = QStringLiteral("search-hit-") + hit.id;
        row.leading = QStringLiteral("▤");
        row.heading = hit.title;
        row.place = QStringLiteral("# ") + isolatedName(hit.channelName);
        // A snippet of spaces counts as none: no separator after the channel.
        if (!hit.snippet.plain().trimmed().isEmpty()) row.snippet = hit.snippet;
        // The heading already carries the label, so the row must not repeat it.
        row.sectionOnDevice = onDevice;
        const QString id = hit.id;
        row.open = [self, id] {
            if (self && self->onOpenPage) self->onOpenPage(id);
        };
        rows.append(row);
    }
    // Added whatever was found, so there is a way on to the messages even with no hits. Two hits
    // in stage `device` make four rows: the heading, the two pages and this one.
    SearchRow messages;
    messages.kind = SearchRow::Kind::action;
    messages.key = QStringLiteral("search-messages-for");
    messages.title = t.searchMessagesFor(query);
    messages.open = [self, query] {
        if (self && self->onSearchMessages) self->onSearchMessages(query);
    };
    rows.append(messages);
    _results->setRows(std::move(rows));
}

// Keys belong to one database, so a different one drops all answers and questions, and each item
// can be asked for again. Setting the same database again keeps what is known.
void SearchItemKeys::setDatabase(std::shared_ptr<local_db::OrgDatabase> db) {
    if (db == _db) return;
    _db = std::move(db);
    _keys.clear();
    _asked.clear();
    _pending.clear();
}

// An empty answer means either "not known yet" or "looked up and has no key"; callers show their
// fallback and ask again after changed(). Each id is read at most once per database. Without a
// database nothing is noted as asked, so the same id can still be looked up once there is one.
std::optional<QString> SearchItemKeys::keyOf(const QString &itemId) {
    if (const auto known = _keys.constFind(itemId); known != _keys.constEnd()) return *known;
    if (!_db || _asked.contains(itemId)) return std::nullopt;
    _asked.insert(itemId);
    _pending << itemId;
    // Only the first id of a batch starts the timer. It fires when control is back in the event
    // loop, so ids asked for while one list is built share a single query: three ids give one
    // SELECT with "?,?,?".
    if (_pending.size() == 1) {
        QPointer<SearchItemKeys> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            // Takes the batch and leaves the list empty, so the next new id counts as a first one
            // and starts another timer.
            const QStringList ids = std::exchange(self->_pending, {});
            read(self, self->_db, ids);
        });
    }
    return std::nullopt;
}

// The guarded pointer, the database and the ids are taken by value because the coroutine outlives
// the call that started it. The shared pointer keeps the database alive during the read, even if
// setDatabase swaps it meanwhile.
QCoro::Task<void> SearchItemKeys::read(QPointer<SearchItemKeys> self, std::shared_ptr<local_db::OrgDatabase> db,
                                       QStringList ids) {
    QStringList marks;
    local_db::SqlArgs args;
    for (const QString &id : ids) {
        // One placeholder and one argument per id, in the same order; the ids are bound and do not
        // become part of the SQL text.
        marks << QStringLiteral("?");
        args.emplace_back(id);
    }
    local_db::SqlResultSet rows;
    try {
        auto reading = db->customSelect(QStringLiteral("SELECT i.id, p.\"key\", i.number FROM work_items i JOIN projects p "
                                                       "ON p.id = i.project_id WHERE i.id IN (") +
                                            marks.join(u',') + QStringLiteral(")"),
                                        std::move(args));
        rows = co_await std::move(reading);
    } catch (...) {
        // Without the device's copy the rows say "Comment on a work item".
    }
    // During the wait the object may have been destroyed or moved to another database, and these
    // answers would then be out of place, so they are dropped without a signal.
    if (!self || self->_db != db) co_return;
    // First notes each id as having no key; the rows found then overwrite that. Items missing from
    // the copy, and the whole batch after a failed read, thus count as answered and are not asked
    // for again until the database changes.
    for (const QString &id : ids) self->_keys.insert(id, std::nullopt);
    for (const auto &row : rows.rows) {
        // A row with a null or an unexpected type in any column, or with an empty project key, is
        // passed over, which also keeps std::get below from throwing.
        if (row.size() < 3 || !std::holds_alternative<QString>(row[0]) || !std::holds_alternative<QString>(row[1]) ||
            !std::holds_alternative<qint64>(row[2]) || std::get<QString>(row[1]).isEmpty()) {
            continue;
        }
        // A project key of "OPS" and the number 42 give "OPS-42".
        self->_keys.insert(std::get<QString>(row[0]),
                           std::get<QString>(row[1]) + QLatin1Char('-') + QString::number(std::get<qint64>(row[2])));
    }
    // Sent once per batch, also when nothing was found, so listeners should not take it to mean
    // that there is a new key.
    Q_EMIT self->changed();
}

}  // namespace vantery
