// DFE/CDR statistical step over an impulse response: the pulse of the victim
// column, the cursor at which an early/late loop would lock on it, the taps
// from the post-cursor samples (Mode 2), the feedback added to the victim
// column, the slicer's thresholds and the phase.
//
// Positions are 1-based fractional sample indices, as the cursor arithmetic
// uses them; offsets into arrays are 0-based.
#include <cmath>
#include <cstdint>

#include "blocks/common/impulse2pulse.h"
#include "blocks/common/work_array.h"
#include "blocks/dfecdr/dfecdr.h"
#include "blocks/dfecdr/dfecdr_slicer.h"
#include "blocks/dfecdr/dfecdr_timeline.h"
#include "ground/rt_nonfinite.h"
#include "numeric/scalar.h"
#include "numeric/vector.h"

namespace {

using ModFn = double (*)(double, double);

// 0-based offset of the 1-based position w truncated toward zero, or -1 when
// w is not a number in [1, n + 1); no NaN or infinity is ever cast.
std::int32_t checkedOffset(double w, std::int32_t n) {
  if (!(w >= 1.0 && w < static_cast<double>(n) + 1.0)) return -1;
  return static_cast<std::int32_t>(w) - 1;
}

// The 1-based position folded circularly into 1 .. n (floored modulus), as a
// 0-based offset; -1 for a non-finite position.
std::int32_t foldedOffset(double position, std::int32_t n, ModFn mod) {
  return checkedOffset(mod(position - 1.0, static_cast<double>(n)) + 1.0, n);
}

// q (sized n) = pulse or -pulse, whichever makes the largest deviation from
// the mean of the two end samples a positive one. A NaN in the comparison
// selects -pulse.
void selectPolarity(const double* pulse, std::int32_t n, dynArray_real_T* q) {
  double* w = q->elements;
  const double base = (pulse[0] + pulse[n - 1]) / 2.0;
  for (std::int32_t i = 0; i < n; ++i) w[i] = pulse[i] - base;
  const double signedMax = Rx_maximum_b(q);
  for (std::int32_t i = 0; i < n; ++i) w[i] = std::fabs(pulse[i] - base);
  const double absMax = Rx_maximum_b(q);
  const bool negate = !(signedMax == absMax);
  for (std::int32_t i = 0; i < n; ++i) w[i] = negate ? -pulse[i] : pulse[i];
}

// Crossing of q with its copy delayed by sps samples, searched from the peak
// of q toward later samples; *crossing is its interpolated 1-based position
// (NaN when the samples around it are). False when there is none to find: q
// still rises at its last sample, or a position to fold is not finite.
bool findEdgeCrossing(const dynArray_real_T* q, double sps, ModFn mod, double* crossing) {
  const std::int32_t n = q->sizes[0];
  const double* w = q->elements;
  double peakValue = 0.0;
  std::int32_t t = 1;
  Rx_maximum_bx(q, &peakValue, &t);
  if (t < 1 || t > n) return false;
  // Past the peak the pulse exceeds its delayed copy until the edge.
  double d = 1e6;
  while (d > 0.0) {
    if (t >= n) return false;
    ++t;
    const std::int32_t back = foldedOffset(static_cast<double>(t) - sps, n, mod);
    if (back < 0) return false;
    d = w[t - 1] - w[back];
  }
  const std::int32_t backPrev = foldedOffset(static_cast<double>(t - 1) - sps, n, mod);
  if (backPrev < 0) return false;
  const double dPrev = w[t - 2] - w[backPrev];
  const double xs[2] = {dPrev, d};
  const double ys[2] = {static_cast<double>(t - 1), static_cast<double>(t)};
  *crossing = Rx_interp1_j(xs, ys);
  return true;
}

// Cursor (unrounded 1-based position) on the pulse: the data sampler sits
// half a symbol before the edge crossing, moved by PhaseOffset symbols. NaN
// when there is no crossing. False when working storage ran out.
bool findCursor(const blk_DFECDR_Rx_T* obj, dynArray_real_T* pulse, double* cursor) {
  *cursor = rtNaN;
  const std::int32_t n = pulse->sizes[0];
  Rx_WorkArray q;
  if (!q.resize(n)) return false;
  selectPolarity(pulse->elements, n, q.get());
  const double sps = obj->samplesPerSymbol;
  double crossing = rtNaN;
  if (!findEdgeCrossing(q.get(), sps, obj->revision->mod, &crossing)) crossing = rtNaN;
  *cursor = (crossing - sps / 2.0) + sps * obj->PhaseOffset;
  return true;
}

// Mode 2: taps that cancel the pulse one to four symbols after the rounded
// cursor tr; quantised first, then clamped (the accumulator keeps the
// unquantised value unless clamped).
void setTapsFromPulse(blk_DFECDR_Rx_T* obj, const double* pulse, std::int32_t n, double tr) {
  const double sps = obj->samplesPerSymbol;
  for (int k = 0; k < 4; ++k) {
    const std::int32_t at =
        foldedOffset(tr + static_cast<double>(k + 1) * sps, n, obj->revision->mod);
    if (at < 0) continue;
    const double w = -pulse[at];
    const double step = obj->tapStep[k];
    double applied = step != 0.0 ? rt_roundd_snf(w / step) * step : w;
    double acc = w;
    if (applied > obj->tapUpper[k]) {
      applied = obj->tapUpper[k];
      acc = applied;
    } else if (applied < obj->tapLower[k]) {
      applied = obj->tapLower[k];
      acc = applied;
    }
    obj->tapAccumulators[k] = acc;
    obj->appliedTaps[k] = applied;
  }
}

// Adds each applied tap to the victim column as an impulse, half a symbol
// before its post-cursor sample, so that its one-symbol pulse covers that
// sample. The position of an odd samples-per-symbol count is truncated.
void addFeedback(const blk_DFECDR_Rx_T* obj, double* column, std::int32_t n, double tr) {
  const double sps = obj->samplesPerSymbol;
  for (int k = 0; k < 4; ++k) {
    const std::int32_t at =
        foldedOffset(static_cast<double>(k + 1) * sps + tr - sps / 2.0, n, obj->revision->mod);
    if (at < 0) continue;
    column[at] = column[at] + obj->appliedTaps[k] / obj->SampleInterval;
  }
}

// Rows and columns of the impulse matrix (further dimensions count as
// columns); 0 and 0 for an empty one. False, with 0 and 0, when its sizes do
// not describe the storage it holds: nothing of it is read then.
bool matrixShape(const dynArray_real_T* m, std::int32_t* rows, std::int32_t* cols) {
  *rows = 0;
  *cols = 0;
  if (m == nullptr || m->dimCount < 1) return false;
  const std::int64_t numel = Rx_dynNumel(m->sizes, m->dimCount);
  if (numel < 0 || numel > m->capacity || (numel > 0 && m->elements == nullptr)) return false;
  if (numel == 0) return true;
  *rows = m->sizes[0];
  *cols = static_cast<std::int32_t>(numel / *rows);
  return true;
}

enum class Pulse { kMade, kNone, kFailed };

// The victim column's pulse response, as the revision converts it.
Pulse makePulse(const blk_DFECDR_Rx_T* obj, const double* column, std::int32_t rows,
                Rx_WorkArray* pulse) {
  if (rows < 1) return Pulse::kNone;
  const double sps = obj->samplesPerSymbol;
  if (obj->revision->pulseWithinColumn) {
    // A symbol longer than the column (or none) makes no meaningful pulse.
    if (!(sps >= 1.0 && sps <= static_cast<double>(rows))) return Pulse::kNone;
    if (!pulse->resize(rows)) return Pulse::kFailed;
    Rx_impulse2pulse(column, rows, static_cast<std::int64_t>(sps), obj->SampleInterval,
                     pulse->data());
    return Pulse::kMade;
  }
  std::int32_t victimRows = rows;
  dynArray_real_T victim{const_cast<double*>(column), &victimRows, rows, 1, false};
  if (pulse->get() == nullptr) return Pulse::kFailed;
  return Rx_impulse2pulse(&victim, sps, obj->SampleInterval, pulse->get()) ? Pulse::kMade
                                                                           : Pulse::kFailed;
}

}  // namespace

