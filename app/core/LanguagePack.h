#pragma once
// Interface texts by (section, index), one pack per language, loaded from the program's resources.
#include <QHash>
#include <QString>

#include <mutex>

namespace tz {

class LanguagePack {
public:
    static LanguagePack& Instance();

    // Loads the pack of the language index (English is always loaded as the fallback). Unknown index: English only.
    void Select(int languageIndex);
    int Selected() const;
    QString Text(int section, int index) const;

    // Parses one pack file's text into (section << 32 | index) -> text. Used by tests.
    static QHash<quint64, QString> Parse(const QString& content);
    // Resource path of a language's pack file (":/tz/lang/USA.lng").
    static QString ResourcePath(const QString& languageName);

private:
    LanguagePack();
    static QHash<quint64, QString> LoadFile(const QString& languageName);

    mutable std::mutex m_mutex;
    int m_selected = -1;
    QHash<quint64, QString> m_english;
    QHash<quint64, QString> m_texts;
};

} // namespace tz
