/*
 * Builds a bar whose button and shortcut both lead to the router's back step, and keeps the
 * button's label in line with the router. The label is worked out afresh from the router's back
 * destination at each refresh, which the constructor, two router signals and a language change
 * trigger. No destination is stored here.
 */
#include "MainWindow/PushedSurfaceNavigationHeader.h"

#include "GlassChrome/GlassButton.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/VaskelSurface.h"
#include "SharedUI/LanguageManager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QShortcut>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

PushedSurfaceNavigationHeader::PushedSurfaceNavigationHeader(MainWindowRouter *router,
                                                             QWidget *parent)
    : QWidget(parent), m_router(router),
      m_button(new GlassButton(
          {}, GlassButton::Style{GlassButton::Kind::quiet, false, {}, false, false, false}))
{
    setObjectName(u"pushed-page-header"_s);
    m_button->setObjectName(u"pushed-page-back"_s);
    m_button->setSymbol(u"chevron.left"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(m_button);
    layout->addStretch();
    // The shell's back key; Ctrl+[ alone is Escape to a terminal.
    auto *back = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft), this);
    // Window scope lets the key work wherever the focus is in the window, not just inside this
    // bar.
    back->setContext(Qt::WindowShortcut);
    connect(back, &QShortcut::activated, m_router, &MainWindowRouter::goBack);
    // Queued, so the button has finished handling its click before the router changes pages, which
    // could otherwise hide or remove this bar in the middle of it.
    connect(m_button, &QAbstractButton::clicked, m_router, &MainWindowRouter::goBack,
            Qt::QueuedConnection);
    connect(m_router, &MainWindowRouter::returnPathChanged, this,
            &PushedSurfaceNavigationHeader::refresh);
    connect(m_router, &MainWindowRouter::selectedSurfaceChanged, this,
            &PushedSurfaceNavigationHeader::refresh);
    refresh();
}

QString PushedSurfaceNavigationHeader::backTitle(const MainWindowRouter &router)
{
    const std::optional<QString> destination = router.backDestination();
    if (!destination)
        return {};
    // These two ids are matched before the catalogue lookup, so their titles do not depend on it.
    if (*destination == u"settings"_s)
        return LanguageManager::localized("macos.settings_view.settings");
    if (*destination == u"sign-in"_s)
        return LanguageManager::localized("macos.account_sign_in_page.sign_in");
    if (const std::optional<VaskelSurface> surface = VaskelSurfaces::surface(*destination))
        return LanguageManager::localized(surface->titleKey);
    return *destination;
}

void PushedSurfaceNavigationHeader::refresh()
{
    m_button->setText(backTitle(*m_router));
    m_button->setToolTip(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft)
                             .toString(QKeySequence::NativeText));
    // A new title can have a new width, so the button is resized to fit it.
    m_button->adjustSize();
}

void PushedSurfaceNavigationHeader::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace VaskelDesktop

#include "moc_PushedSurfaceNavigationHeader.cpp"
