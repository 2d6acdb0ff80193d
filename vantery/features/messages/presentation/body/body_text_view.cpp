/*
 * Shows one markdown text as a widget whose links and spoilers can be pressed by mouse or through
 * a screen reader. body() builds the layout on first use, and the size, paint and mouse handlers
 * share it; rebuild() drops it when the font, palette, style, direction or language changes.
 * _laidOutWidth records the width the layout was last prepared for painting at, with -1 forcing a
 * new layout at the next paint. Clicks and screen reader presses both end in run().
 */
#include "vantery/features/messages/presentation/body/body_text_view.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QFontInfo>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <cmath>

#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/messages/presentation/body/body_actions.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Takes its arguments by value, because the coroutine can outlive the caller's strings while it
// waits. The QPointer becomes null if the widget is destroyed in the meantime. The caller drops
// the task, so failures are dealt with here and do not leave the coroutine.
QCoro::Task<void> openGuarded(QPointer<QWidget> host, QString url, QString label) {
    try {
        auto opening = openMaskedLink(host.data(), std::move(url), std::move(label));
        co_await std::move(opening);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Checked again after the wait, since the widget may be gone; the error then has no place
        // to be shown.
        if (host) showErrorToast(host, failure);
    }
}

// Controls are never part of a name a screen reader speaks.
QString speakable(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Line breaks and tabs are control characters too, so they are tested first; dropped like
        // the others, they would join two words. "a", newline, "b", U+200B, "c" becomes "a bc".
        if (u == u'\n' || u == u'\t') {
            out += QLatin1Char(' ');
        } else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            continue;
        } else {
            out += c;
        }
    }
    return out.simplified();
}

// The links and hidden spoilers of the text as a screen reader sees them, each pressed as its
// click is. The layout keeps no place per link, so each reads as over the whole text.
void registerBodyTextForReaders() {
    const auto view = [](const QWidget &w) -> const BodyTextView & { return static_cast<const BodyTextView &>(w); };
    PaintedParts parts;
    parts.role = QAccessible::StaticText;
    // A part's index is its position in pressableActions(), which each callback works out afresh.
    // Whatever changes that list must therefore call paintedPartsChanged().
    parts.count = [view](const QWidget &w) { return int(view(w).pressableActions().size()); };
    parts.name = [view](const QWidget &w, int i) {
        // value() returns a default action for an index past the end, so a reader asking about a
        // part that has just vanished does no harm.
        const BodyAction a = view(w).pressableActions().value(i);
        if (a.kind == BodyActionKind::spoiler) return AppLocalizations::of(&w).messagesFormatSpoiler();
        return a.kind == BodyActionKind::maskedLink ? a.label : a.target;
    };
    parts.rect = [](const QWidget &w, int) { return w.rect(); };
    parts.partRole = [view](const QWidget &w, int i) {
        return view(w).pressableActions().value(i).kind == BodyActionKind::spoiler ? QAccessible::Button
                                                                                   : QAccessible::Link;
    };
    parts.description = [view](const QWidget &w, int i) {
        const BodyAction a = view(w).pressableActions().value(i);
        return a.kind == BodyActionKind::maskedLink ? a.target : QString();
    };
    parts.press = [view](QWidget &w, int i) {
        // Works on a copy of the list, since revealing a spoiler in run() changes what
        // pressableActions() returns. An index that is out of date is ignored.
        const QList<BodyAction> actions = view(w).pressableActions();
        if (i < actions.size()) static_cast<BodyTextView &>(w).run(actions[i]);
    };
    registerPaintedParts("vantery::BodyTextView", std::move(parts));
}

}  // namespace

