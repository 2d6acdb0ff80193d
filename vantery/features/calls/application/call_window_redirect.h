#pragma once

#include <QtCore/QString>
#include <optional>

namespace vantery {

class Ref;
class Router;

// Where the main window stays when a location belongs to a popped-out call window.
// This build opens no pop-out windows, so it never redirects: none, and the normal
// redirect applies.
std::optional<QString> callWindowRedirect(Ref &ref, const QString &location, const Router *router);

}  // namespace vantery
