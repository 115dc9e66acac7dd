#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace VaskelDesktop {

/// Receives skill-install links ("brivane://skill/install?id=<skill id>") and asks the user
/// before installing. Installing from the registry does not exist yet: a confirmed link is
/// answered with a failure alert saying so. Main thread only.
class RemoteSkillDeepLinkCoordinator : public QObject
{
    Q_OBJECT

public:
    /// One modal alert of the flow.
    struct Alert
    {
        enum class Style { Informational, Warning };

        Style style = Style::Informational;
        QString messageText;
        QString informativeText;
        QStringList buttons; ///< the first one is the default

        friend bool operator==(const Alert &, const Alert &) = default;
    };

    /// Shows `alert` modally and returns the index of the chosen button (-1 when dismissed).
    using AlertPresenter = std::function<int(const Alert &alert)>;

    /// The process-wide coordinator, created on first use, showing message boxes.
    static RemoteSkillDeepLinkCoordinator &shared();

    /// A coordinator showing its alerts through `presenter` (empty: message boxes).
    explicit RemoteSkillDeepLinkCoordinator(AlertPresenter presenter = {},
                                            QObject *parent = nullptr);

    bool handlerInstalled() const { return m_handlerInstalled; }
    /// Records that links are routed here; only the first call does anything.
    void installEventHandlerIfNeeded();

    /// Takes a link handed to the application. A skill-install link (by scheme, host and path)
    /// starts its flow on the next turn of the event loop; any other link is ignored silently.
    void handleUrl(const QUrl &url);

    /// The flow of one link: parse it (a bad link gets the failure alert), ask for confirmation,
    /// then report that installing is not available yet.
    void runInstallFlow(const QUrl &url);

private:
    int present(const Alert &alert) const;
    void presentFailure(const QString &message) const;

    AlertPresenter m_presenter;
    bool m_handlerInstalled = false;
};

} // namespace VaskelDesktop
