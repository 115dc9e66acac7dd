#pragma once

#include <ControlPlaneCore/PaneEntry.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QString>

namespace TerminalViewerCore::Testing {

/// A pane entry with every required key: pane %1 in window main:0.0 of session main, no crew,
/// no agent facts; `patch` (a JSON object) sets or replaces keys.
inline ControlPlaneCore::PaneEntry entry(const QByteArray &patch = "{}")
{
    const QJsonObject base = BrivaneCore::Testing::parseObject(R"({
        "paneId": "%1", "label": "", "registeredAt": 1765000000000, "sessionName": "main",
        "windowIndex": 0, "windowId": "@1", "windowName": "main", "paneIndex": 0,
        "paneTitle": "", "cwdBasename": "", "cmd": "", "topicPreview": "", "paneWidth": 160
    })");
    const auto decoded =
        ControlPlaneCore::PaneEntry::fromJson(BrivaneCore::Testing::patched(base, patch));
    if (!decoded)
        qFatal("bad entry fixture: %s", qPrintable(decoded.error().description));
    return *decoded;
}

/// The recorded roster tests/data/<name> (a JSON array of pane entries).
inline QList<ControlPlaneCore::PaneEntry> roster(const QString &name)
{
    QFile file(QStringLiteral(VASKEL_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing roster fixture %s", qPrintable(name));
    const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
    QList<ControlPlaneCore::PaneEntry> entries;
    for (const QJsonValue &value : array) {
        const auto decoded = ControlPlaneCore::PaneEntry::fromJson(value);
        if (!decoded)
            qFatal("bad roster fixture %s: %s", qPrintable(name),
                   qPrintable(decoded.error().description));
        entries.append(*decoded);
    }
    return entries;
}

} // namespace TerminalViewerCore::Testing
