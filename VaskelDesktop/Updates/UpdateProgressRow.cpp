/*
 * Draws the row by discarding its content widget and building a new one from the installer's
 * current stage, state and fraction. A change signal from the installer or a language switch
 * triggers this, so no widget carries old values into the next build. Retry clears the failure and
 * queues a new installation, whose signals lead back to a rebuild.
 */
#include "Updates/UpdateProgressRow.h"

#include "GlassChrome/GlassButton.h"
#include "SharedUI/LanguageManager.h"
#include "Updates/UpdateInstaller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QLabel *label(const QString &text, qreal points, bool secondary, const QString &name)
{
    auto *made = new QLabel(text);
    made->setObjectName(name);
    QFont font = made->font();
    font.setPointSizeF(points);
    made->setFont(font);
    made->setWordWrap(true);
    if (secondary)
        made->setForegroundRole(QPalette::PlaceholderText);
    return made;
}

} // namespace

UpdateProgressRow::UpdateProgressRow(UpdateInstaller *installer,
                                     std::optional<QString> offeredVersion, QWidget *parent)
    : QWidget(parent), m_installer(installer), m_offeredVersion(std::move(offeredVersion)),
      m_layout(new QVBoxLayout(this))
{
    setObjectName(u"update-progress-row"_s);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(m_installer, &UpdateInstaller::changed, this, &UpdateProgressRow::rebuild);
    // The signal reports later changes; the state the installer is already in has to be drawn
    // here.
    rebuild();
}

void UpdateProgressRow::rebuild()
{
    // Null on the first build, which delete accepts. Later it takes the labels, bar and Retry
    // button along as children.
    delete m_content;
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const InstallStage stage = m_installer->stage();

    auto *header = new QHBoxLayout;
    header->setSpacing(4);
    if (m_offeredVersion && stage != InstallStage::upToDate) {
        header->addWidget(label(LanguageManager::localized(u"macos.menu.update_available"_s)
                                    .arg(*m_offeredVersion),
                                8, false, u"update-offered-version"_s),
                          1);
    }
    header->addWidget(label(LanguageManager::localized(labelKey(stage)), 8, true,
                            u"update-stage-label"_s));
    // With a version label, its stretch of 1 takes the spare width; without one, this stretch
    // keeps the stage label at the left.
    if (!m_offeredVersion || stage == InstallStage::upToDate)
        header->addStretch();
    column->addLayout(header);

    if (isBusy(stage) && stage != InstallStage::restarting) {
        auto *bar = new QProgressBar;
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        const std::optional<double> fraction = m_installer->progressFraction();
        if (InstallFlow::usesDeterminateProgress(stage) && fraction) {
            bar->setObjectName(u"update-progress-determinate"_s);
            bar->setRange(0, 1000);
            // The fraction fills a range of 1000 steps, so 0.42 becomes 420.
            bar->setValue(int(*fraction * 1000));
        } else {
            bar->setObjectName(u"update-progress-indeterminate"_s);
            // An empty range makes QProgressBar show a busy animation instead of a value.
            bar->setRange(0, 0);
        }
        column->addWidget(bar);
    }

    if (m_installer->state().kind == UpdateInstaller::State::Kind::failed) {
        column->addWidget(
            label(m_installer->state().text, 8.5, true, u"update-failure-detail"_s));
        auto *retry = new GlassButton(LanguageManager::localized(u"board.page.retry"_s),
                                      GlassButton::Style{GlassButton::Kind::quiet, false, {},
                                                         false, false, false});
        retry->setObjectName(u"update-retry"_s);
        // Queued because a change signalled during retry() runs rebuild(), which deletes this
        // button; a direct call could destroy it inside its own click.
        connect(retry, &QAbstractButton::clicked, this, &UpdateProgressRow::retry,
                Qt::QueuedConnection);
        column->addWidget(retry, 0, Qt::AlignLeft);
    }
    m_layout->addWidget(m_content);
    // A child added to an already visible parent starts hidden.
    m_content->show();
}

void UpdateProgressRow::retry()
{
    // The lambda holds the installer and not the row, so the queued install outlives a deleted row
    // and is dropped if the installer goes.
    UpdateInstaller *installer = m_installer;
    installer->reset();
    // The question is asked once the click has returned.
    QTimer::singleShot(0, installer, [installer] { installer->install(false); });
}

void UpdateProgressRow::changeEvent(QEvent *event)
{
    // Deferred so that children are not replaced while the event is still being delivered.
    if (event->type() == QEvent::LanguageChange)
        QTimer::singleShot(0, this, &UpdateProgressRow::rebuild);
    QWidget::changeEvent(event);
}

} // namespace VaskelDesktop

#include "moc_UpdateProgressRow.cpp"
