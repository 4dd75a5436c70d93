// Cent rounding for the test of funds.
#pragma once

namespace bank {

// `value` to whole cents by its third decimal: for values not below zero a
// third decimal of 5 to 9 rounds up and 0 to 4 down; negative values are cut
// toward zero. Works on the stored binary32 value, so 1.005 (stored just
// below) gives 1.00. Magnitudes of 2^63 thousandths and more are whole
// numbers, which the rule leaves as they are, and so are the infinities.
float round(float value);

// round(a) >= round(b), false when either is nan. Where both are small
// enough that distinct whole cents stay distinct floats, it is decided on
// the integer cents, without the divisions round() makes.
bool cents_at_least(float a, float b);

}  // namespace bank
