// The 3D jobs: which job serves which kind, the own viewer's wait.
#include "External3DTestCommon.h"

#include "Viewer3DJobs.h"

#include <gtest/gtest.h>

TEST(Viewer3DJobs, JobOfKindFollowsTheKindTable)
{
    struct Case {
        int kind, variant;
        Job3DWork work;
    };
    const Case cases[] = {
        {0, 0, Job3DWork::OnDemandPlain}, {0, 1, Job3DWork::OnDemandImport}, {1, 0, Job3DWork::OnDemandPlain},
        {1, 1, Job3DWork::OnDemandImport}, {2, 0, Job3DWork::Xelis},         {2, 1, Job3DWork::Xelis},
        {3, 0, Job3DWork::Vura},           {4, 1, Job3DWork::R2Gate},        {5, 0, Job3DWork::None},
        {6, 0, Job3DWork::InVivo},         {7, 0, Job3DWork::None},          {8, 0, Job3DWork::Tesk3DOutput},
        {8, 1, Job3DWork::Tesk3DImport},   {9, 0, Job3DWork::Face},          {10, 0, Job3DWork::None},
        {-1, 0, Job3DWork::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobOfKind(c.kind, c.variant), c.work) << c.kind << "/" << c.variant;
}

TEST(Viewer3DJobs, Tesk3DWaitEndsOnTheOpenedFlagOrAfterSixSweeps)
{
    struct Case {
        int openAfterReads;  // the flag reads set from this read on (-1 never)
        int reads, sweeps;
    };
    // 20 steps of 5 make one sweep; the loop ends after the read that saw the flag, or when a seventh sweep would start.
    const Case cases[] = {{1, 1, 0}, {20, 20, 1}, {25, 25, 1}, {-1, 120, 6}};
    for (const Case& c : cases) {
        int reads = 0, slept = 0, lastPos = -1, maxPos = 0;
        TESK3D_WAIT_IO io;
        io.setProgressPos = [&](int p) {
            lastPos = p;
            maxPos = std::max(maxPos, p);
        };
        io.opened = [&] { return c.openAfterReads > 0 && ++reads >= c.openAfterReads; };
        if (c.openAfterReads < 0)
            io.opened = [&] {
                ++reads;
                return false;
            };
        io.sleep = [&](int ms) { slept += ms; };
        EXPECT_EQ(RunTesk3DWait(io), c.sweeps) << c.openAfterReads;
        EXPECT_EQ(reads, c.reads) << c.openAfterReads;
        EXPECT_EQ(slept, 200 * c.reads) << c.openAfterReads;
        EXPECT_EQ(maxPos, std::min(100, 5 * c.reads)) << c.openAfterReads;
        EXPECT_GT(lastPos, 0);
    }
}
