/*
 * Holds the constant table of plotted quantities and the lookups over it; the pointers handed out
 * stay valid for the whole run.
 */
#include "Quantities.h"

#include <iterator>

namespace measure {

namespace {

// The last field, where present, is the scale: a k_cella reading of 1234 becomes 1234 * 0.001 =
// 1.234, hence its 3 decimals. Rows without it keep the scale of 1.
const Quantity kQuantities[] = {
    {11, "Sigma_25_med", "µS/cm", Axis::Conductivity, 1},
    {10, "Sigma_25_ist", "µS/cm", Axis::Conductivity, 1},
    {9, "Sigma_ist", "µS/cm", Axis::Conductivity, 1},
    {19, "T", "°C", Axis::Temperature, 1},
    {8, "H", "ohm", Axis::Other, 1},
    {20, "Iout", "mA", Axis::Other, 2},
    {1, "Ch0", "mVdc", Axis::Other, 1},
    {2, "Ch1", "mVdc", Axis::Other, 1},
    {3, "Ch2", "mVdc", Axis::Other, 1},
    {4, "Vh", "mVrms", Axis::Other, 1},
    {5, "AlfaDac", "", Axis::Other, 3},
    {6, "Ih", "mArms", Axis::Other, 4},
    {7, "G", "", Axis::Other, 0},
    {17, "k_cella", "1/cm", Axis::Other, 3, 0.001},
    {34, "n_infinito", "", Axis::Other, 0},
    {35, "Vdda", "", Axis::Other, 0},
};

}  // namespace

const Quantity* Quantities() {
    return kQuantities;
}

int QuantityCount() {
    return static_cast<int>(std::size(kQuantities));
}

// A linear search that returns the first match, so a code should stand in one row only.
const Quantity* FindQuantity(int code) {
    for (const Quantity& quantity : kQuantities)
        if (quantity.code == code) return &quantity;
    return nullptr;
}

std::string QuantityTitle(const Quantity& quantity) {
    std::string title = quantity.label;
    if (quantity.unit[0] != '\0') title += std::string(" [") + quantity.unit + "]";
    return title;
}

int AxisRank(Axis axis) {
    switch (axis) {
        case Axis::Conductivity:
            return 0;
        case Axis::Temperature:
            return 1;
        case Axis::Other:
            break;
    }
    // Other leaves the switch to arrive here, which gives the function a result for whatever value
    // it is passed.
    return 2;
}

}  // namespace measure
