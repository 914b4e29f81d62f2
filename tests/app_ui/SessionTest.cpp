// The session a job takes instead of the main view: a connection of the job's own to the view's database with the
// view's account, and the configuration as it was when the job was made.
#include "UiTestCommon.h"

#include "CDBQuery.h"
#include "CViriVedozaView.h"
#include "Session.h"

#include "common/WaitUntil.h"

#include <memory>

namespace {

QString One(CDBConnection& db, const QString& sql, const QStringList& params = {})
{
    CDBQuery q(db);
    return q.Open(sql, params) && q.MoveNext() ? q.GetFieldValue(0) : QStringLiteral("<none: %1>").arg(q.GetErrorMessage());
}

class JobSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        view = std::make_unique<CViriVedozaView>();
    }
    TestDb tdb;
    std::unique_ptr<CViriVedozaView> view;
};

TEST_F(JobSessionTest, OpensItsOwnConnectionToTheViewsDatabaseAndClosesItWithTheJob)
{
    ASSERT_TRUE(tdb.Connect(view->m_db));
    view->m_db.SetRetryCount(0);
    ASSERT_TRUE(view->m_db.Execute("CREATE TABLE seen (v varchar(20))"));
    ASSERT_TRUE(view->m_db.Execute("INSERT INTO seen VALUES (?)", {"from the view"}));
    const QString viewId = One(view->m_db, "SELECT CONNECTION_ID()");

    QString jobId;
    {
        const CJobSession js(view->SessionPtr());
        CDBConnection& db = js.Db();
        ASSERT_TRUE(db.IsConnected()) << db.GetDBErrorText().toStdString();
        jobId = One(db, "SELECT CONNECTION_ID()");
        EXPECT_NE(jobId, viewId);
        EXPECT_EQ(One(db, "SELECT DATABASE()"), tdb.database);
        EXPECT_EQ(One(db, "SELECT CURRENT_USER()"), One(view->m_db, "SELECT CURRENT_USER()"));
        EXPECT_EQ(One(db, "SELECT v FROM seen"), "from the view");
        EXPECT_EQ(db.GetRetryCount(), 0);
        // The same connection for every statement of the job.
        EXPECT_EQ(&js.Db(), &db);
        EXPECT_EQ(One(js.Db(), "SELECT CONNECTION_ID()"), jobId);
    }
    // Gone from the server once the job's session is.
    EXPECT_TRUE(testwait::WaitUntil([&] {
        return One(view->m_db, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {jobId}) == "0";
    })) << jobId.toStdString();
}

TEST_F(JobSessionTest, AViewWithoutAConnectionGivesAJobConnectionThatFailsWithItsError)
{
    const CJobSession js(view->SessionPtr());
    EXPECT_FALSE(js.Db().IsConnected());
    EXPECT_FALSE(js.Db().Execute("SELECT 1"));
    EXPECT_FALSE(js.Db().GetDBErrorText().isEmpty());
}

TEST_F(JobSessionTest, KeepsTheConfigurationAsItWasWhenTheJobWasMade)
{
    view->m_Cfg.m_strImagePath = "/store/before";
    view->m_Cfg.m_bSendDicom = 0;
    const CJobSession before(view->SessionPtr());
    view->m_Cfg.m_strImagePath = "/store/after";
    view->m_Cfg.m_bSendDicom = 1;
    const CJobSession after(view->SessionPtr());
    EXPECT_EQ(before.Cfg().m_strImagePath, "/store/before");
    EXPECT_EQ(before.Cfg().m_bSendDicom, 0);
    EXPECT_EQ(after.Cfg().m_strImagePath, "/store/after");
    EXPECT_EQ(after.Cfg().m_bSendDicom, 1);
    // The view's record is the session's.
    EXPECT_EQ(&view->m_Cfg, &view->Session().m_Cfg);
}

} // namespace
