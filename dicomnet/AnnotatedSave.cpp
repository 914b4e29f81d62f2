#include "AnnotatedSave.h"
// (being written)
bool SaveAnnotatedImage(CImageViewWnd*) { return false; }
void OnImageSave(CImageViewWnd* viewer) { SaveAnnotatedImage(viewer); }
