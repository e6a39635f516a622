// Sweeps: one run of the model per combination of channels, model
// parameters and stimulus settings read from a JSON file, on a pool of
// threads, optionally only a deterministic share of the cases (a shard), and
// the joining of the shards' results.
//
// Sweep file (paths relative to the file's folder):
//   {
//     "model": "models/LP_rx",            library or its folder (required)
//     "ami": "lp_rx.ami",                 optional, as --ami
//     "target_ber": 1e-12,                optional, as --target-ber
//     "channels": [                       optional; each {"name", and "loss" [dB] or "file"}
//       {"name": "short", "loss": 6}, {"name": "board", "file": "board.csv"}],
//     "parameters": {"DFECDR.PhaseOffset": [0, 0.1]},   model parameters, as --set
//     "stimulus": {"bits": 20000, "amplitude": [0.2, 0.4]}  options of a single run by
//                                         their long name ("bit_rate" is --bit-rate)
//   }
// A list sweeps its values; a single value applies to every case. Cases are
// numbered from 0 with the channel varying slowest, then the parameters and
// the stimulus settings in file order, the last fastest.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace amisim {

struct SweepVariable {
  std::string name;                 // "channel", a parameter path or a stimulus key
  std::vector<std::string> values;  // as written (channels: their names)
};

struct SweepCase {
  std::size_t index = 0;
  std::vector<std::size_t> choice;  // value index of each variable
  std::vector<std::string> args;    // the single run's command line, program name first
};

struct SweepDefinition {
  std::vector<SweepVariable> variables;
  std::vector<SweepCase> cases;
};

// Parses a sweep file's text; relative paths are taken from baseDir.
bool parseSweep(const std::string& text, const std::string& baseDir, SweepDefinition* out,
                std::string* error);

// One case's outcome: the metrics named by sweepMetricNames(), NaN when not
// measured.
struct SweepRow {
  std::size_t index = 0;
  std::vector<std::string> values;  // the swept variables' values
  bool ok = false;
  std::string error;
  std::vector<double> metrics;
};

// Names (with units) of the metrics in a row, in order.
const std::vector<std::string>& sweepMetricNames();

SweepRow runSweepCase(const SweepDefinition& sweep, const SweepCase& c);

// The cases of shard k of n (1-based): every n-th case from case k - 1.
std::vector<std::size_t> shardCases(std::size_t cases, int k, int n);

using SweepProgressFn = std::function<void(std::size_t done, std::size_t total)>;
// Runs the listed cases on `threads` threads; rows in the order of `which`.
std::vector<SweepRow> runSweep(const SweepDefinition& sweep, const std::vector<std::size_t>& which,
                               int threads, const SweepProgressFn& progress);

// A sweep's results: variables, rows (sorted by case) and how many cases the
// whole sweep has.
struct SweepResults {
  std::vector<std::string> variables;
  std::size_t totalCases = 0;
  std::vector<SweepRow> rows;
};

std::string sweepCsv(const SweepResults& r);
std::string sweepJson(const SweepResults& r);
std::string sweepHtml(const SweepResults& r);
bool parseSweepJson(const std::string& text, SweepResults* out, std::string* error);

// Joins shards: the same variables and case count, each case exactly once
// over all of them (a missing case is an error, named).
bool mergeSweepResults(const std::vector<SweepResults>& shards, SweepResults* out,
                       std::string* error);

// The subcommands: argv[0] is "sweep" or "merge".
int sweepMain(int argc, const char* const* argv);
int mergeMain(int argc, const char* const* argv);

}  // namespace amisim
