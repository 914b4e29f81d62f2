/*
 * Turns a library name into a canonical path, tests that path against the program folder and opens
 * it with dlopen, holding one handle until Unload, the next Load or destruction. Load drops the
 * current module first and then lets ResolveInProgramFolder decide, so a refused name never
 * reaches dlopen. GetFunction looks symbols up in the held handle, so the pointers it returns must
 * not be used once that handle is closed.
 */
#include "ExternalLibrary.h"

#include "Paths.h"

#include <QFileInfo>
#include <QString>

#include <dlfcn.h>
#include <link.h>

ExternalLibrary::ExternalLibrary(bool released) : m_bReleased(released) {}

ExternalLibrary::~ExternalLibrary()
{
    if (m_hModule) {
        dlclose(m_hModule);
        m_hModule = nullptr;
    }
}

bool ExternalLibrary::LoadDefault()
{
    return false;
}

std::string ExternalLibrary::ResolveInProgramFolder(const std::string& name, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return std::string();
    };
    QString n = QString::fromUtf8(name.data(), qsizetype(name.size())).trimmed();
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (n.isEmpty())
        return fail("empty library name");
    if (n.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        n = n.left(n.size() - 4) + QStringLiteral(".so");

    // Folder and file are both made canonical, with symlinks and ".." resolved, because the test
    // below compares plain text.
    const QString folder = QFileInfo(tz::ProgramFolder()).canonicalFilePath();
    if (folder.isEmpty())
        return fail("the program folder does not exist");
    // Relative names (".\x" and "./x" included) hang below the program folder, whatever the current directory.
    const QString candidate = QFileInfo(n).isAbsolute() ? n : tz::ProgramFolder() + QLatin1Char('/') + n;
    const QString real = QFileInfo(candidate).canonicalFilePath();
    if (real.isEmpty())
        return fail("no such library: " + candidate.toStdString());
    // The closing slash keeps siblings out: with the folder /opt/app, /opt/app2/x.so does not
    // start with "/opt/app/". The root folder already ends in one.
    const QString prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    if (!real.startsWith(prefix))
        return fail("refused: " + real.toStdString() + " is outside the program folder " + folder.toStdString());
    if (!QFileInfo(real).isFile())
        return fail("not a file: " + real.toStdString());
    return real.toStdString();
}

bool ExternalLibrary::Load(const std::string& name)
{
    Unload();
    m_strLastError.clear();
    const std::string path = ResolveInProgramFolder(name, &m_strLastError);
    if (path.empty())
        return false;
    // The canonical path has a "/", so dlopen takes it as it stands and never searches.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror forgets its message once read, so it is called once and the result kept.
        const char* e = dlerror();
        m_strLastError = e ? e : "dlopen failed";
        return false;
    }
    m_hModule = module;
    m_strName = name;
    m_strModulePath = GetModulePath(module, path);
    return true;
}

bool ExternalLibrary::Unload()
{
    if (!m_hModule)
        return false;
    const bool ok = dlclose(m_hModule) == 0;
    m_hModule = nullptr;
    m_strName.clear();
    m_strModulePath.clear();
    m_bReleased = true;
    return ok;
}

void* ExternalLibrary::GetFunction(const char* name) const
{
    // On Linux a null handle is RTLD_DEFAULT to dlsym, which would search the whole process
    // instead of failing.
    if (!m_hModule || !name)
        return nullptr;
    return dlsym(m_hModule, name);
}

std::string ExternalLibrary::GetModulePath(void* handle, const std::string& fallback)
{
    if (!handle)
        return fallback;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return fallback;
    return map->l_name;
}
