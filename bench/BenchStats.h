#pragma once
// The figure the benchmarks report of their runs.
#include <algorithm>
#include <vector>

// The middle run (the mean of the two middle ones for an even count); 0 for no runs.
inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
