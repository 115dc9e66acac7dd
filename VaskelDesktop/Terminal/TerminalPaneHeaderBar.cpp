#include "Terminal/TerminalPaneHeaderBar.h"

#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassObservation.h"

#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/TerminalHostUsage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QLabel *chip(const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    label->setStyleSheet(u"QLabel { border-radius: 6px; padding: 1px 6px; font-size: 10px;"
                         u" background: rgba(127,127,127,0.16); }"_s);
    label->setFixedHeight(18);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->hide();
    return label;
}

/// A 24-point button drawn as one symbol in the text colour, with a soft hover backing.
class SymbolButton : public QToolButton
{
public:
    explicit SymbolButton(QString symbol) : m_symbol(std::move(symbol))
    {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && isEnabled()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(127, 127, 127, 40));
            painter.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        QColor tint = palette().color(QPalette::WindowText);
        if (!isEnabled())
            tint.setAlphaF(0.35f);
        SharedIcon::paint(painter, QRectF(rect()).adjusted(5, 5, -5, -5), m_symbol, tint);
    }

private:
    QString m_symbol;
};

} // namespace

void TerminalPaneHeaderBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRailChrome(painter, rect(), this);
}

TerminalPaneHeaderBar::TerminalPaneHeaderBar(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(u"pane-header-bar"_s);
    GlassObservation::follow(this);
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    m_mark = new QLabel;
    m_mark->setObjectName(u"pane-header-connection"_s);
    m_title = new QLabel;
    m_title->setObjectName(u"pane-header-title"_s);
    QFont font = m_title->font();
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    m_title->setMinimumWidth(24);
    m_role = chip(u"pane-header-role"_s);
    m_status = chip(u"pane-header-status"_s);
    m_number = chip(u"pane-header-pane-id"_s);
    m_machine = new QLabel;
    m_machine->setObjectName(u"pane-header-machine"_s);
    m_readout = new QLabel;
    m_readout->setObjectName(u"pane-header-host-usage"_s);
    QFont mono = m_readout->font();
    mono.setPointSizeF(mono.pointSizeF() * 0.9);
    m_readout->setFont(mono);
    m_readout->hide();
    row->addWidget(m_mark);
    row->addWidget(m_role);
    row->addWidget(m_title, 1);
    row->addWidget(m_number);
    row->addWidget(m_status);
    row->addWidget(m_readout);
    row->addWidget(m_machine);
    // Attach and close act on the selected pane, so they are there only when the page asks.
    const auto toolButton = [row](const QString &name, const QString &symbol,
                                  const QString &help) {
        auto *button = new SymbolButton(symbol);
        button->setObjectName(name);
        button->setToolTip(help);
        button->setAccessibleName(help);
        row->addWidget(button);
        return button;
    };
    if (m_options.attach) {
        m_attachFile = toolButton(u"pane-header-attach-file"_s, u"paperclip"_s,
                                  LanguageManager::localized("macos.terminal_drop.attach_file"));
        m_attachImage = toolButton(u"pane-header-attach-image"_s, u"photo"_s,
                                   LanguageManager::localized("macos.terminal_drop.attach_image"));
        connect(m_attachFile, &QAbstractButton::clicked, this, [this] { m_options.attach(false); });
        connect(m_attachImage, &QAbstractButton::clicked, this, [this] { m_options.attach(true); });
    }
    if (m_options.close) {
        m_close = toolButton(u"pane-header-close"_s, u"xmark"_s,
                             LanguageManager::localized("macos.terminal_viewer_window.close_pane"));
        connect(m_close, &QAbstractButton::clicked, this, [this] { m_options.close(); });
    }

    m_usage = m_options.usage ? m_options.usage : nullptr;
    if (!m_usage) {
        TerminalHostUsage::Options usage;
        m_usage = new TerminalHostUsage(usage, this);
    }
    connect(m_usage, &TerminalHostUsage::readingChanged, this,
            &TerminalPaneHeaderBar::refreshUsage);
    // The fresh window of a reading ends without a new one; the label follows at its pace.
    auto *redraw = new QTimer(this);
    redraw->setInterval(10000);
    connect(redraw, &QTimer::timeout, this, &TerminalPaneHeaderBar::refreshUsage);
    redraw->start();
    refresh();
}

