// The data-access suites of tests/app_db compiled again so that the functions run over the ODBC back end (the
// SQL Server kind) against the test server: bound values, NULLs, the LIKE escapes and the delete copies must hold
// there too. The audit suite stays out: its log table is named in SQL Server's three-part form.
#include "OdbcTestEnv.h"

#define TZ_DATA_TEST_KIND odbctest::UseOdbcBackEnd()
#define StaffData StaffDataOverOdbc
#define SettingData SettingDataOverOdbc
#define PatientData PatientDataOverOdbc
#define ImageData ImageDataOverOdbc
#define RegistrationData RegistrationDataOverOdbc
#define Transaction TransactionOverOdbc
// The suites' fixtures sit in unnamed namespaces of source files included here on purpose.
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#include "app_db/StaffDataTest.cpp"
#include "app_db/SettingDataTest.cpp"
#include "app_db/PatientDataTest.cpp"
#include "app_db/ImageDataTest.cpp"
#include "app_db/RegistrationDataTest.cpp"
#include "app_db/TransactionTest.cpp"
