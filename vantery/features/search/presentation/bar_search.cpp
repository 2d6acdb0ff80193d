#include "vantery/features/search/presentation/bar_search.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/features/search/presentation/search_panel.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

struct SearchTargetHolder {
    SearchTarget target;
};

namespace {

// The dropdown's card, painted in the theme in force (the style's frame ignores the dark palette).
class DropdownFrame final : public QFrame {
public:
    explicit DropdownFrame(QWidget *parent) : QFrame(parent) { setAttribute(Qt::WA_StyledBackground, false); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto theme = AppTheme::resolve(this);
        p.setPen(QPen(QColor(theme->color(ColorRole::outlineVariant)), 1));
        p.setBrush(QColor(theme->color(ColorRole::surfaceContainerHigh)));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

}  // namespace

QRect BarSearch::dropdownGeometry(QSize window, QPoint fieldBottomCentre, int contentHeight) {
    const int width = std::max(0, std::min(window.width() - 16, kMaxWidth));
    const int maxHeight = std::max(kMinHeight, window.height() - 72);
    const int height = std::min(contentHeight, maxHeight);
    int left = fieldBottomCentre.x() - width / 2;
    left = std::clamp(left, 8, std::max(8, window.width() - 8 - width));
    return QRect(left, fieldBottomCentre.y() + 6, width, height);
}

BarSearch::BarSearch(ProviderContainer &container, QLineEdit *field, std::function<void(const QString &)> go,
                     QObject *parent)
    : QObject(parent), _container(container), _field(field), _watchedField(field), _go(std::move(go)) {
    _controller = new SearchPanelController(this);
    QWidget *window = field->window();
    _dropdown = new DropdownFrame(window);
    _dropdown->setObjectName(QStringLiteral("bar-search-dropdown"));
    auto *shadow = new QGraphicsDropShadowEffect(_dropdown);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    _dropdown->setGraphicsEffect(shadow);
    auto *column = new QVBoxLayout(_dropdown);
    column->setContentsMargins(1, 4, 1, 4);
    _scroll = new QScrollArea(_dropdown);
    _scroll->setAutoFillBackground(false);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(_scroll);
    SearchPanel::Options options;
    options.startNow = false;
    QPointer<BarSearch> self(this);
    _panel = new SearchPanel(
        container, _controller,
        [self](const SearchTarget &target) {
            if (self) self->open(SearchTargetHolder{target});
        },
        options, _scroll);
    _scroll->setWidget(_panel);
    // After setWidget, which turns the fill on: the card behind paints the background.
    _panel->setAutoFillBackground(false);
    _dropdown->hide();
    field->installEventFilter(this);
    window->installEventFilter(this);
    connect(field, &QLineEdit::textEdited, _controller, &SearchPanelController::textEdited);
    connect(_controller, &SearchPanelController::fieldTextSet, field, [field](const QString &text) {
        field->setText(text);
        field->setCursorPosition(int(text.size()));
    });
    // New rows show from the event loop: measure the panel after them.
    connect(_panel, &SearchPanel::rebuilt, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (_dropdown->isVisible()) place();
        });
    });
    QPointer<QFrame> dropdown(_dropdown);
    connect(qApp, &QApplication::focusChanged, this, [this, dropdown](QWidget *old, QWidget *now) {
        if (!_field || now != _field.data() || !old || old == now || old->window() != now->window()) return;
        if (!dropdown || old == dropdown.data() || dropdown->isAncestorOf(old)) return;
        _returnTo = old;
    });
    refreshHint();
}

BarSearch::~BarSearch() {
    if (_field) _field->removeEventFilter(this);
}

void BarSearch::setConversation(std::optional<QString> conversationId) { _panel->setConversation(conversationId); }

void BarSearch::refreshHint() {
    if (!_field) return;
    const AppLocalizations l10n = AppFormats::of(_field).l10n();
    bool projects = false;
    try {
        projects = _container.read(work::projectsFeatureOnProvider);
    } catch (...) {
    }
    const QString hint = searchPanelHint(l10n, projects);
    _field->setPlaceholderText(hint);
    _field->setAccessibleName(l10n.searchBarLabel(hint, QStringLiteral("Ctrl K")));
}

