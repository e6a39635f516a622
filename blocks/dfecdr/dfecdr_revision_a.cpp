// DFE/CDR revision A (rx_hcm_ctle_high): tap scale 2, the phase detector on
// the edge sample, and the threshold-table slicer: a symbol table, a tracked
// level per symbol and thresholds between them. The thresholds first follow the
// mean data magnitude; once its smoothed change has settled they follow the
// tracked levels. Symbol tables are built for 1 to kDFECDRMaxLevels levels;
// other level counts (below 1, NaN, or above) leave the tables empty, and
// the block then decides every symbol as 0 and tracks no levels.
#include <cmath>
#include <cstdint>

#include "blocks/dfecdr/dfecdr_slicer.h"
#include "blocks/dfecdr/dfecdr_timeline.h"
#include "numeric/colon_row.h"
#include "numeric/scalar.h"

namespace {

// Element count of a row held by a possibly absent array.
std::int32_t rowLength(const dynArray_real_T* a) {
  if (a == nullptr || a->elements == nullptr) return 0;
  const std::int64_t n = Rx_dynNumel(a->sizes, a->dimCount);
  // Never trust a count beyond the storage actually held.
  if (n <= 0) return 0;
  return n > a->capacity ? a->capacity : static_cast<std::int32_t>(n);
}

// Resizes a (a 2-D array) to 1 x n. False when it could not be sized (it is
// then empty) or is absent.
bool resizeRow(dynArray_real_T* a, std::int32_t n) {
  if (a == nullptr || a->dimCount < 1) return false;
  std::int64_t old = Rx_dynNumel(a->sizes, a->dimCount);
  if (old > a->capacity) old = a->capacity;
  if (old < 0) old = 0;
  if (a->dimCount == 1) {
    a->sizes[0] = n;
  } else {
    a->sizes[0] = 1;
    a->sizes[1] = n;
    for (std::int32_t d = 2; d < a->dimCount; ++d) a->sizes[d] = 1;
  }
  return Rx_dynEnsureCapacity_real_T(a, static_cast<std::int32_t>(old));
}

// floor(M) when M >= 1 and floor(M) <= kDFECDRMaxLevels; otherwise 0.
std::int32_t levelCount(double modulation) {
  // NaN fails the first comparison; the upper bound keeps the cast defined.
  if (!(modulation >= 1.0) || !(modulation < kDFECDRMaxLevels + 1.0)) return 0;
  return static_cast<std::int32_t>(std::floor(modulation));
}

// Symbol values for n levels, ascending, from -0.5 to 0.5 (n >= 1 entries).
void fillSymbolTable(double v[], std::int32_t n) {
  if (n < 1) return;
  v[n - 1] = 0.5;
  if (n >= 2) v[0] = -0.5;
  if (n >= 3) {
    const double spacing = 0.5 / static_cast<double>(n - 1);
    for (std::int32_t i = 2; i <= n - 1; ++i)
      v[i - 1] = static_cast<double>(2 * i - n - 1) * spacing;
    if (n % 2 == 1) v[(n + 1) / 2 - 1] = 0.0;
  }
}

double signOf(double x) {
  if (x > 0.0) return 1.0;
  if (x < 0.0) return -1.0;
  return x == 0.0 ? 0.0 : x;  // NaN stays NaN
}

// Thresholds midway between neighbouring tracked levels, in place.
void thresholdsFromLevels(blk_DFECDR_Rx_T* obj) {
  double* thr = obj->thresholds != nullptr ? obj->thresholds->elements : nullptr;
  const double* lv = obj->levels != nullptr ? obj->levels->elements : nullptr;
  std::int32_t n = obj->thresholdElements;
  const std::int32_t gaps = obj->levelElements - 1;
  if (gaps < n) n = gaps;
  for (std::int32_t i = 0; i < n; ++i) thr[i] = (lv[i + 1] - lv[i]) / 2.0 + lv[i];
}

// Replaces the levels by the uniform grid (1 - M, 3 - M, ..., M - 1) * d / 2,
// d being the spacing of the first two thresholds (0 with fewer than two).
// Odd level counts use the same grid.
void levelsFromGrid(blk_DFECDR_Rx_T* obj) {
  const double m = obj->Modulation;
  const double* thr = obj->thresholds != nullptr ? obj->thresholds->elements : nullptr;
  const double d = obj->thresholdElements >= 2 ? thr[1] - thr[0] : 0.0;
  const Rx_ColonRow grid = Rx_colonRow(1.0 - m, m - 1.0, 2.0);
  std::int32_t n = obj->levelElements;
  if (grid.count < n) n = grid.count;
  for (std::int32_t i = 0; i < n; ++i) obj->levels->elements[i] = Rx_colonValue(grid, i) * d / 2.0;
}

// Multi-level tracking at a data instant: the thresholds first follow the
// mean data magnitude, and once its smoothed change has settled (more than
// 20 sign changes) they follow the tracked levels.
void trackLevels(blk_DFECDR_Rx_T* obj) {
  const double len = obj->averagingLength;
  const double a = (std::fabs(obj->dataSample) - obj->amplitude) / len / 2.0;
  obj->amplitude += a;
  if (obj->levelsLocked != 0.0) {
    thresholdsFromLevels(obj);
    return;
  }
  obj->amplitudeTrend += (a - obj->amplitudeTrend) / len / 2.0;
  const double s = signOf(obj->amplitudeTrend);
  if (!(s == obj->trendSign)) obj->trendFlips += 1.0;
  obj->trendSign = s;
  if (obj->trendFlips > 20.0) {
    obj->levelsLocked = 1.0;
    levelsFromGrid(obj);
  }
  const double m = obj->Modulation;
  const double factor = obj->amplitude * 2.0 / m * 2.0;
  const Rx_ColonRow target = Rx_colonRow(-(m / 2.0 - 1.0), m / 2.0 - 1.0, 1.0);
  std::int32_t n = obj->thresholdElements;
  if (target.count < n) n = target.count;
  double* thr = n > 0 ? obj->thresholds->elements : nullptr;
  for (std::int32_t i = 0; i < n; ++i)
    thr[i] += (Rx_colonValue(target, i) * factor - thr[i]) / len / 2.0;
}

// Decides the symbol of the data sample (the number of thresholds it
// strictly exceeds) and moves its tracked level.
void decideByTable(blk_DFECDR_Rx_T* obj) {
  const std::int32_t nThr = obj->thresholdElements;
  std::int32_t idx = 0;
  for (std::int32_t i = 0; i < nThr; ++i)
    if (obj->dataSample > obj->thresholds->elements[i]) ++idx;
  const std::int32_t nSym = obj->symbolElements;
  if (nSym == 0) {
    obj->decision = 0.0;  // no symbol table: no decision
    return;
  }
  if (idx >= nSym) idx = nSym - 1;
  obj->decision = obj->symbols->elements[idx];
  if (idx < obj->levelElements) {
    double* lv = obj->levels->elements;
    lv[idx] += (obj->dataSample - lv[idx]) / obj->averagingLength / 2.0;
  }
}

void decide(blk_DFECDR_Rx_T* obj) {
  if (obj->Modulation != 2.0) trackLevels(obj);
  decideByTable(obj);
}

bool create(blk_DFECDR_Rx_T* obj) {
  obj->levelsLocked = 0.0;
  obj->trendSign = 1.0;
  obj->trendFlips = 0.0;
  const bool a = Rx_dynInit_real_T(&obj->thresholds, 2);
  const bool b = Rx_dynInit_real_T(&obj->symbols, 2);
  const bool c = Rx_dynInit_real_T(&obj->levels, 2);
  return a && b && c;
}

// Symbol table, levels (a copy of it) and the thresholds at the midpoints
// between neighbouring symbols, sized for the modulation.
bool reset(blk_DFECDR_Rx_T* obj) {
  obj->amplitudeTrend = 100.0 / obj->averagingLength / 2.0;
  const std::int32_t n = levelCount(obj->Modulation);
  const std::int32_t nThr = n > 1 ? n - 1 : 0;
  bool ok = resizeRow(obj->symbols, n);
  ok = resizeRow(obj->levels, n) && ok;
  ok = resizeRow(obj->thresholds, nThr) && ok;
  if (rowLength(obj->symbols) == n && n > 0) {
    double* v = obj->symbols->elements;
    fillSymbolTable(v, n);
    if (rowLength(obj->levels) == n)
      for (std::int32_t i = 0; i < n; ++i) obj->levels->elements[i] = v[i];
    if (rowLength(obj->thresholds) == nThr)
      for (std::int32_t i = 0; i < nThr; ++i)
        obj->thresholds->elements[i] = (v[i + 1] - v[i]) / 2.0 + v[i];
  }
  obj->thresholdElements = rowLength(obj->thresholds);
  obj->symbolElements = rowLength(obj->symbols);
  obj->levelElements = rowLength(obj->levels);
  return ok;
}

// thresholds = b * (-(M-2)/2 .. (M-2)/2) / (M - 1): the midpoints between
// the signal levels the symbol values produce at the cursor value b; empty
// for unsupported M.
bool thresholdsFromCursor(blk_DFECDR_Rx_T* obj, double b) {
  const double m = obj->Modulation;
  Rx_ColonRow grid{0.0, 0.0, 1.0, 0};
  if (levelCount(m) > 0) grid = Rx_colonRow(-(m - 2.0) / 2.0, (m - 2.0) / 2.0, 1.0);
  if (grid.count > kDFECDRMaxLevels - 1) grid.count = kDFECDRMaxLevels - 1;
  const bool sized = resizeRow(obj->thresholds, grid.count);
  obj->thresholdElements = rowLength(obj->thresholds);
  if (!sized) return false;
  for (std::int32_t i = 0; i < grid.count; ++i)
    obj->thresholds->elements[i] = b * Rx_colonValue(grid, i) / (m - 1.0);
  return true;
}

// With PAM4 and four tracked levels the inner and outer level means come from
// the levels and the upper threshold is the highest threshold; otherwise the
// means keep their fixed 0.3 and 0.4 and there is no upper threshold (0).
void report(blk_DFECDR_Rx_T* obj, double phase, cdrOptional* d) {
  const dynArray_real_T* table = obj->levels;
  double upper = 0.0;
  if (!(obj->Modulation == 4.0 && rowLength(table) >= 4)) {
    obj->innerLevel = 0.3;
    obj->outerLevel = 0.4;
  } else {
    const double* lv = table->elements;
    const std::int32_t nThr = rowLength(obj->thresholds);
    upper = nThr > 0 ? obj->thresholds->elements[nThr - 1] : 0.0;
    obj->innerLevel = (std::fabs(lv[1]) + std::fabs(lv[2])) / 2.0;
    obj->outerLevel = (std::fabs(lv[0]) + std::fabs(lv[3])) / 2.0;
  }
  Rx_DFECDR_writeDiagnosticHead(obj, phase, upper, d);
  for (double& v : d->thresholdList) v = 0.0;
  std::int32_t n = rowLength(obj->thresholds);
  if (n > 31) n = 31;
  for (std::int32_t i = 0; i < n; ++i) d->thresholdList[i] = obj->thresholds->elements[i];
}

// The statistical phase: the unrounded cursor position counted from the
// start of the pulse.
double cursorPhase(blk_DFECDR_Rx_T* obj, double cursor, double /*tr*/) {
  return cursor / obj->samplesPerSymbol;
}

const DFECDRSlicer_T kThresholdTableSlicer = {
    &create, &reset, &thresholdsFromCursor, &report,
};

}  // namespace

// With TapScale 2 an outer symbol (+-0.5) feeds back exactly its tap weight.
const DFECDRRevision_T Rx_DFECDR_revisionA = {
    2.0,
    {-0.2, -0.1, -0.1, -0.1},
    {0.2, 0.1, 0.1, 0.1},
    &kThresholdTableSlicer,
    &dfecdr::dataInstant<&decide, &blk_DFECDR_Rx_T::edgeSample>,
    false,
    &Rx_mod_p,
    false,
    &cursorPhase,
};
