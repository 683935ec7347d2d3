// Per-pixel arithmetic of the four stages, written once as templates over a
// lane type L: one pixel (a float, see ScalarLanes in pixel_ops.h) or a run of
// consecutive rows of one column (a SIMD vector in the CPU fast path). Every
// rounding is spelled out, so all lane types give the same bits per pixel.
//
// L supplies Value and Mask types, the operators + * / < > >= on Values, and:
//   set(x), load(p), mulAdd(a, b, c) (one rounding), sqrt(x),
//   both(m, n), either(m, n), any(m), select(m, a, b),
//   loadChosen(first, a, second, b, c): load(a) where first, else load(b)
//   where second, else load(c).
//
// No include guard: pixel_ops.h includes this at namespace scope for the
// scalar lane type, and the CPU fast path includes it again inside the
// namespace of each instruction set it compiles for, so that the templates
// are compiled with that instruction set's code generation.

// acc plus the nine weighted neighbours, one fused multiply-add each, in
// memory order (column c−1 first, rows r−1, r, r+1 within each column).
template <class L>
EDGE_PIXEL typename L::Value smoothLanes(ColumnTriple src, typename L::Value acc) {
  using V = typename L::Value;
  const V corner = L::set(kCornerWeight);
  const V side = L::set(kSideWeight);
  const V centre = L::set(kCentreWeight);
  acc = L::mulAdd(L::load(src.left - 1), corner, acc);
  acc = L::mulAdd(L::load(src.left), side, acc);
  acc = L::mulAdd(L::load(src.left + 1), corner, acc);
  acc = L::mulAdd(L::load(src.centre - 1), side, acc);
  acc = L::mulAdd(L::load(src.centre), centre, acc);
  acc = L::mulAdd(L::load(src.centre + 1), side, acc);
  acc = L::mulAdd(L::load(src.right - 1), corner, acc);
  acc = L::mulAdd(L::load(src.right), side, acc);
  acc = L::mulAdd(L::load(src.right + 1), corner, acc);
  return acc;
}

template <class L>
struct GradientLanes {
  typename L::Value magnitude;
  typename L::Value quotient;  // V / H, from which the direction follows
};

// H is the left column minus the right column, V the upper row minus the
// lower row. Both take all nine neighbours in memory order, the zero-weight
// ones included, so an infinity in the middle column or row turns the sum
// into NaN. Products with weight ±1 are exact, so a separate multiply and add
// rounds exactly as a fused one would.
template <class L>
EDGE_PIXEL GradientLanes<L> gradientLanes(ColumnTriple src) {
  using V = typename L::Value;
  const V plus = L::set(1.0f);
  const V zero = L::set(0.0f);
  const V minus = L::set(-1.0f);
  V h = zero;
  V v = zero;
  V x = L::load(src.left - 1);  // column c−1: H weight +1; V weights +1, 0, −1
  h = h + plus * x;
  v = v + plus * x;
  x = L::load(src.left);
  h = h + plus * x;
  v = v + zero * x;
  x = L::load(src.left + 1);
  h = h + plus * x;
  v = v + minus * x;
  x = L::load(src.centre - 1);  // column c: H weight 0
  h = h + zero * x;
  v = v + plus * x;
  x = L::load(src.centre);
  h = h + zero * x;
  v = v + zero * x;
  x = L::load(src.centre + 1);
  h = h + zero * x;
  v = v + minus * x;
  x = L::load(src.right - 1);  // column c+1: H weight −1
  h = h + minus * x;
  v = v + plus * x;
  x = L::load(src.right);
  h = h + minus * x;
  v = v + zero * x;
  x = L::load(src.right + 1);
  h = h + minus * x;
  v = v + minus * x;

  // Built whole, with no default construction of the vectors: GCC for
  // aarch64 cannot inline Highway's constructors into an implicit one.
  const V vv = v * v;                                    // rounded on its own first
  return GradientLanes<L>{L::sqrt(L::mulAdd(h, h, vv)),  // then H·H + V·V, one rounding
                          v / h};  // correctly rounded; H = 0 gives ±∞, or NaN with V = 0
}

// Non-maximum suppression: whether the magnitude is strictly greater than
// both neighbours of the pair its direction sector selects. alongColumn is
// sector 0, the pair (r±1, c); alongRow is sector 2, the pair (r, c±1); every
// other sector takes the main diagonal (r±1, c±1). NaN is never kept.
template <class L>
EDGE_PIXEL typename L::Mask suppressionKeepsLanes(ColumnTriple magnitude,
                                                  typename L::Mask alongColumn,
                                                  typename L::Mask alongRow) {
  using V = typename L::Value;
  const V m = L::load(magnitude.centre);
  const V forward = L::loadChosen(alongColumn, magnitude.centre + 1, alongRow, magnitude.right,
                                  magnitude.right + 1);
  const V backward = L::loadChosen(alongColumn, magnitude.centre - 1, alongRow, magnitude.left,
                                   magnitude.left - 1);
  return L::both(m > forward, m > backward);
}

// Double threshold: 255 for v ≥ high, and for a weak pixel (low < v < high)
// with a direct neighbour strictly above high; 0 otherwise. A pixel at least
// high overrides the other tests, so for t ≤ 0 every pixel is an edge. The
// neighbours are read only where some pixel is weak.
template <class L>
EDGE_PIXEL typename L::Value thresholdLanes(ColumnTriple src, EdgeThresholds th) {
  using V = typename L::Value;
  using Mask = typename L::Mask;
  const V v = L::load(src.centre);
  const V high = L::set(th.high);
  const V low = L::set(th.low);
  Mask edge = v >= high;
  const Mask weak = L::both(low < v, v < high);
  if (L::any(weak)) {
    // Above, below, right, left.
    const Mask promoted =
        L::either(L::either(L::load(src.centre - 1) > high, L::load(src.centre + 1) > high),
                  L::either(L::load(src.right) > high, L::load(src.left) > high));
    edge = L::either(edge, L::both(weak, promoted));
  }
  return L::select(edge, L::set(kEdgeValue), L::set(kNoEdgeValue));
}
