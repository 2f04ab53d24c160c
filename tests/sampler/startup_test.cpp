// Start-up of the sampler state, its log entry, writers and accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sampler/mult_align.h"
#include "sampler_fixtures.h"
#include "sequence/random.h"
#include "support/fatal.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using samplertest::all_nodes;
using samplertest::capture_out;
using samplertest::control_in;
using samplertest::lines_of;
using samplertest::link;
using samplertest::mkleaf;
using samplertest::str;

using strings = std::vector<std::string>;

// Root leaf a (ACGT) over leaf b (ACT), 1 PAM apart.
baum* pair_tree() {
    baum* a = mkleaf("a", 0, "ACGT");
    // Read with a first, MMDM pairs A with A and C with C, drops a's G from b and pairs T with T,
    // so the branch holds ACGT over AC-T; LogEntryLayout expects b's row as AC_T from this path.
    link(a, mkleaf("b", 1, "ACT"), 1.0, "MMDM");
    return a;
}

// Root leaf r - x - (b, c).
baum* three_tree() {
    // The root leaf r takes number 2 after b and c; the inner node x is made by mkleaf with an
    // empty name and number -1, so its text is empty as well.
    baum* r = mkleaf("r", 2, "ACGT");
    baum* x = mkleaf("", -1, "ACGT");
    link(x, mkleaf("b", 0, "ACT"), 2.0, "MMDM");
    // MIMDM runs over ACGT and AGGT: A with A, a G inserted in c, C with G, x's G dropped, T with
    // T; the parent uses four of the five columns and so does the child.
    link(x, mkleaf("c", 1, "AGGT"), 3.0, "MIMDM");
    // Linked last, x's record of its parent goes to the end of x's list, after its records for b
    // and c.
    link(r, x, 1.5, "MMMM");
    return r;
}

// The caller owns the returned state; every test here deletes it. The fixed-parameter set is made
// from the two models' model fields, and the cooling schedule is default-built; ScheduleAccessors
// overwrites its fields.
mult_alignment* state_of(baum* tree, const substmodel& sm = substmodel(NUC, JC69),
                         const indel& im = indel()) {
    keepfixed f(sm.model, im.model);
    cooling c;
    return new mult_alignment(sm, im, tree, f, c);
}

// Both gap signs are dropped: the rows hold '_' before a log entry is written and '-' after it, as
// LogEntryLayout shows.
std::string ungapped(const std::vector<char>& row) {
    std::string s;
    for (char c : row)
        if (c != '_' && c != '-') s += c;
    return s;
}

// Five unaligned rows of lengths 24, 23, 25, 24 and 24 under lower-case names a to e; the
// lower-case names keep the letter count in StartupLeftOut from counting name letters.
const char* const kSeqs =
    ">a\nACGTTGCAACGTAGCTAGCTAGGA\n"
    ">b\nACGTTGCAACGTTGCTAGCAGGA\n"
    ">c\nACTTTGCAACGAAGCTAGCTAGGCA\n"
    ">d\nACGATGCAAGGTAGCTTGCTAGGA\n"
    ">e\nACGATGCAGGGTAGCTTGCAAGGA\n";

// A folder with sequences, guide tree and control file; returns its path.
std::string files(const char* seqs, const char* guide, const std::string& extra = "") {
    // The control file names seqs.fasta and guide.tree without a folder, so a test must read it
    // through control_in, which puts dir before them; extra is appended after the FILES section.
    // With seqs empty the sequence file is still written, holding nothing.
    std::string dir = make_temp_dir();
    write_file(dir + "/seqs.fasta", seqs);
    write_file(dir + "/guide.tree", guide);
    write_file(dir + "/control.txt",
               "SUBST:\nmodel = HKY\nINDEL:\nmodel = TKF1\nparameter = (0.01, 0.011)\nFILES:\n"
               "infile = seqs.fasta\nguidetree = guide.tree\n" +
                   extra);
    return dir;
}

}  // namespace

// ---------------------------------------------------------------------------
// Median scale

TEST(StartupScale, MedianOfUpperTriangle) {
    mult_alignment* s = state_of(pair_tree());
    struct tcase {
        std::vector<std::vector<double>> S;
        double median;
    };
    const double x = 99.0;  // below the diagonal: never read
    // Worked cases: the three entries 3, 1, 2 sort to 1, 2, 3 with median 2; the six entries 6, 1,
    // 5, 2, 4, 3 have an even count and give the mean of 3 and 4, 3.5; a matrix with no entry
    // above the diagonal gives 1.
    const std::vector<tcase> cases{
        {{}, 1.0},
        {{{1.0}}, 1.0},
        {{{1, 0.7}, {x, 1}}, 0.7},
        {{{1, 3, 1}, {x, 1, 2}, {x, x, 1}}, 2.0},
        {{{1, 6, 1, 5}, {x, 1, 2, 4}, {x, x, 1, 3}, {x, x, x, 1}}, 3.5},
    };
    for (auto c : cases) EXPECT_DOUBLE_EQ(s->median_scale(c.S), c.median) << c.S.size();
    delete s;
}

