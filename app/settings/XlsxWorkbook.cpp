/*
 * Collects text cells and column widths in maps and turns them into a real .xlsx file with
 * libxlsxwriter only when SaveAs is called. The setters can therefore run in any order, and a
 * later call for the same cell replaces the earlier text. SaveAs leaves the maps as they are, so
 * the same object can be changed and saved again.
 */
#include "XlsxWorkbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <cstdio>

XlsxWorkbook::XlsxWorkbook(const QString& sheetName)
    : m_sheet(sheetName)
{
}

// Only the text is replaced: the bold flag is looked up and carried over, so a heading set at (1,
// 1) stays bold after its text changes. Positions below 1 are ignored.
void XlsxWorkbook::SetCellValue(int column, int row, const QString& text)
{
    if (column < 1 || row < 1)
        return;
    m_cells[{row, column}] = Cell{text, m_cells.value({row, column}).bold};
}

void XlsxWorkbook::SetHeading(int column, int row, const QString& text)
{
    if (column < 1 || row < 1)
        return;
    m_cells[{row, column}] = Cell{text, true};
}

void XlsxWorkbook::SetColumnWidth(int column, double width)
{
    if (column >= 1)
        m_widths[column] = width;
}

// value() does not insert, so asking for an unset cell gives an empty string and leaves IsEmpty()
// unchanged.
QString XlsxWorkbook::CellValue(int column, int row) const
{
    return m_cells.value({row, column}).text;
}

bool XlsxWorkbook::SaveAs(const QString& path)
{
    m_strError.clear();
    // Written beside the target first, then moved over it, so a failed write leaves an existing file intact.
    const QFileInfo target(path);
    if (!target.absoluteDir().exists()) {
        m_strError = QStringLiteral("folder does not exist: ") + target.absolutePath();
        return false;
    }
    // For "report.xlsx" this is ".report.tmp.xlsx" in the same folder, which keeps the final
    // rename within one directory.
    const QString tmp = target.absoluteDir().filePath(QStringLiteral(".%1.tmp.xlsx").arg(target.completeBaseName()));
    const QByteArray tmpName = QFile::encodeName(tmp);
    lxw_workbook* wb = workbook_new(tmpName.constData());
    if (!wb) {
        m_strError = QStringLiteral("cannot create ") + tmp;
        return false;
    }
    const QByteArray sheetName = m_sheet.toUtf8();
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheetName.constData());
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    for (auto it = m_widths.cbegin(); it != m_widths.cend(); ++it)
        worksheet_set_column(ws, lxw_col_t(it.key() - 1), lxw_col_t(it.key() - 1), it.value(), nullptr);
    // The library counts from 0 and the maps from 1: the key (5, 2) is written to row 4, column 1,
    // which is cell B5.
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        const QByteArray text = it.value().text.toUtf8();
        worksheet_write_string(ws, lxw_row_t(it.key().first - 1), lxw_col_t(it.key().second - 1), text.constData(),
                               it.value().bold ? bold : nullptr);
    }
    // Closing writes the file and frees the workbook with its sheet and format, so wb, ws and bold
    // must not be used after this line, whatever the result.
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        m_strError = QString::fromUtf8(lxw_strerror(err));
        QFile::remove(tmp);
        return false;
    }
    if (std::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0) {
        m_strError = QStringLiteral("cannot write ") + path;
        QFile::remove(tmp);
        return false;
    }
    return true;
}
