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

namespace oval_detail {

// A walk of major radius R and minor radius r (0 < r <= R) is fixed by two counts: the major
// offset M and the number n of steps that fed the accumulator. Its minor offset is then
// floor(n r / k) with k = floor(R R / r), and its decision value
//   3 - 2R + 2n + 4 (sum of the minor offsets after each of the n steps) - 2 (R - M) (R + M - 1),
// the companion 2n + 2M below it.
struct OvalModel {
    long long R, r;
    Wide k;

    OvalModel(long long major, long long minor)
        : R(major), r(minor), k(static_cast<Wide>(major) * major / minor) {}
    Wide MinorAfter(Wide n) const { return n * r / k; }
    Wide Decision(long long M, Wide n) const {
        const Wide sum = SumOfFloors(n + 1, k, r);
        return 3 - 2 * static_cast<Wide>(R) + 2 * n + 4 * sum -
               2 * static_cast<Wide>(R - M) * (R + M - 1);
    }
    Wide Companion(long long M, Wide n) const { return Decision(M, n) - 2 * n - 2 * M; }
    // More counts than the walk has: past it the minor offset would lie beyond the minor radius.
    // (Kept this tight, the decision values stay far inside 128 bits for any radius.)
    Wide MostSteps() const { return (static_cast<Wide>(r) + 2) * k / r + 2; }
    // The count of the state the walk stands at.
    Wide CountOf(const OvalWalkState& s) const {
        return (static_cast<Wide>(s.minor) * k + s.acc) / r;
    }
    OvalWalkState At(long long M, Wide n) const {
        const Wide m = MinorAfter(n);
        const Wide d = Decision(M, n);
        return OvalWalkState{M, static_cast<long long>(m), static_cast<long long>(n * r - m * k),
                             static_cast<long long>(d), static_cast<long long>(d - 2 * n - 2 * M)};
    }
    // The least n whose decision value on major offset M is not negative.
    Wide Leave(long long M) const {
        Wide lo = 0, hi = MostSteps();
        while (lo < hi) {
            const Wide mid = (lo + hi) / 2;
            if (Decision(M, mid) >= 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
    bool Follows(long long M) const { return M >= MinorAfter(Leave(M)) + 2; }
    // The least major offset at or above target down to which the walk leaves each major offset
    // at Leave(); -1 when there is none.
    long long HeadEnd(long long target) const {
        if (!Follows(R)) return -1;
        // Follows() holds from R down to some offset and not below it: the least offset above
        // the target where it holds; the walk gets to the one below it too.
        long long lo = target + 1, hi = R;
        while (lo < hi) {
            const long long mid = lo + (hi - lo) / 2;
            if (Follows(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo - 1;
    }
    // T(n): the largest M >= 1 whose companion on count n is negative; -1 when there is none.
    long long Turn(Wide n) const {
        if (Companion(1, n) >= 0) return -1;
        long long lo = 1, hi = R;
        while (lo < hi) {
            const long long mid = lo + (hi - lo + 1) / 2;
            if (Companion(mid, n) < 0)
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    }
};

inline bool ValidOval(long long R, long long r) {
    return R >= 2 && r >= 1 && r <= R;
}

}  // namespace oval_detail

// On each major offset the walk leaves at the least n whose decision value is not negative, as
// long as the boundary moves on by a step or more from one major offset to the next: which it
// does while the major offset stays two or more above the minor one. So the walk can be put at
// once where it would leave a major offset far along, and the offsets it passed on the way, which
// a caller has found to draw nothing it can see, are not walked one by one. Puts the walk where
// it reaches major offset M >= target (the least such M that this holds for) with its decision
// value not negative, and returns true; false when it holds for no M below the major radius.
inline bool JumpOvalWalk(long long R, long long r, long long target, OvalWalkState* state) {
    if (!oval_detail::ValidOval(R, r) || target < 0 || target >= R) return false;
    const oval_detail::OvalModel model(R, r);
    const long long M = model.HeadEnd(target);
    if (M < 0) return false;
    *state = model.At(M, model.Leave(M));
    return true;
}

// Past the diagonal the walk turns: its major offset falls at least as fast as its minor offset
// grows. The companion only grows with M (from M = 1 on) and with n; so on each count n the walk
// goes down the major offsets until the companion is negative, at T(n), and takes its diagonal
// step from there to T(n) - 1 and n + 1. That holds while the decision value at T(n) is not
// negative and T(n + 1) lies below T(n), both sure once the minor offset has reached T(n - 1) + 2,
// and from there on to the end (the minor offset only grows, T only falls). So a walk standing on
// a count n at or above T(n), with that so for the counts after it, can be put at once where it
// leaves any major offset below it; one in a run of diagonal steps first walks to its end, found
// at once too. Puts the walk where it leaves major offset target and returns true; false, the
// state unchanged, otherwise.
inline bool JumpOvalWalkTail(long long R, long long r, long long target, OvalWalkState* state) {
    using oval_detail::Wide;
    if (!oval_detail::ValidOval(R, r) || target < 0 || target >= state->major) return false;
    const oval_detail::OvalModel model(R, r);
    Wide now = model.CountOf(*state);
    long long major = state->major;
    if (state->decision < 0) return false;
    if (state->companion < 0) {
        // A run of diagonal steps first, each lowering the major offset and raising the count by
        // one; once the minor offset is at or above the major one, each raises the companion (and
        // the decision value) more than the last, so the run ends at the first step where the
        // companion is no longer negative (or at major offset 0).
        if (model.MinorAfter(now + 1) < major - 1) return false;
        long long lo = 1, hi = major;
        while (lo < hi) {
            const long long mid = lo + (hi - lo) / 2;
            if (model.Companion(major - mid, now + mid) >= 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (target >= major - lo) {
            *state = model.At(target, now + (major - target));
            return true;
        }
        now += lo;
        major -= lo;
    }
    const long long here = model.Turn(now);
    if (major < here) return false;
    if (here >= 1 && (model.Decision(here, now) < 0 || model.MinorAfter(now + 1) < here + 2))
        return false;
    // The least count whose turn lies at or below the target: the walk leaves the target on it.
    Wide lo = now, hi = model.MostSteps();
    if (model.Turn(hi) > target) return false;
    while (lo < hi) {
        const Wide mid = lo + (hi - lo) / 2;
        if (model.Turn(mid) <= target)
            hi = mid;
        else
            lo = mid + 1;
    }
    *state = model.At(target, lo);
    return true;
}

// Puts a walk standing at state where it leaves major offset target, at or below it, by the
// jumps above: over the offsets before the diagonal, then past it. False when neither moves it on
// from here (the walk is then among the few steps around the diagonal), the state unchanged.
inline bool SeekOvalWalk(long long R, long long r, long long target, OvalWalkState* state) {
    if (target > state->major || !oval_detail::ValidOval(R, r)) return false;
    bool moved = false;
    const oval_detail::OvalModel model(R, r);
    // (Where the walk leaves the major radius itself too.)
    const long long end = target >= 0 && target <= R ? model.HeadEnd(target) : -1;
    if (end >= 0) {
        const OvalWalkState head = model.At(end, model.Leave(end));
        if (head.major < state->major ||
            (head.major == state->major && model.CountOf(head) > model.CountOf(*state))) {
            *state = head;
            moved = true;
        }
    }
    if (state->major > target && JumpOvalWalkTail(R, r, target, state)) moved = true;
    return moved;
}

// Puts a walk standing at state, its minor offset below target, at a later state of the walk
// whose minor offset is still below target and whose next count raises it to target (or as near
// before that as the jumps get): before the diagonal on the first major offset where the walk
// comes to that count, past it where the walk turns on that count. False when neither moves the
// walk on, the state unchanged.
inline bool SeekOvalWalkMinor(long long R, long long r, long long target, OvalWalkState* state) {
    using oval_detail::Wide;
    if (!oval_detail::ValidOval(R, r) || target <= state->minor || target > r) return false;
    const oval_detail::OvalModel model(R, r);
    // The last count whose minor offset lies below the target.
    const Wide last = (static_cast<Wide>(target) * model.k + r - 1) / r - 1;
    const Wide now = model.CountOf(*state);
    if (last < now) return false;
    // Before the diagonal the walk comes to count `last` on the largest major offset that it
    // leaves on that count or a later one. (A walk already past the diagonal, its minor offset
    // within two of its major one or above it, is past that part: it is not looked for.)
    const long long end = state->minor + 2 <= state->major ? model.HeadEnd(0) : -1;
    if (end >= 0 && model.Leave(end) >= last) {
        long long lo = end, hi = R;
        while (lo < hi) {
            const long long mid = lo + (hi - lo + 1) / 2;
            if (model.Leave(mid) >= last)
                lo = mid;
            else
                hi = mid - 1;
        }
        if (lo < state->major || (lo == state->major && last > now)) {
            *state = model.At(lo, last);
            return true;
        }
        return false;
    }
    // Past it the walk leaves count `last` where it turns on it; the walk is put at the end of
    // the part before the diagonal first, when it stands before it.
    OvalWalkState at = *state;
    bool moved = false;
    if (end >= 0 && end < at.major) {
        at = model.At(end, model.Leave(end));
        moved = true;
    }
    const long long turn = model.Turn(last);
    OvalWalkState tail = at;
    if (turn >= 0 && JumpOvalWalkTail(R, r, turn, &tail) && model.CountOf(tail) <= last) {
        at = tail;
        moved = true;
    }
    if (moved) *state = at;
    return moved;
}

}  // namespace ZiDaz
