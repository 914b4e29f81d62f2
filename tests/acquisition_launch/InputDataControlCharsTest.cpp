// The sensor program's orders (InputData.xml) for a patient whose name holds control characters, which no XML
// text may hold: the document stays well-formed for an independent XML parser, the name without them.
#include "SensorHandOff.h"
#include "common/RunTool.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Builds the order document with control characters in the chart number and the patient name,
// writes it to a scratch file and has Python's ElementTree parse it. The parser is the judge: a
// character that XML 1.0 forbids makes it fail, so exit code 0 shows well-formed text, and the
// printed fields show what was left of the values.
TEST(InputDataControlChars, TheDocumentStaysWellFormed)
{
    const struct {
        QString name, shown;
    } cases[] = {
        {QStringLiteral("Hong\x01Gildong"), QStringLiteral("HongGildong")},
        {QStringLiteral("\x1b[1mKim & <Lee>\x7f"), QStringLiteral("[1mKim & <Lee>")},
        {QStringLiteral("Park\x0bSun\x0c") + QChar(0x85) + QChar(0x9c), QStringLiteral("ParkSun")},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // The chart number is split after \x02 because a hex escape takes in each hex digit that
        // follows; written as one literal, the digits 1001 would become part of the escape.
        const QByteArray xml = InputDataXml(QStringLiteral("C-\x02" "1001"), c.name, QStringLiteral("19800307"),
                                            QStringLiteral("M"), QStringLiteral("A77"), QStringLiteral("C:\\out"));
        EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<InputData>\n  <Interface_Version>"))
            << xml.toStdString();
        const QString path = dir.filePath(QStringLiteral("InputData.xml"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml);
        f.close();
        // Written through the byte buffer, so no line end is added and the comparison can be
        // exact.
        const ToolResult read = Python(QStringLiteral(R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.stdout.buffer.write(('%s|%s|%s' % (root.tag, root.findtext('Patient_ID'), root.findtext('Patient_FirstName'))).encode())
)"), {path});
        ASSERT_EQ(read.code, 0) << read.out.toStdString();
        EXPECT_EQ(read.out, QStringLiteral("InputData|C-1001|") + c.shown);
    }
}
