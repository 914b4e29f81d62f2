/*
 * Describes three context menus as tables and turns a table into a QMenu for the conditions of the
 * moment. The tables are filled once and handed out by PaneMenuTable as shared constants, so state
 * such as a check mark comes from PaneMenuConditions and not from the table.
 * BuildPaneMenuFromTable walks the entries through AddEntries, which drops those whose condition
 * fails, recurses into submenus and connects commands to one callback. ReadPaneMenuConditions
 * fills in the INI-dependent conditions; inverted, grid, grayscale and implantPictures keep their
 * defaults until the caller sets them.
 */
#include "PaneMenus.h"

#include "AppConfig.h"
#include "ImplantLibrary.h"
#include "IniFile.h"
#include "ViewerMessages.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QProxyStyle>

// The pictures live in the toolbar's resource file, which a static library must register itself.
static void InitMenuPictures() { Q_INIT_RESOURCE(toolbar); }

namespace {

// Leaves check and needsGrayscale at their defaults; ImageMenu sets them on named entries before
// these go into its list.
PaneMenuEntry Cmd(int command, const QString& label, int group, int index, int picture = -1, int checkedPicture = -1,
                  PaneMenuKeep keep = PaneMenuKeep::Always)
{
    PaneMenuEntry e;
    e.command = command;
    e.label = label;
    e.textGroup = group;
    e.textIndex = index;
    e.picture = picture;
    e.checkedPicture = checkedPicture;
    e.keep = keep;
    return e;
}

// Works on a copy and returns it, so a condition can be put around a Cmd call inside an
// initializer list without spelling out the picture arguments.
PaneMenuEntry Kept(PaneMenuEntry e, PaneMenuKeep keep)
{
    e.keep = keep;
    return e;
}

PaneMenuEntry Sep()
{
    PaneMenuEntry e;
    e.kind = PaneMenuEntry::Separator;
    return e;
}

// Nested calls build the tree from the inside out: the children are complete entries before their
// parent takes them over.
PaneMenuEntry Sub(const QString& label, int group, int index, std::vector<PaneMenuEntry> children)
{
    PaneMenuEntry e;
    e.kind = PaneMenuEntry::Submenu;
    e.label = label;
    e.textGroup = group;
    e.textIndex = index;
    e.children = std::move(children);
    return e;
}

PaneMenuResource ImageMenu()
{
    // Sub supplies the title fields and the kind is then changed. The children stay empty because
    // FillImplantList makes the entries from the conditions' pictures when the menu is built.
    PaneMenuEntry implantList = Sub(QStringLiteral("임플란트 목록"), 14, 56, {});
    implantList.kind = PaneMenuEntry::ImplantList;

    PaneMenuEntry invert = Cmd(kCmdInvert, QStringLiteral("반전색상"), 14, 77, 17, 0);
    invert.check = PaneMenuCheck::Inverted;
    PaneMenuEntry multi = Cmd(kCmdMultiColoring, QStringLiteral("다채색 컬러링"), 14, 88);
    multi.needsGrayscale = true;
    PaneMenuEntry film = Cmd(kCmdFilmColoring, QStringLiteral("필름 컬러링"), 14, 89);
    film.needsGrayscale = true;
    PaneMenuEntry grid = Cmd(kCmdMenuGrid, QStringLiteral("격자표시"), 14, 81, 23, 6);
    grid.check = PaneMenuCheck::Grid;

    PaneMenuResource r;
    r.id = kMenuImage;
    r.label = QStringLiteral("이미지");
    r.titleGroup = 14;
    r.titleIndex = 40;
    // List order is menu order. Separators carry no condition, so they stay when the entries
    // around them are dropped; QMenu by default collapses neighbouring separators and hides one at
    // the end.
    r.items = {
        Cmd(kCmdMenuSelect, QStringLiteral("선택"), 14, 85, 0),
        Sep(),
        Cmd(kCmdMenuFreehand, QStringLiteral("자유곡선"), 14, 34, 1),
        Sub(QStringLiteral("임플란트"), 14, 44,
            {
                Cmd(kCmdImplantAdd, QStringLiteral("임플란트 추가"), 14, 45, 15),
                implantList,
                Cmd(kCmdImplantList, QStringLiteral("임플란트 목록 추가"), 14, 46, 16),
            }),
        Cmd(kCmdMenuLength, QStringLiteral("길이"), 14, 21, 2),
        Cmd(kCmdMenuCalibration, QStringLiteral("길이보정"), 18, 75, 3),
        Cmd(kCmdMenuZoom, QStringLiteral("확대"), 14, 86, 4),
        Cmd(kCmdMenuMove, QStringLiteral("이동"), 14, 87, 5),
        Sub(QStringLiteral("영상처리"), 14, 78,
            {
                Cmd(kCmdSharpen, QStringLiteral("선명하게"), 14, 75),
                Cmd(kCmdSmooth, QStringLiteral("부드럽게"), 14, 76),
                invert,
                multi,
                film,
                Cmd(kCmdAdjustImage, QStringLiteral("영상조정"), 13, 6, 18, 1),
                Sub(QStringLiteral("회전"), 14, 80,
                    {
                        Cmd(kCmdRotateCw, QStringLiteral("시계방향"), 14, 71, 2),
                        Cmd(kCmdRotateCcw, QStringLiteral("반시계방향"), 14, 72, 3),
                        Cmd(kCmdFlipHorz, QStringLiteral("좌우반전"), 14, 74, 4),
                        Cmd(kCmdFlipVert, QStringLiteral("상하반전"), 14, 73, 5),
                    }),
                grid,
            }),
        Kept(Cmd(kCmdPanoMultiLayer, QStringLiteral("Pano Multi-Layer"), 0, -1), PaneMenuKeep::PanoMultiLayer),
        Sep(),
        Cmd(kCmdMenuDeleteSelected, QStringLiteral("선택삭제"), 14, 83, 6),
        Cmd(kCmdMenuDeleteAll, QStringLiteral("전체삭제"), 14, 84, 7),
        Sep(),
        Cmd(kCmdSaveImage, QStringLiteral("저장하기"), 14, 41, 8),
        Cmd(kCmdExportImage, QStringLiteral("내보내기"), 14, 42, 9),
        Cmd(kCmdPrintImage, QStringLiteral("인쇄하기"), 14, 43, 10),
        Sep(),
        Cmd(kCmdDicomPrinter, QStringLiteral("다이컴 프린터"), 14, 79, 12),
        Cmd(kCmdDicomSend, QStringLiteral("다이컴 전송"), 14, 47, 11),
        Sep(),
        Kept(Cmd(kCmdRunDAriv, QStringLiteral("Dariv 실행"), 14, 48, 13), PaneMenuKeep::ShowDAriv),
        Kept(Cmd(kCmdRunTeskCeph, QStringLiteral("TeskCeph 실행"), 14, 90, 13), PaneMenuKeep::ShowTeskCeph),
        Kept(Cmd(kCmdRetake, QStringLiteral("재촬영"), 14, 49), PaneMenuKeep::TmjRetake),
        Kept(Cmd(kCmdEditMemo, QStringLiteral("메모편집"), 14, 61, 14), PaneMenuKeep::ShowPopupMemo),
        Kept(Cmd(kCmdSplit, QStringLiteral("Split"), 0, -1), PaneMenuKeep::Never),
        Kept(Cmd(kCmdFmxMouseSeries, QStringLiteral("FMX Mouse Series"), 0, -1), PaneMenuKeep::ShowCrop),
    };
    return r;
}

PaneMenuResource ConsultMenu()
{
    PaneMenuResource r;
    r.id = kMenuConsult;
    r.label = QStringLiteral("컨설트 팝업");
    r.titleGroup = 14;
    r.titleIndex = 70;
    // The turning and flipping entries share texts 71 to 74 with the image menu's rotation submenu
    // but use the kCmdPopup constants. The capture entry is held in the table with Never, so it
    // does not reach a built menu.
    r.items = {
        Cmd(kCmdPopupRotateCw, QStringLiteral("시계방향"), 14, 71),
        Cmd(kCmdPopupRotateCcw, QStringLiteral("반시계방향"), 14, 72),
        Cmd(kCmdPopupFlipVert, QStringLiteral("상하반전"), 14, 73),
        Cmd(kCmdPopupFlipHorz, QStringLiteral("좌우반전"), 14, 74),
        Kept(Cmd(kCmdIntraOralCapture, QStringLiteral("Intra-Oral Capture"), 0, -1), PaneMenuKeep::Never),
        Cmd(kCmdDentalFormula, QStringLiteral("Insert dental formula"), 0, -1),
    };
    return r;
}

PaneMenuResource ZoomAreaMenu()
{
    PaneMenuResource r;
    r.id = kMenuZoomArea;
    r.label = QStringLiteral("돋보기");
    r.titleGroup = 14;
    r.titleIndex = 79;
    r.items = {Cmd(kCmdZoomAreaPrint, QStringLiteral("DICOM Print"), 14, 79, 12)};
    return r;
}

QString EntryText(const QString& label, int group, int index)
{
    // The index alone decides: with -1 the group is ignored and the label is shown untranslated.
    // The lookup runs while a menu is being built, so the tables hold no translated text.
    return index >= 0 ? GetMultiString(group, index) : label;
}

// The implant list shows its pictures at 45 by 45 pixels instead of the style's small icon size.
class ImplantListStyle : public QProxyStyle {
public:
    // Menus size their icons by this metric; the other metrics pass through to the base style.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_SmallIconSize)
            return kImplantMenuPictureSize;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

void FillImplantList(QMenu* menu, const QStringList& pictures, const std::function<void(int)>& onCommand)
{
    auto* style = new ImplantListStyle;
    // QWidget::setStyle does not take ownership, so the menu is made the parent and deletes the
    // style along with itself.
    style->setParent(menu);
    menu->setStyle(style);
    for (int n = 0; n < pictures.size() && n < kImplantMenuEntries; ++n) {
        const QImage picture(pictures[n]);
        if (picture.isNull())
            continue;  // an unreadable picture gives no entry; the others keep the command of their place
        // The command follows the place in the list, not the number of entries added: if picture 1
        // cannot be read, pictures 0 and 2 still get kCmdImplantEntryFirst + 0 and + 2.
        const int command = kCmdImplantEntryFirst + n;
        QAction* a = menu->addAction(ParseLibraryName(pictures[n]).Title);
        a->setData(command);
        // The aspect ratio is ignored on purpose of equal size: a 90 by 30 picture is stretched to
        // the full 45 by 45 square.
        a->setIcon(QIcon(QPixmap::fromImage(picture.scaled(kImplantMenuPictureSize, kImplantMenuPictureSize,
                                                           Qt::IgnoreAspectRatio, Qt::FastTransformation))));
        // The lambda holds copies because it runs long after this function has returned; with menu
        // as context the connection ends when the menu is destroyed.
        if (onCommand)
            QObject::connect(a, &QAction::triggered, menu, [onCommand, command] { onCommand(command); });
    }
}

void AddEntries(QMenu* menu, const std::vector<PaneMenuEntry>& entries, const PaneMenuConditions& c,
                const std::function<void(int)>& onCommand)
{
    for (const PaneMenuEntry& e : entries) {
        // Tested before the kind is looked at, so a dropped submenu takes its whole subtree with
        // it.
        if (!PaneMenuEntryKept(e.keep, c))
            continue;
        switch (e.kind) {
        case PaneMenuEntry::Separator:
            menu->addSeparator();
            break;
        case PaneMenuEntry::Submenu:
        case PaneMenuEntry::ImplantList: {
            // A submenu made this way belongs to menu and is deleted with it.
            QMenu* sub = menu->addMenu(EntryText(e.label, e.textGroup, e.textIndex));
            if (e.kind == PaneMenuEntry::ImplantList)
                FillImplantList(sub, c.implantPictures, onCommand);
            else
                AddEntries(sub, e.children, c, onCommand);
            break;
        }
        case PaneMenuEntry::Command: {
            QAction* a = menu->addAction(EntryText(e.label, e.textGroup, e.textIndex));
            a->setData(e.command);
            bool checked = false;
            if (e.check != PaneMenuCheck::None) {
                // None is already ruled out, so a check kind other than Inverted reads the grid
                // flag; a new kind needs its own branch here.
                checked = e.check == PaneMenuCheck::Inverted ? c.inverted : c.grid;
                a->setCheckable(true);
                a->setChecked(checked);
            }
            // A checked entry shows the standard check mark instead of its picture.
            if (!checked && e.picture >= 0) {
                QIcon icon;
                icon.addPixmap(PaneMenuPicture(e.picture).pixmap(16, 16), QIcon::Normal, QIcon::Off);
                const int on = e.checkedPicture >= 0 ? e.checkedPicture : e.picture;
                // The On picture matters when an entry built unchecked is checked later, as Qt
                // does when a checkable action is triggered.
                icon.addPixmap(PaneMenuPicture(on).pixmap(16, 16), QIcon::Normal, QIcon::On);
                a->setIcon(icon);
            }
            // The entry is greyed, not removed, so the menu keeps its layout; a disabled action
            // cannot be triggered by the user.
            if (e.needsGrayscale && !c.grayscale)
                a->setEnabled(false);
            if (onCommand) {
                // Copying the id leaves the lambda independent of the table, which the caller
                // passes by reference and the menu may outlive.
                const int command = e.command;
                QObject::connect(a, &QAction::triggered, menu, [onCommand, command] { onCommand(command); });
            }
            break;
        }
        }
    }
}

}  // namespace

const PaneMenuResource* PaneMenuTable(int resourceId)
{
    // All three tables are built on the first call, whatever id is asked for, and live until the
    // program ends, so callers may keep the pointers but must not delete them.
    static const PaneMenuResource image = ImageMenu();
    static const PaneMenuResource consult = ConsultMenu();
    static const PaneMenuResource zoomArea = ZoomAreaMenu();
    switch (resourceId) {
    case kMenuImage: return &image;
    case kMenuConsult: return &consult;
    case kMenuZoomArea: return &zoomArea;
    default: return nullptr;
    }
}

PaneMenuConditions ReadPaneMenuConditions(const QString& iniPath, int storeKind)
{
    tz::IniFile::Contents ini;
    ini.Load(iniPath);  // a missing file leaves every key at its default
    PaneMenuConditions c;
    // Any non-zero number, negative ones included, switches an entry on.
    c.panoMultiLayer = ini.Int(QStringLiteral("LOCAL"), QStringLiteral("PANO_MULTI_LAYER"), 0) != 0;
    c.showDAriv = ini.Int(QStringLiteral("3D"), QStringLiteral("Show DAriv Menu"), 0) != 0;
    // Unlike the other switches this one defaults to 1, so the entry shows unless the key is set
    // to 0.
    c.showTeskCeph = ini.Int(QStringLiteral("3D"), QStringLiteral("Show TeskCeph Menu"), 1) != 0;
    // The bracketed list is part of the key's name and has to match the INI text. An absent key
    // reads as KALSEN, which leaves the retake entry out.
    const QString mode = ini.String(QStringLiteral("LOCAL"), QStringLiteral("MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)"),
                                    QStringLiteral("KALSEN"));
    // The comparison is case-sensitive: "tmj" does not count, nor does "TMJ" with a storage kind
    // other than 1.
    c.tmjRetake = mode == QLatin1String("TMJ") && storeKind == 1;
    c.showPopupMemo = ini.Int(QStringLiteral("SETTING"), QStringLiteral("ShowPopupMemo"), 0) != 0;
    c.showCrop = ini.Int(QStringLiteral("SETTING"), QStringLiteral("ShowCrop"), 0) != 0;
    return c;
}

bool PaneMenuEntryKept(PaneMenuKeep keep, const PaneMenuConditions& c)
{
    switch (keep) {
    case PaneMenuKeep::Always: return true;
    case PaneMenuKeep::PanoMultiLayer: return c.panoMultiLayer;
    case PaneMenuKeep::ShowDAriv: return c.showDAriv;
    case PaneMenuKeep::ShowTeskCeph: return c.showTeskCeph;
    case PaneMenuKeep::TmjRetake: return c.tmjRetake;
    case PaneMenuKeep::ShowPopupMemo: return c.showPopupMemo;
    case PaneMenuKeep::ShowCrop: return c.showCrop;
    case PaneMenuKeep::Never: return false;
    }
    // Reached by a value without a case above, so a new condition hides its entries until it gets
    // one.
    return false;
}

int PaneMenuBitmapNumber(int index)
{
    // The numbers do not rise evenly, hence a table: index 12 is 256, 13 is 266, 14 is 270 and 15
    // drops back to 257.
    static const int numbers[24] = {241, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
                                    256, 266, 270, 257, 258, 259, 260, 261, 262, 263, 264, 265};
    return index >= 0 && index < 24 ? numbers[index] : 0;
}

QIcon PaneMenuPicture(int index)
{
    // The static runs the registration once, at the first picture request, and has to come before
    // the ":/tz" path is opened. InitMenuPictures stands outside the anonymous namespace because
    // Q_INIT_RESOURCE cannot be used inside one.
    static const bool registered = (InitMenuPictures(), true);
    (void)registered;
    const int number = PaneMenuBitmapNumber(index);
    // Number 0 marks an index outside the table and gives a null icon instead of a path to a
    // missing picture.
    return number ? QIcon(QStringLiteral(":/tz/toolbar/menubmp_%1.png").arg(number)) : QIcon();
}

QStringList ImplantMenuPictures()
{
    // mid accepts a list shorter than the limit. The order must be kept, since an entry's command
    // is its position in this list. "USER" is appended without a separator, so the base folder has
    // to end in one.
    return LibraryPictures(ImplantBaseFolder() + QStringLiteral("USER")).mid(0, kImplantMenuEntries);
}

QMenu* BuildPaneMenuFromTable(const PaneMenuResource& table, const PaneMenuConditions& conditions, QWidget* parent,
                              const std::function<void(int)>& onCommand)
{
    // With a parent the menu is deleted along with it; with null the caller must delete it.
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("PaneMenu%1").arg(table.id));
    menu->setTitle(EntryText(table.label, table.titleGroup, table.titleIndex));
    // The conditions are read now and not kept, so a later change of grid or inverted needs a
    // newly built menu.
    AddEntries(menu, table.items, conditions, onCommand);
    return menu;
}
