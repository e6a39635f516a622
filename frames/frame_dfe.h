// Frame of the DFE-only models (LP_rx, DDR_rx): the DFE/CDR of revision B
// alone, with no CTLE, amplifier or DC offset.
#pragma once

#include "blocks/dfecdr/dfecdr_b.h"
#include "frames/model_object.h"

namespace frame_dfe {

struct Inputs_Rx_T : DfecdrInputs_Rx_T, ChannelInputs_Rx_T {};

struct State_Rx_T {
  dfecdr_b::blk_DFECDR_Rx_T DFECDR;  // time-domain DFE/CDR
  double AdaptedPhase;               // CDR sampling phase [UI]
  double AdaptedTapWeights[4];       // DFE tap weights, taps 1..4
  double ImpulseOut[kImpulseCapacity];  // processed impulse matrix, first N meaningful
};

struct B_Rx_T {
  dfecdr_b::blk_DFECDR_Rx_n_T statisticalDFECDR;  // lives only inside Rx_initialize
  dfecdr_b::cdrStatSignals_Rx_T statisticalSignals;  // unused side outputs
  double tapWeightsIn[4];  // copy of AdaptedTapWeights handed to the step
  double clockSignal;      // DFE/CDR clock signal of this sample
  double threshold;        // PAM4 threshold of this sample (unused)
};

using Model = FrameModel<Inputs_Rx_T, State_Rx_T, B_Rx_T>;

}  // namespace frame_dfe
