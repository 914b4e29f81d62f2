#pragma once
// Message and command ids of the frame and the main view. Nothing else hard-codes these numbers.
#include "WindowMessage.h"

#include <cstdint>

namespace AppMsg {
constexpr unsigned kWmUser = WM_USER;
}

// Messages posted or sent to the main view.
constexpr unsigned WM_VIEW_INIT_DONE = AppMsg::kWmUser + 100;   // 1124
constexpr unsigned WM_SHOW_IMAGE_MENU = AppMsg::kWmUser + 133;  // 1157, wParam x, lParam y (screen)
constexpr unsigned WM_PROJECT_SAVED = AppMsg::kWmUser + 134;    // 1158
constexpr unsigned WM_NEW_EXAM = AppMsg::kWmUser + 135;         // 1159
constexpr unsigned WM_IPC_RECEIVED = AppMsg::kWmUser + 200;     // 1224

// Data value of WM_COPYDATA for the new-exam notice of the chart program.
constexpr uint32_t COPYDATA_NEW_EXAM = 1234;

// Registered message names (announced by outside programs over the local socket).
inline constexpr const char* kMsgProjectSavedName = "Mereth.ProjectSaved.Notification";
inline constexpr const char* kMsgTesk3DOpenName = "Tesk3DOpen";

// Menu commands of resource 128.
constexpr int ID_PROGRAM_SETTINGS = 32773;
constexpr int ID_PROGRAM_HISTORY = 33042;
constexpr int ID_IMAGE_IMPORT = 32780;
constexpr int ID_IMAGE_EXPORT = 32781;
constexpr int ID_IMAGE_MOVE = 32856;
constexpr int ID_APP_ABOUT_CMD = 57664;
constexpr int ID_APP_EXIT_CMD = 57665;  // 0xE141
constexpr int ID_SETTINGS_ACCEL = 32970;

// View timer that closes the "project registered" box.
constexpr int kProjectSavedTimerId = 3;
