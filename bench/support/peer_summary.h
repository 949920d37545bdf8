// Runs benchmarks that measure one operation in several implementations in
// the same run, and prints how Ardo's compares with each peer's.
//
// Benchmarks are named "<operation>/<implementation>[/<argument>]": the
// implementation "ardo" is this project's, every other one (openssl, ...) a
// peer. Unless the command line says otherwise, each benchmark runs 5
// repetitions, interleaved in random order with the others', so that a change
// of the machine's load falls on Ardo and its peers alike. The console shows
// each benchmark's median and coefficient of variation; after the runs a
// summary gives, per operation, the median time of each implementation with
// its range over the repetitions, the ratio of Ardo's time to each peer's
// (below 1: Ardo is faster) with its range over the repetitions, and the load
// average before and after.
#pragma once

namespace ardo::bench {

// The benchmark program's main: returns its exit status.
int RunWithPeerSummary(int argc, char** argv);

}  // namespace ardo::bench
