/*
 * Builds the layout card once and from then on redraws it from the store. User input goes one way,
 * from the picker, stepper and buttons into the store; the store's four signals all lead to
 * refresh, which sets visibility, enabled state and text anew from the current values. The widgets
 * therefore hold no state of their own that matters between refreshes. The first show can start a
 * status read, and requests run as coroutines whose results come back through the signals.
 */
#include "Crew/CrewTopologySettingsView.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassFormControls.h"
#include "GlassChrome/GlassObservation.h"
#include "Settings/SettingsSectionHeader.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

using Mode = CrewTopologyStatus::Mode;
using BrivaneUI::DesktopReadingFont;

QString tr(const char *key)
{
    return LanguageManager::localized(QString::fromUtf8(key));
}

QString modeKey(Mode mode)
{
    return mode == Mode::PerTeam ? u"perTeam"_s : u"commandRoom"_s;
}

// An unknown key falls back to PerTeam. The two keys must stay the same in modeKey, modeOf and the
// picker's list, or a selection would not survive the round trip.
Mode modeOf(const QString &key)
{
    return key == u"commandRoom" ? Mode::CommandRoom : Mode::PerTeam;
}

/// A wrapping label in a reading font, its ink chosen where it is drawn.
class InkLabel : public QLabel
{
public:
    // The role is fixed at construction; the colour behind it is looked up again at each show and
    // paint, so it follows a switch between light and dark.
    enum class Ink { primary, secondary, error };

    InkLabel(const QString &text, Ink ink, std::optional<DesktopReadingFont> font, QWidget *parent)
        : QLabel(text, parent), m_ink(ink)
    {
        setWordWrap(true);
        // Error texts can come from the daemon. Plain text shows them literally, where QLabel's
        // default would render markup it recognises.
        setTextFormat(Qt::PlainText);
        if (font)
            new BrivaneUI::DesktopReadingFontModifier(this, *font);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        // Before the base call, so the label already has its colour when it first paints.
        applyInk();
        QLabel::showEvent(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        applyInk();
        QLabel::paintEvent(event);
    }

private:
    void applyInk()
    {
        const bool dark = GlassObservation::isDark(this);
        const QColor ink = m_ink == Ink::error       ? BrivaneUI::DesignTokens::StatusInk::err.resolved(dark)
                           : m_ink == Ink::secondary ? BrivaneUI::DesignTokens::secondaryContentInk(dark)
                                                     : BrivaneUI::DesignTokens::Palette::fgPrimary.resolved(dark);
        // This runs inside paintEvent, and setPalette asks for another paint. Without the early
        // return each paint would cause the next one.
        if (palette().color(QPalette::WindowText) == ink)
            return;
        // Starts from a copy so that the other palette roles keep their colours.
        QPalette inked = palette();
        inked.setColor(QPalette::WindowText, ink);
        setPalette(inked);
    }

    Ink m_ink;
};

const DesktopReadingFont kBody{12, QFont::Normal, DesktopReadingFont::Design::Default};
const DesktopReadingFont kSmall{11, QFont::Normal, DesktopReadingFont::Design::Default};
const DesktopReadingFont kSmallSemibold{11, QFont::DemiBold, DesktopReadingFont::Design::Default};

// The button has no parent yet; it gets one when the layout that holds it is added to the card's
// column.
GlassButton *capsuleButton(const QString &title, GlassButton::Kind kind)
{
    return new GlassButton(title, {kind, false, std::nullopt, false, false, true});
}

} // namespace

QString CrewTopologySettingsView::modeLabel(Mode mode)
{
    return mode == Mode::PerTeam ? tr("Per-Team Windows") : tr("Command Room");
}

