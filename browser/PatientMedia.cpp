/*
 * Keeps one process-wide pointer to the dialog implementation, never null because installing null
 * puts the message-only object back.
 */
#include "PatientMedia.h"

#include "AppConfig.h"
#include "MessageBox.h"

namespace {
class NoPatientMedia final : public IPatientMedia {
public:
    void RunBurnDialog(QWidget* owner, CDBConnection*, CONFIG_INFO*, const QString&, const QString&, const QString&,
                       const QString&) override
    {
        ::MessageBox(owner, GetMultiString(20, 105), GetMultiString(20, 3));
    }
};

NoPatientMedia g_none;
IPatientMedia* g_media = &g_none;
}  // namespace

IPatientMedia& PatientMedia()
{
    return *g_media;
}

void SetPatientMedia(IPatientMedia* media)
{
    // An implementation replaced here is only forgotten, not deleted.
    g_media = media ? media : &g_none;
}
