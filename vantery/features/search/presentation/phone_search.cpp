/*
 * Wires a search field, a clear button and a scrolling result panel to one controller, and lays
 * the resulting page over a window as a modal cover. Typed text goes from the field to the
 * controller, and text the controller sets comes back to the field. A chosen row or Return ends in
 * open(), which calls the close callback before it navigates, so nothing there may read the page's
 * members after that call. The button at the end takes part in a layout according to
 * topBarHasSearch().
 */
#include "vantery/features/search/presentation/phone_search.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/search/search_query.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/covering_view.h"
#include "vantery/features/search/presentation/search_panel.h"
#include "vantery/features/search/presentation/search_widgets.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

bool topBarHasSearch() { return true; }

PhoneSearchPage::PhoneSearchPage(ProviderContainer &container, std::function<void(const QString &)> go,
                                 std::function<void()> close, QWidget *parent)
    : QWidget(parent), _container(container), _go(std::move(go)), _close(std::move(close)) {
    setObjectName(QStringLiteral("phone-search-page"));
    const AppLocalizations t = AppFormats::of(parent ? parent : this).l10n();
    _controller = new SearchPanelController(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const SearchFieldBar bar = makeSearchFieldBar(this, QStringLiteral("phone-search"), t);
    connect(bar.back, &QToolButton::clicked, this, [this] {
        if (_close) _close();
    });
    _field = bar.field;
    _clear = bar.clear;
    // A failed read leaves this false, and the field then shows the hint without projects.
    bool projects = false;
    try {
        projects = _container.read(work::projectsFeatureOnProvider);
    } catch (...) {
    }
    _field->setPlaceholderText(searchPanelHint(t, projects));
    _field->setAccessibleName(_field->placeholderText());
    _field->installEventFilter(this);
    _clear->hide();
    column->addWidget(bar.bar);

    // textEdited reports the user's typing alone, so text set by the controller is not sent back
    // to it as input. The clear button follows textChanged instead, which reports both.
    connect(_field, &QLineEdit::textEdited, _controller, &SearchPanelController::textEdited);
    connect(_field, &QLineEdit::textChanged, this, [this](const QString &text) { _clear->setVisible(!text.isEmpty()); });
    connect(_controller, &SearchPanelController::fieldTextSet, this, [this](const QString &text) {
        // Setting equal text again would still move the cursor to the end, so it is skipped.
        if (_field->text() != text) _field->setText(text);
    });
    connect(_clear, &QToolButton::clicked, this, [this] {
        _controller->clear();
        _field->setFocus();
    });
    // Submitting opens the search screen for a query with a letter or digit.
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        const QString text = _field->text().trimmed();
        if (search::isSearchableQuery(text)) {
            open(SearchAllTarget{text, std::nullopt});
        } else {
            _field->setFocus();
        }
    });

    // The panel's callback checks this guarded pointer, so a row chosen after the page is gone
    // does nothing.
    QPointer<PhoneSearchPage> self(this);
    SearchPanel::Options options;
    options.perSection = 5;
    options.keyboard = false;
    // The panel keeps its rows at the top and scrolls when they do not fit.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("phone-search-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    _panel = new SearchPanel(
        container, _controller,
        [self](const SearchTarget &target) {
            if (self) self->open(target);
        },
        options, content);
    stack->addWidget(_panel);
    // The stretch takes the height left over, so a short list is not spread over the page.
    stack->addStretch(1);
    scroll->setWidget(content);
    // The page paints the theme's surface under everything.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    _field->setFocus();
}

// Everything needed later is copied to locals first, because the close callback may take the page
// away. The parent widget serves as context for the same reason: it stays when the page goes.
void PhoneSearchPage::open(const SearchTarget &target) {
    const QString typed = _field->text();
    ProviderContainer &container = _container;
    const std::function<void(const QString &)> go = _go;
    QWidget *context = parentWidget();
    // The page goes first, then the result opens where the page was.
    if (_close) _close();
    openFromSearch(container, typed, target, go, context);
}

void PhoneSearchPage::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(AppTheme::resolve(this)->color(ColorRole::surface)));
}

// Sees the field's events before the field does. Returning true for Escape ends that key press
// here, and other events go on as usual.
bool PhoneSearchPage::eventFilter(QObject *watched, QEvent *event) {
    // Escape closes the page; arrows do not move a highlight here.
    if (watched == _field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        if (_close) _close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void openPhoneSearch(ProviderContainer &container, QWidget *context, std::function<void(const QString &)> go) {
    QWidget *window = context ? context->window() : nullptr;
    if (!window) return;
    // Closing deletes the page after the current event, so the click or key that closed it ends first.
    auto page = std::make_shared<QPointer<PhoneSearchPage>>();
    *page = new PhoneSearchPage(
        container, std::move(go),
        [page] {
            if (*page) (*page)->deleteLater();
        },
        window);
    (*page)->setGeometry(window->rect());
    // The window's screens under the page take no keys and no reader's action meanwhile.
    QPointer<PhoneSearchPage> shown = *page;
    makeCover(*page,
              CoverOptions{CoverKind::modal, {}, [shown]() -> QWidget * { return shown ? shown->field() : nullptr; }});
    (*page)->raise();
    (*page)->show();
    (*page)->field()->setFocus();
}

PhoneSearchButton::PhoneSearchButton(ProviderContainer &container, std::function<void(const QString &)> go,
                                     QWidget *parent)
    : QToolButton(parent) {
    setObjectName(QStringLiteral("open-search"));
    setAutoRaise(true);
    setText(QStringLiteral("⌕"));
    const AppLocalizations t = AppFormats::of(parent ? parent : this).l10n();
    setToolTip(t.conversationsDetailsSearch());
    setAccessibleName(t.conversationsDetailsSearch());
    setVisible(!topBarHasSearch());
    // The click handler keeps a plain pointer, so the container must outlive the button.
    ProviderContainer *c = &container;
    connect(this, &QToolButton::clicked, this, [this, c, go] { openPhoneSearch(*c, this, go); });
}

// A zero hint keeps the button from claiming room in a layout even if something shows it later.
// The minimum hint returns the same value.
QSize PhoneSearchButton::sizeHint() const { return topBarHasSearch() ? QSize(0, 0) : QToolButton::sizeHint(); }

}  // namespace vantery
