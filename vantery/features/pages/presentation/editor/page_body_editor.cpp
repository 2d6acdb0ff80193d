#include "vantery/features/pages/presentation/editor/page_body_editor.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "vantery/core/l10n/app_language.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/handed_objects.h"
#include "vantery/core/widgets/typed_text.h"
#include "vantery/features/pages/application/editor/page_body_controller.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::pages {

namespace {

QString hexOf(const QColor &color) {
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toLower();
}

// The web view's own node claims the focus whenever its page has it, beside the page's focused
// text, and reads as an unnamed part: the editor reads as the page's parts, without that frame.
class PageBodyAccessible final : public QAccessibleWidget {
public:
    explicit PageBodyAccessible(PageBodyEditor *editor) : QAccessibleWidget(editor, QAccessible::Client) {}
    // The page's focused part claims the focus; while the page names none on screen (its tree
    // catching up after the view moved), the editor holding the keys does: one node has it.
    // The page's nodes are the web engine's (built without type information): no vptr check.
    __attribute__((no_sanitize("vptr"))) QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (s.focused) {
            QAccessibleInterface *page = web();
            QAccessibleInterface *inner = page ? page->focusChild() : nullptr;
            const QAccessible::State held = inner && inner != page ? inner->state() : QAccessible::State();
            if (held.focused && !held.invisible && !held.offscreen) s.focused = false;
        }
        return s;
    }
    // The page's nodes, as the state above: no vptr check.
    __attribute__((no_sanitize("vptr"))) int childCount() const override {
        QAccessibleInterface *page = web();
        return page ? page->childCount() : 0;
    }
    // The page's nodes: no vptr check.
    __attribute__((no_sanitize("vptr"))) QAccessibleInterface *child(int index) const override {
        QAccessibleInterface *page = web();
        return page ? page->child(index) : nullptr;
    }
    // The page's nodes: no vptr check.
    __attribute__((no_sanitize("vptr"))) int indexOfChild(const QAccessibleInterface *child) const override {
        QAccessibleInterface *page = web();
        return page ? page->indexOfChild(child) : -1;
    }
    // The page's nodes: no vptr check.
    __attribute__((no_sanitize("vptr"))) QAccessibleInterface *focusChild() const override {
        QAccessibleInterface *page = web();
        return page ? page->focusChild() : nullptr;
    }

private:
    QAccessibleInterface *web() const {
        QWidget *view = static_cast<PageBodyEditor *>(widget())->webView();
        return view ? QAccessible::queryAccessibleInterface(view) : nullptr;
    }
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *pageBodyFactory(const QString &, QObject *object) {
    auto *editor = qobject_cast<PageBodyEditor *>(object);
    return editor ? new PageBodyAccessible(editor) : nullptr;
}

bool isTextField(const QWidget *w) {
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
}

// A key that writes (or rubs out) text, with no command modifier.
bool writes(const QKeyEvent *key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Backspace:
            return true;
        default:
            break;
    }
    return isPrintableText(key->text());
}

// A native text field holds the keyboard focus: it lets go so the page can keep it.
bool releaseTextFieldFocus() {
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isTextField(focus)) {
        return false;
    }
    focus->clearFocus();
    return true;
}

}  // namespace

EditorTheme editorThemeOf(const QWidget *context) {
    const ThemePtr theme = AppTheme::resolve(context);
    EditorTheme out;
    out.dark = theme->isDark();
    out.background = hexOf(theme->color(ColorRole::surface));
    out.foreground = hexOf(theme->color(ColorRole::onSurface));
    out.muted = hexOf(theme->color(ColorRole::onSurfaceVariant));
    out.accent = hexOf(theme->color(ColorRole::primary));
    out.border = hexOf(theme->color(ColorRole::outlineVariant));
    out.surface = hexOf(theme->color(ColorRole::surfaceContainerHigh));
    const QColor primary = theme->color(ColorRole::primary);
    out.selection = QStringLiteral("rgba(%1, %2, %3, 0.28)")
                        .arg(std::lround(primary.redF() * 255))
                        .arg(std::lround(primary.greenF() * 255))
                        .arg(std::lround(primary.blueF() * 255));
    const QFont font = context ? context->font() : QApplication::font();
    if (!font.family().isEmpty()) out.fontFamily = font.family();
    const double points = font.pointSizeF();
    // Logical pixels at 96 dpi; the body text of the app.
    out.fontSize = points > 0 ? std::round(points * 96.0 / 72.0 * 10) / 10 : 16;
    return out;
}

