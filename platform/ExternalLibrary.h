#pragma once
// One library loaded at run time by name (dlopen). Only files inside the program folder are ever loaded: a
// relative name is taken below the program folder, never from the current directory or the loader's search path,
// and a path that leads out of the program folder (absolute, "..", a symlink) is refused. A Windows ".dll" name
// loads the ".so" of the same base name.
#include <string>

class ExternalLibrary {
public:
    explicit ExternalLibrary(bool released = false);
    ExternalLibrary(const ExternalLibrary&) = delete;
    ExternalLibrary& operator=(const ExternalLibrary&) = delete;
    virtual ~ExternalLibrary(); // unloads

    virtual bool LoadDefault(); // none here: false
    // Unloads, then loads name (see above). False leaves the object empty; LastError() tells why.
    virtual bool Load(const std::string& name);
    // False when nothing was loaded.
    virtual bool Unload();

    // The exported symbol, null without a module or when it is missing.
    void* GetFunction(const char* name) const;
    // The file the loader mapped for handle, or fallback when it cannot tell.
    static std::string GetModulePath(void* handle, const std::string& fallback);

    // The absolute, symlink-free file that Load(name) would open, or empty (with *error) when name is refused.
    static std::string ResolveInProgramFolder(const std::string& name, std::string* error = nullptr);

    bool IsLoaded() const { return m_hModule != nullptr; }
    const std::string& Name() const { return m_strName; }
    const std::string& ModulePath() const { return m_strModulePath; }
    bool Released() const { return m_bReleased; }
    const std::string& LastError() const { return m_strLastError; }

protected:
    void* m_hModule = nullptr;
    std::string m_strName;       // as given to Load
    std::string m_strModulePath; // the file actually mapped
    bool m_bReleased = false;    // set once a loaded library has been released
    std::string m_strLastError;
};
