// A name pasted into the registration form with control characters in it (copied from a terminal or another
// program): the order is stored with the name without them.
#include "RegistrationTestCommon.h"

#include <QApplication>
#include <QClipboard>

TEST(RegistrationControlChars, APastedNameIsStoredWithoutThem)
{
    FormOnDb f;
    ASSERT_TRUE(f.bdb.ready);
    TypedPatient typed;
    typed.name.clear();
    f.Type(typed);
    f.form->show();
    QApplication::clipboard()->setText(QStringLiteral("\x1b[1mHong\x07Gil\x01"));
    f.form->m_editName->setFocus();
    QTest::keyClick(f.form->m_editName, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(f.form->m_editName->text(), QStringLiteral("\x1b[1mHong\x07Gil\x01"));  // the box keeps what was pasted
    QTest::mouseClick(f.form->m_btnRegister, Qt::LeftButton);

    EXPECT_TRUE(f.boxes.calls().empty());
    PATIENT_TABLE o = f.OrderNow();
    ASSERT_FALSE(o.PATIENT_APPLYNO.isEmpty());
    EXPECT_EQ(o.PATIENT_NAME, QStringLiteral("[1mHongGil"));
}
