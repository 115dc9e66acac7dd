/*
 * Builds the settings the relay starts with in three layers: the defaults of the struct, the INI
 * file, then the command line. parseCommandLine() first collects the options in local variables,
 * because the file to read may be named by a later argument; only then does it load that file
 * through fromFile() and lay the options over it. A bad argument ends the parse with an error
 * text, while an unusable port or lifetime in the file is passed over and the default stands. The
 * secret file is settled last, since its default depends on the final state folder.
 */
#include "RelaySettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

// A relative value counts as unset: with XDG_CONFIG_HOME=conf the result is still ~/.config, so
// the folder never depends on where the relay was started.
QString xdgFolder(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + u'/' + fallbackBelowHome;
}

// Shared by the file and the command line. The range is checked before the cast to quint16, which
// would otherwise turn 65537 into port 1. Port 0 is refused, so a system-chosen port cannot be
// asked for.
std::expected<quint16, QString> parsePort(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return std::unexpected(u"not a port number: %1"_s.arg(text));
    return quint16(value);
}

} // namespace

QString RelaySettings::defaultFile()
{
    return xdgFolder("XDG_CONFIG_HOME", u".config"_s) + u"/Nelvar/devrelay.ini"_s;
}

QString RelaySettings::defaultStateDir()
{
    return xdgFolder("XDG_STATE_HOME", u".local/state"_s) + u"/Nelvar/devrelay"_s;
}

// A missing file is not an error: the result is then the struct's defaults plus the default state
// folder. An unset secretFile stays empty here and is filled in by parseCommandLine().
RelaySettings RelaySettings::fromFile(const QString &path)
{
    RelaySettings settings;
    // Set before the check for the file, because the member itself has no default and a run
    // without a file needs the folder too.
    settings.stateDir = defaultStateDir();
    if (!QFileInfo::exists(path))
        return settings;

    QSettings ini(path, QSettings::IniFormat);
    const QString address = ini.value(u"listen/address"_s).toString();
    if (!address.isEmpty())
        settings.address = QHostAddress(address);
    // An absent key reads as an empty text, which parsePort() refuses, so a missing and a
    // malformed port both keep 8787.
    if (const auto port = parsePort(ini.value(u"listen/port"_s).toString()))
        settings.port = *port;
    const QString base = QFileInfo(path).absolutePath();
    // Relative paths belong to the settings file, not to the working folder: "certs/a.pem" in
    // /srv/relay/devrelay.ini becomes /srv/relay/certs/a.pem, and absolute ones stay as they are.
    // An empty value must stay empty, because tlsEnabled() takes any text as a configured file.
    const auto pathValue = [&](const QString &key) {
        const QString value = ini.value(key).toString();
        return value.isEmpty() ? QString() : QDir(base).absoluteFilePath(value);
    };
    if (const QString dir = pathValue(u"state/dir"_s); !dir.isEmpty())
        settings.stateDir = dir;
    settings.secretFile = pathValue(u"auth/secretFile"_s);
    settings.tlsCertificate = pathValue(u"tls/certificate"_s);
    settings.tlsKey = pathValue(u"tls/key"_s);
    // toInt() gives 0 for a missing or non-numeric value, so the one test for a positive number
    // covers those and negative ones alike.
    if (const int seconds = ini.value(u"auth/tokenLifetimeSeconds"_s).toInt(); seconds > 0)
        settings.userTokenLifetime = std::chrono::seconds(seconds);
    if (const int seconds = ini.value(u"pairing/codeLifetimeSeconds"_s).toInt(); seconds > 0)
        settings.pairCodeLifetime = std::chrono::seconds(seconds);
    // A count below 1000 is ignored rather than raised: 999 leaves the default of 210000, 1000 is
    // taken.
    if (const int iterations = ini.value(u"auth/passwordIterations"_s).toInt(); iterations >= 1000)
        settings.passwordIterations = iterations;
    settings.localServersEnabled = ini.value(u"flags/local_servers_enabled"_s, false).toBool();
    settings.localdevTunnel = ini.value(u"flags/localdev_tunnel"_s, false).toBool();
    settings.agentAskAdmin = ini.value(u"flags/agent_ask_admin"_s, false).toBool();
    settings.requestCountAdmin = ini.value(u"flags/request_count_admin"_s, false).toBool();
    if (const int ms = ini.value(u"agent_asks/revise_window_ms"_s).toInt(); ms > 0)
        settings.agentAskReviseWindow = std::chrono::milliseconds(ms);
    return settings;
}

