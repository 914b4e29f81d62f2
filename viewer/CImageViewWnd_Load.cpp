#include "CImageViewWnd.h"
#include "CImageWnd.h"

// Background loading of a patient's images and the loading of one record.
void CImageViewWnd::AddLoadRecord(const IMAGE_TABLE& record) { m_LoadList.push_back(record); }
void CImageViewWnd::StartLoadingThread() {}
void CImageViewWnd::StopLoadingThread() {}
void CImageViewWnd::ClearLoadList() { m_LoadList.clear(); }
bool CImageViewWnd::LoadImageRecord(const IMAGE_TABLE&, bool) { return false; }
bool CImageViewWnd::QueryPatientInfo(const QString&, PATIENT_TABLE*) { return false; }