// ---------------------------------------------------------------------------
// Pairwise distances

TEST(StartupDistances, TwoPassesWithRescaledRates) {
    mult_alignment* s = state_of(pair_tree());
    dataset ds;
    for (auto& [n, q] : std::vector<std::pair<std::string, std::string>>{
             {"x", "ACGTTGCAACGTAGCT"}, {"y", "ACGTTGCATCGTAGGT"}, {"z", "ACGATGCAACGAAGCTTA"}}) {
        ds.names.emplace_back(n.begin(), n.end());
        ds.seqs.emplace_back(q.begin(), q.end());
    }
    ds.type = 4;
    seedrandom(11);
    std::vector<std::vector<double>> D;
    const std::string out = capture_out([&] { s->compute_distmat(ds, D); });
    strings ls = lines_of(out);
    // Three first-pass lines with a scale, the second-round notice, the rate multiplier, then
    // three second-pass lines: 3 + 2 + 3 = 8.
    ASSERT_EQ(ls.size(), 8u) << out;
    // regex_match needs the whole line to match, so a second-pass line must carry no scale field.
    const std::regex first(R"(([xyz]) ([xyz]) distance=(\S+) scale=(\S+))");
    const std::regex second(R"(([xyz]) ([xyz]) distance=(\S+))");
    const strings pairs{"x y", "x z", "y z"};
    std::vector<double> scales;
    for (int k = 0; k < 3; ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(ls[k], m, first)) << ls[k];
        EXPECT_EQ(m[1].str() + " " + m[2].str(), pairs[k]);
        scales.push_back(std::stod(m[4].str()));
    }
    EXPECT_EQ(ls[3], "Second round of EM algorithm.");
    const std::string pre = "Insertion rate multiplied with ";
    ASSERT_EQ(ls[4].substr(0, pre.size()), pre);
    // The printed multiplier is the median of the three first-pass scales, the middle one after
    // sorting, and both indel rates become the defaults 0.001 and 0.0011 times it; the relative
    // tolerance of 1e-5 allows for the six significant digits a stream prints by default.
    const double mult = std::stod(ls[4].substr(pre.size()));
    std::sort(scales.begin(), scales.end());
    EXPECT_NEAR(mult, scales[1], 1e-5 * scales[1]);
    EXPECT_NEAR(s->indmodel.params[0], 0.001 * mult, 1e-5 * 0.001 * mult);
    EXPECT_NEAR(s->indmodel.params[1], 0.0011 * mult, 1e-5 * 0.0011 * mult);

    ASSERT_EQ(D.size(), 3u);
    // Line k of the second pass belongs to the matrix cell idx[k], in the order x y, x z, y z.
    const int idx[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int k = 0; k < 3; ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(ls[5 + k], m, second)) << ls[5 + k];
        EXPECT_EQ(m[1].str() + " " + m[2].str(), pairs[k]);
        const double d = D[idx[k][0]][idx[k][1]];
        EXPECT_NEAR(std::stod(m[3].str()), d, 1e-5 * d);
    }
    // The matrix is symmetric with a zero diagonal, and each off-diagonal distance lies between
    // 1e-6 and 1000.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(D[i][i], 0.0);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(D[i][j], D[j][i]);
            if (i != j) {
                EXPECT_GE(D[i][j], 1e-6);
                EXPECT_LE(D[i][j], 1000.0);
            }
        }
    }
    delete s;
}

TEST(StartupDistances, EmptySequenceIsEstimated) {
    mult_alignment* s = state_of(pair_tree());
    dataset ds;
    for (auto& [n, q] : std::vector<std::pair<std::string, std::string>>{
             {"x", "ACGTTGCAAC"}, {"e", ""}, {"z", "ACGATGCAACG"}}) {
        ds.names.emplace_back(n.begin(), n.end());
        ds.seqs.emplace_back(q.begin(), q.end());
    }
    ds.type = 4;
    std::vector<std::vector<double>> D;
    capture_out([&] { s->compute_distmat(ds, D); });
    // Even the pairs with the empty row e must get finite distances within the same bounds of 1e-6
    // and 1000.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j) {
                EXPECT_TRUE(std::isfinite(D[i][j]));
                EXPECT_GE(D[i][j], 1e-6);
                EXPECT_LE(D[i][j], 1000.0);
            }
    delete s;
}

// ---------------------------------------------------------------------------
// The start state

