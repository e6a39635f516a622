// The model object. Model_Rx_T is the part every frame variant shares and the
// entry layer holds (frames/frame.h); a variant's own groups come on top of
// it in FrameModel, inside the variant's namespace (frame_ctle, frame_dfe),
// so that no group name has two definitions.
#pragma once

#include <cstdint>

#include "frames/frame.h"
#include "ground/rt_zcfcn.h"

struct Outputs_Rx_T {
  double WaveOut;  // equalised sample of the last Rx_output [V]
};

struct ZCState_Rx_T {
  ZCSigState clockSignal;  // zero-crossing memory of the clock signal
};

// Inputs of the DFE/CDR, first in every variant's inputs.
struct DfecdrInputs_Rx_T {
  double DFECDR_ReferenceOffset;  // sampling clock frequency offset [ppm]
  double DFECDR_PhaseOffset;      // data instant offset [UI]
  double DFECDR_Mode;             // 0 no feedback, 1 fixed taps, 2 adaptive
  double DFECDR_TapWeights[4];    // initial tap weights, taps 1..4
};

// The channel as AMI_Init hands it over, in every variant's inputs.
struct ChannelInputs_Rx_T {
  double ImpulseIn[kImpulseCapacity];  // impulse matrix, column after column; first
                                       // RowSize x (Aggressors + 1) meaningful
  double Aggressors;      // aggressor columns
  double Modulation;      // levels: 2 NRZ, 4 PAM4
  double RowSize;         // samples per column
  double SampleInterval;  // [s]
  double SymbolTime;      // [s]
};

// State of the block loop (Rx_outputBlock). After the first step every
// property holds its input, so later steps only need the DFE/CDR's
// TapWeights, and only after the taps changed; a NaN among the plainly
// compared inputs is written on every step.
struct BlockLoopState_Rx_T {
  bool propertiesCurrent;  // a full step ran since Rx_initialize
  bool refreshEveryStep;   // SymbolTime, SampleInterval or Modulation is NaN
  bool tapWeightsPending;  // the last step changed the taps
};

struct Model_Rx_T {
  const FrameVariant_T* variant;
  const char* errorStatus;   // "memory allocation error" when a group is missing
  ZCState_Rx_T* prevZCSigState;
  double* WaveIn;            // current input sample [V]
  Outputs_Rx_T* outputs;
  // Where the variant's groups hold the channel and the processed impulse
  // matrix (null when those groups are missing).
  ChannelInputs_Rx_T* channel;
  double* impulseOut;        // kImpulseCapacity values
  // The variant's inputs and state, the areas a model table's cells name.
  void* inputsArea;
  void* stateArea;
  double* Rx_clock_times_buf;       // caller's clock-times array of this AMI_GetWave, or null
  std::int32_t Rx_clock_times_idx;  // clock times stored into it so far
  BlockLoopState_Rx_T blockLoop;
};

// A variant's model object: the shared part and the variant's groups. Its
// frame functions receive the shared part, which only that variant's objects
// ever reach, and take the whole back with of().
template <class Inputs, class State, class Signals>
struct FrameModel : Model_Rx_T {
  Signals* blockIO;  // block signals and scratch
  State* state;
  Inputs* inputs;    // external inputs other than the wave sample

  static FrameModel* of(Model_Rx_T* model) { return static_cast<FrameModel*>(model); }
  static const FrameModel* of(const Model_Rx_T* model) {
    return static_cast<const FrameModel*>(model);
  }
};
