/*
 * Holds the value logic of a planning note and the widget that edits it. The widget doesn't apply
 * a change itself: a keystroke or button press builds a modified copy of the preview last drawn
 * and passes it to `onChange`. `m_preview` moves on when `draw` is called, so the owner has to
 * keep the reported preview and draw it again. Without that redraw, an edit in a second field
 * would start from the old preview and drop the first edit.
 */
#include "Agents/ScenarioGoalEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString pick(bool chinese, const QString &english, const QString &simplified)
{
    return chinese ? simplified : english;
}

// `exclusions` leaves the switch and shares the final return, so the function has a result on
// every path. With no default case, a compiler that checks enum switches can point out a newly
// added field.
QString labelOf(ScenarioTeamGoalDraft::Field field, bool chinese)
{
    switch (field) {
    case ScenarioTeamGoalDraft::Field::name:
        return pick(chinese, u"Goal name"_s, u"目标名称"_s);
    case ScenarioTeamGoalDraft::Field::successCriteria:
        return pick(chinese, u"Success criteria"_s, u"成功标准"_s);
    case ScenarioTeamGoalDraft::Field::exclusions:
        break;
    }
    return pick(chinese, u"Exclusions"_s, u"排除范围"_s);
}

} // namespace

// These keys do not depend on the display language. The editor appends them to form object names,
// such as `template-goal-successCriteria`.
QString ScenarioTeamGoalDraft::fieldName(Field field)
{
    switch (field) {
    case Field::name:
        return u"name"_s;
    case Field::successCriteria:
        return u"successCriteria"_s;
    case Field::exclusions:
        break;
    }
    return u"exclusions"_s;
}

// The reference points into this draft, so it must not outlive it. Copy the string when calling
// this on a temporary.
const QString &ScenarioTeamGoalDraft::value(Field field) const
{
    switch (field) {
    case Field::name:
        return name;
    case Field::successCriteria:
        return successCriteria;
    case Field::exclusions:
        break;
    }
    return exclusions;
}

// Changes one field in a copy and leaves this draft as it was, so a caller can compare old and new
// before accepting the edit.
ScenarioTeamGoalDraft ScenarioTeamGoalDraft::with(Field field, const QString &text) const
{
    ScenarioTeamGoalDraft draft = *this;
    switch (field) {
    case Field::name:
        draft.name = text;
        break;
    case Field::successCriteria:
        draft.successCriteria = text;
        break;
    case Field::exclusions:
        draft.exclusions = text;
        break;
    }
    return draft;
}

QList<ScenarioTeamGoalDraft::Field> ScenarioTeamGoalDraft::unresolvedFields() const
{
    QList<Field> fields;
    for (const Field field : allFields()) {
        // Text made of spaces or line breaks counts as unresolved. A draft with name "Ship",
        // criteria "  " and empty exclusions yields successCriteria and exclusions.
        if (value(field).trimmed().isEmpty())
            fields.append(field);
    }
    return fields;
}

ScenarioTeamGoalDraft ScenarioTeamGoalPreview::workingDraft() const
{
    return edits.value_or(reviewedNote.value_or(ScenarioTeamGoalDraft()));
}

void ScenarioTeamGoalPreview::setWorkingDraft(const ScenarioTeamGoalDraft &draft)
{
    // The comparison is with the working draft, not the reviewed note. Right after a confirmation,
    // setting the same text creates no edits and the note stays reviewed. With reviewed name "A"
    // edited to "AB" and then back to "A", the edits remain set, so the preview still counts as a
    // draft.
    if (draft == workingDraft())
        return;
    edits = draft;
}

void ScenarioTeamGoalPreview::confirmPlanningNote()
{
    // Confirming with neither edits nor an earlier note stores an empty draft. That counts as
    // reviewed even though all three fields are unresolved. With a note and no edits, the note
    // stays as it is.
    if (edits)
        reviewedNote = edits;
    else if (!reviewedNote)
        reviewedNote = ScenarioTeamGoalDraft();
    // Must follow the copy above, which would otherwise lose the edits. Clearing them is what
    // makes `isReviewed` true.
    edits.reset();
}

