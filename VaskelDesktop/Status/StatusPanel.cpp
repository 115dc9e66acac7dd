/*
 * Shows the daemon's state in a narrow panel with the actions that fit it, and handles quitting.
 * Signals from the poller, preflight, update objects and account session lead to
 * `scheduleRebuild`, and `rebuild` then throws the content away and builds it anew from one
 * `MenuPopoverStatus`. Clicks come back queued, mostly through `act`, which announces the action
 * and then runs a hook from `m_environment`; the constructor fills in the hooks left empty.
 * Quitting with a running daemon goes from `quitTapped`, by way of `confirmStop` when something is
 * active, to `stopForQuit`.
 */
#include "Status/StatusPanel.h"

#include "Account/AccountSession.h"
#include "App/WindowLaunchSettings.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassObservation.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Status/AccessibilityRequest.h"
#include "Status/MenuPopoverRow.h"
#include "Status/SetupChecklistActions.h"
#include "Status/StatusPoller.h"
#include "Status/TmuxPreflight.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateInstaller.h"
#include "Updates/UpdateProgressRow.h"
#include "Updates/UpdateResult.h"

#include <BrivaneCore/BrandKit.h>
#include <BrivaneUI/DesignTokens.h>
#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace Tokens = BrivaneUI::DesignTokens;

