/*
 * Holds the process's single panel factory in a function-local static, empty until
 * SetViewPanelFactory stores one.
 */
#include "ViewPanels.h"

namespace {
ViewPanelFactory& Factory()
{
    static ViewPanelFactory f;
    return f;
}
}  // namespace

void SetViewPanelFactory(ViewPanelFactory factory)
{
    Factory() = std::move(factory);
}

const ViewPanelFactory& GetViewPanelFactory()
{
    return Factory();
}
