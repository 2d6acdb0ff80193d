#pragma once

// A diagnostic for measuring and driving the app from outside: with VANTERY_TIMELINE_TRACE set
// to a file, each painted timeline appends a line whenever a visible message row first shows or
// changes: "<ms since the epoch> <pane> <id> <x> <y> <w> <h> replies=<n> reactions=<n>
// edited=<0|1> deleted=<0|1> <body as JSON>", the rectangle in screen coordinates (a row the
// timeline no longer holds gets one last line: an empty rectangle and deleted=1); and each
// composer a line whenever its field moves or its mode or text changes: "<ms> field <pane> <x>
// <y> <w> <h> <plain|reply|edit> <text as JSON>"; and each visible row with a card a line whenever
// what it paints changes: "<ms> card <pane> <id> {"state": <card state>, "keys": {<active part or
// row widget>: [x, y, w, h]}}"; and each visible row whose Retry and Discard buttons ("Not
// sent") show or go a line "<ms> unsent <pane> <id> retry=<0|1> discard=<0|1>"; and the Threads
// inbox a line for each visible thread card whenever it moves: "<ms> card inbox <root id>
// {"state": "", "keys": {"open"|"reply": [x, y, w, h]}}"; and the conversation list a line for
// each visible row whose badge shows, changes or goes: "<ms> badge list <row key> {"text":
// <badge text, empty when none>, "rect": [x, y, w, h]}", and a line "<ms> rows list <conversation
// rows> loading=<0|1>" whenever its count of rows or its loading ring changes. A visible row with
// work keys writes "<ms> chips <pane> <id> {<key>: <live|archived|deleted|no-access|joinable|
// unresolved>}" whenever its chips' looks change; a message menu, once shown, "<ms> menu <pane>
// <id> {<entry key>: [x, y, w, h, enabled, text]}"; a composer's work-key list "<ms> workkeys
// <pane> {"index": <highlighted>, "keys": [<key>, …]}" whenever it changes. A row's "parts" line
// carries its pin label, thread line and "Forwarded from" label. Each move of the keyboard focus
// writes "<ms> focus <object name> <class> [x, y, w, h]" ("-" for none), and so does each move or
// resize of the focused widget after (see FocusTrace), and each control a reader would hear with no
// name "<ms> unnamed {…}" (see UnnamedControlsTrace), and each text field holding typed text no
// keep holds "<ms> unkept {…}" (see UnkeptFieldsTrace). Off (and free) without the variable.

#include <QtCore/QString>

namespace vantery {
namespace timeline {
class MessageList;
}
namespace composer {
class Composer;
}
namespace threads {
class InboxListView;
}
namespace conversations {
class ConversationListView;
}

void traceTimelinePaints(timeline::MessageList *list, const QString &pane);
void traceComposer(composer::Composer *composer, const QString &pane);
void traceInboxPaints(threads::InboxListView *list);
void traceConversationList(conversations::ConversationListView *list);
// Each control a person can reach that a reader would hear with no name (UnnamedControlsTrace),
// from the first screen on: "<ms> unnamed {…}"; and at the same looks, and just before an exit
// keeps the typed text, each field whose typed text nothing keeps: "<ms> unkept {…}".
void traceUnnamedControls();

}  // namespace vantery
