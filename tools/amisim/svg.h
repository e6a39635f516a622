// Drawing helpers the report's pictures share: a plot frame mapping data to
// pixels, its axes with ticks and labels, and the density colour scale.
#pragma once

#include <string>

namespace amisim {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct Frame {
  double left = 70, top = 40, width = 560, height = 320;  // plot area [px]
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;                  // data range
  double px(double x) const { return left + (x - x0) / (x1 - x0) * width; }
  double py(double y) const { return top + height - (y - y0) / (y1 - y0) * height; }
};

// Border, ticks with their values, title and axis labels.
std::string axes(const Frame& f, const std::string& title, const std::string& xLabel,
                 const std::string& yLabel);
// An <svg> element of w x h pixels on white.
std::string svgOpen(double w, double h);
// Colour of a density level in [0, 1]: dark blue through green to yellow.
std::string densityColor(double level);

}  // namespace amisim
