/*
 * Registers the compiled-in pictures once, on the first call.
 */
#include "BrowserResources.h"

#include <QtGlobal>

static void InitBrowserQrc() { Q_INIT_RESOURCE(browser); }

void InitBrowserResources()
{
    static const bool done = (InitBrowserQrc(), true);
    Q_UNUSED(done);
}
