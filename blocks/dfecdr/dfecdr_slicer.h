// The slicers of the DFE/CDR: what a revision's tables start from, what the
// statistical step derives from the cursor, and what the diagnostics report.
// (Its decision at a data instant is built into the revision's dataInstant.)
// Not for use outside the block.
#pragma once

#include "blocks/dfecdr/dfecdr.h"

struct DFECDRSlicer_T {
  // Creation: the slicer's tables and the state that only creation sets.
  // False when a table could not be allocated.
  bool (*create)(blk_DFECDR_Rx_T* obj);
  // Reset of the slicer's tables and thresholds; false when a table could
  // not be sized.
  bool (*reset)(blk_DFECDR_Rx_T* obj);
  // Statistical step: the thresholds from the pulse value at the cursor
  // (NaN without one). False when a table could not be sized.
  bool (*thresholdsFromCursor)(blk_DFECDR_Rx_T* obj, double cursorValue);
  // The whole diagnostic record.
  void (*report)(blk_DFECDR_Rx_T* obj, double phase, cdrOptional* d);
};

// The fixed slicer's decision for a data sample. PAM4 (modulation 4): +-0.5
// outside +-pamThreshold, +-0.167 inside; any other modulation: +-0.5 by
// sign. A sample equal to a threshold, zero, or NaN takes the lower symbol.
double Rx_DFECDR_decide(double dataSample, double pamThreshold, double modulation);

// The ten places of a diagnostic record that every slicer fills alike.
void Rx_DFECDR_writeDiagnosticHead(const blk_DFECDR_Rx_T* obj, double phase,
                                   double upperThreshold, cdrOptional* d);
