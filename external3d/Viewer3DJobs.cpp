#include "Viewer3DJobs.h"

Job3DWork JobOfKind(int kind, int variant)
{
    switch (kind) {
    case 0:
    case 1:
        return variant == 1 ? Job3DWork::OnDemandImport : Job3DWork::OnDemandPlain;
    case 2:
        return Job3DWork::Xelis;
    case 3:
        return Job3DWork::Vura;
    case 4:
        return Job3DWork::R2Gate;
    case 6:
        return Job3DWork::InVivo;
    case 8:
        return variant == 1 ? Job3DWork::Tesk3DImport : Job3DWork::Tesk3DOutput;
    case 9:
        return Job3DWork::Face;
    default:
        return Job3DWork::None;
    }
}

QString JobName(Job3DWork work)
{
    switch (work) {
    case Job3DWork::OnDemandImport: return QStringLiteral("DownloadForOnDemandImportThreadProc");
    case Job3DWork::OnDemandPlain: return QStringLiteral("DownloadCTForOnDemandThreadProc");
    case Job3DWork::Tesk3DImport: return QStringLiteral("DownloadCTForTesk3DThreadProc");
    case Job3DWork::Tesk3DOutput: return QStringLiteral("DownloadCTForTesk3DOutputThreadProc");
    case Job3DWork::Xelis: return QStringLiteral("DownloadCTForXelisThreadProc");
    case Job3DWork::Vura: return QStringLiteral("DownloadCTForVuraThreadProc");
    case Job3DWork::InVivo: return QStringLiteral("DownloadCTForInVivoThreadProc");
    case Job3DWork::Face: return QStringLiteral("DownloadCTWithFaceThreadProc");
    case Job3DWork::R2Gate: return QStringLiteral("R2GateLinkThreadProc");
    case Job3DWork::None: break;
    }
    return QString();
}

int RunTesk3DWait(const TESK3D_WAIT_IO& io)
{
    int pos = 0;
    int sweeps = 0;
    for (;;) {
        pos += 5;
        if (io.setProgressPos)
            io.setProgressPos(pos);
        const bool opened = io.opened && io.opened();
        if (io.sleep)
            io.sleep(200);
        if (pos > 99) {
            ++sweeps;
            pos = 0;
        }
        if (sweeps > 5 || opened)
            return sweeps;
    }
}
