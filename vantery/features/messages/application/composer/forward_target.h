#pragma once

// One conversation a message can be forwarded to, as the forward dialog lists it.

#include <QtCore/QString>

namespace vantery::composer {

struct ForwardTarget {
    QString id;
    QString title;
    bool isChannel = false;
    bool isPrivate = false;
    friend bool operator==(const ForwardTarget &, const ForwardTarget &) = default;
};

}  // namespace vantery::composer
