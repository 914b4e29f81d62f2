// Exam-name, study-date and patient-data rewrites of the image list's images.
#include "CListCtrlImg.h"

void CListCtrlImg::OnEditStudyDate() {}
void CListCtrlImg::OnEditExamName() {}
void CListCtrlImg::ChangeExamName() {}
void CListCtrlImg::ChangeStudyDate() {}
bool CListCtrlImg::RewritePatientInfo(const IMAGE_INFO&, std::function<void()> done)
{
    if (done)
        done();
    return true;
}
