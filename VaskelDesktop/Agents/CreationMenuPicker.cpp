/*
 * Runs a drop-down made of a button, which holds the options, value and highlight, and a pop-up
 * panel that draws them. Keys and hovers on the panel go to the picker, which updates its state
 * and calls refresh() to redraw the rows; a choice closes the panel, updates the button and then
 * emits activated(). While the panel is open, new options reach its rows at once but the button
 * only on closing, tracked by m_buttonSyncPending. The two objects hold each other through
 * QPointer, as either may be destroyed first.
 */
#include "Agents/CreationMenuPicker.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The first enabled index met walking from `from` by `step` (wrapping); absent when none.
std::optional<int> nextEnabled(const QList<CreationMenuOption> &options, int from, int step)
{
    // The extra n keeps the index positive, since % follows the sign of its left side: with three
    // options, going up from 0 gives -1, then 2. The walk ends on the starting option itself, so a
    // lone enabled option is found again. An empty list skips the loop.
    const int n = int(options.size());
    for (int d = 1; d <= n; ++d) {
        const int index = ((from + d * step) % n + n) % n;
        if (options.at(index).enabled)
            return index;
    }
    return std::nullopt;
}

} // namespace

CreationMenuPicker::CreationMenuPicker(const QString &accessibleLabel, QWidget *parent)
    : QPushButton(parent)
{
    setAccessibleName(accessibleLabel);
    setEnabled(false);
    connect(this, &QPushButton::clicked, this, &CreationMenuPicker::present);
}

// The panel is a child of the window, not of the picker, so it has to be deleted here. Deletion is
// deferred because one of its handlers may still be running.
CreationMenuPicker::~CreationMenuPicker()
{
    watchWindow(false);
    if (m_panel)
        m_panel->deleteLater();
}

CreationMenuKeyResult CreationMenuPicker::handleKey(const QList<CreationMenuOption> &options,
                                                    int highlighted, int key,
                                                    const QString &text)
{
    // Starts as consumed, so the navigation keys are swallowed even when they change nothing, such
    // as Return on a disabled option.
    CreationMenuKeyResult result{highlighted, true, false, false};
    const int n = int(options.size());
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        result.choose = highlighted >= 0 && highlighted < n && options.at(highlighted).enabled;
        return result;
    case Qt::Key_Escape:
        result.dismiss = true;
        return result;
    case Qt::Key_Home:
        // Starting one place before the list makes index 0 the first one tried; End starts at n
        // for the same reason.
        if (n > 0)
            result.highlighted = nextEnabled(options, -1, 1).value_or(highlighted);
        return result;
    case Qt::Key_End:
        if (n > 0)
            result.highlighted = nextEnabled(options, n, -1).value_or(highlighted);
        return result;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (n > 0)
            result.highlighted =
                nextEnabled(options, highlighted, key == Qt::Key_Down ? 1 : -1).value_or(highlighted);
        return result;
    default:
        break;
    }
    result.consumed = false;
    if (text.isEmpty() || n == 0)
        return result;
    // The search starts at the top each time, so repeating a letter stays on the same option. With
    // a disabled Alpha before Atlas, "a" highlights Atlas.
    for (int index = 0; index < n; ++index) {
        const CreationMenuOption &option = options.at(index);
        if (option.enabled && option.title.startsWith(text, Qt::CaseInsensitive)) {
            result.highlighted = index;
            result.consumed = true;
            break;
        }
    }
    return result;
}

// The first of several equal values wins. The fallback 0 is also returned for an empty list, so
// callers check for that before indexing.
int CreationMenuPicker::selectedIndex(const QList<CreationMenuOption> &options,
                                      const QString &value)
{
    for (int index = 0; index < options.size(); ++index) {
        if (options.at(index).value == value)
            return index;
    }
    return 0;
}

void CreationMenuPicker::setOptions(const QList<CreationMenuOption> &options, const QString &value)
{
    m_options = options;
    m_value = value;
    m_highlighted = selectedIndex(m_options, m_value);
    // With nothing to choose, the panel closes at once. The explicit applyToButton() is needed
    // because dismiss() updates the button only when a sync is pending.
    if (m_options.isEmpty()) {
        dismiss();
        applyToButton();
        return;
    }
    if (m_panel) {
        m_buttonSyncPending = true;
        m_panel->refresh();
        return;
    }
    applyToButton();
}