namespace VaskelDesktop {

namespace {

Q_LOGGING_CATEGORY(lcPanel, "com.bremaldoun.vaskel-status.menu-panel")

QString text(const QString &key)
{
    return LanguageManager::localized(key);
}

QString productName()
{
    return QString::fromUtf8(BrivaneCore::BrandKit::displayName);
}

QColor toneColor(MenuPopoverStatus::Tone tone, bool dark)
{
    switch (tone) {
    case MenuPopoverStatus::Tone::Healthy:
        return dark ? QColor(48, 209, 88) : Tokens::Palette::running.light;
    case MenuPopoverStatus::Tone::Warning:
        return Tokens::StatusInk::warn.resolved(dark);
    case MenuPopoverStatus::Tone::Error:
        return Tokens::StatusInk::err.resolved(dark);
    }
    // Reached only for a value outside the enumeration; the colour is then invalid.
    return {};
}

/// A filled circle of the tone colour.
class Dot : public QWidget
{
public:
    Dot(QColor colour, int size) : m_colour(colour)
    {
        setFixedSize(size, size);
        // Clicks pass through to the widget underneath, so a dot does not take them from a control
        // it sits on.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawEllipse(rect());
    }

private:
    QColor m_colour;
};

/// The banner's rounded backing in the tone colour at 12 %.
class BannerCard : public QWidget
{
public:
    explicit BannerCard(QColor tone) : m_tone(tone) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_tone;
        fill.setAlphaF(0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    QColor m_tone;
};

// Made without a parent; the caller's layout hands it to the widget it is added to. Wrapping is on
// from the start, and callers that need a single line switch it off.
QLabel *smallLabel(const QString &content, qreal points, bool secondary)
{
    auto *label = new QLabel(content);
    QFont font = label->font();
    font.setPointSizeF(points);
    label->setFont(font);
    label->setWordWrap(true);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget *separator()
{
    auto *box = new QWidget;
    box->setObjectName(u"menu-separator"_s);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 8, 14, 8);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    layout->addWidget(line);
    return box;
}

/// The account line's person symbol: the shared artwork when the set has it, else a head in a
/// circle.
class PersonGlyph : public QWidget
{
public:
    explicit PersonGlyph(const QColor &tint) : m_tint(tint) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel is taken off each side because a pen of width 1 is centred on its path. In
        // the 12 by 12 widget the circle runs from 0.5 to 11.5, and its stroke fills 0 to 12
        // without being cut off.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (SharedIcon::paint(painter, bounds, u"person.crop.circle"_s, m_tint))
            return;
        painter.setPen(QPen(m_tint, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds);
        painter.setBrush(m_tint);
        painter.drawEllipse(QPointF(bounds.center().x(), bounds.top() + 4), 1.8, 1.8);
        // Angles are in sixteenths of a degree, so this is the upper half of an ellipse. Its box
        // runs from x 3 to 9 and y 7 to 14.5, and the shoulders therefore fill y 7 to 10.75,
        // inside the circle.
        painter.drawChord(bounds.adjusted(2.5, 6.5, -2.5, 3), 0, 180 * 16);
    }

private:
    QColor m_tint;
};

// `key` is looked up here, so callers pass a translation key and not finished text. Like the
// labels, the button has no parent until a layout takes it.
GlassButton *quietButton(const QString &key, const QString &name)
{
    auto *button = new GlassButton(
        text(key), GlassButton::Style{GlassButton::Kind::quiet, false, {}, false, false, false});
    button->setObjectName(name);
    return button;
}

} // namespace

// Hooks and objects the caller supplies are kept, and the rest get live defaults. `m_poller` is
// read from `m_environment`, not from the parameter that was moved from, so `m_environment` has to
// be declared before it.
StatusPanel::StatusPanel(Environment environment, QWidget *parent)
    : QWidget(parent), m_environment(std::move(environment)), m_poller(m_environment.poller),
      m_layout(new QVBoxLayout(this))
{
    // The default hooks hold this guarded pointer by value, so they do nothing once the poller is
    // gone instead of calling into a deleted object.
    const QPointer<StatusPoller> poller = m_poller;
    if (!m_environment.showMainWindowOn)
        m_environment.showMainWindowOn = [](const QString &surface) {
            MainWindowController::shared().showMainWindow(surface);
        };
    if (!m_environment.quit)
        m_environment.quit = [] { QCoreApplication::quit(); };
    // Turns a `StatusPoller` method without arguments into a hook. The poller is tested when the
    // hook runs, not when it is made.
    const auto onPoller = [poller](void (StatusPoller::*operation)()) {
        return [poller, operation] {
            if (poller)
                (poller.data()->*operation)();
        };
    };
    if (!m_environment.startDaemon)
        m_environment.startDaemon = onPoller(&StatusPoller::startDaemon);
    if (!m_environment.restartDaemon)
        m_environment.restartDaemon = onPoller(&StatusPoller::restartDaemon);
    if (!m_environment.pairWithCode)
        m_environment.pairWithCode = onPoller(&StatusPoller::presentPairWithCodeAlert);
    if (!m_environment.refreshPermissionMarkers)
        m_environment.refreshPermissionMarkers = [poller] {
            if (poller)
                poller->poll(); // reads the permission markers first
        };
    if (!m_environment.resumeDaemonUpdates)
        m_environment.resumeDaemonUpdates = onPoller(&StatusPoller::clearRollbackPin);
    if (!m_environment.chooseProjectFolder) {
        // The setup checklist holds the project folder chooser.
        m_environment.chooseProjectFolder = [this] {
            // Looked up at the time of the click, so a `showMainWindowOn` supplied by the caller
            // is used here too.
            m_environment.showMainWindowOn(u"setup-status"_s);
        };
    }
    if (!m_environment.requestDaemonAccessibility)
        m_environment.requestDaemonAccessibility = [poller] {
            if (!poller)
                return;
            auto *request = new AccessibilityRequest(
                *poller, AccessibilityRequest::Services::live(), poller.data());
            // The coroutine takes the request as a parameter and captures nothing. Its frame keeps
            // a copy of the parameter, while the lambda object itself is gone at the end of this
            // statement, before the awaited request has to be finished.
            [](AccessibilityRequest *request) -> QCoro::Task<> {
                co_await request->requestAccessibility();
                request->deleteLater();
            }(request);
        };
    if (!m_environment.openAppDownloadPage)
        m_environment.openAppDownloadPage = [] {
            // False selects the global site, whatever the region.
            SetupChecklistActions::openAppDownloadPage(false);
        };
    if (!m_environment.checkQuitActivity)
        m_environment.checkQuitActivity = [poller](std::chrono::milliseconds timeout,
                                                   std::function<void(QuitActivity)> done) {
            // Without a poller `done` is not called, so a caller has to look for the poller first,
            // as `quitTapped` does.
            if (poller)
                poller->checkQuitActivity(timeout, std::move(done));
        };
    if (!m_environment.stopDaemon)
        m_environment.stopDaemon = [poller](std::function<void(bool)> done) {
            if (poller)
                poller->stopDaemon(std::move(done));
        };
    // Both of these fall back to shared objects, so the session can be connected below without a
    // null test.
    if (!m_environment.session)
        m_environment.session = &AccountSession::shared();
    if (!m_environment.windowLaunch)
        m_environment.windowLaunch = &WindowLaunchSettings::shared();
    if (!m_environment.defaults)
        m_environment.defaults = DesktopIsolationCore::DesktopIsolation::defaults();

    setObjectName(u"status-panel"_s);
    setFixedWidth(kWidth);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // One poll can change several of these properties at once, so the slots go to
    // `scheduleRebuild` and not straight to `rebuild`. The pair checklist is the exception: it
    // asks for another window to open and does not change what the panel shows.
    if (m_poller) {
        connect(m_poller, &StatusPoller::daemonStatusFreshChanged, this,
                &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::pidChanged, this, &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::daemonProvisionFailureChanged, this,
                &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::daemonNoticesChanged, this, &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::daemonIdentityMigrationChanged, this,
                &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::permissionLostOnUpdateChanged, this,
                &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::fdaNeededChanged, this, &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::fdaNeededDismissedChanged, this,
                &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::daemonGrantsChanged, this, &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::statusPolled, this, &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::isRunningChanged, this, &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::isPairedChanged, this, &StatusPanel::scheduleRebuild);
        connect(m_poller, &StatusPoller::shouldShowPairChecklistChanged, this,
                &StatusPanel::followPairChecklist);
        if (TmuxPreflight *preflight = m_poller->preflight()) {
            connect(preflight, &TmuxPreflight::hasTmuxChanged, this, &StatusPanel::scheduleRebuild);
            connect(preflight, &TmuxPreflight::preflightCheckedChanged, this,
                    &StatusPanel::scheduleRebuild);
        }
    }
    if (m_environment.updateChecker) {
        connect(m_environment.updateChecker, &UpdateChecker::resultChanged, this,
                &StatusPanel::scheduleRebuild);
        connect(m_environment.updateChecker, &UpdateChecker::allowsCatalogInstallChanged, this,
                &StatusPanel::scheduleRebuild);
    }
    // The progress row follows the installer itself; the panel rebuilds when what it shows
    // changes kind.
    if (m_environment.installer)
        connect(m_environment.installer, &UpdateInstaller::changed, this, [this] {
            const auto shown = std::pair(int(m_environment.installer->state().kind),
                                         isBusy(m_environment.installer->stage()));
            // Progress that changes neither the state's kind nor whether the installer is busy
            // leaves the widgets alone. Rebuilding on each signal would replace the progress row
            // over and over while it is following the installer.
            if (shown != m_shownInstall) {
                m_shownInstall = shown;
                scheduleRebuild();
            }
        });
    connect(m_environment.session, &AccountSession::accountDidSignIn, this,
            &StatusPanel::scheduleRebuild);
    connect(m_environment.session, &AccountSession::identityStateChanged, this,
            &StatusPanel::scheduleRebuild);
    // Built directly, so the panel has its content and size as soon as it is constructed.
    rebuild();
}

StatusPanel::~StatusPanel()
{
    // The confirmation is a window without a parent, so destroying the panel would not remove it.
    // Deletion is deferred in case one of the box's own signals is still being handled.
    if (m_confirmation)
        m_confirmation->deleteLater();
}

// Read afresh on each call. With no poller the default inputs are used, and the update flags are
// left out as well.
MenuPopoverStatus::Inputs StatusPanel::inputs() const
{
    if (!m_poller)
        return {};
    return MenuPopoverStatus::Inputs::of(*m_poller, hasUpdateAttention(), isUpdatePendingRestart());
}

MenuPopoverStatus StatusPanel::status() const
{
    return MenuPopoverStatus::of(inputs());
}

// The installer is asked first: a failed or busy install needs attention whatever the checker
// says. After that an available update or a failure that can be retried counts. A pending restart
// does not; `isUpdatePendingRestart` passes it on separately.
bool StatusPanel::hasUpdateAttention() const
{
    if (const UpdateInstaller *installer = m_environment.installer) {
        if (installer->state().kind == UpdateInstaller::State::Kind::failed ||
            isBusy(installer->stage()))
            return true;
    }
    if (!m_environment.updateChecker)
        return false;
    const UpdateResult::Kind kind = m_environment.updateChecker->result().kind;
    return kind == UpdateResult::Kind::UpdateAvailable ||
           kind == UpdateResult::Kind::RetryableFailure;
}

// Either source is enough, so the restart is offered whether the checker or the installer knows of
// it.
bool StatusPanel::isUpdatePendingRestart() const
{
    return (m_environment.updateChecker &&
            m_environment.updateChecker->result().kind == UpdateResult::Kind::PendingRestart) ||
           (m_environment.installer &&
            m_environment.installer->state().kind == UpdateInstaller::State::Kind::pendingRestart);
}

bool StatusPanel::needsPermissionAttention() const
{
    return MenuPopoverStatus::hasPermissionIssue(inputs());
}

// Gives the text as last built, so a change still waiting for its rebuild is not in it yet.
QString StatusPanel::daemonStateText() const
{
    return m_statusLabel ? m_statusLabel->text() : QString();
}

QMessageBox *StatusPanel::stopConfirmation() const
{
    return m_confirmation;
}

void StatusPanel::act(const std::function<void()> &action)
{
    // Announced before the action runs, so directly connected listeners are done by the time the
    // action opens a window. An empty action is announced and nothing more.
    emit actionTriggered();
    if (action)
        action();
}

// Gathers changes into one rebuild: if a poll changes the pid, the running state and the pairing,
// the first signal sets the timer and the other two return here. The panel is the timer's context,
// so destroying it cancels the call.
void StatusPanel::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before building, so a change signalled during the rebuild schedules another one
        // and is not lost.
        m_rebuildPending = false;
        rebuild();
    });
}

