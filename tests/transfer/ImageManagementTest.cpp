// The image-management commands' checks in the real main view: who may use them and which patient selections each
// accepts, and what the move hands to its dialog and does afterwards.
#include "ImportE2ECommon.h"

#include "AppMessages.h"
#include "CImportImgDlg.h"
#include "ImageManagement.h"

#include <QTimer>
#include <optional>

namespace {
using namespace e2e;

// Records what the commands hand on; every hook is gone again with the guard.
struct Handed {
    int importDialogs = 0;
    int dicomPatients = 0;
    QStringList exports, moves;
    // The hooks installed here capture this object's address, so it has to stay where it was built
    // and alive for as long as a command may run.
    Handed()
    {
        auto& h = ImageManagementHooks();
        h.beforeImportDialog = [this](CImportImgDlg& dlg) {
            ++importDialogs;
            // The zero timer waits for the event loop, so the dialog is rejected once it is
            // running rather than before it starts. With the dialog as context, the call is
            // dropped if the dialog is destroyed first.
            QTimer::singleShot(0, &dlg, [d = &dlg] { d->reject(); });
        };
        h.runExportDialog = [this](CViriVedozaView*, const QString& id) { exports << id; };
        // The open dialog of DICOM files for a new patient, cancelled.
        SetImportFileChooser([this](QWidget*, const QString& filter) {
            if (filter.startsWith(QLatin1String("Dicom File (dcm)|*.dcm")))
                ++dicomPatients;
            // An empty list stands for a cancelled chooser, whichever filter was asked for; only
            // the DICOM filter is counted.
            return QStringList();
        });
        h.runMoveDialog = [this](CViriVedozaView*, const QString& id) { moves << id; };
    }
    ~Handed()
    {
        // Puts back default hooks, not the previous ones, so two of these guards must not overlap.
        // A hook that a test replaced later is cleared too.
        ImageManagementHooks() = IMAGE_MANAGEMENT_HOOKS();
        SetImportFileChooser(nullptr);
    }
};

// Two section and index pairs for GetMultiString: the message text first, then its caption.
struct Box {
    int section, index, captionSection, captionIndex;
};

}  // namespace

TEST(ImageManagement, EachCommandChecksAuthorityAndTheSelectedPatients)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = OpenWithSecondPatient(e);
    ASSERT_NE(form, nullptr);
    CListCtrlPat* list = form->PatientList();
    const int rowP1 = list->FindRow("P1"), rowP2 = list->FindRow("P2");
    ASSERT_GE(rowP1, 0);
    ASSERT_GE(rowP2, 0);

    const Box refused{20, 25, 20, 24}, oneOnly{19, 50, 19, 51};
    struct Case {
        const char* name;
        int authority;
        std::vector<int> rows;
        int command;
        // Left empty, it means that no message box may appear at all.
        std::optional<Box> box;
        int dialogs;       // import dialogs opened
        int dicomPatient;  // no-patient imports handed to the DICOM path
        QStringList exports, moves;
    } cases[] = {
        {"import, authority N", 0, {rowP1}, ID_IMAGE_IMPORT, refused, 0, 0, {}, {}},
        {"export, authority N", 0, {rowP1}, ID_IMAGE_EXPORT, refused, 0, 0, {}, {}},
        {"move, authority N", 0, {rowP1}, ID_IMAGE_MOVE, refused, 0, 0, {}, {}},
        {"import, two patients", 1, {rowP1, rowP2}, ID_IMAGE_IMPORT, oneOnly, 0, 0, {}, {}},
        {"import, none: patient from DICOM files", 1, {}, ID_IMAGE_IMPORT, {}, 0, 1, {}, {}},
        {"import, one", 1, {rowP2}, ID_IMAGE_IMPORT, {}, 1, 0, {}, {}},
        {"import, one, viewing only", 2, {rowP2}, ID_IMAGE_IMPORT, {}, 1, 0, {}, {}},
        {"export, two", 1, {rowP1, rowP2}, ID_IMAGE_EXPORT, oneOnly, 0, 0, {}, {}},
        {"export, none", 1, {}, ID_IMAGE_EXPORT, oneOnly, 0, 0, {}, {}},
        {"export, one", 1, {rowP2}, ID_IMAGE_EXPORT, {}, 0, 0, {"P2"}, {}},
        {"move, none: empty left chart number", 1, {}, ID_IMAGE_MOVE, {}, 0, 0, {}, {""}},
        {"move, two: the upper one", 1, {rowP2, rowP1}, ID_IMAGE_MOVE, {}, 0, 0, {}, {list->topLevelItem(0)->text(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so counts and lists start empty and nothing carries over from
        // the case before.
        Handed handed;
        RecordBoxes boxes;
        e.view->m_Cfg.m_nAuthority = c.authority;
        // A leftover path is planted before each command, so the check after an import can tell
        // clearing from a list that was empty anyway.
        e.view->m_arrPendingDicomFiles = QStringList{"/left/over.dcm"};
        list->clearSelection();
        // Selection order differs from list order on purpose: the two-patient move selects P2's
        // row first, yet expects the patient at row 0.
        for (int r : c.rows)
            list->topLevelItem(r)->setSelected(true);
        e.view->OnCommand(c.command);
        if (c.box) {
            // Stops the whole test, not just this case, because the next lines index the first
            // call.
            ASSERT_EQ(boxes.calls().size(), 1u);
            EXPECT_EQ(boxes.calls()[0].text, GetMultiString(c.box->section, c.box->index));
            EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(c.box->captionSection, c.box->captionIndex));
        } else {
            EXPECT_TRUE(boxes.calls().empty());
        }
        EXPECT_EQ(handed.importDialogs, c.dialogs);
        EXPECT_EQ(handed.dicomPatients, c.dicomPatient);
        // Compared in every case, so a refused command must also have handed nothing on.
        EXPECT_EQ(handed.exports, c.exports);
        EXPECT_EQ(handed.moves, c.moves);
        if (c.command == ID_IMAGE_IMPORT) {
            EXPECT_TRUE(e.view->m_arrPendingDicomFiles.isEmpty()) << "every import starts with no pending files";
        }
    }
}

TEST(ImageManagement, AfterTheMoveTheListedPatientsShowTheirStoredMatchStates)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = OpenWithSecondPatient(e);
    ASSERT_NE(form, nullptr);
    CListCtrlPat* list = form->PatientList();
    list->SelectOnlyRow(list->FindRow("P1"));

    Handed handed;
    // The dialog moved every image of P1 to P2: the rows say so, the panel does not yet.
    ImageManagementHooks().runMoveDialog = [&](CViriVedozaView*, const QString& id) {
        handed.moves << id;
        e.bdb.Exec("update image set PATIENT_ID='P2'");
        e.bdb.Exec("update patient set PATIENT_MATCH='N' where PATIENT_ID='P1'");
        e.bdb.Exec("update patient set PATIENT_MATCH='Y' where PATIENT_ID='P2'");
    };
    e.view->OnCommand(ID_IMAGE_MOVE);
    // The rows are read only after this succeeds, and each is looked up again by chart number
    // instead of reusing an earlier index.
    ASSERT_TRUE(Settled(e, form));
    EXPECT_EQ(handed.moves, QStringList{"P1"});
    EXPECT_FALSE(list->RowShowsMatch(list->FindRow("P1")));
    EXPECT_TRUE(list->RowShowsMatch(list->FindRow("P2")));
    EXPECT_EQ(list->topLevelItem(list->FindRow("P2"))->text(6), "CURRENT");
}
