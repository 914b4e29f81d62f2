#pragma once
// dcmdump (DCMTK) as an independent reader: a file's elements by tag, and the tags in which two files differ.
#include "common/RunTool.h"

#include <QStringList>
#include <map>

// dcmdump lines by tag ("(0010,0010)" -> the rest of the line; a tag met twice keeps both lines), meta and data
// set alike. utf8: texts converted to UTF-8 by dcmdump.
inline std::map<QString, QString> DumpTags(const QString& path, bool utf8 = false)
{
    QStringList args{QStringLiteral("+L")};
    if (utf8)
        args << QStringLiteral("+U8");
    args << path;
    const ToolResult r = RunTool(QStringLiteral("dcmdump"), args);
    std::map<QString, QString> out;
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('(')) && t.size() > 11)
            out[t.left(11)] += t.mid(11).trimmed() + QLatin1Char('\n');
    }
    return out;
}

// The tags whose lines differ (present in one only, or with other values), sorted.
inline QStringList DifferingTags(const std::map<QString, QString>& a, const std::map<QString, QString>& b)
{
    QStringList tags;
    for (const auto& [tag, line] : a)
        if (!b.count(tag) || b.at(tag) != line)
            tags << tag;
    for (const auto& [tag, line] : b)
        if (!a.count(tag))
            tags << tag;
    tags.sort();
    return tags;
}