TEST(StartupState, CompleteStateForEveryType) {
    const char* guide = "((a:2,b:3):1,c:4,(d:2,e:1):2);";
    // Each start type gets a fresh folder, the same guide tree and its own seed; types 1 and 2 run
    // the pairwise distance estimate, type 0 prints none of it.
    for (int type : {0, 1, 2}) {
        std::string dir = files(kSeqs, guide);
        eingabe_parameter P = control_in(dir);
        seedrandom(5 + type);
        mult_alignment* s = nullptr;
        const std::string out = capture_out([&] { s = new mult_alignment(P, type); });
        strings ls = lines_of(out);
        ASSERT_FALSE(ls.empty());
        EXPECT_EQ(ls.back(), "Optimising branch lengths");
        // Type 0 prints only the closing line. Five sequences make ten pairs, so types 1 and 2
        // print two passes of ten lines, four more lines and the closing line, 25 in all; the
        // multiplier is read below from index 12.
        EXPECT_EQ(ls.size(), type == 0 ? 1u : 2u * 10 + 4 + 1);

        // A fresh state: step counter at zero, no proposed tree, unit temperatures, zero
        // acceptance rates and the width schedule at index 8 with eight empty gain and count
        // slots.
        EXPECT_EQ(s->counter, 0u);
        EXPECT_EQ(s->tnew, nullptr);
        EXPECT_EQ(s->tempali, 1.0);
        EXPECT_EQ(s->tempparam, 1.0);
        EXPECT_EQ(s->rateali, 0.0);
        EXPECT_EQ(s->rateparam, 0.0);
        EXPECT_EQ(s->widthindex, 8u);
        EXPECT_EQ(s->widthround, 0u);
        EXPECT_TRUE(s->widthdown);
        EXPECT_EQ(s->widthgain, std::vector<double>(8, 0.0));
        EXPECT_EQ(s->widthcount, std::vector<int>(8, 0));
        EXPECT_EQ(s->spez(), 5u);

        // The root is a leaf with a single neighbour; five leaves in a binary tree need three
        // inner nodes, so eight nodes are reachable, each with one or three neighbours.
        ASSERT_TRUE(s->told->isRoot());
        ASSERT_EQ(s->told->neighbors.size(), 1u);
        std::vector<baum*> nodes;
        all_nodes(s->told, nullptr, nodes);
        EXPECT_EQ(nodes.size(), 8u);
        for (baum* n : nodes) {
            EXPECT_TRUE(n->neighbors.size() == 1 || n->neighbors.size() == 3);
            for (std::size_t k = 0; k < n->neighbors.size(); ++k) {
                baum* c = n->neighbors[k].node;
                // Parent records are skipped so each branch is checked once, from its upper end;
                // the child's record of the same branch must hold the same length.
                if (n->neighbors[k].isparent) continue;
                const double t = n->neighbors[k].brl;
                EXPECT_EQ(c->neighbors[c->whichone(n)].brl, t);
                EXPECT_GE(t, 1e-6);
                EXPECT_LE(t, 1000.0);
                // Every length is the best time of its branch's alignment.
                alignment al(*n, *c, s->submodel, s->indmodel, s->cool.coolali, 2147483647);
                EXPECT_NEAR(al.opt_for_giv(), t, 1e-3 * t + 1e-4);
            }
        }

        const strings names{"a", "b", "c", "d", "e"};
        const strings seqs{"ACGTTGCAACGTAGCTAGCTAGGA", "ACGTTGCAACGTTGCTAGCAGGA",
                           "ACTTTGCAACGAAGCTAGCTAGGCA", "ACGATGCAAGGTAGCTTGCTAGGA",
                           "ACGATGCAGGGTAGCTTGCAAGGA"};
        // Rows may come in any order, so each is found by its name; the last row is the root
        // leaf's, and every row without its gaps must be its input sequence.
        ASSERT_EQ(s->malign.spez(), 5);
        EXPECT_EQ(str(s->malign.names.back()), s->told->id.name);
        for (int i = 0; i < 5; ++i) {
            const std::string n = str(s->malign.names[i]);
            const auto at = std::find(names.begin(), names.end(), n) - names.begin();
            ASSERT_LT(at, 5) << n;
            EXPECT_EQ(ungapped(s->malign.seqs[i]), seqs[at]);
        }
        // The stored log likelihood must equal exactly a fresh computation on the current
        // alignment's pattern from the root.
        compact_subst_pattern pat(s->malign);
        EXPECT_EQ(s->complik(pat, s->told), s->loglik);
        EXPECT_TRUE(std::isfinite(s->loglik));

        // Type 0 keeps the control file's rates 0.01 and 0.011; the other types scale both by the
        // printed multiplier.
        if (type == 0) {
            EXPECT_EQ(s->indmodel.params, (std::vector<double>{0.01, 0.011}));
        } else {
            const std::string pre = "Insertion rate multiplied with ";
            const double mult = std::stod(ls[12].substr(pre.size()));
            EXPECT_NEAR(s->indmodel.params[0], 0.01 * mult, 1e-5 * 0.01 * mult);
            EXPECT_NEAR(s->indmodel.params[1], 0.011 * mult, 1e-5 * 0.011 * mult);
        }
        delete s;
    }
}

