#pragma once

#include <algorithm>
#include <utility>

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

// Where an oval walk stands, in the terms of the walks of the renderers: the offset along the
// major axis, the offset along the minor axis, the accumulator, the decision value and its
// companion.
struct OvalWalkState {
    long long major, minor, acc, decision, companion;
};

namespace oval_detail {

using Wide = __int128;

// The sum of floor(j * a / b) for j = 0 .. n - 1 (a, b > 0), by the usual reduction.
inline Wide SumOfFloors(Wide n, Wide b, Wide a) {
    Wide sum = 0, c = 0;
    for (;;) {
        if (a >= b) {
            sum += n * (n - 1) / 2 * (a / b);
            a %= b;
        }
        if (c >= b) {
            sum += n * (c / b);
            c %= b;
        }
        const Wide top = a * n + c;
        if (top < b) return sum;
        n = top / b;
        c = top % b;
        std::swap(a, b);
    }
}

}  // namespace oval_detail

// A walk of major radius R and minor radius r (0 < r <= R) is fixed by two counts: the major
// offset M and the number n of steps that fed the accumulator. Its minor offset is then
// floor(n r / k) with k = floor(R R / r), and its decision value
//   3 - 2R + 2n + 4 (sum of the minor offsets after each of the n steps) - 2 (R - M) (R + M - 1),
// the companion 2n + 2M below it. On each major offset the walk leaves at the least n whose
// decision value is not negative, as long as the boundary moves on by a step or more from one
// major offset to the next: which it does while the major offset stays two or more above the
// minor one. So the walk can be put at once where it would leave a major offset far along, and
// the offsets it passed on the way, which a caller has found to draw nothing it can see, are not
// walked one by one. Puts the walk where it reaches major offset M >= target (the least such M
// that this holds for) with its decision value not negative, and returns true; false when it
// holds for no M below the major radius.
inline bool JumpOvalWalk(long long R, long long r, long long target, OvalWalkState* state) {
    using oval_detail::Wide;
    if (R < 2 || r < 1 || r > R || target < 0 || target >= R) return false;
    const Wide k = static_cast<Wide>(R) * R / r;
    const auto minorAfter = [&](Wide n) { return n * r / k; };
    const auto decision = [&](long long M, Wide n) {
        const Wide sum = oval_detail::SumOfFloors(n + 1, k, r);
        return 3 - 2 * static_cast<Wide>(R) + 2 * n + 4 * sum -
               2 * static_cast<Wide>(R - M) * (R + M - 1);
    };
    // The least n whose decision value on major offset M is not negative.
    const auto leave = [&](long long M) {
        Wide lo = 0, hi = 2 * static_cast<Wide>(R) * R + 2 * R;
        while (lo < hi) {
            const Wide mid = (lo + hi) / 2;
            if (decision(M, mid) >= 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    const auto follows = [&](long long M) { return M >= minorAfter(leave(M)) + 2; };
    if (!follows(R)) return false;
    // follows() holds from R down to some offset and not below it: the least offset above the
    // target where it holds; the walk is then put one below it.
    long long lo = target + 1, hi = R;
    while (lo < hi) {
        const long long mid = lo + (hi - lo) / 2;
        if (follows(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    const long long M = lo - 1;
    const Wide n = leave(M);
    const Wide m = minorAfter(n);
    const Wide d = decision(M, n);
    *state = OvalWalkState{M, static_cast<long long>(m), static_cast<long long>(n * r - m * k),
                           static_cast<long long>(d), static_cast<long long>(d - 2 * n - 2 * M)};
    return true;
}

}  // namespace ZiDaz
