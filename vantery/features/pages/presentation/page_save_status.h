#pragma once

// The small status of an autosaving editor: an icon and one line of text for its save state;
// in the states that need the user (offline, conflict, failed) it is a text button that runs
// the given action. Carries the key "save-status".

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <exception>
#include <functional>

#include "vantery/features/pages/domain/page_save_state.h"

namespace vantery::pages {

// What the status listens to: the autosaver's state and, when failed, its last error.
class PageSaveStateSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual PageSaveState saveState() const = 0;
    virtual std::exception_ptr lastError() const = 0;

Q_SIGNALS:
    void saveStateChanged();
};

class PageSaveStatus final : public QWidget {
    Q_OBJECT
public:
    // `savedOnDevice`: the edits are a local draft that needs no attention.
    PageSaveStatus(PageSaveStateSource *source, std::function<bool()> savedOnDevice, std::function<void()> onSelect,
                   QWidget *parent = nullptr);

    bool isSelectable() const;
    const QString &text() const { return text_; }
    // Reads the state and `savedOnDevice` again (its answer changed without the source's signal).
    void rebuild();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<PageSaveStateSource> source_;
    std::function<bool()> savedOnDevice_;
    std::function<void()> onSelect_;
    QString text_;
    int glyph_ = 0;
};

}  // namespace vantery::pages
