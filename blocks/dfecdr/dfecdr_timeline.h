// The DFE/CDR's sampling timeline: the edge and data instants, the
// feedback, the tap adaptation and the early/late loop, written once for
// both revisions (each revision instantiates the data instant with its own
// slicer and phase-detector input). Inline, because the per-sample step and the frames' block
// loops build on it; the block loop pieces at the end keep the timeline in
// locals between instants.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blocks/dfecdr/dfecdr.h"
#include "numeric/scalar.h"

namespace dfecdr {

// a when c holds, else b, by masking the bits rather than by a branch: the
// slicer's and the phase detector's conditions follow random data and would
// mispredict about every other symbol, each time after a chain of divisions.
inline double pick(bool c, double a, double b) {
  std::uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(c);
  const std::uint64_t r = (ua & mask) | (ub & ~mask);
  double out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

// The value at fraction 1 + f of the way from the previous sample b to the
// current sample a, for a countdown f in [-1, 0). Evaluated in this form.
inline double interpolate(double a, double b, double f) { return (1.0 + f) * a - b * f; }

// The equalised sample: x plus each past decision times its applied tap.
inline double applyFeedback(const blk_DFECDR_Rx_T* obj, double x) {
  if (obj->Mode == 0.0) return x;
  const double* h = obj->decisionHistory;
  const double* t = obj->appliedTaps;
  return (((h[0] * t[0] + x) + h[1] * t[1]) + h[2] * t[2]) + h[3] * t[3];
}

// Mode 2: moves each tap against the correlation of the data sample with its
// past decision. The accumulator is clamped, then quantised.
inline void adaptTaps(blk_DFECDR_Rx_T* obj) {
  const double e = obj->dataSample * obj->AdaptGain;
  for (int k = 0; k < 4; ++k) {
    double acc = obj->tapAccumulators[k] - obj->decisionHistory[k] * e;
    if (acc > obj->tapUpper[k]) {
      acc = obj->tapUpper[k];
    } else if (acc < obj->tapLower[k]) {
      acc = obj->tapLower[k];
    }
    obj->tapAccumulators[k] = acc;
    const double step = obj->tapStep[k];
    obj->appliedTaps[k] = step != 0.0 ? rt_roundd_snf(acc / step) * step : acc;
  }
}

// Early/late detector and the vote-counting loop filter, on the edge value
// EdgeInput: the edge sample itself, or its sign (+-0.5), with which an edge
// sample of exactly 0 counts as negative and votes. Early: the edge still
// carried the previous symbol, so the edge instant came before the
// transition; a phase step then delays the next edge instant (late advances
// it), and the next step needs one vote more, up to CountLimit.
template <double blk_DFECDR_Rx_T::*EdgeInput>
inline void detectPhase(blk_DFECDR_Rx_T* obj) {
  const double edge = obj->*EdgeInput;
  const double p = obj->previousDecision * edge;
  const double c = obj->decision * edge;
  // Non-short-circuit: the votes are computed without a branch (see pick).
  const bool early = (p > 0.0) & (c < 0.0);
  const bool late = (p < 0.0) & (c > 0.0);
  const bool voted = early | late;
  const double vote = static_cast<double>(early) - static_cast<double>(late);
  obj->voteCount = pick(voted, obj->voteCount + vote, obj->voteCount);
  if (voted & (obj->CdrMode == 1.0) & (std::fabs(obj->voteCount) >= obj->voteThreshold)) {
    obj->edgeCountdown = obj->edgeCountdown + vote * (1.0 + obj->ReferenceOffset / 1e6) *
                                                  obj->PhaseStep * obj->samplesPerSymbol;
    obj->voteCount = 0.0;
    obj->voteThreshold =
        obj->voteThreshold >= obj->CountLimit ? obj->CountLimit : obj->voteThreshold + 1.0;
  }
}

// Samples from one edge instant to the next: the symbol period in samples,
// stretched by the reference offset.
inline double edgePeriod(const blk_DFECDR_Rx_T* obj) {
  return (obj->ReferenceOffset / 1e6 + 1.0) * obj->samplesPerSymbol;
}

// Edge instant: samples the edge between the previous output and the current
// input (the current sample enters before feedback), pushes the decision
// into the history and arms the next edge one symbol (period, from
// edgePeriod) later. On the countdown and previous output given; returns the
// new countdown, which the caller stores.
inline double edgeInstant(blk_DFECDR_Rx_T* obj, double x, double previousOutput,
                          double countdown, double period) {
  const double e = interpolate(x, previousOutput, countdown) +
                   obj->SamplerHysteresis * obj->edgeSign;
  obj->edgeSample = e;
  obj->edgeSign = e > 0.0 ? 0.5 : -0.5;
  obj->previousDecision = obj->decision;
  double* h = obj->decisionHistory;
  h[3] = h[2];
  h[2] = h[1];
  h[1] = h[0];
  h[0] = obj->decision;
  obj->clockState = 0.0;
  return period + countdown - 1.0;
}

// Data instant: samples the equalised output, records the sampling time,
// adapts the taps (Mode 2), runs the revision's slicer (Decide: level
// tracking and the decision) and the phase detector on EdgeInput, and arms
// the next data instant half a symbol plus PhaseOffset after the next edge.
// With instantTime given, the time of the instant goes there and phaseTime is
// left to whoever reads it (rt_remd_snf(*instantTime, SymbolTime)): a block
// loop takes the remainder once, for the block's last instant. Each revision
// instantiates it as its DFECDRRevision_T::dataInstant.
template <void (*Decide)(blk_DFECDR_Rx_T*), double blk_DFECDR_Rx_T::*EdgeInput>
void dataInstant(blk_DFECDR_Rx_T* obj, double out, double* instantTime) {
  const double g = obj->dataCountdown;
  obj->dataSample =
      interpolate(out, obj->previousOutput, g) + obj->SamplerHysteresis * obj->decision;
  const double t = obj->sampleIndex * obj->SampleInterval + g * obj->SampleInterval;
  if (instantTime != nullptr) {
    *instantTime = t;
  } else {
    obj->phaseTime = rt_remd_snf(t, obj->SymbolTime);
  }
  const double clockTime = t - obj->SymbolTime / 2.0;
  obj->clockTimeOut = clockTime < 0.0 ? 0.0 : clockTime;
  if (obj->Mode == 2.0) adaptTaps(obj);
  Decide(obj);
  detectPhase<EdgeInput>(obj);
  obj->dataCountdown = obj->samplesPerSymbol * obj->PhaseOffset +
                       (obj->edgeCountdown + obj->samplesPerSymbol / 2.0);
  obj->clockState = 1.0;
}

// One sample through the timeline: the edge sampler, the feedback, the data
// sampler. A countdown fires once it has gone below 0. Returns the equalised
// sample.
inline double advanceTimeline(blk_DFECDR_Rx_T* obj, double x) {
  if (obj->edgeCountdown < 0.0) {
    obj->edgeCountdown =
        edgeInstant(obj, x, obj->previousOutput, obj->edgeCountdown, edgePeriod(obj));
  } else {
    obj->edgeCountdown = obj->edgeCountdown - 1.0;
  }
  const double out = applyFeedback(obj, x);
  if (obj->dataCountdown < 0.0) {
    obj->revision->dataInstant(obj, out, nullptr);
  } else {
    obj->dataCountdown = obj->dataCountdown - 1.0;
  }
  obj->sampleIndex = obj->sampleIndex + 1.0;
  obj->previousOutput = out;
  return out;
}

// Tap weights as the frame sees them: internal taps over TapScale.
inline void writeTapWeights(const blk_DFECDR_Rx_T* obj, double tapWeightsOut[4]) {
  for (int k = 0; k < 4; ++k) tapWeightsOut[k] = obj->appliedTaps[k] / obj->TapScale;
}

// ---- block loops ------------------------------------------------------------------------

// What a sample between two instants reads and writes, held in locals by a
// block loop so that it stays in registers: the stores to the caller's wave
// could otherwise alias the record. An instant stores the locals back, runs
// on the record out of line and loads them again; a tap change loads the
// taps again.
struct TimelineLocals {
  double edgeCountdown;
  double dataCountdown;
  double sampleIndex;
  double previousOutput;
  bool feedback;      // Mode != 0 (a NaN Mode feeds back too)
  double history[4];  // decisionHistory
  double taps[4];     // appliedTaps
  double edgePeriod;  // edgePeriod(obj): its inputs hold still after the first step
  bool phasePending = false;     // a data instant fired; phaseTime not yet taken
  double dataInstantTime = 0.0;  // time of the latest data instant [s]

  // phaseTime of the latest data instant, taken once.
  void settlePhase(blk_DFECDR_Rx_T* obj) {
    if (phasePending) obj->phaseTime = rt_remd_snf(dataInstantTime, obj->SymbolTime);
    phasePending = false;
  }

  // Before the first sample of a block loop.
  void begin(const blk_DFECDR_Rx_T* obj) {
    load(obj);
    edgePeriod = dfecdr::edgePeriod(obj);
  }
  void load(const blk_DFECDR_Rx_T* obj) {
    edgeCountdown = obj->edgeCountdown;
    dataCountdown = obj->dataCountdown;
    sampleIndex = obj->sampleIndex;
    previousOutput = obj->previousOutput;
    feedback = obj->Mode != 0.0;
    loadTaps(obj);
  }
  void loadTaps(const blk_DFECDR_Rx_T* obj) {
    for (int k = 0; k < 4; ++k) {
      history[k] = obj->decisionHistory[k];
      taps[k] = obj->appliedTaps[k];
    }
  }
  void store(blk_DFECDR_Rx_T* obj) const {
    obj->edgeCountdown = edgeCountdown;
    obj->dataCountdown = dataCountdown;
    obj->sampleIndex = sampleIndex;
    obj->previousOutput = previousOutput;
  }
};

// Samples from wave[i] on that fire no instant: both countdowns at 0 or
// above (NaN included, as in advanceTimeline). Each sample goes through the
// countdowns and the feedback as advanceLocals would take it, with no call
// in the loop so that everything stays in registers. Returns the index of
// the first sample not taken (one that fires, or count).
__attribute__((always_inline)) inline std::int64_t advanceQuietSamples(TimelineLocals& v,
                                                                       double* wave,
                                                                       std::int64_t i,
                                                                       std::int64_t count) {
  double edge = v.edgeCountdown;
  double data = v.dataCountdown;
  double index = v.sampleIndex;
  double previous = v.previousOutput;
  const double h0 = v.history[0], h1 = v.history[1], h2 = v.history[2], h3 = v.history[3];
  const double t0 = v.taps[0], t1 = v.taps[1], t2 = v.taps[2], t3 = v.taps[3];
  if (v.feedback) {
    for (; i < count && !(edge < 0.0) && !(data < 0.0); ++i) {
      const double x = wave[i];
      edge = edge - 1.0;
      const double out = (((h0 * t0 + x) + h1 * t1) + h2 * t2) + h3 * t3;
      data = data - 1.0;
      index = index + 1.0;
      previous = out;
      wave[i] = out;
    }
  } else {
    for (; i < count && !(edge < 0.0) && !(data < 0.0); ++i) {
      const double x = wave[i];
      edge = edge - 1.0;
      data = data - 1.0;
      index = index + 1.0;
      previous = x;
      wave[i] = x;
    }
  }
  v.edgeCountdown = edge;
  v.dataCountdown = data;
  v.sampleIndex = index;
  v.previousOutput = previous;
  return i;
}

// Which instants a sample fired.
constexpr unsigned kEdgeFired = 1u;
constexpr unsigned kDataFired = 2u;

// advanceTimeline on the locals, the data instant run out of line
// (the revision's dataInstant). The same operations in the same order, but
// phaseTime is left pending (see settlePhase); adds the instants that fired
// to *fired.
inline double advanceLocals(blk_DFECDR_Rx_T* obj, TimelineLocals& v, double x, unsigned* fired) {
  if (v.edgeCountdown < 0.0) {
    // Only the history changes on the record's side.
    v.edgeCountdown = edgeInstant(obj, x, v.previousOutput, v.edgeCountdown, v.edgePeriod);
    for (int k = 0; k < 4; ++k) v.history[k] = obj->decisionHistory[k];
    *fired |= kEdgeFired;
  } else {
    v.edgeCountdown = v.edgeCountdown - 1.0;
  }
  const double* h = v.history;
  const double* t = v.taps;
  const double out =
      v.feedback ? (((h[0] * t[0] + x) + h[1] * t[1]) + h[2] * t[2]) + h[3] * t[3] : x;
  if (v.dataCountdown < 0.0) {
    v.store(obj);
    // The instant's time goes through a local of its own, so that nothing of
    // v has its address taken and v can stay in registers.
    double instantTime = 0.0;
    obj->revision->dataInstant(obj, out, &instantTime);
    v.dataInstantTime = instantTime;
    // The instant moves the countdowns and, with Mode 2, the taps; the
    // history, the sample index and the previous output stay.
    v.edgeCountdown = obj->edgeCountdown;
    v.dataCountdown = obj->dataCountdown;
    if (obj->Mode == 2.0) v.loadTaps(obj);
    v.phasePending = true;
    *fired |= kDataFired;
  } else {
    v.dataCountdown = v.dataCountdown - 1.0;
  }
  v.sampleIndex = v.sampleIndex + 1.0;
  v.previousOutput = out;
  return out;
}

}  // namespace dfecdr
