// The three entry points of an IBIS-AMI model library as a host sees them:
// their signatures and the names a loader looks them up by. The host program,
// the tests, the output dump and the benchmarks load the libraries through
// these alone, and the libraries' own exports are checked against them.
#pragma once

namespace ibis_ami {

using InitFn = long (*)(double* impulse_matrix, long number_of_rows, long aggressors,
                        double sample_interval, double bit_time, char* AMI_parameters_in,
                        char** AMI_parameters_out, void** AMI_memory, char** msg);
using GetWaveFn = long (*)(double* wave, long wave_size, double* clock_times,
                           char** AMI_parameters_out, void* AMI_memory);
using CloseFn = long (*)(void* AMI_memory);

constexpr const char kInitName[] = "AMI_Init";
constexpr const char kGetWaveName[] = "AMI_GetWave";
constexpr const char kCloseName[] = "AMI_Close";

}  // namespace ibis_ami