TerminalPaneHeaderBar::~TerminalPaneHeaderBar() = default;

void TerminalPaneHeaderBar::setContent(const Content &content)
{
    if (content == m_content)
        return;
    m_content = content;
    refresh();
}

QString TerminalPaneHeaderBar::markText() const
{
    switch (m_content.mark) {
    case Mark::Dot:
        return u"●"_s;
    case Mark::Quiet:
        return QString();
    case Mark::Connecting:
        return LanguageManager::localized("macos.terminal_viewer_window.connecting");
    case Mark::CheckingLocalConnection:
        return LanguageManager::localized("macos.terminal_viewer_window.checking_connection");
    case Mark::Reconnecting:
        return LanguageManager::localized("macos.terminal_viewer_window.reconnecting");
    }
    return QString();
}

void TerminalPaneHeaderBar::refresh()
{
    m_mark->setText(markText());
    const bool dot = m_content.mark == Mark::Dot;
    m_mark->setStyleSheet(dot ? u"color: #3fb950;"_s : u"color: palette(mid);"_s);
    m_mark->setToolTip(dot ? LanguageManager::localized("macos.terminal_viewer_window.connected")
                           : markText());
    m_mark->setAccessibleName(m_mark->toolTip());
    m_title->setText(m_content.title);
    m_role->setText(m_content.role);
    m_role->setVisible(!m_content.role.isEmpty());
    m_status->setText(m_content.status);
    m_status->setToolTip(m_content.status);
    m_status->setAccessibleName(m_content.status);
    m_status->setVisible(!m_content.status.isEmpty());
    m_status->setStyleSheet(
        m_content.awaiting
            ? u"QLabel { border-radius: 6px; padding: 1px 6px; font-size: 10px;"
              u" background: #d9822b; color: white; }"_s
            : u"QLabel { border-radius: 6px; padding: 1px 6px; font-size: 10px;"
              u" background: rgba(127,127,127,0.16); }"_s);
    m_number->setText(m_content.paneNumber);
    m_number->setVisible(!m_content.paneNumber.isEmpty());
    m_machine->setText(m_content.machineName);
    for (QAbstractButton *button : {m_attachFile, m_attachImage, m_close})
        if (button)
            button->setEnabled(m_content.hasSelection);
    refreshUsage();
}

void TerminalPaneHeaderBar::setUsageSource(std::optional<qint64> daemonId)
{
    if (m_usageStarted && daemonId == m_usageDaemon)
        return;
    m_usageDaemon = daemonId;
    if (isVisible())
        restartUsage();
    else
        m_usageStarted = false;
}

void TerminalPaneHeaderBar::restartUsage()
{
    if (m_usageDaemon && !m_options.usage && m_options.relay) {
        // A remote readout needs the relay client of the moment.
        TerminalHostUsage::Options usage;
        usage.relay = m_options.relay();
        m_usage->deleteLater();
        m_usage = new TerminalHostUsage(usage, this);
        connect(m_usage, &TerminalHostUsage::readingChanged, this,
                &TerminalPaneHeaderBar::refreshUsage);
    }
    m_usage->start(m_usageDaemon);
    m_usageStarted = true;
    refreshUsage();
}

QString TerminalPaneHeaderBar::usageText() const
{
    return m_readout->isVisibleTo(const_cast<TerminalPaneHeaderBar *>(this)) ? m_readout->text()
                                                                             : QString();
}

void TerminalPaneHeaderBar::refreshUsage()
{
    const std::optional<QString> label = m_usage->currentLabel();
    m_readout->setText(label.value_or(QString()));
    m_readout->setVisible(label.has_value() && width() >= kHostUsageMinimumWidth);
}

void TerminalPaneHeaderBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshUsage();
}

void TerminalPaneHeaderBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_usageStarted)
        restartUsage();
}

void TerminalPaneHeaderBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_usage->stop();
    m_usageStarted = false;
}

} // namespace VaskelDesktop

#include "moc_TerminalPaneHeaderBar.cpp"
