// Frame of rx_hcm_ctle_high: CTLE, DC offset, saturating amplifier and the
// DFE/CDR of revision A.
#pragma once

#include <cstdint>

#include "blocks/amplifier/amplifier.h"
#include "blocks/ctle/ctle.h"
#include "blocks/dfecdr/dfecdr.h"
#include "frames/model_object.h"

namespace frame_ctle {

struct Inputs_Rx_T : DfecdrInputs_Rx_T, ChannelInputs_Rx_T {
  // The DFE/CDR inputs are all 0 here: no feedback.
  double CTLE_Mode;               // 0 bypass, 1 fixed configuration
  double CTLE_ConfigSelect;       // requested CTLE configuration
  double Amplifier_Mode;          // 1: the amplifier's curve is applied
};

struct State_Rx_T {
  blk_SaturatingAmplifier_Rx_T SaturatingAmplifier;
  blk_DFECDR_Rx_T DFECDR;            // time-domain DFE/CDR, revision A
  blk_CTLE_Rx_T CTLE;                // time-domain CTLE
  double AdaptedPhase;               // CDR sampling phase [UI]
  double AdaptedTapWeights[4];       // DFE tap weights, taps 1..4
  double DC_Offset;                  // added before and removed after the amplifier [V]
  double ImpulseOut[kImpulseCapacity];  // processed impulse matrix, first N meaningful
  double ConfigSelectOut;            // CTLE configuration chosen by the statistical step
};

struct B_Rx_T {
  blk_CTLE_Rx_j_T statisticalCTLE;                // lives only inside Rx_initialize
  blk_DFECDR_Rx_T statisticalDFECDR;  // lives only inside Rx_initialize
  double equalizedSample;  // CTLE output, plus DC_Offset, then the amplifier's output [V]
  double clockTime;        // clock time of this sample [s]
  double clockSignal;      // clock signal; its rises are the sampling instants
  std::int32_t zcEvent;    // rt_ZCFcn result of this sample
};

using Model = FrameModel<Inputs_Rx_T, State_Rx_T, B_Rx_T>;

}  // namespace frame_ctle