// Goes through setOptions() so that the highlight moves too and an open panel delays the button.
// It does not emit activated().
void CreationMenuPicker::setValue(const QString &value)
{
    setOptions(m_options, value);
}

void CreationMenuPicker::setDisplayTitle(const std::optional<QString> &title)
{
    m_displayTitle = title;
    if (!m_panel)
        applyToButton();
}

// The display title wins over the option's title. If no option holds the value, the first one
// supplies the text.
void CreationMenuPicker::applyToButton()
{
    m_buttonSyncPending = false;
    if (m_options.isEmpty()) {
        setText(QString());
        setEnabled(false);
        return;
    }
    const int index = std::min(selectedIndex(m_options, m_value), int(m_options.size()) - 1);
    setText(m_displayTitle.value_or(m_options.at(index).title) + u"  \u25BE"_s);
    setEnabled(true);
}

void CreationMenuPicker::present()
{
    // Closing first also applies a pending button update, so the enabled check below sees the
    // current state.
    dismiss();
    if (!isEnabled() || m_options.isEmpty() || !window())
        return;
    m_highlighted = selectedIndex(m_options, m_value);
    auto *panel = new CreationMenuPanel(this);
    m_panel = panel;
    // The rows are created by refresh(), so it must run before the panel is measured.
    panel->refresh();
    panel->adjustSize();
    const QRect anchor(mapToGlobal(QPoint(0, 0)), size());
    QRect visible = anchor;
    if (QScreen *screen = this->screen())
        visible = screen->availableGeometry();
    // Capping both sizes to the screen also keeps the lower bound of each std::clamp below from
    // passing the upper one, which it requires.
    const int width = std::min(std::max(panel->sizeHint().width(), anchor.width()), visible.width());
    const int height = std::min(panel->sizeHint().height(), visible.height());
    // QRect::right() is the last pixel inside, hence the + 1. On a screen 1920 wide starting at 0,
    // a panel of 200 under a button at 1800 moves left to 1720.
    const int x = std::clamp(anchor.left(), visible.left(), visible.right() + 1 - width);
    // Opens just under the button; near the bottom edge the panel shifts up and may cover it.
    const int y = std::clamp(anchor.bottom() + 1, visible.top(), visible.bottom() + 1 - height);
    panel->setGeometry(x, y, width, height);
    panel->show();
    panel->setFocus();
    watchWindow(true);
}

void CreationMenuPicker::dismiss()
{
    watchWindow(false);
    if (CreationMenuPanel *panel = m_panel) {
        // Cleared before hide(), because hiding runs the panel's hideEvent(), which would queue
        // another dismiss() if it still found itself here. Deletion waits because this can be
        // called from the panel's own key or click handler.
        m_panel = nullptr;
        panel->hide();
        panel->deleteLater();
    }
    if (m_buttonSyncPending)
        applyToButton();
}

bool CreationMenuPicker::keyOnPanel(int key, const QString &text)
{
    const CreationMenuKeyResult result = handleKey(m_options, m_highlighted, key, text);
    m_highlighted = result.highlighted;
    // Returns straight after choose(), whose signal runs foreign code, without using the picker
    // again.
    if (result.choose) {
        choose(m_highlighted);
        return true;
    }
    if (result.dismiss)
        dismiss();
    else if (m_panel)
        m_panel->refresh();
    return result.consumed;
}

void CreationMenuPicker::choose(int index)
{
    if (index < 0 || index >= m_options.size() || !m_options.at(index).enabled)
        return;
    // A local copy, since a slot may replace the options or the value while the signal is running.
    // The signal comes last, when the panel is closed and the button shows the choice, and also
    // fires for the option that was already selected.
    const QString value = m_options.at(index).value;
    m_value = value;
    m_buttonSyncPending = true;
    dismiss();
    emit activated(value);
}