TEST(StartupState, SameSeedSameState) {
    // Two start-ups of type 0 from seed 77 must write the same log entry text.
    std::string dir = files(kSeqs, "(a,b,c,d,e);");
    eingabe_parameter P = control_in(dir);
    std::string text[2];
    for (auto& t : text) {
        seedrandom(77);
        mult_alignment* s = nullptr;
        capture_out([&] { s = new mult_alignment(P, 0); });
        std::ostringstream os;
        s->bericht(os);
        t = os.str();
        delete s;
    }
    EXPECT_EQ(text[0], text[1]);
}

TEST(StartupState, TryToImproveTakesOnlyBetterTrees) {
    int taken = 0;
    // Over twelve seeds a taken proposal must raise the log likelihood, and a refused one must
    // leave it and the root pointer unchanged; either way the root invariants and the stored
    // likelihood must hold, and at least one seed must succeed.
    for (int k = 1; k <= 12; ++k) {
        mult_alignment* s = state_of(three_tree());
        seedrandom(k);
        const double before = s->loglik;
        baum* old = s->told;
        const bool better = s->trytoimprove();
        taken += better;
        if (better) {
            EXPECT_GT(s->loglik, before);
        } else {
            EXPECT_EQ(s->loglik, before);
            EXPECT_EQ(s->told, old);
        }
        ASSERT_TRUE(s->told->isRoot());
        EXPECT_EQ(str(s->malign.names.back()), s->told->id.name);
        compact_subst_pattern pat(s->malign);
        EXPECT_EQ(s->complik(pat, s->told), s->loglik);
        delete s;
    }
    EXPECT_GT(taken, 0);
}

// ---------------------------------------------------------------------------
// Start-up failures

TEST(StartupErrors, Messages) {
    struct tcase {
        const char* what;
        const char* seqs;
        const char* guide;
        int type;
        std::string err;  // "@" stands for the folder
    };
    // Each case runs the constructor in a child and expects fatal_with to accept its result for
    // the given text, with the '@' replaced by the temporary folder.
    const std::vector<tcase> cases{
        {"no sequence file", nullptr, "(a,b);", 0, "Cannot open sequence file @/none.fasta\n"},
        {"one sequence", ">a\nACGT\n", "(a);", 1,
         "There are 1 sequences.\nThere is nothing to align.\n"},
        {"one-leaf tree", kSeqs, "(a:1);", 0, "The guide tree has fewer than two leaves\n"},
        {"one-leaf tree, NJ", kSeqs, "a;", 1, "The guide tree has fewer than two leaves\n"},
        {"leaf twice", kSeqs, "((a,b),c,(d,a));", 0, "One name was found twice in the tree\n"},
        {"negative length", kSeqs, "((a:1,b:-0.5):1,c,d,e);", 0,
         "The guide tree has a negative branch length (-0.5)\n"},
    };
    for (const auto& c : cases) {
        std::string dir = files(c.seqs ? c.seqs : "", c.guide);
        eingabe_parameter P = control_in(dir);
        // files() always writes a sequence file, so the missing-file case points infile at a name
        // that was never written.
        if (!c.seqs) P.files.infile = dir + "/none.fasta";
        ChildResult r = run_in_child([&] { mult_alignment s(P, c.type); }, 120);
        std::string err = c.err;
        const auto at = err.find('@');
        if (at != std::string::npos) err.replace(at, 1, dir);
        EXPECT_TRUE(fatal_with(r, err)) << c.what;
    }
}

