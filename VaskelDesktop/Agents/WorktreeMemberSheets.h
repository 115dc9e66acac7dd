#pragma once

#include "Agents/CreationDialog.h"

#include <QAbstractButton>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace VaskelDesktop {

class CreationFormRow;
class GlassButton;
class GlassMenuPicker;

/// The sheet that adds agents to a team or agent group: how many, which kind and, for a team,
/// whether the new agent works on its own git worktree branch. It owns no data: `apply` shows
/// the page's values and every edit goes back through the handlers. Main thread.
class WorktreeMemberAddSheet : public CreationDialog
{
    Q_OBJECT

public:
    struct Values
    {
        bool isAgentGroup = false;
        bool useWorktree = false;
        QString branchSlug;
        int count = 1;
        QString kind;
        QStringList kindOptions;
        QList<int> countOptions;
        std::optional<QString> capMessage;
        std::optional<QString> branchError;
        bool busy = false;
    };
    struct Handlers
    {
        std::function<void(bool)> setUseWorktree;
        std::function<void(const QString &)> setBranchSlug;
        std::function<void(int)> setCount;
        std::function<void(const QString &)> setKind;
        std::function<void()> cancel;
        std::function<void()> add;
    };

    WorktreeMemberAddSheet(const Values &values, Handlers handlers, QWidget *parent = nullptr);

    /// Shows `values`; a text the user is typing is left as it is.
    void apply(const Values &values);
    const Values &values() const { return m_values; }

    /// Whether Add may run for `values`.
    static bool addEnabled(const Values &values);
    /// The name the help line shows: the normalized slug, else the text as typed.
    static QString helpName(const QString &typed);
    /// The kind picker's title of a raw kind: its display label, else the text itself.
    static QString kindTitle(const QString &option);

private:
    Values m_values;
    Handlers m_handlers;
    CreationFormRow *m_countRow;
    GlassMenuPicker *m_count;
    QLabel *m_cap;
    QWidget *m_worktreeGroup;
    QCheckBox *m_worktree;
    QWidget *m_branchRows;
    QLineEdit *m_branch;
    QLabel *m_help;
    QLabel *m_error;
    GlassMenuPicker *m_kind;
    GlassButton *m_cancel;
    QWidget *m_spinner;
    GlassButton *m_add;
};

/// The confirmation before a member leaves its team: its name, what happens to its branch and,
/// when it has one, the choice to delete the branch too. Main thread.
class WorktreeMemberRemovalSheet : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 320;

    WorktreeMemberRemovalSheet(const QString &memberName, const std::optional<QString> &branch,
                               bool deleteBranch, std::function<void(bool)> setDeleteBranch,
                               std::function<void()> cancel, std::function<void()> remove,
                               QWidget *parent = nullptr);

    /// The point size of the branch name at interface size `interfaceSize`: 11 × s ÷ 12 with s
    /// rounded and kept within 11…16 (11 when not finite).
    static double branchPointSize(double interfaceSize);
    /// The message as rich text: `message` escaped, its first `branch` set in `monoFamily`.
    static QString branchMessageHtml(const QString &message, const QString &branch,
                                     const QString &monoFamily, double pointSize);
};

} // namespace VaskelDesktop
