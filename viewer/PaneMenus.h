#pragma once
// The grid's three pane context menus as tables: the image menu (186), the consultation menu (200) and the
// zoom-area menu (32985). Each entry keeps its resource label, the language text it is relabelled with, its
// pictures, and the condition under which it stays; BuildPaneMenuFromTable makes a QMenu of a table for the
// conditions of the moment.
#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QMenu;
class QWidget;

// When an entry stays in the menu.
enum class PaneMenuKeep {
    Always,
    PanoMultiLayer,   // [LOCAL] PANO_MULTI_LAYER non-zero
    ShowDAriv,        // [3D] Show DAriv Menu non-zero (default 0)
    ShowTeskCeph,     // [3D] Show TeskCeph Menu non-zero (default 1)
    TmjRetake,        // the capture mode reads "TMJ" and the images are stored locally (storage kind 1)
    ShowPopupMemo,    // [SETTING] ShowPopupMemo non-zero (default 0)
    ShowCrop,         // [SETTING] ShowCrop non-zero (default 0)
    Never,
};

// Entries with a check state of the grid.
enum class PaneMenuCheck { None, Inverted, Grid };

struct PaneMenuEntry {
    enum Kind { Command, Separator, Submenu, ImplantList };
    Kind kind = Command;
    int command = 0;
    QString label;              // the resource's own label; shown when the entry has no text pair
    int textGroup = 0;          // GetMultiString(textGroup, textIndex); textIndex -1: keep the label
    int textIndex = -1;
    int picture = -1;           // index in the 24 menu pictures for the unchecked state, -1 none
    int checkedPicture = -1;    // for the checked state, -1 the same as picture
    PaneMenuKeep keep = PaneMenuKeep::Always;
    PaneMenuCheck check = PaneMenuCheck::None;
    bool needsGrayscale = false;  // greyed unless the first grid pane shows a grayscale image
    std::vector<PaneMenuEntry> children;
};

struct PaneMenuResource {
    int id = 0;
    QString label;              // the popup's resource label
    int titleGroup = 0;
    int titleIndex = -1;
    std::vector<PaneMenuEntry> items;
};

// The table of a menu resource (kMenuImage, kMenuConsult, kMenuZoomArea); null for any other id.
const PaneMenuResource* PaneMenuTable(int resourceId);

// What the menu depends on at the moment it is built.
struct PaneMenuConditions {
    bool panoMultiLayer = false;
    bool showDAriv = false;
    bool showTeskCeph = true;
    bool tmjRetake = false;
    bool showPopupMemo = false;
    bool showCrop = false;
    bool inverted = false;      // the grid's m_bInverted
    bool grid = false;          // the grid's m_bGrid
    bool grayscale = false;     // the first grid pane shows a grayscale image
    QStringList implantPictures;  // the implant list's pictures, entry n = picture n
};

// The keys of the main INI the image menu depends on (read once, with one open of the file); storeKind is the
// configuration's storage kind (1 local, 2 network share).
PaneMenuConditions ReadPaneMenuConditions(const QString& iniPath, int storeKind);
bool PaneMenuEntryKept(PaneMenuKeep keep, const PaneMenuConditions& conditions);

// The grid's 24 menu pictures: index 0 .. 23 to its bitmap number (241, 245 .. 256, 266, 270, 257 .. 265);
// 0 outside.
int PaneMenuBitmapNumber(int index);
// The 16x16 picture of an index; a null icon outside 0 .. 23.
QIcon PaneMenuPicture(int index);

// Pictures of the user implant folder the list offers, in the one sorted listing the library's entry selection
// uses (no "Default.png"), at most kImplantMenuEntries.
QStringList ImplantMenuPictures();
// Side of an implant entry's picture.
constexpr int kImplantMenuPictureSize = 45;

// A QMenu of the table for the conditions (title and texts in the interface language, pictures, removed entries,
// check states, greyed entries, the implant list). Each action's data is its command id; when onCommand is given
// triggering an action calls it with that id. parent may be null.
QMenu* BuildPaneMenuFromTable(const PaneMenuResource& table, const PaneMenuConditions& conditions, QWidget* parent,
                              const std::function<void(int)>& onCommand);
