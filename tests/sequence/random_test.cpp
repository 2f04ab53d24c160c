// random numbers and the seed file.
#include "sequence/random.h"

#include "support/fatal.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Known values from a Python transcription of the generator's steps (32-bit
// truncating arithmetic, Schrage steps, shuffle table); the script is
// tests/sequence/ran2_reference.py.
struct Known {
    // Seed stored into the global idum before the draws; a row's values follow from this alone.
    int idum;
    // Expected draws, compared with EXPECT_EQ, so they must match to the last bit.
    std::vector<double> u;
};

// The rows for 0 and -1 are identical, because both seeds restart the generator from the same
// state (see ResetRebuildsTheTable).
const std::vector<Known> kKnown = {
    {0,
     {0x1.243ae3f20f1b6p-2, 0x1.037054444897fp-2, 0x1.7ed8dbbe3c01fp-4, 0x1.378ce78ae391cp-1,
      0x1.ce8d19af29b31p-1}},
    {-1,
     {0x1.243ae3f20f1b6p-2, 0x1.037054444897fp-2, 0x1.7ed8dbbe3c01fp-4, 0x1.378ce78ae391cp-1,
      0x1.ce8d19af29b31p-1}},
    {-12345,
     {0x1.bda23ba7edbbap-6, 0x1.e2f0eec0b3fe9p-5, 0x1.e9d0d7e544af6p-3, 0x1.8ef0e988ebfb1p-6,
      0x1.d6ff5738c58ffp-4}},
    {-1804289383,
     {0x1.279e24204f040p-1, 0x1.d9c5c6ba9d55fp-6, 0x1.d676d00c6ae62p-1, 0x1.cfd1c08c0149ep-1,
      0x1.de6787f5b0c04p-1}},
};

// The uniforms that the next n draws from the state idum = seed give.
std::vector<double> uniforms(int seed, int n) {
    // Setting idum, drawing n values and then setting idum back to seed lets a caller see the
    // draws and afterwards run the function under test on that same state.
    idum = seed;
    std::vector<double> u;
    for (int i = 0; i < n; ++i) u.push_back(randomunitintervall());
    idum = seed;
    return u;
}

// rand_exp by its recursive definition, from the same generator.
double rand_exp_recursive(double rate) {
    // Each level draws one uniform. A rejected draw (u <= 0.99) adds -log(0.99)/rate and recurses,
    // so k rejections add k shifts. At rate 2 one shift is about 0.005025.
    const double u = randomunitintervall();
    if (u > 0.99) return -std::log(u) / rate;
    return rand_exp_recursive(rate) + -std::log(0.99) / rate;
}

// The (r+1)-th free index, chooser's rule.
std::vector<int> chooser_reference(int n, int k, const std::vector<double>& u) {
    // taken marks used indices, and r is a rank among the free ones. For n = 7: if u[0] = 0.5, r =
    // floor(3.5) = 3, which picks 3. If u[1] = 0.5, r = floor(3.0) = 3 among 0,1,2,4,5,6, which
    // picks 4.
    std::vector<bool> taken(n, false);
    std::vector<int> out;
    for (int i = 0; i < k; ++i) {
        int r = static_cast<int>(std::floor(u[i] * (n - i)));
        for (int idx = 0; idx < n; ++idx) {
            if (taken[idx]) continue;
            // The post-decrement tests r before lowering it, so r = 0 takes the first free index.
            if (r-- == 0) {
                out.push_back(idx);
                taken[idx] = true;
                break;
            }
        }
    }
    return out;
}

}  // namespace

TEST(Random, KnownValues) {
    for (const auto& k : kKnown) {
        SCOPED_TRACE(k.idum);
        idum = k.idum;
        for (double want : k.u) EXPECT_EQ(randomunitintervall(), want);
    }
}

// A run of 1000 draws checks the shuffle table over many steps, not just the first few.
TEST(Random, ResetRebuildsTheTable) {
    idum = 0;
    std::vector<double> first;
    for (int i = 0; i < 1000; ++i) first.push_back(randomunitintervall());
    EXPECT_EQ(first[999], 0x1.c08a7be9dbf64p-1);  // 0.8760565493557633 from the reference
    // Seeds 0 and -1 must each rebuild the table, so the whole run repeats exactly.
    for (int reset : {0, -1}) {
        idum = reset;
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(randomunitintervall(), first[i]) << i;
    }
    // -INT_MIN is not an int: the seed counts as not positive and gives 1.
    idum = INT_MIN;
    EXPECT_EQ(randomunitintervall(), first[0]);
}

