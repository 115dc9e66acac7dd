#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace VaskelDesktop {

/// A planning note for a new team: nothing of it is sent, launched or stored.
struct ScenarioTeamGoalDraft
{
    enum class Field { name, successCriteria, exclusions };

    QString name;
    QString successCriteria;
    QString exclusions;

    static QList<Field> allFields() { return {Field::name, Field::successCriteria, Field::exclusions}; }
    static QString fieldName(Field field);
    const QString &value(Field field) const;
    ScenarioTeamGoalDraft with(Field field, const QString &value) const;
    /// The fields that are empty once trimmed, in field order.
    QList<Field> unresolvedFields() const;
    bool operator==(const ScenarioTeamGoalDraft &) const = default;
};

/// The note last confirmed and the edits not yet confirmed or cancelled.
struct ScenarioTeamGoalPreview
{
    std::optional<ScenarioTeamGoalDraft> reviewedNote;
    std::optional<ScenarioTeamGoalDraft> edits;

    /// The edits, else the reviewed note, else an empty draft.
    ScenarioTeamGoalDraft workingDraft() const;
    /// A draft equal to the working one changes nothing; any other becomes the edits.
    void setWorkingDraft(const ScenarioTeamGoalDraft &draft);
    bool isReviewed() const { return reviewedNote && !edits; }
    void cancelEdits() { edits.reset(); }
    void confirmPlanningNote();
    bool operator==(const ScenarioTeamGoalPreview &) const = default;
};

/// The collapsible goal editor of the team dialog: a status line that opens it, the chosen
/// scenario as context, a notice that nothing is launched, the three fields with their
/// "Original" and "Unresolved" lines, Cancel edits and Confirm planning note. It draws
/// `preview` and reports every change through `onChange`. Main thread.
class ScenarioTeamGoalEditor : public QWidget
{
    Q_OBJECT

public:
    explicit ScenarioTeamGoalEditor(QWidget *parent = nullptr);

    /// Draws `preview`; `expanded` opens the fields.
    void draw(const ScenarioTeamGoalPreview &preview, bool expanded,
              const std::optional<QString> &scenarioTitle, bool chinese);
    std::function<void(const ScenarioTeamGoalPreview &)> onChange;
    std::function<void(bool)> onExpandedChange;

private:
    struct Row
    {
        QLabel *label;
        QLabel *original;
        QPlainTextEdit *field;
        QLabel *unresolved;
    };

    ScenarioTeamGoalPreview m_preview;
    bool m_chinese = false;
    QPushButton *m_status;
    QWidget *m_content;
    QLabel *m_scenario;
    QLabel *m_notice;
    QList<Row> m_rows;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    bool m_drawing = false;
};

} // namespace VaskelDesktop
