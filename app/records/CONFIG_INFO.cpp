/*
 * Searches the viewer entries of the configuration and derives viewer settings from a program
 * path. ClassifyViewerPath yields kind codes of the sort the searches look for in m_nViewerKind,
 * and DefaultViewerModule maps a kind and option to an identifier. The searches return -1 when
 * nothing fits, which is also the kind of an unset entry.
 */
#include "CONFIG_INFO.h"


void CONFIG_INFO::Clear()
{
    // Saved first because assigning a fresh CONFIG_INFO resets it with the rest, such as m_nDBPort
    // back to 3306.
    const QString mode = m_strMode;
    *this = CONFIG_INFO();
    m_strMode = mode;
}

int CONFIG_INFO::FindViewerIndex(int kind) const
{
    // A count above kMaxViewers, say 8, is cut to 5 so the loop stays inside the arrays.
    const int n = qMin(m_nViewerCount, kMaxViewers);
    for (int i = 0; i < n; ++i)
        if (m_nViewerKind[i] == kind)
            return i;
    return -1;
}

int CONFIG_INFO::GetFirstViewerKind() const
{
    const int n = qMin(m_nViewerCount, kMaxViewers);
    for (int i = 0; i < n; ++i) {
        const int k = m_nViewerKind[i];
        // Kinds 9 and -1 are passed over: {9, -1, 10} with a count of 3 gives 10.
        if ((k >= 0 && k <= 8) || k == 10)
            return k;
    }
    return -1;
}

int CONFIG_INFO::FindFirstViewerIndex() const
{
    // m_nViewerCount plays no part here, and kinds 5, 7, 8 and 10 are skipped: {5, 7, 2, -1, -1}
    // gives index 2.
    for (int i = 0; i < kMaxViewers; ++i) {
        switch (m_nViewerKind[i]) {
        case 0: case 1: case 2: case 3: case 4: case 6:
            return i;
        default:
            break;
        }
    }
    return -1;
}

const char* DicomNodeSection(int index)
{
    static const char* const kSections[kDicomNodeCount] = {
        "Dicom_CTCapture", "Dicom_Panorama", "Dicom_Cephalo", "Dicom_Intra",
        "Dicom_Camera", "Dicom_TMJ", "Dicom_CT"};
    return (index >= 0 && index < kDicomNodeCount) ? kSections[index] : "";
}

ViewerKindInfo ClassifyViewerPath(const QString& path)
{
    ViewerKindInfo r;
    auto has = [&](const char* s) { return path.contains(QLatin1String(s), Qt::CaseSensitive); };
    // The first match wins, so this narrower test must stay ahead of the next: a path with both
    // words would otherwise get kind 0.
    if (has("OnDemand3DApp") && has("ProjectViewer")) {
        r.kind = 1; r.maker = "CYBERMED"; r.registersProjectSaved = true;
    } else if (has("OnDemand3DApp")) {
        r.kind = 0; r.maker = "CYBERMED"; r.registersProjectSaved = true;
    } else if (has("Tesk3D")) {
        r.kind = 8; r.maker = "QMZTESK"; r.registersProjectSaved = true; r.registersTesk3DOpen = true;
    } else if (has("Xelis")) {
        r.kind = 2; r.maker = "INFINITT"; r.needsMailslot = true;
    } else if (has("VURA")) {
        r.kind = 3; r.maker = "KODAK";
    } else if (has("MEGAGEN")) {
        r.kind = 4; r.maker = "MEGAGEN";
    } else if (has("DAriv")) {
        r.kind = 5; r.maker = "OSSTEM";
    } else if (has("InVivoDental")) {
        r.kind = 6; r.maker = "INVIVO";
    } else if (has("TeskCeph")) {
        r.kind = 7; r.maker = "QMZTESK";
    }
    return r;
}

QString DefaultViewerModule(int kind, int option)
{
    // The option matters only for kinds 0 and 1; kind 2 has one identifier whatever the option.
    if (kind == 0 || kind == 1) {
        if (option == 1)
            return QStringLiteral("{AF03128A-1E68-4f42-A119-389F78D94BB8}");
        if (option == 2)
            return QStringLiteral("{BD3B7987-BCA3-484a-885C-FE48C50C2B17}");
        return QString();
    }
    if (kind == 2)
        return QStringLiteral("{21BE1398-3992-4753-809D-730630778181}");
    return QString();
}
