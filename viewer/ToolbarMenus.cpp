/*
 * Turns a menu resource number into a list of items, and that list into a QMenu. A language index
 * first gives a resource number; ToolbarMenuItems finds that number in the two tables and uses its
 * position to pick the words of the same language. BuildToolbarMenu then walks the items through
 * AddItems, which calls itself for submenus and connects each action to the caller's callback. The
 * word table and both number tables therefore have to keep the same language order.
 */
#include "ToolbarMenus.h"
#include "ViewerMessages.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include <array>

namespace {

// Words of the drawing and measuring menus in one language.
struct MenuWords {
    // The rows of kWords fill these fields by position. As they all have the same type, a field
    // inserted or moved here without the same change in every row would put wrong captions on the
    // commands without a compile error.
    const char16_t* freehand;
    const char16_t* arrow;
    const char16_t* rectangle;
    const char16_t* circle;
    const char16_t* polygon;
    const char16_t* text;
    const char16_t* implant;
    const char16_t* implantAdd;
    const char16_t* implantList;
    const char16_t* eraser;
    const char16_t* deleteSelected;
    const char16_t* deleteAll;
    const char16_t* save;
    const char16_t* settings;
    const char16_t* length;
    const char16_t* angle;
    const char16_t* calibration;
};

// By language index 0 KOREA ... 11 VIETNAM.
const std::array<MenuWords, 12> kWords = {{
    {u"자유곡선", u"화살표", u"사각형", u"원", u"다각선", u"텍스트", u"임플란트", u"임플란트 추가", u"임플란트 목록",
     u"지우개", u"선택 삭제", u"모두 삭제", u"저장하기", u"설정 ...", u"길이", u"각도", u"길이보정"},
    {u"フリーハンド", u"矢印", u"四角形", u"円", u"折れ線", u"テキスト", u"インプラント", u"インプラント追加",
     u"インプラント一覧", u"消しゴム", u"選択削除", u"すべて削除", u"保存", u"設定 ...", u"長さ", u"角度", u"長さ補正"},
    {u"Freehand", u"Arrow", u"Rectangle", u"Circle", u"Polyline", u"Text", u"Implant", u"Add Implant",
     u"Implant List", u"Eraser", u"Delete Selected", u"Delete All", u"Save", u"Settings ...", u"Length", u"Angle",
     u"Length Calibration"},
    {u"Произвольная линия", u"Стрелка", u"Прямоугольник", u"Окружность", u"Ломаная", u"Текст", u"Имплантат",
     u"Добавить имплантат", u"Список имплантатов", u"Ластик", u"Удалить выбранное", u"Удалить всё", u"Сохранить",
     u"Настройки ...", u"Длина", u"Угол", u"Калибровка длины"},
    {u"自由曲线", u"箭头", u"矩形", u"圆", u"折线", u"文本", u"种植体", u"添加种植体", u"种植体列表", u"橡皮擦",
     u"删除所选", u"全部删除", u"保存", u"设置 ...", u"长度", u"角度", u"长度校准"},
    {u"Serbest Çizim", u"Ok", u"Dikdörtgen", u"Daire", u"Çoklu Çizgi", u"Metin", u"İmplant", u"İmplant Ekle",
     u"İmplant Listesi", u"Silgi", u"Seçileni Sil", u"Tümünü Sil", u"Kaydet", u"Ayarlar ...", u"Uzunluk", u"Açı",
     u"Uzunluk Kalibrasyonu"},
    {u"自由曲線", u"箭頭", u"矩形", u"圓", u"折線", u"文字", u"植體", u"新增植體", u"植體清單", u"橡皮擦",
     u"刪除所選", u"全部刪除", u"儲存", u"設定 ...", u"長度", u"角度", u"長度校正"},
    {u"Main levée", u"Flèche", u"Rectangle", u"Cercle", u"Polyligne", u"Texte", u"Implant", u"Ajouter un implant",
     u"Liste des implants", u"Gomme", u"Supprimer la sélection", u"Tout supprimer", u"Enregistrer",
     u"Paramètres ...", u"Longueur", u"Angle", u"Étalonnage de longueur"},
    {u"Mano alzada", u"Flecha", u"Rectángulo", u"Círculo", u"Polilínea", u"Texto", u"Implante", u"Añadir implante",
     u"Lista de implantes", u"Borrador", u"Eliminar selección", u"Eliminar todo", u"Guardar", u"Configuración ...",
     u"Longitud", u"Ángulo", u"Calibración de longitud"},
    {u"Mão livre", u"Seta", u"Retângulo", u"Círculo", u"Polilinha", u"Texto", u"Implante", u"Adicionar implante",
     u"Lista de implantes", u"Borracha", u"Excluir seleção", u"Excluir tudo", u"Salvar", u"Configurações ...",
     u"Comprimento", u"Ângulo", u"Calibração de comprimento"},
    {u"Freihand", u"Pfeil", u"Rechteck", u"Kreis", u"Polylinie", u"Text", u"Implantat", u"Implantat hinzufügen",
     u"Implantatliste", u"Radierer", u"Auswahl löschen", u"Alle löschen", u"Speichern", u"Einstellungen ...",
     u"Länge", u"Winkel", u"Längenkalibrierung"},
    {u"Vẽ tự do", u"Mũi tên", u"Hình chữ nhật", u"Hình tròn", u"Đường gấp khúc", u"Văn bản", u"Implant",
     u"Thêm implant", u"Danh sách implant", u"Tẩy", u"Xóa mục đã chọn", u"Xóa tất cả", u"Lưu", u"Cài đặt ...",
     u"Chiều dài", u"Góc", u"Hiệu chỉnh chiều dài"},
}};

// Position is the language index: 199 stands at index 2 and so takes the English words. The
// numbers follow no regular step, hence the table.
constexpr std::array<int, 12> kDrawMenus = {178, 196, 199, 202, 206, 209, 35034, 211, 35037, 213, 215, 35046};
// No number may appear in both tables or equal 179, 180 or 182, because ToolbarMenuItems returns
// the first match it finds and looks here before its switch.
constexpr std::array<int, 12> kMeasureMenus = {181, 195, 198, 201, 208, 210, 35035, 35036, 35038, 212, 214, 35045};

// The path depends on the command alone, so all languages share one set of icons; a new command
// needs an image with its number.
QString Icon(int command) { return QStringLiteral(":/tz/toolbar/menu_%1.png").arg(command); }

ToolbarMenuItem Item(int command, const char16_t* text)
{
    // The empty child list together with a nonzero command makes AddItems create an action.
    return {command, QString::fromUtf16(text), Icon(command), {}};
}

std::vector<ToolbarMenuItem> DrawItems(const MenuWords& w)
{
    // Command 0 with children marks a submenu. Its heading has no command of its own and borrows
    // the icon of its first entry.
    ToolbarMenuItem implant{0, QString::fromUtf16(w.implant), Icon(kCmdImplantAdd),
                            {Item(kCmdImplantAdd, w.implantAdd), Item(kCmdImplantList, w.implantList)}};
    // The two default-constructed items are separators: one sets the eraser and delete commands
    // apart, the other the save and settings commands.
    return {Item(kCmdFreehand, w.freehand), Item(kCmdArrow, w.arrow),         Item(kCmdRectangle, w.rectangle),
            Item(kCmdCircle, w.circle),     Item(kCmdPolygon, w.polygon),     Item(kCmdText, w.text),
            implant,                        ToolbarMenuItem{},                Item(kCmdEraser, w.eraser),
            Item(kCmdDeleteSelected, w.deleteSelected), Item(kCmdDeleteAll, w.deleteAll), ToolbarMenuItem{},
            Item(kCmdSaveAnnotated, w.save), Item(kCmdAnnotationSettings, w.settings)};
}

std::vector<ToolbarMenuItem> MeasureItems(const MenuWords& w)
{
    return {Item(kCmdLength, w.length), Item(kCmdAngle, w.angle), Item(kCmdCalibration, w.calibration)};
}

void AddItems(QMenu* menu, const std::vector<ToolbarMenuItem>& items, bool withIcons,
              const std::function<void(int)>& onCommand)
{
    for (const ToolbarMenuItem& item : items) {
        // Children are tested before the command because a submenu also has command 0 and would
        // otherwise turn into a separator.
        if (!item.children.empty()) {
            QMenu* sub = menu->addMenu(item.text);
            if (withIcons && !item.icon.isEmpty())
                sub->setIcon(QIcon(item.icon));
            // The submenu gets the same icon choice and callback, so its entries report their
            // commands just as top-level ones do.
            AddItems(sub, item.children, withIcons, onCommand);
        } else if (item.command == 0) {
            menu->addSeparator();
        } else {
            QAction* a = menu->addAction(item.text);
            a->setData(item.command);
            if (withIcons && !item.icon.isEmpty())
                a->setIcon(QIcon(item.icon));
            const int id = item.command;
            // The lambda keeps its own copies of the callback and the id, since it runs long after
            // the caller's reference and the loop variable are gone. With the menu as context
            // object, the connection ends when the menu is destroyed.
            QObject::connect(a, &QAction::triggered, menu, [onCommand, id] {
                // Calling an empty std::function would throw, so a menu built without a callback
                // simply does nothing on a click.
                if (onCommand)
                    onCommand(id);
            });
        }
    }
}

} // namespace

