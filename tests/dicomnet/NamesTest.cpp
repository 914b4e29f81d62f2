// (placeholder until the suites land)
#include <gtest/gtest.h>