// A repeated option takes its last value. --help does not end the loop, so a bad argument after it
// is still reported and the settings are still loaded.
std::expected<CommandLineResult, QString> parseCommandLine(const QStringList &arguments)
{
    QString configFile = RelaySettings::defaultFile();
    std::optional<quint16> port;
    std::optional<QHostAddress> address;
    QString stateDir;
    bool help = false;
    bool agentAskAdmin = false;
    bool requestCountAdmin = false;
    std::optional<std::chrono::milliseconds> reviseWindow;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Takes the following argument and moves the index past it, so the loop does not read the
        // value as an option. It takes whatever comes next: "--config --port" names a file called
        // "--port". The error names the option, since `argument` stays bound to it.
        const auto next = [&]() -> std::expected<QString, QString> {
            if (i + 1 >= arguments.size())
                return std::unexpected(u"%1 needs a value"_s.arg(argument));
            return arguments.at(++i);
        };
        if (argument == u"--help" || argument == u"-h") {
            help = true;
        } else if (argument == u"--port") {
            const auto value = next();
            if (!value)
                return std::unexpected(value.error());
            const auto parsed = parsePort(*value);
            if (!parsed)
                return std::unexpected(parsed.error());
            port = *parsed;
        } else if (argument == u"--address") {
            const auto value = next();
            if (!value)
                return std::unexpected(value.error());
            QHostAddress parsed;
            if (!parsed.setAddress(*value))
                return std::unexpected(u"not an IP address: %1"_s.arg(*value));
            address = parsed;
        } else if (argument == u"--config") {
            const auto value = next();
            if (!value)
                return std::unexpected(value.error());
            // Paths given here are relative to the working folder, unlike those inside the
            // settings file.
            configFile = QFileInfo(*value).absoluteFilePath();
        } else if (argument == u"--state-dir") {
            const auto value = next();
            if (!value)
                return std::unexpected(value.error());
            stateDir = QFileInfo(*value).absoluteFilePath();
        } else if (argument == u"--agent-ask-admin") {
            agentAskAdmin = true;
        } else if (argument == u"--request-count-admin") {
            requestCountAdmin = true;
        } else if (argument == u"--revise-window-ms") {
            const auto value = next();
            if (!value)
                return std::unexpected(value.error());
            bool ok = false;
            const int ms = value->toInt(&ok);
            if (!ok || ms <= 0)
                return std::unexpected(u"not a positive number of milliseconds: %1"_s.arg(*value));
            reviseWindow = std::chrono::milliseconds(ms);
        } else {
            return std::unexpected(u"unknown argument: %1"_s.arg(argument));
        }
    }

    CommandLineResult result;
    result.showHelp = help;
    result.settings = RelaySettings::fromFile(configFile);
    if (port)
        result.settings.port = *port;
    if (address)
        result.settings.address = *address;
    if (!stateDir.isEmpty())
        result.settings.stateDir = stateDir;
    // The switches can only turn a route on; leaving one out keeps what the file says.
    if (agentAskAdmin)
        result.settings.agentAskAdmin = true;
    if (requestCountAdmin)
        result.settings.requestCountAdmin = true;
    if (reviseWindow)
        result.settings.agentAskReviseWindow = *reviseWindow;
    // Done after every override so that the secret follows the state folder: --state-dir /tmp/r
    // gives /tmp/r/token-secret unless the file names a secretFile.
    if (result.settings.secretFile.isEmpty())
        result.settings.secretFile = result.settings.stateDir + u"/token-secret"_s;
    return result;
}

// The defaults in this text are written by hand and have to change together with the members of
// RelaySettings, such as 8787 and the two minutes shown as 120000.
QString helpText()
{
    return uR"(Usage: vaskel-devrelay [options]

Development relay: the relay's HTTP API and terminal WebSocket for tests and local runs.
It listens on 127.0.0.1 unless told otherwise and keeps its state in an SQLite file.

Options:
  --port N          port to listen on (default 8787, or listen/port of the settings)
  --address IP      address to listen on (default 127.0.0.1)
  --config FILE     settings file (default $XDG_CONFIG_HOME/Nelvar/devrelay.ini)
  --state-dir DIR   state folder (default $XDG_STATE_HOME/Nelvar/devrelay)
  --agent-ask-admin serve the loopback route that sets an account's agent asks
  --request-count-admin
                    count requests and serve the loopback route that reads the counts
  --revise-window-ms N  how long an answered pane question may be revised (default 120000)
  -h, --help        show this text

Settings file (INI; relative paths are read from the file's folder):
  [listen]   address, port
  [state]    dir
  [auth]     secretFile (default <state dir>/token-secret, created 0600 on first start),
             tokenLifetimeSeconds, passwordIterations
  [pairing]  codeLifetimeSeconds
  [tls]      certificate, key (PEM files; both set turns TLS on)
  [flags]    local_servers_enabled, localdev_tunnel (served by /api/feature-flags),
             agent_ask_admin (as --agent-ask-admin),
             request_count_admin (as --request-count-admin)
  [agent_asks] revise_window_ms (as --revise-window-ms)

Point the console at it with the relay base URL http://127.0.0.1:8787 (plain http is
accepted for loopback addresses only). See devrelay/README.md for the daemon link.
)"_s;
}

} // namespace DevRelay
