#pragma once

#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

namespace vantery {

// A channel argument that counts as a number, whichever integer or real type carried it.
inline bool isNumber(const QVariant &v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The arguments as a text-keyed map; anything else counts as an empty one.
inline QVariantMap argumentMap(const QVariant &arguments) {
    return arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap{};
}

}  // namespace vantery
