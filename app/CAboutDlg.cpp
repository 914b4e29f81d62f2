/*
 * Shows the product, the version and the automatic-update choice in a fixed-size box. The
 * constructor makes all the controls at the places of the full layout, and OnInitDialog then
 * either fills them in or hides some and packs the rest into a shorter box. It has to run once,
 * after construction and before the dialog is shown, because the version label has no text until
 * then. The update choice lives in the main INI file: it is read when the box is filled and
 * written back as soon as a radio button is clicked.
 */
#include "CAboutDlg.h"

#include "AppConfig.h"
#include "SysUtil.h"

#include "IniFile.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

static QString IdName(int id)
{
    return QString::number(id);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("Tesk-Zirure"));
    setFixedSize(420, 260);
    m_icon = new QLabel(this);
    m_icon->setObjectName(IdName(-1));
    m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    m_icon->setGeometry(50, 20, 32, 32);
    m_product = new QLabel(QStringLiteral("Tesk-Zirure"), this);
    m_product->setObjectName(IdName(1271));
    m_product->setGeometry(100, 20, 210, 20);
    m_version = new QLabel(this);
    m_version->setObjectName(IdName(1272));
    m_version->setGeometry(100, 45, 300, 20);
    m_updateCaption = new QLabel(QStringLiteral("Automatic update settings"), this);
    m_updateCaption->setObjectName(IdName(1273));
    m_updateCaption->setGeometry(100, 80, 300, 20);
    m_radioOn = new QRadioButton(QStringLiteral("ON"), this);
    m_radioOn->setObjectName(IdName(1461));
    m_radioOn->setGeometry(100, 105, 80, 20);
    m_radioOff = new QRadioButton(QStringLiteral("OFF"), this);
    m_radioOff->setObjectName(IdName(1416));
    m_radioOff->setGeometry(190, 105, 80, 20);
    m_update = new QPushButton(QStringLiteral("Update"), this);
    m_update->setObjectName(IdName(1484));
    m_update->setGeometry(290, 102, 90, 26);
    m_notice = new QLabel(QStringLiteral("Copyright (C) Tesk-Zirure. All rights reserved."), this);
    m_notice->setObjectName(IdName(1485));
    m_notice->setGeometry(20, 200, 380, 20);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(IdName(1));
    m_ok->setGeometry(320, 15, 80, 26);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // clicked comes from a user's click and not from setChecked, so filling the box in
    // OnInitDialog writes nothing to the INI file.
    connect(m_radioOn, &QRadioButton::clicked, this, &CAboutDlg::OnAutoUpdateOn);
    connect(m_radioOff, &QRadioButton::clicked, this, &CAboutDlg::OnAutoUpdateOff);
}

bool CAboutDlg::OnInitDialog()
{
    // Missing parts count as 0, since value() gives an empty string past the end of the list:
    // "1.22" becomes 1, 22, 0, 0 and gets the full layout.
    const QStringList parts = ProgramVersionText().split(QLatin1Char('.'));
    return OnInitDialog(parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toInt(), parts.value(3).toInt());
}

bool CAboutDlg::OnInitDialog(int major, int minor, int build, int revision)
{
    const QString ini = GetMainIniPath();
    // The INI version is shown by the short layout alone; the full layout shows the four numbers
    // passed in.
    m_strVersion = GetPrivateProfileString(QStringLiteral("SETTING"), QStringLiteral("Version"), QStringLiteral("1.16.0.1"), ini).left(255);
    m_bFullLayout = minor >= 22;
    if (m_bFullLayout) {
        m_version->setText(QStringLiteral("Version %1.%2.%3.%4").arg(major).arg(minor).arg(build).arg(revision));
        m_update->hide();
        // A missing key reads as 0 and selects OFF; a value other than 0 selects ON.
        const bool on = GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("AutoUpdate"), 0, ini) != 0;
        m_radioOn->setChecked(on);
        m_radioOff->setChecked(!on);
        return true;
    }
    // In the short layout the product label carries the version as well, so the version label goes
    // along with the update controls.
    for (QWidget* w : {static_cast<QWidget*>(m_version), static_cast<QWidget*>(m_update), static_cast<QWidget*>(m_updateCaption),
                       static_cast<QWidget*>(m_radioOn), static_cast<QWidget*>(m_radioOff)})
        w->hide();
    const QString lang = GetPrivateProfileString(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey), QStringLiteral("KOREA"), ini);
    const int zulmora = GetPrivateProfileInt(QStringLiteral("DISPLAY"), QStringLiteral("ZulmoraInfo"), 0, ini);
    QString product;
    // Both conditions must hold. CHINA with ZulmoraInfo 0 falls through to the last branch and
    // gets the general name and title.
    if (lang == QLatin1String("CHINA") && zulmora != 0) {
        product = QStringLiteral("Zul-Zirure, Version ") + m_strVersion;
        setWindowTitle(QStringLiteral("Zul-Zirure 信息"));
        m_ok->setText(QStringLiteral("确认"));
    } else if (lang == QLatin1String("KOREA") && zulmora != 0) {
        product = QStringLiteral("Tesk-Zirure, Version ") + m_strVersion;
        setWindowTitle(GetMultiString(14, 7));
    } else {
        product = QStringLiteral("Tesk-Zirure, Version ") + m_strVersion;
        setWindowTitle(GetMultiString(14, 7));
        m_ok->setText(QStringLiteral("OK"));
    }
    m_product->setText(product);
    // These shifts are relative to the constructor's places, so a second call on the same dialog
    // would move everything again. The icon goes from x 50 to 20, the product from (100, 20) to
    // (70, 30), the notice from y 200 to 80, and the height from 260 to 160.
    m_icon->move(m_icon->x() - 30, m_icon->y());
    m_product->move(m_product->x() - 30, m_product->y() + 10);
    m_notice->move(m_notice->x(), m_notice->y() - 120);
    setFixedSize(width(), height() - 100);
    return true;
}

void CAboutDlg::OnAutoUpdateOn()
{
    // Stored at once, without waiting for OK, so the choice stays however the box is closed.
    WritePrivateProfileString(QStringLiteral("SETTING"), QStringLiteral("AutoUpdate"), QStringLiteral("1"), GetMainIniPath());
}

void CAboutDlg::OnAutoUpdateOff()
{
    WritePrivateProfileString(QStringLiteral("SETTING"), QStringLiteral("AutoUpdate"), QStringLiteral("0"), GetMainIniPath());
}
