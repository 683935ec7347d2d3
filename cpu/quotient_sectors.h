// The direction sector of a pixel as a function of its quotient q = V/H.
//
// The suppression stage needs only the sector of a direction, and the
// direction depends on nothing but q: θ = atan(q) + PI/2, wrapped by 7·PI/8,
// then the sector ceil(4θ/PI − 0.5). Every step is nondecreasing in q except
// the wrap, so along the ordered floats the sector runs through at most six
// pieces: 0, 1, 2, 3 up to the wrap, then 0 and 1. These bounds place the
// pieces exactly, found by bisection on the stand-in's own per-pixel
// functions, so that comparing q with them gives the same sector as the
// arctangent and the double-precision steps, for every float q.
#pragma once

struct QuotientSectorBounds {
  float columnUpTo;         // q ≤ columnUpTo, or NaN: sector 0 (the pair along the column)
  float rowAbove;           // rowAbove < q ≤ rowUpTo: sector 2 (the pair along the row)
  float rowUpTo;            //
  float wrapAbove;          // q > wrapAbove: θ was wrapped by 7·PI/8
  float wrappedColumnUpTo;  // wrapAbove < q ≤ wrappedColumnUpTo: sector 0 again
};                          // every other q takes the main diagonal (sectors 1 and 3)

// The sector as the stand-in computes it: directionSector(directionFromQuotient(q)).
int directionSectorOfQuotient(float q);

// The bounds, derived on first use. Call under IEEE default floating-point
// settings (round to nearest, no flushing), as the worker tasks run.
const QuotientSectorBounds& quotientSectorBounds();
