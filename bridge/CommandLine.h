#pragma once
// The chart bridge's command line. A chart program writes one line: the program, a command word and its
// arguments, separated by blanks. Field 0 is the program itself and is never split; the arguments are joined with
// single blanks, every pair of blanks is then made one (a single pass: three become two), and fields are the texts
// between single blanks. Texts found by position are taken from the line as written, so paths keep their case.
#include "BridgeState.h"

#include <QString>
#include <QStringList>

namespace bridge {

// Every pair of blanks made one blank, left to right in one pass.
QString ReduceBlankPairs(const QString& text);

class CommandLine {
public:
    CommandLine(const QString& program, const QStringList& arguments);

    // The program and the arguments as given, for the log.
    QString Whole() const;
    // The line after the program, blanks reduced; and the same lower-cased (same length).
    const QString& Line() const { return m_line; }
    const QString& Lower() const { return m_lower; }
    // Field n: 0 the program, from 1 the texts of the line between single blanks; empty past the last one.
    QString Field(int n) const;
    int FieldCount() const { return int(m_fields.size()) + 1; }
    // The command word (field 1) lower-cased, and its argument (field 2) as written.
    QString Word() const { return Field(1).toLower(); }
    QString Argument() const { return Field(2); }

    // The text of the line after the first place where prefix (lower case) stands in the lower-cased line, to its
    // end; empty when it is not there.
    QString TextAfter(const QString& lowerPrefix) const;
    // The text between lowerPrefix and the next lowerEnd after it (to the end of the line when there is none).
    QString TextBetween(const QString& lowerPrefix, const QString& lowerEnd) const;
    // "searchpatient ID FILE": the file is everything after the word, a blank, the id and a blank.
    QString SearchResultFile() const;
    // "download… ID FOLDER FILE": the folder runs from after the id up to the last blank, the file name follows it.
    void DownloadTarget(QString* folder, QString* fileName) const;
    // "inputinfo" with a path that holds blanks: the argument, then field 3, 4, … appended with one blank each,
    // up to field 259, until a file of that name exists. Each tried path is passed to tried(). The argument when
    // none exists.
    template <typename Tried>
    QString ExtendedPath(Tried tried) const;

    // The line cut at every colon, numbered as when the program's drive letter ends field 0: field 1 is the text
    // up to the line's first colon.
    QString ColonField(int n) const;

private:
    QString m_program;
    QStringList m_arguments;
    QString m_line;
    QString m_lower;
    QStringList m_fields;
};

// "month/day/year" -> year, two-digit month and two-digit day run together.
QString SlashDateToYmd(const QString& date);

template <typename Tried>
QString CommandLine::ExtendedPath(Tried tried) const
{
    QString path = Argument();
    if (FileExists(path))
        return path;
    const QString given = path;
    for (int n = 3; n <= 259 && n < FieldCount(); ++n) {
        path += QLatin1Char(' ') + Field(n);
        tried(path);
        if (FileExists(path))
            return path;
    }
    return given;
}

} // namespace bridge