void StatusPanel::rebuild()
{
    // Every control connects to the panel queued, so none is running its own click here.
    delete m_content;
    // Header and banner share this one summary, so their label and colour agree even though the
    // poller may move on.
    const MenuPopoverStatus summary = status();
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header(summary));
    if (summary.showsBanner)
        column->addWidget(banner(summary));
    column->addWidget(separator());
    column->addWidget(actionRows());
    column->addWidget(separator());
    auto *quit = new MenuPopoverRow(u"eject"_s, text(u"menu.quit"_s).arg(productName()));
    quit->setObjectName(u"status-panel-quit"_s);
    // Stays disabled from the start of the stop until its result arrives; `stopForQuit` rebuilds
    // at both ends for this.
    quit->setEnabled(!m_stoppingForQuit);
    // Connected without `act`, because `quitTapped` emits `actionTriggered` itself, and only after
    // it has decided not to ignore the click.
    connect(quit, &QAbstractButton::clicked, this, &StatusPanel::quitTapped, Qt::QueuedConnection);
    column->addWidget(quit);
    column->addSpacing(4);
    m_layout->addWidget(m_content);
    // A layout leaves hidden widgets out of its size, so the new content has to be shown before
    // `adjustSize` measures it.
    m_content->show();
    adjustSize();
}

