#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace Bench
{
/** The value below which this fraction of the values lie (the nearest-rank method). */
inline double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::ceil (fraction * (double) values.size()) - 1;
    return values[std::min (index, values.size() - 1)];
}
} // namespace Bench
