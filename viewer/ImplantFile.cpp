/*
 * Reads an implant picture's title, number and sizes from its file name. The built-in sizes are
 * set first and replaced only after six numbers have been read, so an item never mixes the two.
 */
#include "ImplantFile.h"

#include <QRegularExpression>
#include <QStringList>

void SetDefaultImplantSizes(IMPLANT_ITEM& item)
{
    item.TotalWidth = 7.0f;
    item.TotalHeight = 14.5f;
    item.CrownWidth = 7.0f;
    item.CrownHeight = 5.0f;
    item.ImplantWidth = 5.0f;
    item.ImplantHeight = 10.0f;
}

IMPLANT_ITEM ImplantItemFromPath(const QString& path)
{
    IMPLANT_ITEM item;
    item.FilePath = path;
    SetDefaultImplantSizes(item);

    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.compare(QStringLiteral("Default.png"), Qt::CaseInsensitive) == 0)
        return item;
    // Only a word extension goes: "..._8.50" without ".png" keeps its last number whole.
    static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z][A-Za-z0-9]*$"));
    name.remove(extension);
    const QStringList fields = name.split(QLatin1Char('_'));
    // Eight fields are the number, the kind and six sizes.
    if (fields.size() < 8)
        return item;
    const int n = int(fields.size());
    float sizes[6] = {};
    // Sizes are counted from the end, so extra underscores in the middle do not shift them: with
    // nine fields they are fields 3 to 8. The local array keeps the item untouched if a later one
    // fails.
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        sizes[i] = fields[n - 6 + i].toFloat(&ok);
        if (!ok)
            return item;
    }
    item.Number = fields[0].left(4).toInt();
    item.Title = fields[1];
    item.TotalWidth = sizes[0];
    item.TotalHeight = sizes[1];
    item.CrownWidth = sizes[2];
    item.CrownHeight = sizes[3];
    item.ImplantWidth = sizes[4];
    item.ImplantHeight = sizes[5];
    return item;
}
