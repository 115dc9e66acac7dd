/*
 * Provides two sheets for members of a crew: one collects the choices for adding a member, the
 * other confirms a removal. Neither changes anything itself; both report what the user does
 * through callbacks given at construction. The add sheet is drawn from a snapshot of values: its
 * constructor wires the controls and ends in apply(), which can be called again with a new
 * snapshot. The last snapshot is kept to recognise changes and to decide whether adding is
 * allowed. The removal sheet is built once from its arguments and has no redraw.
 */
#include "Agents/WorktreeMemberSheets.h"

#include "Agents/AgentsRowPieces.h"
#include "Agents/CreationDialog.h"

#include "Crew/CrewNamingRules.h"
#include "Crew/CrewRosterPresentation.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassFormControls.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VisibleProgressIndicator.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Tokens = BrivaneUI::DesignTokens;

constexpr int kAddWidth = 600;

QString textOf(const char *key)
{
    return LanguageManager::localized(key);
}

// The size is scaled by the interface size in force at the time of the call. The returned font is
// a plain value and does not change with that setting later.
QFont readingFont(double size, QFont::Weight weight = QFont::Normal)
{
    return BrivaneUI::DesktopReadingFont{size, weight, BrivaneUI::DesktopReadingFont::Design::Default}
        .font(BrivaneUI::DesktopTypography::shared().interfaceSize());
}

// QLabel paints its text with the WindowText colour, so only that palette entry is replaced. The
// caller resolves the ink for light or dark before passing it in.
QLabel *line(double size, QColor ink, QWidget *parent = nullptr)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(readingFont(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink);
    label->setPalette(palette);
    return label;
}

/// A picker at its own width at the leading edge of a form row.
QWidget *leading(QWidget *control)
{
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(control);
    // Takes the spare width, so the picker is not pulled out to the full width of the row.
    row->addStretch();
    return holder;
}

QColor secondaryInk(const QWidget *widget)
{
    return Tokens::secondaryContentInk(agentsIsDark(widget));
}

QColor errorInk(const QWidget *widget)
{
    return Tokens::StatusInk::err.resolved(agentsIsDark(widget));
}

} // namespace

// The add sheet.