EditorLocale editorLocaleOf(const QWidget *context) {
    const AppLocalizations l = AppLocalizations::of(context);
    const AppFormats formats = AppFormats::of(context);
    EditorLocale out;
    if (const L10nScope *scope = L10nScope::of(context)) {
        out.lang = appLanguage::tag(scope->resolvedLocale().language);
    }
    out.rtl = context ? context->layoutDirection() == Qt::RightToLeft : false;
    auto &s = out.strings;
    s = {
        {"title", l.pagesEditorSemantics()},
        {"text", l.pagesEditorText()},
        {"placeholder", l.pagesEditorPlaceholder()},
        {"toolbar", l.pagesEditorToolbar()},
        {"undo", l.pagesEditorUndo()},
        {"redo", l.pagesEditorRedo()},
        {"hideKeyboard", l.pagesEditorHideKeyboard()},
        {"bold", l.pagesEditorBold()},
        {"italic", l.pagesEditorItalic()},
        {"strike", l.pagesEditorStrike()},
        {"code", l.pagesEditorCode()},
    };
    for (int level = 1; level <= 3; ++level) {
        s.append({QStringLiteral("heading%1").arg(level), l.pagesEditorHeading(level)});
        s.append({QStringLiteral("heading%1Short").arg(level), l.pagesEditorHeadingShort(level)});
    }
    s += QList<std::pair<QString, QString>>{
        {"bulletList", l.pagesEditorBulletedList()},
        {"orderedList", l.pagesEditorNumberedList()},
        {"taskList", l.pagesEditorChecklist()},
        {"quote", l.pagesEditorQuote()},
        {"codeBlock", l.pagesEditorCodeBlock()},
        {"link", l.pagesEditorLink()},
        {"table", l.pagesEditorTable()},
        {"rule", l.pagesEditorHorizontalRule()},
        {"image", l.pagesEditorInsertImage()},
        {"addRow", l.pagesEditorAddRow()},
        {"addRowShort", l.pagesEditorAddRowShort()},
        {"addColumn", l.pagesEditorAddColumn()},
        {"addColumnShort", l.pagesEditorAddColumnShort()},
        {"deleteRow", l.pagesEditorDeleteRow()},
        {"deleteRowShort", l.pagesEditorDeleteRowShort()},
        {"deleteColumn", l.pagesEditorDeleteColumn()},
        {"deleteColumnShort", l.pagesEditorDeleteColumnShort()},
        {"deleteTable", l.pagesEditorDeleteTable()},
        {"deleteTableShort", l.pagesEditorDeleteTableShort()},
        {"codeLanguage", l.pagesEditorCodeLanguage()},
        {"codeLanguageHint", l.pagesEditorCodeLanguageHint()},
        {"linkAddress", l.pagesEditorLinkAddress()},
        {"linkApply", l.pagesEditorLinkApply()},
        {"linkRemove", l.pagesEditorLinkRemove()},
        {"linkCancel", l.commonCancel()},
        {"linkInvalid", l.pagesEditorLinkInvalid()},
        {"imageLayout", l.pagesEditorImageLayout()},
        {"imageLeft", l.pagesEditorImageAlignLeft()},
        {"imageCenter", l.pagesEditorImageAlignCenter()},
        {"imageRight", l.pagesEditorImageAlignRight()},
        {"imageWrapLeft", l.pagesEditorImageWrapLeft()},
        {"imageWrapRight", l.pagesEditorImageWrapRight()},
    };
    for (const int percent : {25, 50, 75, 100}) {
        const QString text = formats.percent(percent / 100.0);
        s.append({QStringLiteral("imageWidth%1").arg(percent), l.pagesEditorImageWidth(text)});
        s.append({QStringLiteral("imageWidth%1Short").arg(percent), text});
    }
    s += QList<std::pair<QString, QString>>{
        {"imageGapSmall", l.pagesEditorImageSpacingSmall()},
        {"imageGapSmallShort", l.pagesEditorImageSpacingSmallShort()},
        {"imageGapMedium", l.pagesEditorImageSpacingMedium()},
        {"imageGapMediumShort", l.pagesEditorImageSpacingMediumShort()},
        {"imageGapLarge", l.pagesEditorImageSpacingLarge()},
        {"imageGapLargeShort", l.pagesEditorImageSpacingLargeShort()},
        {"imageReset", l.pagesEditorImageReset()},
        {"imageResetShort", l.pagesEditorImageResetShort()},
        {"mentionList", l.pagesEditorMentionList()},
    };
    return out;
}