TEST(Random, RangeAndMean) {
    idum = -4242;
    double sum = 0.0, lo = 1.0, hi = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double u = randomunitintervall();
        sum += u;
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    EXPECT_GE(lo, 1.0 / 2147483563.0);
    EXPECT_LE(hi, 0.99999988);
    EXPECT_GT(lo, 0.0);
    EXPECT_LT(hi, 1.0);
    // The standard error of the mean of 200000 uniforms is sqrt(1/12/200000), about 0.00065, so
    // 0.005 allows about 7.7 of them.
    EXPECT_NEAR(sum / n, 0.5, 0.005);
}

TEST(Random, SeedrandomMatchesGlibc) {
    // srandom(1); rand() gives 1804289383 then 846930886 in glibc.
    seedrandom(1);
    EXPECT_EQ(idum, -1804289383);
    EXPECT_EQ(std::rand(), 846930886);
    // After seedrandom(1), idum is -1804289383, so the first draw is the first value of that
    // kKnown row.
    EXPECT_EQ(randomunitintervall(), kKnown[3].u[0]);
    seedrandom(12345);
    EXPECT_EQ(idum, -383100999);
    // 4000000000 exceeds INT_MAX, so this also covers unsigned seeds. In each case idum is minus
    // the first rand() after srandom(s), and glibc's stream continues with the second.
    for (unsigned s : {0u, 2u, 777u, 4000000000u}) {
        srandom(s);
        const int r = std::rand();
        const int next = std::rand();
        seedrandom(s);
        EXPECT_EQ(idum, -r) << s;
        EXPECT_EQ(std::rand(), next) << s;
    }
}

