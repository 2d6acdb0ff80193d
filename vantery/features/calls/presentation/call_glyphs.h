#pragma once

// The line icons of the call views, drawn on a 24-unit grid like the kit's own.

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtCore/QRectF>

class QPainter;

namespace vantery::calls {

enum class CallGlyph {
    microphone, microphoneOff, camera, cameraOff, devices, shareScreen, stopShare, chat, chatFilled, more,
    callEnd, call, speaker, sync, noNetwork, phoneSettings, error, close, notes, stopCircle
};

void paintCallGlyph(QPainter &painter, const QRectF &box, CallGlyph glyph, const QColor &color);
QIcon callIcon(CallGlyph glyph, const QColor &color, int size = 24);

}  // namespace vantery::calls
