#pragma once

// The two editions built from these sources. The standalone program and the single-output
// plug-ins play through one stereo "Master Output"; the multi-output plug-ins give each of
// the effect racks FX1 to FX3 a stereo output of its own and leave the master rack out.
enum class Edition
{
    singleOutput,
    multiOutput
};
