// The jumps over an oval walk against the walk taken one step at a time: wherever a jump puts the
// walk, the walk itself comes by in exactly that state, so the renderers that jump draw the
// pixels they drew before.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "Main/DxOvalSteps.h"

using namespace ZiDaz;

namespace {

// The ellipse walk of the renderers, one step at a time (with the jump over quiet steps).
struct Walk {
    long long R, r, k, M, m = 0, acc = 0, d1, d2;
    Walk(long long major, long long minor)
        : R(major),
          r(minor),
          k(major * major / minor),
          M(major),
          d1(3 - 2 * major),
          d2(3 - 4 * major) {}
    void Accumulate() {
        acc += r;
        if (acc >= k) {
            ++m;
            acc -= k;
        }
    }
    void Step() {
        SkipQuietOvalSteps(acc, r, k, d1, d2, m);
        if (d1 < 0) {
            Accumulate();
            d1 += 2 + 4 * m;
            d2 += 4 * m;
            return;
        }
        --M;
        if (d2 < 0) {
            Accumulate();
            d1 += 2 + 4 * (m - M);
            d2 += 2 + 4 * (m - M);
        } else {
            d1 -= 4 * M;
            d2 += 2 - 4 * M;
        }
    }
};

using State = std::tuple<long long, long long, long long, long long>;  // m, acc, d1, d2

// The first state on each major offset whose decision value is not negative.
std::map<long long, State> Leaving(long long R, long long r) {
    std::map<long long, State> out;
    Walk w(R, r);
    while (w.M >= 0) {
        if (w.d1 >= 0 && !out.count(w.M)) out[w.M] = {w.m, w.acc, w.d1, w.d2};
        w.Step();
    }
    return out;
}

TEST(OvalWalkJump, PutsTheWalkWhereTheWalkItselfComesBy) {
    std::mt19937 random(11);
    int jumps = 0;
    for (int t = 0; t < 600; ++t) {
        // Round, thin, tiny and a few thousand pixels long.
        const long long R = 2 + static_cast<long long>(random() % (t < 300 ? 60 : 2500));
        const long long r = t % 5 == 0 ? 1 + static_cast<long long>(random() % 4)
                                       : 1 + static_cast<long long>(random() % R);
        const auto walked = Leaving(R, r);
        for (long long target = 0; target < R; target += 1 + R / 25) {
            OvalWalkState s{};
            if (!JumpOvalWalk(R, r, target, &s)) continue;
            ++jumps;
            SCOPED_TRACE(::testing::Message() << "R " << R << " r " << r << " target " << target);
            ASSERT_GE(s.major, target);
            ASSERT_TRUE(walked.count(s.major));
            EXPECT_EQ(walked.at(s.major), State(s.minor, s.acc, s.decision, s.companion));
        }
    }
    EXPECT_GT(jumps, 10000);
}

// A thin oval of the largest radius is put near the target at once: the part of the walk whose
// offsets along the major axis lie beyond it is skipped, and where the walk is put it goes on to
// the same ends as ever (the minor radius as the major offset reaches 0).
TEST(OvalWalkJump, ReachesTheTargetOfAThinOvalOfTheLargestRadius) {
    struct Case {
        long long R, r, target, most;  // most: the farthest the walk may be put from the target
    };
    const Case cases[] = {{2147483647, 1, 500, 0},
                          {2147483647, 300, 500, 0},
                          {2000000000, 1000, 500, 600},
                          {5000000, 100, 300, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "R " << c.R << " r " << c.r);
        OvalWalkState s{};
        ASSERT_TRUE(JumpOvalWalk(c.R, c.r, c.target, &s));
        EXPECT_GE(s.major, c.target);
        EXPECT_LE(s.major, c.target + c.most);
        Walk w(c.R, c.r);
        w.M = s.major;
        w.m = s.minor;
        w.acc = s.acc;
        w.d1 = s.decision;
        w.d2 = s.companion;
        while (w.M > 0) w.Step();
        EXPECT_EQ(w.m, c.r);
    }
    // Nothing to skip: the target at or beyond the radius, or no radius to walk.
    OvalWalkState s{};
    EXPECT_FALSE(JumpOvalWalk(100, 10, 100, &s));
    EXPECT_FALSE(JumpOvalWalk(1, 1, 0, &s));
}

// Past the diagonal, from any state the walk itself comes by, the jump puts the walk where the
// walk leaves a lower major offset, or declines.
TEST(OvalWalkJump, PastTheDiagonalPutsTheWalkWhereTheWalkItselfComesBy) {
    std::mt19937 random(23);
    int jumps = 0;
    for (int t = 0; t < 400; ++t) {
        const long long R = 2 + static_cast<long long>(random() % (t < 200 ? 60 : 1500));
        const long long r = t % 5 == 0 ? 1 + static_cast<long long>(random() % 4)
                                       : 1 + static_cast<long long>(random() % R);
        const auto walked = Leaving(R, r);
        Walk w(R, r);
        for (int i = 0; w.M > 0; ++i) {
            if (i % 3 == 0) {
                const long long target = static_cast<long long>(random() % w.M);
                OvalWalkState s{w.M, w.m, w.acc, w.d1, w.d2};
                SCOPED_TRACE(::testing::Message() << "R " << R << " r " << r << " from " << w.M
                                                  << "," << w.m << " target " << target);
                if (JumpOvalWalkTail(R, r, target, &s)) {
                    ++jumps;
                    ASSERT_EQ(s.major, target);
                    ASSERT_TRUE(walked.count(target));
                    EXPECT_EQ(walked.at(target), State(s.minor, s.acc, s.decision, s.companion));
                }
            }
            w.Step();
        }
    }
    EXPECT_GT(jumps, 15000);
}

// Between where the jump before the diagonal leaves off and where the one past it takes over,
// the walk has only a few steps of its own, so the two together put a walk of any size anywhere
// in a handful of steps.
TEST(OvalWalkJump, TheTwoJumpsMeetWithinAFewStepsAtAnySize) {
    std::mt19937 random(29);
    for (int t = 0; t < 300; ++t) {
        const long long R = t < 100 ? 2 + static_cast<long long>(random() % 3000)
                                    : 1000 + static_cast<long long>(random() % 2999998000u);
        const long long r = t % 3 == 0 ? R - static_cast<long long>(random() % (R / 3 + 1))
                                       : 1 + static_cast<long long>(random() % R);
        SCOPED_TRACE(::testing::Message() << "R " << R << " r " << r);
        OvalWalkState s{};
        Walk w(R, r);
        if (JumpOvalWalk(R, r, 0, &s)) {
            w.M = s.major;
            w.m = s.minor;
            w.acc = s.acc;
            w.d1 = s.decision;
            w.d2 = s.companion;
        }
        int steps = 0;
        for (;;) {
            OvalWalkState at{w.M, w.m, w.acc, w.d1, w.d2};
            if (w.M <= 0 || JumpOvalWalkTail(R, r, 0, &at)) break;
            w.Step();
            ASSERT_LT(++steps, 40) << "at " << w.M << "," << w.m;
        }
    }
}

// Towards a minor offset, from any state the walk comes by: the walk is put on a later state it
// comes by itself (its quiet steps taken one at a time here, as a jump may land among them),
// still short of the target.
TEST(OvalWalkJump, TowardsAMinorOffsetPutsTheWalkOnAStateItComesByShortOfIt) {
    std::mt19937 random(31);
    int jumps = 0;
    for (int t = 0; t < 300; ++t) {
        const long long R = 2 + static_cast<long long>(random() % 250);
        const long long r = t % 5 == 0 ? 1 + static_cast<long long>(random() % 4)
                                       : 1 + static_cast<long long>(random() % R);
        using Full = std::tuple<long long, long long, long long, long long, long long>;
        std::map<Full, int> order;
        std::vector<Full> states;
        {
            long long M = R, m = 0, acc = 0, d1 = 3 - 2 * R, d2 = 3 - 4 * R;
            const long long k = R * R / r;
            while (M > 0) {
                states.push_back({M, m, acc, d1, d2});
                order.emplace(states.back(), static_cast<int>(states.size()) - 1);
                const auto accumulate = [&] {
                    acc += r;
                    if (acc >= k) {
                        ++m;
                        acc -= k;
                    }
                };
                if (d1 < 0) {
                    accumulate();
                    d1 += 2 + 4 * m;
                    d2 += 4 * m;
                    continue;
                }
                --M;
                if (d2 < 0) {
                    accumulate();
                    d1 += 2 + 4 * (m - M);
                    d2 += 2 + 4 * (m - M);
                } else {
                    d1 -= 4 * M;
                    d2 += 2 - 4 * M;
                }
            }
        }
        for (std::size_t i = 0; i < states.size(); i += 1 + states.size() / 40) {
            const auto& [M, m, acc, d1, d2] = states[i];
            if (m >= r) continue;
            const long long target = m + 1 + static_cast<long long>(random() % (r - m));
            OvalWalkState s{M, m, acc, d1, d2};
            SCOPED_TRACE(::testing::Message() << "R " << R << " r " << r << " from " << M << ","
                                              << m << " target " << target);
            if (!SeekOvalWalkMinor(R, r, target, &s)) continue;
            ++jumps;
            const Full landed{s.major, s.minor, s.acc, s.decision, s.companion};
            ASSERT_TRUE(order.count(landed));
            EXPECT_GT(order.at(landed), static_cast<int>(i));
            EXPECT_LT(s.minor, target);
        }
    }
    EXPECT_GT(jumps, 2000);
}

// And at any size, a walk sought towards a minor offset, stepping where the jumps cannot go,
// gets there in a handful of steps.
TEST(OvalWalkJump, TowardsAMinorOffsetGetsThereInAFewStepsAtAnySize) {
    std::mt19937 random(37);
    for (int t = 0; t < 300; ++t) {
        const long long R = 1000 + static_cast<long long>(random() % 2999998000u);
        const long long r = t % 3 == 0 ? R - static_cast<long long>(random() % (R / 3 + 1))
                                       : 1 + static_cast<long long>(random() % R);
        const long long target = 1 + static_cast<long long>(random() % r);
        SCOPED_TRACE(::testing::Message() << "R " << R << " r " << r << " target " << target);
        Walk w(R, r);
        int steps = 0;
        while (w.m < target && w.M > 0) {
            OvalWalkState s{w.M, w.m, w.acc, w.d1, w.d2};
            if (SeekOvalWalkMinor(R, r, target, &s)) {
                w.M = s.major;
                w.m = s.minor;
                w.acc = s.acc;
                w.d1 = s.decision;
                w.d2 = s.companion;
            } else {
                w.Step();
            }
            ASSERT_LT(++steps, 100) << "at " << w.M << "," << w.m;
        }
        EXPECT_EQ(w.m, target);
    }
}

}  // namespace
