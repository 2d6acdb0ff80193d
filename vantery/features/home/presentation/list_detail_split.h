#pragma once

#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/features/home/domain/list_pane_layout.h"

class QToolButton;

namespace vantery {

class PaneResizeHandle;
class PrefsStore;

// A list beside the item opened from it. In a wide window the list pane is resizable with
// a handle, can collapse to a thin strip, and its layout is kept per screen in the
// preferences; narrower, the width follows Breakpoints::listPaneWidth. Keys:
// "list-detail-list", "list-detail-gap", "list-detail-detail", "list-pane-handle".
class ListDetailSplit : public QWidget {
    Q_OBJECT
public:
    ListDetailSplit(const QString &id, double preferredWidth, QWidget *list, QWidget *detail,
                    std::shared_ptr<PrefsStore> prefs, QWidget *parent = nullptr);
    ~ListDetailSplit() override;

    const QString &id() const { return _id; }
    ListPaneLayout layout() const { return _layout; }
    bool isResizable() const { return _resizable; }
    bool isCollapsed() const { return _collapsed; }
    double listWidth() const { return _listWidth; }
    double gapWidth() const { return _gap; }
    double currentWidth() const { return _currentWidth; }
    PaneResizeHandle *handle() const { return _handle; }
    // The window width the breakpoints read; the split's own window unless set (tests).
    void setWindowWidthOverride(std::optional<double> width);

    // Operations of the handle and of ListPaneCollapseButton.
    void expand(bool focusHandle = false);
    void collapse(bool focusShow = false);
    void toggle();
    void reset();
    void step(double delta);
    void dragStart();
    void dragUpdate(double delta);
    void dragEnd();

    // The split around `widget`, if any.
    static ListDetailSplit *around(const QWidget *widget);
    bool canCollapse() const { return _resizable && !_collapsed; }

Q_SIGNALS:
    void layoutChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void setLayout(const ListPaneLayout &layout);
    void relayout();
    double windowWidth() const;

    QString _id;
    double _preferred;
    QWidget *_list;
    QWidget *_listBox;
    QWidget *_detail;
    QWidget *_gapWidget;
    PaneResizeHandle *_handle;
    std::shared_ptr<PrefsStore> _prefs;
    ListPaneLayout _layout;
    std::optional<double> _windowWidth;
    std::optional<double> _dragWidth;
    double _dragStartWidth = 0;
    bool _resizable = false;
    bool _collapsed = false;
    double _currentWidth = 0;
    double _maxListWidth = ListPaneSizing::kMaxWidth;
    double _listWidth = 0;
    double _gap = 1;
};

// The list header's "Hide list" button: nothing unless the split around it can collapse.
class ListPaneCollapseButton : public QWidget {
    Q_OBJECT
public:
    explicit ListPaneCollapseButton(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    QToolButton *_button;
};

}  // namespace vantery
