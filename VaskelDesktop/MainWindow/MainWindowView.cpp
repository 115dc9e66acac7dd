#include "MainWindow/MainWindowView.h"

#include "Agents/AgentsApplicationPage.h"
#include "Agents/CrewControlView.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/VaskelSurface.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VaskelWindowModalHost.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kTitlePointSize = 20;

/// The page's name: the localized rail title, or the id for pages outside the rail.
QString titleOf(const QString &surface)
{
    if (const std::optional<VaskelSurface> entry = VaskelSurfaces::surface(surface))
        return LanguageManager::localized(entry->titleKey);
    return surface;
}

} // namespace

MainWindowView::MainWindowView(MainWindowRouter *router, QWidget *parent)
    : QWidget(parent), m_router(router ? router : &MainWindowRouter::shared()), m_title(new QLabel),
      m_message(new QLabel)
{
    QFont titleFont = m_title->font();
    titleFont.setPointSize(kTitlePointSize);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setText(LanguageManager::localized("mainWindow.page.placeholder"));
    m_message->setForegroundRole(QPalette::PlaceholderText);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    layout->addStretch();

    connect(m_router, &MainWindowRouter::selectedSurfaceChanged, this,
            &MainWindowView::showSurface);
    showSurface(m_router->selectedSurface());
    VaskelWindowModalStore::install(this);
}

QString MainWindowView::pageTitle() const
{
    return m_title->text();
}

void MainWindowView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_message->setText(LanguageManager::localized("mainWindow.page.placeholder"));
        showSurface(m_shownSurface);
    }
    QWidget::changeEvent(event);
}

void MainWindowView::showSurface(const QString &surface)
{
    m_shownSurface = surface;
    m_title->setText(titleOf(surface));
    // a22
    const bool agents = surface == u"crew-control"_s;
    if (agents && !m_agentsPage) {
        m_agentsPage = makeApplicationAgentsPage();
        layout()->addWidget(m_agentsPage);
    }
    if (m_agentsPage)
        m_agentsPage->setVisible(agents);
    m_title->setVisible(!agents);
    m_message->setVisible(!agents);
    static_cast<QVBoxLayout *>(layout())->setStretch(0, agents ? 0 : 1);
    static_cast<QVBoxLayout *>(layout())->setStretch(3, agents ? 0 : 1);
    // end a22
}

} // namespace VaskelDesktop

#include "moc_MainWindowView.cpp"
