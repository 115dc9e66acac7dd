/*
 * Shows a surface's title and a short note, and adds or removes an offline widget as the
 * environment's offline reason comes and goes. The constructor builds the layout, sets the texts
 * and runs the same follow step that later signals run, so a page built while offline starts in
 * the right state. Whether content has been shown before decides between a banner and a full-page
 * form.
 */
#include "MainWindow/PlaceholderSurfacePage.h"

#include "MainWindow/DesktopOfflineState.h"
#include "MainWindow/SurfaceEnvironment.h"
#include "MainWindow/VaskelSurface.h"
#include "SharedUI/LanguageManager.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kTitlePointSize = 20;

} // namespace

PlaceholderSurfacePage::PlaceholderSurfacePage(const QString &surface,
                                               SurfaceEnvironment *environment, QWidget *parent)
    : QWidget(parent), m_surface(surface), m_environment(environment), m_content(new QWidget),
      m_title(new QLabel), m_message(new QLabel)
{
    setObjectName(u"page-"_s + surface);
    QFont titleFont = m_title->font();
    titleFont.setPointSize(kTitlePointSize);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    auto *content = new QVBoxLayout(m_content);
    content->addStretch();
    content->addWidget(m_title);
    content->addWidget(m_message);
    content->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content, 1);
    retitle();
    connect(m_environment, &SurfaceEnvironment::offlineReasonChanged, this,
            &PlaceholderSurfacePage::follow);
    follow();
}

QString PlaceholderSurfacePage::title() const
{
    return m_title->text();
}

void PlaceholderSurfacePage::retitle()
{
    const std::optional<VaskelSurface> entry = VaskelSurfaces::surface(m_surface);
    // An id missing from the catalogue is shown as it is.
    m_title->setText(entry ? LanguageManager::localized(entry->titleKey) : m_surface);
    m_message->setText(LanguageManager::localized("mainWindow.page.placeholder"));
}

void PlaceholderSurfacePage::follow()
{
    const std::optional<DesktopOfflineReason> reason = m_environment->offlineReason();
    if (m_offline && (!reason || m_offline->hasContent() != m_hasShownContent)) {
        // Deletion waits for the event loop, since this call may come from a retry started inside
        // the offline widget itself.
        m_offline->hide();
        m_offline->deleteLater();
        m_offline = nullptr;
    }
    if (!reason) {
        layout()->setContentsMargins(0, 0, 0, 0);
        m_content->show();
        // Never goes back to false, so a later offline reason gets the banner form and leaves the
        // content visible.
        m_hasShownContent = true;
        return;
    }
    if (m_offline) {
        m_offline->setReason(*reason);
        return;
    }
    m_offline = new DesktopOfflineState(*reason, m_hasShownContent, m_environment->retry);
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    if (m_hasShownContent) {
        layout->insertWidget(0, m_offline);
        // Sets the banner off from the page edges; the online branch puts the margins back to 0.
        layout->setContentsMargins(12, 12, 12, 0);
    } else {
        m_content->hide();
        // With the content hidden, stretch 1 gives the offline state the full height.
        layout->insertWidget(0, m_offline, 1);
    }
}

void PlaceholderSurfacePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retitle();
    QWidget::changeEvent(event);
}

} // namespace VaskelDesktop

#include "moc_PlaceholderSurfacePage.cpp"
