// The statement-retry suite of the database layer (tests/app_db/StatementRetryTest.cpp) compiled a second time so
// that the statements go through the ODBC back end. The stalled-server suite stays out: the driver here has no
// client-side read time-out, so a stalled server holds the statement instead of losing its answer.
#include "OdbcTestEnv.h"

#define TZ_RETRY_TEST_KIND odbctest::UseOdbcBackEnd()
#define TZ_RETRY_TEST_WITHOUT_STALL 1
#define StatementKind DISABLED_StatementKindOverOdbc
#define StatementRetry StatementRetryOverOdbc
#define StatementRetryRestart StatementRetryRestartOverOdbc
// The suite's fixture sits in an unnamed namespace of a source file included here on purpose.
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#include "app_db/StatementRetryTest.cpp"
