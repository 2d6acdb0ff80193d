#include "vantery/core/widgets/painted_parts_accessible.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QWindow>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

namespace vantery {

namespace {

using Spec = std::shared_ptr<const PaintedParts>;

QHash<QString, Spec> &registry() {
    static QHash<QString, Spec> classes;
    return classes;
}

// One painted part: read from the widget each time, so it follows what is painted now.
class PartAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PartAccessible(QWidget *widget, Spec spec, int index) : _widget(widget), _spec(std::move(spec)), _index(index) {}
    bool isValid() const override { return _widget && _index < _spec->count(*_widget); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _widget ? _widget->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(_widget.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return _spec->name(*_widget, _index);
        if (t == QAccessible::Description && _spec->description) return _spec->description(*_widget, _index);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = _spec->rect(*_widget, _index);
        return QRect(_widget->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        return _spec->partRole && _widget ? _spec->partRole(*_widget, _index) : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (_spec->selected) {
            s.selectable = true;
            s.selected = _spec->selected(*_widget, _index);
        }
        s.invisible = !_widget->isVisible();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface && _spec->press ? static_cast<QAccessibleActionInterface *>(this)
                                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override {
        if (name == pressAction() && isValid()) _spec->press(*_widget, _index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QWidget> _widget;
    Spec _spec;
    int _index;
};

// The widget with one child per part; a part's interface is made once and kept, so a reader
// holding it sees the same object on every visit.
class PartsAccessible final : public QAccessibleWidget {
public:
    PartsAccessible(QWidget *w, Spec spec) : QAccessibleWidget(w, spec->role), _spec(std::move(spec)) {}
    ~PartsAccessible() override {
        for (QAccessible::Id id : _parts) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return _spec->count(*widget()); }
    QAccessibleInterface *child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        while (int(_parts.size()) <= index)
            _parts.push_back(QAccessible::registerAccessibleInterface(
                new PartAccessible(widget(), _spec, int(_parts.size()))));
        return QAccessible::accessibleInterface(_parts[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        for (size_t i = 0; i < _parts.size() && int(i) < childCount(); ++i)
            if (QAccessible::accessibleInterface(_parts[i]) == child) return int(i);
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }

private:
    Spec _spec;
    mutable std::vector<QAccessible::Id> _parts;
};

QAccessibleInterface *paintedPartsFactory(const QString &className, QObject *object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const Spec spec = registry().value(className);
    return spec ? new PartsAccessible(static_cast<QWidget *>(object), spec) : nullptr;
}

}  // namespace

void registerPaintedParts(const char *className, PaintedParts parts) {
    static const bool installed = [] {
        QAccessible::installFactory(&paintedPartsFactory);
        return true;
    }();
    Q_UNUSED(installed);
    const QString name = QString::fromLatin1(className);
    if (!registry().contains(name)) registry().insert(name, std::make_shared<const PaintedParts>(std::move(parts)));
}

void paintedPartsChanged(QWidget *widget) {
    if (!widget || !QAccessible::isActive()) return;
    QAccessibleEvent changed(widget, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&changed);
}

}  // namespace vantery
