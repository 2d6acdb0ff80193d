/*
 * Turns work item data into colours, icon names and texts, and paints them straight into rows and
 * cards with QPainter instead of child widgets. Most painters take the left edge and the vertical
 * centre as `at` and return the width they use; with a null painter they only measure, so a row
 * can be laid out first and drawn later with the same numbers. Each painter saves and restores the
 * QPainter, so pens, fonts and clips do not leak to the next one. The row functions at the end
 * work in two steps: a plan decides which cells stay and how far they shrink, then the layout
 * shares out the rest and sets positions.
 */
#include "vantery/features/work/presentation/work_components.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPainterPathStroker>
#include <QtGui/QPixmap>
#include <algorithm>
#include <cmath>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

// The built-in look of a type with a system key. It applies where the type has no usable colour or
// icon of its own, each of the two on its own account.
struct SystemTypeLook {
    const char *key;
    const char *icon;
    QRgb color;
};
// Each icon here must also have a branch in typeGlyph, or the type is drawn with the label's mark.
constexpr SystemTypeLook kSystemTypes[] = {
    {"epic", "bolt", 0x7C3AED},          {"story", "bookmark", 0x16A34A},
    {"task", "task_alt", 0x2563EB},      {"bug", "bug_report", 0xDC2626},
    {"chore", "build", 0x6B7280},        {"subtask", "checklist", 0x0891B2},
    {"request", "support_agent", 0x0D9488}, {"incident", "warning", 0xEA580C},
    {"deliverable", "inventory_2", 0xDB2777}, {"campaign", "campaign", 0xCA8A04},
};
constexpr QRgb kOtherTypeColor = 0x6B7280;

// Returns a pointer into the static table, so it stays valid for the whole run. A null type, a
// type without a system key and an unlisted key all give null, which callers take as "use the
// general fallback".
const SystemTypeLook *systemLook(const WorkItemType *type) {
    if (!type || !type->systemKey) return nullptr;
    for (const SystemTypeLook &look : kSystemTypes)
        if (*type->systemKey == QLatin1String(look.key)) return &look;
    return nullptr;
}

// The stored key "warning" is shown under another name. typeGlyph accepts both spellings, so the
// mark is the same either way.
QString shownIconName(const QString &name) {
    return name == QLatin1String("warning") ? QStringLiteral("warning_amber") : name;
}

}  // namespace

// Serves as the list of accepted keys too: workTypeIconData ignores a stored icon that is not in
// it. A key added here needs a branch in typeGlyph, otherwise it is accepted but looks like
// "label".
const QStringList &workTypeIconKeys() {
    static const QStringList names = {
        "bolt",        "bookmark",      "task_alt",       "bug_report",      "build",      "checklist",
        "support_agent", "warning",     "inventory_2",    "campaign",        "label",      "star",
        "flag",        "lightbulb",     "description",    "palette",         "rocket_launch", "science",
        "shield",      "event",         "groups",         "school",          "payments",   "local_shipping",
        "design_services", "code",      "storage",        "cloud",           "smartphone", "language",
        "edit_note",   "fact_check",    "assignment",     "help",            "report",     "handshake"};
    return names;
}

// Accepts exactly a hash and six hex digits, with blanks around them allowed: " #16a34a " gives
// the colour, while "#fff", "green" and "#16A34A80" give nothing. Callers then go on to their next
// fallback, so a malformed colour never paints as black.
std::optional<QColor> parseWorkColor(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    static const QRegularExpression form(QStringLiteral("^#([0-9A-Fa-f]{6})$"));
    const QString trimmed = text->trimmed();
    const QRegularExpressionMatch m = form.match(trimmed);
    if (!m.hasMatch()) return std::nullopt;
    // The pattern has already admitted only hex digits, so the conversion cannot fail here.
    return QColor::fromRgb(QRgb(0xFF000000u | m.captured(1).toUInt(nullptr, 16)));
}

QColor workCategoryColor(WorkStatusCategory category) {
    switch (category) {
    case WorkStatusCategory::notStarted: return QColor(0x8A8F98);
    case WorkStatusCategory::started: return QColor(0x2563EB);
    case WorkStatusCategory::done: return QColor(0x16A34A);
    case WorkStatusCategory::canceled: return QColor(0x9CA3AF);
    }
    // Reached only by a value outside the enum. With no default label in the switch, a compiler
    // can warn when a new category has no case.
    return QColor(0x8A8F98);
}

namespace {
QIcon drawnStatusDot(const QColor &colour) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // An 8 px dot in a 16 px square: the 4 px margin on each side is part of the icon.
    p.drawEllipse(QRectF(4, 4, 8, 8));
    return QIcon(pm);
}
}  // namespace

// Made once per colour: rows and pickers draw it again at each change of their item.
QIcon workStatusDotIcon(const QColor &colour) {
    return sharedGlyphIcon(GlyphFamily::dots, 0, colour, 16, [&] { return drawnStatusDot(colour); });
}

// The status's own colour comes first, then the colour of the status's own category. The
// `category` argument counts only when there is no status at all; it does not override a status
// whose colour is missing or malformed.
QColor workStatusColor(const WorkflowStatus *status, WorkStatusCategory category) {
    if (status) {
        if (const std::optional<QColor> own = parseWorkColor(status->color)) return *own;
        return workCategoryColor(status->category);
    }
    return workCategoryColor(category);
}

// Tries the type's own colour, then the system type's, then grey. A "bug" type with the colour
// "red" therefore gets 0xDC2626 from the table, because "red" does not parse.
QColor workTypeColor(const WorkItemType *type) {
    if (!type) return QColor(kOtherTypeColor);
    if (const std::optional<QColor> own = parseWorkColor(type->color)) return *own;
    if (const SystemTypeLook *look = systemLook(type)) return QColor(look->color);
    return QColor(kOtherTypeColor);
}

// An icon that is not among the accepted keys is passed over rather than returned: a type with
// system key "bug" and icon "foo" yields "bug_report", and without a system key "label". The
// result is thus a name that typeGlyph can draw.
QString workTypeIconData(const WorkItemType *type) {
    if (type && type->icon && workTypeIconKeys().contains(*type->icon)) return shownIconName(*type->icon);
    if (const SystemTypeLook *look = systemLook(type)) return shownIconName(QString::fromLatin1(look->icon));
    return QStringLiteral("label");
}

