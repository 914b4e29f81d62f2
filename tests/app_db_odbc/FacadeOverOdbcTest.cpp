// The facade suite of the database layer (tests/app_db/FacadeTest.cpp), compiled a second time so that every
// connection it makes goes through the ODBC back end. Its suites are renamed so both runs stay apart; the
// suite about choosing the back end by setting is specific to the native build and stays disabled here.
#include "OdbcTestEnv.h"

#include "CDBConnection.h"
#include "CDBQuery.h"
#include "common/TestDb.h"

#include <gtest/gtest.h>

#define DB_KIND_MYSQL odbctest::UseOdbcBackEnd()
#define TZ_FACADE_OVER_ODBC 1
#define Facade FacadeOverOdbc
#define FacadeOffline FacadeOfflineOverOdbc
#define FacadeKind DISABLED_FacadeKindOverOdbc
// The suite's fixtures sit in an unnamed namespace of a source file included here on purpose.
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#include "app_db/FacadeTest.cpp"
#undef FacadeKind
#undef FacadeOffline
#undef Facade
#undef DB_KIND_MYSQL
#undef TZ_FACADE_OVER_ODBC
