/*
 * Wraps the main window's page view in a widget that paints the colour scheme and tells the
 * activation policy when it goes on or off screen. The configurator builds this root, ties it to
 * the language and theme objects and passes it to the controller. One flag pairs opens with
 * closes: showEvent sets it, and hideEvent or the destructor settles it, so the policy gets at
 * most one close for each open.
 */
#include "App/MainWindowHostedContent.h"

#include "App/WindowActivationPolicy.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowView.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/ThemeManager.h"

#include <BrivaneUI/DesignTokens.h>

#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

namespace VaskelDesktop {

namespace {

// Without a colour group, setColor fills the active, inactive and disabled groups alike, so the
// palette itself does not set disabled text apart.
QPalette schemePalette(bool dark)
{
    using namespace BrivaneUI::DesignTokens;
    QPalette palette;
    palette.setColor(QPalette::Window, Palette::bgBase.resolved(dark));
    palette.setColor(QPalette::Base, Palette::bgElevated.resolved(dark));
    palette.setColor(QPalette::AlternateBase, Palette::bgSunken.resolved(dark));
    palette.setColor(QPalette::WindowText, Palette::fgPrimary.resolved(dark));
    palette.setColor(QPalette::Text, Palette::fgPrimary.resolved(dark));
    palette.setColor(QPalette::PlaceholderText, secondaryContentInk(dark));
    palette.setColor(QPalette::Button, Palette::bgElevated.resolved(dark));
    palette.setColor(QPalette::ButtonText, Palette::fgPrimary.resolved(dark));
    palette.setColor(QPalette::Highlight, Palette::accent.resolved(dark));
    palette.setColor(QPalette::HighlightedText, Palette::fgInverse.resolved(dark));
    return palette;
}

} // namespace

MainWindowHostedContent::MainWindowHostedContent(const MainWindowEnvironment &environment,
                                                 WindowActivationPolicy *policy, QWidget *parent)
    : QWidget(parent), m_environment(environment),
      m_policy(policy ? policy : &WindowActivationPolicy::shared()),
      m_view(new MainWindowView(MainWindowView::Objects{
          .poller = environment.poller,
          .updateChecker = environment.updateChecker,
          // The application's window always has its poller; only it asks the relay.
          .refreshesFlag = environment.poller != nullptr,
          .refreshesQuotas = environment.poller != nullptr}))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout already belongs to this widget, so adding the view makes it a child that is
    // deleted with this root.
    layout->addWidget(m_view);
    // A child widget does not fill its background by default, so the scheme's window colour would
    // not show without this.
    setAutoFillBackground(true);
    // setDarkAppearance returns early for an unchanged value, so the light palette that matches
    // the initial false has to be set here.
    setPalette(schemePalette(m_dark));
}

MainWindowHostedContent::~MainWindowHostedContent()
{
    // Replaced while on screen: it leaves the screen without a hide event.
    if (m_countedOpen)
        m_policy->windowClosed();
}

void MainWindowHostedContent::setDarkAppearance(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    setPalette(schemePalette(m_dark));
}

void MainWindowHostedContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Minimizing and restoring send spontaneous events; the content stays in its window then.
    if (event->spontaneous() || m_countedOpen)
        return;
    m_countedOpen = true;
    m_policy->windowOpened();
}

void MainWindowHostedContent::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hide without a counted show must not reach the policy, or closes would outnumber opens.
    if (event->spontaneous() || !m_countedOpen)
        return;
    m_countedOpen = false;
    m_policy->windowClosed();
}

void MainWindowHostConfigurator::configure(MainWindowController *controller) const
{
    auto *root = new MainWindowHostedContent(environment);
    LanguageManager &language =
        environment.languageManager ? *environment.languageManager : LanguageManager::shared();
    root->setLocale(language.locale());
    // With root as the context object the connection ends when root is destroyed, so a replaced
    // root is not called again.
    QObject::connect(&language, &LanguageManager::languageChanged, root,
                     [root, &language] { root->setLocale(language.locale()); });
    ThemeManager &theme =
        environment.themeManager ? *environment.themeManager : ThemeManager::shared();
    // Drawn in the chosen scheme before it is first shown, and again at every change.
    root->setDarkAppearance(theme.isDark());
    QObject::connect(&theme, &ThemeManager::isDarkChanged, root,
                     [root, &theme] { root->setDarkAppearance(theme.isDark()); });
    (controller ? *controller : MainWindowController::shared()).configure(root);
}

} // namespace VaskelDesktop

#include "moc_MainWindowHostedContent.cpp"