WorkPriorityLook workPriorityLook(WorkPriority priority) {
    switch (priority) {
    case WorkPriority::none: return {QStringLiteral("keyboard_control"), QColor(0x9CA3AF)};
    case WorkPriority::low: return {QStringLiteral("keyboard_arrow_down"), QColor(0x2563EB)};
    case WorkPriority::medium: return {QStringLiteral("drag_handle"), QColor(0xA16207)};
    case WorkPriority::high: return {QStringLiteral("keyboard_double_arrow_up"), QColor(0xEA580C)};
    case WorkPriority::urgent: return {QStringLiteral("priority_high"), QColor(0xDC2626)};
    }
    return {QStringLiteral("keyboard_control"), QColor(0x9CA3AF)};
}

// An item without a number yet gets a localised pending text; otherwise project "WEB" and number
// 12 give "WEB-12". The number goes through QString::number, so it has no group separators in any
// language.
QString workKeyLabelText(const AppLocalizations &l, const QString &projectKey, const std::optional<qint64> &number) {
    if (!number) return l.workCommonKeyPending(projectKey);
    return projectKey + QLatin1Char('-') + QString::number(*number);
}

// Drops repeated ids but keeps the order of first appearance, then splits after the third. For a,
// b, a, c, d the shown ids are a, b, c and the hidden one is d. An empty list returns the
// untouched layout.
WorkAvatarStackLayout workAvatarStackLayout(const QStringList &userIds) {
    WorkAvatarStackLayout layout;
    QStringList unique;
    for (const QString &id : userIds)
        if (!unique.contains(id)) unique.append(id);
    if (unique.isEmpty()) return layout;
    layout.shown = unique.mid(0, 3);
    layout.hidden = unique.mid(3);
    const int slots = int(layout.shown.size()) + (layout.hidden.isEmpty() ? 0 : 1);
    // Discs overlap, so each slot but the last adds one step and the last its full 22 px. Hidden
    // people share a single extra slot: four or forty ids both make four slots, 3 * step + 22.
    layout.width = (slots - 1) * WorkAvatarStackLayout::step + 22;
    return layout;
}

// Both keys are always written, with an explicit null to clear a field, so that a change of
// assignee cannot leave the former agent behind. An agent without a user is written as null as
// well.
WorkRow workAssigneePatch(const std::optional<QString> &userId, const std::optional<QString> &agentId) {
    WorkRow patch = Json::object();
    patch["assignee_id"] = userId ? Json(userId->toStdString()) : Json(nullptr);
    patch["assignee_agent_app_id"] = userId && agentId ? Json(agentId->toStdString()) : Json(nullptr);
    return patch;
}

// Builds the dashes as geometry, 5 px drawn and 4 px left out, instead of relying on a dashed pen.
// A contour 20 px long gives dashes at 0–5, 9–14 and 18–20; the last one is cut at the end.
QPainterPath workDashedBorderPath(const QRectF &area) {
    QPainterPath outline;
    // The inset of 0.6 is half the 1.2 px pen that paintWorkDashedBorder uses, so the stroke stays
    // within the area. The two numbers belong together.
    outline.addRoundedRect(area.adjusted(0.6, 0.6, -0.6, -0.6), 8, 8);
    QPainterPath dashes;
    for (const QPolygonF &contour : outline.toSubpathPolygons()) {
        QPainterPath path;
        path.addPolygon(contour);
        const qreal length = path.length();
        for (qreal d = 0; d < length; d += 5 + 4) {
            const qreal end = std::min(d + 5, length);
            // Points on a path are addressed by fraction, not by distance, hence the conversion of
            // both ends.
            const qreal t0 = path.percentAtLength(d), t1 = path.percentAtLength(end);
            dashes.moveTo(path.pointAtPercent(t0));
            // Four short pieces per dash let it bend round a corner; a single line would cut
            // across the curve.
            const int steps = 4;
            for (int i = 1; i <= steps; ++i) dashes.lineTo(path.pointAtPercent(t0 + (t1 - t0) * i / steps));
        }
    }
    return dashes;
}

void paintWorkDashedBorder(QPainter &p, const QRectF &area, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Flat caps keep the dashes at their length. QPen's default square cap would add 0.6 px at
    // each end and narrow the 4 px gaps to 2.8.
    p.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(workDashedBorderPath(area));
    p.restore();
}

qreal paintWorkStatusChip(QPainter *p, QPointF at, const QString &name, const QColor &color, bool dense,
                          const Theme &theme, const QFont &font) {
    QFont f = font;
    f.setPixelSize(dense ? 11 : 12);
    f.setWeight(QFont::Medium);
    const QFontMetricsF fm(f);
    const qreal dot = dense ? 6 : 8;
    // The name counts for 160 px at most, so a chip never exceeds 192 px (8 + 8 + 6 + 160 + 10),
    // or 190 when dense. A 50 px name in the normal size gives 82.
    const qreal textWidth = std::min<qreal>(fm.horizontalAdvance(name), 160);
    const qreal width = 8 + dot + 6 + textWidth + 10;
    // Measuring ends here, after the font is settled, so the width matches what painting would
    // use.
    if (!p) return width;
    const QRectF pill(at.x(), at.y() - 12, width, 24);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(withAlpha(color, 0.5), 1));
    p->setBrush(withAlpha(color, 0.12));
    p->drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p->setPen(Qt::NoPen);
    p->setBrush(color);
    p->drawEllipse(QRectF(pill.left() + 8, at.y() - dot / 2, dot, dot));
    p->setFont(f);
    p->setPen(theme.color(ColorRole::onSurface));
    const QRectF text(pill.left() + 8 + dot + 6, pill.top(), textWidth, pill.height());
    // The extra pixel keeps rounding from eliding a name that just fits.
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                fm.elidedText(isolatedName(name), Qt::ElideRight, textWidth + 1));
    p->restore();
    return width;
}

