// Continuous-time linear equaliser (CTLE) of the receiver, in two objects:
//
// - blk_CTLE_Rx_T, the time-domain CTLE: one fixed transfer function
//     H(s) = G (1 - s/z) / ((1 - s/p0)(1 - s/p1)),  G = 19.437929381981153 (25.773 dB),
//   discretised once at setup and stepped once per wave sample.
// - blk_CTLE_Rx_j_T, the statistical CTLE: eight configurations (DC gain 0 .. -7 dB) built
//   from a design table at its first step; it filters the impulse matrix with one of them,
//   chosen by ConfigSelect (Mode 1) or by scoring the equalised pulse response (Mode 2).
//
// Each object is created, reset and stepped through its own functions below; the
// frame writes none of its fields.
// Nothing here depends on a model's block-signal record: working storage is local.
#pragma once

#include <cstdint>

#include "blocks/ctle/ctle_coefficients.h"
#include "numeric/dyn_array.h"

// Time-domain CTLE. Owns no dynamic memory; the step allocates nothing. The fields are the
// filter's own: read them only in the block's functions.
struct blk_CTLE_Rx_T {
  double Mode;                 // 0 bypass, 2 adapt (filters as 1), any other value filters
  double ConfigSelect;         // configuration index reported by the step; selects nothing
  double numerator[3];         // b0, b1, b2
  double denominator[2];       // a1, a2 (a0 = 1 implied)
  double inputHistory[3];      // x[n], x[n-1], x[n-2], newest first [V]
  double outputHistory[2];     // y[n-1], y[n-2], newest first [V]
  double latchedConfigSelect;  // ConfigSelect latched by the first Mode-2 step
  bool latchPending;           // true until the first Mode-2 step latches ConfigSelect
};

// Statistical CTLE. The coefficient arrays are owned through Rx_dynInitStruct_blk_CTLE /
// Rx_dynFreeStruct_blk_CTLE. The cascaded realisation is not provided (no built-in
// configuration needs it); see Rx_CTLE_stepImpl_a for what cascadeRequired = 1 does.
struct blk_CTLE_Rx_j_T {
  std::int32_t isSetUp;                // 0 before the first step, 1 after
  double SymbolTime;                   // symbol time [s]
  double SampleInterval;               // sample interval [s]
  double Mode;                         // 0 bypass, 1 fixed, 2 adapt; other values filter as 1
  double ConfigSelect;                 // requested configuration, an integer 0..7
  ctleCoefficients_Rx_T coefficients;  // discrete filters of the eight configurations
  bool coefficientsReady;              // 1 once the coefficients are filled
  bool cascadeRequired;                // 1 when a configuration lacks poles or repeats one
};

// --- time-domain CTLE -------------------------------------------------------------------

// Creates the filter: discretises H(s) at sampleInterval [s], Mode = ConfigSelect = 0. The
// filter is not recomputed afterwards. Rx_CTLE_resetImpl comes before the first step.
void Rx_SystemCore_setup(blk_CTLE_Rx_T* obj, double sampleInterval);

// Clears the histories; the next Mode-2 step latches ConfigSelect anew.
void Rx_CTLE_resetImpl(blk_CTLE_Rx_T* obj);

// Property refresh before each step: Mode and ConfigSelect, each written when it differs
// (two NaNs count as equal). Returns true when one was written. No change needs processing,
// and the symbol time and sample interval that the chain passes on change nothing once the
// filter exists, so they are not properties here.
bool Rx_CTLE_refreshProperties(blk_CTLE_Rx_T* obj, double mode, double configSelect);

// One wave sample [V]. Mode 0: *out = in, histories untouched; otherwise the direct-form-I
// filter. Reports ConfigSelect (Mode 2: the value latched at its first Mode-2 step).
void Rx_CTLE_stepImpl(blk_CTLE_Rx_T* obj, double in, double* out, double* configSelectOut);

// Rx_CTLE_stepImpl over a run of samples with the coefficients and histories in locals, for
// a loop that steps many samples: the same operations, bit for bit, while Mode stays as it
// was and, in Mode 2, once the first step has latched ConfigSelect (the run reports no
// configuration). store() hands the histories back to the filter. The statistical CTLE runs
// its second-order configurations through it too, from zero state.
struct CtleLocals {
  bool filter;  // Mode != 0
  double b0, b1, b2, a1, a2;
  double x0, x1, x2;  // inputHistory
  double y1, y2;      // outputHistory

