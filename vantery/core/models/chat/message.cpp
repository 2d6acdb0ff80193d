#include "vantery/core/models/chat/message.h"

namespace vantery {

namespace {
struct KindText {
    MessageKind kind;
    const char *text;
};
constexpr KindText kKinds[] = {
    {MessageKind::text, "text"},
    {MessageKind::system, "system"},
    {MessageKind::call, "call"},
    {MessageKind::meeting, "meeting"},
    {MessageKind::threadBroadcast, "thread_broadcast"},
    {MessageKind::workItem, "work_item"},
};
}  // namespace

MessageKind parseMessageKind(const std::optional<QString> &value) {
    if (!value) {
        return MessageKind::text;
    }
    for (const KindText &k : kKinds) {
        if (*value == QLatin1String(k.text)) {
            return k.kind;
        }
    }
    return MessageKind::unknown;
}

QString messageKindText(MessageKind kind) {
    for (const KindText &k : kKinds) {
        if (k.kind == kind) {
            return QString::fromLatin1(k.text);
        }
    }
    return QStringLiteral("unknown");
}

}  // namespace vantery