TEST(StartupErrors, NegativeLengthsAreOverwrittenByNeighbourJoining) {
    // Type 0 rejects this negative length in Messages; with type 1 the start-up must finish with
    // status 0, no error text and a finite log likelihood, whose absence the child marks with exit
    // 3.
    std::string dir = files(kSeqs, "((a:1,b:-0.5):1,c,d,e);");
    eingabe_parameter P = control_in(dir);
    ChildResult r = run_in_child(
        [&] {
            mult_alignment s(P, 1);
            if (!std::isfinite(s.loglik)) _exit(3);
        },
        120);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(StartupErrors, GuideTreeFaultsComeBeforeTheDistances) {
    struct tcase {
        const char* what;
        const char* seqs;
        const char* guide;  // nullptr: no guide-tree file
        std::string err;    // "@" stands for the folder
    };
    // For both pairwise types, each fault in the guide tree or in the sequence names must end the
    // run with exactly its own message.
    const std::vector<tcase> cases{
        {"no tree file", kSeqs, nullptr, "cannot open file @/guide.tree\n"},
        {"no semicolon", kSeqs, "((a,b),c,d,e)", "No semicolon at the end of the tree\n"},
        {"unknown leaf", kSeqs, "((a,b),c,x);",
         "Taxon x was not found in the following data set:\na\nb\nc\nd\ne\n"},
        {"leaf twice", kSeqs, "((a,b),c,(d,a));", "One name was found twice in the tree\n"},
        {"two sequences named a", ">a\nACGT\n>b\nACGA\n>a\nACGG\n", "(a,b);",
         "Two sequences in the data set have the same name!\n"},
    };
    for (int type : {1, 2}) {
        for (const auto& c : cases) {
            std::string dir = files(c.seqs, c.guide ? c.guide : "");
            // files() always writes guide.tree, so the missing-file case deletes it.
            if (!c.guide) std::remove((dir + "/guide.tree").c_str());
            eingabe_parameter P = control_in(dir);
            ChildResult r = run_in_child([&] { mult_alignment s(P, type); }, 120);
            std::string err = c.err;
            const auto at = err.find('@');
            if (at != std::string::npos) err.replace(at, 1, dir);
            EXPECT_TRUE(fatal_with(r, err)) << c.what << ": no distance before the check";
        }
    }
}

TEST(StartupErrors, SequenceFileFaultsComeBeforeGuideTreeFaults) {
    struct tcase {
        const char* what;
        const char* seqs;
        const char* guide;  // nullptr: no guide-tree file
        const char* err;
    };
    // Each case also has a later fault, and the sequence-file message is the one expected. In the
    // last case the repeated name a is not reported; the unknown taxon c is, and the listed data
    // set shows all three rows, both a rows included though the tree names neither.
    const std::vector<tcase> cases{
        {"not FASTA, no tree file", "ACGT\n", nullptr,
         "The sequence file is not in FASTA format!\n"},
        {"nameless record, tree without semicolon", ">a\nAC\n>\nGT\n", "(a,b)",
         "There are sequences without names!\n"},
        {"nameless left-out record", ">a\nAC\n>b\nAC\n>\nGT\n", "(a,b);",
         "There are sequences without names!\n"},
        {"one sequence, unreadable tree", ">a\nACGT\n", "(a,b)];",
         "There are 1 sequences.\nThere is nothing to align.\n"},
        {"left-out rows still count", ">a\nACGT\n>b\nACGA\n>a\nACGG\n", "(b,c);",
         "Taxon c was not found in the following data set:\na\nb\na\n"},
    };
    for (const auto& c : cases) {
        std::string dir = files(c.seqs, c.guide ? c.guide : "");
        if (!c.guide) std::remove((dir + "/guide.tree").c_str());
        eingabe_parameter P = control_in(dir);
        ChildResult r = run_in_child([&] { mult_alignment s(P, 1); }, 120);
        EXPECT_TRUE(fatal_with(r, c.err)) << c.what;
    }
}

// The guide-tree file is read once, a faulty one too: from a named pipe,
// which gives its text to one reader only, its fault is still reported.
TEST(StartupErrors, GuideTreeFileIsReadOnce) {
    struct tcase {
        const char* guide;
        const char* err;  // nullptr: the start-up completes
    };
    const std::vector<tcase> cases{
        {"((a,b),c,d,e);", nullptr},
        {"((a,b),c,d,e)", "No semicolon at the end of the tree\n"},
        {"((a,b),c,d,e)];", "Unreadable tree format\n"},
    };
    for (const auto& c : cases) {
        // The regular file that files() wrote is replaced by a named pipe of the same name.
        const std::string dir = files(kSeqs, "");
        const std::string pipe = dir + "/guide.tree";
        std::remove(pipe.c_str());
        // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
        // detached thread inside the child while the constructor reads; the child's limit here is
        // 30.
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        eingabe_parameter P = control_in(dir);
        ChildResult r = run_in_child(
            [&] {
                std::thread([&] { write_file(pipe, c.guide); }).detach();
                mult_alignment s(P, 0);
            },
            30);
        // A faulty text must still yield its own message, and a good text must let the start-up
        // finish with status 0.
        if (c.err != nullptr) EXPECT_TRUE(fatal_with(r, c.err)) << c.guide;
        else EXPECT_EQ(r.status, 0) << c.guide << ": " << r.err;
    }
}

TEST(StartupWarnings, SequencesLeftOutOfTheGuideTreeAreNamed) {
    struct tcase {
        const char* guide;
        int type;
        std::string missing;
    };
    // Example: (a,(c,e)) leaves out b and d, so the warning lists them in file order and three
    // rows remain.
    const std::vector<tcase> cases{
        {"((a,b),c,d);", 0, "e\n"},
        {"(a,(c,e));", 1, "b\nd\n"},
        {"((a,b),c,d,e);", 0, ""},
    };
    for (const auto& c : cases) {
        std::string dir = files(kSeqs, c.guide);
        eingabe_parameter P = control_in(dir);
        // The number of left-out names is the number of newlines in missing.
        const std::size_t leaves = 5 - std::count(c.missing.begin(), c.missing.end(), '\n');
        ChildResult r = run_in_child(
            [&] {
                mult_alignment s(P, c.type);
                // Exit 3 marks a row count other than the number of named leaves.
                std::exit(s.malign.seqs.size() == leaves ? 0 : 3);
            },
            120);
        EXPECT_EQ(r.status, 0) << c.guide;
        const std::string warning =
            c.missing.empty()
                ? ""
                : "WARNING: The guide tree does not name these sequences, which are left out:\n" +
                      c.missing;
        // With nothing left out, no warning is written and the error output is empty.
        EXPECT_EQ(r.err, warning) << c.guide;
    }
}

TEST(StartupLeftOut, NothingIsComputedForSequencesTheTreeLeavesOut) {
    // Rows a, b, c of kSeqs are named in every case; the left-out rows would
    // change the distances, the frequencies or the alphabet if they counted.
    const std::string named = std::string(kSeqs).substr(0, std::string(kSeqs).find(">d"));
    struct tcase {
        const char* what;
        std::string seqs;
        int type;
    };
    const std::vector<tcase> cases{
        {"two left out, pairwise start", kSeqs, 1},
        {"left out in the middle, interchanges",
         ">a\nACGTTGCAACGTAGCTAGCTAGGA\n>x\nGGGGGGGGGGGGGGGGGGGGGGG\n"
         ">b\nACGTTGCAACGTTGCTAGCAGGA\n>c\nACTTTGCAACGAAGCTAGCTAGGCA\n",
         2},
        {"left-out protein", named + ">p\nMKLEFIPQWYHDNRSTV\n", 0},
        {"left-out protein, pairwise start", named + ">p\nMKLEFIPQWYHDNRSTV\n", 1},
        {"left-out row of no alphabet", named + ">p\nAC!GJ#T\n", 1},
        {"left-out row with U beside a protein", named + ">p\nACGUUUE\n", 1},
    };
    // The frequencies of a, b and c alone, normalised.
    std::vector<double> expect(4, 0.0);
    // The count runs over the header lines too; only the letters of the three sequences can match
    // ACGT.
    for (char ch : named) {
        const auto k = std::string("ACGT").find(ch);  // the names are lower case
        if (k != std::string::npos) expect[k] += 1.0;
    }
    const double total = expect[0] + expect[1] + expect[2] + expect[3];
    for (double& f : expect) f /= total;

    for (const auto& c : cases) {
        std::string dir = files(c.seqs.c_str(), "((a,b),c);");
        eingabe_parameter P = control_in(dir);
        ChildResult r = run_in_child(
            [&] {
                mult_alignment s(P, c.type);
                // The child exits 3 if the alphabet is not nucleotides, 4 unless exactly the three
                // named rows are kept, and 5 if a frequency is more than 1e-15 from the expected
                // one, so a left-out protein or a row outside any alphabet must change nothing.
                if (s.submodel.retalf() != NUC) _exit(3);
                if (s.malign.spez() != 3) _exit(4);
                for (std::size_t k = 0; k < 4; ++k)
                    if (std::fabs(s.submodel.freqs[k] - expect[k]) > 1e-15) _exit(5);
            },
            120);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        // Each pass of the pairwise start writes one line per pair of named sequences.
        strings first, second;
        for (const auto& line : lines_of(r.out)) {
            if (line.find(" distance=") == std::string::npos) continue;
            const std::string pair = line.substr(0, line.find(" distance="));
            (line.find(" scale=") != std::string::npos ? first : second).push_back(pair);
        }
        // Type 0 prints no distance lines; the pairwise types print the three pairs of a, b and c
        // in each pass and no pair with a left-out row.
        const strings pairs = c.type == 0 ? strings{} : strings{"a b", "a c", "b c"};
        EXPECT_EQ(first, pairs) << c.what;
        EXPECT_EQ(second, pairs) << c.what;
    }
}

// Text just before a one-member group: the reader takes the group's member as
// the leaf, and the rows kept are those of the leaves it reads.
TEST(StartupLeftOut, TextBeforeAOneMemberGroup) {
    struct tcase {
        const char* seqs;
        const char* guide;
        const char* left_out;
    };
    // In the first case the rows kept are B, D and E, with AB and C named as left out; in the
    // second the row named (A is kept with D and E, and x is left out. Three rows remain in both.
    const std::vector<tcase> cases{
        {">AB\nACGTTGCAACGTAGCTAGCTAGGA\n>B\nACGTTGCAACGTTGCTAGCAGGA\n"
         ">C\nACTTTGCAACGAAGCTAGCTAGGCA\n>D\nACGATGCAAGGTAGCTTGCTAGGA\n>E\nACGTAGCTAGGA\n",
         "(AB:1(C),D,E);", "AB\nC\n"},
        {">x\nACGTTGCAACGTAGCTAGCTAGGA\n>(A\nACGTTGCAACGTTGCTAGCAGGA\n"
         ">D\nACGATGCAAGGTAGCTTGCTAGGA\n>E\nACGTAGCTAGGA\n",
         "(x(A),D,E);", "x\n"},
    };
    for (const auto& c : cases) {
        std::string dir = files(c.seqs, c.guide);
        eingabe_parameter P = control_in(dir);
        ChildResult r = run_in_child(
            [&] {
                mult_alignment s(P, 0);
                // Exit 3 marks a kept-row count other than three.
                if (s.malign.spez() != 3) _exit(3);
            },
            120);
        EXPECT_EQ(r.status, 0) << c.guide << ": " << r.err;
        EXPECT_EQ(r.err,
                  std::string("WARNING: The guide tree does not name these sequences, which are "
                              "left out:\n") +
                      c.left_out)
            << c.guide;
    }
}

TEST(StartupWarnings, NamesThatAgreeInTheirFirstTenCharacters) {
    const std::vector<std::string> rows{"ACGTTGCAACGTAGCTAGCTAGGA", "ACGTTGCAACGTTGCTAGCAGGA",
                                        "ACTTTGCAACGAAGCTAGCTAGGCA", "ACGATGCAAGGTAGCTTGCTAGGA",
                                        "ACGATGCAGGGTAGCTTGCAAGGA"};
    const std::string cut =
        "WARNING: The result alignment keeps only the first ten characters of each name, and cuts "
        "these, which the result tree keeps whole:\n";
    const std::string head =
        "WARNING: The result alignment keeps only the first ten characters of each name, and these "
        "sequences share them:\n";
    struct tcase {
        const char* what;
        strings names;
        const char* guide;
        std::string warning;  // after the header line; empty: no warning
        std::string longer;   // the names that are cut
    };
    // The cut warning lists, in file order, the named sequences with names over ten characters;
    // the shared warning lists the sets agreeing in their first ten, in file order of their first
    // members, separated by an empty line, after the cut warning. longname_A has exactly ten
    // characters, and longname_AB shares them. abcdefghij and abcdefghik differ at the tenth, so
    // no warning. Names the tree leaves out count in neither list.
    const std::vector<tcase> cases{
        {"all distinct",
         {"alpha", "beta", "gamma", "delta", "eps"},
         "((alpha,beta),gamma,(delta,eps));",
         "",
         ""},
        {"two coinciding",
         {"sample_0001", "b", "sample_0002", "d", "e"},
         "((sample_0001,b),sample_0002,(d,e));",
         "sample_0001\nsample_0002\n",
         "sample_0001\nsample_0002\n"},
        {"ten characters, distinct",
         {"abcdefghij", "abcdefghik", "abcdefghi", "x", "y"},
         "((abcdefghij,abcdefghik),abcdefghi,(x,y));",
         "",
         ""},
        {"ten characters and a longer name",
         {"x", "abcdefghijk", "y", "abcdefghij", "z"},
         "((x,abcdefghijk),y,(abcdefghij,z));",
         "abcdefghijk\nabcdefghij\n",
         "abcdefghijk\n"},
        {"a group of four and a pair, in file order",
         {"sample_0001", "longname_A", "sample_0002", "sample_0003", "longname_AB", "sample_0004"},
         "((sample_0001,longname_A),sample_0002,(sample_0003,longname_AB),sample_0004);",
         "sample_0001\nsample_0002\nsample_0003\nsample_0004\n\nlongname_A\nlongname_AB\n",
         "sample_0001\nsample_0002\nsample_0003\nlongname_AB\nsample_0004\n"},
        {"a left-out sequence does not count",
         {"sample_0001", "b", "sample_0002", "d", "e"},
         "((sample_0001,b),d,e);",
         "",
         "sample_0001\n"},
        {"distinct, and longer than ten",
         {"Escherichia_coli", "Bacillus_subtilis", "c", "d", "e"},
         "((Escherichia_coli,Bacillus_subtilis),c,(d,e));",
         "",
         "Escherichia_coli\nBacillus_subtilis\n"},
    };
    for (const auto& c : cases) {
        std::string seqs;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            seqs += ">" + c.names[i] + "\n" + rows[i % rows.size()] + "\n";
        std::string dir = files(seqs.c_str(), c.guide);
        eingabe_parameter P = control_in(dir);
        ChildResult r = run_in_child([&] { mult_alignment s(P, 0); }, 120);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        std::string err = r.err;
        const std::string left =
            "WARNING: The guide tree does not name these sequences, which are left out:\n";
        // Cuts the left-out warning: its header and the next line, which holds the single name
        // left out in that case.
        if (err.compare(0, left.size(), left) == 0) err.erase(0, err.find('\n', left.size()) + 1);
        EXPECT_EQ(err, (c.longer.empty() ? "" : cut + c.longer) +
                           (c.warning.empty() ? "" : head + c.warning))
            << c.what;
    }
}

// ---------------------------------------------------------------------------
// Log entry, writers and accessors

TEST(StartupWriters, ParameterLines) {
    struct tcase {
        substmodel sm;
        indel im;
        std::string text;
    };
    std::vector<double> f{0.25, 0.25, 0.25, 0.25};
    // Each parameter is written followed by a space, so JC69, which has none, leaves 'substitution
    // model: ' with a trailing space; HKY prints its one parameter 2.5 and TKF2 its three.
    const std::vector<tcase> cases{
        {substmodel(NUC, JC69), indel(std::vector<double>{0.01, 0.011}, TKF1),
         "substitution model: \nindel model: 0.01 0.011 \n"},
        {substmodel(NUC, HKY, f, std::vector<double>{2.5}),
         indel(std::vector<double>{0.02, 0.0225, 0.5}, TKF2),
         "substitution model: 2.5 \nindel model: 0.02 0.0225 0.5 \n"},
    };
    for (const auto& c : cases) {
        mult_alignment* s = state_of(pair_tree(), c.sm, c.im);
        std::ostringstream os;
        s->print_params(os);
        EXPECT_EQ(os.str(), c.text);
        delete s;
    }
}

TEST(StartupWriters, LogEntryLayout) {
    mult_alignment* s = state_of(pair_tree());
    // The row for b comes first and carries '_' as its gap, from the MMDM path of pair_tree.
    ASSERT_EQ(str(s->malign.seqs[0]), "AC_T");
    std::ostringstream ll;
    ll << s->loglik;
    std::ostringstream os;
    s->bericht(os);
    // The likelihood is written as a default stream writes it, hence ll. The default indel model
    // prints 0.001 0.0011, the tree lists b before the root leaf a with two lengths of 0.5, and
    // the block heads with the row count 2 and column count 4, each right-aligned in ten places,
    // with names padded to ten.
    EXPECT_EQ(os.str(),
              "Step 0:\nlog likelihood = " + ll.str() +
                  "\noptimal delta = 1\nsubstitution model: \nindel model: 0.001 0.0011 \n"
                  "tree : (b:0.500000,a:0.500000);\nalignment :\n"
                  "         2         4\nb         AC-T\na         ACGT\n\n");
    // The written rows keep '-' as their gap.
    EXPECT_EQ(str(s->malign.seqs[0]), "AC-T");
    std::ostringstream again;
    // print_phylip writes the same block as the log entry, without the blank line that follows it
    // there.
    s->print_phylip(again);
    EXPECT_EQ(again.str(), "         2         4\nb         AC-T\na         ACGT\n");
    delete s;
}

TEST(StartupWriters, ScheduleAccessors) {
    mult_alignment* s = state_of(three_tree());
    EXPECT_EQ(s->spez(), 3u);
    struct tcase {
        std::uint32_t counter, reportafter, burnin, maxsteps;
        bool report, inburnin, inrange;
    };
    // Worked from the cases: report is true when the counter is a multiple of reportafter, and
    // with reportafter 0 only at counter 0, so 3 gives false; burnin is counter below burnin and
    // inrange counter below maxsteps, so 1000 with both limits at 1000 is outside both.
    const std::vector<tcase> cases{
        {0, 1000, 1000, 4294967295u, true, true, true},
        {999, 1000, 1000, 1000, false, true, true},
        {1000, 1000, 1000, 1000, true, false, false},
        {7, 1, 2, 8, true, false, true},
        {0, 0, 2, 0, true, true, false},
        {3, 0, 2, 5, false, false, true},
        {4294967294u, 2, 4294967295u, 4294967295u, true, true, true},
    };
    for (const auto& c : cases) {
        s->cool.reportafter = c.reportafter;
        s->cool.burnin = c.burnin;
        s->cool.maxsteps = c.maxsteps;
        s->setcounter(c.counter);
        EXPECT_EQ(s->step(), c.counter);
        EXPECT_EQ(s->report(), c.report) << c.counter << " " << c.reportafter;
        EXPECT_EQ(s->burnin(), c.inburnin) << c.counter;
        EXPECT_EQ(s->inrange(), c.inrange) << c.counter;
    }
    s->cool.reportafter = 1000;
    // counterreset takes reportafter off the counter and stops at zero: 1500 goes to 500, 1000 and
    // 999 to 0.
    for (auto [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1500, 500}, {1000, 0}, {999, 0}, {0, 0}}) {
        s->setcounter(from);
        s->counterreset();
        EXPECT_EQ(s->step(), to) << from;
    }
    // This state has delta 1, and likelihood() returns the stored log likelihood.
    EXPECT_EQ(s->delta(), 1.0);
    EXPECT_EQ(s->likelihood(), s->loglik);
    delete s;
}

TEST(StartupWriters, RerootKeepsDerivedValues) {
    mult_alignment* s = state_of(three_tree());
    bool moved = false;
    // Up to twenty seeds are tried until the root moves away from r; after every call the root
    // stays a leaf with one neighbour, names the last row and keeps a stored likelihood equal to a
    // fresh computation.
    for (int k = 1; k <= 20 && !moved; ++k) {
        seedrandom(k);
        s->toldWurz();
        moved = s->told->id.name != "r";
        ASSERT_TRUE(s->told->isRoot());
        ASSERT_EQ(s->told->neighbors.size(), 1u);
        EXPECT_EQ(str(s->malign.names.back()), s->told->id.name);
        compact_subst_pattern pat(s->malign);
        EXPECT_EQ(s->complik(pat, s->told), s->loglik);
    }
    EXPECT_TRUE(moved);
    delete s;
}
