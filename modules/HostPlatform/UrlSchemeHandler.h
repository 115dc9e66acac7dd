#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace HostPlatform {

/// The desktop entry that makes an executable the handler of a URL scheme for this user:
/// `<data home>/applications/<appId>.desktop`, whose "MimeType" names
/// "x-scheme-handler/<scheme>", made the scheme's default with `xdg-mime`. Every call is
/// blocking file and process work: call it off the main thread.
class UrlSchemeHandler
{
public:
    struct Entry
    {
        QString appId;   ///< the file's base name; letters, digits, '.', '-' and '_' only
        QString name;    ///< shown by the desktop
        QString comment; ///< shown by the desktop; may be empty
        QString program; ///< absolute path of the executable the link is given to
        QString scheme;  ///< lower-case letters, digits, '+', '-' and '.', starting with a letter
    };

    struct Outcome
    {
        QString filePath;
        /// The file was created or its text changed.
        bool written = false;
        /// `xdg-mime` made the entry the scheme's default.
        bool registered = false;
        /// Why writing or registering failed; empty when nothing failed (also when there is no
        /// `xdg-mime` to ask).
        QString failure;
    };

    /// The entry goes under `dataHome` (an XDG data home); `environment` is what `xdg-mime` runs
    /// with, so its HOME and XDG folders say where the default is recorded.
    UrlSchemeHandler(Entry entry, QString dataHome, QProcessEnvironment environment);

    /// The entry's file text; none when a field cannot be written safely.
    static std::optional<QString> entryText(const Entry &entry);

    QString filePath() const;

    /// Writes the entry atomically when its text differs from the file's, then asks `xdg-mime`
    /// (looked up on the environment's PATH; without it nothing is registered) to make it the
    /// default handler of the scheme.
    Outcome install() const;

private:
    Entry m_entry;
    QString m_dataHome;
    QProcessEnvironment m_environment;
};

} // namespace HostPlatform
