#pragma once

// The top bar's search: its field and the dropdown under it. A click on the field or the search
// shortcut opens the dropdown, and so do typing and Down; typing searches; arrows, Enter and
// Escape work in it without leaving the field.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <optional>

class QFrame;
class QLineEdit;
class QScrollArea;

namespace vantery {

class ProviderContainer;
class SearchPanel;
class SearchPanelController;

class BarSearch : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kMinHeight = 160;
    // `go` navigates to a location (the app's router).
    BarSearch(ProviderContainer &container, QLineEdit *field, std::function<void(const QString &)> go,
              QObject *parent = nullptr);
    ~BarSearch() override;
    // The conversation on screen: the dropdown offers to search only in it.
    void setConversation(std::optional<QString> conversationId);
    // The field's hint and spoken label, in the current language.
    void refreshHint();
    // Focuses the field and selects its text (Ctrl+K).
    void focus();
    QFrame *dropdown() const { return _dropdown; }
    SearchPanel *panel() const { return _panel; }
    SearchPanelController *controller() const { return _controller; }
    // The dropdown's place for a window of `window` size under a field ending at `fieldBottomCentre`.
    static QRect dropdownGeometry(QSize window, QPoint fieldBottomCentre, int contentHeight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show();
    void close();
    // Escape: the focus goes back where it was before the field (else to the screen's typing
    // control), never nowhere.
    void giveFocusBack();
    void place();
    void open(const struct SearchTargetHolder &target);

    ProviderContainer &_container;
    QPointer<QLineEdit> _field;
    // The field as the filter sees it: asked what it is before anything of it is read, so a field
    // being torn down (the window going at the quit) is never read as the line edit it no longer is.
    QPointer<QObject> _watchedField;
    std::function<void(const QString &)> _go;
    SearchPanelController *_controller;
    QFrame *_dropdown = nullptr;
    QScrollArea *_scroll = nullptr;
    SearchPanel *_panel = nullptr;
    // The control that had the focus before the field took it.
    QPointer<QWidget> _returnTo;
};

}  // namespace vantery