// The seed is taken at initrandom and written only by append_seed, which
// the run calls once it knows no input is the seed file.
TEST(Random, AppendSeedAppendsTheSeedOfInitrandom) {
    const std::string dir = make_temp_dir();
    // t0 and t1 bracket both runs, so each written seed must be a time in seconds taken between
    // them.
    const long t0 = static_cast<long>(std::time(nullptr));
    for (int run = 0; run < 2; ++run) {
        auto r = run_in_child([&] {
            if (chdir(dir.c_str()) != 0) _exit(3);
            const std::string before = read_file("Zufallszahl");
            initrandom();
            const int got = idum;
            // initrandom alone must leave the seed file untouched.
            if (read_file("Zufallszahl") != before) std::printf("written by initrandom\n");
            if (append_seed() != append_outcome::written) std::printf("append failed\n");
            // The seed is the number just written; idum is -rand() after srandom(seed).
            std::string text = read_file("Zufallszahl");
            std::istringstream lines(text);
            std::string line, last;
            while (std::getline(lines, line)) last = line;
            // Reseeding glibc from the last line and comparing -rand() with idum ties the written
            // seed to the generator state.
            srandom(static_cast<unsigned>(std::stoul(last)));
            std::printf("%s\n", got == -std::rand() ? "ok" : "mismatch");
            std::printf("%s\n", last_seed() == std::stoul(last) ? "ok" : "mismatch");
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        // Any extra line from the child, such as a failure message, breaks this exact match.
        EXPECT_EQ(r.out, "ok\nok\n");
        EXPECT_EQ(r.err, "");
    }
    const long t1 = static_cast<long>(std::time(nullptr));
    const std::string text = read_file(dir + "/Zufallszahl");
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
        const long seed = std::stol(line);
        EXPECT_GE(seed, t0);
        EXPECT_LE(seed, t1);
    }
    // Two runs appended one line each, and the file ends in a newline.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(text.back(), '\n');
}

TEST(Random, AppendSeedReportsAnUnwritableSeedFile) {
    const std::string dir = make_temp_dir();
    // A folder named Zufallszahl cannot be appended to, so append_seed must report failure.
    ASSERT_EQ(mkdir((dir + "/Zufallszahl").c_str(), 0755), 0);
    auto r = run_in_child([&] {
        if (chdir(dir.c_str()) != 0) _exit(3);
        initrandom();
        // Expected output "1 0": idum is not positive after initrandom, and the append did not
        // write.
        std::printf("%d %d\n", idum < 0 || idum == 0 ? 1 : 0,
                    append_seed() == append_outcome::written ? 1 : 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 0\n");
    EXPECT_EQ(r.err, "");
}

TEST(Random, ZzinitrandomReseedsFromTheFirstSeed) {
    const std::string dir = make_temp_dir();
    // zzinitrandom uses only the first line; 12345 gives -383100999, matching seedrandom(12345)
    // above.
    write_file(dir + "/Zufallszahl", "12345\n999\n");
    auto r = run_in_child([&] {
        if (chdir(dir.c_str()) != 0) _exit(3);
        zzinitrandom();
        std::printf("%d\n", idum);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-383100999\n");
    // The first seed is copied to Zufallsctrl, and the seed file is left as it was.
    EXPECT_EQ(read_file(dir + "/Zufallsctrl"), "12345\n");
    EXPECT_EQ(read_file(dir + "/Zufallszahl"), "12345\n999\n");
}

TEST(Random, Randominteger) {
    idum = -99;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(randominteger(1), 0);
        EXPECT_EQ(randominteger(0), 0);
    }
    for (int seed : {0, -7, -12345, -1804289383}) {
        const auto u = uniforms(seed, 4);
        const int ns[] = {2, 10, 37, 1000000};
        // randominteger(n) is floor(u*n) of one uniform per call.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(randominteger(ns[i]), static_cast<int>(std::floor(u[i] * ns[i])));
    }
    idum = -5;
    std::vector<int> counts(10, 0);
    for (int i = 0; i < 100000; ++i) {
        const int r = randominteger(10);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 10);
        ++counts[r];
    }
    // Each bucket expects 10000 with a standard deviation of sqrt(100000*0.1*0.9), about 95, so
    // 500 is over five of them.
    for (int c : counts) EXPECT_NEAR(c, 10000, 500);
}

TEST(Random, RandomchoiceInt) {
    // u = 0.2853808990946861 after idum = 0.
    struct C {
        std::vector<int> w;
        int want;
    };
    // S is the sum of the positive weights, and the target is u*S. The first index whose running
    // positive sum reaches the target wins. For {1,3}: S = 4 and the target is 1.14, so index 0
    // (sum 1) is short and index 1 (sum 4) wins.
    const std::vector<C> cases = {
        {{1, 1}, 0},                                       // target 0.57 <= 1
        {{1, 3}, 1},                                       // target 1.14
        {{0, 0, 5}, 2},  {{0, 0, 0}, 0}, {{3, -2, 1}, 0},  // target 1.14: negatives weigh nothing
        {{-5, 0, 2}, 2},                                   // target 0.57 reached at index 2 only
        {{-5, -1}, 0},                                     // S = 0: index 0
        {{0, 7}, 1},
    };
    for (const auto& c : cases) {
        idum = 0;
        EXPECT_EQ(randomchoice(c.w), c.want);
    }
    // Always 2 for {0,0,5}; never 1 for {3,-2,1}; all draws use one uniform each.
    idum = -31;
    std::vector<int> a{0, 0, 5}, b{3, -2, 1};
    int zeros = 0;
    // For {3,-2,1}, index 0 has probability 3/4, giving 1500 of 2000 with a standard deviation of
    // about 19.
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(randomchoice(a), 2);
        const int r = randomchoice(b);
        EXPECT_NE(r, 1);
        zeros += r == 0;
    }
    EXPECT_NEAR(zeros, 1500, 100);
    // Against the rule applied by hand to the same uniform.
    std::vector<int> w{4, 0, -3, 2, 9, 1};
    for (int seed = -1; seed > -60; --seed) {
        const double u = uniforms(seed, 1)[0];
        // 16 is the sum of the positive weights 4+2+9+1.
        const double target = u * 16;
        int want = -1, run = 0;
        for (int i = 0; i < 6 && want < 0; ++i) {
            if (w[i] > 0) run += w[i];
            if (run >= target - 2.2250738585072014e-308) want = i;
        }
        EXPECT_EQ(randomchoice(w), want) << seed;
    }
    // Sums beyond INT_MAX do not overflow.
    idum = -1804289383;  // u = 0.577
    std::vector<int> big{INT_MAX, INT_MAX, INT_MAX};
    // S is 3*INT_MAX, about 6.44e9, and the target 0.577*S is about 3.72e9. That lies between
    // INT_MAX and 2*INT_MAX, so the answer is index 1, reached only if the sums are not held in an
    // int.
    EXPECT_EQ(randomchoice(big), 1);
    std::vector<int> none;
    EXPECT_FATAL(
        randomchoice(none),
        "randomchoice(vector<int> &clust) cannot find\na random member of an empty vector.\n");
}

TEST(Random, RandomchoiceDouble) {
    std::vector<double> half{0.5, 0.5};
    idum = 0;  // u = 0.285
    // 0.285 <= 0.5 picks index 0; 0.577 picks index 1.
    EXPECT_EQ(randomchoice(half), 0);
    idum = -1804289383;  // u = 0.577
    EXPECT_EQ(randomchoice(half), 1);
    for (int seed = -1; seed > -200; --seed) {
        const double u = uniforms(seed, 1)[0];
        EXPECT_EQ(randomchoice(half), u <= 0.5 ? 0 : 1) << seed;
    }
    std::vector<double> w{0.0, 0.25, 0.0, 1.5, 0.0};
    for (int seed = -1; seed > -100; --seed) {
        idum = seed;
        const int r = randomchoice(w);
        // Zero weights never win, so only indices 1 and 3 can come out.
        EXPECT_TRUE(r == 1 || r == 3) << seed;
    }
    std::vector<double> zero{0.0, 0.0};
    idum = -3;
    // With all weights zero, the target is 0 and index 0 already reaches it.
    EXPECT_EQ(randomchoice(zero), 0);
    std::vector<double> none;
    EXPECT_FATAL(randomchoice(none),
                 "Error in funnction indel::randomchoice\nvariable stateidx out of range\n");
    // Negative weights sum below zero: with u = 0.285 no running sum reaches -2u.
    std::vector<double> neg{-1.0, -1.0};
    idum = 0;
    EXPECT_FATAL(randomchoice(neg),
                 "Error in funnction indel::randomchoice\nvariable stateidx out of range\n");
    idum = -1804289383;  // u = 0.577: -1 >= -1.15
    EXPECT_EQ(randomchoice(neg), 0);
}

TEST(Random, Chooser) {
    for (int seed : {0, -3, -12345}) {
        const auto u = uniforms(seed, 5);
        std::vector<int> v(6, -1);
        // Only the first four slots are written; slots four and five keep -1.
        chooser(7, 4, v);
        const auto want = chooser_reference(7, 4, u);
        EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 4), want) << seed;
        EXPECT_EQ(v[4], -1);
        EXPECT_EQ(v[5], -1);
        // Exactly four uniforms were used.
        EXPECT_EQ(randomunitintervall(), u[4]);
    }
    // Outside the contract (k > n, a vector shorter than k): a fatal stop.
    std::vector<int> v(3), shortv(1);
    EXPECT_FATAL(chooser(2, 3, v), "Internal error in function chooser: cannot choose 3 of 2\n");
    EXPECT_FATAL(chooser(5, 2, shortv),
                 "Internal error in function chooser: cannot choose 2 of 5\n");
}

TEST(Random, Rndorder) {
    std::vector<int> v{5, 6, 7};
    idum = -8;
    // Captured first so that rndorder with 0 can be shown to draw nothing.
    const double next = uniforms(-8, 1)[0];
    rndorder(v, 0);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(randomunitintervall(), next);  // nothing was drawn
    rndorder(v, 1);
    // rndorder resizes v to n, and with n = 1 it holds just 0.
    EXPECT_EQ(v, std::vector<int>{0});
    for (int seed : {0, -11, -999}) {
        const auto u = uniforms(seed, 9);
        rndorder(v, 9);
        // rndorder(v, 9) equals choosing all 9 of 9 with chooser's rule, so the result is a
        // permutation.
        EXPECT_EQ(v, chooser_reference(9, 9, u)) << seed;
        std::vector<int> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 9; ++i) EXPECT_EQ(sorted[i], i);
    }
}

