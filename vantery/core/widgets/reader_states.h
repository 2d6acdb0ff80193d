#pragma once

// What a reader reads of a node's own state matches what is on screen: a node that lies in a
// hidden one (a closed list's entries, a page put away with its web document, a conversation
// left for another) reads as neither showing nor visible nor focused, whatever the toolkit or
// the engine that draws it says of the node alone.

class QAccessibleInterface;
class QDBusConnection;
class QDBusMessage;

namespace vantery {

// Whether `node`, or a node it lies in, is hidden.
bool readerNodeHidden(QAccessibleInterface *node);

// Whether `message` is the bridge's own question about a node, asked by the app itself on the
// reader's bus (see answerHiddenState): it goes to the bridge as it is.
bool askedByTheApp(const QDBusMessage &message, const QDBusConnection &connection);

// Answers a reader's GetState of a node that lies hidden: the bridge's state set for it, less
// showing, visible and focused. The bridge is asked over the bus, as a reader asks it, so that
// its answer keeps every other state as it reads it. False (nothing sent) when `message` is no
// such question.
bool answerHiddenState(const QDBusMessage &message, const QDBusConnection &connection, QAccessibleInterface *node);

}  // namespace vantery
