#pragma once
// A workbook kept in memory and written as one .xlsx file: one sheet, text cells addressed by column and row
// (both from 1), optional bold heading cells and column widths. Stands in for spreadsheet automation.
#include <QMap>
#include <QString>

#include <utility>

class XlsxWorkbook
{
public:
    explicit XlsxWorkbook(const QString& sheetName = QStringLiteral("Sheet1"));

    void SetCellValue(int column, int row, const QString& text);
    void SetHeading(int column, int row, const QString& text); // bold
    void SetColumnWidth(int column, double width);
    QString CellValue(int column, int row) const;
    bool IsEmpty() const { return m_cells.isEmpty(); }

    // Writes the file; false with LastError() when it cannot be written (an existing file is then left alone).
    bool SaveAs(const QString& path);
    QString LastError() const { return m_strError; }

private:
    struct Cell { QString text; bool bold = false; };
    QString m_sheet;
    QMap<std::pair<int, int>, Cell> m_cells; // (row, column)
    QMap<int, double> m_widths;
    QString m_strError;
};
