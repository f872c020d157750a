// GDI+ for the whole test program.
#include <gtest/gtest.h>

#include "skin/gdiplus_draw.h"

namespace {

// Registered as a global environment, so GDI+ is started once before any test of the program and
// stopped after the last one.
class GdiPlusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(qn::StartGdiPlus()); }
    void TearDown() override { qn::StopGdiPlus(); }
};
::testing::Environment* const g_gdiplus = ::testing::AddGlobalTestEnvironment(new GdiPlusEnvironment);

}  // namespace