// Besides building the top part it sets `m_statusLabel`, the label `daemonStateText` reads, and so
// replaces the pointer to the one deleted with the old content.
QWidget *StatusPanel::header(const MenuPopoverStatus &summary)
{
    const bool dark = GlassObservation::isDark(this);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(14, 10, 14, 8);
    column->setSpacing(4);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new Dot(Tokens::Palette::accent.resolved(dark), 12));
    auto *name = new QLabel(productName());
    QFont nameFont = name->font();
    nameFont.setPointSizeF(10.5);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    titleRow->addWidget(name);
    titleRow->addStretch();
    auto *indicator = new QWidget;
    indicator->setObjectName(u"menu-header-status"_s);
    auto *indicatorRow = new QHBoxLayout(indicator);
    indicatorRow->setContentsMargins(0, 0, 0, 0);
    indicatorRow->setSpacing(4);
    indicatorRow->addWidget(new Dot(toneColor(summary.tone, dark), 8));
    m_statusLabel = smallLabel(text(summary.labelKey), 8.5, true);
    m_statusLabel->setWordWrap(false);
    m_statusLabel->setObjectName(u"menu-header-status-label"_s);
    indicatorRow->addWidget(m_statusLabel);
    titleRow->addWidget(indicator);
    column->addLayout(titleRow);
    if (QWidget *account = accountLine())
        column->addWidget(account);
    return box;
}

// Null when signed out, a spinner while the identity is being checked, and the account's name in
// the remaining states. The caller adds no line for null.
QWidget *StatusPanel::accountLine()
{
    if (!m_environment.session)
        return nullptr;
    const AccountSession::IdentityState identity = m_environment.session->identityState();
    using Kind = AccountSession::IdentityState::Kind;
    if (identity.kind == Kind::signedOut)
        return nullptr;
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (identity.kind == Kind::checking) {
        line->setObjectName(u"menu-account-checking"_s);
        auto *spinner = new QProgressBar;
        // Equal minimum and maximum turn the bar into a busy indicator with no percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(28, 4);
        row->addWidget(spinner);
        row->addWidget(smallLabel(text(u"macos.menu_content.checking_account"_s), 8.5, true), 1);
        return line;
    }
    row->addWidget(new PersonGlyph(Tokens::Palette::fgMuted.resolved(GlassObservation::isDark(this))));
    const QString shown = identity.identity.shownName();
    QLabel *name = smallLabel(shown, 8.5, true);
    name->setObjectName(u"menu-account-identity"_s);
    name->setWordWrap(false);
    name->setToolTip(shown);
    // Measured with the label's own font, which `smallLabel` has already reduced. The cut is made
    // in the middle so both ends stay readable, and the tooltip and accessible name keep the full
    // text.
    name->setText(name->fontMetrics().elidedText(shown, Qt::ElideMiddle, kWidth - 28 - 15));
    name->setAccessibleName(shown);
    row->addWidget(name, 1);
    return line;
}

