#include "ProgramPanels.h"

#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CPatInputForm.h"
#include "CPatSearchForm.h"
#include "CSWMainWnd.h"
#include "CSWSearchWnd.h"
#include "CSWThumbWnd.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"

void RegisterProgramPanels()
{
    SetViewPanelFactory([](CViriVedozaView* view) {
        ViewPanels p;
        auto* search = new CSWSearchWnd(view);
        auto* tabs = new CSWMainWnd(view);
        auto* toolbar = new CToolbarDlg(view);
        p.searchWnd = search;
        p.thumbWnd = new CSWThumbWnd(view);
        p.mainWnd = tabs;
        p.toolbar = toolbar;
        p.imageViewForm = tabs->ImageViewForm();
        p.imageGrid = tabs->ImageViewForm()->Grid();
        p.selPatForm = tabs->SelPatForm();
        p.patSearch = search->SearchForm();
        p.patInput = search->InputForm();
        return p;
    });
}