ScenarioTeamGoalEditor::ScenarioTeamGoalEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"template-goal-preview"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_status = new QPushButton(this);
    m_status->setObjectName(u"template-goal-status"_s);
    m_status->setFlat(true);
    column->addWidget(m_status, 0, Qt::AlignLeft);
    // The click just requests the opposite state; the fields open or close when the owner calls
    // `draw` with the new `expanded`.
    connect(m_status, &QPushButton::clicked, this, [this] {
        if (onExpandedChange)
            onExpandedChange(!m_content->isVisible());
    });
    m_content = new QWidget(this);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 8, 0, 8);
    content->setSpacing(8);
    m_scenario = new QLabel(m_content);
    m_scenario->setForegroundRole(QPalette::PlaceholderText);
    content->addWidget(m_scenario);
    m_notice = new QLabel(m_content);
    m_notice->setWordWrap(true);
    m_notice->setForegroundRole(QPalette::PlaceholderText);
    content->addWidget(m_notice);
    // Rows are appended in `allFields` order, and `draw` pairs row and field by index, so both
    // loops must use the same list.
    for (const ScenarioTeamGoalDraft::Field field : ScenarioTeamGoalDraft::allFields()) {
        Row row{new QLabel(m_content), new QLabel(m_content), new QPlainTextEdit(m_content),
                new QLabel(m_content)};
        row.original->setForegroundRole(QPalette::PlaceholderText);
        row.unresolved->setForegroundRole(QPalette::PlaceholderText);
        row.field->setObjectName(u"template-goal-"_s + ScenarioTeamGoalDraft::fieldName(field));
        // Room for three lines of text plus 14 pixels; a line spacing of 16 gives a height of 62.
        row.field->setFixedHeight(row.field->fontMetrics().lineSpacing() * 3 + 14);
        // `field` and the edit pointer are captured by value because `row` is a local that ends
        // with this iteration.
        connect(row.field, &QPlainTextEdit::textChanged, this, [this, field, edit = row.field] {
            // `setPlainText` in `draw` also emits textChanged. Without this guard a redraw would
            // be reported as a user edit.
            if (m_drawing)
                return;
            ScenarioTeamGoalPreview next = m_preview;
            next.setWorkingDraft(next.workingDraft().with(field, edit->toPlainText()));
            if (next != m_preview && onChange)
                onChange(next);
        });
        for (QWidget *widget : {static_cast<QWidget *>(row.label), static_cast<QWidget *>(row.original),
                                static_cast<QWidget *>(row.field), static_cast<QWidget *>(row.unresolved)})
            content->addWidget(widget);
        m_rows.append(row);
    }
    auto *actions = new QHBoxLayout;
    m_cancel = new QPushButton(m_content);
    m_cancel->setObjectName(u"template-goal-cancel"_s);
    m_confirm = new QPushButton(m_content);
    m_confirm->setObjectName(u"template-goal-confirm"_s);
    actions->addWidget(m_cancel);
    actions->addStretch();
    actions->addWidget(m_confirm);
    content->addLayout(actions);
    column->addWidget(m_content);
    // Reports even when there was nothing to cancel, unlike typing, which is reported only if the
    // preview differs.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        ScenarioTeamGoalPreview next = m_preview;
        next.cancelEdits();
        if (onChange)
            onChange(next);
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        ScenarioTeamGoalPreview next = m_preview;
        next.confirmPlanningNote();
        if (onChange)
            onChange(next);
    });
}

void ScenarioTeamGoalEditor::draw(const ScenarioTeamGoalPreview &preview, bool expanded,
                                  const std::optional<QString> &scenarioTitle, bool chinese)
{
    m_drawing = true;
    m_preview = preview;
    m_chinese = chinese;
    const bool reviewed = preview.isReviewed();
    m_status->setText((expanded ? u"\u25BE "_s : u"\u25B8 "_s) +
                      (reviewed ? pick(chinese, u"Reviewed — planning only"_s, u"已审阅 — 仅供计划"_s)
                                : pick(chinese, u"Draft — planning only"_s, u"草稿 — 仅供计划"_s)));
    // Measured after the text is set, since the size hint depends on the wording and language just
    // chosen.
    m_status->setMinimumWidth(m_status->sizeHint().width());
    m_content->setVisible(expanded);
    m_scenario->setVisible(scenarioTitle.has_value());
    m_scenario->setText(pick(chinese, u"Scenario (context only): "_s, u"场景（仅供参考）："_s) +
                        scenarioTitle.value_or(QString()));
    m_notice->setText(pick(chinese,
                           u"Confirmation records a local planning note only. It does not launch "
                           "or dispatch work."_s,
                           u"确认仅保存本地计划备注，不会启动团队或派发任务。"_s));
    const ScenarioTeamGoalDraft working = preview.workingDraft();
    const QList<ScenarioTeamGoalDraft::Field> fields = ScenarioTeamGoalDraft::allFields();
    const QString unresolved = pick(chinese, u"Unresolved"_s, u"待明确"_s);
    for (int index = 0; index < fields.size(); ++index) {
        const ScenarioTeamGoalDraft::Field field = fields.at(index);
        const Row &row = m_rows.at(index);
        row.label->setText(labelOf(field, chinese));
        row.field->setAccessibleName(labelOf(field, chinese));
        // A field has no original when nothing was confirmed yet or when the confirmed text is
        // blank; the line then reads "Unresolved" instead of ending after the prefix.
        const bool noOriginal = !preview.reviewedNote ||
                                preview.reviewedNote->unresolvedFields().contains(field);
        row.original->setText(pick(chinese, u"Original: "_s, u"原文："_s) +
                              (noOriginal ? unresolved : preview.reviewedNote->value(field)));
        // Once reviewed, the working draft is the reviewed note, so this line would just repeat
        // the field below it.
        row.original->setVisible(!reviewed);
        // Replacing the text resets the cursor and undo history. Skipping equal text lets the user
        // keep typing through the redraw that their own keystroke causes.
        if (row.field->toPlainText() != working.value(field))
            row.field->setPlainText(working.value(field));
        row.unresolved->setText(unresolved);
        row.unresolved->setVisible(working.unresolvedFields().contains(field));
    }
    m_cancel->setText(pick(chinese, u"Cancel edits"_s, u"取消编辑"_s));
    m_confirm->setText(pick(chinese, u"Confirm planning note"_s, u"确认计划备注"_s));
    // Cleared after the last field is filled, so that user edits are reported again.
    m_drawing = false;
}

} // namespace VaskelDesktop

#include "moc_ScenarioGoalEditor.cpp"
