#pragma once
// Set-up shared by the move dialog tests: the import tests' store (scratch database with P1 and P2, a main root, a
// connected annex "2", a missing share "5", the program folder with its bitmaps) and the dialog over it.
#include "transfer/ImportTestCommon.h"

#include "CImageMoveDlg.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "ImageControls.h"
#include "common/DcmDumpTags.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

// The move dialog over the store, started as DoModal starts it but shown without a modal loop, recording what its
// previews load.
struct MoveDialog {
    CImageMoveDlg dlg;
    QStringList loads;

    explicit MoveDialog(ImportStore& s, const QString& preset = QStringLiteral("P1"))
    {
        dlg.m_pDB = &s.sdb.db;
        dlg.m_pConfig = &s.cfg;
        dlg.m_strLogPath = s.home + QStringLiteral("/Log/move.log");
        dlg.SetPresetText(preset);
        dlg.m_fnOnPreviewLoad = [this](const QString& path) { loads << path; };
    }
    bool Show() { return ShowStarted(dlg); }
    bool ShowActive() { return ShowStartedActive(dlg); }
    QStringList Column(bool left, int column) const
    {
        QStringList out;
        for (int r = 0; r < dlg.RowCount(left); ++r)
            out << dlg.Text(left, r, column);
        return out;
    }
    QStringList RowTexts(bool left, int row) const
    {
        QStringList out;
        for (int c = 0; c < CImageMoveDlg::kColumns; ++c)
            out << dlg.Text(left, row, c);
        return out;
    }
    // Types a chart number into a side's edit and presses its search button.
    void LookUp(bool left, const QString& chartNumber)
    {
        dlg.IdEdit(left)->setText(chartNumber);
        QPushButton* search =
            dlg.Button(left ? CImageMoveDlg::IDC_BTN_SEARCH_LEFT : CImageMoveDlg::IDC_BTN_SEARCH_RIGHT);
        QTest::mouseClick(search, Qt::LeftButton, {}, search->rect().center());
    }
    // A click near the row's left end: the row is wider than the list shows.
    void ClickRow(bool left, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTreeWidget* list = dlg.List(left);
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, QPoint(rect.left() + 12, rect.center().y()));
    }
    void Select(bool left, std::initializer_list<int> rows)
    {
        dlg.List(left)->clearSelection();
        for (int r : rows)
            dlg.List(left)->topLevelItem(r)->setSelected(true);
    }
    // Clicks an arrow button and waits for its move to end (a move refused by its checks ends at once).
    bool Move(int buttonId)
    {
        QPushButton* b = dlg.Button(buttonId);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        return QTest::qWaitFor([this] { return !dlg.IsBusy(); }, 60000);
    }
};

// The patient row's PATIENT_MATCH.
inline QString MatchOf(ImportStore& s, const QString& patientId)
{
    return s.sdb.Value(QStringLiteral("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = ?"), {patientId});
}

// A column of an image row.
inline QString ImageColumn(ImportStore& s, const QString& column, const QString& uid)
{
    return s.sdb.Value(QStringLiteral("SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?").arg(column), {uid});
}
