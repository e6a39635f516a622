// DFE/CDR revision B (LP_rx, DDR_rx): tap scale 1, the phase detector on
// the sign of the edge sample, and the fixed slicer: no tables, one PAM4
// threshold between the inner and outer symbols, which follows the running
// means of the inner and outer data-sample magnitudes from the first symbol
// on.
#include <cmath>

#include "blocks/dfecdr/dfecdr_slicer.h"
#include "blocks/dfecdr/dfecdr_timeline.h"
#include "numeric/scalar.h"

namespace {

// PAM4 inner symbol value of this slicer (deliberately not 1/6).
constexpr double kInnerSymbol = 0.167;

// PAM4 level tracking on obj->dataSample: amplitude, inner and outer means
// and the threshold midway between them.
void trackLevels(blk_DFECDR_Rx_T* obj) {
  const double a = std::fabs(obj->dataSample);
  obj->amplitude = obj->amplitude + (a - obj->amplitude) / obj->averagingLength / 2.0;
  // Each level mean moves with twice the weight of the amplitude mean.
  if (a > obj->amplitude) {
    obj->outerLevel = obj->outerLevel + (a - obj->outerLevel) / obj->averagingLength;
  } else if (a < obj->amplitude) {
    obj->innerLevel = obj->innerLevel + (a - obj->innerLevel) / obj->averagingLength;
  }
  obj->pamThreshold = (obj->outerLevel + obj->innerLevel) / 2.0;
}

void decide(blk_DFECDR_Rx_T* obj) {
  if (obj->Modulation == 4.0) trackLevels(obj);
  obj->decision = Rx_DFECDR_decide(obj->dataSample, obj->pamThreshold, obj->Modulation);
}

bool create(blk_DFECDR_Rx_T* /*obj*/) { return true; }

bool reset(blk_DFECDR_Rx_T* obj) {
  obj->pamThreshold = 0.333;
  return true;
}

// The threshold between the signal levels b/2 and b/6 of the outer and inner
// symbols at the cursor value b.
bool thresholdsFromCursor(blk_DFECDR_Rx_T* obj, double b) {
  obj->pamThreshold = obj->Modulation == 4.0 ? b / 3.0 : 0.0;
  return true;
}

void report(blk_DFECDR_Rx_T* obj, double phase, cdrOptional* d) {
  Rx_DFECDR_writeDiagnosticHead(obj, phase, obj->Modulation == 4.0 ? obj->pamThreshold : 0.0, d);
  for (double& v : d->thresholdList) v = 0.0;
  d->thresholdList[0] = obj->pamThreshold;
}

// The statistical phase: the position of the rounded cursor within its
// symbol, in (0, 1] UI.
double phaseWithinSymbol(blk_DFECDR_Rx_T* obj, double /*cursor*/, double tr) {
  obj->phaseTime = (Rx_mod(tr - 1.0, obj->samplesPerSymbol) + 1.0) * obj->SampleInterval;
  return obj->phaseTime / obj->SymbolTime;
}

const DFECDRSlicer_T kFixedSlicer = {
    &create, &reset, &thresholdsFromCursor, &report,
};

}  // namespace

const DFECDRRevision_T Rx_DFECDR_revisionB = {
    1.0,
    {-0.095, -0.025, -0.02, -0.015},
    {0.0, 0.025, 0.025, 0.015},
    &kFixedSlicer,
    &dfecdr::dataInstant<&decide, &blk_DFECDR_Rx_T::edgeSign>,
    true,
    &Rx_mod,
    true,
    &phaseWithinSymbol,
};

double Rx_DFECDR_decide(double dataSample, double pamThreshold, double modulation) {
  if (modulation == 4.0) {
    if (dataSample > 0.0) return dataSample > pamThreshold ? 0.5 : kInnerSymbol;
    return dataSample < -pamThreshold ? -0.5 : -kInnerSymbol;
  }
  return dataSample > 0.0 ? 0.5 : -0.5;
}