  explicit CtleLocals(const blk_CTLE_Rx_T* c)
      : filter(c->Mode != 0.0),
        b0(c->numerator[0]), b1(c->numerator[1]), b2(c->numerator[2]),
        a1(c->denominator[0]), a2(c->denominator[1]),
        x0(c->inputHistory[0]), x1(c->inputHistory[1]), x2(c->inputHistory[2]),
        y1(c->outputHistory[0]), y2(c->outputHistory[1]) {}

  // b0, b1, b2 and a1, a2, from zero state.
  CtleLocals(const double b[3], const double a[2])
      : filter(true), b0(b[0]), b1(b[1]), b2(b[2]), a1(a[0]), a2(a[1]),
        x0(0.0), x1(0.0), x2(0.0), y1(0.0), y2(0.0) {}

  __attribute__((always_inline)) double step(double in) {
    if (!filter) return in;
    x2 = x1;
    x1 = x0;
    x0 = in;
    const double y = ((b0 * x0 + b1 * x1) + b2 * x2) - (a1 * y1 + a2 * y2);
    y2 = y1;
    y1 = y;
    return y;
  }

  void store(blk_CTLE_Rx_T* c) const {
    c->inputHistory[0] = x0;
    c->inputHistory[1] = x1;
    c->inputHistory[2] = x2;
    c->outputHistory[0] = y1;
    c->outputHistory[1] = y2;
  }
};

// --- statistical CTLE -------------------------------------------------------------------

// Creates the object for one statistical step with its properties, the coefficient arrays
// empty; its first Rx_SystemCore_step sets it up. False (all released) when memory runs out.
bool Rx_dynInitStruct_blk_CTLE(blk_CTLE_Rx_j_T* obj, double symbolTime, double sampleInterval,
                               double mode, double configSelect);
// Releases the coefficient arrays.
void Rx_dynFreeStruct_blk_CTLE(blk_CTLE_Rx_j_T* obj);

// The eight configurations from the design table: zeros (8 x 1) and poles (8 x 2, column
// after column) in Hz, DC gains 10^(-k/20) linear.
void Rx_CTLE_designConfigurations(double zeros[8], double poles[16], double dcGain[8]);

// Statistical step. impulse: rows x columns (column 0 the victim), read only; out: 2-D,
// resized to the same size. The first call runs the setup (configurations, realisation
// choice, coefficients). Writes the applied configuration to *configSelectOut before
// filtering. Returns false when an array could not be sized; out then has all sizes 0.
bool Rx_SystemCore_step(blk_CTLE_Rx_j_T* obj, const dynArray_real_T* impulse, dynArray_real_T* out,
                        double* configSelectOut);

// The step proper (after setup). Mode 0 copies; Mode 2 chooses a configuration from the
// victim column (configuration 0 when no score exists: all scores NaN, or no pulse could be
// formed); other modes use ConfigSelect. Each column is filtered periodically: the filter
// runs over [v; v] from zero state and the last rows outputs are kept.
// A ConfigSelect that is not an integer 0..7, and cascadeRequired = 1 (the cascaded
// realisation is not provided), pass the matrix through and report ConfigSelect unchanged.
bool Rx_CTLE_stepImpl_a(blk_CTLE_Rx_j_T* obj, const dynArray_real_T* impulse, dynArray_real_T* out,
                        double* configSelectOut);

// Truncated pulse of the adaptation: the samples inside the energy window (5e-5 < normalised
// cumulative energy < 0.99995) or the peak window (peak of |pulse| +- 3 samplesPerSymbol),
// in pulse order. u is 1-D and resized. Returns false when u could not be sized.
bool Rx_CTLE_truncatePulse(const dynArray_real_T* pulse, double samplesPerSymbol,
                           dynArray_real_T* u);

// Score of an equalised pulse (1-D, n samples) with samplesPerSymbol N: energy in the symbol
// window whose end values are equal, divided by the energy outside it. +Inf when nothing lies
// outside; NaN when the window cannot be placed: n = 0, no zero crossing of
// w(t) - w(t - N) after the peak before the pulse ends, or an N that is not finite.
double Rx_CTLE_PulseGoodness(const dynArray_real_T* pulse, double samplesPerSymbol);

// Index 0..7 of the highest score; ties keep the lower index, NaNs are skipped, all NaN
// gives 0.
std::int32_t Rx_CTLE_chooseConfiguration(const double scores[kCtleConfigCount]);
