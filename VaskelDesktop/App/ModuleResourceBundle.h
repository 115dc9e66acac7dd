#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The application module's own resource folder, "VaskelDesktop_VaskelDesktop.bundle", which
/// holds the terminal colour palettes and the CEO avatar. It is searched where the application
/// resource bundle is searched (`AppResourceBundle::candidates`); unlike that one it must be
/// there: without it the installation is broken and the process stops.
class ModuleResourceBundle
{
public:
    /// What ends the process when the bundle is missing; it is given `missingMessage()`.
    using Stop = std::function<void(const QString &message)>;

    /// "unable to find bundle named VaskelDesktop_VaskelDesktop"
    static QString missingMessage();

    /// The first candidate for an executable in `executableFolder` that is a folder; absent
    /// when none is. What the folder holds is not checked.
    static std::optional<ModuleResourceBundle> find(const QString &executableFolder);
    /// `find`, or `stop(missingMessage())` when nothing is found; should `stop` return (tests
    /// only), the result is a bundle with an empty path.
    static ModuleResourceBundle resolve(const QString &executableFolder, const Stop &stop);

    /// The bundle folder; empty only after a stop that returned.
    QString path() const { return m_path; }
    /// The file `name`.`type` in the bundle; absent when it is not there. Callers decide what a
    /// missing resource means.
    std::optional<QString> resourcePath(const QString &name, const QString &type) const;

private:
    explicit ModuleResourceBundle(QString path) : m_path(std::move(path)) {}

    QString m_path;
};

/// The module bundle of this process, searched once, on first use, from the executable's
/// folder; stops the process with `ModuleResourceBundle::missingMessage()` when it is missing.
/// Any thread.
const ModuleResourceBundle &moduleResourceBundle();

/// Replaces the stop of `moduleResourceBundle()` (tests). Takes effect only before its first use.
void setModuleResourceBundleStopForTesting(ModuleResourceBundle::Stop stop);

} // namespace VaskelDesktop