bool Rx_SystemCore_step_m(blk_DFECDR_Rx_T* obj, const dynArray_real_T* impulseIn,
                          dynArray_real_T* impulseOut, double tapWeightsOut[4], double* phaseOut,
                          double* clockTimeOutArg, double* clockSignalOut,
                          cdrOptional* diagnostics) {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  const bool shaped = matrixShape(impulseIn, &rows, &cols);
  const bool copied = Rx_copyMatrix(impulseIn, rows, cols, impulseOut);
  bool ok = shaped && copied;

  // The pulse of the victim column, read before any feedback is added.
  Rx_WorkArray pulse;
  double cursor = rtNaN;
  const Pulse made = makePulse(obj, rows > 0 ? impulseIn->elements : nullptr, rows, &pulse);
  if (made == Pulse::kFailed) ok = false;
  if (made == Pulse::kMade && !findCursor(obj, pulse.get(), &cursor)) ok = false;
  const bool valid = std::isfinite(cursor);
  const double tr = valid ? rt_roundd_snf(cursor) : rtNaN;

  if (valid && obj->Mode == 2.0) setTapsFromPulse(obj, pulse.data(), rows, tr);
  if (valid && copied && !(obj->Mode == 0.0))
    addFeedback(obj, impulseOut->elements, rows, tr);

  // The cursor read is folded like every other pulse index.
  double b = rtNaN;
  const std::int32_t at = valid ? foldedOffset(tr, rows, obj->revision->mod) : -1;
  if (at >= 0) b = pulse.data()[at];
  ok = obj->revision->slicer->thresholdsFromCursor(obj, b) && ok;

  const double phase = obj->revision->statisticalPhase(obj, cursor, tr);
  if (diagnostics != nullptr) obj->revision->slicer->report(obj, phase, diagnostics);
  *phaseOut = phase;
  dfecdr::writeTapWeights(obj, tapWeightsOut);
  if (clockTimeOutArg != nullptr) *clockTimeOutArg = obj->clockTimeOut;
  if (clockSignalOut != nullptr) *clockSignalOut = obj->clockState;
  return ok;
}
