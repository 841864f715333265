#pragma once

#include <algorithm>

namespace ZiDaz {

// Every oval walk of the renderers (software, Direct3D 9, Direct3D 11 and the thick ring spans)
// has steps that move neither offset and leave the decision value below 0: they draw nothing,
// and a thin oval has about (long radius)^2 / (short radius) of them in a row. This jumps over
// such a run at once, adding to the accumulator, the decision value and its companion what the
// one-unit steps would have added, so the walk's work is bounded by the long radius.
template <class T>
void SkipQuietOvalSteps(T& acc, T increment, T threshold, T& decision, T& companion, T minor) {
    if (decision >= 0 || acc + increment >= threshold) return;
    const T rise = 4 * minor + 2;
    const T n = std::min((threshold - acc - 1) / increment, (-decision - 1) / rise);
    acc += n * increment;
    decision += n * rise;
    companion += n * 4 * minor;
}

}  // namespace ZiDaz
