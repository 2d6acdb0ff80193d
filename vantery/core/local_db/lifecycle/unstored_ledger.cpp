/*
 * Keeps one fixed-size line of counts in a file and rewrites it in place. Opening reads the counts
 * found there and then overwrites them with zeros, so a second opening finds none.
 * followUnstoredWrites makes the process's ledger, remembers what it read and rewrites the line
 * whenever the held writes change. If the file cannot be opened there is no descriptor: writes do
 * nothing and the earlier counts stay zero.
 */
#include "vantery/core/local_db/lifecycle/unstored_ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QObject>
#include <cerrno>
#include <memory>

#include "vantery/core/local_db/lifecycle/unstored_writes.h"

namespace vantery::local_db {

namespace {

constexpr char kMagic[] = "unstored1";

QList<int> zeros() { return QList<int>(kUnstoredKinds, 0); }

// Counts missing at the end stay zero: `unstored1 2 1` gives 2 and 1 for the first two kinds and 0
// for the rest.
QList<int> parse(const QByteArray &bytes) {
    const QList<QByteArray> words = bytes.trimmed().split(' ');
    QList<int> counts = zeros();
    if (words.isEmpty() || words.first() != kMagic) return counts;
    for (int i = 0; i < kUnstoredKinds && i + 1 < words.size(); ++i) {
        bool ok = false;
        const int n = words[i + 1].toInt(&ok);
        // A damaged file says nothing rather than something wrong.
        if (!ok || n < 0 || n > 1'000'000) return zeros();
        counts[i] = n;
    }
    return counts;
}

QByteArray format(const QList<int> &counts) {
    QByteArray out(kMagic);
    for (int i = 0; i < kUnstoredKinds; ++i) out += ' ' + QByteArray::number(i < counts.size() ? counts[i] : 0);
    out += '\n';
    // The padding covers what a longer earlier line left behind, since the file is not truncated.
    out.resize(UnstoredLedger::kBytes, ' ');
    return out;
}

struct Followed {
    std::unique_ptr<UnstoredLedger> ledger;
    QList<int> earlier = zeros();
};

Followed &followed() {
    static Followed f;
    return f;
}

}  // namespace

UnstoredLedger::UnstoredLedger(const QString &folder) : _earlier(zeros()) {
    if (folder.isEmpty()) return;
    const QByteArray path = QFile::encodeName(QDir(folder).absoluteFilePath(QStringLiteral("unstored.counts")));
    _fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_fd < 0) return;
    QByteArray bytes(kBytes, '\0');
    const ssize_t got = ::pread(_fd, bytes.data(), kBytes, 0);
    // Must come before the zeros are written below, which erase what is read here.
    if (got > 0) _earlier = parse(bytes.left(int(got)));
    // Its blocks are taken now, while there may be room, so that later writes need none.
    if (::posix_fallocate(_fd, 0, kBytes) != 0) {
        const QByteArray blank(kBytes, ' ');
        if (::pwrite(_fd, blank.constData(), kBytes, 0) != kBytes) {
            // A disk already full at start: the counts are written when they can be.
        }
    }
    write(zeros());
}

UnstoredLedger::~UnstoredLedger() {
    if (_fd >= 0) ::close(_fd);
}

void UnstoredLedger::write(const QList<int> &counts) {
    if (_fd < 0) return;
    const QByteArray bytes = format(counts);
    ssize_t done;
    do {
        done = ::pwrite(_fd, bytes.constData(), bytes.size(), 0);
    } while (done < 0 && errno == EINTR);
    ::fdatasync(_fd);
}

QList<int> followUnstoredWrites(const QString &folder) {
    Followed &f = followed();
    // Later calls get the first answer, whatever folder they name: opening again would take this
    // run's own counts for an earlier run's.
    if (f.ledger) return f.earlier;
    f.ledger = std::make_unique<UnstoredLedger>(folder);
    f.earlier = f.ledger->leftByEarlierRun();
    QObject::connect(&appUnstoredWrites(), &UnstoredWrites::changed, [] {
        if (followed().ledger) followed().ledger->write(appUnstoredWrites().countsByKind());
    });
    return f.earlier;
}

QList<int> unstoredByEarlierRun() { return followed().earlier; }

// The connection stays, so a write held or released after this puts the current counts back into
// the file.
void forgetUnstoredOnQuit() {
    if (followed().ledger) followed().ledger->write(zeros());
}

}  // namespace vantery::local_db
