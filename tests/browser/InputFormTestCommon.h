#pragma once
// The registration form in a program folder of its own: the interface language, the birth-date order and the exam
// titles written to its INI before the form is made, the language pack and the application's language id chosen,
// a fixed clock, and message boxes recorded.
#include "common/AsSoonAs.h"
#include "app_ui/UiTestCommon.h"

#include "AppInstance.h"
#include "CPatInputForm.h"
#include "UiClock.h"

#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

struct InputFormSettings {
    std::optional<QString> language = QStringLiteral("KOREA");  // none: the key is missing
    std::optional<int> studyDateType;                           // none: the key is missing
    int appLangId = 0x12;
    QStringList examTitles;

    InputFormSettings& Language(std::optional<QString> v) { language = std::move(v); return *this; }
    InputFormSettings& DateType(int v) { studyDateType = v; return *this; }
    InputFormSettings& AppLang(int v) { appLangId = v; return *this; }
    InputFormSettings& Exams(QStringList v) { examTitles = std::move(v); return *this; }
};

// The form's window: a dialog (so a default button and Esc would act) that records the keys reaching it.
class InputFormHost : public QDialog {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        keys.push_back(e->key());
        QDialog::keyPressEvent(e);
    }
};

class InputFormFixture {
public:
    explicit InputFormFixture(const InputFormSettings& s = {}) : m_oldLangId(GetAppLangId())
    {
        SetUiClock([] { return QDateTime(QDate(2024, 6, 15), QTime(9, 30)); });
        if (s.language)
            home.Set(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey), *s.language);
        if (s.studyDateType)
            home.Set(QStringLiteral("PATIENT_INFO"), QStringLiteral("StudyDateType"), QString::number(*s.studyDateType));
        if (!s.examTitles.isEmpty()) {
            home.Set(QStringLiteral("LOCAL"), QStringLiteral("EXAM_COUNT"), QString::number(s.examTitles.size()));
            for (int i = 0; i < s.examTitles.size(); ++i)
                home.Set(QStringLiteral("LOCAL"), QStringLiteral("EXAM_TITLE%1").arg(i), s.examTitles[i]);
        }
        InitLangKind(GetLanguageIndexFor(s.language.value_or(QStringLiteral("USA"))));
        SetAppLangId(s.appLangId);
        form = std::make_unique<CPatInputForm>();
    }
    ~InputFormFixture()
    {
        host.reset();
        form.reset();
        SetUiClock({});
        SetAppLangId(m_oldLangId);
        InitLangKind(2);
    }
    InputFormFixture(const InputFormFixture&) = delete;
    InputFormFixture& operator=(const InputFormFixture&) = delete;

    // Puts the form into an active dialog, tall enough that nothing scrolls; the form then belongs to the dialog.
    void ShowInHost()
    {
        host = std::make_unique<InputFormHost>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        CPatInputForm* f = form.release();
        f->setParent(host.get());
        layout->addWidget(f);
        m_inHost = f;
        host->resize(f->width(), 560);
        host->show();
        host->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
        QCoreApplication::processEvents();
        // The first box took the focus on showing; its focus timer is over.
        SettleFocus();
    }
    CPatInputForm* Form() const { return m_inHost ? m_inHost : form.get(); }

    QWidget* W(int id) const { return Form()->Control(id); }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(W(id)); }
    QComboBox* Combo(int id) const { return qobject_cast<QComboBox*>(W(id)); }
    QLabel* Label(int id) const { return qobject_cast<QLabel*>(W(id)); }
    static QWidget* Focused() { return QApplication::focusWidget(); }
    // Lets the focus timers of the last focus changes run out.
    static void SettleFocus() { testwait::RunTimersDueWithin(90); }
    // Where the test's pictures go (beside the test executable).
    static QString ShotPath(const QString& name)
    {
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + QStringLiteral(".png");
    }

    TempHome home;
    RecordBoxes boxes;
    std::unique_ptr<CPatInputForm> form;
    std::unique_ptr<InputFormHost> host;

private:
    int m_oldLangId;
    CPatInputForm* m_inHost = nullptr;
};