TEST(Random, RandExpMatchesTheRecursion) {
    for (int seed : {0, -1, -777, -4242, -1804289383}) {
        for (double rate : {2.0, 0.3, 1.0}) {
            idum = seed;
            std::vector<double> rec;
            for (int i = 0; i < 20; ++i) rec.push_back(rand_exp_recursive(rate));
            // The next uniform after the recursive runs must also follow the rand_exp runs, so
            // both consume the same number of draws.
            const double after = randomunitintervall();
            idum = seed;
            for (int i = 0; i < 20; ++i)
                ASSERT_EQ(rand_exp(rate), rec[i]) << seed << " " << rate << " " << i;
            EXPECT_EQ(randomunitintervall(), after);
        }
    }
    // The same values from the Python transcription (same libm log).
    idum = -777;
    // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place between log
    // implementations.
    EXPECT_DOUBLE_EQ(rand_exp(2.0), 0.046503401385112164);
    EXPECT_DOUBLE_EQ(rand_exp(2.0), 0.028783589181710974);
    EXPECT_DOUBLE_EQ(rand_exp(2.0), 0.2945086174549331);
}

TEST(Random, RandExpMean) {
    idum = -2024;
    const int n = 20000;
    double sum = 0.0, sq = 0.0;
    int below = 0;
    for (int i = 0; i < n; ++i) {
        const double x = rand_exp(2.0);
        ASSERT_GT(x, 0.0);
        sum += x;
        sq += x * x;
        // P(X < -log(0.99)/rate) = 0.01 for an exponential, giving 200 of 20000 with a standard
        // deviation of about 14.
        below += x < -std::log(0.99) / 2.0;
    }
    const double mean = sum / n;
    // At rate 2 the mean is 0.5 and the variance 0.25. The mean's standard error is
    // 0.5/sqrt(20000), about 0.0035.
    EXPECT_NEAR(mean, 0.5, 0.02);
    EXPECT_NEAR(sq / n - mean * mean, 0.25, 0.03);
    EXPECT_NEAR(below, 0.01 * n, 60);
}