// Mouse and keyboard share one highlight, so arrow keys continue from the row last hovered.
void CreationMenuPicker::hover(int index)
{
    if (index < 0 || index >= m_options.size() || !m_options.at(index).enabled)
        return;
    m_highlighted = index;
    if (m_panel)
        m_panel->refresh();
}

// Removing the old filter first means that at most one window is watched, even if the picker has
// moved to another.
void CreationMenuPicker::watchWindow(bool watch)
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = watch ? window() : nullptr;
    if (m_watchedWindow)
        m_watchedWindow->installEventFilter(this);
}

bool CreationMenuPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Close:
        case QEvent::Hide:
        case QEvent::WindowDeactivate:
            // Opening the pop-up can itself deactivate the window, so deactivation closes the
            // panel only when the panel is not the active window. The other events close it in
            // every case.
            if (event->type() != QEvent::WindowDeactivate || !m_panel || !m_panel->isActiveWindow())
                dismiss();
            break;
        default:
            break;
        }
    }
    return QPushButton::eventFilter(watched, event);
}

CreationMenuPanel::CreationMenuPanel(CreationMenuPicker *picker)
    : QFrame(picker->window(), Qt::Popup | Qt::FramelessWindowHint), m_picker(picker)
{
    setObjectName(u"creation-menu-panel"_s);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
}

// Reuses the existing rows, since a hover calls this from within a row's own event. Rows are added
// and removed only at the end, so the index captured by each click handler stays right.
void CreationMenuPanel::refresh()
{
    if (!m_picker)
        return;
    const QList<CreationMenuOption> &options = m_picker->options();
    while (m_rows.size() > options.size())
        delete m_rows.takeLast();
    const int selected = CreationMenuPicker::selectedIndex(options, m_picker->value());
    for (int index = 0; index < options.size(); ++index) {
        if (index == m_rows.size()) {
            auto *row = new QPushButton(this);
            row->setFlat(true);
            // Keeps the keyboard focus on the panel, whose keyPressEvent() drives the highlight.
            row->setFocusPolicy(Qt::NoFocus);
            // Needed for the HoverEnter events that eventFilter() turns into a highlight.
            row->setAttribute(Qt::WA_Hover);
            row->installEventFilter(this);
            row->setObjectName(u"creation-menu-row-"_s + QString::number(index));
            connect(row, &QPushButton::clicked, this, [this, index] {
                if (m_picker)
                    m_picker->choose(index);
            });
            layout()->addWidget(row);
            m_rows.append(row);
        }
        QPushButton *row = m_rows.at(index);
        const CreationMenuOption &option = options.at(index);
        // The check mark follows the value, while the background below follows the highlight, so
        // they can be on different rows. The blanks stand in for the mark.
        row->setText((index == selected ? u"\u2713  "_s : u"     "_s) + option.title);
        row->setEnabled(option.enabled);
        row->setStyleSheet(index == m_picker->highlighted()
                               ? u"text-align: left; padding: 4px 8px; border-radius: 8px;"
                                 " background: rgba(10, 132, 255, 56);"_s
                               : u"text-align: left; padding: 4px 8px; border-radius: 8px;"
                                 " background: transparent;"_s);
    }
}

void CreationMenuPanel::keyPressEvent(QKeyEvent *event)
{
    if (m_picker && m_picker->keyOnPanel(event->key(), event->text()))
        event->accept();
    else
        QFrame::keyPressEvent(event);
}

// The queued dismiss() runs once hiding has finished; it drops the window filter and applies a
// pending button update.
void CreationMenuPanel::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // A click outside closes a pop-up on its own: the picker follows.
    if (m_picker && m_picker->panel() == this)
        QMetaObject::invokeMethod(m_picker, &CreationMenuPicker::dismiss, Qt::QueuedConnection);
}

bool CreationMenuPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverEnter && m_picker) {
        // Gives -1 for an object that is not one of the rows.
        const int index = int(m_rows.indexOf(qobject_cast<QPushButton *>(watched)));
        if (index >= 0)
            m_picker->hover(index);
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace VaskelDesktop

#include "moc_CreationMenuPicker.cpp"
