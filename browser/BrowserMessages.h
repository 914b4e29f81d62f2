#pragma once
// The browser's private window messages, all sent (never posted) to the selected-patient panel. wParam carries a
// record that the sender keeps alive during the call; lParam is 0.
#include "WindowMessage.h"

inline constexpr UINT WM_SELECT_PATIENT = WM_USER + 120;           // PATIENT_TABLE* or null
inline constexpr UINT WM_PATIENT_DBLCLK = WM_USER + 121;           // PATIENT_TABLE*
inline constexpr UINT WM_IMAGELIST_SORTED = WM_USER + 130;         // IMAGE_TABLE* of the first row
inline constexpr UINT WM_IMAGELIST_DBLCLK = WM_USER + 131;         // IMAGE_TABLE*
inline constexpr UINT WM_IMAGELIST_CDREC = WM_USER + 132;          // IMAGE_TABLE*
inline constexpr UINT WM_IMAGEDRAG_BEGIN = WM_USER + 136;
inline constexpr UINT WM_IMAGEDRAG_END = WM_USER + 137;
inline constexpr UINT WM_PATIENTLIST_LBUTTONDOWN = WM_USER + 138;
inline constexpr UINT WM_PATIENTLIST_LBUTTONUP = WM_USER + 139;
inline constexpr UINT WM_IMAGELIST_CTRECON = WM_USER + 201;        // IMAGE_TABLE* of a CT volume
inline constexpr UINT WM_IMAGELIST_PANORECON = WM_USER + 202;      // IMAGE_TABLE* of a panorama
