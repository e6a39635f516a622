// Frame of the DFE-only models (LP_rx, DDR_rx): the DFE/CDR of revision B
// alone, with no CTLE, amplifier or DC offset.
#pragma once

#include <cstdint>

#include "blocks/dfecdr/dfecdr.h"
#include "frames/frame.h"
#include "frames/model_object.h"

struct Inputs_Rx_T {
  double DFECDR_ReferenceOffset;  // sampling clock frequency offset [ppm]
  double DFECDR_PhaseOffset;      // data instant offset [UI]
  double DFECDR_Mode;             // 0 no feedback, 1 fixed taps
  double DFECDR_TapWeights[4];    // initial tap weights, taps 1..4
  double ImpulseIn[kImpulseCapacity];  // impulse matrix, column after column; first
                                       // RowSize x (Aggressors + 1) meaningful
  double Aggressors;      // aggressor columns
  double Modulation;      // levels: 2 NRZ, 4 PAM4
  double RowSize;         // samples per column
  double SampleInterval;  // [s]
  double SymbolTime;      // [s]
};

struct State_Rx_T {
  blk_DFECDR_Rx_T DFECDR;            // time-domain DFE/CDR, revision B
  double AdaptedPhase;               // CDR sampling phase [UI]
  double AdaptedTapWeights[4];       // DFE tap weights, taps 1..4
  double ImpulseOut[kImpulseCapacity];  // processed impulse matrix, first N meaningful
};

struct B_Rx_T {
  blk_DFECDR_Rx_T statisticalDFECDR;  // lives only inside Rx_initialize
  // Block loop state. After the first step every property holds its input,
  // so later steps only need TapWeights, and only after the taps changed;
  // a NaN among the plainly compared inputs is written on every step.
  bool propertiesCurrent;     // a full step ran since Rx_initialize
  bool refreshEveryStep;      // SymbolTime, SampleInterval or Modulation is NaN
  bool tapWeightsPending;     // the last step changed the taps
};
