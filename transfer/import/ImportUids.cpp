/*
 * Builds the UIDs and time stamps that imported studies, series and instances are named with; one
 * mutex guards the counter and the last stamp, which concurrent imports share.
 */
#include "ImportUids.h"

#include "DicomUid.h"

#include <QDateTime>
#include <QRegularExpression>

#include <mutex>

namespace {
std::mutex g_mutex;
unsigned long long g_counter = 0;
QDateTime g_lastStamp;
} // namespace

QString NewImportStudyUid(const QString& stamp)
{
    unsigned long long n;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        n = g_counter++;
    }
    const QString uid = tz::UidRoot() + QLatin1Char('.') + stamp + QLatin1Char('.') + QString::number(n);
    return tz::IsValidUid(uid) ? uid : QString::fromLatin1(tz::NewUid());
}

long long DicomNumberOf(const QString& text)
{
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    // Text that does not parse and negative values both count as 0, so ChildUid never puts a minus
    // sign into a UID component.
    return ok && v >= 0 ? v : 0;
}

QString ChildUid(const QString& parent, const QString& numberText)
{
    const QString uid = parent + QLatin1Char('.') + QString::number(DicomNumberOf(numberText));
    return tz::IsValidUid(uid) ? uid : QString::fromLatin1(tz::NewUid());
}

QString NextImportStamp()
{
    QDateTime now = QDateTime::currentDateTime();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // When the clock stands still or was set back, the stamp goes on from the last one: after
        // ...123 comes ...124.
        if (g_lastStamp.isValid() && now <= g_lastStamp)
            now = g_lastStamp.addMSecs(1);
        g_lastStamp = now;
    }
    return now.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

bool IsImportStamp(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{17}$"));
    return form.match(text).hasMatch();
}
