/*
 * Holds what jobs share, namely the log path, screen, capture channel and hand-outs guarded by
 * m_lock, and reports which busy flag blocks a new job. CJobSession gives one job a fixed copy of
 * the configuration and its own database connection, opened on first use. Getters copy under the
 * lock and release it before the value is used; m_lock is not recursive, so code holding it must
 * not call them.
 */
#include "Session.h"

#include "CDBConnection.h"
#include "LogFile.h"

CSession::CSession(const CDBConnection* mainDb) : m_pMainDb(mainDb) {}

void CSession::SetLogPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_strLogPath = path;
}

QString CSession::LogFilePath() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strLogPath;
}

void CSession::WriteLog(const QString& text, int level) const
{
    // Working on a copy keeps formatting and file writing outside m_lock. An empty path turns
    // logging off.
    const QString path = LogFilePath();
    if (path.isEmpty())
        return;
    const QString line = FormatViewLogLine(text, level);
    if (!line.isEmpty())
        AppendLogLine(path, line, true);
}

void CSession::SetScreen(std::shared_ptr<ISessionScreen> screen)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_screen = std::move(screen);
}

void CSession::SetChannel(ICaptureChannel* channel)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pChannel = channel;
}

void CSession::SetHandOuts(std::shared_ptr<ICaptureHandOuts> handOuts)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_handOuts = std::move(handOuts);
}

std::shared_ptr<ICaptureHandOuts> CSession::HandOuts() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_handOuts;
}

std::shared_ptr<ISessionScreen> CSession::Screen() const
{
    static const std::shared_ptr<ISessionScreen> none = std::make_shared<CQuietScreen>();
    std::lock_guard<std::mutex> lock(m_lock);
    // The caller gets its own share, so a screen replaced by SetScreen lives on until the caller
    // is done. The quiet screen stands in when none is set, so callers need no null check.
    return m_screen ? m_screen : none;
}

bool CSession::SendIPCMessage(const QString& text) const
{
    // Not held across the send: it may wait for the GUI thread. The view clears the link only after its jobs end.
    ICaptureChannel* channel = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        channel = m_pChannel;
    }
    return channel && channel->SendIPCMessage(text);
}

std::pair<int, int> CSession::BusyRefusalText() const
{
    // The order sets the priority: with CT import and image import both busy the result is {20,
    // 5}. {-1, -1} means no flag is set.
    if (m_bCTImportBusy)
        return {20, 5};
    if (m_bCTReconBusy || m_bPanoReconBusy)
        return {20, 6};
    if (m_bImageImportBusy)
        return {20, 7};
    return {-1, -1};
}

// The configuration is read through m_session because the parameter has already been moved from;
// this needs m_session declared ahead of m_cfg.
CJobSession::CJobSession(std::shared_ptr<CSession> session)
    : m_session(std::move(session))
    , m_cfg(std::make_shared<const CONFIG_INFO>(m_session->m_Cfg))
{
}

CJobSession::CJobSession(std::shared_ptr<CSession> session, const CONFIG_INFO& cfg)
    : m_session(std::move(session))
    , m_cfg(std::make_shared<const CONFIG_INFO>(cfg))
{
}

// Defined here, where CDBConnection is a complete type, as deleting the owned connection requires.
CJobSession::~CJobSession() = default;
CJobSession::CJobSession(CJobSession&&) noexcept = default;

CDBConnection& CJobSession::Db() const
{
    // Creation takes no lock, so the first call must not run on two threads at once. Without a
    // main connection the new one is of kind DB_KIND_MYSQL and ConnectLike is not called.
    if (!m_db) {
        const CDBConnection* main = m_session->MainDb();
        m_db = std::make_unique<CDBConnection>(main ? main->GetKind() : DB_KIND_MYSQL);
        if (main)
            m_db->ConnectLike(*main);
    }
    return *m_db;
}