// Offers one step, the first that applies: permissions, reinstall, pairing, starting the daemon,
// then setup. A computer that is neither paired nor running the daemon is therefore asked to pair
// first, and "Start" appears once that is done. Null when none applies.
QWidget *StatusPanel::primarySetupAction(const MenuPopoverStatus &summary)
{
    const MenuPopoverStatus::Inputs values = inputs();
    if (needsPermissionAttention()) {
        // The same test as in `permissionFix`, which decides what the click does. Change both
        // together, or the button's text will promise something else.
        const bool folder = values.fdaNeeded && !values.fdaNeededDismissed;
        GlassButton *button = quietButton(folder ? u"checklist.action.chooseProjectFolder"_s
                                                 : u"macos.menu.fix_permissions"_s,
                                          u"menu-fix-permissions"_s);
        // Runs `permissionFix`, which reads the inputs again, so this button acts on the state at
        // the time of the click. The buttons further down keep the action chosen when they were
        // built.
        connect(
            button, &QAbstractButton::clicked, this, [this] { act([this] { permissionFix(); }); },
            Qt::QueuedConnection);
        return button;
    }
    QString key;
    QString name;
    std::function<void()> action;
    if (MenuPopoverStatus::isProvisioningBlocked(values)) {
        key = u"macos.menu.reinstall"_s;
        name = u"menu-reinstall"_s;
        action = m_environment.openAppDownloadPage;
    } else if (!values.isPaired) {
        key = u"macos.menu.pair"_s;
        name = u"menu-pair"_s;
        action = m_environment.pairWithCode;
    } else if (!values.isRunning) {
        key = u"macos.menu.start"_s;
        name = u"status-panel-start"_s;
        action = m_environment.startDaemon;
    } else if (summary.isPreflightBlocked) {
        key = u"macos.menu.set_up"_s;
        name = u"menu-set-up"_s;
        action = [this] { m_environment.showMainWindowOn(u"setup-status"_s); };
    } else {
        return nullptr;
    }
    GlassButton *button = quietButton(key, name);
    connect(
        button, &QAbstractButton::clicked, this, [this, action] { act(action); },
        Qt::QueuedConnection);
    return button;
}

