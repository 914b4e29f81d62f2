#pragma once
// The toolbar's popup menus as tables: the drawing and measuring menus (one resource per interface language), the
// layout menu and the two camera menus. Each item carries its command id, its text and its 16x16 icon.
#include <QString>
#include <functional>
#include <vector>

class QMenu;
class QWidget;

struct ToolbarMenuItem {
    int command = 0;                        // 0: a separator, or a submenu when children is not empty
    QString text;
    QString icon;                           // resource path, empty for none
    std::vector<ToolbarMenuItem> children;  // submenu items
};

// The items of a menu resource (178, 196, ... drawing; 181, 195, ... measuring; 182 layout; 179/180 camera);
// empty for an unknown resource.
std::vector<ToolbarMenuItem> ToolbarMenuItems(int resourceId);
// The drawing and measuring menu resources of a language index (0 KOREA ... 11 VIETNAM); 0 outside 0..11.
int ToolbarDrawMenuResource(int languageIndex);
int ToolbarMeasureMenuResource(int languageIndex);
// The camera menu resource of a language index: 179 for Korean, 180 otherwise.
int ToolbarCameraMenuResource(int languageIndex);
// A QMenu of the resource's items (icons only when withIcons); each action's data is its command id and
// triggering it calls onCommand(id). Null for an unknown resource.
QMenu* BuildToolbarMenu(int resourceId, bool withIcons, QWidget* parent, const std::function<void(int)>& onCommand);
