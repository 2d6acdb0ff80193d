#pragma once

// The search panel on a page of its own, for layouts whose top bar holds no search field, and
// the app-bar button that opens it. This desktop window always has the top bar's field, so the
// button takes no space there and search goes through the top bar.

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <functional>

#include "vantery/features/search/presentation/search_panel_controller.h"

class QLineEdit;

namespace vantery {

class ProviderContainer;
class SearchPanel;

// Whether the window's own top bar holds the search field (Ctrl+K focuses it).
bool topBarHasSearch();

class PhoneSearchPage final : public QWidget {
    Q_OBJECT
public:
    // `go` navigates to a location; `close` takes the page away (opening a result closes it first).
    PhoneSearchPage(ProviderContainer &container, std::function<void(const QString &)> go, std::function<void()> close,
                    QWidget *parent = nullptr);
    QLineEdit *field() const { return _field; }
    SearchPanel *panel() const { return _panel; }
    SearchPanelController *controller() const { return _controller; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void open(const SearchTarget &target);

    ProviderContainer &_container;
    std::function<void(const QString &)> _go;
    std::function<void()> _close;
    SearchPanelController *_controller = nullptr;
    QLineEdit *_field = nullptr;
    QToolButton *_clear = nullptr;
    SearchPanel *_panel = nullptr;
};

// Shows the page over the whole window of `context`.
void openPhoneSearch(ProviderContainer &container, QWidget *context, std::function<void(const QString &)> go);

// "open-search": opens the phone search page; hidden, taking no space, where the top bar has
// the search field.
class PhoneSearchButton final : public QToolButton {
    Q_OBJECT
public:
    PhoneSearchButton(ProviderContainer &container, std::function<void(const QString &)> go, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace vantery
