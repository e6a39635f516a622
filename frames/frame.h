// What the entry layer sees of a model frame. A frame variant (frame_ctle
// or frame_dfe) provides the model's creation, initialise and output chains
// and release through its FrameVariant_T; the model's table names the one
// its model runs, so a library links only that variant. What needs only the
// part of the model object that all variants share (frames/model_object.h)
// is defined once, in frame_common.cpp.
#pragma once

#include <cstdint>

struct Model_Rx_T;

// Capacity of the impulse buffers, in doubles.
constexpr std::int64_t kImpulseCapacity = 8388608;

// The functions in which frame variants differ.
struct FrameVariant_T {
  Model_Rx_T* (*create)();
  bool (*initialize)(Model_Rx_T* model);
  void (*output)(Model_Rx_T* model);
  // The steps of a block after those that needed the full property refresh
  // (Rx_outputBlock runs those through output): the variant's fast loop.
  void (*runSteps)(Model_Rx_T* model, double* wave, std::int64_t count);
  void (*terminate)(Model_Rx_T* model);
};
extern const FrameVariant_T Rx_frameCtle;  // CTLE, amplifier and DFE/CDR revision A
extern const FrameVariant_T Rx_frameDfe;   // DFE/CDR revision B alone

// Creates a model object of the variant; null when the object itself cannot
// be allocated. A failed group allocation leaves Rx_errorStatus non-null.
Model_Rx_T* Rx(const FrameVariant_T* variant);
// Runs the initialise chain; false when a working array or block table could
// not be allocated (the model's results are then not to be used).
bool Rx_initialize(Model_Rx_T* model);
void Rx_output(Model_Rx_T* model);
void Rx_update(Model_Rx_T* model);
// The output chain over count samples of wave, in place, with the clock times
// recorded as by Rx_output: the same results, bit for bit, as Rx_setWaveIn,
// Rx_output, Rx_waveOut and Rx_update on each sample in turn.
void Rx_outputBlock(Model_Rx_T* model, double* wave, std::int64_t count);
// Releases the model object and everything it owns; null is harmless.
void Rx_terminate(Model_Rx_T* model);

// The entry layer's window on the model: buffers it copies to and from, the
// sample cells, and the clock-times cursor (kept per instance, so instances
// driven from different threads never share it).
const char* Rx_errorStatus(const Model_Rx_T* model);
double* Rx_impulseIn(Model_Rx_T* model);
// Copies count values (at most the buffer's capacity) into ImpulseIn.
void Rx_setImpulseIn(Model_Rx_T* model, const double* impulse, std::int64_t count);
const double* Rx_impulseOut(const Model_Rx_T* model);
void Rx_setWaveIn(Model_Rx_T* model, double sample);
double Rx_waveOut(const Model_Rx_T* model);
void Rx_setClockTimes(Model_Rx_T* model, double* buffer);
std::int32_t Rx_clockTimesCount(const Model_Rx_T* model);
