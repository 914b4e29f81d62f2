// The grid's command map: the image menu and the consultation popup send their command ids here.
#include "CImageViewWnd.h"

bool CImageViewWnd::OnCommand(int id)
{
    if (id >= kCmdImplantEntryFirst && id <= kCmdImplantEntryLast) {
        OnImplantEntry(id);
        return true;
    }
    switch (id) {
    case kCmdRotateCw:
    case kCmdPopupRotateCw: OnRotateClockwise(); return true;
    case kCmdRotateCcw:
    case kCmdPopupRotateCcw: OnRotateCounterClockwise(); return true;
    case kCmdFlipHorz:
    case kCmdPopupFlipHorz: OnFlipHorizontal(); return true;
    case kCmdFlipVert:
    case kCmdPopupFlipVert: OnFlipVertical(); return true;
    case kCmdSharpen: OnSharpen(); return true;
    case kCmdSmooth: OnSmooth(); return true;
    case kCmdInvert: OnInvert(); return true;
    case kCmdMultiColoring: OnMultiColoring(); return true;
    case kCmdFilmColoring: OnFilmColoring(); return true;
    case kCmdAdjustImage: OnAdjust(); return true;
    case kCmdImplantAdd: OnAddImplant(); return true;
    case kCmdImplantList: OnImplantList(); return true;
    case kCmdEditMemo: OnEditMemo(); return true;
    case kCmdDentalFormula: OnDentalFormula(); return true;
    default: return false;
    }
}