namespace {

// A type's mark on a 24-unit grid: stroked lines and filled parts, drawn in white on the type's
// colour. One per icon key, so the picker's choices can be told apart.
struct TypeGlyph {
    // Stroked with a round white pen and never filled.
    QPainterPath lines;
    // Filled white without an outline, after the lines and so on top of them. May be empty.
    QPainterPath fills;
};

QPainterPath typePolyline(std::initializer_list<QPointF> points, bool closed = false) {
    return kitPolyline(points, closed);
}

// Coordinates run from 0 to 24 with y downwards; paintWorkTypeIcon scales them to the wanted size.
// An unknown key calls this function again with "label", which ends only because "label" has a
// branch of its own: removing that branch would make the call recurse without end.
TypeGlyph typeGlyph(const QString &icon) {
    TypeGlyph g;
    QPainterPath &l = g.lines;
    QPainterPath &f = g.fills;
    const auto is = [&](const char *name) { return icon == QLatin1String(name); };
    if (is("bolt")) {
        f = typePolyline({{13.5, 4}, {7, 13.5}, {11.5, 13.5}, {10.5, 20}, {17, 10.5}, {12.5, 10.5}}, true);
    } else if (is("bookmark")) {
        f = typePolyline({{8, 5}, {16, 5}, {16, 19}, {12, 16}, {8, 19}}, true);
    } else if (is("task_alt")) {
        l.addEllipse(QPointF(12, 12), 7, 7);
        l.addPath(typePolyline({{8.8, 12.2}, {11, 14.4}, {15.4, 9.8}}));
    } else if (is("bug_report")) {
        f.addEllipse(QRectF(8.5, 8, 7, 10));
        l.addPath(typePolyline({{9.5, 7}, {10.5, 8.5}}));
        l.addPath(typePolyline({{14.5, 7}, {13.5, 8.5}}));
        // Three pairs of legs, mirrored about x = 12; the outer ends sit one unit higher than the
        // joints at the body.
        for (const double y : {10.5, 13.5, 16.5}) {
            l.addPath(typePolyline({{5.5, y - 1}, {8.5, y}}));
            l.addPath(typePolyline({{18.5, y - 1}, {15.5, y}}));
        }
    } else if (is("build")) {
        l.addPath(typePolyline({{6, 18}, {12.5, 11.5}}));
        l.addEllipse(QPointF(15, 9), 3.2, 3.2);
    } else if (is("checklist")) {
        l.addPath(typePolyline({{5, 8}, {6.5, 9.5}, {9, 7}}));
        l.addPath(typePolyline({{5, 15}, {6.5, 16.5}, {9, 14}}));
        l.addPath(typePolyline({{11.5, 8.5}, {19, 8.5}}));
        l.addPath(typePolyline({{11.5, 15.5}, {19, 15.5}}));
    } else if (is("support_agent")) {
        l.addEllipse(QPointF(12, 11), 3.2, 3.2);
        // arcTo alone would draw a line from the current position to the start of the arc, so the
        // pen is first moved there. A sweep of -180 runs clockwise, from the left over the top to
        // the right.
        l.arcMoveTo(QRectF(6, 5, 12, 12), 180);
        l.arcTo(QRectF(6, 5, 12, 12), 180, -180);
        l.addPath(typePolyline({{7.5, 19}, {16.5, 19}}));
    } else if (is("warning_amber") || is("warning")) {
        l.addPath(typePolyline({{12, 5}, {19.5, 18.5}, {4.5, 18.5}}, true));
        l.addPath(typePolyline({{12, 10}, {12, 14}}));
        f.addEllipse(QPointF(12, 16.3), 0.9, 0.9);
    } else if (is("inventory_2")) {
        l.addRect(QRectF(5, 6, 14, 4));
        l.addRect(QRectF(6, 10, 12, 8.5));
        l.addPath(typePolyline({{10, 13}, {14, 13}}));
    } else if (is("campaign")) {
        l.addPath(typePolyline({{5, 10}, {9, 10}, {16, 6}, {16, 18}, {9, 14}, {5, 14}}, true));
        l.addPath(typePolyline({{19, 10}, {19, 14}}));
    } else if (is("label")) {
        l.addPath(typePolyline({{5, 7}, {14.5, 7}, {19, 12}, {14.5, 17}, {5, 17}}, true));
    } else if (is("star")) {
        f = kitRingPath(QPointF(12, 12.5), 7.5, 3.2, 10, -M_PI / 2);
    } else if (is("flag")) {
        l.addPath(typePolyline({{7, 20}, {7, 5}}));
        f = typePolyline({{7, 5}, {17, 5}, {15, 8.5}, {17, 12}, {7, 12}}, true);
    } else if (is("lightbulb")) {
        l.addEllipse(QPointF(12, 10), 4.8, 4.8);
        l.addPath(typePolyline({{10, 16.5}, {14, 16.5}}));
        l.addPath(typePolyline({{10.5, 19}, {13.5, 19}}));
    } else if (is("description")) {
        l.addPath(typePolyline({{7, 4.5}, {14, 4.5}, {17.5, 8}, {17.5, 19.5}, {7, 19.5}}, true));
        l.addPath(typePolyline({{9.5, 12}, {15, 12}}));
        l.addPath(typePolyline({{9.5, 15.5}, {15, 15.5}}));
    } else if (is("palette")) {
        l.addEllipse(QPointF(12, 12), 7, 7);
        for (const QPointF &pt : {QPointF(9, 10), QPointF(12, 8), QPointF(15, 10)}) f.addEllipse(pt, 1.2, 1.2);
        f.addEllipse(QPointF(13.5, 15), 1.6, 1.6);
    } else if (is("rocket_launch")) {
        l.addPath(typePolyline({{12, 4}, {15, 9}, {15, 15}, {9, 15}, {9, 9}}, true));
        l.addPath(typePolyline({{9, 12.5}, {6.5, 16}, {9, 16}}));
        l.addPath(typePolyline({{15, 12.5}, {17.5, 16}, {15, 16}}));
        l.addPath(typePolyline({{12, 17}, {12, 20}}));
    } else if (is("science")) {
        // Left open at the neck; the next stroke adds the rim, a little wider than the neck.
        l.addPath(typePolyline({{10, 4.5}, {10, 10}, {5.5, 18.5}, {18.5, 18.5}, {14, 10}, {14, 4.5}}));
        l.addPath(typePolyline({{9, 4.5}, {15, 4.5}}));
        l.addPath(typePolyline({{7.5, 15}, {16.5, 15}}));
    } else if (is("shield")) {
        l.addPath(typePolyline({{12, 4}, {18.5, 6.5}, {18, 12.5}, {12, 20}, {6, 12.5}, {5.5, 6.5}}, true));
    } else if (is("event")) {
        l.addRect(QRectF(5, 6.5, 14, 12.5));
        l.addPath(typePolyline({{5, 10}, {19, 10}}));
        l.addPath(typePolyline({{9, 4.5}, {9, 7.5}}));
        l.addPath(typePolyline({{15, 4.5}, {15, 7.5}}));
        f.addRect(QRectF(13, 13, 3, 3));
    } else if (is("groups")) {
        l.addEllipse(QPointF(12, 9), 2.6, 2.6);
        l.addEllipse(QPointF(6.5, 10.5), 2, 2);
        l.addEllipse(QPointF(17.5, 10.5), 2, 2);
        l.addPath(typePolyline({{7.5, 18}, {8.5, 14}, {15.5, 14}, {16.5, 18}}));
        l.addPath(typePolyline({{3.5, 17}, {4.5, 14}, {7, 14}}));
        l.addPath(typePolyline({{20.5, 17}, {19.5, 14}, {17, 14}}));
    } else if (is("school")) {
        f = typePolyline({{12, 5}, {21, 9.5}, {12, 14}, {3, 9.5}}, true);
        l.addPath(typePolyline({{7, 12}, {7, 16}, {12, 18.5}, {17, 16}, {17, 12}}));
    } else if (is("payments")) {
        l.addRect(QRectF(4, 7, 16, 10));
        l.addPath(typePolyline({{4, 10.5}, {20, 10.5}}));
        l.addPath(typePolyline({{7, 14}, {10, 14}}));
    } else if (is("local_shipping")) {
        l.addRect(QRectF(3.5, 7, 10, 8));
        l.addPath(typePolyline({{13.5, 9.5}, {17.5, 9.5}, {20.5, 12.5}, {20.5, 15}, {13.5, 15}}));
        f.addEllipse(QPointF(7.5, 17), 1.8, 1.8);
        f.addEllipse(QPointF(17, 17), 1.8, 1.8);
    } else if (is("design_services")) {
        l.addPath(typePolyline({{6, 18}, {7, 14}, {15.5, 5.5}, {18.5, 8.5}, {10, 17}}, true));
        l.addPath(typePolyline({{13.5, 7.5}, {16.5, 10.5}}));
    } else if (is("code")) {
        l.addPath(typePolyline({{9, 7.5}, {4.5, 12}, {9, 16.5}}));
        l.addPath(typePolyline({{15, 7.5}, {19.5, 12}, {15, 16.5}}));
        l.addPath(typePolyline({{13, 6}, {11, 18}}));
    } else if (is("storage")) {
        // Three stacked boxes, 5 units apart, each with a dot at the middle of its height: the
        // dot's y is the box's y plus 2.
        for (const double y : {5.0, 10.0, 15.0}) l.addRoundedRect(QRectF(5, y, 14, 4), 1, 1);
        for (const double y : {7.0, 12.0, 17.0}) f.addEllipse(QPointF(8, y), 0.9, 0.9);
    } else if (is("cloud")) {
        QPainterPath c;
        c.moveTo(7, 17.5);
        // Three clockwise arcs, joined by the lines that arcTo adds between them: the left bulge
        // from bottom to top, the crown, and the right bulge from top to bottom. Closing the path
        // draws the flat base back to the start at (7, 17.5).
        c.arcTo(QRectF(3.5, 10.5, 7, 7), 270, -180);
        c.arcTo(QRectF(7, 6, 9, 9), 160, -150);
        c.arcTo(QRectF(14, 10.5, 7, 7), 90, -180);
        c.closeSubpath();
        l = c;
    } else if (is("smartphone")) {
        l.addRoundedRect(QRectF(8, 3.5, 8, 17), 1.5, 1.5);
        l.addPath(typePolyline({{11, 17.5}, {13, 17.5}}));
    } else if (is("language")) {
        l.addEllipse(QPointF(12, 12), 7, 7);
        l.addEllipse(QRectF(9, 5, 6, 14));
        l.addPath(typePolyline({{5, 12}, {19, 12}}));
    } else if (is("edit_note")) {
        l.addPath(typePolyline({{4.5, 7}, {13, 7}}));
        l.addPath(typePolyline({{4.5, 11}, {11, 11}}));
        l.addPath(typePolyline({{4.5, 15}, {8, 15}}));
        l.addPath(typePolyline({{11, 19}, {11.5, 16.5}, {18, 10}, {20, 12}, {13.5, 18.5}}, true));
    } else if (is("fact_check")) {
        l.addRect(QRectF(4, 5, 16, 14));
        l.addPath(typePolyline({{7, 10}, {11, 10}}));
        l.addPath(typePolyline({{7, 14}, {10, 14}}));
        l.addPath(typePolyline({{12.5, 13}, {14.3, 14.8}, {17.5, 11}}));
    } else if (is("assignment")) {
        l.addRect(QRectF(6, 5.5, 12, 14.5));
        f.addRect(QRectF(9.5, 4, 5, 3));
        l.addPath(typePolyline({{8.5, 11}, {15.5, 11}}));
        l.addPath(typePolyline({{8.5, 14.5}, {13.5, 14.5}}));
    } else if (is("help")) {
        l.addEllipse(QPointF(12, 12), 7.5, 7.5);
        // The hook of the question mark: clockwise from the upper left over the top and past the
        // right side. The line that follows brings it back to the middle, above the dot.
        l.arcMoveTo(QRectF(9.5, 7, 5, 5), 160);
        l.arcTo(QRectF(9.5, 7, 5, 5), 160, -230);
        l.lineTo(12, 13.5);
        f.addEllipse(QPointF(12, 16.3), 0.9, 0.9);
    } else if (is("report")) {
        l = kitRingPath(QPointF(12, 12), 7.5, 7.5, 8, M_PI / 8);
        l.addPath(typePolyline({{12, 8}, {12, 13}}));
        f.addEllipse(QPointF(12, 15.8), 0.9, 0.9);
    } else if (is("handshake")) {
        l.addPath(typePolyline({{3.5, 10}, {7, 8}, {10.5, 10}, {14, 8}, {20.5, 11}}));
        l.addPath(typePolyline({{6, 12}, {10.5, 16.5}, {12.5, 16.5}, {18, 12}}));
        l.addPath(typePolyline({{10.5, 10}, {13.5, 13}}));
    } else {
        // An unknown key: the label's mark.
        return typeGlyph(QStringLiteral("label"));
    }
    return g;
}

}  // namespace