PageBodyEditor::PageBodyEditor(PageBodyController &controller, QWidget *parent)
    : QWidget(parent), _controller(&controller) {
    static const bool readable = [] {
        QAccessible::installFactory(pageBodyFactory);
        return true;
    }();
    (void)readable;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Keys are caught from before the web view is built: the first editor of a session loads the
    // web engine as it builds one, and keys typed meanwhile are this editor's.
    if (controller.editable() && controller.autofocus() && !controller.ready()) {
        _typingAhead = true;
        qApp->installEventFilter(this);
        connect(&controller, &PageBodyController::changed, this, [this] {
            if (_controller && _controller->initialised()) endTypingAhead();
        });
        // Once the editor had the keyboard, a place the user moves it to takes the keys again.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (!_typingAhead || !now) return;
            if (now == this || isAncestorOf(now)) {
                _hadFocus = true;
            } else if (_hadFocus) {
                _typingAhead = false;
                qApp->removeEventFilter(this);
            }
        });
    }
    _webView = controller.host().build();
    if (_webView) {
        layout->addWidget(_webView);
        setFocusProxy(_webView);
        if (!controller.baseline()) {
            _cover = new QWidget(this);
            _cover->setObjectName(QStringLiteral("page-body-cover"));
            _cover->setAttribute(Qt::WA_TransparentForMouseEvents);
            _cover->setAttribute(Qt::WA_StyledBackground);
            setColorRole(_cover, RolePart::fill, ColorRole::surface);
            _cover->setGeometry(rect());
            _cover->raise();
            // Ready, the page has the theme; its answer with its content comes after a frame in it.
            // A page that stays silent is uncovered a moment after it is ready.
            const auto uncover = [this] {
                if (!_cover) return;
                _cover->hide();
                _cover->deleteLater();
                _cover = nullptr;
            };
            connect(&controller, &PageBodyController::changed, _cover, [this, uncover] {
                if (!_controller || !_controller->ready() || !_cover) return;
                if (_controller->baseline()) return uncover();
                if (!_cover->property("uncovering").toBool()) {
                    _cover->setProperty("uncovering", true);
                    QTimer::singleShot(1500, _cover, uncover);
                }
            });
        }
    }
    setAccessibleName(AppLocalizations::of(this).pagesEditorSemantics());
    controller.releaseNativeFocus = [] { return releaseTextFieldFocus(); };
    followTheme(this, [this](QWidget *) { follow(); });
    followLanguage(this, [this] { follow(); });
    follow();
}

void PageBodyEditor::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_cover) _cover->setGeometry(rect());
}

void PageBodyEditor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!_controller || !_controller->editable() || !_controller->autofocus()) return;
    // The editor takes the keyboard as it appears, unless someone is typing in a field already.
    QTimer::singleShot(0, this, [this] {
        const QWidget *focus = QApplication::focusWidget();
        if (isVisible() && !(focus && isTextField(focus) && !isAncestorOf(focus))) setFocus(Qt::OtherFocusReason);
    });
}

// Handed what the app-wide filter sees, the web engine's objects too: no vptr check.
__attribute__((no_sanitize("vptr"))) bool PageBodyEditor::typedHere(QObject *receiver) const {
    auto *widget = widgetOf(receiver);
    // An editor just placed is shown on a later turn: until then it counts as shown in its
    // window unless someone hid it.
    const bool shown = isVisible() || (!testAttribute(Qt::WA_WState_ExplicitShowHide) && window()->isVisible());
    if (!widget || !shown || widget->window() != window()) return false;
    // Keys for another field, or for a dialog above, are theirs.
    const QWidget *focus = QApplication::focusWidget();
    if (focus && isTextField(focus) && !isAncestorOf(focus)) return false;
    const QWidget *modal = QApplication::activeModalWidget();
    return !modal || modal == window();
}

// Sees every object's events, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool PageBodyEditor::eventFilter(QObject *watched, QEvent *event) {
    if (!_typingAhead || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
        return QWidget::eventFilter(watched, event);
    }
    auto *key = static_cast<QKeyEvent *>(event);
    if (!writes(key) || !typedHere(watched)) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken as text: no shortcut of the screen runs on it.
        event->accept();
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        _typed.append(QLatin1Char('\n'));
    } else if (key->key() == Qt::Key_Backspace) {
        // Rubs out only what was typed here, not the text the editor opens with.
        const auto rubbed = _typed.count(QLatin1Char('\b'));
        if (_typed.size() - rubbed > rubbed) _typed.append(QLatin1Char('\b'));
    } else {
        _typed.append(key->text());
    }
    if (_controller) _controller->setTypedAhead(_typed);
    return true;
}

void PageBodyEditor::endTypingAhead() {
    if (!_typingAhead) return;
    _typingAhead = false;
    qApp->removeEventFilter(this);
    const QWidget *focus = QApplication::focusWidget();
    if (isVisible() && !(focus && isTextField(focus) && !isAncestorOf(focus))) setFocus(Qt::OtherFocusReason);
}

PageBodyEditor::~PageBodyEditor() {
    if (_typingAhead) qApp->removeEventFilter(this);
    if (_controller && !_controller->disposed()) {
        _controller->releaseNativeFocus = nullptr;
    }
}

void PageBodyEditor::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        follow();
    }
}

void PageBodyEditor::follow() {
    setAccessibleName(AppLocalizations::of(this).pagesEditorSemantics());
    if (!_controller) return;
    _controller->setTheme(editorThemeOf(this));
    _controller->setLocale(editorLocaleOf(this));
}

}  // namespace vantery::pages
