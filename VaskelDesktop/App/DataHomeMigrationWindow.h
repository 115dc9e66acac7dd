#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QPushButton;

namespace VaskelDesktop {

/// The small windows of the data-home migration: progress (a busy indicator, no button), the
/// failure dialog (its button ends the dialog with `kActionResult`) and the conflict dialog (it
/// lists both folders; its button shows them in the file manager and leaves the dialog open).
/// Closing any of them ends it with `QDialog::Rejected`. Main thread.
class DataHomeMigrationWindow : public QDialog
{
    Q_OBJECT

public:
    enum class Kind { Progress, Failed, Conflict };

    static constexpr int kWidth = 520;
    static constexpr int kHeight = 256;
    static constexpr int kConflictHeight = 320;
    static constexpr int kCornerRadius = 12;
    /// The result of a dialog that ended through its action button.
    static constexpr int kActionResult = 1;

    /// Shows folders in the file manager.
    using Reveal = std::function<void(const QStringList &paths)>;

    DataHomeMigrationWindow(Kind kind, const QString &title, const QString &message,
                            const QStringList &paths, const QString &actionTitle,
                            QWidget *parent = nullptr);

    Kind kind() const;
    /// The action button; none for the progress window.
    QPushButton *actionButton() const;
    /// Replaces how the conflict dialog shows its folders (each opened in the file manager).
    void setReveal(Reveal reveal);

private:
    void runAction();

    Kind m_kind;
    QStringList m_paths;
    QPushButton *m_actionButton = nullptr;
    Reveal m_reveal;
};

} // namespace VaskelDesktop
