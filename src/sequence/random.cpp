/*
 * Supplies every random draw of the program from one uniform generator: two congruential sequences
 * mixed through a shuffle table, all kept in file-scope state, so each result depends on every
 * call made before it. Seeding goes through seed_from, which records the seed for append_seed and
 * last_seed and leaves idum at zero or below, so the next uniform draw rebuilds the table. Integer
 * picks, subsets, permutations, weighted choices and exponential draws are all built on
 * randomunitintervall.
 */
#include "sequence/random.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "sequence/fatal.h"
#include "sequence/outfile.h"

int idum = 0;

namespace {

constexpr int IM1 = 2147483563;
constexpr int IM2 = 2147483399;
constexpr double AM = 1.0 / IM1;
constexpr int IMM1 = IM1 - 1;
constexpr int IA1 = 40014;
constexpr int IA2 = 40692;
constexpr int IQ1 = 53668;
constexpr int IQ2 = 52774;
constexpr int IR1 = 12211;
constexpr int IR2 = 3791;
constexpr int NTAB = 32;
constexpr int NDIV = 1 + IMM1 / NTAB;
// Caps a draw just below 1.0, so randominteger(n) never reaches n.
constexpr double RNMX = 1.0 - 1.2e-7;

// Never used as it stands: idum starts at 0, so the first draw always rebuilds the table and
// overwrites this value.
int idum2 = 123456789;
int iy = 0;
int iv[NTAB] = {};

// Set by each seed_from; until then append_seed writes nothing and last_seed gives 0.
bool seeded = false;
unsigned int seed_given = 0;

// Returns ia*x mod im for x in 1..im-1 without overflowing int, by splitting x at iq; this holds
// because im == ia*iq + ir with ir < iq, which both parameter sets meet. One addition of im brings
// a negative result back into range.
inline int schrage(int x, int iq, int ia, int ir, int im) {
    int k = x / iq;
    x = ia * (x - k * iq) - k * ir;
    if (x < 0) x += im;
    return x;
}

// The C library's rand and srandom are seeded as well; the first rand() value, negated, becomes
// idum, so the next draw rebuilds the table from it.
void seed_from(unsigned int seed) {
    seeded = true;
    seed_given = seed;
    std::srand(seed);
    srandom(seed);
    idum = -std::rand();
}

}  // namespace

double randomunitintervall() {
    if (idum <= 0) {
        // -INT_MIN is not an int; in 32-bit arithmetic it stays negative,
        // so it counts as "not positive" and gives 1.
        idum = (idum == INT_MIN || -idum < 1) ? 1 : -idum;
        idum2 = idum;
        // Runs NTAB+8 steps: the first eight only advance idum, and the rest fill iv from NTAB-1
        // down to 0.
        for (int j = NTAB + 7; j >= 0; --j) {
            idum = schrage(idum, IQ1, IA1, IR1, IM1);
            if (j < NTAB) iv[j] = idum;
        }
        iy = iv[0];
    }
    idum = schrage(idum, IQ1, IA1, IR1, IM1);
    idum2 = schrage(idum2, IQ2, IA2, IR2, IM2);
    // The previous output picks the slot; that slot's value minus the second generator gives the
    // new output, and the slot is refilled from the first generator.
    int j = iy / NDIV;
    iy = iv[j] - idum2;
    iv[j] = idum;
    if (iy < 1) iy += IMM1;
    double temp = AM * iy;
    return temp > RNMX ? RNMX : temp;
}

void initrandom() { seed_from(static_cast<unsigned int>(std::time(nullptr))); }

append_outcome append_seed() {
    if (!seeded) return append_outcome::written;
    return append_whole(seed_file, std::to_string(seed_given) + "\n");
}

unsigned int last_seed() { return seed_given; }

void seedrandom(unsigned int seed) { seed_from(seed); }

// Takes the first number in the seed file as the seed, 0 when the file is missing or does not
// start with a number, records it in Zufallsctrl and seeds with it; the clock is not read.
void zzinitrandom() {
    unsigned int seed = 0;
    {
        std::ifstream in(seed_file);
        in >> seed;
        if (!in) seed = 0;
    }
    {
        std::ofstream out("Zufallsctrl", std::ios::app);
        out << seed << "\n";
    }
    seed_from(seed);
}

int randominteger(int n) { return static_cast<int>(std::floor(randomunitintervall() * n)); }

// Picks k distinct values from 0..n-1 in draw order: each round draws a rank r among the values
// still free and scans to the r-th free one. Example: n = 4 with 1 taken and r = 1, index 0 uses
// up r, 1 is skipped, and 2 is picked.
void chooser(int n, int k, std::vector<int>& v) {
    if (k > n || k < 0 || static_cast<int>(v.size()) < k)
        fatal("Internal error in function chooser: cannot choose ", k, " of ", n, "\n");
    std::vector<bool> taken(n > 0 ? n : 0, false);
    for (int i = 0; i < k; ++i) {
        int r = randominteger(n - i);
        int idx = 0;
        for (;; ++idx) {
            if (!taken[idx]) {
                if (r == 0) break;
                --r;
            }
        }
        v[i] = idx;
        taken[idx] = true;
    }
}

void rndorder(std::vector<int>& v, unsigned int n) {
    v.resize(n);
    chooser(static_cast<int>(n), static_cast<int>(n), v);
}

// Sums only positive weights, in 64 bits, and returns the first index whose running sum reaches u
// times the total. Weights {1, 0, 3} with u = 0.5 give target 2: running sums 1, 1 and 4, so index
// 2. With no positive weight, the total is 0 and index 0 is returned.
int randomchoice(const std::vector<int>& weights) {
    if (weights.empty())
        fatal("randomchoice(vector<int> &clust) cannot find\n",
              "a random member of an empty vector.\n");
    const double u = randomunitintervall();
    std::int64_t total = 0;
    for (int w : weights)
        if (w > 0) total += w;
    const double target = u * static_cast<double>(total);
    std::int64_t running = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        if (weights[i] > 0) running += weights[i];
        if (static_cast<double>(running) >= target - DBL_MIN) return static_cast<int>(i);
    }
    fatal("Error in funnction baum::randomchoice\n", "variable stateidx out of range\n");
}

int randomchoice(const std::vector<double>& weights) {
    return randomchoice(weights.data(), static_cast<int>(weights.size()));
}

int randomchoice(const double* weights, int n) {
    const double u = randomunitintervall();
    double total = 0.0;
    for (int i = 0; i < n; ++i) total += weights[i];
    const double target = u * total;
    double running = 0.0;
    for (int i = 0; i < n; ++i) {
        running += weights[i];
        if (running >= target - DBL_MIN) return i;
    }
    fatal("Error in funnction indel::randomchoice\n", "variable stateidx out of range\n");
}

double rand_exp(double rate) {
    // Loop form of the recursive definition: the accepted draw's value first,
    // then one shift per rejected uniform, in the recursion's addition order.
    long rejected = 0;
    double u;
    while ((u = randomunitintervall()) <= 0.99) ++rejected;
    double x = -std::log(u) / rate;
    const double shift = -std::log(0.99) / rate;
    for (long i = 0; i < rejected; ++i) x += shift;
    return x;
}