BodyTextView::BodyTextView(QString markdown, bool muted, MessageListContext context, QWidget *parent)
    : QWidget(parent), _markdown(std::move(markdown)), _muted(muted), _context(std::move(context)) {
    // The callbacks serve the whole class, so a function-local static registers them once, when
    // the first view is constructed.
    static const bool registered = [] {
        registerBodyTextForReaders();
        return true;
    }();
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("body-text"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without tracking, move events arrive only while a button is held, and the cursor and tooltip
    // would not follow a plain hover.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName(shownText());
}

BodyTextView::~BodyTextView() = default;

// Works in three steps: known mentions become marks, the markdown is reduced to plain text, then
// the marks become names. "hi [@x](mention:…)!" turns into "hi ", U+E000, "!" and ends as "hi @Ann
// Lee!". Names go in last so that an asterisk in one is not read as markdown.
QString BodyTextView::shownText() const {
    // A mention of a known member reads as it is drawn: "@" and the member's own name, not the
    // link text its writer chose. Each such link stands as a private-use mark meanwhile.
    static const QRegularExpression mention(QStringLiteral(R"(\[@[^\]\n]*\]\(mention:([0-9A-Fa-f-]{36})\))"));
    QString text = _markdown;
    QStringList names;
    if (!_context.members.isEmpty()) {
        QString marked;
        qsizetype done = 0;
        for (QRegularExpressionMatchIterator it = mention.globalMatch(_markdown); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const auto member = _context.members.constFind(m.captured(1).toLower());
            // Skipping leaves `done` where it was, so the link is copied unchanged with the next
            // slice. The limit of 4096 names keeps the marks within U+E000 to U+EFFF. The id is
            // lowered before the lookup, so the member keys have to be lower case.
            if (member == _context.members.constEnd() || names.size() >= 0x1000) continue;
            marked += QStringView(_markdown).mid(done, m.capturedStart() - done);
            marked += QChar(char16_t(0xE000 + names.size()));
            names << u'@' + member->displayName;
            done = m.capturedEnd();
        }
        marked += QStringView(_markdown).mid(done);
        text = marked;
    }
    QString plain = messagePlainText(text);
    for (qsizetype i = 0; i < names.size(); ++i) plain.replace(QChar(char16_t(0xE000 + i)), names[i]);
    return speakable(plain);
}

// Const because size hints and queries need the layout as well. The reference is valid only until
// rebuild(), so callers fetch it again and do not keep it.
MessageBodyLayout &BodyTextView::body() const {
    if (!_body) {
        const ThemePtr theme = AppTheme::resolve(this);
        // The size the labels beside it are drawn at; a muted line in the caption size.
        QFont f = font();
        // QFontInfo gives the size in pixels even for a font set in points, for which
        // QFont::pixelSize() returns -1.
        f.setPixelSize(_muted ? 12 : QFontInfo(font()).pixelSize());
        MessageBodyStyle style = MessageBodyStyle::of(*theme, f, layoutDirection());
        style.color = theme->color(_muted ? ColorRole::onSurfaceVariant : ColorRole::onSurface);
        style.linkColor = theme->color(ColorRole::primary);
        MessageBodyInput input{_markdown, std::nullopt, false, _context};
        _body = std::make_unique<MessageBodyLayout>(std::move(input), style, AppFormats::of(this).l10n());
        _laidOutWidth = -1;
    }
    return *_body;
}

// Only drops the layout; the next call to body() builds it with the current theme, font and
// language. The geometry update makes the parent ask for sizes again, as a new font can change the
// height.
void BodyTextView::rebuild() {
    _body.reset();
    updateGeometry();
    update();
    paintedPartsChanged(this);
}

int BodyTextView::heightForWidth(int width) const {
    MessageBodyLayout &b = body();
    b.layout(std::max(1, width));
    // The shared layout now has its lines broken for the width asked about, which need not be the
    // widget's own. Without this reset, paintEvent() could draw those lines.
    _laidOutWidth = -1;
    return int(std::ceil(b.size().height()));
}

QSize BodyTextView::sizeHint() const {
    MessageBodyLayout &b = body();
    const int wide = 420;
    b.layout(wide);
    _laidOutWidth = -1;
    // Rounds up and adds a pixel, so that rounding does not wrap the last word. A natural width of
    // 199.3 gives 201, and one of 600 is held at 420.
    const int natural = std::min(wide, int(std::ceil(b.naturalWidth())) + 1);
    return {natural, heightForWidth(natural)};
}

// The height follows the width through heightForWidth; measured at the width of the moment (a
// narrow first layout) it would ask for many lines too many.
QSize BodyTextView::minimumSizeHint() const { return {0, 0}; }

void BodyTextView::paintEvent(QPaintEvent *) {
    MessageBodyLayout &b = body();
    // Repaints at an unchanged width reuse the lines, so the layout runs only after a resize, a
    // measurement or a rebuild.
    if (_laidOutWidth != width()) {
        b.layout(std::max(1, width()));
        _laidOutWidth = width();
    }
    QPainter p(this);
    p.setClipRect(rect());
    b.paint(p, QPointF(0, 0));
}

void BodyTextView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _laidOutWidth = -1;
}

// The layout takes its font, colours, direction and translated strings when it is built, so a
// change in one of them needs a new one.
void BodyTextView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::LanguageChange:
            rebuild();
            break;
        default:
            break;
    }
}

void BodyTextView::mouseMoveEvent(QMouseEvent *event) {
    const std::optional<BodyAction> action = body().actionAt(event->position());
    const bool pressable =
        action && (action->kind == BodyActionKind::link || action->kind == BodyActionKind::maskedLink ||
                   action->kind == BodyActionKind::spoiler);
    setCursor(pressable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const std::optional<QString> target = body().hoverTargetAt(event->position());
    // An empty string clears the tooltip of a link that the pointer has left.
    setToolTip(target.value_or(QString()));
}

void BodyTextView::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    unsetCursor();
}

void BodyTextView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const std::optional<BodyAction> action = body().actionAt(event->position());
    // Passed to the base class, which ignores the event, so a click on plain text can reach the
    // parent widget.
    if (!action) return QWidget::mouseReleaseEvent(event);
    run(*action);
    event->accept();
}

// Lists actions section by section, each equal one once, so two identical links count as a single
// part. A spoiler drops out once it is revealed, as there is nothing left to press.
QList<BodyAction> BodyTextView::pressableActions() const {
    QList<BodyAction> out;
    for (const MessageBodyLayout::Section &section : body().sections()) {
        for (const BodyAction &a : section.actions) {
            const bool pressable = a.kind == BodyActionKind::link || a.kind == BodyActionKind::maskedLink ||
                                   (a.kind == BodyActionKind::spoiler && !body().isRevealed(a.spoiler));
            if (pressable && !out.contains(a)) out << a;
        }
    }
    return out;
}

void BodyTextView::run(const BodyAction &action) {
    switch (action.kind) {
        case BodyActionKind::spoiler:
            body().revealSpoiler(action.spoiler);
            update();
            // The revealed spoiler is no longer pressable, so the parts after it move up by one
            // and screen readers have to be told.
            paintedPartsChanged(this);
            break;
        case BodyActionKind::link:
            // A bare link shows its own address, so the target also serves as the label.
            openGuarded(this, action.target, action.target);
            break;
        case BodyActionKind::maskedLink:
            openGuarded(this, action.target, action.label);
            break;
        default:
            break;
    }
}

}  // namespace vantery
