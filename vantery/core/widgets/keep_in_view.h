#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QAbstractScrollArea;
class QScrollArea;
class QWidget;

namespace vantery {

// Keeps one requested widget fully visible inside the scroll areas that carry a
// KeepInViewArea while their layout changes: it moves by the least distance, and at most
// three times per request.
class KeepInView {
public:
    static void request(QWidget *element);
    static QWidget *requested();
    static int corrections();
};

// Attached to the scroll area of a list (the message list carries one).
class KeepInViewArea : public QObject {
    Q_OBJECT
public:
    explicit KeepInViewArea(QScrollArea *area);
    ~KeepInViewArea() override;
    // The scroll correction for the current request, already applied; 0 when none.
    int correct();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QScrollArea> _area;
};

}  // namespace vantery
