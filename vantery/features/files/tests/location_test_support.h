#pragma once

// Builders of small containers for the location editors' tests, and the outside tools
// (exiftool, ffmpeg, heif-convert, cwebp) that write fixtures and read results.

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <initializer_list>
#include <utility>
#include <vector>

#include "vantery/features/files/domain/photo_location/format_error.h"

namespace vantery::files::test {

inline Bytes span(QByteArray &b) { return Bytes(reinterpret_cast<unsigned char *>(b.data()), size_t(b.size())); }

inline QByteArray be16(unsigned v) {
    QByteArray b(2, 0);
    b[0] = char(v >> 8);
    b[1] = char(v);
    return b;
}
inline QByteArray be32(uint32_t v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = char(v >> (24 - 8 * i));
    }
    return b;
}
inline QByteArray le16(unsigned v) {
    QByteArray b(2, 0);
    b[0] = char(v);
    b[1] = char(v >> 8);
    return b;
}
inline QByteArray le32(uint32_t v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = char(v >> (8 * i));
    }
    return b;
}
inline QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray b;
    for (const int v : values) {
        b.append(char(v));
    }
    return b;
}

// One IFD entry in a byte order.
struct TiffEntry {
    unsigned tag;
    unsigned type;
    uint32_t count;
    uint32_t value;  // or offset
};

// A TIFF writer with absolute offsets from the byte order mark.
class TiffWriter {
public:
    explicit TiffWriter(bool little) : _little(little) {
        _b = little ? QByteArray("II") + le16(42) : QByteArray("MM") + be16(42);
        _b += u32(8);
    }
    QByteArray u16(unsigned v) const { return _little ? le16(v) : be16(v); }
    QByteArray u32(uint32_t v) const { return _little ? le32(v) : be32(v); }
    // Writes an IFD at the end; returns its offset.
    uint32_t ifd(const std::vector<TiffEntry> &entries, uint32_t next = 0) {
        const uint32_t at = uint32_t(_b.size());
        _b += u16(unsigned(entries.size()));
        for (const TiffEntry &e : entries) {
            _b += u16(e.tag) + u16(e.type);
            _b += u32(e.count);
            if (e.type == 3 && e.count == 1) {
                _b += u16(e.value) + u16(0);
            } else {
                _b += u32(e.value);
            }
        }
        _b += u32(next);
        return at;
    }
    uint32_t append(const QByteArray &data) {
        const uint32_t at = uint32_t(_b.size());
        _b += data;
        return at;
    }
    void setU32(uint32_t at, uint32_t v) { _b.replace(qsizetype(at), 4, u32(v)); }
    QByteArray &bytes() { return _b; }

private:
    bool _little;
    QByteArray _b;
};

// A TIFF whose IFD0 holds ImageWidth, an Exif pointer, a GPS pointer and Orientation; the Exif
// IFD holds DateTimeOriginal's stand-in; the GPS IFD holds latitude ref "N" and a latitude.
struct GpsTiff {
    QByteArray bytes;
    uint32_t ifd0;
    uint32_t gpsIfd;
    uint32_t latitude;
};
inline GpsTiff gpsTiff(bool little) {
    TiffWriter w(little);
    // IFD0 at 8 with 4 entries: 8 + 2 + 48 + 4 = 62.
    const uint32_t ifd0 = w.ifd({{256, 3, 1, 640}, {274, 3, 1, 1}, {34665, 4, 1, 0}, {34853, 4, 1, 0}});
    const uint32_t exif = w.ifd({{36864, 7, 4, 0x30323330}});
    const uint32_t latitude = w.append(QByteArray(24, char(7)));
    const uint32_t gps = w.ifd({{1, 2, 2, uint32_t(little ? 0x4E : 0x4E000000)}, {2, 5, 3, latitude}});
    w.setU32(ifd0 + 2 + 12 * 2 + 8, exif);
    w.setU32(ifd0 + 2 + 12 * 3 + 8, gps);
    return {w.bytes(), ifd0, gps, latitude};
}

// An ISO base media box, and one with version and flags.
inline QByteArray box(const char *type, const QByteArray &payload) {
    return be32(uint32_t(payload.size() + 8)) + QByteArray(type, 4) + payload;
}
inline QByteArray fullBox(const char *type, int version, const QByteArray &payload) {
    return box(type, bytesOf({version, 0, 0, 0}) + payload);
}

inline QByteArray segment(int marker, const QByteArray &payload) {
    return bytesOf({0xFF, marker}) + be16(unsigned(payload.size() + 2)) + payload;
}
// A JPEG-shaped file: SOI, the segments, a scan of `scan` entropy bytes, EOI.
inline QByteArray jpegOf(const QByteArray &segments, const QByteArray &scan = QByteArray("\x12\x34\xFF\x00\x56", 5)) {
    return bytesOf({0xFF, 0xD8}) + segments + segment(0xDA, QByteArray(10, char(1))) + scan + bytesOf({0xFF, 0xD9});
}
inline QByteArray exifSegment(const QByteArray &tiff) { return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff); }
inline QByteArray xmpSegment(const QByteArray &packet) {
    return segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

inline const char *kGpsXmp =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='48,51.4N' "
    "exif:ExposureTime='1/60'><photoshop:City>Paris</photoshop:City></rdf:Description></rdf:RDF></x:xmpmeta>"
    "<?xpacket end='w'?>";

// --- outside tools (test oracles only) ---

inline bool hasTool(const QString &name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
inline ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input = {}) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(-1)) {
        return {};
    }
    if (!input.isEmpty()) {
        p.write(input);
    }
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

inline QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline bool writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace vantery::files::test