WorktreeMemberAddSheet::WorktreeMemberAddSheet(const Values &values, Handlers handlers,
                                               QWidget *parent)
    : CreationDialog(LanguageManager::localized("macos.agents.add_member"), std::nullopt, kAddWidth,
                     parent),
      m_values(values), m_handlers(std::move(handlers))
{
    setObjectName(u"crew-add-member-sheet"_s);
    QVBoxLayout *body = bodyLayout();
    body->setSpacing(12);

    // The picker works with strings, so counts go in as text and come back through toInt: 3 is
    // offered as "3" and reported as 3.
    QStringList counts;
    for (const int option : values.countOptions)
        counts.append(QString::number(option));
    m_count = new GlassMenuPicker(counts, QString::number(values.count),
                                  [](const QString &option) { return option; }, false);
    m_count->setObjectName(u"crew-add-count"_s);
    connect(m_count, &GlassMenuPicker::selectionChanged, this, [this](const QString &selection) {
        // Calling an empty std::function throws, so this and the other handlers are tested first.
        // A caller can leave out those it does not need.
        if (m_handlers.setCount)
            m_handlers.setCount(selection.toInt());
    });
    m_countRow = new CreationFormRow(textOf("macos.agents.add_count"), leading(m_count));
    body->addWidget(m_countRow);

    m_cap = line(11, errorInk(this));
    m_cap->setObjectName(u"crew-add-cap"_s);
    body->addWidget(m_cap);

    // Holds the worktree switch, the branch rows and the agent kind picker. apply() hides the
    // whole group for an agent group, so the kind picker disappears with it.
    m_worktreeGroup = new QWidget;
    auto *group = new QVBoxLayout(m_worktreeGroup);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(12);
    m_worktree = new QCheckBox(textOf("macos.agents.work_in_worktree"));
    m_worktree->setObjectName(u"crew-add-worktree-toggle"_s);
    connect(m_worktree, &QCheckBox::toggled, this, [this](bool on) {
        // Reports only a value that differs from the last applied snapshot, so a toggle that
        // merely repeats what is already drawn is not sent on.
        if (on != m_values.useWorktree && m_handlers.setUseWorktree)
            m_handlers.setUseWorktree(on);
    });
    group->addWidget(m_worktree);

    // The branch field, its help and its error sit in a holder of their own, so the worktree
    // switch can hide them while the switch and the kind picker stay.
    m_branchRows = new QWidget;
    auto *branchRows = new QVBoxLayout(m_branchRows);
    branchRows->setContentsMargins(0, 0, 0, 0);
    branchRows->setSpacing(4);
    m_branch = new QLineEdit(values.branchSlug);
    m_branch->setObjectName(u"crew-add-branch"_s);
    m_branch->setPlaceholderText(textOf("macos.agents.branch_slug"));
    connect(m_branch, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_handlers.setBranchSlug)
            m_handlers.setBranchSlug(text);
    });
    branchRows->addWidget(new CreationFormRow(textOf("macos.agents.branch_slug"), m_branch));
    m_help = line(11, secondaryInk(this));
    m_help->setObjectName(u"crew-add-branch-help"_s);
    branchRows->addWidget(m_help);
    m_error = line(11, errorInk(this));
    m_error->setObjectName(u"crew-add-branch-error"_s);
    // The error line keeps its place while empty.
    m_error->setMinimumHeight(m_error->fontMetrics().height());
    branchRows->addWidget(m_error);
    group->addWidget(m_branchRows);

    // The option strings themselves are what the picker selects and reports; kindTitle() only
    // supplies the text shown for them.
    m_kind = new GlassMenuPicker(values.kindOptions, values.kind, &kindTitle, false);
    m_kind->setObjectName(u"crew-add-kind"_s);
    connect(m_kind, &GlassMenuPicker::selectionChanged, this, [this](const QString &selection) {
        if (m_handlers.setKind)
            m_handlers.setKind(selection);
    });
    group->addWidget(new CreationFormRow(textOf("crew.agent_kind"), leading(m_kind)));
    body->addWidget(m_worktreeGroup);

    QHBoxLayout *actions = actionsLayout();
    m_cancel = new GlassButton(textOf("macos.crew_control_view.cancel"),
                               agentsButtonStyle(GlassButton::Kind::quiet));
    m_cancel->setObjectName(u"dialog-cancel"_s);
    // Qt does not fire the shortcut of a disabled button, so this one has no effect while apply()
    // keeps Cancel disabled.
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_handlers.cancel)
            m_handlers.cancel();
    });
    actions->addWidget(m_cancel);
    actions->addStretch();
    actions->addSpacing(8);
    m_spinner = new VisibleProgressIndicator(u"WorktreeMemberAddSheet"_s, false);
    m_spinner->setObjectName(u"crew-add-progress"_s);
    actions->addWidget(m_spinner);
    m_add = new GlassButton(textOf("macos.agents.add_member"),
                            agentsButtonStyle(GlassButton::Kind::prominent));
    m_add->setObjectName(u"dialog-add"_s);
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        // The rule is tested again at the click, against the latest snapshot, so the handler runs
        // only when adding is allowed, however the click was triggered.
        if (addEnabled(m_values) && m_handlers.add)
            m_handlers.add();
    });
    actions->addWidget(m_add);
    setReturnButton(m_add);

    // Must come last, since apply() touches the widgets created above. m_values already equals
    // these values, so a sheet opened with the worktree switch on does not count as just switched
    // and the focus is not moved to the branch field.
    apply(values);
}

