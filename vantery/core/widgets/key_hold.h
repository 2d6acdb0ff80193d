#pragma once

// Keys typed into a field that is taken out of its place now and shown in another on a later turn
// (an open page editor handed from a view going away to the one made in its place) wait for it,
// as during a width change (relayoutForWidth), and go to it or its twin of the same identity only.

class QWidget;

namespace vantery {

// `part` is about to move: a field with the focus in it holds the keys typed meanwhile.
void holdKeysAcrossMove(QWidget *part);

// The user acts on the app some other way than by typing (a reader's action): keys held so far go
// to their field first, and the focus then stays where the action puts it.
void endKeyHoldForUser();

}  // namespace vantery
