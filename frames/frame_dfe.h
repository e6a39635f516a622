// Frame of the DFE-only models (LP_rx, DDR_rx): the DFE/CDR of revision B
// alone, with no CTLE, amplifier or DC offset.
#pragma once

#include "blocks/dfecdr/dfecdr.h"
#include "frames/model_object.h"

namespace frame_dfe {

struct Inputs_Rx_T : DfecdrInputs_Rx_T, ChannelInputs_Rx_T {};

struct State_Rx_T {
  blk_DFECDR_Rx_T DFECDR;            // time-domain DFE/CDR, revision B
  double AdaptedPhase;               // CDR sampling phase [UI]
  double AdaptedTapWeights[4];       // DFE tap weights, taps 1..4
  double ImpulseOut[kImpulseCapacity];  // processed impulse matrix, first N meaningful
};

struct B_Rx_T {
  blk_DFECDR_Rx_T statisticalDFECDR;  // lives only inside Rx_initialize
};

using Model = FrameModel<Inputs_Rx_T, State_Rx_T, B_Rx_T>;

}  // namespace frame_dfe