// Redraws the sheet from one complete snapshot; nothing is merged with the earlier one. While
// `busy` is set the inputs and both buttons are disabled and the spinner shows.
void WorktreeMemberAddSheet::apply(const Values &values)
{
    // Compares with the old snapshot, so it has to run before m_values is replaced. It is true
    // only on the change from off to on, which keeps later redraws from pulling the focus back.
    const bool focusBranch = values.useWorktree && !m_values.useWorktree;
    m_values = values;
    const bool busy = values.busy;

    // The count shows for an agent group, or for a member without a worktree, and only if there
    // are counts to offer. With options 1 to 3, switching the worktree on hides the row for a
    // single member but not for a group.
    m_countRow->setVisible((values.isAgentGroup || !values.useWorktree) &&
                           !values.countOptions.isEmpty());
    m_count->setSelection(QString::number(values.count));
    m_count->setEnabled(!busy);

    const bool capShown = values.capMessage && !values.capMessage->isEmpty();
    m_cap->setText(capShown ? *values.capMessage : QString());
    m_cap->setVisible(capShown);

    m_worktreeGroup->setVisible(!values.isAgentGroup);
    {
        const QSignalBlocker blocker(m_worktree);
        m_worktree->setChecked(values.useWorktree);
    }
    m_worktree->setEnabled(!busy);
    m_branchRows->setVisible(values.useWorktree);
    // Setting equal text would still move the cursor to the end while the user types in the
    // middle.
    if (m_branch->text() != values.branchSlug)
        m_branch->setText(values.branchSlug);
    m_branch->setEnabled(!busy);
    m_help->setText(textOf("macos.agents.branch_slug_help").arg(helpName(values.branchSlug)));
    m_error->setText(values.branchError.value_or(QString()));
    m_kind->setSelection(values.kind);
    m_kind->setEnabled(!busy);

    m_cancel->setEnabled(!busy);
    m_spinner->setVisible(busy);
    m_add->setEnabled(addEnabled(values));
    // Rows came or went: measure again now, and once more when their layouts have settled.
    m_branchRows->layout()->invalidate();
    m_worktreeGroup->layout()->invalidate();
    bodyLayout()->invalidate();
    relayout();
    // The zero timer fires when control is back in the event loop. Passing the sheet as context
    // drops the call if the sheet is destroyed before that.
    QTimer::singleShot(0, this, [this] { relayout(); });
    // The focus is set last because a hidden or disabled field cannot take it; the branch rows
    // have been shown by now.
    if (focusBranch)
        m_branch->setFocus();
}

// The tests run in a fixed order. Busy blocks everything. An agent group then passes at once, even
// without count options. Another member needs at least one count option, and with a worktree also
// a branch text that can be normalised and no error message. Without a worktree a leftover branch
// error does not matter.
bool WorktreeMemberAddSheet::addEnabled(const Values &values)
{
    if (values.busy)
        return false;
    if (values.isAgentGroup)
        return true;
    if (values.countOptions.isEmpty())
        return false;
    if (values.useWorktree && !CrewNamingRules::normalizedBranchSlug(values.branchSlug))
        return false;
    return !(values.useWorktree && values.branchError && !values.branchError->isEmpty());
}

// Shows the branch text in its normalised form, through the same rule addEnabled() tests. Text
// that cannot be normalised is shown as typed, so the help line does not lose its name.
QString WorktreeMemberAddSheet::helpName(const QString &typed)
{
    return CrewNamingRules::normalizedBranchSlug(typed).value_or(typed);
}

// Looks up the kind for the option and then its display label. If either step finds nothing the
// option itself is the title, so an unknown kind still appears in the list.
QString WorktreeMemberAddSheet::kindTitle(const QString &option)
{
    if (const auto kind = CrewRosterPresentation::kindForLabel(option)) {
        if (const auto label = TerminalViewerCore::displayLabel(*kind))
            return *label;
    }
    return option;
}

// The removal sheet.

