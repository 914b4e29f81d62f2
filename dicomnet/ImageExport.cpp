#include "ImageExport.h"
// (being written)
void OnImageExport(CImageViewWnd*) {}