CrewTopologySettingsView::CrewTopologySettingsView(std::unique_ptr<CrewTopologySettingsStore> store,
                                                   bool loadOnAppear, QWidget *parent)
    : DesktopCardSurface(Role::content, parent), m_store(std::move(store)),
      m_loadOnAppear(loadOnAppear)
{
    using Ink = InkLabel::Ink;
    setObjectName(u"settings-workspace-topology"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(new SettingsSectionHeader(tr("Workspace Layout"), u"rectangle.split.2x1"_s,
                                                std::nullopt, std::nullopt, this));
    column->addWidget(new InkLabel(tr("This Mac · Choose how team panes are arranged."),
                                   Ink::secondary, kSmall, this));
    column->addWidget(new InkLabel(
        tr("Per-Team Windows: each team's Manager and Workers share one team window."),
        Ink::primary, std::nullopt, this));
    column->addWidget(new InkLabel(tr("Command Room: all Managers share a dedicated Command Room; "
                                      "Workers have their own per-team windows."),
                                   Ink::primary, std::nullopt, this));
    // Shares its place with m_current below: refresh shows one or the other, depending on whether
    // the store has a status.
    m_notConfirmed = new InkLabel(tr("Current layout not confirmed."), Ink::secondary, std::nullopt, this);
    column->addWidget(m_notConfirmed);
    m_current = new InkLabel({}, Ink::primary, kSmallSemibold, this);
    column->addWidget(m_current);
    m_warning = new InkLabel(
        tr("Layout transition incomplete. Repair the layout before changing modes."), Ink::error,
        std::nullopt, this);
    column->addWidget(m_warning);

    // A widget of its own instead of a bare layout, so that refresh can hide or disable the
    // caption and picker together.
    m_modeRow = new QWidget(this);
    auto *modeRow = new QHBoxLayout(m_modeRow);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(8);
    modeRow->addWidget(new InkLabel(tr("Layout mode"), Ink::primary, kBody, m_modeRow));
    modeRow->addStretch(1);
    // The picker works with the stable keys and asks the function for the text to show, so
    // selection does not depend on the wording of the labels.
    m_picker = new GlassMenuPicker({u"perTeam"_s, u"commandRoom"_s}, modeKey(m_store->mode()),
                                   [](const QString &key) { return modeLabel(modeOf(key)); }, false,
                                   m_modeRow);
    modeRow->addWidget(m_picker);
    column->addWidget(m_modeRow);
    connect(m_picker, &GlassMenuPicker::selectionChanged, this,
            [this](const QString &key) { m_store->setMode(modeOf(key)); });

    // The limits are the ones the store checks in canApply and on reports, so the stepper offers
    // caps from 2 to 100 in steps of 1.
    m_stepper = new GlassStepper(int(m_store->windowCap()), int(CrewTopologySettingsStore::kMinWindowCap),
                                 int(CrewTopologySettingsStore::kMaxWindowCap), 1, this);
    column->addWidget(m_stepper);
    connect(m_stepper, &GlassStepper::valueChanged, this,
            [this](int cap) { m_store->setWindowCap(cap); });

    m_error = new InkLabel({}, Ink::error, std::nullopt, this);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    m_refresh = capsuleButton(tr("Refresh"), GlassButton::Kind::quiet);
    m_repair = capsuleButton(tr("Repair layout"), GlassButton::Kind::quiet);
    m_apply = capsuleButton(tr("Apply"), GlassButton::Kind::prominent);
    m_progress = new QProgressBar(this);
    // An equal minimum and maximum makes Qt draw a busy bar without a percentage, as the length of
    // a request is unknown.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(40, 6);
    m_checking = new InkLabel(tr("Checking layout…"), Ink::secondary, std::nullopt, this);
    // InkLabel turns wrapping on; here the text shares a row with the buttons and stays on one
    // line.
    m_checking->setWordWrap(false);
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_repair);
    buttons->addStretch(1);
    buttons->addWidget(m_progress);
    buttons->addWidget(m_checking);
    buttons->addWidget(m_apply);
    column->addLayout(buttons);

    connect(m_refresh, &QAbstractButton::clicked, this,
            [this] { run(m_store->send(CrewTopologyRequest::status())); });
    connect(m_repair, &QAbstractButton::clicked, this, [this] {
        // Asked again at the click, so that a repair goes out only while the store still calls for
        // one.
        if (m_store->needsRepair())
            run(m_store->send(CrewTopologyRequest::repair()));
    });
    connect(m_apply, &QAbstractButton::clicked, this, [this] { run(m_store->apply()); });

    // The four signals have the same signature, which lets one list hold them. A signal with
    // parameters would need its own connect.
    for (auto signal : {&CrewTopologySettingsStore::statusChanged,
                        &CrewTopologySettingsStore::workingChanged,
                        &CrewTopologySettingsStore::errorChanged,
                        &CrewTopologySettingsStore::selectionChanged})
        connect(m_store.get(), signal, this, &CrewTopologySettingsView::refresh);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Sets the state before any signal has come: with no status yet, the mode row and stepper are
    // hidden and the "not confirmed" line is shown.
    refresh();
}

void CrewTopologySettingsView::run(QCoro::Task<> task)
{
    // The callback is empty because the outcome arrives through the store's signals; the view is
    // passed as the context of the connection.
    QCoro::connect(std::move(task), this, [] {});
}

void CrewTopologySettingsView::showEvent(QShowEvent *event)
{
    DesktopCardSurface::showEvent(event);
    if (m_appeared)
        return;
    // Set on the first show whether or not a load follows, so hiding and showing the card again
    // does not send another read.
    m_appeared = true;
    if (m_loadOnAppear)
        run(m_store->send(CrewTopologyRequest::status()));
}

void CrewTopologySettingsView::refresh()
{
    const auto &status = m_store->status();
    const bool working = m_store->working();
    const bool transitioning = status && status->transitioning;
    m_notConfirmed->setVisible(!status);
    m_current->setVisible(status.has_value());
    m_warning->setVisible(transitioning);
    // Without a confirmed layout there is nothing to compare a selection with, so the editors go.
    // This also happens during a change or repair, as send withdraws the status first.
    m_modeRow->setVisible(status.has_value());
    m_stepper->setVisible(status.has_value());
    if (status)
        m_current->setText(tr("Current layout: ") + modeLabel(status->mode) + tr(" · Window cap: ")
                           + QString::number(status->windowCap));
    m_modeRow->setEnabled(!working && !transitioning);
    m_stepper->setEnabled(!working && !transitioning);
    // Both blockers last until the method returns. They keep the values written below from coming
    // back through the connected lambdas as if the user had chosen them.
    const QSignalBlocker pickerBlock(m_picker);
    const QSignalBlocker stepperBlock(m_stepper);
    m_picker->setSelection(modeKey(m_store->mode()));
    m_stepper->setValue(int(m_store->windowCap()));
    m_stepper->setCaption(tr("Window cap: ") + QString::number(m_store->windowCap()));
    m_error->setVisible(m_store->error().has_value());
    m_error->setText(m_store->error().value_or(QString()));
    m_refresh->setEnabled(!working);
    // While a repair runs this button disappears, since send has cleared both the error and the
    // status that needsRepair looks at. It returns if the outcome still calls for it.
    m_repair->setVisible(m_store->needsRepair());
    m_repair->setEnabled(!working);
    m_progress->setVisible(working);
    m_checking->setVisible(working);
    m_apply->setEnabled(!working && m_store->canApply());
}

} // namespace VaskelDesktop

#include "moc_CrewTopologySettingsView.cpp"