WorktreeMemberRemovalSheet::WorktreeMemberRemovalSheet(const QString &memberName,
                                                       const std::optional<QString> &branch,
                                                       bool deleteBranch,
                                                       std::function<void(bool)> setDeleteBranch,
                                                       std::function<void()> cancel,
                                                       std::function<void()> remove,
                                                       QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"crew-remove-member-sheet"_s);
    // A plain child widget paints no background of its own, so what lies beneath would show
    // through without this.
    setAutoFillBackground(true);
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto *title = new QLabel(textOf("macos.agents.remove_member_title").arg(memberName));
    title->setObjectName(u"dialog-title"_s);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(12);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto *message = line(11, secondaryInk(this));
    message->setObjectName(u"dialog-message"_s);
    layout->addWidget(message);
    // Only a member with a branch gets the checkbox. Without one, `deleteBranch` and
    // `setDeleteBranch` play no part.
    if (branch) {
        const QString text = textOf("macos.agents.remove_message_branch").arg(*branch);
        // The format is set explicitly because the text is escaped HTML even when no span is put
        // in. Read as plain text, an ampersand would appear as its entity.
        message->setTextFormat(Qt::RichText);
        message->setText(branchMessageHtml(
            text, *branch, QFontDatabase::systemFont(QFontDatabase::FixedFont).family(),
            branchPointSize(BrivaneUI::DesktopTypography::shared().interfaceSize())));
        auto *also = new QCheckBox(textOf("macos.agents.remove_also_branch"));
        also->setObjectName(u"crew-remove-delete-branch"_s);
        // Set before the connection is made, so the initial tick is not reported as a choice by
        // the user.
        also->setChecked(deleteBranch);
        connect(also, &QCheckBox::toggled, this, [setDeleteBranch](bool on) {
            if (setDeleteBranch)
                setDeleteBranch(on);
        });
        layout->addWidget(also);
    } else {
        message->setTextFormat(Qt::PlainText);
        message->setText(textOf("macos.agents.remove_member_message_plain"));
    }

    auto *actions = new QHBoxLayout;
    auto *cancelButton = new GlassButton(textOf("macos.crew_control_view.cancel"),
                                         agentsButtonStyle(GlassButton::Kind::quiet));
    cancelButton->setObjectName(u"dialog-cancel"_s);
    connect(cancelButton, &QAbstractButton::clicked, this, [cancel] {
        if (cancel)
            cancel();
    });
    actions->addWidget(cancelButton);
    auto *removeButton = new GlassButton(textOf("macos.agents.remove_member"),
                                         agentsButtonStyle(GlassButton::Kind::destructiveProminent));
    removeButton->setObjectName(u"dialog-remove"_s);
    connect(removeButton, &QAbstractButton::clicked, this, [remove] {
        if (remove)
            remove();
    });
    actions->addWidget(removeButton);
    layout->addLayout(actions);
}

// Keeps the branch name in proportion to the message, whose base size is 11 at an interface size
// of 12. A normalised size of 12 gives 11, and 18 gives 16.5.
double WorktreeMemberRemovalSheet::branchPointSize(double interfaceSize)
{
    const double size = BrivaneUI::DesktopTypography::normalizedInterfaceSize(interfaceSize);
    return 11 * size / 12;
}

// Finds the first occurrence of the branch in the unescaped message and wraps it in a monospaced
// span. With "Delete a&b now?" and branch "a&b" the match is at 7, and the three pieces become
// "Delete ", a span holding "a&amp;b", and " now?".
QString WorktreeMemberRemovalSheet::branchMessageHtml(const QString &message, const QString &branch,
                                                      const QString &monoFamily, double pointSize)
{
    // indexOf reports an empty string at position 0, which would produce an empty span, so an
    // empty branch is treated as not found.
    const qsizetype at = branch.isEmpty() ? -1 : message.indexOf(branch);
    if (at < 0)
        return message.toHtmlEscaped();
    // Each piece is escaped separately, after the split, so the span is the only markup and the
    // match position stays valid. The placeholders are filled in the literal alone, so a "%1"
    // within a branch name is left as it is.
    return message.left(at).toHtmlEscaped() +
           u"<span style=\"font-family:'%1'; font-size:%2pt\">"_s.arg(monoFamily.toHtmlEscaped())
               .arg(pointSize, 0, 'g', 6) +
           branch.toHtmlEscaped() + u"</span>"_s + message.mid(at + branch.size()).toHtmlEscaped();
}

} // namespace VaskelDesktop

#include "moc_WorktreeMemberSheets.cpp"