// The returned width is `size` whatever the type, including a null type, which is painted as a
// grey square with the label's mark.
qreal paintWorkTypeIcon(QPainter *p, QPointF at, const WorkItemType *type, qreal size) {
    if (!p) return size;
    const QColor color = workTypeColor(type);
    const QRectF box(at.x(), at.y() - size / 2, size, size);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(color);
    p->drawRoundedRect(box.adjusted(size * 0.04, size * 0.04, -size * 0.04, -size * 0.04), size * 0.2, size * 0.2);
    // The mark fills the inner four fifths of the square.
    const TypeGlyph glyph = typeGlyph(workTypeIconData(type));
    // For a size of 20 the factor is 16 / 24 = 0.67 and the pen 1.33 px wide. At 12 the factor is
    // 0.4 and the pen would be 0.8, so the lower limit of 1 px applies.
    const qreal scale = size * 0.8 / 24.0;
    QTransform t;
    // Order matters: points are scaled first and then moved, because QTransform applies the latest
    // call first. Swapped, the margin would be scaled too.
    t.translate(box.left() + size * 0.1, box.top() + size * 0.1);
    t.scale(scale, scale);
    p->setPen(QPen(Qt::white, std::max<qreal>(1.0, 2.0 * scale), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    // The path is mapped instead of the painter, so the pen keeps its width in the painter's own
    // units and is not scaled a second time.
    p->drawPath(t.map(glyph.lines));
    if (!glyph.fills.isEmpty()) {
        p->setPen(Qt::NoPen);
        p->setBrush(Qt::white);
        p->drawPath(t.map(glyph.fills));
    }
    p->restore();
    return size;
}

qreal paintWorkPriorityIcon(QPainter *p, QPointF at, WorkPriority priority, qreal size, bool showNone) {
    // Comes before the test for a null painter, so that measuring and painting agree that a hidden
    // "none" takes no room.
    if (priority == WorkPriority::none && !showNone) return 0;
    if (!p) return size;
    const WorkPriorityLook look = workPriorityLook(priority);
    const QRectF box(at.x(), at.y() - size / 2, size, size);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(look.color, std::max<qreal>(1.5, size / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(look.color);
    // Marks are drawn in sixths of the size around the centre. At 18 px u is 3, so a chevron
    // reaches 6 px to each side.
    const qreal cx = box.center().x(), cy = box.center().y(), u = size / 6;
    switch (priority) {
    case WorkPriority::none:
        for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(cx + i * 2 * u, cy), u * 0.35, u * 0.35);
        break;
    case WorkPriority::low:
        p->drawPolyline(QPolygonF{QPointF(cx - 2 * u, cy - u), QPointF(cx, cy + u), QPointF(cx + 2 * u, cy - u)});
        break;
    case WorkPriority::medium:
        p->drawLine(QPointF(cx - 2 * u, cy - u * 0.7), QPointF(cx + 2 * u, cy - u * 0.7));
        p->drawLine(QPointF(cx - 2 * u, cy + u * 0.7), QPointF(cx + 2 * u, cy + u * 0.7));
        break;
    case WorkPriority::high:
        for (int i = 0; i < 2; ++i) {
            // Two upward chevrons, 2u apart: feet at -0.5u and 1.5u from the centre, tips 1.5u
            // above their feet, so the pair spans -2u to 1.5u.
            const qreal y = cy + (i ? 1.5 * u : -0.5 * u);
            p->drawPolyline(QPolygonF{QPointF(cx - 2 * u, y), QPointF(cx, y - 1.5 * u), QPointF(cx + 2 * u, y)});
        }
        break;
    case WorkPriority::urgent:
        p->drawLine(QPointF(cx, cy - 2.2 * u), QPointF(cx, cy + 0.8 * u));
        // The brush set above fills this dot; lines and polylines ignore it.
        p->drawEllipse(QPointF(cx, cy + 2.2 * u), u * 0.35, u * 0.35);
        break;
    }
    p->restore();
    return size;
}

qreal paintWorkKeyLabel(QPainter *p, QPointF at, const QString &text, const QColor &color, const QFont &font) {
    QFont f = font;
    // Qt 6.4 has no font features; the digits of the app font are of one width already.
    const QFontMetricsF fm(f);
    const qreal width = fm.horizontalAdvance(text);
    if (!p) return width;
    p->save();
    p->setFont(f);
    p->setPen(color);
    // Keeps a key such as "WEB-12" in its order under a right-to-left interface.
    p->setLayoutDirection(Qt::LeftToRight);
    p->drawText(QRectF(at.x(), at.y() - fm.height() / 2, width + 1, fm.height()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p->restore();
    return width;
}

// With `unassigned` set, the name, id and picture are ignored and an outlined figure is drawn.
// Otherwise an empty name becomes "?", so the avatar has a character to show.
void paintWorkAvatar(QPainter &p, const QRectF &square, const QString &name, bool unassigned, const Theme &theme,
                     const QString &userId, const QPixmap &picture) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (unassigned) {
        p.setPen(QPen(theme.color(ColorRole::outline), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(QPen(theme.color(ColorRole::onSurfaceVariant), 1.2));
        const qreal r = square.width() / 2;
        // Proportions hang on the radius. In a 20 px square the head is a circle of radius 2.8
        // centred 7.5 px below the top, and the shoulders start 11 px below it.
        p.drawEllipse(QPointF(square.center().x(), square.top() + r * 0.75), r * 0.28, r * 0.28);
        // drawArc counts in sixteenths of a degree; 180 * 16 from 0 is the upper half of the
        // ellipse.
        p.drawArc(QRectF(square.center().x() - r * 0.55, square.top() + r * 1.1, r * 1.1, r * 0.9), 0, 180 * 16);
    } else {
        paintPersonAvatar(p, square, name.isEmpty() ? QStringLiteral("?") : name, userId, picture);
    }
    p.restore();
}

void paintWorkAgentAvatar(QPainter &p, const QRectF &square, const QString &agentName, const QString &ownerName,
                          const Theme &theme, const QString &ownerId, const QPixmap &ownerPicture) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The hue comes from the name, so an agent looks the same in each row without a stored colour.
    // The remainder keeps it within 0–359, the range fromHsl accepts.
    p.setBrush(QColor::fromHsl(int(qHash(agentName) % 360), 90, theme.isDark() ? 80 : 130));
    const qreal corner = square.width() * 0.28;
    p.drawRoundedRect(square, corner, corner);
    QFont f = p.font();
    // Small squares keep a legible letter: 12 px would give 5 and is raised to 7.
    f.setPixelSize(std::max(7, int(square.height() * 0.45)));
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(square, Qt::AlignCenter, agentName.isEmpty() ? QStringLiteral("?") : agentName.left(1).toUpper());
    // The owner's disc, 1 px over the corner; its ring separates it from the square.
    const qreal d = square.width() / 2;
    // With the ring around it the disc reaches 2 px past the square on the right and at the
    // bottom, so a caller that clips or packs tightly has to leave that room.
    const QRectF disc(square.right() - d + 1, square.bottom() - d + 1, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(ColorRole::surface));
    p.drawEllipse(disc.adjusted(-1, -1, 1, 1));
    // Restored before the owner is painted, so that the agent letter's font and pen do not carry
    // over into the owner's avatar.
    p.restore();
    paintWorkAvatar(p, disc, ownerName.isEmpty() ? QStringLiteral("?") : ownerName, false, theme, ownerId,
                    ownerPicture);
}

qreal paintWorkAvatarStack(QPainter *p, QPointF at, const WorkAvatarStackLayout &layout,
                           const std::function<QString(const QString &)> &nameOf, const Theme &theme,
                           const AppLocalizations &l) {
    // A layout without people has nothing to draw; its zero width goes back to the caller like any
    // other.
    if (!p || layout.width == 0) return layout.width;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const qreal top = at.y() - 11;
    p->setClipRect(QRectF(at.x(), top, layout.width, 22));
    int i = 0;
    for (const QString &id : layout.shown) {
        const QRectF disc(at.x() + i * WorkAvatarStackLayout::step, top, 22, 22);
        p->setPen(Qt::NoPen);
        // A 22 px disc in the surface colour under a 20 px avatar leaves a 1 px ring, which parts
        // overlapping people.
        p->setBrush(theme.color(ColorRole::surface));
        p->drawEllipse(disc);
        paintWorkAvatar(*p, disc.adjusted(1, 1, -1, -1), nameOf(id), false, theme, id);
        ++i;
    }
    if (!layout.hidden.isEmpty()) {
        // The fixed slot 3 is right because workAvatarStackLayout hides ids only after three are
        // shown.
        const QRectF disc(at.x() + 3 * WorkAvatarStackLayout::step, top, 22, 22);
        p->setPen(Qt::NoPen);
        p->setBrush(theme.color(ColorRole::surface));
        p->drawEllipse(disc);
        p->setBrush(theme.color(ColorRole::surfaceContainerHighest));
        p->drawEllipse(disc.adjusted(1, 1, -1, -1));
        QFont f = p->font();
        f.setPixelSize(8);
        f.setWeight(QFont::DemiBold);
        p->setFont(f);
        p->setPen(theme.color(ColorRole::onSurfaceVariant));
        p->drawText(disc, Qt::AlignCenter, l.workWidgetMorePeople(int(layout.hidden.size())));
    }
    p->restore();
    return layout.width;
}

qreal paintWorkEstimateBadge(QPainter *p, QPointF at, const QString &text, const Theme &theme, const QFont &font) {
    if (text.isEmpty()) return 0;
    QFont f = font;
    f.setPixelSize(11);
    const QFontMetricsF fm(f);
    // Text is capped at 60 px, with 6 px on either side: a 20 px text makes a 32 px badge and no
    // badge is wider than 72.
    const qreal width = std::min<qreal>(fm.horizontalAdvance(text), 60) + 12;
    if (!p) return width;
    const QRectF pill(at.x(), at.y() - 9, width, 18);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(theme.color(ColorRole::surfaceContainerHighest));
    p->drawRoundedRect(pill, 8, 8);
    p->setFont(f);
    p->setPen(theme.color(ColorRole::onSurfaceVariant));
    p->drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, fm.elidedText(text, Qt::ElideRight, width - 8));
    p->restore();
    return width;
}

// Chips follow one another with 6 px between them until one does not fit. For widths 50, 60 and 40
// and a limit of 120, the first two end at 116 and the third is left out; 116 is returned.
qreal paintWorkLabelChips(QPainter *p, QPointF at, const QStringList &names, qreal maxWidth, const Theme &theme,
                          const QFont &font) {
    if (names.isEmpty()) return 0;
    QFont f = font;
    f.setPixelSize(11);
    const QFontMetricsF fm(f);
    qreal x = 0;
    if (p) {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setFont(f);
    }
    for (const QString &name : names) {
        const qreal w = std::min<qreal>(fm.horizontalAdvance(name) + 12, 160);
        // The test on x lets the first chip through even when it alone is wider than the limit, so
        // an item with labels shows at least one. Stopping, rather than skipping, keeps the order:
        // a later short label does not take the place of a long one.
        if (x > 0 && x + w > maxWidth) break;  // one line in a row; the rest does not fit
        if (p) {
            const QRectF chip(at.x() + x, at.y() - 9, w, 18);
            p->setPen(Qt::NoPen);
            p->setBrush(theme.color(ColorRole::surfaceContainerHighest));
            p->drawRoundedRect(chip, 4, 4);
            p->setPen(theme.color(ColorRole::onSurfaceVariant));
            p->drawText(chip.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                        fm.elidedText(isolatedName(name), Qt::ElideRight, w - 12));
        }
        x += w + 6;
    }
    if (p) p->restore();
    // Takes off the gap that was added after the last chip.
    return std::max<qreal>(0, x - 6);
}

qreal paintWorkDueDate(QPainter *p, QPointF at, const QString &text, WorkDueState state, bool prominent,
                       const Theme &theme, const QFont &font) {
    QFont f = font;
    f.setPixelSize(12);
    // Has to be settled before measuring, since the heavier weight makes the text wider.
    if (prominent && state == WorkDueState::overdue) f.setWeight(QFont::DemiBold);
    const QFontMetricsF fm(f);
    const qreal width = 13 + 4 + fm.horizontalAdvance(text);
    if (!p) return width;
    const QColor color = state == WorkDueState::overdue ? theme.color(ColorRole::error)
                         : state == WorkDueState::today ? theme.color(ColorRole::tertiary)
                                                        : theme.color(ColorRole::onSurfaceVariant);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Also the pen for the text below, so icon and date share the colour of the due state.
    p->setPen(QPen(color, 1.2));
    p->setBrush(Qt::NoBrush);
    const QRectF icon(at.x() + 1, at.y() - 5.5, 11, 11);
    p->drawRoundedRect(icon, 2, 2);
    // The line under the top edge makes the rounded box read as a calendar sheet.
    p->drawLine(QPointF(icon.left(), icon.top() + 3.5), QPointF(icon.right(), icon.top() + 3.5));
    p->setFont(f);
    p->drawText(QRectF(at.x() + 17, at.y() - fm.height() / 2, width - 17 + 1, fm.height()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p->restore();
    return width;
}

qreal paintWorkNotSentMarker(QPainter *p, QPointF at, qreal size, const Theme &theme) {
    // 4 px of margin on both sides belong to the marker, so callers need add none.
    const qreal width = size + 8;
    if (!p) return width;
    const QColor color = theme.color(ColorRole::error);
    const QRectF box(at.x() + 4, at.y() - size / 2, size, size);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(color, 1.5));
    p->setBrush(Qt::NoBrush);
    p->drawEllipse(box.adjusted(1, 1, -1, -1));
    p->drawLine(QPointF(box.center().x(), box.top() + size * 0.28), QPointF(box.center().x(), box.top() + size * 0.56));
    p->drawPoint(QPointF(box.center().x(), box.top() + size * 0.72));
    p->restore();
    return width;
}

qreal paintWorkCommentCount(QPainter *p, QPointF at, qint64 count, bool unread, const QColor &ring, const Theme &theme,
                            const QFont &font) {
    // An unread mark keeps its place even without a count: the text is then "0". Negative counts
    // are shown as 0 too.
    if (count < 1 && !unread) return 0;
    const QString text = QString::number(std::max<qint64>(count, 0));
    const qreal width = 15 + 4 + QFontMetricsF(font).horizontalAdvance(text);
    if (!p) return width;
    const QColor muted = theme.color(ColorRole::onSurfaceVariant);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The speech bubble, outlined.
    const QRectF bubble(at.x() + 1, at.y() - 6.5, 13, 10);
    QPainterPath path;
    path.addRoundedRect(bubble, 3, 3);
    // The tail is an open subpath of its own: down from the bubble's lower edge and slanting back
    // up to it.
    path.moveTo(bubble.left() + 3, bubble.bottom());
    path.lineTo(bubble.left() + 3, bubble.bottom() + 3.5);
    path.lineTo(bubble.left() + 6.5, bubble.bottom());
    p->setPen(QPen(muted, 1.3));
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
    p->setFont(font);
    p->drawText(QRectF(at.x() + 19, at.y() - 10, width - 19, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                text);
    if (unread) {
        // 11 across, ringed, 4 above the bubble's top and 5 past its end.
        const QRectF dot(at.x() + 15 + 5 - 11, at.y() - 7.5 - 4, 11, 11);
        p->setPen(QPen(ring, 2));
        // Painted last so that it lies over the bubble; the inset of 1 keeps the 2 px ring within
        // the 11 px.
        p->setBrush(theme.color(ColorRole::primary));
        p->drawEllipse(dot.adjusted(1, 1, -1, -1));
    }
    p->restore();
    return width;
}

// Decides what a row shows. Fill cells count with their minimum width, others with their natural
// one; if the sum is too large, ranked cells go one by one, then shrinkable ones give way. Take a
// fill cell with minimum 80, cells of 60 (rank 1) and 50 (rank 2), and an unranked one of 40, in
// 150 px: 230 is too much, dropping rank 2 leaves 180, dropping rank 1 leaves 120, and that fits.
WorkFitPlan planWorkFitRow(const QList<WorkFitCell> &cells, qreal maxWidth) {
    // An infinite width means no limit: nothing is dropped or shrunk.
    const bool bounded = std::isfinite(maxWidth);
    WorkFitPlan plan;
    QList<qreal> wanted;
    qreal total = 0;
    for (const WorkFitCell &c : cells) {
        wanted.append(c.fill ? c.minWidth : c.natural);
        total += wanted.last();
        plan.shown.append(true);
    }
    if (bounded && maxWidth < total) {
        QList<int> ranked;
        for (int i = 0; i < cells.size(); ++i)
            if (cells[i].dropRank) ranked.append(i);
        // Highest rank first; among equal ranks the later cell first.
        std::stable_sort(ranked.begin(), ranked.end(), [&cells](int a, int b) {
            // Reading the ranks is valid because `ranked` holds only cells that have one.
            if (*cells[a].dropRank != *cells[b].dropRank) return *cells[a].dropRank > *cells[b].dropRank;
            return a > b;
        });
        for (int i : ranked) {
            // Stops as soon as the rest fits, so no cell is dropped needlessly. If all ranked
            // cells are gone and it is still too wide, shrinking takes over.
            if (total <= maxWidth) break;
            plan.shown[i] = false;
            total -= wanted[i];
        }
    }
    // A fill cell is 0 here because its share is known only to layoutWorkFitRow. A dropped cell
    // keeps its width in the list, so `shown` must be consulted before a width is used.
    for (int i = 0; i < cells.size(); ++i) plan.widths.append(cells[i].fill ? 0 : wanted[i]);
    if (bounded) {
        // Starts at minus the limit, so after adding the shown widths it is positive only by what
        // sticks out.
        qreal excess = -maxWidth;
        for (int i = 0; i < cells.size(); ++i)
            if (plan.shown[i]) excess += plan.widths[i];
        for (int i = 0; i < cells.size() && excess > 0; ++i) {
            if (!plan.shown[i] || !cells[i].shrink) continue;
            // Earlier cells give first and may go down to 0. With 60 px too many, shrinkable cells
            // of 50 and 40 end at 0 and 30.
            const qreal give = std::min(excess, plan.widths[i]);
            plan.widths[i] -= give;
            excess -= give;
        }
    }
    return plan;
}

// Adds to the plan the widths of the fill cells and each cell's position. The three lists stay
// parallel to `cells`, dropped ones included, so one index serves all of them.
WorkFitLayout layoutWorkFitRow(const QList<WorkFitCell> &cells, qreal maxWidth, bool rightToLeft) {
    const WorkFitPlan plan = planWorkFitRow(cells, maxWidth);
    const bool bounded = std::isfinite(maxWidth);
    WorkFitLayout out;
    out.shown = plan.shown;
    out.widths = plan.widths;
    qreal sum = 0;
    int fills = 0;
    for (int i = 0; i < cells.size(); ++i) {
        if (cells[i].fill) {
            if (plan.shown[i]) ++fills;
        } else if (plan.shown[i]) {
            sum += plan.widths[i];
        }
    }
    // What the fixed cells leave over goes to the fill cells. It can be less than their minimum
    // width, which only steers dropping and is not enforced here.
    const qreal left = bounded ? std::max<qreal>(0, maxWidth - sum) : 0;
    for (int i = 0; i < cells.size(); ++i) {
        if (!cells[i].fill) continue;
        // Shown fill cells share equally: 110 px left for two gives 55 each. The lower limit of 1
        // avoids a division by zero when each fill cell was dropped. Without a limit a fill cell
        // takes its natural width.
        out.widths[i] = bounded ? left / std::max(fills, 1) : cells[i].natural;
        if (plan.shown[i]) sum += out.widths[i];
    }
    // A row without fill cells stays as narrow as its content instead of taking the whole limit.
    out.width = bounded ? std::min(sum, maxWidth) : sum;
    // Half a pixel of tolerance, so that rounding in the sums does not count as overflow.
    out.overflowed = sum > out.width + 0.5;
    qreal x = 0;
    for (int i = 0; i < cells.size(); ++i) {
        if (!plan.shown[i]) {
            out.x.append(0);
            continue;
        }
        // Right to left mirrors the positions within the used width. Cells of 30 and 50 start at 0
        // and 30 from left to right, and at 50 and 0 mirrored.
        out.x.append(rightToLeft ? out.width - x - out.widths[i] : x);
        x += out.widths[i];
    }
    return out;
}

// A summary of no kind is treated as commits and, with none of those, gives an empty text, for
// which paintWorkGitChip draws nothing. The pull request case reads prNumber unchecked, so it
// relies on kind() naming that case only when a number is set.
QString workGitText(const AppLocalizations &l, const GitItemSummary &git, bool shortText) {
    switch (git.kind().value_or(GitSummaryKind::commits)) {
    case GitSummaryKind::pullRequest:
        return shortText ? l.workWidgetGitPrShort()
                         : l.workWidgetGitPr(gitRefStateName(git.prState), QString::number(*git.prNumber));
    case GitSummaryKind::branches:
        return shortText ? QLocale().toString(git.branches) : l.gitDevCountBranches(int(git.branches));
    case GitSummaryKind::commits:
        if (git.commits < 1) return QString();
        return shortText ? QLocale().toString(git.commits) : l.gitDevCountCommits(int(git.commits));
    }
    return QString();
}

// Differs from the long text only for pull requests, which have a wording of their own.
QString workGitLabel(const AppLocalizations &l, const GitItemSummary &git) {
    if (git.kind() == GitSummaryKind::pullRequest)
        return l.workWidgetGitPrLabel(gitRefStateName(git.prState), QString::number(*git.prNumber));
    return workGitText(l, git, false);
}

std::optional<WorkGitLook> workGitLook(const GitItemSummary &git, const Theme &theme) {
    const std::optional<GitSummaryKind> kind = git.kind();
    // No git data means no look, so callers have to test the result before painting a chip.
    if (!kind) return std::nullopt;
    WorkGitLook look;
    look.kind = *kind;
    if (*kind != GitSummaryKind::pullRequest) {
        look.foreground = theme.color(ColorRole::onSurfaceVariant);
        look.background = theme.color(ColorRole::surfaceContainerHighest);
        return look;
    }
    // The starting grey stands for a draft and for a missing state. These colours repeat those of
    // gitPrStateLook, so a change has to be made in both places.
    QColor colour(0x59636E);
    if (git.prState == GitRefState::open) colour = QColor(0x1A7F37);
    else if (git.prState == GitRefState::merged) colour = QColor(0x8250DF);
    else if (git.prState == GitRefState::closed) colour = QColor(0xCF222E);
    const bool dark = theme.isDark();
    // Moves each channel from a to b by the share t: 0 gives a, 1 gives b.
    const auto mix = [](const QColor &a, const QColor &b, qreal t) {
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t);
    };
    // On its light tint the state's own colour reads at 4.3:1: its ink is darkened to ≥ 6:1.
    look.foreground = dark ? mix(colour, Qt::white, 0.45) : mix(colour, Qt::black, 0.3);
    // An opaque blend rather than a transparent tint, so the contrast with the text does not
    // depend on what lies beneath the chip.
    look.background = mix(theme.color(ColorRole::surfaceContainerLowest), colour, dark ? 0.24 : 0.12);
    return look;
}

// The compact form has no pill and no padding, only a larger glyph and lighter text. A 50 px text
// takes 82 px as a pill (8 + 12 + 4 + 50 + 8) and 68 px compact (14 + 4 + 50); text counts for 120
// px at most.
qreal paintWorkGitChip(QPainter *p, QPointF at, const WorkGitLook &look, const QString &text, bool compact,
                       const QFont &font) {
    if (text.isEmpty()) return 0;
    QFont f = font;
    f.setPixelSize(compact ? 12 : 11);
    if (!compact) f.setWeight(QFont::DemiBold);
    const QFontMetricsF fm(f);
    const qreal icon = compact ? 14 : 12;
    const qreal pad = compact ? 0 : 8;
    const qreal width = pad + icon + 4 + std::min<qreal>(fm.horizontalAdvance(text), 120) + pad;
    if (!p) return width;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (!compact) {
        p->setPen(Qt::NoPen);
        p->setBrush(look.background);
        p->drawRoundedRect(QRectF(at.x(), at.y() - 10, width, 20), 10, 10);
    }
    // The glyph: two joined nodes for a pull request, a fork for branches, a dot on a line for commits.
    const QRectF box(at.x() + pad, at.y() - icon / 2, icon, icon);
    p->setPen(QPen(look.foreground, 1.3));
    p->setBrush(Qt::NoBrush);
    const qreal r = icon / 7;
    // The two ends of the trunk that pull requests and branches share, set in by the node's radius
    // so the circles stay inside the box.
    const QPointF top(box.left() + icon * 0.3, box.top() + r + 0.5), bottom(box.left() + icon * 0.3, box.bottom() - r - 0.5);
    switch (look.kind) {
    case GitSummaryKind::pullRequest:
        p->drawEllipse(top, r, r);
        p->drawEllipse(bottom, r, r);
        p->drawLine(top + QPointF(0, r), bottom - QPointF(0, r));
        // The third node sits at the lower right; its line rises to the height of the top node and
        // turns back towards it, stopping 1 px short of its circle.
        p->drawEllipse(QPointF(box.right() - r - 1, bottom.y()), r, r);
        p->drawLine(QPointF(box.right() - r - 1, bottom.y() - r), QPointF(box.right() - r - 1, top.y()));
        p->drawLine(QPointF(box.right() - r - 1, top.y()), QPointF(top.x() + r + 1, top.y()));
        break;
    case GitSummaryKind::branches:
        p->drawEllipse(top, r, r);
        p->drawEllipse(bottom, r, r);
        p->drawLine(top + QPointF(0, r), bottom - QPointF(0, r));
        p->drawEllipse(QPointF(box.right() - r - 1, top.y()), r, r);
        // The side branch slants from the upper right node down to the trunk, meeting it just
        // below the middle.
        p->drawLine(QPointF(box.right() - r - 1, top.y() + r), QPointF(top.x(), box.center().y() + r));
        break;
    case GitSummaryKind::commits:
        p->drawEllipse(box.center(), icon / 4.5, icon / 4.5);
        p->drawLine(QPointF(box.left(), box.center().y()), QPointF(box.center().x() - icon / 4.5, box.center().y()));
        p->drawLine(QPointF(box.center().x() + icon / 4.5, box.center().y()), QPointF(box.right(), box.center().y()));
        break;
    }
    p->setFont(f);
    p->setPen(look.foreground);
    // Taking glyph, gap and padding off the width leaves the capped text width, plus 1 px so that
    // rounding does not elide a text that fits.
    const QRectF textBox(box.right() + 4, at.y() - fm.height() / 2, width - pad - icon - 4 - pad + 1, fm.height());
    p->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                fm.elidedText(text, Qt::ElideRight, textBox.width()));
    p->restore();
    return width;
}

}  // namespace vantery::work
