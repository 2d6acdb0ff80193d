/*
 * Keeps a widget's look in step with its theme through a child object that filters the widget's
 * events. Events and explicit calls both end in the same step, which resolves the theme, compares
 * it with the last one applied and runs the callback only when they differ. Followers are found
 * again by object name in the widget tree, so no separate registry is kept.
 */
#include "vantery/core/theme/theme_follower.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "vantery/core/theme/app_theme.h"

namespace vantery {
namespace {

class ThemeFollower final : public QObject {
public:
    ThemeFollower(QWidget *widget, std::function<void(QWidget *)> apply) : QObject(widget), _apply(std::move(apply)) {
        setObjectName(QLatin1String(kName));
        widget->installEventFilter(this);
        reapply(widget);
    }
    // The cast in reapplyThemeFollowers rests on this name, so no other QObject may carry it.
    static constexpr const char *kName = "theme-follower";

    void reapply(QWidget *widget) {
        // Restyling raises palette and style changes of its own: only a new theme applies.
        if (_applying) return;
        const ThemePtr theme = AppTheme::resolve(widget);
        // Themes are compared by pointer, so an equal theme built anew counts as a change.
        if (theme == _last) return;
        _last = theme;
        _applying = true;
        _apply(widget);
        _applying = false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Polish:
            case QEvent::ParentChange:
            case QEvent::PaletteChange:
            case QEvent::StyleChange:
                reapply(static_cast<QWidget *>(watched));
                break;
            default:
                break;
        }
        return false;
    }

private:
    std::function<void(QWidget *)> _apply;
    ThemePtr _last;
    bool _applying = false;
};

}  // namespace

// The widget is the follower's parent and deletes it, so the bare new needs no owner here.
void followTheme(QWidget *widget, std::function<void(QWidget *)> apply) { new ThemeFollower(widget, std::move(apply)); }

void reapplyThemeFollowers(QWidget *root) {
    const QWidgetList roots = root ? QWidgetList{root} : QApplication::topLevelWidgets();
    for (QWidget *r : roots) {
        // The search is recursive and a follower is a child of its widget, so the root's own
        // follower is found too.
        for (QObject *o : r->findChildren<QObject *>(QLatin1String(ThemeFollower::kName))) {
            if (auto *widget = qobject_cast<QWidget *>(o->parent())) static_cast<ThemeFollower *>(o)->reapply(widget);
        }
    }
}

}  // namespace vantery
