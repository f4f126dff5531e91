// Time to compare and to merge two versions of a program by steps, and to make its printable
// document: two 500-step programs with
// a dozen edits between them (what a commit brings), two that share no step at all (the
// alignment's worst case), and the growth with the length, which the alignment's table keeps to
// the product of the two lengths.
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/printdocument.h"
#include "core/programdiff.h"
#include "core/store.h"
#include "support/report.h"

namespace {

template <class F>
std::vector<double> sample(int runs, int calls, F&& f) {
    std::vector<double> out;
    for (int r = 0; r <= runs; ++r) {  // the first is a warm-up
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) f();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (r > 0) out.push_back(took.count() / calls);
    }
    return out;
}

ProgramStore program(const std::vector<StepValue>& v) {
    ProgramStore p;
    for (size_t i = 0; i < v.size(); ++i) {
        p.slots[i].outputs = static_cast<int16_t>(v[i].outputs);
        p.slots[i].delay = static_cast<int16_t>(v[i].delay);
    }
    p.stepCount = static_cast<int16_t>(v.size());
    return p;
}

std::vector<StepValue> randomSteps(std::mt19937& rng, int n, int firstDelay = 1) {
    std::vector<StepValue> v;
    for (int i = 0; i < n; ++i) v.push_back({static_cast<int>(rng() % 256), firstDelay + static_cast<int>(rng() % 40)});
    return v;
}

// A dozen edits spread over the program, the length kept.
std::vector<StepValue> edited(std::vector<StepValue> v, std::mt19937& rng, int edits) {
    for (int k = 0; k < edits; ++k) {
        const size_t at = rng() % v.size();
        switch (k % 3) {
        case 0: v.insert(v.begin() + static_cast<long>(at), {static_cast<int>(rng() % 256), 50}); v.pop_back(); break;
        case 1: v.erase(v.begin() + static_cast<long>(at)); v.push_back({0, 1}); break;
        default: v[at].delay = 60 + static_cast<int>(rng() % 30); break;
        }
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = intArg(argc, argv, "runs", 5);
    Report report("diff and merge");
    std::mt19937 rng(7);
    const std::vector<StepValue> base = randomSteps(rng, programSteps);
    const ProgramStore pb = program(base), po = program(edited(base, rng, 12)), pt = program(edited(base, rng, 12));
    const ProgramStore other = program(randomSteps(rng, programSteps, 41));  // delays 41..80: no step in common
    const SetupOptions options{};

    report.add("diff, 500 steps, 12 edits", "ms", sample(runs, 50, [&] { diffPrograms(pb, options, po, options); }), "",
               "< 5 ms");
    report.add("diff, 500 steps, nothing in common", "ms",
               sample(runs, 50, [&] { diffPrograms(pb, options, other, options); }), "", "< 5 ms");
    report.add("merge, 500 steps, 12 edits each side", "ms", sample(runs, 50, [&] { mergePrograms(pb, po, pt); }), "",
               "< 5 ms");
    report.add("merge, 500 steps, theirs shares nothing", "ms",
               sample(runs, 50, [&] { mergePrograms(pb, po, other, MergeSide::ours); }), "", "< 5 ms");
    double per500 = 0;
    for (int n : {500, 250, 125}) {
        const std::vector<StepValue> a = randomSteps(rng, n), b = randomSteps(rng, n, 41);
        const std::vector<double> s = sample(runs, 200, [&] { alignSteps(a, b); });
        Figure& f = report.add("alignment, " + std::to_string(n) + " x " + std::to_string(n) + " steps", "ms", s);
        if (n == 500) per500 = f.median();
        else f.against = "500 x 500 takes " + fmt(per500 / f.median(), "x") + " x (the product " +
                         std::to_string((500 * 500) / (n * n)) + " x)";
    }
    const DocumentCover cover{"bench.dat", "2026-12-01 10:00 UTC", "bench"};
    const size_t bytes = programHtml(pb, options, cover).size();
    report.add("HTML document, 500 steps", "ms", sample(runs, 20, [&] { programHtml(pb, options, cover); }), "",
               "< 20 ms", std::to_string(bytes / 1024) + " KiB");
    report.info(std::to_string(runs) + " runs each after a warm-up; random steps, seed 7");
    report.print();
    report.writeJson(jsonPathArg(argc, argv));
    return 0;
}
