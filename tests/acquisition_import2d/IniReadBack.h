#pragma once
// INI files read back by an independent reader: Python's configparser.
#include "common/RunTool.h"

#include <QString>
#include <QStringList>

// Every "[section] key=value" of the file as configparser reads it (the form found by its byte-order mark).
inline QStringList IniLines(const QString& path)
{
    const ToolResult r = Python(QStringLiteral(
        "import sys, codecs, configparser\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "if raw.startswith(codecs.BOM_UTF16_LE): t=raw[2:].decode('utf-16-le')\n"
        "elif raw.startswith(codecs.BOM_UTF16_BE): t=raw[2:].decode('utf-16-be')\n"
        "else: t=raw.decode('utf-8')\n"
        "c=configparser.RawConfigParser(strict=False, delimiters=('=',), interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read_string(t)\n"
        "for s in c.sections():\n"
        "    for k,v in c.items(s): print('[%s] %s=%s' % (s,k,v))\n"),
                                {path});
    if (r.code != 0)
        return {QStringLiteral("<unreadable> ") + r.out};
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