void BarSearch::focus() {
    if (!_field || !_field->isVisible()) return;
    _field->setFocus(Qt::ShortcutFocusReason);
    _field->selectAll();
    show();
}

void BarSearch::show() {
    if (!_field || !_field->isVisible()) return;
    _panel->start();
    place();
    _dropdown->show();
    _dropdown->raise();
    // Rows built while the dropdown was hidden are measured once shown.
    QTimer::singleShot(0, this, [this] {
        if (_dropdown->isVisible()) place();
    });
}

void BarSearch::close() {
    _dropdown->hide();
    if (_field) _field->clearFocus();
}

void BarSearch::giveFocusBack() {
    _dropdown->hide();
    if (!_field) return;
    // Left by Escape, the search is over: the words go, and coming back starts a new one.
    _field->clear();
    _controller->clear();
    QWidget *back = _returnTo.data();
    if (!back || !back->isVisible() || !back->isEnabled() || back->window() != _field->window())
        back = typingControlIn(_field->window());
    if (back && back != _field.data()) back->setFocus(Qt::OtherFocusReason);
}

void BarSearch::place() {
    if (!_field) return;
    QWidget *window = _field->window();
    for (QLayout *l : {_panel->layout(), _panel->rowsLayout()}) {
        if (l) l->invalidate();
    }
    _panel->adjustSize();
    const QPoint bottomCentre = _field->mapTo(window, QPoint(_field->width() / 2, _field->height()));
    const int content = _panel->sizeHint().height() + 10;
    _dropdown->setGeometry(dropdownGeometry(window->size(), bottomCentre, content));
}

void BarSearch::open(const SearchTargetHolder &holder) {
    const QString typed = _field ? _field->text() : QString();
    // Let go of the focus for the target's view to take; a target on the same screen takes
    // none, and the focus goes back where it was.
    close();
    openFromSearch(_container, typed, holder.target, _go, _field);
    _controller->clear();
    QPointer<QWidget> back = _returnTo;
    QTimer::singleShot(0, this, [back] {
        if (!QApplication::focusWidget() && back && back->isVisible() && back->isEnabled())
            back->setFocus(Qt::OtherFocusReason);
    });
}

bool BarSearch::eventFilter(QObject *watched, QEvent *event) {
    // Null while the field is being torn down (it is no line edit any more): nothing of it is read.
    if (!qobject_cast<QLineEdit *>(_watchedField.data())) return QObject::eventFilter(watched, event);
    if (watched == _watchedField) {
        switch (event->type()) {
            case QEvent::FocusIn: {
                // The user bringing the focus here (a click, the shortcut, Tab) opens it; focus that
                // comes by itself (the window's first control after a page change, the focus back
                // from a closed menu or sheet) leaves the view uncovered until the user types or
                // presses Down.
                const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
                if (reason == Qt::ShortcutFocusReason && _field) _field->selectAll();
                if (reason == Qt::ShortcutFocusReason || reason == Qt::MouseFocusReason ||
                    reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
                    show();
                }
                break;
            }
            case QEvent::FocusOut:
                _dropdown->hide();
                break;
            case QEvent::MouseButtonPress:
                if (!_dropdown->isVisible()) show();
                break;
            case QEvent::KeyPress: {
                auto *key = static_cast<QKeyEvent *>(event);
                if (key->key() == Qt::Key_Escape) {
                    giveFocusBack();
                    return true;
                }
                // Moving on, or a modifier held for a shortcut, is no search.
                const bool passing = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
                                     key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control ||
                                     key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta;
                if (passing) break;
                // The repeats of the Enter that opened a result must not bring the dropdown back.
                const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
                if (enter && key->isAutoRepeat()) return true;
                if (!_dropdown->isVisible()) show();
                if (_controller->handleKey(key)) return true;
                break;
            }
            default:
                break;
        }
    } else if (_field && watched == _field->window() && event->type() == QEvent::Resize && _dropdown->isVisible()) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vantery