// Stacks up to five parts in one card: the status issue with its action, the upgrade notice, the
// rollback pin, the update section and the restart button. Each has its own condition, so several
// can show at once.
QWidget *StatusPanel::banner(const MenuPopoverStatus &summary)
{
    const bool dark = GlassObservation::isDark(this);
    auto *outer = new QWidget;
    auto *outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(8, 0, 8, 0);
    auto *card = new BannerCard(toneColor(summary.tone, dark));
    card->setObjectName(u"menu-status"_s);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    if (summary.hasStatusIssue) {
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(new Dot(toneColor(summary.tone, dark), 8), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *label = smallLabel(text(summary.labelKey), 10, false);
        QFont labelFont = label->font();
        labelFont.setWeight(QFont::Medium);
        label->setFont(labelFont);
        label->setObjectName(u"menu-status-label"_s);
        texts->addWidget(label);
        // A detail key whose translation is empty adds no label, which would otherwise leave a gap
        // under the title.
        if (summary.detailKey && !text(*summary.detailKey).isEmpty()) {
            QLabel *detail = smallLabel(text(*summary.detailKey), 8, true);
            detail->setObjectName(u"menu-status-detail"_s);
            texts->addWidget(detail);
        }
        line->addLayout(texts, 1);
        // The widget has no parent yet, so one of the two branches below has to place it. They ask
        // opposite questions: the permission button goes under the text on its own line, and the
        // other actions go beside it.
        QWidget *action = primarySetupAction(summary);
        if (action && !needsPermissionAttention())
            line->addWidget(action, 0, Qt::AlignVCenter);
        column->addLayout(line);
        if (action && needsPermissionAttention())
            column->addWidget(action, 0, Qt::AlignLeft);
    }
    if (m_poller && m_poller->daemonUpgradeNotice()) {
        QLabel *notice = smallLabel(*m_poller->daemonUpgradeNotice(), 8, true);
        notice->setObjectName(u"menu-upgrade-notice"_s);
        column->addWidget(notice);
    }
    if (m_poller && m_poller->daemonRollbackPinDigest()) {
        auto *rollback = new QHBoxLayout;
        QLabel *label = smallLabel(text(u"macos.menu.rollback"_s), 8, false);
        // The digest appears as a tooltip only; the visible text just says that a pin is in force.
        label->setToolTip(*m_poller->daemonRollbackPinDigest());
        label->setObjectName(u"menu-rollback"_s);
        rollback->addWidget(label, 1);
        GlassButton *resume = quietButton(u"macos.menu.resume_updates"_s, u"menu-resume-updates"_s);
        connect(
            resume, &QAbstractButton::clicked, this,
            [this] { act(m_environment.resumeDaemonUpdates); }, Qt::QueuedConnection);
        rollback->addWidget(resume);
        column->addLayout(rollback);
    }
    if (QWidget *section = updateSection())
        column->addWidget(section);
    if (isUpdatePendingRestart()) {
        // Made by hand because `quietButton` takes a bare key, and this text needs the product
        // name filled in.
        GlassButton *restart = new GlassButton(
            text(u"update.pending_restart"_s).arg(productName()),
            GlassButton::Style{GlassButton::Kind::quiet, false, {}, false, false, false});
        restart->setObjectName(u"menu-update-restart"_s);
        connect(
            restart, &QAbstractButton::clicked, this,
            [this] {
                act([this] {
                    // Tested at the click, because the button also appears when only the checker
                    // reports a pending restart and there may be no installer.
                    if (m_environment.installer)
                        m_environment.installer->relaunchAfterUpdate();
                });
            },
            Qt::QueuedConnection);
        column->addWidget(restart, 0, Qt::AlignLeft);
    }
    outerLayout->addWidget(card);
    return outer;
}

// A failed install comes first and shows even without a checker. Otherwise the checker's result
// decides between an offer, a retry block and null. A pending restart gives null here, since
// `banner` has its own button for it.
QWidget *StatusPanel::updateSection()
{
    UpdateInstaller *installer = m_environment.installer;
    if (installer && installer->state().kind == UpdateInstaller::State::Kind::failed)
        return new UpdateProgressRow(installer, std::nullopt);
    if (!m_environment.updateChecker)
        return nullptr;
    const UpdateResult result = m_environment.updateChecker->result();
    // A message with a retry button under it, used both for a failed check and for an offer whose
    // catalog must be refreshed. Retrying runs the check again and does not start an install.
    const auto retryBlock = [this](const QString &message) {
        auto *block = new QWidget;
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        QLabel *shown = smallLabel(message, 8, true);
        shown->setObjectName(u"menu-update-retry-message"_s);
        column->addWidget(shown);
        GlassButton *retry = quietButton(u"board.page.retry"_s, u"menu-update-retry"_s);
        connect(
            retry, &QAbstractButton::clicked, this,
            [this] { act([this] { m_environment.updateChecker->check(); }); },
            Qt::QueuedConnection);
        column->addWidget(retry, 0, Qt::AlignLeft);
        return block;
    };
    // An update without a version would leave the offer's text incomplete, so it matches neither
    // this branch nor the next and the section stays empty.
    if (result.kind == UpdateResult::Kind::UpdateAvailable && !result.version.isEmpty()) {
        const QString offered = text(u"macos.menu.update_available"_s).arg(result.version);
        if (m_environment.updateChecker->allowsCatalogInstall()) {
            // While the installer is busy the progress row takes the button's place, so the banner
            // offers no second install.
            if (installer && isBusy(installer->stage()))
                return new UpdateProgressRow(installer, result.version);
            auto *install = new QPushButton(offered);
            install->setObjectName(u"menu-update-install"_s);
            install->setFlat(true);
            install->setCursor(Qt::PointingHandCursor);
            QFont font = install->font();
            font.setPointSizeF(8);
            install->setFont(font);
            // The colour is written into the style text for the current light or dark look, so it
            // changes only when the section is built again.
            install->setStyleSheet(
                u"QPushButton { color: %1; border: none; background: transparent; padding: 0; "
                "text-align: left; }"_s.arg(
                    Tokens::Palette::accentStrong.resolved(GlassObservation::isDark(this)).name()));
            connect(
                install, &QAbstractButton::clicked, this,
                [this] { act([this] { installOffered(); }); }, Qt::QueuedConnection);
            return install;
        }
        auto *block = new QWidget;
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        QLabel *label = smallLabel(offered, 8, true);
        label->setObjectName(u"menu-update-offered"_s);
        column->addWidget(label);
        column->addWidget(retryBlock(u"Refresh the release catalog before installing this update."_s));
        return block;
    }
    if (result.kind == UpdateResult::Kind::RetryableFailure)
        return retryBlock(result.message);
    return nullptr;
}

void StatusPanel::installOffered()
{
    if (m_environment.installer)
        m_environment.installer->install(false);
}

// Behind the updates row, which does two jobs. An offered update that may be installed, with an
// idle installer, is installed at once. In the other cases, a busy installer among them, a new
// check starts. Both ways open the settings.
void StatusPanel::checkForUpdates()
{
    UpdateChecker *checker = m_environment.updateChecker;
    const UpdateResult result = checker ? checker->result() : UpdateResult{};
    UpdateInstaller *installer = m_environment.installer;
    if (checker && installer && result.kind == UpdateResult::Kind::UpdateAvailable &&
        checker->allowsCatalogInstall() && !isBusy(installer->stage())) {
        m_environment.showMainWindowOn(u"settings"_s);
        installOffered();
        return;
    }
    if (checker)
        checker->check();
    m_environment.showMainWindowOn(u"settings"_s);
}

QWidget *StatusPanel::actionRows()
{
    const bool dark = GlassObservation::isDark(this);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Adds a row and returns it, so the caller can still disable or tint it. The locals are
    // captured by reference because the helper is used only inside this method; the click handler,
    // which outlives it, copies `action`.
    const auto row = [&](const QString &icon, const QString &title, const QString &name,
                         std::function<void()> action) {
        auto *made = new MenuPopoverRow(icon, title);
        made->setObjectName(name);
        connect(
            made, &QAbstractButton::clicked, this, [this, action] { act(action); },
            Qt::QueuedConnection);
        column->addWidget(made);
        return made;
    };
    // Gives an action that opens the window on `surface`; the name is copied, so the action can be
    // kept in a connection.
    const auto open = [this](const QString &surface) {
        return [this, surface] { m_environment.showMainWindowOn(surface); };
    };
    row(u"rectangle.on.rectangle"_s, text(u"macos.menu.open"_s).arg(productName()),
        u"status-panel-open"_s, open(u"terminal-viewer"_s));
    row(u"tray"_s, text(u"openInbox"_s), u"menu-inbox"_s, open(u"inbox"_s));
    MenuPopoverRow *restart = row(u"arrow.clockwise"_s, text(u"Restart Daemon"_s),
                                  u"status-panel-restart"_s, m_environment.restartDaemon);
    // A restart is offered only while the daemon's status is fresh, and never without a poller.
    restart->setEnabled(m_poller && m_poller->daemonStatusFresh());
    row(u"key.horizontal"_s, text(u"macos.menu.pair_device"_s), u"menu-pair-device"_s,
        m_environment.pairWithCode);
    const UpdateResult result =
        m_environment.updateChecker ? m_environment.updateChecker->result() : UpdateResult{};
    const bool offered = result.kind == UpdateResult::Kind::UpdateAvailable;
    // A failed check is marked like an offer, but the title still reads as a plain check because
    // there is no version to name.
    const bool highlighted = offered || result.kind == UpdateResult::Kind::RetryableFailure;
    MenuPopoverRow *updates =
        row(u"arrow.down.circle"_s,
            offered ? text(u"macos.menu.update_available"_s).arg(result.version)
                    : text(u"macos.menu.check_for_updates"_s),
            u"menu-check-updates"_s, [this] { checkForUpdates(); });
    updates->setTrailingDot(highlighted);
    if (highlighted)
        updates->setTint(Tokens::StatusInk::err.resolved(dark));
    row(u"gearshape"_s, text(u"macos.menu.settings"_s), u"menu-settings"_s, open(u"settings"_s));
    return box;
}

// Takes the first matching case: the project folder, then screen recording, then the Accessibility
// request. Everything is read again, since the state can change between building the button and
// clicking it.
void StatusPanel::permissionFix()
{
    const MenuPopoverStatus::Inputs values = inputs();
    if (values.fdaNeeded && !values.fdaNeededDismissed) {
        m_environment.chooseProjectFolder();
        return;
    }
    if (values.permissionLostOnUpdate.contains(u"screenRecording"_s)) {
        // No system pane grants screen recording here.
        qCInfo(lcPanel) << "screen recording permission: not available on this platform";
        return;
    }
    m_environment.requestDaemonAccessibility();
}

// To be called before the panel is shown. Onboarding is arranged first and needs no poller, while
// the refresh below does.
void StatusPanel::panelWillAppear()
{
    const bool enabled = m_environment.windowLaunch->isEnabled();
    // A flag that was never stored counts as not seen.
    const bool seen =
        m_environment.defaults->boolValue(QString::fromLatin1(kOnboardingSeenKey)).value_or(false);
    if (enabled && !seen)
        QTimer::singleShot(kOnboardingDelay, this, &StatusPanel::runFirstOpenOnboarding);
    if (!m_poller)
        return;
    // Marked before the new poll is asked for; in the other order a quick poll could have its own
    // result marked stale.
    m_poller->markStatusStale();
    m_environment.refreshPermissionMarkers();
    if (m_environment.session)
        m_environment.session->validateIdentityIfNeeded();
    // Done at once and not scheduled, so the panel does not appear with its old content.
    rebuild();
}

void StatusPanel::runFirstOpenOnboarding()
{
    const QString key = QString::fromLatin1(kOnboardingSeenKey);
    // Asked again because the delay has passed since `panelWillAppear`. Opening the panel twice
    // within it starts two timers, and the second stops here once the flag is stored.
    if (!m_environment.windowLaunch->isEnabled() ||
        m_environment.defaults->boolValue(key).value_or(false))
        return;
    // Selected before the window is shown, so it opens on the setup page.
    MainWindowRouter::shared().select(u"setup-status"_s);
    // The callback holds the shared pointer and the key, not the panel, and so works even if the
    // panel is gone by then. The flag is stored in the callback: until that runs, onboarding
    // counts as not seen and is tried again next time.
    const std::shared_ptr<DesktopIsolationCore::Defaults> defaults = m_environment.defaults;
    MainWindowController::shared().showMainWindow(
        [defaults, key] { defaults->setValue(key, true); });
}

// Runs on changes of the flag in both directions, hence the test. The request is cleared after the
// setup page was asked for, so one request is not followed again later.
void StatusPanel::followPairChecklist()
{
    if (!m_poller || !m_poller->shouldShowPairChecklist())
        return;
    m_environment.showMainWindowOn(u"setup-status"_s);
    m_poller->clearPairChecklistRequest();
}

// A click is ignored while a stop is under way or the confirmation is open. Without a running
// daemon the application quits straight away; otherwise the poller is first asked what is active.
void StatusPanel::quitTapped()
{
    if (m_stoppingForQuit || m_confirmation)
        return;
    emit actionTriggered();
    if (!m_poller || !m_poller->isRunning()) {
        m_environment.quit();
        return;
    }
    QPointer self(this);
    // The answer comes through a callback, by which time the panel may be gone, hence `self`.
    m_environment.checkQuitActivity(kQuitActivityTimeout, [self](QuitActivity activity) {
        if (!self)
            return;
        // Any other kind leads to the confirmation, so the daemon is stopped without asking only
        // when nothing is known to be active.
        if (activity.kind == QuitActivity::Kind::NothingActive)
            self->stopForQuit();
        else
            self->confirmStop(activity);
    });
}

void StatusPanel::confirmStop(const QuitActivity &activity)
{
    const QString title = text(u"macos.menu.stop_confirm"_s).arg(productName());
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton);
    box->setObjectName(u"status-panel-stop-confirmation"_s);
    box->setInformativeText(StatusPoller::quitWarningText(activity));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton *stop = box->addButton(text(u"Stop and Quit"_s), QMessageBox::AcceptRole);
    stop->setObjectName(u"status-panel-stop-and-quit"_s);
    QAbstractButton *cancel = box->addButton(text(u"Cancel"_s), QMessageBox::RejectRole);
    cancel->setObjectName(u"status-panel-stop-cancel"_s);
    // Only the stop button leads on; any other way of closing the box changes nothing. With the
    // panel as context, the connection ends if the panel is destroyed first.
    connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton *clicked) {
        if (clicked == stop)
            stopForQuit();
    });
    // Kept so that `quitTapped` does not open a second box and the destructor can remove this one.
    m_confirmation = box;
    QApplication::setActiveWindow(box);
    // Returns at once, so the choice arrives through `buttonClicked` and not as a result here.
    box->open();
}

void StatusPanel::stopForQuit()
{
    // Set before the rebuild, which reads it to disable the quit row.
    m_stoppingForQuit = true;
    rebuild();
    QPointer self(this);
    m_environment.stopDaemon([self](bool stopped) {
        if (!self)
            return;
        // Reset before rebuilding, so that after a failed stop the quit row can be used again.
        self->m_stoppingForQuit = false;
        self->rebuild();
        // A stop that failed was explained by the poller; the console stays open.
        if (stopped)
            self->m_environment.quit();
    });
}

void StatusPanel::changeEvent(QEvent *event)
{
    // Texts are translated while the widgets are built, so a new language shows only after a
    // rebuild.
    if (event->type() == QEvent::LanguageChange)
        scheduleRebuild();
    QWidget::changeEvent(event);
}

} // namespace VaskelDesktop

#include "moc_StatusPanel.cpp"
