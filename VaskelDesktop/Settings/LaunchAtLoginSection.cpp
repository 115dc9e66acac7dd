/*
 * Shows the launch-at-login switch with its explanation and the last error. The section keeps no
 * state of its own: a click only asks the settings for a change, and their signals lead back to
 * `render`, which redraws from the current values. The status is read again when the section is
 * shown or the application becomes active, since it can change outside the application.
 */
#include "Settings/LaunchAtLoginSection.h"

#include "App/LaunchAtLoginSettings.h"
#include "Settings/SettingsToggleRow.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>

#include <QGuiApplication>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kSpacing = 8;
constexpr int kLabelSpacing = 4;
constexpr qreal kTitlePointSize = 12;
constexpr qreal kDetailPointSize = 10;

QLabel *readingLabel(qreal pointSize, QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    return label;
}

// Changes only the text colour in a copy of the label's palette, keeping its other colours.
void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

LaunchAtLoginSection::LaunchAtLoginSection(LanguageManager &languageManager,
                                           LaunchAtLoginSettings &settings, QWidget *parent)
    : QWidget(parent), m_languageManager(languageManager), m_settings(settings)
{
    auto *label = new QWidget;
    auto *labelLayout = new QVBoxLayout(label);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    labelLayout->setSpacing(kLabelSpacing);
    m_title = readingLabel(kTitlePointSize, label);
    m_explanation = readingLabel(kDetailPointSize, label);
    m_explanation->setWordWrap(true);
    labelLayout->addWidget(m_title);
    labelLayout->addWidget(m_explanation);

    m_toggle = new SettingsToggleRow(label, this);
    m_toggle->setObjectName(u"launchAtLoginToggle"_s);
    m_error = readingLabel(kDetailPointSize, this);
    m_error->setObjectName(u"launchAtLoginError"_s);
    m_error->setWordWrap(true);
    // Lets the user select the error text, for instance to copy it.
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    layout->addWidget(m_toggle);
    layout->addWidget(m_error);

    // The request is asynchronous and its completion callback is empty, because the outcome
    // arrives through the signals connected below. Passing `this` as context ties the callback to
    // the section's lifetime.
    connect(m_toggle, &SettingsToggleRow::toggleRequested, this,
            [this](bool on) { QCoro::connect(m_settings.setEnabled(on), this, [] {}); });
    connect(&m_settings, &LaunchAtLoginSettings::statusChanged, this,
            &LaunchAtLoginSection::render);
    connect(&m_settings, &LaunchAtLoginSettings::isUpdatingChanged, this,
            &LaunchAtLoginSection::render);
    connect(&m_settings, &LaunchAtLoginSettings::lastErrorChanged, this,
            &LaunchAtLoginSection::render);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    refresh();
            });

    // Sets texts, colours and state once by hand, as the change events and signals report only
    // later changes.
    retranslate();
    applyColours();
    render();
}

void LaunchAtLoginSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a restored window; only a show
    // made by the application refreshes here.
    if (!event->spontaneous())
        refresh();
}

void LaunchAtLoginSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void LaunchAtLoginSection::retranslate()
{
    m_title->setText(
        m_languageManager.localized(u"macos.launch_at_login_section.launch_at_login_2"_s));
    m_explanation->setText(m_languageManager.localized(
        u"macos.launch_at_login_section.vaskel_opens_in_the_menu_bar_after_a"_s));
}

void LaunchAtLoginSection::applyColours()
{
    using namespace BrivaneUI::DesignTokens;
    // Judges dark mode by the window colour: a lightness below 0.5 counts as dark. Only the
    // labels' palettes are set afterwards, so this does not trigger the section's own palette
    // change again.
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    setTextColour(m_title, Palette::fgPrimary.resolved(dark));
    setTextColour(m_explanation, secondaryContentInk(dark));
    setTextColour(m_error, StatusInk::err.resolved(dark));
}

void LaunchAtLoginSection::render()
{
    using Status = LaunchAtLoginPolicy::Status;
    const Status status = m_settings.status();
    // Only `Enabled` shows as on. A status awaiting approval shows as off and also locks the
    // switch, as does an update in progress, which prevents a second request meanwhile.
    m_toggle->setOn(status == Status::Enabled);
    m_toggle->setEnabled(!m_settings.isUpdating() && status != Status::RequiresApproval);
    const std::optional<QString> error = m_settings.lastError();
    m_error->setText(error.value_or(QString()));
    // A hidden label takes no room in the layout, so the section shrinks when there is no error.
    m_error->setVisible(error.has_value());
}

void LaunchAtLoginSection::refresh()
{
    // Nothing is redrawn here; a changed status reaches `render` through the settings' signals.
    QCoro::connect(m_settings.refreshStatus(), this, [] {});
}

} // namespace VaskelDesktop

#include "moc_LaunchAtLoginSection.cpp"
