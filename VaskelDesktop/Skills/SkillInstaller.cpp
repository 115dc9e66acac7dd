/*
 * Puts the application's own skills on disk and replaces them when a newer version ships.
 * installBundledSkills() resolves the base folder and hands each application-installed skill to
 * installSkill(), which compares the version marker with the shipped version and writes the text,
 * then the marker. Nothing is remembered in memory between calls; the files are the only record,
 * which is why the order of the two writes matters.
 */
#include "Skills/SkillInstaller.h"

#include <DesktopIsolationCore/Environment.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::SkillInstaller {

namespace {

constexpr auto kSkillsFolder = ".claude/skills";
constexpr auto kSkillFile = "SKILL.md";
constexpr auto kVersionMarker = ".vaskel-skill-version";

/// Writes `bytes` to `path` atomically; the error's text on failure.
std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // open or write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

void reportFailure(const QString &id, const QString &error)
{
    const QByteArray line =
        (u"[SkillInstaller] Failed to install "_s + id + u": "_s + error + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

/// Writes the skill file first, so a marker never claims a version whose text is missing.
void installSkill(const ManagedSkill &skill, const QString &base)
{
    const QString folder = skillFolder(skill.id, base);
    const QString skillFile = DesktopIsolationCore::joinPath(folder, QLatin1String(kSkillFile));
    // A missing or unreadable marker counts as version 0. With version 2 shipped, marker 3 and an
    // existing SKILL.md mean nothing to do, while marker 5 without SKILL.md installs again and
    // sets the marker back to 2.
    const qint64 installed = installedVersion(skill.id, base).value_or(0);
    if (installed >= skill.version && QFileInfo::exists(skillFile))
        return;

    if (!QDir().mkpath(folder)) {
        reportFailure(skill.id, u"cannot create "_s + folder);
        return;
    }
    // Returning before the marker is written lets the next call try again.
    if (const auto error = writeAtomically(skillFile, skill.content.toUtf8())) {
        reportFailure(skill.id, *error);
        return;
    }
    const QString marker = DesktopIsolationCore::joinPath(folder, QLatin1String(kVersionMarker));
    // If only this write fails, the new text sits beside the old marker, and a later call with
    // that marker still lower simply writes the same text again.
    if (const auto error = writeAtomically(marker, QByteArray::number(skill.version)))
        reportFailure(skill.id, *error);
}

} // namespace

const QList<ManagedSkill> &managedSkills()
{
    static const QList<ManagedSkill> skills;
    return skills;
}

QString skillFolder(const QString &id, const std::optional<QString> &base)
{
    const QString root = base.value_or(DesktopIsolationCore::platformHomeDirectory());
    return DesktopIsolationCore::joinPath(
        DesktopIsolationCore::joinPath(root, QLatin1String(kSkillsFolder)), id);
}

std::optional<qint64> installedVersion(const QString &id, const std::optional<QString> &base)
{
    QFile file(
        DesktopIsolationCore::joinPath(skillFolder(id, base), QLatin1String(kVersionMarker)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Trimming lets a hand-edited marker such as " +2" with a line break read as 2.
    const QString text = QString(decoder.decode(file.readAll())).trimmed();
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(u"[+-]?[0-9]+"_s));
    if (decoder.hasError() || !decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern does not limit the number of digits, so `ok` catches values beyond 64 bits,
    // which then count as no version.
    const qint64 version = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(version) : std::nullopt;
}

void installBundledSkills(const std::optional<QString> &base, const QList<ManagedSkill> &skills)
{
    const QString root = base.value_or(DesktopIsolationCore::platformHomeDirectory());
    for (const ManagedSkill &skill : skills) {
        // Skills marked for the daemon are passed over, and not even their folder is created.
        if (skill.installedBy == SkillInstallSource::App)
            installSkill(skill, root);
    }
}

} // namespace VaskelDesktop::SkillInstaller
