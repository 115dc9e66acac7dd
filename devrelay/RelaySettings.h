#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>

namespace DevRelay {

/// Everything the relay is started with: an INI file of settings, overridden by the command line.
/// Paths are absolute once parsed; the state folder holds the database and the signing secret.
struct RelaySettings
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8787;
    QString stateDir;       // database, signing secret
    QString secretFile;     // token signing secret; generated 0600 when missing
    QString tlsCertificate; // PEM; TLS is on when both are set
    QString tlsKey;
    std::chrono::seconds userTokenLifetime{std::chrono::hours(24 * 30)};
    std::chrono::seconds pairCodeLifetime{std::chrono::minutes(10)};
    std::chrono::milliseconds daemonReplyTimeout{std::chrono::seconds(15)};
    int passwordIterations = 210000;
    bool localServersEnabled = false;
    bool localdevTunnel = false;
    /// The loopback admin route that sets an account's agent asks (plain listener only).
    bool agentAskAdmin = false;
    /// The loopback admin route that reads the relay's request counts (plain listener only).
    bool requestCountAdmin = false;
    /// How long an answered pane question may be revised before it is irreversible.
    std::chrono::milliseconds agentAskReviseWindow{std::chrono::minutes(2)};

    bool tlsEnabled() const { return !tlsCertificate.isEmpty() && !tlsKey.isEmpty(); }

    /// Reads the INI file (missing keys keep their defaults).
    static RelaySettings fromFile(const QString &path);
    /// The default settings file: $XDG_CONFIG_HOME/Nelvar/devrelay.ini.
    static QString defaultFile();
    /// The default state folder: $XDG_STATE_HOME/Nelvar/devrelay.
    static QString defaultStateDir();
};

/// What the command line asked for: settings to run with, or the help text to print.
struct CommandLineResult
{
    RelaySettings settings;
    bool showHelp = false;
};

/// Parses `vaskel-devrelay` arguments (without the program name); a bad argument is an error text.
std::expected<CommandLineResult, QString> parseCommandLine(const QStringList &arguments);

/// The text `--help` prints.
QString helpText();

} // namespace DevRelay
