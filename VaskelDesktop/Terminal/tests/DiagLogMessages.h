#pragma once

#include "Terminal/TerminalDiagLog.h"

#include <QFile>
#include <QStringList>

namespace VaskelDesktop::Testing {

/// The messages of cmd-diag.log in the test's data home, without their time stamps, after the
/// log's queue has drained.
inline QStringList loggedMessages()
{
    flushTerminalDiagLog();
    QFile file(qEnvironmentVariable("NELVAR_HOME") + QStringLiteral("/logs/cmd-diag.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList messages;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype stampEnd = line.indexOf("] ");
        if (stampEnd >= 0)
            messages << QString::fromUtf8(line.mid(stampEnd + 2));
    }
    return messages;
}

} // namespace VaskelDesktop::Testing
