#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;

namespace RelayClientCore {
class RelayClient;
}

namespace VaskelDesktop {

class TerminalHostUsage;

/// The 34-point row above the live pane: the connection mark, the pane's title, its role and
/// status badges, the machine's name, and the processor and memory readout of the machine on
/// view (hidden below 540 points). Main thread.
class TerminalPaneHeaderBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 34;
    static constexpr int kHostUsageMinimumWidth = 540;

    /// The mark left of the title.
    enum class Mark { Dot, Quiet, Connecting, CheckingLocalConnection, Reconnecting };

    struct Content
    {
        Mark mark = Mark::Dot;
        QString title;
        /// "manager" or "worker"; empty: no role badge.
        QString role;
        /// The pane's state word; empty: no status badge.
        QString status;
        bool awaiting = false;
        /// The pane's number.
        QString paneNumber;
        /// The machine on view.
        QString machineName;
        /// A pane is selected: it can be closed and files attached to it.
        bool hasSelection = false;

        bool operator==(const Content &) const = default;
    };

    struct Options
    {
        /// The relay client a remote machine's readings come from.
        std::function<std::shared_ptr<RelayClientCore::RelayClient>()> relay;
        /// A readout of the tests' own; the header makes one otherwise.
        TerminalHostUsage *usage = nullptr;
        /// Attaches files (false) or images (true) to the selected pane; without it the header
        /// has no attach buttons.
        std::function<void(bool imagesOnly)> attach;
        /// Closes the selected pane's view; without it the header has no close button.
        std::function<void()> close;
    };

    explicit TerminalPaneHeaderBar(Options options, QWidget *parent = nullptr);
    ~TerminalPaneHeaderBar() override;

    void setContent(const Content &content);
    const Content &content() const { return m_content; }
    /// Reads this machine (none) or the daemon of a remote one; the readout runs only while
    /// the header is shown.
    void setUsageSource(std::optional<qint64> daemonId);

    QString markText() const;
    /// The readout as shown; empty when hidden.
    QString usageText() const;
    TerminalHostUsage *usage() const { return m_usage; }
    QAbstractButton *attachFileButton() const { return m_attachFile; }
    QAbstractButton *attachImageButton() const { return m_attachImage; }
    QAbstractButton *closeButton() const { return m_close; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    /// The header band: the sidebar's chrome, so both read as one strip of glass.
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void refreshUsage();
    void restartUsage();

    Options m_options;
    Content m_content;
    std::optional<qint64> m_usageDaemon;
    bool m_usageStarted = false;
    TerminalHostUsage *m_usage = nullptr;
    QLabel *m_mark = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_role = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_number = nullptr;
    QLabel *m_machine = nullptr;
    QLabel *m_readout = nullptr;
    QAbstractButton *m_attachFile = nullptr;
    QAbstractButton *m_attachImage = nullptr;
    QAbstractButton *m_close = nullptr;
};

} // namespace VaskelDesktop
