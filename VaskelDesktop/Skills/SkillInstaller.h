#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace VaskelDesktop {

/// Who installs a skill that ships with the application.
enum class SkillInstallSource { App, Daemon };

/// A skill that ships with the application.
struct ManagedSkill
{
    QString id; ///< also the name of the skill's folder
    QString displayName;
    qint64 version = 0; ///< written into the version marker
    QString summary;
    QStringList triggers;
    SkillInstallSource installedBy = SkillInstallSource::Daemon;
    QString content; ///< the SKILL.md text of an application-installed skill
    bool userFacing = true;
};

/// The skills that ship with the application, installed under "<base>/.claude/skills/<id>/" as
/// "SKILL.md" and the version marker ".vaskel-skill-version". Synchronous file work on the
/// caller's thread; nothing is reported to the caller.
namespace SkillInstaller {

/// The skills that ship with the application; none yet.
const QList<ManagedSkill> &managedSkills();

/// The skill's folder under `base` (none: the user's home folder).
QString skillFolder(const QString &id, const std::optional<QString> &base);

/// The version in the skill's marker; none when it is missing or not a decimal 64-bit integer.
std::optional<qint64> installedVersion(const QString &id, const std::optional<QString> &base);

/// Installs, in order, every skill of `skills` that the application installs, unless its
/// installed version is at least the shipped one and its SKILL.md exists. A failure writes one
/// line to standard error and goes on with the next skill.
void installBundledSkills(const std::optional<QString> &base, const QList<ManagedSkill> &skills);

} // namespace SkillInstaller

} // namespace VaskelDesktop