int ToolbarDrawMenuResource(int languageIndex)
{
    // The range is checked before the cast; -1 as size_t would index far past the table.
    return languageIndex >= 0 && languageIndex < 12 ? kDrawMenus[size_t(languageIndex)] : 0;
}

int ToolbarMeasureMenuResource(int languageIndex)
{
    return languageIndex >= 0 && languageIndex < 12 ? kMeasureMenus[size_t(languageIndex)] : 0;
}

// An index outside the language range also gets 180, unlike the two functions above, which return
// 0.
int ToolbarCameraMenuResource(int languageIndex) { return languageIndex == 0 ? 179 : 180; }

std::vector<ToolbarMenuItem> ToolbarMenuItems(int resourceId)
{
    // One pass covers both tables: 198 is met at i = 2 among the measuring menus and returns the
    // English measuring items.
    for (size_t i = 0; i < 12; ++i) {
        if (kDrawMenus[i] == resourceId)
            return DrawItems(kWords[i]);
        if (kMeasureMenus[i] == resourceId)
            return MeasureItems(kWords[i]);
    }
    switch (resourceId) {
    case 182: {
        // These captions are digits and an "x", so one resource serves all languages.
        const struct {
            int command;
            const char* text;
        } layouts[] = {{kCmdLayout1x1, "1 x 1"}, {kCmdLayout1x2, "1 x 2"}, {kCmdLayout2x1, "2 x 1"},
                       {kCmdLayout2x2, "2 x 2"}, {kCmdLayout3x3, "3 x 3"}, {kCmdLayout4x4, "4 x 4"},
                       {kCmdLayout5x3, "5 x 3"}};
        std::vector<ToolbarMenuItem> items;
        for (const auto& l : layouts)
            items.push_back({l.command, QString::fromLatin1(l.text), Icon(l.command), {}});
        return items;
    }
    case 179:
        // The icon paths are empty, so the camera menus show no icons even when withIcons is set.
        return {{kCmdIntraCamera, QStringLiteral("구강 카메라"), QString(), {}},
                {kCmdDigitalCamera, QStringLiteral("디지털 카메라"), QString(), {}}};
    case 180:
        return {{kCmdIntraCamera, QStringLiteral("Intra-oral Camera"), QString(), {}},
                {kCmdDigitalCamera, QStringLiteral("Digital Camera"), QString(), {}}};
    default:
        return {};
    }
}

QMenu* BuildToolbarMenu(int resourceId, bool withIcons, QWidget* parent, const std::function<void(int)>& onCommand)
{
    const std::vector<ToolbarMenuItem> items = ToolbarMenuItems(resourceId);
    // An unknown number, including the 0 returned for a language out of range, ends here, so
    // callers must check for null before showing the menu.
    if (items.empty())
        return nullptr;
    // A parent widget deletes the menu along with itself; with a null parent the caller has to
    // delete it.
    auto* menu = new QMenu(parent);
    // The name carries the resource number, for example "menu182", so the menu can be found by it.
    menu->setObjectName(QStringLiteral("menu%1").arg(resourceId));
    AddItems(menu, items, withIcons, onCommand);
    return menu;
}
