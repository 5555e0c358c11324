// The quantities the trend plots, as one table: which read code, the label,
// the unit, the axis it belongs on and how many decimals its value carries.
// Codes outside the table (parameters, identity, task stacks) are published
// like any read but not plotted.
#pragma once

#include <string>

namespace measure {

// The value axis a quantity belongs on: conductivities share one, temperature
// has the other, the rest take whichever is free.
enum class Axis { Conductivity, Temperature, Other };

struct Quantity {
    int code;
    const char* label;  // UTF-8
    const char* unit;   // UTF-8, "" for a pure number
    Axis axis;
    int decimals;  // digits after the point of the value shown
    // The value shown is the value read times this: the meter gives the cell
    // constant in thousandths of 1/cm, the plots show it in 1/cm.
    double scale = 1;
};

// Every plottable quantity, conductivities first.
const Quantity* Quantities();
int QuantityCount();
// nullptr when `code` is not plotted.
const Quantity* FindQuantity(int code);

// The order of the axes in a plot: conductivity, temperature, the others.
int AxisRank(Axis axis);

// "Sigma_25_med [µS/cm]", or the label alone when there is no unit.
std::string QuantityTitle(const Quantity& quantity);

// The codes of the acceptance test's three values.
constexpr int kSigma25MeanCode = 11;
constexpr int kHCode = 8;
constexpr int kTemperatureCode = 19;

}  // namespace measure
