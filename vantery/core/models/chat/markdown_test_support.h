/*
 * Prints parsed runs and documents as short strings, so that a test can compare a whole parse with
 * one literal. The document form calls the run form for each block and adds the block's kind,
 * range and, for code, its text and language.
 */
#pragma once

// Compact text forms of runs and documents for table tests and the fuzz target.

#include <QtCore/QStringList>

#include "vantery/core/models/chat/markdown.h"

namespace vantery::test {

// "m0-2 t2-3/f1@0=target": kind letter, range, flags, spoiler anchor, link.
inline QString describe(const QList<MdRun> &runs) {
    QStringList parts;
    for (const MdRun &r : runs) {
        // Start and end are printed as stored, so they are offsets into whatever text was parsed.
        QString p = QLatin1Char(r.kind == MdRunKind::text ? 't' : r.kind == MdRunKind::marker ? 'm' : 'c') +
                    QStringLiteral("%1-%2").arg(r.start).arg(r.end);
        if (r.flags) {
            p += QStringLiteral("/f%1").arg(r.flags);
        }
        // Tests whether an anchor is present, not its value: a spoiler opening at offset 0 must
        // still print "@0".
        if (r.spoiler) {
            p += QStringLiteral("@%1").arg(*r.spoiler);
        }
        if (r.link) {
            p += QLatin1Char('=') + *r.link;
        }
        parts.append(p);
    }
    return parts.join(QLatin1Char(' '));
}

// "Pq 0-3: m0-2 t2-3 | C 4-9: ... {code|lang}".
inline QString describe(const MdDocument &doc) {
    QStringList blocks;
    for (const MdBlock &b : doc.blocks) {
        QString head;
        switch (b.kind) {
            case MdBlockKind::paragraph: head = QStringLiteral("P"); break;
            case MdBlockKind::heading: head = QStringLiteral("H%1").arg(b.level); break;
            case MdBlockKind::subtext: head = QStringLiteral("S"); break;
            case MdBlockKind::listItem: head = QStringLiteral("L%1").arg(b.indent) + (b.ordered ? "o" : ""); break;
            case MdBlockKind::code: head = QStringLiteral("C"); break;
        }
        if (b.quoted) {
            head += QLatin1Char('q');
        }
        QString text = head + QStringLiteral(" %1-%2:").arg(b.start).arg(b.end);
        // Without runs no blank follows the colon, so an empty body prints exactly "P 0-0:".
        if (!b.runs.isEmpty()) {
            text += QLatin1Char(' ') + describe(b.runs);
        }
        // The braces are printed even for empty code without a language, as "{|-}".
        if (b.kind == MdBlockKind::code) {
            text += QStringLiteral(" {") + b.codeText + QLatin1Char('|') + b.language.value_or(QStringLiteral("-")) +
                    QLatin1Char('}');
        }
        blocks.append(text);
    }
    return blocks.join(QStringLiteral(" | "));
}

}  // namespace vantery::test
