#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLatin1StringView>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace Daemon {

/// What one tmux command line gave back.
struct TmuxResult
{
    /// tmux's exit code; -1 when it did not start, crashed or ran out of time.
    int exitCode = -1;
    QByteArray output;
    QByteArray errorOutput;

    bool ok() const { return exitCode == 0; }
    /// tmux's message (standard error, trimmed), or why tmux did not run.
    QString errorText() const;
    /// tmux said that no server listens on the socket: there are no sessions, not a fault.
    bool serverMissing() const;
};

/// Runs tmux commands against the daemon's tmux server. Every call is one tmux process with an
/// argument vector (never a shell), `-u` so format output keeps UTF-8 and control characters,
/// and a time limit of `kTimeout`. Two servers can be chosen ("sources"): "vaskel", a private
/// server on `vaskelSocketPath()`, and "default", the user's own default server. The choice
/// persists in `<data home>/daemon/tmux-source.json`. Main thread only; a run in flight keeps
/// its own copies and outlives this object safely.
class Tmux : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kTimeout{10};
    static constexpr QLatin1StringView kVaskelSource{"vaskel"};
    static constexpr QLatin1StringView kDefaultSource{"default"};

    /// `environment` is the daemon's own; `VASKEL_TMUX` in it names the tmux program, else
    /// `tmux` is looked up on its `PATH`. `TMUX` and `TMUX_PANE` are dropped from what tmux sees.
    explicit Tmux(QString dataHome,
                  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(),
                  QObject *parent = nullptr);

    /// The tmux program: an absolute path when it was found.
    QString program() const { return m_program; }
    QString dataHome() const { return m_dataHome; }
    /// The environment tmux runs with.
    QProcessEnvironment environment() const { return m_environment; }
    /// The private server's socket: `<data home>/tmux/vaskel.sock` (folder 0700), or when that
    /// is too long for a socket address, "<16 hex digits of the data home's SHA-256>.tmux" in
    /// `DesktopIsolationCore::trustedSocketFolder`. Fixed for the data home.
    QString vaskelSocketPath() const { return m_vaskelSocketPath; }

    /// Every source, in the order they are offered.
    static QStringList sources();
    /// The source in use: "vaskel" unless "default" was chosen and persisted.
    QString source() const { return m_source; }
    /// Switches to `source` and persists it; the error text when `source` is unknown or the
    /// choice could not be written (the source then stays as it was).
    std::optional<QString> setSource(const QString &source);

    /// The arguments that select the server of the current source, placed before a command.
    QStringList serverArguments() const { return serverArguments(m_source); }
    QStringList serverArguments(const QString &source) const;

    /// Runs one tmux command on the current source's server; `input` goes to its standard input.
    QCoro::Task<TmuxResult> run(QStringList arguments, QByteArray input = {}) const;
    /// Runs one tmux command on the server of `source`.
    QCoro::Task<TmuxResult> runOn(QString source, QStringList arguments,
                                  QByteArray input = {}) const;
    /// Runs several commands in one tmux process, in order; tmux stops at the first that fails.
    QCoro::Task<TmuxResult> runSequence(QList<QStringList> commands, QByteArray input = {}) const;

    /// `text` written so that tmux's format expansion of window names and start folders gives
    /// it back unchanged ("#(…)" would run a shell command): every "#" is doubled but those of a
    /// run that ends in "[", which tmux keeps as they are.
    static QString formatLiteral(QString text);
    /// `arguments` as tmux's argument parser must receive them to read them back unchanged: an
    /// argument that ends in ";" would end the command, so that ";" is escaped.
    static QStringList escapedArguments(const QStringList &arguments);

signals:
    void sourceChanged(const QString &source);

private:
    QString sourceFilePath() const;
    /// Creates the private socket folder when the source needs one; the refusal otherwise.
    std::optional<QString> prepare(const QString &source) const;

    QString m_dataHome;
    QProcessEnvironment m_environment;
    QString m_program;
    QString m_vaskelSocketPath;
    QString m_source;
};

} // namespace Daemon
