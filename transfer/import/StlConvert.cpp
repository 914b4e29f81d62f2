/*
 * Passes the converter's progress to the session's screen; the callback shares ownership of the
 * screen, keeping it alive meanwhile.
 */
#include "StlConvert.h"

#include "Session.h"

STL_CONVERT_RESULT ConvertDicomToStl(const CJobSession& js, const QString& source, int scanType)
{
    const std::shared_ptr<ISessionScreen> screen = js.Screen();
    const StlProgress progress = [screen](int position, int range, const QString& caption) {
        screen->ShowProgress(position, range, caption);
    };
    return ConvertDicomToStl(source, scanType, progress);
}
