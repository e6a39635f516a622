// Scalar helpers with fixed behaviour at NaN, infinities, signed zeros and ties.
#pragma once

// Nearest integer, ties away from zero; -0 for (-0.5, 0).
double rt_roundd_snf(double u);
// Remainder of truncated division, sign of x; near-integer quotients give 0.
double rt_remd_snf(double x, double y);
// Modulus after floored division, sign of y; x mod 0 is x.
double Rx_mod_p(double x, double y);
// As Rx_mod_p, but a non-integer y whose quotient is within 2^-52 of an
// integer gives a zero (revision B DFE/CDR).
double Rx_mod(double x, double y);
// Power with fixed special cases (NaN, infinite exponents, 0, +-1, 2, 0.5).
double Rx_rt_powd_snf(double base, double exponent);
// Equal, or both NaN.
bool Rx_isequaln(double a, double b);
