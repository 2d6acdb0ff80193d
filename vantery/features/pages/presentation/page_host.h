#pragma once

// Which place a subtree of page views belongs to (the pages screen, or one channel's Docs
// tab), the locations it builds, and how it navigates. A scope set on a widget hands the
// host to every widget below it.

#include <QtCore/QString>
#include <functional>
#include <optional>

class QWidget;

namespace vantery::pages {

// "/pages/<id>", with "?edit=1" when asked.
QString pageLocation(const QString &pageId, bool edit = false);

struct PageHost {
    std::optional<QString> conversationId;  // none: the pages screen

    QString index() const;
    QString page(const QString &pageId, bool edit = false) const;
    QString debugText() const;
    friend bool operator==(const PageHost &, const PageHost &) = default;

    // The host of the nearest scope above `widget`, else the pages-screen host.
    static PageHost of(const QWidget *widget);
};

using PageGo = std::function<void(QString)>;

// Puts `host` and the navigation function on `widget` for everything below it.
void setPageHostScope(QWidget *widget, const PageHost &host, PageGo go);
// The navigation function of the nearest scope; does nothing without one.
PageGo pageGoOf(const QWidget *widget);

}  // namespace vantery::pages
